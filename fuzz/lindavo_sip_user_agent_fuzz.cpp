// Fuzzes the account's call user agent with its peer capabilities and outgoing text messages over the tests'
// agent: the first byte picks the account's switches, then each step asks for a peer, answers a recent OPTIONS
// or MESSAGE with a parsed response (codes, Contacts, headers), delivers a peer's OPTIONS with a chosen From and
// Contact, sends a message to a parsed address with relay times and extra headers, moves the clock, takes the
// changed addresses, writes and drops a message, delivers INVITEs and CANCELs of chosen calls, normalises a
// dialled text or takes, announces and drops incoming calls. States stay named, errors come with Error only,
// the cache reports each change once, every OPTIONS gets its Accept and every CANCEL an answer, and no call
// waits unannounced while a notification is armed.
#include "Sip_TestCall.h"
#include "Sip_TestUserAgent.h"
#include "qor_fuzz_support.h"

#include "sipua/Sip_OutgoingTextMessage.h"
#include "sipua/Sip_PeerCapabilities.h"
#include "sipua/Sip_TextMessageManager.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
using qor::xml::tree;
using Sip::OutgoingTextMessage;
using Sip::PeerCapabilities;

qor::auto_ptr<Sip::Settings> fuzzedSettings(uint8_t switches)
{
    qor::auto_ptr<Sip::Settings> settings = Sip::Test::proxiedAliceSettings();
    settings->optional.enableDnsNaptrForInterdomainCalls = (switches & 1) != 0;
    if (switches & 2)
        settings->optional.additionalResponseCodes.unauthorized.push_back(qor::stable_string::intern("488"));
    return settings;
}

// A recent request of the method, `back` requests of it before the last; null without one.
const tree* recentRequest(const Sip::Test::Agent& agent, const char* method, size_t back)
{
    const tree* found = nullptr;
    for (size_t i = agent.sent().size(); i-- > 0;) {
        const tree& sent = *agent.sent()[i].tree;
        if (Sip::Test::attribute_of(sent, "method") != method)
            continue;
        found = &sent;
        if (back-- == 0)
            break;
    }
    return found;
}

bool named(qor::array_const_ref<char> text)
{
    return text != qor::array_const_ref<char>("!!!");
}

// A header value of the input: up to the next NUL, without line ends.
std::string valueOf(qor_fuzz::input_cursor& input, size_t limit)
{
    std::string out;
    for (char c : input.take_until('\0', limit)) {
        if (c != '\r' && c != '\n')
            out.push_back(c);
    }
    return out;
}

