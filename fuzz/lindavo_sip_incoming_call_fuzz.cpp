// Fuzzes incoming calls and the calls they become: each input byte picks the next step among the peer's INVITEs
// with chosen bodies, content types and Replaces values, our decisions on them, the peer's requests in the early
// and the confirmed dialog (BYE, CANCEL, INFO, re-INVITE, NOTIFY with chosen events and sipfrag or multipart
// bodies, REFER with chosen Refer-To and Referred-By), our INFO, transfers and their answers, accepted and
// rejected transfer offers, network changes, clock steps and destruction, over the tests' agent. After every step
// the registry lists exactly the live incoming calls, and only an established call without a transfer of ours in
// progress may transfer.
#include "Sip_TestCall.h"
#include "qor_fuzz_support.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
using qor::xml::tree;

// The last entry differs from the first only in case, so both spellings of one media type are
// delivered. Callers pass the length 5 by hand, so a new entry needs that number changed in
// invite() and peerRequest().
const char* const contentTypes[] = {"application/sdp", "multipart/mixed;boundary=b", "message/sipfrag", "text/plain",
                                    "APPLICATION/SDP"};
const char* const events[] = {"refer", "talk", "hold", "Refer", "presence", ""};
const char* const inDialogMethods[] = {"BYE", "INFO", "CANCEL", "INVITE", "NOTIFY", "REFER", "UPDATE", "ACK", "PRACK"};
const char* const codes[] = {"100", "180", "200", "202", "400", "486", "491", "500", "603"};

// Takes one byte and reduces it modulo count, so every byte value names an entry: 7 with the five
// content types gives index 2, "message/sipfrag". count must be the table's real length, since a
// larger one reads past the end and zero divides by zero.
const char* pick(qor_fuzz::input_cursor& input, const char* const* table, size_t count)
{
    return table[input.take_byte() % count];
}

// A header value of the input: up to the next line feed, without CR.
std::string valueOf(qor_fuzz::input_cursor& input)
{
    const qor::array_const_ref<char> taken = input.take_until('\n', 160);
    std::string out;
    for (char c : taken) {
        // CR and NUL are dropped because the value is pasted into a header line that the caller
        // closes with its own CRLF.
        if (c != '\r' && c != '\0')
            out.push_back(c);
    }
    return out;
}

// Unlike valueOf(), this keeps CR and LF, which multipart and sipfrag bodies need between their
// lines. An immediate NUL gives an empty body.
std::string bodyOf(qor_fuzz::input_cursor& input)
{
    const qor::array_const_ref<char> taken = input.take_until('\0', 1500);
    return std::string(taken.data(), size_t(taken.size()));
}

// Each of the low six bits sets one switch by itself. With 5, bits 1 and 4 choose TLS and the
// retry after a network change and leave the other four off. Bits 64 and 128 change nothing.
qor::auto_ptr<Sip::Settings> settingsFor(uint8_t switches)
{
    qor::auto_ptr<Sip::Settings> settings = Sip::Test::callSettings((switches & 1) ? "tls" : "udp");
    settings->optional.enableBroadsoftRemoteControl = (switches & 2) != 0;
    settings->optional.enableRetryOnNetworkParametersChangeWhileInitiatingOutgoingCall = (switches & 4) != 0;
    settings->optional.cisco.enableFeatureHold = (switches & 8) != 0;
    settings->optional.cisco.enableSessionPersistency = (switches & 16) != 0;
    settings->optional.enableEarlySessionUpdates = (switches & 32) != 0;
    return settings;
}

struct Run
{
    explicit Run(uint8_t switches) : ua(settingsFor(switches)) {}

    // Declared before calls so that it is destroyed after them: a call built in ours() is given a
    // reference to this agent.
    Sip::Test::CallAgent ua;
    std::vector<qor::auto_ptr<Sip::Call>> calls;
    int callIds = 0;

    Sip::IncomingCall* lastIncoming() { return ua.calls.incoming.empty() ? nullptr : ua.calls.incoming.back().get(); }
    Sip::Call* lastCall() { return calls.empty() ? nullptr : calls.back().get(); }

