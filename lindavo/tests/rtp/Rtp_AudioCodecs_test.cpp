/*
 * Runs the audio codecs through their factory, encoder and decoder interfaces and holds the
 * results against references: the codec cores called directly, a stored table, libavcodec, spandsp
 * and tshark. Coders keep state between packets, so wrapper and reference are fed the same input
 * in the same order, lost packets included. Where a codec distorts the signal, the tests send a
 * tone and check how much of its power, or what level, comes out. Others cover packet sizes and
 * the SDP parameters read and written for each side.
 */
#include "qor_test_repository.h"
#include "rtp/Rtp_AudioCodecs.h"
#include "rtp/Rtp_AudioIoMixer.h"

#include "Rtp_TestAvcodec.h"
#include "Rtp_TestTone.h"
#include "codecs/AmrwbInterface.h"
#include "codecs/G711Ulaw.h"
#include "codecs/G722.h"
#include "codecs/G722Integer.h"
#include "codecs/G729a.h"
#include "protocols/qor_sdp.h"
#include "qor_test_capture.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// The comparison A-law decoder, inline in its header; after the standard headers, whose math it redefines.
#include <spandsp/telephony.h>

#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>
#include <spandsp/g722.h>

namespace
{
using namespace Rtp::Codec;
using Rtp::CodecOptions;

// Copies by explicit length, so the source needs no terminator and gtest can compare and print the
// result.
std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

std::u16string text(const qor::wstring& value)
{
    return std::u16string(value.data(), size_t(value.size()));
}

// A sine that starts at phase zero, rounded to 16 bits. The amplitude must stay within 32767,
// because the cast does not saturate.
std::vector<int16_t> tone(double frequency, int32_t rate, int32_t count, double amplitude = 8000)
{
    std::vector<int16_t> out(size_t(count), 0);
    for (int32_t i = 0; i < count; ++i)
        out[size_t(i)] = int16_t(std::lround(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate)));
    return out;
}

// The power at one frequency against the whole signal's (Goertzel), 1 for a pure tone.
double toneShare(const int16_t* samples, int32_t count, double frequency, int32_t rate)
{
    // The filter keeps two past outputs and needs no table: each step adds a sample to 2 cos(w)
    // times the last output less the one before.
    const double w = 2 * std::numbers::pi * frequency / rate;
    double s1 = 0, s2 = 0, total = 0;
    for (int32_t i = 0; i < count; ++i) {
        const double s0 = samples[i] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
        total += double(samples[i]) * samples[i];
    }
    // This is the squared magnitude at the frequency. A sine of amplitude A over N samples gives
    // about A²N²/4 here and A²N/2 in total, so twice the power over N times the total is 1.
    // Silence returns 0 instead of dividing by zero.
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return total > 0 ? 2 * power / (count * total) : 0;
}

// Pins what each identifier shows to the rest of the program, then which identifiers the factory
// refuses and how a list of them is parsed.
TEST(AudioCodecs, DescriptorTableAndFactory)
{
    // Clock rate and sample rate differ in the G.722 row alone: its RTP clock is 8000 although it
    // codes 16000 samples a second.
    const struct
    {
        int32_t identifier;
        const char* rtpmap;
        const char16_t* display;
        const char16_t* shortName;
        const char* payload;
        int32_t bitsPerSecond, clockRate, sampleRate;
    } rows[] = {
        {0, "PCMU/8000", u"G.711 \u03BC-law", u"\u03BC-law", "0", 128000, 8000, 8000},
        {3, "GSM/8000", u"GSM (RPE-LTP)", u"GSM", "3", 26400, 8000, 8000},
        {8, "PCMA/8000", u"G.711 A-law", u"A-law", "8", 128000, 8000, 8000},
        {9, "G722/8000", u"G.722", u"G.722", "9", 128000, 8000, 16000},
        {18, "G729/8000", u"G.729A", u"G.729", "18", 16000, 8000, 8000},
        {102, "ILBC/8000", u"iLBC", u"iLBC", "102", 20100, 8000, 8000},
        {103, "opus/48000", u"Opus", u"Opus", "103", 64000, 48000, 48000},
        {107, "AMR-WB/16000", u"AMR-WB (G.722.2)", u"AMR-WB", "107", 47700, 16000, 16000},
    };
    // The Opus sample rate follows this option, so it has to be 48000 for the last column of row
    // 103 to hold.
    CodecOptions options;
    options.opus.bandwidth = 48000;
    for (const auto& row : rows) {
        qor::auto_ptr<AudioInfo> info = createAudioCodecInfo(row.identifier);
        ASSERT_TRUE(info) << row.identifier;
        EXPECT_EQ(text(info->encodingName()), row.rtpmap);
        EXPECT_EQ(text(info->displayName()), row.display);
        EXPECT_EQ(text(info->displayNameShort()), row.shortName);
        EXPECT_EQ(text(info->payloadText()), row.payload);
        EXPECT_EQ(info->bitsPerSecond(), row.bitsPerSecond);
        EXPECT_EQ(info->clockRate(), row.clockRate);
        EXPECT_EQ(info->sampleRate(options), row.sampleRate);
        // The descriptor gives the summary's common part, the audio I/O its media part.
        Description description = info->description();
        EXPECT_EQ(description.media, Media::Unspecified);
        EXPECT_EQ(description.payloadNumber, row.identifier);
        EXPECT_EQ(description.sampleRateInHertz, 0);
        Rtp::Private::AudioIoMixer::codecMediaInfo(*info, description);
        EXPECT_EQ(description.media, Media::Audio);
        EXPECT_EQ(description.sampleRateInHertz, row.sampleRate);
    }
    // An unknown identifier gives an empty pointer, also for 104, which lies between two known
    // ones.
    for (int32_t identifier : {5, -1, 104})
        EXPECT_FALSE(createAudioCodecInfo(identifier)) << identifier;

    // The list keeps the order given and drops what it cannot use: the word, the unknown 5 and the
    // empty item after the last comma. Of seven items, 0, 8, 107 and 3 remain.
    const qor::array<qor::auto_ptr<AudioInfo>> list = createAudioCodecInfos("0,8,abc,107,5,3,");
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(text(list[0]->encodingName()), "PCMU/8000");
    EXPECT_EQ(text(list[1]->encodingName()), "PCMA/8000");
    EXPECT_EQ(text(list[2]->encodingName()), "AMR-WB/16000");
    EXPECT_EQ(text(list[3]->encodingName()), "GSM/8000");
    // The key holds the packet time and whether ours is enforced, so a change of either gives a
    // different key: 20/0 by default, 30/1 after the two assignments below.
    EXPECT_EQ(text(list[0]->configurationKey(options)), "20/0");
    options.enforceOurPacketTime = true;
    options.packetTime = 30;
    EXPECT_EQ(text(list[0]->configurationKey(options)), "30/1");
}

