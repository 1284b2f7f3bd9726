// One row of the contact details view: an entry's label and value with its action buttons.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

// Qt's meta-object compiler cannot read the C++20 library headers beneath this.
#ifndef Q_MOC_RUN
#include "Widgets/SelectContactUriForm.h"
#endif

class ContactEntryActionsProcessor;
class ContactItemDetailsWidget;
class QMouseEvent;

namespace Ui
{
class ContactInfoWidget;
}

// Shows the entry's label over its value: a number formatted for its country beside the country's flag, a web or
// mail address as a link that opens in the browser or the mail program, any other value as it is; the call, message
// and copy buttons follow the contact details' dial-action preferences, and a mail row has none. A right click copies
// the value (the shown number for a phone row) and confirms it in a tool tip; a left click on a mail row starts a mail
// to the address. Main thread; made and owned by the contact details view.
class ContactInfoWidget : public QWidget
{
    Q_OBJECT

public:
    ContactInfoWidget(const ContactEntry& entry, ContactItemDetailsWidget* parent);
    ~ContactInfoWidget() override;

    const ContactEntry& entry() const { return mEntry; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The text that a right click copies.
    QString plainText() const;

    std::unique_ptr<Ui::ContactInfoWidget> ui;
    ContactEntry mEntry;
    std::unique_ptr<ContactEntryActionsProcessor> mActions;
};
