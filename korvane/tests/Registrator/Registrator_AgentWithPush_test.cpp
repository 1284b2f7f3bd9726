// Pushed calls and messages of a SIP agent: records through their transitions, placeholders joined to their INVITE,
// duplicates refused, the time limits on the manual clock, and message collections with their counts.
#include "Registrator_TestSipAgent.h"

#include "Call/Call_SipPushed.h"
#include "qor_test_incidents.h"
#include "siphone/Siphone_Call_Sip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using PushState = AgentWithPush::PushedCallState;
using std::chrono::seconds;

// Shared set-up for the tests below: a scripted agent, the calls already read from it, and helpers
// that drive collecting, reading and inviting by push id. A test collects a call, reads it as the
// call model would, then lets an INVITE arrive, checking the record's state name after each step.
// Work the agent posts runs only when the engine does.
struct PushedCalls : ::testing::Test, SipAgentHarness
{
    void SetUp() override
    {
        agent = make();
        connect();
    }
    void TearDown() override
    {
        // The order matters: the repository's groups hold raw pointers into the held calls, so
        // they are emptied first. The calls then go while their agent still exists, and the last
        // run lets work posted during the destruction finish.
        engine.context.callRepository->groups.clear();
        held.clear();
        agent.reset();
        engine.run();
    }

    AgentWithPush& push() { return *agent; }
    // Gives false for an id that already has a record. A true result creates the record in state
    // Collected, and the call notification follows only once the engine runs.
    bool collect(const std::string& id, const std::string& media = "audio")
    {
        return push().collectPendingCall({qor::string("sip:carol@example.com")}, test::ref(media), "Carol",
                                         test::ref(id));
    }
    // What the call model does on the incoming-call notification: reads the call and keeps it.
    Call::SipPushed* read()
    {
        // Null when the agent has nothing to hand over, which tests use to show that every record
        // has been read.
        qor::auto_ptr<Call::Base> call = agent->readIncomingCall();
        if (!call)
            return nullptr;
        Call::SipPushed* placeholder = call->asSipPushed();
        EXPECT_NE(placeholder, nullptr);
        // Ownership moves into the fixture, so the returned raw pointer stays valid until the held
        // calls are cleared.
        held.emplace_back(call.release());
        // The single group is rebuilt from all held calls on each read, so no call is listed
        // twice. The repository must know them: a purge takes a Connected record whose call is no
        // longer listed there as ended.
        engine.context.callRepository->groups.assign(1, {});
        for (const auto& kept : held)
            engine.context.callRepository->groups[0].push_back(kept.get());
        return placeholder;
    }
    // An INVITE from the registrar; "-" leaves "X-Push-ID" out.
    void invite(const std::string& pushId, const std::string& callId)
    {
        Sip::Test::Peer peer;
        peer.callId = callId;
        // Each request gets its own branch, 100, 200 and so on, so that a later INVITE is a new
        // transaction and not a retransmission of an earlier one.
        peer.branch = ++branches * 100;
        // An empty push id still sends the header, with an empty value; that is a different case
        // from "-", which sends none.
        const std::string header = pushId == "-" ? "" : "X-Push-ID: " + pushId + "\r\n";
        // A failed assertion leaves only this helper, not the test that called it.
        ASSERT_TRUE(engine.sip.deliverRequestText(peer.request("INVITE", header, Sip::Test::offerSdp)));
        engine.run();
    }
    std::string state(const std::string& id)
    {
        const AgentWithPush::PushedCall* record = push().pushedCalls().find(test::ref(id));
        return record ? text(AgentWithPush::pushedCallStateName(record->state)) : "<none>";
    }
    // Forces a state without passing through a transition, leaving the call itself as it was. The
    // id must have a record, since the result of the lookup is used directly.
    void setState(const std::string& id, PushState next) { push().pushedCalls().find(test::ref(id))->state = next; }
    // The final responses the agent sent to INVITEs, oldest first, with their warning texts; from the message at `from`
    // of all it sent.
    std::vector<std::string> inviteAnswers(size_t from = 0) const
    {
        // Provisional responses, whose codes begin with 1, are skipped, so a call that is still
        // ringing adds nothing. A busy answer with the warning reads "486 duplicate call-id", one
        // without it just "486".
        std::vector<std::string> out;
        for (size_t i = from; i < engine.sip.sent().size(); ++i) {
            const qor::xml::tree& tree = *engine.sip.sent()[i].tree;
            if (Sip::Test::text_of(tree.name) != "Response" || Sip::Test::attribute_of(tree, "code")[0] == '1')
                continue;
            const std::string xml = text(tree.to_string(true));
            out.push_back(Sip::Test::attribute_of(tree, "code") +
                          (xml.find("duplicate call-id") != std::string::npos ? " duplicate call-id" : ""));
        }
        return out;
    }
    // Counts every notification logged since the fixture was built, so tests compare running
    // totals.
    int callNotifications() const { return int(log.named("call").size()); }

