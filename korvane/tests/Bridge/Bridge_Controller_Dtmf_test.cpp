/*
 * Drives a test bridge controller through its three ways of playing a key: a local key tone, an
 * RTP telephone event and an in-band digit. Key presses go in through playDtmf and stopDtmf, the
 * fixture's clock moves in 10 ms steps, and silent or loud microphone blocks go through the send
 * path. Results are read from the downlink feed list, the queue counters, the chosen modes and a
 * test media path that records events and samples while its handle lives.
 */
#include "Bridge_TestController.h"

#include "Tones_TestSpectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Bridge::test
{
namespace
{
using Controller = Rtp::Bridge::ControllerBase;

// Counts by presence in the downlink list, whatever state the feed is in, so a tone shows up right
// after playDtmf without any rendering. A feed tied to a call is left out even if its kind
// matches.
int32_t keyTones(Fixture& f)
{
    int32_t n = 0;
    for (const auto& feed : f.controller.feeds().downlink)
        n += feed->type == Controller::KindDtmf && !feed->call ? 1 : 0;
    return n;
}

// Sends `ms` of silent microphone through the send path, 10 ms a block.
void speak(Fixture& f, int32_t ms)
{
    // The clock moves before the block is sent, so the first block is already 10 ms late. 160
    // samples are 10 ms at 16000 Hz.
    for (int32_t t = 0; t < ms; t += 10) {
        f.advance(10);
        int16_t block[160] = {};
        f.controller.processMicrophoneSamples(block, 160);
    }
}

TEST(BridgeControllerDtmf, KeypadVolumeGivesTheKeyToneAmplitude)
{
    struct Row
    {
        const char* volume;
        int32_t amplitude;
    };
    // From 6 up the amplitude is two to the power of the volume: 6 gives 64 and 10 gives 1024.
    // Volume 5 gives 0, not 32, and then no feed is added at all.
    for (const Row& row : {Row{"5", 0}, Row{"6", 64}, Row{"10", 1024}, Row{"", 1024}}) {
        SCOPED_TRACE(row.volume);
        Fixture f;
        f.set("keypadVolume", row.volume);
        EXPECT_EQ(f.controller.getKeypadToneAmplitude(), row.amplitude);
        f.controller.playDtmf(Controller::DtmfKeyTone, '5', {});
        EXPECT_EQ(keyTones(f), row.amplitude > 0 ? 1 : 0);
    }
    // A ringer without sound plays no key tone unless asked to.
    Fixture quiet;
    quiet.set("ringerSettingOverride", "vibrate");
    quiet.controller.playDtmf(Controller::DtmfKeyTone, '5', {});
    EXPECT_EQ(keyTones(quiet), 0);
    // The vibrate override stays in force here. The count of exactly 1 below also shows that the
    // earlier key press left nothing behind to play late.
    quiet.set("playDTMFEvenIfMuted", "on");
    quiet.controller.playDtmf(Controller::DtmfKeyTone, '5', {});
    EXPECT_EQ(keyTones(quiet), 1);
}

TEST(BridgeControllerDtmf, TelephoneEventsWithoutHandleAreDroppedByTheHeartbeat)
{
    Fixture f;
    f.controller.playDtmf(Controller::DtmfTelephoneEvent, '5', {});
    EXPECT_EQ(f.controller.queuedTelephoneEvents(), 1);
    // Sending microphone blocks does not use the event up while there is no handle; it takes the
    // longer wait below, with no blocks sent, to drop it.
    speak(f, 200);
    EXPECT_EQ(f.controller.queuedTelephoneEvents(), 1);
    f.advance(1100);
    EXPECT_EQ(f.controller.queuedTelephoneEvents(), 0);
    EXPECT_GT(f.controller.beats, 0);
}

TEST(BridgeControllerDtmf, TelephoneEventRunsItsDurationAndEndsWithItsEndPackets)
{
    Fixture f;
    f.set("rfc2833EventEndFrames", "3");
    f.controller.handleSettingsChanged();
    TestMediaPath path;
    auto handle = f.controller.create(16000, path, path);
    f.advance(200);
    f.controller.playDtmf(Controller::DtmfTelephoneEvent, '#', {});
    speak(f, 400);
    // The release comes after 400 ms, yet about 25 packets went out, so the event ended by its own
    // duration and not by this call.
    f.controller.stopDtmf();
    const std::lock_guard<std::mutex> hold(path.lock);
    ASSERT_FALSE(path.events.empty());
    EXPECT_EQ(path.events.front(), "11 160");
    const auto ends = std::count_if(path.events.begin(), path.events.end(),
                                    [](const std::string& e) { return e.find(" end ") != std::string::npos; });
    EXPECT_EQ(ends, 3);
    // About 250 ms of event packets, one a block.
    EXPECT_NEAR(double(path.events.size() - size_t(ends)), 25, 2);
    // While the event was sent no audio went out; the comfort noise replaces the microphone after it.
    EXPECT_LT(path.deliveries, 40 - 25);
    EXPECT_EQ(f.controller.queuedTelephoneEvents(), 0);
}

TEST(BridgeControllerDtmf, ReleasedKeyKeepsTheMicrophoneReplacedAndTheModeUntilReevaluation)
{
    Fixture f;
    TestMediaPath path;
    auto handle = f.controller.create(16000, path, path);
    f.controller.playDtmf(Controller::DtmfTelephoneEvent, '5', {});
    EXPECT_EQ(f.controller.modes.back(), Mode::Dtmf);
    f.controller.stopDtmf();
    EXPECT_EQ(f.controller.lastDtmfFlags(), 0);
    // A loud microphone is comfort noise for 0.25 s after the release.
    const auto loud = [&] {
        std::vector<int16_t> block(160, 5000);
        f.controller.processMicrophoneSamples(block.data(), 160);
        return block;
    };
    f.advance(200);
    EXPECT_TRUE(f.controller.keyReleasedWithin(0.25));
    {
        const auto block = loud();
        const bool hasMicrophone = std::count(block.begin(), block.end(), int16_t(5000)) > 0;
        EXPECT_FALSE(hasMicrophone);
    }
    // Now 300 ms after the release, past the 0.25 s limit: the microphone is back, but the mode is
    // still Dtmf. It turns Idle by 550 ms.
    f.advance(100);
    EXPECT_EQ(loud().back(), 5000);
    EXPECT_EQ(f.controller.modes.back(), Mode::Dtmf);
    f.advance(250);
    EXPECT_EQ(f.controller.modes.back(), Mode::Idle);
}

TEST(BridgeControllerDtmf, InBandDigitGoesIntoTheUplinkOnly)
{
    Fixture f;
    TestMediaPath path;
    auto handle = f.controller.create(16000, path, path);
    f.controller.playDtmf(Controller::DtmfInBand, '5', {});
    EXPECT_EQ(f.controller.queuedInBandFeeds(), 2);
    speak(f, 240);
    f.controller.stopDtmf();
    std::vector<int16_t> sent;
    {
        const std::lock_guard<std::mutex> hold(path.lock);
        sent = path.sent;
    }
    ASSERT_GE(sent.size(), 2048u);
    const std::vector<int16_t> window(sent.begin() + 320, sent.begin() + 320 + 2048);
    const auto found = Tones::test::peaks(window, 16000, 2);
    ASSERT_EQ(found.size(), 2u);
    // Key 5 is the DTMF pair 770 and 1336 Hz. 2048 samples at 16000 Hz resolve about 8 Hz, hence
    // the tolerance of 10.
    EXPECT_NEAR(found[0], 770, 10);
    EXPECT_NEAR(found[1], 1336, 10);
    // The downlink only had the key tone, call-less and of kind 6.
    for (const auto& feed : f.controller.feeds().downlink)
        EXPECT_EQ(feed->type, Controller::KindDtmf);
    // The digit ends by its hold time, then the 100 ms gap.
    speak(f, 400);
    EXPECT_EQ(f.controller.queuedInBandFeeds(), 0);
}

TEST(BridgeControllerDtmf, EventCodes)
{
    const std::string characters = "0123456789*#ABCDa?";
    std::vector<int32_t> codes;
    for (const char c : characters)
        codes.push_back(Rtp::Bridge::DtmfEvent::codeOf(c));
    // Digits map to their own value, then * is 10, # is 11 and A to D are 12 to 15. Letters are
    // case sensitive: a gives 16, as the unknown ? does.
    EXPECT_EQ(codes, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16}));
}
} // namespace
} // namespace Bridge::test