// The wrapper's packets are the selected core's codes; its decoder output the core's, through the concealer's delay.
TEST(AudioCodecs, G722WrappersRunTheSelectedCore)
{
    std::vector<int16_t> input(640 * 4);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<int16_t>(std::lround(12000.0 * std::sin(0.05 * double(i))));
    // The last value is no named implementation. It takes the reference branch below, so an
    // unknown setting is expected to code as the reference core does.
    for (const auto implementation : {Rtp::G722Implementation::ReferenceModernized, Rtp::G722Implementation::Reference,
                                      Rtp::G722Implementation::Original, Rtp::G722Implementation(7)}) {
        SCOPED_TRACE(int(implementation));
        CodecOptions options;
        options.packetTime = 20;
        options.g722Implementation = implementation;
        // Without a shift the encoder must hand the samples on unscaled, or the codes could not
        // match those of a core fed the same input.
        options.g722ShiftValue = 0;
        const G722::Info info;
        qor::auto_ptr<Rtp::Bridge::IAudioEncoder> encoder = info.createEncoder(options);
        ASSERT_EQ(encoder->samplesPerPacket(), 320);
        std::vector<unsigned char> payload(160);
        // The cores called here store one code per 16-bit element and one code per two samples,
        // while the payload has one code per byte.
        std::vector<int16_t> codes(input.size() / 2);
        if (implementation == Rtp::G722Implementation::Original) {
            G722IntegerState core;
            g722IntegerReset(core);
            g722IntegerEncode(input.data(), codes.data(), int32_t(input.size()), core);
        } else {
            G722ReferenceState core{};
            g722ReferenceResetEncoder(core);
            g722ReferenceEncode(input.data(), codes.data(), int32_t(input.size()), core);
        }
        for (size_t packet = 0; packet < 4; ++packet) {
            // The encoder is replaced by its clone in mid-stream. The codes must go on matching a
            // core that ran without a break, so a G.722 clone has to carry the coder's state
            // along.
            if (packet == 2)
                encoder = encoder->clone();
            ASSERT_EQ(encoder->encode(payload.data(), input.data() + packet * 320), 160);
            for (size_t i = 0; i < 160; ++i)
                ASSERT_EQ(payload[i], codes[packet * 160 + i]) << packet << " " << i;
        }
    }
}

// First the encoder: its codes must equal those of a core given halved input. Then the decoder:
// its output must be the core's own times a power of two that gives way when the samples grow too
// large.
TEST(AudioCodecs, G722ShiftScalesBothWaysAndTheDecoderGainBacksOff)
{
    CodecOptions options;
    options.g722Implementation = Rtp::G722Implementation::ReferenceModernized;
    options.g722ShiftValue = 1;
    std::vector<int16_t> input(320);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<int16_t>(std::lround(8000.0 * std::sin(0.05 * double(i))));
    std::vector<int16_t> halved(input.size());
    // Division rounds toward zero: -7 becomes -3, where an arithmetic shift would give -4. The
    // expected codes come from samples halved in this way.
    for (size_t i = 0; i < input.size(); ++i)
        halved[i] = static_cast<int16_t>(input[i] / 2);
    const G722::Info info;
    std::vector<unsigned char> payload(160);
    ASSERT_EQ(info.createEncoder(options)->encode(payload.data(), input.data()), 160);
    G722ModernizedState core{};
    g722ModernizedInitEncoder(core);
    std::vector<uint8_t> expected(160);
    g722ModernizedEncode(core, {halved.data(), 320}, expected.data());
    EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.end()), expected);

    // Loud codes with a gain of 4: the samples that would leave 16 bits halve the gain for good.
    options.g722ShiftValue = 2;
    qor::auto_ptr<Rtp::Bridge::IAudioDecoder> decoder = info.createDecoder(options);
    std::vector<int16_t> loud(640);
    // A square wave near full scale, 40 samples to each half period, so that four times the
    // decoded signal cannot fit 16 bits.
    for (size_t i = 0; i < loud.size(); ++i)
        loud[i] = (i / 40) % 2 ? int16_t(30000) : int16_t(-30000);
    G722ModernizedState loudEncoder{};
    g722ModernizedInitEncoder(loudEncoder);
    std::vector<uint8_t> loudCodes(320);
    g722ModernizedEncode(loudEncoder, {loud.data(), 640}, loudCodes.data());
    // What the core decodes with no gain applied, from the same codes; the wrapper's output is
    // divided by this to find the gain used at each sample.
    std::vector<int16_t> plain(640);
    G722ModernizedState plainDecoder{};
    g722ModernizedInitDecoder(plainDecoder);
    g722ModernizedDecode(plainDecoder, {loudCodes.data(), 320}, plain.data(), 1);
    ASSERT_EQ(decoder->decodedSampleCount(loudCodes.data(), 320), 640);
    std::vector<int16_t> out(640);
    decoder->decode(out.data(), loudCodes.data(), 320);
    // Every sample is the core's times 1, 2 or 4, the factor never rising toward the start; the concealer
    // delays the output by 60 samples.
    int32_t previousFactor = 4;
    // Walks from sample 579 down to 0, since 640 outputs less the delay of 60 leave 580 pairs. The
    // factor may stay or fall on the way. A plain 3 against an output of 12 gives 4; an output of
    // 13 would also divide to 4, but then fails the exact product below.
    for (size_t i = 580; i-- > 0;) {
        // A zero sample stays zero under any gain and cannot be divided by, so it tells nothing.
        if (plain[i] == 0)
            continue;
        const int32_t factor = out[i + 60] / plain[i];
        ASSERT_TRUE(factor == 1 || factor == 2 || factor == 4) << i;
        ASSERT_EQ(out[i + 60], plain[i] * factor) << i;
        ASSERT_LE(factor, previousFactor) << i;
        previousFactor = factor;
    }
    // The walk began by allowing 4, so ending below it proves that the gain did back off
    // somewhere.
    EXPECT_LT(previousFactor, 4);
}

// A shift of 31 modulo 32 has no positive 32-bit gain: it codes and decodes as 30 does.
TEST(AudioCodecs, G722ShiftOf31ActsAs30)
{
    const G722::Info info;
    const std::vector<int16_t> input = tone(1000, 16000, 640, 20000);
    std::vector<std::vector<unsigned char>> payloads;
    std::vector<std::vector<int16_t>> outputs;
    // 63 modulo 32 is 31 as well, so both the plain and the wrapped value are compared with 30.
    for (int32_t shift : {30, 31, 63}) {
        CodecOptions options;
        options.g722ShiftValue = shift;
        qor::auto_ptr<Rtp::Bridge::IAudioEncoder> encoder = info.createEncoder(options);
        qor::auto_ptr<Rtp::Bridge::IAudioDecoder> decoder = info.createDecoder(options);
        std::vector<unsigned char> payload(320);
        std::vector<int16_t> output(640);
        // Two packets through the same coder pair, so the state carried from the first to the
        // second is compared too.
        for (int32_t p = 0; p < 2; ++p) {
            ASSERT_EQ(encoder->encode(payload.data() + 160 * p, input.data() + 320 * p), 160);
            decoder->decode(output.data() + 320 * p, payload.data() + 160 * p, 160);
        }
        payloads.push_back(payload);
        outputs.push_back(output);
    }
    EXPECT_EQ(payloads[1], payloads[0]);
    EXPECT_EQ(payloads[2], payloads[0]);
    EXPECT_EQ(outputs[1], outputs[0]);
    EXPECT_EQ(outputs[2], outputs[0]);
    // Guards the comparisons above: outputs made up of zeros would be equal as well and prove
    // nothing.
    EXPECT_NE(std::count(outputs[0].begin(), outputs[0].end(), int16_t(0)), 640);
}

// spandsp's G.722 coder at 64 kbit/s, 16 kHz samples, as a peer's: samples to codes and codes to samples.
std::vector<uint8_t> spandspEncodeG722(const std::vector<int16_t>& samples)
{
    // A null state makes spandsp allocate one, which the matching free call below releases.
    g722_encode_state_t* state = g722_encode_init(nullptr, 64000, 0);
    std::vector<uint8_t> codes(samples.size() / 2);
    // The buffer is cut to what the coder reports as written, one byte for two samples at this
    // rate.
    codes.resize(size_t(g722_encode(state, codes.data(), samples.data(), int(samples.size()))));
    g722_encode_free(state);
    return codes;
}

std::vector<int16_t> spandspDecodeG722(const std::vector<uint8_t>& codes)
{
    g722_decode_state_t* state = g722_decode_init(nullptr, 64000, 0);
    std::vector<int16_t> samples(codes.size() * 2);
    samples.resize(size_t(g722_decode(state, samples.data(), codes.data(), int(codes.size()))));
    g722_decode_free(state);
    return samples;
}

