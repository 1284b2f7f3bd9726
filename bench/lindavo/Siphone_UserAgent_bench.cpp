// Calls per second (INVITE, 200, ACK, BYE) that the phone user agent completes against SIPp's built-in server,
// each with its media session, beside SIPp's built-in client against the same server.
#include "Sip_BenchSipp.h"
#include "Siphone_TestPhone.h"

#include "qor_test_peer.h"

#include "core/qor_message_loop.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace Sip::Bench;
using siphone_test::SipCall;

// The phone's calls to a fresh server.
double phonePerSecond()
{
    qor::test::peer server(sipp("uas"));
    siphone_test::OutboundPhone us(server.port(), {}, false);
    us.learnChannel();
    if (!server.start())
        return 0;
    return ourCallsPerSecond<qor::auto_ptr<SipCall>>(
        server, [&] { return us.call(); }, [](const SipCall& call) { return progressOf(call.callState()); });
}

// The target is at least 0.3 of SIPp's rate.
void phone_calls_vs_sipp(benchmark::State& state)
{
    qor::message_loop loop;
    qor_bench::compare_rates(state, phonePerSecond, sippPerSecond, "ours_cps", "anchor_cps", 0.3,
                             "the calls did not all complete (is sip-tester missing?)");
}
BENCHMARK(phone_calls_vs_sipp)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
