// Our G.729 Annex A frames against bcg729 and libavcodec's G.729 decoder, run as libraries.
#include "codecs/G729a.h"

#include "G729a_TestVectors.h"
#include "Rtp_TestAvcodec.h"
#include "qor_test_child.h"

#include <gtest/gtest.h>

extern "C"
{
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <cstring>

namespace
{
// Zero turns off voice activity detection, so each frame comes out at the full 10 bytes and the
// result can be cut at fixed steps. The encoder is a C object that has to be closed by hand, which
// is why a wrong length is only recorded and does not end the function.
std::vector<uint8_t> bcg729Encode(const std::vector<int16_t>& samples)
{
    bcg729EncoderChannelContextStruct* encoder = initBcg729EncoderChannel(0);
    std::vector<uint8_t> bytes;
    for (size_t at = 0; at + kG729aFrameSamples <= samples.size(); at += kG729aFrameSamples) {
        uint8_t frame[kG729aFrameBytes];
        uint8_t length = 0;
        bcg729Encoder(encoder, samples.data() + at, frame, &length);
        EXPECT_EQ(length, kG729aFrameBytes);
        bytes.insert(bytes.end(), frame, frame + kG729aFrameBytes);
    }
    closeBcg729EncoderChannel(encoder);
    return bytes;
}

// Cuts the stream into the separate 10-byte packets the library decoder is given; bytes after the
// last whole frame are dropped.
std::vector<int16_t> avcodecDecode(const std::vector<uint8_t>& bytes)
{
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at + kG729aFrameBytes <= bytes.size(); at += kG729aFrameBytes)
        frames.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + kG729aFrameBytes));
    return rtp_test::avcodecDecode("g729", 8000, frames);
}

// A sentence spoken by espeak-ng, brought to 8 kHz by ffmpeg.
std::vector<int16_t> spokenSentence()
{
    // Holds both files until the function returns; by then the samples have been copied out. Both
    // programs have to be installed, or the checks on their exit codes fail.
    qor::test::temp_folder folder;
    const std::filesystem::path wav = folder / "spoken.wav";
    const std::filesystem::path raw = folder / "spoken.raw";
    EXPECT_EQ(qor::test::run_program({"espeak-ng", "-w", wav.string(),
                                      "The quick brown fox jumps over the lazy dog, then calls home at nine."}),
              0);
    // Asks for raw little-endian 16-bit mono without a header, so that the file's bytes are the
    // samples themselves.
    EXPECT_EQ(qor::test::run_program({"ffmpeg", "-loglevel", "error", "-i", wav.string(), "-ar", "8000", "-ac", "1",
                                      "-f", "s16le", raw.string()}),
              0);
    std::ifstream file(raw, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<int16_t> samples(bytes.size() / 2);
    // Copies the bytes as they are, which gives the right values only on a little-endian host. An
    // odd last byte is left out by the division above.
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    // More than one second of speech, so that an empty or cut-off file does not pass unnoticed.
    EXPECT_GT(samples.size(), 8000u);
    return samples;
}

// Reads the vectors and runs both speech programs again on each call, so every test that uses it
// pays that cost.
std::vector<std::pair<std::string, std::vector<int16_t>>> inputs()
{
    return {{"SPEECH.IN", G729aTest::readSamples("SPEECH.IN")},
            {"TEST.IN", G729aTest::readSamples("TEST.IN")},
            {"espeak-ng", spokenSentence()}};
}

// Each decoder gets both encoders' frames, so a decoder's own colouring weighs on both sides and
// the difference comes from the frames. A lower distance is better, and ours may be up to 0.5 dB
// worse.
TEST(G729aPeers, OurFramesDecodeInBothPeersAsWellAsTheirOwn)
{
    for (const auto& [name, input] : inputs()) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> ours = G729aTest::encodeStream(input);
        const std::vector<uint8_t> theirs = bcg729Encode(input);
        ASSERT_EQ(ours.size(), theirs.size());
        const double oursInBcg729 = G729aTest::logSpectralDistance(input, G729aTest::bcg729Decode(ours));
        const double theirsInBcg729 = G729aTest::logSpectralDistance(input, G729aTest::bcg729Decode(theirs));
        const double oursInAvcodec = G729aTest::logSpectralDistance(input, avcodecDecode(ours));
        const double theirsInAvcodec = G729aTest::logSpectralDistance(input, avcodecDecode(theirs));
        std::printf("%s log-spectral distance, bcg729 decoding: our frames %.2f dB, bcg729's %.2f dB; libavcodec "
                    "decoding: ours %.2f dB, bcg729's %.2f dB\n",
                    name.c_str(), oursInBcg729, theirsInBcg729, oursInAvcodec, theirsInAvcodec);
        EXPECT_LE(oursInBcg729, theirsInBcg729 + 0.5);
        EXPECT_LE(oursInAvcodec, theirsInAvcodec + 0.5);
        // Dividing before multiplying rounds down to whole frames: 8085 samples make 101 frames,
        // so 8080 samples are expected. The decoder may neither drop frames nor add samples.
        EXPECT_EQ(avcodecDecode(ours).size(), input.size() / kG729aFrameSamples * kG729aFrameSamples);
    }
}