// Our G.722 as the far end hears it and as we hear the far end, through the wrappers: a 1 kHz tone from -30 to -3
// dBFS that our encoder codes and libavcodec's and spandsp's decoders decode, and that theirs code and ours decodes,
// keeps its level within 1 dB and is not clipped; each core with the shift an account gives it (the integer core's
// 1 makes up for its doubled sub-band signals).
TEST(AudioCodecs, G722KeepsTheLevelWithOtherImplementations)
{
    // One core with its shift; an empty shift leaves the default of the options in force.
    struct Core
    {
        Rtp::G722Implementation implementation;
        std::optional<int32_t> shift;
    };
    const Core cores[] = {{Rtp::G722Implementation::ReferenceModernized, {}},
                          {Rtp::G722Implementation::Reference, {}},
                          {Rtp::G722Implementation::Original, 1}};
    const G722::Info info;
    // Two seconds; the level is read after the first 100 ms, over whole periods.
    constexpr int32_t rate = 16000;
    constexpr int32_t length = 2 * rate;
    constexpr size_t settled = rate / 10;
    const auto levelOf = [](const std::vector<int16_t>& samples) {
        // At most one second is measured: 16000 samples are 1000 periods of 16 samples each. The
        // subtraction is unsigned and needs at least 1760 samples, which the size check in the
        // loop below assures before this is called.
        const size_t count = std::min<size_t>(samples.size() - settled - 160, rate);
        return 20 * std::log10(rtp_test::toneAmplitude(samples.data() + settled, count, rate, 1000) / 32768);
    };
    const auto peakOf = [](const std::vector<int16_t>& samples) {
        int32_t peak = 0;
        // Widened to 32 bits before abs, so that -32768 gives 32768 and counts as clipped.
        for (const int16_t sample : samples)
            peak = std::max(peak, std::abs(int32_t(sample)));
        return peak;
    };
    for (const Core& core : cores) {
        CodecOptions options;
        options.g722Implementation = core.implementation;
        if (core.shift)
            options.g722ShiftValue = *core.shift;
        for (const double dbfs : {-30.0, -24.0, -18.0, -12.0, -6.0, -3.0}) {
            SCOPED_TRACE(::testing::Message() << int(core.implementation) << " at " << dbfs << " dBFS");
            // The level in dBFS is turned into an amplitude: -6 gives 32768 * 10^(-0.3), about
            // 16423.
            const std::vector<int16_t> input = tone(1000, rate, length, 32768 * std::pow(10, dbfs / 20));
            qor::auto_ptr<Rtp::Bridge::IAudioEncoder> encoder = info.createEncoder(options);
            const int32_t packet = encoder->samplesPerPacket();
            std::vector<uint8_t> ours;
            // Whole packets only. The encode call is an argument of the insert, so it has filled
            // the payload before the bytes are copied.
            for (int32_t at = 0; at + packet <= length; at += packet) {
                unsigned char payload[320];
                ours.insert(ours.end(), payload, payload + encoder->encode(payload, input.data() + at));
            }
            // Each stream gets a decoder of its own, since state left from another path would
            // colour its start. The codes go in as 20 ms packets, 160 bytes giving 320 samples.
            const auto decodedByUs = [&](const std::vector<uint8_t>& codes) {
                qor::auto_ptr<Rtp::Bridge::IAudioDecoder> decoder = info.createDecoder(options);
                std::vector<int16_t> out(codes.size() * 2);
                for (size_t at = 0; at + 160 <= codes.size(); at += 160)
                    decoder->decode(out.data() + 2 * at, codes.data() + at, 160);
                return out;
            };
            // The four directions: our codes in both foreign decoders, and both foreign encoders'
            // codes in ours. An error that our encoder and decoder shared would cancel out in a
            // round trip through our own code.
            const std::vector<std::pair<const char*, std::vector<int16_t>>> heard = {
                {"ours to libavcodec", rtp_test::avcodecDecodeG722(ours)},
                {"ours to spandsp", spandspDecodeG722(ours)},
                {"libavcodec to ours", decodedByUs(rtp_test::avcodecEncodeG722(input))},
                {"spandsp to ours", decodedByUs(spandspEncodeG722(input))},
            };
            for (const auto& [path, samples] : heard) {
                // Has to stop the test before the level is read, because that relies on more
                // samples than its skipped start.
                ASSERT_GT(samples.size(), size_t(rate)) << path;
                EXPECT_NEAR(levelOf(samples), dbfs, 1.0) << path;
                EXPECT_LT(peakOf(samples), 32767) << path << ": clipped";
            }
        }
    }
}

TEST(AudioCodecs, PacketisationFollowsThePacketTime)
{
    // Each codec fits the packet time to its frames in its own way. GSM rounds to the nearest 20
    // ms frame with ties going down, so 30 gives one frame and 31 gives two. G.729 takes 25 up to
    // three 10 ms frames. AMR-WB rounds down, so 39 is one frame and 40 is two. A time of 0 still
    // gives one frame where it is listed.
    const struct
    {
        int32_t identifier, packetTime, samples, maximumPayload;
    } cases[] = {
        {0, 20, 160, 160},     {8, 30, 240, 240},   {3, 20, 160, 33},     {3, 30, 160, 33},     {3, 31, 320, 66},
        {3, 50, 320, 66},      {3, 10, 160, 33},    {103, 30, 320, 1460}, {103, 50, 640, 1460}, {103, 15, 160, 1460},
        {103, 100, 960, 1460}, {102, 20, 160, 38},  {102, 30, 240, 50},   {9, 20, 320, 160},    {9, 30, 480, 240},
        {18, 25, 240, 30},     {18, 10, 80, 10},    {18, 20, 160, 20},    {18, 0, 80, 10},      {107, 20, 320, 71},
        {107, 39, 320, 71},    {107, 40, 640, 141}, {107, 0, 320, 71},
    };
    for (const auto& c : cases) {
        CodecOptions options;
        options.packetTime = c.packetTime;
        qor::auto_ptr<Rtp::Bridge::IAudioEncoder> encoder = createAudioCodecInfo(c.identifier)->createEncoder(options);
        EXPECT_EQ(encoder->samplesPerPacket(), c.samples) << c.identifier << " " << c.packetTime;
        EXPECT_EQ(encoder->maximumPayloadSize(), c.maximumPayload) << c.identifier << " " << c.packetTime;
    }
    const Opus::Info opus;
    // Opus takes the longest of 10, 20, 40 and 60 ms that does not exceed the time asked for, and
    // 10 when none fits: 45 becomes 40, 61 becomes 60 and 0 becomes 10.
    const int32_t times[][2] = {{30, 20}, {50, 40}, {10, 10}, {15, 10}, {45, 40}, {61, 60}, {0, 10}};
    for (const auto& t : times)
        EXPECT_EQ(opus.adjustPacketTime(t[0]), t[1]) << t[0];
    // With no transmission unit to derive a limit from, the payload limit is a fixed 4056 bytes
    // instead of the 1460 seen with the defaults.
    CodecOptions noMtu;
    noMtu.maximumTransmissionUnit = 0;
    EXPECT_EQ(opus.createEncoder(noMtu)->maximumPayloadSize(), 4056);
}

