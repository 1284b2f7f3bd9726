// Fuzzes an outgoing call over the tests' agent: each input byte picks the next step among answers to the last
// INVITE or UPDATE with chosen codes, SDP bodies, Retry-After values and reliability, the peer's INVITE, UPDATE,
// ACK, BYE and INFO in the call's dialog with chosen bodies and transports, our answers to their offers, our
// offers, clock steps and the end of the call; the input's last byte picks the account's switches. After every
// step the call's states are named, the INVITEs that start a dialog stay within the redirections and the
// Retry-After re-sends allowed, and a call in a final state holds no exchange.
#include "Sip_TestAgent.h"
#include "qor_fuzz_support.h"

#include "sipua/Sip_Call.h"

#include "sip/qor_net_sip_layer_message.h"

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

namespace
{
using qor::xml::tree;
using Sip::Call;

const char* const codes[] = {"100", "180", "181", "183", "200", "302", "380", "403",
                             "486", "491", "500", "600", "480", "199", "299", "2"};
const char* const retryAfters[] = {"0", "1", "30", "31", "-1", "4294967296", "", "9 (busy)"};
const char plainBody[] =
    "v=0\r\no=- 2 2 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\nm=audio 5000 RTP/AVP 0\r\n";
const char secureBody[] =
    "v=0\r\no=- 2 2 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\nm=audio 5000 RTP/SAVP 0\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\na=sendonly\r\n";
const char* const bodies[] = {plainBody, secureBody, "v=0\r\nbroken\r\n"};
const char* const peerMethods[] = {"INVITE", "UPDATE", "ACK", "BYE", "INFO"};
const char* const transports[] = {"udp", "tcp", "tls"};
const char offer[] = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
                     "m=audio 4000 RTP/SAVP 0\r\n"
                     "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n";

const char* pick(qor_fuzz::input_cursor& input, const char* const* table, size_t count)
{
    return table[input.take_byte() % count];
}

qor::sdp::session_description ourOffer()
{
    qor::sdp::session_description out;
    qor::sdp::parse(out, qor::array_const_ref<char>(offer));
    return out;
}

// The last byte's bits: early session updates, SDES over unencrypted channels, the route's transport, the
// remote control, changing the remote contact by UPDATE, and a target in another domain.
qor::auto_ptr<Sip::Settings> settingsFor(uint8_t switches)
{
    qor::auto_ptr<Sip::Settings> settings = Sip::Test::aliceSettings();
    Sip::RouteSet::append(settings->routeSet, Sip::Test::addressOf("192.0.2.10:5060"), transports[(switches >> 2) % 3],
                          0);
    Sip::Settings::Optional& optional = settings->optional;
    optional.enableEarlySessionUpdates = (switches & 1) != 0;
    optional.enableSdesOverUnencryptedChannel = (switches & 2) != 0;
    optional.enableBroadsoftRemoteControl = (switches & 16) != 0;
    optional.enableChangingRemoteContactViaUpdateRequest = (switches & 32) != 0;
    return settings;
}

struct Run
{
    explicit Run(uint8_t switches, bool withOffer) : agent(settingsFor(switches))
    {
        qor::auto_ptr<Call::Parameters> parameters(new Call::Parameters);
        parameters->target.scheme = "sip";
        parameters->target.userName = "bob";
        parameters->target.domain = (switches & 64) ? "other.example" : "example.com";
        if (withOffer)
            parameters->offer.reset(new qor::sdp::session_description(ourOffer()));
        call.reset(new Call(*agent, std::move(parameters), "Fuzz", Call::Referral()));
        watch();
        agent.run();
    }

    void watch()
    {
        if (!call)
            return;
        call->notifyStateChanged([this] { watch(); });
        call->notifyTheirOfferChanged([this] { watch(); });
    }

    // A body from the table, the input's own text up to a 0xFF byte, or none.
    std::string body(qor_fuzz::input_cursor& input)
    {
        const uint8_t choice = input.take_byte() % 5;
        if (choice < 3)
            return bodies[choice];
        if (choice == 3) {
            const qor::array_const_ref<char> text = input.take_until(char(0xFF), 2048);
            return std::string(text.data(), size_t(text.size()));
        }
        return "";
    }

    void answer(qor_fuzz::input_cursor& input)
    {
        const uint8_t shape = input.take_byte();
        const char* code = pick(input, codes, 16);
        const char* retryAfter = pick(input, retryAfters, 8);
        const std::string sdp = body(input);
        const bool answered = agent.answer((shape & 1) ? "UPDATE" : "INVITE", code, "Phrase", [&](tree& response) {
            Sip::Test::answeredBy(response, (shape & 2) ? "bob-tag" : "carol-tag", (shape & 4) ? nullptr : "192.0.2.5");
            tree& headers = response["Headers"];
            if (shape & 8)
                headers["Retry-After"].attributes["seconds"] = qor::array_const_ref<char>(retryAfter);
            if (shape & 16) {
                headers["Require-List"]["100rel"];
                headers["RSeq"].text = qor::array_const_ref<char>((shape & 32) ? "1" : "2");
            }
            if (!sdp.empty()) {
                headers["Content-Type"].attributes["type"] =
                    qor::array_const_ref<char>((shape & 64) ? "text/plain" : "application/sdp");
                response["Body"].text = qor::array_const_ref<char>(sdp.data(), int32_t(sdp.size()));
            }
        });
        if (answered)
            agent.run();
    }

