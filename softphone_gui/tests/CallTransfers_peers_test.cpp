// The call screen's transfer buttons over the engine as the program assembles it (`Softphone::init`, its platform's
// codecs and call environment) against real peers: alice's account registers at kamailio, bob and carol are two
// auto-answering baresip instances registered there, the audio runs on a headless sound server. "Blind" makes
// alice's call to bob the source of a blind transfer, which shows the redirect bar with "Cancel" alone; given carol as
// the target, bob follows the REFER and carol's phone rings; "Cancel" brings the main bar back. With two established
// calls "Attend" transfers one to the other at once, and while it runs no bar shows; the target is SIPp, since
// baresip puts the Replaces it was referred to inside its INVITE's address, and sees bob's INVITE naming the replaced
// dialog. "Add Call" and a second call, then "Merge", make one conference with a disc for each party and the audio of
// both; "Split" takes bob out of it again.
#include "AssembledEngineTestSupport.h"
#include "Audio_TestSoundServer.h"
#include "Call_TestPeers.h"
#include "Call_TestTransferTarget.h"
#include "Interface_TestPeers.h"
#include "Sip_TestPeerCall.h"

#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sipp.h"

#include "Call/Call_RedirectionManager.h"
#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "core/qor_message_loop.h"

#include "CallScreens/CallProgressScreen.h"
#include "CallScreens/ConferenceCallActionWidget.h"
#include "MainWindow/DialPadTabView.h"
#include "MainWindow/MainApplicationScreen.h"
#include "SoftphoneGuiTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace
{
namespace State = Call::State;
using Redirect = Call::Redirection::RedirectState;
using RedirectType = Call::Redirection::RedirectType;

struct CallTransfersPeers : ::testing::Test
{
    void SetUp() override
    {
        SOFTPHONE_START_CALL_PEERS(folder, sound, kamailio, {&bob, &carol});
        for (qor::test::baresip_peer* peer : {&bob, &carol})
            ASSERT_TRUE(qor::message_loop::run_until(
                [&] { return peer->command("reginfo").find("OK") != std::string::npos; }, 10000))
                << peer->program.output();
        // The provider allows three calls at once.
        ASSERT_TRUE(
            engine.start("<doc><modifications><prefKeys><maxNumberOfConcurrentCalls>3</maxNumberOfConcurrentCalls>"
                         "</prefKeys></modifications></doc>"));
        root = engine.root;
        context = engine.context;
        ASSERT_TRUE(softphone_test::registerAlice(*root, *context, folder, kamailio.port())) << kamailio.output();
        mainWindow = std::make_unique<MainApplicationScreen>();
        screen = mainWindow->dialPadTabView()->callProgressScreen();
        ASSERT_NE(screen, nullptr);
    }
    void TearDown() override
    {
        if (context)
            context->getCallRepository()->hangupAll("end of test");
        qor::message_loop::run_for(200);
        mainWindow.reset();
    }

    // The user at kamailio, or at a port of its own.
    std::string address(const std::string& user, uint16_t port = 0) const
    {
        return "sip:" + user + "@127.0.0.1:" + std::to_string(port ? port : kamailio.port());
    }
    // Alice's call to the user through the SDK, once established; null otherwise.
    Call::Base* dial(const std::string& user, uint16_t port = 0)
    {
        const Call::CallEventPointer event = Softphone::test::postCall(*root, address(user, port));
        Call::Base* call = nullptr;
        if (!event || !qor::message_loop::run_until(
                          [&] { return (call = context->getCallRepository()->find(*event)) != nullptr; }, 5000)) {
            ADD_FAILURE() << "no call to " << user << (event ? " made" : " posted");
            return nullptr;
        }
        if (qor::message_loop::run_until([&] { return call->state() == State::Established; }, 10000)) {
            // The engine tells its observers of the new state on its loop's next turns.
            qor::message_loop::run_for(300);
            return call;
        }
        ADD_FAILURE() << "the call to " << user << " stays in state " << int(call->state()) << "\n"
                      << kamailio.output();
        return nullptr;
    }
    // The call screen shows the call's group, brought up to date as the main window's timer does.
    void show(const Call::Base& call)
    {
        screen->configureForCallGroup(root->calls->conferences->groupOf(call.event()));
        screen->refreshTimerTicked();
    }
    // A click on the screen's action button of that name, then (with `settle`) what the engine has due, and the
    // screen brought up to date.
    void click(const char* name, bool settle = true)
    {
        QWidget* button = screen->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->isVisibleTo(screen)) << name;
        QTest::mouseClick(button, Qt::LeftButton);
        if (settle)
            qor::message_loop::run_for(100);
        screen->refreshTimerTicked();
    }
    // Shown on the call screen.
    bool visible(const char* name) const
    {
        const QWidget* widget = screen->findChild<QWidget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget && widget->isVisibleTo(screen);
    }
    // The source's hold, which the redirect flow asks, has gone through.
    static bool held(const Call::Base& call, int32_t local)
    {
        return qor::message_loop::run_until([&] { return call.holdStates().local == local; }, 10000);
    }
    static Call::Redirection::Manager& redirection() { return Softphone::Context::redirectionManager(); }
    // A call to bob, "Add Call", a call to carol, then "Merge": the call screen shows their conference.
    void merge(Call::Base*& toBob, Call::Base*& toCarol)
    {
        toBob = dial("bob");
        ASSERT_NE(toBob, nullptr) << bob.program.output();
        show(*toBob);
        click("addToCallButton");
        // The second call as the dial pad would place it.
        toCarol = dial("carol");
        ASSERT_NE(toCarol, nullptr) << carol.program.output();
        screen->refreshTimerTicked();
        click("joinCallButton");
        const qor::string conference = root->calls->conferences->groupOf(toBob->event());
        ASSERT_EQ(root->calls->conferences->groupOf(toCarol->event()), conference);
        ASSERT_EQ(screen->callGroupId(), conference) << "the call screen shows the new conference";
    }

    softphone_test::OffscreenApplication offscreen;
    qor::message_loop loop;
    qor::test::temp_folder folder;
    // A silent microphone: what the calls carry in is the parties' own.
    Audio::test::SoundServer sound{{"load-module module-null-sink sink_name=spk rate=48000 channels=1",
                                    "load-module module-null-sink sink_name=feed rate=48000 channels=1",
                                    "load-module module-remap-source master=feed.monitor source_name=mic",
                                    "set-default-sink spk", "set-default-source mic"}};
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    qor::test::baresip_peer bob{{.account = "<sip:bob@127.0.0.1:" + std::to_string(kamailio.port()) + ">;regint=600"}};
    qor::test::baresip_peer carol{
        {.account = "<sip:carol@127.0.0.1:" + std::to_string(kamailio.port()) + ">;regint=600"}};
    softphone_test::AssembledEngine engine;
    Softphone::Implementation* root = nullptr;
    Softphone::Context* context = nullptr;
    std::unique_ptr<MainApplicationScreen> mainWindow;
    CallProgressScreen* screen = nullptr;
};