TEST(AudioCodecs, PcmaCodesAgainstTheRule)
{
    // The sign changes at -8, not at 0: -7 still gets the code of zero, and -8 is the first to get
    // a code with the top bit clear.
    EXPECT_EQ(PCMA::encodeSample(-7), 0xD5);
    EXPECT_EQ(PCMA::encodeSample(-8), 0x55);
    EXPECT_EQ(PCMA::encodeSample(0), 0xD5);
    std::ifstream file(std::string(qor::test::repository_root()) + "/lindavo/tests/data/codecs/pcma_encode_all.bin",
                       std::ios::binary);
    const std::vector<unsigned char> expected{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // A missing file reads as empty and stops here, before the loop indexes the table.
    ASSERT_EQ(expected.size(), 65536u);
    // The table is ordered by the sample's 16-bit pattern, so entry 32768 belongs to -32768 and
    // entry 65535 to -1.
    for (int32_t pattern = 0; pattern < 65536; ++pattern)
        ASSERT_EQ(PCMA::encodeSample(int16_t(uint16_t(pattern))), expected[size_t(pattern)]) << pattern;
    int32_t smallest = 32767, largest = 0;
    // For each code the top bit must agree with the sample's sign, and coding the decoded sample
    // must give the same code back.
    for (int32_t code = 0; code < 256; ++code) {
        const int16_t sample = PCMA::decodeSample((unsigned char)code);
        EXPECT_EQ(sample > 0, (code & 0x80) != 0) << code;
        smallest = std::min(smallest, std::abs(int32_t(sample)));
        largest = std::max(largest, std::abs(int32_t(sample)));
        EXPECT_EQ(PCMA::encodeSample(sample), code) << code;
    }
    // A-law has no level for silence: the quietest codes decode to 8 and -8.
    EXPECT_EQ(smallest, 8);
    EXPECT_EQ(largest, 32256);
}

// Decodes one code without the concealer, as the undelayed reference for the wrapper's output.
// Identifier 0 is mu-law; any other value is taken as A-law.
int16_t g711Decode(int32_t identifier, unsigned char code)
{
    int16_t sample = 0;
    if (identifier == 0)
        g711UlawDecode(&code, &sample, 1);
    else
        sample = PCMA::decodeSample(code);
    return sample;
}

TEST(AudioCodecs, PcmaDecodesLikeSpandsp)
{
    for (int32_t code = 0; code < 256; ++code)
        ASSERT_EQ(PCMA::decodeSample((unsigned char)code), alaw_to_linear(uint8_t(code))) << code;
}

// The G.711 and GSM decoders embed the concealer: their output lags by 30 samples at 8000 Hz.
TEST(AudioCodecs, ConcealingDecodersLagAndConceal)
{
    CodecOptions options;
    for (int32_t identifier : {0, 8}) {
        qor::auto_ptr<AudioInfo> info = createAudioCodecInfo(identifier);
        qor::auto_ptr<Rtp::Bridge::IAudioEncoder> encoder = info->createEncoder(options);
        qor::auto_ptr<Rtp::Bridge::IAudioDecoder> decoder = info->createDecoder(options);
        // 400 Hz at 8000 samples a second repeats every 20 samples, so each packet of 160 holds
        // eight whole periods.
        const std::vector<int16_t> input = tone(400, 8000, 160 * 4);
        std::vector<int16_t> output(input.size());
        std::vector<int16_t> direct(input.size());
        for (int32_t p = 0; p < 4; ++p) {
            unsigned char payload[160];
            ASSERT_EQ(encoder->encode(payload, input.data() + 160 * p), 160);
            ASSERT_EQ(decoder->decodedSampleCount(payload, 160), 160);
            decoder->decode(output.data() + 160 * p, payload, 160);
            for (int32_t i = 0; i < 160; ++i)
                direct[size_t(160 * p + i)] = g711Decode(identifier, payload[i]);
        }
        // Starts at 30, since the outputs before that come from the delay line and have no decoded
        // sample to match.
        for (size_t i = 30; i < output.size(); ++i)
            ASSERT_EQ(output[i], direct[i - 30]) << identifier << " " << i;
        std::vector<int16_t> concealed(160);
        // The return value says whether the length could be concealed: 160 samples can, 120 are
        // refused.
        EXPECT_TRUE(decoder->conceal(concealed.data(), 160));
        EXPECT_FALSE(decoder->conceal(concealed.data(), 120));
        // Silence would give a share of 0, so this demands that the concealer carries the tone on.
        EXPECT_GT(toneShare(concealed.data(), 160, 400, 8000), 0.5) << identifier;
    }
}

TEST(AudioCodecs, GsmCodesAToneInWholeFrames)
{
    CodecOptions options;
    // 50 ms is not a whole number of 20 ms frames. It yields two frames, 320 samples in 66 bytes.
    options.packetTime = 50;
    const GSM::Info info;
    qor::auto_ptr<Rtp::Bridge::IAudioEncoder> encoder = info.createEncoder(options);
    // The clone must keep the two-frame shape, which comes from the options given to the encoder
    // it was made from.
    qor::auto_ptr<Rtp::Bridge::IAudioEncoder> copy = encoder->clone();
    EXPECT_EQ(copy->samplesPerPacket(), 320);
    qor::auto_ptr<Rtp::Bridge::IAudioDecoder> decoder = info.createDecoder(options);
    const std::vector<int16_t> input = tone(500, 8000, 320 * 5);
    std::vector<int16_t> output(input.size());
    for (int32_t p = 0; p < 5; ++p) {
        unsigned char payload[67] = {};
        ASSERT_EQ(encoder->encode(payload, input.data() + 320 * p), 66);
        // A byte beyond the last whole frame is ignored.
        ASSERT_EQ(decoder->decodedSampleCount(payload, 67), 320);
        decoder->decode(output.data() + 320 * p, payload, 67);
    }
    // Measured over the last three packets, which leaves out the codec's start and the concealer's
    // delay.
    EXPECT_GT(toneShare(output.data() + 640, 960, 500, 8000), 0.8);
    // One byte less than a frame gives no samples, and with a null payload the length alone has to
    // decide this.
    EXPECT_EQ(decoder->decodedSampleCount(nullptr, 32), 0);
    std::vector<int16_t> concealed(320);
    EXPECT_TRUE(decoder->conceal(concealed.data(), 320));
}

// The peer's audio line with one payload and its fmtp, if any.
qor::sdp::media_description theirLine(const char* payload, const char* rtpmap, const char* fmtp)
{
    qor::sdp::media_description line;
    line.line.media = "audio";
    line.line.proto = "RTP/AVP";
    line.line.formats.push_back(payload);
    line.attributes.rtpmap.set(payload, rtpmap);
    // With no fmtp the attribute stays unset rather than set to an empty text, so the codecs can
    // be tested on a line that lacks it.
    if (fmtp)
        line.attributes.fmtp.set(payload, fmtp);
    return line;
}

// The peer's payload number is 111 while ours is 103, so the parameters have to be found by the
// number on the peer's line.
qor::sdp::media_description opusLine(const char* fmtp)
{
    return theirLine("111", "opus/48000/2", fmtp);
}

// First the parameters we write for our own settings, then what the peer's parameters do to ours.
TEST(AudioCodecs, OpusFmtpBothWays)
{
    const Opus::Info info;
    CodecOptions options;
    options.opus.bandwidth = 16000;
    options.opus.setBitRate = true;
    options.opus.bitRate = 32000;
    options.opus.useInbandFec = true;
    options.opus.useVbr = false;
    qor::sdp::media_description ours;
    info.writeOurFormat(ours, "103", options);
    EXPECT_EQ(text(ours.attributes.fmtp.find("103")),
              "maxplaybackrate=16000;maxaveragebitrate=32000;useinbandfec=1;cbr=1");

    // A peer's playback rate can lower our bandwidth but not raise it: 12000 turns 48000 into
    // 16000, the next rate up, and leaves 8000 alone. An unreadable rate changes nothing, and the
    // older bandwidth name counts when no playback rate is given. A bit rate of 0 in a row means
    // that none was taken over, as for 600000, above the 510000 that Opus allows.
    const struct
    {
        const char* fmtp;
        int32_t bandwidthBefore, bandwidthAfter, bitRate;
        bool fec, dtx, vbr;
    } cases[] = {
        {"maxplaybackrate=12000", 48000, 16000, 0, false, false, true},
        {"maxplaybackrate=12000", 8000, 8000, 0, false, false, true},
        {"maxplaybackrate=abc", 48000, 48000, 0, false, false, true},
        {"maxcodedaudiobandwidth=NB", 48000, 8000, 0, false, false, true},
        {"maxplaybackrate=48000;maxcodedaudiobandwidth=nb", 48000, 48000, 0, false, false, true},
        {"maxaveragebitrate=24000;useinbandfec=1;usedtx=1;cbr=1", 48000, 48000, 24000, true, true, false},
        {"maxaveragebitrate=600000;useinbandfec=0", 48000, 48000, 0, false, false, true},
        {nullptr, 16000, 16000, 0, false, false, true},
    };
    for (const auto& c : cases) {
        CodecOptions theirs;
        theirs.opus.bandwidth = c.bandwidthBefore;
        // Both switches start on, so a peer that does not ask for them has to turn them off.
        theirs.opus.useInbandFec = true;
        theirs.opus.useDtx = true;
        info.readTheirFormat(opusLine(c.fmtp), "111", theirs);
        const std::string name = c.fmtp ? c.fmtp : "(none)";
        EXPECT_EQ(theirs.opus.bandwidth, c.bandwidthAfter) << name;
        EXPECT_EQ(theirs.opus.setBitRate, c.bitRate != 0) << name;
        if (c.bitRate != 0) {
            EXPECT_EQ(theirs.opus.bitRate, c.bitRate) << name;
        }
        EXPECT_EQ(theirs.opus.useInbandFec, c.fec) << name;
        EXPECT_EQ(theirs.opus.useDtx, c.dtx) << name;
        EXPECT_EQ(theirs.opus.useVbr, c.vbr) << name;
    }
}

// One stream through one decoder: a clone codes along to show that it behaves alike, and one
// packet is withheld so that its successor has to restore it.
TEST(AudioCodecs, OpusCodesConcealsAndRecoversFromFec)
{
    const Opus::Info info;
    CodecOptions options;
    options.opus.bandwidth = 16000;
    // The encoder spends bits on recovery data when it is told to expect loss and has a bit rate
    // that leaves room, hence all the settings here.
    options.opus.useInbandFec = true;
    options.opus.expectedPacketLoss = 20;
    options.opus.setBitRate = true;
    options.opus.bitRate = 32000;
    qor::auto_ptr<Rtp::Bridge::IAudioEncoder> encoder = info.createEncoder(options);
    // Cloned before the first packet, so both encoders start from the same point and must give
    // equal lengths throughout.
    qor::auto_ptr<Rtp::Bridge::IAudioEncoder> copy = encoder->clone();
    qor::auto_ptr<Rtp::Bridge::IAudioDecoder> decoder = info.createDecoder(options);
    ASSERT_EQ(encoder->samplesPerPacket(), 320);
    const std::vector<int16_t> input = tone(600, 16000, 320 * 20);
    std::vector<int16_t> output(320);
    std::vector<unsigned char> payload(size_t(encoder->maximumPayloadSize()));
    double share = 0;
    for (int32_t p = 0; p < 20; ++p) {
        const int32_t length = encoder->encode(payload.data(), input.data() + 320 * p);
        ASSERT_GT(length, 4);
        ASSERT_EQ(copy->encode(payload.data(), input.data() + 320 * p), length) << "the clone codes alike";
        // Both encoders have already coded this packet and the decoder does not see it, so the
        // recovery data in packet 16 describes it.
        if (p == 15) {
            // This packet is lost: the next one's FEC data recovers it.
            continue;
        }
        ASSERT_EQ(decoder->decodedSampleCount(payload.data(), length), 320);
        // The recovery data fills the gap of packet 15 and so has to be decoded before packet 16
        // itself: the decoder's state moves forward in the order of the sound.
        if (p == 16) {
            ASSERT_EQ(decoder->fecSampleCount(payload.data(), length), 320);
            EXPECT_TRUE(decoder->decodeFec(output.data(), payload.data(), length));
        }
        decoder->decode(output.data(), payload.data(), length);
        // The best share from packet 10 on is kept, which leaves the encoder and decoder time to
        // settle.
        if (p >= 10)
            share = std::max(share, toneShare(output.data(), 320, 600, 16000));
    }
    EXPECT_GT(share, 0.8);
    EXPECT_TRUE(decoder->conceal(output.data(), 320));
    // The first byte announces 20 ms frames with a count to follow, and the second byte's low six
    // bits give 63 frames. That is 1260 ms, beyond the 120 ms an Opus packet may last, so the
    // packet is invalid.
    const unsigned char garbage[] = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(decoder->decodedSampleCount(garbage, 3), 0);
    EXPECT_EQ(decoder->decodedSampleCount(garbage, 0), 0);
    EXPECT_FALSE(decoder->decodeFec(output.data(), garbage, 3));
}
TEST(AudioCodecs, IlbcModeFromBothSides)
{
    const ILBCA::Info info;
    // Our own line: 25 ms lies between the two iLBC frame lengths and is announced as the shorter
    // mode.
    for (const auto& [packetTime, fmtp] :
         {std::pair{20, "mode=20"}, std::pair{30, "mode=30"}, std::pair{25, "mode=20"}}) {
        CodecOptions options;
        options.packetTime = packetTime;
        qor::sdp::media_description ours;
        info.writeOurFormat(ours, "102", options);
        EXPECT_EQ(text(ours.attributes.fmtp.find("102")), fmtp) << packetTime;
    }
    // A valid mode from the peer beats its packet time. Without one, 25 ms and more, a missing or
    // an unreadable time mean 30, while 24 means 20. The longer mode of the two sides wins, as in
    // the last row, where our 40 counts as 30 against the peer's 20.
    const struct
    {
        int32_t ours;
        const char* mode;
        const char* ptime;
        int32_t result;
    } cases[] = {
        {20, nullptr, "25", 30},   {20, nullptr, "24", 20},   {20, nullptr, nullptr, 30}, {20, nullptr, "x", 30},
        {20, "mode=20", "30", 20}, {20, "mode=30", "20", 30}, {20, "mode=25", "20", 20},  {40, "mode=20", nullptr, 30},
    };
    for (const auto& c : cases) {
        qor::sdp::media_description theirs;
        theirs.line.media = "audio";
        theirs.line.proto = "RTP/AVP";
        theirs.line.formats.push_back("97");
        theirs.attributes.rtpmap.set("97", "iLBC/8000");
        if (c.mode)
            theirs.attributes.fmtp.set("97", c.mode);
        if (c.ptime)
            theirs.attributes.ptime = c.ptime;
        CodecOptions options;
        options.packetTime = c.ours;
        info.readTheirFormat(theirs, "97", options);
        EXPECT_EQ(options.packetTime, c.result)
            << c.ours << " " << (c.mode ? c.mode : "-") << " " << (c.ptime ? c.ptime : "-");
    }
}

TEST(AudioCodecs, IlbcCodesAToneInBothModes)
{
    const ILBCA::Info info;
    // A packet is one frame: 160 samples in 38 bytes for 20 ms, or 240 samples in 50 bytes for 30
    // ms.
    for (const auto& [packetTime, samples, bytes] : {std::tuple{20, 160, 38}, std::tuple{30, 240, 50}}) {
        CodecOptions options;
        options.packetTime = packetTime;
        qor::auto_ptr<Rtp::Bridge::IAudioEncoder> encoder = info.createEncoder(options);
        qor::auto_ptr<Rtp::Bridge::IAudioEncoder> copy = encoder->clone();
        EXPECT_EQ(copy->samplesPerPacket(), samples);
        qor::auto_ptr<Rtp::Bridge::IAudioDecoder> decoder = info.createDecoder(options);
        const std::vector<int16_t> input = tone(450, 8000, samples * 10);
        std::vector<int16_t> output(input.size());
        for (int32_t p = 0; p < 10; ++p) {
            unsigned char payload[51] = {};
            ASSERT_EQ(encoder->encode(payload, input.data() + samples * p), bytes);
            // One byte beyond the frame must not change the sample count; the buffer has a 51st
            // byte so that the longer mode can be tried in this way too.
            ASSERT_EQ(decoder->decodedSampleCount(payload, bytes + 1), samples);
            decoder->decode(output.data() + samples * p, payload, bytes + 1);
        }
        // The first four packets are left to the codec's start; the share is taken over the
        // remaining six.
        EXPECT_GT(toneShare(output.data() + samples * 4, samples * 6, 450, 8000), 0.8) << packetTime;
        EXPECT_EQ(decoder->decodedSampleCount(nullptr, bytes - 1), 0);
        std::vector<int16_t> concealed(static_cast<size_t>(samples));
        EXPECT_TRUE(decoder->conceal(concealed.data(), samples));
    }
}

// Our GSM packets of one and two frames and our iLBC frames of both modes decode in libavcodec's own decoders
// to the tone that was sent.
TEST(AudioCodecs, GsmAndIlbcPacketsDecodeInLibavcodec)
{
    // An iLBC packet does not state its mode, so libavcodec is given the block size: 38 or 50
    // bytes. The GSM rows need none, and the 66-byte one shows whether both frames of a packet are
    // read.
    const struct
    {
        int32_t identifier, packetTime, bytes;
        const char* decoder;
        int32_t blockAlign;
    } cases[] = {{3, 20, 33, "gsm", 0}, {3, 40, 66, "gsm", 0}, {102, 20, 38, "ilbc", 38}, {102, 30, 50, "ilbc", 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.decoder) + " " + std::to_string(c.packetTime));
        CodecOptions options;
        options.packetTime = c.packetTime;
        qor::auto_ptr<Rtp::Bridge::IAudioEncoder> encoder = createAudioCodecInfo(c.identifier)->createEncoder(options);
        const int32_t samples = encoder->samplesPerPacket();
        const std::vector<int16_t> input = tone(440, 8000, 8000);
        std::vector<std::vector<uint8_t>> packets;
        // Whole packets only: 8000 samples give 33 packets of 240, and the last 80 samples are
        // left out.
        for (int32_t at = 0; at + samples <= int32_t(input.size()); at += samples) {
            std::vector<uint8_t> payload(size_t(encoder->maximumPayloadSize()));
            ASSERT_EQ(encoder->encode(payload.data(), input.data() + at), c.bytes);
            // The buffer had the maximum size; libavcodec must get just the bytes that were coded.
            payload.resize(size_t(c.bytes));
            packets.push_back(std::move(payload));
        }
        const std::vector<int16_t> decoded = rtp_test::avcodecDecode(c.decoder, 8000, packets, c.blockAlign);
        // Equal counts show that no frame of any packet was skipped; the pitch alone would not
        // tell.
        ASSERT_EQ(decoded.size(), packets.size() * size_t(samples));
        EXPECT_NEAR(rtp_test::peakFrequency(decoded.data() + 800, decoded.size() - 800, 8000), 440, 3);
        EXPECT_GT(toneShare(decoded.data() + 800, int32_t(decoded.size()) - 800, 440, 8000), 0.8);
    }
}

