// The dial pad tab's quick-dial list, whose rows place calls.
#pragma once

#include "Contacts/ContactsViewScreen.h"

// The contacts screen fixed on the quick-dial entries, under their title and without source row, search or menu: a
// tap, double tap, long press or right click on an entry calls its number with the dial action that the gesture's
// preference names, prefixed with the call-intercept prefix while the entry's line rings. Clicks in the first 200 ms
// after the window became active are ignored. Main thread; owned by the dial pad tab through Qt parents.
class QuickDialViewScreen : public ContactsViewScreen
{
    Q_OBJECT

public:
    explicit QuickDialViewScreen(QWidget* parent = nullptr);

    void onItemDoubleClicked(const QModelIndex& index) override;
    void onItemRightClicked(const QModelIndex& index) override;

    // Clears the selection, then dials the row's "uri" with the dial action the preference key names.
    void dialItem(const char* dialActionKey, const QModelIndex& index);
};
