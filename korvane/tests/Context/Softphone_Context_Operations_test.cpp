/*
 * Runs the engine context's operations on accounts, calls, add-ons, rate checks, invitations and
 * tracking, and shows that its virtual operations can be overridden. In most tests an Engine
 * supplies a running context, the test puts recording or counting parts into it, calls one
 * operation and reads the settings, the counters or the log. The last test works on a context that
 * is never initialised: its overrides add their names to one list, which is compared with the
 * order of the calls. An operation added to that table therefore needs an override, a call and an
 * expected name, the last two at the same position.
 */
#include "Registrator_TestEngine.h"
#include "Registrator_TestFeatureAgent.h"

#include "Account/Account_Xml.h"
#include "Bridge/Rtp_Bridge_ControllerBase.h"
#include "Bridge/Rtp_Bridge_SubControllerHost.h"
#include "Call/Call_Handler.h"
#include "Contacts/Contacts_SmartContactsInterface.h"
#include "Contacts/Contacts_Source.h"
#include "Context/Softphone_Context.h"
#include "Context_TestParts.h"
#include "CountryCode/CountryCode_Detector.h"
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_LegacyImporter.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "PreferenceKeys_TestContainer.h"
#include "Product/Product_Tracker.h"
#include "SSO/Sso_AgentBase.h"
#include "Tones/ToneGenerator_Base.h"
#include "WebService/WebService_ChimeClient.h"
#include "WebService/WebService_RateChecker.h"
#include "core/qor_message_loop.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using Call::test::TestCall;
using Registrator::test::Engine;
using Registrator::test::text;
using Agent = Registrator::test::FeatureAgent<>;

// Reads the stored settings, not an account object a test may hold, so it shows what an operation
// has written there. A missing account gives its own text and cannot be mistaken for an empty
// value.
std::string valueOf(PreferenceKeys::Settings& settings, const std::string& id, const char* key)
{
    const qor::xml::tree* account = settings.findAccount(Registrator::test::ref(id));
    return account ? text(account->children.get(key).text) : "<no account>";
}

// Who each follower was handed, in turn; "-" for none.
struct Followers
{
    // The two lists are kept apart, so that a test can see that a tracker and the chime client
    // were each told, and how often.
    std::vector<std::string> trackers;
    std::vector<std::string> chime;
};
// Turns a null agent into "-", which records "nobody is active" as an entry of its own. Being told
// of no agent thus differs from not being told at all.
std::string nameOf(Registrator::AgentBase* agent)
{
    return agent ? text(agent->getId()) : "-";
}
// Notes the agent's id at the moment of the call and keeps no pointer to the agent. The log
// belongs to the test and is held by reference, since the tracker itself is handed over to the
// context.
struct FollowingTracker : Softphone::Tracking::Tracker
{
    explicit FollowingTracker(Followers& log) : followers(log) {}
    void followAgent(Registrator::AgentBase* agent) override { followers.trackers.push_back(nameOf(agent)); }
    Followers& followers;
};
// The same for the chime client, which the context holds apart from the list of trackers and has
// to tell separately.
struct FollowingChime : Softphone::ChimeClient
{
    explicit FollowingChime(Followers& log) : followers(log) {}
    void followAgent(Registrator::AgentBase* agent) override { followers.chime.push_back(nameOf(agent)); }
    Followers& followers;
};

// A callback that counts the copies of it alive, so that a test sees whether it was let go.
struct CountedCallback
{
    // Each living copy of a callback from make() shares this token, so its reference count tells
    // how many there are.
    std::shared_ptr<int> token = std::make_shared<int>(0);
    // The struct's own reference is taken off: 0 means that no callback is left, 1 that exactly
    // one copy is still held somewhere.
    long held() const { return token.use_count() - 1; }
    // The signature is chosen by the caller, and the lambda takes any arguments, so one helper
    // serves both the rate check and the invitation. The token is captured by value; a capture by
    // reference would add nothing to the count.
    template <typename Signature>
    qor::callback<Signature> make() const
    {
        // The lambda has to own the token for as long as it lives, even if it is never called;
        // held() looks at the owners, not at the number stored in the token.
        return [held = token](auto&&...) { ++*held; };
    }
};

// Terminated and Error are the final states; a call in Ringing or Established is enough to make
// the answer false.
TEST(ContextOperations, NoLiveCallsCountsTheCallsOfEveryGroupThatAreNotFinal)
{
    Engine engine;
    TestCall ended("a", Call::State::Terminated), failed("a", Call::State::Error), ringing("b", Call::State::Ringing),
        talking("b", Call::State::Established);
    using Groups = std::vector<std::vector<Call::Base*>>;
    // The rows cover what a shortened loop would miss: a live call that stands only in the second
    // group, and one that follows a final call within the same group. No group and empty groups
    // both count as no live calls.
    const std::vector<std::tuple<const char*, Groups, bool>> cases = {
        {"no group", {}, true},
        {"empty groups", {{}, {}}, true},
        {"only final calls", {{&ended}, {&failed, &ended}}, true},
        {"a ringing call in the second group", {{&ended}, {&ringing}}, false},
        {"an established call beside final ones", {{&failed, &talking}}, false},
    };
    for (const auto& [name, groups, none] : cases) {
        // Replaces the groups of the row before, so the rows do not add up.
        engine.context.callRepository->groups = groups;
        EXPECT_EQ(engine.context.hasNoLiveCalls(), none) << name;
    }
}

