/*
 * Runs two media threads against one stream while the main thread drives its control calls through
 * twenty cycles of build, use and teardown. The group thread feeds received packets in and the
 * encoder thread writes payloads, DTMF and keep-alives out. Both share the stream and the two
 * counters with the main thread, which waits for the counters to move before each change of state.
 * The done flag ends both threads, and they are joined before the stream is destroyed.
 */
#include "Rtp_TestNetwork.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace
{
void pump()
{
    while (qor::message_loop::dispatch_one(0)) {
    }
}

// A socket group's thread delivers RTP and multiplexed RTCP and an encoder thread sends while the loop starts,
// updates, stops and destroys the stream; the threads end before the stream goes, as a socket's backend does.
// Every other stream is keyed by SDES and runs a ZRTP engine, which the refused packets reach.
TEST(RtpNetworkConcurrency, DeliveryAndSendingDuringStartsStopsAndDestruction)
{
    qor::message_loop loop;
    for (int cycle = 0; cycle < 20; ++cycle) {
        const bool keyed = cycle % 2 == 1;
        Rtp::Private::NetworkStream::Config config = rtp_test::ScriptedStream::defaultConfig();
        if (keyed)
            config.zrtp.mode = Rtp::Settings::Srtp::Mode::BestEffort;
        auto s = std::make_unique<rtp_test::ScriptedStream>(config);
        s->sink.keep = false;
        s->sockets.rtp->keepWritten = false;
        s->sockets.rtcp->keepWritten = false;
        s->state.telephoneEventPayloadType = 101;
        s->gather();
        std::atomic<bool> done{false};
        std::atomic<uint64_t> delivered{0};
        std::atomic<uint64_t> written{0};
        std::thread group([&] {
            uint16_t sequence = 0;
            // The length is passed because the bytes contain zeros, at which a plain C string
            // would end.
            const std::string rtcp("\x80\xC8\x00\x01\x00\x00\x00\x01", 8);
            while (!done.load()) {
                s->receive(rtp_test::rtpPacket(sequence, 160u * sequence));
                ++sequence;
                ++delivered;
                if (sequence % 8 == 0)
                    s->receive(rtcp);
                // Jumps the sequence now and then, so the receiver also meets large gaps: 1000
                // becomes 6000, and 7000 becomes 12000. The 16-bit counter wraps on its own.
                if (sequence % 1000 == 0)
                    sequence = uint16_t(sequence + 5000);
            }
        });
        std::thread encoder([&] {
            const unsigned char payload[160] = {};
            uint32_t timestamp = 0;
            Rtp::Private::IPayloadSink& sink = *s->network.payloadSink();
            while (!done.load()) {
                timestamp += 160;
                if (sink.isSending())
                    sink.writePayload(false, timestamp, payload, 160);
                // The timestamp grows by 160 a pass, so the last argument is true on every tenth
                // DTMF write and, below, on every twentieth keep-alive.
                sink.writeDtmf(timestamp, 1, timestamp % 1600 == 0);
                s->network.writeKeepAlive(false, timestamp, payload, 1, timestamp % 3200 == 0);
                ++written;
            }
        });
        for (int step = 0; step < 50; ++step) {
            // Both threads get to run in each state.
            const uint64_t d = delivered.load() + 20;
            const uint64_t w = written.load() + 20;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            // The two-second limit keeps a stalled thread from hanging the test; the step then
            // goes on without the twenty passes.
            while ((delivered.load() < d || written.load() < w) && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            s->run(step % 2 == 0, keyed ? rtp_test::sdesKeys(true) : qor::auto_ptr<Rtp::Private::SrtpKeySet>());
            pump();
            qor::network::address incoming[2];
            s->network.incomingAddresses(incoming);
            if (step % 5 == 0)
                s->network.stop();
            if (step % 3 == 0) {
                const qor::thread::mutex::lock hold(s->state.lock);
                s->state.keyFrameNeeded = true;
            }
            pump();
        }
        done = true;
        group.join();
        encoder.join();
        // Both lambdas use s by reference, so it may go only after the joins.
        s.reset();
        pump();
    }
}
} // namespace
