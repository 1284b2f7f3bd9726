#include "EventHistory/EventHistory_EventStream.h"

#include "Conversations/EventStreamsDelegate.h"

#include "Conversations/EventStreamWidget.h"
#include "Conversations/EventStreamsModel.h"

namespace
{
constexpr const char* rowKey = "EventStreamWidget";
} // namespace

EventStreamsDelegate::EventStreamsDelegate(EventStreamsModel* model, EventStreamsListViewScreen* screen)
    : mModel(model), mScreen(screen)
{
}

QSize EventStreamsDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return QSize(320, 70);
}

RecyclingListDelegate::KeyedWidget EventStreamsDelegate::createWidget(const QModelIndex& index) const
{
    const qor::string key(rowKey);
    WidgetPointer widget = takeRecycledWidget(key);
    if (!widget)
        widget = WidgetPointer(new EventStreamWidget(mScreen));
    if (const auto* model = qobject_cast<const EventStreamsModel*>(index.model()))
        static_cast<EventStreamWidget*>(widget.get())->setEventStream(model->entryAt(index.row()));
    return {key, widget};
}

void EventStreamsDelegate::refreshStream(const EventStream& stream)
{
    if (!stream.stream)
        return;
    const qor::string& key = stream.stream->streamKey();
    for (const WidgetPointer& widget : activeWidgetsForKey(qor::string(rowKey))) {
        auto* row = static_cast<EventStreamWidget*>(widget.get());
        if (row->boundStreamKey() == key)
            row->setEventStream(mModel->entryForStream(key));
    }
}
