// Fuzzes the generic incoming transport's reading of fetch replies into a seeded history: the input is the reply
// body, JSON when its first byte is even, else XML. Every reply completes exactly once; every stored event is a
// message of the account with a direction, and no service id is stored twice for one direction.
#include "EventHistory_TestStorage.h"
#include "Messaging_TestGeneric.h"
#include "Messaging_TestTransport.h"
#include "Registrator_TestEngine.h"
#include "qor_fuzz_support.h"

#include "core/qor_message_loop.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace
{
using Softphone::EventHistory::Direction;
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventType;
using view = qor::array_const_ref<char>;

struct Bench
{
    Bench()
    {
        host.agents.push_back("a1");
        account = std::make_unique<Registrator::Account>(engine.account("a1"));
        host.account = account.get();
    }

    Registrator::test::Engine engine;
    Softphone::Messaging::test::TestHost host;
    std::unique_ptr<Registrator::Account> account;
};

// The history the replies meet: an incoming and an outgoing message the service knows.
void seed(Softphone::Messaging::test::DistinctStorage& storage)
{
    const struct
    {
        Direction direction;
        const char* transportId;
        const char* imdnId;
    } known[] = {{Direction::incoming, "1", ""}, {Direction::outgoing, "2", "im"}};
    for (const auto& entry : known) {
        Softphone::EventHistory::EventPointer<Event> made(Event::create(EventType::message));
        made->direction = entry.direction;
        made->accountId = "a1";
        made->streamKey = "single:sip:bob@example.com";
        made->attributes.setText("transportId", entry.transportId);
        if (*entry.imdnId)
            made->attributes.setText("imdnId", entry.imdnId);
        storage.saveEvent(*made);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Bench* bench = new Bench;
    if (size == 0)
        return 0;
    const bool json = (data[0] & 1) == 0;
    Softphone::Messaging::test::DistinctStorage storage;
    seed(storage);
    int completions = 0;
    {
        Softphone::Messaging::test::ReadingGeneric transport(&storage, *bench->account);
        transport.setHost(&bench->host);
        Softphone::WebService::Response response =
            Softphone::Messaging::test::fetchReply(std::string(reinterpret_cast<const char*>(data) + 1, size - 1),
                                                   "200", json ? "application/json" : "text/xml");
        transport.processFetchResponse(
            response, [&](bool, const Softphone::Messaging::IncomingTransport::FetchMetadata& metadata) {
                ++completions;
                QOR_FUZZ_CHECK(metadata.processedCount >= 0);
            });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (completions == 0 && std::chrono::steady_clock::now() < deadline) {
            bench->engine.run();
            qor::message_loop::dispatch_one(1);
        }
        QOR_FUZZ_CHECK(completions == 1);
    }
    QOR_FUZZ_CHECK(completions == 1);
    std::set<std::pair<int, std::string>> ids;
    for (const auto& [id, row] : storage.events) {
        QOR_FUZZ_CHECK(row.type == EventType::message);
        QOR_FUZZ_CHECK(row.direction == Direction::incoming || row.direction == Direction::outgoing);
        QOR_FUZZ_CHECK(row.accountId == view("a1"));
        const qor::string& transportId = row.attributes.text("transportId");
        if (!transportId.empty())
            QOR_FUZZ_CHECK(
                ids.insert({int(row.direction), std::string(transportId.begin(), transportId.end())}).second);
    }
    bench->engine.run();
    return 0;
}
