// The main window's pages driven by Qt Test events over the scripted SDK with a real history: the side panel's tab
// buttons switch between the keypad, contacts, history and messages pages, a list's new chat shows a new group chat
// page and leaving its flow goes back, and opening a conversation shows it chosen and open in the messages tab.
#include "ConversationsTestSupport.h"

#include "Conversations/ComposeChatParticipantsListViewScreen.h"
#include "Conversations/EventStreamsListViewScreen.h"
#include "Conversations/GroupChatParticipantsScreen.h"
#include "Conversations/StreamDetailsViewScreen.h"
#include "EngineBridge/ApplicationInterface.h"
#include "MainWindow/ContactsTabView.h"
#include "MainWindow/DialPadTabView.h"
#include "MainWindow/GroupChatTabView.h"
#include "MainWindow/MainApplicationScreen.h"
#include "MainWindow/RecentsTabView.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/TabButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <string>

namespace
{
using namespace conversations_test;
using EventHistory::Direction;
using Softphone::ApplicationInterface;

// Holds a real history of three conversations, a call from Alice and one message each with Bob and
// Carol, and a shown window over it. The cases drive the window by clicks, by emitted signals or
// through the application interface, then compare the page, the list selection and the opened
// conversation by stream key.
class MainWindowPagesTest : public ::testing::Test
{
protected:
    MainWindowPagesTest()
    {
        // The preferences and the events are in place before the window is constructed, so it
        // starts with all four tabs and the three conversations.
        PreferenceStorage().writeString("showSmsTab", "always");
        PreferenceStorage().writeString("tabOrder2", "keypad,contacts,history,messages");
        aliceCall = history.call("sip:alice@example.com", Direction::incoming, 1000);
        bobMessage = history.message("sip:bob@example.com", Direction::incoming, 2000);
        carolMessage = history.message("sip:carol@example.com", Direction::outgoing, 3000);
        history.run();
        window = std::make_unique<MainApplicationScreen>();
        window->resize(1000, 700);
        window->show();
        // Clicks and the isVisible() checks need a window that is really on screen. It is an
        // EXPECT because the ASSERT macros return from their function and cannot be used in a
        // constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    ~MainWindowPagesTest() override { window.reset(); }

    // The key of the conversation the messages tab's view shows, empty without one.
    std::string shownInMessages()
    {
        // Both conditions count: the details screen must hold an item and the tab must be showing
        // the details. An item held behind another view gives an empty string.
        const EventStream* shown = window->messagesTabView()->detailsScreen()->streamItem();
        return shown && window->messagesTabView()->showsDetails() ? shown->streamKey().toStdString() : std::string();
    }
    std::string selectedInMessages()
    {
        EventStreamsListViewScreen* list = window->messagesTabView()->listScreen();
        // No selected row and several selected rows both give an empty string, so a key means
        // exactly one conversation is chosen. The selected row number indexes the model directly.
        const QModelIndexList rows = list->listView()->selectionModel()->selectedRows();
        return rows.size() == 1 ? list->model()->entryAt(rows[0].row()).streamKey().toStdString() : std::string();
    }
    // The highlight is the tab's inner button's property.
    static bool selected(TabButton* tab) { return WidgetUtils::isSelected(tab->findChild<QPushButton*>()); }
    static std::string keyOf(const EventPointer& event) { return event->streamKey.c_str(); }

    // Declared before the window, so the history is constructed first and outlives it.
    History history;
    EventPointer aliceCall, bobMessage, carolMessage;
    std::unique_ptr<MainApplicationScreen> window;
};

TEST_F(MainWindowPagesTest, TheTabButtonsSwitchThePagesOneAtATime)
{
    EXPECT_EQ(window->currentPage(), MainApplicationScreen::DialPadPage) << "the keypad at first";
    // The views that must be hidden while another one shows.
    QWidget* const views[] = {window->dialPadTabView(), window->contactsTabView(), window->historyTabView(),
                              window->messagesTabView()};
    // The keypad comes last because the window starts on it: in this order each click leaves one
    // page for a different one.
    const struct
    {
        const char* button;
        const char* text;
        int page;
        QWidget* view;
    } cases[] = {{"history", "Recents", MainApplicationScreen::HistoryPage, window->historyTabView()},
                 {"messages", "Messages", MainApplicationScreen::MessagesPage, window->messagesTabView()},
                 {"contacts", "Contacts", MainApplicationScreen::ContactsPage, window->contactsTabView()},
                 {"keypad", "Keypad", MainApplicationScreen::DialPadPage, window->dialPadTabView()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        TabButton* tab = window->tabButton(QLatin1String(c.button));
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(tab->title().toStdString(), c.text);
        EXPECT_EQ(tab->findChild<QPushButton*>()->accessibleName().toStdString(), c.text);
        // The click is sent to the inner push button, as a mouse event given to the outer tab
        // widget would not be passed down to its child.
        QTest::mouseClick(tab->findChild<QPushButton*>(), Qt::LeftButton);
        EXPECT_EQ(window->currentPage(), c.page);
        EXPECT_TRUE(c.view->isVisible());
        for (QWidget* other : views)
            if (other != c.view) {
                EXPECT_FALSE(other->isVisible()) << other->objectName().toStdString();
            }
        // Compares every button with the clicked one, so a highlight left on the previous tab
        // fails as well as a missing one.
        for (TabButton* button : window->tabButtons())
            EXPECT_EQ(selected(button), button == tab) << button->name().toStdString();
    }
    // With a messages tab the history lists the conversations with calls, the messages tab those with messages.
    EXPECT_EQ(window->historyTabView()->listScreen()->model()->rowCount(), 1);
    // Bob's incoming and Carol's outgoing message make the two rows here, while Alice's call is
    // the single row of the history.
    EXPECT_EQ(window->messagesTabView()->listScreen()->model()->rowCount(), 2);
}

TEST_F(MainWindowPagesTest, TheGroupChatPageIsANewViewEachTimeAndLeavingItGoesBackToThePageBefore)
{
    // The page shown before the group chat is the one that leaving must return to, so it is set
    // explicitly.
    window->showPage(MainApplicationScreen::HistoryPage);
    // Emitting the tab's signal starts the flow without going through the list's own controls.
    emit window->historyTabView()->startGroupChat();
    EXPECT_EQ(window->currentPage(), MainApplicationScreen::GroupChatPage);
    // A QPointer turns null when its object is deleted, which lets the case watch the view's end
    // without touching freed memory.
    QPointer<GroupChatTabView> first = window->groupChatTabView();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->isWindow());
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(first->isSearchAndComposeEnabled());
    // Buttons of kind 8 are left out, so the check holds whether or not such a button is
    // highlighted.
    for (TabButton* button : window->tabButtons())
        if (button->kind() != 8) {
            EXPECT_FALSE(selected(button)) << "only the keypad may stay highlighted";
        }
    QTest::mouseClick(first->composeScreen()->findChild<QPushButton*>("backButton"), Qt::LeftButton);
    EXPECT_EQ(window->currentPage(), MainApplicationScreen::HistoryPage);
    // The view is checked only after a turn of the event loop, since it need not be gone when the
    // click on its back button returns.
    QApplication::processEvents();
    EXPECT_TRUE(first.isNull()) << "deleted when another page shows";

    // The second round starts from another page and leaves by the participants screen's cancel
    // button. The window's pointer must be null at once, with no event turn in between.
    window->showPage(MainApplicationScreen::MessagesPage);
    emit window->messagesTabView()->startGroupChat();
    GroupChatTabView* second = window->groupChatTabView();
    ASSERT_NE(second, nullptr);
    QTest::mouseClick(second->participantsScreen()->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    EXPECT_EQ(window->currentPage(), MainApplicationScreen::MessagesPage);
    EXPECT_EQ(window->groupChatTabView(), nullptr);
}

TEST_F(MainWindowPagesTest, OpeningAConversationShowsItChosenAndOpenInTheMessagesTab)
{
    EXPECT_TRUE(shownInMessages().empty());
    ApplicationInterface* application = ApplicationInterface::instance();
    ASSERT_NE(application, nullptr);
    // Goes in through the application interface, so the case also covers the way from there to the
    // window.
    ASSERT_TRUE(application->openStream(QtText::fromUtf8(bobMessage->streamKey)));
    EXPECT_EQ(window->currentPage(), MainApplicationScreen::MessagesPage);
    EXPECT_EQ(selectedInMessages(), keyOf(bobMessage));
    EXPECT_EQ(shownInMessages(), keyOf(bobMessage));
    EXPECT_EQ(window->messagesTabView()->listScreen()->currentStreamKey().c_str(), keyOf(bobMessage));

    // Another from a page elsewhere replaces it.
    window->showPage(MainApplicationScreen::ContactsPage);
    // This time the window is asked directly, and from the contacts page, so it must change the
    // page as well as the conversation.
    window->showStreamForEvent(QtText::fromUtf8(carolMessage->streamKey));
    EXPECT_EQ(window->currentPage(), MainApplicationScreen::MessagesPage);
    EXPECT_EQ(selectedInMessages(), keyOf(carolMessage));
    EXPECT_EQ(shownInMessages(), keyOf(carolMessage));

    // A conversation of calls only is not listed there, and still opens in the view.
    window->showStreamForEvent(QtText::fromUtf8(aliceCall->streamKey));
    EXPECT_EQ(shownInMessages(), keyOf(aliceCall));
    // Carol's row was selected before. That selection must be cleared, or the list would point to
    // one conversation while the view shows another.
    EXPECT_TRUE(selectedInMessages().empty());

    // A key of no conversation changes nothing that is shown.
    window->showStreamForEvent(QStringLiteral("single:sip:nobody@example.com"));
    EXPECT_EQ(shownInMessages(), keyOf(aliceCall));
    // The request is logged even though the key matches no conversation.
    EXPECT_EQ(window->requests.last().toStdString(), "showStreamForEvent single:sip:nobody@example.com");
}

TEST_F(MainWindowPagesTest, AConversationWithANewNumberOpensInTheMessagesTab)
{
    ApplicationInterface* application = ApplicationInterface::instance();
    ASSERT_NE(application, nullptr);
    // The history has no event with Dave, so his conversation has to come into being through this
    // call.
    ASSERT_TRUE(application->openConversationWith(QStringLiteral("sip:dave@example.com")));
    EXPECT_EQ(window->currentPage(), MainApplicationScreen::MessagesPage);
    const std::string shown = shownInMessages();
    // An ASSERT, because the key is used next to look up a stream that is dereferenced.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(std::string(history.stream(shown)->parties[0].genericUri.c_str()), "sip:dave@example.com");
}
} // namespace
