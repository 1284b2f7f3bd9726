/*
 * Tests the engine's context from construction to teardown. A fixture redirects the per-user
 * folders into a temporary one and supplies the parts a context is made from; the tests build a
 * context, change settings and run the message loop by hand, since scheduled commits happen there.
 * Several close one context and open another over the same folder to see what was stored. Teardown
 * order is checked with probes, subclasses of the parts that log their destruction into one shared
 * record. Steps that obtain the installation's identifier run in a child process, because a
 * process keeps it.
 */
#include "Bridge/Rtp_Bridge_ControllerBase.h"
#include "Call/Call_Handler.h"
#include "ConfigurationManagement/ConfigurationManagement_Default.h"
#include "Contacts/Contacts_ContactIndex.h"
#include "Contacts/Contacts_PersistentStorage.h"
#include "Contacts/Contacts_SourceAppInterfaces.h"
#include "Context/Call_DefaultCallHandler.h"
#include "Context/Softphone_Context.h"
#include "Context/Softphone_SdkServiceHolder.h"
#include "Context_TestParts.h"
#include "EventHistory/EventHistory_ContactMatcher.h"
#include "EventHistory/EventHistory_EventProcessor.h"
#include "Logging/Logging_Facility.h"
#include "OAuth/OAuth_AccountManagers.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "PreferenceKeys_TestSettings.h"
#include "Provisioning/Provisioning_DialActionStorage.h"
#include "Provisioning/Provisioning_Management.h"
#include "Provisioning/SipinfoManagement.h"
#include "Security/Security_Certificates_VerifierBase.h"
#include "Softphone/Softphone_ActionButtons.h"
#include "Softphone/Softphone_Badges.h"
#include "Softphone/Softphone_CallRecordingsUploader.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_MachineKeys.h"
#include "Softphone/Softphone_NetworkMeter.h"
#include "Softphone/Softphone_Platform.h"
#include "Tones/Tone_Manager.h"
#include "Tones/Tones_Factory.h"
#include "WebService/WebService_ChimeClient.h"
#include "core/qor_message_loop.h"
#include "core/qor_service_provider.h"
#include "qor_test_child.h"
#include "qor_test_fork.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{
using PreferenceKeys::test::text;

// Nothing makes a context from its application id alone.
static_assert(!std::is_constructible_v<Softphone::Context, qor::stable_string>);
static_assert(!std::is_constructible_v<Softphone::PlatformContext, qor::stable_string>);

// The context over a per-user data folder of the test's own.
struct ContextFixture : ::testing::Test
{
    // Members are destroyed in reverse: the ground goes first, then the loop, then the folder. The
    // fixture's own destructor body clears the folder override before any of them goes.
    qor::test::temp_folder home;
    qor::message_loop loop;
    Registrator::test::EngineGround ground;

    ContextFixture() { Softphone::Folders::overrideUserData(PreferenceKeys::test::pathOf(home.root())); }
    ~ContextFixture() override { Softphone::Folders::overrideUserData({}); }

    // Dispatches without waiting until nothing is left. Work that a dispatched message queues for
    // at once is handled in the same call, so a scheduled commit has run when this returns.
    void runLoop()
    {
        while (qor::message_loop::dispatch_one(0)) {
        }
    }
};

