#include "Account/Account_Factory.h"
#include "Call/Call_Repository.h"
#include "Call/Call_Siphone.h"
#include "Call_TestCalls.h"
#include "Contacts/Contacts_MemoryContacts.h"
#include "Contacts_TestStore.h"
#include "Context/Softphone_CallEnvironment.h"
#include "Context/Softphone_Context.h"
#include "Context/Softphone_EngineContactMatcher.h"
#include "Context/Softphone_SdkServiceHolder.h"
#include "Context_TestParts.h"
#include "Download/Downloader_CacheManager.h"
#include "Messaging/Messaging_ActivationAgent.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "PreferenceKeys_TestSettings.h"
#include "QuickDial/QuickDial_Storage.h"
#include "Recorder/CallRecordingsUploader_Agent.h"
#include "Rtp/Rtp_Bridge_UdpSocket.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_NetworkMeter.h"
#include "core/qor_exception.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_fork.h"
#include "qor_test_incidents.h"
#include "rtp/Rtp_Session.h"
#include "siphone/Siphone_Shared.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
using PreferenceKeys::test::text;
using Registrator::test::ref;

// The operations start-up runs, in the order in which later parts take earlier ones; the four at the end and the
// two marked run only under their conditions.
const std::vector<std::string> startOrder = {
    "createSettings",
    "createPreferenceKeys",
    "onProvisioningDefaultsApplied",
    "runMigrations",
    "loadTranslationsBaseline",
    "loadTranslationOverlays",
    "createCommunicator",
    "createAccountFactory",
    "createIncidentReporter", // "sentryDsn"
    "createSsoAgent",
    "createCountryCodeDetector",
    "createSettingsProviders",
    "createOAuthAccountManagers",
    "createContactsStorage",
    "createAgents",
    "createTonesFactory",
    "createTones",
    "createStunPinger",
    "createLocationEngine",
    "createTrackers",
    "createDialActionStorage",
    "createQuickDialStorage",
    "createActionButtonsStorage",
    "createInvitationRequest",
    "createMeterRecords",
    "createPushNotificationProcessors",
    "createSipinfoManagement",
    "createProvlinkManagement",
    "createConfigurationManagement",
    "createNetworkMeter", // "networkMeterEnabled"
    "createContactMatcher",
    "createCertificateVerifier",
    "createDndSchedule",
    "createCallHandlerAppInterface",
    "createCallHandler",
    "createRecorderStorage",
    "createEventHistoryStorage",
    "migrateSmsHistory",
    "createEventProcessor",
    "createContactSync",
    "createBadgeManager",
    "createBadgeAggregator",
    "createContactIndex",
    "createRecordingsUploader",
    "createChime",
    "createActivationAgent",
};
const std::set<std::string> conditional = {"createIncidentReporter", "createNetworkMeter", "createRecordingsUploader",
                                           "createChime", "createActivationAgent"};

// What a document switches on: every conditional part.
const char* everyCondition = R"(<doc><prefKeys>
    <prop name="sentryDsn" default="http://public:secret@127.0.0.1:9/1"/>
    <prop name="networkMeterEnabled" default="1"/>
    <prop name="callRecordingsUploaderUrl" default="https://upload.example/rec"/>
    <prop name="conferencingEnabled" default="1"/>
    <prop name="conferencingType" default="Chime"/>
    <prop name="conferencingManagementHost" default="conf.example"/>
    <prop name="msgActivationEndpointUrl" default="https://activate.example/"/>
</prefKeys></doc>)";

qor::xml::tree document(const std::string& xml)
{
    qor::xml::tree out;
    EXPECT_TRUE(out.parse(ref(xml))) << xml;
    return out;
}

