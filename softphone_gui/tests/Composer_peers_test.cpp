// The conversation view's composer over the engine as the program assembles it, against real peers: alice's account
// registers at kamailio beside bob's baresip, and a message typed in the composer and sent with Return goes out as a
// SIP MESSAGE carrying the typed text, as tshark reads it on the loopback interface, and stays in the conversation.
#include "AssembledEngineTestSupport.h"
#include "ComposerTestSupport.h"
#include "Sip_TestInviteWatch.h"
#include "SoftphoneGuiTestSupport.h"
#include "Tones_TestSpectrum.h"
#include "qor_test_child.h"

#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "Messaging/Messaging_Outgoing.h"

#include "Conversations/EventStreamsModel.h"
#include "Conversations/StreamDetailsViewScreen.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/AttachmentUtils.h"
#include "Utils/QtText.h"
#include "Widgets/TextEditWithSend.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>

#include <cstring>
#include <filesystem>

#include <string>

namespace
{
namespace EventHistory = Softphone::EventHistory;

// The order of the members is part of the setup: kamailio needs the folder, baresip needs
// kamailio's port, and the reverse order of destruction ends the engine before its peers, its
// folder and the application object.
struct ComposerPeers : ::testing::Test
{
    void SetUp() override
    {
        // The peers must be up before the engine is started and given an account that registers
        // with one of them.
        SOFTPHONE_START_CALL_PEERS(folder, sound, kamailio, {&baresip});
        ASSERT_TRUE(engine.start());
        // Alice's account sends SIP MESSAGEs.
        ASSERT_TRUE(softphone_test::saveAlice(*engine.root, *engine.context, kamailio.port(),
                                              "<allowMessage>1</allowMessage>"));
        // Turns the engine's loop for up to ten seconds until kamailio itself lists alice. Waiting
        // for the server's view, not the client's, means a test starts with a registration that
        // has really arrived.
        ASSERT_TRUE(qor::message_loop::run_until(
            [&] { return qor::test::kamailio_location_shows(folder, "alice", true); }, 10000))
            << kamailio.output();
        PreferenceStorage().writeString("showSmsTab", "always");
    }

    // The conversation with bob at kamailio, made by an incoming message from him.
    EventHistory::StreamPointer bobsConversation()
    {
        EventHistory::StreamParty party;
        // The address carries kamailio's port for this run, so a reply in this conversation goes
        // to the proxy and not straight to bob's own socket.
        party.currentTransportUri = ("sip:bob@127.0.0.1:" + std::to_string(kamailio.port())).c_str();
        EventHistory::StreamParty::matchContact(party, {});
        EventHistory::EventPointer<EventHistory::Event> first =
            EventHistory::Event::create(EventHistory::EventType::message, EventHistory::RemoteUser(party));
        first->direction = EventHistory::Direction::incoming;
        first->accountId = "a1";
        // Ties the event to its stream before it is stored; the event's stream key then serves to
        // fetch the conversation returned below.
        EventHistory::Event::ensureStream(first);
        first->store();
        return EventHistory::EventStream::get(first->streamKey);
    }