// The packets are the core's frames back to back; a shorter remainder is ignored and losses are concealed per frame.
TEST(AudioCodecs, G729aWrappersRunTheCoreFrameByFrame)
{
    const G729a::Info info;
    CodecOptions options;
    options.packetTime = 30;
    qor::sdp::media_description ours;
    info.writeOurFormat(ours, "18", options);
    // The line states that no Annex B frames are used, the silence and comfort-noise part of
    // G.729.
    EXPECT_EQ(text(ours.attributes.fmtp.find("18")), "annexb=no");

    qor::auto_ptr<Rtp::Bridge::IAudioEncoder> encoder = info.createEncoder(options);
    qor::auto_ptr<Rtp::Bridge::IAudioDecoder> decoder = info.createDecoder(options);
    ASSERT_EQ(encoder->samplesPerPacket(), 240);
    const std::vector<int16_t> input = tone(440, 8000, 240 * 8);
    // The core's encoder and decoder each get their own context and step through the same frames
    // as the wrappers, three 10 ms frames to a packet of 30 bytes.
    G729aContext coreEncoder;
    g729aInitEncoder(coreEncoder);
    G729aContext coreDecoder;
    g729aInitDecoder(coreDecoder);
    std::vector<int16_t> output(input.size());
    for (size_t p = 0; p < 8; ++p) {
        unsigned char payload[32] = {};
        ASSERT_EQ(encoder->encode(payload, input.data() + 240 * p), 30);
        uint8_t frame[10];
        int16_t direct[80];
        int16_t* out = output.data() + 240 * p;
        for (size_t f = 0; f < 3; ++f) {
            g729aEncodeFrame(input.data() + 240 * p + 80 * f, frame, coreEncoder);
            ASSERT_TRUE(std::equal(frame, frame + 10, payload + 10 * f)) << p << " " << f;
            // Packet 5 counts as lost. The core conceals its three frames one by one, as the
            // wrapper must below, so both decoders reach packet 6 in the same state. The encoders
            // do code it, which keeps them in step as well.
            if (p == 5)
                g729aConcealFrame(direct, coreDecoder);
            else
                g729aDecodeFrame(frame, direct, coreDecoder);
            std::copy(direct, direct + 80, output.begin() + long(240 * p + 80 * f));
        }
        // Two trailing bytes, as of a comfort-noise frame, add nothing.
        std::vector<int16_t> decoded(240);
        ASSERT_EQ(decoder->decodedSampleCount(payload, 32), 240);
        if (p == 5)
            EXPECT_TRUE(decoder->conceal(decoded.data(), 240));
        else
            decoder->decode(decoded.data(), payload, 32);
        // Compared for each packet, so the two packets after the loss also prove that the
        // wrapper's state came through the concealment unchanged from the core's.
        ASSERT_TRUE(std::equal(decoded.begin(), decoded.end(), out)) << p;
    }
    EXPECT_GT(toneShare(output.data() + 240 * 6, 480, 440, 8000), 0.5);

    // The encoder has coded eight packets by now, yet its clone must match a newly initialised
    // core. A G.729 clone starts over, while a G.722 clone continues.
    qor::auto_ptr<Rtp::Bridge::IAudioEncoder> copy = encoder->clone();
    G729aContext fresh;
    g729aInitEncoder(fresh);
    unsigned char payload[30];
    uint8_t frame[10];
    ASSERT_EQ(copy->encode(payload, input.data()), 30);
    g729aEncodeFrame(input.data(), frame, fresh);
    EXPECT_TRUE(std::equal(frame, frame + 10, payload));
}

