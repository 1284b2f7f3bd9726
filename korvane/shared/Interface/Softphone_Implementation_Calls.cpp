// The root's calls sub-interface: the application's control of the engine's calls and the reports of the call
// repository.
#include "Interface/Softphone_Implementation.h"

#include "Bridge/Rtp_Bridge_ControllerBase.h"
#include "Call/Call_DtmfProgram.h"
#include "Call/Call_Handler.h"
#include "Call/Call_Repository.h"
#include "Call/Call_Sip.h"
#include "Registrator/Registrator_Agents.h"
#include "text/qor_json.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace Softphone
{
namespace
{
using Call::CallEventPointer;
using view = qor::array_const_ref<char>;

// Index 0 of the half is the incoming codec and index 1 the outgoing one; onMediaStatusChanged
// builds one such pair for audio and one for video.
qor::json::value codecPair(const Call::CodecInfo::Half& half)
{
    qor::json::dict pair;
    pair["in"] = half.codecs[0];
    pair["out"] = half.codecs[1];
    return qor::json::value(std::move(pair));
}

// The party of a call's event in a note: its first transport URI, read only when the note is written.
struct PartyOf
{
    // A reference, not a copy, so a PartyOf must not outlive the event pointer it was made from.
    // The report function creates it as a temporary within the call that uses it.
    const CallEventPointer& event;
};
} // namespace
} // namespace Softphone

// The specialization has to sit outside the Softphone namespace, which is why that is closed above
// and opened again below. It also has to come before the report function, which is the first to
// format a PartyOf.
template <>
struct qor::format::argument<Softphone::PartyOf>
{
    static void append(qor::string& out, const Softphone::PartyOf& party, qor::array_const_ref<char> spec)
    {
        // A null event adds nothing, so the note simply ends after "the call to".
        if (party.event)
            append_string_argument(out, party.event->firstTransportUri(), spec);
    }
};