TEST_F(CallTransfersPeers, ABlindTransferWaitsWithCancelAloneThenBobFollowsTheReferAndCarolRings)
{
    Call::Base* toBob = dial("bob");
    ASSERT_NE(toBob, nullptr) << bob.program.output();
    show(*toBob);
    EXPECT_TRUE(visible("callProgressActionBar"));
    click("transferCallButton");
    EXPECT_EQ(redirection().getType(), RedirectType::BlindTransfer);
    EXPECT_EQ(redirection().getState(), Redirect::SourceAssigned);
    EXPECT_EQ(redirection().getSource(), toBob->event());
    ASSERT_TRUE(held(*toBob, Call::HoldStates::held)) << bob.program.output();
    qor::message_loop::run_for(300);
    screen->refreshTimerTicked();
    EXPECT_TRUE(visible("redirectInProgressActionBar"));
    EXPECT_TRUE(visible("cancelRedirect"));
    EXPECT_FALSE(visible("completeAttendedTransferButton")) << "Cancel alone while the flow waits for its target";
    EXPECT_FALSE(visible("callProgressActionBar"));

    // The target, as the dial pad gives it.
    Softphone::EventHistory::RemoteUser target;
    target.genericUri = qor::string(Call::test::chars(address("carol")));
    target.transportUri = target.genericUri;
    redirection().completeBlindTransfer(Call::CallEventPointer(
        Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call, std::move(target))));
    EXPECT_EQ(redirection().getState(), Redirect::InProgress);
    screen->refreshTimerTicked();
    EXPECT_FALSE(visible("redirectInProgressActionBar"));
    EXPECT_FALSE(visible("callProgressActionBar"));
    // Carol's phone answers at once.
    EXPECT_FALSE(Call::test::awaitEvent(carol, "CALL_ESTABLISHED").empty()) << carol.program.output();
    EXPECT_NE(kamailio.output().find("got INVITE from 127.0.0.1:" + std::to_string(bob.sip_port())), std::string::npos)
        << "the registrar relays bob's INVITE to carol\n"
        << kamailio.output();
    EXPECT_TRUE(qor::message_loop::run_until([&] { return redirection().getState() == Redirect::Succeeded; }, 15000))
        << bob.program.output() << carol.program.output();
    EXPECT_TRUE(qor::message_loop::run_until([&] { return State::isTerminal(toBob->state()); }, 10000))
        << "the account hangs up a transferred call";
}