TEST(AudioCodecs, AmrwbFmtpChoosesThePackingAndRefusesWhatItCannotDo)
{
    const Amrwb::Info info;
    CodecOptions options;
    qor::sdp::media_description ours;
    // Our line states the packing in both cases and allows no redundant frames.
    options.amrwbOctetAligned = true;
    info.writeOurFormat(ours, "107", options);
    EXPECT_EQ(text(ours.attributes.fmtp.find("107")), "octet-align=1;max-red=0");
    options.amrwbOctetAligned = false;
    info.writeOurFormat(ours, "107", options);
    EXPECT_EQ(text(ours.attributes.fmtp.find("107")), "octet-align=0;max-red=0");

    // A mode set is accepted when it lists all nine modes, and refused as a subset, even when that
    // is just mode 8. CRC and robust sorting are refused when switched on, interleaving by its
    // mere presence. Parameter names are read without regard to case, and an alignment other than
    // 1 means bandwidth-efficient.
    const struct
    {
        const char* fmtp;
        bool octetAligned;
        const char* name;
    } cases[] = {
        {nullptr, false, "AMR-WB/16000"},
        {"octet-align=1", true, "AMR-WB/16000"},
        {"OCTET-ALIGN=1; mode-set=0,1,2,3,4,5,6,7,8; crc=0; robust-sorting=0", true, "AMR-WB/16000"},
        {"octet-align=0", false, "AMR-WB/16000"},
        {"octet-align=2", false, "AMR-WB/16000"},
        {"mode-set=8", false, "AMR-WB/16000/Unsupported"},
        {"octet-align=1;mode-set=0,1,2", true, "AMR-WB/16000/Unsupported"},
        {"octet-align=1;crc=1", true, "AMR-WB/16000/Unsupported"},
        {"robust-sorting=1", false, "AMR-WB/16000/Unsupported"},
        {"octet-align=1;interleaving=0", true, "AMR-WB/16000/Unsupported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fmtp ? c.fmtp : "none");
        const qor::sdp::media_description theirs = theirLine("100", "AMR-WB/16000", c.fmtp);
        // Starts from the opposite value, so a row passes when the reader sets the option, not
        // when it leaves it alone.
        options.amrwbOctetAligned = !c.octetAligned;
        info.readTheirFormat(theirs, "100", options);
        EXPECT_EQ(options.amrwbOctetAligned, c.octetAligned);
        // The name goes in as lower case and is rewritten in place: our own spelling when the
        // format fits, with a suffix when it does not.
        qor::string name("amr-wb/16000");
        info.checkTheirFormat(theirs, "100", name);
        EXPECT_EQ(text(name), c.name);
    }
}

// The core's own frames of a tone, and its decoding of them, as the reference for the wrapper.
struct AmrwbReference
{
    // Twelve frames of 320 samples, six packets of two frames; initialised before the constructor
    // body, which sizes the decoded buffer by it.
    std::vector<int16_t> input = tone(1000, 16000, 320 * 12);
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int16_t> decoded;

    AmrwbReference()
    {
        AmrwbEncoderInterface* encoder = amrwbEncoderCreate();
        AmrwbDecoderInterface* decoder = amrwbDecoderCreate();
        decoded.resize(input.size());
        for (size_t f = 0; f < input.size() / 320; ++f) {
            std::vector<int16_t> speech(input.begin() + long(320 * f), input.begin() + long(320 * (f + 1)));
            uint8_t frame[71] = {};
            // The core returns the frame's length, header byte included, and has filled the buffer
            // before the range is copied into the list.
            frames.emplace_back(frame, frame + amrwbEncode(encoder, 8, speech.data(), frame, 0));
            // Frames 6 and 7 are decoded as lost. They are the pair that packet 3 carries when two
            // frames share a packet, the one the wrapper is asked to conceal.
            amrwbDecode(decoder, frame, decoded.data() + 320 * f, f == 6 || f == 7 ? 2 : 0);
        }
        amrwbEncoderDestroy(encoder);
        amrwbDecoderDestroy(decoder);
    }
};

// Both packings carry the core's mode-8 frames two to a packet and decode to the core's output, a lost packet
// concealed frame by frame.
TEST(AudioCodecs, AmrwbPacksTheCoreFramesInBothPackings)
{
    const AmrwbReference reference;
    // A frame is one header byte and 60 bytes for 477 speech bits. The header 0x44 is 0 1000 1 00
    // in binary: no frame follows, type 8, good quality, two padding bits.
    ASSERT_EQ(reference.frames[0].size(), 61u);
    ASSERT_EQ(reference.frames[0][0], 0x44);
    for (const bool octetAligned : {true, false}) {
        SCOPED_TRACE(octetAligned);
        const Amrwb::Info info;
        CodecOptions options;
        options.packetTime = 40;
        options.amrwbOctetAligned = octetAligned;
        qor::auto_ptr<Rtp::Bridge::IAudioEncoder> encoder = info.createEncoder(options);
        qor::auto_ptr<Rtp::Bridge::IAudioDecoder> decoder = info.createDecoder(options);
        std::vector<int16_t> output(reference.input.size());
        for (size_t p = 0; p < reference.input.size() / 640; ++p) {
            std::vector<unsigned char> payload(size_t(encoder->maximumPayloadSize()));
            const int32_t length = encoder->encode(payload.data(), reference.input.data() + 640 * p);
            ASSERT_LE(length, encoder->maximumPayloadSize());
            const std::vector<uint8_t>& first = reference.frames[2 * p];
            const std::vector<uint8_t>& second = reference.frames[2 * p + 1];
            if (octetAligned) {
                // One byte for the mode request, two table entries and two frames of 60 bytes make
                // 123. The first entry is 0xC4, the core's 0x44 with the follow bit set, and the
                // second frame starts at 3 + 60 = 63.
                ASSERT_EQ(length, 123);
                EXPECT_EQ(payload[0], 0xF0);
                EXPECT_EQ(payload[1], 0xC4);
                EXPECT_EQ(payload[2], 0x44);
                EXPECT_TRUE(std::equal(first.begin() + 1, first.end(), payload.begin() + 3));
                EXPECT_TRUE(std::equal(second.begin() + 1, second.end(), payload.begin() + 63));
            } else {
                // CMR 15, entries 1 1000 1 and 0 1000 1, then 2 x 477 bits.
                ASSERT_EQ(length, (4 + 12 + 954 + 7) / 8);
                EXPECT_EQ(payload[0], 0xFC);
                EXPECT_EQ(payload[1], 0x51);
                // After the 16 header bits, both frames' 477 speech bits back to back, then zero padding.
                const auto bit = [](const unsigned char* bytes, int32_t at) {
                    return (bytes[at / 8] >> (7 - at % 8)) & 1;
                };
                // Bits 0 to 476 come from the first frame and the rest from the second; the core's
                // header byte is skipped, since its fields have moved to the table of contents.
                for (int32_t k = 0; k < 954; ++k)
                    ASSERT_EQ(bit(payload.data(), 16 + k), bit((k < 477 ? first : second).data() + 1, k % 477)) << k;
                for (int32_t k = 16 + 954; k < length * 8; ++k)
                    ASSERT_EQ(bit(payload.data(), k), 0) << k;
            }
            // Exactly the packet, so that a read past it shows.
            payload.resize(size_t(length));
            // Tried on a decoder of its own, because the main one must see the same sequence of
            // frames as the reference.
            if (p == 0) {
                // One byte short: the first frame still decodes, the second stays silent.
                qor::auto_ptr<Rtp::Bridge::IAudioDecoder> fresh = info.createDecoder(options);
                std::vector<unsigned char> cut(payload.begin(), payload.end() - 1);
                ASSERT_EQ(fresh->decodedSampleCount(cut.data(), length - 1), 640);
                // Filled with ones, so that the zeros counted below must have been written by the
                // decoder.
                std::vector<int16_t> samples(640, 1);
                fresh->decode(samples.data(), cut.data(), length - 1);
                EXPECT_TRUE(std::equal(samples.begin(), samples.begin() + 320, reference.decoded.begin()));
                EXPECT_EQ(std::count(samples.begin() + 320, samples.end(), int16_t(0)), 320);
            }
            ASSERT_EQ(decoder->decodedSampleCount(payload.data(), length), 640);
            if (p == 3)
                EXPECT_TRUE(decoder->conceal(output.data() + 640 * p, 640));
            else
                decoder->decode(output.data() + 640 * p, payload.data(), length);
        }
        // Compares all six packets at once, the concealed one and those decoded after it included.
        EXPECT_EQ(output, reference.decoded);
        EXPECT_GT(toneShare(output.data() + 640 * 4, 640 * 2, 1000, 16000), 0.5);
    }
}

// The table of contents decides the frame count; a payload too short for its frames never makes the core read past it.
TEST(AudioCodecs, AmrwbDecoderSizesAndBoundsEachPayload)
{
    // One request byte, ten table entries of which nine announce a successor, and ten frames of 60
    // bytes.
    std::vector<unsigned char> tenFrames(1 + 10 + 600, 0);
    tenFrames[0] = 0xF0;
    std::fill(tenFrames.begin() + 1, tenFrames.begin() + 10, (unsigned char)0xC4);
    tenFrames[10] = 0x44;
    // One more entry announces a successor, which makes eleven frames. Ten are accepted and eleven
    // refused, so this pair marks the limit.
    std::vector<unsigned char> elevenFrames(tenFrames);
    elevenFrames[10] = 0xC4;
    elevenFrames[11] = 0x44;
    // The count comes from the table of contents, not from the speech data: a table that breaks
    // off while a successor is announced gives 0, a complete one gives 320 samples per entry even
    // when the frames are cut short. An entry of type 15, as in 0x7C, carries no data and still
    // counts. In the packed form, bits that are all ones announce successors without end.
    const struct
    {
        bool octetAligned;
        std::vector<unsigned char> payload;
        int32_t samples;
    } cases[] = {
        {true, {}, 0},
        {true, {0xF0}, 0},
        {true, {0xF0, 0xC4}, 0},
        {true, {0xF0, 0x7C}, 320},
        {true, {0xF0, 0x44, 1, 2, 3}, 320},
        {true, {0xF0, 0xC4, 0x44}, 640},
        {true, tenFrames, 3200},
        {true, elevenFrames, 0},
        {false, {}, 0},
        {false, {0xF0}, 0},
        {false, {0xF7, 0xC0}, 320},
        {false, {0xFC, 0x51, 0x00}, 640},
        {false, {0xFF, 0xFF}, 0},
        {false, std::vector<unsigned char>(70, 0xFF), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.payload) + (c.octetAligned ? " octet-aligned" : ""));
        CodecOptions options;
        options.amrwbOctetAligned = c.octetAligned;
        qor::auto_ptr<Rtp::Bridge::IAudioDecoder> decoder = Amrwb::Info().createDecoder(options);
        const int32_t length = int32_t(c.payload.size());
        ASSERT_EQ(decoder->decodedSampleCount(c.payload.data(), length), c.samples);
        // The fill value marks samples the decoder did not write. With a count of 0 the buffer is
        // empty and the decoder must leave it untouched.
        std::vector<int16_t> samples(size_t(c.samples), 0x5555);
        decoder->decode(samples.data(), c.payload.data(), length);
        // Frames that could not be decoded are silent, never left as they were.
        for (int16_t sample : samples)
            ASSERT_NE(sample, 0x5555);
    }
}

