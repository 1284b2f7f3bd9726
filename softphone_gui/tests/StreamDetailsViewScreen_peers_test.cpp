// The conversation view's media on a headless sound server: a call recording, a voice message and a video played
// from the list's rows in the view's players, and the view destroyed with shown rows, a player and a quick-dial form
// open. The view runs in a child, whose leak check leaves out the blocks the sound libraries keep to the end. And the
// view over the engine as the program assembles it, registered at kamailio: baresip's unanswered calls become missed
// call rows of the calls view, the second one arriving while the view shows the conversation.
#include "AssembledEngineTestSupport.h"
#include "ConversationsTestSupport.h"
#include "TestPaths.h"

#include "qor_test_baresip.h"
#include "qor_test_kamailio.h"

#include "Audio_TestSoundServer.h"
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"

#include "Conversations/StreamDetailsViewScreen.h"
#include "Conversations/StreamEventsDelegate.h"
#include "EngineBridge/DelegateRegistry.h"
#include "SoftphoneGuiTestSupport.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/QtText.h"
#include "Widgets/ElidedLabel.h"
#include "Widgets/MediaPlayerWidget.h"
#include "Widgets/VoiceMessagePlayer.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListView>
#include <QMetaObject>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace conversations_test;
using EventHistory::Direction;

// The probe test does its work only when the variable named here holds a folder. The parent test
// prepares a sound server and a tone, hands the folder to a child run of the probe, and judges
// that run by its exit code and closing line. The fixture keeps its peers and the engine beside
// the test instead: missedCall drives baresip and waits on the history, newestStream supplies the
// conversation, and the test binds it to a view and reads the call rows from the list's model. In
// both cases the sound server has to run before a view plays or a call rings.
constexpr const char* tonesVariable = "SOFTPHONE_CONVERSATION_VIEW_TONES";

// A missing list and a delegate of another type both give null, so callers need to assert on one
// pointer only.
StreamEventsDelegate* delegateOf(QWidget* screen)
{
    auto* list = screen->findChild<QListView*>(QStringLiteral("streamEventsListView"));
    return list ? dynamic_cast<StreamEventsDelegate*>(list->itemDelegate()) : nullptr;
}

// The child side: the folder of the tones in the variable.
TEST(StreamDetailsViewScreenPlayersProbe, Run)
{
    const char* folder = std::getenv(tonesVariable);
    // In an ordinary run of the test program the variable is unset, and the probe skips itself
    // instead of failing for want of a tone and a sound server.
    if (!folder)
        GTEST_SKIP() << "the child of the conversation view's media test";
    // The file name has to match the output name the parent gives sox.
    const QString tone = QString::fromUtf8(folder) + QStringLiteral("/tone.wav");
    // Declared ahead of both views so that it outlives them: the first ends with the inner scope,
    // the second with the reset near the end.
    History history;
    PreferenceStorage().writeString("showSmsTab", "always");
    {
        StreamDetailsViewScreen screen(EventStreamType::All);
        screen.resize(816, 610);
        screen.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
        StreamEventsDelegate* delegate = delegateOf(&screen);
        ASSERT_NE(delegate, nullptr);
        QWidget* container = screen.findChild<QWidget*>(QStringLiteral("player_container"));
        ASSERT_NE(container, nullptr);

        // The signal is emitted on the delegate in place of a click in a row. The lookup on the
        // next line relies on the view having handled it before emit returns.
        emit delegate->onPlayCallRecordingTriggered(tone);
        auto* player = container->findChild<MediaPlayerWidget*>();
        ASSERT_NE(player, nullptr);
        EXPECT_TRUE(container->isVisibleTo(&screen));
        EXPECT_EQ(player->height(), 45) << "a recording plays without video";

        // The content type decides the player: audio/wav must end in a VoiceMessagePlayer,
        // video/mp4 further down in a MediaPlayerWidget.
        EventHistory::Event::Attachment audio;
        audio.attributes.setText("contentType", "audio/wav");
        audio.attributes.setText("contentPath", QtText::toUtf8(tone));
        emit delegate->onAttachmentPlayTriggered(audio);
        auto* voice = container->findChild<VoiceMessagePlayer*>();
        ASSERT_NE(voice, nullptr);
        EXPECT_TRUE(voice->isVisibleTo(&screen));
        EXPECT_FALSE(player->isVisibleTo(&screen));

        // The parent puts only the tone into the folder, so the checks after this attachment
        // concern which player is shown and how tall it is, not a picture.
        EventHistory::Event::Attachment video;
        video.attributes.setText("contentType", "video/mp4");
        video.attributes.setText("contentPath",
                                 QtText::toUtf8(QString::fromUtf8(folder) + QStringLiteral("/clip.mp4")));
        emit delegate->onAttachmentPlayTriggered(video);
        // Looked up afresh, because the pointer to the recording's player may no longer be valid
        // once the video has replaced it.
        player = container->findChild<MediaPlayerWidget*>();
        ASSERT_NE(player, nullptr);
        EXPECT_EQ(player->height(), 400);
        EXPECT_FALSE(voice->isVisibleTo(&screen));
        EXPECT_EQ(container->findChildren<MediaPlayerWidget*>().size(), 1) << "the new player replaced the old one";

        // Without a contentPath the request must leave the current player alone, which comparing
        // the pointers shows.
        EventHistory::Event::Attachment nowhere;
        nowhere.attributes.setText("contentType", "video/mp4");
        emit delegate->onAttachmentPlayTriggered(nowhere);
        EXPECT_EQ(container->findChild<MediaPlayerWidget*>(), player) << "nothing to play";

        emit player->playerClosed();
        // Deferred deletions wait for a return to the event loop, which does not happen inside
        // this test, so they are sent out by hand. The null receiver stands for all objects.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(container->findChild<MediaPlayerWidget*>(), nullptr);
    }

    // Destroyed with rows in sight, a playing recording and a quick-dial form: every widget is freed once (the
    // sanitizer's check) and the view leaves the delegates' registry.
    EventPointer last;
    for (int i = 0; i < 6; ++i)
        last = history.message("sip:lou@example.com", Direction::incoming, 1000 + 60 * i);
    // Held by pointer so that the destruction happens at a chosen moment, with the checks after it
    // still in the same test.
    auto screen = std::make_unique<StreamDetailsViewScreen>(EventStreamType::All);
    screen->resize(816, 610);
    screen->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    screen->setEventStream(EventStream(history.stream(last->streamKey.c_str()), EventStreamType::All));
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    StreamEventsDelegate* delegate = delegateOf(screen.get());
    ASSERT_NE(delegate, nullptr);
    // Without a live row widget the destruction below would not exercise the rows at all, so this
    // stops the probe early.
    ASSERT_FALSE(delegate->activeWidgetsForKey(qor::string("IncomingMessageEventWidget")).empty());
    emit delegate->onPlayCallRecordingTriggered(tone);
    // Called by its name through the meta-object system, so renaming the method breaks this at run
    // time and not at compile time.
    ASSERT_TRUE(QMetaObject::invokeMethod(screen.get(), "addContactToQuickDial"));
    // Taken while the view still exists, and cast to the base because the base part of an object
    // can have another address than the object. Afterwards only the address is compared, never
    // followed.
    const void* registered = static_cast<EventHistoryDelegate*>(screen.get());
    screen.reset();
    EXPECT_FALSE(DelegateRegistry::of<EventHistoryDelegate>().contains(registered));
    // The parent looks for this text because a skipped probe also exits with zero.
    std::printf("conversation view probe done\n");
}

