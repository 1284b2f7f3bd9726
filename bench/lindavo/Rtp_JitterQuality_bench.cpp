// Playout quality on seeded network traces (Gamma-distributed delays, Gilbert-Elliott losses, spoken English):
// late discards, concealed frames and buffering delay of our receive path beside speexdsp's jitter buffer at
// equal late loss, and the concealment's SNR over the lost frames beside spandsp's and zero filling.
#include "Rtp_BenchSpeech.h"
#include "qor_bench_pair.h"

#include "core/qor_time.h"
#include "rtp/Rtp_AudioCodecs.h"
#include "rtp/Rtp_CodecBasic.h"
#include "rtp/Rtp_LossConcealer.h"

#include <benchmark/benchmark.h>
#include <speex/speex_jitter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

// spandsp after the standard headers, whose math it redefines.
#include <spandsp/telephony.h>

#include <spandsp/plc.h>

namespace
{
constexpr int32_t kRate = 8000;
constexpr int32_t kPacket = 160;
constexpr int64_t kPacketMicroseconds = 20000;

// Which 20 ms packets the network loses: a good and a bad state, losses mostly in the bad one.
std::vector<bool> gilbertElliottLosses(size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(0, 1);
    std::vector<bool> lost(count);
    bool bad = false;
    for (size_t i = 0; i < count; ++i) {
        bad = bad ? uniform(random) >= 0.35 : uniform(random) < 0.03;
        lost[i] = uniform(random) < (bad ? 0.7 : 0.002);
    }
    return lost;
}

struct Arrival
{
    int64_t time;
    uint32_t sequence;
};

// 60 s of 20 ms packets: sent on the clock, delayed by 20 ms plus a Gamma variate of shape 2 with the given
// standard deviation, the lost ones left out, in order of arrival.
std::vector<Arrival> trace(double sigmaMilliseconds, uint32_t seed)
{
    constexpr size_t count = 3000;
    std::mt19937 random(seed);
    std::gamma_distribution<double> jitter(2.0, sigmaMilliseconds * 1000 / std::sqrt(2.0));
    const std::vector<bool> lost = gilbertElliottLosses(count, seed + 1);
    std::vector<Arrival> arrivals;
    for (size_t i = 0; i < count; ++i) {
        const int64_t delay = 20000 + int64_t(jitter(random));
        if (!lost[i])
            arrivals.push_back({int64_t(i) * kPacketMicroseconds + delay, uint32_t(i)});
    }
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const Arrival& a, const Arrival& b) { return a.time < b.time; });
    return arrivals;
}

struct Outcome
{
    double lateShare = 0;
    double concealedShare = 0;
    double meanDelay = 0;
    double p95Delay = 0;
};

// From the arrival time of every packet and the playout time of those played: the arrived packets never played,
// and the buffering delay of the others in milliseconds.
Outcome outcomeOf(const std::vector<Arrival>& arrivals, const std::map<uint32_t, int64_t>& played, int64_t slots,
                  int64_t concealed)
{
    Outcome out;
    std::vector<double> delays;
    for (const Arrival& a : arrivals) {
        const auto found = played.find(a.sequence);
        if (found != played.end())
            delays.push_back(double(found->second - a.time) / 1000);
    }
    out.lateShare = 100.0 * double(arrivals.size() - delays.size()) / double(arrivals.size());
    out.concealedShare = slots > 0 ? 100.0 * double(concealed) / double(slots) : 0;
    if (!delays.empty()) {
        double sum = 0;
        for (double d : delays)
            sum += d;
        out.meanDelay = sum / double(delays.size());
        std::sort(delays.begin(), delays.end());
        out.p95Delay = delays[size_t(double(delays.size() - 1) * 0.95)];
    }
    return out;
}

// The device reads 20 ms every 20 ms, 7 ms after the packet clock, until every packet has had its chance.
constexpr int64_t kReadPhase = 7000;

struct Marks final : Rtp::Private::IDecoderReports
{
    int64_t now = 0;
    std::map<uint32_t, int64_t> played;
    int64_t requested = 0;
    int64_t received = 0;
    void markPlayout(uint32_t sequenceNumber, Kind kind) override
    {
        if (kind == Kind::Played)
            played.emplace(sequenceNumber, now);
    }
    void startQualityWindow(uint32_t, int32_t) override {}
    void setNetworkDelayVariation(int64_t) override {}
    void setPlayoutDelayVariation(int64_t) override {}
    void countFrame(bool packet) override
    {
        if (!played.empty()) {
            ++requested;
            received += packet ? 1 : 0;
        }
    }
};

