// ICE candidate lines read and converted, beside libnice's reader of the same lines, and a check list of 8 local
// by 20 remote candidates formed from them.
#include "protocols/qor_net_ice.h"

#include <benchmark/benchmark.h>
#include <nice/agent.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
namespace ice = qor::network::ice;
namespace sdp = qor::sdp;

// The candidates of RTP and RTCP each: host IPv4 and IPv6, server reflexive and relayed.
std::vector<std::string> local_lines()
{
    std::vector<std::string> out;
    for (int c = 1; c <= 2; ++c) {
        // The component number ends the port, so component 1 gets 5001 and component 2 gets 5002.
        // The reflexive and relayed lines put a digit in front of that text, giving 45001 and
        // 55001, which still fit a 16-bit port.
        const std::string port = std::to_string(5000 + c);
        const std::string component = std::to_string(c);
        out.push_back("a=candidate:9SyKRM8ZBUSLxIpE6bhS " + component + " UDP 2130706431 192.0.2.1 " + port +
                      " typ host");
        out.push_back("a=candidate:Fe3AAsFcD0x1dQ2gMxOz " + component + " UDP 2130705919 2001:db8:1::1 " + port +
                      " typ host");
        // This line has to stay two places after the IPv4 host of its component:
        // ice_form_check_list takes the entry at i - 2 as the base of a reflexive candidate, so
        // index 2 finds 0 and index 6 finds 4. A line added or moved between them would give it
        // another base.
        out.push_back("a=candidate:cbyMyaqPJwpVYfP/jJQy " + component + " UDP 1694498815 198.51.100.50 4" + port +
                      " typ srflx raddr 192.0.2.1 rport " + port);
        out.push_back("a=candidate:d8Lx0vBw3cQZ1IOp2aKe " + component + " UDP 16777215 203.0.113.50 5" + port +
                      " typ relay raddr 198.51.100.50 rport 4" + port);
    }
    return out;
}

// The peer's: four IPv4 and two IPv6 hosts, two server-reflexive and two relayed candidates per component.
std::vector<std::string> remote_lines()
{
    std::vector<std::string> out;
    for (int c = 1; c <= 2; ++c) {
        const std::string component = std::to_string(c);
        // The subtraction follows the ICE priority formula, where a step of 256 lowers the local
        // preference by one and the component is taken off the lowest byte. Host 1 of component 1
        // gets 2130706432 - 256 - 1 = 2130706175.
        for (int i = 1; i <= 4; ++i)
            out.push_back("a=candidate:h" + std::to_string(i) + " " + component + " UDP " +
                          std::to_string(2130706432 - 256 * i - c) + " 10.0.0." + std::to_string(i) + " " +
                          std::to_string(6000 + c) + " typ host generation 0");
        for (int i = 1; i <= 2; ++i)
            out.push_back("a=candidate:v" + std::to_string(i) + " " + component + " UDP " +
                          std::to_string(2130705920 - 256 * i - c) + " 2001:db8:2::" + std::to_string(i) + " " +
                          std::to_string(6100 + c) + " typ host generation 0");
        for (int i = 1; i <= 2; ++i)
            out.push_back("a=candidate:s" + std::to_string(i) + " " + component + " UDP " +
                          std::to_string(1694498816 - 256 * i - c) + " 198.51.100." + std::to_string(i) + " " +
                          std::to_string(40000 + c) + " typ srflx raddr 10.0.0.1 rport " + std::to_string(6000 + c));
        for (int i = 1; i <= 2; ++i)
            out.push_back("a=candidate:r" + std::to_string(i) + " " + component + " UDP " +
                          std::to_string(16777216 - 256 * i - c) + " 203.0.113." + std::to_string(i) + " " +
                          std::to_string(50000 + c) + " typ relay raddr 198.51.100.1 rport " +
                          std::to_string(40000 + c));
    }
    return out;
}

const std::vector<std::string>& all_lines()
{
    // Built on the first call and kept, so the returned reference stays valid and later calls cost
    // no string work. The order is the 8 local lines, then the 20 remote ones.
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> out = local_lines();
        for (const std::string& line : remote_lines())
            out.push_back(line);
        return out;
    }();
    return lines;
}

