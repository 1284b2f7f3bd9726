// One parsed translation text: literal pieces and the placeholders that name other text keys.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone::Translations
{
// One parsed translation text: literal pieces and the placeholders between them. A value, kept by its dictionary and
// read like it.
class TranslationContainer
{
public:
    // A placeholder of the text: the key it names and the count it is looked up with. Part of its container.
    class Placeholder
    {
    public:
        // Which count the referenced text is looked up with.
        enum class CountMode : int32_t
        {
            inherit = 0,
            explicitCount = 1,
            singular = 2,
        };

        // Splits the placeholder text ("key", "key|inherit", "key|singular", "key|-3"); throws InvalidFormatException.
        Placeholder(qor::array_const_ref<char> prefix, qor::array_const_ref<char> body);

        const qor::string& prefix() const noexcept { return mPrefix; }
        const qor::string& key() const noexcept { return mKey; }
        CountMode countMode() const noexcept { return mCountMode; }
        int32_t count() const noexcept { return mCount; }

        // The count for the referenced text, given the count of the text that holds the placeholder.
        qor::optional<int32_t> effectiveCount(const qor::optional<int32_t>& count) const;

        friend bool operator==(const Placeholder& a, const Placeholder& b) noexcept;

    private:
        qor::string mPrefix;
        qor::string mKey;
        CountMode mCountMode = CountMode::inherit;
        int32_t mCount = 0;
    };

    // The text of a placeholder, or empty for none.
    using Resolver = qor::callback<qor::auto_ptr<qor::string>(const Placeholder&)>;

    // Parses the UTF-8 text; throws InvalidFormatException.
    explicit TranslationContainer(qor::array_const_ref<char> text);

    const qor::array<Placeholder>& parts() const noexcept { return mParts; }
    const qor::string& tail() const noexcept { return mTail; }

    // Appends a placeholder's text to the output; false when it has none.
    using Appender = qor::callback<bool(const Placeholder&, qor::string&)>;

    // The text with every placeholder resolved; empty as soon as one gives no text, the later ones unasked.
    qor::auto_ptr<qor::string> compose(const Resolver& resolver) const;
    // The same composition appended to the output, so that nested texts build one string; false as soon as
    // a placeholder gives no text, the later ones unasked, and the output then holds a part of the text.
    bool appendComposed(qor::string& out, const Appender& append) const;

    friend bool operator==(const TranslationContainer& a, const TranslationContainer& b) noexcept;

private:
    qor::array<Placeholder> mParts;
    qor::string mTail;
};
} // namespace Softphone::Translations