    // Comes first because widgets need an application object for as long as they exist.
    softphone_test::OffscreenApplication offscreen;
    qor::message_loop loop;
    qor::test::temp_folder folder;
    // The microphone is the speaker's monitor: what is played into "spk" is heard at "mic". Making
    // both the defaults lets a recorder that names no device pick up the test's tone.
    Audio::test::SoundServer sound{{"load-module module-null-sink sink_name=spk rate=48000 channels=1",
                                    "load-module module-remap-source master=spk.monitor source_name=mic",
                                    "set-default-sink spk", "set-default-source mic"}};
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    qor::test::baresip_peer baresip{
        {.account = "<sip:bob@127.0.0.1:" + std::to_string(kamailio.port()) + ">;regint=600"}};
    // Last, so it is destroyed first, while the server and the sound devices still answer.
    softphone_test::AssembledEngine engine;
};

TEST_F(ComposerPeers, ATypedMessageGoesOutAsASipMessageWithItsText)
{
    // The capture must be running before the message is typed, or the request could pass unseen;
    // hence the check that it has started.
    Sip::Test::SipWatch wire(kamailio.port(), {"sip.Method", "text"}, 2000);
    QOR_START_CAPTURE(wire.tshark);
    ASSERT_TRUE(wire.started()) << wire.tshark.output();

    composer_test::BoxAnswers boxes;
    Logging::setEnabled(true);
    // The log's shared pointer owns the sink. The raw pointer is for reading and is good as long
    // as the log keeps it.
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
    // Checked without turning a loop in between, so the field has to be cleared within the key
    // press itself.
    EXPECT_EQ(field->toPlainText().toStdString(), "");
    // The streamed part is evaluated on failure alone, when there is a first box to show; with an
    // empty list `front` is not reached.
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front();
    EXPECT_EQ(sink->logged("Message Event"),
              std::vector<std::string>{"Message Event Posted Successfully: Post Event Result 0-Success"});
    EXPECT_EQ(sink->logged("Posting"), std::vector<std::string>{});

    // The tabs divide tshark's columns. If the port were 5070, a row starting with 5070, tab,
    // MESSAGE, tab would match, and one for a REGISTER would not.
    const std::string sent = wire.port + "\tMESSAGE\t";
    // Goes through the whole capture output again at each call and gives the first matching row,
    // or an empty string while there is none, which is what the wait below tests.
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
    // The conversation was fetched before the send, so this also relies on that object showing the
    // newer last event.
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->direction, EventHistory::Direction::outgoing);
    EXPECT_EQ(std::string(Softphone::Messaging::messageBody(*latest).c_str()), "hello");
}
// The first channel's samples of a 16-bit Wave file and its rate; none when it is no such file.
std::vector<int16_t> waveSamples(const std::string& bytes, int32_t& rate)
{
    // The shortest usual header is 44 bytes: 12 for the RIFF part, 24 for the format chunk and 8
    // for the data chunk's head. `rate` is left untouched on this return.
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0)
        return {};
    uint16_t channels = 0;
    // These fixed offsets hold when the format chunk comes first. The copies avoid unaligned reads
    // and take the host to be little-endian, as the file is.
    std::memcpy(&channels, bytes.data() + 22, 2);
    std::memcpy(&rate, bytes.data() + 24, 4);
    // Walks the chunks from behind "WAVE". A 16-byte format chunk moves the position from 12 to
    // 36; if "data" stands there, the samples begin at 44.
    size_t at = 12;
    while (at + 8 <= bytes.size() && bytes.compare(at, 4, "data") != 0) {
        uint32_t length = 0;
        std::memcpy(&length, bytes.data() + at + 4, 4);
        at += 8 + length;
    }
    // Either no data chunk was found or the channel count is zero, which would leave the loop
    // below with a step of zero and no end.
    if (at + 8 > bytes.size() || channels == 0)
        return {};
    std::vector<int16_t> samples;
    // Steps over whole frames: with two channels it moves 4 bytes and reads the first 2. It runs
    // to the end of the file, so the data chunk has to be the last.
    for (size_t i = at + 8; i + 2 * channels <= bytes.size(); i += 2 * size_t(channels)) {
        int16_t sample = 0;
        std::memcpy(&sample, bytes.data() + i, 2);
        samples.push_back(sample);
    }
    return samples;
}

