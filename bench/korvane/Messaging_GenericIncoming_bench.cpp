// A 10 000-message fetch reply read into a new history database by the generic incoming transport, beside saving
// the same 10 000 message events through the storage in transactions of 100; and the same reply once every message
// is known, beside as many lookups of a message by its service id.
#include "Messaging_BenchCurl.h"
#include "qor_bench_pair.h"

#include "EventHistory_TestDatabase.h"
#include "EventHistory_TestKill.h"
#include "Messaging_TestGeneric.h"

#include "EventHistory/EventHistory_SqlStorage.h"
#include "Messaging/Messaging_Incoming.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace
{
using namespace Softphone;
using clock_type = std::chrono::steady_clock;

constexpr int messageCount = 10000;
constexpr int transactionSize = 100;

std::string senderOf(int i)
{
    return "sip:u" + std::to_string(i % 7) + "@example.com";
}

std::string dateOf(int i)
{
    char date[32];
    std::snprintf(date, sizeof date, "2024-03-%02dT%02d:%02d:00Z", 1 + i / 1440, (i / 60) % 24, i % 60);
    return date;
}

std::string replyBody()
{
    std::string out = R"({"received_smss":[)";
    for (int i = 0; i < messageCount; ++i)
        out += std::string(i ? "," : "") + R"({"sms_id":"m)" + std::to_string(i) + R"(","sender":")" + senderOf(i) +
               R"(","sending_date":")" + dateOf(i) + R"(","content_type":"text/plain","sms_text":"hello )" +
               std::to_string(i) + "\"}";
    return out + "]}";
}

// Reads the reply through a transport over the storage until its completion; nanoseconds, negative on failure.
double importNanoseconds(Messaging::bench::BenchAccount& bench, EventHistory::Storage& storage, const std::string& body,
                         int expected)
{
    WebService::Response response = Messaging::test::fetchReply(body);
    Messaging::test::ReadingGeneric transport(&storage, bench.account);
    transport.setHost(&bench.host);
    int processed = -1;
    const auto started = clock_type::now();
    transport.processFetchResponse(response, [&](bool success, const Messaging::IncomingTransport::FetchMetadata& m) {
        processed = success ? m.processedCount : -2;
    });
    while (processed == -1)
        qor::message_loop::dispatch_one(1);
    const double ns = qor_bench::nanoseconds_of_span(clock_type::now() - started);
    return processed == expected ? ns : -1;
}

// Ratio = the plain saves' time ÷ the import's (at least 0.5).
void GenericImport10000_vs_SqlStorageSaves(benchmark::State& state)
{
    Messaging::bench::BenchAccount bench;
    const std::string body = replyBody();
    bool failed = false;
    const auto fresh = [](qor::test::temp_folder& folder) {
        return std::make_unique<EventHistory::SqlStorage>(EventHistory::test::pathOf(folder / "eventHistory.db"), false,
                                                          true, qor::array_const_ref<char>());
    };
    const auto ours = [&] {
        qor::test::temp_folder folder(EventHistory::test::memoryFolder());
        const auto storage = fresh(folder);
        const double ns = importNanoseconds(bench, *storage, body, messageCount);
        failed = failed || ns < 0;
        return ns;
    };
    const auto anchor = [&] {
        qor::test::temp_folder folder(EventHistory::test::memoryFolder());
        const auto storage = fresh(folder);
        const auto started = clock_type::now();
        for (int block = 0; block < messageCount / transactionSize; ++block) {
            storage->beginTransaction();
            for (int i = block * transactionSize; i < (block + 1) * transactionSize; ++i) {
                EventHistory::StreamParty party;
                party.currentTransportUri = senderOf(i).c_str();
                party.genericUri = party.currentTransportUri;
                Messaging::MessagePointer event = EventHistory::MessageEvent::create("a1", party);
                EventHistory::Event::ensureStream(EventHistory::EventPointer<EventHistory::Event>(event));
                event->direction = EventHistory::Direction::incoming;
                event->attributes.setText("transportId", qor::formatted("m%{}", i));
                event->attributes.setText("body", qor::formatted("hello %{}", i));
                event->attributes.setText("contentType", "text/plain");
                storage->saveEvent(*event);
            }
            storage->commitTransaction();
        }
        return qor_bench::nanoseconds_of_span(clock_type::now() - started);
    };
    const auto [oursNs, anchorNs] = qor_bench::hidden::medians_in_turns(state, ours, anchor);
    if (failed)
        state.SkipWithError("the import did not take every message");
    qor_bench::hidden::report(state, "ours_ns", oursNs, "anchor_ns", anchorNs, anchorNs / oursNs, "target", 0.5,
                              anchorNs / oursNs >= 0.5);
}
BENCHMARK(GenericImport10000_vs_SqlStorageSaves)->Unit(benchmark::kMillisecond)->Iterations(5);

// Ratio = the lookups' time ÷ the import's (at least 1).
void GenericImport10000Known_vs_Lookups(benchmark::State& state)
{
    Messaging::bench::BenchAccount bench;
    const std::string body = replyBody();
    qor::test::temp_folder folder(EventHistory::test::memoryFolder());
    EventHistory::SqlStorage storage(EventHistory::test::pathOf(folder / "eventHistory.db"), false, true,
                                     qor::array_const_ref<char>());
    const bool filled = importNanoseconds(bench, storage, body, messageCount) >= 0;
    bool failed = !filled;
    const auto ours = [&] {
        const double ns = importNanoseconds(bench, storage, body, 0);
        failed = failed || ns < 0;
        return ns;
    };
    const auto anchor = [&] {
        const auto started = clock_type::now();
        int found = 0;
        for (int i = 0; i < messageCount; ++i)
            found += Messaging::findMessageByTransportId(storage, "a1", qor::formatted("m%{}", i),
                                                         uint32_t(EventHistory::Direction::incoming))
                         ? 1
                         : 0;
        failed = failed || found != messageCount;
        return qor_bench::nanoseconds_of_span(clock_type::now() - started);
    };
    const auto [oursNs, anchorNs] = qor_bench::hidden::medians_in_turns(state, ours, anchor);
    if (failed)
        state.SkipWithError("a known message was taken again or not found");
    qor_bench::hidden::report(state, "ours_ns", oursNs, "anchor_ns", anchorNs, anchorNs / oursNs, "target", 1.0,
                              anchorNs / oursNs >= 1.0);
}
BENCHMARK(GenericImport10000Known_vs_Lookups)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace
