// The participants pane driven by Qt Test events: the tiles, count and name field as the selection changes, Start
// Chat for one party, a group chat through the active account's group transport and a multi-party conversation, the
// failures it shows, the tiles' delete cross, and a creation that ends after the pane is gone.
#include "ContactPictureTestSupport.h"
#include "GroupChatTestSupport.h"

#include "EventHistory/EventHistory_EventStream.h"

#include "Conversations/ComposeChatParticipantsListViewScreen.h"
#include "Conversations/GroupChatParticipantWidget.h"
#include "Conversations/GroupChatParticipantsScreen.h"
#include "MainWindow/GroupChatTabView.h"
#include "MainWindow/MainApplicationScreen.h"
#include "Utils/QtText.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using groupchat_test::ChatAgent;
using groupchat_test::GroupChatWorld;
using groupchat_test::uris;
namespace EventHistory = Softphone::EventHistory;

// Sets up the engine, a main window that records the requests it gets, and the shared selection.
// The pane itself is made by open(), so that a test can add its accounts first.
class GroupChatParticipantsScreenTest : public ::testing::Test
{
protected:
    ~GroupChatParticipantsScreenTest() override { screen.reset(); }

    void open()
    {
        screen = std::make_unique<GroupChatParticipantsScreen>();
        screen->resize(761, 597);
        screen->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    }
    void addMembers()
    {
        // The three differ on purpose: a name with two initials, a number in written form whose
        // name is all digits, and a plain address. The tile and address checks below depend on
        // these values and on their order.
        selection->addMember(GroupChatWorld::party("sip:bob@example.com", "Bob Baker"));
        selection->addMember(GroupChatWorld::party("+1 (201) 555-0100", "12015550100"));
        selection->addMember(GroupChatWorld::party("sip:carol@example.com", "Carol"));
    }
    // The tiles of the row in order, the old ones waiting for deletion left out.
    std::vector<GroupChatParticipantWidget*> tiles()
    {
        std::vector<GroupChatParticipantWidget*> out;
        QLayout* layout = screen->findChild<QWidget*>("participantsScrollingContainer")->layout();
        // Layout items without a widget, such as spacers, and widgets of other types fail the cast
        // and are skipped.
        for (int i = 0; i < layout->count(); ++i)
            if (auto* tile = qobject_cast<GroupChatParticipantWidget*>(layout->itemAt(i)->widget()))
                out.push_back(tile);
        return out;
    }
    std::string count() { return screen->findChild<QLabel*>("participantCountLabel")->text().toStdString(); }
    QWidget* nameField() { return screen->findChild<QWidget*>("chatTitleContainerWidget"); }
    QPushButton* startButton() { return screen->findChild<QPushButton*>("startChatButton"); }
    // The text of the modal box shown while the action runs, which is then closed with OK; empty without one.
    static std::string boxDuring(const std::function<void()>& action)
    {
        std::string shown;
        // Queued before the action. If the action opens a modal box, the timer fires inside that
        // box's own event loop, reads it and closes it; otherwise the call to the action would
        // never return.
        QTimer::singleShot(0, [&shown] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Title and text joined by a bar, as in "Warning|Unable to create group chat."
            shown = (box->windowTitle() + "|" + box->text()).toStdString();
            box->button(QMessageBox::Ok)->click();
        });
        action();
        // Lets the timer fire when the action opened no box. It then finds no modal widget and
        // leaves the text empty. Without this it would fire later and write to a string that is
        // gone.
        QApplication::processEvents();
        return shown;
    }
    // Calls the slot by name, so it also runs while the button is disabled, when a click would be
    // swallowed.
    void startChat() { QMetaObject::invokeMethod(screen.get(), "on_startChatButton_clicked"); }
    // Sends the events straight to the widget, so the result doesn't depend on where the real
    // pointer is.
    static void hover(QWidget* widget, bool inside)
    {
        if (inside) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)));
            QApplication::sendEvent(widget, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(widget, &leave);
        }
    }

    // Members are destroyed from the last to the first, so the pane goes before the window and the
    // window before the engine.
    GroupChatWorld world;
    MainApplicationScreen window;
    GroupChatModel* selection = GroupChatModel::instance();
    std::unique_ptr<GroupChatParticipantsScreen> screen;
};

