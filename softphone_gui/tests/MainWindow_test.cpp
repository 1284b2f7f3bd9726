// The main window offscreen over the scripted SDK with the preference values each case sets: the tab buttons the tab
// order and the browser addresses make, the initial page, the pages' widgets and highlights, the settings window, the
// URL commands, the shutdown without a tray and the restored geometry.
#include "Interface_TestEngine.h"

#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "qor_test_incidents.h"

#include "Linux/ExternalCommandSource.h"
#include "MainWindow/ContactsTabView.h"
#include "MainWindow/DialPadTabView.h"
#include "MainWindow/GroupChatTabView.h"
#include "MainWindow/MainApplicationScreen.h"
#include "MainWindow/RecentsTabView.h"
#include "MainWindow/SettingsScreen.h"
#include "MainWindow/SidePanelWidgets.h"
#include "SoftphoneGuiTestSupport.h"
#include "Utils/GuiUtils.h"
#include "Widgets/TabButton.h"
#include "Widgets/ToolTipButton.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolBar>

#include <memory>
#include <string>
#include <vector>

namespace
{
// Writes the tab buttons in their order as name=address pairs joined by commas, so one string
// comparison checks number, order, names and addresses. A button without an address ends in a bare
// equals sign: a keypad and a history tab give "keypad=,history=".
std::string names(const MainApplicationScreen& window)
{
    std::string out;
    for (const TabButton* button : window.tabButtons())
        out += (out.empty() ? "" : ",") + button->name().toStdString() + "=" + button->url().toString().toStdString();
    return out;
}

// The scripted SDK with the application layer's "customTabUrl", which the engine's keys lack.
class MainWindowTest : public ::testing::Test
{
protected:
    MainWindowTest()
    {
        // Made in the body, not in the initializer list, because it needs the engine's settings
        // and sdk is declared after it. It must exist before the first make(), since set() finds
        // keys by name.
        customTabUrl =
            std::make_unique<PreferenceKeys::Key<qor::string>>(sdk.engine.settings(), "customTabUrl", qor::string());
    }
    ~MainWindowTest() override
    {
        // The window goes first, so that deletions it posts while being destroyed are also
        // delivered by the call below, while the application object still exists.
        window.reset();
        // The settings windows the cases closed go on the loop's next turn.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static void set(const char* key, const char* value)
    {
        // An unknown key fails the test with its name. The ASSERT leaves only this helper, so the
        // calling case runs on.
        PreferenceKeys::BasicKey* found = PreferenceKeys::findKeyByName(key);
        ASSERT_NE(found, nullptr) << key;
        PreferenceKeys::setKeyValue(*found, qor::array_const_ref<char>(value));
    }
    void make(const char* tabOrder, const char* urls = "", const char* initialTab = "")
    {
        // The old window and its deferred deletions are finished before the preferences change, so
        // no earlier window sees the new values. The preferences are then set before the next
        // window is constructed, because its tabs and first page come from them.
        window.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        set("tabOrder2", tabOrder);
        set("customTabUrl", urls);
        set("initialTab", initialTab);
        window = std::make_unique<MainApplicationScreen>();
        // Drops what construction logged, so a case finds only the requests it caused itself.
        window->requests.clear();
    }
    // Only the page's widget is visible in the container.
    std::vector<std::string> visibleInContainer() const
    {
        std::vector<std::string> out;
        // Only direct children count, as the pages' own inner widgets would swell the list.
        // isVisibleTo() tells whether a child would show if the container did, so this also works
        // for a window that was not shown.
        for (QWidget* child : window->tabViewContainer()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isVisibleTo(window->tabViewContainer()))
                out.push_back(child->objectName().toStdString());
        return out;
    }

    // Declared first, so the application object exists before any widget is made and is destroyed
    // after all of them.
    softphone_test::OffscreenApplication offscreen;
    std::unique_ptr<PreferenceKeys::Key<qor::string>> customTabUrl;
    Softphone::test::SdkEngine sdk;
    std::unique_ptr<MainApplicationScreen> window;
};

TEST_F(MainWindowTest, TheTabOrderAndTheAddressesMakeTheButtons)
{
    // Each plain "browser" entry takes the next number from 0, so "browser,browser,browser2" gives
    // browser0, browser1 and browser2. A numbered entry does not advance that count:
    // "browser0,browser" gives browser0 twice. Names are matched by case, so "Keypad" is dropped
    // like the unknown "Bogus" and only the contacts button remains.
    const struct
    {
        const char* tabOrder;
        const char* urls;
        const char* buttons;
        bool contacts;
    } cases[] = {
        {"keypad,history,messages", "", "keypad=,history=,messages=", false},
        {"browser,browser,browser2", "https://a.example/,https://b.example/,https://c.example/",
         "browser0=https://a.example/,browser1=https://b.example/,browser2=https://c.example/", false},
        {"browser0,browser", "https://a.example/", "browser0=https://a.example/,browser0=https://a.example/", false},
        {"Keypad,Bogus,contacts", "", "contacts=", true},
        // A browser tab without an address of its own shows, with an empty one.
        {"browser,browser", "https://a.example/", "browser0=https://a.example/,browser1=", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tabOrder);
        make(c.tabOrder, c.urls);
        EXPECT_EQ(names(*window), c.buttons);
        // The contacts view exists only with a contacts tab; without one the pointer is null.
        EXPECT_EQ(window->contactsTabView() != nullptr, c.contacts);
        // A button of kind 0 is named after its own name and the others after their kind, each
        // with "Tab" appended.
        for (const TabButton* button : window->tabButtons())
            EXPECT_EQ(button->objectName(),
                      (button->kind() == 0 ? button->name() : tabKindName(button->kind())) + QStringLiteral("Tab"));
    }
    // From here on the window of the last table row is examined.
    EXPECT_EQ(window->findChild<QToolBar*>("MainApplicationTopToolBar")->orientation(), Qt::Vertical);
    EXPECT_NE(window->findChild<QToolBar*>("MainApplicationBottomToolBar"), nullptr);
    EXPECT_EQ(window->doNotDisturbButton()->objectName(), QStringLiteral("doNotDisturbButton"));
    EXPECT_EQ(window->settingsButton()->size(), QSize(40, 40));
}

TEST_F(MainWindowTest, TheInitialTabPicksThePageAndAnUnknownBrowserTabFallsBackToTheKeypadWithAnIncident)
{
    // "MESSAGES" finds its page despite the capitals, but a browser tab must match exactly:
    // "Browser0" falls back to the keypad and logs an incident. "Nonsense" falls back too, without
    // an incident.
    const struct
    {
        const char* initialTab;
        int page;
        bool incident;
    } cases[] = {{"browser0", MainApplicationScreen::BrowserPage, false},
                 {"Browser0", MainApplicationScreen::DialPadPage, true},
                 {"Nonsense", MainApplicationScreen::DialPadPage, false},
                 {"history", MainApplicationScreen::HistoryPage, false},
                 {"MESSAGES", MainApplicationScreen::MessagesPage, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.initialTab);
        // Set up before make(), because the incident is logged while the window is constructed. A
        // new recorder for each row keeps the counts apart.
        qor_test::incident_recorder incidents;
        make("keypad,history,messages,browser", "https://a.example/", c.initialTab);
        EXPECT_EQ(window->currentPage(), c.page);
        const std::string line = "MainApplicationScreen could not resolve initial tab";
        EXPECT_EQ(incidents.count(line), c.incident ? 1 : 0);
        for (const qor_test::logged_entry& entry : incidents.entries())
            if (entry.message == line) {
                // The incident carries the preference value as it was written, capitals included.
                EXPECT_EQ(entry.attribute("Initial tab"), c.initialTab);
            }
        if (c.page == MainApplicationScreen::BrowserPage) {
            // The page alone does not tell which browser tab was chosen, so the tab's name and its
            // loaded address are compared too.
            EXPECT_EQ(window->webWidget()->currentTabName(), QStringLiteral("browser0"));
            EXPECT_EQ(window->webWidget()->currentUrl(), QUrl(QStringLiteral("https://a.example/")));
        }
    }
}

TEST_F(MainWindowTest, EachPageShowsItsWidgetAloneAndHighlightsItsButton)
{
    make("keypad,contacts,history,messages,browser", "https://a.example/");
    window->show();
    // An empty "shown" checks only that a single widget is visible, not which one. An empty
    // "highlighted" expects no selected button, apart from those of kind 8, which are not checked.
    const struct
    {
        int page;
        const char* shown;
        const char* highlighted;
    } cases[] = {{MainApplicationScreen::DialPadPage, "", "keypad"},
                 {MainApplicationScreen::ContactsPage, "", "contacts"},
                 {MainApplicationScreen::HistoryPage, "historyTabView", "history"},
                 {MainApplicationScreen::MessagesPage, "messagesTabView", "messages"},
                 {MainApplicationScreen::GroupChatPage, "groupChatTabView", ""},
                 {MainApplicationScreen::BrowserPage, "webWidget", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        window->showPage(c.page);
        EXPECT_EQ(window->currentPage(), c.page);
        EXPECT_EQ(visibleInContainer().size(), 1u);
        if (*c.shown) {
            EXPECT_EQ(visibleInContainer(), std::vector<std::string>{c.shown});
        }
        for (TabButton* button : window->tabButtons()) {
            // Reads the highlight from the inner button's dynamic property, where an unset
            // property counts as not selected.
            const bool selected = button->findChild<QPushButton*>()->property("selected").toBool();
            if (*c.highlighted) {
                EXPECT_EQ(selected, button->name() == QLatin1String(c.highlighted)) << button->name().toStdString();
            } else if (button->kind() != 8) {
                EXPECT_FALSE(selected) << button->name().toStdString();
            }
        }
    }
    // A new group chat view each time, gone when another page shows.
    window->showPage(MainApplicationScreen::GroupChatPage);
    QPointer<GroupChatTabView> first = window->groupChatTabView();
    // Asking for the group chat page while it already shows still replaces the view, and the page
    // then counts as its own predecessor.
    window->showPage(MainApplicationScreen::GroupChatPage);
    QApplication::processEvents();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(window->previousPage(), MainApplicationScreen::GroupChatPage);

    // Without a contacts tab the contacts page is empty.
    make("keypad,history");
    // The page has no widget to show here, and the one shown before must be hidden all the same.
    window->showPage(MainApplicationScreen::ContactsPage);
    EXPECT_TRUE(visibleInContainer().empty());
}

TEST_F(MainWindowTest, TheHistoryListsCallsOnlyBesideAMessagesTab)
{
    make("keypad,history,messages");
    EXPECT_EQ(window->historyTabView()->type(), EventStreamType::Calls);
    EXPECT_EQ(window->messagesTabView()->type(), EventStreamType::Messages);
    make("keypad,history");
    // The expected type follows the messaging setting at run time, so the case holds with
    // messaging available or not.
    EXPECT_EQ(window->historyTabView()->type(),
              Softphone::Gui::isMessagingAvailable() ? EventStreamType::All : EventStreamType::Calls);
}

TEST_F(MainWindowTest, TheSettingsWindowIsMadeOnceAndDroppedWhenItCloses)
{
    make("keypad,contacts");
    // Invoked by name through Qt's meta-object system, so the case depends on the method's name as
    // a string.
    QMetaObject::invokeMethod(window.get(), "openSettings");
    SettingsScreen* settings = window->settingsScreen();
    ASSERT_NE(settings, nullptr);
    // Without a parent, Qt's object tree does not delete it, so its end has to be arranged when it
    // closes.
    EXPECT_EQ(settings->parent(), nullptr);
    QMetaObject::invokeMethod(window.get(), "openSettings");
    EXPECT_EQ(window->settingsScreen(), settings);
    EXPECT_TRUE(window->isSettingsScreenVisible());
    // The log joins the group's name and the number given with it, "Accounts" and 1 becoming
    // "Accounts 1". The contacts tab's signal below leads to the same group with 0.
    window->showSettingsScreen(QStringLiteral("Accounts"), 1);
    EXPECT_EQ(settings->shownGroups.last(), QStringLiteral("Accounts 1"));
    emit window->contactsTabView()->showAccountBindingScreen();
    EXPECT_EQ(settings->shownGroups.last(), QStringLiteral("Accounts 0"));

    // The window forgets its pointer at once, while the object itself is deleted later. The
    // QPointer watches the object after the window's pointer is null.
    QPointer<SettingsScreen> closed = settings;
    emit settings->onSettingsScreenClosed();
    EXPECT_EQ(window->settingsScreen(), nullptr);
    QApplication::processEvents();
    // Delivers the deferred deletions explicitly, as processEvents() alone does not guarantee them
    // outside a running event loop.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());
    window->showSettingsScreen({}, 0);
    ASSERT_NE(window->settingsScreen(), nullptr);
    // Ends the dialog itself instead of emitting its closing signal, so both ways out are covered.
    window->settingsScreen()->done(0);
    EXPECT_EQ(window->settingsScreen(), nullptr) << "the dialog's end drops it too";

    // The options menu opens it for its entry 6 only.
    QAction other;
    // The entry is recognized by the action's data, a string; these actions have no text and
    // belong to no menu.
    other.setData(QStringLiteral("5"));
    QMetaObject::invokeMethod(window.get(), "onOptionsMenuItemTapped", Q_ARG(QAction*, &other));
    EXPECT_EQ(window->settingsScreen(), nullptr);
    QAction six;
    six.setData(QStringLiteral("6"));
    QMetaObject::invokeMethod(window.get(), "onOptionsMenuItemTapped", Q_ARG(QAction*, &six));
    EXPECT_NE(window->settingsScreen(), nullptr);
}

TEST_F(MainWindowTest, TheFrameIsTitledWithoutMenuOrStatusBarAndOffersTheTrayMenu)
{
    make("keypad");
    EXPECT_FALSE(window->windowTitle().isEmpty());
    // The window was not shown, so isVisible() would be false in any case. isVisibleTo() tells
    // whether the bar would appear with the window.
    EXPECT_FALSE(window->menuBar()->isVisibleTo(window.get()));
    EXPECT_FALSE(window->statusBar()->isVisibleTo(window.get()));
    // The ampersand marks the menu mnemonic and is part of the action's text.
    EXPECT_EQ(window->trayShowAction()->text(), QStringLiteral("&Show ") + window->windowTitle());
    EXPECT_EQ(window->trayQuitAction()->text(), QStringLiteral("Quit"));
    EXPECT_EQ(window->trayIcon()->contextMenu()->actions().size(), 3);
    EXPECT_FALSE(window->trayIcon()->icon().isNull()) << "the tray picture";
    EXPECT_FALSE(window->isInConference());
}

TEST_F(MainWindowTest, TheUrlCommandsOfASecondInstanceStartTheirFlow)
{
    // The source exists before the window is made, and the case connects nothing itself: its
    // signal must reach the window by the window's own doing.
    ExternalCommandSource source;
    make("keypad");
    const struct
    {
        const char* command;
        const char* request;
    } cases[] = {{"Reset", "startTerminationFlow Reset"},
                 {"Restart", "startTerminationFlow Restart"},
                 {"SoftQuit", "startTerminationFlow SoftQuit"},
                 // Case counts: these go to the product's URL-command processor.
                 {"forcequit", ""},
                 {"tel:123", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // The log grows with each command, and the whole list is compared below.
        window->requests.clear();
        emit source.commandURL(QLatin1String(c.command));
        // Every command is logged as received. Only the first three rows add a second entry for
        // the flow they start.
        QStringList expected{QStringLiteral("commandURL ") + QLatin1String(c.command)};
        if (*c.request)
            expected << QLatin1String(c.request);
        EXPECT_EQ(window->requests, expected);
    }
}

TEST_F(MainWindowTest, WithoutATrayClosingTheWindowShutsTheApplicationDown)
{
    make("keypad");
    window->show();
    // The case means something only without a tray, so it stops here if the platform reports one.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "offscreen has no tray";
    // close() on the shown window must do more than hide it: the tray icon disappears and the
    // termination screen is created.
    window->close();
    EXPECT_FALSE(window->trayIcon()->isVisible());
    EXPECT_NE(window->terminationScreen(), nullptr) << "the soft quit runs";
}
} // namespace
