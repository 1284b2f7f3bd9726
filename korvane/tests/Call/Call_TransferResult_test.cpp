/*
 * Checks when the handler tells the user whom an ended call was transferred to. Each row builds a
 * Sip or SipPushed call, ties it to an event through the test repository, and reports two states
 * for that event to the handler. The result is read from the log lines the incident recorder
 * caught and from the message in the app journal. The row's account setting, "xfr" text and
 * contact header determine how far the handler gets.
 */
#include "Call/Call_Sip.h"
#include "Call/Call_SipPushed.h"
#include "Call_TestHandler.h"
#include "Registrator_TestAgents.h"
#include "Siphone_TestPhone.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Call::test;

// The handler's transfer-result lines of the log.
std::vector<std::string> resultLines(const qor_test::incident_recorder& recorder)
{
    std::vector<std::string> out;
    // A result of 0 from rfind(..., 0) means the line starts with that text, while "transfer
    // result" may stand anywhere. Lines are cut at the first colon to drop the details that
    // follow. A line without a colon is kept whole with its newline, which is why some expected
    // lines end in "\n".
    for (const std::string& line : Registrator::test::collectionLogLines(recorder))
        if (line.find("transfer result") != std::string::npos || line.rfind("Current call headers", 0) == 0 ||
            line.rfind("Parsed pbx contact", 0) == 0)
            out.push_back(line.substr(0, line.find(':') == std::string::npos ? line.size() : line.find(':')));
    return out;
}

TEST(CallTransferResult, TheUserHearsWhomTheCallWentTo)
{
    struct Case
    {
        const char* name;
        bool pushed;
        const char* headers;
        // Left empty, the attribute is not set on the event at all, and no result line is
        // expected.
        const char* xfr;
        const char* autoHangup;
        std::vector<std::string> lines;
        const char* shown;
    };
    // The rows stop at different points. Without "xfr" nothing is logged; with auto hang-up "0"
    // the headers are not reached; without the contact header there is no "Parsed pbx contact"; a
    // header without a display name is parsed but yields no message. Only the quoted "Carol Smith"
    // is shown, and the address in "xfr" never stands in for a missing name.
    const Case cases[] = {
        {"ended normally", false, "", "", "1", {}, ""},
        {"kept after the transfer",
         false,
         "",
         "carol@example.com",
         "0",
         {"Not notifying the transfer result. autoHangupOnSuccessfulTransfer is false\n"},
         ""},
        {"pushed, quoted name",
         true,
         "X-Nuvel-Pbx-Contact: \"Carol Smith\" <sip:carol@pbx.example.com>\r\n",
         "carol@example.com",
         "1",
         {"Current call headers", "Parsed pbx contact", "Notifying the transfer result"},
         "Carol Smith"},
        {"pushed, no name",
         true,
         "X-Nuvel-Pbx-Contact: <sip:carol@pbx.example.com>\r\n",
         "carol@example.com",
         "1",
         {"Current call headers", "Parsed pbx contact",
          "Not notifying the transfer result. No Contact display name found\n"},
         ""},
        {"pushed, no header",
         true,
         "",
         "carol@example.com",
         "1",
         {"Current call headers", "Not notifying the transfer result. No Contact display name found\n"},
         ""},
        {"contact without a name",
         false,
         "",
         "carol@example.com",
         "1",
         {"Current call headers", "Not notifying the transfer result. No Contact display name found\n"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandlerEngine ground;
        ground.addAgent("a1", {{"autoHangupOnSuccessfulTransfer", c.autoHangup}});
        siphone_test::Phone p;
        Call::CallEventPointer event = makeEvent("stream", 1000);
        event->accountId = qor::string("a1");
        qor::auto_ptr<Call::Sip> call;
        if (c.pushed) {
            // The plain pointer is kept because setIncomingCall is called on the SipPushed type,
            // while `call` holds a Sip. Ownership moves to `call` before the assertion, which
            // leaves the test at once if it fails.
            auto* pushed = new Call::SipPushed(event, nullptr, Call::State::IncomingRinging, "a1", "a1", qor::string());
            call = qor::auto_ptr<Call::Sip>(pushed);
            ASSERT_TRUE(pushed->setIncomingCall(p.incoming(Sip::Test::offerSdp, c.headers)));
        } else {
            call = qor::auto_ptr<Call::Sip>(
                new Call::Sip(p.incoming(Sip::Test::offerSdp, c.headers), event, nullptr, true));
        }
        p.agent.run();
        auto& repository = static_cast<TestRepository&>(ground.calls());
        // The repository's find() compares event addresses, so the handler must be given this same
        // event to reach this call.
        repository.byEvent.emplace_back(event.get(), call.get());
        if (*c.xfr)
            event->attributes.setText("xfr", c.xfr);

        // Created only after the setup, so that the lines compared are those of the two state
        // changes below.
        qor_test::incident_recorder recorder;
        ground.handler->onCallStateChanged(event, Call::State::Established);
        EXPECT_TRUE(resultLines(recorder).empty()) << "only an ended call reports";
        // The state is reported to the handler directly; the call itself is not hung up.
        ground.handler->onCallStateChanged(event, Call::State::Terminated);
        EXPECT_EQ(resultLines(recorder), c.lines);
        const std::vector<std::string> shown = ground.app.journal;
        EXPECT_EQ(shown, *c.shown ? std::vector<std::string>{std::string("showMessage ") + c.shown}
                                  : std::vector<std::string>{});
        // `call` is declared after `ground` and is destroyed first, so its plain pointer is taken
        // out of the repository beforehand.
        repository.byEvent.clear();
    }
}
} // namespace
