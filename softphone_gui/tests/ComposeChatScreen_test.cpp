// The new-chat list panel driven by Qt Test events over a real history, contact store and quick-dial storage: clicks
// that choose and un-choose parties (a contact's one address at once, a choice among several, nothing without one),
// the selection's maximum, the search field and its caption, change reports and the back button.
#include "ContactIndexTestSupport.h"
#include "GroupChatTestSupport.h"

#include "QuickDial/QuickDial_Storage.h"
#include "core/qor_time.h"

#include "Conversations/ComposeChatDelegate.h"
#include "Conversations/ComposeChatHeaderWidget.h"
#include "Conversations/ComposeChatModel.h"
#include "Conversations/ComposeChatParticipantWidget.h"
#include "Conversations/ComposeChatParticipantsListViewScreen.h"
#include "Utils/QtText.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

namespace
{
using groupchat_test::GroupChatWorld;
using groupchat_test::uris;
namespace EventHistory = Softphone::EventHistory;

// The screen and the tests meet in the one GroupChatModel instance: clicks go in through the row
// widgets, and their effect is read from the selection.
class ComposeChatScreenTest : public ::testing::Test
{
protected:
    ComposeChatScreenTest()
    {
        // The contacts cover the three cases of a click: Ann has two entries that can be reached,
        // Bob has one beside an e-mail address, and Carl has an e-mail address alone.
        EXPECT_TRUE(contacts.open(world.history.sdk,
                                  {softphone_test::contactRecord(
                                       R"({"src": "a", "contactId": "c1", "displayName": "Ann Archer", "contactEntries":
                     [{"type": "tel", "uri": "+12015550101", "label": "mobile"},
                      {"type": "x", "uri": "sip:ann@example.com", "label": "work"}]})"),
                                   softphone_test::contactRecord(
                                       R"({"src": "a", "contactId": "c2", "displayName": "Bob Baker", "contactEntries":
                     [{"type": "email", "uri": "mailto:bob@example.com", "label": "mail"},
                      {"type": "x", "uri": "sip:bob@example.com", "label": "work"}]})"),
                                   softphone_test::contactRecord(
                                       R"({"src": "a", "contactId": "c3", "displayName": "Carl Mail", "contactEntries":
                     [{"type": "email", "uri": "mailto:carl@example.com", "label": "mail"}]})")}));
        world.history.sdk.engine.context.createQuickDialStorage();
        qor::xml::tree record(qor::stable_string::intern("item"));
        record.attributes["id"] = qor::stable_string::intern("q1");
        record.children.add(qor::stable_string::intern("displayName"), qor::stable_string::intern("Zoe Quick"));
        record.children.add(qor::stable_string::intern("uri"), qor::stable_string::intern("+12015550199"));
        EXPECT_TRUE(world.history.sdk.engine.context.getQuickDialStorage()->applyRecord(record));
    }
    // The screen goes first, while the world, the contacts and the quick-dial storage it works on
    // still exist.
    ~ComposeChatScreenTest() override { screen.reset(); }