TEST(StreamDetailsViewScreenPeers, PlaysRecordingsAndAttachmentsAndIsDestroyedWhilePlaying)
{
    const qor::test::peer sox({.command = {"sox", "--version"}, .package = "sox"});
    QOR_REQUIRE_PEER_PROGRAM(sox);
    softphone_test::Session session;
    // Set before the child starts, since the leak check reads its options when a process begins.
    session.set("LSAN_OPTIONS", std::string("suppressions=") + softphone_test::lsanSuppressions());
    Audio::test::SoundServer server({"load-module module-null-sink sink_name=first rate=48000 channels=2"});
    QOR_START_PEER(server.peer());
    const qor::test::temp_folder folder;
    // Two seconds of a quiet 300 Hz sine, mono with 16 bits at 8000 Hz: 2 x 8000 x 2 = 32000 bytes
    // of samples.
    const qor::test::child_result made =
        qor::test::run_child({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", (folder / "tone.wav").string(), "synth",
                              "2", "sine", "300", "vol", "0.05"},
                             folder);
    ASSERT_EQ(made.exit_code, 0) << made.output << made.errors;
    const qor::test::child_result played =
        softphone_test::runProbe("StreamDetailsViewScreenPlayersProbe", tonesVariable, folder.root().string(), folder);
    EXPECT_EQ(played.exit_code, 0) << played.output << played.errors;
    EXPECT_NE(played.output.find("conversation view probe done"), std::string::npos) << played.output;
}

struct StreamDetailsViewScreenCallPeers : ::testing::Test
{
    void SetUp() override
    {
        // The order matters: the peers run first, then the engine starts, then alice registers, as
        // bob's call can reach her only through kamailio. A fatal failure here keeps the test body
        // from running.
        SOFTPHONE_START_CALL_PEERS(folder, sound, kamailio, {&baresip});
        ASSERT_TRUE(engine.start());
        ASSERT_TRUE(softphone_test::registerAlice(*engine.root, *engine.context, folder, kamailio.port()))
            << kamailio.output();
    }

