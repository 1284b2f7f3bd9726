/*
 * Checks RTCP code by comparing the bytes it writes and the values it reads, and by timing its
 * report schedule on a manual clock. Report blocks and VoIP metrics are computed from plain
 * structs; composed packets are compared as hex, and hand-written hex goes the other way through
 * the reader. The schedule tests record when a report is due and with which flags, the same flags
 * the compose tests turn into packets. The last test hands compounds to the external programs
 * text2pcap and tshark, which must be installed for it to pass.
 */
#include "rtp/Rtp_NetworkRtcp.h"

#include "qor_cipher_test_support.h"
#include "qor_test_child.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using qor::test::byte_vector;
using qor::test::bytes_from_hex;
using qor::test::hex_from_bytes;
using Rtp::Private::RtcpCompound;
using Rtp::Private::RtcpRemoteReports;
using Rtp::Private::RtcpReportBlock;
using Rtp::Private::RtcpReportContent;
using Rtp::Private::RtcpSchedule;
using Rtp::Private::RtcpVoipMetrics;

namespace
{
// The fields of the receive statistics and the quality window that the reports read, by their names.
struct Statistics
{
    uint32_t ssrc = 0x0BADF00D;
    uint32_t baseSequence = 100;
    uint32_t extendedMax = 100;
    uint32_t received = 1;
    // Holds the highest extended sequence number as of the last report, not a count: 99 against an
    // extendedMax of 109 makes ten packets expected in the interval.
    uint32_t expectedPrior = 99;
    uint32_t receivedPrior = 0;
    uint32_t senderReportCount = 0;
    double jitter = 0;
    uint64_t lastSenderReportNtp = 0;
    int64_t lastSenderReportTime = 0;
};

// makeRtcpVoipMetrics reads these members by name, so a rename breaks the build. Lengths are
// counted in packets, and packetDurationMs turns them into milliseconds.
struct Window
{
    uint32_t ssrc = 0x0BADF00D;
    int32_t packetDurationMs = 20;
    uint32_t shiftedCount = 0;
    uint32_t lostCount = 0;
    uint32_t discardedCount = 0;
    uint32_t inBurst = 0;
    uint32_t periodLength = 0;
    uint32_t burstCount = 0;
    uint32_t gapLengthTotal = 0;
    uint32_t gapLossCount = 0;
    uint32_t gapCount = 0;
    uint32_t burstLengthTotal = 0;
    uint32_t burstLossCount = 0;
};

constexpr uint32_t ownSsrc = 0x11223344;

qor::array_const_ref<unsigned char> view(const byte_vector& bytes)
{
    return qor::array_const_ref<unsigned char>(bytes.data(), int32_t(bytes.size()));
}

std::string hex(const qor::array<unsigned char>& bytes)
{
    return hex_from_bytes(bytes.data(), size_t(bytes.size()));
}

RtcpCompound read(const std::string& hexCompound)
{
    RtcpCompound out;
    const byte_vector bytes = bytes_from_hex(hexCompound);
    Rtp::Private::readRtcpCompound(view(bytes), ownSsrc, out);
    return out;
}
} // namespace

