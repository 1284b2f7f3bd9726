/*
 * Three media threads work one router without pause while the main thread makes 60 rounds of
 * control calls. Two steady sessions live through the whole test, and a third is opened, grouped
 * and destroyed in each round. The threads share the router and the steady sessions, so these are
 * left in place until all three are joined.
 */
#include "Rtp_TestVideoIo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using Rtp::Private::VideoIoRouter;

using Rtp::Test::VideoStream;

// Clears keep before the session is opened, because the media threads may reach the stream as soon
// as the router knows it.
qor::auto_ptr<Rtp::Private::VideoIo::Session> open(VideoIoRouter& io, VideoStream& s)
{
    s.sink.keep = false;
    return Rtp::Test::openVideoSession(io, s);
}

// Capture, display and packet threads run while the main thread adds, removes, groups and redirects calls.
TEST(Rtp_VideoIo_concurrency, MediaThreadsAgainstControl)
{
    Rtp::Test::VideoCodecScript script;
    script.frameKind = 0;
    script.pullStatus = 1;
    Rtp::Test::VideoController controller;
    qor::array<qor::auto_ptr<Rtp::Bridge::IVideoCodecInfo>> codecs;
    codecs.push_back(
        qor::auto_ptr<Rtp::Bridge::IVideoCodecInfo>(new Rtp::Test::VideoCodec("H264/90000", "125", script)));
    VideoIoRouter io(std::move(codecs), controller);
    // Declared before the sessions that use them, so they are destroyed after them.
    VideoStream steady[2] = {VideoStream(1), VideoStream(2)};
    qor::auto_ptr<Rtp::Private::VideoIo::Session> sessions[2] = {open(io, steady[0]), open(io, steady[1])};
    for (auto& session : sessions)
        session->endEarlyGate();
    std::atomic<bool> stop{false};

    const auto pace = [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
    std::thread capture([&] {
        for (int i = 0; !stop; ++i) {
            io.writeFrame(Rtp::Test::VideoFrame(i % 20 == 0 ? 1 : 0, 0, 0));
            int32_t width = 0;
            int32_t height = 0;
            io.preferredSize(width, height);
            pace();
        }
    });
    std::thread display([&] {
        for (int i = 0; !stop; ++i) {
            io.scheduleFrames();
            // Cycles through the numbers 1, 2 and 3; the last is the one the transient stream is
            // built with, so it may come and go between calls. A frame that was taken is handed
            // back in exactly one of two ways, and over six passes each number meets both.
            if (io.takeFrame(1 + uint32_t(i % 3))) {
                if (i % 2)
                    io.returnFrame(1 + uint32_t(i % 3));
                else
                    io.releaseFrame(1 + uint32_t(i % 3));
            }
            pace();
        }
    });
    std::thread packets([&] {
        std::vector<unsigned char> payload(100, 0x11);
        for (uint32_t i = 0; !stop; ++i) {
            for (auto& session : sessions)
                session->packetSinkWrite(false, 125, i, i * 3000, 7, 0, nullptr, 0, nullptr, 0, payload.data(), 100, 0);
            steady[i % 2].call.peerAsked = true;
            pace();
        }
    });

    for (int round = 0; round < 60; ++round) {
        VideoStream transient(3);
        auto extra = open(io, transient);
        ASSERT_TRUE(extra);
        extra->endEarlyGate();
        // Chains the three together: the transient session joins the first steady one, then the
        // second steady one joins the transient.
        io.groupOf(*extra, *sessions[0]);
        io.groupOf(*sessions[1], *extra);
        sessions[1]->setMediaDirections(round % 2 == 0, true);
        sessions[0]->setHoldWord(round % 3 == 0 ? 1 : 0);
        io.scaleBitRate(0.7);
        io.requestKeyFrame(transient.options, "H264/90000");
        // Leaves room for several passes of each media thread, which pause 200 microseconds at a
        // time, while the group is whole.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        sessions[1]->setMediaDirections(true, true);
        VideoIoRouter::Group::removeFrom(static_cast<VideoIoRouter::Session&>(*sessions[1]));
        extra.reset();
    }
    stop = true;
    capture.join();
    display.join();
    packets.join();
    // Once the second session is removed and the transient one destroyed, the first is alone, and
    // a lone session has no group.
    EXPECT_EQ(sessions[0]->group(), nullptr);
    EXPECT_GT(steady[0].sink.payloadCount.load(), 0);
}
} // namespace
