// REGISTER exchanges per second from standard registrations refreshing against kamailio, beside SIPp's REGISTER
// client against the same kamailio.
#include "Sip_TestPeerAgent.h"
#include "qor_bench_peer_runs.h"

#include "sipua/Sip_Registration.h"
#include "sipua/Sip_RegistrationDefault.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "core/qor_message_loop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Sip::IRegistration;

constexpr int exchanges = 2000;
// Registrations in flight at once, on both sides; each of ours is an account of its own.
constexpr int window = 20;

const std::string clientScenario =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"register client\">\n"
    "<send retrans=\"500\"><![CDATA[\n\nREGISTER sip:example.com SIP/2.0\n"
    "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
    "From: <sip:user[call_number]@example.com>;tag=[pid]SIPpTag00[call_number]\n"
    "To: <sip:user[call_number]@example.com>\nCall-ID: [call_id]\nCSeq: 1 REGISTER\nMax-Forwards: 70\n"
    "Contact: <sip:user[call_number]@[local_ip]:[local_port]>\nExpires: 300\nContent-Length: 0\n\n]]></send>\n"
    "<recv response=\"200\"/>\n</scenario>\n";

struct Account
{
    explicit Account(uint16_t registrar, int index)
        : side([&] {
              qor::auto_ptr<Sip::Settings> settings = Sip::Test::peerSettings(registrar, "");
              settings->userName = ("user" + std::to_string(index)).c_str();
              return settings;
          }()),
          holder(*side.agent)
    {
    }
    Sip::Test::PeerAgent side;
    IRegistration::Holder holder;
};

// Registrations and refreshes through `window` accounts; 0 when one failed.
double oursPerSecond(uint16_t registrar)
{
    std::vector<std::unique_ptr<Account>> accounts;
    for (int i = 0; i < window; ++i)
        accounts.push_back(std::make_unique<Account>(registrar, i));
    int started = 0;
    int done = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(60);
    std::vector<bool> busy(window, false);
    while (done < exchanges && std::chrono::steady_clock::now() < deadline) {
        for (int i = 0; i < window; ++i) {
            IRegistration& registration = *accounts[size_t(i)]->holder.registration;
            const IRegistration::State state = registration.realState();
            if (busy[size_t(i)] && state == IRegistration::State::Registering)
                continue;
            if (busy[size_t(i)] && state != IRegistration::State::Registered)
                return 0;
            if (busy[size_t(i)])
                ++done;
            busy[size_t(i)] = false;
            if (started == exchanges)
                continue;
            registration.registerWithServer();
            busy[size_t(i)] = true;
            ++started;
        }
        qor::message_loop::dispatch_one(1);
    }
    if (done < exchanges)
        return 0;
    return exchanges / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The target is at least 0.3 of SIPp's rate.
void sip_register_exchanges_vs_sipp(benchmark::State& state)
{
    qor::message_loop loop;
    qor::test::temp_folder folder;
    qor::test::peer kamailio(qor::test::kamailio_peer(folder));
    const std::string modules = qor::test::kamailio_module_folder(folder, "registrar.so");
    folder.write("kamailio.cfg", qor::test::kamailio_udp_registrar_config(modules, kamailio.port(), false));
    std::vector<double> ours;
    std::vector<double> anchor;
    if (!modules.empty() && kamailio.start()) {
        for (auto _ : state) {
            ours.push_back(oursPerSecond(kamailio.port()));
            anchor.push_back(
                qor_bench::sipp_client_per_second(folder, clientScenario, kamailio.port(), exchanges, window));
        }
    } else {
        for (auto _ : state) {
        }
    }
    qor_bench::report_ratio(state, ours, anchor, "ours_rps", "anchor_rps", 0.3,
                            "the REGISTERs did not all pass (are kamailio and sip-tester missing?)");
}
BENCHMARK(sip_register_exchanges_vs_sipp)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
