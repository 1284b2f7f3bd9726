// The conversation view's history and delete menus answer nothing yet: their handlers do nothing.
#include "Conversations/StreamDetailsViewScreen.h"

void StreamDetailsViewScreen::onHistoryOptionsMenuItemTapped(QAction*) {}

void StreamDetailsViewScreen::onHistoryDeleteMenuItemTapped(QAction*) {}

void StreamDetailsViewScreen::onDeleteEventTriggered(StreamEvent, StreamEventsRowInfo) {}

void StreamDetailsViewScreen::on_historyButton_clicked() {}

void StreamDetailsViewScreen::on_deleteButton_clicked() {}
