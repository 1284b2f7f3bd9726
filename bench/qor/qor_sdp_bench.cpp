// SDP parsing and writing of an audio and video offer with ICE, crypto and SSRCs, beside Sofia-SIP's
// strict parser and its printer on the same text.
#include "protocols/qor_sdp.h"
#include "qor_test_repository.h"

#include "qor_bench_heap.h"
#include "qor_test_folder.h"

#include <benchmark/benchmark.h>
#include <sofia-sip/sdp.h>
#include <sofia-sip/su_alloc.h>

#include <string>

namespace
{
const std::string& offer()
{
    static const std::string text =
        qor::test::read_file(std::string(qor::test::repository_root()) + "/qor/tests/data/sdp/audio_video_offer.sdp");
    return text;
}

// The view points into the static string and so stays valid after the return.
qor::array_const_ref<char> offer_view()
{
    return qor::array_const_ref<char>(offer().data(), int32_t(offer().size()));
}

void sdp_parse_qor(benchmark::State& state)
{
    for (auto _ : state) {
        qor::sdp::session_description d;
        if (!qor::sdp::parse(d, offer_view()))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(offer().size()));
    // Counted on one extra parse after the timing, when the offer is already loaded and its file
    // reading cannot enter the count.
    const int64_t before = qor_bench::heap_allocations.load();
    {
        qor::sdp::session_description d;
        qor::sdp::parse(d, offer_view());
    }
    state.counters["allocations"] = double(qor_bench::heap_allocations.load() - before);
}
BENCHMARK(sdp_parse_qor);

void sdp_parse_sofia(benchmark::State& state)
{
    for (auto _ : state) {
        // A fresh home for each iteration, so every parse starts without memory left from the last
        // one. The one-element array lets the name be passed as a pointer.
        su_home_t home[1] = {SU_HOME_INIT(home)};
        sdp_parser_t* parser = sdp_parse(home, offer().data(), isize_t(offer().size()), sdp_f_strict);
        // The session is null when the strict parser has rejected the text.
        if (!sdp_session(parser))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(parser);
        sdp_parser_free(parser);
        su_home_deinit(home);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(offer().size()));
}
BENCHMARK(sdp_parse_sofia);

void sdp_write_qor(benchmark::State& state)
{
    // Parsed once outside the loop, which leaves only the writing, with a new string each time, in
    // the measurement.
    qor::sdp::session_description d;
    if (!qor::sdp::parse(d, offer_view()))
        state.SkipWithError("parse failed");
    for (auto _ : state) {
        qor::string text = d.to_string();
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(sdp_write_qor);

void sdp_write_sofia(benchmark::State& state)
{
    su_home_t home[1] = {SU_HOME_INIT(home)};
    // The session belongs to the parser, so the parser is freed only after the last print, and the
    // home that both allocate from goes last.
    sdp_parser_t* parser = sdp_parse(home, offer().data(), isize_t(offer().size()), sdp_f_strict);
    const sdp_session_t* session = sdp_session(parser);
    if (!session)
        state.SkipWithError("parse failed");
    for (auto _ : state) {
        // With a null buffer the printer allocates its own from the home; freeing the printer in
        // each iteration keeps the home from growing over the run.
        sdp_printer_t* printer = sdp_print(home, session, nullptr, 0, 0);
        benchmark::DoNotOptimize(sdp_message(printer));
        sdp_printer_free(printer);
    }
    sdp_parser_free(parser);
    su_home_deinit(home);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(sdp_write_sofia);
} // namespace
