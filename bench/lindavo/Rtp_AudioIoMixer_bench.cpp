// The audio I/O's render and capture of 10 ms beside the same codecs called directly on the same audio: 1, 4
// and 8 PCMU calls sharing one encoding, and a three-member conference; the allocations of a steady 10 ms.
// Beside the same anchor, the energy meters' updates of that 10 ms alone, and with them the calls' jitter
// buffers and delay trackers: the main row's target of 1.3 times the anchor leaves 0.3 of it for all the work beyond
// the codecs.
#include "qor_bench_heap.h"
#include "qor_bench_pair.h"

#include "core/qor_time.h"
#include "rtp/Rtp_AdaptiveJitterBuffer.h"
#include "rtp/Rtp_AudioCodecs.h"
#include "rtp/Rtp_AudioIoMixer.h"
#include "rtp/Rtp_Types.h"

#include "Rtp_TestAudioIo.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using Rtp::Private::AudioIoMixer;

// Calls on the audio I/O, fed a 20 ms packet every second 10 ms step. As from a real network and device, each
// packet carries its arrival time and each device read its callback time, on a clock that moves 10 ms a step.
struct Mixing
{
    Mixing(int count, bool conference) : io(Rtp::Codec::createAudioCodecInfos("0"), device), calls(size_t(count))
    {
        for (Rtp::Test::AudioCall& call : calls) {
            call.sink.keep = false;
            call.payloads = {{0, "PCMU/8000"}};
            sessions.push_back(Rtp::Test::openAudioSession(io, call, "PCMU/8000"));
            sessions.back()->concludeEarlySession();
        }
        if (conference)
            for (size_t i = 1; i < sessions.size(); ++i)
                Rtp::Test::mixerSession(sessions[i]).joinGroup(Rtp::Test::mixerSession(sessions[0]));
        microphone.resize(80);
        for (size_t i = 0; i < microphone.size(); ++i)
            microphone[i] = int16_t(5000 * std::sin(0.3 * double(i)));
        payload.assign(160, 0xA5);
        for (int i = 0; i < 4; ++i)
            feed();
    }
    void feed()
    {
        for (auto& session : sessions)
            session->packetSinkWrite(false, 0, sequence, sequence * 160, 9, 0, nullptr, 0, nullptr, 0, payload.data(),
                                     160, now());
        ++sequence;
    }
    uint64_t now() const { return qor::time::to_ntp_timestamp(microseconds); }
    void step()
    {
        microseconds += 10000;
        if (++steps % 2 == 0)
            feed();
        io.audioDataSourceRead(8000, played, 80, 80, now());
        io.audioDataSinkWrite(8000, microphone.data(), 80);
        benchmark::DoNotOptimize(played);
    }

    Rtp::Test::AudioDevice device;
    AudioIoMixer io;
    std::vector<Rtp::Test::AudioCall> calls;
    std::vector<qor::auto_ptr<Rtp::Private::AudioIo::Session>> sessions;
    std::vector<int16_t> microphone;
    std::vector<unsigned char> payload;
    int16_t played[80];
    uint32_t sequence = 0;
    int steps = 0;
    int64_t microseconds = 1'700'000'000'000'000;
};

// The same codecs directly: each call's packet decoded and summed, the microphone encoded once (per member in
// a conference, from the mix without the member).
struct Direct
{
    Direct(int count, bool grouped) : conference(grouped)
    {
        const qor::auto_ptr<Rtp::Codec::AudioInfo> info = Rtp::Codec::createAudioCodecInfo(0);
        for (int i = 0; i < count; ++i)
            decoders.push_back(info->createDecoder(Rtp::CodecOptions()));
        for (int i = 0; i < (grouped ? count : 1); ++i)
            encoders.push_back(info->createEncoder(Rtp::CodecOptions()));
        payload.assign(160, 0xA5);
        decoded.assign(size_t(count), std::vector<int16_t>(160));
        frame.assign(160, 0);
        mix.assign(80, 0);
        out.assign(160, 0);
        microphone.resize(80);
        for (size_t i = 0; i < microphone.size(); ++i)
            microphone[i] = int16_t(5000 * std::sin(0.3 * double(i)));
    }
    void step()
    {
        const bool second = ++steps % 2 == 0;
        const size_t half = second ? 80 : 0;
        if (!second)
            for (size_t i = 0; i < decoders.size(); ++i)
                decoders[i]->decode(decoded[i].data(), payload.data(), 160);
        std::fill(mix.begin(), mix.end(), 0);
        for (const std::vector<int16_t>& d : decoded)
            for (size_t k = 0; k < 80; ++k)
                mix[k] += d[half + k];
        for (size_t k = 0; k < 80; ++k)
            played[k] = int16_t(std::clamp(mix[k], -32768, 32767));
        benchmark::DoNotOptimize(played);
        for (size_t e = 0; e < encoders.size(); ++e) {
            for (size_t k = 0; k < 80; ++k) {
                const int32_t own = conference ? decoded[e][half + k] : 0;
                frame[half + k] = int16_t(std::clamp(mix[k] - own + (conference ? 0 : microphone[k]), -32768, 32767));
            }
            if (second)
                benchmark::DoNotOptimize(encoders[e]->encode(out.data(), frame.data()));
        }
    }

