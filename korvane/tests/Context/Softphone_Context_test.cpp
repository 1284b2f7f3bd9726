#include "Context/Softphone_Context.h"
#include "Context/Softphone_Folders.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "PreferenceKeys_TestSettings.h"
#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{
using PreferenceKeys::test::text;

// The context over a per-user data folder of the test's own.
struct ContextFixture : ::testing::Test
{
    qor::test::temp_folder home;
    qor::message_loop loop;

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
    Softphone::PlatformContext context(qor::stable_string::intern("test.app"));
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

    Softphone::PlatformContext reopened(qor::stable_string::intern("test.app"));
    ASSERT_TRUE(reopened.init());
    EXPECT_EQ(text(reopened.getSettings()->getValue("volume")), "6");
}

TEST_F(ContextFixture, TheCatalogueLivesInTheSettingsDocument)
{
    Softphone::PlatformContext context(qor::stable_string::intern("test.app"));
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
    Softphone::PlatformContext reopened(qor::stable_string::intern("test.app"));
    ASSERT_TRUE(reopened.init());
    EXPECT_EQ(reopened.getPreferenceKeys()->dtmfDuration.get(), 300);
    EXPECT_EQ(text(reopened.getPreferenceKeys()->instSalt.getString()), salt);
    EXPECT_NE(text(reopened.getPreferenceKeys()->instSalt.getDefault()), salt);
}
} // namespace
