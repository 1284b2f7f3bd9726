// 100 plain messages from alice's account to bob through kamailio, each recipient's MESSAGE in flight alone, until
// the last 200, beside baresip sending the same 100 through the same kamailio over its control socket, each once
// bob has taken the one before: messages per second of each, as medians.
#include "qor_bench_peer_runs.h"

#include "EventHistory_TestStorage.h"
#include "Messaging_TestSimplePeers.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "EventHistory/EventHistory_Event.h"
#include "Registrator/Messaging_Simple_Outgoing.h"
#include "core/qor_message_loop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using namespace Registrator::test;
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventType;
using Softphone::Messaging::MessagePointer;

constexpr size_t messages = 100;

// The target: ours takes at most 1.5 times baresip's time.
void SimpleOutgoing100Messages_vs_Baresip(benchmark::State& state)
{
    // Declared first and so destroyed last, after the agents, the transport and the peers that are
    // created below it.
    qor::message_loop loop;
    qor::test::temp_folder folder;
    qor::test::peer kamailio(qor::test::kamailio_peer(folder));
    const std::string config = messagingRegistrarConfig(folder, kamailio.port());
    // With regint=0 baresip does not register carol, who only sends. The contact module is loaded
    // for the contacts file written below.
    qor::test::baresip_peer baresip({.account = "<sip:carol@example.com>;regint=0", .modules = {"contact.so"}});
    // Checked before any file is written or process started: an empty configuration or an absent
    // baresip skips the row rather than failing it.
    if (config.empty() || !baresip.program.installed()) {
        state.SkipWithError("kamailio or baresip is not installed");
        return;
    }
    folder.write("kamailio.cfg", config);
    // baresip's "message" command goes to its current contact, the only one.
    baresip.folder.write("contacts", "<sip:bob@127.0.0.1:" + std::to_string(kamailio.port()) + ">\n");
    // The order matters: both configuration files are already written, kamailio starts before the
    // client that sends through it, and the control socket is connected only once baresip runs.
    // The first failure stops the chain.
    if (!kamailio.start() || !baresip.program.start() || !baresip.connect_control()) {
        state.SkipWithError("kamailio or baresip did not start");
        return;
    }
    MessagingPeerAgents peers;
    // As an application runs: the posts go to the loop unrecorded.
    peers.engine.side.dispatcher->keeps_records = false;
    Registrator::Agent* alice = peers.registered(kamailio.port(), "a1", "alice");
    Registrator::Agent* bob = peers.registered(kamailio.port(), "b1", "bob", {{"allowMessage", "1"}});
    // The pointers are tested before they are used: bob's siphone is dereferenced for the inbox
    // and alice for the transport.
    if (!alice || !bob || !bob->siphone()) {
        state.SkipWithError("alice or bob did not register");
        return;
    }
    // Both sides are judged by this one inbox. It is not emptied between rounds, so each round
    // notes its size first and counts from there.
    Inbox inbox(*bob->siphone());
    Softphone::EventHistory::test::TestStorage history;
    Softphone::Messaging::OutgoingTransport::Simple transport(&history, *alice);
    transport.setAccount(alice->getAccount());
    size_t finished = 0;
    bool failed = false;
    // Counts failures as well as successes, so the wait below ends once all messages have an
    // outcome, and a failed one shows in the flag instead of as a timeout.
    transport.mMessageFinishedCallback = [&](Softphone::Messaging::OutgoingTransport::Base*, MessagePointer,
                                             bool succeeded) {
        ++finished;
        failed = failed || !succeeded;
    };

    // One round gives messages per second, or 0.0 if a message is refused, fails, does not finish
    // in time or does not reach bob. Events are created and saved before the clock starts, so only
    // sending and waiting are timed.
    auto ours = [&] {
        std::vector<MessagePointer> batch;
        for (size_t i = 0; i < messages; ++i) {
            MessagePointer message(Event::create(EventType::message));
            message->direction = Softphone::EventHistory::Direction::outgoing;
            message->accountId = "a1";
            Softphone::EventHistory::RemoteUser party;
            party.transportUri = "sip:bob@example.com";
            message->addRemoteUser(party);
            message->attributes.setText("body", "hello bob");
            history.saveEvent(*message);
            batch.push_back(message);
        }
        // The callback's counters outlive a round, and the wait is for exactly 100, so they are
        // reset before the first message is handed over.
        finished = 0;
        failed = false;
        const size_t received = inbox.messages.size();
        const auto start = std::chrono::steady_clock::now();
        for (const MessagePointer& message : batch)
            if (!transport.sendMessage(message))
                return 0.0;
        // A successful finish is not enough: the inbox must also have grown by exactly 100. If it
        // held 300 messages at the start, it must now hold 400.
        if (!qor::message_loop::run_until([&] { return finished == messages; }, 30000) || failed ||
            inbox.messages.size() != received + messages)
            return 0.0;
        return messages / qor_bench::seconds_since(start);
    };
    auto anchor = [&] {
        const size_t received = inbox.messages.size();
        const auto start = std::chrono::steady_clock::now();
        // Starting at 1 makes i the number of messages due so far. With 300 already in the inbox,
        // the first command waits for 301 before the second is given, so baresip never has two
        // messages on the way.
        for (size_t i = 1; i <= messages; ++i)
            if (baresip.command("message", "hello bob").find("\"ok\":true") == std::string::npos ||
                !qor::message_loop::run_until([&] { return inbox.messages.size() == received + i; }, 5000))
                return 0.0;
        return messages / qor_bench::seconds_since(start);
    };
    // The target is stated as time but compared as rate, hence the inverse: at most 1.5 times
    // baresip's time means at least about 0.67 of its rate. Against 300 messages per second, ours
    // would need 200.
    qor_bench::compare_rates(state, ours, anchor, "ours_per_second", "baresip_per_second", 1 / 1.5,
                             "the messages did not all arrive (are kamailio and baresip installed?)");
}
BENCHMARK(SimpleOutgoing100Messages_vs_Baresip)->Unit(benchmark::kMillisecond)->Iterations(9);
} // namespace
