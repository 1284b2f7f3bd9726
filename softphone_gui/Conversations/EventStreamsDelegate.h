// Places the conversation list's rows: one recycled row widget per shown conversation.
#pragma once

#include "Conversations/EventStreamsListViewScreen.h"

class EventStream;
class EventStreamsModel;

// Every row is 320 by 70; all rows share the key "EventStreamWidget", and a reused row is bound to its new entry.
// GUI thread; owned by the list screen, without a Qt parent; the screen and the model outlive it.
class EventStreamsDelegate : public EventStreamRowsDelegate
{
public:
    EventStreamsDelegate(EventStreamsModel* model, EventStreamsListViewScreen* screen);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Binds the shown rows of the conversation's key to the model's entry for it again.
    void refreshStream(const EventStream& stream) override;

protected:
    KeyedWidget createWidget(const QModelIndex& index) const override;

private:
    EventStreamsModel* mModel;
    EventStreamsListViewScreen* mScreen;
};
