#include "Context/Softphone_Context.h"
#include "Context_TestParts.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "PreferenceKeys_TestSettings.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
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
    qor::test::temp_folder home;
    qor::message_loop loop;
    Registrator::test::EngineGround ground;

    ContextFixture() { Softphone::Folders::overrideUserData(PreferenceKeys::test::pathOf(home.root())); }
    ~ContextFixture() override { Softphone::Folders::overrideUserData({}); }

    void runLoop()
    {
        while (qor::message_loop::dispatch_one(0)) {
        }
    }
};

TEST_F(ContextFixture, SettingsLiveInThePrivateDataFolderAndCommitOnce)
{
    Softphone::PlatformContext context(qor::stable_string::intern("test.app"), ground.parts());
    ASSERT_TRUE(context.createSettings());
    PreferenceKeys::Settings& settings = *context.getSettings();
    PreferenceKeys::Key<int32_t> volume(settings, "volume", 1);
    PreferenceKeys::ROKey<int32_t> maxCalls(settings, "maxCalls", 2);
    ASSERT_TRUE(context.init());
    EXPECT_TRUE(settings.isReady());

    const std::filesystem::path data = home / "test.app" / "Data";
    EXPECT_EQ(std::filesystem::status(data).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_FALSE(std::filesystem::exists(data / "settings.sxml"));

    int handled = 0;
    context.setSettingsChangedHandler([&handled] { ++handled; });
    EXPECT_TRUE(PreferenceKeys::setKeyValue(settings, "volume", "5"));
    EXPECT_TRUE(PreferenceKeys::setKeyValue(settings, "volume", "6"));
    EXPECT_TRUE(volume.isChanged());
    runLoop();
    EXPECT_EQ(handled, 1);
    EXPECT_FALSE(volume.isChanged());
    EXPECT_TRUE(std::filesystem::exists(data / "settings.sxml"));

    qor::small_string_map<> provisioned;
    provisioned["volume"] = qor::array_const_ref<char>("9");
    provisioned["maxCalls"] = qor::array_const_ref<char>("4");
    provisioned["unknown"] = qor::array_const_ref<char>("x");
    context.applyPreferenceValues(provisioned);
    EXPECT_EQ(volume.get(), 9);
    EXPECT_EQ(maxCalls.get(), 4);

    Softphone::PlatformContext reopened(qor::stable_string::intern("test.app"), ground.parts());
    ASSERT_TRUE(reopened.init());
    EXPECT_EQ(text(reopened.getSettings()->getValue("volume")), "6");
}

TEST_F(ContextFixture, TheCatalogueLivesInTheSettingsDocument)
{
    Softphone::PlatformContext context(qor::stable_string::intern("test.app"), ground.parts());
    EXPECT_EQ(context.getPreferenceKeys(), nullptr);
    ASSERT_TRUE(context.init());
    PreferenceKeys::Keys* keys = context.getPreferenceKeys();
    ASSERT_NE(keys, nullptr);
    context.createPreferenceKeys();
    EXPECT_EQ(context.getPreferenceKeys(), keys);
    EXPECT_TRUE(keys->isReady());

    // The load gave every writable key its default; the read-only ones are not stored.
    int32_t stored = 0;
    context.getSettings()->forEachKey([&stored](PreferenceKeys::BasicKey& key) {
        stored += !key.isReadOnly() && key.getString() == key.getDefault();
    });
    EXPECT_EQ(stored, 347 - 31);
    EXPECT_EQ(text(keys->doNotDisturb.getString()), "<doNotDisturb/>");

    keys->dtmfDuration.set(300);
    context.scheduleSettingsCommit();
    runLoop();
    const std::string salt = text(keys->instSalt.getString());
    EXPECT_EQ(salt.size(), 16u);

    // A stored value wins over a fresh computed default.
    Softphone::PlatformContext reopened(qor::stable_string::intern("test.app"), ground.parts());
    ASSERT_TRUE(reopened.init());
    EXPECT_EQ(reopened.getPreferenceKeys()->dtmfDuration.get(), 300);
    EXPECT_EQ(text(reopened.getPreferenceKeys()->instSalt.getString()), salt);
    EXPECT_NE(text(reopened.getPreferenceKeys()->instSalt.getDefault()), salt);
}
TEST_F(ContextFixture, AccountsAreUpgradedAndNewOnesInitialised)
{
    Softphone::Folders::overrideBundle(PreferenceKeys::test::pathOf(home.root() / "no-bundle"));
    Softphone::PlatformContext context(qor::stable_string::intern("test.app"), ground.parts());
    ASSERT_TRUE(context.init());
    EXPECT_TRUE(context.canPlaceCellularCalls());

    Softphone::Account::Xml account(Softphone::Account::Type::sip);
    account["username"].text = qor::stable_string::intern("alice");
    context.applyCodecOrder(account);
    EXPECT_EQ(text(account.children.get("videoCodecOrder").text), "108,99");
    // The selector ends with this device's tag.
    EXPECT_EQ(text(account.children.get("selector").text).substr(40), ":" + text(context.deviceTag()));

    ASSERT_TRUE(context.storeAccount(account));
    const std::string id = text(account.attributes.get("id").value);
    ASSERT_FALSE(id.empty());
    const qor::xml::tree* stored = context.getSettings()->findAccount(qor::array_const_ref<char>(id.c_str()));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(text(stored->children.get("codecOrder").text), "107,0,8,9,103,102,18,3");
    EXPECT_EQ(text(stored->children.get("zrtpIncoming").text), "enabled");

    // A known account is stored as it is.
    Softphone::Account::Xml again(*stored);
    again["zrtpIncoming"].text = qor::stable_string::intern("disabled");
    ASSERT_TRUE(context.storeAccount(again));
    EXPECT_EQ(text(context.getSettings()
                       ->findAccount(qor::array_const_ref<char>(id.c_str()))
                       ->children.get("zrtpIncoming")
                       .text),
              "disabled");

    context.getPreferenceKeys()->doNotDisturb.setString(qor::array_const_ref<char>(
        "<doNotDisturb><dndEntry><from>00:00</from><to>23:59</to><weekdays>127</weekdays></dndEntry></doNotDisturb>"));
    EXPECT_TRUE(context.globalDndSchedule().isInForceForEveryone({12, 0, 2}));
    EXPECT_EQ(&context.globalDndSchedule(), &context.globalDndSchedule());
    Softphone::Folders::overrideBundle({});
}

TEST_F(ContextFixture, LoadedAccountsAreUpgradedAtInit)
{
    Softphone::Folders::overrideBundle(PreferenceKeys::test::pathOf(home.root() / "no-bundle"));
    {
        Softphone::PlatformContext writer(qor::stable_string::intern("test.app"), ground.parts());
        ASSERT_TRUE(writer.init());
        // Stored by an older version: no selector, an old Opus codec number, no template defaults.
        qor::xml::tree old;
        ASSERT_TRUE(old.parse(
            qor::array_const_ref<char>(R"(<account id="old"><username>alice</username><host>example.com</host>)"
                                       R"(<codecOrder source="gui" priority="40">0,105,8</codecOrder></account>)")));
        ASSERT_TRUE(writer.getSettings()->addOrReplaceAccount(old));
        ASSERT_TRUE(writer.getSettings()->save());
    }
    Softphone::PlatformContext context(qor::stable_string::intern("test.app"), ground.parts());
    ASSERT_TRUE(context.init());
    const qor::xml::tree* loaded = context.getSettings()->findAccount("old");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(text(loaded->children.get("codecOrder").text), "0,103,8");
    EXPECT_EQ(text(loaded->children.get("transport").text), "udp") << "the template's defaults are merged in";
    EXPECT_EQ(text(loaded->children.get("selector").text).substr(40), ":" + text(context.deviceTag()));

    // Upgraded accounts need no second pass.
    Softphone::Account::Xml again(*loaded);
    context.applyCodecOrder(again);
    EXPECT_TRUE(again == *loaded);
    Softphone::Folders::overrideBundle({});
}

// Every part but the phone environment and the SIP transport must be there: a context without one is refused at
// once, naming it.
TEST_F(ContextFixture, AContextIsMadeOnlyFromAllItsParts)
{
    using Parts = Softphone::Context::Parts;
    const std::vector<std::pair<std::string, std::function<void(Parts&)>>> missing = {
        {"a call repository", [](Parts& parts) { parts.callRepository.reset(); }},
        {"a file-transfer repository", [](Parts& parts) { parts.fileTransferRepository.reset(); }},
        {"an event-history storage", [](Parts& parts) { parts.eventHistoryStorage.reset(); }},
        {"a messaging factory", [](Parts& parts) { parts.messagingFactory.reset(); }},
        {"a communicator", [](Parts& parts) { parts.communicator = nullptr; }},
    };
    for (const auto& [part, drop] : missing) {
        Parts parts = ground.parts();
        drop(parts);
        try {
            Softphone::Context context(qor::stable_string::intern("test.app"), std::move(parts));
            ADD_FAILURE() << "made without " << part;
        } catch (const qor::general_exception& error) {
            EXPECT_EQ(text(error.message()), "the engine context needs " + part);
        }
        EXPECT_EQ(Softphone::Context::current(), nullptr) << part;
    }

    Parts parts = ground.parts();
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
} // namespace