constexpr int32_t kMinimumDelayMs = 40;
constexpr int32_t kMaximumDelayMs = 500;

// Our receive path with jitter limits from 40 ms to the given maximum (500 ms by default), fed PCMU-coded speech.
Outcome oursOn(const std::vector<Arrival>& arrivals, int32_t maximumDelayMs)
{
    constexpr int64_t start = 1700000000000000;
    const qor::auto_ptr<Rtp::Codec::AudioInfo> pcmu = Rtp::Codec::createAudioCodecInfo(0);
    qor::auto_ptr<Rtp::Bridge::IAudioEncoder> encoder = pcmu->createEncoder(Rtp::CodecOptions());
    const std::vector<int16_t>& voice = rtp_bench::recordedSpeech8k();
    Marks marks;
    Rtp::Private::AudioIo::DecoderBasic decoder(&marks, kRate, kRate, {kMinimumDelayMs, maximumDelayMs},
                                                pcmu->createDecoder(Rtp::CodecOptions()));
    std::vector<int16_t> out(kPacket);
    unsigned char payload[kPacket];
    size_t next = 0;
    const int64_t end = arrivals.back().time + 1000000;
    for (int64_t read = kReadPhase; read < end; read += kPacketMicroseconds) {
        for (; next < arrivals.size() && arrivals[next].time <= read; ++next) {
            const uint32_t sequence = arrivals[next].sequence;
            const size_t at = size_t(sequence) * kPacket % (voice.size() - kPacket);
            encoder->encode(payload, voice.data() + at);
            decoder.packetSinkWrite(sequence, 0x7FFF0000u + sequence * kPacket, 0x1234, payload,
                                    qor::time::to_ntp_timestamp(start + arrivals[next].time));
        }
        marks.now = read;
        decoder.audioDataSourceRead(kRate, out.data(), kPacket, kPacket, qor::time::to_ntp_timestamp(start + read));
    }
    return outcomeOf(arrivals, marks.played, marks.requested, marks.requested - marks.received);
}

// speexdsp's buffer, one get and one tick per 20 ms, with the given cost of a late packet and extra buffering
// (timestamp units).
Outcome speexOn(const std::vector<Arrival>& arrivals, int32_t lateCost, int32_t margin)
{
    JitterBuffer* buffer = jitter_buffer_init(kPacket);
    spx_int32_t cost = lateCost;
    jitter_buffer_ctl(buffer, JITTER_BUFFER_SET_LATE_COST, &cost);
    spx_int32_t extra = margin;
    jitter_buffer_ctl(buffer, JITTER_BUFFER_SET_MARGIN, &extra);
    char data[kPacket] = {};
    char got[kPacket];
    std::map<uint32_t, int64_t> played;
    int64_t slots = 0;
    int64_t concealed = 0;
    size_t next = 0;
    const int64_t end = arrivals.back().time + 1000000;
    for (int64_t read = kReadPhase; read < end; read += kPacketMicroseconds) {
        for (; next < arrivals.size() && arrivals[next].time <= read; ++next) {
            const uint32_t sequence = arrivals[next].sequence;
            JitterBufferPacket packet{data, kPacket, sequence * kPacket, kPacket, uint16_t(sequence), sequence};
            jitter_buffer_put(buffer, &packet);
        }
        JitterBufferPacket packet{got, kPacket, 0, 0, 0, 0};
        spx_int32_t offset = 0;
        const int result = jitter_buffer_get(buffer, &packet, kPacket, &offset);
        if (result == JITTER_BUFFER_OK)
            played.emplace(packet.user_data, read);
        if (!played.empty()) {
            ++slots;
            concealed += result == JITTER_BUFFER_OK ? 0 : 1;
        }
        jitter_buffer_tick(buffer);
    }
    jitter_buffer_destroy(buffer);
    return outcomeOf(arrivals, played, slots, concealed);
}

