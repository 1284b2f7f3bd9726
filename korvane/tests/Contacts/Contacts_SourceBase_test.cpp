// The source base: its posted notifications, suspend and the sign-in defaults; and the scripted test source that the
// store's tests stand on, held to the query contract.
#include "Contacts/Contacts_Source.h"

#include "Contacts_TestSource.h"
#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using Softphone::Contacts::ContactBlockId;
using Softphone::Contacts::ContactBlockIds;
using Softphone::Contacts::ContactBlockSet;
using Softphone::Contacts::Source::Base;
using Softphone::Contacts::Source::RequestResult;
using Softphone::Contacts::test::TestSource;
namespace Source = Softphone::Contacts::Source;

// Runs queued work until dispatch_one(0) reports that it ran nothing, so work that queues more
// work is also finished on return. Tests check before and after it to tell a direct call from a
// posted one.
void drain()
{
    while (qor::message_loop::dispatch_one(0)) {
    }
}

// What the owner hears, with the state each notice read.
struct Owner
{
    // The texts are kept in order of arrival, and most tests compare the whole vector, so an extra
    // or misplaced notice fails as well as a lost one.
    std::vector<std::string> heard;

    // With withState false the state slot gets an empty OwnerCallback while the other two are
    // still set. The lambdas hold this, so an Owner must outlive the source it is attached to; the
    // tests declare it first, which destroys it last.
    void attach(Base& source, bool withState = true)
    {
        source.setOwnerCallbacks([this](Base*) { heard.push_back("contacts"); },
                                 withState ? Base::OwnerCallback([this](Base* from) {
                                     // The number comes from the source at the moment of delivery,
                                     // not from the change that caused the notice.
                                     heard.push_back("state " + std::to_string(from->state()));
                                 })
                                           : Base::OwnerCallback(),
                                 [this](Base*) { heard.push_back("login"); });
    }
};

class SourceBase : public testing::Test
{
protected:
    // As a fixture member the loop exists before the test body makes its first source and is
    // destroyed after the body's locals, so sources can post at any point of their life.
    qor::message_loop mLoop;
};

TEST_F(SourceBase, StateChangesArePostedOncePerChange)
{
    Owner owner;
    TestSource source("ws");
    owner.attach(source);
    EXPECT_EQ(std::string(source.name().c_str()), "ws");
    EXPECT_EQ(source.state(), Source::idle);

    // setState returns the state it replaces. The second call finds fetching already set, returns
    // fetching and posts nothing, which is why a single "state 2" follows.
    EXPECT_EQ(source.setState(Source::fetching), Source::idle);
    EXPECT_EQ(source.setState(Source::fetching), Source::fetching);
    EXPECT_TRUE(owner.heard.empty());
    drain();
    EXPECT_EQ(owner.heard, (std::vector<std::string>{"state 2"}));

    // Two changes before the loop runs: two notices, each reading the state at delivery.
    owner.heard.clear();
    // Both notices are queued before either runs. By then the state is failed, so the one posted
    // for done also reads 4.
    source.setState(Source::done);
    source.setState(Source::failed);
    drain();
    EXPECT_EQ(owner.heard, (std::vector<std::string>{"state 4", "state 4"}));
}

TEST_F(SourceBase, WithoutCallbacksNothingIsPosted)
{
    Owner owner;
    TestSource source;
    owner.attach(source, false);
    EXPECT_EQ(source.setState(Source::fetching), Source::idle);
    EXPECT_EQ(source.state(), Source::fetching);
    // An empty callback must not even be queued. The count of ready entries shows this directly,
    // where an empty heard list would also fit a queued call that did nothing.
    EXPECT_EQ(qor::hidden::inspect_message_loop().ready, 0);
    drain();
    EXPECT_TRUE(owner.heard.empty());

    // This source never had setOwnerCallbacks called, so notifyContactsChanged reports false in
    // both its direct and its posted form.
    TestSource silent;
    EXPECT_FALSE(silent.notifyContactsChanged(true));
    EXPECT_FALSE(silent.notifyContactsChanged(false));
    drain();
}