TEST_F(ContextFixture, SettingsLiveInThePrivateDataFolderAndCommitOnce)
{
    // One context at a time, as in a process: its bridge controller owns the process's voice unit.
    {
        Softphone::PlatformContext context(qor::stable_string::intern("test.app"), ground.parts());
        // createSettings is called apart from init so that the test can attach keys of its own
        // before the document is loaded; init then works with these same settings.
        ASSERT_TRUE(context.createSettings());
        PreferenceKeys::Settings& settings = *context.getSettings();
        PreferenceKeys::Key<int32_t> volume(settings, "volume", 1);
        PreferenceKeys::ROKey<int32_t> maxCalls(settings, "maxCalls", 2);
        ASSERT_TRUE(context.init());
        EXPECT_TRUE(settings.isReady());

        const std::filesystem::path data = home / "test.app.storage" / "Data";
        // The mask drops bits beyond read, write and execute, so the comparison demands exactly
        // owner access, 0700, with nothing for group or others.
        EXPECT_EQ(std::filesystem::status(data).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
        // A first start writes no document; the file appears with the first commit, which the loop
        // runs.
        EXPECT_FALSE(std::filesystem::exists(data / "settings.sxml"));

        int handled = 0;
        context.setSettingsChangedHandler(this, [&handled] { ++handled; });
        // Two changes before the loop runs share one commit: the handler is called once, and the
        // value then stored is the 6, not the 5. The key counts as changed until that commit.
        EXPECT_TRUE(PreferenceKeys::setKeyValue(settings, "volume", "5"));
        EXPECT_TRUE(PreferenceKeys::setKeyValue(settings, "volume", "6"));
        EXPECT_TRUE(volume.isChanged());
        runLoop();
        EXPECT_EQ(handled, 1);
        EXPECT_FALSE(volume.isChanged());
        EXPECT_TRUE(std::filesystem::exists(data / "settings.sxml"));

        // Provisioning also reaches a read-only key, so maxCalls goes from its default 2 to 4, and
        // a name without a key is passed over without stopping the rest.
        qor::small_string_map<> provisioned;
        provisioned["volume"] = qor::array_const_ref<char>("9");
        provisioned["maxCalls"] = qor::array_const_ref<char>("4");
        provisioned["unknown"] = qor::array_const_ref<char>("x");
        context.applyPreferenceValues(provisioned);
        EXPECT_EQ(volume.get(), 9);
        EXPECT_EQ(maxCalls.get(), 4);
    }

    Softphone::PlatformContext reopened(qor::stable_string::intern("test.app"), ground.parts());
    ASSERT_TRUE(reopened.init());
    EXPECT_EQ(text(reopened.getSettings()->getValue("volume")), "6");
}

TEST_F(ContextFixture, TheCatalogueLivesInTheSettingsDocument)
{
    std::string salt;
    {
        Softphone::PlatformContext context(qor::stable_string::intern("test.app"), ground.parts());
        // The catalogue comes with init; a later createPreferenceKeys keeps the existing object,
        // so pointers to it stay valid.
        EXPECT_EQ(context.getPreferenceKeys(), nullptr);
        ASSERT_TRUE(context.init());
        PreferenceKeys::Keys* keys = context.getPreferenceKeys();
        ASSERT_NE(keys, nullptr);
        context.createPreferenceKeys();
        EXPECT_EQ(context.getPreferenceKeys(), keys);
        EXPECT_TRUE(keys->isReady());

        // The load gave every writable key its default; the read-only ones are not stored.
        int32_t stored = 0;
        // Counts the writable keys whose text equals their default; 347 - 31 + 20 - 3 is 333. A
        // new writable key in the catalogue changes this number, and so does a start step that
        // writes a value other than the default.
        context.getSettings()->forEachKey([&stored](PreferenceKeys::BasicKey& key) {
            stored += !key.isReadOnly() && key.getString() == key.getDefault();
        });
        // The shared catalogue and the platform's twenty audio keys, less "talkTimeMonth", which the start sets, and
        // the contact index's format version and checksums, which its first start writes.
        EXPECT_EQ(stored, 347 - 31 + 20 - 3);
        EXPECT_EQ(text(keys->doNotDisturb.getString()), "<doNotDisturb/>");

        keys->dtmfDuration.set(300);
        context.scheduleSettingsCommit();
        runLoop();
        salt = text(keys->instSalt.getString());
        EXPECT_EQ(salt.size(), 16u);
    }

    // A stored value wins over a fresh computed default.
    Softphone::PlatformContext reopened(qor::stable_string::intern("test.app"), ground.parts());
    ASSERT_TRUE(reopened.init());
    EXPECT_EQ(reopened.getPreferenceKeys()->dtmfDuration.get(), 300);
    EXPECT_EQ(text(reopened.getPreferenceKeys()->instSalt.getString()), salt);
    // The salt's default is computed afresh for a context, so equality with the stored salt and
    // inequality with the new default together prove that the load kept the stored text. A default
    // that won would replace the salt at the next start.
    EXPECT_NE(text(reopened.getPreferenceKeys()->instSalt.getDefault()), salt);
}
// A commit applies the log keys that changed: the switch, the memory log's size, the log file and the SIP capture.
TEST_F(ContextFixture, ACommitAppliesTheChangedLogSettings)
{
    // In a child of its own: the traffic log's header obtains the installation's identifier, kept for the process.
    qor::test::expect_in_child([&] {
        Softphone::PlatformContext context(qor::stable_string::intern("test.app"), ground.parts());
        ASSERT_TRUE(context.init());
        PreferenceKeys::Keys& keys = *context.getPreferenceKeys();
        EXPECT_FALSE(Logging::isEnabled()) << "the catalogue's default";
        EXPECT_FALSE(context.getSipMessageCapture().isEnabled());

        keys.sipTrafficLogging.set(true);
        keys.maxApplicationLogSize.set(100);
        keys.sipMessageCapture.set(true);
        context.scheduleSettingsCommit();
        runLoop();
        EXPECT_TRUE(Logging::isEnabled());
        EXPECT_TRUE(context.getSipMessageCapture().isEnabled());
        // Emptied first so that take returns only the line dispatched below: 300 characters go in
        // and, with the limit at 100, 100 come out.
        Logging::inMemoryHandler()->clear();
        // The test program's log hook is its recorder: the entry goes to the handlers directly.
        const std::string longLine(300, 'x');
        qor::incident::entry line;
        line.message.assign(qor::array_const_ref<char>(longLine.data(), int32_t(longLine.size())));
        Logging::dispatch(line);
        EXPECT_EQ(Logging::inMemoryHandler()->take().size(), 100u) << "a line is cut to the new size";
        const std::filesystem::path logs = home / "test.app.storage" / "Troubleshoot" / "Logs";
        // Counts the entries in the log folder. The error-code form of the iterator gives the end
        // iterator when the folder is missing, so the count is then 0 instead of an exception.
        const auto trafficLogs = [&logs] {
            std::error_code missing;
            return std::distance(std::filesystem::directory_iterator(logs, missing),
                                 std::filesystem::directory_iterator());
        };
        EXPECT_EQ(trafficLogs(), 1) << "the traffic log follows the switch";

        keys.sipTrafficLogging.set(false);
        keys.maxApplicationLogSize.set(4194304);
        keys.sipMessageCapture.set(false);
        context.scheduleSettingsCommit();
        runLoop();
        EXPECT_FALSE(Logging::isEnabled());
        EXPECT_FALSE(context.getSipMessageCapture().isEnabled());
        // The files of the first half are deleted, then logging is switched on directly while the
        // traffic key stays off. A traffic log that was still attached would make a new file for
        // the line, and the count of 0 rules that out.
        for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(logs))
            std::filesystem::remove(e.path());
        Logging::setEnabled(true);
        Logging::dispatch(line);
        Logging::setEnabled(false);
        EXPECT_EQ(trafficLogs(), 0);
        Logging::inMemoryHandler()->clear();
    });
}