// Notes each operation start-up reaches, throws in the one named, and lets its base make the part.
class RecordingContext : public Softphone::Context
{
public:
    explicit RecordingContext(Parts parts)
        : Softphone::Context(qor::stable_string::intern("test.app"), std::move(parts))
    {
    }

#define RECORDED(operation)                                                                                            \
    void operation() override                                                                                          \
    {                                                                                                                  \
        note(#operation);                                                                                              \
        Softphone::Context::operation();                                                                               \
    }
    RECORDED(createPreferenceKeys)
    RECORDED(onProvisioningDefaultsApplied)
    RECORDED(runMigrations)
    RECORDED(loadTranslationsBaseline)
    RECORDED(loadTranslationOverlays)
    RECORDED(createCommunicator)
    RECORDED(createAccountFactory)
    RECORDED(createIncidentReporter)
    RECORDED(createSsoAgent)
    RECORDED(createCountryCodeDetector)
    RECORDED(createSettingsProviders)
    RECORDED(createOAuthAccountManagers)
    RECORDED(createContactsStorage)
    RECORDED(createAgents)
    RECORDED(createTonesFactory)
    RECORDED(createTones)
    RECORDED(createStunPinger)
    RECORDED(createLocationEngine)
    RECORDED(createTrackers)
    RECORDED(createDialActionStorage)
    RECORDED(createQuickDialStorage)
    RECORDED(createActionButtonsStorage)
    RECORDED(createMeterRecords)
    RECORDED(createPushNotificationProcessors)
    RECORDED(createSipinfoManagement)
    RECORDED(createProvlinkManagement)
    RECORDED(createConfigurationManagement)
    RECORDED(createNetworkMeter)
    RECORDED(createContactMatcher)
    RECORDED(createCertificateVerifier)
    RECORDED(createDndSchedule)
    RECORDED(createCallHandlerAppInterface)
    RECORDED(createCallHandler)
    RECORDED(createRecorderStorage)
    RECORDED(createEventHistoryStorage)
    RECORDED(migrateSmsHistory)
    RECORDED(createEventProcessor)
    RECORDED(createContactSync)
    RECORDED(createBadgeManager)
    RECORDED(createBadgeAggregator)
    RECORDED(createRecordingsUploader)
    RECORDED(createChime)
    RECORDED(createActivationAgent)
#undef RECORDED
    bool createSettings() override
    {
        note("createSettings");
        return Softphone::Context::createSettings();
    }
    void createInvitationRequest(const qor::xml::tree& document) override
    {
        note("createInvitationRequest");
        Softphone::Context::createInvitationRequest(document);
    }
    // The product's layer: here it stores what the test gives, after the settings loaded.
    void createContactIndex() override
    {
        note("createContactIndex");
        for (Softphone::Account::Xml& account : accountsToStore)
            mSettings->addOrReplaceAccount(account);
    }
    void onPeriodicTimer() override
    {
        ++timerRuns;
    }

    bool hasIncidentReporter() const
    {
        return bool(mIncidentReporter);
    }
    bool hasRecordingsUploader() const
    {
        return bool(mRecordingsUploader);
    }
    // The uploader is the agent that sends the recordings.
    bool hasRecordingsUploadAgent() const
    {
        return dynamic_cast<const Softphone::CallRecordingsUploader::Agent*>(mRecordingsUploader.get()) != nullptr;
    }
    bool hasChime() const
    {
        return bool(mChime);
    }

    std::vector<std::string> reached;
    std::string failIn;
    std::vector<Softphone::Account::Xml> accountsToStore;
    int timerRuns = 0;

private:
    void note(const char* operation)
    {
        reached.push_back(operation);
        qor::throw_general_exception_if(failIn == operation, "the part could not be made", QOR_LOCATION);
    }
};

struct InitFixture : ::testing::Test
{
    qor::test::temp_folder home;
    qor::test::manual_clock clock;
    qor::message_loop loop;
    Registrator::test::EngineGround ground;

