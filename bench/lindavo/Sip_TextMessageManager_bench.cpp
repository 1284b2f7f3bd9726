// MESSAGE requests per second from SIPp's client through our MESSAGE manager, each taken as it is announced,
// beside the same client against kamailio answering 200 statelessly.
#include "Sip_TestPeerCall.h"
#include "qor_bench_peer_runs.h"

#include "sipua/Sip_TextMessageManager.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "core/qor_message_loop.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
constexpr int messages = 2000;
constexpr int window = 50;

const std::string clientScenario =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"message client\">\n"
    "<send retrans=\"500\"><![CDATA[\n\nMESSAGE sip:alice@[remote_ip]:[remote_port] SIP/2.0\n"
    "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
    "From: <sip:bob@example.com>;tag=[pid]SIPpTag00[call_number]\nTo: <sip:alice@example.com>\n"
    "Call-ID: [call_id]\nCSeq: 1 MESSAGE\nMax-Forwards: 70\nContent-Type: text/plain;charset=UTF-8\n"
    "Content-Length: [len]\n\nHello, Alice\n]]></send>\n<recv response=\"200\"/>\n</scenario>\n";

std::string kamailioConfig(const std::string& modules)
{
    return "#!KAMAILIO\ndebug=1\nlog_stderror=yes\nchildren=1\ndisable_tcp=yes\nauto_aliases=no\nmpath=\"" + modules +
           "/\"\nloadmodule \"sl.so\"\nrequest_route {\n    sl_send_reply(\"200\", \"OK\");\n}\n";
}

// The account takes every message the moment it is announced.
struct Taker
{
    explicit Taker(Sip::TextMessageManager& owner) : manager(&owner) { arm(); }
    void arm()
    {
        manager->setMessageNotification(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                                  while (manager->queuedMessageCount() > 0)
                                                                      manager->takeMessage();
                                                                  arm();
                                                              })));
    }

    Sip::TextMessageManager* manager;
};

double oursPerSecond(const qor::test::temp_folder& folder)
{
    Sip::Test::Sink sink;
    const uint16_t port = qor::test::free_port();
    qor::auto_ptr<Sip::Settings> settings = Sip::Test::Callee::settingsFor(port, sink.port);
    settings->optional.allowMessage = true;
    Sip::Test::PeerUserAgent side(std::move(settings));
    Sip::Test::Outcomes options;
    qor::auto_ptr<Sip::Shared::ClientRequestId> bind = Sip::Test::writeRequest(*side.agent, "OPTIONS", options);
    qor::message_loop::run_for(50);
    Taker taker(side.ua.textMessageManager());
    return qor_bench::sipp_client_per_second(folder, clientScenario, port, messages, window);
}

double kamailioPerSecond(const qor::test::temp_folder& folder)
{
    qor::test::peer::settings settings = qor::test::kamailio_peer(folder, 64, 8);
    settings.command.insert(settings.command.end(), {"-l", "udp:127.0.0.1:{port}"});
    qor::test::peer kamailio(settings);
    const std::string modules = qor::test::kamailio_module_folder(folder);
    if (modules.empty())
        return 0;
    folder.write("kamailio.cfg", kamailioConfig(modules));
    if (!kamailio.start())
        return 0;
    return qor_bench::sipp_client_per_second(folder, clientScenario, kamailio.port(), messages, window);
}

// The target is at least 0.3 of kamailio's rate.
void sip_incoming_messages_vs_kamailio(benchmark::State& state)
{
    qor::message_loop loop;
    qor::test::temp_folder folder;
    std::vector<double> ours;
    std::vector<double> anchor;
    for (auto _ : state) {
        ours.push_back(oursPerSecond(folder));
        anchor.push_back(kamailioPerSecond(folder));
    }
    qor_bench::report_ratio(state, ours, anchor, "ours_mps", "anchor_mps", 0.3,
                            "the messages did not all arrive (are sip-tester and kamailio missing?)");
}
BENCHMARK(sip_incoming_messages_vs_kamailio)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
