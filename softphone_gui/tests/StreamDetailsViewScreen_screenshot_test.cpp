// The conversation view and the conversation list's rows as a person sees them, under Xvfb with the application's
// style sheets over the embedded theme: a conversation of calls and messages under its date separator with the
// unread divider and the scroll-to-bottom button, its header with initials; list rows with an unread counter, a
// ringing busy lamp and a group conversation; each grabbed and compared by ImageMagick with the committed references
// ("--update-reference" writes them anew).
#include "BlfTestSupport.h"
#include "ConversationsTestSupport.h"
#include "Interface_TestEngine.h"

#include "EventHistory/EventHistory_ContactMatcher.h"
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "Softphone/Softphone_Platform.h"

#include "Conversations/EventStreamWidget.h"
#include "Conversations/EventStreamsListViewScreen.h"
#include "Conversations/StreamDetailsViewScreen.h"
#include "ScreenshotTestSupport.h"
#include "Storage/PreferenceStorage.h"
#include "Theme/Resources.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QTimeZone>

#include <memory>

#include <string>
#include <vector>

namespace
{
using namespace conversations_test;
using EventHistory::Direction;

const std::vector<std::string> shots = {"ConversationView.png", "ConversationListRows.png"};

// A stored event of the party's conversation at the UTC time of 2024-03-05.
EventPointer stored(EventHistory::EventType type, const char* party, Direction direction, int hour, int minute,
                    const char* body = nullptr, int32_t callResult = 0)
{
    EventPointer made = EventHistory::Event::create(type, History::remoteUser(party));
    made->accountId = "a1";
    made->direction = direction;
    made->timestamp = historyTime(QDateTime(QDate(2024, 3, 5), QTime(hour, minute), QTimeZone::utc()));
    if (body)
        made->attributes.setText("body", body);
    if (callResult)
        made->setCallResult(callResult);
    EventHistory::Event::ensureStream(made);
    made->store();
    return made;
}

// The child side: the view and the rows on the display of Xvfb, grabbed.
TEST(StreamDetailsViewScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the conversation view's screenshot test";
    const TimeZone zone("UTC");
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    qor::array<qor::string> locales;
    locales.push_back(qor::string("en-GB"));
    Softphone::Platform::setPreferredLocales(std::move(locales));
    {
        // Made over the settings, which point at it until it goes.
        std::unique_ptr<PreferenceKeys::Key<bool>> blfKey;
        Softphone::test::SdkEngine sdk{false};
        sdk.engine.context.setContactMatcher(
            qor::auto_ptr<EventHistory::ContactMatcher>(new EventHistory::ContactMatcher));
        sdk.addAccount("a1");
        Resources::instance().reload();
        PreferenceStorage().writeString("showSmsTab", "always");

        const char* anna = "sip:anna.bell@example.com";
        stored(EventHistory::EventType::call, anna, Direction::outgoing, 9, 0);
        stored(EventHistory::EventType::message, anna, Direction::outgoing, 9, 5, "Are we still on for lunch?");
        const EventPointer read =
            stored(EventHistory::EventType::message, anna, Direction::incoming, 9, 7, "Yes, at noon.");
        stored(EventHistory::EventType::call, anna, Direction::incoming, 10, 0, nullptr, 2);
        for (int i = 0; i < 3; ++i)
            stored(EventHistory::EventType::message, anna, Direction::incoming, 10, 5 + i,
                   i == 0 ? "Running late" : (i == 1 ? "Ten minutes" : "Sorry!"));
        EventHistory::StreamPointer conversation = EventHistory::EventStream::get(read->streamKey);
        ASSERT_TRUE(conversation);
        conversation->markSeen(read->timestamp);
        conversation->unreadCount = 4;

        StreamDetailsViewScreen view(EventStreamType::All);
        view.resize(816, 520);
        view.show();
        view.setEventStream(EventStream(conversation, EventStreamType::All));
        EXPECT_TRUE(probe.grab(view, shots[0], {816, 520}));

        // The rows: an unread counter, a ringing busy lamp, a group.
        softphone_test::WatchedExtension extension(sdk);
        blfKey = softphone_test::enableBlf(sdk);
        extension.notify({"d1 early recipient"});
        EventStreamsListViewScreen screen(EventStreamType::All);
        QWidget rows;
        rows.setObjectName(QStringLiteral("eventStreamsListView"));
        rows.setStyleSheet(QStringLiteral("QWidget#eventStreamsListView { background-color: white; }"));
        EventStreamWidget unread(&screen, &rows);
        const EventPointer bob =
            stored(EventHistory::EventType::message, "sip:bob.stone@example.com", Direction::incoming, 11, 0, "Hi");
        EventHistory::StreamPointer bobs = EventHistory::EventStream::get(bob->streamKey);
        bobs->unreadCount = 3;
        unread.setEventStream(EventStream(bobs, EventStreamType::All));
        unread.setGeometry(0, 0, 320, 70);
        EventStreamWidget ringing(&screen, &rows);
        const EventPointer call = stored(EventHistory::EventType::call, "123", Direction::incoming, 11, 30);
        ringing.setEventStream(EventStream(EventHistory::EventStream::get(call->streamKey), EventStreamType::All));
        ringing.setGeometry(0, 70, 320, 70);
        EventStreamWidget group(&screen, &rows);
        EventHistory::StreamPointer team(new EventHistory::EventStream("gen:team"));
        team->attributes.setText("name", "Design Team");
        team->lastEventTimestamp = historyTime(QDateTime(QDate(2024, 3, 5), QTime(12, 0), QTimeZone::utc()));
        for (const char* uri : {"sip:cara@example.com", "sip:dan@example.com"}) {
            EventHistory::StreamParty party;
            party.genericUri = uri;
            party.currentTransportUri = uri;
            team->parties.push_back(party);
        }
        group.setEventStream(EventStream(team, EventStreamType::All));
        group.setGeometry(0, 140, 320, 70);
        EXPECT_TRUE(probe.grab(rows, shots[1], {320, 210}));
    }
    Softphone::Platform::setPreferredLocales({});
}

TEST(StreamDetailsViewScreenScreenshot, TheViewAndTheListRowsLookAsTheCommittedReferences)
{
    softphone_test::expectShotsLikeReferences("StreamDetailsViewScreenshotProbe", shots);
}
} // namespace