// The platform's folders, identity and reset as the context offers them.
TEST_F(ContextFixture, ThePlatformContextNamesItsFoldersAndResetsItsTree)
{
    Softphone::PlatformContext context(qor::stable_string::intern("test.app"), ground.parts());
    const std::filesystem::path root = home / "test.app.storage";
    const auto named = [&](const char* name, std::vector<std::string> arguments) {
        qor::array<qor::string> list;
        for (const std::string& argument : arguments)
            list.push_back(qor::string(qor::array_const_ref<char>(argument.data(), int32_t(argument.size()))));
        return text(context.folderNames(name, list, 0x800));
    };
    // For "recording", the argument "external" means the shared folder itself, as no argument
    // does, while another argument becomes a file in it: "x" gives "Shared/x.wav". An unknown name
    // gives an empty path.
    const struct
    {
        const char* name;
        std::vector<std::string> arguments;
        std::filesystem::path expected;
    } cases[] = {
        {"recording", {"external"}, root / "Data" / "Shared"}, {"recording", {"x"}, root / "Data" / "Shared" / "x.wav"},
        {"recording", {}, root / "Data" / "Shared"},           {"shared", {}, root / "Data" / "Shared"},
        {"downloads", {}, root / "Data" / "Attachments"},      {"data", {}, root / "Data"},
        {"previews", {}, root / "Data" / "previews"},          {"other", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.arguments.empty() ? "" : " " + c.arguments[0]));
        EXPECT_EQ(named(c.name, c.arguments), c.expected.string());
    }

    // The identifier is the process's once obtained: a child of its own makes and reads it.
    const int made = qor::test::in_child([&] {
        const std::string first = text(context.getInstallationId());
        return first.size() == 36 && first == text(Softphone::Platform::installationId("test.app")) ? 0 : 1;
    });
    EXPECT_EQ(made, 0);
    // The child made this file, and files outlive the process that wrote them, so the parent can
    // check it without having read the identifier itself.
    ASSERT_TRUE(std::filesystem::exists(root / "Data" / "installationID.json"));

    std::filesystem::create_directories(root / "Cache" / "theme");
    // The contents tell the expected fate: the settings document is "gone" after the reset, the
    // theme's picture is "kept". The installation's identifier survives too, though it lies in the
    // same Data folder as the settings.
    qor::test::write_file(root / "Data" / "settings.sxml", "gone");
    qor::test::write_file(root / "Cache" / "theme" / "logo.png", "kept");
    context.doPlatformReset();
    EXPECT_FALSE(std::filesystem::exists(root / "Data" / "settings.sxml"));
    EXPECT_TRUE(std::filesystem::exists(root / "Data" / "installationID.json"));
    EXPECT_TRUE(std::filesystem::exists(root / "Cache" / "theme" / "logo.png"));
}

// The master key's alert reaches the living context's showAlert, and none once the context is gone.
TEST_F(ContextFixture, TheMasterKeysAlertReachesTheContext)
{
    // Records alerts instead of showing them, each as "title: message", so that the test can
    // compare their text and their number at once.
    struct Alerting : Softphone::PlatformContext
    {
        using PlatformContext::PlatformContext;
        void showAlert(qor::array_const_ref<char> title, qor::array_const_ref<char> message) override
        {
            alerts.push_back(text(title) + ": " + text(message));
        }
        std::vector<std::string> alerts;
    };
    // Reports its key as unavailable and refuses to store one, which leaves the load with the
    // damaged file. The override is given the address of this local, hence its reset to null
    // before the test ends.
    struct Absent final : Softphone::WrappingKeyKeeper
    {
        Found find(qor::array<unsigned char>&) override { return Found::unavailable; }
        bool store(qor::array_const_ref<unsigned char>) override { return false; }
    } keeper;
    Softphone::overrideKeeper(&keeper);
    const std::filesystem::path damaged = home / "test.app.storage" / "Data" / "masterKey";
    std::filesystem::create_directories(damaged.parent_path());
    qor::test::write_file(damaged, "@@@@");
    {
        Alerting context(qor::stable_string::intern("test.app"), ground.parts());
        qor::protected_bytes key(qor::protected_bytes::sealed);
        Softphone::loadMasterKey(key);
        EXPECT_EQ(context.alerts, (std::vector<std::string>{"Fatal error: Failed to unprotect the master key.\nYou "
                                                            "may need to reset the application."}));
    }
    // With the context gone this load has nobody to alert and still has to return. The file keeps
    // its damaged content afterwards: a failed load does not write a new key over it.
    qor::protected_bytes key(qor::protected_bytes::sealed);
    Softphone::loadMasterKey(key);
    Softphone::overrideKeeper(nullptr);
    EXPECT_EQ(qor::test::read_file(damaged), "@@@@");
}