    // A request of the peer in the call's dialog, as the network hands it over.
    void peerRequest(qor_fuzz::input_cursor& input)
    {
        if (!call || call->callId().empty())
            return;
        const tree* invite = agent.lastSent("INVITE");
        if (!invite)
            return;
        const std::string method = pick(input, peerMethods, 5);
        const char* transport = pick(input, transports, 3);
        const std::string sdp = body(input);
        const std::string localTag =
            Sip::Test::attribute_of(invite->children.get("Headers").children.get("From").children.get("Params"), "tag");
        const uint32_t cseq = method == "ACK" ? inviteCSeq : ++peerCSeq;
        if (method == "INVITE")
            inviteCSeq = cseq;
        const std::string text =
            method + " sip:alice@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.5:5060;branch=z9hG4bK-f" +
            std::to_string(++branch) +
            "\r\nFrom: <sip:bob@example.com>;tag=bob-tag\r\nTo: <sip:alice@example.com>;tag=" + localTag +
            "\r\nCall-ID: " + Sip::Test::text_of(call->callId()) + "\r\nCSeq: " + std::to_string(cseq) + " " + method +
            "\r\nContact: <sip:bob@192.0.2.6:5060>\r\n" + (sdp.empty() ? "" : "Content-Type: application/sdp\r\n") +
            "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        qor::auto_ptr<tree> request = Sip::Test::parseMessage(text);
        if (!request)
            return;
        request->attributes["transport"] = qor::array_const_ref<char>(transport);
        agent.deliverRequest(std::move(request));
        agent.run();
    }

    void step(qor_fuzz::input_cursor& input)
    {
        const uint8_t op = input.take_byte();
        switch (op % 9) {
        case 0:
        case 1:
            answer(input);
            break;
        case 2:
        case 3:
            peerRequest(input);
            break;
        case 4: {
            static const int32_t spans[] = {1, 500, 1000, 2000, 4000, 9000, 30000, 32000};
            agent.advance(std::chrono::milliseconds(spans[input.take_byte() % 8]));
            agent.run();
            break;
        }
        case 5:
            if (call && call->theirOffer()) {
                if (input.take_byte() & 1)
                    call->acceptTheirOffer(ourOffer());
                else
                    call->rejectTheirOffer();
                agent.run();
            }
            break;
        case 6:
            if (call && call->canMakeOffer()) {
                call->makeOffer(ourOffer(), [] {});
                agent.run();
            }
            break;
        case 7:
            if (call && call->state() == Call::State::Established) {
                call->terminate();
                agent.run();
            }
            break;
        case 8:
            if (input.take_byte() % 8 == 0) {
                call.reset();
                agent.run();
            }
            break;
        }
    }

    void check()
    {
        if (!call)
            return;
        QOR_FUZZ_CHECK(Call::stateName(call->state()) != qor::array_const_ref<char>("!!!"));
        QOR_FUZZ_CHECK(Call::inviteStateName(call->inviteState()) != qor::array_const_ref<char>("!!!"));
        // INVITEs without a To tag start a dialog, each with a Call-ID of its own: the first, each redirection
        // and each Retry-After re-send. Retransmissions share theirs.
        std::set<std::string> starting;
        for (const tree* invite : agent.sentWith("INVITE")) {
            const tree& headers = invite->children.get("Headers");
            if (Sip::Test::attribute_of(headers.children.get("To").children.get("Params"), "tag").empty())
                starting.insert(Sip::Test::text_of(headers.children.get("Call-ID").text));
        }
        QOR_FUZZ_CHECK(starting.size() <= size_t(1 + Call::redirectionLimit + Call::maxRetryAfterResends));
        const Call::State state = call->state();
        if (state != Call::State::Trying && state != Call::State::Ringing && state != Call::State::Established)
            QOR_FUZZ_CHECK(!call->canMakeOffer());
    }

    Sip::Test::Agent agent;
    qor::auto_ptr<Call> call;
    uint32_t peerCSeq = 100;
    uint32_t inviteCSeq = 0;
    int32_t branch = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    const uint8_t switches = size > 0 ? data[size - 1] : 0;
    Run run(switches, (switches & 128) == 0);
    qor_fuzz::input_cursor input(data, size);
    for (int32_t steps = 0; steps < 100 && !input.empty(); ++steps) {
        run.step(input);
        run.check();
    }
    return 0;
}
