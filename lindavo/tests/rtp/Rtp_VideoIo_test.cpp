/*
 * Exercises a video router end to end on a manually advanced clock, with scripted codecs, a
 * counting controller and streams whose sinks record what is sent. Captured frames enter through
 * writeFrame, pass an encoder shared by matching sessions or one owned by a group member, and
 * reach each stream's sink if its send gate is open. Received packets enter through a session,
 * choose a decoder, and yield frames that scheduleFrames queues until their display time and then
 * makes ready for a view. The tests steer the codecs by changing their scripts while the router
 * runs, and a pass of scheduleFrames is needed before a clock change shows in the ready frames.
 */
#include "Rtp_TestVideoIo.h"

#include "core/qor_time.h"
#include "qor_test_dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using Rtp::Private::VideoIoRouter;
using Rtp::Test::PayloadRecorder;
using Rtp::Test::VideoCall;
using Rtp::Test::VideoCodec;
using Rtp::Test::VideoCodecScript;
using Rtp::Test::VideoController;
using Rtp::Test::VideoFrame;
using Rtp::Test::VideoStream;

// Built from pointer and length, so the conversion does not depend on a terminating zero.
std::string text(const qor::string& value)
{
    return std::string(value.data(), size_t(value.size()));
}

// Each test gets a fresh router with two codecs. Sessions are locals of the test bodies, so they
// end before the fixture's members, which the sessions and the router still use.
struct VideoIoTest : ::testing::Test
{
    VideoIoTest()
    {
        // The router takes over the codec objects, while the scripts stay in the fixture. A test
        // can therefore change h264 or vp8 after construction and the next call into the codec
        // sees it.
        qor::array<qor::auto_ptr<Rtp::Bridge::IVideoCodecInfo>> codecs;
        codecs.push_back(qor::auto_ptr<Rtp::Bridge::IVideoCodecInfo>(new VideoCodec("H264/90000", "125", h264)));
        codecs.push_back(qor::auto_ptr<Rtp::Bridge::IVideoCodecInfo>(new VideoCodec("VP8/90000", "96", vp8)));
        io = std::make_unique<VideoIoRouter>(std::move(codecs), controller);
    }

    // Holding each stream by unique_ptr keeps the returned reference valid when the vector grows,
    // so a test may keep several. The same view number may be asked for again; that makes a
    // second, separate stream.
    VideoStream& stream(uint32_t view)
    {
        streams.push_back(std::make_unique<VideoStream>(view));
        return *streams.back();
    }

    qor::auto_ptr<Rtp::Private::VideoIo::Session> open(VideoStream& s, const char* encoding = "H264/90000",
                                                       Rtp::Direction direction = Rtp::Direction::Outgoing,
                                                       bool live = false)
    {
        return Rtp::Test::openVideoSession(*io, s, encoding, direction, live);
    }

    // The cast is unchecked and holds because the sessions passed here are made by a
    // VideoIoRouter. It gives access to members the general session type lacks, such as
    // queuedFrameCount and displayTime.
    static VideoIoRouter::Session& router(const qor::auto_ptr<Rtp::Private::VideoIo::Session>& session)
    {
        return static_cast<VideoIoRouter::Session&>(*session);
    }

    // Encoding and delivery finish inside this call, so a test can check the sinks straight after
    // it. Another kind counts as a new capture format and makes the encoder configure itself
    // again.
    void capture(int32_t kind = 0) { io->writeFrame(VideoFrame(kind, 0, 0)); }

    // The length includes the padding: length 10 with padding 3 leaves 7 bytes for the decoder.
    static void deliver(Rtp::Private::VideoIo::Session& session, uint8_t payloadType, int32_t length = 8,
                        int32_t padding = 0)
    {
        std::vector<unsigned char> payload(size_t(length), 0x55);
        session.packetSinkWrite(false, payloadType, 1, 0, 1, 0, nullptr, padding, nullptr, 0, payload.data(), length,
                                0);
    }

    // Declaration order matters here. Members are destroyed in reverse, so the router goes before
    // the controller, the scripts and the clock that it works with.
    qor::test::manual_clock clock;
    VideoCodecScript h264;
    VideoCodecScript vp8;
    VideoController controller;
    std::unique_ptr<VideoIoRouter> io;
    std::vector<std::unique_ptr<VideoStream>> streams;
};