// Here bcg729's output is the reference, not the input speech. 20 dB means the difference may hold
// at most a hundredth of the signal's energy.
TEST(G729aPeers, OurDecoderFollowsBcg729OnItsFrames)
{
    for (const auto& [name, input] : inputs()) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> theirs = bcg729Encode(input);
        const double ratio =
            G729aTest::snr(G729aTest::bcg729Decode(theirs), G729aTest::decodeStream(G729aTest::toBitStream(theirs)));
        std::printf("%s: our decoder against bcg729's on bcg729's frames: %.1f dB\n", name.c_str(), ratio);
        EXPECT_GE(ratio, 20.0);
    }
}

TEST(G729aAgainstBcg729, OurDecoderIsAsCloseToTheVectorsAsBcg729s)
{
    for (const std::string name :
         {"ALGTHM", "ERASURE", "FIXED", "LSP", "OVERFLOW", "PARITY", "PITCH", "SPEECH", "TAME", "TEST"}) {
        const G729aTest::BitStream frames = G729aTest::readBitStream(name + ".BIT");
        bcg729DecoderChannelContextStruct* decoder = initBcg729DecoderChannel();
        std::vector<int16_t> samples(frames.size() * kG729aFrameSamples);
        // An erased frame has no bytes of its own, so the decoder gets this buffer together with
        // the erasure flag set to 1, which makes it conceal.
        const uint8_t silent[kG729aFrameBytes] = {};
        for (size_t f = 0; f < frames.size(); ++f)
            bcg729Decoder(decoder, frames[f] ? frames[f]->data() : silent, kG729aFrameBytes, frames[f] ? 0 : 1, 0, 0,
                          samples.data() + f * kG729aFrameSamples);
        closeBcg729DecoderChannel(decoder);
        // The file for TEST has its ending in lower case, which matters where file names are
        // case-sensitive.
        const std::vector<int16_t> reference = G729aTest::readSamples(name + (name == "TEST" ? ".pst" : ".PST"));
        const double theirs = G729aTest::snr(reference, samples);
        const double ours = G729aTest::snr(reference, G729aTest::decodeStream(frames));
        std::printf("decoder SNR against %s: ours %.1f dB, bcg729's %.1f dB\n", name.c_str(), ours, theirs);
        // OVERFLOW is decoded and printed but held to no bound. For the others ours may trail by 1
        // dB: if bcg729 reaches 30 dB, 29 is enough.
        if (name != "OVERFLOW") {
            EXPECT_GE(ours, theirs - 1.0) << name;
        }
    }
}
} // namespace
