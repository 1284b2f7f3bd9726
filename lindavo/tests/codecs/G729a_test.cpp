/*
 * Tests the codec's frame format first, then whole streams against the conformance vectors. The
 * format tests pack parameters into 10 bytes and back, and check the parity and the conversion to
 * samples. The vector tests read each bit stream, repack its frames, count erasures and parity
 * errors, and decode it for comparison with the reference output. Encoder quality is judged by
 * spectral distance, with the same decoder run on our frames and on the reference's.
 */
#include "codecs/G729a.h"

#include "G729a_TestVectors.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>

namespace
{
using Parameters = std::array<uint16_t, kG729aParameters>;
using Bytes = std::array<uint8_t, kG729aFrameBytes>;

Bytes pack(const Parameters& parameters)
{
    Bytes bytes;
    g729aPackFrame(parameters.data(), bytes.data());
    return bytes;
}

// The parameters follow each other from the top bit down, with widths 8, 10, 8, 1, 13, 4, 7, 5,
// 13, 4 and 7, together 80. In the first case only the parity is set: 26 bits come before it, so
// it lands in byte 3 as 0x80 >> 2 = 0x20. The last case fills every field to its maximum.
TEST(G729aFrames, PackKnownVectorsAndUnpackThemBack)
{
    const struct
    {
        Parameters parameters;
        Bytes bytes;
    } cases[] = {
        {{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, {0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {{120, 330, 2, 1, 0, 15, 86, 2, 0, 15, 86}, {0x78, 0x52, 0x80, 0xa0, 0x00, 0xfa, 0xc2, 0x00, 0x07, 0xd6}},
        {{255, 1023, 255, 1, 8191, 15, 127, 31, 8191, 15, 127},
         {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pack(c.parameters), c.bytes);
        Parameters back;
        g729aUnpackFrame(c.bytes.data(), back.data());
        EXPECT_EQ(back, c.parameters);
    }
}

TEST(G729aFrames, RandomVectorsRoundTrip)
{
    std::mt19937 random(7);
    for (int32_t round = 0; round < 1000; ++round) {
        Parameters parameters;
        // Each value is cut to its field's width, because wider ones could not come back: 5 bits
        // leave 0 to 31.
        for (int32_t i = 0; i < kG729aParameters; ++i)
            parameters[size_t(i)] = uint16_t(random() & ((1u << kG729aParameterBits[i]) - 1));
        Parameters back;
        // The packed bytes are a temporary that lives until the end of this statement, long enough
        // for the unpacking.
        g729aUnpackFrame(pack(parameters).data(), back.data());
        ASSERT_EQ(back, parameters);
    }
}

TEST(G729aFrames, TwentyMillisecondsAreTwoFramesEachWay)
{
    int16_t input[160];
    for (int32_t i = 0; i < 160; ++i)
        input[i] = int16_t(8000 * std::sin(i * 0.3));
    const std::vector<uint8_t> bytes = G729aTest::encodeStream({input, input + 160});
    EXPECT_EQ(bytes.size(), 20u);
    EXPECT_EQ(G729aTest::decodeStream(G729aTest::toBitStream(bytes)).size(), 160u);
}

// Clamping has to come before the conversion to 16 bits, since converting a float that is out of
// range is undefined. Just outside the range, -32768.4 still gives -32768.
TEST(G729aFrames, OutputRoundsHalfAwayFromZeroAndClamps)
{
    const struct
    {
        float value;
        int16_t sample;
    } cases[] = {{0.5f, 1},         {-0.5f, -1},       {0.49f, 0},          {-0.49f, 0},     {1.5f, 2}, {-1.5f, -2},
                 {32766.6f, 32767}, {40000.0f, 32767}, {-32768.4f, -32768}, {-1e9f, -32768}, {0.0f, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(g729aToSample(c.value), c.sample) << c.value;
}

// The parity covers the upper six bits of the index and makes their number of ones odd. 4 has one
// such bit and needs 0; 255 has six and needs 1. Indices 0, 2 and 3 differ only in the lowest two
// bits and share parity 1, so damage there goes undetected.
TEST(G729aFrames, ParityFlagsADamagedSubframeOneDelay)
{
    const struct
    {
        uint16_t delayIndex;
        uint16_t parity;
        uint16_t error;
    } cases[] = {{2, 1, 0}, {2, 0, 1}, {0, 1, 0}, {4, 0, 0}, {4, 1, 1}, {3, 1, 0}, {255, 1, 0}, {252, 0, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(g729aParityError(c.delayIndex, c.parity), c.error) << c.delayIndex << " " << c.parity;
}

const char* const kFiles[] = {"ALGTHM", "ERASURE", "FIXED",  "LSP",  "OVERFLOW",
                              "PARITY", "PITCH",   "SPEECH", "TAME", "TEST"};

std::string output(const std::string& name)
{
    return name + (name == "TEST" ? ".pst" : ".PST");
}

TEST(G729aVectors, ErasuresParityAndBitLayoutAreExact)
{
    for (const std::string name : kFiles) {
        SCOPED_TRACE(name);
        const G729aTest::BitStream frames = G729aTest::readBitStream(name + ".BIT");
        // The reference output holds 80 samples for every frame, erased ones included.
        EXPECT_EQ(frames.size() * kG729aFrameSamples, G729aTest::readSamples(output(name)).size());
        std::vector<size_t> erased;
        int32_t parityErrors = 0;
        for (size_t f = 0; f < frames.size(); ++f) {
            if (!frames[f]) {
                erased.push_back(f);
                // An erased frame has no bytes to unpack, so it takes no part in the parity count.
                continue;
            }
            uint16_t parameters[kG729aParameters];
            g729aUnpackFrame(frames[f]->data(), parameters);
            Bytes back;
            g729aPackFrame(parameters, back.data());
            ASSERT_TRUE(std::equal(back.begin(), back.end(), frames[f]->begin())) << f;
            parityErrors += g729aParityError(parameters[2], parameters[3]);
        }
        if (name == "ERASURE") {
            // Has to stop the test on failure, as the next check reads the first six entries.
            ASSERT_EQ(erased.size(), 60u);
            EXPECT_EQ(std::vector<size_t>(erased.begin(), erased.begin() + 6),
                      (std::vector<size_t>{10, 20, 21, 30, 31, 32}));
        } else if (name == "OVERFLOW")
            EXPECT_EQ(erased, std::vector<size_t>{19});
        else
            EXPECT_TRUE(erased.empty());
        EXPECT_EQ(parityErrors, name == "PARITY" ? 60 : 0);
    }
}

// 20 dB allows an error energy of a hundredth of the signal's, so the samples need not match
// exactly. OVERFLOW is only printed.
TEST(G729aVectors, DecoderIsCloseToTheFixedPointReference)
{
    for (const std::string name : kFiles) {
        SCOPED_TRACE(name);
        const double ratio = G729aTest::snr(G729aTest::readSamples(output(name)),
                                            G729aTest::decodeStream(G729aTest::readBitStream(name + ".BIT")));
        std::printf("decoder SNR against %s: %.1f dB\n", name.c_str(), ratio);
        if (name != "OVERFLOW") {
            EXPECT_GE(ratio, 20.0);
        }
    }
}
} // namespace

namespace
{
// The coded bits are not compared, since a different choice of parameters can sound just as good.
// Both sets of frames pass through our decoder, so what remains is the difference between the
// encoders; ours may be 0.5 dB further from the input.
TEST(G729aVectors, EncoderSpectraAreAsCloseAsTheReferenceEncoders)
{
    for (const std::string name : {"LSP", "PITCH", "SPEECH", "TEST"}) {
        SCOPED_TRACE(name);
        const std::vector<int16_t> input = G729aTest::readSamples(name + ".IN");
        const std::vector<int16_t> decoded =
            G729aTest::decodeStream(G729aTest::toBitStream(G729aTest::encodeStream(input)));
        const std::vector<int16_t> reference = G729aTest::decodeStream(G729aTest::readBitStream(name + ".BIT"));
        const double ours = G729aTest::logSpectralDistance(input, decoded);
        const double theirs = G729aTest::logSpectralDistance(input, reference);
        std::printf("log-spectral distance on %s: our frames %.2f dB, the reference's %.2f dB\n", name.c_str(), ours,
                    theirs);
        EXPECT_LE(ours, theirs + 0.5);
    }
}
} // namespace