namespace Softphone
{
namespace
{
// The observer's report of a call's notification, the call named in the note.
template <typename Report>
void report(Implementation& root, const qor::location& where, const char* what, const CallEventPointer& event,
            Report&& call)
{
    // The first placeholder takes the kind of notification and the second the party: "a hold
    // change" gives "handling a hold change of the call to" followed by the URI. The fallback does
    // nothing, as these reports have no result.
    root.toObserver(
        where, call, [] {}, "handling %{} of the call to %{}", what, PartyOf{event});
}
} // namespace

Implementation::Calls::Calls(Implementation& root) : SubInterface(root, "calls")
{
    // Created before any observer is registered, because activeCalls uses this pointer without a
    // null check.
    conferences = qor::auto_ptr<Instance::Calls::Conferences>(new Conferences(root));
    Context& engine = context();
    // The add functions register under this object as a key, while the rate and transfer offer
    // listeners are set, not added. The destructor mirrors the difference, so a registration added
    // here needs its counterpart there.
    if (Call::Repository* calls = engine.getCallRepository()) {
        using EventObserver = Call::Repository::EventObserver;
        calls->addStateObserver(this, Call::Repository::StateObserver(this, &Calls::onStateChanged));
        calls->addHoldStateObserver(this, EventObserver(this, &Calls::onHoldStateChanged));
        calls->setRateCheckListener(this, Call::Repository::RateListener(this, &Calls::onRate));
        calls->addMediaStatusObserver(this, EventObserver(this, &Calls::onMediaStatusChanged));
        calls->setTransferOfferListener(this, EventObserver(this, &Calls::onTransferOffered));
        calls->addTransferResultObserver(this,
                                         Call::Repository::TransferResultObserver(this, &Calls::onTransferResult));
        calls->addChangeObserver(this, Call::Repository::ChangeObserver(this, &Calls::onCallsChanged));
    }
    // This listener belongs to the context and not to the repository, so it is registered even
    // when there is no repository.
    engine.addSimulatedMicrophoneListener(this, qor::callback<void()>(this, &Calls::onSimulatedMicrophoneStopped));
}

Implementation::Calls::~Calls()
{
    Context& engine = context();
    if (Call::Repository* calls = engine.getCallRepository()) {
        calls->removeStateObserver(this);
        calls->removeHoldStateObserver(this);
        // The listeners that were set are cleared by setting an empty callback under the same key;
        // the added ones have remove functions.
        calls->setRateCheckListener(this, {});
        calls->removeMediaStatusObserver(this);
        calls->setTransferOfferListener(this, {});
        calls->removeTransferResultObserver(this);
        calls->removeChangeObserver(this);
    }
    engine.removeSimulatedMicrophoneListener(this);
}

// Null stands for three cases alike: a null event, no repository, and a call the repository does
// not know. A non-null result therefore proves that both the event and the repository exist, and
// several methods below rely on that to use them unchecked.
Call::Base* Implementation::Calls::find(const CallEventPointer& event)
{
    Call::Repository* calls = context().getCallRepository();
    return event && calls ? calls->find(*event) : nullptr;
}

// Unlike find, this gives null only for a null event or a missing repository. For an event of an
// unknown call the repository supplies a dummy, so the methods that use this still make their call
// on an object, and a non-null result does not prove that the call exists.
Call::Base* Implementation::Calls::findOrDummy(const CallEventPointer& event)
{
    Call::Repository* calls = context().getCallRepository();
    return event && calls ? &calls->findOrDummy(*event) : nullptr;
}

Call::Group::Base::DtmfProgram* Implementation::Calls::dtmfProgram(const CallEventPointer& event)
{
    Call::Repository* calls = context().getCallRepository();
    // The find call must stay first: it is what rules out a null event and a null repository
    // before both are dereferenced. A call outside any group has an empty id and so no program.
    if (!find(event) || calls->groupIdOf(*event).empty())
        return nullptr;
    return calls->groupDtmfProgramOf(*event);
}

bool Implementation::Calls::exists(const CallEventPointer& event)
{
    return find(event) != nullptr;
}

// The result comes from the conferences object, so it is ordered by event address and free of
// duplicates, not in the order the calls joined. No repository or no active group gives an empty
// array.
qor::array<CallEventPointer> Implementation::Calls::activeCalls()
{
    Call::Repository* calls = context().getCallRepository();
    const qor::string group = calls ? calls->activeGroup() : qor::string();
    return group.empty() ? qor::array<CallEventPointer>() : conferences->calls(group);
}

Call::State::Type Implementation::Calls::state(const CallEventPointer& event)
{
    const Call::Base* call = find(event);
    // An unknown call reads as Terminated, the same as one that has ended but is still kept;
    // exists tells the two apart.
    return call ? call->state() : Call::State::Terminated;
}

bool Implementation::Calls::answer(const CallEventPointer& event, int32_t mediaKind)
{
    CallHandler* handler = context().getCallHandler();
    return handler && handler->acceptIncomingWithVideoChoice(event, mediaKind);
}

bool Implementation::Calls::answerWith(const CallEventPointer& event, const IncomingCallMediaOrIntent& media)
{
    CallHandler* handler = context().getCallHandler();
    if (!handler)
        return false;
    // Kind 1 uses only the videoChoice member and ends up in the same handler function as answer.
    // Any other kind uses the media member instead, so the caller has to fill the member that
    // matches the kind.
    return media.kind == 1 ? handler->acceptIncomingWithVideoChoice(event, media.videoChoice)
                           : handler->acceptIncoming(event, media.media);
}

bool Implementation::Calls::rejectHere(const CallEventPointer& event, qor::array_const_ref<char> reason)
{
    CallHandler* handler = context().getCallHandler();
    return handler && handler->rejectIncomingHere(event, true, reason);
}

bool Implementation::Calls::rejectEverywhere(const CallEventPointer& event, qor::array_const_ref<char> reason)
{
    CallHandler* handler = context().getCallHandler();
    return handler && handler->rejectIncomingEverywhere(event, true, reason);
}

bool Implementation::Calls::rejectWithResponse(const CallEventPointer& event, qor::array_const_ref<char> code,
                                               qor::array_const_ref<char> phrase, qor::array_const_ref<char> warning)
{
    CallHandler* handler = context().getCallHandler();
    return handler && handler->rejectIncomingWithStatus(event, true, code, phrase, warning);
}

// For an unknown call the answer is whatever the repository's dummy returns, as the lookup is
// findOrDummy.
bool Implementation::Calls::ignore(const CallEventPointer& event)
{
    Call::Base* call = findOrDummy(event);
    return call && call->ignore();
}

void Implementation::Calls::hold(const CallEventPointer& event, bool held)
{
    if (CallHandler* handler = context().getCallHandler())
        handler->setCallHeld(event, held);
}

Call::HoldStates Implementation::Calls::holdState(const CallEventPointer& event)
{
    const Call::Base* call = find(event);
    return call ? call->holdStates() : Call::HoldStates();
}

void Implementation::Calls::startSimulatedMicrophone(qor::shared_ptr<qor::deserializer> audio, bool once)
{
    Rtp::Bridge::ControllerBase* controller = context().getBridgeController();
    if (!controller)
        return;
    // The stop has to come before the new audio is set; the other way round it would be aimed at
    // the audio just installed.
    controller->stopSimulatedMicrophone();
    controller->setSimulatedMicrophoneFile(std::move(audio), once);
}

bool Implementation::Calls::isSimulatedMicrophoneActive()
{
    const Rtp::Bridge::ControllerBase* controller = context().getBridgeController();
    return controller && controller->hasSimulatedMicrophone();
}

bool Implementation::Calls::hangup(const CallEventPointer& event, qor::array_const_ref<char> reason)
{
    CallHandler* handler = context().getCallHandler();
    return handler && handler->hangupCall(event, reason);
}

// Ends the call if needed and then removes it from the repository. True means nothing is left to
// close, which includes a null event and a missing repository; false means the call has not
// reached a terminal state yet and stays in the repository, so that close can be called again
// later.
bool Implementation::Calls::close(const CallEventPointer& event)
{
    Call::Repository* calls = context().getCallRepository();
    if (!event || !calls)
        return true;
    const Call::Base& call = calls->findOrDummy(*event);
    // The state is copied because the reject or hangup below can change the call, or even make the
    // repository drop it. The reference is not used after that point.
    const Call::State::Type state = call.state();
    // Ending is skipped only when the call was ended locally and is terminal as well. A call in a
    // terminal state that was not ended locally still goes through hangup. An IncomingRinging call
    // is rejected with the fixed reason, while an Established one is hung up with an empty reason.
    if (!call.locallyEnded() || !Call::State::isTerminal(state)) {
        if (state == Call::State::IncomingRinging || state == Call::State::IncomingIgnored)
            rejectHere(event, "call rejected from close method");
        else
            hangup(event, {});
        // The handler may have let the call go.
        if (!Call::State::isTerminal(calls->findOrDummy(*event).state()))
            return false;
    }
    // Looked up afresh with find, so that a dummy is never taken for a call to remove. If the
    // handler already dropped the call, there is nothing to remove and close still succeeds.
    if (const Call::Base* live = calls->find(*event); live && Call::State::isTerminal(live->state()))
        calls->remove(*event);
    return true;
}

Call::Statistics Implementation::Calls::qualityStatistics(const CallEventPointer& event)
{
    const Call::Base* call = find(event);
    return call ? call->statistics() : Call::Statistics();
}

Call::CodecInfo Implementation::Calls::mediaStatus(const CallEventPointer& event)
{
    const Call::Base* call = find(event);
    return call ? call->codecInfo() : Call::CodecInfo();
}

Call::NetworkInfo Implementation::Calls::callInfo(const CallEventPointer& event)
{
    const Call::Base* call = find(event);
    return call ? call->networkInfo() : Call::NetworkInfo();
}

// The energy getters, for incoming and outgoing alike, use find and give 0 when there is no call,
// so 0 may mean either silence or no such call. The setters use findOrDummy, and a period set for
// an unknown call goes to the dummy.
double Implementation::Calls::defaultIncomingEnergyPeriod(const CallEventPointer& event)
{
    const Call::Base* call = find(event);
    return call ? call->defaultIncomingEnergyPeriod() : 0;
}

double Implementation::Calls::incomingEnergyPeriod(const CallEventPointer& event)
{
    const Call::Base* call = find(event);
    return call ? call->incomingEnergyPeriod() : 0;
}

void Implementation::Calls::setIncomingEnergyPeriod(const CallEventPointer& event, double seconds)
{
    if (Call::Base* call = findOrDummy(event))
        call->setIncomingEnergyPeriod(seconds);
}

int32_t Implementation::Calls::incomingEnergyPeriodUnits(const CallEventPointer& event, double seconds)
{
    const Call::Base* call = find(event);
    return call ? call->effectiveIncomingEnergyPeriod(seconds) : 0;
}

double Implementation::Calls::incomingEnergy(const CallEventPointer& event)
{
    const Call::Base* call = find(event);
    return call ? call->incomingEnergy() : 0;
}

double Implementation::Calls::defaultOutgoingEnergyPeriod(const CallEventPointer& event)
{
    const Call::Base* call = find(event);
    return call ? call->defaultOutgoingEnergyPeriod() : 0;
}

double Implementation::Calls::outgoingEnergyPeriod(const CallEventPointer& event)
{
    const Call::Base* call = find(event);
    return call ? call->outgoingEnergyPeriod() : 0;
}

void Implementation::Calls::setOutgoingEnergyPeriod(const CallEventPointer& event, double seconds)
{
    if (Call::Base* call = findOrDummy(event))
        call->setOutgoingEnergyPeriod(seconds);
}

int32_t Implementation::Calls::outgoingEnergyPeriodUnits(const CallEventPointer& event, double seconds)
{
    const Call::Base* call = find(event);
    return call ? call->effectiveOutgoingEnergyPeriod(seconds) : 0;
}

double Implementation::Calls::outgoingEnergy(const CallEventPointer& event)
{
    const Call::Base* call = find(event);
    return call ? call->outgoingEnergy() : 0;
}

bool Implementation::Calls::setGroupRecording(const CallEventPointer& event, bool start)
{
    Call::Repository* calls = context().getCallRepository();
    if (!event || !calls)
        return false;
    // A call without a group has the empty id, which no group has.
    const qor::string group = calls->groupIdOf(*event);
    // Stopping is a pause of the group's recording and needs no recorder factory, so it works even
    // when the factory is missing. Recording concerns the whole group, so every call that shares
    // the group with this one is affected.
    if (!start)
        return calls->pauseGroupRecording(group);
    Recorder::Factory* recorder = context().getRecorderFactory();
    // The multichannel switch is read at each start, so a change of it reaches the next start made
    // here.
    return recorder && calls->startGroupRecording(group, *recorder, calls->environment().isOn("recordMultichannel"));
}

Call::RecordingState Implementation::Calls::recordingStatus(const CallEventPointer& event)
{
    const Call::Base* call = find(event);
    return call ? call->recordingState() : Call::RecordingState();
}

// Null can mean no such call, a call that is not SIP, or a header that is absent. A header that is
// found is copied, so the caller owns a tree that does not depend on the call's lifetime.
qor::auto_ptr<qor::xml::tree> Implementation::Calls::sipHeader(const CallEventPointer& event,
                                                               qor::array_const_ref<char> name)
{
    const Call::Base* call = find(event);
    const Call::Sip* sip = call ? call->asSip() : nullptr;
    const qor::xml::tree* header = sip ? sip->findSipHeader(name) : nullptr;
    return header ? qor::auto_ptr<qor::xml::tree>(new qor::xml::tree(*header)) : qor::auto_ptr<qor::xml::tree>();
}

qor::pair<qor::string, qor::string> Implementation::Calls::sipParties(const CallEventPointer& event)
{
    const Call::Base* call = find(event);
    const Call::Sip* sip = call ? call->asSip() : nullptr;
    if (!sip)
        return {};
    ::Sip::Call::CodeAndPhrase line = sip->inviteResponseStatusLine();
    // Despite the method's name the pair holds the status line of the INVITE's response, code
    // first and phrase second: "486 Busy Here" would give "486" and "Busy Here". It is empty when
    // there is no call or the call is not SIP.
    return {std::move(line.code), std::move(line.phrase)};
}

qor::string Implementation::Calls::dtmfDigits(const CallEventPointer& event)
{
    const Call::Repository* calls = context().getCallRepository();
    // This check also covers the repository pointer fetched above, since find fails without a
    // repository.
    if (!find(event))
        return {};
    const qor::string group = calls->groupIdOf(*event);
    const auto* record = mDtmfRecords.find_entry(group);
    // A record kept here replaces the repository's digits instead of being joined to them. The
    // repository's are used only while the group has no record.
    return record ? record->value : calls->groupDtmfDigit(group);
}

// Both stores have to be cleared. If only the record were removed, dtmfDigits would fall back to
// the repository's digits and show old input again.
void Implementation::Calls::clearDtmfDigits(const CallEventPointer& event)
{
    Call::Repository* calls = context().getCallRepository();
    if (!find(event))
        return;
    const qor::string group = calls->groupIdOf(*event);
    mDtmfRecords.remove(group);
    calls->clearGroupDtmfDigit(group);
}

void Implementation::Calls::recordDtmfDigit(qor::array_const_ref<char> groupId, char digit)
{
    const Call::Repository* calls = context().getCallRepository();
    // Adding a digit is also when stale records are dropped: those of groups without calls, or all
    // of them if there is no repository. The walk runs backwards so that an erase does not shift
    // entries still to be visited. With group A at index 0 without calls and group B at index 1
    // with two, B is kept, A is erased, and the new digit is then appended to its own group's
    // record.
    for (int32_t index = mDtmfRecords.size() - 1; index >= 0; --index)
        if (!calls || calls->groupCallCount(mDtmfRecords.at(index).key) == 0)
            mDtmfRecords.erase(index);
    mDtmfRecords[groupId].append(digit, 1);
}

bool Implementation::Calls::setDesiredMedia(const CallEventPointer& event, const Call::DesiredMedia& media)
{
    Call::Base* call = findOrDummy(event);
    return call && call->setDesiredMedia(media);
}

// What is returned is the call's current media, which need not equal what setDesiredMedia was last
// given. With no call all four flags are false.
Call::DesiredMedia Implementation::Calls::desiredMedia(const CallEventPointer& event)
{
    const Call::Base* call = find(event);
    return call ? call->currentMedia() : Call::DesiredMedia{false, false, false, false};
}

void Implementation::Calls::renegotiate(const CallEventPointer& event)
{
    if (Call::Base* call = findOrDummy(event))
        call->forceOffer();
}

int32_t Implementation::Calls::activeCallCount()
{
    const Call::Repository* calls = context().getCallRepository();
    return calls ? calls->liveCallCount() : 0;
}

bool Implementation::Calls::isDtmfProgramWaiting(const CallEventPointer& event)
{
    const Call::Group::Base::DtmfProgram* program = dtmfProgram(event);
    // A waiting program counts only while the call is Established, so a program left waiting on a
    // call in another state is not reported.
    return program && program->waiting() && state(event) == Call::State::Established;
}

void Implementation::Calls::continueDtmfProgram(const CallEventPointer& event, bool cancel)
{
    // Nothing happens when the call is unknown, has no group, or its group has no program; the
    // cancel flag is handed on to the program unchanged.
    if (Call::Group::Base::DtmfProgram* program = dtmfProgram(event))
        program->resume(cancel);
}

qor::string Implementation::Calls::pendingDtmfProgram(const CallEventPointer& event)
{
    const Call::Group::Base::DtmfProgram* program = dtmfProgram(event);
    // The shown text is copied into a string of its own, so the result stays valid after the
    // program is gone.
    return program ? qor::string(program->shownText()) : qor::string();
}

qor::pair<bool, bool> Implementation::Calls::mediaFlags(const CallEventPointer& event)
{
    const Call::Base* call = find(event);
    if (!call)
        return {false, false};
    const Call::CodecInfo codecs = call->codecInfo();
    // Sending comes first and receiving second, for video only. This is the reverse of codecPair,
    // where the incoming side is first.
    return {codecs.video.sending, codecs.video.receiving};
}

bool Implementation::Calls::canUpgradeMedia(const CallEventPointer& event)
{
    const Call::Base* call = find(event);
    const Registrator::Agents* agents = context().getAgents();
    // The order matters: a non-null call proves that the event is non-null before its accountId is
    // read, and the agents are checked before they are searched. The account must still be there
    // and the call must allow video on the present network type.
    return call && agents && agents->findAccount(event->accountId) && call->isVideoAllowed(context().networkType());
}

void Implementation::Calls::onStateChanged(const CallEventPointer& event, Call::State::Type state)
{
    report(root(), QOR_LOCATION, "a state change", event,
           [&](Observer& observer) { observer.onCallStateChanged(event, state); });
}

void Implementation::Calls::onHoldStateChanged(const CallEventPointer& event)
{
    report(root(), QOR_LOCATION, "a hold change", event, [&](Observer& observer) {
        // The hold states are read inside the lambda, so the observer gets those at the time it is
        // told. With neither event nor repository it gets default ones.
        const Call::Base* call = findOrDummy(event);
        observer.onCallHoldStateChanged(event, call ? call->holdStates() : Call::HoldStates());
    });
}

void Implementation::Calls::onRate(const CallEventPointer& event, const Rate::Record& rate)
{
    // The property is updated before the observer is told, so both show the same rate. When the
    // record has no call rate the key is removed, or a value from an earlier check would remain on
    // the event.
    if (event && rate.callRate.has_value())
        event->properties["callRate"] = qor::json::value(rate.callRate->toDictionary());
    else if (event)
        event->properties.remove("callRate");
    report(root(), QOR_LOCATION, "the rate", event, [&](Observer& observer) { observer.onCallRate(event, rate); });
}

void Implementation::Calls::onMediaStatusChanged(const CallEventPointer& event)
{
    const Call::Base* call = findOrDummy(event);
    // One snapshot feeds both the event's properties and the observer, so the two cannot disagree.
    // With no repository it is a default one, and it still overwrites the older properties.
    const Call::CodecInfo status = call ? call->codecInfo() : Call::CodecInfo();
    if (event) {
        qor::json::dict codecs;
        codecs["audio"] = codecPair(status.audio);
        codecs["video"] = codecPair(status.video);
        event->properties["codecs"] = qor::json::value(std::move(codecs));
        // Always written for a non-null event, as an empty string if there is no call object, so
        // no earlier interface name is left behind.
        event->properties["netInterfaceName"] = call ? call->networkInfo().interfaceName : qor::string();
    }
    report(root(), QOR_LOCATION, "a media change", event,
           [&](Observer& observer) { observer.onMediaStatusChanged(event, status); });
}

void Implementation::Calls::onTransferOffered(const CallEventPointer& event)
{
    report(root(), QOR_LOCATION, "a transfer offer", event,
           [&](Observer& observer) { observer.onTransferOffered(event); });
}

void Implementation::Calls::onTransferResult(const CallEventPointer& event, bool succeeded)
{
    report(root(), QOR_LOCATION, "a transfer result", event,
           [&](Observer& observer) { observer.onTransferResult(event, succeeded); });
}

// The repository reports a change without naming a call, so the note names none either and the
// observer has to query for what changed.
void Implementation::Calls::onCallsChanged()
{
    root().toObserver(
        QOR_LOCATION, [](Observer& observer) { observer.onCallRepositoryChanged(); }, [] {},
        "handling a change of the calls");
}

void Implementation::Calls::onSimulatedMicrophoneStopped()
{
    root().toObserver(
        QOR_LOCATION, [](Observer& observer) { observer.onSimulatedMicrophoneStopped(); }, [] {},
        "handling the end of the simulated microphone");
}
} // namespace Softphone