    InitFixture() { Softphone::Folders::overrideUserData(PreferenceKeys::test::pathOf(home.root())); }
    ~InitFixture() override { Softphone::Folders::overrideUserData({}); }
};

std::vector<std::string> without(const std::vector<std::string>& order, const std::set<std::string>& left)
{
    std::vector<std::string> out;
    for (const std::string& name : order)
        if (!left.count(name))
            out.push_back(name);
    return out;
}

TEST_F(InitFixture, TheStepsRunInTheirFixedOrderUnderTheirConditions)
{
    std::vector<std::string> tableOrder;
    const std::set<std::string> operations(startOrder.begin(), startOrder.end());
    for (const Softphone::Context::InitStep& step : Softphone::Context::initSteps())
        if (operations.count(step.name))
            tableOrder.push_back(step.name);
    EXPECT_EQ(tableOrder, startOrder);

    {
        RecordingContext bare(ground.parts());
        EXPECT_TRUE(bare.init());
        EXPECT_EQ(bare.reached, without(startOrder, conditional));
        ASSERT_EQ(bare.getAllowedExternalKeys().size(), 1);
        EXPECT_EQ(text(bare.getAllowedExternalKeys()[0]), "");
        EXPECT_EQ(bare.getNetworkMeter(), nullptr);
        EXPECT_FALSE(bare.hasIncidentReporter());
        EXPECT_FALSE(bare.hasRecordingsUploader());
        EXPECT_FALSE(bare.hasChime());
        EXPECT_EQ(bare.getMessagingActivationAgent(), nullptr);
        EXPECT_NE(bare.getAgents(), nullptr);
        EXPECT_NE(bare.getCountryCodeDetector(), nullptr);
        EXPECT_NE(bare.getQuickDialStorage(), nullptr);
        EXPECT_NE(bare.getBadgeManager(), nullptr);
        EXPECT_TRUE(std::filesystem::is_directory(home / "test.app.storage" / "Data" / "qdimages"));
    }
    RecordingContext full(ground.parts());
    EXPECT_TRUE(full.init(document(everyCondition)));
    EXPECT_EQ(full.reached, startOrder);
    EXPECT_NE(full.getNetworkMeter(), nullptr);
    EXPECT_TRUE(full.hasIncidentReporter());
    EXPECT_TRUE(full.hasRecordingsUploader());
    EXPECT_TRUE(full.hasRecordingsUploadAgent());
    EXPECT_TRUE(full.hasChime());
    const Softphone::Messaging::ActivationAgent* activation = full.getMessagingActivationAgent();
    ASSERT_NE(activation, nullptr);
    EXPECT_EQ(text(activation->request().url), "https://activate.example/");
    EXPECT_NE(activation->status(), Softphone::Messaging::ActivationAgent::Idle) << "made and started";
    full.createActivationAgent();
    EXPECT_NE(full.getMessagingActivationAgent(), activation) << "a new agent replaces the old";
}

TEST_F(InitFixture, TheDocumentsAccountTemplatesAndListsApplyOnceTheirPartsExist)
{
    // Each after what it hands its items to, and before what reads them.
    std::vector<std::string> steps;
    for (const Softphone::Context::InitStep& step : Softphone::Context::initSteps())
        steps.push_back(step.name);
    const auto at = [&steps](const char* name) { return std::find(steps.begin(), steps.end(), name) - steps.begin(); };
    EXPECT_LT(at("createAccountFactory"), at("registerAccountTemplates"));
    EXPECT_LT(at("registerAccountTemplates"), at("sanitizeAccounts"));
    EXPECT_LT(at("createQuickDialStorage"), at("applyProvisionedLists"));
    EXPECT_LT(at("createActionButtonsStorage"), at("applyProvisionedLists"));
    EXPECT_LT(at("applyProvisionedLists"), at("createInvitationRequest"));

    RecordingContext context(ground.parts());
    context.init(document(R"(<doc>
        <account type="sip"><core><proxy>proxy.example.com</proxy></core>
            <props><prop name="tenantMark" default="*97"/></props><filter/></account>
        <quickDial><item id="q1"><name>Reception</name></item></quickDial></doc>)"));
    const qor::xml::tree& defaults = context.getAccountFactory().getDefaults(Softphone::Account::Type::sip);
    EXPECT_EQ(text(defaults.children.get("proxy").text), "proxy.example.com");
    EXPECT_EQ(text(defaults.children.get("tenantMark").text), "*97");
    ASSERT_NE(context.getQuickDialStorage(), nullptr);
    const qor::xml::tree* record = context.getQuickDialStorage()->findRecord("q1");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(text(record->children.get("name").text), "Reception");
    EXPECT_EQ(text(record->attributes.get("source").value), "provisioning");
}

TEST_F(InitFixture, TheChimeNeedsConferencingOfTypeChimeInAnyCaseAndAHost)
{
    struct Case
    {
        const char* enabled;
        const char* type;
        const char* host;
        bool made;
    };
    for (const Case& c : {Case{"1", "chime", "conf.example", true}, Case{"1", "CHIME", "conf.example", true},
                          Case{"1", "chimes", "conf.example", false}, Case{"0", "Chime", "conf.example", false},
                          Case{"1", "Chime", "", false}}) {
        Softphone::Folders::overrideUserData(PreferenceKeys::test::pathOf(home / c.type / c.enabled / c.host));
        RecordingContext context(ground.parts());
        context.init(document(std::string("<doc><prefKeys><prop name=\"conferencingEnabled\" default=\"") + c.enabled +
                              "\"/><prop name=\"conferencingType\" default=\"" + c.type +
                              "\"/><prop name=\"conferencingManagementHost\" default=\"" + c.host +
                              "\"/></prefKeys></doc>"));
        EXPECT_EQ(context.hasChime(), c.made) << c.enabled << " " << c.type << " " << c.host;
    }
}

TEST_F(InitFixture, ImportedAccountsAreLeftOutOfTheSanitisation)
{
    qor_test::incident_recorder incidents;
    RecordingContext context(ground.parts());
    Softphone::Account::Xml imported(Softphone::Account::Type::sip);
    imported.attributes["id"] = qor::stable_string::intern("imported");
    imported.attributes["import"] = qor::stable_string::intern("1");
    Softphone::Account::Xml plain(Softphone::Account::Type::sip);
    plain.attributes["id"] = qor::stable_string::intern("plain");
    context.accountsToStore = {imported, plain};
    context.init();

    PreferenceKeys::Settings& settings = *context.getSettings();
    const int32_t importedIndex = settings.indexOfAccount("imported");
    const int32_t plainIndex = settings.indexOfAccount("plain");
    ASSERT_GE(importedIndex, 0);
    ASSERT_GE(plainIndex, 0);
    EXPECT_TRUE(*settings.getAccount(importedIndex) == imported);
    EXPECT_FALSE(*settings.getAccount(plainIndex) == plain);
    EXPECT_EQ(incidents.count("skipping account for sanitization, because it has import flag set!\n"), 1);
}

TEST_F(InitFixture, AFailingStepEndsStartUpWithItsNoteAndKeepsWhatWasMade)
{
    auto context = std::make_unique<RecordingContext>(ground.parts());
    context->failIn = "createAgents";
    try {
        context->init();
        FAIL() << "init went on past a failing step";
    } catch (const qor::exception& error) {
        EXPECT_NE(text(error.describe()).find("initializing korvane context"), std::string::npos)
            << text(error.describe());
    }
    EXPECT_EQ(context->reached.back(), "createAgents");
    EXPECT_NE(context->getContactsStorage(), nullptr);
    EXPECT_EQ(context->getAgents(), nullptr);
    EXPECT_EQ(context->getToneManager(), nullptr);
    // What was made goes with the context.
    context.reset();
}

TEST_F(InitFixture, AppStartIsTrackedOnceAndTheTimerFirstRunsAfterFiveSeconds)
{
    std::vector<std::string> freshInstall;
    {
        qor_test::incident_recorder incidents;
        RecordingContext context(ground.parts());
        context.init();
        context.getSettings()->save();
        clock.advance(std::chrono::milliseconds(4999));
        EXPECT_EQ(context.timerRuns, 0);
        clock.advance(std::chrono::milliseconds(1));
        EXPECT_EQ(context.timerRuns, 1);
        clock.advance(std::chrono::milliseconds(5000));
        EXPECT_EQ(context.timerRuns, 2);

        // Its hook runs once: a second start is refused and leaves the engine as it was.
        EXPECT_THROW(context.init(), qor::exception);
        EXPECT_EQ(std::count(context.reached.begin(), context.reached.end(), "createSettings"), 1);
        for (const qor_test::logged_entry& entry : incidents.entries())
            if (entry.domain == "Tracking" && entry.attribute("event") == "appStart") {
                EXPECT_EQ(entry.level, qor::incident::level::debug);
                EXPECT_NE(entry.attribute("appLanguage"), "<none>");
                freshInstall.push_back(entry.attribute("freshInstall"));
            }
    }
    qor_test::incident_recorder incidents;
    RecordingContext again(ground.parts());
    again.init();
    for (const qor_test::logged_entry& entry : incidents.entries())
        if (entry.domain == "Tracking" && entry.attribute("event") == "appStart")
            freshInstall.push_back(entry.attribute("freshInstall"));
    EXPECT_EQ(freshInstall, (std::vector<std::string>{"1", "0"}));
}

TEST_F(InitFixture, TheInitHookRunsOnceBeforeTheSettingsLoad)
{
    RecordingContext context(ground.parts());
    int runs = 0;
    bool loadedWhenRun = true;
    context.setInitHook([&](Softphone::Context& made) {
        ++runs;
        loadedWhenRun = made.getSettings()->isLoaded();
    });
    context.init();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(loadedWhenRun);
    EXPECT_THROW(context.init(), qor::exception);
    EXPECT_EQ(runs, 1);
}
TEST_F(InitFixture, ThePreferencesFactoryRunsOnceRightAfterTheKeysAndItsViewWaitsToBeTaken)
{
    std::vector<std::string> steps;
    for (const Softphone::Context::InitStep& step : Softphone::Context::initSteps())
        steps.push_back(step.name);
    const auto at = std::find(steps.begin(), steps.end(), "createPreferences");
    ASSERT_NE(at, steps.end());
    EXPECT_EQ(*(at - 1), "createPreferenceKeys");

    {
        RecordingContext context(ground.parts());
        int runs = 0;
        Softphone::Preferences* made = nullptr;
        context.setPreferencesFactory([&] {
            ++runs;
            EXPECT_NE(context.getPreferenceKeys(), nullptr);
            EXPECT_EQ(context.reached.back(), "createPreferenceKeys");
            qor::auto_ptr<Softphone::Preferences> view(new Softphone::Preferences(*context.getPreferenceKeys()));
            made = view.get();
            return view;
        });
        context.init();
        EXPECT_EQ(runs, 1);
        const qor::auto_ptr<Softphone::Preferences> taken = context.takePreferences();
        EXPECT_EQ(taken.get(), made);
        EXPECT_EQ(context.takePreferences(), nullptr) << "handed over once";
    }
    RecordingContext without(ground.parts());
    without.init();
    EXPECT_EQ(without.takePreferences(), nullptr);
}

TEST_F(InitFixture, OldBusyLampListsTakeTheirProvisionedSourceOnce)
{
    // The older form: the URIs, with the source on the list itself.
    const char* legacy = R"(<blf source="extProv"><uri>sip:201@pbx</uri><uri>sip:202@pbx</uri><uri/></blf>)";
    struct Case
    {
        const char* id;
        std::string blf;
        std::vector<std::string> sources;
    };
    const std::vector<Case> cases = {
        {"provisioned", legacy, {"sip:201@pbx extProv", "sip:202@pbx extProv"}},
        {"xsi", R"(<blf source="broadsoft xsi"><uri>sip:301@pbx</uri></blf>)", {"sip:301@pbx broadsoft xsi"}},
        // A list that says no source keeps its form: nothing tells where its URIs came from.
        {"unsourced", R"(<blf><uri>sip:401@pbx</uri></blf>)", {}},
        {"empty", R"(<blf source="extProv"/>)", {}},
    };
    const auto sourcesOf = [](const qor::xml::tree& account) {
        std::vector<std::string> out;
        for (const qor::xml::tree& entry : account.children.get("blf").children)
            for (const qor::xml::tree& source : entry.children.get("sources").children)
                out.push_back(text(entry.children.get("uri").text) + " " + text(source.attributes.get("type").value));
        return out;
    };
    for (int start = 0; start < 2; ++start) {
        RecordingContext context(ground.parts());
        for (const Case& c : cases) {
            Softphone::Account::Xml account(Softphone::Account::Type::sip);
            account.attributes["id"] = qor::stable_string::intern(Registrator::test::ref(std::string(c.id)));
            // The second start finds them in the older form again: the marker alone keeps them so.
            account["blf"] = document(c.blf);
            context.accountsToStore.push_back(account);
        }
        context.init();
        PreferenceKeys::Settings& settings = *context.getSettings();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.id) + " start " + std::to_string(start));
            const qor::xml::tree* account = settings.findAccount(Registrator::test::ref(std::string(c.id)));
            ASSERT_NE(account, nullptr);
            EXPECT_EQ(sourcesOf(*account), start == 0 ? c.sources : std::vector<std::string>{});
        }
        EXPECT_EQ(text(settings.getOrCreateSpecific("migration")["blf"].children.get("20220119").text), "1");
        settings.save();
    }
}