    // A recent conversation with one party, linked to a contact when given.
    void recent(const char* key, const char* uri, const char* name, const char* contactId = "", const char* source = "")
    {
        // The contact link needs both the id and the source; left empty, the party stands for
        // itself. An age of one hour keeps the conversation within the model's first window.
        EventHistory::StreamPointer stream(new EventHistory::EventStream(qor::array_const_ref<char>(key)));
        EventHistory::StreamParty party = GroupChatWorld::party(uri, name);
        party.contactId = contactId;
        party.contactSource = source;
        stream->addParty(party);
        stream->lastEventTimestamp = qor::time::absolute_time::now() - 3600;
        stream->markModified();
        stream->store();
    }
    void open()
    {
        // The screen is made here and not in the constructor, so that a test can store its
        // conversations before the list is first loaded.
        screen = std::make_unique<ComposeChatParticipantsListViewScreen>();
        screen->resize(320, 626);
        screen->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
        paint();
    }
    // The rows laid out, then painted.
    void paint()
    {
        // Pending events are handled first so that the layout is up to date, then repaint() draws
        // at once instead of queueing a paint. The row lookups below search the delegate's active
        // widgets, so this comes between a change of the list and a lookup.
        QApplication::processEvents();
        screen->listView()->viewport()->repaint();
    }
    QLineEdit* searchField() { return screen->findChild<QLineEdit*>("searchField"); }
    QWidget* caption() { return screen->findChild<QWidget*>("recentsListViewHeaderContainer"); }
    void type(const char* text)
    {
        // The field is emptied first because keyClicks() adds to what is there. The keys arrive
        // one by one, so the screen sees every intermediate text, as it does with a user.
        searchField()->clear();
        QTest::keyClicks(searchField(), QString::fromUtf8(text));
        paint();
    }
    // The participant row showing the name, or null.
    ComposeChatParticipantWidget* row(const char* name)
    {
        // The key decides which class the delegate's widgets have, which is what the static_cast
        // relies on. If two rows show the same name, the first one found is returned.
        for (const RecyclingListDelegate::WidgetPointer& widget :
             screen->delegate()->activeWidgetsForKey("ComposeChatParticipantWidget")) {
            auto* participant = static_cast<ComposeChatParticipantWidget*>(widget.get());
            if (participant->party().displayName == qor::array_const_ref<char>(name))
                return participant;
        }
        return nullptr;
    }
    std::vector<std::string> headers()
    {
        std::vector<std::string> out;
        for (const RecyclingListDelegate::WidgetPointer& widget :
             screen->delegate()->activeWidgetsForKey("ComposeChatHeaderWidget"))
            out.push_back(static_cast<ComposeChatHeaderWidget*>(widget.get())->title().toStdString());
        return out;
    }
    void click(const char* name)
    {
        // A failed assertion in here leaves this helper and not the calling test, which goes on to
        // its own checks.
        ComposeChatParticipantWidget* target = row(name);
        ASSERT_NE(target, nullptr) << name;
        QTest::mouseClick(target, Qt::LeftButton);
    }
    // The mark is a dynamic property of the widget. A null widget, or one on which the property
    // was never set, counts as not selected.
    static bool selected(const QWidget* widget) { return widget && widget->property("custom_selected").toBool(); }
    // The text of the modal box shown while the action runs, which is then closed with OK.
    static std::string boxDuring(const std::function<void()>& action)
    {
        std::string shown;
        // A modal box runs its own event loop and holds up the action until it is closed. The
        // timer is therefore started before the action and fires inside that loop, where it reads
        // the box and presses OK; started afterwards, it would never get its turn.
        QTimer::singleShot(0, [&shown] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            shown = (box->windowTitle() + "|" + box->text()).toStdString();
            box->button(QMessageBox::Ok)->click();
        });
        action();
        return shown;
    }

    // Members are destroyed in reverse order, so the screen and the contacts come before the world
    // they were built on.
    GroupChatWorld world;
    softphone_test::IndexedContacts contacts;
    GroupChatModel* selection = GroupChatModel::instance();
    std::unique_ptr<ComposeChatParticipantsListViewScreen> screen;
};

TEST_F(ComposeChatScreenTest, AClickChoosesARowsPartyAndASecondClickUnchoosesIt)
{
    recent("gen:dave", "sip:dave@example.com", "Dave Recent");
    open();
    EXPECT_EQ(screen->findChild<QLabel*>("titleLabel")->text().toStdString(), "New Chat");
    EXPECT_EQ(screen->findChild<QLabel*>("recentsListViewHeader")->text().toStdString(), "RECENTS");
    EXPECT_EQ(searchField()->placeholderText().toStdString(), "Search…");
    ComposeChatParticipantWidget* dave = row("Dave Recent");
    ASSERT_NE(dave, nullptr);
    EXPECT_FALSE(selected(dave));

    click("Dave Recent");
    EXPECT_EQ(uris(selection->members()), std::vector<std::string>{"sip:dave@example.com"}) << "its own party";
    // The mark is checked without a paint() in between, so it has to follow from the click itself
    // and not from the next drawing of the row.
    EXPECT_TRUE(selected(dave));
    click("Dave Recent");
    EXPECT_EQ(selection->count(), 0);
    EXPECT_FALSE(selected(dave)) << "through the selection's signal";

    // The row is not selected at this point, so a right click that was taken for a choice would
    // raise the count to 1.
    QTest::mouseClick(dave, Qt::RightButton);
    EXPECT_EQ(selection->count(), 0) << "the left button only";
}

