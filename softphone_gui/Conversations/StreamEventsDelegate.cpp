// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "EventHistory/EventHistory_EventStream.h"
#include "Interface/Softphone_Implementation.h"

#include "Conversations/StreamEventsDelegate.h"

#include "Conversations/CallEventWidgets.h"
#include "Conversations/MessageEventWidgets.h"
#include "Conversations/SeparatorWidget.h"
#include "Utils/AttachmentUtils.h"
#include "Utils/GuiUtils.h"

#include <QListView>
#include <QRect>

#include <utility>

namespace
{
namespace EventHistory = Softphone::EventHistory;

// The pool keys. A key also vouches for the widget's class: the static casts below rely on each
// key being used for one class alone.
const char* const separatorKey = "SeparatorWidget";
const char* const incomingCallKey = "IncomingCallEventWidget";
const char* const outgoingCallKey = "OutgoingCallEventWidget";
const char* const incomingMessageKey = "IncomingMessageEventWidget";
const char* const outgoingMessageKey = "OutgoingMessageEventWidget";

// The width the rows keep free beside their bubbles.
constexpr int freeWidth = 150;
constexpr int outgoingDirection = 2;
} // namespace

// The model is read from the view once, so it must be set on the view before this runs. Without a
// `StreamEventsModel` there, `mModel` stays null, `sizeHint` returns an invalid size and
// `createWidget` returns nothing.
StreamEventsDelegate::StreamEventsDelegate(QListView* view)
    : mView(view), mModel(qobject_cast<StreamEventsModel*>(view->model()))
{
    // With Adjust the list lays its items out again when it is resized, which asks `sizeHint`
    // again with the new width.
    mView->setResizeMode(QListView::Adjust);
}

StreamEventsDelegate::~StreamEventsDelegate() = default;

// Answers from the cache when the row was measured at the present width; otherwise measures by row
// kind, stores the result together with the label size that the message widgets ask for later, and
// returns it.
QSize StreamEventsDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const int row = index.row();
    // A viewport 800 wide leaves 650 for the row.
    const int width = mView->viewport()->width() - freeWidth;
    if (mSizeCache.contains(row)) {
        const StreamEventSizeCache::Entry cached = mSizeCache.value(row);
        // An entry measured at another width is passed over here and replaced by the insert at the
        // end.
        if (cached.width == width)
            return cached.size;
    }
    if (!mModel)
        return QSize();
    const StreamEventsRowInfo& info = mModel->rowInfo(row);
    StreamEvent streamEvent;
    mModel->findStreamEvent(info.eventId, streamEvent);
    QSize size;
    QSize labelSize;
    switch (info.kind) {
    case StreamEventsRowKind::Separator:
        size = QSize(width, 32);
        break;
    case StreamEventsRowKind::Call:
        size = QSize(width, streamEvent.hasCallRecording() ? 110 : 90);
        break;
    case StreamEventsRowKind::MessageAttachment: {
        const QString text = streamEvent.messageText();
        // The message text belongs to the last attachment's row, so a message with three
        // attachments shows it once. A text 40 high makes that row 190 high when outgoing and 200
        // when incoming; the other two rows are 125 high.
        if (!text.isEmpty() && info.isLastAttachment) {
            const QRect textRect = GuiUtils::textBoundingRect(text, width);
            labelSize = QSize(textRect.width() + 20, textRect.height());
            size = QSize(width, textRect.height() + (info.direction == outgoingDirection ? 150 : 160));
        } else {
            labelSize = QSize(0, 0);
            size = QSize(width, 125);
        }
        break;
    }
    default: {
        const QRect textRect = GuiUtils::textBoundingRect(streamEvent.messageText(), width);
        // Plain messages are as wide as their text plus 20, not as wide as the row. The height is
        // 90 up to a text height of 20, then text plus 90: 18 gives 90, 35 gives 125.
        size = QSize(textRect.width() + 20, textRect.height() > 20 ? textRect.height() + 90 : 90);
        labelSize = QSize(textRect.width() + 20, textRect.height());
        break;
    }
    }
    mSizeCache.insert(row, width, size, labelSize);
    return size;
}