TEST_F(VideoIoTest, WithoutCodecsThereIsNoSessionAndTheCaptureSideHasItsDefaults)
{
    VideoController none;
    VideoIoRouter empty(qor::array<qor::auto_ptr<Rtp::Bridge::IVideoCodecInfo>>(), none);
    VideoStream& s = stream(1);
    EXPECT_FALSE(Rtp::Test::openVideoSession(empty, s));
    int32_t width = 0;
    int32_t height = 0;
    // With no encoder to ask, the answers are 352x288 at 15 frames per second, and the flag is
    // false.
    empty.preferredSize(width, height);
    EXPECT_EQ(width, 352);
    EXPECT_EQ(height, 288);
    EXPECT_EQ(empty.preferredFrameRate(), 15);
    EXPECT_FALSE(empty.queryFlag());
    EXPECT_EQ(none.cameraCreated + none.blankCreated + none.playbackCreated, 0);
    // A send codec no descriptor knows makes no session either.
    EXPECT_FALSE(open(s, "H263/90000"));
}

// Each encoder's size turned landscape, then the largest width and the largest height.
TEST_F(VideoIoTest, TheCaptureSideCombinesTheEncodersAnswers)
{
    h264.frameRate = 15;
    vp8.frameRate = 30;
    auto a = open(stream(1));
    auto b = open(stream(2), "VP8/90000");
    // In the second row 640x360 and 500x500 give 640x500, a size neither encoder asked for,
    // because width and height are maximised separately. In the first row 288x352 is turned to
    // 352x288 before the comparison.
    const struct
    {
        int32_t first[2];
        int32_t second[2];
        int32_t expected[2];
    } rows[] = {
        {{176, 144}, {288, 352}, {352, 288}},
        {{640, 360}, {500, 500}, {640, 500}},
        {{360, 640}, {176, 144}, {640, 360}},
    };
    // The sizes change while both sessions stay open, so this also shows that the router asks the
    // encoders on each call and keeps no earlier answer.
    for (const auto& row : rows) {
        h264.width = row.first[0];
        h264.height = row.first[1];
        vp8.width = row.second[0];
        vp8.height = row.second[1];
        int32_t width = 0;
        int32_t height = 0;
        io->preferredSize(width, height);
        EXPECT_EQ(width, row.expected[0]) << row.first[0] << "x" << row.first[1];
        EXPECT_EQ(height, row.expected[1]) << row.first[0] << "x" << row.first[1];
    }
    // The higher of 15 and 30 wins, whereas the flag needs the agreement of both encoders: one
    // false answer turns it off.
    EXPECT_EQ(io->preferredFrameRate(), 30);
    EXPECT_TRUE(io->queryFlag());
    vp8.flag = false;
    EXPECT_FALSE(io->queryFlag());
}

// The router fills each summary's media part; a session's codec information is its send configuration's.
TEST_F(VideoIoTest, CodecSummariesAndTheSessionsCodecInfo)
{
    ASSERT_EQ(io->codecs().size(), 2);
    // The summary leaves the sample rate at 0 even though both encoding names carry 90000.
    for (const Rtp::Codec::Description& d : io->codecs()) {
        EXPECT_EQ(d.media, Rtp::Codec::Media::Video);
        EXPECT_EQ(d.sampleRateInHertz, 0);
    }
    for (const char* encoding : {"H264/90000", "VP8/90000"}) {
        auto session = open(stream(1), encoding);
        ASSERT_TRUE(session);
        const Rtp::Bridge::IVideoCodecInfo* info = session->codecInfo();
        ASSERT_NE(info, nullptr) << encoding;
        EXPECT_EQ(std::string(info->encodingName().data(), size_t(info->encodingName().size())), encoding);
    }
}

