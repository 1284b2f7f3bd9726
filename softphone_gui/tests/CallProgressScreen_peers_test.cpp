// The call screen of the main window as the program makes it (the window's making starts the engine over the
// provisioned document, as the program's main does), offscreen, against real peers: alice's account registers at
// kamailio, bob's baresip calls her, with the audio on a headless sound server. His call rings on the screen with
// answer, ignore and end; answered there it runs with its duration counting and the incoming energy bar showing bob's
// tone; the screen's hold button reaches bob as a re-INVITE offering "a=sendonly" on the wire and its second press as
// "a=sendrecv"; the end button, or bob's hang-up, ends the call and takes the screen away with the refresh timer
// stopped. The record button records the call into a growing WAVE file of the program's shared folder; its second press
// pauses it, and the file is finished once the ended call is closed. With null sinks alone the screen warns that no
// microphone is found, until a microphone appears on the sound server.
#include "AssembledEngineTestSupport.h"
#include "Audio_TestSoundServer.h"
#include "Sip_TestInviteWatch.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "core/qor_message_loop.h"

#include "CallScreens/CallParticipantWidget.h"
#include "CallScreens/CallProgressScreen.h"
#include "EngineBridge/SoftphoneDelegate.h"
#include "EventLoopJoin.h"
#include "MainWindow/DialPadTabView.h"
#include "MainWindow/MainApplicationScreen.h"
#include "SoftphoneGuiTestSupport.h"
#include "Theme/Resources.h"
#include "Utils/AudioDeviceUtils.h"
#include "Utils/DesktopFolders.h"
#include "Utils/GuiTranslate.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace State = Call::State;

const std::vector<std::string> kWithMicrophone = {"load-module module-null-sink sink_name=spk rate=48000 channels=1",
                                                  "load-module module-remap-source master=spk.monitor source_name=mic",
                                                  "set-default-sink spk", "set-default-source mic"};
// Null sinks alone: their monitors are no microphones.
const std::vector<std::string> kNullSinksOnly = {"load-module module-null-sink sink_name=spk rate=48000 channels=1",
                                                 "load-module module-null-sink sink_name=other rate=48000 channels=1",
                                                 "set-default-sink spk"};

// The most recent ".wav" file in the folder or below; empty without one.
std::filesystem::path newestWave(const std::filesystem::path& folder)
{
    std::filesystem::path newest;
    std::error_code ignored;
    for (std::filesystem::recursive_directory_iterator entry(folder, ignored), end; entry != end;
         entry.increment(ignored))
        if (entry->path().extension() == ".wav" &&
            (newest.empty() || std::filesystem::last_write_time(entry->path(), ignored) >
                                   std::filesystem::last_write_time(newest, ignored)))
            newest = entry->path();
    return newest;
}

uintmax_t fileSize(const std::filesystem::path& file)
{
    std::error_code ignored;
    const uintmax_t size = std::filesystem::file_size(file, ignored);
    return ignored ? 0 : size;
}

// The length a RIFF file's header gives for what follows its first eight bytes; 0 without a header.
uintmax_t riffLength(const std::filesystem::path& file)
{
    const std::string bytes = qor::test::read_file(file);
    if (bytes.size() < 8 || bytes.compare(0, 4, "RIFF") != 0)
        return 0;
    uintmax_t length = 0;
    for (size_t i = 8; i-- > 4;)
        length = length << 8 | uint8_t(bytes[i]);
    return length;
}

// Waits up to the time for the condition while Qt's events and the engine's messages run.
template <class Condition>
bool await(Condition condition, int milliseconds = 10000)
{
    return QTest::qWaitFor(condition, milliseconds);
}

class CallProgressScreenPeers : public ::testing::Test
{
protected:
    explicit CallProgressScreenPeers(const std::vector<std::string>& devices = kWithMicrophone) : sound(devices) {}

