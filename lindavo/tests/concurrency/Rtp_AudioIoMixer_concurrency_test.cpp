#include "rtp/Rtp_AudioCodecs.h"
#include "rtp/Rtp_AudioIoMixer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using Rtp::Private::AudioIoMixer;

struct Device final : Rtp::Bridge::AudioIo::IDevice
{
    qor::auto_ptr<Rtp::Bridge::AudioIo::Handle> create(int32_t, Rtp::Bridge::IAudioDataSink&,
                                                       Rtp::Bridge::IAudioDataSource&) override
    {
        return qor::auto_ptr<Rtp::Bridge::AudioIo::Handle>(new Rtp::Bridge::AudioIo::Handle);
    }
};

struct Sink final : Rtp::Private::IPayloadSink
{
    bool isSending() override { return true; }
    void writePayload(bool, uint32_t, const unsigned char*, int32_t) override { ++payloads; }
    void writeDtmf(uint32_t, unsigned char, bool) override {}
    void writeKeepAlive(bool, uint32_t, const unsigned char*, int32_t, bool) override {}
    std::atomic<int> payloads{0};
};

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

struct Call
{
    Rtp::CodecOptions options;
    qor::array_map<int32_t, qor::string> payloads;
    Rtp::Settings::DelayRange delays{20, 200};
    Sink sink;
    Rtp::Private::PlayoutAnchor playout;
};

qor::auto_ptr<Rtp::Private::AudioIo::Session> open(AudioIoMixer& io, Call& call, const char* encoding)
{
    Rtp::Private::MediaIoParameters p;
    p.jitterBuffer = &call.delays;
    p.codecOptions = &call.options;
    p.encoding = encoding;
    p.payloadSink = &call.sink;
    p.acceptedPayloads = &call.payloads;
    p.playout = &call.playout;
    return io.createSession(p);
}

AudioIoMixer::Session& mixer(const qor::auto_ptr<Rtp::Private::AudioIo::Session>& session)
{
    return static_cast<AudioIoMixer::Session&>(*session);
}

// Capture, render and packet threads run while the main thread adds, removes, joins and holds calls.
TEST(Rtp_AudioIoMixer_concurrency, AudioThreadsAgainstControl)
{
    Device device;
    AudioIoMixer io(Rtp::Codec::createAudioCodecInfos("0,8,103"), device);
    Call steady[2];
    qor::auto_ptr<Rtp::Private::AudioIo::Session> sessions[2] = {open(io, steady[0], "PCMU/8000"),
                                                                 open(io, steady[1], "PCMA/8000")};
    for (auto& session : sessions)
        session->concludeEarlySession();
    std::atomic<bool> stop{false};

    std::thread capture([&] {
        std::vector<int16_t> block(320, 1000);
        for (int i = 0; !stop; ++i) {
            if (i % 50 == 49)
                io.audioDataSinkWriteDtmf(8000, 1, false, 160);
            else
                io.audioDataSinkWrite(i % 2 ? 8000 : 16000, block.data(), i % 2 ? 160 : 320);
        }
    });
    std::thread render([&] {
        std::vector<int16_t> out(480);
        for (int i = 0; !stop; ++i) {
            io.audioDataSourceRead(i % 3 ? 8000 : 48000, out.data(), 480, 240, 0);
            if (i % 100 == 99)
                io.audioDataSourceReset();
        }
    });
    std::thread packets([&] {
        std::vector<unsigned char> payload(160, 0xA0);
        for (uint32_t i = 0; !stop; ++i)
            for (auto& session : sessions)
                session->packetSinkWrite(false, uint8_t(i % 7 == 0 ? 8 : 0), i, i * 160, 7, 0, nullptr, 0, nullptr, 0,
                                         payload.data(), 160, 0);
    });

    Tone tone;
    for (int round = 0; round < 60; ++round) {
        Call transient;
        auto extra = open(io, transient, round % 2 ? "opus/48000" : "PCMU/8000");
        ASSERT_TRUE(extra);
        extra->concludeEarlySession();
        mixer(extra).joinGroup(mixer(sessions[0]));
        mixer(sessions[1]).joinGroup(mixer(extra));
        mixer(sessions[0]).group()->activate(round % 3 != 0);
        sessions[1]->setMohSource(&tone);
        sessions[1]->setHoldState(round % 2 ? Rtp::HoldState::Held : Rtp::HoldState::Active, false);
        io.setIncomingNoiseSubtraction(round % 4 == 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        sessions[1]->setMohSource(nullptr);
        sessions[1]->setHoldState(Rtp::HoldState::Active, false);
        mixer(sessions[0]).group()->remove(*sessions[1]);
        extra.reset();
    }
    stop = true;
    capture.join();
    render.join();
    packets.join();
    EXPECT_EQ(sessions[0]->group(), nullptr);
    EXPECT_GT(steady[0].sink.payloads.load(), 0);
}
} // namespace
