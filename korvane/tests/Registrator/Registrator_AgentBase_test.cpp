/*
 * Drives the base agent through account updates, refreshes, messaging, timers, do-not-disturb and
 * account removal, and checks mainly in which order its collaborators are called. The features,
 * the fake transports and the media agents append to one journal, which lives in the engine's
 * messaging factory, so a single comparison covers order across all of them. Notifications raised
 * by the agent go to a separate log, and history queries are counted through the filters that the
 * fake history keeps. Tests usually bring the agent into a known state, clear the journal, take
 * one step and compare. Time passes only through the engine's advance, which lets the ten-second
 * resend be checked to the millisecond.
 */
#include "Registrator_TestEngine.h"

#include "Registrator/Registrator_AgentWithBalance.h"
#include "Registrator/Registrator_AgentWithExternalProvisioning.h"
#include "Registrator/Registrator_AgentWithGsmFunctions.h"
#include "Registrator/Registrator_AgentWithNuvel.h"
#include "Registrator/Registrator_AgentWithPresence.h"
#include "Registrator/Registrator_AgentWithPushNotificationReporter.h"
#include "Registrator/Registrator_AgentWithPushTokenReporter.h"
#include "Registrator/Registrator_AgentWithRegistration.h"
#include "Registrator/Registrator_AgentWithRemovalReporter.h"
#include "Registrator/Registrator_AgentWithSmartContacts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using namespace std::chrono_literals;

// Each feature notes its hook in the shared journal.
template <typename Feature>
struct Noting : Feature
{
    // The journal is held by reference, so it has to outlive the feature. The label is what tells
    // features apart in the expected lists, because this one template serves seven of them.
    Noting(AgentBase& agent, Journal& log, std::string label) : Feature(agent), journal(log), name(std::move(label)) {}
    void refreshFeature() override { journal.push_back(name); }

    Journal& journal;
    std::string name;
};

// Written out instead of using Noting because the hook under test is a different method; it is
// expected when the account is removed, not in the lists of a refresh.
struct NotingPresence : AgentWithPresence
{
    NotingPresence(AgentBase& agent, Journal& log) : AgentWithPresence(agent), journal(log) {}
    void detachPresenceHolder() override { journal.push_back("presence detached"); }
    Journal& journal;
};

// Its entry is expected straight after the presence one and ahead of the first refreshed feature,
// see RemovingTheAccountTurnsItOff.
struct NotingRemoval : AgentWithRemovalReporter
{
    NotingRemoval(AgentBase& agent, Journal& log) : AgentWithRemovalReporter(agent), journal(log) {}
    void reportRemoval() override { journal.push_back("removal reported"); }
    Journal& journal;
};

// Counted by the periodic check test, which expects one entry for each call whether or not
// do-not-disturb changed.
struct NotingProvisioning : AgentWithExternalProvisioning
{
    NotingProvisioning(AgentBase& agent, Journal& log) : AgentWithExternalProvisioning(agent), journal(log) {}
    void periodicProvisioningCheck() override { journal.push_back("provisioning checked"); }
    Journal& journal;
};

// An agent of the base alone, with every feature that the base reaches noting into the factory's journal.
class TestAgent final : public AgentBase
{
public:
    // The features receive *this while the agent is still under construction. The AgentBase part
    // is complete by then, since bases are built before members, but the overridden getters must
    // not be used to reach a feature whose turn has not come.
    TestAgent(Engine& engine, const Account& account)
        : AgentBase(kindRegular, account.id, engine.context, &engine.controller, account),
          journal(engine.context.messaging->journal),
          registration(*this, journal, "registration"),
          nuvel(*this, journal, "relay"),
          gsm(*this, journal, "gsm"),
          smart(*this, journal, "smart contacts"),
          balance(*this, journal, "balance"),
          tokens(*this, journal, "token reporter"),
          pushes(*this, journal, "notification reporter"),
          presence(*this, journal),
          removal(*this, journal),
          provisioning(*this, journal)
    {
    }
    // Has to happen in this destructor: the feature members and this class's overrides still exist
    // while its body runs, and are gone by the time the base destructor does.
    ~TestAgent() override { cancelPosted(); }

