/*
 * Checks the AMR-WB encoder from its single signal steps up to whole streams. The lower tests feed
 * filters, LP analysis, quantisers, searches, VAD and DTX with inputs whose results can be worked
 * out by hand, and often send the indices back through the decoder's tables or pulse decoding. The
 * middle tests run the frame loop on a State that ties encoder, VAD and DTX together, and the
 * interface tests compare packed bytes. The last test encodes the same speech with this encoder
 * and the reference encoder, decodes both with the opencore decoder and compares two quality
 * measures.
 */
#include "Amrwb_TestStreams.h"
#include "codecs/AmrwbDecoder.h"
#include "codecs/AmrwbEncoder.h"
#include "codecs/AmrwbFrame.h"
#include "codecs/AmrwbInterface.h"
#include "codecs/AmrwbMath.h"
#include "qor_test_repository.h"

#include <gtest/gtest.h>

extern "C"
{
#include <vo-amrwbenc/enc_if.h>
}

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

#include "codecs/AmrwbEncoderTables.inc"
#include "codecs/AmrwbTables.inc"

using namespace amrwb_test;

struct EncoderDeleter
{
    // Lets the smart pointer destroy the handle on every way out of a test, including an ASSERT
    // that returns early.
    void operator()(AmrwbEncoderInterface* handle) const { amrwbEncoderDestroy(handle); }
};
using Encoder = std::unique_ptr<AmrwbEncoderInterface, EncoderDeleter>;

std::vector<Frame> encodeOurs(const std::vector<int16_t>& samples, int mode, bool dtx)
{
    Encoder encoder(amrwbEncoderCreate());
    std::vector<Frame> frames;
    // Whole frames only: samples left over after the last full block are dropped.
    for (size_t f = 0; (f + 1) * kSamples <= samples.size(); ++f) {
        uint8_t out[kAmrwbMaxFrameBytes] = {};
        // The encoder gets a copy because it clears the low bits of its input in place, and the
        // caller's samples are still needed for the quality comparison.
        std::vector<int16_t> block(samples.begin() + long(f * kSamples), samples.begin() + long((f + 1) * kSamples));
        const int bytes = amrwbEncode(encoder.get(), static_cast<int16_t>(mode), block.data(), out, dtx ? 1 : 0);
        frames.push_back({std::vector<uint8_t>(out, out + bytes), 0});
    }
    return frames;
}

std::vector<Frame> encodeReference(const std::vector<int16_t>& samples, int mode)
{
    void* encoder = E_IF_init();
    std::vector<Frame> frames;
    for (size_t f = 0; (f + 1) * kSamples <= samples.size(); ++f) {
        uint8_t out[64] = {};
        std::vector<int16_t> block(samples.begin() + long(f * kSamples), samples.begin() + long((f + 1) * kSamples));
        // The final 0 turns DTX off, so the reference stream holds a speech frame for each block.
        const int bytes = E_IF_encode(encoder, mode, block.data(), out, 0);
        frames.push_back({std::vector<uint8_t>(out, out + bytes), 0});
    }
    E_IF_exit(encoder);
    return frames;
}

// Segmental SNR (dB) of the decoding against the input, at the delay that gives the best one.
double segmentalSnr(const std::vector<int16_t>& input, const std::vector<int16_t>& output)
{
    double best = -100.0;
    for (int delay = 0; delay < 200; ++delay) {
        double total = 0;
        int segments = 0;
        // The first frame is skipped, since the codec is still starting up there. The bound is
        // checked against the output alone, so the input must be at least as long as the output.
        for (size_t start = kSamples; start + kSamples + size_t(delay) <= output.size(); start += kSamples) {
            double s = 0;
            double e = 0;
            for (size_t i = start; i < start + kSamples; ++i) {
                const double x = input[i];
                const double d = x - output[i + size_t(delay)];
                s += x * x;
                e += d * d;
            }
            // Frames with an RMS of 100 or less are left out, because in near silence the ratio
            // says little about the coding.
            if (std::sqrt(s / kSamples) > 100) {
                // The error is raised to at least 1 to avoid a division by zero, and the clamp
                // stops one frame from ruling the mean. A frame with s = 1e9 and e = 1e6 counts as
                // 30 dB, while an exact match has e = 0 and ends at the 60 dB cap.
                total += std::clamp(10 * std::log10(s / std::max(e, 1.0)), -10.0, 60.0);
                ++segments;
            }
        }
        if (segments > 0)
            best = std::max(best, total / segments);
    }
    // Stays at -100 when no frame was loud enough, which fails the callers' limits instead of
    // passing by accident.
    return best;
}

std::vector<int16_t> decodeOpencore(const std::vector<Frame>& frames)
{
    void* decoder = D_IF_init();
    std::vector<int16_t> out(frames.size() * kSamples);
    for (size_t f = 0; f < frames.size(); ++f) {
        // The decoder is given no length and takes it from the frame header, so short frames are
        // padded with zeros to a fixed block. A frame must fit into these 64 bytes.
        uint8_t bytes[64] = {};
        std::memcpy(bytes, frames[f].bytes.data(), frames[f].bytes.size());
        D_IF_decode(decoder, bytes, out.data() + f * kSamples, 0);
    }
    D_IF_exit(decoder);
    return out;
}

// An encoder state wired to its own VAD and DTX parts. The encoder points at the neighbouring
// members, so a test can set dtx and pass on just the encoder. A copied State keeps pointing at
// the members of the original, which matters when two of them are compared.
struct State
{
    AmrwbEncoderState encoder{};
    AmrwbVadState vad{};
    AmrwbDtxState dtx{};
    State()
    {
        encoder.vadState = &vad;
        encoder.dtxState = &dtx;
        // Runs after both pointers are set, so the reset works on a state that is already tied
        // together.
        resetEncoder(encoder, 1);
    }
};