// Without matching rules only numbers dialled with "+" are recognised; the quick-dial "curi" of those stays theirs.
TEST(ContextOperations, TheCountryCodeDetectorIsMadeOnceWithTheDefaultIddMap)
{
    Engine engine;
    engine.context.createCountryCodeDetector();
    Softphone::CountryCode::Detector* made = engine.context.getCountryCodeDetector();
    ASSERT_NE(made, nullptr);
    // A second call must keep the detector that is there. A new one would leave the pointer held
    // above, and anyone else's, leading to the old object.
    engine.context.createCountryCodeDetector();
    EXPECT_EQ(engine.context.getCountryCodeDetector(), made);
    EXPECT_EQ(text(Softphone::CountryCode::getInternationalNumber("+420601234567", *made)), "+420601234567");
    // Ten digits without a "+" give an empty text: the detector does not guess a country for them.
    EXPECT_EQ(text(Softphone::CountryCode::getInternationalNumber("2125550147", *made)), "");
    Softphone::CountryCode::CountryInfo info;
    // The leading 1 is split off as the country code, and the other ten digits are grouped as 212,
    // 555 and 0147.
    ASSERT_TRUE(made->detect("+12125550147", info, nullptr));
    EXPECT_EQ(text(info.formatted), "+1 (212) 555-0147");
}

// An add-on is written into the stored accounts, and the agents are told once for the whole
// operation, however many accounts it touched.
TEST(ContextOperations, AnAddonIsAppliedToEveryAccountThenTheAgentsUpdateOnce)
{
    Engine engine;
    Registrator::test::CountingAgents& agents = engine.context.useCountingAgents();
    // Account "one" has 107 in neither list and "two" has it in both, at different places. Adding
    // it without looking would show up as a duplicate in "two".
    engine.storeAccount("one", {{"codecOrder", "0,8"}, {"codecOrder3G", "8"}});
    engine.storeAccount("two", {{"codecOrder", "107,0"}, {"codecOrder3G", "0,107"}});
    const int saves = engine.context.settingsSaves();

    // An unknown add-on answers false before anything is changed: the codec order stays, and the
    // agents are not told.
    EXPECT_FALSE(engine.context.applyAddonToAccounts("addon.other"));
    EXPECT_EQ(valueOf(engine.settings(), "one", "codecOrder"), "0,8");
    EXPECT_EQ(agents.updates, 0);

    EXPECT_TRUE(engine.context.applyAddonToAccounts("addon.amrwb"));
    // The new codec goes to the end, so "0,8" becomes "0,8,107" and the order chosen before keeps
    // its priority.
    EXPECT_EQ(valueOf(engine.settings(), "one", "codecOrder"), "0,8,107");
    // The 3G list is extended on its own terms: "8" becomes "8,107" and does not take over the 0
    // from the other list.
    EXPECT_EQ(valueOf(engine.settings(), "one", "codecOrder3G"), "8,107");
    EXPECT_EQ(valueOf(engine.settings(), "two", "codecOrder"), "107,0") << "already there";
    EXPECT_EQ(valueOf(engine.settings(), "two", "codecOrder3G"), "0,107");
    EXPECT_EQ(agents.updates, 1);

    EXPECT_TRUE(engine.context.applyAddonToAccounts("addon.zrtp"));
    for (const char* id : {"one", "two"}) {
        EXPECT_EQ(valueOf(engine.settings(), id, "zrtpOutgoing"), "enabled") << id;
        EXPECT_EQ(valueOf(engine.settings(), id, "zrtpIncoming"), "enabled") << id;
    }
    // One more update for the second add-on. Counted per account, the two add-ons would have made
    // four.
    EXPECT_EQ(agents.updates, 2);
    // The count has not moved since before the first add-on, so the operation does not save by
    // itself.
    EXPECT_EQ(engine.context.settingsSaves(), saves) << "the settings' commit saves them";
}

TEST(ContextOperations, TheEnabledAddonsAreAppliedToOneAccount)
{
    // Only the value "1" switches an add-on on. The last row has "0" for one and "true" for the
    // other, and both stay off. Each add-on changes its own keys: amrwb turns "0,8" into "0,8,107"
    // and leaves ZRTP alone, zrtp does the reverse.
    const std::vector<std::tuple<const char*, const char*, const char*, const char*>> cases = {
        // add-on element, codec order, ZRTP outgoing
        {"", "", "0,8", "<none>"},
        {"amrwb", R"(<addon.amrwb value="1"/>)", "0,8,107", "<none>"},
        {"zrtp", R"(<addon.zrtp value="1"/>)", "0,8", "enabled"},
        {"off", R"(<addon.amrwb value="0"/><addon.zrtp value="true"/>)", "0,8", "<none>"},
    };
    for (const auto& [name, addons, codecs, zrtp] : cases) {
        // A new engine for each row, because the add-ons are written into its settings and would
        // otherwise stay for the next one.
        Engine engine;
        qor::xml::tree parsed;
        ASSERT_TRUE(parsed.parse(Registrator::test::ref(std::string("<addons>") + addons + "</addons>"))) << name;
        // Put straight into the settings tree, where the context looks for them; no provisioning
        // step is involved.
        engine.settings().getTree()["addons"] = parsed;
        // The account object returned here is the one that gets changed, and the checks read it
        // directly. This test says nothing about the copy in the settings.
        Softphone::Account::Xml account = engine.storeAccount("a", {{"codecOrder", "0,8"}});
        engine.context.applyAddonsToAccount(account);
        EXPECT_EQ(text(account.children.get("codecOrder").text), codecs) << name;
        const std::string outgoing = text(account.children.get("zrtpOutgoing").text);
        EXPECT_EQ(outgoing.empty() ? "<none>" : outgoing, zrtp) << name;
    }
}
// Removing an account leads to one save, one update of the agents and one call to each follower,
// with the agent that is active afterwards.
TEST(ContextOperations, RemovingAnAccountSavesOnceAndTheFollowersTakeTheNewActiveAgent)
{
    Engine engine;
    Registrator::test::CountingAgents& agents = engine.context.useCountingAgents();
    Followers followers;
    qor::auto_ptr<Softphone::Tracking::TrackerList> trackers(new Softphone::Tracking::TrackerList);
    trackers->add(qor::auto_ptr<Softphone::Tracking::Tracker>(new FollowingTracker(followers)));
    // The context takes over the list and the tracker in it; the test keeps only the log they
    // write to.
    engine.context.setTrackers(std::move(trackers));
    engine.context.setChime(qor::auto_ptr<Softphone::ChimeClient>(new FollowingChime(followers)));
    engine.storeAccount("first");
    engine.storeAccount("second");
    // The account that goes first is made the active one, so that its removal forces a choice of a
    // new active account.
    ASSERT_TRUE(engine.settings().setActiveAccount("second"));
    Agent first(engine, engine.account("first")), second(engine, engine.account("second"));
    // The agents the counting object can find. Without them the followers would be told "-"
    // although the account "first" is still there.
    agents.found = {&first, &second};
    const int saves = engine.context.settingsSaves();

    // An id that is not stored must have no effect: no account goes, nothing is saved, and no
    // follower hears of it.
    engine.context.removeAccount("unknown");
    EXPECT_EQ(engine.settings().getAccountCount(), 2);
    EXPECT_EQ(agents.updates, 0);
    EXPECT_EQ(engine.context.settingsSaves(), saves);
    EXPECT_TRUE(followers.trackers.empty());

    engine.context.removeAccount("second");
    EXPECT_EQ(engine.settings().findAccount("second"), nullptr);
    EXPECT_EQ(agents.updates, 1);
    EXPECT_EQ(engine.context.settingsSaves(), saves + 1);
    // Exactly one entry: the follower hears of the new agent and gets no "-" in between while the
    // old account goes.
    EXPECT_EQ(followers.trackers, std::vector<std::string>{"first"});
    EXPECT_EQ(followers.chime, std::vector<std::string>{"first"});

    // The last account goes: nobody is active.
    engine.context.removeAccount("first");
    EXPECT_EQ(followers.trackers, (std::vector<std::string>{"first", "-"}));
    EXPECT_EQ(followers.chime, (std::vector<std::string>{"first", "-"}));
}

