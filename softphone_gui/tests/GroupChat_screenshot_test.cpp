// The new-chat screens as a person sees them, under Xvfb with the application's style sheets over the embedded theme:
// the compose list with recent parties (one chosen), the list with search hits under both section headers, and the
// participants pane with three tiles (a picture, initials, digits) and the empty slot, each grabbed and compared by
// ImageMagick with the committed references ("--update-reference" writes them anew).
#include "ContactIndexTestSupport.h"
#include "ContactPictureTestSupport.h"
#include "GroupChatTestSupport.h"
#include "ScreenshotTestSupport.h"

#include "EventHistory/EventHistory_ContactMatcher.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "QuickDial/QuickDial_Storage.h"
#include "core/qor_time.h"

#include "Conversations/ComposeChatParticipantsListViewScreen.h"
#include "Conversations/GroupChatParticipantsScreen.h"
#include "Theme/Resources.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace
{
namespace EventHistory = Softphone::EventHistory;
using groupchat_test::ChatAgent;
using groupchat_test::GroupChatWorld;

// The probe grabs by index into this list and the comparing test passes the same list on, so a
// name's position must agree with the screen grabbed under that index. A new picture needs both an
// entry here and a grab in the probe.
const std::vector<std::string> shots = {"ComposeChatRecents.png", "ComposeChatSearch.png", "GroupChatParticipants.png"};

// A stored conversation with the one party, its last event that many minutes back.
void recent(const char* key, EventHistory::StreamParty party, int minutes)
{
    // The stream is filled in completely before it is stored. The timestamp counts in seconds back
    // from now, so 5 minutes become 300 seconds, and the ages of the rows stay the same whenever
    // the test runs.
    EventHistory::StreamPointer stream(new EventHistory::EventStream(qor::array_const_ref<char>(key)));
    stream->addParty(std::move(party));
    stream->lastEventTimestamp = qor::time::absolute_time::now() - 60.0 * minutes;
    stream->markModified();
    stream->store();
}

// The quick-dial record of the id, name and number.
qor::xml::tree quickDial(const char* id, const char* name, const char* uri)
{
    qor::xml::tree record(qor::stable_string::intern("item"));
    record.attributes["id"] = qor::stable_string::intern(id);
    record.children.add(qor::stable_string::intern("displayName"), qor::stable_string::intern(name));
    record.children.add(qor::stable_string::intern("uri"), qor::stable_string::intern(uri));
    return record;
}

// Shown, laid out and (for a list) its rows painted, before the grab.
void settle(QWidget& screen, QListView* list)
{
    // For a screen that is already visible, as in the second call for the list, showing and
    // waiting change nothing, and the call only brings the painted state up to date.
    screen.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&screen));
    QApplication::processEvents();
    // The first round of events delivers the pending layout, then the rows are painted at once
    // rather than at some later update. The round after it handles what that painting queued, so
    // the grab does not catch a half-finished list.
    if (list)
        list->viewport()->repaint();
    QApplication::processEvents();
}

