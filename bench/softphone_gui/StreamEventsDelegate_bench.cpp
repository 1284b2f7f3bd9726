// The conversation view's delegate over one conversation of 10 000 messages of one to five lines, every tenth with
// an attachment, under the SDK of the engine's test kit: the first size pass at one width beside
// QStyledItemDelegate's word-wrapped size hints over a QStandardItemModel of the same texts in the same font, and
// opening the conversation to its first painted page beside the same query filling a QListWidget whose rows hold
// the same row widgets through setItemWidget.
#include "qor_bench_pair.h"

#include "Interface_TestEngine.h"

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_Storage.h"
#include "text/qor_mime_content_type.h"

#include "SoftphoneGuiBench.h"

#include "Conversations/EventStreamsModel.h"
#include "Conversations/MessageEventWidgets.h"
#include "Conversations/StreamEventsDelegate.h"
#include "Conversations/StreamEventsModel.h"

#include <benchmark/benchmark.h>

#include <QFont>
#include <QListView>
#include <QListWidget>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace EventHistory = Softphone::EventHistory;
using EventPointer = EventHistory::EventPointer<EventHistory::Event>;

constexpr int messages = 10000;
const char* const party = "sip:chatty@example.com";
const QSize viewSize(900, 700);

// One to five lines of ordinary words.
std::string bodyOf(int index)
{
    std::string body;
    for (int line = 0; line <= index % 5; ++line) {
        if (line)
            body += "\n";
        body += "Line " + std::to_string(line) + " of message " + std::to_string(index) +
                ", some words of an ordinary length that fill a row";
    }
    return body;
}

struct Conversation
{
    Conversation()
    {
        // The SDK member is already constructed when this body runs. The application object is
        // finished before the static that holds this conversation, so at exit it is destroyed
        // after it.
        softphone_gui_bench::application();
        EventHistory::Storage* storage = sdk.engine.context.getEventHistoryStorage();
        qor::mime::content_type pdf;
        pdf.parse(qor::array_const_ref<char>("application/pdf"));
        // One transaction spans all the stores, so the history is committed once rather than once
        // per message.
        storage->beginTransaction();
        for (int index = 0; index < messages; ++index) {
            EventHistory::RemoteUser user;
            user.genericUri = party;
            user.transportUri = party;
            EventPointer made = EventHistory::Event::create(EventHistory::EventType::message, std::move(user));
            made->accountId = "a1";
            made->direction = index % 2 ? EventHistory::Direction::outgoing : EventHistory::Direction::incoming;
            // Messages lie a minute apart, the last at 1e8 + 9999 * 60 = 100599940, which is below
            // the last-seen time of 2e8 set at the end. More messages or a wider spacing must stay
            // below it too.
            made->timestamp = 1e8 + index * 60.0;
            const std::string body = bodyOf(index);
            made->attributes.setText("body", qor::array_const_ref<char>(body.data(), int32_t(body.size())));
            // A multiple of 10 is even and also a multiple of 5, so every message with an
            // attachment is an incoming one with a one-line body.
            if (index % 10 == 0) {
                EventHistory::Event::Attachment attachment = EventHistory::Event::Attachment::create(pdf);
                attachment.status = EventHistory::Event::Attachment::uploadFailed;
                made->addAttachment(attachment);
            }
            EventHistory::Event::ensureStream(made);
            made->store();
            texts.push_back(QString::fromStdString(body));
        }
        storage->commitTransaction();
        // The key must be the one the events above were filed under, since both benchmarks reach
        // the messages through this stream alone.
        stream = EventHistory::EventStream::get(qor::string("single:").append(party));
        // Everything seen: no unread divider, and the rows shown mark nothing.
        stream->lastSeenTimestamp = 2e8;
    }

    // Declared first, so that it exists before the stream is fetched and is destroyed only after
    // the stream pointer has been let go.
    Softphone::test::SdkEngine sdk{false};
    EventHistory::StreamPointer stream;
    // The bodies in the order stored, for the side that lays out plain items.
    std::vector<QString> texts;
};