    std::unique_ptr<ScriptedSipAgent> agent;
    // Owns the calls handed out by the reads. Declared after the agent, so even plain destruction
    // ends the calls first.
    std::vector<qor::auto_ptr<Call::Base>> held;
    // Shared by INVITEs and messages and not reset by the tear-down, so the numbers stay unique
    // when a test rebuilds its agent in a loop.
    int branches = 0;
};

TEST_F(PushedCalls, ACollectedCallRingsAsAPlaceholderAndItsInviteJoinsIt)
{
    ASSERT_TRUE(collect("p1"));
    EXPECT_FALSE(collect("p1")) << "a known push id";
    // Posted, never inside the collection.
    EXPECT_EQ(callNotifications(), 0);
    engine.run();
    EXPECT_EQ(callNotifications(), 1);
    // The record carries an event made from the push alone: the caller's address and the push id
    // are known before any INVITE exists.
    const AgentWithPush::PushedCall& record = *push().pushedCalls().find("p1");
    EXPECT_EQ(text(record.callEvent->firstTransportUri()), "sip:carol@example.com");
    EXPECT_EQ(text(record.callEvent->attributes.find_entry(qor::array_const_ref<char>("pushCallId"))->value.value),
              "p1");

    Call::SipPushed* placeholder = read();
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(state("p1"), "Reported");
    EXPECT_EQ(placeholder->state(), Call::State::IncomingRinging);
    // Waiting means that no protocol call is behind the placeholder yet; it already rings for the
    // user all the same.
    EXPECT_TRUE(placeholder->isWaiting());
    EXPECT_EQ(text(placeholder->media()), "audio");

    // The relay rewrites the caller: the INVITE comes from someone else and still joins by its push id.
    invite("p1", "sip-call-1");
    EXPECT_EQ(state("p1"), "Connected");
    ASSERT_FALSE(placeholder->isWaiting());
    EXPECT_EQ(text(placeholder->protocolCall()->callId()), "sip-call-1");
    // The join replaces the event as well: the address is now the one from the INVITE, no longer
    // carol's from the push.
    EXPECT_EQ(text(placeholder->event()->firstTransportUri()), "sip:bob@example.com");

    // A second INVITE with the same push id: refused, the first call left ringing.
    invite("p1", "sip-call-2");
    // One final answer in total, and it belongs to the second INVITE; the first has only been
    // answered provisionally.
    EXPECT_EQ(inviteAnswers(), std::vector<std::string>{"486 duplicate call-id"});
    EXPECT_EQ(text(placeholder->protocolCall()->callId()), "sip-call-1");
    EXPECT_EQ(placeholder->state(), Call::State::IncomingRinging);
    EXPECT_EQ(state("p1"), "Connected");
    // Neither the join nor the refused duplicate notifies again, as the call model already has
    // this call.
    EXPECT_EQ(callNotifications(), 1);
}

