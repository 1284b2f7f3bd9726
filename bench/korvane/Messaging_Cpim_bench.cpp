// A 1 KiB CPIM body with eight header lines, parsed, beside GMime constructing a message from the same text.
#include "qor_bench_pair.h"

#include "Messaging/Messaging_Cpim.h"

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <string>

namespace
{
// The headers of an IMDN-requesting message and a text body that brings the whole to 1024 bytes.
std::string cpimBody()
{
    std::string out = "From: \"Alice Liddell\" <sip:alice@example.com>\r\n"
                      "To: <sip:bob@example.com>\r\n"
                      "NS: imdn <urn:ietf:params:imdn>\r\n"
                      "imdn.Message-ID: Qz9vJb3kX2aP7wLr\r\n"
                      "DateTime: 2024-05-06T07:08:09.123Z\r\n"
                      "imdn.Disposition-Notification: positive-delivery, display\r\n"
                      "Content-type: text/plain; charset=utf-8\r\n";
    const size_t headersEnd = out.size() + std::string("Content-length: 1234\r\n\r\n").size();
    std::string text;
    while (text.size() < 1024 - headersEnd)
        text += "The quick brown fox jumps over the lazy dog. ";
    text.resize(1024 - headersEnd);
    return out + "Content-length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
}

size_t parseWithGmime(const std::string& text)
{
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    size_t headers = 0;
    if (message) {
        headers = size_t(g_mime_header_list_get_count(g_mime_object_get_header_list(GMIME_OBJECT(message))));
        g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    return headers;
}

void CpimParse1KiB_vs_gmime(benchmark::State& state)
{
    // Once for the process: GMime does not start again after its shutdown.
    static const bool started = [] {
        g_mime_init();
        return true;
    }();
    benchmark::DoNotOptimize(started);
    const std::string body = cpimBody();
    const qor::array_const_ref<char> text(body.data(), int32_t(body.size()));
    // The same text made MIME-shaped: the namespace line is no header there.
    std::string mime = body;
    mime.erase(mime.find("NS: "), std::string("NS: imdn <urn:ietf:params:imdn>\r\n").size());
    qor_bench::compare_with_anchor(
        state,
        [&] {
            Softphone::Messaging::Cpim::Message message;
            benchmark::DoNotOptimize(message.parse(text));
            benchmark::DoNotOptimize(message.headers.size());
        },
        [&] { benchmark::DoNotOptimize(parseWithGmime(mime)); }, 1.0);
    state.counters["bytes"] = double(body.size());
}
BENCHMARK(CpimParse1KiB_vs_gmime);
} // namespace