TEST_F(VideoIoTest, TheHandlesFollowTheSessionsDirections)
{
    auto a = open(stream(1));
    // A new session sends and receives.
    EXPECT_EQ(controller.cameraOpen, 1);
    EXPECT_EQ(controller.playbackOpen, 1);
    // The first argument is receive, the second send. With a session present but none sending, the
    // blank source replaces the camera; playback stays because the session still receives.
    a->setMediaDirections(true, false);
    EXPECT_EQ(controller.cameraOpen, 0);
    EXPECT_EQ(controller.blankOpen, 1);
    EXPECT_EQ(controller.playbackOpen, 1);
    // One sending session is enough to bring the camera back and close the blank source, although
    // the first session still does not send.
    auto b = open(stream(2));
    EXPECT_EQ(controller.cameraOpen, 1);
    EXPECT_EQ(controller.blankOpen, 0);
    const int cameras = controller.cameraCreated;
    a->setMediaDirections(true, false);
    EXPECT_EQ(controller.cameraCreated, cameras) << "unchanged flags change nothing";
    a->setMediaDirections(false, false);
    // Now no session receives, so playback closes, while the second session alone keeps the camera
    // open.
    b->setMediaDirections(false, true);
    EXPECT_EQ(controller.playbackOpen, 0);
    EXPECT_EQ(controller.cameraOpen, 1);
    a.reset();
    b.reset();
    EXPECT_EQ(controller.cameraOpen + controller.blankOpen + controller.playbackOpen, 0);
    EXPECT_EQ(io->dispatcherCount(), 0);
}

TEST_F(VideoIoTest, OneEncodingServesEverySessionOfAConfiguration)
{
    VideoStream& sa = stream(1);
    VideoStream& sb = stream(2);
    VideoStream& sc = stream(3);
    auto a = open(sa);
    // The lower-case name must land on the same dispatcher as the first session, since encoding
    // names match without regard to case. Three sessions thus need two dispatchers and a single
    // H264 encoder.
    auto b = open(sb, "h264/90000");
    auto c = open(sc, "VP8/90000");
    EXPECT_EQ(io->dispatcherCount(), 2);
    EXPECT_EQ(h264.encodersMade, 1);
    for (auto* s : {&a, &b, &c})
        (*s)->endEarlyGate();
    clock.pass(10ms);
    capture();
    // One entry is recorded per encoded frame, so a single entry with two fed sinks proves that
    // the frame was encoded once and its two payloads were shared.
    EXPECT_EQ(h264.keyFrames.size(), 1u);
    EXPECT_EQ(sa.sink.payloads.size(), 2u);
    EXPECT_EQ(sb.sink.payloads, sa.sink.payloads);
    EXPECT_EQ(sb.sink.timestamps, sa.sink.timestamps);
    EXPECT_EQ(sc.sink.payloads.size(), 2u);
    // The payloads carry the dispatcher's 90 kHz clock, the one the stream's reports read.
    Rtp::Private::IMediaClock* clockOfA = a->outgoingMediaClock();
    ASSERT_NE(clockOfA, nullptr);
    EXPECT_EQ(clockOfA, b->outgoingMediaClock());
    EXPECT_EQ(clockOfA, io->encoderMediaClock(sa.options, "H264/90000"));
    EXPECT_NE(clockOfA, c->outgoingMediaClock());
    EXPECT_EQ(clockOfA->ratePerMillisecond(), 90);
    const uint32_t first = sa.sink.timestamps.back();
    clock.pass(10ms);
    capture();
    // 10 ms at 90 units per millisecond is 900 units.
    EXPECT_EQ(sa.sink.timestamps.back() - first, 900u);
    // A dispatcher lives as long as its last session: the second one still holds it here, and only
    // after that one goes does the clock lookup return null. The stream's options remain usable
    // because the stream outlives its session.
    a.reset();
    EXPECT_EQ(io->dispatcherCount(), 2);
    b.reset();
    EXPECT_EQ(io->dispatcherCount(), 1);
    EXPECT_EQ(io->encoderMediaClock(sa.options, "H264/90000"), nullptr);
}

