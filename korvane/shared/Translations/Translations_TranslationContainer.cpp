/*
 * Parsing cuts a raw text once into parts, each a literal prefix with the placeholder that follows
 * it, and a tail for what comes after the last one. Composing walks the parts in order: it appends
 * a prefix, asks the callback for the placeholder's text, and ends with the tail. What a key
 * stands for is left to the callback; no key is looked up here. Malformed texts throw while they
 * are parsed, so composing meets only well-formed parts.
 */
#include "Translations/Translations_TranslationContainer.h"

#include "Translations/Translations_Exceptions.h"
#include "core/qor_block_cache.h"
#include "core/qor_format.h"
#include "core/qor_integer_text.h"

#include <cstring>

namespace Softphone::Translations
{
namespace
{
// The first index at or after `from` where the two-byte pattern starts, or the size. Most texts hold no
// placeholder: the search for the first byte runs over the whole text at once.
int32_t findPair(qor::array_const_ref<char> text, int32_t from, char first, char second) noexcept
{
    const char* const end = text.data() + text.size();
    for (const char* p = text.data() + from; end - p >= 2; ++p) {
        // The search leaves out the last byte, so that `p[1]` can be read wherever the first byte
        // is found. In "a@b@{k}" the `@` at 1 is passed over because `b` follows it, and 3 is
        // returned.
        p = static_cast<const char*>(std::memchr(p, first, size_t(end - 1 - p)));
        if (p == nullptr)
            break;
        if (p[1] == second)
            return int32_t(p - text.data());
    }
    return text.size();
}
// A table's texts are many and small: while a merge carves, they share its blocks.
void assignText(qor::string& out, qor::array_const_ref<char> text)
{
    if (qor::block_carver* carver = qor::carving_scope::current())
        out.assign_carved(text, *carver);
    else
        out.assign(text);
}
} // namespace

TranslationContainer::Placeholder::Placeholder(qor::array_const_ref<char> prefix, qor::array_const_ref<char> body)
{
    assignText(mPrefix, prefix);
    int32_t bar = 0;
    // Only the first bar splits: the rest, further bars included, must be one of the two words or
    // an integer. A body without a bar is all key and keeps the default mode, inherit.
    while (bar < body.size() && body[bar] != '|')
        ++bar;
    assignText(mKey, body.slice(0, bar));
    if (bar == body.size())
        return;
    const qor::array_const_ref<char> countText = body.slice(bar + 1);
    if (countText == qor::array_const_ref<char>("inherit")) {
        mCountMode = CountMode::inherit;
    } else if (countText == qor::array_const_ref<char>("singular")) {
        mCountMode = CountMode::singular;
    } else if (qor::parse_int32(mCount, countText)) {
        mCountMode = CountMode::explicitCount;
    } else {
        raise(InvalidFormatException(qor::formatted("Could not parse placeholder count: %{}", countText)),
              QOR_LOCATION);
    }
}

qor::optional<int32_t> TranslationContainer::Placeholder::effectiveCount(const qor::optional<int32_t>& count) const
{
    switch (mCountMode) {
    case CountMode::explicitCount:
        return mCount;
    case CountMode::singular:
        // No count at all, which is not the same as a count of 1.
        return {};
    case CountMode::inherit:
        break;
    }
    return count;
}

// Modes are compared, not spellings: `@{a}` equals `@{a|inherit}`, since both hold inherit and a
// count of 0.
bool operator==(const TranslationContainer::Placeholder& a, const TranslationContainer::Placeholder& b) noexcept
{
    return a.mPrefix == b.mPrefix && a.mKey == b.mKey && a.mCountMode == b.mCountMode && a.mCount == b.mCount;
}

TranslationContainer::TranslationContainer(qor::array_const_ref<char> text)
{
    int32_t position = 0;
    while (text.size() - position >= 2) {
        const int32_t open = findPair(text, position, '@', '{');
        if (open == text.size())
            break;
        int32_t close = open + 2;
        while (close < text.size() && text[close] != '}')
            ++close;
        if (close == text.size())
            raise(InvalidFormatException("Could not find closing bracket of placeholder"), QOR_LOCATION);
        // For "Hi @{name|singular}!" `open` is 3 and `close` is 18: the prefix is "Hi ", the body
        // the 13 bytes from 5, and parsing goes on at 19, which leaves "!" as the tail.
        mParts.push_back(Placeholder(text.slice(position, open - position), text.slice(open + 2, close - open - 2)));
        position = close + 1;
    }
    assignText(mTail, text.slice(position));
}

qor::auto_ptr<qor::string> TranslationContainer::compose(const Resolver& resolver) const
{
    qor::auto_ptr<qor::string> text(new qor::string);
    const bool complete = appendComposed(*text, [r = &resolver](const Placeholder& placeholder, qor::string& out) {
        const qor::auto_ptr<qor::string> resolved = (*r)(placeholder);
        if (!resolved)
            return false;
        out.append(*resolved);
        return true;
    });
    // The output may hold a part of the text by now; it is dropped, so the caller gets the whole
    // text or nothing.
    if (!complete)
        return {};
    return text;
}

bool TranslationContainer::appendComposed(qor::string& out, const Appender& append) const
{
    for (const Placeholder& part : mParts) {
        out.append(part.prefix());
        if (!append(part, out))
            return false;
    }
    out.append(mTail);
    return true;
}

bool operator==(const TranslationContainer& a, const TranslationContainer& b) noexcept
{
    if (a.mParts.size() != b.mParts.size() || a.mTail != b.mTail)
        return false;
    for (int32_t i = 0; i < a.mParts.size(); ++i) {
        if (!(a.mParts[i] == b.mParts[i]))
            return false;
    }
    return true;
}
} // namespace Softphone::Translations
