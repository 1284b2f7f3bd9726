// Calls per second (INVITE, 200, ACK, BYE) that the phone user agent completes against SIPp's built-in server,
// each with its media session, beside SIPp's built-in client against the same server.
#include "Sip_BenchSipp.h"
#include "Sip_TestPeerAgent.h"
#include "Siphone_TestPhone.h"

#include "qor_test_peer.h"

#include "core/qor_message_loop.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace Sip::Bench;
using siphone_test::PhoneState;
using siphone_test::SipCall;

// The phone's calls to a fresh server, their sessions over the tests' networks and audio, which open no device
// and no socket.
double phonePerSecond()
{
    qor::test::peer server(sipp("uas"));
    Sip::Test::PeerAgent side{Sip::Test::PeerAgent::EnvironmentOnly()};
    // As an application runs: the posts go to the loop unrecorded.
    side.dispatcher->keeps_records = false;
    Siphone::Shared shared(&side.communicator, side.dispatcher,
                           qor::auto_ptr<Rtp::Private::AudioIo>(siphone_test::Phone::audio()),
                           qor::auto_ptr<Rtp::Private::VideoIo>(),
                           qor::auto_ptr<Rtp::Private::NetworkFactory>(siphone_test::Phone::networks()));
    siphone_test::SipPhone phone(shared, siphone_test::phoneSettings(Sip::Test::peerSettings(server.port(), "unused")),
                                 "Bench");
    // The phone learns its signalling channel by a first request, which the server would take for a failed call:
    // it goes out before the server listens.
    bool bound = false;
    qor::auto_ptr<qor::handle> channel = phone.record().agent().channelAddresses(
        qor::callback<void(Sip::Shared::ChannelAddresses)>([&](Sip::Shared::ChannelAddresses) { bound = true; }));
    qor::message_loop::run_until([&] { return bound; }, 2000);
    channel.reset();
    qor::message_loop::run_for(100);
    if (!server.start())
        return 0;
    return ourCallsPerSecond<qor::auto_ptr<SipCall>>(
        server,
        [&] { return phone.makeCall(siphone_test::Phone::bob(), Rtp::HoldState::Active, Rtp::MediaKind::Audio, {}); },
        [](const SipCall& call) { return progressOf(call.callState()); });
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
