// The base of every widget that shows one row of a conversation.
#pragma once

#include "Conversations/StreamEvent.h"
#include "Conversations/StreamEventsModel.h"

#include <QWidget>

#include <cstdint>

// Holds the row shown, its event and its row record, and asks for the event's deletion; each concrete row fills
// itself in `setEventData`. Main thread; made without a parent by the events delegate, which re-parents, recycles
// and owns it.
class BaseStreamEventWidget : public QWidget
{
    Q_OBJECT

public:
    explicit BaseStreamEventWidget(QWidget* parent = nullptr);

    virtual void setEventData(const StreamEventsRowInfo& rowInfo, const StreamEvent& streamEvent, int row) = 0;
    // Emits `onDeleteMessageTriggered` with the row's event and record.
    virtual void requestDelete();

signals:
    void onDeleteMessageTriggered(StreamEvent streamEvent, StreamEventsRowInfo streamRowInfo);

protected:
    // Keeps the row; the previous event's reference goes.
    void storeEventData(const StreamEventsRowInfo& rowInfo, const StreamEvent& streamEvent, int row);

    int32_t row = 0;
    StreamEvent streamEvent;
    StreamEventsRowInfo rowInfo;
};
