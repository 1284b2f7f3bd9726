// Calls per second (INVITE, 200, ACK, BYE) that outgoing calls complete against SIPp's built-in server, beside
// SIPp's built-in client against the same server: ours until the server has answered the last BYE, SIPp's until
// its client has ended.
#include "Sip_BenchSipp.h"
#include "Sip_TestPeerAgent.h"

#include "sipua/Sip_Call.h"

#include "qor_test_peer.h"

#include "core/qor_message_loop.h"

#include <benchmark/benchmark.h>

namespace
{
using Sip::Call;

using namespace Sip::Bench;

const char offer[] = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                     "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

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
    return ourCallsPerSecond<qor::auto_ptr<Call>>(
        server,
        [&] {
            qor::auto_ptr<Call::Parameters> parameters(new Call::Parameters);
            parameters->target.scheme = "sip";
            parameters->target.userName = "bob";
            parameters->target.domain = "example.com";
            parameters->offer.reset(new qor::sdp::session_description(description));
            return qor::auto_ptr<Call>(new Call(*side.agent, std::move(parameters), "Bench", Call::Referral()));
        },
        [](const Call& call) { return progressOf(call.state()); });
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
