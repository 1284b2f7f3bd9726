/*
 * Keeps the id of the group a call window shows and carries out that group's hold, recording and
 * joining through the SDK. Configuring stores the id, lets the derived class build a single-call
 * or conference view, and then refreshes it. The timer and the engine's events lead to the same
 * virtual refresh, which reads the current state again instead of trusting what an event carried.
 * Calls are looked up by id on each use, so a group that has gone yields null or false.
 */
#include "CallScreens/CallProgressBase.h"

#include "DesktopApplication/DesktopApplication.h"
#include "EngineBridge/ApplicationInterface.h"
#include "Utils/CallManager/CallManager.h"
#include "Utils/CallUtils.h"
#include "Utils/GuiTranslate.h"

// Qt's "slots" keyword is a name in the engine's headers, which come after Qt's here.
#pragma push_macro("slots")
#undef slots
#include "Call/Call_State.h"
#include "Interface/Softphone_Implementation.h"
#include "Softphone/Softphone_UniqueId.h"
#pragma pop_macro("slots")

#include <QTimer>

namespace
{
using Conferences = Softphone::Instance::Calls::Conferences;

// Checks the whole chain down to the conferences, so callers may use calls->conferences after one
// null test.
Softphone::Instance::Calls* sdkCalls()
{
    Softphone::Instance* sdk = Softphone::Implementation::instance();
    return sdk && sdk->calls && sdk->calls->conferences ? sdk->calls.get() : nullptr;
}

// Whether the engine still holds the call and it has not ended.
bool isLive(Softphone::Instance::Calls& calls, const Call::CallEventPointer& call)
{
    // The order matters: the state is asked only for a call the engine still holds.
    return calls.exists(call) && !Call::State::isTerminal(calls.state(call));
}
} // namespace

CallProgressBase::CallProgressBase(QTimer* refreshTimer, QWidget* parent) : QWidget(parent), mRefreshTimer(refreshTimer)
{
    // Without a timer the window still refreshes on configuration and on engine events.
    if (mRefreshTimer)
        connect(mRefreshTimer, &QTimer::timeout, this, &CallProgressBase::refreshTimerTicked);
}

CallProgressBase::~CallProgressBase() = default;

void CallProgressBase::configureForCallGroup(const qor::string& callGroupId)
{
    // Stored first, because the view builders and the refresh below read the id back through
    // callGroupId(). An empty id also goes on to the call manager, which is how a window that
    // clears itself stops naming a visible group.
    mCallGroupId = callGroupId;
    if (DesktopApplication* application = DesktopApplication::instance())
        application->callManager()->setVisibleCallGroupId(mCallGroupId);
    const qor::array<CallEventPointer> members = CallUtils::callsInGroup(mCallGroupId);
    if (members.empty())
        return;
    // The view has to exist before the refresh that fills it in.
    if (members.size() == 1)
        configureForSingleCall(members[0]);
    else
        configureForConference();
    refreshTimerTicked();
    updateAudioDeviceWarning();
}

qor::string CallProgressBase::callGroupId() const
{
    return mCallGroupId;
}

CallProgressBase::CallEventPointer CallProgressBase::activeCallEvent() const
{
    Softphone::Instance::Calls* calls = sdkCalls();
    if (!calls || !calls->conferences->groups().contains(mCallGroupId))
        return {};
    const qor::array<CallEventPointer> members = calls->conferences->calls(mCallGroupId);
    return members.empty() ? CallEventPointer() : members[0];
}

bool CallProgressBase::isCallGroupHeld() const
{
    const CallEventPointer call = activeCallEvent();
    Softphone::Instance::Calls* calls = sdkCalls();
    if (!call || !calls)
        return false;
    const Call::HoldStates states = calls->holdState(call);
    return states.local == Call::HoldStates::held || states.remote == Call::HoldStates::held;
}

