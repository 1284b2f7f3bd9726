// Fuzzes the filling of pushed texts: the first byte picks up to seven arguments (two bits each from the next
// bytes: a text, an integer, a large real, a small real), the rest is the text. Nothing but bounded fields may
// reach the C library, so each filled conversion adds at most the widest field and a real's digits, and a text
// without "%" comes back unchanged.
#include "qor_fuzz_support.h"

#include "Translations/Translations_Request.h"

#include <cstdint>

using namespace Softphone::Translations;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const int32_t count = data[0] & 7;
    if (size < size_t(1 + count))
        return 0;
    qor::array<FormatArgument> arguments;
    for (int32_t i = 0; i < count; ++i) {
        switch (data[1 + i] & 3) {
        case 0:
            arguments.push_back(FormatArgument(qor::string("text")));
            break;
        case 1:
            arguments.push_back(FormatArgument(int32_t(-2147483647 - 1)));
            break;
        case 2:
            arguments.push_back(FormatArgument(-1.7976931348623157e308));
            break;
        default:
            arguments.push_back(FormatArgument(4.9e-324));
            break;
        }
    }
    const qor::array_const_ref<char> text = qor_fuzz::as_text(data + 1 + count, size - size_t(1 + count));
    const qor::string filled = formatPrintf(text, arguments);
    // The widest field, the digits of the largest real and its sign and point.
    const int32_t widestPiece = 4096 + 4096 + 310;
    QOR_FUZZ_CHECK(filled.size() <= text.size() + count * widestPiece);
    bool hasPercent = false;
    for (const char c : text)
        hasPercent = hasPercent || c == '%';
    QOR_FUZZ_CHECK(hasPercent || qor::array_const_ref<char>(filled) == text);
    return 0;
}
