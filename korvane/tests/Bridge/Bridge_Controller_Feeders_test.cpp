#include "Bridge_TestController.h"

#include "Player_TestStreams.h"
#include "Tones/ToneGenerator_SimulatedMicrophone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace Bridge::test
{
namespace
{
using namespace Call::State;
using Controller = Rtp::Bridge::ControllerBase;

// The loudest sample the installed feeder gives, or -1 when it gives nothing.
int32_t loudest(TestController& controller)
{
    int16_t block[160] = {};
    if (controller.render(block, 160) == 0)
        return -1;
    return std::abs(
        *std::max_element(block, block + 160, [](int16_t a, int16_t b) { return std::abs(a) < std::abs(b); }));
}

TEST(BridgeControllerFeeders, ChoicesInOrder)
{
    Fixture f;
    auto& playback = static_cast<FakePlayback&>(*f.controller.playback());
    f.controller.updateFeeds();
    EXPECT_EQ(loudest(f.controller), 0) << "the call feeder without a handle";
    EXPECT_TRUE(f.controller.startSimulatedMicrophone(TestTones::sine(16000, 300, 0)));
    f.controller.updateFeeds();
    const int32_t noise = loudest(f.controller);
    EXPECT_GT(noise, 0) << "the silent feeder's comfort noise";
    EXPECT_LT(noise, 500);
    playback.playing = true;
    playback.tone = TestTones::sine(16000, 300, 0, 2000);
    f.controller.updateFeeds();
    EXPECT_NEAR(loudest(f.controller), 2000, 100) << "the playback feeder";
    f.controller.ringer().ringingOn(qor::auto_ptr<Ringtone::Base>(new TestRingtone));
    f.controller.updateFeeds();
    EXPECT_NEAR(loudest(f.controller), 3000, 150) << "the ring feeder";
    // A ringer without sound asks the ringing to be re-applied and plays nothing.
    f.set("ringerSettingOverride", "vibrate");
    EXPECT_EQ(loudest(f.controller), -1);
    EXPECT_EQ(f.controller.ringer().refreshed, 1);
    f.controller.stopSimulatedMicrophone();
}

TEST(BridgeControllerFeeders, CallFeederWithoutHandlePlaysSilenceAndTheDownlinkTones)
{
    Fixture f;
    f.controller.updateFeeds();
    int16_t block[160];
    std::fill(block, block + 160, int16_t(7));
    EXPECT_EQ(f.controller.render(block, 160), 160);
    EXPECT_EQ(*std::max_element(block, block + 160), 0);
    FlaggedCall& call = f.add(Trying);
    f.change(call, Trying);
    f.advance(30);
    EXPECT_EQ(f.controller.render(block, 160), 160);
    EXPECT_GT(*std::max_element(block, block + 160), 500);

    // With a handle the media path's audio plays, the tone mixed in.
    TestMediaPath path;
    path.playing = 100;
    auto handle = f.controller.create(16000, path, path);
    EXPECT_EQ(f.controller.render(block, 160), 160);
    EXPECT_GE(*std::min_element(block, block + 160), 100 - 1010);
    EXPECT_EQ(path.reads, 160);
}

TEST(BridgeControllerFeeders, SendPathNeedsTheHandle)
{
    Fixture f;
    int16_t block[160] = {1};
    EXPECT_EQ(f.controller.processMicrophoneSamples(block, 160), 160);
    TestMediaPath path;
    {
        auto handle = f.controller.create(16000, path, path);
        EXPECT_TRUE(f.controller.hasHandle());
        f.controller.processMicrophoneSamples(block, 160);
        EXPECT_EQ(path.deliveries, 1);
    }
    EXPECT_FALSE(f.controller.hasHandle());
    f.controller.processMicrophoneSamples(block, 160);
    EXPECT_EQ(path.deliveries, 1);
}

TEST(BridgeControllerFeeders, RemovingAnOldHandleClearsTheNewOne)
{
    Fixture f;
    TestMediaPath first, second;
    auto a = f.controller.create(16000, first, first);
    auto b = f.controller.create(16000, second, second);
    a.reset();
    EXPECT_FALSE(f.controller.hasHandle());
    int16_t block[160] = {};
    f.controller.processMicrophoneSamples(block, 160);
    EXPECT_EQ(second.deliveries, 0);
}

// The media path can hold its handles past the bridge when a context is torn down: the controller orphans them, so
// destroying them afterwards touches no freed controller (the address sanitizer shows it), in either order.
TEST(BridgeControllerFeeders, HandlesOutlivingTheirControllerTouchNothing)
{
    Surroundings s;
    TestMediaPath first, second;
    qor::auto_ptr<Rtp::Bridge::AudioIo::Handle> kept, gone, outliving;
    {
        TestController controller(*s.settings, s.repository, s.tones);
        kept = controller.create(16000, first, first);
        gone = controller.create(16000, second, second);
        outliving = controller.create(16000, second, second);
        gone.reset();
        EXPECT_FALSE(controller.hasHandle());
    }
    outliving.reset();
    kept.reset();
}

TEST(BridgeControllerFeeders, SilenceInjectionSendsAtMost1024SamplesATickIn128s)
{
    Fixture f;
    f.controller.earlySession = true;
    TestMediaPath path;
    auto handle = f.controller.create(16000, path, path);
    FlaggedCall& call = f.add(IncomingRinging);
    f.change(call, IncomingRinging);
    ASSERT_TRUE(f.controller.isInjectingSilence());
    f.advance(10);
    EXPECT_EQ(path.deliveries, 2);
    EXPECT_EQ(path.sent.size(), 160u);
    EXPECT_EQ(path.reads, 160);
    // A late tick (the wall clock jumped a second) sends only 1024.
    f.clock.set_wall_time(qor::time::unix_microseconds_now() + 1000000);
    f.advance(10);
    EXPECT_EQ(path.deliveries, 2 + 8);
    EXPECT_EQ(path.sent.size(), 160u + 1024u);
    f.change(call, Established);
    EXPECT_FALSE(f.controller.isInjectingSilence());
}

TEST(BridgeControllerFeeders, SimulatedMicrophoneRefusesASecondAndFilesWithoutAudio)
{
    Fixture f;
    f.controller.setSimulatedMicrophoneFile(Player::test::stream("RIFF\x04\0\0\0WAVE"), true);
    EXPECT_FALSE(f.controller.hasSimulatedMicrophone());
    f.controller.setSimulatedMicrophoneFile(Player::test::stream("not a sound file at all"), true);
    EXPECT_FALSE(f.controller.hasSimulatedMicrophone());
    EXPECT_TRUE(f.controller.startSimulatedMicrophone(TestTones::sine(16000, 300, 0)));
    EXPECT_FALSE(f.controller.startSimulatedMicrophone(TestTones::sine(16000, 300, 0)));
    f.controller.stopSimulatedMicrophone();
    EXPECT_FALSE(f.controller.hasSimulatedMicrophone());
    // The media path's source is reset on the next block.
    TestMediaPath path;
    auto handle = f.controller.create(16000, path, path);
    int16_t block[160] = {};
    f.controller.processMicrophoneSamples(block, 160);
    EXPECT_EQ(path.resets, 1);
}

using Rtp::Bridge::Feed;

qor::auto_ptr<Feed> tone(const Call::CallEventPointer& call = {}, const char* selector = "", int32_t type = 0)
{
    qor::auto_ptr<Feed> feed(new Feed(TestTones::sine(16000, 440, 0), call, qor::string(selector)));
    feed->type = type;
    return feed;
}

// The feed's state after each render, one block every 10 ms until `until` ms after the start.
std::vector<int32_t> statesUntil(Fixture& f, Feed& feed, int32_t& now, int32_t until)
{
    std::vector<int32_t> states;
    int16_t block[160] = {};
    for (; now < until; now += 10) {
        f.advance(10);
        feed.render(block, 160);
        states.push_back(feed.state());
    }
    return states;
}

TEST(BridgeFeeds, AFeedFadesInPlaysUntilStoppedAndFadesOut)
{
    Fixture f;
    auto feed = tone();
    EXPECT_FALSE(feed->stop()) << "idle";
    ASSERT_TRUE(feed->start());
    EXPECT_FALSE(feed->start());
    EXPECT_EQ(feed->state(), Feed::FadingIn);
    int32_t now = 0;
    // Past the 10 ms fade-in it plays, with no end of its own.
    EXPECT_EQ(statesUntil(f, *feed, now, 1000).back(), Feed::Playing);
    ASSERT_TRUE(feed->stop());
    EXPECT_EQ(statesUntil(f, *feed, now, 1010), (std::vector<int32_t>{Feed::FadingOut}));
    EXPECT_FALSE(feed->stop()) << "fading out";
    EXPECT_EQ(statesUntil(f, *feed, now, 1020), (std::vector<int32_t>{Feed::Finished}));
    EXPECT_FALSE(feed->stop()) << "finished";

    // Stopped during its fade-in, once only.
    auto early = tone();
    early->fadeInMs = 100;
    ASSERT_TRUE(early->start());
    ASSERT_TRUE(early->stop());
    EXPECT_EQ(early->state(), Feed::StopDuringFadeIn);
    EXPECT_FALSE(early->stop());
    Feed empty(qor::auto_ptr<ToneGenerator::Base>(), {}, {});
    EXPECT_FALSE(empty.start());
}

TEST(BridgeFeeds, AStoppedFeedPlaysItsMinimumTimeFirst)
{
    Fixture f;
    auto feed = tone();
    feed->minimumMs = 500;
    ASSERT_TRUE(feed->start());
    int32_t now = 0;
    statesUntil(f, *feed, now, 100);
    ASSERT_TRUE(feed->stop());
    // Its fade-in and minimum, 510 ms from the start, then the 10 ms fade-out.
    const std::vector<int32_t> states = statesUntil(f, *feed, now, 530);
    // The render at `ms` after the start.
    const auto at = [&](int32_t ms) { return states.at(size_t((ms - 110) / 10)); };
    EXPECT_EQ(at(500), Feed::Playing);
    EXPECT_EQ(at(510), Feed::FadingOut);
    EXPECT_EQ(at(520), Feed::Finished);

    // Without a fade-out, a feed past its minimum ends at once.
    auto abrupt = tone();
    abrupt->fadeOutMs = 0;
    ASSERT_TRUE(abrupt->start());
    EXPECT_TRUE(abrupt->stop());
    EXPECT_TRUE(abrupt->isFinished());
}

TEST(BridgeFeeds, ListsReplaceUniqueTypesInPlaceAndReapEndedCalls)
{
    Fixture f;
    FlaggedCall& call = f.add(Established);
    FlaggedCall& other = f.add(Established);
    Rtp::Bridge::FeedList& list = f.controller.feeds().downlink;
    list.add(tone(call.event(), "", 3));
    list.add(tone(other.event(), "", 3));
    list.add(tone(call.event(), "", 0));
    ASSERT_EQ(list.size(), 3);
    const Feed* first = list[0].get();
    // A second feed of type 3 for the call takes the first one's place; one of type 0 joins the end.
    list.add(tone(call.event(), "", 3));
    list.add(tone(call.event(), "", 0));
    ASSERT_EQ(list.size(), 4);
    EXPECT_NE(list[0].get(), first);
    EXPECT_EQ(list[0]->call.get(), call.event().get());
    EXPECT_EQ(list[0]->state(), Feed::FadingIn) << "started as it was added";
    EXPECT_EQ(list[1]->call.get(), other.event().get());

    // The ended call's feeds stop by themselves at the next reap and leave once faded out.
    call.current = Call::State::Terminated;
    f.controller.feeds().reapAll();
    EXPECT_EQ(list.size(), 4);
    int16_t block[160] = {};
    for (int32_t ms = 0; ms < 40; ms += 10) {
        f.advance(10);
        list.mix(block, 160);
    }
    f.controller.feeds().reapAll();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0]->call.get(), other.event().get());

    // A feed of another selector is not rendered and does not advance.
    list.erase(0, 1);
    list.add(tone({}, "elsewhere"));
    for (int32_t ms = 0; ms < 100; ms += 10) {
        f.advance(10);
        list.mix(block, 160);
    }
    EXPECT_EQ(list[0]->state(), Feed::FadingIn);
    list.erase(0, 1);
    EXPECT_TRUE(list.empty());
}
} // namespace
} // namespace Bridge::test
