// The conversation models over one history file of 10 000 conversations of 10 events each and one conversation of
// 10 000 messages over 30 days, under the SDK of the engine's test kit: the calls list's reload beside the stream
// query with SQLite preparing, stepping and finalizing the same count statement once per conversation, and loading
// the long conversation's rows beside the same event query filling a QStandardItemModel, one item per event holding
// its row record.
#include "qor_bench_pair.h"

#include "Interface_TestEngine.h"

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_Storage.h"

#include "SoftphoneGuiBench.h"

#include "Conversations/EventStreamsModel.h"
#include "Conversations/StreamEventsModel.h"

#include <benchmark/benchmark.h>

#include <QList>
#include <QStandardItem>
#include <QStandardItemModel>

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>

namespace
{
namespace EventHistory = Softphone::EventHistory;
using EventPointer = EventHistory::EventPointer<EventHistory::Event>;

constexpr int conversations = 10000;
constexpr int eventsEach = 10;
constexpr int longConversationEvents = 10000;
constexpr double day = 86400;
const char* const longParty = "sip:long@example.com";
// The text the storage writes for counting a conversation's visible events of a type.
const char* const countStatement =
    "SELECT COUNT(*) FROM Events e WHERE (1=1) AND e.streamKey=?  AND e.eventType=?  AND e.hidden=? ";

// A stored event of the party's conversation.
void add(EventHistory::EventType type, const std::string& party, EventHistory::Direction direction, double timestamp)
{
    EventHistory::RemoteUser user;
    user.genericUri = party.c_str();
    user.transportUri = party.c_str();
    EventPointer made = EventHistory::Event::create(type, std::move(user));
    made->accountId = "a1";
    made->direction = direction;
    made->timestamp = timestamp;
    made->attributes.setText("body", "A message of an ordinary length, some forty characters.");
    EventHistory::Event::ensureStream(made);
    made->store();
}

// The history, made once for the process, with a plain connection to its file beside the storage's.
struct History
{
    History()
    {
        softphone_gui_bench::application();
        EventHistory::Storage* storage = sdk.engine.context.getEventHistoryStorage();
        storage->beginTransaction();
        for (int conversation = 0; conversation < conversations; ++conversation) {
            const std::string party = "sip:user" + std::to_string(conversation) + "@example.com";
            for (int event = 0; event < eventsEach; ++event)
                add(event % 2 ? EventHistory::EventType::message : EventHistory::EventType::call, party,
                    event % 3 ? EventHistory::Direction::outgoing : EventHistory::Direction::incoming,
                    double(conversation) * 100 + event);
        }
        for (int event = 0; event < longConversationEvents; ++event)
            add(EventHistory::EventType::message, longParty,
                event % 2 ? EventHistory::Direction::outgoing : EventHistory::Direction::incoming,
                1e8 + 30 * day * event / longConversationEvents);
        storage->commitTransaction();
        sqlite3_open((sdk.engine.folder.root() / "eventHistory.db").string().c_str(), &database);
    }
    ~History() { sqlite3_close(database); }

    Softphone::test::SdkEngine sdk{false};
    sqlite3* database = nullptr;
};

History& history()
{
    static History made;
    return made;
}

double nanosecondsSince(std::chrono::steady_clock::time_point start)
{
    return qor_bench::nanoseconds_of_span(std::chrono::steady_clock::now() - start);
}

// The anchor of the calls list: the same stream query, and one count statement prepared, stepped and finalized per
// conversation; the conversations are let go untimed, as the model's are.
double countCallsBySqlite()
{
    History& made = history();
    auto found = std::make_unique<EventHistory::StreamQueryResult>();
    const auto start = std::chrono::steady_clock::now();
    EventHistory::StreamFilter filter;
    filter.excludedStreamKeys.push_back(qor::string("legacy:calls"));
    EventHistory::StreamQueryBounds bounds;
    bounds.order = EventHistory::SortOrder::descending;
    made.sdk.root->events->queryStreams(*found, filter, bounds);
    int64_t listed = 0;
    for (const EventHistory::StreamQueryEntry& entry : found->entries) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(made.database, countStatement, -1, &statement, nullptr);
        const qor::string& key = entry.stream->streamKey();
        sqlite3_bind_text(statement, 1, key.c_str(), key.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int64(statement, 2, 1);
        sqlite3_bind_int64(statement, 3, 0);
        if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int64(statement, 0) > 0)
            ++listed;
        sqlite3_finalize(statement);
    }
    const double nanoseconds = nanosecondsSince(start);
    benchmark::DoNotOptimize(listed);
    found.reset();
    return nanoseconds;
}