TEST_F(GroupChatParticipantsScreenTest, WithoutMembersOnlyTheEmptySlotShowsAndStartChatIsOff)
{
    world.addAccount("a2").useGroups(true);
    open();
    // Members chosen, then the maximum the accounts allow; an account with a ready group transport
    // gives 64.
    EXPECT_EQ(count(), "0/64");
    EXPECT_FALSE(startButton()->isEnabled());
    EXPECT_TRUE(nameField()->isHidden());
    EXPECT_EQ(screen->findChild<QLabel*>("titleMessageLabel")->text().toStdString(), "Select group chat participants");
    EXPECT_EQ(screen->findChild<QLineEdit*>("chatTitleTextField")->placeholderText().toStdString(), "Title");
    const std::vector<GroupChatParticipantWidget*> row = tiles();
    ASSERT_EQ(row.size(), 1u);
    EXPECT_TRUE(row[0]->isEmptySlot());
    EXPECT_EQ(row[0]->picturePath().toStdString(), ":/Images/Resources/Images/GroupChat/NoGroupParticipant.png");
    hover(row[0], true);
    EXPECT_TRUE(row[0]->findChild<QWidget*>("deleteParticipantContainer")->isHidden()) << "never the cross";
    // click() works on a hidden button too, so the slot for a further participant has to cope with
    // a delete that has no member behind it.
    row[0]->findChild<QPushButton*>("deleteParticipantButton")->click();
    // The slot is called directly, since the disabled button would not pass on a click.
    EXPECT_EQ(boxDuring([this] { startChat(); }), "Warning|Please select some participant to start chat.");
}

TEST_F(GroupChatParticipantsScreenTest, ThreeMembersWithGroupChatCreateOneGroupWithTheTypedName)
{
    // The last argument makes a2 the active account, through whose group transport the chat is
    // created.
    ChatAgent& agent = world.addAccount("a2", {}, true);
    groupchat_test::ScriptedGroups& groups = agent.useGroups(true);
    open();
    addMembers();
    EXPECT_EQ(count(), "3/64");
    EXPECT_TRUE(startButton()->isEnabled());
    EXPECT_FALSE(nameField()->isHidden());
    const std::vector<GroupChatParticipantWidget*> row = tiles();
    // Three members and the empty slot, which comes last.
    ASSERT_EQ(row.size(), 4u);
    EXPECT_TRUE(row[3]->isEmptySlot());
    // The tile shows the dialable form, while the party handed to the transport below keeps the
    // number as it was written.
    EXPECT_EQ(row[1]->findChild<QLabel*>("contactNumberLabel")->text().toStdString(), "+12015550100");

    QTest::keyClicks(screen->findChild<QLineEdit*>("chatTitleTextField"), "Team");
    QTest::mouseClick(startButton(), Qt::LeftButton);
    ASSERT_EQ(groups.created.size(), 1u);
    EXPECT_EQ(uris(groups.created[0].members),
              (std::vector<std::string>{"sip:bob@example.com", "+1 (201) 555-0100", "sip:carol@example.com"}));
    EXPECT_EQ(std::string(groups.created[0].properties.name.c_str()), "Team");
    for (const EventHistory::StreamParty& member : groups.created[0].members)
        EXPECT_EQ(member.currentTransportUri, member.genericUri) << "the address the service is sent";
    EXPECT_EQ(std::string(screen->accountId().c_str()), "a2");

    // A real stream, so that the creation can report the key of something that exists.
    const EventHistory::StreamPointer made = EventHistory::EventStream::createGenerated();
    // The scripted transport answers only now. The screen asks the main window for the stream on
    // this answer, not on the click.
    groups.finish(true, made->streamKey().c_str());
    EXPECT_EQ(window.requests, QStringList{"showStreamForEvent " + QtText::fromUtf8(made->streamKey())});
    EXPECT_EQ(selection->count(), 3) << "the screen keeps the selection";

    // Clearing the selection empties the name too.
    selection->clear();
    EXPECT_TRUE(screen->findChild<QLineEdit*>("chatTitleTextField")->text().isEmpty());
    EXPECT_EQ(tiles().size(), 1u);
}

TEST_F(GroupChatParticipantsScreenTest, AFailedCreationShowsTheTransportsTextWhenItHasOne)
{
    ChatAgent& agent = world.addAccount("a2", {}, true);
    groupchat_test::ScriptedGroups& groups = agent.useGroups(true);
    open();
    addMembers();
    // The transport's text follows after an empty line. Without a text the message ends at its
    // first sentence, with no blank lines left over.
    for (const auto& [error, shown] :
         {std::pair{"quota exceeded", "Warning|Unable to create group chat.\n\nquota exceeded"},
          std::pair{"", "Warning|Unable to create group chat."}}) {
        SCOPED_TRACE(error);
        groups.lastError = error;
        // The second round also shows that a failed creation doesn't block the next attempt.
        startChat();
        EXPECT_EQ(boxDuring([&groups] { groups.finish(false, ""); }), shown);
    }
    EXPECT_TRUE(window.requests.isEmpty());
}

