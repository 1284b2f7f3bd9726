/*
 * Compares and keys text with an ICU collator that the constructor opens for a locale and the
 * destructor closes. Both `compare` and `sortKey` use that one collator and its strength, so
 * byte-wise order of keys agrees with direct comparison. A locale that cannot be used falls back
 * to the root collator.
 */
#include "Contacts/Contacts_LocaleCompare.h"

#include "core/qor_convert_platform.h"
#include "core/qor_exception.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>

namespace Softphone::Contacts
{
namespace
{
UCollator* opened(qor::array_const_ref<char> localeName)
{
    char id[ULOC_FULLNAME_CAPACITY] = {};
    // Strictly less, so the zero-filled buffer keeps its terminator.
    if (localeName.size() < int32_t(sizeof id)) {
        for (int32_t i = 0; i < localeName.size(); ++i)
            id[i] = localeName[i];
        // "sv-SE" is a language tag; ICU's collators take locale ids ("sv_SE").
        char tagged[ULOC_FULLNAME_CAPACITY] = {};
        UErrorCode status = U_ZERO_ERROR;
        int32_t parsed = 0;
        uloc_forLanguageTag(id, tagged, int32_t(sizeof tagged), &parsed, &status);
        // A tag parsed in part is refused: ICU stops at the first malformed subtag and still
        // reports success.
        if (U_SUCCESS(status) && parsed == localeName.size() && tagged[0] != 0) {
            UErrorCode openStatus = U_ZERO_ERROR;
            UCollator* collator = ucol_open(tagged, &openStatus);
            // The warning counts as success but means ICU had no data for this locale.
            if (U_SUCCESS(openStatus) && openStatus != U_USING_DEFAULT_WARNING)
                return collator;
            if (collator)
                ucol_close(collator);
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    UCollator* root = ucol_open("", &status);
    qor::throw_general_exception_if(U_FAILURE(status) || !root, "ucol_open()", QOR_LOCATION);
    return root;
}

UCollator* collatorOf(void* handle) noexcept
{
    return static_cast<UCollator*>(handle);
}
} // namespace

LocaleCompare::LocaleCompare(qor::array_const_ref<char> localeName)
{
    UCollator* collator = opened(localeName);
    // Secondary strength tells accents apart but not case: "a" equals "A" and differs from "ä".
    ucol_setStrength(collator, UCOL_SECONDARY);
    mCollator = collator;
}

LocaleCompare::~LocaleCompare()
{
    ucol_close(collatorOf(mCollator));
}

int LocaleCompare::compare(qor::array_const_ref<char> a, qor::array_const_ref<char> b) const
{
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        ucol_strcollUTF8(collatorOf(mCollator), a.data(), a.size(), b.data(), b.size(), &status);
    qor::throw_general_exception_if(U_FAILURE(status), "ucol_strcollUTF8()", QOR_LOCATION);
    return int(result);
}

qor::string LocaleCompare::sortKey(qor::array_const_ref<char> text) const
{
    qor::wstring wide;
    qor::convert::append_utf8_as_utf16(wide, text);
    const UChar* units = reinterpret_cast<const UChar*>(wide.data());
    qor::string key;
    // A first guess, 56 bytes for 10 units; ICU returns the length it needs, so a second call
    // fits.
    key.resize(wide.size() * 4 + 16);
    int32_t length =
        ucol_getSortKey(collatorOf(mCollator), units, wide.size(), reinterpret_cast<uint8_t*>(key.data()), key.size());
    if (length > key.size()) {
        key.resize(length);
        length = ucol_getSortKey(collatorOf(mCollator), units, wide.size(), reinterpret_cast<uint8_t*>(key.data()),
                                 key.size());
    }
    qor::throw_general_exception_if(length <= 0, "ucol_getSortKey()", QOR_LOCATION);
    // The key ends in a zero byte, which byte-wise comparison with the shorter first does without.
    key.resize(length - 1);
    return key;
}

uint32_t simpleUpperCase(uint32_t codePoint) noexcept
{
    // The mapping is one to one, so "ß" stays as it is.
    return codePoint > 0x10FFFF ? codePoint : uint32_t(u_toupper(UChar32(codePoint)));
}
} // namespace Softphone::Contacts
