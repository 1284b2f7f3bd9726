/*
 * Drives a feature-event subscription against a scripted SIP agent while the test acts as the
 * application server. Building a Fixture already starts the subscription, so a test begins with
 * the first SUBSCRIBE on record. After that control alternates: answer() replies to the latest
 * SUBSCRIBE, and notify() delivers a report in the dialog whose Call-ID and tag answer() stored,
 * so a 2xx answer has to come before the first notify(). Outcomes are read from the state and
 * values of dfks, from the bodies it sent, and from records kept by notifier callbacks that arm
 * themselves again.
 */
#include "broadsoft/Broadsoft_Dfks.h"

#include "Broadsoft_TestFeatureEvent.h"
#include "Sip_TestAgent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace
{
using Broadsoft::Dfks;
using Sip::Test::attribute_of;
using Sip::Test::text_of;
using State = Dfks::State;
using tree = qor::xml::tree;
using namespace std::chrono_literals;

const tree& headersOf(const tree& message)
{
    return message.children.get("Headers");
}

std::string header(const tree& message, const char* name)
{
    return text_of(headersOf(message).children.get(name).text);
}

std::string dndEvent(const char* on)
{
    return std::string("<DoNotDisturbEvent xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\">"
                       "<device>1234</device><doNotDisturbOn>") +
           on + "</doNotDisturbOn></DoNotDisturbEvent>";
}

std::string forwardingEvent(const char* type, const char* status, const char* to)
{
    // A null "to" leaves the forwardTo element out, while "" writes it empty. The tests need both
    // forms.
    std::string out = std::string("<ForwardingEvent><forwardingType>") + type + "</forwardingType><forwardStatus>" +
                      status + "</forwardStatus>";
    if (to)
        out += std::string("<forwardTo>") + to + "</forwardTo>";
    return out + "</ForwardingEvent>";
}

// A feature-event subscription of alice on the scripted agent; the test plays the application server.
struct Fixture
{
    Fixture() : agent(Sip::Test::routedSettings()), dfks(agent.dispatcher)
    {
        // Arming comes before start(); otherwise the change to Subscribing, the leading 1 in the
        // expected {1, 2}, would go unrecorded.
        armState();
        armValues();
        dfks.start(*agent);
        agent.run();
    }

    void armState()
    {
        // The callback sets a fresh message each time it runs, so recording goes on after the
        // first change. It captures this, so the Fixture has to stay where it was built.
        dfks.mStateNotifier.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                          states.push_back(int(dfks.state()));
                                                          armState();
                                                      })));
    }
    void armValues()
    {
        dfks.mValuesNotifier.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                           ++valueChanges;
                                                           armValues();
                                                       })));
    }

    // Each SUBSCRIBE once, without its retransmissions.
    std::vector<const tree*> subscribes() const
    {
        std::vector<const tree*> out;
        // A retransmission repeats both Call-ID and CSeq, while a refresh keeps the Call-ID and
        // raises the CSeq. Only the pair tells the two apart.
        std::set<std::string> seen;
        for (const tree* sent : agent.sentWith("SUBSCRIBE"))
            if (seen.insert(header(*sent, "Call-ID") + " " + header(*sent, "CSeq")).second)
                out.push_back(sent);
        return out;
    }
    std::string lastBody() const { return text_of(agent.lastSent("SUBSCRIBE")->children.get("Body").text); }

    void answer(const char* code = "200", const char* phrase = "OK")
    {
        ASSERT_TRUE(agent.answer("SUBSCRIBE", code, phrase, [&](tree& response) {
            if (code[0] == '2') {
                Sip::Test::answeredBy(response, "peer-tag", "192.0.2.5");
                response["Headers"]["Expires"].text = qor::stable_string::intern("600");
            }
        }));
        agent.run();
        // Stored from the first 2xx only, so notify() keeps addressing that dialog whatever is
        // answered later. The From tag of our SUBSCRIBE is the To tag of a NOTIFY coming the other
        // way.
        if (code[0] == '2' && callId.empty()) {
            const tree& sent = *agent.lastSent("SUBSCRIBE");
            callId = header(sent, "Call-ID");
            ourTag = attribute_of(headersOf(sent).children.get("From").children.get("Params"), "tag");
        }
    }

    void notify(const std::string& body, const std::string& type = "application/x-as-feature-event+xml")
    {
        // The CSeq is raised before use, giving 1, 2, 3 and so on, because requests within one SIP
        // dialog must carry rising numbers.
        ASSERT_TRUE(agent.deliverRequestText(Broadsoft::Test::featureEventNotify(++cseq, callId, ourTag, type, body)));
        agent.run();
    }

    // Subscribed with the server's first report of do-not-disturb.
    void subscribed(const char* dnd = "false")
    {
        // Both steps are needed: the 200 leaves the state at Subscribing, and the report that
        // follows ends the wait.
        answer();
        notify(dndEvent(dnd));
        ASSERT_EQ(dfks.state(), State::Subscribed);
    }

    // Declared before dfks, which is constructed from agent.dispatcher. Destruction runs in
    // reverse, so dfks goes first.
    Sip::Test::Agent agent;
    Dfks dfks;
    std::vector<int> states;
    int valueChanges = 0;
    std::string callId;
    std::string ourTag;
    int cseq = 0;
};

