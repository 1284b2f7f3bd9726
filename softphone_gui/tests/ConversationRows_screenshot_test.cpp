// The conversation rows as a person sees them, under Xvfb with the application's style sheets over the embedded
// theme: an incoming missed call, an outgoing recorded call once its player has read the recording's length, the
// date separator "Today" and the composer's tile of a picture, each grabbed and compared by ImageMagick with the
// committed references ("--update-reference" writes them anew).
#include "Interface_TestEngine.h"

#include "EventHistory/EventHistory_Event.h"
#include "Softphone/Softphone_Platform.h"

#include "Conversations/AttachmentThumbnailWidget.h"
#include "Conversations/CallEventWidgets.h"
#include "Conversations/SeparatorWidget.h"
#include "ScreenshotTestSupport.h"
#include "Theme/Resources.h"
#include "qor_test_repository.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <string>

namespace
{
namespace EventHistory = Softphone::EventHistory;

std::string conversationData(const char* name)
{
    return std::string(qor::test::repository_root()) + "/softphone_gui/tests/data/conversations/" + name;
}

// A stored call of the direction, shown at a fixed local time.
StreamEvent shownCall(EventHistory::Direction direction, int32_t result, double duration, const std::string& recording)
{
    Call::CallEventPointer made = Softphone::test::callEvent("sip:alice@example.com");
    made->direction = direction;
    if (result)
        made->setCallResult(result);
    if (duration != 0)
        made->setCallDuration(duration);
    if (!recording.empty())
        made->attributes.setText("recording", qor::array_const_ref<char>(recording.data(), int32_t(recording.size())));
    EventHistory::EventPointer<EventHistory::Event> event(made);
    EventHistory::Event::ensureStream(event);
    event->store();
    StreamEvent shown(event);
    shown.dateTime = QDateTime(QDate(2024, 3, 5), QTime(14, 30));
    return shown;
}

StreamEventsRowInfo rowOf(const StreamEvent& shown)
{
    StreamEventsRowInfo info;
    info.kind = StreamEventsRowKind::Call;
    info.eventId = shown.event->eventId();
    info.direction = int32_t(shown.event->direction);
    return info;
}

const std::vector<std::string> shots = {"CallRowIncomingMissed.png", "CallRowOutgoingRecorded.png",
                                        "SeparatorToday.png", "AttachmentTile.png"};

// The child side: the rows on the display of Xvfb, grabbed.
TEST(ConversationRowsScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the conversation rows' screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    qor::array<qor::string> locales;
    locales.push_back(qor::string("en-GB"));
    Softphone::Platform::setPreferredLocales(std::move(locales));
    Softphone::test::SdkEngine sdk{false};
    Resources::instance().reload();

    IncomingCallEventWidget missed;
    const StreamEvent missedCall = shownCall(EventHistory::Direction::incoming, 2, 0, "");
    missed.setEventData(rowOf(missedCall), missedCall, 1);
    EXPECT_TRUE(probe.grab(missed, shots[0], {611, 110}));

    OutgoingCallEventWidget recorded;
    const StreamEvent recordedCall =
        shownCall(EventHistory::Direction::outgoing, 0, 75, conversationData("recording.ogg"));
    recorded.setEventData(rowOf(recordedCall), recordedCall, 2);
    QLabel* duration = recorded.findChild<QLabel*>(QStringLiteral("duration_label"));
    ASSERT_TRUE(QTest::qWaitFor([duration] { return duration->text() == QStringLiteral("00:02"); }, 10000));
    EXPECT_TRUE(probe.grab(recorded, shots[1], {823, 110}));

    SeparatorWidget separator;
    separator.setText(QStringLiteral("Today"));
    EXPECT_TRUE(probe.grab(separator, shots[2], {518, 34}));

    qor::mime::content_type type;
    ASSERT_TRUE(type.parse(qor::array_const_ref<char>("image/jpeg")));
    EventHistory::Event::Attachment picture = EventHistory::Event::Attachment::create(type);
    const std::string photo = conversationData("orientation-1.jpg");
    picture.setAttribute("contentPath", EventHistory::Attribute{0, qor::string(photo.c_str())});
    picture.setAttribute("localThumb", EventHistory::Attribute{0, qor::string(photo.c_str())});
    AttachmentThumbnailWidget tile(picture);
    EXPECT_TRUE(probe.grab(tile, shots[3]));
    Softphone::Platform::setPreferredLocales({});
}

TEST(ConversationRowsScreenshot, TheRowsLookAsTheCommittedReferences)
{
    softphone_test::expectShotsLikeReferences("ConversationRowsScreenshotProbe", shots);
}
} // namespace