    // baresip calls alice and hangs up before anyone answers; whether the history then holds that many calls, the
    // newest one ended with its result.
    bool missedCall(int calls)
    {
        // These are non-fatal checks because a fatal one returns void, which a function with a
        // result does not allow.
        EXPECT_FALSE(baresip.command("dial", "sip:alice@127.0.0.1:" + std::to_string(kamailio.port())).empty());
        // The message loop keeps running for the two seconds, so the call can arrive and ring
        // before it is hung up.
        qor::message_loop::run_for(2000);
        EXPECT_FALSE(baresip.command("hangup").empty());
        return qor::message_loop::run_until(
            [&] {
                EventHistory::EventFilter filter;
                filter.eventType = uint32_t(EventHistory::EventType::call);
                EventHistory::Storage* storage = engine.context->getEventHistoryStorage();
                const EventHistory::StreamPointer stream = newestStream();
                const EventPointer last =
                    stream && stream->lastEventId ? EventHistory::Event::fetch(stream->lastEventId) : EventPointer();
                // The count is the total in the history, so the second call is awaited with 2. The
                // count alone is not enough: a call may be stored while its result is still 0.
                return storage && int(storage->countEvents(filter)) == calls && last && last->getCallResult() != 0;
            },
            15000);
    }
    // The newest conversation of the history.
    EventHistory::StreamPointer newestStream()
    {
        EventHistory::StreamQueryResult found;
        EventHistory::StreamQueryBounds bounds;
        bounds.order = EventHistory::SortOrder::descending;
        bounds.limit = 1;
        // A failed query and an empty history both give a null stream, which the waiting loop in
        // missedCall takes as not there yet.
        if (!engine.root->events->queryStreams(found, {}, bounds) || found.entries.empty())
            return {};
        return found.entries[0].stream;
    }

    // Members are made from top to bottom and destroyed in reverse. The kamailio peer needs the
    // folder, baresip needs kamailio's port, and the engine goes first at the end, while its peers
    // and the loop still exist.
    softphone_test::OffscreenApplication offscreen;
    qor::message_loop loop;
    qor::test::temp_folder folder;
    // The lines depend on their order: the microphone is made from the monitor of the sink spk, so
    // the sink is loaded first and the defaults are set last.
    Audio::test::SoundServer sound{{"load-module module-null-sink sink_name=spk rate=48000 channels=1",
                                    "load-module module-remap-source master=spk.monitor source_name=mic",
                                    "set-default-sink spk", "set-default-source mic"}};
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    qor::test::baresip_peer baresip{
        {.account = "<sip:bob@127.0.0.1:" + std::to_string(kamailio.port()) + ">;regint=600"}};
    softphone_test::AssembledEngine engine;
};

TEST_F(StreamDetailsViewScreenCallPeers, UnansweredCallsBecomeMissedCallRowsOfTheCallsView)
{
    ASSERT_TRUE(missedCall(1)) << kamailio.output() << baresip.program.output();
    const EventHistory::StreamPointer conversation = newestStream();
    ASSERT_TRUE(conversation);

    StreamDetailsViewScreen screen(EventStreamType::Calls);
    screen.resize(816, 610);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    screen.setEventStream(EventStream(conversation, EventStreamType::Calls));
    auto* list = screen.findChild<QListView*>(QStringLiteral("streamEventsListView"));
    ASSERT_NE(list, nullptr);
    auto* rows = qobject_cast<StreamEventsModel*>(list->model());
    ASSERT_NE(rows, nullptr);
    // The call rows' results, in row order.
    const auto callResults = [rows] {
        // Results come from the model, not from row widgets, so rows scrolled out of sight count
        // too, while date separators fail the kind test.
        std::vector<int32_t> results;
        for (int i = 0; i < rows->rowCount(); ++i) {
            StreamEvent shown;
            if (rows->rowInfo(i).kind == StreamEventsRowKind::Call &&
                rows->findStreamEvent(rows->rowInfo(i).eventId, shown))
                results.push_back(shown.event->getCallResult());
        }
        return results;
    };
    ASSERT_EQ(callResults().size(), 1u);
    // The result is tested as a set of bits: 3 & 2 gives 2 and passes, 1 & 2 gives 0 and fails.
    EXPECT_EQ(callResults()[0] & 2, 2) << "missed: " << callResults()[0];
    auto* numbers = screen.findChild<ElidedLabel*>(QStringLiteral("streamNumbersLabel"));
    ASSERT_NE(numbers, nullptr);
    EXPECT_NE(numbers->fullText().indexOf(QStringLiteral("bob")), -1) << numbers->fullText().toStdString();
    EXPECT_FALSE(screen.findChild<QWidget*>(QStringLiteral("StreamEventsComposeBar"))->isVisibleTo(&screen));

    // The next call, handed on as the program's engine bridge hands the history's change reports to the view.
    ASSERT_TRUE(missedCall(2)) << baresip.program.output();
    // Queried again for the id of the second call, which the report below has to name.
    const EventHistory::StreamPointer same = newestStream();
    ASSERT_TRUE(same);
    // Both calls must fall into one conversation, otherwise the report would name a stream the
    // view does not show.
    EXPECT_EQ(same->streamKey(), conversation->streamKey());
    const qor::array_set<qor::string> keys = {qor::string(same->streamKey())};
    screen.onEventsChanged({same->lastEventId}, keys);
    // The row count goes from 1 to 2 without binding the view again, so the report alone brought
    // the row in.
    EXPECT_EQ(callResults().size(), 2u);
}
} // namespace
