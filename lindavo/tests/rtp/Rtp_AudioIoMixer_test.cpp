#include "rtp/Rtp_AudioIoMixer.h"

#include "core/qor_cpu_features.h"
#include "rtp/Rtp_AudioCodecs.h"

#include "Rtp_TestAudioIo.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace
{
using Rtp::Private::AudioIoMixer;

// A constant tone source that records what it was told.
struct ToneSource final : Rtp::Bridge::IIndependentAudioDataSource
{
    explicit ToneSource(int16_t v) : value(v) {}
    int32_t audioDataSourceRead(int32_t, int16_t* samples, int32_t count, int32_t, uint64_t) override
    {
        ++reads;
        std::fill_n(samples, count, value);
        return count;
    }
    void audioDataSourceReset() override
    {
        ++resets;
        resetAfterRate = rate != 0;
    }
    void setSampleRate(int32_t r) override { rate = r; }
    int16_t value;
    int reads = 0;
    int resets = 0;
    int32_t rate = 0;
    bool resetAfterRate = false;
};

using Call = Rtp::Test::AudioCall;
using RecordingSink = Rtp::Test::PayloadRecorder;

struct Fixture
{
    Fixture() : io(Rtp::Codec::createAudioCodecInfos("0,8,3,103"), device) {}

    qor::auto_ptr<Rtp::Private::AudioIo::Session>
    open(Call& call, const char* encoding, Rtp::Direction direction = Rtp::Direction::Outgoing, bool live = false)
    {
        return Rtp::Test::openAudioSession(io, call, encoding, direction, live);
    }

    static AudioIoMixer::Session& mixer(const qor::auto_ptr<Rtp::Private::AudioIo::Session>& session)
    {
        return Rtp::Test::mixerSession(session);
    }

    void capture(int32_t rate, int16_t value, int32_t count)
    {
        std::vector<int16_t> block(size_t(count), value);
        io.audioDataSinkWrite(rate, block.data(), count);
    }

    Rtp::Test::AudioDevice device;
    AudioIoMixer io;
};

// PCMU packets of one constant sample, 20 ms each, with consecutive sequence numbers and timestamps.
void sendPcmu(AudioIoMixer::Session& session, int packets, unsigned char code, uint8_t payloadType = 0,
              uint32_t first = 0)
{
    std::vector<unsigned char> payload(160, code);
    for (int i = 0; i < packets; ++i)
        session.packetSinkWrite(false, payloadType, first + uint32_t(i), (first + uint32_t(i)) * 160, 0x1234, 0,
                                nullptr, 0, nullptr, 0, payload.data(), int32_t(payload.size()), 0);
}

std::string entryAttribute(const qor_test::incident_recorder& log, const std::string& message, const std::string& key)
{
    for (const qor_test::logged_entry& e : log.entries())
        if (e.message == message)
            return e.attribute(key);
    return "<no entry>";
}

TEST(Rtp_AudioIoMixer, DurationInUnitsOf2Ms)
{
    EXPECT_EQ(AudioIoMixer::durationInUnitsOf2Ms(0.02), 10);
    EXPECT_EQ(AudioIoMixer::durationInUnitsOf2Ms(0), 0);
    EXPECT_EQ(AudioIoMixer::durationInUnitsOf2Ms(1.0), 500);
    ASSERT_EQ(AudioIoMixer::telephoneEventFormats().size(), 3);
    EXPECT_EQ(AudioIoMixer::telephoneEventFormats()[1].clockRate, 16000);
}

// The codec summaries carry their media part, and a session's codec information is the descriptor its
// dispatcher encodes with.
TEST(Rtp_AudioIoMixer, CodecSummariesAndTheSessionsCodecInfo)
{
    Fixture f;
    const Rtp::Codec::List& list = f.io.codecs();
    const struct
    {
        const char* identifier;
        int32_t rate;
    } expected[] = {{"0", 8000}, {"8", 8000}, {"3", 8000}, {"103", 48000}};
    ASSERT_EQ(list.size(), 4);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(std::string(list[i].identifier.data(), size_t(list[i].identifier.size())), expected[i].identifier);
        EXPECT_EQ(list[i].media, Rtp::Codec::Media::Audio) << i;
        EXPECT_EQ(list[i].sampleRateInHertz, expected[i].rate) << i;
    }
    Rtp::Codec::Description record;
    AudioIoMixer::codecMediaInfo(*Rtp::Codec::createAudioCodecInfo(9), record);
    EXPECT_EQ(record.media, Rtp::Codec::Media::Audio);
    EXPECT_EQ(record.sampleRateInHertz, 16000);

    for (const char* encoding : {"PCMA/8000", "GSM/8000"}) {
        Call call;
        auto session = f.open(call, encoding);
        ASSERT_TRUE(session);
        const Rtp::Bridge::IAudioCodecInfo* info = session->codecInfo();
        ASSERT_NE(info, nullptr) << encoding;
        EXPECT_EQ(std::string(info->encodingName().data(), size_t(info->encodingName().size())), encoding);
    }
}

