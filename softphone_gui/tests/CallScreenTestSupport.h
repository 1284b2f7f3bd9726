// What the call screens' tests share: scripted calls with an energy and a recording state of the test's, held by the
// SDK root of the engine's test kit, under an offscreen application and a main window.
#pragma once

#include "Interface_TestEngine.h"

#include "Call/Call_RedirectionManager.h"
#include "Context/Softphone_Context.h"
#include "EngineBridge/SoftphoneDelegate.h"

#include "MainWindow/MainApplicationScreen.h"
#include "SoftphoneGuiTestSupport.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <string>
#include <vector>

namespace softphone_test
{
// A scripted call whose incoming energy and recording state the test sets.
class ScreenCall final : public Call::test::ScriptedCall
{
public:
    using ScriptedCall::ScriptedCall;

    double incomingEnergy() const override { return energy; }
    Call::RecordingState recordingState() const override { return {recording, 0}; }

    double energy = 0;
    int32_t recording = 0;
};

// The scripted engine with its redirect flow attached to the calls, the main window and a refresh timer; the calls
// are made by `call` and reported with `report`. Main thread.
class CallScreenTest : public ::testing::Test
{
protected:
    CallScreenTest() { redirection().attach(&sdk.calls()); }
    ~CallScreenTest() override { redirection().attach(nullptr); }

    // A call of account a1 to the party in the group, its display name `name`.
    ScreenCall& call(const char* name, const char* group, Call::State::Type state = Call::State::Established)
    {
        const std::string party = "sip:" + std::to_string(++mParties) + "@example.com";
        Call::CallEventPointer event = Softphone::test::callEvent(party.c_str(), group);
        event->remoteUsers[0].displayName = name;
        ScreenCall* made = sdk.hold(new ScreenCall(event, "a1", state));
        mCalls.push_back(made);
        syncWalks();
        return *made;
    }
    // The test repository's walks (which the redirect flow's options count) follow the engine's own groups.
    void syncWalks()
    {
        Call::test::TestRepository& calls = sdk.calls();
        calls.groups.assign(size_t(calls.Call::Repository::groupCount()), {});
        for (int32_t group = 0; group < int32_t(calls.groups.size()); ++group)
            for (int32_t at = 0; at < calls.Call::Repository::callCount(group); ++at)
                calls.groups[size_t(group)].push_back(calls.Call::Repository::callAt(group, at));
    }
    // Every call made so far ends unannounced, and the redirect flow starts afresh.
    void endAll()
    {
        for (ScreenCall* made : mCalls)
            made->current = Call::State::Terminated;
        redirection().attach(nullptr);
        redirection().attach(&sdk.calls());
    }
    // The call's new state, told to the delegates as the engine tells it.
    void report(ScreenCall& call, Call::State::Type state)
    {
        call.current = state;
        SoftphoneDelegate::instance().onCallStateChanged(call.event(), state);
    }
    static Call::Redirection::Manager& redirection() { return Softphone::Context::redirectionManager(); }
    Softphone::Instance::Calls::Conferences& conferences() { return *sdk.root->calls->conferences; }

    OffscreenApplication offscreen;
    Softphone::test::SdkEngine sdk;
    MainApplicationScreen mainWindow;
    QTimer timer;

private:
    int mParties = 0;
    std::vector<ScreenCall*> mCalls;
};
} // namespace softphone_test
