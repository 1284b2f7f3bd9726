#include "rtp/Rtp_AudioCodecs.h"
#include "rtp/Rtp_AudioIoMixer.h"

#include "Rtp_TestAudioIo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using Rtp::Private::AudioIoMixer;

struct Tone final : Rtp::Bridge::IIndependentAudioDataSource
{
    int32_t audioDataSourceRead(int32_t, int16_t* samples, int32_t count, int32_t, uint64_t) override
    {
        std::fill_n(samples, count, int16_t(500));
        return count;
    }
    void audioDataSourceReset() override {}
    void setSampleRate(int32_t) override {}
};

using Rtp::Test::AudioCall;
using Rtp::Test::mixerSession;

qor::auto_ptr<Rtp::Private::AudioIo::Session> open(AudioIoMixer& io, AudioCall& call, const char* encoding)
{
    call.sink.keep = false;
    return Rtp::Test::openAudioSession(io, call, encoding);
}

// Capture, render and packet threads run while the main thread adds, removes, joins and holds calls.
TEST(Rtp_AudioIoMixer_concurrency, AudioThreadsAgainstControl)
{
    Rtp::Test::AudioDevice device;
    AudioIoMixer io(Rtp::Codec::createAudioCodecInfos("0,8,103"), device);
    // Four steady calls and a transient fifth: the render thread reads up to eight sessions at a time, holding
    // their locks together.
    AudioCall steady[4];
    qor::auto_ptr<Rtp::Private::AudioIo::Session> sessions[4] = {
        open(io, steady[0], "PCMU/8000"), open(io, steady[1], "PCMA/8000"), open(io, steady[2], "PCMU/8000"),
        open(io, steady[3], "PCMA/8000")};
    for (auto& session : sessions)
        session->concludeEarlySession();
    std::atomic<bool> stop{false};

    // The audio threads pause between blocks as a device paces them, short of its 10 ms: the mixer's lock is
    // not fair, and threads that take it back at once starve the control thread under the sanitizers.
    const auto pace = [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
    std::thread capture([&] {
        std::vector<int16_t> block(320, 1000);
        for (int i = 0; !stop; ++i) {
            if (i % 50 == 49)
                io.audioDataSinkWriteDtmf(8000, 1, false, 160);
            else
                io.audioDataSinkWrite(i % 2 ? 8000 : 16000, block.data(), i % 2 ? 160 : 320);
            pace();
        }
    });
    std::thread render([&] {
        std::vector<int16_t> out(480);
        for (int i = 0; !stop; ++i) {
            io.audioDataSourceRead(i % 3 ? 8000 : 48000, out.data(), 480, 240, 0);
            if (i % 100 == 99)
                io.audioDataSourceReset();
            pace();
        }
    });
    std::thread packets([&] {
        std::vector<unsigned char> payload(160, 0xA0);
        for (uint32_t i = 0; !stop; ++i) {
            for (auto& session : sessions)
                session->packetSinkWrite(false, uint8_t(i % 7 == 0 ? 8 : 0), i, i * 160, 7, 0, nullptr, 0, nullptr, 0,
                                         payload.data(), 160, 0);
            pace();
        }
    });
    // The meters' periods change and their values are read while the audio threads measure them.
    std::thread meters([&] {
        for (int i = 0; !stop; ++i) {
            mixerSession(sessions[2]).setOutgoingAudioEnergyUpdatePeriod(i % 2 ? 0.02 : 0.05);
            mixerSession(sessions[3]).setIncomingAudioEnergyUpdatePeriod(i % 2 ? 0.03 : 0.01);
            EXPECT_GE(mixerSession(sessions[2]).outgoingAudioEnergy(), 0.0f);
            EXPECT_GE(mixerSession(sessions[3]).incomingAudioEnergy(), 0.0f);
            pace();
        }
    });

    Tone tone;
    for (int round = 0; round < 60; ++round) {
        AudioCall transient;
        auto extra = open(io, transient, round % 2 ? "opus/48000" : "PCMU/8000");
        ASSERT_TRUE(extra);
        extra->concludeEarlySession();
        mixerSession(extra).joinGroup(mixerSession(sessions[0]));
        mixerSession(sessions[1]).joinGroup(mixerSession(extra));
        mixerSession(sessions[0]).group()->activate(round % 3 != 0);
        sessions[1]->setMusicOnHoldSource(&tone);
        sessions[1]->setHoldState(round % 2 ? Rtp::HoldState::Held : Rtp::HoldState::Active, false);
        io.setIncomingNoiseSubtraction(round % 4 == 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        sessions[1]->setMusicOnHoldSource(nullptr);
        sessions[1]->setHoldState(Rtp::HoldState::Active, false);
        mixerSession(sessions[0]).group()->remove(*sessions[1]);
        extra.reset();
    }
    stop = true;
    capture.join();
    render.join();
    packets.join();
    meters.join();
    EXPECT_EQ(sessions[0]->group(), nullptr);
    EXPECT_GT(steady[0].sink.payloadCount.load(), 0);
}
} // namespace
