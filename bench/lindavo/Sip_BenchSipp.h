// SIPp's built-in scenarios for the call benchmarks: the server our calls and SIPp's client run against, and
// SIPp's own rate against a fresh server.
#pragma once

#include "qor_bench_peer_runs.h"

#include "qor_test_peer.h"

#include "core/qor_message_loop.h"

#include <chrono>
#include <string>
#include <vector>

namespace Sip::Bench
{
constexpr int calls = 1000;
// The built-in server keeps each call this long after answering its BYE (`sipp -sd uas` shows it), so it ends
// that much after the last call has.
constexpr std::chrono::milliseconds serverLinger{4000};
// Calls under way at once, on both sides.
constexpr int window = 50;

// SIPp's built-in scenario (`role` "uas" or "uac" towards the target) for the calls, `window` at a time.
inline qor::test::peer::settings sipp(const std::string& role, const std::string& target = "")
{
    qor::test::peer::settings settings{.command = {"sipp", "-sn", role, "-i", "127.0.0.1", "-p", "{port}", "-cp",
                                                   "{port2}", "-m", std::to_string(calls), "-nostdin", "-timeout",
                                                   "60s", "-timeout_error", "-buff_size", "4194304"},
                                       .package = "sip-tester",
                                       .ports = 2,
                                       .ready = qor::test::peer::binds_udp()};
    if (!target.empty()) {
        settings.command.insert(settings.command.begin() + 3, target);
        settings.command.insert(settings.command.end(), {"-r", "20000", "-l", std::to_string(window)});
        settings.ready = qor::test::peer::at_once();
    }
    return settings;
}

// SIPp's client against a fresh server.
inline double sippPerSecond()
{
    qor::test::peer server(sipp("uas"));
    if (!server.start())
        return 0;
    qor::test::peer client(sipp("uac", "127.0.0.1:" + std::to_string(server.port())));
    const double seconds = qor_bench::seconds_until_ended(client);
    int status = 0;
    for (int i = 0; i < 500 && !qor_bench::ended(server.group(), status); ++i)
        qor::message_loop::run_for(10);
    return seconds > 0 && status == 0 ? calls / seconds : 0;
}

// Where a call stands for the driver.
enum class Progress
{
    Pending,
    Established,
    Failed
};

// Where a call in `state` stands, for both call objects' states, which share these names.
template <typename State>
Progress progressOf(State state)
{
    if (state == State::Trying || state == State::Ringing)
        return Progress::Pending;
    return state == State::Established ? Progress::Established : Progress::Failed;
}

// Our calls against the server that was started, `window` at a time, each hung up (destroyed) once established;
// the calls per second until the server answered the last BYE, 0 when a call failed or 60 s passed. `make`
// returns a new call, `progress` tells where one stands.
template <typename CallPointer, typename Make, typename Read>
double ourCallsPerSecond(qor::test::peer& server, Make make, Read progress)
{
    std::vector<CallPointer> slots(window);
    int started = 0;
    int established = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(60);
    int status = 0;
    // The server's state is read from /proc, so only once every call has been hung up.
    while (established < calls || !qor_bench::ended(server.group(), status)) {
        if (std::chrono::steady_clock::now() > deadline)
            return 0;
        for (CallPointer& slot : slots) {
            if (slot) {
                const Progress now = progress(*slot);
                if (now == Progress::Pending)
                    continue;
                if (now == Progress::Failed)
                    return 0;
            }
            // Hanging up sends the BYE.
            established += bool(slot);
            slot.reset();
            if (started == calls)
                continue;
            slot = make();
            ++started;
        }
        qor::message_loop::dispatch_one(1);
    }
    if (status != 0)
        return 0;
    return calls / std::chrono::duration<double>(std::chrono::steady_clock::now() - serverLinger - start).count();
}
} // namespace Sip::Bench
