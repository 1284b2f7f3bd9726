/*
 * Pins the audio part of the key catalogue, meaning its defaults, names and registration order,
 * and the mapping from a headset vendor text to a maker. Defaults are read through a real settings
 * document, while names and order are read from a container that records the keys registered with
 * it.
 */
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "PreferenceKeys/PreferenceKeys_PlatformKeys.h"
#include "PreferenceKeys_TestContainer.h"
#include "PreferenceKeys_TestSettings.h"
#include <gtest/gtest.h>
#include <string>

namespace
{
TEST(PlatformKeys, TheAudioKeysFollowTheCatalogueWithTheirDefaults)
{
    // A fresh settings document reads the defaults.
    PreferenceKeys::test::SettingsFolder folder;
    const auto settings = folder.make();
    // The keys are built before load(), because loading fills in defaults for the keys the
    // document already knows.
    PreferenceKeys::Keys fresh(*settings);
    ASSERT_TRUE(settings->load());
    EXPECT_EQ(fresh.audioThreadPriority.get(), 2);
    EXPECT_EQ(fresh.msSoundCardI2OLatency.get(), 100);
    EXPECT_EQ(fresh.inputLowpassCutoff.get(), 45);
    EXPECT_EQ(fresh.outputLowpassCutoff.get(), 45);
    EXPECT_EQ(fresh.aecMode.get(), -1);
    EXPECT_TRUE(fresh.eventDrivenAudioOutput.get());
    EXPECT_FALSE(fresh.bypassEnhancements.get());

    PreferenceKeys::test::TestContainer container;
    PreferenceKeys::Keys keys(container);
    const char* names[] = {"muteEveryoneElse",
                           "aecMode",
                           "bnsInput",
                           "bnsOutput",
                           "bnaInput",
                           "bnaOutput",
                           "eventDrivenAudioOutput",
                           "audioThreadPriority",
                           "msSoundCardI2OLatency",
                           "audioUseDefaultSoundFormat",
                           "inputLowpassCutoff",
                           "inputHighpassCutoff",
                           "outputLowpassCutoff",
                           "outputHighpassCutoff",
                           "useSystemSampleRate",
                           "inputSystemEnhancements",
                           "outputSystemEnhancements",
                           "bypassEnhancements",
                           "inputAudioBufferTimeout",
                           "outputAudioBufferTimeout"};
    // Only the last 20 registrations are compared: with 50 keys the window starts at index 30. A
    // key declared after these would shift the window and fail the test.
    const size_t first = container.registered.size() - 20;
    for (size_t i = 0; i < 20; ++i) {
        const PreferenceKeys::BasicKey& key = *container.registered[first + i];
        // The text is built from pointer and length, so it does not rely on a terminating zero.
        EXPECT_EQ(std::string(key.getName().data(), size_t(key.getName().size())), names[i]) << "in this order";
        // The lookup must give the very same object, not just a key of equal name.
        EXPECT_EQ(container.findKey(names[i]), &key);
    }
}

TEST(PlatformKeys, HeadsetVendorsCompareExactly)
{
    struct Case
    {
        const char* vendor;
        PreferenceKeys::HeadsetMaker maker;
    };
    // Matching covers the whole text and its case: "0B0E" is known, "0b0e" is not, and "13950"
    // does not pass for "1395".
    const Case cases[] = {
        {"6993", PreferenceKeys::HeadsetMaker::yealink}, {"047F", PreferenceKeys::HeadsetMaker::plantronics},
        {"0B0E", PreferenceKeys::HeadsetMaker::jabra},   {"1395", PreferenceKeys::HeadsetMaker::epos},
        {"0b0e", PreferenceKeys::HeadsetMaker::other},   {"047f", PreferenceKeys::HeadsetMaker::other},
        {"", PreferenceKeys::HeadsetMaker::other},       {"13950", PreferenceKeys::HeadsetMaker::other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PreferenceKeys::headsetMakerOf(c.vendor), c.maker) << c.vendor;
}
} // namespace
