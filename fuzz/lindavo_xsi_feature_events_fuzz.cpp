// Fuzzes the feature events over the tests' agent: each step answers the last SUBSCRIBE (code and Expires from
// the input), delivers a NOTIFY whose Content-Type and body come from the input into the subscription's dialog,
// asks for a do-not-disturb or forwarding change, fails the transport or moves the clock. The state stays one of
// the four and every reported switch stays unreported, on or off.
#include "Sip_TestAgent.h"
#include "qor_fuzz_support.h"

#include "broadsoft/Broadsoft_Dfks.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace
{
using Broadsoft::Dfks;
using qor::xml::tree;

// Case 0 picks one by a byte modulo ten. Only "200" and "202" begin with '2' and so get the peer's
// tag and an Expires.
const char* const codes[] = {"200", "202", "401", "403", "481", "489", "500", "503", "180", "302"};
const char* const types[] = {"application/x-as-feature-event+xml", "multipart/mixed;boundary=b", "text/plain",
                             "multipart/mixed", "application/x-as-feature-event+xml;charset=utf-8"};

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// Writes the NOTIFY from the peer's side: the Call-ID is that of our SUBSCRIBE, and our From tag
// becomes the To tag. The From tag "peer-tag" has to equal the one case 0 puts into its 2xx
// answer, or the request would not belong to the subscription's dialog. The Via branch holds cseq
// too, so each NOTIFY starts a new transaction instead of looking like a retransmission.
std::string notifyText(const tree& subscribe, const std::string& contentType, const std::string& body, uint32_t cseq)
{
    const tree& headers = subscribe.children.get("Headers");
    const std::string callId = text(headers.children.get("Call-ID").text);
    const std::string ourTag = text(headers.children.get("From").children.get("Params").attributes.get("tag").value);
    return "NOTIFY sip:alice@192.0.2.1:5060 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.5:5060;branch=z9hG4bKfe" +
           std::to_string(cseq) + "\r\nMax-Forwards: 70\r\nFrom: <sip:alice@example.com>;tag=peer-tag\r\n" +
           "To: <sip:alice@example.com>;tag=" + ourTag + "\r\nCall-ID: " + callId +
           "\r\nCSeq: " + std::to_string(cseq) +
           " NOTIFY\r\nContact: <sip:as@192.0.2.5:5060>\r\nEvent: as-feature-event\r\n"
           "Subscription-State: active;expires=600\r\nContent-Type: " +
           contentType + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool reported(int32_t value)
{
    return value >= 0 && value <= 2;
}

Dfks::Forwarding forwarding(qor_fuzz::input_cursor& input)
{
    Dfks::Forwarding value;
    // The remainder keeps status within 0 to 2, the same range that reported() accepts; the number
    // may be empty.
    value.status = int32_t(input.take_byte() % 3);
    value.number = qor::string(input.take_until('\0', 24));
    return value;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    // Declared before dfks, which uses its dispatcher: locals are destroyed in reverse order, so
    // dfks goes first.
    Sip::Test::Agent agent(Sip::Test::routedSettings());
    Dfks dfks(agent.dispatcher);
    dfks.start(*agent);
    agent.run();
    uint32_t cseq = 0;
    for (int step = 0; step < 64 && !input.empty(); ++step) {
        const uint8_t op = input.take_byte();
        switch (op % 8) {
        case 0: {
            const char* code = codes[input.take_byte() % (sizeof codes / sizeof *codes)];
            // Runs from 0 to 2550 in tens: byte 6 gives "60", byte 0 gives "0".
            const std::string expires = std::to_string(input.take_byte() * 10);
            agent.answer("SUBSCRIBE", code, "Reason", [&](tree& response) {
                if (code[0] == '2') {
                    Sip::Test::answeredBy(response, "peer-tag", "192.0.2.5");
                    response["Headers"]["Expires"].text =
                        qor::stable_string::intern(qor::array_const_ref<char>(expires.data(), int32_t(expires.size())));
                }
            });
            break;
        }
        case 1:
        case 2: {
            const tree* subscribe = agent.lastSent("SUBSCRIBE");
            // Without a SUBSCRIBE there is no dialog to address. The break leaves only the switch,
            // so the run and the checks below still happen.
            if (!subscribe)
                break;
            const uint8_t pick = input.take_byte();
            // A byte below 200 picks from the table, as 7 % 5 = 2 picks "text/plain". From 200 up,
            // as many as 64 input bytes become the header value unchanged, so it may be malformed.
            const std::string type =
                pick < 200 ? types[pick % (sizeof types / sizeof *types)] : text(input.take_until('\0', 64));
            const std::string body = text(input.take_until('\0', 4096));
            agent.deliverRequestText(notifyText(*subscribe, type, body, ++cseq));
            break;
        }
        case 3:
            dfks.setDoNotDisturb(int32_t(input.take_byte() % 3));
            break;
        case 4:
            dfks.setForwardImmediate(forwarding(input));
            break;
        case 5:
            if (input.take_byte() % 2)
                dfks.setForwardBusy(forwarding(input));
            else
                dfks.setForwardNoAnswer(forwarding(input));
            break;
        case 6: {
            // Ownership moves into deliverError, so each such step builds a new object.
            qor::auto_ptr<Sip::Shared::Transport::error_info> info(new Sip::Shared::Transport::error_info);
            qor::error_stack::entry entry;
            entry.error = qor::error_code(qor::network::sip::error::transport_disconnected,
                                          qor::network::sip::error::get_domain());
            info->errors.push_back(entry);
            agent.deliverError(std::move(info));
            break;
        }
        default:
            // At most 255 * 500 = 127500 ms a step, so an Expires of 2550 seconds passes only over
            // twenty or more steps.
            agent.advance(std::chrono::milliseconds(int64_t(input.take_byte()) * 500));
            break;
        }
        // Runs what the step queued before the checks, so that they see its outcome.
        agent.run();
        QOR_FUZZ_CHECK(int32_t(dfks.state()) >= 0 && int32_t(dfks.state()) <= 3);
        const Dfks::Values& values = dfks.values();
        QOR_FUZZ_CHECK(reported(values.doNotDisturb) && reported(values.forwardImmediate.status) &&
                       reported(values.forwardBusy.status) && reported(values.forwardNoAnswer.status));
    }
    return 0;
}