TEST(BroadsoftDfks, SubscribesToTheOwnAddressAndTakesTheReportedValues)
{
    Fixture f;
    EXPECT_EQ(f.dfks.state(), State::Subscribing);
    ASSERT_EQ(f.subscribes().size(), 1u);
    const tree& sent = *f.subscribes()[0];
    EXPECT_EQ(attribute_of(sent, "uri"), "sip:alice@example.com");
    EXPECT_EQ(attribute_of(headersOf(sent).children.get("Event"), "package"), "as-feature-event");
    EXPECT_EQ(headersOf(sent).children.find_next("Content-Type", -1), -1);

    f.answer();
    EXPECT_EQ(f.dfks.state(), State::Subscribing);
    f.notify(dndEvent("true"));
    EXPECT_EQ(f.dfks.state(), State::Subscribed);
    // 1 is Subscribing and 2 is Subscribed. The 200 in between adds no entry.
    EXPECT_EQ(f.states, (std::vector<int>{1, 2}));
    // Switch values are 1 for on, 2 for off and 0 for a value not reported.
    EXPECT_EQ(f.dfks.values().doNotDisturb, 1);
    EXPECT_EQ(f.valueChanges, 1);

    // Forwarding kinds by their type; an empty number stays empty; an unknown type or root, or no XML, is ignored.
    f.notify(forwardingEvent("forwardBusy", "true", ""));
    f.notify(forwardingEvent("forwardNoAns", "false", "+15550100"));
    f.notify(forwardingEvent("forwardSelective", "true", "1"));
    f.notify("<Other/>");
    f.notify("not xml");
    EXPECT_EQ(f.dfks.values().forwardBusy.status, 1);
    EXPECT_TRUE(f.dfks.values().forwardBusy.number.empty());
    EXPECT_EQ(f.dfks.values().forwardNoAnswer.status, 2);
    EXPECT_EQ(text_of(f.dfks.values().forwardNoAnswer.number), "+15550100");
    EXPECT_EQ(f.dfks.values().forwardImmediate.status, 0);
    // One change for do-not-disturb, one for busy and one for no answer make 3. The selective
    // type, the unknown root and the text that is no XML add nothing.
    EXPECT_EQ(f.valueChanges, 3);

    // Only exact texts count.
    f.notify(dndEvent("TRUE"));
    // "TRUE" is not ignored: it replaces the earlier 1 with 0, the value for unknown.
    EXPECT_EQ(f.dfks.values().doNotDisturb, 0);
}