TEST_F(SourceBase, ContactsChangedNowOrLater)
{
    Owner owner;
    TestSource source;
    owner.attach(source);
    // With true the owner is called before the function returns; with false the call is posted and
    // the list stays at one entry until drain(). The return value is true both ways, as it tells
    // that there is an owner to notify, not that it has heard.
    EXPECT_TRUE(source.notifyContactsChanged(true));
    EXPECT_EQ(owner.heard, (std::vector<std::string>{"contacts"}));
    EXPECT_TRUE(source.notifyContactsChanged(false));
    EXPECT_EQ(owner.heard.size(), 1u);
    drain();
    EXPECT_EQ(owner.heard, (std::vector<std::string>{"contacts", "contacts"}));
}

TEST_F(SourceBase, NothingReachesTheOwnerOfADestroyedSource)
{
    // The owner stands outside the inner block so that a callback arriving too late would write
    // into a live vector and fail the last check.
    Owner owner;
    {
        TestSource source;
        owner.attach(source);
        source.notifyContactsChanged(false);
        source.setState(Source::fetching);
        // A query answer waiting in the loop goes with the source too.
        source.queryTotalContactCount({}, [&owner](Base*, RequestResult, int32_t) { owner.heard.push_back("count"); });
    }
    // Three things were waiting when the source died: the contacts notice, the state notice and
    // the count answer. Each has to be dropped without running.
    drain();
    EXPECT_TRUE(owner.heard.empty());
}

TEST_F(SourceBase, SuspendPausesAndCancelsWhatRuns)
{
    TestSource idle;
    // With nothing pending, suspend only turns the source inactive and makes neither cancel call.
    idle.suspend();
    EXPECT_EQ(idle.calls, (std::vector<std::string>{"setActive(false)"}));

    TestSource busy;
    // Parking holds both queries open, so suspend meets one pending request of each sort, contacts
    // and avatars.
    busy.script[TestSource::blocks].mode = TestSource::Mode::park;
    busy.script[TestSource::avatar].mode = TestSource::Mode::park;
    int32_t answers = 0;
    ASSERT_TRUE(
        busy.queryContactBlocks({{0, 0}}, [&](Base*, RequestResult, qor::auto_ptr<ContactBlockSet>) { ++answers; }));
    ASSERT_TRUE(busy.queryAvatar({}, [&](Base*, RequestResult, const qor::string&,
                                         qor::auto_ptr<Softphone::Contacts::AvatarImage>,
                                         qor::auto_ptr<Softphone::Contacts::AvatarImage>) { ++answers; }));
    // Emptying the log here limits the next comparison to what suspend itself calls. Its order
    // counts: inactive first, then the contact request, then the avatar requests.
    busy.calls.clear();
    busy.suspend();
    EXPECT_EQ(busy.calls, (std::vector<std::string>{"setActive(false)", "cancelRequest", "cancelAvatarRequests"}));
    EXPECT_FALSE(busy.isRequestPending());
    EXPECT_FALSE(busy.isAvatarRequestPending());
    // The cancel dropped the parked answer, so there is nothing to release, and neither callback
    // runs in the drain that follows.
    EXPECT_FALSE(busy.release(TestSource::blocks));
    drain();
    EXPECT_EQ(answers, 0);
}

TEST_F(SourceBase, SignInDefaults)
{
    Owner owner;
    TestSource source;
    owner.attach(source);
    EXPECT_EQ(source.loginState(), Source::notApplicable);
    // By default both calls change nothing: the login state stays notApplicable, no notice is
    // posted and the test source logs no call.
    source.login();
    source.logout();
    EXPECT_EQ(source.loginState(), Source::notApplicable);
    drain();
    EXPECT_TRUE(owner.heard.empty());
    EXPECT_TRUE(source.calls.empty());
    // A source with a sign-in tells its owner at once.
    source.notifyLoginStateChanged();
    // There is no drain() before this check, so the login notice has to be a direct call, unlike
    // the state notice.
    EXPECT_EQ(owner.heard, (std::vector<std::string>{"login"}));
}

