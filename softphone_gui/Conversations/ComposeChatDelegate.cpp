/*
 * Builds the new-chat list's row widgets on demand: createWidget() looks up the index's
 * participant in the screen's model, takes a pooled widget of the matching kind or makes one, and
 * fills it with that participant's data. Clicks travel the other way as signals: additions go
 * through onItemSelected(), which checks the group limit, and removals go straight to the
 * GroupChatModel singleton that holds the selection.
 */
#include "Conversations/ComposeChatDelegate.h"

#include "Conversations/ComposeChatHeaderWidget.h"
#include "Conversations/ComposeChatModel.h"
#include "Conversations/ComposeChatParticipantWidget.h"
#include "Conversations/ComposeChatParticipantsListViewScreen.h"
#include "Conversations/GroupChatModel.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"

#include <QMessageBox>

namespace
{
const qor::string headerKey("ComposeChatHeaderWidget");
const qor::string participantKey("ComposeChatParticipantWidget");
} // namespace

ComposeChatDelegate::ComposeChatDelegate(ComposeChatParticipantsListViewScreen* screen) : mScreen(screen) {}

QSize ComposeChatDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return QSize(320, 70);
}

RecyclingListDelegate::KeyedWidget ComposeChatDelegate::createWidget(const QModelIndex& index) const
{
    const ComposeChatParticipant* participant = mScreen->model()->participantAt(index.row());
    if (!participant)
        return {};
    if (participant->isHeader()) {
        WidgetPointer widget = takeRecycledWidget(headerKey);
        if (!widget)
            widget = WidgetPointer(new ComposeChatHeaderWidget);
        // The cast holds because headerKey is handed out with header widgets only.
        static_cast<ComposeChatHeaderWidget*>(widget.get())
            ->setTitle(QtText::fromUtf8(participant->streamParty().displayName));
        return {headerKey, widget};
    }
    WidgetPointer widget = takeRecycledWidget(participantKey);
    if (!widget) {
        auto* row = new ComposeChatParticipantWidget;
        // Connected once, when the row is made: a recycled row keeps its connections, and
        // connecting again on reuse would handle one click several times.
        QObject::connect(row, &ComposeChatParticipantWidget::itemSelected, this,
                         [this](const Softphone::EventHistory::StreamParty& party) { onItemSelected(party); });
        QObject::connect(row, &ComposeChatParticipantWidget::itemDeselected, GroupChatModel::instance(),
                         &GroupChatModel::removeMember);
        widget = WidgetPointer(row);
    }
    static_cast<ComposeChatParticipantWidget*>(widget.get())->setParticipant(*participant);
    return {participantKey, widget};
}

void ComposeChatDelegate::onItemSelected(const Softphone::EventHistory::StreamParty& streamParty) const
{
    GroupChatModel* selection = GroupChatModel::instance();
    // With a maximum of 5, the fifth party is added at count 4 and a sixth is refused at count 5;
    // an empty selection is not refused, whatever the maximum.
    if (selection->count() >= 1 && selection->count() == GroupChatCapabilities::maximumParticipants()) {
        QMessageBox::warning(mScreen, GuiTranslate::translate("warning"),
                             GuiTranslate::translate("you_have_reached_maximum_number_of"), QMessageBox::Ok);
        return;
    }
    selection->addMember(streamParty);
}