    bool conference;
    std::vector<qor::auto_ptr<Rtp::Bridge::IAudioDecoder>> decoders;
    std::vector<qor::auto_ptr<Rtp::Bridge::IAudioEncoder>> encoders;
    std::vector<unsigned char> payload;
    std::vector<std::vector<int16_t>> decoded;
    std::vector<int16_t> frame;
    std::vector<int32_t> mix;
    std::vector<unsigned char> out;
    std::vector<int16_t> microphone;
    int16_t played[80];
    int steps = 0;
};

void AudioIoRenderAndCapture10ms(benchmark::State& state)
{
    const int calls = static_cast<int>(state.range(0));
    const bool conference = state.range(1) != 0;
    Mixing ours(calls, conference);
    Direct anchor(calls, conference);
    // Past the decoders' 10 s delay windows, whose histories grow until full.
    for (int i = 0; i < 1500; ++i)
        ours.step();
    const int64_t before = qor_bench::heap_allocations.load();
    for (int i = 0; i < 100; ++i)
        ours.step();
    const int64_t allocations = qor_bench::heap_allocations.load() - before;
    qor_bench::compare_with_anchor(
        state, [&] { ours.step(); }, [&] { anchor.step(); }, 1 / 1.3);
    state.counters["allocations_per_10ms"] = double(allocations) / 100.0;
}
BENCHMARK(AudioIoRenderAndCapture10ms)->Args({1, 0})->Args({4, 0})->Args({8, 0})->Args({3, 1});

// The meters' updates of the mixer's 10 ms step, through its entry points and with its batches: each call's
// incoming meter on its own decoded block, up to eight side by side; every second step, when the shared
// encoding writes its payload, each outgoing meter on the captured block, one alone or up to eight on the one
// block. A conference member's encoding passes by the group, whose sink meters nothing.
struct Meters
{
    Meters(const Direct& audio, int count, bool conference)
        : incoming(size_t(count)),
          outgoing(conference ? 0 : size_t(count)),
          decoded(audio.decoded),
          microphone(audio.microphone)
    {
    }
    void step()
    {
        using Meter = AudioIoMixer::EnergyMeter;
        constexpr int32_t lanes = Meter::updateLanes;
        const bool second = ++steps % 2 == 0;
        const size_t half = second ? 80 : 0;
        // The mixer reads its sessions from the last, as it reads the outgoing entries.
        for (size_t i = incoming.size(); i > 0;) {
            Meter* meters[lanes] = {};
            const int16_t* blocks[lanes] = {};
            int32_t n = 0;
            for (; n < lanes && i > 0; ++n) {
                meters[n] = &incoming[--i];
                blocks[n] = decoded[i].data() + half;
            }
            Meter::updateTogether(meters, blocks, counts, n, 8000);
        }
        if (!second)
            return;
        for (size_t i = outgoing.size(); i > 0;) {
            Meter* meters[lanes] = {};
            int32_t n = 0;
            for (; n < lanes && i > 0; ++n)
                meters[n] = &outgoing[--i];
            if (n == 1) {
                meters[0]->update(8000, microphone.data(), 80);
            } else {
                const int16_t* blocks[lanes];
                std::fill_n(blocks, lanes, microphone.data());
                Meter::updateTogether(meters, blocks, counts, n, 8000);
            }
        }
    }

    static constexpr int32_t counts[AudioIoMixer::EnergyMeter::updateLanes] = {80, 80, 80, 80, 80, 80, 80, 80};
    std::vector<AudioIoMixer::EnergyMeter> incoming;
    std::vector<AudioIoMixer::EnergyMeter> outgoing;
    std::vector<std::vector<int16_t>> decoded;
    std::vector<int16_t> microphone;
    int steps = 0;
};

