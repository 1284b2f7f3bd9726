// The list of the conversations of one kind (recents, calls or messages) beside the conversation view.
#pragma once

#include "Conversations/EventStreamsModel.h"

#include <QWidget>

// The conversations of one `EventStreamType`; its rows follow its busy-lamp signal. GUI thread; owned by its tab.
class EventStreamsListViewScreen : public QWidget
{
    Q_OBJECT

public:
    explicit EventStreamsListViewScreen(EventStreamType type, QWidget* parent = nullptr);

    EventStreamType streamType() const { return mStreamType; }

signals:
    // Every row refreshes its busy-lamp state.
    void blfStatusChanged();

private:
    const EventStreamType mStreamType;
};