// The buffering delay of a buffer at the given late share, from runs of it at several settings: between the
// shortest-delay run that loses no more and the one before it in delay, interpolated to that share. Where no
// run comes down to the share, the run that loses least, and `equal` false.
Outcome atLateShare(std::vector<Outcome> runs, double lateShare, bool& equal)
{
    std::sort(runs.begin(), runs.end(), [](const Outcome& a, const Outcome& b) { return a.meanDelay < b.meanDelay; });
    const auto within =
        std::find_if(runs.begin(), runs.end(), [&](const Outcome& r) { return r.lateShare <= lateShare; });
    equal = within != runs.end();
    if (!equal)
        return *std::min_element(runs.begin(), runs.end(),
                                 [](const Outcome& a, const Outcome& b) { return a.lateShare < b.lateShare; });
    if (within == runs.begin())
        return *within;
    const Outcome& more = *(within - 1);
    const Outcome& less = *within;
    const double t = (more.lateShare - lateShare) / (more.lateShare - less.lateShare);
    Outcome at;
    at.lateShare = lateShare;
    at.concealedShare = more.concealedShare + t * (less.concealedShare - more.concealedShare);
    at.meanDelay = more.meanDelay + t * (less.meanDelay - more.meanDelay);
    at.p95Delay = more.p95Delay + t * (less.p95Delay - more.p95Delay);
    return at;
}

// The two buffers compared where they lose the same share late. speexdsp's two settings that trade late losses
// for delay, its late cost and its extra buffering (0 to 80 ms), are swept to reach our share at the default
// limits; where it loses more at every setting, ours is brought to its least share by lowering our maximum
// delay, the setting a user would lower to trade late losses for delay.
void JitterBufferQualityOnTraces(benchmark::State& state)
{
    const double sigma = double(state.range(0));
    Outcome ours;
    Outcome speex;
    Outcome oursByDefault;
    bool speexReachesOurs = false;
    for (auto _ : state) {
        const std::vector<Arrival> arrivals = trace(sigma, 1000 + uint32_t(state.range(0)));
        oursByDefault = oursOn(arrivals, kMaximumDelayMs);
        std::vector<Outcome> speexRuns;
        for (int32_t margin = 0; margin <= 4 * kPacket; margin += kPacket)
            for (int32_t cost : {1, 3, 8, 20, 35, 80, 200, 1000, 3000, 10000, 100000})
                speexRuns.push_back(speexOn(arrivals, cost, margin));
        speex = atLateShare(speexRuns, oursByDefault.lateShare, speexReachesOurs);
        ours = oursByDefault;
        if (!speexReachesOurs) {
            std::vector<Outcome> oursRuns{oursByDefault};
            for (int32_t maximum = kMaximumDelayMs - 10; maximum >= kMinimumDelayMs; maximum -= 10)
                oursRuns.push_back(oursOn(arrivals, maximum));
            bool reached = false;
            ours = atLateShare(oursRuns, speex.lateShare, reached);
        }
    }
    // Which side was brought to the other's late share: 1 speexdsp, 2 ours (whose default run always loses less
    // than speexdsp's least-loss run when speexdsp cannot come down to it).
    state.counters["equal_late_by"] = speexReachesOurs ? 1 : 2;
    state.counters["ours_default_late_pct"] = oursByDefault.lateShare;
    state.counters["ours_default_mean_ms"] = oursByDefault.meanDelay;
    state.counters["ours_late_pct"] = ours.lateShare;
    state.counters["ours_concealed_pct"] = ours.concealedShare;
    state.counters["ours_p95_ms"] = ours.p95Delay;
    state.counters["speex_late_pct"] = speex.lateShare;
    state.counters["speex_concealed_pct"] = speex.concealedShare;
    state.counters["speex_p95_ms"] = speex.p95Delay;
    const double ratio = speex.meanDelay > 0 ? ours.meanDelay / speex.meanDelay : 0;
    qor_bench::hidden::report(state, "ours_mean_ms", ours.meanDelay, "speex_mean_ms", speex.meanDelay, ratio,
                              "buffering at most", 1.2, ratio <= 1.2);
}
BENCHMARK(JitterBufferQualityOnTraces)->ArgName("sigma_ms")->Arg(5)->Arg(10)->Arg(20)->Arg(40)->Arg(60)->Iterations(1);

// Signal and error energies of a concealment, pooled over many loss patterns: the signal of the lost frames,
// the error within them, and the error anywhere in the output (a concealer also changes the samples around a
// loss: its overlap-add before it, its cross-fade after it).
struct ConcealmentError
{
    double signal = 0;
    double lostError = 0;
    double error = 0;
    int64_t lostFrames = 0;

