// The notification bar and the transferred screen over the engine as the program starts it: the main window's making
// starts the engine through its bridge on a provisioning document of the session's user folder, on a headless sound
// server, with Qt's event loop running the engine's messages. Alice's account registers at kamailio and her call
// reaches bob's auto-answering baresip. Muting the call on its screen shows "Mic muted" over the window for three
// seconds while baresip hears silence, and ending the call there closes the bar at once; a blind transfer of the call
// to carol's baresip shows bob and carol on the transferred screen for three seconds after the transfer succeeds, and
// then the call panel goes with the call.
#include "AssembledEngineTestSupport.h"
#include "Audio_TestSoundServer.h"
#include "Call_TestPeers.h"
#include "Interface_TestPeers.h"
#include "Rtp_TestTone.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"

#include "Call/Call_RedirectionManager.h"
#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "core/qor_message_loop.h"

#include "CallScreens/CallProgressScreen.h"
#include "CallScreens/CallTransferParticipant.h"
#include "CallScreens/CallTransferredScreen.h"
#include "EventLoopJoin.h"
#include "MainWindow/DialPadTabView.h"
#include "MainWindow/MainApplicationScreen.h"
#include "SoftphoneGuiTestSupport.h"
#include "Widgets/ElideLabel.h"
#include "Widgets/NotificationBar.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
namespace State = Call::State;
using Clock = std::chrono::steady_clock;
using Call::Redirection::RedirectState;

// Our microphone's tone at -12.3 dBFS, on a sound server whose devices run at 48 kHz.
constexpr int32_t kOurHz = 700;
constexpr double kAmplitude = 8000;

int64_t millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The share of the pixels that are the same in two pictures of one size; 0 when the sizes differ.
double sameShare(const QImage& one, const QImage& other)
{
    if (one.size() != other.size() || one.isNull())
        return 0;
    int64_t same = 0;
    for (int y = 0; y < one.height(); ++y)
        for (int x = 0; x < one.width(); ++x)
            same += one.pixel(x, y) == other.pixel(x, y);
    return double(same) / double(int64_t(one.width()) * one.height());
}

// The first visible child of that name.
template <class Widget>
Widget* visibleChild(QWidget& parent, const char* name)
{
    for (Widget* child : parent.findChildren<Widget*>(QString::fromLatin1(name)))
        if (child->isVisible())
            return child;
    return nullptr;
}

struct TransferAndBarPeers : ::testing::Test
{
    void SetUp() override
    {
        SOFTPHONE_START_CALL_PEERS(folder, sound, kamailio, {&bob, &carol});

        // The program's start: an installation provisioned without accounts, whose main window starts the engine.
        ASSERT_TRUE(program.start());
        window = program.window.get();
        root = program.root;
        context = program.context;
        window->resize(900, 640);
        window->show();

        ASSERT_TRUE(softphone_test::registerAlice(*root, *context, folder, kamailio.port())) << kamailio.output();

        sound.folder().write("mic.raw", Audio::test::rawTone(kOurHz, kAmplitude));
        microphone = sound.spawn("pacat", {"--raw", "--format=s16le", "--rate=48000", "--channels=1", "-d", "feed",
                                           sound.folder().path("mic.raw")});
        ASSERT_GT(microphone, 0);
    }
    void TearDown() override
    {
        if (microphone > 0)
            Audio::test::SoundServer::finish(microphone);
        if (!window)
            return;
        Softphone::Context::redirectionManager().removeObservers(this);
        program.end();
    }

    // Alice's call to the user, posted as the screens post it, once established and shown on the call panel; null
    // otherwise.
    Call::Base* dial(const std::string& user)
    {
        const Call::CallEventPointer event = Softphone::test::postCall(*root, address(user));
        Call::Base* call = event ? context->getCallRepository()->find(*event) : nullptr;
        if (!call) {
            ADD_FAILURE() << "no call to " << user;
            return nullptr;
        }
        if (!QTest::qWaitFor(
                [&] { return call->state() == State::Established && window->dialPadTabView()->showsCallScreen(); },
                10000)) {
            ADD_FAILURE() << "the call to " << user << " stays in state " << int(call->state()) << "\n"
                          << kamailio.output();
            return nullptr;
        }
        return call;
    }
    std::string address(const std::string& user) const
    {
        return "sip:" + user + "@127.0.0.1:" + std::to_string(kamailio.port());
    }
    // The main window's bar when it shows the text.
    NotificationBar* barShowing(const char* text) const
    {
        NotificationBar* bar = window->notificationBar();
        return bar && bar->isVisible() && bar->request().text == QLatin1String(text) ? bar : nullptr;
    }