// A rate service that starts or refuses its queries as the test says, and never answers.
struct FakeChecker : Rate::Checker
{
    // Static, because the checker is made by a plain function that cannot carry anything of the
    // test. The value therefore outlives a single check, and a test has to set it before each one.
    static inline bool starts = true;
    // Collects the destinations of all checkers, in order, since each check makes a new object
    // that is gone when the check ends.
    static inline std::vector<std::string> destinations;

    FakeChecker() : Checker(0) {}
    // Notes the destination before answering, so a refused query appears in the list too. That
    // tells "the service was asked and refused" from "the service was never asked".
    bool start(qor::array_const_ref<char> destination) override
    {
        destinations.push_back(text(destination));
        return starts;
    }
    // The account "without" gets no checker, as with a service that is registered but has nothing
    // for this account. The context must then answer with no pending check.
    static qor::auto_ptr<Rate::Checker> make(const Registrator::Account& account)
    {
        if (account.id == "without")
            return {};
        return qor::auto_ptr<Rate::Checker>(new FakeChecker);
    }
};

// A check needs an agent for the account, a destination longer than the account's minimum, a
// checker from the factory and a service that starts. The rows take these away one at a time.
TEST(ContextOperations, ARateCheckStartsForALongEnoughDestinationOfAKnownAccount)
{
    Engine engine;
    Registrator::test::CountingAgents& agents = engine.context.useCountingAgents();
    const Rate::CheckerFactories::Registration entry{"Fake", nullptr, &FakeChecker::make};
    // Enters the fake service in the common list of factories, where the context looks. The entry
    // belongs to a local object, so it is tied to the body of this test.
    const Registrator::test::RegisteredEntry<Rate::CheckerFactories> registered(Rate::checkerFactories(), entry);
    Agent standard(engine, engine.account("standard")), without(engine, engine.account("without"));
    Registrator::Account longer = engine.account("longer");
    // The length has to exceed this number: with 4, "1234" does not start a check and "12345"
    // does. The standard account keeps its default, which refuses "12" and accepts "123".
    longer.rateCheckMinNumberLength = 4;
    Agent atFour(engine, longer);
    // "unknown" has no agent in this list, so its row fails on the lookup although the number is
    // long enough.
    agents.found = {&standard, &atFour, &without};

    const std::vector<std::tuple<const char*, const char*, const char*, bool, bool>> cases = {
        // account, destination, whether the service refuses, whether a check starts
        {"standard", "12", "", false, false},          {"standard", "123", "", false, true},
        {"longer", "1234", "", false, false},          {"longer", "12345", "", false, true},
        {"unknown", "12345", "", false, false},        {"without", "12345", "no checker", false, false},
        {"standard", "12345", "refused", true, false},
    };
    for (const auto& [account, destination, why, refuses, starts] : cases) {
        // Set anew for each row; only the last one makes the service refuse.
        FakeChecker::starts = !refuses;
        // Made inside the loop, so that each row starts its count at zero.
        CountedCallback callback;
        qor::auto_ptr<Softphone::Context::PendingRateCheck> pending =
            engine.context.checkRate(account, destination, callback.make<void(const Rate::Record&)>());
        const std::string label = std::string(account) + " " + destination + " " + why;
        EXPECT_EQ(bool(pending), starts) << label;
        // A started check holds exactly one copy of the callback. Where none starts, the count has
        // to be back at 0 as soon as checkRate() returns.
        EXPECT_EQ(callback.held(), starts ? 1 : 0) << label << ": a callback not handed on is let go";
        // Dropping the handle stands for a caller who loses interest before an answer comes. The
        // checker has to go with it and let go of the callback.
        pending.reset();
        EXPECT_EQ(callback.held(), 0) << label << ": the checker goes with its handle";
    }
    // "123" comes from the standard account, the first "12345" from the longer one and the second
    // from the refusal in the last row. The numbers that are too short, the unknown account and
    // the one without a checker never reached start().
    EXPECT_EQ(FakeChecker::destinations, (std::vector<std::string>{"123", "12345", "12345"}));
}

// An SSO agent whose token the test sets.
struct TokenAgent : Softphone::Sso::AgentBase
{
    // Neither of the two requests does anything, so the token changes only when a test sets it.
    bool requestToken() override { return false; }
    void renewToken() override {}
    // The call names the base class because this one-argument function hides the base's
    // setToken(), which takes a second argument.
    void setToken(const char* token) { AgentBase::setToken(token, 0); }
};

