/*
 * Four threads, a packet writer and a payload writer for each of audio and video, hammer a
 * session's streams while the main thread changes the stream settings 300 times. StreamsProbe
 * hands out the streams as sink interfaces, and info() builds the settings for each update. The
 * threads run until the flag drops and are joined before the session is reset, since they hold
 * references into it.
 */
#include "Rtp_TestSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace Rtp
{
struct StreamsProbe
{
    static void update(Session& s, qor::auto_ptr<Session::StreamInfo> audio, qor::auto_ptr<Session::StreamInfo> video)
    {
        s.updateMediaStreams(std::move(audio), std::move(video), {});
    }
    // Both branches of the conditional need one common type, hence the casts to the interface.
    static Private::IPacketSink& packets(Session& s, bool video)
    {
        return video ? static_cast<Private::IPacketSink&>(s.mVideoStream)
                     : static_cast<Private::IPacketSink&>(s.mAudioStream);
    }
    static Private::IPayloadSink& payloads(Session& s, bool video)
    {
        return video ? static_cast<Private::IPayloadSink&>(s.mVideoStream)
                     : static_cast<Private::IPayloadSink&>(s.mAudioStream);
    }
};
} // namespace Rtp

namespace
{
using Rtp::Session;
using Rtp::StreamsProbe;

qor::auto_ptr<Session::StreamInfo> info(const char* encoding, int32_t payload)
{
    qor::auto_ptr<Session::StreamInfo> i(new Session::StreamInfo);
    i->selectedEncoding = encoding;
    i->selectedPayload = payload;
    i->acceptedPayloads.set(payload, qor::string(encoding));
    i->theirRtp = qor::network::address::parse("198.51.100.1:6000");
    i->theirRtcp = qor::network::address::parse("198.51.100.1:6001");
    return i;
}

// Media threads push packets and payloads through both streams while the loop updates, rebuilds and stops them.
TEST(RtpStreamsConcurrency, PacketsAndPayloadsDuringUpdatesAndStops)
{
    rtp_test::Fixture f;
    f.audioIo->maker.makes = true;
    f.videoIo->maker.makes = true;
    qor::auto_ptr<Session> s = f.make();
    std::atomic<bool> running{true};
    std::atomic<int64_t> ready{0};
    std::vector<std::thread> threads;
    // All four threads read this array, so it stays constant and outlives them.
    const unsigned char packet[12] = {0x80};
    for (const bool video : {false, true}) {
        // video is captured by value because the loop variable is gone before the thread ends; the
        // rest outlives the joins and is taken by reference.
        threads.emplace_back([&, video] {
            Rtp::Private::IPacketSink& sink = StreamsProbe::packets(*s, video);
            while (running.load())
                sink.packetSinkWrite(false, 0, 1, 160, 7, 0, nullptr, 0, nullptr, 0, packet, sizeof packet, 0);
        });
        threads.emplace_back([&, video] {
            Rtp::Private::IPayloadSink& sink = StreamsProbe::payloads(*s, video);
            while (running.load()) {
                if (sink.isSending())
                    ready.fetch_add(1);
                sink.writePayload(false, 160, packet, sizeof packet);
                sink.writeDtmf(160, 1, false);
                sink.writeKeepAlive(true, 320, packet, sizeof packet, true);
            }
        });
    }
    for (int round = 0; round < 300; ++round) {
        // Each group of three rounds starts audio with one encoding, switches it to another, then
        // stops both streams with empty settings.
        switch (round % 3) {
        case 0:
            StreamsProbe::update(*s, info("PCMU/8000", 0), info("H264/90000", 125));
            break;
        case 1:
            StreamsProbe::update(*s, info("PCMA/8000", 8), info("H264/90000", 125));
            break;
        default:
            StreamsProbe::update(*s, {}, {});
            break;
        }
    }
    running.store(false);
    for (std::thread& t : threads)
        t.join();
    // Of 300 rounds, 200 carry audio settings and each makes a new audio session. The last round,
    // 299, is a stop, so all 200 are already destroyed before the session itself goes.
    EXPECT_EQ(f.audioIo->maker.sessions.size(), 200u);
    EXPECT_EQ(f.audioIo->maker.destroyed, 200);
    s.reset();
}
} // namespace