TEST_F(VideoIoTest, ParameterPacketsAreForcedOverTheFirstFortyOnly)
{
    h264.parameterPackets = 3;
    VideoStream& s = stream(1);
    auto a = open(s);
    a->endEarlyGate();
    for (int i = 0; i < 20; ++i)
        capture(i < 10 ? 0 : 1);
    EXPECT_EQ(h264.configures, 2) << "each new format is described";
    // Twenty frames with three parameter packets each give 60. The forced ones run out after 13
    // whole frames and one packet of the fourteenth. The format change at the eleventh frame does
    // not restart the count, or all 60 would be forced.
    EXPECT_EQ(s.sink.keepAlives, 60);
    EXPECT_EQ(s.sink.forced, 40);
}

TEST_F(VideoIoTest, TheSendGate)
{
    // Each row must pass every condition at once: the early gate, both halves of the hold word and
    // the send flag. Our own hold is in the low 32 bits and the peer's in the high 32 bits, hence
    // the shift. Live early media opens the early gate for an outgoing call without endEarlyGate.
    const struct
    {
        const char* name;
        Rtp::Direction direction;
        bool live;
        bool endEarly;
        uint64_t holdWord;
        bool send;
        bool passes;
    } rows[] = {
        {"early gate closed", Rtp::Direction::Incoming, false, false, 0, true, false},
        {"early gate ended", Rtp::Direction::Incoming, false, true, 0, true, true},
        {"outgoing live early", Rtp::Direction::Outgoing, true, false, 0, true, true},
        {"outgoing without live early", Rtp::Direction::Outgoing, false, false, 0, true, false},
        {"we hold", Rtp::Direction::Incoming, false, true, 1, true, false},
        {"they hold", Rtp::Direction::Incoming, false, true, uint64_t(1) << 32, true, false},
        {"receive only", Rtp::Direction::Incoming, false, true, 0, false, false},
    };
    for (const auto& row : rows) {
        VideoStream& s = stream(1);
        auto a = open(s, "H264/90000", row.direction, row.live);
        if (row.endEarly)
            a->endEarlyGate();
        a->setHoldWord(row.holdWord);
        a->setMediaDirections(true, row.send);
        capture();
        EXPECT_EQ(s.sink.payloads.empty(), !row.passes) << row.name;
        EXPECT_EQ(s.sink.keepAlives, 3) << row.name << ": keep-alives always pass";
        // The session is closed before the next row so that its capture feeds one session only.
        a.reset();
    }
}

TEST_F(VideoIoTest, ThePeersPictureRequestMakesTheNextFrameAKeyFrame)
{
    VideoStream& s = stream(1);
    auto a = open(s);
    a->endEarlyGate();
    capture();
    s.call.peerAsked = true;
    // The keep-alives of that frame take the request; the next frame is coded whole.
    capture();
    capture();
    // The request is noticed only while the second frame is already being sent, so that frame is
    // still an ordinary one and the third is the key frame.
    EXPECT_EQ(h264.keyFrames, (std::vector<bool>{false, false, true}));
    EXPECT_FALSE(s.call.peerAsked);
    io->requestKeyFrame(s.options, "H264/90000");
    capture();
    EXPECT_TRUE(h264.keyFrames.back());
}

TEST_F(VideoIoTest, ReceivedPayloadsChooseTheDecoder)
{
    VideoStream& s = stream(1);
    auto a = open(s);
    deliver(*a, 101);
    deliver(*a, 77);
    EXPECT_EQ(h264.decodersMade + vp8.decodersMade, 0) << "telephone events and unknown types make no decoder";
    // The first packet makes the decoder and the second, with the same payload type, reuses it.
    // Only their padding differs, which gives 7 and 10 bytes.
    deliver(*a, 125, 10, 3);
    deliver(*a, 125, 10, 0);
    EXPECT_EQ(h264.decodersMade, 1) << "the decoder changes only with the payload type";
    ASSERT_EQ(h264.decoded.size(), 2u);
    EXPECT_EQ(h264.decoded[0].size(), 7u) << "the padding stays out of the decoder";
    // A different known payload type switches the decoder without touching the send side, so the
    // session now receives 96 while it sends 125.
    deliver(*a, 96);
    EXPECT_EQ(vp8.decodersMade, 1);
    const VideoIoRouter::Session::StreamInfo info = router(a).streamInfo();
    EXPECT_EQ(text(info.receivePayload), "96");
    EXPECT_EQ(text(info.sendPayload), "125");
    EXPECT_TRUE(info.receive && info.send);
    a->setHoldWord(1);
    deliver(*a, 96);
    a->setHoldWord(uint64_t(1) << 32);
    deliver(*a, 96);
    a->setMediaDirections(false, true);
    deliver(*a, 96);
    // Of the four packets of type 96, the first and the one under the peer's hold are decoded; our
    // hold stops the second and the cleared receive flag the fourth.
    EXPECT_EQ(vp8.decoded.size(), 2u) << "only our own hold and the receive flag stop packets";
}

