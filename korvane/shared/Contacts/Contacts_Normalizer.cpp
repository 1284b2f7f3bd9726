/*
 * Gives each contact of a block a "sortKey" string built from its name parts, so that contacts can
 * be ordered by comparing keys. The sort order is read once per block and passed down, which keeps
 * the keys of one block consistent with each other.
 */
#include "Contacts/Contacts_Normalizer.h"

#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "core/qor_utf8.h"
#include "text/qor_unicode.h"

#include <cstdint>

namespace Softphone::Contacts
{
namespace
{
using view = qor::array_const_ref<char>;

// Ideographs sort after every letter, as one group; so do characters that take two UTF-16 units.
bool sortsAsIdeograph(uint32_t codePoint) noexcept
{
    return qor::unicode::is_cjk(codePoint) || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0xFFFF;
}
} // namespace

void ContactNormalizer::computeSortKeys(ContactBlock& block) const
{
    // A stored value other than "firstLast" gives the last-name-first order.
    const bool firstNameFirst = view(mSortOrder.get()) == view("firstLast");
    for (qor::json::dict& contact : block.contacts)
        contact["sortKey"] = qor::json::value(sortKey(contact, firstNameFirst));
}

qor::string ContactNormalizer::sortKey(const qor::json::dict& contact, bool firstNameFirst)
{
    static const char* const firstLast[] = {"fnamePhonetic", "fname", "lnamePhonetic", "lname", "company"};
    static const char* const lastFirst[] = {"lnamePhonetic", "lname", "fnamePhonetic", "fname", "company"};
    qor::string key;
    for (const char* part : firstNameFirst ? firstLast : lastFirst) {
        const view text = textValue(contact, part);
        if (text.empty())
            continue;
        key.append(text);
        // The separator ends a part: "Ann" and "Lee" give "Ann\vLee\v". It also stops the
        // ideograph run below.
        key.push_back('\v');
    }
    if (key.empty())
        key = qor::string(textValue(contact, "displayName"));
    int32_t run = 0;
    for (;;) {
        uint32_t codePoint = 0;
        const int32_t length = qor::utf8::decode(codePoint, view(key).slice(run));
        if (length == 0 || !sortsAsIdeograph(codePoint))
            break;
        run += length;
    }
    // The run counts bytes and is replaced as a whole: two ideographs before "\vAnn\v" give
    // "9~\vAnn\v".
    if (run > 0)
        key.replace(0, run, view("9~"));
    return key;
}
} // namespace Softphone::Contacts
