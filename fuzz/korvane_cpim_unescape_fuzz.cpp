// Fuzzes the CPIM value escapes: the input is a header value. Unescaping never grows a text, escaping is idempotent
// and leaves no control byte, and unescaping an escaped text without backslashes gives it back.
#include "qor_fuzz_support.h"

#include "Messaging/Messaging_Cpim.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Softphone::Messaging::Cpim;
    const qor::array_const_ref<char> input = qor_fuzz::as_text(data, size);
    const qor::string plain = unescapeValue(input);
    QOR_FUZZ_CHECK(plain.size() <= input.size());
    const qor::string escaped = escapeValue(input);
    QOR_FUZZ_CHECK(escapeValue(escaped) == escaped);
    for (const char c : escaped)
        QOR_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    for (const char c : input)
        if (c == '\\')
            return 0;
    QOR_FUZZ_CHECK(unescapeValue(escaped) == qor::string(input));
    // A prefix of an escaped text unescapes to a prefix of the text.
    const qor::string cut = unescapeValue(qor::array_const_ref<char>(escaped).slice(0, escaped.size() / 2));
    QOR_FUZZ_CHECK(qor::array_const_ref<char>(input).slice(0, cut.size()) == qor::array_const_ref<char>(cut));
    return 0;
}