TEST_F(VideoIoTest, DueFramesReplaceEachOtherUnlessTheyAccumulate)
{
    // Kind 0 stands for frames where a newer due one replaces the older, kind 6 for frames that
    // are all kept in order. Each round has its own router, so frame identifiers and counts start
    // afresh.
    for (const int32_t kind : {0, 6}) {
        VideoCodecScript script;
        VideoController controller2;
        qor::array<qor::auto_ptr<Rtp::Bridge::IVideoCodecInfo>> codecs;
        codecs.push_back(qor::auto_ptr<Rtp::Bridge::IVideoCodecInfo>(new VideoCodec("H264/90000", "125", script)));
        VideoIoRouter local(std::move(codecs), controller2);
        VideoStream s(7);
        auto session = Rtp::Test::openVideoSession(local, s);
        deliver(*session, 125);
        // Both frames are shown a little later than they arrive, so that they fall due in one pass.
        s.call.sync.anchor = {true, 0, qor::time::ntp_add_milliseconds(Rtp::Private::ntpNow(), 30),
                              Rtp::Private::ntpNow()};
        s.call.sync.audioUnitsPerMs = 8;
        script.frameKind = kind;
        // Passes run at 0, 21 and 51 ms with the anchor 30 ms ahead. The first two passes each
        // queue one frame with neither due; the last, with the script at -1 so that no frame is
        // added, finds both due.
        local.scheduleFrames();
        clock.pass(21ms);
        local.scheduleFrames();
        EXPECT_EQ(router(session).queuedFrameCount(), 2);
        clock.pass(30ms);
        script.frameKind = -1;
        local.scheduleFrames();
        EXPECT_EQ(local.readyFrameCount(7), kind == 6 ? 2 : 1) << kind;
        Rtp::Bridge::IVideoFrame* shown = local.takeFrame(7);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(static_cast<VideoFrame*>(shown)->identifier, kind == 6 ? 0 : 1);
        // For kind 0 the returned frame can be taken again, so the same pointer comes back. For
        // kind 6 it is used up, and the next take yields the second frame.
        local.returnFrame(7);
        Rtp::Bridge::IVideoFrame* again = local.takeFrame(7);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again == shown, kind != 6) << kind << ": only replacing frames go back";
        local.releaseFrame(7);
        EXPECT_EQ(local.takeFrame(7), nullptr);
        // Both frames are destroyed on either path: replaced and released for kind 0, returned and
        // released for kind 6.
        EXPECT_EQ(script.framesDestroyed, 2);
    }
}

TEST_F(VideoIoTest, AThirtyFirstQueuedFrameEvictsTheEarliest)
{
    VideoStream& s = stream(3);
    auto a = open(s);
    deliver(*a, 125);
    // The anchor lies 10 seconds ahead, while 31 passes of 21 ms cover only 651 ms. No frame falls
    // due, so the queue can shrink only by eviction.
    s.call.sync.anchor = {true, 0, qor::time::ntp_add_seconds(Rtp::Private::ntpNow(), 10), Rtp::Private::ntpNow()};
    s.call.sync.audioUnitsPerMs = 8;
    h264.frameKind = 0;
    for (int i = 0; i < 31; ++i) {
        io->scheduleFrames();
        clock.pass(21ms);
    }
    EXPECT_EQ(router(a).queuedFrameCount(), 30);
    EXPECT_EQ(h264.framesDestroyed, 1);
    EXPECT_EQ(h264.lastDestroyedFrame, 0);
    EXPECT_EQ(io->readyFrameCount(3), 0);
    // Our hold empties the queue.
    a->setHoldWord(1);
    EXPECT_EQ(router(a).queuedFrameCount(), 0);
    // One evicted frame and the 30 emptied by the hold make 31.
    EXPECT_EQ(h264.framesDestroyed, 31);
}