// Which mode the inputs give and whether the captured audio then reaches the peer.
TEST(Rtp_AudioIoMixer, ModeRuleAndGate)
{
    struct row
    {
        const char* what;
        Rtp::Direction direction;
        bool live;
        bool concluded;
        bool ourHold;
        bool theirHold;
        bool music;
        bool ringBack;
        int32_t mode;
        bool sends;
    };
    const Rtp::Direction in = Rtp::Direction::Incoming;
    const Rtp::Direction out = Rtp::Direction::Outgoing;
    const row rows[] = {
        {"plain call", out, false, true, false, false, false, false, 0, true},
        {"early outgoing", out, false, false, false, false, false, false, 0, false},
        {"early outgoing, live", out, true, false, false, false, false, false, 0, true},
        {"early incoming", in, false, false, false, false, false, false, 0, false},
        {"early incoming with ring-back", in, false, false, false, false, false, true, 2, true},
        {"early outgoing with ring-back", out, false, false, false, false, false, true, 2, false},
        {"ring-back after the early session", in, false, true, false, false, false, true, 0, true},
        {"we hold with music", out, false, true, true, false, true, false, 1, true},
        {"we hold without music", out, false, true, true, false, false, false, 0, false},
        {"they hold", out, false, true, false, true, false, false, 0, false},
        {"both hold with music", out, false, true, true, true, true, false, 1, false},
        {"music while not held", out, false, true, false, false, true, false, 0, true},
    };
    for (const row& r : rows) {
        Fixture f;
        Call call;
        ToneSource music(1000);
        ToneSource ringBack(2000);
        auto session = f.open(call, "PCMU/8000", r.direction, r.live);
        ASSERT_TRUE(session) << r.what;
        session->setMusicOnHoldSource(r.music ? &music : nullptr);
        session->setRingBackToneSource(r.ringBack ? &ringBack : nullptr);
        session->setHoldState(r.ourHold ? Rtp::HoldState::Held : Rtp::HoldState::Active, r.theirHold);
        if (r.concluded)
            session->concludeEarlySession();
        EXPECT_EQ(Fixture::mixer(session).mode(), r.mode) << r.what;
        f.capture(8000, 100, 480);
        EXPECT_EQ(call.sink.payloads.size(), r.sends ? 3u : 0u) << r.what;
        EXPECT_EQ(call.sink.keepAlives, 3) << r.what;
        // Modes 1 and 2 send their source's encoding, not the microphone's.
        EXPECT_EQ(music.reads, r.mode == 1 ? 1 : 0) << r.what;
        EXPECT_EQ(ringBack.reads, r.mode == 2 ? 1 : 0) << r.what;
    }
}

// The source reaches the dispatcher before the mode that plays it and stays until that mode has gone.
TEST(Rtp_AudioIoMixer, MusicSourceOrderAroundTheMode)
{
    Fixture f;
    Call call;
    auto session = f.open(call, "PCMU/8000");
    session->concludeEarlySession();
    session->setHoldState(Rtp::HoldState::Held, false);
    ToneSource music(1000);
    session->setMusicOnHoldSource(&music);
    EXPECT_EQ(music.rate, 8000);
    EXPECT_EQ(music.resets, 1);
    EXPECT_TRUE(music.resetAfterRate);
    EXPECT_EQ(Fixture::mixer(session).mode(), 1);
    f.capture(8000, 0, 160);
    EXPECT_EQ(music.reads, 1);
    session->setMusicOnHoldSource(nullptr);
    EXPECT_EQ(Fixture::mixer(session).mode(), 0);
    f.capture(8000, 0, 160);
    EXPECT_EQ(music.reads, 1);
}

// Payload type 0 takes descriptor "0" whether or not the map names it, once; telephone events, comfort noise and
// types nothing names leave the decoder as it is.
TEST(Rtp_AudioIoMixer, DecoderChoiceByPayloadType)
{
    const char* const updated = "Rtp::Private::AudioIo::Session::packetSinkWrite\nUpdated decoder for incoming data.";
    for (const bool empty : {true, false}) {
        Fixture f;
        Call call;
        if (!empty)
            call.payloads = {{13, "CN/8000"}, {101, "TELEPHONE-EVENT/8000"}};
        auto session = f.open(call, "PCMU/8000");
        AudioIoMixer::Session& s = Fixture::mixer(session);
        const qor_test::incident_recorder log;
        sendPcmu(s, 2, 0xFF, 0);
        EXPECT_EQ(s.incomingPayloadNumber(), 0) << empty;
        EXPECT_EQ(log.count(updated), 1) << empty;
        qor::string incoming;
        qor::string outgoing;
        session->codecNames(incoming, outgoing);
        EXPECT_EQ(std::string(incoming.data(), size_t(incoming.size())), "PCMU/8000") << empty;
        EXPECT_EQ(std::string(outgoing.data(), size_t(outgoing.size())), "PCMU/8000") << empty;
        EXPECT_EQ(entryAttribute(log, updated, "Incoming Payload Name"), "PCMU/8000") << empty;
        for (int dropped : {101, 13, 77})
            sendPcmu(s, 1, 0xFF, uint8_t(dropped), 10);
        EXPECT_EQ(s.incomingPayloadNumber(), 0) << empty;
        EXPECT_EQ(log.count(updated), 1) << empty;
        sendPcmu(s, 1, 0xD5, 8, 20);
        EXPECT_EQ(s.incomingPayloadNumber(), 8) << empty;
        EXPECT_EQ(log.count(updated), 2) << empty;
    }
}

// Reads until the decoder plays; the largest sample seen.
int16_t playFor(AudioIoMixer& io, int32_t rate, int reads, int32_t count, std::vector<int16_t>* all = nullptr)
{
    int16_t most = 0;
    std::vector<int16_t> out(static_cast<size_t>(count));
    for (int i = 0; i < reads; ++i) {
        EXPECT_EQ(io.audioDataSourceRead(rate, out.data(), count, count, 0), count);
        for (int16_t x : out)
            most = std::max(most, x);
        if (all)
            all->insert(all->end(), out.begin(), out.end());
    }
    return most;
}

TEST(Rtp_AudioIoMixer, FullScaleSessionsClipNotScale)
{
    Fixture f;
    Call a;
    Call b;
    auto first = f.open(a, "PCMU/8000");
    auto second = f.open(b, "PCMU/8000");
    // 0x80 is the largest positive mu-law code.
    sendPcmu(Fixture::mixer(first), 30, 0x80);
    sendPcmu(Fixture::mixer(second), 30, 0x80);
    EXPECT_EQ(playFor(f.io, 8000, 20, 160), 32767);
}

