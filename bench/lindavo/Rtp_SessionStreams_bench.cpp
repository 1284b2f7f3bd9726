// A recorded offer through the whole answer (their offer, our answer finished and taken, the streams updated)
// beside libre's decoding and encoding of it; packets and payloads through a stream beside a direct call to the
// same fake under one mutex, without heap allocation.
#include "Rtp_BenchRecordedOffer.h"
#include "Rtp_TestSession.h"
#include "qor_bench_heap.h"
#include "qor_bench_pair.h"

#include <benchmark/benchmark.h>

#include <mutex>
#include <string>

namespace Rtp
{
// Reaches past the offer and answer of a session: it hands over stream settings directly and shows
// the one audio stream from its two sides, as the sink for packets coming in and for payloads
// going out.
struct StreamsProbe
{
    // Only audio is given; the two other arguments stay empty.
    static void update(Session& s, qor::auto_ptr<Session::StreamInfo> audio)
    {
        s.updateMediaStreams(std::move(audio), {}, {});
    }
    static Private::IPacketSink& packets(Session& s) { return s.mAudioStream; }
    static Private::IPayloadSink& payloads(Session& s) { return s.mAudioStream; }
};
} // namespace Rtp

namespace
{
using namespace rtp_test;

void RtpSession_BaresipOfferAnsweredAndStreamsUpdated(benchmark::State& state)
{
    const std::string offer = rtp_bench::recordedOffer();
    qor::sdp::session_description theirs;
    // Parsed once before the timing, so our side starts each run from the finished description.
    if (!qor::sdp::parse(theirs, qor::array_const_ref<char>(offer.data(), int32_t(offer.size())))) {
        state.SkipWithError("the recorded offer does not parse");
        return;
    }
    Fixture fixture;
    fixture.networks->makes = true;
    fixture.audioIo->maker.makes = true;
    qor::auto_ptr<Settings> settings = defaultSettings();
    settings->incomingSrtp.sdes.mode = Mode::Disabled;
    qor::auto_ptr<Session> session(new Session(*fixture.shared, 1, std::move(settings), Rtp::Direction::Incoming,
                                               Rtp::HoldState::Active, Rtp::MediaKind::Audio, nullptr, "Call[1]"));
    session->concludeEarlySession(true);
    size_t ourBytes = 0;
    bool failed = false;
    // The clock runs queued work twice: first so that the answer can be finished before it is
    // taken, then for whatever taking it has queued. The same session gets the same offer each
    // time, so the runs after the first handle a repeated offer.
    const auto ours = [&] {
        session->processTheirOffer(theirs);
        fixture.clock.run_ready();
        qor::auto_ptr<qor::sdp::session_description> answer = session->takeOurAnswer();
        failed |= !answer;
        fixture.clock.run_ready();
        // Adds up media sections, not bytes. The sum is there to be used at the end, so that the
        // answers count as needed; a missing answer adds 0.
        ourBytes += answer ? size_t(answer->media.size()) : 0;
    };

    rtp_bench::LibreAnswerer libre(offer);
    const auto anchor = [&] { failed |= !libre.answer(); };
    // At 0.2 ours may take up to 1 / 0.2 = 5 times as long as libre.
    qor_bench::compare_with_anchor(state, ours, anchor, 0.2);
    // An answer alone is not enough: without an audio I/O session the streams were not really
    // updated.
    if (failed || fixture.audioIo->maker.sessions.empty())
        state.SkipWithError("the offer was not answered");
    benchmark::DoNotOptimize(ourBytes + libre.bytes);
}
BENCHMARK(RtpSession_BaresipOfferAnsweredAndStreamsUpdated)->Iterations(40)->Unit(benchmark::kMicrosecond);

// A stream that runs: its network started and an audio I/O session made.
struct RunningStream
{
    RunningStream()
    {
        // Set before the update below, which is what makes the audio I/O session that the packet
        // row looks up.
        fixture.audioIo->maker.makes = true;
        session = fixture.make(defaultSettings(), Rtp::MediaKind::Audio);
        qor::auto_ptr<Session::StreamInfo> info(new Session::StreamInfo);
        info->selectedEncoding = "PCMU/8000";
        info->selectedPayload = 0;
        // Payload type 0 has to be among the accepted ones, as the packet row delivers its packets
        // with that type.
        info->acceptedPayloads.set(0, qor::string("PCMU/8000"));
        info->theirRtp = qor::network::address::parse("198.51.100.1:6000");
        info->theirRtcp = qor::network::address::parse("198.51.100.1:6001");
        Rtp::StreamsProbe::update(*session, std::move(info));
    }

