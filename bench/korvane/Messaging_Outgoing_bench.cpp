// Queuing and finishing a one-recipient message through the outgoing transport base over the history database,
// beside the two saves it makes (queued as pending, finished as sent) done directly on the same storage.
#include "qor_bench_pair.h"

#include "EventHistory_TestDatabase.h"
#include "EventHistory_TestStorage.h"
#include "Messaging_TestTransport.h"

#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_SqlStorage.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
using namespace Softphone::EventHistory;

constexpr const char* recipient = "sip:ann@example.com";

void QueueAndFinishMessage_vs_two_saves(benchmark::State& state)
{
    qor::message_loop loop;
    qor::test::temp_folder folder;
    SqlStorage storage(test::pathOf(folder / "eventHistory.db"), false, true, {});
    Softphone::Messaging::test::TestTransport transport(&storage);
    transport.mMessageFinishedCallback = {};
    const auto message = [] {
        EventPointer<Event> event = Event::create(EventType::message, test::userAt(recipient));
        event->direction = Direction::outgoing;
        event->accountId = "acc";
        event->attributes.setText("body", "see you at noon");
        Event::ensureStream(event);
        return Softphone::Messaging::MessagePointer(event);
    };
    // The conversation is open while its messages are sent, so its stream stays live.
    message();
    const StreamPointer conversation = EventStream::get("single:sip:ann@example.com");
    qor_bench::compare_with_anchor(
        state,
        [&] {
            transport.queueMessage(message());
            transport.sendNextQueuedMessage();
            transport.answer(true);
            if (transport.isBusy())
                std::abort();
        },
        [&] {
            Softphone::Messaging::MessagePointer event = message();
            event->setMessageResult(MessageResult::sending);
            storage.saveEvent(*event);
            event->markSent(recipient);
            event->setMessageResult(MessageResult::sent);
            storage.saveEvent(*event);
        },
        0.7);
}
BENCHMARK(QueueAndFinishMessage_vs_two_saves);
} // namespace
