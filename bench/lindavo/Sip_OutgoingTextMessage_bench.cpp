// MESSAGE requests per second from outgoing text messages to a SIPp server answering 200, beside SIPp's own
// client sending the same MESSAGE to the same server.
#include "Sip_TestPeerAgent.h"
#include "qor_bench_peer_runs.h"

#include "sipua/Sip_OutgoingTextMessage.h"
#include "sipua/Sip_TextMessageManager.h"

#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "core/qor_message_loop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using Sip::OutgoingTextMessage;

constexpr int messages = 2000;
// Messages in flight at once, on both sides.
constexpr int window = 50;

const std::string serverScenario =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"message server\">\n"
    "<recv request=\"MESSAGE\"/>\n<send><![CDATA[\n\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n"
    "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n"
    "</scenario>\n";

const std::string clientScenario =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"message client\">\n"
    "<send retrans=\"500\"><![CDATA[\n\nMESSAGE sip:bob@example.com SIP/2.0\n"
    "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
    "From: <sip:alice@example.com>;tag=[pid]SIPpTag00[call_number]\nTo: <sip:bob@example.com>\n"
    "Call-ID: [call_id]\nCSeq: 1 MESSAGE\nMax-Forwards: 70\nContent-Type: text/plain;charset=UTF-8\n"
    "Content-Length: [len]\n\nHello, Bob\n]]></send>\n<recv response=\"200\"/>\n</scenario>\n";

// The messages sent through the account routed to the server, `window` at a time; 0 when one failed.
double oursPerSecond(uint16_t server)
{
    Sip::Test::PeerAgent side(Sip::Test::peerSettings(server, "unused"));
    Sip::TextMessageManager manager(*side.agent);
    std::vector<qor::auto_ptr<OutgoingTextMessage>> slots(window);
    int started = 0;
    int delivered = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(60);
    while (delivered < messages && std::chrono::steady_clock::now() < deadline) {
        for (qor::auto_ptr<OutgoingTextMessage>& slot : slots) {
            if (slot && slot->state() == OutgoingTextMessage::State::Trying)
                continue;
            if (slot && slot->state() != OutgoingTextMessage::State::Delivered)
                return 0;
            if (slot)
                ++delivered;
            slot.reset();
            if (started == messages)
                continue;
            qor::auto_ptr<Sip::TextMessage> message = Sip::TextMessage::make();
            message->Contact.scheme = "sip";
            message->Contact.userName = "bob";
            message->Contact.domain = "example.com";
            message->ContentType.type = "text/plain";
            message->ContentType.params.set(qor::array_const_ref<char>("charset"), qor::string("UTF-8"));
            message->Body = "Hello, Bob\n";
            slot = manager.createOutgoingTextMessage(std::move(message), {});
            ++started;
        }
        qor::message_loop::dispatch_one(1);
    }
    if (delivered < messages)
        return 0;
    return messages / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The target is at least half of SIPp's rate.
void sip_outgoing_messages_vs_sipp(benchmark::State& state)
{
    qor::message_loop loop;
    qor::test::temp_folder folder;
    qor::test::peer server(qor::test::sipp_scenario(folder, "server", serverScenario));
    std::vector<double> ours;
    std::vector<double> anchor;
    if (server.start()) {
        // Until the server has bound its port.
        qor::message_loop::run_for(500);
        for (auto _ : state) {
            ours.push_back(oursPerSecond(server.port()));
            anchor.push_back(
                qor_bench::sipp_client_per_second(folder, clientScenario, server.port(), messages, window));
        }
    } else {
        for (auto _ : state) {
        }
    }
    qor_bench::report_ratio(state, ours, anchor, "ours_mps", "anchor_mps", 0.5,
                            "the messages did not all arrive (is sip-tester missing?)");
}
BENCHMARK(sip_outgoing_messages_vs_sipp)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