    Fixture fixture;
    qor::auto_ptr<Session> session;
    std::mutex lock;
    // An RTP packet of 12 header and 160 payload bytes. The payload row passes just the first 160
    // bytes, as the content does not matter there.
    unsigned char packet[172] = {0x80};
};

// The allocations of a number of calls; the pair is timed only when there are none.
template <typename Work>
int64_t allocationsOf(Work& work)
{
    // There is no warm-up, so an allocation in the first call counts as well. One in each call
    // would give 1000.
    const int64_t before = qor_bench::heap_allocations.load();
    for (int i = 0; i < 1000; ++i)
        work();
    return qor_bench::heap_allocations.load() - before;
}

void RtpSession_PacketThroughTheStream(benchmark::State& state)
{
    RunningStream r;
    Rtp::Private::IPacketSink& sink = Rtp::StreamsProbe::packets(*r.session);
    // The fake at the far end of the stream. The anchor calls it directly with the same arguments,
    // so the difference is the cost of the stream itself.
    FakeAudioIoSession& io = *r.fixture.audioIo->maker.sessions.at(0);
    const auto ours = [&] {
        sink.packetSinkWrite(false, 0, 1, 160, 7, 0, nullptr, 0, nullptr, 0, r.packet, int32_t(sizeof r.packet), 0);
    };
    const auto anchor = [&] {
        // Nobody else takes this lock, so the anchor pays for a free mutex and not for waiting.
        const std::lock_guard<std::mutex> hold(r.lock);
        io.packetSinkWrite(false, 0, 1, 160, 7, 0, nullptr, 0, nullptr, 0, r.packet, int32_t(sizeof r.packet), 0);
    };
    const int64_t allocations = allocationsOf(ours);
    state.counters["allocations"] = double(allocations);
    // Ours may take up to 1.3 times as long as the locked direct call, a ratio of about 0.77.
    qor_bench::compare_with_anchor(state, ours, anchor, 1 / 1.3);
    if (allocations != 0)
        state.SkipWithError("a packet allocated");
}
BENCHMARK(RtpSession_PacketThroughTheStream)->Iterations(40)->Unit(benchmark::kNanosecond);

void RtpSession_PayloadThroughTheStream(benchmark::State& state)
{
    RunningStream r;
    Rtp::Private::IPayloadSink& sink = Rtp::StreamsProbe::payloads(*r.session);
    // The fake network that the stream sends to, called directly by the anchor with the same
    // payload.
    Rtp::Private::IPayloadSink& network = *r.fixture.audioNetwork;
    const auto ours = [&] { sink.writePayload(false, 160, r.packet, 160); };
    const auto anchor = [&] {
        const std::lock_guard<std::mutex> hold(r.lock);
        network.writePayload(false, 160, r.packet, 160);
    };
    // Counted before the comparison, so that the anchor's calls and the timing itself do not enter
    // the number.
    const int64_t allocations = allocationsOf(ours);
    state.counters["allocations"] = double(allocations);
    qor_bench::compare_with_anchor(state, ours, anchor, 1 / 1.3);
    if (allocations != 0 || r.fixture.audioNetwork->writes == 0)
        state.SkipWithError("a payload allocated or was not sent");
}
BENCHMARK(RtpSession_PayloadThroughTheStream)->Iterations(40)->Unit(benchmark::kNanosecond);
} // namespace