TEST_F(ContextFixture, AccountsAreUpgradedAndNewOnesInitialised)
{
    // Points the bundle at a folder that is not there, so the expected defaults cannot be shaped
    // by a bundle installed on the machine that runs the test.
    Softphone::Folders::overrideBundle(PreferenceKeys::test::pathOf(home.root() / "no-bundle"));
    Softphone::PlatformContext context(qor::stable_string::intern("test.app"), ground.parts());
    ASSERT_TRUE(context.init());
    EXPECT_TRUE(context.canPlaceCellularCalls());

    Softphone::Account::Xml account(Softphone::Account::Type::sip);
    account["username"].text = qor::stable_string::intern("alice");
    // An account with nothing but a username gets the missing codec orders and a selector. The
    // first 40 characters of the selector are skipped because the check concerns only the tag that
    // follows them.
    context.applyCodecOrder(account);
    EXPECT_EQ(text(account.children.get("videoCodecOrder").text), "108,99");
    // The selector ends with this device's tag.
    EXPECT_EQ(text(account.children.get("selector").text).substr(40), ":" + text(context.deviceTag()));

    // storeAccount writes the new id back into the account passed to it, and the stored copy is
    // looked up by that id. A new account also receives defaults it did not name, such as
    // "enabled" for zrtpIncoming.
    ASSERT_TRUE(context.storeAccount(account));
    const std::string id = text(account.attributes.get("id").value);
    ASSERT_FALSE(id.empty());
    const qor::xml::tree* stored = context.getSettings()->findAccount(qor::array_const_ref<char>(id.c_str()));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(text(stored->children.get("codecOrder").text), "107,0,8,9,103,102,18,3");
    EXPECT_EQ(text(stored->children.get("zrtpIncoming").text), "enabled");

    // A known account is stored as it is.
    Softphone::Account::Xml again(*stored);
    // The copy carries the stored id, so it counts as known. Its "disabled" differs from the
    // default "enabled", so a second round of initialising would show.
    again["zrtpIncoming"].text = qor::stable_string::intern("disabled");
    ASSERT_TRUE(context.storeAccount(again));
    EXPECT_EQ(text(context.getSettings()
                       ->findAccount(qor::array_const_ref<char>(id.c_str()))
                       ->children.get("zrtpIncoming")
                       .text),
              "disabled");

    context.getPreferenceKeys()->doNotDisturb.setString(qor::array_const_ref<char>(
        "<doNotDisturb><dndEntry><from>00:00</from><to>23:59</to><weekdays>127</weekdays></dndEntry></doNotDisturb>"));
    // The start made the schedule; making it again loads the key anew.
    context.createDndSchedule();
    // The entry runs from 00:00 to 23:59 and 127 sets seven weekday bits, so the moment asked
    // about lies inside it.
    EXPECT_TRUE(context.globalDndSchedule().isInForceForEveryone({12, 0, 2}));
    EXPECT_EQ(&context.globalDndSchedule(), &context.globalDndSchedule());
    Softphone::Folders::overrideBundle({});
}

TEST_F(ContextFixture, LoadedAccountsAreUpgradedAtInit)
{
    Softphone::Folders::overrideBundle(PreferenceKeys::test::pathOf(home.root() / "no-bundle"));
    {
        // The first context only prepares the document and is closed before the second opens it,
        // so the upgrade seen below happens in the second one's init.
        Softphone::PlatformContext writer(qor::stable_string::intern("test.app"), ground.parts());
        ASSERT_TRUE(writer.init());
        // Stored by an older version: no selector, an old Opus codec number, no template defaults.
        qor::xml::tree old;
        ASSERT_TRUE(old.parse(
            qor::array_const_ref<char>(R"(<account id="old"><username>alice</username><host>example.com</host>)"
                                       R"(<codecOrder source="gui" priority="40">0,105,8</codecOrder></account>)")));
        // Added straight to the settings and not through storeAccount, which would fill in the
        // template's defaults and hide what init has to do.
        ASSERT_TRUE(writer.getSettings()->addOrReplaceAccount(old));
        ASSERT_TRUE(writer.getSettings()->save());
    }
    Softphone::PlatformContext context(qor::stable_string::intern("test.app"), ground.parts());
    ASSERT_TRUE(context.init());
    const qor::xml::tree* loaded = context.getSettings()->findAccount("old");
    ASSERT_NE(loaded, nullptr);
    // Only the old number changes: 105 becomes 103 between 0 and 8, which keep their places.
    EXPECT_EQ(text(loaded->children.get("codecOrder").text), "0,103,8");
    EXPECT_EQ(text(loaded->children.get("transport").text), "udp") << "the template's defaults are merged in";
    EXPECT_EQ(text(loaded->children.get("selector").text).substr(40), ":" + text(context.deviceTag()));

    // Upgraded accounts need no second pass.
    Softphone::Account::Xml again(*loaded);
    context.applyCodecOrder(again);
    EXPECT_TRUE(again == *loaded);
    Softphone::Folders::overrideBundle({});
}

