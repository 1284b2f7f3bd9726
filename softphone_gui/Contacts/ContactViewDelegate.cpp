/*
 * Supplies the row widgets of a contact list, taking a recycled widget before making a new one and
 * binding it to the contact its model gives for the row.
 */
#include "Contacts/ContactViewDelegate.h"

#include "Contacts/ContactItemWidget.h"
#include "Contacts/ContactViewModels.h"

namespace
{
const char* const rowKey = "ContactItemWidget";
} // namespace

ContactViewDelegate::ContactViewDelegate(ContactsViewScreen* screen) : mScreen(screen) {}

QSize ContactViewDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return QSize(320, 70);
}

RecyclingListDelegate::KeyedWidget ContactViewDelegate::createWidget(const QModelIndex& index) const
{
    const qor::string key(rowKey);
    WidgetPointer widget = takeRecycledWidget(key);
    if (!widget)
        widget = WidgetPointer(new ContactItemWidget(mScreen));
    // The static cast relies on this key being used for `ContactItemWidget` alone.
    if (const auto* model = qobject_cast<const ContactViewModelBase*>(index.model()))
        static_cast<ContactItemWidget*>(widget.get())->setContact(model->item(index.row()));
    return {key, widget};
}
