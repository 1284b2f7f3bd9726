// The call rules that need a view of all calls: reactions to the calls' notifications, the call limit, paging
// auto-answer, conference hold, attended-transfer links and the redirect to an alternative service.
#include "Call/Call_Dummy.h"
#include "Call/Call_Handler.h"
#include "Call/Call_Observers.h"
#include "Call/Call_Repository.h"
#include "EventHistory/EventHistory_Event.h"
#include "Logging/Logging_Facility.h"
#include "Softphone/Softphone_Tracking.h"
#include "Tones/ToneGenerator_Base.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_integer_text.h"
#include "core/qor_time_platform.h"
#include "rtp/Rtp_NetworkZrtp.h"

#include <cmath>
#include <utility>

namespace Call
{
using hidden::callAll;
using Softphone::EventHistory::CallEvent;

namespace
{
// A chain of redirects to alternative services stops after this many.
constexpr int32_t maxAlternativeRedirects = 5;
constexpr qor::array_const_ref<char> redirectsAttribute = "alternativeSourceRedirects";
// The rate of the tone an early session plays to the caller.
constexpr int32_t ringBackRate = 8000;
} // namespace

// A handler, when there is one, decides on the switch, so mActiveGroup need not have changed when
// this returns. Without one the repository sets the group itself.
void Repository::activateGroup(qor::array_const_ref<char> groupId)
{
    if (CallHandler* handler = mEnvironment.callHandler())
        handler->setActiveGroup(groupId);
    else
        setActiveGroup(groupId);
}

// Without a handler the call is looked up by its event, and an event whose call is no longer found
// is ignored.
void Repository::hangUpThroughHandler(const CallEventPointer& event, qor::array_const_ref<char> reason)
{
    if (CallHandler* handler = mEnvironment.callHandler())
        handler->hangupCall(event, reason);
    else if (Base* call = find(*event))
        call->hangup(reason);
}

// Makes room for one more established call by hanging up at most one. With a limit of 2 and two
// calls established, 2 < 2 fails and the first established call found in group order is ended.
void Repository::enforceMaxCalls()
{
    int32_t limit = mEnvironment.integer("maxNumberOfConcurrentCalls", 0);
    // An unset or zero preference means no limit for a business installation and a single call for
    // the others.
    if (limit == 0) {
        if (mEnvironment.isOn("isBusiness"))
            return;
        limit = 1;
    }
    if (establishedCallCount() < limit)
        return;
    for (const auto& [id, entry] : mGroups)
        for (const Base* call : entry.group->members())
            if (call->state() == State::Established) {
                // The event pointer is copied so that it outlives the call. Returning straight
                // after the hang-up also keeps the loops from going on over groups that the
                // hang-up may have changed.
                const CallEventPointer event = call->event();
                hangUpThroughHandler(event, "Hangup due to max call limit reached");
                return;
            }
}

bool Repository::acceptIncoming(const CallEventPointer& event, const DesiredMedia& media)
{
    if (!event || !find(*event))
        return false;
    enforceMaxCalls();
    // The call is looked up a second time because enforcing the limit hangs up a call and can
    // change the repository; the earlier result must not be reused.
    Base* call = find(*event);
    if (!call)
        return false;
    // The call to group with may have ended since it was chosen, so it is passed on only while it
    // can still be found.
    const CallEventPointer with = call->groupWith && find(*call->groupWith) ? call->groupWith : CallEventPointer();
    if (!call->acceptIncoming(media, with))
        return false;
    activateGroup(groupIdOf(*event));
    return true;
}

bool Repository::attemptAutoAnswerForPaging(Base& call)
{
    // The deadline is in Unix seconds and 0 means that no automatic answer is due. With a deadline
    // of 1000, a check at 999 declines and one at 1000 goes on, provided the call still rings.
    const int64_t deadline = call.autoAnswerDeadline();
    if (deadline == 0 || int64_t(qor::time::unix_seconds_now()) < deadline || call.state() != State::IncomingRinging)
        return false;
    const qor::stable_string mode = mEnvironment.preference("pgMode");
    // An empty preference counts as "always". "idle" answers only while the application is not
    // active, and any other value turns the automatic answer off.
    const bool always = mode.empty() || mode == qor::array_const_ref<char>("always");
    if (!always && !(mode == qor::array_const_ref<char>("idle") && !mEnvironment.isApplicationActive()))
        return false;
    const qor::string device = mEnvironment.pagingAudioDevice(call.accountId());
    Logging::log(qor::formatted("Repository::attemptAutoAnswerForPaging, set audio device to: %{}", device));
    // The route is set before the call is accepted, so that its audio starts on the paging device.
    mEnvironment.setAudioRoute(device);
    Logging::log("acceptIncomingCall from autoAnswer\n");
    const CallEventPointer event = call.event();
    if (CallHandler* handler = mEnvironment.callHandler())
        handler->acceptIncomingWithVideoChoice(event, 0);
    else
        acceptIncoming(event, DesiredMedia{});
    // True means that the answer was requested; the outcome of accepting is not passed on.
    return true;
}

void Repository::holdCall(const CallEvent& event)
{
    Base* call = find(event);
    if (!call)
        return;
    // A call already held locally only has its hold applied again; the active group stays as it
    // is.
    if (call->holdStates().local == HoldStates::held) {
        call->holdWithMusic(mEnvironment);
        return;
    }
    const qor::string group = groupIdOf(event);
    // Holding the only call of the active group leaves no active group. In a conference of two or
    // more the group stays active while this one member is held.
    if (!group.empty() && group == mActiveGroup && groupCallCount(group) == 1)
        activateGroup({});
    call->holdWithMusic(mEnvironment);
    logDump();
}

void Repository::unholdCall(const CallEvent& event)
{
    Base* call = find(event);
    if (!call || call->holdStates().local != HoldStates::held)
        return;
    call->unhold();
    const qor::string group = groupIdOf(event);
    // Only a group with a single call becomes active on unhold. Resuming one member of a
    // conference does not switch the active group.
    if (groupCallCount(group) == 1)
        activateGroup(group);
}

bool Repository::transferAttended(const CallEventPointer& source, const CallEventPointer& target)
{
    Base* from = source ? find(*source) : nullptr;
    Base* to = target ? find(*target) : nullptr;
    if (!from || !to)
        return false;
    // The calls are linked both ways before the transfer starts, so that transferResult can find
    // the target from the source. The links are cleared there or in unlinkEnded.
    to->transferSource = source;
    from->transferTarget = target;
    qor::string direction;
    if (!mEnvironment.accountProperty(from->accountId(), "attTransferReferDirection", direction))
        return false;
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message("Attended Transfer")
            .attribute("Refer Direction", direction)
            .attribute("Source Call", from->callId())
            .attribute("Target Call", to->callId());
    // The account decides which side sends the request: "target" lets the target call transfer to
    // the source, and every other value lets the source call do it.
    return direction == qor::array_const_ref<char>("target") ? to->transferAttended(*from)
                                                             : from->transferAttended(*to);
}

CallEventPointer Repository::acceptTransferOffer(const CallEventPointer& event, const DesiredMedia& media)
{
    // A null event is served by the dummy call, so the code below needs no separate null case.
    Base& offering = event ? findOrDummy(*event) : dummyCall();
    qor::auto_ptr<Base> made = offering.acceptTransferOffer(HoldStates::active, media);
    if (!made || !made->event())
        return {};
    // The event is kept before the call is moved into the repository, because `made` no longer
    // holds it afterwards.
    const CallEventPointer offered = made->event();
    offering.offeredCall = offered;
    made->offeringCall = offering.event();
    // Whether the offering call was in the active group is settled before the new call is added,
    // since adding may alter the groups. Only then does the new call's group take over as the
    // active one.
    const bool wasActive = event && !mActiveGroup.empty() && groupIdOf(*event) == mActiveGroup;
    add(std::move(made));
    if (wasActive)
        activateGroup(groupIdOf(*offered));
    return offered;
}

// "norec" overrides both requests to record, and a nonzero recording state is left alone, so a
// repeated Established notification does not start a second recording. The recording covers the
// call's whole group.
void Repository::recordIfAsked(Base& call)
{
    if (mEnvironment.isOn("norec") || call.recordingState().state != 0)
        return;
    const bool asked = mEnvironment.isOn("recordAllCalls") ||
                       call.event()->attributes.text("autoCallRecording") == qor::array_const_ref<char>("1");
    Recorder::Factory* factory = mEnvironment.recorderFactory();
    if (asked && factory)
        startGroupRecording(groupIdOf(*call.event()), *factory, mEnvironment.isOn("recordMultichannel"));
}

// Each link is cleared on both of its calls.
void Repository::unlinkEnded(Base& call, State::Type state)
{
    // Yields null for an empty link as well as for a partner that is no longer live, so only this
    // call's own side is cleared then.
    const auto other = [this](const CallEventPointer& event) { return event ? live(*event) : nullptr; };
    if (State::isTerminal(state)) {
        if (Base* source = other(call.transferSource))
            source->transferTarget = {};
        call.transferSource = {};
        if (Base* target = other(call.transferTarget))
            target->transferSource = {};
        call.transferTarget = {};
        if (Base* offered = other(call.offeredCall))
            offered->offeringCall = {};
        call.offeredCall = {};
    }
    // An offered call gives up its link to the offering call once it is established, while
    // transfer links last until a call ends or the transfer reports its result.
    if ((state == State::Established || State::isTerminal(state)) && call.offeringCall) {
        if (Base* offering = other(call.offeringCall))
            offering->offeredCall = {};
        call.offeringCall = {};
    }
}

// When one live call is left in a group that is not active, that call is put on hold. For example,
// if two of three conference calls end while another group is active, the third is held.
void Repository::holdLastOfInactiveConference(Base& call)
{
    const qor::string group = groupIdOf(*call.event());
    if (group.empty())
        return;
    // An active group down to its last call is deactivated first. The next check reads
    // mActiveGroup afresh, so the call is held at once if the deactivation has already taken
    // effect.
    if (group == mActiveGroup && groupCallCount(group) == 1)
        activateGroup({});
    if (group == mActiveGroup || groupLiveCallCount(group) != 1)
        return;
    Logging::log("putting last remaining call in inactive conference on hold\n");
    // The loop runs over a copy of the members, so a hold that changes the group cannot invalidate
    // it. A live count of 1 above implies that the group exists.
    for (Base* member : std::vector<Base*>(mGroups.find(qor::array_const_ref<char>(group))->second.group->members()))
        if (hasLiveCall(*member))
            member->holdWithMusic(mEnvironment);
}

void Repository::countEnded(const Base& call)
{
    const CallEventPointer& event = call.event();
    // The agent is updated for calls that were never established too; only the statistics below
    // need an established call.
    mEnvironment.updateAgent(event->accountId);
    if (!call.wasEstablished())
        return;
    const double seconds = event->getCallDuration();
    const auto timing = [](const char* what, double milliseconds) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(
                QOR_LOCATION, {}, Softphone::Tracking::Incident::code(Softphone::Tracking::Incident::Timing));
            log.entry)
            log.attribute("timing", what).attribute_formatted("time", "%{d}", int64_t(std::trunc(milliseconds)));
    };
    timing("callDuration", seconds * 1000);
    if (const double recorded = call.recordingState().duration; recorded > 0)
        timing("recDuration", recorded * 1000);
    const auto add = [this](const char* key, int64_t amount) {
        mEnvironment.setPreference(key, qor::to_string(int64_t(mEnvironment.integer(key, 0)) + amount));
    };
    // The stored totals count whole seconds, dropping the fraction for each call. A call of 61.5
    // seconds logs 61500 milliseconds and adds 61 to both talk times.
    const int64_t whole = int64_t(seconds);
    add("thisMonthTalkTimeInSeconds", whole);
    add("totalTalkTimeInSeconds", whole);
    add("thisMonthCallCount", 1);
    add("totalCallCount", 1);
}

