// The message rows as a person sees them in a conversation's list, under Xvfb with the application's style sheets
// over the embedded theme: a received text with a link, a sent text, a received picture, a received file to fetch
// again and a received file coming in at 40 %, laid over the list by the stream events delegate, grabbed and compared
// by ImageMagick with the committed reference ("--update-reference" writes it anew).
#include "ConversationsTestSupport.h"
#include "Interface_TestEngine.h"

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "Softphone/Softphone_Platform.h"
#include "text/qor_mime_content_type.h"

#include "Conversations/EventStreamsModel.h"
#include "Conversations/StreamEventsDelegate.h"
#include "Conversations/StreamEventsModel.h"
#include "ScreenshotTestSupport.h"
#include "Theme/Resources.h"
#include "qor_test_repository.h"

#include <gtest/gtest.h>

#include <QListView>
#include <QTest>

#include <string>
#include <vector>

namespace
{
namespace EventHistory = Softphone::EventHistory;
using Attachment = EventHistory::Event::Attachment;
using EventPointer = EventHistory::EventPointer<EventHistory::Event>;
using Direction = EventHistory::Direction;

const std::vector<std::string> shots = {"MessageRowsConversation.png"};

// A stored message of Alice's conversation at the history time, with its body and one attachment when a type is
// given.
EventPointer message(Direction direction, double time, const char* body, const char* type = "", int32_t status = 0,
                     const std::string& path = {})
{
    EventPointer made = EventHistory::Event::create(EventHistory::EventType::message,
                                                    conversations_test::History::remoteUser("sip:alice@example.test"));
    made->accountId = "a1";
    made->direction = direction;
    made->timestamp = time;
    made->attributes.setText("body", qor::array_const_ref<char>(body));
    if (*type) {
        qor::mime::content_type parsed;
        EXPECT_TRUE(parsed.parse(qor::array_const_ref<char>(type)));
        Attachment attachment = Attachment::create(parsed);
        attachment.status = status;
        if (!path.empty())
            attachment.setAttribute("contentPath", EventHistory::Attribute{0, qor::string(path.c_str())});
        made->addAttachment(attachment);
    }
    EventHistory::Event::ensureStream(made);
    made->store();
    return made;
}

// The child side: the conversation on the display of Xvfb, grabbed.
TEST(MessageRowsScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the message rows' screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    qor::array<qor::string> locales;
    locales.push_back(qor::string("en-GB"));
    Softphone::Platform::setPreferredLocales(std::move(locales));
    Softphone::test::SdkEngine sdk{false};
    Resources::instance().reload();

    const std::string photo =
        std::string(qor::test::repository_root()) + "/softphone_gui/tests/data/conversations/orientation-1.jpg";
    const double day = conversations_test::historyTime(QDateTime(QDate(2024, 3, 5), QTime(14, 30), Qt::UTC));
    message(Direction::incoming, day, "Our notes are at www.example.test/notes, see you at four");
    message(Direction::outgoing, day + 60, "Thanks, I will read them on the way");
    message(Direction::incoming, day + 120, "", "image/jpeg", Attachment::downloaded, photo);
    message(Direction::incoming, day + 180, "", "application/pdf", Attachment::downloadFailed);
    const EventPointer coming = message(Direction::incoming, day + 240, "", "application/pdf", Attachment::downloading);
    const EventHistory::StreamPointer conversation = EventHistory::EventStream::get(coming->streamKey);
    ASSERT_TRUE(conversation);
    conversation->lastSeenTimestamp = day + 300;

    StreamEventsModel model(0, EventsType::AllEvents);
    model.setStream(EventStream(conversation, EventStreamType::All), EventsType::AllEvents);
    QListView view;
    view.setModel(&model);
    StreamEventsDelegate delegate(&view);
    view.setItemDelegate(&delegate);
    view.resize(720, 640);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QApplication::processEvents();
    const uint32_t comingId = uint32_t(coming->attachments[0].id);
    delegate.notifyDownloadProgress({coming, comingId, 0, 1000});
    delegate.notifyDownloadProgress({coming, comingId, 400, 1000});
    // The circle's value follows over 250 ms.
    QTest::qWait(600);
    EXPECT_TRUE(probe.grab(view, shots[0]));
    Softphone::Platform::setPreferredLocales({});
}

TEST(MessageRowsScreenshot, TheConversationLooksAsTheCommittedReference)
{
    softphone_test::expectShotsLikeReferences("MessageRowsScreenshotProbe", shots,
                                              [](softphone_test::Session& session) { session.set("TZ", "UTC"); });
}
} // namespace
