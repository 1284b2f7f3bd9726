// The conversation screens' panel and menus as a person sees them under Xvfb, with the theme's defaults and the
// embedded Roboto: the messages list while the messaging activation is being checked, and the conversation view's
// history and delete menus popped up from their buttons (an entry of the first chosen by a click), grabbed and
// compared by ImageMagick with the committed references. "--update-reference" writes them anew.
#include "Interface_TestEngine.h"
#include "Registrator_TestEngine.h"

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "Messaging/Messaging_ActivationAgent.h"

#include "Conversations/EventStreamsListViewScreen.h"
#include "Conversations/StreamDetailsViewScreen.h"
#include "ScreenshotTestSupport.h"
#include "SoftphoneGuiTestSupport.h"
#include "Storage/PreferenceStorage.h"
#include "Theme/Resources.h"
#include "Utils/GuiTranslate.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QTest>

#include <string>

namespace
{
namespace EventHistory = Softphone::EventHistory;

// The settings' agent with a check under way.
struct CheckingActivation final : Softphone::Messaging::ActivationAgent
{
    // The empty third argument is handed to the base as it is. The derived part only adds field
    // values once the base is built, so nothing here starts a real check.
    explicit CheckingActivation(Softphone::Context& context)
        : ActivationAgent(context.getAgentContext(), *context.getPreferenceKeys(), {})
    {
        // Both fields are written directly after the base constructor has run. The agent therefore
        // looks as if a request were running, and it stays that way for as long as the picture
        // takes.
        mState = Inactive;
        mStatus = Requesting;
    }
};

// A stored event of Alice's conversation.
void store(EventHistory::EventType type, EventHistory::Direction direction, double timestamp)
{
    EventHistory::StreamParty party;
    party.currentTransportUri = "sip:alice@example.com";
    // The party is matched before the event is made from it. The probe later looks the
    // conversation up as "single:nx:alice", not under the plain address written above.
    EventHistory::StreamParty::matchContact(party, {});
    EventHistory::EventPointer<EventHistory::Event> made =
        EventHistory::Event::create(type, EventHistory::RemoteUser(party));
    made->accountId = "a1";
    made->direction = direction;
    made->timestamp = timestamp;
    // The event is tied to its conversation before it is stored, so the stored event and the
    // conversation fetched by key belong together.
    EventHistory::Event::ensureStream(made);
    made->store();
}

// The menu that the button pops up, once the display shows it.
QMenu* popUp(StreamDetailsViewScreen& view, const char* button)
{
    QTest::mouseClick(view.findChild<QAbstractButton*>(button), Qt::LeftButton);
    QMenu* menu = nullptr;
    // The lambda assigns the menu on each poll, so after 5000 ms without a visible menu the
    // variable holds whatever the last poll found, null if no popup or one of another class was
    // active. Callers therefore check for null.
    softphone_test::waitFor(
        [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) && menu->isVisible(); }, 5000);
    // Exposure alone does not mean that pending paint and layout events have been handled. They
    // are processed here so that a grab taken by the caller shows a finished menu.
    if (menu && QTest::qWaitForWindowExposed(menu))
        QApplication::processEvents();
    return menu;
}

// Entries are found by their translated text, so the caller passes the translation key. The first
// match wins, and null means that the menu has no such entry.
QAction* entry(const QMenu& menu, const char* key)
{
    for (QAction* action : menu.actions())
        if (action->text() == GuiTranslate::translate(key))
            return action;
    return nullptr;
}

// In an ordinary run this test skips itself. It does its work only in the child process, which the
// test at the end of the file asks for by this suite's name.
TEST(ConversationMenusScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the conversation menus' screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    Resources::instance().reload();
    {
        // The block ends the first engine, its SDK root and the list before the second block
        // builds its own. Within it, the reverse order of destruction takes the screen down first.
        Registrator::test::Engine engine;
        engine.storeAccount("a1");
        engine.settings().setActiveAccount("a1");
        // The agent is in place before the list is built, so the panel already shows the running
        // check in the only grab taken.
        engine.context.setActivationAgent(
            qor::auto_ptr<Softphone::Messaging::ActivationAgent>(new CheckingActivation(engine.context)));
        qor::auto_ptr<Softphone::Implementation> sdk(new Softphone::Implementation(
            qor::auto_ptr<Softphone::Context::Instance>(new Softphone::Context::Instance(engine.context)), {}));
        EventStreamsListViewScreen list(EventStreamType::Messages);
        ASSERT_TRUE(probe.grab(list, "ConversationListActivationChecking.png", QSize(360, 320)));
    }
    {
        Softphone::test::SdkEngine sdk{false};
        sdk.engine.context.setContactMatcher(
            qor::auto_ptr<EventHistory::ContactMatcher>(new EventHistory::ContactMatcher));
        sdk.addAccount("a1");
        PreferenceStorage().writeString("showSmsTab", "always");
        // One call and one message give the conversation both kinds of event.
        store(EventHistory::EventType::call, EventHistory::Direction::incoming, 1000);
        store(EventHistory::EventType::message, EventHistory::Direction::incoming, 1100);
        StreamDetailsViewScreen view(EventStreamType::All);
        view.resize(600, 500);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        const EventHistory::StreamPointer stream = EventHistory::EventStream::get("single:nx:alice");
        ASSERT_TRUE(stream);
        view.setEventStream(EventStream(stream, EventStreamType::All));

        QMenu* filters = popUp(view, "historyButton");
        ASSERT_NE(filters, nullptr);
        ASSERT_TRUE(filters->grab().save(
            QString::fromStdString((probe.folder() / "ConversationHistoryMenu.png").string()), "PNG"));
        QAction* missed = entry(*filters, "missed_call");
        ASSERT_NE(missed, nullptr);
        // The entry's rectangle is in the menu's own coordinates, so its centre can be clicked
        // directly. The click goes through the menu as a user's would, instead of triggering the
        // action.
        QTest::mouseClick(filters, Qt::LeftButton, {}, filters->actionGeometry(missed).center());
        const auto* events =
            qobject_cast<const StreamEventsModel*>(view.findChild<QListView*>("streamEventsListView")->model());
        // The model's filter is polled because the click may take effect later. The expectation
        // after it reports a timeout as a failure.
        softphone_test::waitFor([&] { return events->filter() == EventsType::MissedCalls; }, 5000);
        EXPECT_EQ(events->filter(), EventsType::MissedCalls) << "the click chose the entry";

        QMenu* deletions = popUp(view, "deleteButton");
        ASSERT_NE(deletions, nullptr);
        ASSERT_TRUE(deletions->grab().save(
            QString::fromStdString((probe.folder() / "ConversationDeleteMenu.png").string()), "PNG"));
        // Nothing is chosen here, so the popup has to be closed by hand before the view goes.
        deletions->close();
    }
    // The theme and style sheet are reset only after both blocks have destroyed their widgets.
    Resources::instance().clear();
    probe.application().setStyleSheet(QString());
}

// The file names listed here must equal those that the probe saves, since they are the only link
// between the child's pictures and the references.
TEST(ConversationMenusScreenshot, TheActivationPanelAndTheViewsMenusLookAsTheCommittedReferences)
{
    softphone_test::expectShotsLikeReferences(
        "ConversationMenusScreenshotProbe",
        {"ConversationListActivationChecking.png", "ConversationHistoryMenu.png", "ConversationDeleteMenu.png"});
}
} // namespace