void Repository::redirectToAlternativeService(Base& call)
{
    // The action and then the event are copied out before the hang-up and the removal, and the
    // call itself is not used after that.
    const qor::string action = call.dialAction();
    if (action.empty())
        return;
    const CallEventPointer event = call.event();
    hangUpThroughHandler(event, "Call redirected to alternate service");
    remove(*event);
    mEnvironment.deleteEvent(event);
    int32_t redirects = 0;
    // A missing or unreadable count means that this is the first redirect.
    if (!qor::parse_int32(redirects, event->attributes.text(redirectsAttribute)))
        redirects = 0;
    CallHandler* handler = mEnvironment.callHandler();
    // The old call is gone by now even if no new one follows. A count of 4 still places a call,
    // whose event carries 5; if that one is redirected as well, the chain stops.
    if (redirects >= maxAlternativeRedirects || !handler)
        return;
    // The new call gets its own event, because the old one has just been deleted. The raised count
    // travels with it.
    CallEventPointer copy(event->clone());
    copy->attributes.setText(redirectsAttribute, qor::to_string(redirects + 1));
    DialActionMap actions;
    actions[qor::string()] = action;
    handler->callWithDialActions(std::move(copy), std::move(actions));
}

void Repository::stateChanged(const CallEventPointer& event)
{
    // The morgue is searched too, so a call that is no longer live still gets its final
    // accounting, though none of the reactions reserved for live calls.
    Base* call = findIncludingMorgue(*event);
    if (!call)
        return;
    const bool isLive = live(*event) != nullptr;
    // The state is read once. The automatic answer below may change it, but this pass goes on with
    // the value it started with.
    const State::Type state = call->state();
    if (isLive) {
        // The callback is set again before the reactions, so that a state change they cause finds
        // it in place.
        call->armStateChange(qor::make_fun_message(
            QOR_LOCATION, qor::callback<void(const CallEventPointer&)>(this, &Repository::stateChanged), event));
        attemptAutoAnswerForPaging(*call);
        if (state == State::Established)
            recordIfAsked(*call);
        // Links are cleared before the conference check, whose hold may cause further
        // notifications.
        unlinkEnded(*call, state);
        if (State::isTerminal(state))
            holdLastOfInactiveConference(*call);
    }
    // Only Terminated is counted; the other terminal states add nothing to the statistics.
    if (state == State::Terminated)
        countEnded(*call);
    // A redirect ends the pass early: the state observers are not told and no "callEnd" entry is
    // written.
    if (state == State::RedirectedToAlternativeService) {
        redirectToAlternativeService(*call);
        mEnvironment.callChanged(*call);
        return;
    }
    if (State::isTerminal(state))
        if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
            log.attribute("event", "callEnd")
                .attribute("number", event->firstTransportUri())
                .attribute("callState", State::name(state));
    if (state == State::Error)
        reportZrtpError(*call);
    if (isLive)
        callAll(mStateObservers, event, state);
    mEnvironment.callChanged(*call);
}