// Every part but the phone environment, the SIP transport and the call repository (the context makes its own) must
// be there: a context without one is refused at once, naming it.
TEST_F(ContextFixture, AContextIsMadeOnlyFromAllItsParts)
{
    using Parts = Softphone::Context::Parts;
    // Pairs the words that end the error message with the step that takes that part away. Without
    // a communicator, for example, the text is "the engine context needs a communicator".
    const std::vector<std::pair<std::string, std::function<void(Parts&)>>> missing = {
        {"a file-transfer repository", [](Parts& parts) { parts.fileTransferRepository.reset(); }},
        {"an event-history storage", [](Parts& parts) { parts.eventHistoryStorage.reset(); }},
        {"a messaging factory", [](Parts& parts) { parts.messagingFactory.reset(); }},
        {"a communicator", [](Parts& parts) { parts.communicator = nullptr; }},
    };
    for (const auto& [part, drop] : missing) {
        // The parts are moved into the constructor, so a fresh set is taken for each round.
        Parts parts = ground.parts();
        drop(parts);
        try {
            Softphone::Context context(qor::stable_string::intern("test.app"), std::move(parts));
            ADD_FAILURE() << "made without " << part;
        } catch (const qor::general_exception& error) {
            EXPECT_EQ(text(error.message()), "the engine context needs " + part);
        }
        // A constructor that throws must leave no current context behind, or later callers would
        // be handed an object that was not finished.
        EXPECT_EQ(Softphone::Context::current(), nullptr) << part;
    }

    Parts parts = ground.parts();
    // The addresses are noted before the move, after which the objects belong to the context. The
    // checks then show that it took over these very objects and did not make others.
    const Call::Repository* calls = parts.callRepository.get();
    const Softphone::EventHistory::Storage* history = parts.eventHistoryStorage.get();
    Softphone::Context context(qor::stable_string::intern("test.app"), std::move(parts));
    EXPECT_EQ(context.getCallRepository(), calls);
    EXPECT_EQ(context.getEventHistoryStorage(), history);
    EXPECT_EQ(context.getPhoneEnvironment(), &ground.phones);
    EXPECT_EQ(&context.getAgentContext(), &ground.communicator);
    EXPECT_FALSE(context.getSipTransport()) << "each user agent makes its own";
    EXPECT_EQ(Softphone::Context::current(), &context);
    EXPECT_EQ(Softphone::Engine::current(), &context);

    // An engine without phones.
    parts = ground.parts();
    parts.phoneEnvironment = nullptr;
    Softphone::Context withoutPhones(qor::stable_string::intern("test.app"), std::move(parts));
    EXPECT_EQ(withoutPhones.getPhoneEnvironment(), nullptr);
}

TEST_F(ContextFixture, AContextWithoutInitOwnsNothingAndOnlyItsOwnerEndsIt)
{
    {
        Softphone::Context context(qor::stable_string::intern("test.app"), ground.parts());
        EXPECT_EQ(Softphone::Context::current(), &context);
        // Settings, keys and managers come only from init or the create calls, so callers must
        // expect null before that. The buddy assets and the message capture can be asked for even
        // so, being empty and switched off.
        EXPECT_EQ(context.getSettings(), nullptr);
        EXPECT_EQ(context.getPreferenceKeys(), nullptr);
        EXPECT_EQ(context.getAgents(), nullptr);
        EXPECT_EQ(context.getCallHandler(), nullptr);
        EXPECT_EQ(context.getToneManager(), nullptr);
        EXPECT_EQ(context.getBadgeManager(), nullptr);
        EXPECT_EQ(context.getContactMatcher(), nullptr);
        EXPECT_EQ(context.getMeterRecords(), nullptr);
        EXPECT_EQ(context.getBuddyAssets().size(), 0);
        EXPECT_FALSE(context.getSipMessageCapture().isEnabled());

        // Taking and giving back two references returns the count to its starting 0. Nothing is
        // destroyed by that, so the context can live on the stack, as here, and is ended by its
        // scope.
        EXPECT_EQ(context.refCount(), 0);
        context.addRef();
        context.addRef();
        context.release();
        context.release();
        EXPECT_EQ(context.refCount(), 0);
        EXPECT_EQ(Softphone::Context::current(), &context) << "a count of 0 leaves the context alive";
        EXPECT_EQ(text(context.getApplicationId()), "test.app");
    }
    EXPECT_EQ(Softphone::Context::current(), nullptr);
}

TEST_F(ContextFixture, AnOwnerListensToNetworkChangesOnce)
{
    Softphone::Context context(qor::stable_string::intern("test.app"), ground.parts());
    // The shared counters measure who holds a listener: 2 means the test and the stored callback,
    // 1 means the test alone. The owner's address is the key, so a second listener for the same
    // owner is refused and the first stays until it is removed.
    const std::shared_ptr<int> first = std::make_shared<int>(0), second = std::make_shared<int>(0);
    int owner = 0, other = 0;
    EXPECT_TRUE(context.addNetworkChangeListener(&owner, [first](int32_t) {}));
    EXPECT_FALSE(context.addNetworkChangeListener(&owner, [second](int32_t) {}));
    EXPECT_EQ(second.use_count(), 1) << "the refused listener is let go";
    EXPECT_EQ(first.use_count(), 2);
    EXPECT_TRUE(context.addNetworkChangeListener(&other, [second](int32_t) {}));
    EXPECT_EQ(context.networkChangeListenerCount(), 2);
    context.removeNetworkChangeListener(&owner);
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_TRUE(context.addNetworkChangeListener(&owner, [first](int32_t) {}));
}

// A context service that refuses what it is given.
struct RefusingService : qor::service_base
{
    // Throws when the services are connected, which happens while a context is constructed.
    void acquire_dependencies(const qor::service_provider&) override
    {
        qor::throw_general_exception("refused", QOR_LOCATION);
    }
};

struct ContextService : qor::service_base
{};

TEST_F(ContextFixture, AContextWhoseServicesCannotStartIsNotMade)
{
    // Placed in the layer before a context exists, so the constructor meets it and passes its
    // exception on. The failed attempt has to empty the layer, or the next constructor would meet
    // the refusing service again.
    Softphone::SdkServiceHolder::instance().contextLayer()->set<RefusingService>();
    EXPECT_THROW(Softphone::Context(qor::stable_string::intern("test.app"), ground.parts()), qor::exception);
    EXPECT_EQ(Softphone::Context::current(), nullptr);
    EXPECT_FALSE(Softphone::SdkServiceHolder::get<RefusingService>()) << "the context layer is empty again";

    {
        Softphone::Context context(qor::stable_string::intern("test.app"), ground.parts());
        EXPECT_EQ(Softphone::Context::current(), &context);
        // Added after the start, to see that the context's end clears the layer of late arrivals
        // as well.
        Softphone::SdkServiceHolder::instance().contextLayer()->set<ContextService>();
        EXPECT_TRUE(Softphone::SdkServiceHolder::get<ContextService>());
    }
    EXPECT_FALSE(Softphone::SdkServiceHolder::get<ContextService>()) << "the context layer goes with the context";
}