    // These tests place and receive no calls, so both factories hand back an empty pointer, and
    // the state and readiness answers below are constants.
    qor::auto_ptr<Call::Base> makeCall(CallEventPointer, const Call::DesiredMedia&) override { return {}; }
    qor::auto_ptr<Call::Base> readIncomingCall() override { return {}; }
    AgentState getCurrentState() const override { return AgentState::NotRegistered; }
    bool isReadyForIncomingCalls() const override { return false; }
    bool isReadyForOutgoingCalls() const override { return false; }
    // Lets a test choose rejection through the account itself: a non-empty "invalid" property,
    // such as "1", makes updateAccount refuse it.
    bool isAccountValid(const Account& account) const override { return account.property("invalid").empty(); }

    using AgentBase::getAgentWithBalance;
    using AgentBase::getAgentWithExternalProvisioning;
    using AgentBase::getAgentWithGsmFunctions;
    using AgentBase::getAgentWithNuvel;
    using AgentBase::getAgentWithPresence;
    using AgentBase::getAgentWithPushNotificationReporter;
    using AgentBase::getAgentWithPushTokenReporter;
    using AgentBase::getAgentWithRegistration;
    using AgentBase::getAgentWithRemovalReporter;
    using AgentBase::getAgentWithSmartContacts;
    // Overriding a name hides the base's other overloads of it, so the using-declarations above
    // keep those callable on a TestAgent. The pointers returned here and below refer to members:
    // the agent owns them and they die with it.
    AgentWithRegistration* getAgentWithRegistration() override { return &registration; }
    AgentWithNuvel* getAgentWithNuvel() override { return &nuvel; }
    AgentWithGsmFunctions* getAgentWithGsmFunctions() override { return &gsm; }
    AgentWithSmartContacts* getAgentWithSmartContacts() override { return &smart; }
    AgentWithBalance* getAgentWithBalance() override { return &balance; }
    AgentWithPushTokenReporter* getAgentWithPushTokenReporter() override { return &tokens; }
    AgentWithPushNotificationReporter* getAgentWithPushNotificationReporter() override { return &pushes; }
    AgentWithPresence* getAgentWithPresence() override { return &presence; }
    AgentWithRemovalReporter* getAgentWithRemovalReporter() override { return &removal; }
    AgentWithExternalProvisioning* getAgentWithExternalProvisioning() override { return &provisioning; }

    // Exposes the flag that decides whether resendPendingNotifications queries the history at all.
    // It stays set while notifications may be waiting and clears after a pass that finds none.
    bool pendingCheck() const { return mPendingNotifications; }

    // Must stay declared ahead of the features: members are initialised in declaration order, and
    // each feature's constructor takes this reference.
    Journal& journal;
    Noting<AgentWithRegistration> registration;
    Noting<AgentWithNuvel> nuvel;
    Noting<AgentWithGsmFunctions> gsm;
    Noting<AgentWithSmartContacts> smart;
    Noting<AgentWithBalance> balance;
    Noting<AgentWithPushTokenReporter> tokens;
    Noting<AgentWithPushNotificationReporter> pushes;
    NotingPresence presence;
    NotingRemoval removal;
    NotingProvisioning provisioning;
};

// The media agents that the registry entries below make, noting into one journal.
Journal* mediaJournal = nullptr;

struct NotingUpload : FakeUploadAgent
{
    // Reads the global at the moment of creation, so an agent can be made only while a fixture has
    // set it.
    explicit NotingUpload(std::string label) : FakeUploadAgent(mediaJournal, std::move(label)) {}
};

struct NotingDownload : FakeDownloadAgent
{
    NotingDownload() : FakeDownloadAgent(mediaJournal, "download") {}
};

// A registry entry is given a plain function, which can't carry state, so the number is a template
// argument: each instantiation is a separate function with its own journal text. Makes = false
// gives a factory that is asked but declines.
template <int N, bool Makes>
qor::auto_ptr<Softphone::Messaging::MediaUpload::Agent> makeUpload(const Account&)
{
    // Noted before the decision, so a factory that declines still leaves a trace and the order of
    // the attempts can be compared.
    mediaJournal->push_back("upload " + std::to_string(N) + " tried");
    if (!Makes)
        return {};
    return qor::auto_ptr<Softphone::Messaging::MediaUpload::Agent>(new NotingUpload("upload " + std::to_string(N)));
}

