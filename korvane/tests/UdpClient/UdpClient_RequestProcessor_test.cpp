/*
 * Checks how a request is resent, answered and given up, with a real link to the test's relay and
 * a manual clock. A processor sends at once, then waits 500 ms longer after each attempt, up to
 * six attempts; its completion gets the answer packet, or null when the last wait runs out.
 * Attempts move with clock.advance(), answers with pump(), so a test decides which of the two
 * comes first. The link keeps one handler per request id, which settles who hears an answer.
 */
#include "UdpClient_TestLink.h"

#include "UdpClient/UdpClient_RequestProcessor.h"

#include <chrono>

using namespace std::chrono_literals;
using Softphone::UdpClient::AbstractPacket;
using Softphone::UdpClient::RequestProcessor;
using UdpClient::Test::State;
using UdpClient::Test::str;
using UdpClient::Test::TestLink;
using UdpClient::Test::TestPacket;

namespace
{
class UdpRequestProcessor : public UdpClient::Test::LinkWorld
{
protected:
    // What one processor's completion heard: the id and the payload, "null" for a failure.
    struct Outcome
    {
        // Both lists grow by one entry per completion call, so equal indexes belong together.
        std::vector<std::string> ids;
        std::vector<std::string> payloads;
    };

    // The completion keeps a reference to outcome, so the outcome must outlive the processor; the
    // tests declare it first for that reason.
    std::unique_ptr<RequestProcessor> start(const qor::shared_ptr<TestLink>& link, const std::string& id,
                                            Outcome& outcome)
    {
        auto processor =
            std::make_unique<RequestProcessor>(link, qor::auto_ptr<AbstractPacket>(new TestPacket(id, "ask")));
        processor->mCompletion = RequestProcessor::Completion([&outcome](qor::string rid, const AbstractPacket* r) {
            outcome.ids.push_back(str(rid));
            // A null packet means failure and must be tested before the cast.
            outcome.payloads.push_back(r ? static_cast<const TestPacket*>(r)->payload() : "null");
        });
        // Sent only after the completion is set, so that no result can come without a receiver.
        processor->send();
        return processor;
    }
};

TEST_F(UdpRequestProcessor, ResendsOnTheScheduleAndFailsOnceAfterTheSixthAttempt)
{
    // The link stays Down, so each sendPacket fails; a failed attempt still counts and leaves the
    // schedule as it is.
    const qor::shared_ptr<TestLink> link = makeLink(false);
    Outcome outcome;
    const std::unique_ptr<RequestProcessor> processor = start(link, "q1", outcome);
    // The attempts after 0 ms, then each step's wait: 500, 1000, 1500, 2000 and 2500 ms, and the failure 3000 ms on.
    EXPECT_EQ(processor->attempts(), 1);
    // Counted from the first attempt, the resends fall at 500, 1500, 3000, 5000 and 7500 ms, and
    // the failure at 10500 ms.
    const std::chrono::milliseconds steps[] = {500ms, 1000ms, 1500ms, 2000ms, 2500ms};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // Stopping 1 ms short and then adding it pins each wait exactly: in round 0 there is one
        // attempt at 499 ms and two at 500 ms.
        clock.advance(steps[i] - 1ms);
        EXPECT_EQ(processor->attempts(), i + 1);
        clock.advance(1ms);
        EXPECT_EQ(processor->attempts(), i + 2);
    }
    clock.advance(2999ms);
    EXPECT_TRUE(outcome.ids.empty());
    clock.advance(1ms);
    EXPECT_EQ(outcome.ids, (std::vector<std::string>{"q1"}));
    EXPECT_EQ(outcome.payloads, (std::vector<std::string>{"null"}));
    const std::string log = logged();
    EXPECT_EQ(count(log, "UdpRequestProcessor\nsending\n"), 6);
    EXPECT_EQ(count(log, "UdpRequestProcessor sendPacket failed, retry later\n"), 6);
    EXPECT_EQ(count(log, "UdpRequestProcessor\nmax resend count reached, cancel\n"), 1);
    clock.advance(60s);
    EXPECT_EQ(outcome.ids.size(), 1u) << "one failure";
    EXPECT_EQ(processor->attempts(), 6);
}