TEST_F(ComposerPeers, AVoiceMessageRecordedFromTheMicrophoneIsAnOpusFileOfTheTone)
{
    // The microphone hears a 440 Hz tone played into the speaker it monitors.
    const std::filesystem::path tone = folder.root() / "tone.raw";
    qor::test::write_file(tone, Audio::test::rawTone(440, 8000));
    // Plays in the background while the test goes on; rate and channel count are those of the sink
    // loaded above.
    const pid_t player = sound.spawn(
        "pacat", {"--raw", "--format=s16le", "--rate=48000", "--channels=1", "--device=spk", tone.string()});

    StreamDetailsViewScreen screen(EventStreamType::Messages);
    screen.show();
    screen.setEventStream(EventStream(bobsConversation(), EventStreamType::Messages));
    composer_test::BoxAnswers boxes;
    screen.findChild<QAbstractButton*>(QStringLiteral("addVoiceMessageButton"))->click();
    ASSERT_TRUE(engine.root->recording->isRecording()) << "the recorder did not start";
    // Both loops run while it records three seconds: the engine's and the screen's.
    QElapsedTimer clock;
    clock.start();
    // The recorder's own count ends the loop normally. The wall clock limits it to 15 seconds, so
    // a stalled recorder fails the assertion below and does not hang the test.
    while (engine.root->recording->recordedDuration() < 3000 && clock.elapsed() < 15000) {
        qor::message_loop::run_for(10);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ASSERT_GE(engine.root->recording->recordedDuration(), 3000);
    // Pressed while still recording, so the one click has to finish the recording and send it.
    screen.findChild<QPushButton*>(QStringLiteral("sendMessageButton"))->click();
    qor::message_loop::run_for(300);
    Audio::test::SoundServer::finish(player);
    // Without an upload service for its account the engine keeps the message, attachment and all, undelivered.
    EXPECT_EQ(boxes.shown, std::vector<std::string>{"Info|Failed to process the message."});

    // The message's audio attachment.
    const EventHistory::EventPointer<EventHistory::Event> latest = EventHistory::Event::fetch(
        EventHistory::EventStream::get(qor::array_const_ref<char>(screen.streamItem()->stream->streamKey()))
            ->lastEventId);
    ASSERT_TRUE(latest);
    ASSERT_EQ(latest->attachments.size(), 1);
    const QString stored = AttachmentUtils::contentPath(latest->attachments[0]);
    EXPECT_TRUE(stored.endsWith(QLatin1String(".ogg"))) << stored.toStdString();
    // Rules out an empty or nearly empty recording before the decoder is run.
    ASSERT_GT(QFileInfo(stored).size(), 1000) << stored.toStdString();
    const std::string decoded = (folder.root() / "voice.wav").string();
    // The decoder doubles as the format check, since it has to accept the file as Opus. It is
    // asked for 48000 so that the rate is known.
    const qor::test::child_result decoding =
        qor::test::run_child({"opusdec", "--quiet", "--rate", "48000", stored.toStdString(), decoded}, folder);
    ASSERT_EQ(decoding.exit_code, 0) << decoding.errors;
    // Stays 0 when the decoded file is no Wave file, and the check on it stops the test before the
    // division by it.
    int32_t rate = 0;
    const std::vector<int16_t> samples = waveSamples(qor::test::read_file(decoded), rate);
    ASSERT_EQ(rate, 48000);
    ASSERT_FALSE(samples.empty());
    // 144000 samples at 48000 make 3.0 seconds; the limits leave room for a slow start and a late
    // stop.
    const double seconds = double(samples.size()) / rate;
    EXPECT_GT(seconds, 2.5);
    EXPECT_LT(seconds, 3.8);
    // Takes the middle half, samples 36000 to 108000 of 144000, so that the edges of the recording
    // do not blur the measured pitch.
    const std::vector<int16_t> middle(samples.begin() + int64_t(samples.size() / 4),
                                      samples.begin() + int64_t(samples.size() * 3 / 4));
    const std::vector<double> strongest = Tones::test::peaks(middle, rate, 1);
    ASSERT_EQ(strongest.size(), 1u);
    // Passes from 435 to 445 Hz.
    EXPECT_NEAR(strongest[0], 440, 5);
}
} // namespace