// Sessions are read four at a time: six calls, each a different tone, are mixed to the sum of what each plays
// alone.
TEST(Rtp_AudioIoMixer, SessionsPastTheFirstFourAreMixedToo)
{
    const unsigned char codes[] = {0xF0, 0xEC, 0xE8, 0xE4, 0xE0, 0xDC};
    int32_t sum = 0;
    for (const unsigned char code : codes) {
        Fixture f;
        Call call;
        auto session = f.open(call, "PCMU/8000");
        sendPcmu(Fixture::mixer(session), 30, code);
        sum += playFor(f.io, 8000, 20, 160);
    }
    Fixture f;
    Call calls[std::size(codes)];
    qor::auto_ptr<Rtp::Private::AudioIo::Session> sessions[std::size(codes)];
    for (size_t i = 0; i < std::size(codes); ++i) {
        sessions[i] = f.open(calls[i], "PCMU/8000");
        sendPcmu(Fixture::mixer(sessions[i]), 30, codes[i]);
    }
    ASSERT_LT(sum, 32767);
    EXPECT_EQ(playFor(f.io, 8000, 20, 160), sum);
}

TEST(Rtp_AudioIoMixer, ShortReadIsPaddedAndLogged)
{
    Fixture f;
    Call a;
    auto session = f.open(a, "PCMU/8000");
    const qor_test::incident_recorder log;
    std::vector<int16_t> out(160, 9);
    EXPECT_EQ(f.io.audioDataSourceRead(8000, out.data(), 160, 80, 0), 80);
    for (int i = 0; i < 80; ++i)
        EXPECT_EQ(out[size_t(i)], 0);
    EXPECT_EQ(log.count("AudioIo::audioDataReadAccumulate\nNot Enough Data."), 1);
    EXPECT_EQ(entryAttribute(log, "AudioIo::audioDataReadAccumulate\nNot Enough Data.", "Min Size"), "80");
    EXPECT_EQ(entryAttribute(log, "AudioIo::audioDataReadAccumulate\nNot Enough Data.", "Max Read"), "0");
}

// A 48 kHz device over an 8 kHz decoder takes from the jitter buffer only what it plays.
TEST(Rtp_AudioIoMixer, DecoderResamplerFollowsThePlayout)
{
    Fixture f;
    Call a;
    a.delays = {20, 5000};
    auto session = f.open(a, "PCMU/8000");
    AudioIoMixer::Session& s = Fixture::mixer(session);
    sendPcmu(s, 100, 0xA0);
    std::vector<int16_t> out(480);
    // Over-reading would take six times as much.
    f.io.audioDataSourceRead(48000, out.data(), 480, 480, 0);
    const Rtp::Private::FrameTiming start = s.playoutTiming();
    for (int i = 0; i < 100; ++i)
        f.io.audioDataSourceRead(48000, out.data(), 480, 480, 0);
    const Rtp::Private::FrameTiming end = s.playoutTiming();
    ASSERT_TRUE(start.valid);
    ASSERT_TRUE(end.valid);
    EXPECT_NEAR(double(end.rtpTimestamp - start.rtpTimestamp), 8000, 160);
    EXPECT_TRUE(a.playout.get().valid);
    EXPECT_EQ(a.playout.get().rtpTimestamp, end.rtpTimestamp);
}

// The payload is decoded without its RTP padding, whose zero bytes would play as the loudest negative samples.
TEST(Rtp_AudioIoMixer, PaddingIsNotDecoded)
{
    Fixture f;
    Call a;
    auto session = f.open(a, "PCMU/8000");
    AudioIoMixer::Session& s = Fixture::mixer(session);
    std::vector<unsigned char> packet(160, 0x80);
    packet.resize(200, 0x00);
    packet.back() = 40;
    for (uint32_t i = 0; i < 30; ++i)
        s.packetSinkWrite(false, 0, i, i * 160, 0x1234, 0, nullptr, 40, nullptr, 0, packet.data(),
                          int32_t(packet.size()), 0);
    std::vector<int16_t> all;
    EXPECT_GT(playFor(f.io, 8000, 20, 160, &all), 30000);
    EXPECT_GT(*std::min_element(all.begin(), all.end()), -100);
}

TEST(Rtp_AudioIoMixer, WhileWeHoldPacketsAreDropped)
{
    Fixture f;
    Call a;
    auto session = f.open(a, "PCMU/8000");
    AudioIoMixer::Session& s = Fixture::mixer(session);
    sendPcmu(s, 1, 0x80);
    s.setHoldState(Rtp::HoldState::Held, false);
    sendPcmu(s, 30, 0x80, 0, 1);
    EXPECT_LT(playFor(f.io, 8000, 20, 160), 100);
}

TEST(Rtp_AudioIoMixer, DispatchersAndDeviceRate)
{
    Fixture f;
    const qor_test::incident_recorder log;
    Call a;
    Call b;
    Call c;
    Call d;
    b.options.packetTime = 30;
    c.options.opus.bandwidth = 48000;
    auto first = f.open(a, "PCMU/8000");
    EXPECT_EQ(f.device.rates, std::vector<int32_t>{8000});
    auto second = f.open(b, "PCMU/8000");
    EXPECT_EQ(f.io.dispatcherCount(), 2);
    EXPECT_EQ(f.io.encoderKey(a.options, "pcmu/8000"), "PCMU/8000/20/0");
    EXPECT_EQ(f.io.encoderKey(b.options, "PCMU/8000"), "PCMU/8000/30/0");
    EXPECT_EQ(log.count("Rtp::AudioIo::updateAudioIoIfNecessary\nNo update necessary."), 1);
    {
        auto opus = f.open(c, "opus/48000");
        ASSERT_TRUE(opus);
        EXPECT_EQ(f.io.optimalRate(), 48000);
        EXPECT_EQ(f.device.open.load(), 1);
    }
    EXPECT_EQ(f.io.optimalRate(), 8000);
    EXPECT_EQ(f.device.rates, (std::vector<int32_t>{8000, 48000, 8000}));
    EXPECT_EQ(
        entryAttribute(log, "Rtp::AudioIo::updateAudioIoIfNecessary\nAudio I/O reset.", "Previous Optimal Bandwidth"),
        "8000");
    EXPECT_EQ(log.entries().back().message, "Rtp::AudioIo::updateAudioIoIfNecessary\nAudio I/O reset.");
    EXPECT_EQ(log.entries().back().attribute("Previous Optimal Bandwidth"), "48000");
    EXPECT_FALSE(f.open(d, "G7221/16000"));
    first.reset();
    second.reset();
    EXPECT_EQ(f.device.open.load(), 0);
    EXPECT_EQ(f.io.dispatcherCount(), 0);
    EXPECT_EQ(log.count("Rtp::AudioIo::updateAudioIoIfNecessary\nStopping audio I/O."), 1);
}