TEST(AudioCodecs, AmrwbCloneStartsAFreshCoderOfTheSameShape)
{
    const AmrwbReference reference;
    for (const bool octetAligned : {true, false}) {
        CodecOptions options;
        // Three frames of 20 ms: 960 samples, and a maximum of 1 + 3 * 70 = 211 bytes.
        options.packetTime = 60;
        options.amrwbOctetAligned = octetAligned;
        qor::auto_ptr<Rtp::Bridge::IAudioEncoder> encoder = Amrwb::Info().createEncoder(options);
        std::vector<unsigned char> first(size_t(encoder->maximumPayloadSize()));
        std::vector<unsigned char> again(first.size());
        const int32_t length = encoder->encode(first.data(), reference.input.data());
        // Moves the encoder on by another packet, so a clone that took over its state would code
        // the first packet differently and be noticed.
        encoder->encode(again.data(), reference.input.data() + 960);
        qor::auto_ptr<Rtp::Bridge::IAudioEncoder> copy = encoder->clone();
        EXPECT_EQ(copy->samplesPerPacket(), 960);
        EXPECT_EQ(copy->maximumPayloadSize(), 211);
        EXPECT_EQ(copy->encode(again.data(), reference.input.data()), length);
        // Whole buffers are compared, so the clone has overwritten what the second packet left
        // there.
        EXPECT_EQ(first, again) << octetAligned;
    }
}

