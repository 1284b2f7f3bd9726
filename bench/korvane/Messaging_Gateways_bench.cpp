// Building one Betamax request (the recipient through the engine's and the account's rewriting, the five fields
// percent-encoded into the query, the literal request template) beside qor::uri::append_encoded of the same five
// values.
#include "qor_bench_pair.h"

#include "EventHistory_TestStorage.h"
#include "Messaging_TestTransport.h"
#include "Registrator_TestEngine.h"

#include "Messaging/Messaging_Gateways.h"
#include "text/qor_uri.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using Softphone::EventHistory::Direction;
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventType;

// The gateway serving one recipient of one message, its request builder open to the benchmark.
class Serving final : public Softphone::Messaging::OutgoingTransport::Betamax
{
public:
    using Betamax::Betamax;
    using Betamax::sendRequest;

    void serve(Softphone::Messaging::MessagePointer message, const char* address)
    {
        mCurrentMessage = std::move(message);
        mPendingRecipients.clear();
        PendingRecipient recipient;
        recipient.address = address;
        mPendingRecipients.push_back(recipient);
    }
};

void BetamaxRequest_vs_append_encoded(benchmark::State& state)
{
    Registrator::test::Engine engine;
    Softphone::EventHistory::test::TestStorage storage;
    Softphone::Messaging::test::TestHost host;
    host.agents.push_back("a1");
    const Registrator::Account account = engine.account(
        "a1", {{"host", "sip.example-betamax"}, {"username", "user 1"}, {"password", "p&w=1/%x"}, {"userCallerId", ""}},
        {Softphone::Messaging::test::plusOneRewriting});
    host.account = &account;
    Serving gateway(&storage, account);
    gateway.setHost(&host);
    Softphone::Messaging::MessagePointer message(Event::create(EventType::message));
    message->direction = Direction::outgoing;
    message->accountId = "a1";
    message->attributes.setText("body", "Running late, see you at the café & the bar at 8 (table 5)");
    gateway.serve(message, "+1 (555) 0100");

    const char* const values[] = {"user 1", "p&w=1/%x", "user 1", "0015550100",
                                  "Running late, see you at the café & the bar at 8 (table 5)"};
    qor_bench::compare_with_anchor(
        state,
        [&] {
            const Softphone::WebService::Request request = gateway.sendRequest();
            benchmark::DoNotOptimize(request.url.data());
        },
        [&] {
            qor::string out;
            for (const char* value : values)
                qor::uri::append_encoded(out, value);
            benchmark::DoNotOptimize(out.data());
        },
        0.5);
}
BENCHMARK(BetamaxRequest_vs_append_encoded);
} // namespace