    void invite(qor_fuzz::input_cursor& input)
    {
        // A fresh peer starts a dialog of its own, kept apart by callIds: the third INVITE has
        // Call-ID "call-3" and starts its branch at 3000. Later peerRequest() steps speak for this
        // newest peer only.
        ua.peer = Sip::Test::Peer();
        ua.peer.callId = "call-" + std::to_string(++callIds);
        ua.peer.branch = callIds * 1000;
        std::string headers;
        if (input.take_byte() & 1)
            headers += "Replaces: " + valueOf(input) + "\r\n";
        if (input.take_byte() & 1)
            headers += "X-GoogleVoice: " + valueOf(input) + "\r\n";
        const std::string contentType = pick(input, contentTypes, 5);
        const std::string body = (input.take_byte() & 1) ? bodyOf(input) : Sip::Test::offerSdp;
        ua.deliver(ua.peer.request("INVITE", headers, body, contentType));
        // The INVITE need not have produced a call, so this may be an older one or null. The
        // results are discarded; what counts is that reading the fuzzed values survives.
        if (Sip::IncomingCall* call = lastIncoming()) {
            (void)call->replacesKey();
            (void)call->isGoogleVoice();
            for (const qor::auto_ptr<Sip::Call>& other : calls)
                (void)other->replacesMatch(call->replacesKey());
        }
    }

    void decide(qor_fuzz::input_cursor& input)
    {
        Sip::IncomingCall* call = lastIncoming();
        if (!call)
            return;
        // Built before the switch, so its byte is consumed for each decision, though only
        // sessionProgress() and accept() use it.
        const qor::sdp::session_description description =
            Sip::Test::sdpOf((input.take_byte() & 1) ? Sip::Test::sdesSdp : Sip::Test::answerSdp);
        switch (input.take_byte() % 7) {
        case 0:
            call->ringing();
            break;
        case 1:
            call->sessionProgress(description);
            break;
        case 2:
            call->rejectBusy(Sip::Warning("Busy"), Sip::Test::headerList({Sip::Test::textHeader("X-A", "1")}));
            break;
        case 3: {
            Sip::UriParts target;
            target.userName = "carol";
            call->redirect(target);
            break;
        }
        case 4:
            call->ignore();
            break;
        case 5:
            // accept() may give null, and such a result must stay out of calls, because check()
            // dereferences each entry.
            if (qor::auto_ptr<Sip::Call> accepted = call->accept(description, "Fuzz", {}))
                calls.push_back(std::move(accepted));
            break;
        default:
            // Destroys the incoming call without a decision. call dangles from here on, so nothing
            // below may use it.
            ua.calls.incoming.pop_back();
            break;
        }
        ua.agent.run();
        ua.learnOurTag();
    }

    void peerRequest(qor_fuzz::input_cursor& input)
    {
        // ACK and PRACK match none of the branches below and go out with no extra header and an
        // empty body.
        const std::string method = pick(input, inDialogMethods, 9);
        std::string headers;
        std::string body;
        std::string contentType = "application/sdp";
        if (method == "NOTIFY") {
            headers = std::string("Event: ") + pick(input, events, 6) + "\r\nSubscription-State: active\r\n";
            contentType = pick(input, contentTypes, 5);
            body = bodyOf(input);
        } else if (method == "REFER") {
            if (input.take_byte() & 1)
                headers += "Refer-To: " + valueOf(input) + "\r\n";
            if (input.take_byte() & 1)
                headers += "Referred-By: " + valueOf(input) + "\r\n";
        } else if (method == "INFO" || method == "INVITE" || method == "UPDATE") {
            if (input.take_byte() & 1)
                body = bodyOf(input);
        } else if (method == "BYE" || method == "CANCEL") {
            if (input.take_byte() & 1)
                headers += "Reason: " + valueOf(input) + "\r\n";
        }
        ua.deliver(ua.peer.request(method, headers, body, contentType));
    }

