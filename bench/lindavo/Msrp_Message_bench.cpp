// Framing and parsing 10,000 buffered SENDs with 2 KiB bodies, beside glibc's memmem finding the same end lines.
#include "qor_bench_pair.h"

#include "msrp/Msrp_Message.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace
{
using view = qor::array_const_ref<char>;

constexpr int messages = 10000;

// Joins the messages into one text, as they would lie in a receive buffer. The transaction ids run
// from tx100000 to tx109999, so all have the same length.
std::string buffered()
{
    std::string all;
    // A body of one repeated letter can't contain the hyphens of an end line, so both sides find
    // exactly one end per message.
    const std::string body(2048, 'b');
    for (int i = 0; i < messages; ++i) {
        const std::string id = "tx" + std::to_string(100000 + i);
        // Byte-Range counts from 1 and includes its last byte: message 0 has 1-2048, message 1 has
        // 2049-4096. The plus after the closing id says that more chunks follow.
        all += "MSRP " + id +
               " SEND\r\nTo-Path: msrp://192.0.2.1:2855/abcdefgh;tcp\r\nFrom-Path: msrp://relay.example:2855/r1;tcp "
               "msrp://192.0.2.2:2855/ijklmnop;tcp\r\nMessage-ID: m" +
               std::to_string(i) + "\r\nByte-Range: " + std::to_string(i * 2048 + 1) + "-" +
               std::to_string((i + 1) * 2048) + "/*\r\nContent-Type: text/plain\r\n\r\n" + body + "\r\n-------" + id +
               "+\r\n";
    }
    return all;
}

void framingAndParsingVsMemmem(benchmark::State& state)
{
    const std::string all = buffered();
    qor_bench::compare_with_anchor(
        state,
        [&] {
            view rest(all.data(), int32_t(all.size()));
            int32_t parsed = 0;
            while (!rest.empty()) {
                const int32_t length = Msrp::Core::packetLength(rest);
                // A length of 0 would leave the rest unchanged, so without this break the loop
                // would never end.
                if (length == 0)
                    break;
                qor::auto_ptr<Msrp::Core::Message> m = Msrp::Core::Message::parse(rest.slice(0, length));
                parsed += m ? 1 : 0;
                rest = rest.slice(length);
            }
            benchmark::DoNotOptimize(parsed);
        },
        [&] {
            const char* at = all.data();
            const char* end = all.data() + all.size();
            int32_t found = 0;
            // The nine bytes are the line break and seven hyphens that begin an end line. The
            // search doesn't compare the transaction id.
            while (const void* hit = memmem(at, size_t(end - at), "\r\n-------", 9)) {
                const char* line = static_cast<const char*>(hit) + 9;
                const void* close = memmem(line, size_t(end - line), "\r\n", 2);
                if (!close)
                    break;
                ++found;
                // Goes on behind the end line's own line break, where the next message starts.
                at = static_cast<const char*>(close) + 2;
            }
            benchmark::DoNotOptimize(found);
        },
        0.3);
}
} // namespace

BENCHMARK(framingAndParsingVsMemmem)->Unit(benchmark::kMillisecond);