// Sizes are kept by row number, not by event, so they would describe the wrong events once the
// rows are replaced. After this the next `sizeHint` measures afresh.
void StreamEventsDelegate::reset()
{
    clearWidgets();
    mSizeCache.clear();
}

// Picks the key from the row's kind and direction, takes a pooled widget of that key or makes and
// connects a new one, then fills it with the row's data. Filling happens in both cases, because a
// pooled widget still belongs to the row it showed before.
RecyclingListDelegate::KeyedWidget StreamEventsDelegate::createWidget(const QModelIndex& index) const
{
    if (!mModel)
        return {};
    const int row = index.row();
    const StreamEventsRowInfo& info = mModel->rowInfo(row);
    if (info.kind == StreamEventsRowKind::Separator) {
        const qor::string key(separatorKey);
        WidgetPointer widget = takeRecycledWidget(key);
        if (!widget)
            widget = WidgetPointer(new SeparatorWidget);
        // Separators finish here: they have no event to look up, mark as seen or connect.
        static_cast<SeparatorWidget*>(widget.get())->setText(info.text);
        return {key, widget};
    }

    StreamEvent streamEvent;
    mModel->findStreamEvent(info.eventId, streamEvent);
    if (info.kind == StreamEventsRowKind::MessageAttachment)
        AttachmentUtils::makeAttachmentPreviews(streamEvent.event, info.attachmentId);
    // Making the widget is what counts as showing the event; measuring it in `sizeHint` does not
    // mark it.
    markShown(streamEvent);

    // The method is const by its base class, while the connections below need a receiver whose
    // non-const signals and slots can be called.
    auto* self = const_cast<StreamEventsDelegate*>(this);
    const bool outgoing = info.direction == outgoingDirection;
    BaseStreamEventWidget* shown = nullptr;
    qor::string key;
    WidgetPointer widget;
    if (info.kind == StreamEventsRowKind::Call) {
        key = qor::string(outgoing ? outgoingCallKey : incomingCallKey);
        widget = takeRecycledWidget(key);
        if (!widget) {
            CallEventBase* call = outgoing ? static_cast<CallEventBase*>(new OutgoingCallEventWidget)
                                           : static_cast<CallEventBase*>(new IncomingCallEventWidget);
            // Connections are made for new widgets only. A pooled widget keeps its own, and
            // connecting it again would deliver each signal twice.
            connect(call, &CallEventBase::onPlayCallRecordingTriggered, self,
                    &StreamEventsDelegate::onPlayCallRecordingTriggered);
            connect(call, &BaseStreamEventWidget::onDeleteMessageTriggered, self,
                    &StreamEventsDelegate::onDeleteEventTriggered);
            widget = WidgetPointer(call);
        }
    } else {
        key = qor::string(outgoing ? outgoingMessageKey : incomingMessageKey);
        widget = takeRecycledWidget(key);
        if (!widget) {
            BaseMessageEventWidget* message =
                outgoing ? static_cast<BaseMessageEventWidget*>(new OutgoingMessageEventWidget)
                         : static_cast<BaseMessageEventWidget*>(new IncomingMessageEventWidget);
            // The signal returns a value: the widget asks for its label size by row and gets what
            // `sizeHint` stored, or 0 by 0 when that row has not been measured.
            connect(message, &BaseMessageEventWidget::messageLabelSizeHint, self,
                    [self](int shownRow) { return self->mSizeCache.labelSize(shownRow); });
            connect(message, &BaseMessageEventWidget::onAttachmentPlayTriggered, self,
                    &StreamEventsDelegate::onAttachmentPlayTriggered);
            if (!outgoing)
                connect(message, &BaseMessageEventWidget::onDownloadAttachmentTriggered, self,
                        &StreamEventsDelegate::downloadAttachment);
            connect(message, &BaseStreamEventWidget::onDeleteMessageTriggered, self,
                    &StreamEventsDelegate::onDeleteEventTriggered);
            widget = WidgetPointer(message);
        }
    }
    // Both branches end with a class derived from `BaseStreamEventWidget`, so calls and messages
    // are filled through the same call.
    shown = static_cast<BaseStreamEventWidget*>(widget.get());
    shown->setEventData(info, streamEvent, row);
    return {key, widget};
}