// The account forwards its calls.
struct ForwardingPushedCalls : PushedCalls
{
    // Replaces the base set-up so that the agent is made once with the forwarding values; the
    // tear-down is inherited.
    void SetUp() override
    {
        agent = make({{"forwardingEnabled", "1"}, {"forwardingNumber", "200"}});
        connect();
    }
};

TEST_F(ForwardingPushedCalls, AJoinedCallIsForwardedToTheAccountsForwardingNumber)
{
    ASSERT_TRUE(collect("p1"));
    engine.run();
    Call::SipPushed* placeholder = read();
    ASSERT_NE(placeholder, nullptr);
    invite("p1", "sip-call-1");
    // A redirect is an answer to a request, so it can go out only after the INVITE has joined the
    // placeholder.
    const qor::xml::tree* moved = lastSent("302");
    ASSERT_NE(moved, nullptr) << "the joined call is redirected";
    const qor::xml::tree& contact = Sip::Test::headersOf(*moved).children.get("Contact-List").children.get("Contact");
    EXPECT_EQ(Sip::Test::attribute_of(contact.children.get("Uri"), "user"), "200");
    EXPECT_EQ(placeholder->state(), Call::State::IncomingForwarded);
}

// An account whose incoming media must be encrypted, yet whose transport cannot carry SDES keys and which allows no
// other keying, refuses the call as its INVITE joins: 488 with the reason as the warning, the code stored, the reason
// logged. The call of an account with keying left waits as any other.
TEST_F(PushedCalls, AnInviteWhoseMediaCouldNotBeEncryptedIsRefusedAtOnce)
{
    struct Case
    {
        const char* name;
        Values account;
        // Whether the call ends with 488; otherwise it must keep ringing without any final answer.
        bool refused;
    };
    for (const Case& c :
         {Case{"SDES required over UDP", {{"sdesIncoming", "required"}}, true},
          Case{"SDES required over UDP, ZRTP enabled",
               {{"sdesIncoming", "required"}, {"zrtpIncoming", "enabled"}},
               false},
          Case{"SDES required over TLS", {{"transport", "tls"}, {"sdesIncoming", "required"}}, false}}) {
        SCOPED_TRACE(c.name);
        // Same order as the tear-down, done by hand because each case needs an agent with other
        // account values.
        engine.context.callRepository->groups.clear();
        held.clear();
        agent.reset();
        engine.run();
        agent = make(c.account);
        connect();
        // Made anew for each case, so the incident count starts at zero and can be compared with 1
        // or 0.
        qor_test::incident_recorder incidents;
        // Sent messages pile up across the cases; only those after this index belong to the
        // current one.
        const size_t sentBefore = engine.sip.sent().size();
        // The counter is read before the helper raises it, so the cases use "plain-0", "plain-1"
        // and "plain-2".
        invite("-", "plain-" + std::to_string(branches));
        Call::SipPushed* call = read();
        ASSERT_NE(call, nullptr);
        // The state is checked after another run, so that work posted by the read has been carried
        // out.
        engine.run();
        EXPECT_EQ(call->state(), c.refused ? Call::State::IncomingRejected : Call::State::IncomingRinging);
        EXPECT_EQ(inviteAnswers(sentBefore), c.refused ? std::vector<std::string>{"488"} : std::vector<std::string>{});
        // The code is stored in the call's event too, and stays empty for a call that was not
        // refused.
        EXPECT_EQ(text(call->event()->attributes.text("callErrorCode")), c.refused ? "488" : "");
        EXPECT_EQ(incidents.count("Agent: encryption required, but the account's transport cannot carry SDES keys"),
                  c.refused ? 1 : 0);
        if (c.refused) {
            const qor::xml::tree* refusal = lastSent("488");
            ASSERT_NE(refusal, nullptr);
            EXPECT_NE(text(refusal->to_string(true)).find("cannot carry SDES keys"), std::string::npos);
        }
    }
}