TEST(Rtp_AudioIoMixer, CaptureAt44100UsesOneResamplerPerMap)
{
    Fixture f;
    Call a;
    auto session = f.open(a, "PCMU/8000");
    session->concludeEarlySession();
    const qor_test::incident_recorder log;
    for (int i = 0; i < 10; ++i)
        f.capture(44100, 1000, 441);
    EXPECT_EQ(log.count("Rtp::Private::AudioIo::Resampler::Resampler"), 1);
    EXPECT_EQ(entryAttribute(log, "Rtp::Private::AudioIo::Resampler::Resampler", "Resampling Ratio"), "80/441");
    EXPECT_EQ(a.sink.payloads.size(), 5u);
}

// Music on hold continues the timeline that the shared encoding gives the other sessions.
TEST(Rtp_AudioIoMixer, MusicOnHoldKeepsTheSharedTimestamps)
{
    Fixture f;
    Call a;
    Call b;
    auto live = f.open(a, "PCMU/8000");
    auto held = f.open(b, "PCMU/8000");
    live->concludeEarlySession();
    held->concludeEarlySession();
    ToneSource music(3000);
    held->setMusicOnHoldSource(&music);
    held->setHoldState(Rtp::HoldState::Held, false);
    f.capture(8000, -3000, 480);
    ASSERT_EQ(a.sink.timestamps.size(), 3u);
    EXPECT_EQ(b.sink.timestamps, a.sink.timestamps);
    EXPECT_EQ(b.sink.keepAliveTimestamps, a.sink.timestamps);
    EXPECT_NE(b.sink.payloads[0], a.sink.payloads[0]);

    // During a DTMF event the live session sends events, the held one goes on with music.
    f.io.audioDataSinkWriteDtmf(16000, 5, false, 640);
    EXPECT_EQ(a.sink.events, std::vector<unsigned char>(2, 5));
    EXPECT_EQ(a.sink.timestamps.size(), 3u);
    EXPECT_EQ(b.sink.timestamps.size(), 5u);
    EXPECT_TRUE(b.sink.events.empty());

    // Alone in its dispatcher, the music session's own encoder stamps its payloads.
    live.reset();
    const uint32_t last = b.sink.timestamps.back();
    f.capture(8000, 0, 320);
    ASSERT_EQ(b.sink.timestamps.size(), 7u);
    EXPECT_EQ(b.sink.timestamps[5], last + 160);
    EXPECT_EQ(b.sink.timestamps[6], last + 320);
    // Where the shared encoding recorded no keep-alive (the DTMF block, and alone), each frame's keep-alive takes
    // its own encoder's timestamp, as its payload does.
    EXPECT_EQ(b.sink.keepAliveTimestamps, b.sink.timestamps);
}

TEST(Rtp_AudioIoMixer, EnergyMeterWindow)
{
    AudioIoMixer::EnergyMeter meter;
    meter.setPeriod(0.01);
    std::vector<int16_t> half(120, 16384);
    meter.update(8000, half.data(), 60);
    EXPECT_EQ(meter.energy(), 0.0f);
    meter.update(8000, half.data(), 60);
    EXPECT_FLOAT_EQ(meter.energy(), 0.25f);
    meter.update(16000, half.data(), 10);
    EXPECT_EQ(meter.energy(), 0.0f);
}

