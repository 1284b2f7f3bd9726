// Questions about the engine's calls and groups, the texts shown for them, and a few actions on all of them.
#pragma once

#include <QString>

#ifndef Q_MOC_RUN
#include "Call/Call_Base.h"
#include "Call/Call_State.h"
#include "core/qor_array.h"
#include "core/qor_string.h"
#endif

#include <cstdint>
#include <utility>

class QWidget;

// Each function asks the running SDK (and, for a few counts, the engine's call repository) afresh and keeps nothing;
// without a running SDK the answers are empty, false or 0 and the actions do nothing. Walking the groups means the
// SDK's group ids in its order and, within each, the SDK's calls of the group. Main thread, where the engine runs.
namespace CallUtils
{
using CallEventPointer = Call::CallEventPointer;

Call::State::Type callState(const CallEventPointer& call);
// Active: not in a terminal state.
bool hasActiveCall();
bool hasActiveCallInGroup(const qor::string& group);
bool hasEstablishedCall();
// IncomingTrying or IncomingRinging.
bool hasIncomingRingingCall();
// Trying or Ringing.
bool hasOutgoingRingingCall();
// A call of the conversation stream that is Ringing, IncomingRinging or Established.
bool hasLiveCallInStream(const qor::string& streamKey);
// The first group with an active call; empty when none.
qor::string activeCallGroupId();
int32_t activeCallGroupCount();
qor::string callGroupIdOf(const CallEventPointer& call);
// Each call once, ordered by the address of its event.
qor::array<CallEventPointer> callsInGroup(const qor::string& group);
qor::array<CallEventPointer> activeCalls();
// Counted in the engine's call repository.
int32_t activeCallCountInGroup(const qor::string& group);
// Null for an unknown or empty group.
CallEventPointer firstCallOfGroup(const qor::string& group);
CallEventPointer activeCallById(int32_t eventId);
// The call a headset or call control acts on: the first ringing-in call, else the first one being placed, else the
// first connected one; null when none.
CallEventPointer callToActOn(const qor::string& group);
bool isConference(const qor::string& group);
bool isCallOnHold(const CallEventPointer& call);
// (local, remote): a single call's own; a conference (1, 1) while it is the engine's active group, else (3, 0); (0, 0)
// for an unknown or empty group.
std::pair<int32_t, int32_t> groupHoldStates(const qor::string& group);
bool isGroupOnHold(const qor::string& group);
// The active account forwards calls by its properties, else the global "forwardingEnabled" with a number.
bool isCallForwardingActive();
// "incomingCallDisplayMode" is "all" or "notification".
bool showsIncomingCallNotification();

// The translated state key; "!!!" for a value outside the states.
QString callStateText(int32_t state);
// The status line of a call screen: progress, transfer, hold, or the time since the answer.
QString callStatusText(const CallEventPointer& call);
// The translated result key of a finished call; empty for a result without one.
QString callResultText(int32_t result, const qor::string& errorCode);
// For a transferred call: the target's display name as the contacts give it, or the plain "transferred_call".
QString transferredCallText(const CallEventPointer& call);
// The event's "Diversion" while the call's account allows the header; else empty.
QString diversionText(const CallEventPointer& call);
// Up to two first characters of the Established calls' names, else "C" and the group's index.
QString callGroupInitials(const qor::string& group);
// The display names of the group's Established calls, joined by ", ".
QString callGroupNames(const qor::string& group);

// Closes every terminal call, logging each and then the count.
void closeAllTerminalCalls(const qor::string& reason);
// Hangs up Trying, Ringing and Established calls and rejects IncomingTrying and IncomingRinging ones.
void hangUpAllCalls(const qor::string& reason);
// Dials the pickup address of a call ringing at the busy-lamp entity of the first account, then raises the main
// window; without any account it warns in a box over the parent.
void pickUpBlfCall(const qor::string& entity, QWidget* parent);
} // namespace CallUtils

namespace Softphone::Gui
{
// The key is the conversation of a call in a conference that runs now (a group of more than one call).
bool isConferenceStream(const qor::string& streamKey);
} // namespace Softphone::Gui