// The conditions are met one after another: first there is no agent, then an agent without a
// token, then a token but no text or no callback. Each refusal thus has one reason left that can
// explain it.
TEST(ContextOperations, InvitingFriendsNeedsATextACallbackAndAToken)
{
    Engine engine;
    using Done = void(const qor::string&, const qor::json::array&);
    CountedCallback callback;
    const qor::array<qor::string> friends = {qor::string("sip:friend@example.com")};
    EXPECT_FALSE(engine.context.inviteFriends("Join me", friends, callback.make<Done>())) << "no SSO agent";
    // A refused invitation must not keep the callback, or whatever it captured would live on with
    // it.
    EXPECT_EQ(callback.held(), 0);

    // The context becomes the owner in the next line; this plain pointer is kept to set the token
    // later and is valid while the context keeps the agent.
    TokenAgent* agent = new TokenAgent;
    engine.context.setSsoAgent(qor::auto_ptr<Softphone::Sso::AgentBase>(agent));
    EXPECT_FALSE(engine.context.inviteFriends("Join me", friends, callback.make<Done>())) << "no token";
    agent->setToken("token");
    EXPECT_FALSE(engine.context.inviteFriends("", friends, callback.make<Done>())) << "no text";
    EXPECT_FALSE(engine.context.inviteFriends("Join me", friends, {})) << "no callback";
    // The context here has no contact-sync address: a request that would go to no host does not start, and the
    // callback is let go.
    EXPECT_FALSE(engine.context.inviteFriends("Join me", friends, callback.make<Done>()));
    EXPECT_EQ(callback.held(), 0);
}

// The last argument becomes the level: true is logged as "account", false as "global".
TEST(ContextOperations, APreferenceChangeIsTrackedWithItsLevel)
{
    Engine engine;
    qor_test::incident_recorder recorder;
    engine.context.trackPreferenceChange("allowMessage", "1", true);
    engine.context.trackPreferenceChange("defaultCC", "44", false);
    std::vector<std::vector<std::string>> tracked;
    // The recorder takes entries of other domains as well, so only those of "Tracking" are
    // collected. The order is kept, which lets the final comparison check both changes at once.
    for (const qor_test::logged_entry& entry : recorder.entries())
        if (entry.domain == "Tracking") {
            EXPECT_EQ(entry.level, qor::incident::level::debug);
            tracked.push_back({entry.attribute("event"), entry.attribute("prefkey"), entry.attribute("prefkey_value"),
                               entry.attribute("prefkey_level")});
        }
    EXPECT_EQ(tracked, (std::vector<std::vector<std::string>>{{"prefkeyChange", "allowMessage", "1", "account"},
                                                              {"prefkeyChange", "defaultCC", "44", "global"}}));
}
// A context that overrides every operation of the table, each noting its name.
class EveryOperation : public Softphone::Context
{
public:
    // Builds a normal context from the given parts. While the base class is being constructed or
    // destroyed, virtual calls go to its own versions, so neither adds a name to the list.
    explicit EveryOperation(Parts parts) : Softphone::Context(qor::stable_string::intern("test.app"), std::move(parts))
    {
    }

