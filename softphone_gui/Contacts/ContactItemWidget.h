// A row of the contact lists: the contact's picture or initials, its name, the busy-lamp state of its number with a
// pick-up button while that number rings, and its only entry's action buttons.
#pragma once

#include "Contacts/Contact.h"
#include "Utils/BlfStatusHandler.h"

#include <QString>
#include <QWidget>

#ifndef Q_MOC_RUN
#include "core/qor_string.h"
#endif

#include <cstdint>
#include <memory>

class ContactEntryActionsProcessor;
class ContactsViewScreen;

namespace Ui
{
class ContactItemWidget;
}

// Shows the contact it is bound to until the next `setContact` and refreshes its busy-lamp state on the screen's
// `blfStatusChanged()`; when the watched number starts ringing it offers the pick-up on the row and in a desktop
// notification. GUI thread; held by the contacts delegate through a shared pointer, its Qt parent the list's viewport
// once placed; the screen outlives it.
class ContactItemWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ContactItemWidget(ContactsViewScreen* screen, QWidget* parent = nullptr);
    ~ContactItemWidget() override;

    // Shows the contact's name, picture and entry buttons, watches its number and asks for its state. The last
    // busy-lamp state seen stays until that refresh.
    void setContact(const Contact& contact);

    // The watched number: the contact's "uri", else the "uri" of its first "tel" entry.
    const qor::string& blfNumber() const noexcept { return mBlfNumber; }

public slots:
    // Nothing while the busy lamp is off; else shows the number's state and, when it has just started ringing with a
    // call to pick up and no call is active, the notification.
    void onBlfStatusChanged();

signals:
    void isSelected(bool selected);
    void hoverDetected(bool enteringItem);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void on_callPickupButton_clicked();

private:
    void showPicture(const Contact& contact);
    void showEntryButtons(const Contact& contact);
    void notifyRinging();

    Ui::ContactItemWidget* ui;
    ContactsViewScreen* mScreen;
    qor::string mBlfNumber;
    QString mDisplayName;
    BlfStatusHandler mBlfStatusHandler;
    int32_t mLastBlfState = 0;
    // Made at the first contact with entry buttons; it keeps across rebinds.
    std::unique_ptr<ContactEntryActionsProcessor> mEntryActions;
};