void AudioIoEnergyMeters10ms(benchmark::State& state)
{
    const int calls = static_cast<int>(state.range(0));
    const bool conference = state.range(1) != 0;
    Mixing mixing(calls, conference);
    Direct anchor(calls, conference);
    // The decoders' first frame starts with their delay; the meters take the steady frames after it.
    for (int i = 0; i < 4; ++i)
        anchor.step();
    Meters meters(anchor, calls, conference);
    // The meters must agree with the mixer's own after the same steps, or they are not measuring its work.
    for (int i = 0; i < 1000; ++i) {
        mixing.step();
        meters.step();
    }
    for (size_t i = 0; i < mixing.sessions.size(); ++i) {
        const AudioIoMixer::Session& session = Rtp::Test::mixerSession(mixing.sessions[i]);
        const float out = conference ? 0.0f : meters.outgoing[i].energy();
        if (session.incomingAudioEnergy() != meters.incoming[i].energy() || session.outgoingAudioEnergy() != out) {
            state.SkipWithError("the meters differ from the mixer's");
            return;
        }
    }
    qor_bench::compare_with_anchor(
        state, [&] { meters.step(); }, [&] { anchor.step(); }, 0);
    state.counters["share_of_anchor"] = state.counters["ours_ns"] / state.counters["anchor_ns"];
}
BENCHMARK(AudioIoEnergyMeters10ms)->Args({1, 0})->Args({4, 0})->Args({8, 0})->Args({3, 1});

// Each call's jitter buffer as its session keeps it (20 to 200 ms), with the two delay trackers that set its
// target: every second step the call's 20 ms packet arrives, the network-side tracker takes it, both trackers
// are asked and the packet goes in; the playout buffer takes the next packet then, and every step's device read
// feeds the playout-side tracker.
struct Receivers
{
    struct Call
    {
        Rtp::AdaptiveJitterBuffer buffer{nullptr, 8000, 8000, 160, 1600};
        Rtp::Private::ArrivalDelayEstimator playout{10000, 3000, false};
        Rtp::Private::ArrivalDelayEstimator network{10000, 10000, true};
        int64_t previousRead = 0;
    };
    explicit Receivers(int count) : calls(size_t(count)), payload(160, 0xA5) {}
    void step()
    {
        microseconds += 10000;
        const bool packet = ++steps % 2 == 0;
        for (Call& call : calls) {
            if (packet) {
                call.network.addSample(microseconds, int64_t(sequence) * 160 * 1000 / 8);
                int64_t playout = 0;
                int64_t network = 0;
                const bool hasPlayout = call.playout.maximumDeviation(playout);
                if (call.network.maximumDeviation(network) && hasPlayout)
                    call.buffer.setNetworkDelay(int32_t(std::max(playout, network) / 1000));
                call.buffer.put({payload.data(), int32_t(payload.size())}, uint64_t(microseconds), sequence * 160, 160,
                                sequence);
                int32_t status = 0;
                benchmark::DoNotOptimize(call.buffer.getNext(status));
            }
            call.playout.addSample(microseconds, call.previousRead != 0 ? call.previousRead + 20000 : microseconds);
            call.previousRead = microseconds;
            int64_t playout = 0;
            benchmark::DoNotOptimize(call.playout.maximumDeviation(playout));
        }
        if (packet)
            ++sequence;
    }

    std::vector<Call> calls;
    std::vector<unsigned char> payload;
    uint32_t sequence = 0;
    int steps = 0;
    int64_t microseconds = 1'700'000'000'000'000;
};

// The meters' updates and the receivers' work of the same 10 ms together: items of the work beyond the codecs
// that every call does, whatever else it does. Timed past the trackers' 10 s windows, whose histories grow
// until full.
void AudioIoMetersBuffersAndTrackers10ms(benchmark::State& state)
{
    const int calls = static_cast<int>(state.range(0));
    const bool conference = state.range(1) != 0;
    Direct anchor(calls, conference);
    for (int i = 0; i < 4; ++i)
        anchor.step();
    Meters meters(anchor, calls, conference);
    Receivers receivers(calls);
    for (int i = 0; i < 1500; ++i) {
        meters.step();
        receivers.step();
    }
    qor_bench::compare_with_anchor(
        state,
        [&] {
            meters.step();
            receivers.step();
        },
        [&] { anchor.step(); }, 0);
    state.counters["share_of_anchor"] = state.counters["ours_ns"] / state.counters["anchor_ns"];
}
BENCHMARK(AudioIoMetersBuffersAndTrackers10ms)->Args({1, 0})->Args({4, 0})->Args({8, 0})->Args({3, 1});
} // namespace