Conversation& conversation()
{
    // The first benchmark to ask pays for storing the messages, before it starts any clock; later
    // calls share the same history.
    static Conversation made;
    return made;
}

double nanosecondsSince(std::chrono::steady_clock::time_point start)
{
    return qor_bench::nanoseconds_of_span(std::chrono::steady_clock::now() - start);
}

void FirstSizePass10000_vs_QStyledItemDelegateWordWrap(benchmark::State& state)
{
    Conversation& made = conversation();
    StreamEventsModel model(0, EventsType::AllEvents);
    model.setStream(EventStream(made.stream, EventStreamType::All), EventsType::AllEvents);
    if (model.rowCount() < messages)
        state.SkipWithError("the conversation's rows are missing");
    QListView view;
    view.setModel(&model);
    // The delegate is not installed on the view: the loop below calls its size hints directly, so
    // no layout or painting by the view enters the time.
    StreamEventsDelegate delegate(&view);
    view.resize(viewSize);
    const int width = view.viewport()->width() - 150;

    QStandardItemModel items;
    for (const QString& text : made.texts)
        items.appendRow(new QStandardItem(text));
    QStyledItemDelegate styled;
    QStyleOptionViewItem option;
    option.font = QFont(QStringLiteral("Arial"), 15);
    option.fontMetrics = QFontMetrics(option.font);
    // The flag turns wrapping on and the rectangle's width says where lines break; both are needed
    // for heights of wrapped text. The rectangle's height stays 0 because the height is what is
    // being asked for.
    option.features |= QStyleOptionViewItem::WrapText;
    option.rect = QRect(0, 0, width, 0);

    const auto ours = [&] {
        // The delegate's own reset, called before the clock starts, so that each round measures a
        // first pass and not one helped by the round before.
        delegate.reset();
        const QStyleOptionViewItem none;
        const auto start = std::chrono::steady_clock::now();
        // The sum gives every size hint a use, and handing it to the benchmark library below keeps
        // the compiler from dropping the calls.
        int64_t height = 0;
        for (int row = 0; row < model.rowCount(); ++row)
            height += delegate.sizeHint(none, model.index(row)).height();
        const double nanoseconds = nanosecondsSince(start);
        benchmark::DoNotOptimize(height);
        return nanoseconds;
    };
    const auto anchor = [&] {
        const auto start = std::chrono::steady_clock::now();
        int64_t height = 0;
        for (int row = 0; row < items.rowCount(); ++row)
            height += styled.sizeHint(option, items.index(row, 0)).height();
        const double nanoseconds = nanosecondsSince(start);
        benchmark::DoNotOptimize(height);
        return nanoseconds;
    };
    // One round of each side with its time thrown away, so that costs of first use, such as
    // loading fonts, stay out of the medians.
    ours();
    anchor();
    const auto [oursMedian, anchorMedian] = qor_bench::hidden::medians_in_turns(state, ours, anchor);
    // Above 1 the conversation's delegate is the faster side. The target of 1 / 1.5 lets it take
    // up to one and a half times the anchor's time: 12 ms against 10 ms gives 0.83 and passes, 20
    // ms against 10 ms gives 0.5 and does not.
    const double ratio = anchorMedian / oursMedian;
    qor_bench::hidden::report(state, "ours_ns", oursMedian, "anchor_ns", anchorMedian, ratio, "target", 1 / 1.5,
                              ratio >= 1 / 1.5);
}
BENCHMARK(FirstSizePass10000_vs_QStyledItemDelegateWordWrap)->Iterations(5)->Unit(benchmark::kMillisecond);

