/*
 * Checks the plain values of the RTP layer: the texts given to enumeration values, the parsing and
 * logging of codec settings, and the small counters behind loss figures. The table-driven tests
 * run each row through one function and stream the row's input into the failure message. The codec
 * option tests write an options object into an XML tree and read the attributes back as strings.
 * The second half feeds an arrival delay estimator with pairs of local and remote times in
 * microseconds, while its window and threshold are given in milliseconds. Each of those tests
 * builds its own estimators, because a result depends on the samples that came before.
 */
#include "rtp/Rtp_Types.h"

#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>

namespace
{
using qor::array_const_ref;

// Copies by length, not up to a null character, so the whole view is compared and the result no
// longer depends on the memory behind the view.
std::string text(array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

std::string attribute(const qor::xml::tree& element, const char* key)
{
    return text(element.attributes.get(key).value.view());
}

// The fallback for an unknown value depends on the type: "!!!" for Direction, HoldState and
// Codec2Mode, "<Invalid Value>" for KeyExchange. The texts are not simply the enumerator names
// either: Mode700 gives "Mode 700" with a space.
TEST(RtpTypes, NamesOfEnumerations)
{
    EXPECT_EQ(text(Rtp::name(Rtp::Direction::Outgoing)), "Outgoing");
    EXPECT_EQ(text(Rtp::name(Rtp::Direction(2))), "!!!");
    EXPECT_EQ(text(Rtp::name(Rtp::HoldState::Held)), "Held");
    EXPECT_EQ(text(Rtp::name(Rtp::HoldState(2))), "!!!");
    // A negative value has to be caught as well as one that is too large, so a check of the upper
    // bound on a signed value is not enough.
    EXPECT_EQ(text(Rtp::name(Rtp::HoldState(-1))), "!!!");
    EXPECT_EQ(text(Rtp::name(Rtp::NetworkType::ThreeG)), "ThreeG");
    EXPECT_EQ(text(Rtp::name(Rtp::KeyExchange::Sdes)), "Sdes");
    EXPECT_EQ(text(Rtp::name(Rtp::KeyExchange(7))), "<Invalid Value>");
    EXPECT_EQ(text(Rtp::name(Rtp::CheckListState::Failed)), "Failed");
    EXPECT_EQ(text(Rtp::name(Rtp::G722Implementation(3))), "Bug");
    EXPECT_EQ(text(Rtp::name(Rtp::Codec2Mode::Mode700)), "Mode 700");
    EXPECT_EQ(text(Rtp::name(Rtp::Codec2Mode(5))), "!!!");
}

// The rank is an order of its own, not the numeric value: by rising rank the known values run 0,
// 3, 1, 2. Unknown values get 0, below the known ones, whose ranks start at 1.
TEST(RtpTypes, KeyExchangeRanks)
{
    const struct
    {
        int32_t value;
        int32_t rank;
    } cases[] = {{0, 1}, {3, 2}, {1, 3}, {2, 4}, {7, 0}, {-1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(Rtp::rank(Rtp::KeyExchange(c.value)), c.rank) << c.value;
}

// Each known bit adds one name, from the lowest bit up: 5 is 1 + 4 and gives Audio and
// OutgoingVideo, and 15 adds the bits 2 and 8. Commas stand only between names, so text already in
// the string is joined directly, as in "xAudio". Bit 16 has no name and adds nothing, so 8 | 16
// gives TextMessage alone.
TEST(RtpTypes, MediaKindsAppendTheirNames)
{
    const struct
    {
        const char* before;
        Rtp::MediaKinds kinds;
        const char* after;
    } cases[] = {
        {"", 0, ""},
        {"x", 0, "x"},
        {"", 5, "Audio,OutgoingVideo"},
        {"x", 5, "xAudio,OutgoingVideo"},
        {"", 15, "Audio,IncomingVideo,OutgoingVideo,TextMessage"},
        {"", 8 | 16, "TextMessage"},
    };
    for (const auto& c : cases) {
        qor::string out(c.before);
        Rtp::appendMediaKinds(out, c.kinds);
        EXPECT_EQ(text(out), c.after) << c.kinds;
    }
}

TEST(RtpTypes, G722ImplementationParse)
{
    const struct
    {
        const char* text;
        bool parsed;
        int32_t value;
    } cases[] = {
        {"REFERENCE", true, 1}, {"referencemodernized", true, 0}, {"Original", true, 2}, {"ref", false, 2},
        {"", false, 2},         {"Reference ", false, 2},
    };
    for (const auto& c : cases) {
        // The start value is 2, so the rows that fail to parse and expect 2 show that the output
        // is left as it was. Matching ignores case but takes the whole text: "ref" and a trailing
        // space are both refused.
        Rtp::G722Implementation value = Rtp::G722Implementation::Original;
        EXPECT_EQ(Rtp::fromString(c.text, value), c.parsed) << c.text;
        EXPECT_EQ(int32_t(value), c.value) << c.text;
    }
}

TEST(RtpTypes, VideoSizes)
{
    // Case is ignored but the order of the characters counts: "cif4" is known and "4cif" is not.
    // Unknown or empty text gives value 0, whose dimensions are 0 by 0.
    const struct
    {
        const char* text;
        int32_t value;
        int32_t width;
        int32_t height;
    } cases[] = {
        {"QCIF", 2, 176, 144},  {"sqcif", 1, 128, 96},    {"cif4", 5, 704, 576}, {"cif16", 7, 1408, 1152},
        {"720P", 6, 1280, 720}, {"1080p", 8, 1920, 1080}, {"4cif", 0, 0, 0},     {"", 0, 0, 0},
    };
    for (const auto& c : cases) {
        const Rtp::VideoSize size = Rtp::videoSizeFromString(c.text);
        EXPECT_EQ(int32_t(size), c.value) << c.text;
        // Starting from -1 shows that both outputs are written even where the answer is 0.
        int32_t width = -1;
        int32_t height = -1;
        Rtp::dimensions(size, width, height);
        EXPECT_EQ(width, c.width) << c.text;
        EXPECT_EQ(height, c.height) << c.text;
    }
    int32_t width = -1;
    int32_t height = -1;
    // 9 is one past the largest value in the table, and it must give zeros in the same way as
    // value 0.
    Rtp::dimensions(Rtp::VideoSize(9), width, height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
}

TEST(RtpTypes, OpusBandwidthNames)
{
    // A rate without a name falls back to its decimal digits, so 24000 gives "24000". The smallest
    // 32-bit value is a case of its own, since its negation does not fit the type; it is written
    // as a subtraction because the literal 2147483648 does not fit a 32-bit int.
    const struct
    {
        int32_t rate;
        const char* name;
    } cases[] = {{8000, "Narrowband"},
                 {16000, "Wideband"},
                 {48000, "Fullband"},
                 {24000, "24000"},
                 {0, "0"},
                 {-2147483647 - 1, "-2147483648"}};
    for (const auto& c : cases)
        EXPECT_EQ(text(Rtp::opusBandwidthName(c.rate).view()), c.name) << c.rate;
}

TEST(RtpTypes, TelephoneEventTest)
{
    EXPECT_TRUE(Rtp::isTelephoneEvent("telephone-event/8000"));
    EXPECT_TRUE(Rtp::isTelephoneEvent("Telephone-Event/48000"));
    // The name alone is not enough: a clock rate has to follow it. Case is ignored, and rates
    // other than 8000 are accepted.
    EXPECT_FALSE(Rtp::isTelephoneEvent("telephone-event"));
    EXPECT_FALSE(Rtp::isTelephoneEvent("PCMU/8000"));
}

TEST(RtpTypes, CodecOptionsDefaultTree)
{
    qor::xml::tree element(qor::stable_string::intern("CodecOptions"));
    Rtp::CodecOptions().toLoggingXml(element);
    EXPECT_EQ(attribute(element, "MaximumTransmissionUnitInBytes"), "1500");
    const qor::xml::tree& audio = element.children.get("Audio");
    EXPECT_EQ(attribute(audio, "PacketTimeInMilliSeconds"), "20");
    EXPECT_EQ(attribute(audio, "EnforceOurPacketTime"), "No");
    const qor::xml::tree& video = element.children.get("Video");
    EXPECT_EQ(attribute(video, "FramesPerSecond"), "15");
    EXPECT_EQ(attribute(video, "DenoiseStrengthInPercents"), "20");
    // These defaults match QCIF in the size table above, 176 by 144.
    EXPECT_EQ(attribute(video.children.get("Dimensions"), "Width"), "176");
    EXPECT_EQ(attribute(video.children.get("Dimensions"), "Height"), "144");
    EXPECT_EQ(attribute(video.children.get("BitRateInBitsPerSecond"), "Min"), "64000");
    EXPECT_EQ(attribute(video.children.get("BitRateInBitsPerSecond"), "Max"), "256000");
    const qor::xml::tree& opus = element.children.get("Opus");
    EXPECT_EQ(attribute(opus, "Bandwidth"), "Wideband");
    EXPECT_EQ(attribute(opus, "UseVbr"), "Yes");
    EXPECT_EQ(attribute(opus, "UseDtx"), "No");
    // The order of the attributes is pinned too, so a new, renamed or moved attribute breaks the
    // comparison. A space follows each key, hence the one at the end of the expected text.
    std::string order;
    for (int32_t i = 0; i < opus.attributes.size(); ++i)
        order += text(opus.attributes.at(i).key.view()) + " ";
    EXPECT_EQ(order, "Bandwidth SetComplexity Complexity SetBitRate BitRateInBitsPerSecond "
                     "ExpectedPacketLossInPercents UseInbandFec UseDtx UseVbr ");
    EXPECT_EQ(attribute(element.children.get("Amrwb"), "OctetAlign"), "Yes");
    EXPECT_EQ(attribute(element.children.get("H264"), "Sps"), "");
    EXPECT_EQ(attribute(element.children.get("H264"), "Pps"), "");
    EXPECT_EQ(attribute(element.children.get("Codec2"), "Mode"), "Mode 3200");
    EXPECT_EQ(attribute(element.children.get("G722"), "Implementation"), "ReferenceModernized");
    EXPECT_EQ(attribute(element.children.get("G722"), "ShiftValue"), "0");

    // Written again, the children are reused.
    Rtp::CodecOptions options;
    // Each byte becomes two upper-case hexadecimal digits with its leading zero, so 0x0a gives
    // "0A" and 0xff gives "FF".
    const unsigned char sps[] = {0x0a, 0xff};
    options.h264Sps.insert(0, qor::array_const_ref<unsigned char>(sps, 2));
    options.toLoggingXml(element);
    // Audio, Video, Opus, Amrwb, H264, Codec2 and G722 make seven; appending a second set would
    // make fourteen.
    EXPECT_EQ(element.children.size(), 7);
    EXPECT_EQ(attribute(element.children.get("H264"), "Sps"), "0AFF");
}

TEST(RtpTypes, CodecOptionsEqualityAndSwapLeaveTheParameterSets)
{
    const unsigned char set[] = {1, 2, 3};
    Rtp::CodecOptions a;
    Rtp::CodecOptions b;
    b.h264Sps.insert(0, qor::array_const_ref<unsigned char>(set, 3));
    b.h264Pps.insert(0, qor::array_const_ref<unsigned char>(set, 1));
    // The parameter sets take no part in equality: b holds three bytes and one byte where a holds
    // none, yet the two are equal. A caller that must notice a change in them has to compare them
    // itself.
    EXPECT_TRUE(a == b);

    b.packetTime = 40;
    b.opus.useDtx = true;
    // The settings change places, the nested Opus group included, but each object keeps its own
    // parameter sets: a's stay empty and b's keep their 3 and 1 bytes.
    a.swap(b);
    EXPECT_EQ(a.packetTime, 40);
    EXPECT_TRUE(a.opus.useDtx);
    EXPECT_EQ(b.packetTime, 20);
    EXPECT_EQ(a.h264Sps.size(), 0);
    EXPECT_EQ(b.h264Sps.size(), 3);
    EXPECT_EQ(b.h264Pps.size(), 1);

    Rtp::CodecOptions c;
    c.opus.complexity = 5;
    EXPECT_FALSE(c == Rtp::CodecOptions());
    // Spells out the Opus defaults in constructor order: rate 16000, numbers at 0 and every switch
    // off but the last, useVbr.
    EXPECT_TRUE(Rtp::CodecOptions::Opus(16000, false, 0, false, 0, false, 0, false, true) == Rtp::CodecOptions::Opus());
    // The four numbers all differ, so a value that lands in the wrong field shows up. The last
    // flag is the only false one and must reach useVbr.
    const Rtp::CodecOptions::Opus built(48000, true, 7, true, 32000, true, 10, true, false);
    EXPECT_EQ(built.bandwidth, 48000);
    EXPECT_EQ(built.complexity, 7);
    EXPECT_EQ(built.bitRate, 32000);
    EXPECT_EQ(built.expectedPacketLoss, 10);
    EXPECT_TRUE(built.setComplexity && built.setBitRate && built.useInbandFec && built.useDtx);
    EXPECT_FALSE(built.useVbr);
}

TEST(RtpTypes, LossPercentages)
{
    // Loss is (expected - received) * 100 / expected, truncated: 200 and 150 give 25, 3 and 2 give
    // 33. Nothing expected gives 0 instead of a division by zero, and more received than expected
    // gives a negative loss. 2147483647 * 100 does not fit 32 bits, so the product needs a wider
    // type.
    const struct
    {
        uint32_t expected;
        uint32_t received;
        int32_t loss;
    } periods[] = {{200, 150, 25}, {0, 0, 0}, {0, 5, 0}, {200, 210, -5}, {2147483647u, 0, 100}, {3, 2, 33}};
    for (const auto& c : periods) {
        Rtp::PeriodLoss period{c.expected, c.received};
        EXPECT_EQ(period.take(), c.loss) << c.expected << "/" << c.received;
        // Taking the result also closes the period: both counters go back to 0 for the next one.
        EXPECT_EQ(period.expected, 0u);
        EXPECT_EQ(period.received, 0u);
    }

    // The arguments are running totals, received first and expected second, and each call reports
    // on the change since the call before. After (100, 100), the totals (250, 300) mean 150
    // received of 200 expected, so 25.
    Rtp::ReportLoss reports;
    EXPECT_EQ(reports.add(100, 100), 0);
    EXPECT_EQ(reports.add(250, 300), 25);
    EXPECT_EQ(reports.add(250, 300), 0);
    // Here 50 more were expected and 150 more received. The negative loss that PeriodLoss would
    // report is held at 0.
    EXPECT_EQ(reports.add(400, 350), 0);
    EXPECT_EQ(reports.add(400, 2147483647u), 100);
    EXPECT_EQ(reports.previousExpected, 2147483647u);
}

TEST(RtpTypes, SmallAccumulators)
{
    Rtp::MaximumAndMean series;
    series.add(2);
    series.add(4);
    EXPECT_EQ(series.maximum, 4);
    EXPECT_EQ(series.mean, 3);
    EXPECT_EQ(series.count, 2);
    Rtp::MaximumAndMean negative;
    negative.add(-3);
    // The first sample has to set the maximum outright; compared with a start of 0, -3 would never
    // become it.
    EXPECT_EQ(negative.maximum, -3);

    Rtp::Window12 window;
    // Fourteen values go into twelve slots: 1 and 2 fall out, and the rest stand oldest first.
    for (int32_t v = 1; v <= 14; ++v)
        window.append(v);
    EXPECT_EQ(window.count, 12);
    EXPECT_EQ(window.slots[0], 3);
    EXPECT_EQ(window.slots[11], 14);

    Rtp::SequenceTracker tracker;
    tracker.add(0);
    tracker.add(7);
    // The base is one before the first number, and 0 - 1 wraps to 0xFFFFFFFF. In the same unsigned
    // arithmetic last - base is 8, the length of the range 0 to 7, although only two numbers were
    // added.
    EXPECT_EQ(tracker.base, 0xFFFFFFFFu);
    EXPECT_EQ(tracker.last, 7u);
    EXPECT_EQ(tracker.count, 2u);

    Rtp::IntervalCounter counter{{1, 2, 3}};
    uint64_t second = 0;
    uint64_t third = 0;
    counter.take(second, third);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(third, 3u);
    // Only the second and third values are handed out, but the first is cleared as well.
    EXPECT_EQ(counter.values[0] + counter.values[1] + counter.values[2], 0u);

    // In 16.16 fixed point 65536 is 1.0, so the mean of 1.0 and 3.0 is 2.0.
    const uint32_t fixed[] = {65536, 3 * 65536};
    EXPECT_DOUBLE_EQ(Rtp::meanOfFixed16(fixed), 2.0);
}

using Rtp::Private::ArrivalDelayEstimator;

TEST(RtpArrivalDelayEstimator, GivesNoValueUntilItsSpanPasses99999)
{
    ArrivalDelayEstimator estimator(10000, 3000, false);
    int64_t value = -1;
    // Times count from the first sample, so the constant 4000000 between the two clocks drops out.
    // The third sample lies at local 99999 and remote 90000, a deviation of 9999, but the span is
    // still one too short for a value. The fourth brings it to 100000.
    estimator.addSample(1000000, 5000000);
    estimator.addSample(1050000, 5050000);
    estimator.addSample(1099999, 5090000);
    EXPECT_FALSE(estimator.maximumDeviation(value));
    estimator.addSample(1100000, 5100000);
    ASSERT_TRUE(estimator.maximumDeviation(value));
    EXPECT_EQ(value, 9999);
}

TEST(RtpArrivalDelayEstimator, ADeviationOverTheThresholdEmptiesIt)
{
    ArrivalDelayEstimator estimator(10000, 3000, false);
    for (int64_t i = 0; i < 10; ++i)
        estimator.addSample(i * 20000, i * 20000 + (i == 5 ? 1000 : 0));
    int64_t value = 0;
    ASSERT_TRUE(estimator.maximumDeviation(value));
    EXPECT_EQ(value, 1000);
    // The threshold of 3000 ms is 3000000 microseconds, and this sample deviates by one more. The
    // sample itself is not kept either.
    estimator.addSample(10 * 20000, 10 * 20000 + 3000001);
    EXPECT_EQ(estimator.samples().size(), 0);
    EXPECT_FALSE(estimator.maximumDeviation(value));
    // The next sample starts again from new origins.
    estimator.addSample(7, 9);
    ASSERT_EQ(estimator.samples().size(), 1);
    EXPECT_EQ(estimator.samples()[0].local, 0);
    EXPECT_EQ(estimator.samples()[0].remote, 0);
}

TEST(RtpArrivalDelayEstimator, PruningRecomputesTheMaximum)
{
    ArrivalDelayEstimator estimator(1000, 3000, false);
    estimator.addSample(0, 0);
    estimator.addSample(20000, 20000 + 500000);
    estimator.addSample(40000, 40000 + 1000);
    for (int64_t t = 60000; t <= 1020000; t += 20000)
        estimator.addSample(t, t + 2000);
    int64_t value = 0;
    ASSERT_TRUE(estimator.maximumDeviation(value));
    // A sample exactly as old as the window still counts: at 1020000 the one at 20000 is 1000000
    // old, and its deviation of 500000 is still the maximum.
    EXPECT_EQ(value, 500000);
    // The sample at 20 ms leaves the one-second window.
    estimator.addSample(1040000, 1040000 + 2000);
    ASSERT_TRUE(estimator.maximumDeviation(value));
    // With the peak gone the maximum must be found anew among the samples left, which deviate by
    // 1000 or 2000. The sample at 40000 is now the one on the edge of the window.
    EXPECT_EQ(value, 2000);
    EXPECT_EQ(estimator.samples()[0].local, 40000);
}

TEST(RtpArrivalDelayEstimator, GrowsItsRingPastItsRoom)
{
    ArrivalDelayEstimator estimator(10000, 3000, false);
    // 300 samples 20 ms apart span 5.98 s, inside the 10 s window, so none may be dropped, and
    // they must still come out oldest first.
    for (int64_t i = 0; i < 300; ++i)
        estimator.addSample(i * 20000, i * 20000 + (i % 7) * 10);
    const qor::array<ArrivalDelayEstimator::Sample> samples = estimator.samples();
    ASSERT_EQ(samples.size(), 300);
    for (int32_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(samples[i].local, int64_t(i) * 20000);
}

// The remote clock runs 30 ms ahead of arrival at a steady pace: after more than 50 equal steps the
// history is re-anchored on the mean offset, when re-anchoring is on.
TEST(RtpArrivalDelayEstimator, ReanchorsAfterMoreThan50EqualStepsWithinAnEighthOfTheMean)
{
    // Steps that alternate between 20100 and 19900 never count as equal.
    ArrivalDelayEstimator uneven(10000, 10000, true);
    uneven.addSample(0, 0);
    // The local steps are an even 20000 here, so it is the remote times that decide whether steps
    // are equal.
    for (int64_t i = 1; i <= 60; ++i)
        uneven.addSample(i * 20000, i * 20000 + 30000 + (i % 2) * 100);
    EXPECT_EQ(uneven.samples().size(), 61);

    for (const bool on : {true, false}) {
        ArrivalDelayEstimator estimator(10000, 10000, on);
        estimator.addSample(0, 0);
        // Now the local times alternate, which does not break the run. The first remote step is
        // 50000; samples 2 to 52 then give the 51 steps of 20000.
        for (int64_t i = 1; i <= 52; ++i)
            estimator.addSample(i * 20000 + (i % 2) * 100, i * 20000 + 30000);
        const qor::array<ArrivalDelayEstimator::Sample> samples = estimator.samples();
        if (!on) {
            EXPECT_EQ(samples.size(), 53);
            int64_t value = 0;
            ASSERT_TRUE(estimator.maximumDeviation(value));
            EXPECT_EQ(value, 30000);
            continue;
        }
        // The 52nd sample makes 51 equal steps: the 50 before it are kept, shifted by their mean offset.
        ASSERT_EQ(samples.size(), 50);
        // The last sample kept is the 51st, with its local time unchanged: the shift is applied to
        // the remote times.
        EXPECT_EQ(samples[49].local, 51 * 20000 + 100);
        int64_t value = 0;
        ASSERT_TRUE(estimator.maximumDeviation(value));
        // The offsets are 30000 for even samples and 29900 for odd ones, with a mean of 29950, so
        // about 50 is left after the shift.
        EXPECT_LE(value, 100);
    }
}

// Re-anchoring keeps the 50 samples before the newest; on a steady stream the gap it leaves breaks the equal
// steps, so it comes again 51 steps later, on a mean of 0. A lasting step in the arrival delay waits until 50
// samples share the new offset, and the one older sample kept is shifted with them until it leaves.
TEST(RtpArrivalDelayEstimator, SteadyStreamReanchorsAcrossAStepInDelay)
{
    // The state expected right after sample number "at". The rows need rising numbers, because the
    // loop below waits for the next row's sample and does not end before the last row is reached.
    struct Check
    {
        int64_t at;
        int32_t size;
        ArrivalDelayEstimator::Sample first;
        ArrivalDelayEstimator::Sample last;
        int64_t maximum;
    };
    // Sample 51 re-anchors and leaves 1 to 50. Sample 52 then follows 50 at a distance of 40000,
    // so equal steps count again from 53 and reach 51 at sample 103. From sample 200 the offset is
    // 5000, and at 249 the samples 200 to 249 all share it. Sample 199 is kept as well: its remote
    // time moves from 3980000 to 3975000, which holds the maximum at 5000 until sample 301 drops
    // it.
    const Check checks[] = {
        {51, 50, {20000, 20000}, {1000000, 1000000}, 0},
        {52, 51, {20000, 20000}, {1040000, 1040000}, 0},
        {103, 50, {1060000, 1060000}, {2040000, 2040000}, 0},
        {155, 50, {2100000, 2100000}, {3080000, 3080000}, 0},
        {200, 95, {2100000, 2100000}, {3995000, 4000000}, 5000},
        {249, 50, {3980000, 3975000}, {4955000, 4955000}, 5000},
        {250, 51, {3980000, 3975000}, {4995000, 4995000}, 5000},
        {300, 101, {3980000, 3975000}, {5995000, 5995000}, 5000},
        {301, 50, {5015000, 5015000}, {5995000, 5995000}, 0},
        {353, 50, {6055000, 6055000}, {7035000, 7035000}, 0},
        {359, 56, {6055000, 6055000}, {7175000, 7175000}, 0},
    };
    ArrivalDelayEstimator estimator(10000, 10000, true);
    size_t next = 0;
    for (int64_t i = 0; next < std::size(checks); ++i) {
        // The first sample sets the origins, so the delay of 30000 drops out and the later 25000
        // shows as local times that are 5000 lower.
        estimator.addSample(i * 20000 + (i < 200 ? 30000 : 25000), i * 20000);
        if (i != checks[next].at)
            continue;
        const Check& c = checks[next++];
        const qor::array<ArrivalDelayEstimator::Sample> held = estimator.samples();
        ASSERT_EQ(held.size(), c.size) << i;
        EXPECT_EQ(held[0].local, c.first.local) << i;
        EXPECT_EQ(held[0].remote, c.first.remote) << i;
        EXPECT_EQ(held[held.size() - 1].local, c.last.local) << i;
        EXPECT_EQ(held[held.size() - 1].remote, c.last.remote) << i;
        int64_t value = -1;
        ASSERT_TRUE(estimator.maximumDeviation(value));
        EXPECT_EQ(value, c.maximum) << i;
    }
}

// The maximum follows the window as it slides, grows, empties and re-anchors: always the largest deviation of
// the samples held.
TEST(RtpArrivalDelayEstimator, TheMaximumIsTheLargestDeviationHeld)
{
    // The window and threshold are in milliseconds, the spread and drift in microseconds. The
    // spread bounds the jitter added to the local time, and the drift is what the remote clock
    // gains in each step: -5 puts it about 7500 behind after 1500 steps.
    struct Case
    {
        int32_t window;
        int32_t threshold;
        bool reanchor;
        int64_t spread;
        int64_t drift;
    };
    for (const Case c :
         {Case{1000, 3000, false, 2000, 0}, Case{10000, 3000, false, 900, 3}, Case{10000, 10000, true, 0, 0},
          Case{10000, 10000, true, 40, -2}, Case{500, 3000, false, 0, -5}, Case{10000, 3000, false, 4000, 0}}) {
        ArrivalDelayEstimator estimator(c.window, c.threshold, c.reanchor);
        uint32_t seed = 7;
        // 1500 samples cover 30 s, so even the 10 s windows have to drop samples.
        for (int64_t i = 0; i < 1500; ++i) {
            // A linear congruential generator with a constant seed gives the same stream in every
            // run. Unsigned overflow wraps by definition, and the low eight bits are dropped below
            // because they vary least in such a generator.
            seed = seed * 1664525u + 1013904223u;
            // A spread of 0 means no jitter, and it must also skip the modulo, which would divide
            // by zero.
            const int64_t jitter = c.spread ? int64_t(seed >> 8) % c.spread : 0;
            estimator.addSample(1000000 + i * 20000 + jitter, 5000000 + i * (20000 + c.drift));
            const qor::array<ArrivalDelayEstimator::Sample> held = estimator.samples();
            int64_t largest = 0;
            for (const ArrivalDelayEstimator::Sample& s : held)
                largest = std::max<int64_t>(largest, std::llabs(s.remote - s.local));
            int64_t value = -1;
            // While the span is too short there is no value, so those samples are not compared.
            if (estimator.maximumDeviation(value)) {
                ASSERT_EQ(value, largest) << c.window << " " << c.spread << " " << c.drift << " at " << i;
            }
        }
    }
}

TEST(RtpArrivalDelayEstimator, NoReanchoringWhenTheOffsetsSpreadBeyondAnEighthOfTheMean)
{
    ArrivalDelayEstimator estimator(10000, 10000, true);
    estimator.addSample(0, 0);
    // The remote steps are even, so the run of equal steps is long enough by sample 52. The
    // offsets, however, alternate between 30000 and 40000: each lies 5000 from the mean of 35000,
    // more than its eighth, 4375.
    for (int64_t i = 1; i <= 60; ++i)
        estimator.addSample(i * 20000 - (i % 2) * 10000, i * 20000 + 30000);
    EXPECT_EQ(estimator.samples().size(), 61);
}
} // namespace