// Leaves no journal entry, so the expected lists show the factories alone. Setting "noUpload" on
// the account turns down every entry that uses this predicate.
bool uploadAccepts(const Account& account)
{
    return account.property("noUpload").empty();
}

// Refuses every account and would leave an entry if asked. MediaAgentsComeFromTheRegistriesInOrder
// registers it, still expects a download agent, and expects no predicate entry in the journal of
// the first refresh: that is how it shows the predicate is not consulted.
bool downloadAccepts(const Account&)
{
    mediaJournal->push_back("download predicate");
    return false;
}

qor::auto_ptr<Softphone::Messaging::MediaDownload::Agent> makeDownload(const Account&)
{
    mediaJournal->push_back("download made");
    return qor::auto_ptr<Softphone::Messaging::MediaDownload::Agent>(new NotingDownload);
}

using UploadEntry = RegisteredEntry<Softphone::Messaging::MediaUpload::Registry>;
using DownloadEntry = RegisteredEntry<Softphone::Messaging::MediaDownload::Registry>;

// Agents are locals of the test bodies, so they are destroyed before the engine, the log and the
// journal they refer to.
struct AgentBaseFixture : ::testing::Test
{
    // The journal belongs to the engine member, which is already constructed when this body runs.
    AgentBaseFixture() { mediaJournal = &engine.context.messaging->journal; }
    // The body runs before the members are destroyed, so the global never points into a dead
    // engine.
    ~AgentBaseFixture() override { mediaJournal = nullptr; }

    Journal& journal() { return engine.context.messaging->journal; }
    // Every agent made here has the id "a1", which the expected notifications and the stored
    // messages of the tests rely on. An update has to pass a whole new account with the same id.
    std::unique_ptr<TestAgent> makeAgent(const Values& values = {}, const std::vector<std::string>& children = {})
    {
        auto agent = std::make_unique<TestAgent>(engine, engine.account("a1", values, children));
        // Attached after construction, so the log holds only what is raised from here on.
        log.attach(*agent);
        // The start's migrations query the history too; the tests count the agent's queries.
        engine.context.history->eventFilters.clear();
        return agent;
    }

    // Declared first, hence set up before the engine and undone after it. The exact journals that
    // tests compare leave room only for media agents from entries they register themselves.
    WithoutBuiltInMediaAgents mediaRegistries;
    Engine engine;
    NotificationLog log;
};

// 9 and -1 lie just outside the range at either end, so the fallback text is checked on both
// sides.
TEST(AgentStateNames, EveryValueHasItsNameAndOthersAreInvalid)
{
    const std::vector<std::pair<int32_t, std::string>> cases = {
        {0, "None"},        {1, "Discovering"}, {2, "NotRegistered"}, {3, "PushHandshake"},
        {4, "Registering"}, {5, "Registered"},  {6, "Unregistering"}, {7, "Unauthorized"},
        {8, "Error"},       {9, "!!Invalid!!"}, {-1, "!!Invalid!!"},
    };
    for (const auto& [value, name] : cases)
        EXPECT_EQ(text(stateName(AgentState(value))), name) << value;
}