    void SetUp() override
    {
        SOFTPHONE_START_CALL_PEERS(folder, sound, kamailio, {&baresip});

        // The main window starts its engine as the program's does.
        ASSERT_TRUE(program.start());
        window = program.window.get();
        root = program.root;
        context = program.context;
        ASSERT_TRUE(softphone_test::registerAlice(*root, *context, folder, kamailio.port())) << kamailio.output();
        window->show();
        screen = window->dialPadTabView()->callProgressScreen();
    }
    void TearDown() override { program.end(); }

    // Bob's call to alice, once it rings on the screen; null when it does not.
    Call::CallEventPointer ringFromBob()
    {
        EXPECT_FALSE(baresip.command("dial", "sip:alice@127.0.0.1:" + std::to_string(kamailio.port())).empty());
        const bool ringing = await([&] {
            const Call::CallEventPointer call = screen->activeCallEvent();
            return call && root->calls->state(call) == State::IncomingRinging && screen->participantWidget();
        });
        EXPECT_TRUE(ringing) << kamailio.output() << baresip.program.output();
        return ringing ? screen->activeCallEvent() : Call::CallEventPointer();
    }
    // Bob's call answered through the screen's answer button, once established at both ends.
    Call::CallEventPointer answeredFromBob()
    {
        const Call::CallEventPointer call = ringFromBob();
        if (!call)
            return call;
        press("answerCallActionButton");
        EXPECT_TRUE(awaitBaresip("CALL_ESTABLISHED")) << baresip.program.output();
        const bool established = await([&] { return root->calls->state(call) == State::Established; });
        EXPECT_TRUE(established);
        return established ? call : Call::CallEventPointer();
    }
    // Whether baresip reported the event within ten seconds.
    bool awaitBaresip(const std::string& type)
    {
        return await([&] { return !baresip.event(type, std::chrono::milliseconds(1)).empty(); });
    }

