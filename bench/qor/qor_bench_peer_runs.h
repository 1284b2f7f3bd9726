// What the benchmarks against peer programs share: timing a peer that runs to its end (SIPp), the calls per
// second of SIPp's client against a server and against kamailio's tm, and the ratio of our median rate to the
// peer's against a target.
#pragma once

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "core/qor_message_loop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/types.h>

namespace qor_bench
{
// The exit status of a process that has ended and waits to be reaped, from /proc; false while it runs.
inline bool ended(pid_t pid, int& exit_status)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    fields >> state;
    if (state != "Z")
        return false;
    // The exit code is field 52, the 50th after the name.
    std::string value;
    for (int i = 0; i < 50 && fields >> value; ++i) {
    }
    exit_status = std::atoi(value.c_str()) >> 8;
    return true;
}

// Seconds on the steady clock since the point.
inline double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds from the start of the peer until it has ended, with the loop running meanwhile; negative when it
// could not start or failed.
inline double seconds_until_ended(qor::test::peer& program)
{
    const auto start = std::chrono::steady_clock::now();
    if (!program.start())
        return -1;
    int status = 0;
    while (!ended(program.group(), status))
        qor::message_loop::run_for(2);
    const double seconds = seconds_since(start);
    return status == 0 ? seconds : -1;
}

constexpr int sipp_calls = 2000;

// sipp's built-in client scenario, as fast as 50 calls at a time allow, against the port.
inline qor::test::peer::settings sipp_client(uint16_t target, uint16_t own_port)
{
    return {.command = {"sipp",     "-sn",       "uac", "127.0.0.1:" + std::to_string(target),
                        "-i",       "127.0.0.1", "-p",  std::to_string(own_port),
                        "-cp",      "{port}",    "-m",  std::to_string(sipp_calls),
                        "-r",       "20000",     "-l",  "200",
                        "-nostdin", "-timeout",  "60s", "-timeout_error"},
            .package = "sip-tester",
            .ready = qor::test::peer::at_once()};
}

// The calls per second that sipp's client completes against the port from its own port, with the loop running;
// 0 when it could not complete them.
inline double sipp_calls_per_second(uint16_t target, uint16_t own_port)
{
    qor::test::peer sipp(sipp_client(target, own_port));
    const double seconds = seconds_until_ended(sipp);
    return seconds > 0 ? sipp_calls / seconds : 0;
}

// The same against kamailio's tm answering INVITE and BYE with 200 and absorbing the ACKs.
inline double kamailio_calls_per_second()
{
    qor::test::temp_folder folder;
    qor::test::peer kamailio(qor::test::kamailio_peer(folder, 64, 8));
    const std::string modules = qor::test::kamailio_module_folder(folder, "tm.so");
    if (modules.empty())
        return 0;
    folder.write("kamailio.cfg", qor::test::kamailio_tm_answer_config(modules, kamailio.port()));
    if (!kamailio.start())
        return 0;
    return sipp_calls_per_second(kamailio.port(), qor::test::free_port());
}

// Calls per second of a SIPp client scenario against the server on 127.0.0.1, `window` calls at a time, timed
// to its end; 0 when it failed or did not finish in 60 s.
inline double sipp_client_per_second(const qor::test::temp_folder& folder, const std::string& scenario, uint16_t server,
                                     int calls, int window)
{
    folder.write("client.xml", scenario);
    qor::test::peer client({.command = {"sipp",
                                        "-sf",
                                        folder.path("client.xml"),
                                        "127.0.0.1:" + std::to_string(server),
                                        "-i",
                                        "127.0.0.1",
                                        "-p",
                                        "{port}",
                                        "-cp",
                                        "{port2}",
                                        "-m",
                                        std::to_string(calls),
                                        "-r",
                                        "20000",
                                        "-l",
                                        std::to_string(window),
                                        "-nostdin",
                                        "-timeout",
                                        "60s",
                                        "-timeout_error"},
                            .package = "sip-tester",
                            .ports = 2,
                            .ready = qor::test::peer::at_once()});
    const double seconds = seconds_until_ended(client);
    return seconds > 0 ? calls / seconds : 0;
}

// The medians of our rates and the peer's as counters under the names, their ratio, and a label against the
// target (none when it is 0); the benchmark is skipped with the message when a median is not positive.
inline void report_ratio(benchmark::State& state, std::vector<double> ours, std::vector<double> anchor,
                         const char* ours_name, const char* anchor_name, double target, const char* missing)
{
    std::sort(ours.begin(), ours.end());
    std::sort(anchor.begin(), anchor.end());
    const double ours_rate = ours.empty() ? 0 : ours[ours.size() / 2];
    const double anchor_rate = anchor.empty() ? 0 : anchor[anchor.size() / 2];
    if (ours_rate <= 0 || anchor_rate <= 0) {
        state.SkipWithError(missing);
        return;
    }
    state.counters[ours_name] = ours_rate;
    state.counters[anchor_name] = anchor_rate;
    const double ratio = ours_rate / anchor_rate;
    state.counters["ratio"] = ratio;
    char label[64];
    if (target > 0)
        std::snprintf(label, sizeof label, "ratio %.2f, target %.2f: %s", ratio, target,
                      ratio >= target ? "met" : "MISSED");
    else
        std::snprintf(label, sizeof label, "ratio %.2f, reported", ratio);
    state.SetLabel(label);
}

// Measures our rate and the peer's once per iteration, then reports their medians as report_ratio does.
template <typename Ours, typename Anchor>
inline void compare_rates(benchmark::State& state, Ours ours, Anchor anchor, const char* ours_name,
                          const char* anchor_name, double target, const char* missing)
{
    std::vector<double> our_rates;
    std::vector<double> anchor_rates;
    for (auto _ : state) {
        our_rates.push_back(ours());
        anchor_rates.push_back(anchor());
    }
    report_ratio(state, our_rates, anchor_rates, ours_name, anchor_name, target, missing);
}
} // namespace qor_bench
