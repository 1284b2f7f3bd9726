// The full call screen as a person sees it, under Xvfb at 1280x800 with the application's style sheet over the
// embedded theme: an incoming ringing call, an established call with every bar its state allows, a conference of
// three with the loudest party highlighted, the redirect bar of an attended transfer, the warning of a computer
// without a microphone and the collapsed form of the panel; each grabbed and compared by ImageMagick with its
// committed reference ("--update-reference" writes them anew).
#include "CallScreensTestSupport.h"
#include "ScreenshotTestSupport.h"

#include "Call/Call_RedirectionManager.h"
#include "Context/Softphone_Context.h"

#include "CallScreens/CallProgressScreen.h"
#include "CallScreens/ConferenceCallActionWidget.h"
#include "MainWindow/TabView.h"

#include <gtest/gtest.h>

#include <QSize>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace
{
namespace State = Call::State;
using softphone_test::CallScreenEngine;
using softphone_test::ScreenCall;

// The whole display, and the narrower detail side of the collapsed panel.
const QSize kFull(1280, 800);
const QSize kCollapsed(560, 800);

// The calls of one shot and the screen that shows them.
struct Scene
{
    // A call of the shot in that state, begun that many seconds ago, with the party's voice at that level.
    ScreenCall& call(const char* party, const char* group, const char* name, double ago, double voice = 0,
                     State::Type state = State::Established)
    {
        ScreenCall& made = engine.hold(party, group, state, name, ago);
        made.incoming = voice;
        made.outgoing = voice / 2;
        calls.push_back(&made);
        return made;
    }
    // The screen shows the group, the engine's active one, at the display's height.
    void show(const char* group)
    {
        softphone_test::syncWalks(engine.sdk.calls());
        ASSERT_TRUE(engine.sdk.calls().setActiveGroup(group));
        screen.configureForCallGroup(group);
        screen.adaptToScreenHeight(800);
    }

    CallScreenEngine& engine;
    CallProgressScreen& screen;
    std::vector<ScreenCall*> calls;
};

struct Shot
{
    std::string name;
    QSize size;
    // Makes the shot's calls, in groups of its own, and readies the screen once it shows them.
    std::function<void(Scene& scene)> arrange;
};

const std::vector<Shot> shots = {
    {"CallProgressScreen_incoming.png", kFull,
     [](Scene& scene) {
         scene.call("sip:anna@example.com", "ringing", "Anna Bell", 0, 0, State::IncomingRinging);
         scene.show("ringing");
     }},
    {"CallProgressScreen_established.png", kFull,
     [](Scene& scene) {
         scene.call("sip:bob@example.com", "talking", "Bob Stone", 65, 0.5);
         // A second group gives the merge button.
         scene.call("sip:carl@example.com", "waiting", "Carl Dunn", 30);
         scene.show("talking");
     }},
    {"CallProgressScreen_conference.png", kFull,
     [](Scene& scene) {
         scene.call("sip:anna@example.com", "conference", "Anna Bell", 300, 0.1);
         scene.call("sip:carl@example.com", "conference", "Carl Dunn", 200, 0.7);
         scene.call("sip:dora@example.com", "conference", "Dora Ehm", 100, 0.2);
         scene.show("conference");
         ASSERT_NE(scene.screen.conferenceWidget(), nullptr);
         scene.screen.conferenceWidget()->callEnergyBarRefreshTimerTicked();
     }},
    {"CallProgressScreen_transfer.png", kFull,
     [](Scene& scene) {
         ScreenCall& source = scene.call("sip:anna@example.com", "source", "Anna Bell", 90, 0.3);
         ScreenCall& target = scene.call("sip:carl@example.com", "target", "Carl Dunn", 20);
         Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
         redirection.setAttendedTransferSource(source.event());
         redirection.setAttendedTransferTarget(target.event());
         scene.show("source");
     }},
    {"CallProgressScreen_no_microphone.png", kFull,
     [](Scene& scene) {
         scene.engine.controller->devices.devices = {};
         scene.call("sip:bob@example.com", "unheard", "Bob Stone", 65, 0.5);
         scene.show("unheard");
     }},
    {"CallProgressScreen_collapsed.png", kCollapsed,
     [](Scene& scene) {
         scene.call("sip:bob@example.com", "collapsed", "Bob Stone", 65, 0.5);
         scene.show("collapsed");
         scene.screen.onCollapsedPanel(TabView::ListOnly);
     }},
};

// The child side: a display of Xvfb and, on it, a call screen per shot over the scripted engine (a microphone listed
// unless the shot removes it), grabbed into the folder the variable names; each shot's calls end before the next.
TEST(CallProgressScreenScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the call screen's screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    CallScreenEngine engine;
    Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
    QTimer timer;
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.name);
        engine.controller->devices.devices = {
            softphone_test::soundDevice("sink.a", "Speakers", Softphone::AudioDevice::CanPlay),
            softphone_test::soundDevice("source.m", "Microphone", Softphone::AudioDevice::CanRecord)};
        redirection.attach(&engine.sdk.calls());
        CallProgressScreen screen(&timer);
        Scene scene{engine, screen, {}};
        shot.arrange(scene);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        EXPECT_TRUE(probe.grab(screen, shot.name, shot.size));
        redirection.attach(nullptr);
        for (ScreenCall* call : scene.calls)
            call->current = State::Terminated;
    }
}

TEST(CallProgressScreenScreenshot, TheCallScreenLooksAsTheCommittedReferences)
{
    softphone_test::expectShotsLikeReferences("CallProgressScreenScreenshotProbe", softphone_test::namesOf(shots));
}
} // namespace
