// A 1 MiB text message in 1 KiB chunks, in order and in reverse, through a session's text-message receive path to
// its delivery, beside memcpy of the same bytes: from the chunks waiting in the MSRP session to the message in the
// owner's queue.
#include "Rtp_TestTextMessages.h"
#include "qor_bench_pair.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr int32_t messageBytes = 1 << 20;
constexpr int32_t chunkBytes = 1024;
constexpr int32_t chunks = messageBytes / chunkBytes;

void textMessageThroughTheReceivePath(benchmark::State& state, bool reverse, double target)
{
    rtp_test::text_message::Call call(messageBytes);
    const std::string data(static_cast<size_t>(messageBytes), 't');
    std::vector<Msrp::Core::Chunk> pieces(static_cast<size_t>(chunks));
    for (int32_t i = 0; i < chunks; ++i) {
        Msrp::Core::Chunk& c = pieces[size_t(reverse ? chunks - 1 - i : i)];
        c.messageId = "bench";
        c.contentType.parse("text/plain");
        c.data = qor::array_const_ref<char>(data.data() + i * chunkBytes, chunkBytes);
        c.offset = int64_t(i) * chunkBytes;
        c.total = messageBytes;
        c.end = i + 1 == chunks ? Msrp::Core::Continuation::Complete : Msrp::Core::Continuation::More;
    }
    bool failed = false;
    std::vector<char> copy(static_cast<size_t>(messageBytes));
    // The chunks wait in the MSRP session as its parser made them, and the owner releases the message after the
    // round: neither is the receive path's work.
    qor_bench::compare_rounds_with_anchor(
        state,
        [&] {
            for (const Msrp::Core::Chunk& c : pieces)
                call.f.msrp->chunks.emplace_back(new Msrp::Core::Chunk(c));
            const auto start = std::chrono::steady_clock::now();
            call.f.msrp->incomingNote.notify();
            call.f.clock.run_ready();
            qor::auto_ptr<Rtp::Session::TextMessage> message = call.s->takeIncomingTextMessage();
            const auto end = std::chrono::steady_clock::now();
            failed |= !message || message->body.size() != messageBytes;
            return double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
        },
        [&] {
            for (int32_t i = 0; i < chunks; ++i)
                std::memcpy(copy.data() + i * chunkBytes, data.data() + i * chunkBytes, chunkBytes);
            benchmark::DoNotOptimize(copy.data());
        },
        target);
    if (failed)
        state.SkipWithError("the message was not delivered whole");
}

void RtpSession_TextMessageInOrderVsMemcpy(benchmark::State& state)
{
    textMessageThroughTheReceivePath(state, false, 0.25);
}
BENCHMARK(RtpSession_TextMessageInOrderVsMemcpy)->Iterations(20)->Unit(benchmark::kMicrosecond);

void RtpSession_TextMessageReversedVsMemcpy(benchmark::State& state)
{
    textMessageThroughTheReceivePath(state, true, 0);
}
BENCHMARK(RtpSession_TextMessageReversedVsMemcpy)->Iterations(20)->Unit(benchmark::kMicrosecond);
} // namespace