bool known(PeerCapabilities::State state)
{
    return int32_t(state) >= 0 && int32_t(state) <= int32_t(PeerCapabilities::State::QueryFailed);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    Sip::Test::TestUserAgent agent(fuzzedSettings(input.take_byte()));
    Sip::UserAgent& ua = agent.ua;
    Sip::TextMessageManager& manager = ua.textMessageManager();
    PeerCapabilities& cache = ua.peerCapabilities();
    std::vector<qor::auto_ptr<OutgoingTextMessage>> messages;
    std::vector<qor::string> addresses;
    std::vector<qor::auto_ptr<Sip::IncomingCall>> taken;
    Sip::Test::Peer peer;
    bool armed = false;
    while (!input.empty()) {
        const uint8_t step = input.take_byte();
        const uint8_t argument = input.take_byte();
        switch (step % 11) {
        case 0: {
            const qor::string address(input.take_until('\0', 256));
            addresses.push_back(address);
            cache.request(address);
            break;
        }
        case 1:
        case 2: {
            qor::auto_ptr<tree> response = Sip::Test::parseResponse(input.take_until('\0', 8192));
            const tree* request = recentRequest(agent, step % 11 == 1 ? "OPTIONS" : "MESSAGE", argument % 4);
            if (!response || !request)
                break;
            // An answer the layer matches: the request's Via, Call-ID and CSeq.
            tree& headers = (*response)["Headers"];
            for (const char* name : {"Via-List", "Call-ID", "CSeq"})
                headers[name] = request->children.get("Headers").children.get(name);
            agent.deliverResponse(std::move(response));
            break;
        }
        case 3: {
            // A peer's OPTIONS: its From names the address, its Contact carries the tags.
            peer.callId = "options-" + std::to_string(argument);
            peer.tag = "tag-" + std::to_string(argument);
            std::string text = peer.request("OPTIONS");
            const std::string from = "From: " + valueOf(input, 256) + "\r\n";
            const std::string contact = "Contact: " + valueOf(input, 512) + "\r\n";
            text.replace(text.find("From: "), text.find("\r\n", text.find("From: ")) + 2 - text.find("From: "), from);
            text.replace(text.find("Contact: "), text.find("\r\n", text.find("Contact: ")) + 2 - text.find("Contact: "),
                         contact);
            const size_t before = agent.sentCount("200");
            if (agent.deliverRequestText(text)) {
                agent.run();
                // The layer answers what it cannot take itself; what reaches the handler gets its 200.
                if (agent.sentCount("200") > before) {
                    const tree* ok = agent.lastSent("200");
                    QOR_FUZZ_CHECK(Sip::Test::text_of(ok->children.get("Headers").children.get("Accept").text) ==
                                   "application/sdp");
                }
            }
            break;
        }
        case 4: {
            qor::auto_ptr<Sip::TextMessage> text = Sip::TextMessage::make();
            if (!agent->parseUri(text->Contact, input.take_until('\0', 256)))
                break;
            text->ContentType.type = "text/plain";
            text->Body = input.take_until('\0', 256);
            text->Nuvel.Timestamp = input.take_until('\0', 32);
            text->Nuvel.TimestampNow = input.take_until('\0', 32);
            if (argument & 1)
                text->Headers.children.add(qor::stable_string::intern("Call-ID"),
                                           qor::stable_string(input.take_until('\0', 64)));
            if (argument & 2)
                text->Headers.children.add(qor::stable_string::intern("Content-Type"),
                                           qor::stable_string::intern("text/html"));
            qor::auto_ptr<Sip::UriParts> from;
            if (argument & 4)
                from.reset(new Sip::UriParts(agent->settings()));
            messages.push_back(manager.createOutgoingTextMessage(std::move(text), std::move(from)));
            break;
        }
        case 5:
            agent.advance(std::chrono::milliseconds(int64_t(argument) * 500));
            break;
        case 6: {
            const qor::array<qor::string> changed = cache.takeChangedAddresses();
            for (int32_t i = 1; i < changed.size(); ++i)
                QOR_FUZZ_CHECK(qor::array_const_ref<char>::compare_nocase(changed[i - 1], changed[i]) < 0);
            QOR_FUZZ_CHECK(cache.takeChangedAddresses().empty());
            break;
        }
        case 8: {
            // An INVITE, or the CANCEL of the call it began, for one of four callers.
            peer.callId = "call-" + std::to_string(argument % 4);
            peer.tag = "caller-" + std::to_string(argument % 4);
            const bool cancel = (argument & 4) != 0;
            const size_t cancels = agent.sentCount("481") + agent.sentCount("200");
            if (!agent.deliverRequestText(cancel ? peer.request("CANCEL")
                                                 : peer.request("INVITE", "", Sip::Test::offerSdp)))
                break;
            agent.run();
            if (cancel)
                QOR_FUZZ_CHECK(agent.sentCount("481") + agent.sentCount("200") > cancels);
            break;
        }
        case 9: {
            Sip::UriParts parts;
            QOR_FUZZ_CHECK(ua.normalizeAddress(parts, input.take_until('\0', 256)));
            QOR_FUZZ_CHECK(!parts.domain.empty() || agent->settings().domain.empty());
            break;
        }
        case 10:
            if (argument & 1) {
                armed = true;
                ua.setIncomingCallNotification(
                    qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&] { armed = false; })));
            } else if (argument & 2) {
                if (qor::auto_ptr<Sip::IncomingCall> call = ua.nextIncomingCall())
                    taken.push_back(std::move(call));
            } else if (!taken.empty()) {
                taken.erase(taken.begin() + std::ptrdiff_t(argument % taken.size()));
            }
            break;
        default:
            if (messages.empty())
                break;
            const size_t index = argument % messages.size();
            tree element(qor::stable_string::intern("OutgoingTextMessage"));
            messages[index]->toLoggingXml(element);
            int32_t redirections = 0;
            QOR_FUZZ_CHECK(qor::xml::try_get_value(element.attributes.get("RedirectionCount"), redirections));
            QOR_FUZZ_CHECK(redirections >= 0 && redirections <= OutgoingTextMessage::Standard::maxRedirections + 1);
            if (argument & 0x80)
                messages.erase(messages.begin() + std::ptrdiff_t(index));
            break;
        }
        agent.run();
        for (const qor::auto_ptr<OutgoingTextMessage>& outgoing : messages) {
            QOR_FUZZ_CHECK(named(OutgoingTextMessage::stateName(outgoing->state())));
            qor::array<qor::error> errors;
            outgoing->error(errors);
            QOR_FUZZ_CHECK(errors.empty() != (outgoing->state() == OutgoingTextMessage::State::Error));
        }
        for (const qor::string& address : addresses)
            QOR_FUZZ_CHECK(known(cache.state(address)) && cache.state(address) != PeerCapabilities::State::NoEntry);
        // A call waits unannounced only while no notification is armed.
        QOR_FUZZ_CHECK(!armed || ua.queuedIncomingCallCount() == 0);
    }
    return 0;
}