// Mean log-spectral distance (dB) over the 20 ms frames of the input with RMS above 100, the decoding aligned at
// the delay of its largest correlation with the input; 63 bins from 125 Hz to 7875 Hz under a Hann window.
double logSpectralDistance(const std::vector<int16_t>& input, const std::vector<int16_t>& output)
{
    int delay = 0;
    // Starts below any possible correlation, so delay 0 is taken even when its correlation is
    // negative. On a tie the smaller delay stays.
    double bestCorrelation = -1e300;
    for (int d = 0; d < 200; ++d) {
        double c = 0;
        for (size_t i = 0; i + size_t(d) < output.size() && i < input.size(); ++i)
            c += double(input[i]) * output[i + size_t(d)];
        if (c > bestCorrelation) {
            bestCorrelation = c;
            delay = d;
        }
    }
    constexpr int kBins = 63;
    // Built by the first call and reused by the later ones, as the sines and cosines are costly to
    // compute for every mode. Row 2k holds the windowed cosine and row 2k + 1 the windowed sine of
    // 125 * (k + 1) Hz, so k = 62 is the 7875 Hz bin.
    static std::vector<double> basis;
    if (basis.empty()) {
        basis.resize(size_t(2 * kBins * kSamples));
        for (int k = 0; k < kBins; ++k)
            for (int n = 0; n < kSamples; ++n) {
                const double window = 0.5 - 0.5 * std::cos(2 * M_PI * n / kSamples);
                const double w = 2 * M_PI * 125.0 * (k + 1) * n / 16000.0;
                basis[size_t((2 * k) * kSamples + n)] = window * std::cos(w);
                basis[size_t((2 * k + 1) * kSamples + n)] = window * std::sin(w);
            }
    }
    auto spectrum = [&](const int16_t* x, double* power) {
        for (int k = 0; k < kBins; ++k) {
            double re = 0;
            double im = 0;
            for (int n = 0; n < kSamples; ++n) {
                re += x[n] * basis[size_t((2 * k) * kSamples + n)];
                im += x[n] * basis[size_t((2 * k + 1) * kSamples + n)];
            }
            // The added 1 keeps the ratio and its logarithm finite when a bin of the decoding is
            // empty.
            power[k] = re * re + im * im + 1.0;
        }
    };
    double total = 0;
    int frames = 0;
    for (size_t start = 0; start + kSamples + size_t(delay) <= output.size(); start += kSamples) {
        double energy = 0;
        for (size_t i = start; i < start + kSamples; ++i)
            energy += double(input[i]) * input[i];
        // Follows the same loudness rule as segmentalSnr, so both measures judge similar frames.
        if (std::sqrt(energy / kSamples) <= 100)
            continue;
        double a[kBins];
        double b[kBins];
        spectrum(input.data() + start, a);
        spectrum(output.data() + start + size_t(delay), b);
        double sum = 0;
        for (int k = 0; k < kBins; ++k) {
            // The difference of the two power spectra in dB: a bin with 100 times the power gives
            // 20. Squaring makes too much and too little energy count alike, and the root of the
            // mean over the bins is the distance of this frame.
            const double d = 10 * std::log10(a[k] / b[k]);
            sum += d * d;
        }
        total += std::sqrt(sum / kBins);
        ++frames;
    }
    return frames > 0 ? total / frames : 0.0;
}