// Who is alive as each probe goes.
struct Lives
{
    // Names enter on construction and leave on destruction; order lists them as they go, and
    // aliveAtEnd keeps for each the others still alive at that moment. A name has to be unique,
    // since a second probe of the same name would overwrite the first one's entry.
    std::set<std::string> alive;
    std::vector<std::string> order;
    std::map<std::string, std::set<std::string>> aliveAtEnd;
};
// Writes one part's life into the shared record, which it holds by reference and which must
// therefore outlive the parts.
struct Probe
{
    Probe(Lives& lives, std::string probeName) : log(lives), name(std::move(probeName)) { log.alive.insert(name); }
    ~Probe()
    {
        // The own name is removed before the copy is taken, so aliveAtEnd lists others only.
        log.alive.erase(name);
        log.order.push_back(name);
        log.aliveAtEnd[name] = log.alive;
    }
    Lives& log;
    std::string name;
};
// Adds a probe to a part that needs no constructor arguments. The probe is a member of the derived
// type and goes before the base's destructor runs, so a name is logged when the destruction of the
// part begins, and what the part itself owns goes after it.
template <typename Part>
struct Probed : Part
{
    Probed(Lives& lives, std::string name) : probe(lives, std::move(name)) {}
    Probe probe;
};
// Parts whose constructors need arguments cannot use the template and get a type of their own,
// with the probe placed in the same way.
struct ProbedMeter : Softphone::NetworkMeter::Stun
{
    ProbedMeter(Lives& lives, qor::network::communicator2& communicator)
        : Stun(communicator), probe(lives, "network meter")
    {
    }
    Probe probe;
};
struct ProbedVerifier : Security::Certificates::DummyVerifier
{
    explicit ProbedVerifier(Lives& lives) : DummyVerifier(true, nullptr), probe(lives, "certificates") {}
    Probe probe;
};
// The backup facility goes with its host, which it owns.
struct ProbedConfigurationHost : ConfigurationManagement::Host
{
    // Gives the facility no settings, quick dials or history to work on; its name enters the order
    // at the moment the facility lets its host go.
    explicit ProbedConfigurationHost(Lives& lives) : probe(lives, "configuration management") {}
    PreferenceKeys::Settings* settings() override { return nullptr; }
    NumberRewriting::PersistentRewriter& rewriter(Rules) override { return rules; }
    Softphone::QuickDial::Storage* quickDial() override { return nullptr; }
    Softphone::EventHistory::Storage* history() override { return nullptr; }
    bool takeHistoryImage(qor::array<unsigned char>&) override { return true; }
    bool replaceHistoryImage(qor::array_const_ref<unsigned char>) override { return true; }
    qor::filesystem2::path portraitFolder() override { return {}; }
    qor::filesystem2::path recordingsFolder() override { return {}; }
    qor::filesystem2::path storageRoot() override { return {}; }
    qor::string expandPath(qor::array_const_ref<char> value) override { return qor::string(value); }
    // One rewriter, made from empty arguments, serves whichever rules are asked for: the accessor
    // returns a reference and so has no null to give.
    NumberRewriting::PersistentRewriter rules{{}, {}};
    Probe probe;
};
struct ProbedContactStore : Softphone::Contacts::PersistentStorage
{
    ProbedContactStore(Lives& lives, const qor::filesystem2::path& folder, PreferenceKeys::Key<qor::string>& sortOrder,
                       PreferenceKeys::Key<qor::string>& locale)
        : PersistentStorage({}, folder, sortOrder, locale, nullptr, 25), probe(lives, "contacts")
    {
    }
    Probe probe;
};
struct ProbedToneManager : Tone::Manager
{
    explicit ProbedToneManager(Lives& lives) : Tone::Manager(nullptr, {}), probe(lives, "tones") {}
    Probe probe;
};
struct ProbedTonesFactory : Tones::Factory
{
    explicit ProbedTonesFactory(Lives& lives) : Tones::Factory(nullptr, {}), probe(lives, "tones factory") {}
    Probe probe;
};
// The overrides give the controller no devices and no work; only its place in the teardown
// matters. What it is built from shows what it uses: the settings, the calls and the tones factory
// must still exist when it goes.
struct ProbedBridgeController : Rtp::Bridge::ControllerBase
{
    ProbedBridgeController(Lives& lives, PreferenceKeys::Settings& settings, Call::Repository& repository,
                           Tones::Factory& tones)
        : ControllerBase(settings, repository, tones, {}), probe(lives, "bridge controller")
    {
    }
    Softphone::AudioDevice getCurrentAudioDevice(Softphone::AudioDeviceType) override { return {}; }
    Softphone::AudioDeviceSnapshot getAvailableAudioDevices() override { return {}; }
    int32_t getCurrentHardwareVolumeInPercents() override { return 0; }
    int32_t getSampleRate(int32_t) override { return 16000; }
    Softphone::RingerSetting getHardwareRingerSetting() override { return {}; }
    void doAttemptModeChange() override {}
    void doUpdateFeeds(Feeder) override {}
    void doUpdateProximitySensorLock(bool) override {}
    void doHandleSettingsChanged() override {}
    void doHeartBeat() override {}
    Probe probe;
};
struct ProbedCallHandler : DefaultCallHandler
{
    ProbedCallHandler(Lives& lives, Softphone::Context& context, CallHandlerAppInterface& app)
        : DefaultCallHandler(context, app), probe(lives, "call handler")
    {
    }
    Probe probe;
};
struct ProbedCallRepository : Call::test::TestRepository
{
    explicit ProbedCallRepository(Lives& lives) : probe(lives, "call repository") {}
    Probe probe;
};
struct ProbedFileTransfers : Registrator::test::FakeFileTransferRepository
{
    explicit ProbedFileTransfers(Lives& lives) : probe(lives, "file transfers") {}
    Probe probe;
};
struct ProbedHistory : Registrator::test::FakeEventHistory
{
    explicit ProbedHistory(Lives& lives) : probe(lives, "history") {}
    Probe probe;
};
struct ProbedSettings : PreferenceKeys::Settings
{
    ProbedSettings(Lives& lives, const qor::filesystem2::path& folder)
        : PreferenceKeys::Settings(folder, qor::stable_string::intern("test.app")), probe(lives, "settings")
    {
    }
    Probe probe;
};
struct ProbedAgents : Registrator::Agents
{
    ProbedAgents(Lives& lives, Softphone::Engine& engine) : Registrator::Agents(engine), probe(lives, "agents") {}
    Probe probe;
};
struct ProbedChime : Softphone::ChimeClient
{
    explicit ProbedChime(Lives& lives) : probe(lives, "chime") {}
    void followAgent(Registrator::AgentBase*) override {}
    Probe probe;
};