bool CallProgressBase::toggleHold()
{
    // Read before anything changes, since the old state decides the direction and is also the
    // result. A single call on hold gives true, is sent hold(false), and its group becomes active.
    const bool held = isCallGroupHeld();
    Softphone::Instance::Calls* calls = sdkCalls();
    if (!calls)
        return false;
    Conferences& conferences = *calls->conferences;
    const qor::array<CallEventPointer> members = conferences.calls(mCallGroupId);
    // Also covers an empty group: the loop does nothing and held is false.
    if (members.size() < 2) {
        for (const CallEventPointer& call : members)
            if (isLive(*calls, call))
                calls->hold(call, !held);
        if (held)
            conferences.setActiveGroup(mCallGroupId);
        return held;
    }
    // A conference is held by leaving no group active, and resumed by making it the active one.
    const qor::optional<qor::string> active = conferences.activeGroup();
    // With group A active, toggling A leaves no group active; toggling B makes B active.
    if (active.has_value() && *active == mCallGroupId)
        conferences.setActiveGroup({});
    else
        conferences.setActiveGroup(mCallGroupId);
    return held;
}

bool CallProgressBase::toggleRecording()
{
    const CallEventPointer call = activeCallEvent();
    Softphone::Instance::Calls* calls = sdkCalls();
    if (!call || !calls || !calls->exists(call))
        return false;
    // State 1 means recording and requests a stop; any other value requests a start.
    calls->setGroupRecording(call, calls->recordingStatus(call).state != 1);
    return true;
}

qor::string CallProgressBase::joinCallsIntoConference()
{
    Softphone::Instance::Calls* calls = sdkCalls();
    if (!calls)
        return {};
    Conferences& conferences = *calls->conferences;
    const qor::array_set<qor::string> groups = conferences.groups();
    if (groups.size() < 2)
        return {};
    qor::string target;
    // With groups A (one call), B (two) and C (one), B becomes the target, and the calls of A and
    // C move into it. A new id is made only when no group has two calls.
    for (const qor::string& id : groups)
        if (conferences.calls(id).size() > 1) {
            target = id;
            break;
        }
    if (target.empty()) {
        qor::string suffix("confcall");
        suffix.append(Softphone::makeUniqueId(10));
        target = conferences.makeGroupId(suffix);
    }
    for (const qor::string& id : groups) {
        if (id == target)
            continue;
        // Ended calls stay where they are, so they don't turn up as members of the conference.
        for (const CallEventPointer& call : conferences.calls(id))
            if (!Call::State::isTerminal(calls->state(call)))
                conferences.move(call, target);
    }
    return target;
}

bool CallProgressBase::showsCallOf(const CallEventPointer& call) const
{
    Softphone::Instance::Calls* calls = sdkCalls();
    return calls && calls->conferences->groupOf(call) == mCallGroupId;
}

void CallProgressBase::stateChangedForCall(Call::State::Type, const CallEventPointer& call)
{
    if (showsCallOf(call))
        refreshTimerTicked();
}

void CallProgressBase::onCallHoldStateChanged(Call::HoldStates, const CallEventPointer& call)
{
    if (showsCallOf(call))
        refreshTimerTicked();
}

void CallProgressBase::onRedirectStateChanged(Call::Redirection::RedirectType, Call::Redirection::RedirectState)
{
    // The event names no call, so it can't be filtered by group as the state and hold events are.
    refreshTimerTicked();
}

void CallProgressBase::onAudioDevicesChanged(const Softphone::AudioDeviceSnapshot&)
{
    updateAudioDeviceWarning();
}

void CallProgressBase::onMuteChanged(bool muted, Softphone::Microphone::Type)
{
    if (Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance())
        application->showNotificationBar(GuiTranslate::translate(muted ? "mic_muted" : "mic_unmuted"), 1, 3000, false,
                                         1, true);
}

void CallProgressBase::on_holdCallButton_clicked() {}

void CallProgressBase::on_endCallButton_clicked() {}