    // The output lags the original by lag samples.
    void add(const std::vector<int16_t>& original, const std::vector<int16_t>& output, int32_t lag,
             const std::vector<bool>& lostFrame, int32_t frame)
    {
        for (size_t f = 0; f < lostFrame.size(); ++f) {
            lostFrames += lostFrame[f] ? 1 : 0;
            for (int32_t i = 0; i < frame; ++i) {
                const size_t n = f * size_t(frame) + size_t(i);
                const double x = original[n];
                const double e = (x - output[n + size_t(lag)]) * (x - output[n + size_t(lag)]);
                error += e;
                if (lostFrame[f]) {
                    signal += x * x;
                    lostError += e;
                }
            }
        }
    }
    double lostDb() const { return 10 * std::log10(signal / std::max(lostError, 1.0)); }
    double allDb() const { return 10 * std::log10(signal / std::max(error, 1.0)); }
};

// Our concealer, spandsp's and zeros in the lost 10 ms frames of the same Gilbert-Elliott losses of 20 ms
// packets, over the spoken sentences. One pattern loses only a few dozen frames, so the energies are pooled over
// many seeded patterns; each side is judged at its own output delay.
void LossConcealmentSnrOnSpeech(benchmark::State& state)
{
    constexpr uint32_t patterns = 100;
    const std::vector<int16_t>& voice = rtp_bench::recordedSpeech8k();
    constexpr int32_t frame = kRate / 100;
    const size_t frames = voice.size() / frame - 1;
    ConcealmentError ours;
    ConcealmentError spandsp;
    ConcealmentError zero;
    for (auto _ : state) {
        ours = spandsp = zero = {};
        for (uint32_t pattern = 0; pattern < patterns; ++pattern) {
            const std::vector<bool> lostPacket = gilbertElliottLosses(frames / 2 + 1, 77 + pattern);
            std::vector<bool> lostFrame(frames);
            // The first 200 ms fill the history; the last frame's concealment would reach past the recording.
            for (size_t f = 20; f + 1 < frames; ++f)
                lostFrame[f] = lostPacket[f / 2];
            Rtp::Codec::LossConcealer concealer(kRate);
            plc_state_t* theirs = plc_init(nullptr);
            std::vector<int16_t> oursOut(voice.size() + size_t(concealer.delay()));
            std::vector<int16_t> theirsOut(voice.size());
            std::vector<int16_t> zeroOut(voice.size());
            for (size_t f = 0; f < frames; ++f) {
                int16_t* a = oursOut.data() + f * frame;
                int16_t* b = theirsOut.data() + f * frame;
                int16_t* z = zeroOut.data() + f * frame;
                if (lostFrame[f]) {
                    concealer.conceal(a, frame);
                    plc_fillin(theirs, b, frame);
                    std::fill(z, z + frame, int16_t(0));
                } else {
                    std::copy(voice.begin() + long(f * frame), voice.begin() + long((f + 1) * frame), a);
                    std::copy(a, a + frame, b);
                    std::copy(a, a + frame, z);
                    concealer.addToHistory(a, frame);
                    plc_rx(theirs, b, frame);
                }
            }
            plc_free(theirs);
            ours.add(voice, oursOut, concealer.delay(), lostFrame, frame);
            spandsp.add(voice, theirsOut, 0, lostFrame, frame);
            zero.add(voice, zeroOut, 0, lostFrame, frame);
        }
    }
    state.counters["ours_db"] = ours.lostDb();
    state.counters["spandsp_db"] = spandsp.lostDb();
    state.counters["zero_fill_db"] = zero.lostDb();
    state.counters["ours_all_error_db"] = ours.allDb();
    state.counters["spandsp_all_error_db"] = spandsp.allDb();
    state.counters["lost_frames"] = double(ours.lostFrames);
    // A figure, not a target: pitch repetition drifts out of phase with the lost speech within a few periods, so
    // no concealer built on it gains much over silence on this measure.
    char label[96];
    std::snprintf(label, sizeof label, "ours %.2f dB over zero fill, spandsp's %.2f dB", ours.lostDb() - zero.lostDb(),
                  spandsp.lostDb() - zero.lostDb());
    state.SetLabel(label);
}
BENCHMARK(LossConcealmentSnrOnSpeech)->Iterations(1);
} // namespace