TEST_F(ComposeChatScreenTest, AContactIsReachedAtItsOneAddressOrAtTheOneTheUserChooses)
{
    recent("gen:bobalt", "sip:bob.other@example.com", "Bob Baker", "c2", "a");
    open();

    // One qualifying entry: that entry's address, not the row's own.
    click("Bob Baker");
    EXPECT_EQ(uris(selection->members()), std::vector<std::string>{"sip:bob@example.com"});
    selection->clear();

    // A telephone and a SIP entry: the chooser, and the SIP entry chosen.
    type("ann");
    EXPECT_EQ(headers(), std::vector<std::string>{"Address Book"});
    // The click returns while the chooser is still open, so the chooser does not block, and the
    // test can operate it with ordinary events.
    click("Ann Archer");
    EXPECT_EQ(selection->count(), 0) << "nothing before the choice";
    ComposeChatParticipantWidget* ann = row("Ann Archer");
    ASSERT_NE(ann, nullptr);
    SelectContactUriForm* chooser = ann->contactUriForm();
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(chooser->isVisible());
    auto* choices = chooser->findChild<QComboBox*>("selectBox");
    ASSERT_NE(choices, nullptr);
    ASSERT_EQ(choices->count(), 2);
    // The entry is looked up by its text, so the test does not depend on the order of the choices.
    // findText() gives -1 for a missing text, which is ruled out before the index is used.
    const int sip = choices->findText(QStringLiteral("sip:ann@example.com"));
    EXPECT_NE(choices->findText(QStringLiteral("+12015550101")), -1);
    ASSERT_NE(sip, -1);
    choices->setCurrentIndex(sip);
    QTest::mouseClick(chooser->findChild<QPushButton*>("okButton"), Qt::LeftButton);
    EXPECT_EQ(uris(selection->members()), std::vector<std::string>{"sip:ann@example.com"});

    // A contact without a telephone or SIP entry cannot be chosen.
    type("carl");
    click("Carl Mail");
    // Ann is still chosen from the step before, so a count of 1 means that the click on Carl added
    // nothing.
    EXPECT_EQ(selection->count(), 1);

    // A quick-dial row is chosen as it is.
    type("zoe");
    EXPECT_EQ(headers(), std::vector<std::string>{"Quick dial"});
    click("Zoe Quick");
    // The members are listed in the order in which they were chosen, and a new search does not
    // drop the earlier ones.
    EXPECT_EQ(uris(selection->members()), (std::vector<std::string>{"sip:ann@example.com", "+12015550199"}));

    // The typed text is a party of its own.
    type("xyz 987");
    click("xyz 987");
    // The typed text serves as the party's URI unchanged, with its space.
    EXPECT_EQ(uris(selection->members()), (std::vector<std::string>{"sip:ann@example.com", "+12015550199", "xyz 987"}));
}

TEST_F(ComposeChatScreenTest, AFullSelectionWarnsWhileAMaximumOfZeroLetsClicksKeepAdding)
{
    recent("gen:dave", "sip:dave@example.com", "Dave Recent");
    recent("gen:erin", "sip:erin@example.com", "Erin Recent");
    open();
    // Neither group chat nor multi-party messages: the maximum is 0.
    click("Dave Recent");
    click("Erin Recent");
    // A maximum of 0 means no limit here. Taken as a plain number, it would have stopped the first
    // click.
    EXPECT_EQ(selection->count(), 2);
    selection->clear();
    // Clearing the selection reloads the recents, so the rows are drawn again before the next
    // click looks for one.
    paint();

    // With group use switched on, the 64 members added below fill the selection. Their numbers run
    // from +12015551000 to +12015551063, so no two are equal.
    world.addAccount("a2").useGroups(true);
    for (int i = 0; i < 64; ++i)
        selection->addMember(GroupChatWorld::party(("+1201555" + std::to_string(1000 + i)).c_str()));
    const std::string shown = boxDuring([this] { click("Dave Recent"); });
    EXPECT_EQ(shown, "Warning|You have reached maximum number of participants.");
    EXPECT_EQ(selection->count(), 64);
    // Taking one member out leaves 63, and the same click that was refused before now brings the
    // count back to 64.
    selection->removeMember(selection->memberAt(0));
    click("Dave Recent");
    EXPECT_EQ(selection->count(), 64) << "room for one more";
}

