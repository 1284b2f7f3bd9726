/*
 * Times UTF-8 to UTF-16 conversion by our charset code and by ICU on the same repeated text. Each
 * loop pays for its own output storage, and both rates count UTF-8 input bytes, so the rows
 * compare directly.
 */
#include "core/qor_string.h"
#include "core/qor_utf16.h"
#include "text/qor_charset.h"

#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <memory>
#include <string>

namespace
{
// About 1 MB of UTF-8: plain ASCII, European text with accents, or Chinese with some emoji.
std::string sample(int kind)
{
    // The second literal is split because the letter e after \x9F would be read as another hex
    // digit.
    const char* pieces[] = {
        "INVITE sip:alice@example.com SIP/2.0\r\nVia: SIP/2.0/TLS 192.0.2.1:5061\r\n",
        "Gr\xC3\xBC\xC3\x9F"
        "e aus M\xC3\xBCnchen, \xC3\xA0 bient\xC3\xB4t \xC5\xBC\xC3\xB3\xC5\x82w ",
        "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x98\x80 ",
    };
    std::string text;
    // Whole pieces are appended, so no character is cut at the end.
    while (text.size() < (1u << 20))
        text += pieces[kind];
    return text;
}

void utf8_to_utf16_qor(benchmark::State& state)
{
    const std::string text = sample(int(state.range(0)));
    const qor::array_const_ref<char> view(text.data(), int32_t(text.size()));
    for (auto _ : state) {
        qor::wstring out;
        benchmark::DoNotOptimize(qor::charset::append_utf8_to_wide(out, view));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(utf8_to_utf16_qor)->DenseRange(0, 2)->ArgName("ascii/european/cjk");

// The same work through ICU, into a buffer allocated per run as the string above is.
void utf8_to_utf16_icu(benchmark::State& state)
{
    const std::string text = sample(int(state.range(0)));
    for (auto _ : state) {
        // UTF-16 never needs more units than UTF-8 has bytes: a three-byte Chinese character takes
        // one, a four-byte emoji two.
        const std::unique_ptr<UChar[]> out(new UChar[text.size()]);
        int32_t length = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8(out.get(), int32_t(text.size()), &length, text.data(), int32_t(text.size()), &status);
        benchmark::DoNotOptimize(out.get());
        benchmark::DoNotOptimize(length);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(utf8_to_utf16_icu)->DenseRange(0, 2)->ArgName("ascii/european/cjk");
} // namespace