    // This override stands in place of the whole start: none of the creation steps run from here,
    // and their names appear only when the test calls them. It declares no default for its
    // argument, so a call without one has to go through the base class.
    bool init(const qor::xml::tree&) override
    {
        reached.push_back("init");
        // Empty braces give the return type's default: false here, 0 for the numbers, an empty
        // text or a null pointer elsewhere. The test looks at the names only, so the values carry
        // no meaning.
        return {};
    }
    // These overrides count nothing. The object lives on the test's stack, so its end is decided
    // by the scope and not by addRef() and release().
    void addRef() noexcept override { reached.push_back("addRef"); }
    void release() noexcept override { reached.push_back("release"); }
    // A const operation that still has to note its name, which is why the list is mutable.
    int32_t refCount() const noexcept override
    {
        reached.push_back("refCount");
        return {};
    }
    // Like the other overrides of creation steps, this one does not call the base class. No part
    // is made, so a step can be called without the ones it would normally build on.
    bool createSettings() override
    {
        reached.push_back("createSettings");
        return {};
    }
    void createPreferenceKeys() override { reached.push_back("createPreferenceKeys"); }
    void createSettingsProviders() override { reached.push_back("createSettingsProviders"); }
    void onProvisioningDefaultsApplied() override { reached.push_back("onProvisioningDefaultsApplied"); }
    void createCommunicator() override { reached.push_back("createCommunicator"); }
    void createTrackingSettings() override { reached.push_back("createTrackingSettings"); }
    void createTrackers() override { reached.push_back("createTrackers"); }
    void createContactMatcher() override { reached.push_back("createContactMatcher"); }
    void createAgents() override { reached.push_back("createAgents"); }
    void createTonesFactory() override { reached.push_back("createTonesFactory"); }
    void createTones() override { reached.push_back("createTones"); }
    void createCountryCodeDetector() override { reached.push_back("createCountryCodeDetector"); }
    void createSipinfoManagement() override { reached.push_back("createSipinfoManagement"); }
    void createProvlinkManagement() override { reached.push_back("createProvlinkManagement"); }
    void createConfigurationManagement() override { reached.push_back("createConfigurationManagement"); }
    void createStunPinger() override { reached.push_back("createStunPinger"); }
    void createMeterRecords() override { reached.push_back("createMeterRecords"); }
    void createPushNotificationProcessors() override { reached.push_back("createPushNotificationProcessors"); }
    void createNetworkMeter() override { reached.push_back("createNetworkMeter"); }
    void createCertificateVerifier() override { reached.push_back("createCertificateVerifier"); }
    void createDndSchedule() override { reached.push_back("createDndSchedule"); }
    void createIncidentReporter() override { reached.push_back("createIncidentReporter"); }
    void createCallHandlerAppInterface() override { reached.push_back("createCallHandlerAppInterface"); }
    void createCallHandler() override { reached.push_back("createCallHandler"); }
    void runMigrations() override { reached.push_back("runMigrations"); }
    void createContactIndex() override { reached.push_back("createContactIndex"); }
    void createEventHistoryStorage() override { reached.push_back("createEventHistoryStorage"); }
    void migrateSmsHistory() override { reached.push_back("migrateSmsHistory"); }
    void createEventProcessor() override { reached.push_back("createEventProcessor"); }
    void createQuickDialStorage() override { reached.push_back("createQuickDialStorage"); }
    void createActionButtonsStorage() override { reached.push_back("createActionButtonsStorage"); }
    void createAccountFactory() override { reached.push_back("createAccountFactory"); }
    void createLocationEngine() override { reached.push_back("createLocationEngine"); }
    void createDialActionStorage() override { reached.push_back("createDialActionStorage"); }
    void createRecordingsUploader() override { reached.push_back("createRecordingsUploader"); }
    void createRecorderStorage() override { reached.push_back("createRecorderStorage"); }
    // The document is left unnamed and unread; what counts is that the parameter types match,
    // which "override" makes the compiler check.
    void createInvitationRequest(const qor::xml::tree&) override { reached.push_back("createInvitationRequest"); }
    void createOffice365AppInterface() override { reached.push_back("createOffice365AppInterface"); }
    void createGoogleAppInterface() override { reached.push_back("createGoogleAppInterface"); }
    void createActivationAgent() override { reached.push_back("createActivationAgent"); }
    void createChime() override { reached.push_back("createChime"); }
    void loadTranslationsBaseline() override { reached.push_back("loadTranslationsBaseline"); }
    void loadTranslationOverlays() override { reached.push_back("loadTranslationOverlays"); }
    void createSsoAgent() override { reached.push_back("createSsoAgent"); }
    void updateSsoAgent() override { reached.push_back("updateSsoAgent"); }
    // Answers with a null source, which is also what a factory gives for a name it makes nothing
    // for.
    qor::auto_ptr<Softphone::Contacts::Source::Base> createContactSource(qor::array_const_ref<char>) override
    {
        reached.push_back("createContactSource");
        return {};
    }
    // Touches neither argument: the components stay as they were built, and the host is never
    // asked for anything.
    void makeBridgeControllerParts(Rtp::Bridge::SubControllerHost&, Rtp::Bridge::ControllerComponents&) override
    {
        reached.push_back("makeBridgeControllerParts");
    }
    void createContactsStorage() override { reached.push_back("createContactsStorage"); }
    void createContactSync() override { reached.push_back("createContactSync"); }
    void createBadgeManager() override { reached.push_back("createBadgeManager"); }
    void createBadgeAggregator() override { reached.push_back("createBadgeAggregator"); }
    Softphone::Contacts::ContactSyncSettings contactSyncSettings() override
    {
        reached.push_back("contactSyncSettings");
        return {};
    }
    Softphone::Sso::Settings getSsoSettings() override
    {
        reached.push_back("getSsoSettings");
        return {};
    }
    // Despite the name this override answers false. Only the fact that it was reached matters to
    // the test.
    bool reservedAnswersTrue1() override
    {
        reached.push_back("reservedAnswersTrue1");
        return {};
    }
    void onPeriodicTimer() override { reached.push_back("onPeriodicTimer"); }
    void onNetworkParametersChanged(int32_t) override { reached.push_back("onNetworkParametersChanged"); }
    void applyChangedSettings() override { reached.push_back("applyChangedSettings"); }
    bool hasNoLiveCalls() override
    {
        reached.push_back("hasNoLiveCalls");
        return {};
    }
    qor::auto_ptr<Softphone::EventHistory::LegacyImporter> createLegacyHistoryImporter() override
    {
        reached.push_back("createLegacyHistoryImporter");
        return {};
    }
    bool applyProvisioning(const qor::xml::tree&) override
    {
        reached.push_back("applyProvisioning");
        return {};
    }
    bool applyExternalModifications(const qor::xml::tree&) override
    {
        reached.push_back("applyExternalModifications");
        return {};
    }
    void addPushAppIdParameters(qor::small_string_map<>&) override { reached.push_back("addPushAppIdParameters"); }
    qor::array<qor::auto_ptr<Rtp::Codec::AudioInfo>> createAudioCodecs(qor::array_const_ref<char>) override
    {
        reached.push_back("createAudioCodecs");
        return {};
    }
    Rtp::Codec::List createVideoCodecs() override
    {
        reached.push_back("createVideoCodecs");
        return {};
    }
    // Finds no agent for any id, since the answer is always null.
    Registrator::AgentBase* findAgent(qor::array_const_ref<char>) override
    {
        reached.push_back("findAgent");
        return {};
    }
    NumberRewriting::Rewriter::Result rewriteIncomingCall(qor::array_const_ref<char>,
                                                          Softphone::EventHistory::RemoteUser&) override
    {
        reached.push_back("rewriteIncomingCall");
        return {};
    }
    // Does not read the event, which is why the test can pass a null pointer.
    Softphone::Context::Admission admitIncomingCall(Softphone::EventHistory::Event*) override
    {
        reached.push_back("admitIncomingCall");
        return {};
    }
    qor::auto_ptr<ToneGenerator::Base> createToneGenerator(const qor::filesystem2::path&, int32_t, bool) override
    {
        reached.push_back("createToneGenerator");
        return {};
    }
    void applyCodecOrder(Softphone::Account::Xml&) override { reached.push_back("applyCodecOrder"); }
    bool applyAddonToAccounts(qor::array_const_ref<char>) override
    {
        reached.push_back("applyAddonToAccounts");
        return {};
    }
    void applyAddonsToAccount(Softphone::Account::Xml&) override { reached.push_back("applyAddonsToAccount"); }
    bool trackAccountUpdate(Softphone::Account::Xml&) override
    {
        reached.push_back("trackAccountUpdate");
        return {};
    }
    void removeAccount(qor::array_const_ref<char>) override { reached.push_back("removeAccount"); }
    int32_t maxAccounts() override
    {
        reached.push_back("maxAccounts");
        return {};
    }
    void reservedEmpty1() override { reached.push_back("reservedEmpty1"); }
    qor::string networkTypeText() override
    {
        reached.push_back("networkTypeText");
        return {};
    }
    void reservedEmpty2() override { reached.push_back("reservedEmpty2"); }
    void notifyTranslationsChanged() override { reached.push_back("notifyTranslationsChanged"); }
    void raiseTranslationError(const Softphone::Translations::GenericTranslationException&) override
    {
        reached.push_back("raiseTranslationError");
    }
    // Const as well, and it returns a set of tokens that is empty by default.
    Softphone::PushToken::TokenSet getPushTokens() const override
    {
        reached.push_back("getPushTokens");
        return {};
    }
    qor::string getLocalCommProtectionKey() override
    {
        reached.push_back("getLocalCommProtectionKey");
        return {};
    }
    bool canApplySettingsDocument() override
    {
        reached.push_back("canApplySettingsDocument");
        return {};
    }
    void commitAccounts() override { reached.push_back("commitAccounts"); }
    bool reservedAnswersTrue2() override
    {
        reached.push_back("reservedAnswersTrue2");
        return {};
    }
    bool reservedAnswersTrue3() override
    {
        reached.push_back("reservedAnswersTrue3");
        return {};
    }
    bool reservedAnswersTrue4() override
    {
        reached.push_back("reservedAnswersTrue4");
        return {};
    }
    void showAlert(qor::array_const_ref<char>, qor::array_const_ref<char>) override { reached.push_back("showAlert"); }
    void reservedEmpty3() override { reached.push_back("reservedEmpty3"); }
    void reservedTakesText(qor::array_const_ref<char>) override { reached.push_back("reservedTakesText"); }
    // Returns a reference, so empty braces will not do: there has to be an object that outlives
    // the call.
    const qor::array<Softphone::AgentFactories::Entry>& getAgentFeatureFactories() override
    {
        reached.push_back("getAgentFeatureFactories");
        // Named with its class, so that the call goes to the base version. Without the
        // qualification the function would call itself without end.
        return Softphone::Context::getAgentFeatureFactories();
    }
    // The callback is dropped when the function returns; it is never called and no pending check
    // keeps it.
    qor::auto_ptr<Softphone::Context::PendingRateCheck>
    checkRate(qor::array_const_ref<char>, qor::array_const_ref<char>, Rate::Checker::Callback) override
    {
        reached.push_back("checkRate");
        return {};
    }
    // The friends, the text and the completion are ignored, and the null answer means that no
    // request is pending.
    qor::auto_ptr<Softphone::Context::PendingInviteRequest>
    inviteFriends(qor::array_const_ref<char>, const qor::array<qor::string>&,
                  Softphone::InvitationRequest::Completion) override
    {
        reached.push_back("inviteFriends");
        return {};
    }
    bool isDirectCallEvent(const Softphone::EventHistory::CallEvent&) override
    {
        reached.push_back("isDirectCallEvent");
        return {};
    }
    qor::string expandPathPlaceholders(qor::array_const_ref<char>, uint32_t) override
    {
        reached.push_back("expandPathPlaceholders");
        return {};
    }
    void simulatedMicrophoneStopped() override { reached.push_back("simulatedMicrophoneStopped"); }
    // Answers false and never calls the callback, so an empty one will do in the test.
    bool updateProvisioningNow(Softphone::Context::UpdateCallback) override
    {
        reached.push_back("updateProvisioningNow");
        return {};
    }
    bool reservedTakesCallback1(Softphone::Context::UpdateCallback) override
    {
        reached.push_back("reservedTakesCallback1");
        return {};
    }
    bool reservedTakesCallback2(Softphone::Context::UpdateCallback) override
    {
        reached.push_back("reservedTakesCallback2");
        return {};
    }
    bool updateThemeNow(Softphone::Context::UpdateCallback) override
    {
        reached.push_back("updateThemeNow");
        return {};
    }
    void reservedEmpty4() override { reached.push_back("reservedEmpty4"); }
    Softphone::Contacts::SmartContactsInterface& getFreeNumberChecker() override
    {
        reached.push_back("getFreeNumberChecker");
        // A reference again, so the base class supplies the object. Its own version runs here on a
        // context whose start never took place.
        return Softphone::Context::getFreeNumberChecker();
    }
    void createOAuthAccountManagers() override { reached.push_back("createOAuthAccountManagers"); }
    void applicationWillResignActive() override { reached.push_back("applicationWillResignActive"); }
    void applicationDidBecomeActive() override { reached.push_back("applicationDidBecomeActive"); }
    void applicationDidEnterBackground() override { reached.push_back("applicationDidEnterBackground"); }
    void applicationWillEnterForeground() override { reached.push_back("applicationWillEnterForeground"); }
    void beginTermination(uint32_t) override { reached.push_back("beginTermination"); }
    void cancelTermination() override { reached.push_back("cancelTermination"); }
    bool canQuit() override
    {
        reached.push_back("canQuit");
        return {};
    }
    int32_t networkType() override
    {
        reached.push_back("networkType");
        return {};
    }
    qor::json::dict loadProvisionedStrings() override
    {
        reached.push_back("loadProvisionedStrings");
        return {};
    }
    qor::string makeAppScopedName(qor::array_const_ref<char>) override
    {
        reached.push_back("makeAppScopedName");
        return {};
    }
    qor::string getAppId() override
    {
        reached.push_back("getAppId");
        return {};
    }
    qor::string getPushAppId(bool) override
    {
        reached.push_back("getPushAppId");
        return {};
    }
    qor::string folderNames(qor::array_const_ref<char>, const qor::array<qor::string>&, uint32_t) override
    {
        reached.push_back("folderNames");
        return {};
    }
    void acceptEula() override { reached.push_back("acceptEula"); }
    Softphone::WebService::Request getGlobalExtProvRequest() override
    {
        reached.push_back("getGlobalExtProvRequest");
        return {};
    }

