// Fuzzes what the engine makes of received texts and file offers, over a SIP and an XMPP account agent of one
// engine: each record of the input is a MESSAGE with a chosen content type and body, an INVITE offering a file
// whose selector line comes from the input, or an XMPP stanza written to the XMPP account's client. Every
// message event is incoming, of its account, from an address without line breaks, with a body; an XMPP error
// report under an id makes no event; an offer is read at most once as a transfer of its account.
#include "Registrator_TestSipAgent.h"
#include "Sip_TestCall.h"
#include "qor_fuzz_support.h"

#include "EventHistory/EventHistory_Event.h"
#include "Messaging/Messaging_FileTransferMsrp.h"
#include "Registrator/Registrator_XmppAgent.h"
#include "siphone/Siphone_UserAgent.h"
#include "siphone/Siphone_UserAgent_Xmpp.h"
#include "xmpp/Xmpp.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using view = qor::array_const_ref<char>;

const char* const contentTypes[] = {
    "text/plain", "text/html;charset=utf-8", "message/cpim", "", "application/vnd.3gpp.sms", "TEXT/Plain", "text/"};

struct Bench
{
    Bench()
    {
        harness.engine.context.messaging->incoming = FakeMessagingFactory::sip;
        sip = harness.make({{"allowMessage", "1"}});
        harness.connect();
        xmpp = std::make_unique<XmppAgent>(
            harness.engine.context, view("x1"), &harness.engine.controller,
            harness.engine.account(
                "x1", {{"username", "alice"}, {"host", "127.0.0.1"}, {"password", "secret"}, {"proxy", "127.0.0.1:1"}}),
            &harness.engine.presence);
        xmpp->setUpUserAgent();
        for (AgentBase* agent : {static_cast<AgentBase*>(sip.get()), static_cast<AgentBase*>(xmpp.get())})
            agent->notifications().onIncomingMessage = [this](AgentBase::MessageEventPointer event) {
                received.push_back(std::move(event));
            };
    }

    SipAgentHarness harness;
    std::unique_ptr<ScriptedSipAgent> sip;
    std::unique_ptr<XmppAgent> xmpp;
    Sip::Test::Peer peer;
    int calls = 0;
    std::vector<AgentBase::MessageEventPointer> received;
};

bool hasLineBreak(view text) noexcept
{
    for (const char c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    return false;
}

void checkEvents(Bench& bench)
{
    for (const AgentBase::MessageEventPointer& event : bench.received) {
        QOR_FUZZ_CHECK(event->direction == Softphone::EventHistory::Direction::incoming);
        const view account = event->accountId;
        QOR_FUZZ_CHECK(account == view("a1") || account == view("x1"));
        QOR_FUZZ_CHECK(!hasLineBreak(event->sender));
        QOR_FUZZ_CHECK(event->remoteUsers.size() == 1);
        QOR_FUZZ_CHECK(event->attributes.find_entry(view("body")));
    }
    bench.received.clear();
}

std::string fileOffer(view selector)
{
    return "v=0\r\no=- 1 1 IN IP4 198.51.100.7\r\ns=-\r\nc=IN IP4 198.51.100.7\r\nt=0 0\r\n"
           "m=message 2855 TCP/MSRP *\r\na=accept-types:*/*\r\na=path:msrp://198.51.100.7:2855/peer1;tcp\r\n"
           "a=file-transfer-id:tr1\r\na=file-selector:" +
           std::string(selector.data(), size_t(selector.size())) + "\r\na=sendonly\r\n";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    // Made once: an engine per input would cost more than the messages.
    static Bench* bench = new Bench;
    Engine& engine = bench->harness.engine;
    qor_fuzz::input_cursor in(data, size);
    while (!in.empty()) {
        const uint8_t op = in.take_byte();
        const view text = in.take_until('\xff', 2048);
        bench->peer.callId = "call-" + std::to_string(++bench->calls) + "@192.0.2.5";
        switch (op % 3) {
        case 0:
            engine.sip.deliverRequestText(bench->peer.request("MESSAGE", "",
                                                              std::string(text.data(), size_t(text.size())),
                                                              contentTypes[(op >> 2) % std::size(contentTypes)]));
            break;
        case 1: {
            engine.sip.deliverRequestText(bench->peer.request("INVITE", "", fileOffer(text), "application/sdp"));
            engine.run();
            qor::auto_ptr<FileTransfer::Base> transfer = bench->sip->readIncomingFileTransfer();
            if (auto* msrp = dynamic_cast<FileTransfer::Msrp*>(transfer.get())) {
                QOR_FUZZ_CHECK(msrp->event()->accountId == view("a1"));
                QOR_FUZZ_CHECK(msrp->hasOffer());
                QOR_FUZZ_CHECK(msrp->offer().descriptor.size >= -1);
            }
            QOR_FUZZ_CHECK(!bench->sip->readIncomingFileTransfer());
            break;
        }
        default: {
            qor::xml::tree stanza;
            if (!stanza.parse(text))
                break;
            stanza.normalize_namespaces(Xmpp::namespacePrefixes());
            // An error report under an id speaks of a message sent: it is no new message.
            const bool report = stanza.attributes.get("type").value.view() == view("error") &&
                                !stanza.attributes.get("id").value.view().empty();
            bench->xmpp->siphone()->account().registeredRead(stanza);
            engine.run();
            if (report)
                QOR_FUZZ_CHECK(bench->received.empty());
            break;
        }
        }
        engine.run();
        checkEvents(*bench);
    }
    // Calls and transactions end, so that nothing piles up across inputs.
    engine.advance(std::chrono::seconds(40));
    engine.run();
    engine.sip.transport->sent.clear();
    engine.context.history->stored.clear();
    engine.context.messaging->journal.clear();
    return 0;
}