TEST_F(UdpRequestProcessor, AnAnswerEndsTheResendingAndALaterUpSendsNothing)
{
    const qor::shared_ptr<TestLink> link = makeLink(true);
    ASSERT_TRUE(waitUp(*link));
    Outcome outcome;
    const std::unique_ptr<RequestProcessor> processor = start(link, "q1", outcome);
    EXPECT_EQ(received(), "q1|ask");
    // Still inside the first wait of 500 ms, so the answer comes before any resend and the count
    // stays at 1.
    clock.advance(400ms);
    ASSERT_TRUE(relay->sendTo(local(*link), "q1|yes"));
    ASSERT_TRUE(pump([&] { return !outcome.ids.empty(); }));
    EXPECT_EQ(outcome.ids, (std::vector<std::string>{"q1"}));
    EXPECT_EQ(outcome.payloads, (std::vector<std::string>{"yes"}));

    // The link starting over: an answered request sends no further attempt, and no failure follows.
    link->setNetworkAvailable(true);
    ASSERT_TRUE(waitUp(*link));
    // Longer than the whole schedule of 10.5 seconds, so a leftover timer would show as an attempt
    // or a failure.
    clock.advance(20s);
    EXPECT_EQ(processor->attempts(), 1);
    EXPECT_EQ(received(300), "");
    EXPECT_EQ(outcome.payloads, (std::vector<std::string>{"yes"}));

    // A second answer still reaches the completion.
    ASSERT_TRUE(relay->sendTo(local(*link), "q1|again"));
    ASSERT_TRUE(pump([&] { return outcome.ids.size() == 2; }));
    EXPECT_EQ(outcome.payloads, (std::vector<std::string>{"yes", "again"}));
}

TEST_F(UdpRequestProcessor, ALinkUpAgainAddsAnImmediateAttemptThatCountsAgainstTheSix)
{
    const qor::shared_ptr<TestLink> link = makeLink(true);
    ASSERT_TRUE(waitUp(*link));
    Outcome outcome;
    const std::unique_ptr<RequestProcessor> processor = start(link, "q1", outcome);
    // Takes the first datagram off the relay's socket, so that the next received() can only return
    // the second attempt.
    EXPECT_EQ(received(), "q1|ask");
    // The link is already Up; announcing the network again makes it reconnect, and reaching Up
    // triggers the extra attempt.
    link->setNetworkAvailable(true);
    ASSERT_TRUE(waitUp(*link));
    EXPECT_EQ(processor->attempts(), 2) << "at once";
    EXPECT_EQ(received(), "q1|ask");
    // The wait after the second attempt is 1000 ms.
    clock.advance(999ms);
    // Had the first attempt's 500 ms wait survived the reconnect, a third attempt would already
    // show here.
    EXPECT_EQ(processor->attempts(), 2);
    clock.advance(1ms);
    EXPECT_EQ(processor->attempts(), 3);
    // The remaining waits of 1500, 2000, 2500 and 3000 ms add up to 9 seconds, so attempts four to
    // six and the failure all fit in.
    clock.advance(30s);
    EXPECT_EQ(processor->attempts(), 6);
    EXPECT_EQ(outcome.payloads, (std::vector<std::string>{"null"}));
}

TEST_F(UdpRequestProcessor, TwoProcessorsOfOneIdLeaveTheAnswersToTheFirst)
{
    const qor::shared_ptr<TestLink> link = makeLink(true);
    ASSERT_TRUE(waitUp(*link));
    Outcome first, second;
    const std::unique_ptr<RequestProcessor> a = start(link, "same", first);
    const std::unique_ptr<RequestProcessor> b = start(link, "same", second);
    ASSERT_TRUE(relay->sendTo(local(*link), "same|one"));
    ASSERT_TRUE(relay->sendTo(local(*link), "same|two"));
    ASSERT_TRUE(pump([&] { return first.payloads.size() == 2; }));
    EXPECT_EQ(first.payloads, (std::vector<std::string>{"one", "two"}));
    // The clock has not moved, so the second processor has not failed yet either; its list would
    // otherwise hold "null".
    EXPECT_TRUE(second.payloads.empty());
}

TEST_F(UdpRequestProcessor, ACompletionThatDestroysItsProcessorLeavesTheLinkReadingOn)
{
    const qor::shared_ptr<TestLink> link = makeLink(true);
    ASSERT_TRUE(waitUp(*link));
    std::unique_ptr<RequestProcessor> processors[2];
    std::vector<std::string> heard;
    for (int i = 0; i < 2; ++i) {
        processors[i] = std::make_unique<RequestProcessor>(
            link, qor::auto_ptr<AbstractPacket>(new TestPacket("id" + std::to_string(i), "ask")));
        processors[i]->mCompletion =
            RequestProcessor::Completion([&heard, &processors, i](qor::string id, const AbstractPacket* r) {
                heard.push_back(str(id) + "=" + (r ? static_cast<const TestPacket*>(r)->payload() : "null"));
                // Comes last: it destroys the processor that owns this completion, so the captures
                // must not be used afterwards.
                processors[i].reset();
            });
        processors[i]->send();
    }
    // Both answers wait in the socket before the link reads.
    ASSERT_TRUE(relay->sendTo(local(*link), "id0|a"));
    ASSERT_TRUE(relay->sendTo(local(*link), "id1|b"));
    // The link reads when the loop turns, so the second answer is handled after the first
    // processor has destroyed itself in its own completion.
    ASSERT_TRUE(pump([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (std::vector<std::string>{"id0=a", "id1=b"}));
    // Outlasts the full resend schedule; a timer left behind by a destroyed processor would fire
    // here.
    clock.advance(20s);
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_EQ(link->state(), State::Up);
}
} // namespace
