#include "PreferenceKeys/PreferenceKeys_KeyValidator.h"

#include "core/qor_str_utils.h"

#include <utility>

namespace PreferenceKeys
{
KeyValidator::~KeyValidator() = default;

CollectionValidator::CollectionValidator(bool emptyAllowed, qor::auto_ptr<SetValidator<>> pieces) noexcept
    : mEmptyAllowed(emptyAllowed), mPieces(std::move(pieces))
{
}

bool CollectionValidator::isValid(qor::array_const_ref<char> text) const
{
    if (text.empty())
        return mEmptyAllowed;
    qor::array<qor::array_const_ref<char>> pieces;
    qor::str::split_to_refs(text, pieces, ",", -1, true);
    for (const qor::array_const_ref<char>& piece : pieces)
        if (!mPieces->isValid(piece))
            return false;
    return true;
}

qor::auto_ptr<SetValidator<>> makeSetValidator(std::initializer_list<qor::array_const_ref<char>> allowed)
{
    return qor::auto_ptr<SetValidator<>>(new SetValidator<>(allowed));
}

qor::auto_ptr<KeyValidator> makeCollectionValidator(bool emptyAllowed,
                                                    std::initializer_list<qor::array_const_ref<char>> allowed)
{
    return qor::auto_ptr<KeyValidator>(new CollectionValidator(emptyAllowed, makeSetValidator(allowed)));
}
} // namespace PreferenceKeys