void StreamEventsDelegate::markShown(const StreamEvent& streamEvent)
{
    if (!streamEvent.event)
        return;
    const EventHistory::StreamPointer stream = EventHistory::EventStream::get(streamEvent.event->streamKey);
    // Strictly newer, so scrolling back leaves the time alone: with 500 last seen, an event at 480
    // changes nothing and one at 520 marks the stream seen up to 520.
    if (stream && streamEvent.event->timestamp > stream->lastSeenTimestamp)
        stream->markSeen(streamEvent.event->timestamp);
}

// The transport must accept the update before the operation is started. Any failure on the way
// returns without a record in `mDownloads`, so `runningDownloads` does not count it.
void StreamEventsDelegate::downloadAttachment(StreamEvent& streamEvent, EventAttachmentId id)
{
    Softphone::Instance* root = Softphone::Implementation::instance();
    const Softphone::Instance::Events::MessageEventPointer message(streamEvent.event);
    if (!root || !root->events || !message || !root->events->updateTransport(message, id.attachmentId, false))
        return;
    qor::auto_ptr<Softphone::Messaging::CancelableHandle> handle = root->events->startTransportOperation(
        message, id.attachmentId, {this, &StreamEventsDelegate::onDownloadFinished});
    if (!handle)
        return;
    // A handle replaced goes, and its completion with it; the transfer itself goes on.
    mDownloads.set(id, std::move(handle));
}

void StreamEventsDelegate::onDownloadFinished(const EventHistory::Event::AttachmentStatusInfo& info)
{
    if (!info.event)
        return;
    // Done before the success test, so a failed download leaves the map too. The key has to be
    // built from the same two ids that `downloadAttachment` stored it under.
    mDownloads.remove(EventAttachmentId{info.event->eventId(), info.attachmentId});
    if (!info.success)
        return;
    // Previews come first, so that they have been made by the time the shown rows reload.
    AttachmentUtils::makeAttachmentPreviews(info.event, info.attachmentId);
    refreshMessageWidgets();
}

// Use it with the two message keys only, since the cast is unchecked. Nothing is filtered here:
// widgets showing other attachments receive the progress as well.
void StreamEventsDelegate::passProgress(const char* key, const EventHistory::Event::AttachmentProgressInfo& progress)
{
    for (const WidgetPointer& widget : activeWidgetsForKey(qor::string(key)))
        static_cast<BaseMessageEventWidget*>(widget.get())->updateDownloadProgress(progress);
}

void StreamEventsDelegate::notifyDownloadProgress(const EventHistory::Event::AttachmentProgressInfo& progress)
{
    passProgress(incomingMessageKey, progress);
}

void StreamEventsDelegate::notifyUploadProgress(const EventHistory::Event::AttachmentProgressInfo& progress)
{
    passProgress(outgoingMessageKey, progress);
}

void StreamEventsDelegate::refreshMessageWidgets()
{
    // Covers the widgets now in use; pooled ones get their data from `createWidget` when they are
    // taken again.
    for (const char* key : {outgoingMessageKey, incomingMessageKey})
        for (const WidgetPointer& widget : activeWidgetsForKey(qor::string(key)))
            static_cast<BaseMessageEventWidget*>(widget.get())->reloadAttachmentInfo();
}