TEST(BroadsoftDfks, MultipartNotifyTakesOnlyTheFeatureEventParts)
{
    Fixture f;
    f.answer();
    // The text/plain part holds a well-formed forwarding event, so its content type is the one
    // thing that can keep forwardImmediate at 0.
    const std::string body = "--b1\r\nContent-Type: application/x-as-feature-event+xml\r\n\r\n" + dndEvent("true") +
                             "\r\n--b1\r\nContent-Type: text/plain\r\n\r\n" +
                             forwardingEvent("forwardImmediate", "true", "100") + "\r\n--b1--\r\n";
    // The parameter name is capitalised here and lower case in a later test; both must be found.
    f.notify(body, "multipart/mixed;Boundary=b1");
    EXPECT_EQ(f.dfks.state(), State::Subscribed);
    EXPECT_EQ(f.dfks.values().doNotDisturb, 1);
    EXPECT_EQ(f.dfks.values().forwardImmediate.status, 0);

    // Without a boundary the NOTIFY is ignored as a whole, the state included.
    Fixture g;
    g.answer();
    g.notify(body, "multipart/mixed");
    EXPECT_EQ(g.dfks.state(), State::Subscribing);
    // Another content type still ends the wait for the first NOTIFY.
    g.notify("hello", "text/plain");
    EXPECT_EQ(g.dfks.state(), State::Subscribed);
}

TEST(BroadsoftDfks, RequestsGoOutOneAtATimeInRefreshes)
{
    Fixture f;
    f.subscribed("false");
    f.states.clear();
    f.dfks.setDoNotDisturb(1);
    EXPECT_EQ(f.dfks.state(), State::Updating);
    ASSERT_EQ(f.subscribes().size(), 2u);
    const tree& refresh = *f.subscribes()[1];
    // The same Call-ID shows that the change travels in a refresh of the existing dialog, not in a
    // new subscription.
    EXPECT_EQ(header(refresh, "Call-ID"), f.callId);
    EXPECT_EQ(attribute_of(headersOf(refresh).children.get("Content-Type"), "type"),
              "application/x-as-feature-event+xml");
    EXPECT_EQ(f.lastBody(),
              "<SetDoNotDisturb\n  xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\">\n"
              "    <device>1234</device>\n    <doNotDisturbOn>true</doNotDisturbOn>\n"
              "</SetDoNotDisturb>\n");

    // A second request while updating waits; the current value is still off, so it goes out again.
    f.dfks.setDoNotDisturb(1);
    f.dfks.setForwardBusy({1, "+15550100"});
    EXPECT_EQ(f.subscribes().size(), 2u);
    // Each 200 lets one waiting request go. SUBSCRIBE 3 repeats do-not-disturb, because no NOTIFY
    // has reported it on and the current value is still 2; SUBSCRIBE 4 carries the busy
    // forwarding; the next 200 finds nothing waiting and the state returns to Subscribed.
    f.answer();
    EXPECT_EQ(f.subscribes().size(), 3u);
    EXPECT_NE(f.lastBody().find("<doNotDisturbOn>true</doNotDisturbOn>"), std::string::npos);
    EXPECT_EQ(f.dfks.state(), State::Updating);
    f.answer();
    ASSERT_EQ(f.subscribes().size(), 4u);
    EXPECT_EQ(f.lastBody(),
              "<SetForwarding\n  xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\">\n"
              "    <device>1234</device>\n    <forwardingType>forwardBusy</forwardingType>\n"
              "    <activateForward>true</activateForward>\n    <forwardDN>+15550100</forwardDN>\n"
              "</SetForwarding>\n");
    f.answer();
    EXPECT_EQ(f.dfks.state(), State::Subscribed);
    EXPECT_EQ(f.states.back(), 2);

    // Off carries no number; a value equal to the current one and a status 0 send nothing.
    f.dfks.setForwardNoAnswer({2, "123"});
    // No report has named this forwarding, so its status is 0. The wished 2 differs from that and
    // is sent.
    EXPECT_EQ(f.subscribes().size(), 5u);
    EXPECT_NE(f.lastBody().find("<activateForward>false</activateForward>"), std::string::npos);
    EXPECT_EQ(f.lastBody().find("forwardDN"), std::string::npos);
    EXPECT_NE(f.lastBody().find("<forwardingType>forwardNoAns</forwardingType>"), std::string::npos);
    f.answer();
    // The current value is still 2 from the first report, since the answered requests did not
    // change it. Asking for 2 therefore sends nothing.
    f.dfks.setDoNotDisturb(2);
    f.dfks.setForwardImmediate({0, "1"});
    EXPECT_EQ(f.subscribes().size(), 5u);
    EXPECT_EQ(f.dfks.state(), State::Subscribed);
}