// The account is replaced between the listeners and the end of updateAccount. In the second case
// the listener is passed "new" as the next title while getAccount still answers "old"; after the
// call it answers "new", which the third case then starts from.
TEST_F(AgentBaseFixture, UpdateAccountRunsListenersOnTheOldAccountThenRefreshes)
{
    auto agent = makeAgent({{"title", "old"}});
    struct Case
    {
        std::string title;
        std::string seen;
    };
    // The listener sees the previous account, the next, whether they are equal, and what the agent holds.
    const std::vector<Case> cases = {
        {"old", "old>old same, held old"},
        {"new", "old>new changed, held old"},
        {"new", "new>new same, held new"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> seen;
        // The closure refers to this round's `seen`, so it must be replaced before the next
        // update; setting it again under the same owner does that. The single expected entry also
        // shows that listeners run when the account is equal to the old one.
        agent->setAccountChangedListener(this, [&](const Account* previous, const Account& next, bool unchanged) {
            seen.push_back((previous ? text(previous->title) : "none") + ">" + text(next.title) +
                           (unchanged ? " same" : " changed") + ", held " + text(agent->getAccount().title));
        });
        journal().clear();
        ASSERT_TRUE(agent->updateAccount(engine.account("a1", {{"title", c.title}})));
        EXPECT_EQ(seen, std::vector<std::string>({c.seen}));
        EXPECT_EQ(text(agent->getAccount().title), c.title);
        // Holds for the unchanged account too: the journal was emptied in this round, so an update
        // to an equal account still refreshes the features.
        EXPECT_EQ(journal().front(), "registration") << "refresh ran after the listeners";
    }
}

// The new title differs as well, so an update applied in part would show in the last check, and a
// listener or a refresh started too early in the ones before it.
TEST_F(AgentBaseFixture, AnInvalidAccountChangesNothing)
{
    auto agent = makeAgent({{"title", "kept"}});
    int listened = 0;
    agent->setAccountChangedListener(this, [&](const Account*, const Account&, bool) { ++listened; });
    journal().clear();
    EXPECT_FALSE(agent->updateAccount(engine.account("a1", {{"title", "other"}, {"invalid", "1"}})));
    EXPECT_EQ(listened, 0);
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(text(agent->getAccount().title), "kept");
}

TEST_F(AgentBaseFixture, RefreshRunsTheFeaturesThenTheTransportsThenTheMediaAgents)
{
    FakeMessagingFactory& messaging = *engine.context.messaging;
    messaging.outgoing = messaging.incoming = messaging.group = FakeMessagingFactory::sip;
    // The null predicate puts no condition on the account. The entries are declared ahead of the
    // agent, so they are destroyed after it.
    const UploadEntry upload(Softphone::Messaging::MediaUpload::registry(), {0, nullptr, &makeUpload<1, true>});
    const DownloadEntry download(Softphone::Messaging::MediaDownload::registry(), {0, nullptr, &makeDownload});
    auto agent = makeAgent();
    // The getters make the transports on demand. Without these calls the refresh would have no
    // transport to update.
    ASSERT_NE(agent->getOutgoingMessagingTransport(), nullptr);
    ASSERT_NE(agent->getIncomingMessagingTransport(), nullptr);
    ASSERT_NE(agent->getGroupManagementTransport(), nullptr);
    // The first refresh creates the media agents. Clearing the journal after it leaves only what a
    // refresh does to agents that already exist, hence "updated" for both.
    agent->refresh();
    journal().clear();
    agent->refresh();
    EXPECT_EQ(journal(), Journal({"registration", "relay", "gsm", "smart contacts", "balance", "token reporter",
                                  "notification reporter", "outgoing sip updated", "incoming sip updated",
                                  "group sip updated", "upload 1 updated", "download updated"}));
}

// Replacement takes two steps: a refresh deletes a transport whose kind no longer matches the
// factory's answer, and the getter makes the new one when it is next called.
TEST_F(AgentBaseFixture, ATransportOfAnotherKindIsRebuiltByTheNextGetter)
{
    FakeMessagingFactory& messaging = *engine.context.messaging;
    messaging.outgoing = messaging.incoming = FakeMessagingFactory::sip;
    auto agent = makeAgent();
    Softphone::Messaging::OutgoingTransport::Base* first = agent->getOutgoingMessagingTransport();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(agent->getOutgoingMessagingTransport(), first) << "made once";
    ASSERT_NE(agent->getIncomingMessagingTransport(), nullptr);
    EXPECT_TRUE(agent->isMessagingConfigured());

    // One transport changes its kind and the other is switched off. The refresh treats them alike,
    // deleting both and making neither.
    messaging.outgoing = FakeMessagingFactory::http;
    messaging.incoming = nullptr;
    journal().clear();
    agent->refresh();
    EXPECT_EQ(journal(), Journal({"registration", "relay", "gsm", "smart contacts", "balance", "token reporter",
                                  "notification reporter", "outgoing sip deleted", "incoming sip deleted"}));
    ASSERT_NE(agent->getOutgoingMessagingTransport(), nullptr);
    EXPECT_EQ(messaging.lastOutgoing->made, FakeMessagingFactory::http);
    EXPECT_EQ(agent->getIncomingMessagingTransport(), nullptr);

    // No refresh comes between this line and the check, so the answer follows what the factory
    // offers now and not what the agent set up earlier.
    messaging.outgoing = nullptr;
    EXPECT_FALSE(agent->isMessagingConfigured());
}

TEST_F(AgentBaseFixture, MediaAgentsComeFromTheRegistriesInOrder)
{
    using namespace Softphone::Messaging;
    // The first number is the priority and the higher goes first. Entries 2 and 3 tie at 5 and are
    // tried in the order they were registered: 2 declines, 3 makes the agent, and 1, at priority
    // 1, is not tried.
    const UploadEntry low(MediaUpload::registry(), {1, &uploadAccepts, &makeUpload<1, true>});
    const UploadEntry tieNothing(MediaUpload::registry(), {5, &uploadAccepts, &makeUpload<2, false>});
    const UploadEntry tieMakes(MediaUpload::registry(), {5, &uploadAccepts, &makeUpload<3, true>});
    const DownloadEntry download(MediaDownload::registry(), {0, &downloadAccepts, &makeDownload});

    auto agent = makeAgent();
    EXPECT_EQ(journal(), Journal()) << "made by the first refresh";
    agent->refresh();
    EXPECT_EQ(journal(), Journal({"registration", "relay", "gsm", "smart contacts", "balance", "token reporter",
                                  "notification reporter", "upload 2 tried", "upload 3 tried", "download made"}));
    ASSERT_NE(agent->getMediaUploadAgent(), nullptr);
    ASSERT_NE(agent->getMediaDownloadAgent(), nullptr);

    // The upload agent goes when no entry accepts the account; the download agent is never tested.
    journal().clear();
    // The seven features refresh first and fill the front of the journal, so only the last two
    // entries, those of the media agents, are compared.
    ASSERT_TRUE(agent->updateAccount(engine.account("a1", {{"noUpload", "1"}})));
    EXPECT_EQ(agent->getMediaUploadAgent(), nullptr);
    EXPECT_EQ(std::vector<std::string>(journal().end() - 2, journal().end()),
              Journal({"upload 3 deleted", "download updated"}));

    // The winner of the tie is tried first at the next creation.
    journal().clear();
    ASSERT_TRUE(agent->updateAccount(engine.account("a1")));
    EXPECT_EQ(std::vector<std::string>(journal().end() - 2, journal().end()),
              Journal({"upload 3 tried", "download updated"}));
}

// The same progress object goes through both agents, so the word before the 7 comes from the path
// it took and shows that uploads and downloads raise separate notifications.
TEST_F(AgentBaseFixture, MediaAgentsForwardTheirReportsToTheNotifications)
{
    using namespace Softphone::Messaging;
    const UploadEntry upload(MediaUpload::registry(), {0, nullptr, &makeUpload<1, true>});
    const DownloadEntry download(MediaDownload::registry(), {0, nullptr, &makeDownload});
    auto agent = makeAgent();
    agent->refresh();
    AgentBase::Event::AttachmentProgressInfo progress;
    progress.transferred = 7;
    agent->getMediaUploadAgent()->onProgress(progress);
    agent->getMediaDownloadAgent()->onProgress(progress);
    AgentBase::Event::AttachmentInfo finished;
    finished.attachmentId = 2;
    agent->getMediaDownloadAgent()->onFinished(finished);
    EXPECT_EQ(log.entries, std::vector<std::string>({"upload 7", "download 7", "finished 2"}));
}

TEST_F(AgentBaseFixture, FetchingWithoutAnIncomingTransportDropsTheCompletionUncalled)
{
    auto agent = makeAgent();
    // Each living copy of the closure holds a copy of this pointer. A count back at 1 means that
    // no copy of the completion is left, which an uncalled flag alone could not show.
    auto sentinel = std::make_shared<int>(0);
    bool called = false;
    qor::auto_ptr<Softphone::Messaging::CancelableHandle> handle =
        agent->fetchMessages([sentinel, &called](const auto&) { called = true; });
    EXPECT_FALSE(handle);
    EXPECT_EQ(sentinel.use_count(), 1) << "the completion was destroyed";
    EXPECT_FALSE(called);

    engine.context.messaging->incoming = FakeMessagingFactory::sip;
    handle = agent->fetchMessages([sentinel, &called](const auto&) { called = true; });
    ASSERT_TRUE(handle);
    ASSERT_EQ(engine.context.messaging->lastIncoming->completions.size(), 1u);
    EXPECT_FALSE(called);
    // The fake transport keeps the completion instead of running it, so the test can look at the
    // time between request and answer before giving the answer here.
    engine.context.messaging->lastIncoming->completions[0]({true, 3});
    EXPECT_TRUE(called);
}

TEST_F(AgentBaseFixture, IncomingComposingInfoReachesItsNotification)
{
    engine.context.messaging->incoming = FakeMessagingFactory::sip;
    auto agent = makeAgent();
    Softphone::Messaging::InboundComposingInfo info;
    info.party.currentTransportUri = "bob";
    Softphone::Messaging::IncomingTransport::Base* transport = agent->getIncomingMessagingTransport();
    // The test calls the callback in place of a transport that received something, so the agent
    // must have set it by the time the getter returned.
    transport->mComposingCallback(*transport, info);
    EXPECT_EQ(log.entries, std::vector<std::string>({"composing bob"}));
}

// A stored message of the account carrying one attribute.
void putMessage(FakeEventHistory& history, uint32_t id, const char* account, const char* key, const char* body)
{
    // The id doubles as the timestamp, so a larger id is a newer message, and storing the same id
    // again replaces the row.
    Softphone::EventHistory::test::TestStorage::EventRow row;
    row.type = Softphone::EventHistory::EventType::message;
    row.direction = Softphone::EventHistory::Direction::incoming;
    row.timestamp = id;
    row.accountId = qor::string(account);
    row.attributes.set(qor::array_const_ref<char>(key), Softphone::EventHistory::Attribute{0, qor::string(body)});
    history.events[id] = row;
}

// Rows 1 to 3 are due. Row 4 belongs to another account and row 5 carries a key that is not
// pending, so neither may appear. The delivered pass gives 3 then 1, the displayed pass gives 2;
// the number in the journal text is the kind, 1 for delivered and 2 for displayed.
TEST_F(AgentBaseFixture, PendingNotificationsOfTheAccountAreSentAgain)
{
    FakeEventHistory& history = *engine.context.history;
    engine.context.messaging->outgoing = FakeMessagingFactory::sip;
    auto agent = makeAgent();
    ASSERT_NE(agent->getOutgoingMessagingTransport(), nullptr);
    Journal& journal = engine.context.messaging->journal;
    putMessage(history, 1, "a1", "pendingDeliveredDnInfo", "d1");
    putMessage(history, 2, "a1", "pendingDisplayedDnInfo", "p2");
    putMessage(history, 3, "a1", "pendingDeliveredDnInfo", "d3");
    putMessage(history, 4, "a2", "pendingDeliveredDnInfo", "other account");
    putMessage(history, 5, "a1", "displayedDnInfo", "not viewed yet");
    journal.clear();

    agent->resendPendingNotifications();
    EXPECT_EQ(journal, std::vector<std::string>({"outgoing sip notification 1 d3", "outgoing sip notification 1 d1",
                                                 "outgoing sip notification 2 p2"}))
        << "delivered ones first, newest first";
    // makeAgent emptied the filters, so these two come from the one call above: a query for each
    // kind.
    ASSERT_EQ(history.eventFilters.size(), 2u);
    EXPECT_EQ(text(*history.eventFilters[0].accountId), "a1");
    EXPECT_EQ(text(history.eventFilters[1].withAttributes[0].key), "pendingDisplayedDnInfo");
    EXPECT_TRUE(agent->pendingCheck()) << "notifications were found";

    // Neither kind left: the flag clears and later calls ask nothing.
    history.events.clear();
    // The flag was still set, so this pass asks twice more, 2 + 2 = 4, and finds nothing. That
    // clears the flag, and the next call leaves the count at 4.
    agent->resendPendingNotifications();
    EXPECT_EQ(history.eventFilters.size(), 4u);
    EXPECT_FALSE(agent->pendingCheck());
    agent->resendPendingNotifications();
    EXPECT_EQ(history.eventFilters.size(), 4u);
}

TEST_F(AgentBaseFixture, AFailedNotificationIsSentAgainTenSecondsLaterOnce)
{
    FakeEventHistory& history = *engine.context.history;
    engine.context.messaging->outgoing = FakeMessagingFactory::sip;
    auto agent = makeAgent();
    Softphone::Messaging::OutgoingTransport::Base* transport = agent->getOutgoingMessagingTransport();
    ASSERT_NE(transport, nullptr);
    // A new agent starts with the flag set. A pass over the empty history clears it, so that the
    // failures below are what sets it again.
    agent->resendPendingNotifications();
    ASSERT_FALSE(agent->pendingCheck());
    history.eventFilters.clear();

    using Type = Softphone::EventHistory::MessageEvent::DeliveryNotificationType;
    putMessage(history, 1, "a1", "pendingDeliveredDnInfo", "d1");
    // The last argument reports failure. The second one arrives while the resend for the first is
    // still waiting and must not schedule another: one pass makes 2 queries, two would make 4.
    transport->onNotificationSent(FakeEventHistory::message(), Type::delivered, false);
    transport->onNotificationSent(FakeEventHistory::message(), Type::displayed, false);
    EXPECT_TRUE(agent->pendingCheck());
    engine.advance(9999ms);
    EXPECT_TRUE(history.eventFilters.empty());
    engine.advance(1ms);
    EXPECT_EQ(history.eventFilters.size(), 2u) << "one pass for both failures";
    // Message 1 is still stored as pending, yet no further pass follows: a resend is scheduled by
    // a reported failure, not by what the last pass found.
    engine.advance(20000ms);
    EXPECT_EQ(history.eventFilters.size(), 2u);

    // Without communication nothing is asked and the flag stays.
    engine.controller.communicates = false;
    // The timer still runs out after ten seconds, but the pass ends before its queries. Keeping
    // the flag set is what lets a later pass pick the notification up.
    transport->onNotificationSent(FakeEventHistory::message(), Type::delivered, false);
    engine.advance(10000ms);
    EXPECT_EQ(history.eventFilters.size(), 2u);
    EXPECT_TRUE(agent->pendingCheck());
}

TEST_F(AgentBaseFixture, DestroyingTheAgentCancelsItsPendingResend)
{
    engine.context.messaging->outgoing = FakeMessagingFactory::sip;
    auto agent = makeAgent();
    agent->getOutgoingMessagingTransport()->onNotificationSent(
        FakeEventHistory::message(), Softphone::EventHistory::MessageEvent::DeliveryNotificationType::delivered, false);
    // Destroyed with the resend still waiting; twenty seconds is twice its delay, so a task that
    // survived the agent would have run and left queries behind.
    agent.reset();
    engine.advance(20000ms);
    EXPECT_TRUE(engine.context.history->eventFilters.empty());
}

// An entry of every day, all day.
const std::string alwaysOn = "<doNotDisturb gmtOffsetInMinutes=\"0\"><dndEntry><from>00:00</from><to>23:59</to>"
                             "<weekdays>127</weekdays></dndEntry></doNotDisturb>";

TEST_F(AgentBaseFixture, DoNotDisturbFollowsTheFlagsAndTheBusinessSchedules)
{
    struct Case
    {
        std::string globalImmediate;
        std::string accountImmediate;
        std::string business;
        bool schedule;
        bool expected;
    };
    // Either immediate flag is enough by itself. A schedule counts only together with the business
    // flag: the second case has the schedule alone and the fifth the flag alone, and both expect
    // false, while the last has both.
    const std::vector<Case> cases = {
        {"0", "0", "0", false, false}, {"0", "0", "0", true, false},  {"1", "0", "0", false, true},
        {"0", "1", "0", false, true},  {"0", "0", "1", false, false}, {"0", "0", "1", true, true},
    };
    for (const Case& c : cases) {
        engine.setPreferences({{"immediateDnd", c.globalImmediate}, {"isBusiness", c.business}});
        TestAgent agent(engine,
                        engine.account("a1", {{"immediateDnd", c.accountImmediate}},
                                       c.schedule ? std::vector<std::string>{alwaysOn} : std::vector<std::string>{}));
        EXPECT_EQ(agent.isDoNotDisturb(), c.expected)
            << c.globalImmediate << c.accountImmediate << c.business << c.schedule;
    }
}

// Of the four checks, the first finds the state still off, the second sees it turn on, the third
// sees no change and the fourth sees it turn off. The entry names the account and not the new
// state, so on and off read the same.
TEST_F(AgentBaseFixture, PeriodicCheckRaisesDoNotDisturbOncePerChange)
{
    auto agent = makeAgent();
    agent->periodicCheck();
    EXPECT_TRUE(log.entries.empty());
    engine.setPreferences({{"immediateDnd", "1"}});
    agent->periodicCheck();
    agent->periodicCheck();
    EXPECT_EQ(log.entries, std::vector<std::string>({"dnd a1"}));
    engine.setPreferences({{"immediateDnd", "0"}});
    agent->periodicCheck();
    EXPECT_EQ(log.entries, std::vector<std::string>({"dnd a1", "dnd a1"}));
    EXPECT_EQ(std::count(journal().begin(), journal().end(), "provisioning checked"), 4);
}

TEST_F(AgentBaseFixture, RemovingTheAccountTurnsItOff)
{
    auto agent = makeAgent({{"icm", "push"}, {"needsRegistrationToCallOut", "1"}, {"smartContactsEnabled2", "1"}});
    // Confirms that the flag was read as set; otherwise the later check that it is false would
    // prove nothing.
    ASSERT_TRUE(agent->getAccount().needsRegistrationToCallOut);
    journal().clear();
    agent->onAccountRemoved();
    const Account& account = agent->getAccount();
    EXPECT_EQ(text(account.property("icm")), "off");
    EXPECT_EQ(account.incomingCallsMode, Softphone::IncomingCallsMode::off);
    EXPECT_FALSE(account.needsRegistrationToCallOut);
    EXPECT_FALSE(account.smartContactsEnabled);
    EXPECT_FALSE(account.readFlag("smartContactsEnabled2", true));
    // Presence and the removal report come before the refresh that the switched-off account
    // brings, so both hooks run ahead of the features.
    EXPECT_EQ(Journal(journal().begin(), journal().begin() + 3),
              Journal({"presence detached", "removal reported", "registration"}));
}

TEST_F(AgentBaseFixture, TheDomainIsTheHostNameElseItsNumericText)
{
    // The port is dropped in each form that has one. The IPv6 host also loses its brackets, is
    // written in upper case, and has "::" spelled out: three groups are given, so five zeros fill
    // it up to eight.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"sip.example.com:5061", "sip.example.com"},
        {"[2001:db8::1]:5060", "2001:DB8:0:0:0:0:0:1"},
        {"192.0.2.7", "192.0.2.7"},
    };
    for (const auto& [host, domain] : cases) {
        TestAgent agent(engine, engine.account("a1", {{"host", host}}));
        EXPECT_EQ(text(agent.getDomain()), domain) << host;
    }
}

