// Places the contact lists' rows: one recycled contact row widget per shown contact.
#pragma once

#include "Widgets/RecyclingListDelegate.h"

class ContactsViewScreen;

// Every row is 320 by 70, so the view never measures a widget; all rows share one recycling key, and a reused row is
// bound to its new contact. GUI thread; owned by the contacts screen, without a Qt parent; the screen outlives it.
class ContactViewDelegate : public RecyclingListDelegate
{
public:
    explicit ContactViewDelegate(ContactsViewScreen* screen);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    KeyedWidget createWidget(const QModelIndex& index) const override;

private:
    ContactsViewScreen* mScreen;
};