    // The names in the order of the calls. Mutable, because refCount() and getPushTokens() are
    // const and add to it too.
    mutable std::vector<std::string> reached;
};

// The controller the bridge parts are made for; the overriding context only notes the call.
class UnreachedHost final : public Rtp::Bridge::SubControllerHost
{
public:
    // Keeps a reference to the repository it is given, so the context that owns it has to outlive
    // this host.
    explicit UnreachedHost(const Call::Repository& calls) : mCalls(calls) {}
    void doAttemptModeChange() override {}
    void scheduleHeartBeat() override {}
    void updateFeeds() override {}
    void doUpdateFeeds(VoiceUnitBase::ProbeCallback) override {}
    // The plain answers are defaults: an empty setting, a rate of 0, no voice unit. No code in
    // this test uses them, as the override that receives the host does not look at it.
    Softphone::RingerSetting getRingerSetting() override { return {}; }
    int32_t getSampleRate(Direction) override { return 0; }
    VoiceUnitBase* voiceUnit() override { return nullptr; }
    // This function and settings() return references and so need real objects behind them. That is
    // the only reason for the two members below.
    const Call::Repository& callRepository() override { return mCalls; }
    const PreferenceKeys::Container& settings() override { return mKeys; }

private:
    const Call::Repository& mCalls;
    PreferenceKeys::test::TestContainer mKeys;
};

