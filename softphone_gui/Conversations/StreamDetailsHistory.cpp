// The conversation view's history filter and delete menus, and the deletion of one call or message of its list.
// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "EventHistory/EventHistory_Event.h"
#include "Interface/Softphone_Implementation.h"

#include "Conversations/StreamDetailsViewScreen.h"

#include "Utils/CallManager/HistoryDeletion.h"
#include "Utils/GuiTranslate.h"
#include "Utils/GuiUtils.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "ui_StreamDetailsViewScreen.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVariantList>

namespace
{
namespace EventHistory = Softphone::EventHistory;

void addCallFilters(QMenu& menu)
{
    menu.addAction(GuiTranslate::translate("all_calls"))->setData(int(EventsType::AllCalls));
    menu.addAction(GuiTranslate::translate("outgoing_call"))->setData(int(EventsType::OutgoingCalls));
    menu.addAction(GuiTranslate::translate("incoming_call"))->setData(int(EventsType::IncomingCalls));
    menu.addAction(GuiTranslate::translate("missed_call"))->setData(int(EventsType::MissedCalls));
}

void addMessageFilters(QMenu& menu)
{
    menu.addAction(GuiTranslate::translate("all_messages"))->setData(int(EventsType::AllMessages));
    menu.addAction(GuiTranslate::translate("outgoing_messages"))->setData(int(EventsType::OutgoingMessages));
    menu.addAction(GuiTranslate::translate("incoming_messages"))->setData(int(EventsType::IncomingMessages));
}

// A menu of its own, which goes once it is hidden, however the user leaves it.
QMenu* newButtonMenu()
{
    auto* menu = new QMenu;
    QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    return menu;
}

// Under the button's bottom-left corner.

void popUpBelow(QMenu* menu, const QWidget* button)
{
    const QPoint corner = button->pos() + QPoint(0, button->height());
    menu->popup(button->parentWidget() ? button->parentWidget()->mapToGlobal(corner) : button->mapToGlobal(QPoint()));
}
} // namespace

void StreamDetailsViewScreen::on_historyButton_clicked()
{
    QMenu* menu = newButtonMenu();
    switch (mViewMode) {
    case EventStreamType::Calls:
        addCallFilters(*menu);
        break;
    case EventStreamType::Messages:
        addMessageFilters(*menu);
        break;
    default:
        addCallFilters(*menu);
        if (Softphone::Gui::isMessagingAvailable())
            addMessageFilters(*menu);
        menu->addSeparator();
        menu->addAction(GuiTranslate::translate("see_all"))->setData(int(EventsType::AllEvents));
        break;
    }
    connect(menu, &QMenu::triggered, this, &StreamDetailsViewScreen::onHistoryOptionsMenuItemTapped);
    popUpBelow(menu, ui->historyButton);
}

void StreamDetailsViewScreen::onHistoryOptionsMenuItemTapped(QAction* menuAction)
{
    if (!menuAction || !mStreamItem || !mStreamItem->stream)
        return;
    const auto filter = EventsType(menuAction->data().toInt());
    if (filter == mModel->filter())
        return;
    relayoutEvents();
    mModel->setStream(*mStreamItem, filter);
    scrollToFirstUnread();
}

void StreamDetailsViewScreen::on_deleteButton_clicked()
{
    // Unbound, the tab shows its placeholder in the view's place: there is nothing to delete.
    if (!mStreamItem || !mStreamItem->stream)
        return;
    QMenu* menu = newButtonMenu();
    HistoryDeletion::addDeleteHistoryActions(menu, mStreamItem->streamKey(), mStreamItem->displayName(),
                                             int(mViewMode));
    connect(menu, &QMenu::triggered, this, &StreamDetailsViewScreen::onHistoryDeleteMenuItemTapped);
    popUpBelow(menu, ui->deleteButton);
}

void StreamDetailsViewScreen::onHistoryDeleteMenuItemTapped(QAction* menuAction)
{
    if (!menuAction)
        return;
    const QVariantList values = menuAction->data().toList();
    if (values.size() <= 2)
        return;
    if (HistoryDeletion::confirmAndDeleteHistory(this, values[0].toInt(), QtText::toUtf8(values[1].toString()),
                                                 values[2].toString()))
        onCurrentStreamDeleted();
}

void StreamDetailsViewScreen::onDeleteEventTriggered(StreamEvent streamEvent, StreamEventsRowInfo streamRowInfo)
{
    if (streamEvent.event && streamEvent.event->eventType() == EventHistory::EventType::call) {
        QMessageBox box;
        if (WidgetUtils::isAlwaysOnTopPreferred())
            WidgetUtils::setStaysOnTop(&box, true, false);
        box.setWindowTitle(GuiTranslate::translate("delete_event"));
        box.setIcon(QMessageBox::Question);
        box.setText(GuiTranslate::translate("do_you_want_to_delete_this_call_event"));
        QPushButton* yes = box.addButton(GuiTranslate::translate("yes"), QMessageBox::AcceptRole);
        box.addButton(GuiTranslate::translate("no"), QMessageBox::RejectRole);
        box.exec();
        if (box.clickedButton() == yes)
            if (Softphone::Instance* root = Softphone::Implementation::instance(); root && root->events)
                root->events->deleteEvents(qor::array_set<uint32_t>{streamEvent.event->eventId()});
    } else {
        HistoryDeletion::deleteMessage(
            this, StreamDetailsEventItem{EventHistory::EventPointer<EventHistory::MessageEvent>(streamEvent.event)},
            streamRowInfo);
    }
    // A filter chosen from the history menu goes with the reload.
    if (mStreamItem && mStreamItem->stream)
        reloadEvents();
}
