#include "Amrwb_TestStreams.h"
#include "codecs/AmrwbDecoder.h"
#include "codecs/AmrwbFrame.h"
#include "codecs/AmrwbInterface.h"
#include "codecs/AmrwbMath.h"

#include <gtest/gtest.h>

extern "C"
{
#include <opencore-amrwb/dec_if.h>
#include <vo-amrwbenc/enc_if.h>
}

#include <cmath>
#include <random>
#include <tuple>
#include <vector>

namespace
{

using namespace amrwb_test;

std::vector<Frame> encode(const std::vector<int16_t>& samples, const std::vector<int>& modes, bool dtx)
{
    void* encoder = E_IF_init();
    std::vector<Frame> frames;
    for (size_t f = 0; f * kSamples < samples.size(); ++f) {
        uint8_t out[64] = {};
        std::vector<int16_t> block(samples.begin() + long(f * kSamples), samples.begin() + long((f + 1) * kSamples));
        const int bytes = E_IF_encode(encoder, modes[f % modes.size()], block.data(), out, dtx ? 1 : 0);
        frames.push_back({std::vector<uint8_t>(out, out + bytes), 0});
    }
    E_IF_exit(encoder);
    return frames;
}

std::vector<Frame> withLosses(std::vector<Frame> frames, uint32_t seed)
{
    std::mt19937 random(seed);
    for (size_t f = 20; f + 10 < frames.size(); f += 25) {
        const size_t burst = 1 + random() % 10;
        for (size_t k = 0; k < burst; ++k)
            frames[f + k].indication = 2;
    }
    return frames;
}

// The parameter vector of a speech frame, and a speech frame of a parameter vector.
std::vector<int16_t> parametersOf(const Frame& frame)
{
    uint8_t bytes[71] = {};
    std::copy(frame.bytes.begin(), frame.bytes.end(), bytes);
    std::vector<int16_t> parameters(kAmrwbMaxParameters);
    int16_t rxType = 0;
    int16_t sidMode = 0;
    int16_t quality = 0;
    int16_t byteCount = 0;
    amrwbUnpackFrame(bytes, parameters.data(), rxType, sidMode, quality, byteCount);
    return parameters;
}

Frame speechFrame(int16_t mode, const std::vector<int16_t>& parameters)
{
    uint8_t packed[kAmrwbMaxFrameBytes] = {};
    const int count = amrwbPackFrame(mode, parameters.data(), packed, AmrwbTxSpeech, 0);
    return {std::vector<uint8_t>(packed, packed + count), 0};
}

// A random parameter vector of a mode's widths, each parameter uniform over its width.
std::vector<int16_t> randomParameters(const std::vector<int>& widths, std::mt19937& random)
{
    std::vector<int16_t> parameters(kAmrwbMaxParameters);
    for (size_t i = 0; i < widths.size(); ++i)
        parameters[i] = static_cast<int16_t>(random() & ((1u << widths[i]) - 1));
    return parameters;
}

// Random parameter vectors of a mode, packed by our packer as speech frames.
std::vector<Frame> randomSpeechFrames(int mode, int count, uint32_t seed)
{
    const std::vector<int> widths = parameterWidths(mode);
    std::mt19937 random(seed);
    std::vector<Frame> frames;
    frames.reserve(size_t(count));
    for (int f = 0; f < count; ++f)
        frames.push_back(speechFrame(static_cast<int16_t>(mode), randomParameters(widths, random)));
    return frames;
}

// The order-20 filter of the high band from ISPs that crowd at both ends, whose product polynomials grow to a
// few hundred on the way before they cancel: every coefficient within two steps of the exact product.
TEST(AmrwbDecoder, OrderTwentyIspsConvertWithoutOverflow)
{
    const int16_t isp[20] = {32359, 32123, 30865, 27482,  26950,  17011,  15151,  12874,  7845,   6546,
                             3648,  -132,  -2537, -13656, -21336, -23693, -25778, -30630, -32518, -1206};
    const auto product = [&](int first, int factors) {
        std::vector<double> f{1.0};
        for (int i = 0; i < factors; ++i) {
            std::vector<double> next(f.size() + 2, 0.0);
            const double q = isp[first + 2 * i] / 32768.0;
            for (size_t j = 0; j < f.size(); ++j) {
                next[j] += f[j];
                next[j + 1] -= 2 * q * f[j];
                next[j + 2] += f[j];
            }
            f = next;
        }
        return f;
    };
    const std::vector<double> f1 = product(0, 10);
    std::vector<double> f2 = product(1, 9);
    f2.resize(f2.size() + 2, 0.0);
    for (size_t j = f2.size() - 1; j >= 2; --j)
        f2[j] -= f2[j - 2];
    const double k = isp[19] / 32768.0;
    int16_t a[21];
    amrwbIspToA(isp, a, 20, false);
    for (int i = 0; i <= 20; ++i) {
        const double exact = 4096.0 * (f1[size_t(i)] * (1 + k) + f2[size_t(i)] * (1 - k)) / 2;
        EXPECT_NEAR(a[i], exact, 2.5) << i;
    }
}

// The voice factor (Ev - Ec) / (Ev + Ec) of a flat pitch excitation and a flat code, quiet and loud: the pitch
// excitation counts at an eighth of its scale, rounded, so that the loud one's energy still counts in full.
TEST(AmrwbDecoder, VoiceFactorOfLoudExcitation)
{
    struct Case
    {
        int16_t level;
        int16_t q;
        double codeShare;
    };
    for (const Case& c : {Case{300, 8, 1.0 / 3}, Case{20000, 4, 1.0 / 3}, Case{16000, 4, 3.0}, Case{32000, 8, 0.2}}) {
        int16_t adaptive[64];
        int16_t code[64];
        std::fill(adaptive, adaptive + 64, c.level);
        std::fill(code, code + 64, int16_t(512));
        constexpr int16_t kPitchGain = 16384;
        // Ev = 64 (8 round(level / 8) / 2^q)^2 and Ec = 64 (gain / 2^q)^2 for the unit code.
        const double pitchEnergy = 64.0 * std::pow(8 * std::round(c.level / 8.0) / std::ldexp(1.0, c.q), 2);
        const auto codeGain = static_cast<int16_t>(std::lround(std::sqrt(c.codeShare) * c.level));
        const double codeEnergy = 64.0 * std::pow(codeGain / std::ldexp(1.0, c.q), 2);
        const double expected = (pitchEnergy - codeEnergy) / (pitchEnergy + codeEnergy);
        const int16_t voice = amrwbVoiceFactor(adaptive, c.q, kPitchGain, code, codeGain);
        EXPECT_NEAR(voice / 32768.0, expected, 0.002) << c.level << " at Q" << c.q << ", code share " << c.codeShare;
    }
}

// Random frames of modes 2 to 8, each alone on a new decoder, as drawn and with the first subframe's gain index at 1
// (pitch gain 0.028 over the silent past excitation, where the voice factor's shift to a common exponent passes 32
// bits): nearly all equal the reference decoder's output in every sample, which needs the code gain normalised
// before it is squared and that long shift counted modulo 32.
TEST(AmrwbDecoder, FramesAloneDecodeBitExactly)
{
    constexpr int kFrames = 300;
    for (int mode = 2; mode <= 8; ++mode) {
        const std::vector<int> widths = parameterWidths(mode);
        const int algebraicIndices = mode <= 4 ? 4 : 8;
        const size_t firstGain = size_t(1 + 7 + 2 + algebraicIndices);
        std::mt19937 random(static_cast<uint32_t>(7 + mode));
        for (int16_t firstGainIndex : {int16_t(-1), int16_t(1)}) {
            int equal = 0;
            for (int f = 0; f < kFrames; ++f) {
                std::vector<int16_t> parameters = randomParameters(widths, random);
                if (firstGainIndex >= 0)
                    parameters[firstGain] = firstGainIndex;
                equal += compare({speechFrame(static_cast<int16_t>(mode), parameters)}).exactShare == 1.0 ? 1 : 0;
            }
            const double share = double(equal) / kFrames;
            std::printf("mode %d, frames alone, first gain index %d: frames equal %.3f\n", mode, firstGainIndex, share);
            EXPECT_GE(share, 0.93) << "mode " << mode << ", first gain index " << firstGainIndex;
        }
    }
}

// Whole-stream and mean segmental SNR against the reference decoder, floors per mode 0 to 8: the floor of
// 45 and 40 dB where the decoder reaches it, and the level it reaches elsewhere so that no step slips back. Modes 1
// to 8 decode nearly every good frame bit-exactly and every frame of the stream with lost bursts; with DTX the
// comfort noise of every mode does too (its 6-7 kHz band on the reference's grid).
struct StreamKind
{
    const char* name;
    bool dtx;
    double noise;
    bool lossy;
    double snr[9];
    double segmental[9];
    double exactShare[9];
};

constexpr StreamKind kStreams[] = {
    {"speech",
     false,
     30,
     false,
     {45, 45, 45, 45, 45, 45, 45, 45, 45},
     {45, 48, 40, 40, 40, 40, 40, 40, 40},
     {0.04, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99}},
    {"speech with DTX",
     true,
     30,
     false,
     {45, 45, 45, 45, 45, 45, 45, 45, 45},
     {45, 48, 40, 40, 40, 40, 40, 40, 40},
     {0.47, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99}},
    {"speech and noise with DTX",
     true,
     300,
     false,
     {45, 45, 45, 45, 45, 45, 45, 45, 45},
     {51.3, 104.6, 40, 40, 40, 40, 40, 40, 40},
     {0.16, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99}},
    {"speech with lost bursts",
     false,
     30,
     true,
     {53.4, 135.3, 134.5, 134.5, 135, 135.8, 135.5, 134.5, 134.6},
     {60.8, 114.5, 112, 112.2, 113.1, 115.5, 114, 113, 112.2},
     {0.13, 1, 1, 1, 1, 1, 1, 1, 1}},
};

TEST(AmrwbDecoder, StreamsOfTheReferenceEncoderDecodeAsTheReferenceDecoderDoes)
{
    const std::vector<int16_t> talk = speechLike(300, 1000, 30, 1, true);
    const std::vector<int16_t> noisy = speechLike(300, 1000, 300, 2, true);
    for (const StreamKind& kind : kStreams)
        for (int mode = 0; mode <= 8; ++mode) {
            std::vector<Frame> frames = encode(kind.noise > 100 ? noisy : talk, {mode}, kind.dtx);
            if (kind.lossy)
                frames = withLosses(std::move(frames), static_cast<uint32_t>(mode));
            const Comparison result = compare(frames);
            std::printf("%s, mode %d: %.1f dB, segmental %.1f dB, frames equal %.3f\n", kind.name, mode, result.snr,
                        result.segmentalSnr, result.exactShare);
            EXPECT_GE(result.snr, kind.snr[mode]) << kind.name << ", mode " << mode;
            EXPECT_GE(result.segmentalSnr, kind.segmental[mode]) << kind.name << ", mode " << mode;
            EXPECT_GE(result.exactShare, kind.exactShare[mode]) << kind.name << ", mode " << mode;
        }
}

// Speech alone and with noise, DTX off and on: the floor of 45 and 40 dB where the decoder reaches it; in modes 1
// to 8 every frame, loud or quiet, decodes bit-exactly.
TEST(AmrwbDecoder, RecordedSpeech)
{
    constexpr double kSnr[9] = {45, 45, 45, 45, 45, 45, 45, 45, 45};
    constexpr double kSegmental[9] = {55.5, 116.4, 40, 40, 40, 40, 40, 40, 40};
    constexpr double kExactShare[2][9] = {{0.03, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99},
                                          {0.1, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99}};
    for (double noise : {0.0, 300.0})
        for (bool dtx : {false, true})
            for (int mode = 0; mode <= 8; ++mode) {
                const Comparison result = compare(encode(recordedSpeech(noise), {mode}, dtx));
                std::printf(
                    "recorded speech, noise %.0f, DTX %d, mode %d: %.1f dB, segmental %.1f dB, frames equal %.3f\n",
                    noise, dtx ? 1 : 0, mode, result.snr, result.segmentalSnr, result.exactShare);
                EXPECT_GE(result.snr, kSnr[mode]) << "noise " << noise << ", DTX " << dtx << ", mode " << mode;
                EXPECT_GE(result.segmentalSnr, kSegmental[mode])
                    << "noise " << noise << ", DTX " << dtx << ", mode " << mode;
                EXPECT_GE(result.exactShare, kExactShare[noise == 0.0 ? 0 : 1][mode])
                    << "noise " << noise << ", DTX " << dtx << ", mode " << mode;
            }
}

// Frames of recorded speech in mode 8, each alone on a new decoder with every one of the 16 transmitted high-band
// gains (the low band the same in all): nearly all equal the reference decoder's output in every sample, which
// needs the band-pass to take the shaped noise on the reference's grid of 8 (with a grid of 2 none did).
TEST(AmrwbDecoder, TransmittedHighBandGainsDecodeBitExactly)
{
    constexpr int kMode = 8;
    constexpr int kFirstHighBandGain = 19;
    constexpr int kSubframeStride = 12;
    const std::vector<Frame> encoded = encode(recordedSpeech(0.0), {kMode}, false);
    int equal = 0;
    int decoded = 0;
    for (size_t f = 1; f < encoded.size(); f += 4) {
        std::vector<int16_t> parameters = parametersOf(encoded[f]);
        for (int16_t gain = 0; gain < 16; ++gain) {
            for (int k = 0; k < 4; ++k)
                parameters[size_t(kFirstHighBandGain + k * kSubframeStride)] = gain;
            equal += compare({speechFrame(kMode, parameters)}).exactShare == 1.0 ? 1 : 0;
            ++decoded;
        }
    }
    std::printf("mode-8 frames alone with every high-band gain: frames equal %.3f\n", double(equal) / decoded);
    EXPECT_GE(double(equal) / decoded, 0.97);
}

// Frames of recorded speech in modes 0 and 1, each alone on a new decoder with every subframe's gain index set to
// one whose pitch gain sharpens the excitation: most equal the reference decoder's output in every sample, which
// needs the sharpened part taken from the eighth of the adaptive vector and its energy matched with a Q13 gain, the
// sharpened energy always halved at 32 bits and the quotient normalised before its root (with the full vector and a
// 32-bit gain 2 % of mode 0's and 6 % of mode 1's did; halving only the larger energy's upper half, 28 % and 91 %).
TEST(AmrwbDecoder, SharpenedExcitationDecodesBitExactly)
{
    struct Mode
    {
        int16_t mode;
        size_t firstGain;
        size_t gainStride;
        double exactShare;
    };
    constexpr int16_t kSharpeningGains[] = {16, 24, 32, 40, 48, 56};
    for (const Mode m : {Mode{0, 8, 3, 0.29}, Mode{1, 13, 6, 0.99}}) {
        const std::vector<Frame> encoded = encode(recordedSpeech(0.0), {m.mode}, false);
        int equal = 0;
        int decoded = 0;
        for (size_t f = 1; f < encoded.size(); f += 4) {
            std::vector<int16_t> parameters = parametersOf(encoded[f]);
            for (int16_t gain : kSharpeningGains) {
                for (size_t k = 0; k < 4; ++k)
                    parameters[m.firstGain + k * m.gainStride] = gain;
                equal += compare({speechFrame(m.mode, parameters)}).exactShare == 1.0 ? 1 : 0;
                ++decoded;
            }
        }
        std::printf("mode-%d frames alone with sharpening gains: frames equal %.3f\n", m.mode, double(equal) / decoded);
        EXPECT_GE(double(equal) / decoded, m.exactShare) << "mode " << m.mode;
    }
}

// The good frame after one lost frame predicts its code gain from the memory the lost frame left: rows of the last
// good frame's four gain indices, loud or quiet at either end, and the frames after the loss must follow the
// reference decoder's level.
TEST(AmrwbDecoder, GoodFrameAfterALossPredictsItsGainFromTheLastGoodEnergies)
{
    constexpr int kMode = 2;
    constexpr int kFirstGain = 14;
    constexpr int kGainStride = 7;
    constexpr int kLost = 30;
    constexpr int kRows[][4] = {{3, 1, 1, 6}, {1, 8, 4, 9}, {9, 1, 1, 1}, {1, 1, 1, 9}, {5, 3, 8, 8}, {6, 6, 6, 6}};
    const std::vector<int16_t> speech = recordedSpeech(0.0);
    const std::vector<Frame> encoded =
        encode(std::vector<int16_t>(speech.begin(), speech.begin() + (kLost + 3) * kSamples), {kMode}, false);
    auto withGains = [](const Frame& frame, const int* indices) {
        std::vector<int16_t> parameters = parametersOf(frame);
        for (int k = 0; k < 4; ++k)
            parameters[size_t(kFirstGain + k * kGainStride)] = int16_t(indices[k]);
        return speechFrame(kMode, parameters);
    };
    constexpr int kAfter[4] = {3, 3, 3, 3};
    for (const auto& row : kRows) {
        std::vector<Frame> frames = encoded;
        frames[kLost - 1] = withGains(frames[kLost - 1], row);
        frames[kLost].indication = 2;
        frames[kLost + 1] = withGains(frames[kLost + 1], kAfter);
        const Comparison result = compare(frames);
        std::printf("last good gain indices %d %d %d %d, one lost frame: %.1f dB\n", row[0], row[1], row[2], row[3],
                    result.snr);
        EXPECT_GE(result.snr, 45.0) << row[0] << " " << row[1] << " " << row[2] << " " << row[3];
        EXPECT_EQ(result.exactShare, 1.0) << row[0] << " " << row[1] << " " << row[2] << " " << row[3];
    }
}

// Single lost frames in loud speech: each lost frame rings down, and the good frame after it comes back with its
// code gain limited against the last good gain before the loss.
TEST(AmrwbDecoder, RecordedSpeechWithSingleLostFrames)
{
    constexpr double kSnr[9] = {47.1, 149.1, 149.2, 149.2, 149.2, 149.3, 149.2, 149.3, 149.2};
    constexpr double kSegmental[9] = {56.1, 117, 117.4, 117.2, 117.5, 117.6, 117.5, 117.7, 117.6};
    constexpr double kExactShare[9] = {0.05, 1, 1, 1, 1, 1, 1, 1, 1};
    for (int mode = 0; mode <= 8; ++mode) {
        std::vector<Frame> frames = encode(recordedSpeech(0.0), {mode}, false);
        for (size_t f = 20; f < frames.size(); f += 25)
            frames[f].indication = 2;
        const Comparison result = compare(frames);
        std::printf("recorded speech with single lost frames, mode %d: %.1f dB, segmental %.1f dB, frames equal %.3f\n",
                    mode, result.snr, result.segmentalSnr, result.exactShare);
        EXPECT_GE(result.snr, kSnr[mode]) << "mode " << mode;
        EXPECT_GE(result.segmentalSnr, kSegmental[mode]) << "mode " << mode;
        EXPECT_GE(result.exactShare, kExactShare[mode]) << "mode " << mode;
    }
}

// One lost frame in loud speech after the whole run before it, in modes 1 to 8: the lost frame rings down through
// ISFs drawn towards the history's mean rounded to nearest, and the good frames after it come back under the limit
// of 1.25 times the last good gain taken whole in Q16; both equal the reference decoder's output in every sample
// (with the mean rounded down the lost frame differed in up to 193 samples, with the limit cut to Q3 a frame after
// it in up to 142).
TEST(AmrwbDecoder, LostFrameAndTheFramesAfterItDecodeBitExactly)
{
    constexpr size_t kLost[] = {20, 220, 270};
    for (int mode = 1; mode <= 8; ++mode) {
        const std::vector<Frame> encoded = encode(recordedSpeech(0.0), {mode}, false);
        for (size_t lost : kLost) {
            std::vector<Frame> frames(encoded.begin(), encoded.begin() + long(lost) + 3);
            frames[lost].indication = 2;
            EXPECT_EQ(compare(frames, lost, lost).exactShare, 1.0) << "mode " << mode << ", lost frame " << lost;
            EXPECT_EQ(compare(frames, lost + 1, lost + 2).exactShare, 1.0)
                << "mode " << mode << ", after lost frame " << lost;
        }
    }
}

// A lost frame in the speech before a pause, more than 30 frames after the last hangover check, takes that check
// itself, so the first SID of the pause finds no hangover and keeps the stored comfort noise: the comfort noise
// equals the reference decoder's in every sample (built from the speech before it, it differed in up to 293
// samples of a frame).
TEST(AmrwbDecoder, LostFrameBeforeAPauseTakesTheHangoverCheck)
{
    constexpr size_t kFirstSid = 154;
    constexpr size_t kLost[] = {140, 145};
    const std::vector<int16_t> talk = speechLike(170, 1000, 30, 1, true);
    for (int mode = 1; mode <= 8; ++mode) {
        const std::vector<Frame> encoded = encode(talk, {mode}, true);
        ASSERT_EQ(encoded[kFirstSid].bytes.size(), 6u) << "mode " << mode;
        for (size_t lost : kLost) {
            std::vector<Frame> frames = encoded;
            frames[lost].indication = 2;
            EXPECT_EQ(compare(frames, kFirstSid).exactShare, 1.0) << "mode " << mode << ", lost frame " << lost;
        }
    }
}

// A muted lost frame's silent excitation, at the scale that climbs back to 8, leaves the 6-7 kHz noise at the
// level of the energy's floor, as the reference decoder's lost frames do whatever preceded them: ten lost frames
// on a new decoder, and bursts of six that start in speech, at its fall and in a pause, every second mode, compared
// over their second to sixth frames (with the band silent they scored 0 to 1.5 dB; the output's lowest bits cap
// them near 16 dB).
TEST(AmrwbDecoder, LostFramesInABurstCarryTheHighBandAtTheReferenceLevel)
{
    std::vector<Frame> lost = encode(std::vector<int16_t>(10 * kSamples, 0), {0}, false);
    for (Frame& frame : lost)
        frame.indication = 2;
    EXPECT_GE(compare(lost).snr, 12.0) << "lost frames on a new decoder";
    constexpr int kBurst = 6;
    const std::vector<int16_t> talk = speechLike(120, 1000, 30, 1, true);
    for (int mode : {0, 2, 4, 6, 8}) {
        const std::vector<Frame> encoded = encode(talk, {mode}, false);
        for (int start : {30, 70, 100}) {
            std::vector<Frame> frames(encoded.begin(), encoded.begin() + start + kBurst + 1);
            for (int k = 0; k < kBurst; ++k)
                frames[size_t(start + k)].indication = 2;
            const double snr = compare(frames, size_t(start + 1), size_t(start + kBurst - 1)).snr;
            EXPECT_GE(snr, 12.0) << "mode " << mode << ", burst at " << start;
        }
    }
}

// The first lost frame after quiet speech estimates its 6-7 kHz gain from the tilt of the synthesis ringing out:
// read at the 400 Hz high-pass's own output scale, a near-silent ringing rounds to the near-silence the reference
// decoder's band level follows. Single losses in a pause and in quiet speech, every mode, mean SNR over the lost
// frames (3 to 13 dB with the filter's output at its input's scale).
TEST(AmrwbDecoder, FirstLostFrameTakesItsHighBandFromTheTiltOfTheRinging)
{
    const std::vector<int16_t> talk = speechLike(100, 1000, 30, 1, true);
    constexpr size_t kLost[] = {20, 40, 52, 60, 75, 90, 98};
    constexpr double kFloor[9] = {34.5, 83.2, 87.9, 82.6, 82.9, 85, 87, 85.8, 82.6};
    for (int mode = 0; mode <= 8; ++mode) {
        const std::vector<Frame> encoded = encode(talk, {mode}, false);
        double sum = 0;
        for (size_t lost : kLost) {
            std::vector<Frame> frames(encoded.begin(), encoded.begin() + long(lost) + 1);
            frames[lost].indication = 2;
            sum += compare(frames, lost, lost).snr;
        }
        const double mean = sum / double(std::size(kLost));
        std::printf("first lost frame after quiet speech, mode %d: %.1f dB\n", mode, mean);
        EXPECT_GE(mean, kFloor[mode]) << "mode " << mode;
    }
}

TEST(AmrwbDecoder, ModeChangingEveryFrame)
{
    const Comparison result = compare(encode(speechLike(150, 1000, 30, 3, false), {0, 1, 2, 3, 4, 5, 6, 7, 8}, false));
    std::printf("mode changing every frame: %.1f dB, segmental %.1f dB, frames equal %.3f\n", result.snr,
                result.segmentalSnr, result.exactShare);
    EXPECT_GE(result.snr, 45.0);
    EXPECT_GE(result.segmentalSnr, 40.0);
}

// Random parameter vectors of every mode, packed by our packer.
TEST(AmrwbDecoder, RandomParameterVectors)
{
    constexpr double kSnr[9] = {53.9, 90.9, 45, 45, 45, 45, 45, 45, 45};
    constexpr double kSegmental[9] = {61.2, 124, 40, 40, 40, 40, 40, 40, 40};
    constexpr double kExactShare[9] = {0.03, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99};
    std::mt19937 random(11);
    for (int mode = 0; mode <= 8; ++mode) {
        std::vector<Frame> frames;
        for (int f = 0; f < 200; ++f) {
            uint8_t bytes[kAmrwbMaxFrameBytes] = {};
            const int count = 1 + (amrwbFrameBits(static_cast<uint8_t>(mode << 3)) + 7) / 8;
            bytes[0] = static_cast<uint8_t>(mode << 3 | 0x04);
            for (int i = 1; i < count; ++i)
                bytes[i] = static_cast<uint8_t>(random());
            frames.push_back({std::vector<uint8_t>(bytes, bytes + count), 0});
        }
        const Comparison result = compare(frames);
        std::printf("random vectors, mode %d: %.1f dB, segmental %.1f dB, frames equal %.3f\n", mode, result.snr,
                    result.segmentalSnr, result.exactShare);
        EXPECT_GE(result.snr, kSnr[mode]) << "mode " << mode;
        EXPECT_GE(result.segmentalSnr, kSegmental[mode]) << "mode " << mode;
        EXPECT_GE(result.exactShare, kExactShare[mode]) << "mode " << mode;
    }
}

// Loud runs of three random mode-0 vectors on a fresh decoder, cut from the 10^5-vector stream where the
// reference decoder's sums wrap instead of saturating: the last frame of each follows the reference's (2 to 10 dB
// where every sum saturates).
TEST(AmrwbDecoder, LoudFramesWrapAsTheReferenceDecoderDoes)
{
    struct Run
    {
        int last;
        const char* where;
        double snr;
    };
    constexpr Run kRuns[] = {
        {306, "de-emphasis", 71.4}, {8882, "pitch interpolation", 62.5}, {25807, "high-pass", 50.8}};
    const std::vector<Frame> stream = randomSpeechFrames(0, kRuns[std::size(kRuns) - 1].last + 1, 11);
    for (const Run& run : kRuns) {
        const std::vector<Frame> frames(stream.begin() + run.last - 2, stream.begin() + run.last + 1);
        const Comparison result = compare(frames, 2, 2);
        std::printf("loud frame %d (%s): %.1f dB\n", run.last, run.where, result.snr);
        EXPECT_GE(result.snr, run.snr) << run.where;
    }
}

// Quiet comfort noise from a SID update on a fresh decoder, then no-data frames, at three low energy indices: most
// frames equal the reference decoder's in every sample, the estimated high band's lowest bits included.
TEST(AmrwbDecoder, QuietComfortNoiseDecodesBitExactly)
{
    constexpr int kSidStreams = 40;
    constexpr int kFrames = 20;
    std::mt19937 random(5);
    struct Level
    {
        int energy;
        double exactShare;
    };
    for (const Level level : {Level{0, 0.75}, Level{5, 0.6}, Level{10, 0.5}}) {
        double exact = 0;
        for (int s = 0; s < kSidStreams; ++s) {
            std::vector<Frame> frames;
            int16_t sid[kAmrwbMaxParameters] = {};
            constexpr int kWidths[5] = {6, 6, 6, 5, 5};
            for (int i = 0; i < 5; ++i)
                sid[i] = static_cast<int16_t>(random() & ((1u << kWidths[i]) - 1));
            sid[5] = static_cast<int16_t>(level.energy);
            sid[6] = static_cast<int16_t>(random() & 1);
            for (int f = 0; f < kFrames; ++f) {
                uint8_t bytes[kAmrwbMaxFrameBytes] = {};
                const int count = f == 0 ? amrwbPackFrame(kAmrwbModeSid, sid, bytes, AmrwbTxSidUpdate, 2)
                                         : amrwbPackFrame(kAmrwbModeNoData, sid, bytes, AmrwbTxNoData, 0);
                frames.push_back({std::vector<uint8_t>(bytes, bytes + count), 0});
            }
            exact += compare(frames).exactShare;
        }
        std::printf("comfort noise at energy index %d: frames equal %.3f\n", level.energy, exact / kSidStreams);
        EXPECT_GE(exact / kSidStreams, level.exactShare) << "energy index " << level.energy;
    }
}

// Near-full-scale frames whose 12.8 kHz synthesis rounds just under the 32-bit top, after enough history to reach
// it: the reference decoder's rounding wraps there to the bottom (in the de-emphasis, in the 50 Hz high-pass)
// while a saturated value stays at the top; the interpolated 16 kHz samples around it show which.
TEST(AmrwbDecoder, RoundingJustUnderFullScaleWrapsAsTheReferenceDecoderDoes)
{
    struct Episode
    {
        int mode;
        uint32_t seed;
        int first;
        int loud;
    };
    for (const Episode& episode : {Episode{2, 15, 31744, 31754}, Episode{3, 103, 3097, 3106}}) {
        const std::vector<Frame> stream = randomSpeechFrames(episode.mode, episode.loud + 1, episode.seed);
        const std::vector<Frame> frames(stream.begin() + episode.first, stream.end());
        EXPECT_EQ(compare(frames).exactShare, 1.0) << "mode " << episode.mode << ", frame " << episode.loud;
    }
}

// 10^5 random parameter vectors per mode, each parameter uniform over its width, packed by our packer; two streams
// of 50 000 per mode, each its own case, so that they run side by side.
class AmrwbRandomVectors : public testing::TestWithParam<std::tuple<int, int>>
{};

TEST_P(AmrwbRandomVectors, DecodeAsTheReferenceDecoderDoes)
{
    constexpr int kFrames = 50000;
    // In mode 0 a few frames that drive both decoders past 32 bits, where last-bit differences decide whether a sum
    // wraps, set the whole-stream level. The segmental floor holds. Modes 1 to 8 decode every frame bit-exactly,
    // the loudest included; in mode 1 that needs the sharpened excitation's match gain at its Q13 top where the
    // unsharpened energy rounds just under the 32-bit top.
    constexpr double kSnr[9] = {45.7, 170, 170, 170, 170, 170, 170, 170, 170};
    constexpr double kSegmental = 40;
    constexpr double kExactShare[9] = {0.03, 1, 1, 1, 1, 1, 1, 1, 1};
    const auto [mode, half] = GetParam();
    const std::vector<Frame> frames = randomSpeechFrames(mode, kFrames, static_cast<uint32_t>(11 + 2 * mode + half));
    const Comparison result = compare(frames);
    std::printf("random vectors, mode %d, stream %d: %.1f dB, segmental %.1f dB, frames equal %.3f\n", mode, half,
                result.snr, result.segmentalSnr, result.exactShare);
    EXPECT_GE(result.snr, kSnr[mode]);
    EXPECT_GE(result.segmentalSnr, kSegmental);
    EXPECT_GE(result.exactShare, kExactShare[mode]);
}

INSTANTIATE_TEST_SUITE_P(EveryMode, AmrwbRandomVectors, testing::Combine(testing::Range(0, 9), testing::Range(0, 2)));

} // namespace