// A context whose every part is a probe, made as the create operations of a derived context would make them.
class ProbedContext : public Softphone::Context
{
public:
    ProbedContext(Lives& lives, Parts parts, const qor::filesystem2::path& folder)
        : Softphone::Context(qor::stable_string::intern("test.app"), std::move(parts)), mLives(lives), mFolder(folder)
    {
    }

    // The probed settings are put in place first and the base's step then works on them. The
    // teardown list names them once and last, so the base has to keep the object it finds.
    bool createSettings() override
    {
        mSettings = qor::auto_ptr<PreferenceKeys::Settings>(new ProbedSettings(mLives, mFolder));
        return Softphone::Context::createSettings();
    }
    void createAgents() override { mAgents = qor::auto_ptr<Registrator::Agents>(new ProbedAgents(mLives, *this)); }
    void createCallHandler() override
    {
        mCallHandler = qor::auto_ptr<CallHandler>(new ProbedCallHandler(mLives, *this, mHandlerApp));
    }
    void createContactIndex() override { mContactIndex = probe<Softphone::Contacts::ContactIndex>("contact index"); }

    void makeEveryPart()
    {
        // The order matters: the contact store takes two keys of the catalogue, and the bridge
        // controller is given the settings and the tones factory by reference, so these exist
        // before the parts that use them. Most parts are placed straight into the context's
        // fields, without init.
        createSettings();
        createPreferenceKeys();
        createAgents();
        createCallHandler();
        createContactIndex();
        mContactMatcher = probe<Softphone::EventHistory::ContactMatcher>("contact matcher");
        mBadgeAggregator = probe<Softphone::BadgeAggregator>("badge aggregator");
        mRecordingsUploader = probe<Softphone::CallRecordingsUploader>("recordings uploader");
        mCallHandlerAppInterface = qor::auto_ptr<CallHandlerAppInterface>(
            new Probed<EmptyCallHandlerAppInterface>(mLives, "call handler interface"));
        mBadgeManager = probe<Softphone::BadgeManager>("badge manager");
        mGoogleAppInterface = probe<Softphone::Contacts::Source::GoogleAppInterface_Empty>("google");
        mOffice365AppInterface = probe<Softphone::Contacts::Source::Office365AppInterface_Empty>("office365");
        mChime = qor::auto_ptr<Softphone::ChimeClient>(new ProbedChime(mLives));
        mDialActionStorage = probe<Softphone::DialAction::Storage>("dial actions");
        mActionButtonsStorage = probe<Softphone::ActionButtons::Storage>("action buttons");
        mContactsStorage = qor::auto_ptr<Softphone::Contacts::Storage>(new ProbedContactStore(
            mLives, mFolder / u"contacts", mPreferenceKeys->contactSortOrder, mPreferenceKeys->contactStorageLocale));
        mOAuthAccountManagers = probe<Softphone::OAuth::AccountManagers>("oauth");
        mCertificateVerifier = qor::auto_ptr<Security::Certificates::VerifierBase>(new ProbedVerifier(mLives));
        mNetworkMeter = qor::auto_ptr<Softphone::NetworkMeter::Base>(new ProbedMeter(mLives, getAgentContext()));
        mConfigurationManagement = qor::auto_ptr<ConfigurationManagement::Default>(new ConfigurationManagement::Default(
            qor::auto_ptr<ConfigurationManagement::Host>(new ProbedConfigurationHost(mLives))));
        mProvlinkManagement = probe<ProvlinkManagement::Default>("provlink management");
        mSipinfoManagement = probe<SipinfoManagement::Default>("sipinfo management");
        mToneManager = qor::auto_ptr<Tone::Manager>(new ProbedToneManager(mLives));
        mTonesFactory = qor::auto_ptr<Tones::Factory>(new ProbedTonesFactory(mLives));
        mEventProcessor = probe<Softphone::EventHistory::EventProcessor>("event processor");
        mBridgeController = qor::auto_ptr<Rtp::Bridge::ControllerBase>(
            new ProbedBridgeController(mLives, *mSettings, *getCallRepository(), *mTonesFactory));
    }

private:
    // The field that receives the result has the plain type, while the object behind it is the
    // probed subclass, so deletion through the base pointer has to reach the derived destructor
    // for the name to be logged.
    template <typename Part>
    qor::auto_ptr<Part> probe(const char* name)
    {
        return qor::auto_ptr<Part>(new Probed<Part>(mLives, name));
    }