    QWidget* participantChild(const char* name) const
    {
        CallParticipantWidget* party = screen->participantWidget();
        QWidget* found = party ? party->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    bool showsAction(const char* name) const
    {
        QWidget* action = participantChild(name);
        return action && action->isVisibleTo(screen);
    }
    // A click on the round action's own button.
    void press(const char* name)
    {
        QWidget* button = actionButton(name);
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QWidget* actionButton(const char* name) const
    {
        QWidget* action = participantChild(name);
        return action ? action->findChild<QWidget*>(QStringLiteral("actionButton")) : nullptr;
    }
    bool actionSelected(const char* name) const
    {
        QWidget* button = actionButton(name);
        return button && button->property("selected").toBool();
    }
    bool actionEnabled(const char* name) const
    {
        QWidget* button = actionButton(name);
        return button && button->isEnabled();
    }
    // The screen gone from the main window, with no group and the refresh timer stopped.
    bool screenClosed() const
    {
        return !window->dialPadTabView()->showsCallScreen() && !screen->isVisibleTo(window) &&
               screen->callGroupId().empty() && !window->callRefreshTimer()->isActive();
    }
    QWidget* warning() const
    {
        QWidget* found = screen->findChild<QWidget*>(QStringLiteral("audioDeviceWarningContainerWidget"));
        EXPECT_NE(found, nullptr);
        return found;
    }

    qor::test::temp_folder folder;
    softphone_test::OffscreenApplication offscreen;
    qor::message_loop loop;
    // The engine's messages run inside Qt's event loop, as in the program.
    EventLoopJoin join;
    Audio::test::SoundServer sound;
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    qor::test::baresip_peer baresip{
        {.account = "\"Bob\" <sip:bob@127.0.0.1:" + std::to_string(kamailio.port()) + ">;regint=600"}};
    softphone_test::ProgramWindow program;
    MainApplicationScreen* window = nullptr;
    Softphone::Implementation* root = nullptr;
    Softphone::Context* context = nullptr;
    CallProgressScreen* screen = nullptr;
};

TEST_F(CallProgressScreenPeers, BobsCallRingsOnTheScreenIsAnsweredThereAndTheEndButtonEndsItAndClosesTheScreen)
{
    const Call::CallEventPointer call = ringFromBob();
    ASSERT_TRUE(call);
    EXPECT_TRUE(window->dialPadTabView()->showsCallScreen());
    EXPECT_TRUE(screen->isVisibleTo(window)) << "the call screen is the window's content";
    EXPECT_TRUE(showsAction("answerCallActionButton"));
    EXPECT_TRUE(showsAction("ignoreCallActionButton"));
    EXPECT_TRUE(showsAction("endCallActionButton"));
    EXPECT_FALSE(showsAction("holdCallActionButton"));
    auto* title = qobject_cast<QLabel*>(participantChild("contactTitleLabel"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Bob"));

    press("answerCallActionButton");
    ASSERT_TRUE(awaitBaresip("CALL_ESTABLISHED")) << baresip.program.output();
    ASSERT_TRUE(await([&] { return root->calls->state(call) == State::Established; }));
    EXPECT_TRUE(window->callRefreshTimer()->isActive());
    EXPECT_TRUE(await([&] { return showsAction("holdCallActionButton"); }));
    EXPECT_FALSE(showsAction("answerCallActionButton"));
    EXPECT_TRUE(await([&] { return !warning()->isVisibleTo(screen); })) << "the remapped source is a microphone";
    // Bob's tone reaches the incoming energy bar, which leaves its silent picture.
    auto* incoming = qobject_cast<QLabel*>(participantChild("incomingAudioEnergyBar"));
    ASSERT_NE(incoming, nullptr);
    const QImage silent = QPixmap(Resources::instance().iconPath(QStringLiteral(
                                      ":/Images/Resources/Images/CallProgress/EnergyBars/audio_input_0_bars.svg")))
                              .toImage();
    ASSERT_FALSE(silent.isNull());
    EXPECT_TRUE(await([&] {
        const QPixmap shown = incoming->pixmap();
        return incoming->isVisibleTo(screen) && !shown.isNull() && shown.toImage() != silent;
    })) << root->calls->incomingEnergy(call);
    // The running time moves on with the refresh timer's ticks.
    auto* duration = qobject_cast<QLabel*>(participantChild("callStateOrDuration"));
    ASSERT_NE(duration, nullptr);
    ASSERT_TRUE(await([&] { return duration->text().contains(QLatin1Char(':')); })) << duration->text().toStdString();
    const QString first = duration->text();
    EXPECT_TRUE(await([&] { return duration->text() != first && duration->text().contains(QLatin1Char(':')); }, 4000))
        << first.toStdString();

    press("endCallActionButton");
    EXPECT_TRUE(awaitBaresip("CALL_CLOSED")) << baresip.program.output();
    EXPECT_TRUE(await([&] { return State::isTerminal(root->calls->state(call)); }));
    EXPECT_TRUE(await([&] { return screenClosed(); }));
}

TEST_F(CallProgressScreenPeers, TheHoldButtonReachesBobAsSendonlyThenSendrecvAndHisHangUpClosesTheScreen)
{
    // What kamailio relays to bob: our re-INVITEs alone, since he placed the call.
    Sip::Test::InviteWatch wire(baresip.sip_port());
    QOR_START_CAPTURE(wire.tshark);
    ASSERT_TRUE(wire.started()) << wire.tshark.output();
    const Call::CallEventPointer call = answeredFromBob();
    ASSERT_TRUE(call);
    // The hold button takes presses once the call has run for the template's hold delay.
    ASSERT_TRUE(await([&] { return showsAction("holdCallActionButton") && actionEnabled("holdCallActionButton"); }));
    EXPECT_FALSE(actionSelected("holdCallActionButton"));

    press("holdCallActionButton");
    EXPECT_TRUE(await([&] { return !wire.directions().empty(); })) << wire.tshark.output();
    EXPECT_EQ(wire.directions(), (std::vector<std::string>{"sendonly"})) << wire.tshark.output();
    EXPECT_TRUE(await([&] { return root->calls->holdState(call).local == Call::HoldStates::held; }));
    EXPECT_TRUE(await([&] { return actionSelected("holdCallActionButton"); })) << "the hold shows selected";

    press("holdCallActionButton");
    EXPECT_TRUE(await([&] { return wire.directions().size() >= 2; })) << wire.tshark.output();
    EXPECT_EQ(wire.directions(), (std::vector<std::string>{"sendonly", "sendrecv"})) << wire.tshark.output();
    EXPECT_TRUE(await([&] { return root->calls->holdState(call).local == Call::HoldStates::active; }));
    EXPECT_TRUE(await([&] { return !actionSelected("holdCallActionButton"); })) << "resumed";

    EXPECT_FALSE(baresip.command("hangup").empty());
    EXPECT_TRUE(await([&] { return State::isTerminal(root->calls->state(call)); })) << baresip.program.output();
    EXPECT_TRUE(await([&] { return screenClosed(); })) << "bob's hang-up takes the screen away";
}

TEST_F(CallProgressScreenPeers,
       TheRecordButtonRecordsIntoAGrowingWaveFileItsSecondPressPausesAndTheClosedCallFinishesIt)
{
    ASSERT_TRUE(answeredFromBob());
    auto* record = screen->findChild<QPushButton*>(QStringLiteral("recordCallButton"));
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(await([&] { return record->isVisibleTo(screen) && record->isEnabled(); }));
    EXPECT_FALSE(record->property("selected").toBool());

    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_TRUE(await([&] { return record->property("selected").toBool(); })) << "recording";
    // The recordings go to the shared folder of the program's storage.
    const std::filesystem::path recordings = std::filesystem::path(DesktopFolders::data().toStdString()) / "Shared";
    std::filesystem::path file;
    ASSERT_TRUE(await([&] {
        file = newestWave(recordings);
        return !file.empty() && fileSize(file) > 44;
    })) << recordings;
    const uintmax_t early = fileSize(file);
    EXPECT_TRUE(await([&] { return fileSize(file) > early; }, 5000)) << "the file grows while the call records";

    // The second press pauses the group's recording: the file stays open, for a later press to go on with it.
    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_TRUE(await([&] { return !record->property("selected").toBool(); })) << "paused";
    QTest::qWait(500);
    const uintmax_t paused = fileSize(file);
    QTest::qWait(1000);
    EXPECT_EQ(fileSize(file), paused) << "nothing is written while paused";
    EXPECT_EQ(riffLength(file), uintmax_t(1) << 28 | 50) << "the header of a file still open";

    // The ended call's recording is finished once the call is closed, as the program's end closes it: its header
    // then tells the file's length.
    press("endCallActionButton");
    EXPECT_TRUE(await([&] { return screenClosed(); }));
    SoftphoneDelegate::instance().closeTerminatedCalls();
    EXPECT_TRUE(await([&] { return riffLength(file) + 8 == fileSize(file); }))
        << riffLength(file) << " of " << fileSize(file);
}

// The sound server offers no microphone at first.
class CallProgressScreenWithoutMicrophonePeers : public CallProgressScreenPeers
{
protected:
    CallProgressScreenWithoutMicrophonePeers() : CallProgressScreenPeers(kNullSinksOnly) {}
};

TEST_F(CallProgressScreenWithoutMicrophonePeers, TheScreenWarnsThatNoMicrophoneIsFoundUntilOneAppears)
{
    // The engine has heard of the server's devices: the sinks to play on.
    ASSERT_TRUE(await([&] { return !AudioDeviceUtils::devices(1).empty(); }));
    ASSERT_TRUE(ringFromBob());
    EXPECT_TRUE(await([&] { return warning()->isVisibleTo(screen); })) << "the monitors are no microphones";
    auto* text = screen->findChild<QLabel*>(QStringLiteral("audioDeviceWarningLabel"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), GuiTranslate::translate("outgoing_audio_will_not_work_as_we_are_a"));

    sound.pactl({"load-module", "module-remap-source", "master=spk.monitor", "source_name=mic"});
    EXPECT_TRUE(await([&] { return !warning()->isVisibleTo(screen); })) << "a microphone appeared";
    EXPECT_FALSE(AudioDeviceUtils::devices(0).empty());
}
} // namespace