TEST_F(PushedCalls, InvitesWithoutRecordsBecomeCollectedAndTheNotificationIsArmedAgain)
{
    // No "X-Push-ID", and an empty one: the Call-ID is the push id.
    invite("-", "plain-1");
    invite("", "plain-2");
    EXPECT_EQ(state("plain-1"), "Collected");
    // The first waits for the call model, which reads it before the second is looked at.
    EXPECT_EQ(state("plain-2"), "<none>");
    EXPECT_EQ(callNotifications(), 1);

    Call::SipPushed* first = read();
    ASSERT_NE(first, nullptr);
    // The INVITE was there before the read, so the record goes from Collected straight to
    // Connected and never waits as Reported.
    EXPECT_EQ(state("plain-1"), "Connected");
    EXPECT_EQ(text(first->protocolCall()->callId()), "plain-1");
    // No push announced this call, so its media text is empty, unlike the "audio" of a collected
    // one.
    EXPECT_EQ(first->media().size(), 0);
    // The second INVITE is looked at only now: reading the first call armed the notification
    // again, and the run delivers it.
    engine.run();
    EXPECT_EQ(state("plain-2"), "Collected");
    EXPECT_EQ(callNotifications(), 2) << "the read armed the notification again";
    ASSERT_NE(read(), nullptr);
    EXPECT_EQ(state("plain-2"), "Connected");
    EXPECT_EQ(read(), nullptr) << "nothing left to read";
    invite("p3", "plain-3");
    // With a push id in the header the record is kept under that id, not under the Call-ID
    // "plain-3".
    EXPECT_EQ(state("p3"), "Collected");
    EXPECT_EQ(callNotifications(), 3);
}

TEST_F(PushedCalls, AnInviteReadForAnUnknownIdIsDeleted)
{
    qor_test::incident_recorder incidents;
    // Nobody matches the INVITE before the read.
    agent->siphone()->setIncomingCallCallback(qor::callback<void()>([] {}));
    invite("stranger", "c-9");
    EXPECT_EQ(read(), nullptr);
    EXPECT_EQ(incidents.count("AgentWithPush::readIncomingCall, received INVITE via tunnel for an unknown call "
                              "stranger. Ignoring."),
              1);
    EXPECT_EQ(inviteAnswers().size(), 1u) << "the deleted call answers its INVITE";
    EXPECT_EQ(state("stranger"), "<none>");
}

TEST_F(PushedCalls, ReadsTakeCollectedRecordsInKeyOrderAndApplyAnEarlyCancel)
{
    // Collected as b, a, ab but read as a, ab, b: the key decides, not the time of arrival.
    ASSERT_TRUE(collect("b"));
    ASSERT_TRUE(collect("a"));
    ASSERT_TRUE(collect("ab"));
    // Before the call model has the call: remembered.
    EXPECT_TRUE(push().cancelCallAsMissed("ab"));
    EXPECT_EQ(state("ab"), "Collected");

    Call::SipPushed* a = read();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(text(a->event()->attributes.find_entry(qor::array_const_ref<char>("pushCallId"))->value.value), "a");
    // The remembered cancel takes effect here: the call is handed out already missed and its
    // record is Completed at once, without passing through a ringing placeholder the user could
    // answer.
    Call::SipPushed* ab = read();
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(ab->state(), Call::State::IncomingMissed);
    EXPECT_EQ(state("ab"), "Completed");
    ASSERT_NE(read(), nullptr);
    EXPECT_EQ(state("b"), "Reported");
}