TEST(AmrwbEncoder, SignalFilters)
{
    float memory[30] = {};
    std::vector<float> input(320, 100.0f);
    // The odd fill value marks slots that were not written. Going from 16 kHz to 12.8 kHz keeps
    // four samples out of five, so 320 inputs must fill exactly 256 outputs, and the 15 inputs
    // below exactly 12.
    std::vector<float> output(260, -12345.0f);
    decimateTo12k8(input.data(), 320, output.data(), memory);
    EXPECT_NE(output[255], -12345.0f);
    EXPECT_EQ(output[256], -12345.0f);
    std::fill(output.begin(), output.end(), -12345.0f);
    decimateTo12k8(input.data(), 15, output.data(), memory);
    EXPECT_NE(output[11], -12345.0f);
    EXPECT_EQ(output[12], -12345.0f);

    float hp[4] = {};
    std::vector<float> x(256, 0.0f);
    // One impulse followed by 200 blocks of zeros. The block is cleared again in each round
    // because the filter works in place. The memory must reach exactly 0, so a tail of ever
    // smaller values that lingers in the feedback is not accepted.
    x[0] = 1000.0f;
    highPass50(x.data(), 256, hp);
    for (int i = 0; i < 200; ++i) {
        std::fill(x.begin(), x.end(), 0.0f);
        highPass50(x.data(), 256, hp);
    }
    for (float v : hp)
        EXPECT_EQ(v, 0.0f);

    float a[17] = {1.0f, -0.9f, 0.2f};
    float synthesisMemory[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    float in[64];
    for (int i = 0; i < 64; ++i)
        in[i] = float(i % 7) - 3.0f;
    float first[64];
    float second[64];
    // With a last argument of 0 the memory is read but left alone, so two runs give identical
    // output. With 1 it takes over the end of the output, and its newest entry, number 15, equals
    // the last sample.
    synthesisFilter(a, in, first, 64, synthesisMemory, 0);
    synthesisFilter(a, in, second, 64, synthesisMemory, 0);
    EXPECT_EQ(std::memcmp(first, second, sizeof(first)), 0);
    EXPECT_EQ(synthesisMemory[15], 16.0f);
    synthesisFilter(a, in, second, 64, synthesisMemory, 1);
    EXPECT_EQ(synthesisMemory[15], first[63]);

    // Halving rounds upwards: 1.5 becomes 2, -1.5 becomes -1 and 16383.5 becomes 16384. The third
    // value also shows that adding the rounding term to 32767 must not overflow or saturate at 16
    // bits.
    int16_t values[4] = {3, -3, 32767, -32768};
    scaleDownSignal(values, 4, 1);
    EXPECT_EQ(values[0], 2);
    EXPECT_EQ(values[1], -1);
    EXPECT_EQ(values[2], 16384);
    EXPECT_EQ(values[3], -16384);

    const int16_t zeros[64] = {};
    // Starts at -1 so that a call which leaves the exponent alone is noticed. The product of two
    // zero vectors is expected as a normalised non-zero mantissa with exponent 0.
    int16_t exponent = -1;
    EXPECT_EQ(amrwbDotProduct12(zeros, zeros, 64, exponent), 0x40000000);
    EXPECT_EQ(exponent, 0);
}

TEST(AmrwbEncoder, SilenceAnalysesToTheFlatFilterAndTheInitialIsps)
{
    float x[384] = {};
    float r[17];
    computeAutocorrelation(x, r);
    // Silence must give 1 here and not 0, so that the recursion below has a prediction error it
    // can divide by.
    EXPECT_EQ(r[0], 1.0f);
    for (int k = 1; k <= 16; ++k)
        EXPECT_EQ(r[k], 0.0f);
    applyLagWindow(r);
    float a[17];
    levinsonDurbin(r, a);
    EXPECT_EQ(a[0], 1.0f);
    for (int k = 1; k <= 16; ++k)
        EXPECT_EQ(a[k], 0.0f) << k;
    // All zero, so a result merely carried over from the previous frame could not match the
    // cosines below.
    float previous[16] = {};
    float isp[16];
    lpcToIsp(a, isp, previous);
    // A flat filter puts the roots at even steps around the circle: k = 1 gives about 0.981 and k
    // = 8 gives 0. The tolerance covers the step size of the root search. The sixteenth value is
    // not a root but follows the last LP coefficient, which is 0 here.
    for (int k = 1; k <= 15; ++k)
        EXPECT_NEAR(isp[k - 1], std::cos(k * M_PI / 16), 2e-3) << k;
    EXPECT_EQ(isp[15], 0.0f);

    // The ISP to LP conversion inverts the root search.
    float back[17];
    ispToLpc(isp, back);
    for (int k = 1; k <= 16; ++k)
        EXPECT_NEAR(back[k], 0.0f, 1e-2) << k;
}

TEST(AmrwbEncoder, IsfReconstructionIsTheDecodersPlusOneForEachNegativeFraction)
{
    std::mt19937 random(11);
    // Pairs the encoder's float codebook with the decoder's integer one. Both have the same shape,
    // and first is the place in the 16-element vector where the entries of the book are added.
    struct Book
    {
        const float* floats;
        const int16_t* ints;
        int dimension;
        int size;
        int first;
    };
    // The first two books cover all 16 elements as 9 + 7, and the later ones refine the same
    // elements in smaller splits. The sizes give the names: 8 + 8 + 6 + 7 + 7 + 5 + 5 = 46 bits
    // here, and 8 + 8 + 7 + 7 + 6 = 36 bits in the table below.
    const Book books46[7] = {{kEncDico1Isf, kAmrwbDico1Isf, 9, 256, 0},   {kEncDico2Isf, kAmrwbDico2Isf, 7, 256, 9},
                             {kEncDico21Isf, kAmrwbDico21Isf, 3, 64, 0},  {kEncDico22Isf, kAmrwbDico22Isf, 3, 128, 3},
                             {kEncDico23Isf, kAmrwbDico23Isf, 3, 128, 6}, {kEncDico24Isf, kAmrwbDico24Isf, 3, 32, 9},
                             {kEncDico25Isf, kAmrwbDico25Isf, 4, 32, 12}};
    const Book books36[5] = {{kEncDico1Isf, kAmrwbDico1Isf, 9, 256, 0},
                             {kEncDico2Isf, kAmrwbDico2Isf, 7, 256, 9},
                             {kEncDico21Isf36b, kAmrwbDico21Isf36b, 5, 128, 0},
                             {kEncDico22Isf36b, kAmrwbDico22Isf36b, 4, 128, 5},
                             {kEncDico23Isf36b, kAmrwbDico23Isf36b, 7, 64, 9}};
    int negatives = 0;
    for (int variant = 0; variant < 2; ++variant) {
        const Book* books = variant == 0 ? books46 : books36;
        const int count = variant == 0 ? 7 : 5;
        for (int trial = 0; trial < 500; ++trial) {
            int32_t indices[7];
            int expected[16] = {};
            for (int b = 0; b < count; ++b) {
                indices[b] = int32_t(random() % unsigned(books[b].size));
                for (int i = 0; i < books[b].dimension; ++i) {
                    const float v = books[b].floats[indices[b] * books[b].dimension + i];
                    const float scaled = v * 2.56f + 0.5f;
                    // Converting to an integer cuts towards zero, which for a negative value with
                    // a fraction lies one above the floor. For v = -1 the scaled value is -2.06:
                    // the floor is -3 and the cut gives -2, hence the extra 1. Positive and whole
                    // values agree in both tables.
                    const bool above = scaled < 0.0f && scaled != std::trunc(scaled);
                    negatives += above ? 1 : 0;
                    expected[books[b].first + i] +=
                        books[b].ints[indices[b] * books[b].dimension + i] + (above ? 1 : 0);
                }
            }
            // A zero memory means that nothing is predicted from an earlier frame, and after the
            // call the memory holds the bare sum of the codebook entries, which is what expected
            // collects.
            int16_t memory[16] = {};
            int16_t isfQ[16];
            if (variant == 0)
                decodeIsf46(indices, memory, isfQ);
            else
                decodeIsf36(indices, memory, isfQ);
            for (int i = 0; i < 16; ++i)
                ASSERT_EQ(memory[i], expected[i]) << "variant " << variant << " element " << i;
            // The spacing rule covers the first 15 elements; the sixteenth has its own meaning and
            // may be smaller than its neighbour.
            for (int i = 1; i < 15; ++i)
                ASSERT_GE(isfQ[i], isfQ[i - 1] + 128);
            ASSERT_GE(isfQ[0], 128);
        }
    }
    // Makes sure that the special case for negative fractions really came up often in the random
    // trials, so the test cannot pass without touching it.
    EXPECT_GT(negatives, 1000);

    // A quantised frame reproduces its own reconstruction from the indices.
    const float isf[16] = {400,  800,  1200, 1600, 2000, 2400, 2800, 3200,
                           3600, 4000, 4400, 4800, 5200, 5600, 6000, 1500};
    int16_t memory[16] = {};
    // Replay starts from the same zero memory as the quantiser. Since the memory feeds the
    // prediction of the next frame, encoder and decoder stay in step only if both memories match
    // afterwards.
    int16_t replay[16] = {};
    int32_t indices[7];
    int16_t isfQ[16];
    int16_t isfAgain[16];
    quantiseIsf46(isf, memory, indices, isfQ, 4);
    decodeIsf46(indices, replay, isfAgain);
    EXPECT_EQ(std::memcmp(isfQ, isfAgain, sizeof(isfQ)), 0);
    EXPECT_EQ(std::memcmp(memory, replay, sizeof(memory)), 0);
    // Dividing by 2.56 undoes the scaling of the integer values, so the result can be set against
    // the float input.
    for (int i = 0; i < 15; ++i)
        EXPECT_NEAR(isfQ[i] / 2.56, isf[i], 120.0) << i;
}

TEST(AmrwbEncoder, SurvivorsAreTheNearestFirstAndKeepTheLowerNumberOnTies)
{
    const float codebook[5 * 2] = {3, 3, 1, 1, 1, 1, 0, 0, 5, 5};
    const float target[2] = {1, 1};
    int survivors[4];
    // The squared distances of the five entries to (1, 1) are 8, 0, 0, 2 and 32. Entries 1 and 2
    // tie and keep their order, then come 3 and 0, and entry 4 is dropped because there is room
    // for four.
    searchIsfStage1(target, codebook, 2, 5, survivors, 4);
    EXPECT_EQ(survivors[0], 1);
    EXPECT_EQ(survivors[1], 2);
    EXPECT_EQ(survivors[2], 3);
    EXPECT_EQ(survivors[3], 0);
}

// Pulse codes on each track, in the layout of a mode's index words, back through the decoder's pulse decoding.
TEST(AmrwbEncoder, PulseCodesRoundTripThroughTheDecoder)
{
    std::mt19937 random(3);
    // Pulses per track, one row for each mode from 1 to 8. Mode 0 is missing because it uses the
    // two-track codebook.
    const std::array<std::array<int, 4>, 8> pulses = {{{1, 1, 1, 1},
                                                       {2, 2, 2, 2},
                                                       {3, 3, 2, 2},
                                                       {3, 3, 3, 3},
                                                       {4, 4, 4, 4},
                                                       {5, 5, 4, 4},
                                                       {6, 6, 6, 6},
                                                       {6, 6, 6, 6}}};
    for (int mode = 1; mode <= 8; ++mode) {
        for (int trial = 0; trial < 3000; ++trial) {
            int16_t expected[64] = {};
            int16_t indices[8] = {};
            for (int t = 0; t < 4; ++t) {
                const int n = pulses[size_t(mode - 1)][size_t(t)];
                int codes[6];
                // Pulses at one position share its sign, as the search places them.
                int signs[16];
                for (int& s : signs)
                    s = int(random() & 1) * 16;
                // In every fourth trial the pulses are drawn from three positions, so tracks with
                // four or more pulses must have some that coincide. Random draws from 16 positions
                // would reach these cases far less often.
                const bool crowd = trial % 4 == 0;
                for (int k = 0; k < n; ++k) {
                    const int position = crowd ? int(random() % 3) : int(random() % 16);
                    // Bit 4 of a code is the sign and the low four bits are the position. A
                    // negative pulse at position 5 has the code 21, and on track 2 it lands on
                    // sample 5 * 4 + 2 = 22 with -512. Pulses at the same place add up, so two of
                    // them give -1024.
                    codes[k] = position + signs[position];
                    expected[position * 4 + t] =
                        static_cast<int16_t>(expected[position * 4 + t] + (signs[position] ? -512 : 512));
                }
                int32_t index = 0;
                // Up to three pulses fit into one index word. From four on the index is split,
                // with the upper part at t and the lower part at t + 4: 16 bits as 2 + 14, 20 bits
                // as 10 + 10 and 22 bits as 11 + 11. The shifts and masks must match the layout
                // the decoder joins again.
                switch (n) {
                case 1:
                    index = (codes[0] & 15) + ((codes[0] & 16) ? 16 : 0);
                    indices[t] = static_cast<int16_t>(index);
                    break;
                case 2:
                    indices[t] = static_cast<int16_t>(quantPulses2(codes[0], codes[1], 4));
                    break;
                case 3:
                    indices[t] = static_cast<int16_t>(quantPulses3(codes[0], codes[1], codes[2], 4));
                    break;
                case 4:
                    index = quantPulses4(codes, 4);
                    indices[t] = static_cast<int16_t>(index >> 14);
                    indices[t + 4] = static_cast<int16_t>(index & 0x3fff);
                    break;
                case 5:
                    index = quantPulses5(codes, 4);
                    indices[t] = static_cast<int16_t>(index >> 10);
                    indices[t + 4] = static_cast<int16_t>(index & 0x3ff);
                    break;
                default:
                    index = quantPulses6(codes, 4);
                    indices[t] = static_cast<int16_t>(index >> 11);
                    indices[t + 4] = static_cast<int16_t>(index & 0x7ff);
                    break;
                }
            }
            int16_t decoded[64];
            amrwbDecodeAlgebraic(indices, mode, decoded);
            // Comparing the decoded vectors instead of the codes leaves the quantisers free to
            // reorder the pulses within a track.
            ASSERT_EQ(std::memcmp(decoded, expected, sizeof(decoded)), 0) << "mode " << mode << " trial " << trial;
        }
    }
}

TEST(AmrwbEncoder, CodebookSearches)
{
    float dn[64] = {};
    const float cn[64] = {};
    float h[64] = {};
    h[0] = 1.0f;
    int16_t code[64];
    float y[64];
    // With nothing to match, every choice is equally good, so the search must settle on its first
    // candidates: index 0, which means positive pulses at samples 0 and 1.
    EXPECT_EQ(searchCodebook2Tracks(dn, cn, h, code, y), 0);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(code[i], i < 2 ? 512 : 0) << i;

    // A target made of known pulses is found by every four-track rate, and the indices decode to the code.
    const int bits[8] = {20, 36, 44, 52, 64, 72, 88, 88};
    // The bit totals follow from the pulses per track: 5 bits for one pulse, 9 for two, 13 for
    // three, 16 for four, 20 for five and 22 for six. Mode 3 has two tracks with three pulses and
    // two with two, which makes 2 * 13 + 2 * 9 = 44.
    for (int mode = 1; mode <= 8; ++mode) {
        SCOPED_TRACE(mode);
        float target[64] = {};
        for (int i = 0; i < 64; ++i)
            h[i] = std::pow(0.7f, float(i));
        // One position on each track: modulo 4 they give 1, 2, 3 and 0. Signs alternate, starting
        // with plus.
        const int positions[4] = {5, 18, 39, 60};
        for (int t = 0; t < 4; ++t)
            for (int i = positions[t]; i < 64; ++i)
                target[i] += (t % 2 ? -1.0f : 1.0f) * h[i - positions[t]];
        // The target correlated with the response shifted to each position j. A pulse search works
        // on this vector rather than on the target itself.
        float d[64];
        for (int j = 0; j < 64; ++j) {
            d[j] = 0;
            for (int i = j; i < 64; ++i)
                d[j] += target[i] * h[i - j];
        }
        int32_t indices[8] = {};
        // The same vector also serves as the second input, so both point to the same pulses.
        searchCodebook4Tracks(d, d, h, code, y, bits[mode - 1], mode, indices);
        int16_t words[8];
        for (int i = 0; i < 8; ++i)
            words[i] = static_cast<int16_t>(indices[i]);
        int16_t decoded[64];
        amrwbDecodeAlgebraic(words, mode, decoded);
        EXPECT_EQ(std::memcmp(decoded, code, sizeof(decoded)), 0);
        for (int t = 0; t < 4; ++t)
            EXPECT_EQ(code[positions[t]] > 0, t % 2 == 0) << positions[t];
        // Mode 1 has just one pulse per track, so the code must equal the known pulses exactly.
        // The higher modes have pulses to spare and may stack them, so for those modes only the
        // sign is checked.
        if (mode == 1) {
            for (int t = 0; t < 4; ++t)
                EXPECT_EQ(code[positions[t]], t % 2 ? -512 : 512);
        }
    }
}

// The target is the excitation delayed by a known lag through a unit response.
TEST(AmrwbEncoder, ClosedLoopPitchResolutions)
{
    std::mt19937 random(8);
    std::normal_distribution<float> noise(0.0f, 1000.0f);
    std::vector<float> buffer(300 + 64);
    for (float& v : buffer)
        v = noise(random);
    // The pointer sits 300 samples into the buffer so that negative indices reach the past. The 64
    // samples after it are needed too: with lag 34, target sample 63 reads excitation[29].
    const float* excitation = buffer.data() + 300;
    float h[64] = {};
    h[0] = 1.0f;
    // One search set-up. A flag of 0 means an absolute lag, for which the two thresholds choose
    // the resolution; a non-zero flag means a lag relative to an earlier subframe.
    struct Case
    {
        int lag;
        int minimum;
        int maximum;
        int flag;
        int threshold1;
        int threshold2;
        bool evenFraction;
    };
    const Case cases[] = {
        {34, 34, 49, 0, 128, 160, false},    // at the window minimum: no negative fraction
        {60, 52, 67, 64, 128, 160, false},   // relative subframe, quarter samples
        {170, 160, 175, 0, 128, 160, false}, // absolute lag from 160: integer
        {140, 132, 147, 0, 128, 160, true},  // absolute lag 128 to 159: halves
        {70, 62, 77, 64, 34, 92, true},      // low rates: halves on relative subframes
        {100, 92, 107, 0, 34, 92, true},     // low rates, absolute from 92: integer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lag);
        float target[64];
        for (int j = 0; j < 64; ++j)
            target[j] = excitation[j - c.lag];
        // Starts outside 0 to 3, so a search that did not set the fraction is caught.
        int fraction = -9;
        const int lag = searchClosedLoopPitch(excitation, target, h, c.minimum, c.maximum, fraction, c.flag,
                                              c.threshold1, c.threshold2);
        EXPECT_GE(fraction, 0);
        EXPECT_LE(fraction, 3);
        // Fractions count quarters and are not negative, so a quarter below 60 comes back as lag
        // 59 with fraction 3. This borrowing must not push the lag under the window minimum, which
        // the case with lag 34 checks.
        EXPECT_NEAR(double(lag) + fraction / 4.0, double(c.lag), 0.5);
        EXPECT_GE(lag, c.minimum);
        if (c.evenFraction) {
            EXPECT_EQ(fraction % 2, 0);
        }
        if (c.flag == 0 && c.lag >= c.threshold2) {
            EXPECT_EQ(fraction, 0);
        }
    }
}

TEST(AmrwbEncoder, PitchGainLimitsAndGainSearchRanges)
{
    float xn[64];
    float y[64] = {};
    float coefficients[5];
    for (int i = 0; i < 64; ++i)
        xn[i] = float(i % 5);
    // A zero filtered excitation has no energy to divide by and is expected to give gain 1.
    EXPECT_EQ(correlatePitchGain(xn, y, coefficients), 1.0f);
    for (int i = 0; i < 64; ++i)
        y[i] = xn[i] / 2.0f;
    // The best gain is 2 here, since y is half of xn, so the result shows the upper limit of 1.2.
    // With y = -xn the best gain is -1 and the lower limit of 0 applies.
    EXPECT_EQ(correlatePitchGain(xn, y, coefficients), 1.2f);
    for (int i = 0; i < 64; ++i)
        y[i] = -xn[i];
    EXPECT_EQ(correlatePitchGain(xn, y, coefficients), 0.0f);

    // A large pitch gain asks for the top of the table; clipping keeps it within the allowed range.
    int16_t code[64] = {};
    code[3] = 512;
    code[40] = -512;
    // The first two weights belong to the square of the pitch gain and to the gain itself. The
    // error g * g - 100 * g falls until g = 50, far beyond the table, so the largest allowed entry
    // wins. The code gain has no weight.
    const float pull[5] = {1.0f, -100.0f, 0.0f, 0.0f, 0.0f};
    for (int clip = 0; clip < 2; ++clip) {
        for (int bits : {6, 7}) {
            int16_t energies[4] = {-14336, -14336, -14336, -14336};
            int16_t gp = 0;
            int32_t gc = 0;
            const int index = quantiseGains(code, bits, 10.0f, gp, gc, pull, clip, energies);
            // The last index the search may reach. With 6 bits clipping shortens the table from 64
            // entries to 48. With 7 bits the search covers a window of 64 entries, which can start
            // at 37 at most when clipping, so 37 + 63 = 100 is the end.
            const int last = bits == 6 ? (clip ? 47 : 63) : (clip ? 37 + 63 : 127);
            const int16_t* table = bits == 6 ? kAmrwbGain6b : kAmrwbGain7b;
            EXPECT_LE(index, last);
            // Table entries are pairs with the pitch gain first. The index may lie below last as
            // long as its pitch gain is the same, because entries with equal pitch gain tie.
            EXPECT_EQ(gp, table[2 * last]);
            EXPECT_EQ(gp, table[2 * index]);
            // The new frame's energy enters at the front and the older ones move back by one, so
            // slot 1 still shows the initial value.
            EXPECT_NE(energies[0], -14336);
            EXPECT_EQ(energies[1], -14336);
        }
    }
}

TEST(AmrwbEncoder, VoiceActivityAndDiscontinuousTransmission)
{
    AmrwbVadState vad{};
    EXPECT_EQ(resetVad(nullptr), -1);
    EXPECT_EQ(resetVad(&vad), 0);
    EXPECT_EQ(vad.speechLevel, 2050.0f);
    const float silence[256] = {};
    std::vector<float> loud(256);
    for (int i = 0; i < 256; ++i)
        loud[size_t(i)] = 8000.0f * std::sin(float(i) * 0.3f) + 3000.0f * std::sin(float(i) * 1.7f);
    for (int f = 0; f < 50; ++f)
        EXPECT_EQ(detectVoiceActivity(vad, silence), 0);
    int speech = 0;
    for (int f = 0; f < 50; ++f) {
        speech += detectVoiceActivity(vad, loud.data());
        // The noise estimate must stay within its limits in each band even while loud tones try to
        // pull it up.
        for (float n : vad.noiseEstimate) {
            EXPECT_GE(n, 40.0f);
            EXPECT_LE(n, 20000.0f);
        }
    }
    EXPECT_GT(speech, 0);

    AmrwbDtxState dtx{};
    EXPECT_EQ(resetDtx(nullptr), -1);
    resetDtx(&dtx);
    std::vector<int> modes;
    auto run = [&](int vadFlag, int frames) {
        for (int f = 0; f < frames; ++f) {
            // The handler overwrites the mode, so each frame asks for 8 anew. A 9 in the list
            // means that DTX took the frame over.
            int16_t mode = 8;
            dtxTransmitHandler(dtx, vadFlag, mode);
            modes.push_back(mode);
        }
    };
    run(0, 8);
    // Seven frames without voice activity are still coded as speech after the reset, and the
    // eighth is the first to switch to 9.
    EXPECT_EQ(std::vector<int>(modes.begin(), modes.begin() + 7), std::vector<int>(7, 8));
    EXPECT_EQ(modes[7], 9);
    for (int burst : {22, 23}) {
        run(0, 3);
        // Cleared before the burst so that the last entry is the first quiet frame after it. A 9
        // there means that the pause began without a hangover, an 8 that speech coding went on.
        modes.clear();
        run(1, burst);
        run(0, 1);
        EXPECT_EQ(modes.back(), burst == 22 ? 9 : 8) << burst;
    }

    // Eight equal histories drop both outliers and describe that vector.
    resetDtx(&dtx);
    const float isf[16] = {300,  700,  1100, 1500, 1900, 2300, 2700, 3100,
                           3500, 3900, 4300, 4700, 5100, 5500, 5900, 1400};
    for (int f = 0; f < 8; ++f)
        updateDtxHistory(dtx, isf, 1e-20f, 8);
    int16_t parameters[7];
    int16_t* cursor = parameters;
    float excitation[256];
    computeSid(dtx, excitation, cursor);
    // The cursor moves past what was written: five ISF indices, the energy index and the dither
    // flag. Both of the last two are 0, because the energy is far below the range and the equal
    // history shows no variation.
    EXPECT_EQ(cursor - parameters, 7);
    EXPECT_EQ(parameters[5], 0);
    EXPECT_EQ(parameters[6], 0);
    float expected[16];
    // The quantiser takes a writable vector, so it works on a copy of the constant input.
    std::memcpy(expected, isf, sizeof(expected));
    int32_t indices[5];
    quantiseSidIsf(expected, indices);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(parameters[i], indices[i]);
    // Eight new frames push out all the quiet ones. The huge energy must stop at 63, the largest
    // value of a 6-bit index.
    for (int f = 0; f < 8; ++f)
        updateDtxHistory(dtx, isf, 1e12f, 9);
    cursor = parameters;
    computeSid(dtx, excitation, cursor);
    EXPECT_EQ(parameters[5], 63);
}

// After a steady noise floor, a one-frame burst ends at once while a long one is followed by its hangover.
TEST(AmrwbEncoder, VadHangoverFollowsOnlyLongBursts)
{
    std::mt19937 random(12);
    std::normal_distribution<float> noise(0.0f, 60.0f);
    // Noise comes from the shared generator, so no two frames repeat. A tone of 0 leaves the noise
    // floor alone, and otherwise two sines of different frequency stand out above it.
    auto frame = [&](float tone) {
        std::vector<float> x(256);
        for (int i = 0; i < 256; ++i)
            x[size_t(i)] = noise(random) + tone * std::sin(float(i) * 0.37f) + 0.5f * tone * std::sin(float(i) * 1.1f);
        return x;
    };
    std::vector<int> tails;
    for (int burst : {1, 40}) {
        AmrwbVadState vad{};
        resetVad(&vad);
        // Gives the detector time to learn the noise floor, without which it could take the noise
        // itself for speech. Each burst length starts from a fresh state, so the long burst does
        // not profit from the short one.
        for (int f = 0; f < 200; ++f)
            detectVoiceActivity(vad, frame(0.0f).data());
        for (int f = 0; f < burst; ++f)
            detectVoiceActivity(vad, frame(3000.0f).data());
        int tail = 0;
        // The first quiet frame still holds three quarters of the last loud one.
        detectVoiceActivity(vad, frame(0.0f).data());
        // The frame that returns 0 ends the loop and is not counted. The limit of 30 stops the
        // loop if the decision never falls back, and the last check then fails.
        while (tail < 30 && detectVoiceActivity(vad, frame(0.0f).data()) == 1)
            ++tail;
        tails.push_back(tail);
    }
    EXPECT_EQ(tails[0], 0);
    EXPECT_GE(tails[1], 1);
    EXPECT_LT(tails[1], 30);
}

// Mode 0 runs one open-loop search a frame: three unvoiced ones switch the median weighting off, a voiced one on.
TEST(AmrwbEncoder, OpenLoopWeightingFollowsTheOpenLoopGain)
{
    State state;
    // Starts with the weighting fully on, so that switching it off is a change the test can see.
    state.encoder.openLoop.adaptiveWeight = 1.0f;
    state.encoder.openLoop.weightingFlag = 1;
    std::mt19937 random(13);
    std::normal_distribution<double> noise(0.0, 2000.0);
    int16_t parameters[64];
    std::vector<int> flags;
    for (int f = 0; f < 3; ++f) {
        int16_t block[kSamples];
        for (int16_t& v : block)
            v = static_cast<int16_t>(std::clamp(noise(random), -32768.0, 32767.0));
        // Set again for each frame because encodeFrame takes the mode by reference and may change
        // it.
        int16_t mode = 0;
        encodeFrame(mode, block, parameters, state.encoder, 0);
        ASSERT_LE(state.encoder.openLoop.gain, 0.6f);
        flags.push_back(state.encoder.openLoop.weightingFlag);
    }
    // The flag goes off in the third frame although the gain was low from the first, since the
    // adaptive weight carries over between frames and has to sink first.
    EXPECT_EQ(flags, (std::vector<int>{1, 1, 0}));
    const std::vector<int16_t> voiced = speechLike(6, 800.0, 0.0, 3, false);
    // Stops at the first frame with a gain above 0.6, so the checks below see the weight right
    // after it. One voiced frame must bring it back to exactly 1, however far it had fallen.
    for (int f = 0; f < 6 && state.encoder.openLoop.gain <= 0.6f; ++f) {
        int16_t mode = 0;
        encodeFrame(mode, voiced.data() + f * kSamples, parameters, state.encoder, 0);
    }
    EXPECT_GT(state.encoder.openLoop.gain, 0.6f);
    EXPECT_EQ(state.encoder.openLoop.adaptiveWeight, 1.0f);
    EXPECT_EQ(state.encoder.openLoop.weightingFlag, 1);
}

TEST(AmrwbEncoder, FrameLoopParameterCountsAndModeLimits)
{
    const std::vector<int16_t> speech = speechLike(3, 600.0, 20.0, 1, false);
    for (int mode = 0; mode <= 8; ++mode) {
        State state;
        int16_t parameters[64];
        // The marker shows how far the frame wrote: the last parameter of the mode must be
        // replaced and the slot after it must be untouched.
        std::fill(std::begin(parameters), std::end(parameters), int16_t(-999));
        int16_t m = static_cast<int16_t>(mode);
        ASSERT_EQ(encodeFrame(m, speech.data() + kSamples, parameters, state.encoder, 0), 0);
        EXPECT_EQ(m, mode);
        EXPECT_NE(parameters[amrwbParameterCount(mode) - 1], -999) << mode;
        EXPECT_EQ(parameters[amrwbParameterCount(mode)], -999) << mode;
        EXPECT_EQ(state.encoder.firstFrame, 0);
    }
    // Mode 9 is not in this list because the frame loop accepts it as a SID request, while
    // amrwbEncode refuses it.
    for (int16_t bad : {int16_t(-1), int16_t(10), int16_t(12)}) {
        State state;
        const State before = state;
        int16_t parameters[64] = {};
        int16_t m = bad;
        EXPECT_EQ(encodeFrame(m, speech.data(), parameters, state.encoder, 1), -1);
        // Compared member by member, as a refused frame must leave the speech buffer and the DTX
        // state as they were, even with DTX switched on.
        EXPECT_EQ(std::memcmp(&state.encoder.speech, &before.encoder.speech, sizeof(state.encoder.speech)), 0);
        EXPECT_EQ(std::memcmp(&state.dtx, &before.dtx, sizeof(state.dtx)), 0);
    }
    // A requested SID with DTX off takes the SID path: no VAD flag, seven values, a fresh excitation.
    State state;
    int16_t parameters[64];
    std::fill(std::begin(parameters), std::end(parameters), int16_t(-999));
    int16_t m = 8;
    // A speech frame goes first so that the excitation history is in use and firstFrame is 0.
    // Otherwise the checks after the SID frame would pass on the values of a fresh state.
    encodeFrame(m, speech.data(), parameters, state.encoder, 0);
    std::fill(std::begin(parameters), std::end(parameters), int16_t(-999));
    m = 9;
    ASSERT_EQ(encodeFrame(m, speech.data() + kSamples, parameters, state.encoder, 0), 0);
    EXPECT_EQ(m, 9);
    EXPECT_NE(parameters[6], -999);
    EXPECT_EQ(parameters[7], -999);
    EXPECT_EQ(state.encoder.firstFrame, 1);
    for (int i = 0; i < 248; ++i)
        ASSERT_EQ(state.encoder.excitation[i], 0);
}

// While the hangover counter stands at 7 the index follows the measured 6-7 kHz energy, otherwise the estimate;
// a gain far beyond the table keeps index 0.
TEST(AmrwbEncoder, HighBandGainFollowsTheMeasurementOnlyAtFullHangover)
{
    std::mt19937 random(6);
    std::normal_distribution<float> noise(0.0f, 3000.0f);
    float aq[17] = {1.0f};
    float excitation[64];
    for (float& v : excitation)
        v = noise(random) * 0.01f;
    float quiet[80] = {};
    std::vector<float> bright(80);
    // A 6500 Hz tone sampled at 16 kHz, in the middle of the measured band. Its 80 samples are one
    // 5 ms subframe.
    for (int i = 0; i < 80; ++i)
        bright[size_t(i)] = 300.0f * std::sin(2.0f * float(M_PI) * 6500.0f * float(i) / 16000.0f);
    for (int hangover : {7, 0}) {
        State quietState;
        State brightState;
        quietState.dtx.hangoverCount = static_cast<int16_t>(hangover);
        brightState.dtx.hangoverCount = static_cast<int16_t>(hangover);
        State glaringState;
        glaringState.dtx.hangoverCount = static_cast<int16_t>(hangover);
        std::vector<float> glaring(bright);
        for (float& v : glaring)
            v *= 100.0f;
        int quietIndex = 0;
        int brightIndex = 0;
        int glaringIndex = 0;
        // Four subframes let the filter memories settle, and just the last index is checked.
        for (int k = 0; k < 4; ++k) {
            quietIndex = encodeHighBandGain(aq, excitation, quiet, quietState.encoder);
            brightIndex = encodeHighBandGain(aq, excitation, bright.data(), brightState.encoder);
            glaringIndex = encodeHighBandGain(aq, excitation, glaring.data(), glaringState.encoder);
        }
        if (hangover == 7) {
            // No energy picks the lowest entry and the tone the highest of the 16. The tone at 100
            // times the level is so far from every entry that none beats the starting distance,
            // and index 0 remains.
            EXPECT_EQ(quietIndex, 0);
            EXPECT_EQ(brightIndex, 15);
            EXPECT_EQ(glaringIndex, 0);
        } else {
            // Filter and excitation are the same for both states, so an estimate made without the
            // measured band must give the same index.
            EXPECT_EQ(quietIndex, brightIndex);
        }
    }
}

// Reads one storage frame per line from mode, count and hex fields. The first two are skipped
// over, so the order of the lines must be that of the modes. A file that cannot be opened gives an
// empty list, which the caller's size check reports.
std::vector<std::vector<uint8_t>> homingStorageFrames()
{
    std::ifstream file(std::filesystem::path(qor::test::repository_root()) /
                       "lindavo/tests/data/codecs/amrwb/decoder_homing_storage_frames_9x3.csv");
    std::vector<std::vector<uint8_t>> frames;
    std::string line;
    while (std::getline(file, line)) {
        std::stringstream fields(line);
        std::string mode;
        std::string count;
        std::string hex;
        std::getline(fields, mode, ',');
        std::getline(fields, count, ',');
        std::getline(fields, hex, ',');
        std::vector<uint8_t> bytes;
        // Takes two digits at a time; a single character left at the end, such as a carriage
        // return, is ignored.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        frames.push_back(bytes);
    }
    return frames;
}

TEST(AmrwbEncoder, InterfaceHomingAndModeLimits)
{
    uint8_t out[kAmrwbMaxFrameBytes] = {};
    int16_t block[kSamples] = {};
    EXPECT_EQ(amrwbEncode(nullptr, 8, block, out, 0), 1);
    // The header byte of a frame without data: frame type 15 in bits 3 to 6 and the quality bit
    // set. It is written even when there is no encoder, so the caller still has a valid one-byte
    // frame.
    EXPECT_EQ(out[0], 0x7C);
    Encoder encoder(amrwbEncoderCreate());
    for (int16_t bad : {int16_t(-1), int16_t(9), int16_t(12)}) {
        out[0] = 0;
        EXPECT_EQ(amrwbEncode(encoder.get(), bad, block, out, 0), 1);
        EXPECT_EQ(out[0], 0x7C);
    }

    const std::vector<std::vector<uint8_t>> expected = homingStorageFrames();
    ASSERT_EQ(expected.size(), 9u);
    for (int mode = 0; mode <= 8; ++mode) {
        SCOPED_TRACE(mode);
        std::vector<int16_t> speech = speechLike(2, 500.0, 10.0, 7, false);
        // A speech frame first moves the shared encoder away from its reset state. The homing
        // frame after it must then give the stored bytes whatever mode ran before.
        amrwbEncode(encoder.get(), static_cast<int16_t>(mode), speech.data(), out, 0);
        std::fill(std::begin(block), std::end(block), int16_t(0x0008));
        const int bytes = amrwbEncode(encoder.get(), static_cast<int16_t>(mode), block, out, 0);
        ASSERT_EQ(std::vector<uint8_t>(out, out + bytes), expected[size_t(mode)]);
        // The encoder clears the two lowest bits of its input, which leaves 0x0008 as it is.
        for (int16_t s : block)
            ASSERT_EQ(s, 0x0008);
        AmrwbDecoderInterface* decoder = amrwbDecoderCreate();
        int16_t decoded[kSamples];
        uint8_t copy[kAmrwbMaxFrameBytes + 10] = {};
        std::memcpy(copy, out, size_t(bytes));
        amrwbDecode(decoder, copy, decoded, 0);
        // The homing bytes must also be recognised by a fresh decoder, which answers with the
        // homing pattern instead of synthesised sound.
        for (int16_t s : decoded)
            ASSERT_EQ(s, 0x0008);
        amrwbDecoderDestroy(decoder);
    }
    std::vector<int16_t> other = speechLike(1, 500.0, 10.0, 9, false);
    // This value has both low bits set, so clearing them is visible: 7 becomes 4.
    other[0] = 0x0007;
    amrwbEncode(encoder.get(), 8, other.data(), out, 0);
    for (int16_t s : other)
        ASSERT_EQ(s & 3, 0);
}

TEST(AmrwbEncoder, DtxByteCountsOnSilence)
{
    const std::vector<int16_t> speech = speechLike(20, 600.0, 10.0, 2, false);
    for (bool dtx : {true, false}) {
        Encoder encoder(amrwbEncoderCreate());
        std::vector<int> counts;
        uint8_t out[kAmrwbMaxFrameBytes];
        for (int f = 0; f < 20; ++f) {
            std::vector<int16_t> block(speech.begin() + f * kSamples, speech.begin() + (f + 1) * kSamples);
            counts.push_back(amrwbEncode(encoder.get(), 8, block.data(), out, dtx ? 1 : 0));
        }
        for (int f = 0; f < 40; ++f) {
            int16_t block[kSamples] = {};
            counts.push_back(amrwbEncode(encoder.get(), 8, block, out, dtx ? 1 : 0));
        }
        if (!dtx) {
            // Without DTX silence costs as much as speech: 61 bytes for each of the 60 frames in
            // mode 8.
            EXPECT_EQ(counts, std::vector<int>(60, 61));
            continue;
        }
        // The first 6-byte frame marks the end of the hangover, whose length depends on the speech
        // before it, so the pattern is compared from there on.
        const auto first = std::find(counts.begin(), counts.end(), 6);
        ASSERT_NE(first, counts.end());
        std::vector<int> pause(first, counts.end());
        // Cuts the pause to the compared length. If it were shorter, the added zeros would fail
        // the comparison.
        pause.resize(21);
        // A SID frame has 6 bytes and an empty one 1. The first update follows three frames after
        // the start of the pause and the later ones eight frames apart, at places 3, 11 and 19.
        EXPECT_EQ(pause, (std::vector<int>{6, 1, 1, 6, 1, 1, 1, 1, 1, 1, 1, 6, 1, 1, 1, 1, 1, 1, 1, 6, 1}));
    }
}

// The encoder's streams decode alike in our decoder and opencore's, and come as close to the input as the
// reference encoder's do.
TEST(AmrwbEncoder, StreamsDecodeInBothDecodersAndMatchTheReferenceEncodersQuality)
{
    const std::vector<int16_t> speech = recordedSpeech(0.0);
    const std::vector<int16_t> noisy = recordedSpeech(300.0);
    std::vector<int16_t> paused = speechLike(150, 500.0, 0.0, 4, true);
    for (int mode = 0; mode <= 8; ++mode) {
        SCOPED_TRACE(mode);
        const std::vector<Frame> ours = encodeOurs(speech, mode, false);
        const std::vector<int16_t> decoded = decodeOpencore(ours);
        // Both streams pass through the same decoder, so a difference in quality comes from the
        // encoders alone.
        const std::vector<int16_t> referenceDecoded = decodeOpencore(encodeReference(speech, mode));
        const double quality = segmentalSnr(speech, decoded);
        const double reference = segmentalSnr(speech, referenceDecoded);
        // Measured against the reference because the reachable quality differs by mode. The fixed
        // 4 dB below guards against both being poor.
        EXPECT_GT(quality, reference - 0.5);
        EXPECT_GT(quality, 4.0);
        const double distance = logSpectralDistance(speech, decoded);
        const double referenceDistance = logSpectralDistance(speech, referenceDecoded);
        std::printf("mode %d: log-spectral distance %.2f dB (reference encoder %.2f dB)\n", mode, distance,
                    referenceDistance);
        EXPECT_LT(distance, referenceDistance + 0.5);
        // Plain speech runs without DTX, while the noisy and the paused signal run with it, so the
        // decoders are also compared on SID and empty frames when the encoder sends them.
        for (const std::vector<Frame>& stream : {ours, encodeOurs(noisy, mode, true), encodeOurs(paused, mode, true)}) {
            const Comparison peers = compare(stream);
            std::printf("mode %d: %.2f dB (reference encoder %.2f dB); decoders agree to %.1f dB, segmental %.1f "
                        "dB, %.1f %% exact\n",
                        mode, quality, reference, peers.snr, peers.segmentalSnr, 100.0 * peers.exactShare);
            EXPECT_GE(peers.snr, 45.0);
            EXPECT_GE(peers.segmentalSnr, 40.0);
        }
    }
}

} // namespace