TEST_F(VideoIoTest, ADecoderAlwaysWantingAKeyFrameAsksTwiceASecond)
{
    VideoStream& s = stream(1);
    auto a = open(s);
    deliver(*a, 125);
    h264.pullStatus = 1;
    // Two seconds of passes, one every 21 ms.
    for (int i = 0; i < 96; ++i) {
        io->scheduleFrames();
        clock.pass(21ms);
    }
    // The passes run from 0 to 1995 ms. Requests at least 500 ms apart fall on the passes at 0,
    // 504, 1008 and 1512 ms; the next would come at 2016 ms, after the last pass.
    EXPECT_EQ(s.call.requests, 4);
}

TEST_F(VideoIoTest, TheNextCallFollowsTheSessions)
{
    // Exact comparison with a time read earlier works because the manual clock stands still until
    // a test moves it.
    const uint64_t now = Rtp::Private::ntpNow();
    // With nothing to decode the display side is asked back in 125 ms.
    EXPECT_EQ(io->scheduleFrames(), qor::time::ntp_add_milliseconds(now, 125));
    VideoStream& s = stream(1);
    auto a = open(s);
    deliver(*a, 125);
    // Once a session has a decoder the next call is wanted after 20 ms, which is why other tests
    // step by 21 ms between passes.
    EXPECT_EQ(io->scheduleFrames(), qor::time::ntp_add_milliseconds(now, 20));
}

TEST_F(VideoIoTest, ScaleBitRateWaitsThreeSecondsBetweenChanges)
{
    auto a = open(stream(1));
    auto b = open(stream(2), "VP8/90000");
    EXPECT_FALSE(io->scaleBitRate(0.5)) << "a new dispatcher is a change";
    clock.pass(3000ms);
    // A refused call must not restart the wait, and a granted one does: 0.7 directly after 0.5 is
    // turned down. The encoders receive 0.75 for a scale of 0.5, so the argument is not handed on
    // unchanged.
    EXPECT_TRUE(io->scaleBitRate(0.5));
    EXPECT_FALSE(io->scaleBitRate(0.7));
    EXPECT_EQ(h264.rateFactors, (std::vector<float>{0.75f}));
    EXPECT_EQ(vp8.rateFactors, (std::vector<float>{0.75f}));
    clock.pass(3000ms);
    EXPECT_TRUE(io->scaleBitRate(0.9));
    EXPECT_EQ(h264.rateFactors.size(), 2u);
}