// The platform's matcher over an address book of one contact; the product's index over it.
class AddressBookContext : public RecordingContext
{
public:
    AddressBookContext(Parts parts, const std::filesystem::path& home)
        : RecordingContext(std::move(parts)), files(PreferenceKeys::test::pathOf(home) / u"book")
    {
        qor::json::value made;
        EXPECT_TRUE(made.parse(R"({"src":"ab","contactId":"42","displayName":"Ann","contactEntries":)"
                               R"([{"entryId":"e1","label":"work","uri":"5550142"}]})"));
        indexed.put(made.as_dict());
        files.put(made.as_dict());
    }
    // The store borrows the files' keys, the index the contacts: both go first.
    ~AddressBookContext() override
    {
        delete mContactMatcher.release();
        mContactsStorage = {};
        mContactIndex = {};
    }
    void createContactMatcher() override
    {
        mContactMatcher =
            qor::auto_ptr<Softphone::EventHistory::ContactMatcher>(new Softphone::EngineContactMatcher(*this));
    }
    void createContactIndex() override
    {
        RecordingContext::createContactIndex();
        mContactIndex =
            qor::auto_ptr<Softphone::Contacts::ContactIndex>(new Softphone::Contacts::MemoryContactIndex(indexed));
        mContactsStorage = files.open({"ab"});
    }

