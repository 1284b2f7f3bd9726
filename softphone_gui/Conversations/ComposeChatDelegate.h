// Places the new-chat list's rows: a header widget per section title and a participant widget per party.
#pragma once

#include "Widgets/RecyclingListDelegate.h"

#ifndef Q_MOC_RUN
#include "EventHistory/EventHistory_StreamParty.h"
#endif

class ComposeChatParticipantsListViewScreen;

// Pools the rows under their class names and binds each to its participant; a participant row's selection request
// adds the party to the group chat selection unless the selection is full, which a warning over the screen says.
// Every row is 320 × 70. GUI thread; owned by the compose screen, without a Qt parent; the screen outlives it.
class ComposeChatDelegate : public RecyclingListDelegate
{
public:
    explicit ComposeChatDelegate(ComposeChatParticipantsListViewScreen* screen);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void onItemSelected(const Softphone::EventHistory::StreamParty& streamParty) const;

protected:
    KeyedWidget createWidget(const QModelIndex& index) const override;

private:
    ComposeChatParticipantsListViewScreen* mScreen;
};