// tshark's AMR dissector, told the packing, reads our packets as two mode-8 frames, F set on the first only.
TEST(AudioCodecs, AmrwbPacketsDissectInTshark)
{
    const AmrwbReference reference;
    for (const bool octetAligned : {true, false}) {
        SCOPED_TRACE(octetAligned);
        CodecOptions options;
        options.packetTime = 40;
        options.amrwbOctetAligned = octetAligned;
        qor::auto_ptr<Rtp::Bridge::IAudioEncoder> encoder = Amrwb::Info().createEncoder(options);
        std::vector<std::string> datagrams;
        // A 12-byte RTP header written by hand: version 2, payload type 97, the packet's number,
        // and a timestamp that grows by 640, the samples in 40 ms at 16000 Hz. Packet 2 has 1280,
        // the bytes 5 and 0.
        for (uint8_t p = 0; p < 3; ++p) {
            std::string packet = {char(0x80),    97, 0, char(p), 0,   0, char(p * 640 >> 8),
                                  char(p * 640), 0,  0, 0x12,    0x34};
            std::vector<unsigned char> payload(size_t(encoder->maximumPayloadSize()));
            const int32_t length = encoder->encode(payload.data(), reference.input.data() + 640 * p);
            packet.append(payload.begin(), payload.begin() + length);
            datagrams.push_back(packet);
        }
        qor::test::temp_folder folder;
        folder.write("amrwb.pcap", qor::test::udp_capture_file(datagrams, 5004));
        const std::string packing = octetAligned ? "RFC 3267 octet aligned" : "RFC 3267 BW-efficient";
        // Neither the port nor the dynamic payload type says what it carries, so both mappings are
        // given on the command line. The packing cannot be read from the packet either and is set
        // as a preference. All occurrences are printed, since the table fields come once per
        // frame.
        ASSERT_EQ(qor::test::run_program({"tshark",
                                          "-r",
                                          folder.path("amrwb.pcap"),
                                          "-d",
                                          "udp.port==5004,rtp",
                                          "-d",
                                          "rtp.pt==97,amr",
                                          "-o",
                                          "amr.mode:Wideband AMR",
                                          "-o",
                                          "amr.encoding.version:" + packing,
                                          "-T",
                                          "fields",
                                          "-E",
                                          "occurrence=a",
                                          "-e",
                                          "amr.wb.cmr",
                                          "-e",
                                          "amr.toc.f",
                                          "-e",
                                          "amr.wb.toc.ft",
                                          "-e",
                                          "amr.toc.q",
                                          "-e",
                                          "_ws.malformed"},
                                         folder / "fields.out", folder / "fields.err"),
                  0)
            << folder.read("fields.err");
        // One line per packet: mode request 15, follow bits 1 then 0, type 8 twice, quality 1
        // twice, and an empty last column, meaning that tshark found nothing malformed.
        EXPECT_EQ(folder.read("fields.out"), "15\t1,0\t8,8\t1,1\t\n15\t1,0\t8,8\t1,1\t\n15\t1,0\t8,8\t1,1\t\n");
    }
}
} // namespace