    Softphone::Contacts::MemoryContactStore indexed;
    Softphone::Contacts::test::StoreFiles files;
};

TEST_F(InitFixture, OldBusyLampUrisTakeTheQuickDialRecordOrContactThatNamesThem)
{
    struct Case
    {
        const char* id;
        const char* blf;
        std::vector<std::string> sources;
    };
    const std::vector<Case> cases = {
        {"unsourced",
         "<blf><uri>5550107</uri><uri>5550142</uri><uri>5550199</uri></blf>",
         {"5550107 qd q7", "5550142 contacts 42"}},
        {"provisioned",
         R"(<blf source="extProv"><uri>5550142</uri></blf>)",
         {"5550142 extProv -", "5550142 contacts 42"}},
        {"nobody", "<blf><uri>5550199</uri></blf>", {}},
    };
    const auto sourcesOf = [](const qor::xml::tree& account) {
        std::vector<std::string> out;
        for (const qor::xml::tree& entry : account.children.get("blf").children)
            for (const qor::xml::tree& source : entry.children.get("sources").children) {
                const std::string id = text(source.attributes.get("id").value);
                out.push_back(text(entry.children.get("uri").text) + " " + text(source.attributes.get("type").value) +
                              " " + (id.empty() ? "-" : id));
            }
        return out;
    };
    AddressBookContext context(ground.parts(), home.root());
    for (const Case& c : cases) {
        Softphone::Account::Xml account(Softphone::Account::Type::sip);
        account.attributes["id"] = qor::stable_string::intern(Registrator::test::ref(std::string(c.id)));
        account["blf"] = document(c.blf);
        context.accountsToStore.push_back(account);
    }
    context.init(document(R"(<doc><quickDial><item id="q7"><name>Desk</name><uri>5550107</uri></item></quickDial>
        </doc>)"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const qor::xml::tree* account = context.getSettings()->findAccount(Registrator::test::ref(std::string(c.id)));
        ASSERT_NE(account, nullptr);
        EXPECT_EQ(sourcesOf(*account), c.sources);
    }
}