TEST_F(GroupChatParticipantsScreenTest, WithoutGroupChatSeveralMembersOpenAMultipartyConversation)
{
    // An outgoing transport that takes several recipients, but no group transport. No limit is
    // set, hence the 64 below.
    world.addAccount("a2", {{"genericSmsMultipartyEnabled", "1"}}, true).useGeneric(world.storage());
    open();
    addMembers();
    EXPECT_EQ(count(), "3/64");
    // The name belongs to group chats, so the field stays hidden even with several members.
    EXPECT_TRUE(nameField()->isHidden());
    QTest::mouseClick(startButton(), Qt::LeftButton);
    ASSERT_EQ(window.requests.size(), 1);
    // The recorded request is the call's name, a space and the stream's key; cutting off the front
    // leaves the key.
    const QString key = window.requests[0].mid(QStringLiteral("showStreamForEvent ").size());
    const EventHistory::StreamPointer stream = EventHistory::EventStream::get(QtText::toUtf8(key));
    ASSERT_TRUE(stream);
    std::vector<std::string> parties = uris(stream->parties);
    // Sorted so that the check doesn't depend on the order in which the stream keeps its parties.
    // '+' sorts before 's', so the number comes first.
    std::sort(parties.begin(), parties.end());
    EXPECT_EQ(parties, (std::vector<std::string>{"+1 (201) 555-0100", "sip:bob@example.com", "sip:carol@example.com"}));
    EXPECT_TRUE(stream->attributes.text("name").empty()) << "the hidden field's empty text";
}

TEST_F(GroupChatParticipantsScreenTest, OneMemberOpensAConversationWithItsDialableAddress)
{
    open();
    selection->addMember(GroupChatWorld::party("+1 (201) 555-0100", "Dan"));
    // The accounts here allow no chat of several parties, so the maximum is 0. One member is still
    // enough to start, as that needs neither kind of support.
    EXPECT_EQ(count(), "1/0");
    QTest::mouseClick(startButton(), Qt::LeftButton);
    ASSERT_EQ(window.requests.size(), 1);
    const EventHistory::StreamPointer stream = EventHistory::EventStream::get(
        QtText::toUtf8(window.requests[0].mid(QStringLiteral("showStreamForEvent ").size())));
    ASSERT_TRUE(stream);
    // The conversation gets the number without spaces and brackets, unlike the multi-party one,
    // which keeps the written form.
    EXPECT_EQ(uris(stream->parties), std::vector<std::string>{"+12015550100"});

    // Without an active account the stream can't be opened; the same click now ends in a warning
    // and the number of requests stays at 1.
    world.history.sdk.root->registration->setActiveAccountId({});
    EXPECT_EQ(boxDuring([this] { QTest::mouseClick(startButton(), Qt::LeftButton); }),
              "Warning|Unable to open stream, please check account validity and recipients");
    EXPECT_EQ(window.requests.size(), 1);
}

TEST_F(GroupChatParticipantsScreenTest, GroupChatWithoutAGroupTransportOfTheActiveAccountDoesNothing)
{
    // a2 is added without being made active, so a1 stays the active account.
    groupchat_test::ScriptedGroups& groups = world.addAccount("a2").useGroups(true);
    open();
    addMembers();
    EXPECT_FALSE(nameField()->isHidden()) << "a2 offers group chats";
    // Neither a warning nor a request: the name field follows what any account offers, but the
    // creation needs the active account's own transport.
    EXPECT_EQ(boxDuring([this] { startChat(); }), "");
    EXPECT_TRUE(groups.created.empty()) << "a1, the active account, has no group transport";
    EXPECT_TRUE(window.requests.isEmpty());
}

TEST_F(GroupChatParticipantsScreenTest, ATilesDeleteCrossRemovesItsMemberAndTheRowIsRebuilt)
{
    open();
    addMembers();
    std::vector<GroupChatParticipantWidget*> row = tiles();
    ASSERT_EQ(row.size(), 4u);
    QWidget* cross = row[1]->findChild<QWidget*>("deleteParticipantContainer");
    EXPECT_TRUE(cross->isHidden());
    hover(row[1], true);
    EXPECT_FALSE(cross->isHidden());
    hover(row[1], false);
    EXPECT_TRUE(cross->isHidden());

    // The cross was hidden again above, and a mouse click needs it visible.
    hover(row[1], true);
    QTest::mouseClick(row[1]->findChild<QPushButton*>("deleteParticipantButton"), Qt::LeftButton);
    EXPECT_EQ(uris(selection->members()), (std::vector<std::string>{"sip:bob@example.com", "sip:carol@example.com"}));
    // Carries out the deletions that were only scheduled when the row was rebuilt. The pointers in
    // row are dangling from here on, so the tiles are fetched anew.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    row = tiles();
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(std::string(row[0]->party().genericUri.c_str()), "sip:bob@example.com");
    EXPECT_EQ(std::string(row[1]->party().genericUri.c_str()), "sip:carol@example.com");
    EXPECT_TRUE(row[2]->isEmptySlot());
    EXPECT_EQ(count(), "2/0");
}