// A calls list made (its reload), its conversations let go untimed: neither side meets the other's live ones.
double reloadCallsList()
{
    const auto start = std::chrono::steady_clock::now();
    auto model = std::make_unique<EventStreamsModel>(EventStreamType::Calls);
    const double nanoseconds = nanosecondsSince(start);
    benchmark::DoNotOptimize(model->rowCount());
    model.reset();
    return nanoseconds;
}

void CallsListReload10000_vs_queryStreamsAndSqliteCounts(benchmark::State& state)
{
    history();
    if (EventStreamsModel(EventStreamType::Calls).rowCount() != conversations)
        state.SkipWithError("the calls list does not show every conversation");
    const auto [ours, anchor] = qor_bench::hidden::medians_in_turns(state, reloadCallsList, countCallsBySqlite);
    const double ratio = anchor / ours;
    qor_bench::hidden::report(state, "ours_ns", ours, "anchor_ns", anchor, ratio, "target", 0.5, ratio >= 0.5);
}
BENCHMARK(CallsListReload10000_vs_queryStreamsAndSqliteCounts)->Iterations(7)->Unit(benchmark::kMillisecond);

void LongConversationRows10000_vs_queryEventsAndStandardItems(benchmark::State& state)
{
    History& made = history();
    const EventHistory::StreamPointer stream = EventHistory::EventStream::get(qor::string("single:").append(longParty));
    const EventStream entry(stream, EventStreamType::All);
    StreamEventsModel model(0, EventsType::AllEvents);
    model.setStream(entry, EventsType::AllEvents);
    if (model.rowCount() < longConversationEvents)
        state.SkipWithError("the conversation's rows are missing");
    // Each round loads the rows with no event alive, and lets them go untimed: the other side's query would
    // otherwise hand out live events without reading them.
    model.setStream(EventStream(), EventsType::AllEvents);
    const auto ours = [&] {
        const auto start = std::chrono::steady_clock::now();
        model.setStream(entry, EventsType::AllEvents);
        const double nanoseconds = nanosecondsSince(start);
        model.setStream(EventStream(), EventsType::AllEvents);
        return nanoseconds;
    };
    const auto anchor = [&] {
        auto items = std::make_unique<QStandardItemModel>();
        auto found = std::make_unique<EventHistory::EventQueryResult>();
        const auto start = std::chrono::steady_clock::now();
        EventHistory::EventFilter filter;
        filter.streamKey = stream->streamKey();
        made.sdk.root->events->queryEvents(*found, filter, EventHistory::EventQueryBounds());
        QList<QStandardItem*> rows;
        rows.reserve(found->entries.size());
        for (const EventHistory::EventQueryEntry& result : found->entries) {
            StreamEventsRowInfo row;
            row.kind = StreamEventsRowKind::Message;
            row.eventId = result.event->eventId();
            row.timestamp = result.event->timestamp;
            row.direction = int32_t(result.event->direction);
            auto* item = new QStandardItem;
            item->setData(QVariant::fromValue(row), Qt::UserRole);
            rows.push_back(item);
        }
        items->invisibleRootItem()->appendRows(rows);
        const double nanoseconds = nanosecondsSince(start);
        found.reset();
        items.reset();
        return nanoseconds;
    };
    ours();
    anchor();
    const auto [oursMedian, anchorMedian] = qor_bench::hidden::medians_in_turns(state, ours, anchor);
    const double ratio = anchorMedian / oursMedian;
    qor_bench::hidden::report(state, "ours_ns", oursMedian, "anchor_ns", anchorMedian, ratio, "target", 1 / 1.5,
                              ratio >= 1 / 1.5);
}
BENCHMARK(LongConversationRows10000_vs_queryEventsAndStandardItems)->Iterations(7)->Unit(benchmark::kMillisecond);
} // namespace