    softphone_test::OffscreenApplication offscreen;
    qor::message_loop loop;
    EventLoopJoin join;
    qor::test::temp_folder folder;
    Audio::test::SoundServer sound{{"load-module module-null-sink sink_name=spk rate=48000 channels=1",
                                    "load-module module-null-sink sink_name=feed rate=48000 channels=1",
                                    "load-module module-remap-source master=feed.monitor source_name=mic",
                                    "set-default-sink spk", "set-default-source mic"}};
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    qor::test::baresip_peer bob{
        {.account = "<sip:bob@127.0.0.1:" + std::to_string(kamailio.port()) + ">;regint=600", .dumps = true}};
    qor::test::baresip_peer carol{
        {.account = "<sip:carol@127.0.0.1:" + std::to_string(kamailio.port()) + ">;regint=600"}};
    softphone_test::ProgramWindow program;
    MainApplicationScreen* window = nullptr;
    Softphone::Implementation* root = nullptr;
    Softphone::Context* context = nullptr;
    pid_t microphone = -1;
    // When the redirect flow last reported success.
    Clock::time_point succeeded{};
};

TEST_F(TransferAndBarPeers, MutingTheCallShowsMicMutedOverTheWindowForThreeSecondsWhileTheFarEndHearsSilence)
{
    Call::Base* call = dial("bob");
    ASSERT_NE(call, nullptr) << bob.program.output();
    // bob hears our tone before the mute, once the sound server's source runs.
    QTest::qWait(3500);
    QPushButton* mute = visibleChild<QPushButton>(*window->dialPadTabView()->callProgressScreen(), "muteButton");
    ASSERT_NE(mute, nullptr);
    const QImage before = window->grab().toImage();
    QTest::mouseClick(mute, Qt::LeftButton);
    const Clock::time_point muted = Clock::now();
    ASSERT_TRUE(QTest::qWaitFor([&] { return barShowing("Mic muted") != nullptr; }, 2000))
        << (window->notificationBar() ? window->notificationBar()->request().text.toStdString() : "no bar");
    EXPECT_TRUE(root->audio->isMuted(Softphone::Microphone::Physical));

    // The bar lies over the call panel, 20 pixels below its top and right of its first 320 pixels, and the window's
    // grab shows it there.
    NotificationBar* bar = barShowing("Mic muted");
    const QRect place = bar->geometry();
    const QRect content = window->centralWidget()->geometry();
    EXPECT_EQ(window->currentPage(), MainApplicationScreen::DialPadPage);
    EXPECT_EQ(place.top(), content.top() + 20);
    EXPECT_GE(place.left(), content.left() + 320);
    EXPECT_LE(place.right(), content.right());
    const QImage withBar = window->grab().toImage();
    EXPECT_LT(sameShare(before.copy(place), withBar.copy(place)), 0.7) << "the bar is not in the grab";
    const ElideLabel* text = bar->findChild<ElideLabel*>(QStringLiteral("notificationMessage"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isVisible());

    // Three seconds later it has gone, with the call still up and the microphone still muted.
    const QPointer<NotificationBar> watched(bar);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watched || watched->isHidden(); }, 3500)) << "the bar stays";
    // Its timer may be a coarse one, which fires up to 5 % early.
    EXPECT_GE(millisecondsSince(muted), 2850) << "the bar closed early";
    EXPECT_EQ(call->state(), State::Established);
    EXPECT_TRUE(root->audio->isMuted(Softphone::Microphone::Physical));
    const QImage after = window->grab().toImage();
    EXPECT_LT(sameShare(withBar.copy(place), after.copy(place)), 0.7) << "the bar is still in the grab";

    // bob decoded our tone until the mute and silence since.
    const int64_t mutedFor = millisecondsSince(muted);
    EXPECT_TRUE(context->getCallHandler()->hangupCall(call->event(), ""));
    EXPECT_FALSE(Call::test::awaitEvent(bob, "CALL_CLOSED").empty()) << bob.program.output();
    QTest::qWait(300);
    uint32_t rate = 0;
    const std::vector<int16_t> heard = bob.dump("dec", rate);
    ASSERT_GT(rate, 0u) << bob.program.output();
    const size_t mutedSamples = size_t(mutedFor) * rate / 1000;
    ASSERT_GT(heard.size(), mutedSamples + rate * 2) << "bob's dump is shorter than the call";
    const std::vector<int16_t> talking(heard.begin(), heard.end() - int64_t(mutedSamples + rate / 2));
    EXPECT_TRUE(Audio::test::carriesTone(talking, int32_t(rate), kOurHz, -30)) << "before the mute";
    const std::vector<int16_t> silent(heard.end() - int64_t(2 * rate), heard.end());
    EXPECT_LT(Audio::test::dbfs(rtp_test::recentLevel(silent.data(), silent.size(), int32_t(rate), kOurHz)), -60)
        << "bob still hears our tone";
}

