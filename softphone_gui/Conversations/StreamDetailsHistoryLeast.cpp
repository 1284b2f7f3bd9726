// The conversation view's history and delete menus while the build has none: the buttons do nothing.
#include "Conversations/StreamDetailsViewScreen.h"

void StreamDetailsViewScreen::on_historyButton_clicked() {}
void StreamDetailsViewScreen::onHistoryOptionsMenuItemTapped(QAction*) {}
void StreamDetailsViewScreen::on_deleteButton_clicked() {}
void StreamDetailsViewScreen::onHistoryDeleteMenuItemTapped(QAction*) {}
void StreamDetailsViewScreen::onDeleteEventTriggered(StreamEvent, StreamEventsRowInfo) {}