TEST_F(SourceBase, RewritingRulesStartEmpty)
{
    TestSource source;
    EXPECT_TRUE(source.rewritingRules().children.empty());
    qor::xml::tree rules;
    ASSERT_TRUE(rules.parse("<rewriting><rule/></rewriting>"));
    source.setRewritingRules(rules);
    EXPECT_EQ(source.rewritingRules().children.size(), 1);
}

// The test source keeps the contract it is scripted to keep.
TEST_F(SourceBase, TestSourceAnswersLaterAndOnce)
{
    TestSource source;
    // Five contacts with the ids "0" to "4"; the count answer below therefore ends in 5.
    for (int32_t i = 0; i < 5; ++i)
        source.contacts.push_back(qor::json::dict{{"contactId", qor::json::value(std::to_string(i).c_str())}});
    std::vector<std::string> answers;
    ASSERT_TRUE(source.queryTotalContactCount({}, [&](Base* from, RequestResult result, int32_t count) {
        EXPECT_EQ(from, &source);
        answers.push_back("count " + std::to_string(result.code) + " " + std::to_string(count));
    }));
    EXPECT_TRUE(source.isRequestPending());
    EXPECT_EQ(source.state(), Source::fetching);
    // One pending answer per kind.
    EXPECT_FALSE(source.queryTotalContactCount({}, [&](Base*, RequestResult, int32_t) { answers.push_back("again"); }));
    // Neither callback has run yet: the first answer waits in the loop, and the refused query's
    // callback must never add "again", not even after the drain.
    EXPECT_TRUE(answers.empty());
    drain();
    EXPECT_EQ(answers, (std::vector<std::string>{"count 1 5"}));
    EXPECT_EQ(source.state(), Source::done);
    EXPECT_FALSE(source.isRequestPending());

    // Blocks divide the contacts by the first id's bits; every block that gets a contact comes, asked for or not.
    qor::auto_ptr<ContactBlockSet> received;
    // One bit allows the blocks 0 and 1, and only block 0 is asked for. The sum of 5 further down
    // shows that no contact is left out or stored twice, whichever block it falls in.
    ASSERT_TRUE(
        source.queryContactBlocks({{0, 1}}, [&](Base*, RequestResult result, qor::auto_ptr<ContactBlockSet> set) {
            EXPECT_EQ(result.code, RequestResult::success);
            received = std::move(set);
        }));
    drain();
    ASSERT_TRUE(received);
    // The same division made directly, to compare its checksums with those that came through the
    // callback.
    const ContactBlockSet expected = source.divide({{0, 1}});
    int32_t stored = 0;
    for (const ContactBlockSet::entry& block : *received) {
        EXPECT_EQ(block.key.bits, 1);
        EXPECT_EQ(block.value->checksum.size(), 16);
        stored += block.value->contacts.size();
    }
    EXPECT_EQ(stored, 5);
    EXPECT_EQ(received->checksums().toJson(), expected.checksums().toJson());
}

