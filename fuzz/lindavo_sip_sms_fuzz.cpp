// Fuzzes an IMS account's MESSAGE manager over the tests' agent: each step delivers an SMS body (a relay-layer
// unit of the input) or a plain MESSAGE with relay times of the input, answers a recent MESSAGE of ours, sends
// or drops a text, takes or discards received messages, or moves the clock. The open fragment sets stay within
// their cap and every incoming RP-DATA is answered by exactly one RP-ACK or RP-ERROR.
#include "Sip_TestCall.h"
#include "Sip_TestUserAgent.h"
#include "qor_fuzz_support.h"

#include "sipua/Sip_OutgoingTextMessage.h"
#include "sipua/Sip_TextMessageManager.h"
#include "sipua/Sip_TextMessageManager_UmtsSms.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace
{
using qor::xml::tree;
using UmtsSms = Sip::TextMessageManager::UmtsSms;

qor::auto_ptr<Sip::Settings> imsSettings(uint8_t switches)
{
    qor::auto_ptr<Sip::Settings> settings = Sip::Test::proxiedAliceSettings();
    settings->optional.allowMessage = true;
    settings->optional.interopVariant = Sip::Settings::InteropVariant::IpMultimediaSubsystem;
    Sip::Settings::ShortMessageService& service = settings->optional.shortMessageService;
    service.serviceCentreUri = "sip:+447785016005@ims.example.com";
    service.serviceCentreNumber = "+447785016005";
    service.requestStatusReport = (switches & 1) != 0;
    service.nationalLanguageIdentifier = uint32_t(switches >> 1) % 14;
    return settings;
}

// Our MESSAGE requests whose relay unit is an RP-ACK or RP-ERROR, each counted once whatever its
// retransmissions: each has a Call-ID of its own.
size_t repliesSent(const Sip::Test::Agent& agent)
{
    std::set<std::string> callIds;
    for (const tree* m : agent.sentWith("MESSAGE")) {
        const qor::array_const_ref<char> body = m->children.get("Body").text;
        if (!body.empty() && ((body[0] & 7) == 2 || (body[0] & 7) == 4))
            callIds.insert(Sip::Test::text_of(Sip::headerText(*m, "Call-ID")));
    }
    return callIds.size();
}

std::string lineOf(qor_fuzz::input_cursor& input, size_t limit)
{
    std::string out;
    for (char c : input.take_until('\0', limit)) {
        if (c != '\r' && c != '\n')
            out.push_back(c);
    }
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    Sip::Test::TestUserAgent agent(imsSettings(input.take_byte()));
    Sip::TextMessageManager& manager = agent.ua.textMessageManager();
    UmtsSms* sms = manager.umtsSms();
    if (!sms)
        std::abort();
    std::vector<qor::auto_ptr<Sip::OutgoingTextMessage>> sending;
    std::vector<qor::auto_ptr<Sip::TextMessage>> received;
    Sip::Test::Peer peer;
    size_t rpDataDelivered = 0;
    while (!input.empty()) {
        const uint8_t step = input.take_byte();
        const uint8_t argument = input.take_byte();
        switch (step % 7) {
        case 0: {
            // A relay unit with a length octet first, so that NUL bytes reach it.
            const size_t length = input.take_byte();
            std::string body;
            for (size_t i = 0; i < length && !input.empty(); ++i)
                body.push_back(char(input.take_byte()));
            if (agent.deliverRequestText(peer.request("MESSAGE", "", body, "application/vnd.3gpp.sms")) &&
                !body.empty() && (body[0] & 7) == 1)
                ++rpDataDelivered;
            break;
        }
        case 1: {
            std::string headers;
            for (const char* name : {"X-Nuvel-Timestamp", "X-Nuvel-Timestamp-Now", "X-Nuvel-Precise-Timestamp",
                                     "X-Nuvel-Precise-Timestamp-Now"}) {
                const std::string value = lineOf(input, 64);
                if (!value.empty())
                    headers += std::string(name) + ": " + value + "\r\n";
            }
            agent.deliverRequestText(peer.request("MESSAGE", headers, "text", "text/plain"));
            break;
        }
        case 2: {
            static const char* const codes[] = {"100", "200", "202", "302", "403", "407", "500", "603"};
            const std::vector<const tree*> ours = agent.sentWith("MESSAGE");
            if (!ours.empty())
                agent.answer(*ours[ours.size() - 1 - argument % ours.size()], codes[argument % 8], "Fuzz");
            break;
        }
        case 3: {
            qor::auto_ptr<Sip::TextMessage> message = Sip::TextMessage::make();
            message->Contact.scheme = "tel";
            const std::string to = lineOf(input, 32);
            message->Contact.userName = qor::string(qor::array_const_ref<char>(to.data(), int32_t(to.size())));
            message->Body = input.take_until('\0', 1024);
            sending.push_back(manager.createOutgoingTextMessage(std::move(message), {}));
            break;
        }
        case 4:
            if (!sending.empty())
                sending.erase(sending.begin() + long(argument % sending.size()));
            break;
        case 5:
            while (manager.queuedMessageCount() > 0) {
                if (argument & 1)
                    received.push_back(manager.takeMessage());
                else
                    manager.discardMessage("488", "Not Acceptable Here", Sip::Warning(), tree());
            }
            break;
        case 6:
            // Up to 42 minutes, past the fragment wait and the report time-out.
            agent.advance(std::chrono::seconds(10) * argument);
            break;
        }
        agent.run();
        if (sms->openFragmentSets() > UmtsSms::maxFragmentSets || repliesSent(agent) != rpDataDelivered)
            std::abort();
        for (const qor::auto_ptr<Sip::OutgoingTextMessage>& message : sending) {
            if (Sip::OutgoingTextMessage::stateName(message->state()) == qor::array_const_ref<char>("!!!"))
                std::abort();
        }
    }
    return 0;
}
