// Calls per second (INVITE, 200, ACK, BYE) that outgoing calls complete against SIPp's built-in server, beside
// SIPp's built-in client against the same server: ours until the server has answered the last BYE, SIPp's until
// its client has ended.
#include "Sip_TestPeerAgent.h"
#include "qor_bench_peer_runs.h"

#include "sipua/Sip_Call.h"

#include "qor_test_peer.h"

#include "core/qor_message_loop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using Sip::Call;

constexpr int calls = 1000;
// The built-in server keeps each call this long after answering its BYE (`sipp -sd uas` shows it), so it ends
// that much after the last call has.
constexpr std::chrono::milliseconds serverLinger{4000};
// Calls under way at once, on both sides.
constexpr int window = 50;

const char offer[] = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                     "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

// SIPp's built-in scenario (`role` "uas" or "uac" towards the target) for the calls, `window` at a time.
qor::test::peer::settings sipp(const std::string& role, const std::string& target = "")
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

// The calls from the account routed to a fresh server, each hung up once established; 0 when one failed.
double oursPerSecond()
{
    qor::test::peer server(sipp("uas"));
    if (!server.start())
        return 0;
    Sip::Test::PeerAgent side(Sip::Test::peerSettings(server.port(), "unused"));
    // As an application runs: the posts go to the loop unrecorded.
    side.dispatcher->keeps_records = false;
    qor::sdp::session_description description;
    qor::sdp::parse(description, qor::array_const_ref<char>(offer));
    std::vector<qor::auto_ptr<Call>> slots(window);
    int started = 0;
    int established = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(60);
    int status = 0;
    // The server's state is read from /proc, so only once every call has been hung up.
    while (established < calls || !qor_bench::ended(server.group(), status)) {
        if (std::chrono::steady_clock::now() > deadline)
            return 0;
        for (qor::auto_ptr<Call>& slot : slots) {
            if (slot && (slot->state() == Call::State::Trying || slot->state() == Call::State::Ringing))
                continue;
            if (slot && slot->state() != Call::State::Established)
                return 0;
            // Hanging up sends the BYE.
            established += bool(slot);
            slot.reset();
            if (started == calls)
                continue;
            qor::auto_ptr<Call::Parameters> parameters(new Call::Parameters);
            parameters->target.scheme = "sip";
            parameters->target.userName = "bob";
            parameters->target.domain = "example.com";
            parameters->offer.reset(new qor::sdp::session_description(description));
            slot.reset(new Call(*side.agent, std::move(parameters), "Bench", Call::Referral()));
            ++started;
        }
        qor::message_loop::dispatch_one(1);
    }
    if (status != 0)
        return 0;
    return calls / std::chrono::duration<double>(std::chrono::steady_clock::now() - serverLinger - start).count();
}

// SIPp's client against a fresh server.
double sippPerSecond()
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

// The target is at least half of SIPp's rate.
void sip_calls_vs_sipp(benchmark::State& state)
{
    qor::message_loop loop;
    qor_bench::compare_rates(state, oursPerSecond, sippPerSecond, "ours_cps", "anchor_cps", 0.5,
                             "the calls did not all complete (is sip-tester missing?)");
}
BENCHMARK(sip_calls_vs_sipp)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
