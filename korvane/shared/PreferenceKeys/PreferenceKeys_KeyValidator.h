// Validators of writable keys: a set of allowed texts, and comma lists of allowed texts.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_array_set.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_default_comparator.h"
#include "core/qor_string.h"

#include <initializer_list>

namespace PreferenceKeys
{
// Says which texts a writable key takes. Read on the engine's loop thread; the key owns its validator.
class KeyValidator
{
public:
    virtual ~KeyValidator();
    virtual bool isValid(qor::array_const_ref<char> text) const = 0;
};

// Exactly one of the allowed texts, compared byte for byte. Owned by its key, or by the list validator over it.
template <typename C = qor::default_comparator>
class SetValidator final : public KeyValidator
{
public:
    explicit SetValidator(std::initializer_list<qor::array_const_ref<char>> allowed)
    {
        for (const qor::array_const_ref<char>& text : allowed)
            mAllowed.insert(qor::string(text));
    }

    bool isValid(qor::array_const_ref<char> text) const override { return mAllowed.contains(text); }

private:
    qor::array_set<qor::string, C> mAllowed;
};

// A comma-separated list whose trimmed pieces the set allows each; the empty text only with `emptyAllowed`. Owned by
// its key.
class CollectionValidator final : public KeyValidator
{
public:
    CollectionValidator(bool emptyAllowed, qor::auto_ptr<SetValidator<>> pieces) noexcept;

    bool isValid(qor::array_const_ref<char> text) const override;

private:
    bool mEmptyAllowed;
    qor::auto_ptr<SetValidator<>> mPieces;
};

qor::auto_ptr<SetValidator<>> makeSetValidator(std::initializer_list<qor::array_const_ref<char>> allowed);
qor::auto_ptr<KeyValidator> makeCollectionValidator(bool emptyAllowed,
                                                    std::initializer_list<qor::array_const_ref<char>> allowed);
} // namespace PreferenceKeys