TEST_F(PushedCalls, CancelsFollowTheCallsState)
{
    qor_test::incident_recorder incidents;
    // An unknown id gives false and logs an incident, which the running count further down
    // includes.
    EXPECT_FALSE(push().cancelCallAsMissed("none"));
    EXPECT_EQ(incidents.count("call not found"), 1);

    ASSERT_TRUE(collect("m"));
    Call::SipPushed* m = read();
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(push().cancelCallAsMissed("m"));
    EXPECT_EQ(m->state(), Call::State::IncomingMissed);
    EXPECT_EQ(state("m"), "Completed");
    // Missed again: already tracked, answered as not found.
    EXPECT_FALSE(push().cancelCallAsMissed("m"));
    EXPECT_EQ(incidents.count("Call is already tracked as missed"), 1);
    EXPECT_EQ(incidents.count("call not found"), 2);
    // Answered elsewhere after missed goes through.
    EXPECT_TRUE(push().cancelCallAsAnsweredElsewhere("m"));
    EXPECT_EQ(m->state(), Call::State::IncomingAnsweredElsewhere);
    // The order is one way: answered elsewhere may replace missed, but missed may not replace
    // answered elsewhere.
    EXPECT_FALSE(push().cancelCallAsMissed("m"));
    EXPECT_EQ(incidents.count("Call is already tracked as answered elsewhere"), 1);
}