// The window's sum is one serial float sum in a fixed order (each window chunk from its end to its start): any
// faster form must give the same bits, over blocks of any size, across window ends and periods.
TEST(Rtp_AudioIoMixer, EnergyMeterKeepsTheSerialSumsBits)
{
    struct Serial
    {
        float sum = 0;
        int32_t left = 0;
        float last = 0;
        void update(int32_t window, const int16_t* samples, int32_t count)
        {
            while (count > 0) {
                const int32_t chunk = std::min(count, left);
                for (int32_t i = chunk - 1; i >= 0; --i) {
                    const float x = float(samples[i]) * (1.0f / 32768.0f);
                    sum += x * x;
                }
                samples += chunk;
                count -= chunk;
                left -= chunk;
                if (left == 0) {
                    last = sum / float(window);
                    sum = 0;
                    left = window;
                }
            }
        }
    };
    // Signals that take the sum through every kind of rounding: loud noise, audio quiet enough to sum exactly,
    // steps whose squares fall halfway between two sums, full scale, and a tone.
    struct Signal
    {
        const char* name;
        int32_t (*sample)(uint32_t random, size_t i);
    };
    const Signal signals[] = {
        {"noise", [](uint32_t random, size_t) { return int32_t(int16_t(random >> 16)); }},
        {"quiet", [](uint32_t random, size_t) { return int32_t(random >> 16) % 61 - 30; }},
        {"halfway",
         [](uint32_t random, size_t) {
             const int32_t odd = int32_t((random >> 16) % 64) * 2 + 1;
             return (random & 1 ? 1 : -1) * (odd << ((random >> 8) % 5));
         }},
        {"full scale", [](uint32_t random, size_t) { return random & (1u << 20) ? -32768 : 32767; }},
        {"tone",
         [](uint32_t random, size_t i) { return int32_t(5000 * std::sin(0.3 * double(i))) + int32_t(random >> 29); }},
    };
    const auto check = [&](const char* tier) {
        for (const Signal& signal : signals) {
            std::vector<int16_t> samples(12000);
            uint32_t seed = 12345;
            for (size_t i = 0; i < samples.size(); ++i) {
                seed = seed * 1664525u + 1013904223u;
                samples[i] = int16_t(std::clamp(signal.sample(seed, i), -32768, 32767));
            }
            for (const double period : {0.25, 0.01, 0.0371, 1.3}) {
                AudioIoMixer::EnergyMeter meter;
                meter.setPeriod(period);
                Serial serial;
                const int32_t window = int32_t(8000.0 * period);
                serial.left = window;
                size_t at = 0;
                for (size_t round = 0; at < samples.size(); ++round) {
                    const int32_t counts[] = {80, 1, 255, 256, 257, 700, 160, 3, 999, 17, 4000};
                    const int32_t n = std::min(counts[round % std::size(counts)], int32_t(samples.size() - at));
                    meter.update(8000, samples.data() + at, n);
                    serial.update(window, samples.data() + at, n);
                    at += size_t(n);
                    ASSERT_EQ(std::bit_cast<uint32_t>(meter.energy()), std::bit_cast<uint32_t>(serial.last))
                        << tier << " " << signal.name << " " << period << " " << round;
                }
                EXPECT_NE(serial.last, 0.0f) << signal.name << " " << period;
            }
        }
    };
    check("machine");
    const qor::hidden::scoped_tier_cap portable(qor::hidden::cpu_tier::portable);
    check("portable");
}

namespace
{
void checkMetersTogether(bool shared, const double (&periods)[AudioIoMixer::EnergyMeter::updateLanes])
{
    constexpr int32_t width = AudioIoMixer::EnergyMeter::updateLanes;
    std::vector<int16_t> samples(width * 800);
    uint32_t seed = 99;
    for (int16_t& sample : samples) {
        seed = seed * 1664525u + 1013904223u;
        sample = int16_t(seed >> 16);
    }
    AudioIoMixer::EnergyMeter together[width];
    AudioIoMixer::EnergyMeter inTurn[width];
    for (int32_t j = 0; j < width; ++j) {
        together[j].setPeriod(periods[j]);
        inTurn[j].setPeriod(periods[j]);
    }
    struct Round
    {
        int32_t rate;
        int32_t lanes;
        int32_t counts[width];
    };
    for (const Round& round :
         {Round{8000, 4, {80, 80, 80, 80}}, Round{8000, 3, {80, 0, 65, 0}}, Round{8000, 4, {700, 129, 1, 64}},
          Round{16000, 2, {160, 160, 0, 0}}, Round{16000, 1, {300, 0, 0, 0}}, Round{16000, 4, {63, 64, 65, 640}},
          Round{16000, 8, {160, 160, 160, 160, 160, 160, 160, 160}}, Round{8000, 5, {80, 0, 33, 80, 700}},
          Round{8000, 7, {1, 2, 64, 65, 0, 129, 80}}, Round{16000, 8, {640, 63, 0, 320, 5, 64, 160, 1}}}) {
        for (int32_t repeat = 0; repeat < 6; ++repeat) {
            AudioIoMixer::EnergyMeter* meters[width];
            const int16_t* blocks[width];
            for (int32_t j = 0; j < width; ++j) {
                meters[j] = &together[j];
                blocks[j] = samples.data() + (shared ? 0 : 800 * j) + repeat * 17;
            }
            AudioIoMixer::EnergyMeter::updateTogether(meters, blocks, round.counts, round.lanes, round.rate);
            for (int32_t j = 0; j < round.lanes; ++j)
                inTurn[j].update(round.rate, blocks[j], round.counts[j]);
            for (int32_t j = 0; j < width; ++j) {
                ASSERT_EQ(std::bit_cast<uint32_t>(together[j].energy()), std::bit_cast<uint32_t>(inTurn[j].energy()))
                    << round.rate << " " << j << " " << repeat;
                ASSERT_TRUE(together[j] == inTurn[j]) << round.rate << " " << j << " " << repeat;
            }
        }
    }
}
} // namespace

// Meters updated together give the bits of the same meters updated in turn: blocks of unequal lengths (beyond
// one internal block, and empty), windows that end within a block, a change of rate, and one block shared by
// every lane (as a dispatcher's meters take it), with meters that all stand apart or in pairs at one state, on
// both processor tiers.
TEST(Rtp_AudioIoMixer, EnergyMetersTogetherEqualThemInTurn)
{
    const double apart[] = {0.25, 0.0123, 0.05, 0.1, 0.02, 0.0125, 0.5, 0.01};
    const double paired[] = {0.25, 0.25, 0.0123, 0.05, 0.0123, 0.05, 0.01, 0.01};
    for (const bool portable : {false, true})
        for (const bool shared : {false, true})
            for (const auto* periods : {&apart, &paired}) {
                std::optional<qor::hidden::scoped_tier_cap> cap;
                if (portable)
                    cap.emplace(qor::hidden::cpu_tier::portable);
                checkMetersTogether(shared, *periods);
            }
}

