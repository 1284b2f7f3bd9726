// The main window's contacts tab: the contacts screen beside the selected contact's details.
#pragma once

#include "MainWindow/TabView.h"

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "core/qor_string.h"
#endif

class Contact;
class ContactItemDetailsWidget;
class ContactsViewScreen;

// Shows the contact the screen selects in the details panel; while that contact belongs to a source with an account
// sign-in, the account's sign-out puts the empty-details text in its place. The active calls list sits above the
// screen. Main thread; a child of the main window, which owns it; it owns the screen and the details panel.
class ContactsTabView : public TabView
{
    Q_OBJECT

public:
    explicit ContactsTabView(QTimer* refreshTimer, QWidget* parent = nullptr);
    // Leaves both account managers' login-state listeners.
    ~ContactsTabView() override;

    ContactsViewScreen* contactsScreen() const { return mScreen; }
    ContactItemDetailsWidget* detailsPanel() const { return mDetailsPanel; }

    // The frame's handling, then the screen's.
    void onSettingsChanged() override;

public slots:
    void onContactSelected(Contact* contactInfo);

signals:
    void activeCallsListViewOnActiveCallSelected(qor::string callGroupId);
    void showAccountBindingScreen();
    void contactCreationRequest(qor::string number);

public:
    // Reads the contacts again.
    void refresh();
    // Whether the tab's search-and-compose bar takes input; on at first.
    void setSearchAndComposeEnabled(bool enabled) { mSearchAndComposeEnabled = enabled; }
    bool isSearchAndComposeEnabled() const { return mSearchAndComposeEnabled; }

private:
    void removeLoginStateListeners();

    ContactItemDetailsWidget* mDetailsPanel;
    ContactsViewScreen* mScreen;
    // The source of the contact shown.
    qor::string mShownSource;
    bool mSearchAndComposeEnabled = true;
};