TEST(BroadsoftDfks, WishesMadeWhileSubscribingGoOnlyWhereTheFirstReportDiffers)
{
    Fixture f;
    // Against the report below, do-not-disturb 2 meets "false" and busy {2, ""} meets an off
    // without a number, so both wishes are already met. Immediate {1, "100"} meets an off with the
    // same number and is the one left to send.
    f.dfks.setDoNotDisturb(2);
    f.dfks.setForwardImmediate({1, "100"});
    f.dfks.setForwardBusy({2, ""});
    f.answer();
    EXPECT_EQ(f.subscribes().size(), 1u) << "nothing before the first report";
    // All three values come in one NOTIFY, because the first one ends the wait and a value not in
    // it would still stand at 0.
    const std::string body = "--b1\r\nContent-Type: application/x-as-feature-event+xml\r\n\r\n" + dndEvent("false") +
                             "\r\n--b1\r\nContent-Type: application/x-as-feature-event+xml\r\n\r\n" +
                             forwardingEvent("forwardImmediate", "false", "100") +
                             "\r\n--b1\r\nContent-Type: application/x-as-feature-event+xml\r\n\r\n" +
                             forwardingEvent("forwardBusy", "false", nullptr) + "\r\n--b1--\r\n";
    f.notify(body, "multipart/mixed;boundary=b1");
    EXPECT_EQ(f.dfks.values().doNotDisturb, 2);
    ASSERT_EQ(f.subscribes().size(), 2u) << "one request, for the one wish that differs";
    EXPECT_NE(f.lastBody().find("<forwardingType>forwardImmediate</forwardingType>"), std::string::npos);
    EXPECT_NE(f.lastBody().find("<activateForward>true</activateForward>"), std::string::npos);
    f.answer();
    EXPECT_EQ(f.subscribes().size(), 2u);
    EXPECT_EQ(f.dfks.state(), State::Subscribed);
}

TEST(BroadsoftDfks, FailuresRestartWithAGrowingDelay)
{
    Fixture f;
    // Restarts after 0, 1000 and 2000 ms.
    f.answer("403", "Forbidden");
    EXPECT_EQ(f.dfks.state(), State::Subscribing);
    EXPECT_EQ(f.subscribes().size(), 2u);
    for (int delay : {1000, 2000}) {
        SCOPED_TRACE(delay);
        const size_t before = f.subscribes().size();
        f.answer("403", "Forbidden");
        // One millisecond short of the delay nothing may go out, and the next millisecond must
        // bring exactly one SUBSCRIBE. Together the two steps pin the delay from both sides.
        f.agent.advance(std::chrono::milliseconds(delay - 1));
        EXPECT_EQ(f.subscribes().size(), before);
        f.agent.advance(1ms);
        ASSERT_EQ(f.subscribes().size(), before + 1);
    }
    // An active subscription resets the sequence; without a NOTIFY it is restarted after 30 s.
    f.answer();
    const size_t active = f.subscribes().size();
    f.agent.advance(29999ms);
    EXPECT_EQ(f.subscribes().size(), active);
    f.agent.advance(1ms);
    f.agent.run();
    EXPECT_GT(f.subscribes().size(), active);
    const size_t restarted = f.subscribes().size();
    // The refusal is followed by a restart without advancing the clock, so the delay is back at 0
    // and not at the step after 2000 ms.
    f.answer("403", "Forbidden");
    EXPECT_EQ(f.subscribes().size(), restarted + 1);
}
} // namespace