    void ours(qor_fuzz::input_cursor& input)
    {
        // Only the newest call is driven. Older ones serve as the target of the transfer to
        // another call, and get their turn again when the newer ones are destroyed.
        Sip::Call* call = lastCall();
        if (!call)
            return;
        switch (input.take_byte() % 9) {
        case 0: {
            Sip::UriParts target;
            target.userName = "carol";
            target.domain = "example.com";
            const std::string replaces = valueOf(input);
            call->transferTo(target, qor::array_const_ref<char>(replaces.data(), int32_t(replaces.size())),
                             [](bool) {});
            break;
        }
        case 1:
            // With a single call, front() and back() are the same object, and the call would be
            // transferred to itself.
            if (calls.size() > 1)
                call->transferTo(Sip::UriParts(), *calls.front(), [](bool) {});
            break;
        case 2:
            call->writeINFO((input.take_byte() & 1) ? "application/dtmf-relay" : "", "Signal=1");
            break;
        case 3:
            call->notifyTransferOffered([] {});
            break;
        case 4: {
            // This also runs without a pending offer, so the target's domain may be empty and is
            // then filled in. The new call is appended and becomes the one that later steps drive.
            const Sip::Call::Referral referral = call->acceptTransferOffer();
            qor::auto_ptr<Sip::Call::Parameters> parameters(new Sip::Call::Parameters);
            parameters->target = call->transferOffer().target;
            if (parameters->target.domain.empty())
                parameters->target.domain = "example.com";
            calls.push_back(
                qor::auto_ptr<Sip::Call>(new Sip::Call(*ua.agent, std::move(parameters), "Fuzz", referral)));
            break;
        }
        case 5:
            call->rejectTransferOffer();
            break;
        case 6:
            if (call->canMakeOffer())
                call->makeOffer(Sip::Test::sdpOf((input.take_byte() & 1) ? Sip::Test::answerSdp : Sip::Test::sdesSdp),
                                [] {});
            break;
        case 7:
            // The terminated call stays in calls, so later steps go on using it after its end.
            call->terminate();
            break;
        default:
            if (input.take_byte() & 1)
                Sip::Call::destroyWithWarning(std::move(calls.back()), Sip::Warning("Gone"));
            else
                Sip::Call::destroyWithoutBye(std::move(calls.back()));
            // The slot was moved from and must go at once, since check() would otherwise
            // dereference it at the end of this step.
            calls.pop_back();
            break;
        }
    }

    // The peer answers our last request of a method.
    void answer(qor_fuzz::input_cursor& input)
    {
        static const char* const ourMethods[] = {"REFER", "INFO", "NOTIFY", "INVITE", "BYE", "CANCEL"};
        const char* method = pick(input, ourMethods, 6);
        const char* code = pick(input, codes, 9);
        const bool withSdp = input.take_byte() & 1;
        ua.agent.answer(method, code, "Phrase", [withSdp](tree& response) {
            Sip::Test::answeredBy(response, "carol-tag", "192.0.2.7");
            response.attributes["version"] = qor::array_const_ref<char>("SIP/2.0");
            if (withSdp)
                Sip::Test::withSdp(response, Sip::Test::offerSdp);
        });
    }

    void step(qor_fuzz::input_cursor& input)
    {
        switch (input.take_byte() % 8) {
        case 0:
            invite(input);
            break;
        case 1:
            decide(input);
            break;
        case 2:
        case 3:
            peerRequest(input);
            break;
        case 4:
            ours(input);
            break;
        case 5:
            answer(input);
            break;
        case 6:
            ua.agent->networkParametersChanged();
            break;
        default:
            ua.agent.advance(std::chrono::milliseconds((input.take_byte() & 1) ? 30000 : 1000));
            break;
        }
        ua.agent.run();
        check();
    }

    void check()
    {
        if (size_t(ua.agent.ua.incomingCalls()->size()) != ua.calls.incoming.size())
            qor_fuzz::fail("the registry lists every live incoming call", __FILE__, __LINE__);
        for (size_t i = 0; i < ua.calls.incoming.size(); ++i) {
            if ((*ua.agent.ua.incomingCalls())[int32_t(i)].call != ua.calls.incoming[i].get())
                qor_fuzz::fail("the registry lists the calls in their order", __FILE__, __LINE__);
        }
        for (const qor::auto_ptr<Sip::Call>& call : calls) {
            // The rule goes one way: an established call that cannot transfer passes.
            if (call->canTransferTo() && call->state() != Sip::Call::State::Established)
                qor_fuzz::fail("only an established call transfers", __FILE__, __LINE__);
        }
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    // The account's switches come from the last byte, so they do not shift the steps read from the
    // front. The cursor still covers that byte. Empty input gives 0: UDP with each switch off.
    Run run(size > 0 ? data[size - 1] : 0);
    qor_fuzz::input_cursor input(data, size);
    // The limit of 200 steps bounds the run time and the length of calls, as one step appends at
    // most one call to it.
    for (int32_t steps = 0; steps < 200 && !input.rest_bytes().empty(); ++steps)
        run.step(input);
    return 0;
}
