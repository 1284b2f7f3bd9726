// The peer-to-peer presence package's NOTIFYs to 100 active watchers after one change of the own presence,
// sent and answered over the tests' agent (its clock moved past the transactions' end), beside writing and printing the
// same PIDF document 100 times.
#include "Sip_TestAgent.h"
#include "qor_bench_pair.h"

#include "sipua/Sip_PresencePackage.h"

#include "presence/Presence.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace
{
constexpr int watchers = 100;

std::string subscribeFrom(int n)
{
    const std::string id = std::to_string(n);
    return "SUBSCRIBE sip:alice@example.com SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bKbench" + id +
           "\r\nMax-Forwards: 70\r\nFrom: <sip:watcher" + id + "@example.org>;tag=w" + id +
           "\r\nTo: <sip:alice@example.com>\r\nCall-ID: bench-" + id +
           "\r\nCSeq: 1 SUBSCRIBE\r\nContact: <sip:watcher" + id +
           "@192.0.2.9:5060>\r\nEvent: presence\r\nExpires: 86400\r\nContent-Length: 0\r\n\r\n";
}

// Alice's package with every watcher active and nothing in flight.
struct Served
{
    Served()
    {
        // The rounds time the agent, not the tests' bookkeeping of its posts.
        agent.dispatcher->keeps_records = false;
        store.setMyServiceStatus("account-1", 0, "sip:alice@192.0.2.1");
        package.setPresence(&store);
        agent.run();
        for (int n = 0; n < watchers; ++n)
            agent.deliverRequestText(subscribeFrom(n));
        agent.run();
        // The pending NOTIFYs, then the active ones.
        answerAll();
        answerAll();
    }
    // Every NOTIFY sent since the last call answered 200.
    int answerAll()
    {
        std::vector<const qor::xml::tree*> notifies = agent.sentWith("NOTIFY");
        for (const qor::xml::tree* notify : notifies)
            agent.answer(*notify, "200", "OK");
        agent.transport->sent.clear();
        // The finished transactions leave the layer, as they would on a real clock.
        agent.advance(std::chrono::seconds(6));
        return int(notifies.size());
    }

    Sip::Test::Agent agent{Sip::Test::proxiedAliceSettings()};
    Presence store{qor::auto_ptr<qor::string>(new qor::string("me")), agent.dispatcher};
    Sip::P2PPresencePackage package{*agent};
    int32_t status = 0;
};

void BM_P2PNotifiesAfterAChange_vs_WritingThePidf(benchmark::State& state)
{
    Served served;
    const qor::string entity("sip:alice@example.com");
    const qor::pidf::permissions allowed{qor::pidf::sub_handling::allow, true, true, true, true, true};
    int sent = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            served.status ^= 2;
            served.store.setMyServiceStatus("account-1", served.status, "sip:alice@192.0.2.1");
            served.agent.run();
            sent = served.answerAll();
        },
        [&] {
            for (int n = 0; n < watchers; ++n) {
                qor::xml::tree document;
                served.store.myPresence().write(document, entity, allowed);
                benchmark::DoNotOptimize(document.to_pretty_string(2, 0, true));
            }
        },
        0.5);
    if (sent != watchers)
        state.SkipWithError("not every watcher was notified");
}
BENCHMARK(BM_P2PNotifiesAfterAChange_vs_WritingThePidf)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