// Reports the first ZRTP error only, falling back to the formatted error when it has no message of
// its own.
void Repository::reportZrtpError(const Base& call)
{
    const qor::array_const_ref<char> zrtp = Rtp::Zrtp::Error::domain().name();
    for (const qor::error& error : call.errors({}))
        if (error.domain == zrtp) {
            mEnvironment.reportError("ZRTP Error", error.message.empty() ? error.format() : error.message);
            return;
        }
}

void Repository::transferResult(const CallEventPointer& event, bool succeeded)
{
    // The observers hear of the result first, even when the event is null or its call is no longer
    // live.
    callAll(mTransferResultObservers, event, succeeded);
    Base* call = event ? live(*event) : nullptr;
    if (!call)
        return;
    call->armTransferResult(TransferResultObserver(this, &Repository::transferResult));
    // A copy is needed because hanging up the target can clear the link while the event is still
    // in use. Without a target link only the reset below remains.
    const CallEventPointer target = call->transferTarget;
    if (Base* other = target ? live(*target) : nullptr) {
        other->transferSource = {};
        if (succeeded)
            hangUpThroughHandler(target, "Disconnecting target of successful att transfer");
    }
    call->transferTarget = {};
}

void Repository::startEarlySession(Base& call)
{
    activateGroup(groupIdOf(*call.event()));
    DesiredMedia media;
    // Incoming video needs both the account's setting and a network type on which the call allows
    // it.
    media.incomingVideo =
        mEnvironment.autoReceiveVideo(call.accountId()) && call.isVideoAllowed(mEnvironment.networkType());
    call.startEarlySession(media, mEnvironment.ringBackTone(call.accountId(), ringBackRate));
}

