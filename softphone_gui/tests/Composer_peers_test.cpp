// The conversation view's composer over the engine as the program assembles it, against real peers: alice's account
// registers at kamailio beside bob's baresip, and a message typed in the composer and sent with Return goes out as a
// SIP MESSAGE carrying the typed text, as tshark reads it on the loopback interface, and stays in the conversation.
#include "AssembledEngineTestSupport.h"
#include "ComposerTestSupport.h"
#include "Sip_TestInviteWatch.h"
#include "SoftphoneGuiTestSupport.h"

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "Messaging/Messaging_Outgoing.h"

#include "Conversations/EventStreamsModel.h"
#include "Conversations/StreamDetailsViewScreen.h"
#include "Storage/PreferenceStorage.h"
#include "Widgets/TextEditWithSend.h"

#include <gtest/gtest.h>

#include <QTest>

#include <string>

namespace
{
namespace EventHistory = Softphone::EventHistory;

struct ComposerPeers : ::testing::Test
{
    void SetUp() override
    {
        SOFTPHONE_START_CALL_PEERS(folder, sound, kamailio, {&baresip});
        ASSERT_TRUE(engine.start());
        // Alice's account sends SIP MESSAGEs.
        ASSERT_TRUE(softphone_test::saveAlice(*engine.root, *engine.context, kamailio.port(),
                                              "<allowMessage>1</allowMessage>"));
        ASSERT_TRUE(qor::message_loop::run_until(
            [&] { return qor::test::kamailio_location_shows(folder, "alice", true); }, 10000))
            << kamailio.output();
        PreferenceStorage().writeString("showSmsTab", "always");
    }

    // The conversation with bob at kamailio, made by an incoming message from him.
    EventHistory::StreamPointer bobsConversation()
    {
        EventHistory::StreamParty party;
        party.currentTransportUri = ("sip:bob@127.0.0.1:" + std::to_string(kamailio.port())).c_str();
        EventHistory::StreamParty::matchContact(party, {});
        EventHistory::EventPointer<EventHistory::Event> first =
            EventHistory::Event::create(EventHistory::EventType::message, EventHistory::RemoteUser(party));
        first->direction = EventHistory::Direction::incoming;
        first->accountId = "a1";
        EventHistory::Event::ensureStream(first);
        first->store();
        return EventHistory::EventStream::get(first->streamKey);
    }

    softphone_test::OffscreenApplication offscreen;
    qor::message_loop loop;
    qor::test::temp_folder folder;
    Audio::test::SoundServer sound{{"load-module module-null-sink sink_name=spk rate=48000 channels=1",
                                    "load-module module-remap-source master=spk.monitor source_name=mic",
                                    "set-default-sink spk", "set-default-source mic"}};
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    qor::test::baresip_peer baresip{
        {.account = "<sip:bob@127.0.0.1:" + std::to_string(kamailio.port()) + ">;regint=600"}};
    softphone_test::AssembledEngine engine;
};

TEST_F(ComposerPeers, ATypedMessageGoesOutAsASipMessageWithItsText)
{
    Sip::Test::SipWatch wire(kamailio.port(), {"sip.Method", "text"}, 2000);
    QOR_START_CAPTURE(wire.tshark);
    ASSERT_TRUE(wire.started()) << wire.tshark.output();

    composer_test::BoxAnswers boxes;
    Logging::setEnabled(true);
    auto* sink = new softphone_test::EngineLogSink;
    engine.root->log->setCustomSink(qor::shared_ptr<Logging::Sink>(sink));
    StreamDetailsViewScreen screen(EventStreamType::Messages);
    screen.show();
    const EventHistory::StreamPointer conversation = bobsConversation();
    screen.setEventStream(EventStream(conversation, EventStreamType::Messages));
    auto* field = screen.findChild<TextEditWithSend*>(QStringLiteral("messageToSendTextField"));
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("hello"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->toPlainText().toStdString(), "");
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front();
    EXPECT_EQ(sink->logged("Message Event"),
              std::vector<std::string>{"Message Event Posted Successfully: Post Event Result 0-Success"});
    EXPECT_EQ(sink->logged("Posting"), std::vector<std::string>{});

    const std::string sent = wire.port + "\tMESSAGE\t";
    const auto messageLine = [&] {
        std::istringstream lines(wire.tshark.output());
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with(sent))
                return line;
        return std::string();
    };
    ASSERT_TRUE(qor::message_loop::run_until([&] { return !messageLine().empty(); }, 10000))
        << wire.tshark.output() << kamailio.output();
    EXPECT_NE(messageLine().find("hello"), std::string::npos) << messageLine();
    // The history holds it as the conversation's latest event, an outgoing message.
    const EventHistory::EventPointer<EventHistory::Event> latest =
        EventHistory::Event::fetch(conversation->lastEventId);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->direction, EventHistory::Direction::outgoing);
    EXPECT_EQ(std::string(Softphone::Messaging::messageBody(*latest).c_str()), "hello");
}
} // namespace