// Each operation of the table, called through the engine's context, reaches the derived context's override.
TEST(ContextOperationTable, EveryOperationIsOverriddenInPlace)
{
    // Declared first, so that a loop exists while the context is made and until after it is gone.
    qor::message_loop loop;
    // Supplies the parts the context is built from, and has to stay alive as long as the context
    // does; the order of the declarations sees to that.
    Registrator::test::EngineGround ground;
    EveryOperation derived(ground.parts());
    // The calls below go through the base type, as the engine's own calls do. A function that was
    // not virtual would run the base version here and leave its name out of the list.
    Softphone::Context& base = derived;
    const qor::xml::tree document;
    Rtp::Bridge::ControllerComponents components;
    // getCallRepository() is not one of the overridden operations: it gives the real repository
    // and adds nothing to the list, although the context was never initialised.
    UnreachedHost host(*base.getCallRepository());
    qor::small_string_map<> parameters;
    Softphone::EventHistory::RemoteUser caller;
    Softphone::Account::Xml account(Softphone::Account::Type::sip);
    const Softphone::Translations::GenericTranslationException error("failed");
    // A real event is needed because isDirectCallEvent() takes a reference, while
    // admitIncomingCall() takes a pointer and gets null.
    const Softphone::EventHistory::EventPointer<Softphone::EventHistory::CallEvent> event(
        Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call));

    // From here to the last call the order is that of the expected list below. A call that is
    // moved, added or taken out needs the same change there.
    base.init();
    base.addRef();
    base.release();
    base.refCount();
    base.createSettings();
    base.createPreferenceKeys();
    base.createSettingsProviders();
    base.onProvisioningDefaultsApplied();
    base.createCommunicator();
    base.createTrackingSettings();
    base.createTrackers();
    base.createContactMatcher();
    base.createAgents();
    base.createTonesFactory();
    base.createTones();
    base.createCountryCodeDetector();
    base.createSipinfoManagement();
    base.createProvlinkManagement();
    base.createConfigurationManagement();
    base.createStunPinger();
    base.createMeterRecords();
    base.createPushNotificationProcessors();
    base.createNetworkMeter();
    base.createCertificateVerifier();
    base.createDndSchedule();
    base.createIncidentReporter();
    base.createCallHandlerAppInterface();
    base.createCallHandler();
    base.runMigrations();
    base.createContactIndex();
    base.createEventHistoryStorage();
    base.migrateSmsHistory();
    base.createEventProcessor();
    base.createQuickDialStorage();
    base.createActionButtonsStorage();
    base.createAccountFactory();
    base.createLocationEngine();
    base.createDialActionStorage();
    base.createRecordingsUploader();
    base.createRecorderStorage();
    base.createInvitationRequest(document);
    base.createOffice365AppInterface();
    base.createGoogleAppInterface();
    base.createActivationAgent();
    base.createChime();
    base.loadTranslationsBaseline();
    base.loadTranslationOverlays();
    base.createSsoAgent();
    base.updateSsoAgent();
    // Empty texts, zeros and empty callbacks are enough as arguments from here on, since the
    // overrides do not read them.
    base.createContactSource("");
    base.makeBridgeControllerParts(host, components);
    base.createContactsStorage();
    base.createContactSync();
    base.createBadgeManager();
    base.createBadgeAggregator();
    base.contactSyncSettings();
    base.getSsoSettings();
    base.reservedAnswersTrue1();
    base.onPeriodicTimer();
    base.onNetworkParametersChanged(0);
    base.applyChangedSettings();
    base.hasNoLiveCalls();
    base.createLegacyHistoryImporter();
    base.applyProvisioning(document);
    base.applyExternalModifications(document);
    base.addPushAppIdParameters(parameters);
    base.createAudioCodecs("0");
    base.createVideoCodecs();
    base.findAgent("");
    base.rewriteIncomingCall("", caller);
    base.admitIncomingCall(nullptr);
    base.createToneGenerator(qor::filesystem2::path(), 8000, false);
    base.applyCodecOrder(account);
    base.applyAddonToAccounts("");
    base.applyAddonsToAccount(account);
    base.trackAccountUpdate(account);
    base.removeAccount("");
    base.maxAccounts();
    base.reservedEmpty1();
    base.networkTypeText();
    base.reservedEmpty2();
    base.notifyTranslationsChanged();
    base.raiseTranslationError(error);
    base.getPushTokens();
    base.getLocalCommProtectionKey();
    base.canApplySettingsDocument();
    base.commitAccounts();
    base.reservedAnswersTrue2();
    base.reservedAnswersTrue3();
    base.reservedAnswersTrue4();
    base.showAlert("", "");
    base.reservedEmpty3();
    base.reservedTakesText("");
    // The override goes on to the base version. If that version called another operation of the
    // table, its name would turn up in the list as an extra entry.
    base.getAgentFeatureFactories();
    base.checkRate("", "", {});
    base.inviteFriends("", qor::array<qor::string>(), {});
    base.isDirectCallEvent(*event);
    base.expandPathPlaceholders("", 0);
    base.simulatedMicrophoneStopped();
    base.updateProvisioningNow({});
    base.reservedTakesCallback1({});
    base.reservedTakesCallback2({});
    base.updateThemeNow({});
    base.reservedEmpty4();
    base.getFreeNumberChecker();
    base.createOAuthAccountManagers();
    base.applicationWillResignActive();
    base.applicationDidBecomeActive();
    base.applicationDidEnterBackground();
    base.applicationWillEnterForeground();
    // Ends nothing: the override only notes its name, so the calls after it work as those before.
    base.beginTermination(0);
    base.cancelTermination();
    base.canQuit();
    base.networkType();
    base.loadProvisionedStrings();
    base.makeAppScopedName("");
    base.getAppId();
    base.getPushAppId(true);
    base.folderNames("", {}, 0);
    base.acceptEula();
    base.getGlobalExtProvRequest();

    // The vectors are equal only with the same names, in the same order and number. An operation
    // that was not reached, was reached twice or led to another one shifts the list and fails the
    // test. The third call, release(), for example, has to give the third entry.
    EXPECT_EQ(derived.reached, (std::vector<std::string>{"init",
                                                         "addRef",
                                                         "release",
                                                         "refCount",
                                                         "createSettings",
                                                         "createPreferenceKeys",
                                                         "createSettingsProviders",
                                                         "onProvisioningDefaultsApplied",
                                                         "createCommunicator",
                                                         "createTrackingSettings",
                                                         "createTrackers",
                                                         "createContactMatcher",
                                                         "createAgents",
                                                         "createTonesFactory",
                                                         "createTones",
                                                         "createCountryCodeDetector",
                                                         "createSipinfoManagement",
                                                         "createProvlinkManagement",
                                                         "createConfigurationManagement",
                                                         "createStunPinger",
                                                         "createMeterRecords",
                                                         "createPushNotificationProcessors",
                                                         "createNetworkMeter",
                                                         "createCertificateVerifier",
                                                         "createDndSchedule",
                                                         "createIncidentReporter",
                                                         "createCallHandlerAppInterface",
                                                         "createCallHandler",
                                                         "runMigrations",
                                                         "createContactIndex",
                                                         "createEventHistoryStorage",
                                                         "migrateSmsHistory",
                                                         "createEventProcessor",
                                                         "createQuickDialStorage",
                                                         "createActionButtonsStorage",
                                                         "createAccountFactory",
                                                         "createLocationEngine",
                                                         "createDialActionStorage",
                                                         "createRecordingsUploader",
                                                         "createRecorderStorage",
                                                         "createInvitationRequest",
                                                         "createOffice365AppInterface",
                                                         "createGoogleAppInterface",
                                                         "createActivationAgent",
                                                         "createChime",
                                                         "loadTranslationsBaseline",
                                                         "loadTranslationOverlays",
                                                         "createSsoAgent",
                                                         "updateSsoAgent",
                                                         "createContactSource",
                                                         "makeBridgeControllerParts",
                                                         "createContactsStorage",
                                                         "createContactSync",
                                                         "createBadgeManager",
                                                         "createBadgeAggregator",
                                                         "contactSyncSettings",
                                                         "getSsoSettings",
                                                         "reservedAnswersTrue1",
                                                         "onPeriodicTimer",
                                                         "onNetworkParametersChanged",
                                                         "applyChangedSettings",
                                                         "hasNoLiveCalls",
                                                         "createLegacyHistoryImporter",
                                                         "applyProvisioning",
                                                         "applyExternalModifications",
                                                         "addPushAppIdParameters",
                                                         "createAudioCodecs",
                                                         "createVideoCodecs",
                                                         "findAgent",
                                                         "rewriteIncomingCall",
                                                         "admitIncomingCall",
                                                         "createToneGenerator",
                                                         "applyCodecOrder",
                                                         "applyAddonToAccounts",
                                                         "applyAddonsToAccount",
                                                         "trackAccountUpdate",
                                                         "removeAccount",
                                                         "maxAccounts",
                                                         "reservedEmpty1",
                                                         "networkTypeText",
                                                         "reservedEmpty2",
                                                         "notifyTranslationsChanged",
                                                         "raiseTranslationError",
                                                         "getPushTokens",
                                                         "getLocalCommProtectionKey",
                                                         "canApplySettingsDocument",
                                                         "commitAccounts",
                                                         "reservedAnswersTrue2",
                                                         "reservedAnswersTrue3",
                                                         "reservedAnswersTrue4",
                                                         "showAlert",
                                                         "reservedEmpty3",
                                                         "reservedTakesText",
                                                         "getAgentFeatureFactories",
                                                         "checkRate",
                                                         "inviteFriends",
                                                         "isDirectCallEvent",
                                                         "expandPathPlaceholders",
                                                         "simulatedMicrophoneStopped",
                                                         "updateProvisioningNow",
                                                         "reservedTakesCallback1",
                                                         "reservedTakesCallback2",
                                                         "updateThemeNow",
                                                         "reservedEmpty4",
                                                         "getFreeNumberChecker",
                                                         "createOAuthAccountManagers",
                                                         "applicationWillResignActive",
                                                         "applicationDidBecomeActive",
                                                         "applicationDidEnterBackground",
                                                         "applicationWillEnterForeground",
                                                         "beginTermination",
                                                         "cancelTermination",
                                                         "canQuit",
                                                         "networkType",
                                                         "loadProvisionedStrings",
                                                         "makeAppScopedName",
                                                         "getAppId",
                                                         "getPushAppId",
                                                         "folderNames",
                                                         "acceptEula",
                                                         "getGlobalExtProvRequest"}));
}
} // namespace
