// A call's set-up through kamailio to bob's baresip, which answers at once: from the call handler's `call` of alice's
// account, registered through her agent, until her engine call is Established, beside carol's baresip dialling bob
// through the same proxy until her call is established; set-ups per second of each, as medians.
#include "qor_bench_peer_runs.h"

#include "Registrator_TestPeerEngine.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "Call/Call_Handler.h"
#include "Call/Call_Repository.h"
#include "Context/Call_DefaultCallHandler.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_message_loop.h"
#include "siphone/Siphone_SupportedCodecs.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace
{
// The target: ours sets up at least 0.8 times as many calls per second as baresip.
void CallToEstablished_vs_Baresip(benchmark::State& state)
{
    qor::message_loop loop;
    qor::test::temp_folder folder;
    qor::test::peer kamailio(qor::test::kamailio_peer(folder));
    const std::string proxy = "127.0.0.1:" + std::to_string(kamailio.port());
    const std::string bobAddress = "sip:bob@" + proxy;
    qor::test::baresip_peer bob{{.account = "<" + bobAddress + ">;regint=600"}};
    qor::test::baresip_peer carol{{.account = "<sip:carol@127.0.0.1>;regint=0"}};
    if (!kamailio.installed() || !bob.program.installed()) {
        state.SkipWithError("kamailio or baresip is not installed");
        return;
    }
    if (!qor::test::write_kamailio_record_route_config(folder, kamailio) || !kamailio.start() || !bob.program.start() ||
        !carol.program.start() || !carol.connect_control()) {
        state.SkipWithError("kamailio or baresip did not start");
        return;
    }

    Registrator::test::PeerEngine engine;
    // As an application runs: the posts go to the loop unrecorded.
    engine.side.dispatcher->keeps_records = false;
    ::Siphone::SupportedCodecs::set(engine.phones.audioCodecs(), {});
    engine.storeRegistrarAccount("a1", kamailio.port(), "keepAwake");
    engine.context.createAgents();
    Registrator::Agents* agents = engine.context.getAgents();
    // kamailio serves one request at a time: once it has logged bob's REGISTER, the calls after it find him.
    const std::string bobRegister = "got REGISTER from 127.0.0.1:" + std::to_string(bob.sip_port());
    if (!agents || !Registrator::test::PeerEngine::registeredAgent(*agents, "a1") ||
        !qor::message_loop::run_until([&] { return kamailio.output().find(bobRegister) != std::string::npos; },
                                      10000)) {
        state.SkipWithError("alice or bob did not register");
        return;
    }
    engine.context.getSettings()->setActiveAccount("a1");
    EmptyCallHandlerAppInterface app;
    DefaultCallHandlerPlatform handler(engine.context, app);
    Call::test::TestRepository& calls = *engine.context.callRepository;
    const Softphone::DialAction::Id voiceCall{qor::stable_string::intern("voiceCall")};

    auto ours = [&] {
        const Call::CallEventPointer event = DefaultCallHandler::outgoingCallEvent(
            "a1", qor::array_const_ref<char>(bobAddress.data(), int32_t(bobAddress.size())));
        const auto start = std::chrono::steady_clock::now();
        if (!handler.call(event, "a1", voiceCall))
            return 0.0;
        Call::Base* call = calls.Repository::find(*event);
        if (!call || !qor::message_loop::run_until([&] { return call->state() == Call::State::Established; }, 10000))
            return 0.0;
        const double seconds = qor_bench::seconds_since(start);
        // Untimed: the call is over and gone from the repository before the next, which the call limit would refuse.
        call->hangup({});
        if (!qor::message_loop::run_until([&] { return calls.liveCallCount() == 0; }, 10000))
            return 0.0;
        return 1 / seconds;
    };
    auto anchor = [&] {
        const auto start = std::chrono::steady_clock::now();
        if (carol.command("dial", bobAddress).empty() || carol.event("CALL_ESTABLISHED").empty())
            return 0.0;
        const double seconds = qor_bench::seconds_since(start);
        // baresip tells of its own hang-up before it answers the command, which is answer enough.
        if (carol.command("hangup").empty())
            return 0.0;
        return 1 / seconds;
    };
    qor_bench::compare_rates(state, ours, anchor, "ours_per_second", "baresip_per_second", 0.8,
                             "a call was not established (are kamailio and baresip installed?)");
    ::Siphone::SupportedCodecs::set({}, {});
}
BENCHMARK(CallToEstablished_vs_Baresip)->Unit(benchmark::kMillisecond)->Iterations(20);
} // namespace