TEST_F(CallTransfersPeers, ABlindTransferCancelledBringsTheMainBarBackAndResumesTheCall)
{
    Call::Base* toBob = dial("bob");
    ASSERT_NE(toBob, nullptr) << bob.program.output();
    show(*toBob);
    click("transferCallButton");
    ASSERT_EQ(redirection().getState(), Redirect::SourceAssigned);
    ASSERT_TRUE(held(*toBob, Call::HoldStates::held)) << bob.program.output();
    qor::message_loop::run_for(300);
    screen->refreshTimerTicked();
    click("cancelRedirect");
    EXPECT_EQ(redirection().getState(), Redirect::Cancelled);
    EXPECT_TRUE(visible("callProgressActionBar"));
    EXPECT_FALSE(visible("redirectInProgressActionBar"));
    EXPECT_TRUE(held(*toBob, Call::HoldStates::active)) << "resumed\n" << bob.program.output();
    EXPECT_EQ(toBob->state(), State::Established);
}

TEST_F(CallTransfersPeers, AttendWithTwoCallsTransfersBobToTheTargetAtOnceAndNoBarShowsMeanwhile)
{
    // Once the transfer succeeds the engine ends the replaced leg itself.
    qor::test::peer dave{qor::test::sipp_scenario(folder, "uas", Call::test::replacedLegTarget(true), 2)};
    QOR_START_PEER(dave);
    Call::Base* toBob = dial("bob");
    ASSERT_NE(toBob, nullptr) << bob.program.output();
    Call::Base* toDave = dial("dave", dave.port());
    ASSERT_NE(toDave, nullptr) << dave.output();
    show(*toBob);
    // Bob's transfer to the target is quick: the screen is looked at before the engine runs again.
    click("attendedTransferCallButton", false);
    EXPECT_EQ(redirection().getType(), RedirectType::AttendedTransfer);
    EXPECT_EQ(redirection().getState(), Redirect::InProgress) << "no menu for two calls";
    EXPECT_EQ(redirection().getSource(), toBob->event());
    EXPECT_EQ(redirection().getTarget(), toDave->event());
    for (const char* bar :
         {"callProgressActionBar", "redirectInProgressActionBar", "conferencingActionBar", "transferOfferedActionBar"})
        EXPECT_FALSE(visible(bar)) << bar;
    EXPECT_TRUE(qor::message_loop::run_until([&] { return redirection().getState() == Redirect::Succeeded; }, 15000))
        << bob.program.output() << dave.output();
    EXPECT_TRUE(qor::message_loop::run_until([&] { return State::isTerminal(toBob->state()); }, 10000));
    EXPECT_TRUE(qor::message_loop::run_until([&] { return State::isTerminal(toDave->state()); }, 10000))
        << dave.output();
    Sip::Test::expectPassed(dave, folder, "uas");
}

TEST_F(CallTransfersPeers, AddCallThenMergeMakesAConferenceOfTwoWithADiscEachAndTheAudioOfBoth)
{
    Call::Base* toBob = nullptr;
    Call::Base* toCarol = nullptr;
    ASSERT_NO_FATAL_FAILURE(merge(toBob, toCarol));
    ConferenceCallActionWidget* widget = screen->findChild<ConferenceCallActionWidget*>();
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->participants().size(), 2) << "a disc for each party";
    // Both parties' audio reaches the conference.
    Softphone::Instance::Calls& calls = *root->calls;
    EXPECT_TRUE(qor::message_loop::run_until(
        [&] { return calls.incomingEnergy(toBob->event()) > 0.01 && calls.incomingEnergy(toCarol->event()) > 0.01; },
        10000))
        << calls.incomingEnergy(toBob->event()) << " " << calls.incomingEnergy(toCarol->event());
}

TEST_F(CallTransfersPeers, SplitTakesBobOutOfTheConferenceAndLeavesTheScreenOnCarol)
{
    Call::Base* toBob = nullptr;
    Call::Base* toCarol = nullptr;
    ASSERT_NO_FATAL_FAILURE(merge(toBob, toCarol));
    const qor::string conference = screen->callGroupId();
    click("splitCallButton");
    QMenu* menu = screen->findChild<QWidget*>("splitCallButton")->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    for (QAction* action : menu->actions())
        if (action->data().toString() == QString::number(toBob->event()->eventId()))
            action->trigger();
    qor::message_loop::run_for(300);
    EXPECT_NE(root->calls->conferences->groupOf(toBob->event()), conference) << "bob in a group of his own";
    EXPECT_EQ(root->calls->conferences->groupOf(toCarol->event()), conference);
    EXPECT_EQ(screen->callGroupId(), conference) << "the screen stays on the rest";
    EXPECT_EQ(toBob->state(), State::Established);
    EXPECT_EQ(toCarol->state(), State::Established);
}
} // namespace