// A call's outgoing meter takes the captured block that completed each payload it sent, bit for bit as a meter
// fed those blocks; a held call sends nothing and measures nothing.
TEST(Rtp_AudioIoMixer, OutgoingMeterTakesTheBlocksOfSentPayloads)
{
    Fixture f;
    const double periods[3] = {0.02, 0.0125, 0.02};
    constexpr size_t held = 2;
    std::vector<Call> calls(3);
    std::vector<qor::auto_ptr<Rtp::Private::AudioIo::Session>> sessions;
    AudioIoMixer::EnergyMeter expected[3];
    for (size_t i = 0; i < calls.size(); ++i) {
        calls[i].sink.keep = false;
        sessions.push_back(f.open(calls[i], "PCMU/8000"));
        sessions.back()->concludeEarlySession();
        Fixture::mixer(sessions.back()).setOutgoingAudioEnergyUpdatePeriod(periods[i]);
        expected[i].setPeriod(periods[i]);
    }
    sessions[held]->setHoldState(Rtp::HoldState::Held, false);
    uint32_t seed = 7;
    std::vector<int16_t> block(80);
    for (int32_t step = 1; step <= 40; ++step) {
        for (int16_t& sample : block) {
            seed = seed * 1664525u + 1013904223u;
            sample = int16_t(seed >> 16);
        }
        f.io.audioDataSinkWrite(8000, block.data(), 80);
        // A 20 ms payload completes with every second 10 ms block.
        if (step % 2 == 0)
            for (size_t i = 0; i < calls.size(); ++i)
                if (i != held)
                    expected[i].update(8000, block.data(), 80);
        for (size_t i = 0; i < calls.size(); ++i)
            ASSERT_EQ(std::bit_cast<uint32_t>(Fixture::mixer(sessions[i]).outgoingAudioEnergy()),
                      std::bit_cast<uint32_t>(expected[i].energy()))
                << step << " " << i;
    }
    EXPECT_GT(Fixture::mixer(sessions[0]).outgoingAudioEnergy(), 0.0f);
    EXPECT_EQ(Fixture::mixer(sessions[held]).outgoingAudioEnergy(), 0.0f);
    EXPECT_EQ(calls[held].sink.payloadCount.load(), 0);
}

// Five calls of one encoding, their meters worked out four at a time: still the bits of meters fed in turn when
// a period changes between payloads and a call is held and resumed.
TEST(Rtp_AudioIoMixer, OutgoingMetersOfOneEncodingStayExactAcrossChanges)
{
    Fixture f;
    constexpr size_t count = 5;
    std::vector<Call> calls(count);
    std::vector<qor::auto_ptr<Rtp::Private::AudioIo::Session>> sessions;
    AudioIoMixer::EnergyMeter expected[count];
    for (size_t i = 0; i < count; ++i) {
        calls[i].sink.keep = false;
        sessions.push_back(f.open(calls[i], "PCMU/8000"));
        sessions.back()->concludeEarlySession();
        Fixture::mixer(sessions.back()).setOutgoingAudioEnergyUpdatePeriod(0.03);
        expected[i].setPeriod(0.03);
    }
    uint32_t seed = 11;
    std::vector<int16_t> block(80);
    bool held = false;
    for (int32_t step = 1; step <= 60; ++step) {
        if (step == 15) {
            Fixture::mixer(sessions[1]).setOutgoingAudioEnergyUpdatePeriod(0.0175);
            expected[1].setPeriod(0.0175);
        }
        if (step == 21 || step == 41) {
            held = step == 21;
            sessions[3]->setHoldState(held ? Rtp::HoldState::Held : Rtp::HoldState::Active, false);
        }
        for (int16_t& sample : block) {
            seed = seed * 1664525u + 1013904223u;
            sample = int16_t(seed >> 16);
        }
        f.io.audioDataSinkWrite(8000, block.data(), 80);
        if (step % 2 == 0)
            for (size_t i = 0; i < count; ++i)
                if (i != 3 || !held)
                    expected[i].update(8000, block.data(), 80);
        for (size_t i = 0; i < count; ++i)
            ASSERT_EQ(std::bit_cast<uint32_t>(Fixture::mixer(sessions[i]).outgoingAudioEnergy()),
                      std::bit_cast<uint32_t>(expected[i].energy()))
                << step << " " << i;
    }
    EXPECT_GT(Fixture::mixer(sessions[4]).outgoingAudioEnergy(), 0.0f);
}

// The ring copies in spans around its end: what comes out equals a plain queue of the last ring's worth, for
// writes and reads across the end, a write longer than the ring and reads past what is pending.
// A second ring, read in place, gives the same samples as the copies.
TEST(Rtp_AudioIoMixer, SampleRingKeepsTheNewestInOrder)
{
    AudioIoMixer::SampleRing ring(16);
    AudioIoMixer::SampleRing inPlace(16);
    const auto joined = [](const AudioIoMixer::SampleRing::Runs& runs) {
        std::vector<int16_t> out(runs.first, runs.first + runs.firstLength);
        out.insert(out.end(), runs.second, runs.second + runs.secondLength);
        return out;
    };
    std::vector<int16_t> queue;
    int16_t next = 1;
    struct Step
    {
        int32_t write;
        int32_t peek;
        int32_t read;
    };
    for (const Step& step : {Step{10, 4, 6}, Step{9, 20, 5}, Step{0, 3, 0}, Step{40, 16, 3}, Step{7, 0, 30},
                             Step{15, 15, 1}, Step{16, 2, 16}}) {
        std::vector<int16_t> in(size_t(step.write));
        for (int16_t& sample : in)
            sample = next++;
        ring.write(in.data(), step.write);
        inPlace.write(in.data(), step.write);
        queue.insert(queue.end(), in.begin(), in.end());
        if (queue.size() > 16)
            queue.erase(queue.begin(), queue.end() - 16);
        ASSERT_EQ(ring.pending(), int32_t(queue.size()));
        const std::vector<int16_t> peeked = joined(ring.peekRuns(step.peek));
        ASSERT_EQ(int32_t(peeked.size()), std::min(step.peek, int32_t(queue.size())));
        EXPECT_TRUE(std::equal(peeked.begin(), peeked.end(), queue.begin()));
        EXPECT_EQ(joined(inPlace.peekRuns(step.peek)), peeked);
        std::vector<int16_t> read(size_t(step.read), -1);
        ring.read(read.data(), step.read);
        const size_t taken = std::min(size_t(step.read), queue.size());
        EXPECT_TRUE(std::equal(read.begin(), read.begin() + long(taken), queue.begin()));
        EXPECT_TRUE(std::all_of(read.begin() + long(taken), read.end(), [](int16_t s) { return s == 0; }));
        EXPECT_EQ(joined(inPlace.take(step.read)), std::vector<int16_t>(read.begin(), read.begin() + long(taken)));
        EXPECT_EQ(inPlace.pending(), ring.pending());
        queue.erase(queue.begin(), queue.begin() + long(taken));
    }
}