TEST_F(AgentBaseFixture, ListenersMayRemoveThemselvesAndOthersDuringOneFanOut)
{
    auto agent = makeAgent();
    std::vector<std::string> ran;
    int owners[3] = {};
    // Owner order is address order: the array's elements in turn.
    agent->setSettingsChangedListener(&owners[0], [&] {
        // The entry is written before the removal, so the listener needs none of its captures once
        // it has taken itself out.
        ran.push_back("first");
        agent->removeSettingsChangedListener(&owners[0]);
    });
    agent->setSettingsChangedListener(&owners[1], [&] {
        ran.push_back("second");
        // Takes out the third listener before its turn, so that one never runs. In the second
        // fan-out the same call names an owner that is already gone and must do no harm.
        agent->removeSettingsChangedListener(&owners[2]);
    });
    agent->setSettingsChangedListener(&owners[2], [&] { ran.push_back("third"); });
    agent->notifySettingsChanged();
    EXPECT_EQ(ran, std::vector<std::string>({"first", "second"}));
    ran.clear();
    agent->notifySettingsChanged();
    EXPECT_EQ(ran, std::vector<std::string>({"second"}));
}

TEST_F(AgentBaseFixture, NetworkChangesReachTheListenersThenThePendingNotificationsThenTheFeatures)
{
    engine.context.messaging->outgoing = FakeMessagingFactory::sip;
    auto agent = makeAgent();
    ASSERT_NE(agent->getOutgoingMessagingTransport(), nullptr);
    agent->setNetworkChangedListener(this, [&](Softphone::Network::Type type, const auto&) {
        journal().push_back("network " + std::to_string(int(type)));
    });
    journal().clear();
    // The history is empty, so the resend writes nothing to the journal and shows only as the two
    // queries counted below. WiFi has the numeric value 2, hence "network 2".
    agent->notifyNetworkChanged(Softphone::Network::Type::WiFi, {});
    EXPECT_EQ(Journal(journal().begin(), journal().begin() + 2), Journal({"network 2", "registration"}));
    EXPECT_EQ(engine.context.history->eventFilters.size(), 2u) << "the delivered and the displayed ones";
}
} // namespace