void OpenConversation10000_vs_QueryAndListWidgetItemWidgets(benchmark::State& state)
{
    Conversation& made = conversation();
    const EventStream entry(made.stream, EventStreamType::All);
    const auto ours = [&] {
        const auto start = std::chrono::steady_clock::now();
        auto model = std::make_unique<StreamEventsModel>(0, EventsType::AllEvents);
        model->setStream(entry, EventsType::AllEvents);
        auto view = std::make_unique<QListView>();
        view->setModel(model.get());
        auto delegate = std::make_unique<StreamEventsDelegate>(view.get());
        // The view does not take ownership of the delegate, which is why it is held and released
        // separately.
        view->setItemDelegate(delegate.get());
        view->resize(viewSize);
        // Grabbing renders the view into a pixmap without showing it, which forces the pending
        // layout and the painting of the first page inside the timed span.
        const QPixmap page = view->grab();
        const double nanoseconds = nanosecondsSince(start);
        benchmark::DoNotOptimize(page.width());
        // Taken down off the clock, in the reverse of the order made: the delegate was given the
        // view, and the view uses the model.
        delegate.reset();
        view.reset();
        model.reset();
        return nanoseconds;
    };
    const auto anchor = [&] {
        const auto start = std::chrono::steady_clock::now();
        // A local of the lambda, so the events it holds are let go after the time has been taken
        // and are not kept for the next round.
        EventHistory::EventQueryResult found;
        EventHistory::EventFilter filter;
        filter.streamKey = made.stream->streamKey();
        made.sdk.root->events->queryEvents(found, filter, EventHistory::EventQueryBounds());
        auto list = std::make_unique<QListWidget>();
        list->resize(viewSize);
        int row = 0;
        for (const EventHistory::EventQueryEntry& result : found.entries) {
            const StreamEvent shown(result.event);
            StreamEventsRowInfo info;
            // Each event becomes one row here. Message 10 has an attachment, so it gets the
            // attachment kind and that attachment's id; message 11 has none and gets the plain
            // kind with id 0. The kind also guards the read of the first attachment below.
            info.kind = result.event->attachments.empty() ? StreamEventsRowKind::Message
                                                          : StreamEventsRowKind::MessageAttachment;
            info.eventId = result.event->eventId();
            info.timestamp = result.event->timestamp;
            info.direction = int32_t(result.event->direction);
            info.attachmentId =
                info.kind == StreamEventsRowKind::MessageAttachment ? uint32_t(result.event->attachments[0].id) : 0;
            info.isLastAttachment = true;
            // The casts give both branches the common base type, which the conditional expression
            // needs.
            BaseMessageEventWidget* widget = info.direction == 2
                                                 ? static_cast<BaseMessageEventWidget*>(new OutgoingMessageEventWidget)
                                                 : static_cast<BaseMessageEventWidget*>(new IncomingMessageEventWidget);
            // The data goes in before the size hint is read, so that the hint is that of the
            // filled row.
            widget->setEventData(info, shown, row++);
            auto* item = new QListWidgetItem(list.get());
            // A list widget does not size a row from the widget placed on it, so the item must
            // carry the hint itself.
            item->setSizeHint(widget->sizeHint());
            // The list takes ownership of the widget, so releasing the list after the clock stops
            // frees all the rows.
            list->setItemWidget(item, widget);
        }
        const QPixmap page = list->grab();
        const double nanoseconds = nanosecondsSince(start);
        benchmark::DoNotOptimize(page.width());
        list.reset();
        return nanoseconds;
    };
    ours();
    const auto [oursMedian, anchorMedian] = qor_bench::hidden::medians_in_turns(state, ours, anchor);
    // Here the target asks for a lead: an opening that takes 40 ms passes only if the list of
    // widgets takes at least 200 ms.
    const double ratio = anchorMedian / oursMedian;
    qor_bench::hidden::report(state, "ours_ns", oursMedian, "anchor_ns", anchorMedian, ratio, "target", 5.0,
                              ratio >= 5.0);
}
BENCHMARK(OpenConversation10000_vs_QueryAndListWidgetItemWidgets)->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace
