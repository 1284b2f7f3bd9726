/*
 * Keeps copies of the shown row's index, event and record, which derived rows store first and
 * `requestDelete` later sends out with its signal.
 */
#include "Conversations/BaseStreamEventWidget.h"

BaseStreamEventWidget::BaseStreamEventWidget(QWidget* parent) : QWidget(parent) {}

void BaseStreamEventWidget::requestDelete()
{
    emit onDeleteMessageTriggered(streamEvent, rowInfo);
}

void BaseStreamEventWidget::storeEventData(const StreamEventsRowInfo& shownInfo, const StreamEvent& shownEvent,
                                           int shownRow)
{
    row = shownRow;
    streamEvent = shownEvent;
    rowInfo = shownInfo;
}