TEST_F(VideoIoTest, LipSync)
{
    // Times are 64-bit NTP values with whole seconds in the upper half. The base of 3.9 billion
    // seconds stays below 2^32, leaving room for the offsets added here.
    const uint64_t second = uint64_t(1) << 32;
    const uint64_t audioReport = uint64_t(3'900'000'000) << 32;
    const uint64_t play = audioReport + 100 * second;
    const uint64_t taken = play - second / 10;
    const uint64_t arrival = taken + second / 4;
    const uint64_t now = play + 7 * second;
    // The anchor's audio unit 9000 is 8000 units, or one second, past the report at 1000, the very
    // moment of the video report at 5000. A frame at 5000 + 45000 was thus taken 500 ms later and
    // is due at play + 500 ms. When the reports are missing or give an implausible offset, arrival
    // minus taken, 250 ms, is added to play instead.
    const struct
    {
        const char* name;
        bool anchor;
        int32_t audioRate;
        bool reports;
        uint64_t videoReport;
        uint32_t frameRtp;
        uint64_t expected;
    } rows[] = {
        {"no anchor", false, 8, true, audioReport + second, 5000, now},
        {"no audio clock", true, 0, true, audioReport + second, 5000, now},
        {"half a second ahead", true, 8, true, audioReport + second, 5000 + 90 * 500, play + second / 2},
        {"a quarter behind", true, 8, true, audioReport + second, uint32_t(5000 - 90 * 250), play - second / 4},
        {"five and a half seconds ahead", true, 8, true, audioReport + second, 5000 + 90 * 5500,
         play + 11 * second / 2},
        {"six seconds ahead is too far", true, 8, true, audioReport + second, 5000 + 90 * 6000, play + second / 4},
        {"six seconds behind is too far", true, 8, true, audioReport + second, uint32_t(5000 - 90 * 6000),
         play + second / 4},
        {"reports too far apart", true, 8, true, audioReport + 10 * second, 5000, play + second / 4},
        {"without reports", true, 8, false, audioReport + second, 5000, play + second / 4},
    };
    VideoStream& s = stream(1);
    auto a = open(s);
    for (const auto& row : rows) {
        // Clearing first keeps the anchor of one row from leaking into the next, which the row
        // without an anchor depends on.
        s.call.sync = {};
        if (row.anchor)
            s.call.sync.anchor = {true, 1000 + 8000, play, taken};
        s.call.sync.audioUnitsPerMs = row.audioRate;
        s.call.sync.videoUnitsPerMs = 90;
        s.call.sync.audio = {row.reports, 1000, audioReport};
        s.call.sync.video = {row.reports, 5000, row.videoReport};
        // Frames behind the report have a wrapped 32-bit timestamp, such as 5000 - 22500, so the
        // difference must be read as signed to come out as -250 ms.
        const VideoFrame frame(0, row.frameRtp, arrival);
        EXPECT_EQ(router(a).displayTime(frame, now), row.expected) << row.name;
    }
}

TEST_F(VideoIoTest, GroupMembersAreFedByTheirOwnEncoders)
{
    VideoStream& sa = stream(1);
    VideoStream& sb = stream(2);
    auto a = open(sa);
    auto b = open(sb);
    a->endEarlyGate();
    b->endEarlyGate();
    Rtp::Private::VideoIo::Session::Group* group = io->groupOf(*b, *a);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(a->group(), group);
    // The dispatcher's encoder, made when the sessions opened, stays in place, and each of the two
    // members gets one of its own.
    EXPECT_EQ(h264.encodersMade, 3);
    capture();
    EXPECT_EQ(sa.sink.payloads.size(), 2u) << "not fed by the dispatcher too";
    EXPECT_EQ(sb.sink.payloads.size(), 2u);
    EXPECT_EQ(h264.keyFrames.size(), 2u) << "the dispatcher encodes nothing without an active target";
    // A member's picture request reaches its own encoder.
    sb.call.peerAsked = true;
    capture();
    capture();
    // Exactly one key frame shows that the request reached one member's encoder and not the
    // other's.
    EXPECT_EQ(std::count(h264.keyFrames.begin(), h264.keyFrames.end(), true), 1);
    // One leaving dissolves the group of two.
    b.reset();
    EXPECT_EQ(a->group(), nullptr);
    const size_t before = sa.sink.payloads.size();
    capture();
    // Two more payloads, not four, show that the remaining session is back on the dispatcher and
    // fed by it alone.
    EXPECT_EQ(sa.sink.payloads.size(), before + 2);
}

TEST_F(VideoIoTest, ViewsOfGoneSessionsAreDropped)
{
    VideoStream& sa = stream(1);
    VideoStream& sb = stream(2);
    auto a = open(sa);
    auto b = open(sb);
    deliver(*a, 125);
    deliver(*b, 125);
    h264.frameKind = 0;
    io->scheduleFrames();
    EXPECT_EQ(io->readyFrameCount(1), 1);
    EXPECT_EQ(io->readyFrameCount(2), 1);
    b.reset();
    // No new frame may appear in the second pass, so the ready counts show only what that pass
    // keeps or drops.
    h264.frameKind = -1;
    io->scheduleFrames();
    EXPECT_EQ(io->readyFrameCount(1), 1);
    EXPECT_EQ(io->readyFrameCount(2), 0);
    EXPECT_EQ(io->takeFrame(2), nullptr);
    a.reset();
    // The dropped view's frame and the one still ready for the first view are both destroyed by
    // the time its session has ended.
    EXPECT_EQ(h264.framesDestroyed, 2);
}
} // namespace