TEST_F(ComposeChatScreenTest, TypingHidesTheCaptionAndAChangeReportBringsBackTheRecents)
{
    recent("gen:dave", "sip:dave@example.com", "Dave Recent");
    open();
    // isHidden() tells whether the widget itself was hidden, whatever the state of its parents.
    EXPECT_FALSE(caption()->isHidden());
    type("zoe");
    EXPECT_TRUE(caption()->isHidden());
    EXPECT_EQ(screen->model()->searchString().toStdString(), "zoe");
    EXPECT_NE(row("Zoe Quick"), nullptr);

    // A report without changed conversations changes nothing.
    screen->onEventsChanged({}, {});
    // Both arguments are empty, and the search stays as it was. The second one carries the keys of
    // the changed conversations, and a single key in it is enough for the reload below.
    EXPECT_EQ(screen->model()->searchString().toStdString(), "zoe");
    qor::array_set<qor::string> keys;
    keys.insert(qor::string("gen:dave"));
    screen->onEventsChanged({}, keys);
    paint();
    EXPECT_TRUE(screen->model()->searchString().isEmpty());
    EXPECT_NE(row("Dave Recent"), nullptr) << "the recents are back";
    EXPECT_EQ(row("Zoe Quick"), nullptr);
    // The reload empties the model's search text and leaves the field alone, so the two differ
    // from here on: the list shows the recents while the field still reads "zoe". The caption
    // follows the field and stays hidden.
    EXPECT_EQ(searchField()->text().toStdString(), "zoe") << "the field keeps its text";
    EXPECT_TRUE(caption()->isHidden()) << "and the caption its state";

    // Clearing the selection brings them back too.
    type("zoe");
    // Nothing has been chosen in this test, so the reload follows from the call to clear() even
    // when there is no member to remove.
    selection->clear();
    paint();
    EXPECT_NE(row("Dave Recent"), nullptr);

    searchField()->clear();
    EXPECT_FALSE(caption()->isHidden());
}

TEST_F(ComposeChatScreenTest, TheBackButtonAsksToLeaveTheFlow)
{
    open();
    // The spy is connected before the click, because it records no signal sent earlier. The screen
    // reports the wish to leave through this signal, exactly once for a click.
    QSignalSpy canceled(screen.get(), &ComposeChatParticipantsListViewScreen::groupChatSetupCanceled);
    auto* back = screen->findChild<QPushButton*>("backButton");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->accessibleName().toStdString(), "Back");
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(canceled.count(), 1);
}

TEST_F(ComposeChatScreenTest, ARowShowsInitialsForANameAndTheCustomAvatarForDigits)
{
    // The initials come from the two words of the name, D and R. The second name consists of
    // digits and offers no letter, so that row shows the avatar instead.
    recent("gen:dave", "sip:dave@example.com", "Dave Recent");
    recent("gen:digits", "+12015550177", "12015550177");
    open();
    ComposeChatParticipantWidget* dave = row("Dave Recent");
    ComposeChatParticipantWidget* digits = row("12015550177");
    ASSERT_TRUE(dave && digits);
    EXPECT_EQ(dave->findChild<QLabel*>("contactInitialsLabel")->text().toStdString(), "DR");
    // The two widgets exclude each other: a row shows either the initials or the avatar. Both are
    // checked on both rows, so one that was left visible by mistake would be noticed.
    EXPECT_FALSE(dave->findChild<QWidget*>("contactInitialsContainerWidget")->isHidden());
    EXPECT_TRUE(dave->findChild<QWidget*>("contactAvatar")->isHidden());
    EXPECT_TRUE(digits->findChild<QWidget*>("contactInitialsContainerWidget")->isHidden());
    EXPECT_FALSE(digits->findChild<QWidget*>("contactAvatar")->isHidden());
}
} // namespace
