// The main window's pages driven by Qt Test events over the scripted SDK with a real history: the row of buttons
// switches between the contacts, recents, calls and messages tabs, "New Chat" shows the new-chat tab and leaving its
// flow goes back, and opening a conversation shows it chosen and open in the messages tab.
#include "ConversationsTestSupport.h"

#include "Conversations/ComposeChatParticipantsListViewScreen.h"
#include "Conversations/EventStreamsListViewScreen.h"
#include "Conversations/GroupChatParticipantsScreen.h"
#include "Conversations/StreamDetailsViewScreen.h"
#include "EngineBridge/ApplicationInterface.h"
#include "MainWindow/ContactsTabView.h"
#include "MainWindow/GroupChatTabView.h"
#include "MainWindow/MainApplicationScreen.h"
#include "MainWindow/RecentsTabView.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/QtText.h"

#include <gtest/gtest.h>

#include <QItemSelectionModel>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <string>

namespace
{
using namespace conversations_test;
using EventHistory::Direction;
using Softphone::ApplicationInterface;

class MainWindowPagesTest : public ::testing::Test
{
protected:
    MainWindowPagesTest()
    {
        PreferenceStorage().writeString("showSmsTab", "always");
        aliceCall = history.call("sip:alice@example.com", Direction::incoming, 1000);
        bobMessage = history.message("sip:bob@example.com", Direction::incoming, 2000);
        carolMessage = history.message("sip:carol@example.com", Direction::outgoing, 3000);
        history.run();
        window = std::make_unique<MainApplicationScreen>();
        window->resize(1000, 700);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    ~MainWindowPagesTest() override { window.reset(); }

    QPushButton* button(const char* name) { return window->findChild<QPushButton*>(QLatin1String(name)); }
    void click(const char* name)
    {
        QPushButton* pushed = button(name);
        ASSERT_NE(pushed, nullptr) << name;
        QTest::mouseClick(pushed, Qt::LeftButton);
    }
    // The key of the conversation the messages tab's view shows, empty without one.
    std::string shownInMessages()
    {
        const EventStream* shown = window->messagesTabView()->detailsScreen()->streamItem();
        return shown && window->messagesTabView()->showsDetails() ? shown->streamKey().toStdString() : std::string();
    }
    std::string selectedInMessages()
    {
        EventStreamsListViewScreen* list = window->messagesTabView()->listScreen();
        const QModelIndexList rows = list->listView()->selectionModel()->selectedRows();
        return rows.size() == 1 ? list->model()->entryAt(rows[0].row()).streamKey().toStdString() : std::string();
    }
    static std::string keyOf(const EventPointer& event) { return event->streamKey.c_str(); }

    History history;
    EventPointer aliceCall, bobMessage, carolMessage;
    std::unique_ptr<MainApplicationScreen> window;
};

TEST_F(MainWindowPagesTest, TheButtonsSwitchThePagesOneAtATime)
{
    EXPECT_EQ(window->currentPage(), window->contactsTabView()) << "the contacts tab at first";
    const struct
    {
        const char* button;
        const char* text;
        QWidget* page;
    } cases[] = {{"page_recentsButton", "Recents", window->recentsTabView()},
                 {"page_callsButton", "Calls", window->callsTabView()},
                 {"page_messagesButton", "Messages", window->messagesTabView()},
                 {"page_contactsButton", "Contacts", window->contactsTabView()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        ASSERT_NE(button(c.button), nullptr);
        EXPECT_EQ(button(c.button)->text().toStdString(), c.text);
        EXPECT_EQ(button(c.button)->accessibleName().toStdString(), c.text);
        click(c.button);
        EXPECT_EQ(window->currentPage(), c.page);
        EXPECT_TRUE(c.page->isVisible());
        for (QWidget* other :
             {static_cast<QWidget*>(window->contactsTabView()), static_cast<QWidget*>(window->recentsTabView()),
              static_cast<QWidget*>(window->callsTabView()), static_cast<QWidget*>(window->messagesTabView()),
              static_cast<QWidget*>(window->groupChatTabView())})
            if (other != c.page) {
                EXPECT_FALSE(other->isVisible()) << other->objectName().toStdString();
            }
    }
    // Each list tab lists its own kind of conversation.
    EXPECT_EQ(window->recentsTabView()->listScreen()->model()->rowCount(), 3);
    EXPECT_EQ(window->callsTabView()->listScreen()->model()->rowCount(), 1);
    EXPECT_EQ(window->messagesTabView()->listScreen()->model()->rowCount(), 2);
}

TEST_F(MainWindowPagesTest, NewChatShowsTheNewChatTabAndLeavingItGoesBackToThePageBefore)
{
    EXPECT_EQ(button("newChatPageButton")->accessibleName().toStdString(), "New Chat");
    GroupChatTabView* newChat = window->groupChatTabView();
    EXPECT_FALSE(newChat->isWindow());
    EXPECT_FALSE(newChat->isVisible());

    click("page_callsButton");
    click("newChatPageButton");
    EXPECT_EQ(window->currentPage(), newChat);
    EXPECT_TRUE(newChat->isVisible());
    click("newChatPageButton");
    QTest::mouseClick(newChat->composeScreen()->findChild<QPushButton*>("backButton"), Qt::LeftButton);
    EXPECT_EQ(window->currentPage(), window->callsTabView()) << "a second click keeps the page to go back to";

    click("page_messagesButton");
    window->startGroupChat();
    EXPECT_EQ(window->currentPage(), newChat);
    QTest::mouseClick(newChat->participantsScreen()->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    EXPECT_EQ(window->currentPage(), window->messagesTabView());
    EXPECT_FALSE(newChat->isVisible());
}

TEST_F(MainWindowPagesTest, OpeningAConversationShowsItChosenAndOpenInTheMessagesTab)
{
    EXPECT_TRUE(shownInMessages().empty());
    ApplicationInterface* application = ApplicationInterface::instance();
    ASSERT_NE(application, nullptr);
    ASSERT_TRUE(application->openStream(QtText::fromUtf8(bobMessage->streamKey)));
    EXPECT_EQ(window->currentPage(), window->messagesTabView());
    EXPECT_EQ(selectedInMessages(), keyOf(bobMessage));
    EXPECT_EQ(shownInMessages(), keyOf(bobMessage));
    EXPECT_EQ(window->messagesTabView()->listScreen()->currentStreamKey().c_str(), keyOf(bobMessage));

    // Another from a page elsewhere replaces it.
    click("page_contactsButton");
    window->openStream(QtText::fromUtf8(carolMessage->streamKey));
    EXPECT_EQ(window->currentPage(), window->messagesTabView());
    EXPECT_EQ(selectedInMessages(), keyOf(carolMessage));
    EXPECT_EQ(shownInMessages(), keyOf(carolMessage));

    // A conversation of calls only is not listed there, and still opens in the view.
    window->openStream(QtText::fromUtf8(aliceCall->streamKey));
    EXPECT_EQ(shownInMessages(), keyOf(aliceCall));
    EXPECT_TRUE(selectedInMessages().empty());

    // A key of no conversation changes nothing that is shown.
    window->openStream(QStringLiteral("single:sip:nobody@example.com"));
    EXPECT_EQ(shownInMessages(), keyOf(aliceCall));
    EXPECT_EQ(window->requests.last().toStdString(), "openStream single:sip:nobody@example.com");
}

TEST_F(MainWindowPagesTest, AConversationWithANewNumberOpensInTheMessagesTab)
{
    ApplicationInterface* application = ApplicationInterface::instance();
    ASSERT_NE(application, nullptr);
    ASSERT_TRUE(application->openConversationWith(QStringLiteral("sip:dave@example.com")));
    EXPECT_EQ(window->currentPage(), window->messagesTabView());
    const std::string shown = shownInMessages();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(std::string(history.stream(shown)->parties[0].genericUri.c_str()), "sip:dave@example.com");
}
} // namespace
