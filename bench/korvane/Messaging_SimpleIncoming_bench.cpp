// A received 200-byte UTF-8 CPIM MESSAGE made into its message event, beside parsing the same body as CPIM.
#include "qor_bench_pair.h"

#include "Messaging/Messaging_Cpim.h"
#include "Registrator/Messaging_Simple_Incoming.h"
#include "sipua/Sip_TextMessage.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
using view = qor::array_const_ref<char>;

// An IMDN-requesting envelope around a text that brings the whole to 200 bytes.
std::string cpimBody()
{
    const std::string headers = "From: <sip:bob@example.com>\r\nTo: <sip:alice@example.com>\r\n"
                                "imdn.Message-ID: Qz9vJb3k.X2aP7wLr\r\nContent-type: text/plain\r\n\r\n";
    std::string text;
    // The headers take 122 bytes, which leaves 78 for the text. Five copies of the 17-byte
    // sentence make 85, and the resize below cuts them to 78, ending in "See you at".
    while (headers.size() + text.size() < 200)
        text += "See you at noon. ";
    // The subtraction is unsigned, so the headers have to stay within 200 bytes; longer ones would
    // wrap it to a huge size.
    text.resize(200 - headers.size());
    return headers + text;
}

void SipMessageEvent200B_vs_cpim_parse(benchmark::State& state)
{
    // The message is filled in once, before timing. Its Body is built from the same 200 bytes that
    // the anchor parses, so both sides work on identical input.
    const std::string body = cpimBody();
    Sip::TextMessage message;
    message.Contact.scheme = "sip";
    message.Contact.userName = "bob";
    message.Contact.domain = "example.com";
    message.Timestamp = 1'706'702'400'000'000;
    message.ContentType.type = "message/cpim";
    message.ContentType.params[qor::string("charset")] = qor::string("utf-8");
    message.Headers.children.add(qor::stable_string::intern("Call-ID"), qor::stable_string::intern("c-1@host"));
    message.Body = qor::string(view(body.data(), int32_t(body.size())));
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(Softphone::Messaging::makeMessageEventFromTextMessage(message, "a1")); },
        [&] {
            // A new object on each pass, so no headers are left over from the pass before. Both
            // the result and the header count are kept from the optimizer.
            Softphone::Messaging::Cpim::Message parsed;
            benchmark::DoNotOptimize(parsed.parse(view(body.data(), int32_t(body.size()))));
            benchmark::DoNotOptimize(parsed.headers.size());
        },
        0.3);
    state.counters["bytes"] = double(body.size());
}
BENCHMARK(SipMessageEvent200B_vs_cpim_parse);
} // namespace