TEST_F(PushedCalls, TheTransitionTable)
{
    // One transition: the first function brings record "x" into its starting state, the second is
    // the step under test, and the last field is the state name expected afterwards.
    struct Row
    {
        std::string name;
        std::function<void(PushedCalls&)> before;
        std::function<void(PushedCalls&)> event;
        std::string after;
    };
    auto collected = [](PushedCalls& f) { ASSERT_TRUE(f.collect("x")); };
    auto reported = [](PushedCalls& f) {
        ASSERT_TRUE(f.collect("x"));
        ASSERT_NE(f.read(), nullptr);
    };
    // Built on the reported state: the INVITE finds a placeholder waiting and joins it.
    auto connected = [reported](PushedCalls& f) {
        reported(f);
        f.invite("x", "sip-x");
    };
    // Overwrites only the record's state; the placeholder is still waiting. That is why an INVITE
    // can join from Failed or Completed and bring the record to Connected.
    auto reportedAs = [reported](PushState state) {
        return [reported, state](PushedCalls& f) {
            reported(f);
            f.setState("x", state);
        };
    };
    auto nothing = [](PushedCalls&) {};
    auto inviteX = [](PushedCalls& f) { f.invite("x", "sip-x"); };
    const std::vector<Row> rows = {
        {"none, collected", nothing, collected, "Collected"},
        {"none, INVITE", nothing, inviteX, "Collected"},
        {"Collected, INVITE replaces it", collected, inviteX, "Collected"},
        {"Collected, read", collected, [](PushedCalls& f) { ASSERT_NE(f.read(), nullptr); }, "Reported"},
        {"Collected cancelled, read",
         [](PushedCalls& f) {
             ASSERT_TRUE(f.collect("x"));
             f.push().cancelCallAsAnsweredElsewhere("x");
         },
         [](PushedCalls& f) { ASSERT_NE(f.read(), nullptr); }, "Completed"},
        {"Collected, read with its INVITE", collected,
         [](PushedCalls& f) {
             // With the notification silenced the INVITE stays queued beside the Collected record,
             // so a single read takes both and Reported is skipped.
             f.agent->siphone()->setIncomingCallCallback(qor::callback<void()>([] {}));
             f.invite("x", "sip-x");
             ASSERT_NE(f.read(), nullptr);
         },
         "Connected"},
        {"Reported, INVITE", reported, inviteX, "Connected"},
        {"Failed, INVITE", reportedAs(PushState::Failed), inviteX, "Connected"},
        {"Completed, INVITE", reportedAs(PushState::Completed), inviteX, "Connected"},
        {"Reported, cancelled", reported, [](PushedCalls& f) { EXPECT_TRUE(f.push().cancelCallAsMissed("x")); },
         "Completed"},
        {"Reported, cancelled as reported", reported,
         [](PushedCalls& f) {
             const qor::string ids[] = {qor::string("x")};
             f.push().cancelReportedCalls(ids, AgentWithPush::missed);
         },
         "Completed"},
        {"Reported, resolved", reported, [](PushedCalls& f) { f.push().resolveReportedCalls({}); }, "Completed"},
        {"Collected, failed", collected, [](PushedCalls& f) { f.push().failCalls(); }, "Failed"},
        {"Reported, failed", reported, [](PushedCalls& f) { f.push().failCalls(); }, "Failed"},
        {"Connected, failed", connected, [](PushedCalls& f) { f.push().failCalls(); }, "Failed"},
        {"Completed, failed", reportedAs(PushState::Completed), [](PushedCalls& f) { f.push().failCalls(); },
         "Completed"},
        {"Reported, reported failed", reported, [](PushedCalls& f) { f.push().failReportedCalls(); }, "Failed"},
        {"Collected, reported failed", collected, [](PushedCalls& f) { f.push().failReportedCalls(); }, "Collected"},
        {"Connected, call ended", connected,
         [](PushedCalls& f) {
             // Ends the call only as far as the repository shows it; the object stays alive in the
             // held calls. The purge then finds no live call and completes the record.
             f.engine.context.callRepository->groups.clear();
             f.push().purgeNuvelMessages();
         },
         "Completed"},
        {"Connected, call live", connected, [](PushedCalls& f) { f.push().purgeNuvelMessages(); }, "Connected"},
        {"Connected, cancel refused while it lives", connected,
         [](PushedCalls& f) {
             // The call is still in the repository, so the cancel must leave the record Connected.
             const qor::string ids[] = {qor::string("x")};
             f.push().cancelReportedCalls(ids, AgentWithPush::missed);
         },
         "Connected"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The framework has already run the set-up once, so each row first takes that agent down
        // and then starts with a fresh one. The last row's agent is left to the framework's own
        // tear-down.
        TearDown();
        SetUp();
        row.before(*this);
        row.event(*this);
        EXPECT_EQ(state("x"), row.after);
    }
}

TEST_F(PushedCalls, FailingCallsEndsThemByState)
{
    qor_test::incident_recorder incidents;
    ASSERT_TRUE(collect("a"));
    ASSERT_TRUE(collect("b"));
    ASSERT_TRUE(collect("c"));
    ASSERT_TRUE(collect("d"));
    // Reads go in key order, so these three take a, b and c, while d stays Collected without a
    // call.
    Call::SipPushed* a = read();
    Call::SipPushed* b = read();
    ASSERT_NE(read(), nullptr);
    invite("b", "sip-b");
    // A finished record among the open ones, to show that failing leaves it alone.
    setState("c", PushState::Completed);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(state("a"), "Reported");
    ASSERT_EQ(state("b"), "Connected");

    // Each state ends differently: the waiting call a becomes missed, the joined call b is hung
    // up, d has no call so only its record changes, and c is skipped.
    push().failCalls();
    EXPECT_EQ(state("a"), "Failed");
    EXPECT_EQ(a->state(), Call::State::IncomingMissed);
    EXPECT_EQ(state("b"), "Failed");
    EXPECT_TRUE(Call::State::isTerminal(b->state())) << "hung up: tunnel lost";
    EXPECT_EQ(state("c"), "Completed");
    EXPECT_EQ(state("d"), "Failed");
    EXPECT_EQ(incidents.count("AgentWithPush::failCalls: failing reported call a"), 1);
    EXPECT_EQ(incidents.count("AgentWithPush::failCalls: failing connected call b"), 1);
    EXPECT_EQ(incidents.count("AgentWithPush::failCalls: failing call d"), 1);
    EXPECT_EQ(push().openCallCount(), 0);
    // Nothing is said of records already done.
    incidents.clear();
    // A second pass must be silent: Failed and Completed records are not failed again.
    push().failCalls();
    EXPECT_EQ(incidents.entries().size(), 0u);
}

TEST_F(PushedCalls, FinishedRecordsGoAfterFortyFiveSeconds)
{
    for (const char* id : {"collected", "reported", "failed", "completed"})
        ASSERT_TRUE(collect(id));
    // Collected records sort first; read the others into the call model.
    while (state("reported") == "Collected" || state("failed") == "Collected" || state("completed") == "Collected")
        ASSERT_NE(read(), nullptr);
    // The loop read this record too, as its key comes first, so it is put back to Collected to
    // have one in each state.
    setState("collected", PushState::Collected);
    setState("failed", PushState::Failed);
    setState("completed", PushState::Completed);

    // The limit is strict: at exactly 45 seconds everything is kept, and one more second removes
    // the finished records.
    engine.advance(seconds(45));
    push().purgeNuvelMessages();
    for (const char* id : {"collected", "reported", "failed", "completed"})
        EXPECT_NE(state(id), "<none>") << id;
    engine.advance(seconds(1));
    push().purgeNuvelMessages();
    // A record not yet read is spared by this limit, since the call model still has to fetch it;
    // the Reported one is dropped although its call was never joined.
    EXPECT_EQ(state("collected"), "Collected");
    for (const char* id : {"reported", "failed", "completed"})
        EXPECT_EQ(state(id), "<none>") << id;
}

TEST_F(PushedCalls, DumpListsTheRecordsInKeyOrder)
{
    // Collected first but listed second, so the leading number is the position in key order and
    // not the order of arrival.
    ASSERT_TRUE(collect("z", "video"));
    ASSERT_TRUE(collect("a"));
    EXPECT_EQ(text(push().dump()), "\n------- PUSHED CALLS -------\n0:a : Collected, media=audio\n"
                                   "1:z : Collected, media=video\n----------\n");
    // A value outside the known states gives a fixed name, so a dump can still print such a
    // record.
    EXPECT_EQ(text(AgentWithPush::pushedCallStateName(PushState(9))), "INVALID");
}

// Pushed messages.
struct PushedMessages : PushedCalls
{
    using Info = AgentWithPush::CollectMessageCompletionInfo;

    void SetUp() override
    {
        // The transport kind is read here, so a test that wants another one must change the member
        // before calling the set-up.
        engine.context.messaging->incoming = incomingKind;
        agent = make({{"allowMessage", "1"}});
        connect();
    }
    // Each completion is noted as name, delivered flag and count, such as "first true 1". The
    // caller must keep the returned handle, as dropping it withdraws the request.
    qor::auto_ptr<AgentWithPush::CollectMessagesHandle> request(const std::string& name)
    {
        return push().collectPendingMessages([this, name](AgentWithPush&, const Info& info) {
            completions.push_back(name + " " + (info.delivered ? "true" : "false") + " " + std::to_string(info.count));
        });
    }
    void message(const std::string& contentType = "text/plain")
    {
        Sip::Test::Peer peer;
        // The raised counter gives every message its own Call-ID and branch, so a second one is
        // not taken for a repeat of the first.
        peer.callId = "message-" + std::to_string(++branches);
        peer.branch = branches * 100;
        ASSERT_TRUE(engine.sip.deliverRequestText(peer.request("MESSAGE", "", "hello", contentType)));
        engine.run();
    }
    // Unlike the helper for INVITEs this keeps all responses, in the order sent.
    std::vector<std::string> messageAnswers() const
    {
        std::vector<std::string> out;
        for (const auto& sent : engine.sip.sent())
            if (Sip::Test::text_of(sent.tree->name) == "Response")
                out.push_back(Sip::Test::attribute_of(*sent.tree, "code"));
        return out;
    }

    std::vector<std::string> completions;
    // Null means that the factory offers no transport for incoming messages.
    Softphone::Messaging::TransportKind incomingKind = FakeMessagingFactory::sip;
};

TEST_F(PushedMessages, RequestsCompleteTogetherInIdOrderOnceAMessageArrived)
{
    auto first = request("first");
    auto second = request("second");
    // Ids are handed out consecutively, and the completions below follow them.
    EXPECT_EQ(second->record()->id, first->record()->id + 1);
    message();
    EXPECT_EQ(engine.context.messaging->lastIncoming->journal.back(), "incoming sip message");
    EXPECT_EQ(messageAnswers(), std::vector<std::string>{"200"});
    // Not before more than a second has passed since the start.
    engine.advance(seconds(1));
    push().purgeNuvelMessages();
    EXPECT_TRUE(completions.empty());
    engine.advance(seconds(1));
    push().purgeNuvelMessages();
    // Both requests report the same message: the count belongs to the shared collection and is not
    // divided among them.
    EXPECT_EQ(completions, (std::vector<std::string>{"first true 1", "second true 1"}));
    EXPECT_FALSE(push().pushedMessages().collecting);
    // Completed requests are still listed until the engine has run.
    engine.run();
    EXPECT_EQ(push().pushedMessages().requests().size(), 0);
}

TEST_F(PushedMessages, ACollectionWithoutMessagesEndsAfterFortyFiveSeconds)
{
    auto kept = request("kept");
    auto dropped = request("dropped");
    // A withdrawn request is never completed, so only "kept" shows up below.
    dropped.reset();
    engine.advance(seconds(45));
    push().purgeNuvelMessages();
    EXPECT_TRUE(completions.empty());
    // The collection ends at 46 seconds, not at 45, and reports false with a count of 0.
    engine.advance(seconds(1));
    push().purgeNuvelMessages();
    EXPECT_EQ(completions, std::vector<std::string>{"kept false 0"});
}

TEST_F(PushedMessages, EveryMessageCountsAndTheUndeliverableAreRefused)
{
    struct Case
    {
        std::string name;
        std::function<void(PushedMessages&)> setUp;
        std::string contentType;
        std::string answer;
        // Expected text of the warning's "Missing" attribute; empty where no warning may appear.
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"passed on", [](PushedMessages&) {}, "text/plain", "200", ""},
        {"refused by the transport",
         [](PushedMessages& f) {
             // As a transport leaves its refusal in the event before the answer.
             f.agent->notifications().onIncomingMessage = [](AgentBase::MessageEventPointer event) {
                 // The handler's properties decide the answer: the agent sends the code it finds
                 // in the event, here 488 in place of the usual 200.
                 event->properties[qor::array_const_ref<char>("rejectCode")].as_int64() = 488;
                 event->properties[qor::array_const_ref<char>("rejectPhrase")] = qor::array_const_ref<char>("Refused");
             };
         },
         "text/plain", "488", ""},
        {"no transport", [](PushedMessages&) {}, "text/plain", "480", "messaging transport"},
        // A typing notice of no conversation makes no event and is answered as usual.
        {"no event", [](PushedMessages&) {}, "application/im-iscomposing+xml", "200", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        // The expected 480 doubles as the mark of the case without a transport. It has to be
        // chosen before the set-up, which passes it to the factory.
        incomingKind = c.answer == "480" ? nullptr : FakeMessagingFactory::sip;
        SetUp();
        // Runs after the set-up because it changes the notifications of the new agent.
        c.setUp(*this);
        // The tear-down does not empty this list, so the previous case's completion would still be
        // in it.
        completions.clear();
        qor_test::incident_recorder incidents;
        auto handle = request("r");
        // Answers of earlier cases remain in the engine's list, so the two new ones are counted
        // from here.
        const size_t before = messageAnswers().size();
        message(c.contentType);
        // The subscription is armed again: a second message is taken too.
        message(c.contentType);
        const std::vector<std::string> answers = messageAnswers();
        ASSERT_EQ(answers.size(), before + 2);
        EXPECT_EQ(answers.back(), c.answer);
        int warnings = 0;
        for (const auto& entry : incidents.entries())
            if (entry.level == qor::incident::level::warning && entry.attribute("Missing") == c.warning)
                ++warnings;
        // One warning for each of the two messages.
        EXPECT_EQ(warnings, c.warning.empty() ? 0 : 2);
        engine.advance(seconds(2));
        push().purgeNuvelMessages();
        // True with a count of 2 in every case: the flag and count tell that messages arrived,
        // even when they were refused or made no event.
        EXPECT_EQ(completions, std::vector<std::string>{"r true 2"});
    }
}
} // namespace
