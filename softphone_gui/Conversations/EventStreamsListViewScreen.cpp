#include "Conversations/EventStreamsListViewScreen.h"

EventStreamsListViewScreen::EventStreamsListViewScreen(EventStreamType type, QWidget* parent)
    : QWidget(parent), mStreamType(type)
{
}