TEST_F(GroupChatParticipantsScreenTest, ATileShowsTheContactsPictureInitialsOrTheCustomAvatar)
{
    softphone_test::ContactWithPicture contact(world.history.sdk, "Pia Picture", softphone_test::contactPicture());
    EventHistory::StreamParty pictured = GroupChatWorld::party("sip:pia@example.com", "Pia Picture");
    // These two fields tie the party to the contact above; the parties from addMembers() don't set
    // them and show initials or the custom avatar.
    pictured.contactId = "c1";
    pictured.contactSource = "a";
    open();
    selection->addMember(pictured);
    addMembers();
    const std::vector<GroupChatParticipantWidget*> row = tiles();
    // The pictured party, the three from addMembers() and the empty slot. The pictured one was
    // added first and so is tile 0.
    ASSERT_EQ(row.size(), 5u);
    EXPECT_FALSE(row[0]->picturePath().isEmpty());
    EXPECT_FALSE(row[0]->findChild<QWidget*>("contactAvatar")->isHidden());
    EXPECT_EQ(row[1]->findChild<QLabel*>("contactInitialsLabel")->text().toStdString(), "BB");
    EXPECT_TRUE(row[1]->findChild<QWidget*>("contactAvatar")->isHidden());
    // "12015550100" has no letters to make initials from, so the tile shows the custom avatar.
    EXPECT_EQ(row[2]->picturePath(), Utils::customAvatarIcon()) << "a name of digits";
    EXPECT_FALSE(row[2]->findChild<QWidget*>("contactAvatar")->isHidden());
}

TEST_F(GroupChatParticipantsScreenTest, ACreationEndingAfterTheScreenIsGoneDoesNothing)
{
    ChatAgent& agent = world.addAccount("a2", {}, true);
    groupchat_test::ScriptedGroups& groups = agent.useGroups(true);
    open();
    addMembers();
    startChat();
    // The creation must be under way before the pane goes, or the rest would prove nothing.
    ASSERT_EQ(groups.completions.size(), 1u);
    screen.reset();
    // The transport still holds the completion and calls it. With the pane gone it must neither
    // touch it nor ask the window to show the stream.
    groups.finish(true, "gen:late");
    EXPECT_TRUE(window.requests.isEmpty());
}

TEST_F(GroupChatParticipantsScreenTest, CancelAsksToLeaveTheFlowWithoutClearingTheSelection)
{
    open();
    addMembers();
    QSignalSpy canceled(screen.get(), &GroupChatParticipantsScreen::groupChatSetupCanceled);
    QTest::mouseClick(screen->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    EXPECT_EQ(canceled.count(), 1);
    // Cancelling only reports the wish to leave. The selection is emptied when the surrounding tab
    // is destroyed.
    EXPECT_EQ(selection->count(), 3);
}
} // namespace

namespace
{
TEST_F(GroupChatParticipantsScreenTest, TheTabHoldsBothScreensPassesOnLeavingAndClearsTheSelectionWhenItGoes)
{
    auto tab = std::make_unique<GroupChatTabView>();
    QSignalSpy canceled(tab.get(), &GroupChatTabView::groupChatSetupCanceled);
    QTest::mouseClick(tab->composeScreen()->findChild<QPushButton*>("backButton"), Qt::LeftButton);
    QTest::mouseClick(tab->participantsScreen()->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    // One from the compose screen's back button and one from the participants' cancel button: both
    // leave through the tab's single signal.
    EXPECT_EQ(canceled.count(), 2);
    addMembers();
    // The destructor empties the shared selection, so the next new chat doesn't start with these
    // three members.
    tab.reset();
    EXPECT_EQ(selection->count(), 0);

    // The main window's own is one of its pages, made when a new chat is started and gone when the flow is left.
    EXPECT_EQ(window.findChild<GroupChatTabView*>(), nullptr);
    window.show();
    window.showPage(MainApplicationScreen::GroupChatPage);
    // QPointer turns null when the tab is deleted, which the last check relies on; a plain pointer
    // would dangle.
    QPointer<GroupChatTabView> own = window.groupChatTabView();
    ASSERT_NE(own, nullptr);
    // It is a page inside the main window, not a window of its own.
    EXPECT_FALSE(own->isWindow());
    EXPECT_TRUE(own->isVisible());
    QTest::mouseClick(own->participantsScreen()->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    // The deletion may still be pending when the click returns, so the events are run before the
    // pointer is checked.
    QApplication::processEvents();
    EXPECT_TRUE(own.isNull());
}
} // namespace