TEST_F(InitFixture, TheMeterTakesItsParametersFromTheKeysAndTheBuildsServer)
{
    RecordingContext context(ground.parts());
    Softphone::Context::BuildSettings build = Softphone::Context::defaultBuildSettings();
    EXPECT_EQ(text(build.routingProbe), "192.0.2.1");
    build.meterStunHost = qor::string("stun.provider.example");
    context.setBuildSettings(build);
    context.init(document(R"(<doc><prefKeys><prop name="networkMeterEnabled" default="1"/>
        <prop name="networkMeterStun" default="198.51.100.7"/><prop name="networkMeterPacketCount" default="40"/>
        <prop name="networkMeterTime" default="750"/><prop name="networkMeterGracefulTime" default="250"/>
        <prop name="networkMeterCheckInterval" default="60"/></prefKeys></doc>)"));
    const auto* meter = dynamic_cast<const Softphone::NetworkMeter::Stun*>(context.getNetworkMeter());
    ASSERT_NE(meter, nullptr);
    EXPECT_TRUE(meter->isMeasuring()) << "its first measurement runs";
    EXPECT_EQ(text(meter->defaultHost()), "stun.provider.example");
    const Softphone::NetworkMeter::Stun::Settings& settings = meter->settings();
    EXPECT_TRUE(settings.server == qor::network::address::parse("198.51.100.7:3478"));
    EXPECT_EQ(
        std::vector<int32_t>({settings.packetCount, settings.time, settings.gracefulTime, settings.checkInterval}),
        std::vector<int32_t>({40, 750, 250, 60}));
}

TEST_F(InitFixture, TheLegacyRtpSocketKeyChoosesThePlatformsMediaSocketsAtTheStartAndWhenItChanges)
{
    const auto set = [this](Softphone::Context& context, const char* value) {
        ASSERT_TRUE(PreferenceKeys::setKeyValue(*context.getSettings(), "useLegacyRtpUdpSocket", value));
        clock.run_ready();
    };
    const Rtp::Bridge::PlatformUdpSocketFactory platform = &Rtp::Bridge::UdpIo::createUdpSocket;
    {
        RecordingContext context(ground.parts());
        context.init();
        EXPECT_EQ(Rtp::Bridge::platformUdpSocketFactory(), nullptr);
        set(context, "1");
        EXPECT_EQ(Rtp::Bridge::platformUdpSocketFactory(), platform);
        set(context, "off");
        EXPECT_EQ(Rtp::Bridge::platformUdpSocketFactory(), nullptr);
        set(context, "On");
        ASSERT_EQ(Rtp::Bridge::platformUdpSocketFactory(), platform);
        context.getSettings()->save();
    }
    EXPECT_EQ(Rtp::Bridge::platformUdpSocketFactory(), nullptr) << "the engine's choice goes with it";
    // The migration that turned the key off ran at the first start only.
    {
        RecordingContext again(ground.parts());
        again.init();
        EXPECT_EQ(Rtp::Bridge::platformUdpSocketFactory(), platform);
    }
    EXPECT_EQ(Rtp::Bridge::platformUdpSocketFactory(), nullptr);
}

TEST_F(InitFixture, TheMediaAsksTheSdksHintThenTheEnginesFilter)
{
    const auto rate = [this](qor::network::interface_snapshot& interfaces) {
        const Rtp::Shared::InterfaceRating& rating = ground.phones.rtp().interfaceRating();
        if (rating)
            rating(interfaces, "a1", Rtp::HintAddresses::SignallingChannel{});
        return rating ? 1 : 0;
    };
    const auto names = [](const qor::network::interface_snapshot& interfaces) {
        std::vector<std::string> out;
        for (const qor::network::interface_info& entry : interfaces)
            out.push_back(text(entry.name));
        return out;
    };
    {
        RecordingContext context(ground.parts());
        std::vector<std::string> hinted;
        context.setNetworkHintCallback([&hinted](qor::network::interface_snapshot& interfaces,
                                                 qor::array_const_ref<char> account,
                                                 const Rtp::HintAddresses::SignallingChannel&) {
            hinted.push_back(text(account));
            qor::network::interface_info added;
            added.name = qor::string("hinted");
            added.address = qor::network::address::parse("10.1.2.3");
            added.prefix_length = 24;
            added.flags = qor::network::interface_flags::up;
            interfaces.push_back(std::move(added));
        });
        context.init();
        qor::network::interface_snapshot interfaces;
        qor::network::interface_info loopback;
        loopback.name = qor::string("lo");
        loopback.address = qor::network::address::parse("127.0.0.1");
        loopback.flags = qor::network::interface_flags::up | qor::network::interface_flags::loopback;
        interfaces.push_back(std::move(loopback));
        ASSERT_EQ(rate(interfaces), 1);
        EXPECT_EQ(hinted, std::vector<std::string>{"a1"});
        // The hint's interface survives the filter, the loopback one does not.
        EXPECT_EQ(names(interfaces), std::vector<std::string>{"hinted"});
    }
    // The phone environment outlives the context: nothing of it stays behind.
    qor::network::interface_snapshot none;
    EXPECT_EQ(rate(none), 0);
}

TEST_F(InitFixture, ACallsNetworkDecisionSeesTheEnginesInterfacesTheHintAndTheRoutingProbe)
{
    Softphone::CallEnvironment calls;
    Call::NetworkView none;
    EXPECT_FALSE(calls.networkView("a1", {}, none)) << "no engine";

    RecordingContext context(ground.parts());
    Softphone::Context::BuildSettings build = Softphone::Context::defaultBuildSettings();
    build.routingProbe = qor::string("198.51.100.99");
    context.setBuildSettings(build);
    std::vector<std::string> hinted;
    context.setNetworkHintCallback([&hinted](qor::network::interface_snapshot& interfaces,
                                             qor::array_const_ref<char> account,
                                             const Rtp::HintAddresses::SignallingChannel& channel) {
        hinted.push_back(text(account) + " " + text(channel.local.text()));
        interfaces.clear();
    });
    context.init();
    Rtp::HintAddresses::SignallingChannel channel;
    channel.local = qor::network::address::parse("192.0.2.10:5060");
    Call::NetworkView view;
    ASSERT_TRUE(calls.networkView("a1", channel, view));
    EXPECT_NE(view.detector, nullptr);
    EXPECT_EQ(view.reference, qor::network::address::parse("198.51.100.99"));
    ASSERT_FALSE(view.rating.empty());
    qor::network::interface_snapshot interfaces = context.getNetworkInterfaces();
    view.rating(interfaces);
    EXPECT_EQ(hinted, std::vector<std::string>{"a1 192.0.2.10:5060"});
    EXPECT_TRUE(interfaces.empty());
}

TEST_F(InitFixture, AChangedCallWritesItsStoredEventAndLeavesNewOnesToTheirCall)
{
    Softphone::Context::Parts parts = ground.parts();
    auto* history = new Registrator::test::FakeEventHistory;
    parts.eventHistoryStorage = qor::auto_ptr<Softphone::EventHistory::Storage>(history);
    Call::test::TestEnvironment environment;
    auto* calls = new Call::Repository(environment);
    parts.callRepository = qor::auto_ptr<Call::Repository>(calls);
    RecordingContext context(std::move(parts));
    context.init();

    const Call::CallEventPointer known = Call::test::makeEvent("s1");
    known->store();
    ASSERT_EQ(known->storageState(), Softphone::EventHistory::StorageState::stored);
    const Call::CallEventPointer fresh = Call::test::makeEvent("s2");
    auto* knownCall = new Call::test::TestCall(known, "a", Call::State::Established);
    auto* freshCall = new Call::test::TestCall(fresh, "a", Call::State::Established);
    calls->add(qor::auto_ptr<Call::Base>(knownCall));
    calls->add(qor::auto_ptr<Call::Base>(freshCall));
    const int32_t writes = history->eventWrites;
    known->markModified();
    knownCall->notifyStateChanged(QOR_LOCATION);
    freshCall->notifyStateChanged(QOR_LOCATION);
    clock.run_ready();
    EXPECT_EQ(history->eventWrites, writes + 1);
    EXPECT_EQ(known->storageState(), Softphone::EventHistory::StorageState::stored);
    EXPECT_EQ(fresh->storageState(), Softphone::EventHistory::StorageState::newRecord);
}

// A context given no call repository makes its own, whose rules read the engine: the context's admission and keys,
// and the tone factory's ringing tone for an early session. Calls still held when the context goes are deleted
// with it.
TEST_F(InitFixture, WithoutACallRepositoryTheContextsOwnRunsItsRulesOverTheEngine)
{
    Softphone::Context::Parts parts = ground.parts();
    parts.callRepository.reset();
    auto context = std::make_unique<RecordingContext>(std::move(parts));
    ASSERT_TRUE(context->init());
    Call::Repository* calls = context->getCallRepository();
    ASSERT_NE(calls, nullptr);
    EXPECT_NE(dynamic_cast<Softphone::CallEnvironment*>(&calls->environment()), nullptr);
    const auto incoming = [calls](bool early) {
        auto* call = new Call::test::ScriptedCall("a", Call::State::IncomingRinging);
        call->earlySession = early;
        EXPECT_TRUE(calls->takeIncomingCall("agent", qor::auto_ptr<Call::Base>(call)));
        return call;
    };

    Call::test::ScriptedCall* first = incoming(true);
    EXPECT_EQ(first->journal, std::vector<std::string>{"early 1 tone"}) << "alone: the account's ringing tone";
    EXPECT_EQ(calls->activeGroup(), calls->groupIdOf(*first->event()));
    Call::test::ScriptedCall* second = incoming(true);
    EXPECT_EQ(second->journal, std::vector<std::string>{"reject 0 limit of concurrent calls has been reached"});

    // As provisioning sets them: both keys are read-only.
    const auto provision = [&context](const char* key, const char* value) {
        qor::small_string_map<> values;
        values[key] = value;
        context->applyPreferenceValues(values);
    };
    provision("isBusiness", "on");
    Call::test::ScriptedCall* third = incoming(true);
    EXPECT_EQ(third->journal, std::vector<std::string>{"ring"}) << "no limit, but another call is live";

    // Answering the third while the first is established hangs the first up under a limit of one.
    provision("maxNumberOfConcurrentCalls", "1");
    first->current = Call::State::Established;
    EXPECT_TRUE(calls->acceptIncoming(third->event(), {}));
    EXPECT_EQ(first->journal.back(), "hangup Hangup due to max call limit reached");
    context.reset();
}
} // namespace