// A call whose packets, a square wave of 20 ms each, arrive as they play, through the noise subtractor.
struct SubtractedCall : Fixture
{
    SubtractedCall() : session(open(a, "PCMU/8000"))
    {
        io.setIncomingNoiseSubtraction(true);
        sendPcmu(mixer(session), 3, 0x80);
    }
    // Packets up to the given one, each played in two reads of 80 samples.
    void playUpTo(uint32_t last, std::vector<int16_t>* all = nullptr)
    {
        for (; next < last; ++next) {
            sendPcmu(mixer(session), 1, static_cast<unsigned char>(next % 2 ? 0x80 : 0x00), 0, next);
            playFor(io, 8000, 2, 80, all);
        }
    }
    Call a;
    qor::auto_ptr<Rtp::Private::AudioIo::Session> session;
    uint32_t next = 3;
};

TEST(Rtp_AudioIoMixer, NoiseSubtractionPrimesWithSilence)
{
    SubtractedCall f;
    std::vector<int16_t> all;
    f.playUpTo(60, &all);
    // The subtractor's 128-sample frames fill first: the device hears silence over at least three reads (below
    // three times the largest read), then sound.
    EXPECT_TRUE(std::all_of(all.begin(), all.begin() + 240, [](int16_t x) { return x == 0; }));
    EXPECT_GT(*std::max_element(all.begin(), all.end()), 1000);
    f.io.setIncomingNoiseSubtraction(false);
    sendPcmu(Fixture::mixer(f.session), 1, 0x80, 0, 60);
    EXPECT_GT(playFor(f.io, 8000, 2, 80), 1000);
}

// Switched off, the subtractor's held-back audio plays first; a read longer than it gets the mix after it and
// exactly the samples it asked for.
TEST(Rtp_AudioIoMixer, ReadPastTheSubtractorsHeldBackAudioGetsWhatItAsked)
{
    SubtractedCall f;
    // Reads of 80 samples against frames of 128: after every eighth read all that is held back is processed.
    f.playUpTo(39);
    f.io.setIncomingNoiseSubtraction(false);
    constexpr int16_t untouched = 0x5A5A;
    std::vector<int16_t> out(1024 + 64, untouched);
    EXPECT_EQ(f.io.audioDataSourceRead(8000, out.data(), 1024, 1024, 0), 1024);
    EXPECT_TRUE(std::all_of(out.begin() + 1024, out.end(), [](int16_t x) { return x == untouched; }));
    EXPECT_GT(*std::max_element(out.begin(), out.begin() + 1024), 1000);
    playFor(f.io, 8000, 3, 160);
}
} // namespace

namespace
{
// The sample a mu-law code decodes to, and the last payload a sink got, decoded.
int16_t pcmuValue(unsigned char code)
{
    auto decoder = Rtp::Codec::PCMU::Info().createDecoder(Rtp::CodecOptions());
    int16_t out[1];
    decoder->decode(out, &code, 1);
    return out[0];
}

int16_t lastSent(const RecordingSink& sink)
{
    if (sink.payloads.empty())
        return -1;
    const std::vector<unsigned char>& payload = sink.payloads.back();
    auto decoder = Rtp::Codec::PCMU::Info().createDecoder(Rtp::CodecOptions());
    std::vector<int16_t> out(payload.size());
    decoder->decode(out.data(), payload.data(), int32_t(payload.size()));
    return out.back();
}

struct Conference
{
    Conference()
    {
        for (int i = 0; i < 3; ++i) {
            sessions[i] = f.open(calls[i], "PCMU/8000");
            sessions[i]->concludeEarlySession();
        }
        member(1).joinGroup(member(0));
        member(2).joinGroup(member(0));
    }
    AudioIoMixer::Session& member(int i) { return Fixture::mixer(sessions[i]); }

    // Packets arrive, play and are captured in step, 20 ms at a time.
    void run(int steps, int16_t microphone)
    {
        std::vector<int16_t> out(160);
        for (int step = 0; step < steps; ++step) {
            for (int i = 0; i < 3; ++i)
                sendPcmu(member(i), 1, codes[i], 0, next);
            ++next;
            f.io.audioDataSourceRead(8000, out.data(), 160, 160, 0);
            played = out.back();
            f.capture(8000, microphone, 160);
        }
    }

