// The call, message and copy buttons beside one contact entry.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

// Qt's meta-object compiler cannot read the C++20 library headers beneath this.
#ifndef Q_MOC_RUN
#include "Widgets/SelectContactUriForm.h"
#endif

class QWidget;
class ThemedButton;

// Puts the copy, voice-call and message buttons, in that order, into the container's layout and shows those that
// both the call handler offers for the entry's number under the active account and the allowed list names: the call
// button dials the number with the dial action of its gesture's preference, the message button opens the mail program
// for an e-mail entry and the conversation otherwise, and the copy button puts the number on the clipboard. Main
// thread; made without a parent by the row that shows the entry, on the row's container, and kept as long as the row.
// It owns the buttons (deleted with it) while the container is their parent.
class ContactEntryActionsProcessor : public QObject
{
    Q_OBJECT

public:
    // All three buttons visible, at the size.
    ContactEntryActionsProcessor(QWidget* container, QSize buttonSize);
    ~ContactEntryActionsProcessor() override;

    // Binds the entry and shows the buttons that apply; the lists are a dial-actions preference's comma-separated
    // identifiers and its companion's for a number known as a smart contact.
    void setEntry(const ContactEntry& entry, const QString& plainList, const QString& smartList);
    void hideAll();

private slots:
    void onCopyClicked();
    void onMessageClicked();

private:
    ThemedButton* makeButton(const char* name, const char* toolTipKey);
    void dial(const char* dialActionKey);

    QWidget* mContainer;
    QSize mButtonSize;
    QPointer<ThemedButton> mCopyButton;
    QPointer<ThemedButton> mVoiceCallButton;
    QPointer<ThemedButton> mMessageButton;
    ContactEntry mEntry;
};