TEST_F(TransferAndBarPeers, ABlindTransferToCarolShowsBothPartiesForThreeSecondsOnceItSucceeds)
{
    Call::Base* call = dial("bob");
    ASSERT_NE(call, nullptr) << bob.program.output();
    Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
    redirection.addStateObserver(this, [this](Call::Redirection::RedirectType, RedirectState state) {
        if (state == RedirectState::Succeeded)
            succeeded = Clock::now();
    });

    // "Blind" on the call panel holds bob; the target comes as the dial pad places a call while the flow waits.
    QWidget* blind = window->dialPadTabView()->callProgressScreen()->findChild<QWidget*>("transferCallButton");
    ASSERT_NE(blind, nullptr);
    // The panel offers the transfer once its refresh has seen the call established.
    ASSERT_TRUE(QTest::qWaitFor([&] { return blind->isVisible(); }, 3000));
    QTest::mouseClick(blind, Qt::LeftButton);
    ASSERT_EQ(redirection.getState(), RedirectState::SourceAssigned);
    ASSERT_TRUE(QTest::qWaitFor([&] { return call->holdStates().local == Call::HoldStates::held; }, 10000));
    QTest::qWait(500);
    ASSERT_TRUE(Softphone::test::postCall(*root, address("carol")));

    // The transferred screen takes the call screen's place in the panel: bob on the left, carol on the right.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            CallTransferredScreen* screen = window->dialPadTabView()->transferredScreen();
            return screen && screen->isVisible();
        },
        10000))
        << int(redirection.getState().value());
    CallTransferredScreen* screen = window->dialPadTabView()->transferredScreen();
    QSignalSpy closed(screen, &CallTransferredScreen::callTransferredScreenOnClose);
    EXPECT_FALSE(window->dialPadTabView()->callProgressScreen()->isVisible());
    EXPECT_EQ(window->currentPage(), MainApplicationScreen::DialPadPage);
    EXPECT_NE(screen->transferredParticipant()->number().indexOf(QLatin1String("bob")), -1)
        << screen->transferredParticipant()->number().toStdString();
    EXPECT_NE(screen->targetParticipant()->number().indexOf(QLatin1String("carol")), -1)
        << screen->targetParticipant()->number().toStdString();
    // The window's grab shows the screen where it lies.
    const QRect place(screen->mapTo(window, QPoint(0, 0)), screen->size());
    EXPECT_GT(sameShare(window->grab().toImage().copy(place), screen->grab().toImage()), 0.9);

    // bob follows the REFER to carol, the engine ends our leg, and the screen stays three seconds after the success.
    ASSERT_TRUE(QTest::qWaitFor([&] { return succeeded != Clock::time_point{}; }, 15000))
        << bob.program.output() << carol.program.output();
    EXPECT_TRUE(QTest::qWaitFor([&] { return State::isTerminal(call->state()); }, 10000));
    EXPECT_TRUE(screen->isVisible()) << "the screen went before its time";
    ASSERT_TRUE(closed.wait(std::max<int>(0, int(3500 - millisecondsSince(succeeded)))) || closed.count() == 1)
        << "the screen stays";
    EXPECT_GE(millisecondsSince(succeeded), 2900) << "the screen closed early";
    QTest::qWait(300);
    EXPECT_EQ(closed.count(), 1);

    // Without a call left the panel goes: the transferred screen is hidden and the keypad shows alone.
    EXPECT_FALSE(screen->isVisible());
    EXPECT_FALSE(window->dialPadTabView()->showsCallScreen());
    EXPECT_EQ(window->currentPage(), MainApplicationScreen::DialPadPage);
    EXPECT_FALSE(Call::test::awaitEvent(carol, "CALL_ESTABLISHED").empty()) << "carol took bob's call\n"
                                                                            << carol.program.output();
}

TEST_F(TransferAndBarPeers, EndingTheLastCallOnItsScreenClosesTheMuteBarAtOnce)
{
    Call::Base* call = dial("bob");
    ASSERT_NE(call, nullptr) << bob.program.output();
    CallProgressScreen& screen = *window->dialPadTabView()->callProgressScreen();
    QPushButton* mute = visibleChild<QPushButton>(screen, "muteButton");
    ASSERT_NE(mute, nullptr);
    QTest::mouseClick(mute, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return barShowing("Mic muted") != nullptr; }, 2000));
    const QPointer<NotificationBar> bar(window->notificationBar());

    QWidget* end = visibleChild<QWidget>(screen, "endCallActionButton");
    ASSERT_NE(end, nullptr);
    QWidget* press = end->findChild<QWidget*>(QStringLiteral("actionButton"));
    ASSERT_NE(press, nullptr);
    const Clock::time_point ended = Clock::now();
    QTest::mouseClick(press, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return State::isTerminal(call->state()); }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bar || bar->isHidden(); }, 1500)) << "the bar waits for its timeout";
    EXPECT_LT(millisecondsSince(ended), 2500);
    EXPECT_FALSE(Call::test::awaitEvent(bob, "CALL_CLOSED").empty()) << bob.program.output();
}
} // namespace