    Fixture f;
    Call calls[3];
    qor::auto_ptr<Rtp::Private::AudioIo::Session> sessions[3];
    const unsigned char codes[3] = {0xC0, 0xB0, 0xA0};
    uint32_t next = 0;
    int16_t played = 0;
};

TEST(Rtp_AudioIoMixer, ConferenceMembersHearEachOtherNeverThemselves)
{
    Conference c;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(c.member(i).mode(), 3);
    ASSERT_NE(c.member(0).group(), nullptr);
    EXPECT_EQ(c.member(0).group(), c.member(2).group());
    const int16_t a = pcmuValue(c.codes[0]);
    const int16_t b = pcmuValue(c.codes[1]);
    const int16_t cc = pcmuValue(c.codes[2]);
    c.run(30, 0);
    EXPECT_NEAR(lastSent(c.calls[0].sink), b + cc, (b + cc) / 16);
    EXPECT_NEAR(lastSent(c.calls[1].sink), a + cc, (a + cc) / 16);
    EXPECT_NEAR(lastSent(c.calls[2].sink), a + b, (a + b) / 16);
    EXPECT_NEAR(c.played, a + b + cc, 2);

    // Inactive: the local user neither hears the members nor is heard.
    c.member(0).group()->activate(false);
    c.run(10, 8000);
    EXPECT_NEAR(lastSent(c.calls[0].sink), b + cc, (b + cc) / 16);
    EXPECT_NEAR(lastSent(c.calls[2].sink), a + b, (a + b) / 16);
    EXPECT_EQ(c.played, 0);
    c.member(0).group()->activate(true);
    c.run(10, 8000);
    EXPECT_NEAR(lastSent(c.calls[0].sink), 8000 + b + cc, (8000 + b + cc) / 16);
}

// Two calls past their early sessions, the second joined to the first's conference.
struct Pair : Fixture
{
    Pair() : first(open(a, "PCMU/8000")), second(open(b, "PCMU/8000"))
    {
        first->concludeEarlySession();
        second->concludeEarlySession();
        mixer(second).joinGroup(mixer(first));
    }
    Call a;
    Call b;
    qor::auto_ptr<Rtp::Private::AudioIo::Session> first;
    qor::auto_ptr<Rtp::Private::AudioIo::Session> second;
};

// The loudest sample of the payloads a sink got from the given one on.
int loudestSent(const RecordingSink& sink, size_t from)
{
    auto decoder = Rtp::Codec::PCMU::Info().createDecoder(Rtp::CodecOptions());
    int loudest = 0;
    for (size_t i = from; i < sink.payloads.size(); ++i) {
        std::vector<int16_t> out(sink.payloads[i].size());
        decoder->decode(out.data(), sink.payloads[i].data(), int32_t(out.size()));
        for (int16_t x : out)
            loudest = std::max(loudest, std::abs(int(x)));
    }
    return loudest;
}

// Mixed from 256 pending samples on, until its ring runs empty; then not before 256 are pending again.
TEST(Rtp_AudioIoMixer, ConferenceMemberIsMixedOnceEnoughIsPending)
{
    Pair f;
    auto& first = f.first;
    auto& b = f.b;
    sendPcmu(Fixture::mixer(first), 20, 0xA0);
    std::vector<int16_t> out(128);
    // 128 samples pending: below the 256 that the member needs before it is mixed.
    f.io.audioDataSourceRead(8000, out.data(), 128, 128, 0);
    f.capture(8000, 0, 160);
    EXPECT_EQ(lastSent(b.sink), 0);
    f.io.audioDataSourceRead(8000, out.data(), 128, 128, 0);
    f.io.audioDataSourceRead(8000, out.data(), 128, 128, 0);
    f.capture(8000, 0, 160);
    EXPECT_GT(lastSent(b.sink), 1000);
    // 224 left: one block of them, then the last 64.
    f.capture(8000, 0, 160);
    EXPECT_GT(loudestSent(b.sink, b.sink.payloads.size() - 1), 1000);
    f.capture(8000, 0, 160);
    f.io.audioDataSourceRead(8000, out.data(), 128, 128, 0);
    f.capture(8000, 0, 160);
    EXPECT_LT(loudestSent(b.sink, b.sink.payloads.size() - 1), 100);
}

// A member's ring follows the device rate; what was pending becomes silence of the same length.
TEST(Rtp_AudioIoMixer, DeviceRateChangeKeepsTheMembersDelay)
{
    Pair f;
    sendPcmu(Fixture::mixer(f.first), 10, 0x80);
    std::vector<int16_t> out(320);
    f.io.audioDataSourceRead(8000, out.data(), 160, 160, 0);
    f.io.audioDataSourceRead(8000, out.data(), 160, 160, 0);
    // 320 samples at 8000 Hz pending become 640 zeros at 16000 Hz, then the new audio.
    f.io.audioDataSourceRead(16000, out.data(), 320, 320, 0);
    f.capture(16000, 0, 640);
    ASSERT_EQ(f.b.sink.payloads.size(), 2u);
    EXPECT_LT(loudestSent(f.b.sink, 0), 100);
    f.capture(16000, 0, 640);
    EXPECT_GT(loudestSent(f.b.sink, 2), 10000);
}

TEST(Rtp_AudioIoMixer, RemovingOneOfTwoDissolvesTheGroup)
{
    Pair f;
    auto& first = f.first;
    auto& second = f.second;
    EXPECT_EQ(Fixture::mixer(first).mode(), 3);
    EXPECT_EQ(Fixture::mixer(second).mode(), 3);
    first->group()->remove(*second);
    EXPECT_EQ(Fixture::mixer(first).mode(), 0);
    EXPECT_EQ(Fixture::mixer(second).mode(), 0);
    EXPECT_EQ(first->group(), nullptr);
    EXPECT_EQ(second->group(), nullptr);
}

// 160 samples at 16000 Hz cover 80 at the members' 8000 Hz: one event report every second block.
TEST(Rtp_AudioIoMixer, ConferenceDtmfCoversTheSameTime)
{
    Pair f;
    auto& a = f.a;
    auto& b = f.b;
    f.io.audioDataSinkWriteDtmf(16000, 3, false, 160);
    EXPECT_TRUE(a.sink.events.empty());
    f.io.audioDataSinkWriteDtmf(16000, 3, false, 160);
    EXPECT_EQ(a.sink.events, std::vector<unsigned char>{3});
    EXPECT_EQ(b.sink.events, std::vector<unsigned char>{3});
}
} // namespace