CallEventPointer Repository::takeIncomingCall(qor::array_const_ref<char>, qor::auto_ptr<Base> call)
{
    if (!call || !call->event())
        return {};
    const CallEventPointer event = call->event();
    const int32_t result = event->getCallResult();
    // An event that already carries one of these results is refused without entering the
    // repository, so no group is made and no push call is identified.
    if (result == 2 || result == 4) {
        call->rejectHere(true, event->attributes.text("rejectReason"));
        return {};
    }
    qor::string reason;
    const int32_t decision = mEnvironment.admitIncomingCall(*call, reason);
    // The reference is taken before the move, which leaves `call` empty.
    Base& added = *call;
    add(std::move(call));
    // The call is in the repository before it is refused, so the refusal is handled like that of
    // any other call there. Decision 0 admits it; of the others, only 2 passes true to the
    // rejection.
    if (decision != 0)
        added.rejectHere(decision == 2, reason);
    else if (added.canStartEarlySession() && liveCallCount() == 1)
        startEarlySession(added);
    else
        added.ring();
    // The event id stands in when the event has no push id. This step is reached for refused calls
    // too, as long as they were added.
    const qor::string& pushCallId = event->attributes.text("pushCallId");
    mEnvironment.pushCallIdentified(pushCallId.empty() ? qor::to_string(int64_t(event->eventId())) : pushCallId, event);
    return event;
}
} // namespace Call