TEST_F(SourceBase, TestSourceScripts)
{
    TestSource source;
    std::vector<std::string> answers;
    const auto onCount = [&](Base*, RequestResult result, int32_t count) {
        answers.push_back("count " + std::to_string(result.code) + " " + std::to_string(count));
    };
    const auto onChecksums = [&](Base*, RequestResult result,
                                 qor::auto_ptr<Softphone::Contacts::ContactBlockChecksums> c) {
        // The text tells a missing set from a delivered one, as a result code alone would not.
        answers.push_back("checksums " + std::to_string(result.code) + (c ? " set" : " null"));
    };

    // A refused query returns false and never answers, so it leaves no entry in the list compared
    // below.
    source.script[TestSource::count].mode = TestSource::Mode::refuse;
    EXPECT_FALSE(source.queryTotalContactCount({}, onCount));

    // A later answer for a query made first when it is delayed by loop turns.
    source.script[TestSource::count] = {TestSource::Mode::answer, RequestResult::unauthorized, 3};
    // The payload stands in for the number of contacts, but the failing answer still reports 0.
    // The 9 shows up later, once the script answers with success.
    source.countPayload = 9;
    ASSERT_TRUE(source.queryTotalContactCount({}, onCount));
    ASSERT_TRUE(source.queryContactChecksums({}, {{0, 0}}, onChecksums));
    drain();
    // The count was asked first but waits three turns, so the checksums overtake it. The
    // unauthorized answer comes last and leaves the state at failed.
    EXPECT_EQ(answers, (std::vector<std::string>{"checksums 1 set", "count 2 0"}));
    EXPECT_EQ(source.state(), Source::failed);

    // Parked until released; a cancel drops it unanswered.
    answers.clear();
    source.script[TestSource::checksums].mode = TestSource::Mode::park;
    ASSERT_TRUE(source.queryContactChecksums({}, {{0, 0}}, onChecksums));
    drain();
    EXPECT_TRUE(source.isParked(TestSource::checksums));
    // release runs the callback before it returns, so the answer is checked without a drain.
    EXPECT_TRUE(source.release(TestSource::checksums));
    EXPECT_EQ(answers, (std::vector<std::string>{"checksums 1 set"}));
    ASSERT_TRUE(source.queryContactChecksums({}, {{0, 0}}, onChecksums));
    // The mode is still park, so this second query is waiting when it is cancelled. The state
    // becomes done rather than failed, and the list keeps its one entry.
    source.cancelRequest();
    EXPECT_EQ(source.state(), Source::done);
    drain();
    EXPECT_EQ(answers.size(), 1u);

    // The contract probes: two answers for one query, and one from inside the call.
    answers.clear();
    source.script[TestSource::count] = {TestSource::Mode::answerTwice, RequestResult::success, 0};
    ASSERT_TRUE(source.queryTotalContactCount({}, onCount));
    drain();
    EXPECT_EQ(answers, (std::vector<std::string>{"count 1 9", "count 1 9"}));
    answers.clear();
    // Only the mode changes; success and a delay of 0 remain from the assignment above. The answer
    // is there without a drain because it came during the query call.
    source.script[TestSource::count].mode = TestSource::Mode::answerInside;
    ASSERT_TRUE(source.queryTotalContactCount({}, onCount));
    EXPECT_EQ(answers, (std::vector<std::string>{"count 1 9"}));

    // A destroyed source's waiting and delayed answers never come.
    answers.clear();
    {
        TestSource doomed;
        doomed.script[TestSource::count].delayTurns = 2;
        ASSERT_TRUE(doomed.queryTotalContactCount({}, onCount));
        doomed.script[TestSource::checksums].mode = TestSource::Mode::park;
        ASSERT_TRUE(doomed.queryContactChecksums({}, {{0, 0}}, onChecksums));
        // One turn is too few for a delay of two, so the source is destroyed with the count answer
        // partway through its delay and the checksums parked.
        qor::message_loop::dispatch_one(0);
    }
    drain();
    EXPECT_TRUE(answers.empty());
}

TEST_F(SourceBase, TestSourceAvatars)
{
    TestSource source;
    Softphone::Contacts::AvatarImage picture;
    picture.type = Softphone::Contacts::AvatarImage::png;
    picture.name = "K1";
    // Only the large picture is set, so the small pointer arrives null and " small" is absent from
    // the expected text.
    source.largeAvatar = picture;
    std::string heard;
    const qor::json::dict contact{{"contactId", "c7"}, {"largeAvatar", "K1"}};
    ASSERT_TRUE(source.queryAvatar(contact, [&](Base*, RequestResult result, const qor::string& id,
                                                qor::auto_ptr<Softphone::Contacts::AvatarImage> small,
                                                qor::auto_ptr<Softphone::Contacts::AvatarImage> large) {
        heard = std::to_string(result.code) + " " + id.c_str() + (small ? " small" : "") +
                (large ? std::string(" large ") + large->name.c_str() : "");
    }));
    EXPECT_TRUE(source.isAvatarRequestPending());
    // Avatar queries are tracked apart from contact queries, so one of them pending does not make
    // isRequestPending true.
    EXPECT_FALSE(source.isRequestPending());
    // Pictures leave the activity state alone.
    EXPECT_EQ(source.state(), Source::idle);
    drain();
    EXPECT_EQ(heard, "1 c7 large K1");
}
} // namespace