namespace
{
// One engine's life in a child: a start, then housekeeping runs that each change the settings and the cache.
int runEngine(int housekeepingRuns, std::string* installationId)
{
    qor::message_loop loop;
    Registrator::test::EngineGround ground;
    Softphone::PlatformContext context(qor::stable_string::intern("test.app"), ground.parts());
    try {
        if (!context.init())
            return 10;
    } catch (const qor::exception&) {
        return 11;
    }
    // As the application asks for it at its start.
    const std::string id = text(context.getInstallationId());
    if (installationId)
        *installationId = id;
    for (int run = 0; run < housekeepingRuns; ++run) {
        qor::small_string_map<> values;
        const std::string area = std::to_string(200 + run);
        values["areaCode"] = Registrator::test::ref(area);
        context.applyPreferenceValues(values);
        context.getSettings()->save();
        Softphone::SdkServiceHolder::get<Softphone::Downloader::CacheManager>()->store(
            Registrator::test::ref("https://x/" + std::to_string(run)), {});
        context.onPeriodicTimer();
    }
    return 0;
}

TEST(ContextInitPowerLoss, AStartAfterAKillDuringStartOrHousekeepingLoadsEverything)
{
    qor::test::temp_folder home;
    Softphone::SdkServiceHolder::destroy();
    Softphone::Folders::overrideUserData(PreferenceKeys::test::pathOf(home.root()));
    Softphone::SdkServiceHolder::setApplication({qor::stable_string::intern("test.app"), {}, {}});
    const std::filesystem::path id = home / "test.app.storage" / "Data" / "installationID.json";
    const std::filesystem::path cacheIndex = home / "test.app.storage" / "Cache" / "cacheInfo.xml";

    // A whole life, timed, so that the kills fall all over the start and the saves.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(qor::test::in_child([] { return runEngine(20, nullptr); }), 0);
    const auto whole =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    const std::string installation = qor::test::read_file(id);
    ASSERT_FALSE(installation.empty());

    std::mt19937 random(20270101);
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ::_exit(runEngine(20, nullptr));
        ::usleep(useconds_t(random() % uint32_t(whole.count() * 6 / 5 + 1)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The cache index, written whole or not at all; the next start removes it.
        if (std::filesystem::exists(cacheIndex)) {
            qor::xml::tree index;
            EXPECT_TRUE(index.parse(Registrator::test::ref(qor::test::read_file(cacheIndex))));
            EXPECT_EQ(text(index.name), "items");
        }

        const int next = qor::test::in_child([&] {
            std::string seen;
            if (const int failed = runEngine(0, &seen))
                return failed;
            if (qor::test::read_file(id) != installation)
                return 20;
            if (Softphone::SdkServiceHolder::get<Softphone::Downloader::CacheManager>()->size() != 0)
                return 21;
            qor::message_loop loop;
            Registrator::test::EngineGround ground;
            Softphone::PlatformContext context(qor::stable_string::intern("test.app"), ground.parts());
            context.init();
            return text(context.getSettings()->getValue("areaCode")).size() == 3 ? 0 : 22;
        });
        ASSERT_EQ(next, 0);
    }
    Softphone::SdkServiceHolder::destroy();
    Softphone::SdkServiceHolder::setApplication({});
    Softphone::Folders::overrideUserData({});
}
} // namespace