    Lives& mLives;
    qor::filesystem2::path mFolder;
    // The handler's application side for the handler alone; the context's own one is a probe of its own.
    EmptyCallHandlerAppInterface mHandlerApp;
};

TEST_F(ContextFixture, PartsGoBeforeWhatTheyUse)
{
    // Declared outside the block because the context's teardown, at the closing brace, still
    // writes to it.
    Lives lives;
    {
        Softphone::Context::Parts parts = ground.parts();
        parts.callRepository = qor::auto_ptr<Call::Repository>(new ProbedCallRepository(lives));
        parts.fileTransferRepository = qor::auto_ptr<FileTransfer::Repository>(new ProbedFileTransfers(lives));
        parts.eventHistoryStorage = qor::auto_ptr<Softphone::EventHistory::Storage>(new ProbedHistory(lives));
        ProbedContext context(lives, std::move(parts), PreferenceKeys::test::pathOf(home.root()));
        context.makeEveryPart();
        ASSERT_NE(context.getPreferenceKeys(), nullptr);
    }
    // The bridge controller (it holds the tones factory, the settings and the calls), the matcher and the aggregator
    // go first, by hand; then the parts, each before what it uses.
    EXPECT_EQ(lives.order, (std::vector<std::string>{"bridge controller",
                                                     "contact matcher",
                                                     "badge aggregator",
                                                     "recordings uploader",
                                                     "call handler interface",
                                                     "badge manager",
                                                     "google",
                                                     "office365",
                                                     "chime",
                                                     "dial actions",
                                                     "action buttons",
                                                     "call handler",
                                                     "agents",
                                                     "contact index",
                                                     "contacts",
                                                     "oauth",
                                                     "certificates",
                                                     "network meter",
                                                     "configuration management",
                                                     "provlink management",
                                                     "sipinfo management",
                                                     "tones",
                                                     "tones factory",
                                                     "event processor",
                                                     "history",
                                                     "file transfers",
                                                     "call repository",
                                                     "settings"}));
    // The sequence above changes when a part is added; this loop states the lasting rule, that the
    // settings are still there whenever another part goes. The settings themselves are left out,
    // as their own name is already off the list.
    for (const auto& [name, alive] : lives.aliveAtEnd) {
        if (name != "settings") {
            EXPECT_TRUE(alive.count("settings")) << name << " outlived the settings";
        }
    }
    // The call handler and the agents both need the calls and the file transfers until their own
    // end, which four combinations check: 2 users by 2 repositories.
    for (const char* user : {"call handler", "agents"})
        for (const char* repository : {"call repository", "file transfers"})
            EXPECT_TRUE(lives.aliveAtEnd[user].count(repository)) << user << " outlived the " << repository;
}

// The context belongs to the thread that made it: in the checked builds an accessor called from another thread
// ends the process.
TEST_F(ContextFixture, AccessorsRefuseAnotherThread)
{
#if QOR_THREAD_CHECKS
    // In this style the death test starts the test program anew for its child and does not simply
    // fork the running one, which suits a test that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Softphone::Context context(qor::stable_string::intern("test.app"), ground.parts());
    // The call runs on a thread that is not the context's; the join makes the statement wait for
    // it, so that the child cannot finish before the check has fired.
    const auto onAnotherThread = [](auto call) { std::thread(call).join(); };
    EXPECT_DEATH(onAnotherThread([&] { context.getAgents(); }),
                 "Softphone::Context::getAgents runs on the engine context's thread");
    EXPECT_DEATH(onAnotherThread([] { Softphone::Context::current(); }),
                 "Softphone::Context::current runs on the engine context's thread");
    EXPECT_EQ(Softphone::Context::current(), &context);
#else
    GTEST_SKIP() << "the thread checks are in the checked builds";
#endif
}
} // namespace

namespace
{
// Derives the key for a label and gives its 16 bytes as 32 hexadecimal digits, so that a failed
// comparison prints readable text.
std::string storageKeyHex(const char* label)
{
    unsigned char key[16] = {};
    Softphone::PlatformContext::deriveStorageKey(label, key);
    return qor::test::to_hex(std::string(reinterpret_cast<const char*>(key), sizeof key));
}

// A stored file's key is the machine-bound key of the build's application and the label: the same for a label in
// every run, another for another label, and nowhere stored.
TEST(PlatformStorageKeys, TheMachineTheApplicationAndTheLabelMakeTheKey)
{
    // deriveStorageKey is given no application id and relies on the one set here; the expected key
    // names "test.app" outright, so the two agree only while both are the same.
    Softphone::Platform::setApplicationId("test.app");
    for (const char* label : {"ZrtpCache", "Settings"}) {
        SCOPED_TRACE(label);
        unsigned char expected[16];
        Softphone::deriveMachineKey(qor::array_ref<unsigned char>(expected, 16), label, "test.app");
        EXPECT_EQ(storageKeyHex(label),
                  qor::test::to_hex(std::string(reinterpret_cast<const char*>(expected), sizeof expected)));
        EXPECT_EQ(storageKeyHex(label), storageKeyHex(label));
    }
    EXPECT_NE(storageKeyHex("ZrtpCache"), storageKeyHex("Settings"));
}
} // namespace