TEST(NetworkRtcp, BuildsReportBlocksFromTheStatistics)
{
    const int64_t now = int64_t(1) << 40;
    // A block holds SSRC, fraction lost, 24-bit cumulative loss, highest sequence, jitter, last
    // sender report and the delay since it. Sequences 100 to 109 make ten expected packets. In
    // "half lost" five arrived in the interval, 5 * 256 / 10 = 0x80, and ten less the six received
    // overall leaves 4. "duplicates" gives 10 - 15 = -5, sent as fffffb, and "capped" stops at
    // 7fffff, the largest signed 24-bit value.
    struct Case
    {
        const char* name;
        uint32_t extendedMax, received, expectedPrior, receivedPrior, senderReportCount;
        int64_t sinceLastSenderReport;
        const char* block;
    } cases[] = {
        // A whole interval lost: 256/256 travels as 0.
        {"all lost", 109, 1, 99, 1, 0, 0, "0badf00d000000090000006d000000070000000000000000"},
        {"half lost", 109, 6, 99, 1, 0, 0, "0badf00d800000040000006d000000070000000000000000"},
        // Duplicates: more received than expected gives fraction 0 and a negative cumulative loss.
        {"duplicates", 109, 15, 99, 3, 0, 0, "0badf00d00fffffb0000006d000000070000000000000000"},
        {"capped", 0x0FFFFF00, 1, 0x0FFFFF00, 1, 0, 0, "0badf00d007fffff0fffff00000000070000000000000000"},
        // One second since the last sender report is 65536.
        {"after a sender report", 109, 10, 99, 0, 2, 1'000'000'000,
         "0badf00d000000000000006d0000000745670123"
         "00010000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Statistics statistics;
        statistics.extendedMax = c.extendedMax;
        statistics.received = c.received;
        statistics.expectedPrior = c.expectedPrior;
        statistics.receivedPrior = c.receivedPrior;
        statistics.senderReportCount = c.senderReportCount;
        statistics.jitter = 7.9;
        // Set in every row, yet the block carries zeros while senderReportCount is 0. Of the 64
        // bits the middle 32 are sent, here 45670123.
        statistics.lastSenderReportNtp = 0x89AB456701230000ull;
        statistics.lastSenderReportTime = now - c.sinceLastSenderReport;
        // Besides returning the block, this call moves expectedPrior and receivedPrior up to the
        // present, so that the next report covers a fresh interval. The last two checks in the
        // loop hold it to that.
        const RtcpReportBlock block = Rtp::Private::makeRtcpReportBlock(statistics, now);
        RtcpReportContent content;
        content.ssrc = ownSsrc;
        content.reportBlock = &block;
        qor::array<unsigned char> compound;
        Rtp::Private::composeRtcpReport(compound, RtcpReportContent::ReceiverReport, content);
        // The header says version 2 with one block, type 201, and 7 words after the first: 8 bytes
        // plus a 24-byte block make 32.
        EXPECT_EQ(hex(compound), std::string("81c9000711223344") + c.block);
        EXPECT_EQ(statistics.expectedPrior, c.extendedMax);
        EXPECT_EQ(statistics.receivedPrior, c.received);
    }
}

TEST(NetworkRtcp, TakesRoundTripsAndLossFromReceivedBlocks)
{
    RtcpRemoteReports reports;
    // Our clock at NTP middle 0x12340000; their block says our SR was at 0x12320000 and they held it 0x8000.
    const uint64_t ntpNow = uint64_t(0x12340000) << 16;
    RtcpReportBlock block;
    block.ssrc = ownSsrc;
    block.fractionLost = 128;
    block.lastSenderReport = 0x12320000;
    block.delaySinceLastSenderReport = 0x8000;
    reports.add(block, ntpNow);
    EXPECT_EQ(reports.receivedCount(), 1u);
    EXPECT_EQ(reports.remoteLossPercent(), 50);
    ASSERT_EQ(reports.roundTrips().size(), 1);
    // 0x12340000 - 0x12320000 - 0x8000 = 0x18000, which is 1.5 seconds in units of 1/65536.
    EXPECT_EQ(reports.roundTrips()[0], 0x18000u);

    // No sender report yet on their side (last SR 0): a round trip of hours stays out.
    block.lastSenderReport = 0;
    block.delaySinceLastSenderReport = 0;
    block.fractionLost = 1;
    reports.add(block, ntpNow);
    EXPECT_EQ(reports.receivedCount(), 2u);
    // 1 of 256 rounds down to 0 percent. An average with the earlier 50 would not be 0, so the
    // figure follows the latest block.
    EXPECT_EQ(reports.remoteLossPercent(), 0);
    EXPECT_EQ(reports.roundTrips().size(), 1);

    // With no delay each round trip equals k. These 13 join the 0x18000 from above, and the
    // history keeps the newest 12 of the 14, oldest first, so 0x18000 and 1 drop out.
    for (uint32_t k = 1; k <= 13; ++k) {
        block.lastSenderReport = 0x12340000 - k;
        reports.add(block, ntpNow);
    }
    ASSERT_EQ(reports.roundTrips().size(), RtcpRemoteReports::historySize);
    EXPECT_EQ(reports.roundTrips()[0], 2u);
    EXPECT_EQ(reports.roundTrips()[11], 13u);
}

TEST(NetworkRtcp, ReadsCompoundsUpToTheFirstBadPacket)
{
    // SR from 0x0BADF00D with a block about us, then an RR with a block about someone else and one about us.
    const std::string sr = "81c8000c0badf00d0102030405060708aabbccdd0000000a000000641122334400000000"
                           "000000650000000000010000000000ff";
    const std::string rr = "82c9000d0badf00d55555555" + std::string(40, '0') +
                           "112233440100000200000065000000000002000000000"
                           "0ee";
    const std::string sdes = "81ca00030badf00d0103616263000000";
    // A source description alone does not set recognised; a well-formed report, intra request or
    // feedback packet does. Reading stops at the first bad packet and keeps what came before, so
    // the valid sender report behind the version 1 packet (first byte 0x40) is not seen. Lengths
    // must fit the data and the block count: 81c90007 claims 32 bytes where 4 are left, and a
    // 28-byte sender report has no room for the block it counts, so it is not recorded at all.
    struct Case
    {
        const char* name;
        std::string compound;
        bool recognised, keyFrame;
        int32_t senderReports, blocks;
    } cases[] = {
        {"sr rr sdes", sr + rr + sdes, true, false, 1, 2},
        {"fir then truncated", "80c000010badf00d81c90007", true, true, 0, 0},
        {"fir alone", "80c000010badf00d", true, true, 0, 0},
        {"pli", "81ce00020badf00d11223344", true, true, 0, 0},
        {"other feedback", "84ce00020badf00d11223344", true, false, 0, 0},
        {"short pli", "81ce00010badf00d", false, false, 0, 0},
        {"sr counting a missing block", "81c800060badf00d0102030405060708aabbccdd0000000a00000064", false, false, 0, 0},
        {"rr then bad version", rr + "40c900010badf00d" + sr, true, false, 0, 1},
        {"rr then too long", rr + "81c800ff0badf00d", true, false, 0, 1},
        {"sdes only", sdes, false, false, 0, 0},
        {"three bytes", "80c900", false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RtcpCompound out = read(c.compound);
        EXPECT_EQ(out.recognised, c.recognised);
        EXPECT_EQ(out.keyFrameRequested, c.keyFrame);
        EXPECT_EQ(out.senderReports.size(), c.senderReports);
        EXPECT_EQ(out.blocksAboutUs.size(), c.blocks);
    }
    const RtcpCompound out = read(sr + rr);
    ASSERT_EQ(out.senderReports.size(), 1);
    EXPECT_EQ(out.senderReports[0].ssrc, 0x0BADF00Du);
    EXPECT_EQ(out.senderReports[0].ntpTimestamp, 0x0102030405060708ull);
    EXPECT_EQ(out.senderReports[0].rtpTimestamp, 0xAABBCCDDu);
    // Blocks come in wire order, the sender report's before the receiver report's.
    ASSERT_EQ(out.blocksAboutUs.size(), 2);
    EXPECT_EQ(out.blocksAboutUs[0].extendedHighestSequence, 0x65u);
    EXPECT_EQ(out.blocksAboutUs[0].jitter, 0u);
    EXPECT_EQ(out.blocksAboutUs[0].delaySinceLastSenderReport, 0xFFu);
    EXPECT_EQ(out.blocksAboutUs[1].fractionLost, 1);
    EXPECT_EQ(out.blocksAboutUs[1].cumulativeLost, 2);
    EXPECT_EQ(out.blocksAboutUs[1].lastSenderReport, 0x20000u);
}

// A sender report from another source updates the stream's SR timestamps, not the source's last-SR values.
TEST(NetworkRtcp, NotesSenderReportsOfTheCurrentSourceOnly)
{
    Statistics statistics;
    RtcpCompound::SenderReport report;
    // One off the stream's SSRC. The second call repeats the report with nothing but the SSRC
    // changed, so that alone decides whether it is noted.
    report.ssrc = 0x0BADF00E;
    report.ntpTimestamp = 42;
    Rtp::Private::noteRtcpSenderReport(statistics, report, 1000);
    EXPECT_EQ(statistics.senderReportCount, 0u);
    EXPECT_EQ(statistics.lastSenderReportNtp, 0u);
    report.ssrc = statistics.ssrc;
    Rtp::Private::noteRtcpSenderReport(statistics, report, 1000);
    EXPECT_EQ(statistics.senderReportCount, 1u);
    EXPECT_EQ(statistics.lastSenderReportNtp, 42u);
    EXPECT_EQ(statistics.lastSenderReportTime, 1000);
}

TEST(NetworkRtcp, ComposesReportsForTheStreamsState)
{
    RtcpReportBlock block;
    block.ssrc = 0x0BADF00D;
    RtcpVoipMetrics metrics;
    metrics.ssrc = 0x0BADF00D;
    const std::string rrEmpty = "80c9000111223344";
    const std::string rrBlock = "81c9000711223344"
                                "0badf00d" +
                                std::string(40, '0');
    // The "sender" row reuses this with the first word changed from 80c80006 to 81c8000c, for one
    // block and six more words, and then appends rrBlock from offset 16, past its 8-byte header.
    const std::string sr = "80c8000611223344"
                           "0000000100000002"
                           "00000003"
                           "00000004"
                           "00000005";
    // An extended report with one VoIP metrics block of 8 words. The 7f bytes are 127, the
    // standard's value for a level or score that is not available, and the 10 among them is a Gmin
    // of 16.
    const std::string xr = "80cf000a11223344"
                           "07000008"
                           "0badf00d"
                           "00000000"
                           "00000000"
                           "00000000"
                           "7f7f7f107f7f7f7f"
                           "0000"
                           "000000000000";
    // The flags are bits: 1 asks for a sender or receiver report depending on packetCount, 2 for a
    // receiver report even if packets were sent, 4 for the source description and 8 for picture
    // loss. So 5 with no packets sent gives a receiver report, the extended report and the
    // description, while 5 with four packets gives a sender report and the description, and the
    // metrics offered in that row are left out.
    struct Case
    {
        const char* name;
        int32_t flags;
        uint32_t packetCount;
        bool block, metrics;
        const char* cname;
        std::string expected;
    } cases[] = {
        // A stream that sent nothing reports as a receiver, with an XR when it is audio with a window.
        {"nothing sent", 5, 0, false, true, "",
         rrEmpty + xr +
             "81ca000211223344"
             "00000000"},
        {"sender", 5, 4, true, true, "ab",
         sr.substr(0, 1) + "1c8000c" + sr.substr(8) + rrBlock.substr(16) +
             "81ca000311223344"
             "0102616200000000"},
        {"receiver with block", 2, 4, true, false, "", rrBlock},
        {"cname of six", 4, 0, false, false, "abcdef",
         "81ca000411223344"
         "0106616263646566"
         "00000000"},
        {"cname of five", 4, 0, false, false, "abcde",
         "81ca000311223344"
         "0105616263646500"},
        {"picture loss", 8, 0, false, false, "",
         "81ce000211223344"
         "55667788"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtcpReportContent content;
        content.ssrc = ownSsrc;
        content.remoteSsrc = 0x55667788;
        content.packetCount = c.packetCount;
        content.octetCount = 5;
        content.ntpTimestamp = 0x0000000100000002ull;
        content.rtpTimestamp = 3;
        content.packetCount = c.packetCount;
        content.reportBlock = c.block ? &block : nullptr;
        content.voipMetrics = c.metrics ? &metrics : nullptr;
        // At least one zero byte must follow the name, up to a word boundary. Type, length and six
        // letters fill 8 bytes, so a whole zero word is added; with five letters a single zero is
        // enough. An empty name writes no item, just the SSRC and a zero word.
        content.cname = qor::array_const_ref<char>(c.cname, int32_t(std::strlen(c.cname)));
        qor::array<unsigned char> compound;
        Rtp::Private::composeRtcpReport(compound, c.flags, content);
        EXPECT_EQ(hex(compound), c.expected);
        EXPECT_EQ(compound.size() % 4, 0);
    }
    qor::array<unsigned char> fir;
    Rtp::Private::appendRtcpFullIntraRequest(fir, ownSsrc);
    EXPECT_EQ(hex(fir), "80c0000111223344");
}

// A window whose marks gave 10 lost and 5 discarded of 512 left, bursts and gaps as counted below.
TEST(NetworkRtcp, ComputesVoipMetricsFromTheWindow)
{
    // Rates and densities are fractions of 256, rounded down: loss 10 * 256 / 512 = 5, discard 5 *
    // 256 / 512 = 2, burst density 8 * 256 / 40 = 51.
    Window window;
    window.shiftedCount = 512;
    window.lostCount = 10;
    window.discardedCount = 5;
    window.burstCount = 2;
    window.burstLengthTotal = 40;
    window.burstLossCount = 8;
    window.gapCount = 3;
    window.gapLengthTotal = 450;
    window.gapLossCount = 2;
    window.periodLength = 50;
    // In a burst the 50 packets of the current period stay out of the gap total: 450 * 20 = 9000
    // ms, divided by 2 rather than 3, gives 4500.
    struct Case
    {
        const char* name;
        uint32_t inBurst;
        RtcpVoipMetrics expected;
    } cases[] = {
        // In a gap the current period counts as gap: (450 + 50) packets over 3 gaps of 20 ms.
        {"in a gap", 0, {0x0BADF00D, 5, 2, 51, 1, 266, 3333}},
        {"in a burst", 1, {0x0BADF00D, 5, 2, 51, 1, 266, 4500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.inBurst = c.inBurst;
        const RtcpVoipMetrics m = Rtp::Private::makeRtcpVoipMetrics(window);
        EXPECT_EQ(m.ssrc, c.expected.ssrc);
        EXPECT_EQ(m.lossRate, c.expected.lossRate);
        EXPECT_EQ(m.discardRate, c.expected.discardRate);
        EXPECT_EQ(m.burstDensity, c.expected.burstDensity);
        EXPECT_EQ(m.gapDensity, c.expected.gapDensity);
        EXPECT_EQ(m.burstDurationMs, c.expected.burstDurationMs);
        EXPECT_EQ(m.gapDurationMs, c.expected.gapDurationMs);
    }
    // Caps and zero divisors.
    Window extreme;
    // 512 lost of 1 stops at 255, and 100000 packets of 20 ms stop at 65535, the most a 16-bit
    // field holds. The total gap length is 0 here, and the gap density must then come out as 0.
    extreme.shiftedCount = 1;
    extreme.lostCount = 512;
    extreme.burstLengthTotal = 100000;
    extreme.gapCount = 1;
    const RtcpVoipMetrics m = Rtp::Private::makeRtcpVoipMetrics(extreme);
    EXPECT_EQ(m.lossRate, 255);
    EXPECT_EQ(m.discardRate, 0);
    EXPECT_EQ(m.burstDurationMs, 65535);
    EXPECT_EQ(m.gapDensity, 0);
    EXPECT_EQ(m.gapDurationMs, 0);
}

namespace
{
// The schedule has to stay the last member. Its callbacks reach running, sent and clock through
// this, so it must be built after them and destroyed before them, and the fixture must not be
// copied or moved.
struct ScheduleFixture
{
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::random::uniform::generator random{7};
    bool running = true;
    std::vector<std::pair<int64_t, int32_t>> sent;
    RtcpSchedule schedule{dispatcher, random, qor::callback<bool()>([this] { return running; }),
                          qor::callback<void(int32_t)>([this](int32_t flags) {
                              sent.emplace_back(clock.elapsed().count() / 1'000'000, flags);
                          })};
};
} // namespace

TEST(NetworkRtcp, SchedulesReportsEvery2500To7500Ms)
{
    ScheduleFixture f;
    f.schedule.streamStarted(false);
    ASSERT_EQ(f.sent.size(), 1u);
    // The first report carries flags 6, a receiver report with a description; the later ones carry
    // 5, which lets packetCount choose the kind.
    EXPECT_EQ(f.sent[0], std::make_pair(int64_t(0), 6));
    f.clock.advance(std::chrono::seconds(300));
    // Even if each gap were the longest, 300 s / 7.5 s gives 40 reports after the first, so 41 is
    // the least.
    ASSERT_GT(f.sent.size(), 40u);
    int64_t shortest = 1 << 30, longest = 0;
    for (size_t k = 1; k < f.sent.size(); ++k) {
        EXPECT_EQ(f.sent[k].second, 5);
        const int64_t gap = f.sent[k].first - f.sent[k - 1].first;
        shortest = std::min(shortest, gap);
        longest = std::max(longest, gap);
    }
    EXPECT_GE(shortest, 2500);
    EXPECT_LE(longest, 7500);
    EXPECT_GT(longest - shortest, 2500);

    // Not running: reports are skipped, the timer goes on.
    f.running = false;
    const size_t before = f.sent.size();
    f.clock.advance(std::chrono::seconds(60));
    EXPECT_EQ(f.sent.size(), before);
    f.running = true;
    // The longest gap fits once into this time and the shortest three times, hence one to three
    // new reports.
    f.clock.advance(std::chrono::milliseconds(7500));
    EXPECT_GE(f.sent.size(), before + 1);
    EXPECT_LE(f.sent.size(), before + 3);
}

// With a Required key exchange the first report waits for its completion; otherwise it goes at start.
TEST(NetworkRtcp, FirstReportWaitsForARequiredKeyExchange)
{
    ScheduleFixture f;
    f.schedule.streamStarted(true);
    // Longer than two of the longest gaps, so a report sent by the timer would have shown up by
    // now.
    f.clock.advance(std::chrono::seconds(20));
    EXPECT_TRUE(f.sent.empty());
    f.schedule.requiredKeyExchangeCompleted();
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.sent[0], std::make_pair(int64_t(20000), 6));
    // A new start sends at once and replaces the pending report: never two timers.
    f.schedule.streamStarted(false);
    EXPECT_EQ(f.sent.size(), 2u);
    const auto waiting = f.dispatcher->waiting_delayed_from("Rtp_NetworkRtcp.cpp");
    ASSERT_EQ(waiting.size(), 1u);
    // The completed key exchange had already scheduled a follow-up. A count of 2 would mean that
    // the new start had added a second timer beside it.
    EXPECT_EQ(waiting.begin()->second, 1);
}

// tshark's RTCP dissector reads every compound we write without a malformed packet, with the packet types,
// the VoIP metrics and the CNAME where we put them.
TEST(NetworkRtcp, CompoundsDecodeCleanlyInTshark)
{
    RtcpReportBlock block;
    block.ssrc = 0x0BADF00D;
    block.fractionLost = 64;
    // A negative value makes the dissector read the loss field as signed.
    block.cumulativeLost = -3;
    RtcpVoipMetrics metrics;
    metrics.ssrc = 0x0BADF00D;
    metrics.burstDensity = 51;
    metrics.burstDurationMs = 266;
    RtcpReportContent content;
    content.ssrc = ownSsrc;
    content.remoteSsrc = 0x0BADF00D;
    content.ntpTimestamp = 0xE9A1B2C300000000ull;
    content.cname = "alice@192.0.2.1";
    // The types are in wire order. Flags 13 are 8 + 4 + 1 with packets sent, so a sender report
    // (200), a description (202) and picture loss feedback (206).
    struct Case
    {
        int32_t flags;
        uint32_t packetCount;
        bool withMetrics;
        const char* types;
    } cases[] = {
        {5, 0, true, "201,207,202"},
        {13, 7, false, "200,202,206"},
        {2, 0, false, "201"},
        {12, 0, false, "202,206"},
    };
    // One text2pcap packet per compound: offsets restart at 0.
    std::string dump;
    // Writes an offset and up to 16 hex bytes per line. Offset 0 tells text2pcap that a new packet
    // starts, so compounds can simply follow each other in one string.
    const auto appendDump = [&dump](const qor::array<unsigned char>& compound) {
        char piece[16];
        for (int32_t i = 0; i < compound.size(); ++i) {
            if (i % 16 == 0) {
                std::snprintf(piece, sizeof piece, "%06x", unsigned(i));
                dump += (i ? "\n" : "") + std::string(piece);
            }
            std::snprintf(piece, sizeof piece, " %02x", unsigned(compound[i]));
            dump += piece;
        }
        dump += "\n";
    };
    for (const Case& c : cases) {
        content.packetCount = c.packetCount;
        content.reportBlock = &block;
        content.voipMetrics = c.withMetrics ? &metrics : nullptr;
        qor::array<unsigned char> compound;
        Rtp::Private::composeRtcpReport(compound, c.flags, content);
        appendDump(compound);
    }
    qor::array<unsigned char> fir;
    Rtp::Private::appendRtcpFullIntraRequest(fir, ownSsrc);
    appendDump(fir);

    qor::test::temp_folder folder;
    folder.write("rtcp.txt", dump);
    // The -u option wraps each compound in a UDP header from port 5004 to 5005. The tshark call
    // below must name 5005 as RTCP, since the capture does not say what it carries.
    ASSERT_EQ(qor::test::run_program(
                  {"text2pcap", "-q", "-u", "5004,5005", folder.path("rtcp.txt"), folder.path("rtcp.pcap")},
                  folder / "text2pcap.out", folder / "text2pcap.err"),
              0)
        << folder.read("text2pcap.err");
    const std::vector<std::string> tshark = {"tshark", "-r", folder.path("rtcp.pcap"), "-d", "udp.port==5005,rtcp"};
    std::vector<std::string> fields = tshark;
    // Columns are separated by tabs, and occurrence=a joins repeated fields with commas, which is
    // how one compound's packet types become "201,207,202".
    for (const char* argument : {"-T", "fields", "-E", "occurrence=a", "-e", "rtcp.pt", "-e", "_ws.malformed", "-e",
                                 "rtcp.xr.voipmetrics.gmin", "-e", "rtcp.sdes.text"})
        fields.push_back(argument);
    ASSERT_EQ(qor::test::run_program(fields, folder / "fields.out", folder / "fields.err"), 0)
        << folder.read("fields.err");
    std::vector<std::string> rows;
    std::string out = folder.read("fields.out");
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        rows.push_back(out.substr(start, end - start));
    // The extra row is the full intra request, dumped after the cases.
    ASSERT_EQ(rows.size(), std::size(cases) + 1) << out;
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].types);
        EXPECT_EQ(rows[k].substr(0, rows[k].find('\t')), cases[k].types) << rows[k];
        // Nothing in the malformed column.
        EXPECT_NE(rows[k].find(std::string(cases[k].types) + "\t\t"), std::string::npos) << rows[k];
        // 16 is the Gmin from the extended report. Neither the type lists nor the CNAME contain
        // these digits, so finding them shows that the metrics were decoded.
        EXPECT_EQ(rows[k].find("16") != std::string::npos, cases[k].withMetrics) << rows[k];
        EXPECT_EQ(rows[k].find("alice@192.0.2.1") != std::string::npos, (cases[k].flags & 4) != 0) << rows[k];
    }
    EXPECT_EQ(rows.back().substr(0, 4), "192\t") << rows.back();
}