// Each line read into one SDP record, as a reader of single candidate lines does, then converted to a new ICE
// record.
bool read_qor(const std::vector<std::string>& lines, ice::candidate_list& out)
{
    sdp::candidate line;
    out.reserve(int32_t(lines.size()));
    for (const std::string& text : lines) {
        // The two characters skipped are "a=", so the parser starts at "candidate:"; a line must
        // therefore hold at least these two. On a refusal, out keeps the candidates converted
        // before it.
        if (!line.parse(qor::array_const_ref<char>(text.data() + 2, int32_t(text.size() - 2))))
            return false;
        ice::ref<ice::candidate> candidate = ice::candidate::create();
        if (!candidate->from_sdp(line))
            return false;
        out.push_back(std::move(candidate));
    }
    return true;
}

void ice_candidate_lines_qor(benchmark::State& state)
{
    const std::vector<std::string>& lines = all_lines();
    for (auto _ : state) {
        // Declared inside the loop, so that releasing the list is part of the measured time, as
        // nice_candidate_free is in the libnice row.
        ice::candidate_list candidates;
        if (!read_qor(lines, candidates))
            state.SkipWithError("a line was refused");
        benchmark::DoNotOptimize(candidates);
    }
    // Items are lines, 28 per iteration, which makes the rate comparable with the libnice row.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(lines.size()));
}
BENCHMARK(ice_candidate_lines_qor);

void ice_candidate_lines_libnice(benchmark::State& state)
{
    const std::vector<std::string>& lines = all_lines();
    NiceAgent* agent = nice_agent_new(nullptr, NICE_COMPATIBILITY_RFC5245);
    // Two components, because the lines name components 1 and 2. The agent serves only as the
    // parser's context: no gathering is started on it.
    const guint stream = nice_agent_add_stream(agent, 2);
    for (auto _ : state) {
        for (const std::string& line : lines) {
            // libnice gets the whole line, "a=" included, unlike the reader above.
            NiceCandidate* candidate = nice_agent_parse_remote_candidate_sdp(agent, stream, line.c_str());
            if (!candidate)
                state.SkipWithError("a line was refused");
            benchmark::DoNotOptimize(candidate);
            nice_candidate_free(candidate);
        }
    }
    g_object_unref(agent);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(lines.size()));
}
BENCHMARK(ice_candidate_lines_libnice);

// Forming the list, with its time against the time of reading the 28 lines in the counter.
void ice_form_check_list_8x20(benchmark::State& state)
{
    ice::candidate_list local;
    ice::candidate_list remote;
    if (!read_qor(local_lines(), local) || !read_qor(remote_lines(), remote))
        state.SkipWithError("a line was refused");
    // The reflexive candidates need their base to be replaced by it.
    for (int32_t i = 0; i < local.size(); ++i)
        if (local[i]->type == ice::candidate_type::server_reflexive)
            local[i]->base = local[i - 2];

    using clock = std::chrono::steady_clock;
    // The reading is timed by hand, since the benchmark's own timer covers only the loop that
    // forms the list. The mean of 2000 passes is the unit for the counter.
    constexpr int reads = 2000;
    const clock::time_point read_start = clock::now();
    for (int i = 0; i < reads; ++i) {
        ice::candidate_list candidates;
        // The result needs no check here: these are the same lines that were read into local and
        // remote above.
        read_qor(all_lines(), candidates);
        benchmark::DoNotOptimize(candidates);
    }
    const double read_ns = std::chrono::duration<double, std::nano>(clock::now() - read_start).count() / reads;

    const clock::time_point start = clock::now();
    for (auto _ : state) {
        // The pair list is made and destroyed within the iteration, so both count towards the
        // forming time.
        ice::pair_list pairs = ice::form_check_list(local, remote, ice::role::controlling);
        benchmark::DoNotOptimize(pairs);
    }
    const double form_ns =
        std::chrono::duration<double, std::nano>(clock::now() - start).count() / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()));
    // A quotient of two times from the same run: with 20 us for reading and 10 us for forming it
    // shows 0.5. Both are for whole passes, not per line or per pair.
    state.counters["x_reading_28_lines"] = form_ns / read_ns;
}
BENCHMARK(ice_form_check_list_8x20);
} // namespace
