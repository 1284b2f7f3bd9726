// Calls per second that SIPp's client scenario completes against our agent accepting every incoming call,
// beside the same scenario against kamailio's tm answering INVITE and BYE.
#include "Sip_TestPeerCall.h"
#include "qor_bench_peer_runs.h"

#include "sipua/Sip_Call.h"
#include "sipua/Sip_IncomingCall.h"

#include <benchmark/benchmark.h>

namespace
{
using Sip::Call;
using Sip::IncomingCall;

const char answerSdp[] = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                         "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

// Every INVITE is accepted at once with our answer; ended calls are let go every 100 ms.
double agent_calls_per_second()
{
    const uint16_t port = qor::test::free_port();
    Sip::Test::Callee us(port);
    Sip::Shared& agent = *us.side.agent;
    const qor::sdp::session_description answer = Sip::Test::sdpOf(answerSdp);
    std::vector<qor::auto_ptr<Call>> calls;
    // In place of the call user agent's handler, which would queue the calls.
    const qor::auto_ptr<qor::handle> invites(agent.registerDialogRequestHandler(
        "INVITE", Sip::Shared::DialogRequestHandler(
                      [&](qor::auto_ptr<Sip::Dialog> dialog, int32_t id, qor::auto_ptr<qor::xml::tree> request) {
                          IncomingCall incoming(agent, {}, std::move(dialog), id, std::move(request));
                          if (qor::auto_ptr<Call> call = incoming.accept(answer, "Bench", {}))
                              calls.push_back(std::move(call));
                      })));
    qor::message::sender sweep(agent.dispatcher());
    sweep.post_repeating(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&calls] {
                                                   std::erase_if(calls, [](const qor::auto_ptr<Call>& call) {
                                                       return call->state() != Call::State::Established &&
                                                              call->state() != Call::State::Trying;
                                                   });
                                               })),
                         100);
    return qor_bench::sipp_calls_per_second(port, qor::test::free_port());
}

// The target is at least half of kamailio's rate.
void sip_incoming_calls_vs_kamailio(benchmark::State& state)
{
    qor_bench::compare_rates(state, agent_calls_per_second, qor_bench::kamailio_calls_per_second, "ours_cps",
                             "anchor_cps", 0.5, "sipp did not complete its calls (is sip-tester or kamailio missing?)");
}
BENCHMARK(sip_incoming_calls_vs_kamailio)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