TEST(GroupChatScreenshotProbe, Run)
{
    // In an ordinary run of the whole test program this test skips itself. It does its work only
    // in the child process started for the comparison below.
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the new-chat screens' screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    QApplication& application = probe.application();
    {
        softphone_test::IndexedContacts contacts;
        Softphone::test::SdkEngine sdk{false};
        sdk.engine.context.setContactMatcher(
            qor::auto_ptr<EventHistory::ContactMatcher>(new EventHistory::ContactMatcher));
        sdk.addAccount("a1");
        ASSERT_TRUE(
            contacts.open(sdk, {softphone_test::contactRecord(
                                    R"({"src": "a", "contactId": "c1", "displayName": "Anna Lee", "contactEntries":
                          [{"type": "tel", "uri": "+12015550101", "label": "mobile"}]})"),
                                softphone_test::contactRecord(
                                    R"({"src": "a", "contactId": "c2", "displayName": "Annabel Ross", "contactEntries":
                          [{"type": "x", "uri": "sip:annabel@example.com", "label": "work"}]})")}));
        sdk.engine.context.createQuickDialStorage();
        Softphone::QuickDial::Storage* storage = sdk.engine.context.getQuickDialStorage();
        qor::xml::tree pictured = quickDial("q1", "Pia Quick", "+12015550188");
        ASSERT_FALSE(softphone_test::givePortrait(*storage, pictured, softphone_test::contactPicture()).isEmpty());
        ASSERT_TRUE(storage->applyRecord(quickDial("q2", "Annex Desk", "sip:desk@example.com")));
        // The agent lives on the stack and is declared after the engine, so it is destroyed before
        // it. The list of found agents holds only a plain pointer to it.
        ChatAgent groups(sdk.engine, sdk.engine.account("a2"));
        groups.useGroups(true);
        sdk.agents.found.push_back(&groups);
        Resources::instance().reload();

        recent("gen:bob", GroupChatWorld::party("sip:bob@example.com", "Bob Marsh"), 5);
        recent("gen:digits", GroupChatWorld::party("+15550100", "5550100"), 10);
        recent("gen:carol", GroupChatWorld::party("sip:carol@example.com", "Carol Stone"), 20);
        GroupChatModel* selection = GroupChatModel::instance();
        // The address equals that of the first recent conversation, and it is selected before the
        // list is built, so that row appears as the chosen one from the start.
        selection->addMember(GroupChatWorld::party("sip:bob@example.com", "Bob Marsh"));
        {
            ComposeChatParticipantsListViewScreen list;
            // The fixed size keeps the grab's dimensions equal to the reference's.
            list.resize(320, 560);
            settle(list, list.listView());
            EXPECT_TRUE(probe.grab(list, shots[0]));
            // "ann" begins the names Anna Lee, Annabel Ross and Annex Desk, that is two contacts
            // and one quick dial. It occurs in neither Pia Quick nor the names of the recent
            // parties.
            list.findChild<QLineEdit*>("searchField")->setText(QStringLiteral("ann"));
            settle(list, list.listView());
            EXPECT_TRUE(probe.grab(list, shots[1]));
        }
        // The list was destroyed at the end of its block, so emptying the selection no longer
        // reaches it.
        selection->clear();

        EventHistory::StreamParty withPicture = GroupChatWorld::party("+12015550188", "Pia Quick");
        // The id and the source "qd" lead to the quick-dial record q1, which was given the
        // portrait above. The two parties added after this one name no contact, so their tiles
        // fall back to initials for "Bob Marsh" and to digits for "5550100".
        withPicture.contactId = "q1";
        withPicture.contactSource = "qd";
        selection->addMember(withPicture);
        selection->addMember(GroupChatWorld::party("sip:bob@example.com", "Bob Marsh"));
        selection->addMember(GroupChatWorld::party("+15550100", "5550100"));
        {
            GroupChatParticipantsScreen pane;
            pane.resize(761, 597);
            settle(pane, nullptr);
            EXPECT_TRUE(probe.grab(pane, shots[2]));
        }
        selection->clear();
        // The pointer must leave the list before the agent goes out of scope. Removing the last
        // element is right only while nothing is added after this agent.
        sdk.agents.found.pop_back();
    }
    // The screens and the engine ended with the block, so no widget is left to be drawn without
    // its theme or restyled. The application belongs to the probe, which is still alive.
    Resources::instance().clear();
    application.setStyleSheet(QString());
}

TEST(GroupChatScreenshot, TheNewChatScreensLookAsTheCommittedReferences)
{
    // The string has to equal the suite name of the probe above, since that is how the child's
    // test is named; renaming one means renaming both.
    softphone_test::expectShotsLikeReferences("GroupChatScreenshotProbe", shots);
}
} // namespace
