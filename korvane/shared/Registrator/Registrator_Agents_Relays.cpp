// The agents collection's relays between the agents and the rest of the engine: calls in and out, received
// messages, the phone-network functions and sent messages.
#include "Account/Registrator_Account.h"
#include "Call/Call_Repository.h"
#include "EventHistory/EventHistory_Storage.h"
#include "NumberRewriting/NumberRewriting_PersistentRewriter.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Registrator/Registrator_AgentForPush.h"
#include "Registrator/Registrator_AgentWithGsmFunctions.h"
#include "Registrator/Registrator_Agents.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_incident.h"
#include "core/qor_message_loop.h"
#include "text/qor_dialable_address.h"

#include <algorithm>

namespace Registrator
{
namespace
{
const char* mediaType(bool video) noexcept
{
    return video ? "videoAndAudio" : "audioOnly";
}

// Two spellings count as true; other text, an empty value included, counts as false.
bool isTrue(const Softphone::EventHistory::Attribute& attribute) noexcept
{
    return attribute.value == "1" || attribute.value == "true";
}

// Turns the plain number into the result type, so the failure paths of sendMessage can each leave
// their own code on the event.
void recordResult(Softphone::EventHistory::MessageEvent& event, int32_t code)
{
    event.setMessageResult(Softphone::EventHistory::MessageResult(code));
}
} // namespace

// Finds the agent by the event's account and hands the event over by move, so whatever is read
// from the event must be read before the handover. The result is empty when there is no event or
// no agent for it.
qor::auto_ptr<Call::Base> Agents::makeCall(CallEventPointer event, const Call::DesiredMedia& media)
{
    checkThread("Registrator::Agents::makeCall");
    // A null event gives a null agent, so the return below covers both and the rest may
    // dereference the event freely.
    AgentBase* agent = event ? findAgent(event->accountId) : nullptr;
    if (!agent)
        return {};
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry) {
        log.message("Registrator::Agents::makeCall");
        log.attribute("event", "callOut");
        log.attribute("number", qor::dialable_address::parse(event->firstTransportUri()).text());
        log.attribute("callMediaType", mediaType(media.incomingVideo || media.outgoingVideo));
        const auto* gui = event->attributes.find_entry(qor::array_const_ref<char>("gui"));
        log.attribute("gui", gui ? gui->value.value : qor::string());
    }
    const Account& account = agent->getAccount();
    // When the account may not register at present, its push agent places the call. If there is no
    // push agent, control falls through and the account's own agent tries it. canRegister is asked
    // only for accounts with outgoingCallsThroughNuvel.
    if (account.outgoingCallsThroughNuvel && !canRegister(account))
        if (AgentForPush* push = findPushAgent(account))
            return push->makeCall(std::move(event), media);
    return agent->makeCall(std::move(event), media);
}

// Fetches the waiting call from the agent and logs it; an empty result means no such agent or no
// call to read. Ownership of the call passes to the caller.
qor::auto_ptr<Call::Base> Agents::readIncomingCall(qor::array_const_ref<char> agentId)
{
    checkThread("Registrator::Agents::readIncomingCall");
    AgentBase* agent = findAgent(agentId);
    qor::auto_ptr<Call::Base> call = agent ? agent->readIncomingCall() : qor::auto_ptr<Call::Base>();
    if (!call)
        return call;
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry) {
        log.message("Registrator::Agents::readIncomingCall");
        log.attribute("event", "callIn");
        // The call may carry no event, in which case the number is logged as empty text.
        const CallEventPointer& event = call->event();
        log.attribute("number",
                      event ? qor::dialable_address::parse(event->firstTransportUri()).text() : qor::string());
        log.attribute("callMediaType", mediaType(call->hasVideo()));
        log.attribute("icmMode", Softphone::IncomingCallsMode::toString(agent->getAccount().incomingCallsMode));
    }
    return call;
}

// Carries an incoming call from the agent, through the repository, to the listeners. The
// repository receives the call itself, while the listeners get the event it returns.
void Agents::incomingCall(const AgentId& id)
{
    Call::Repository* calls = mContext->getCallRepository();
    // Checked before readIncomingCall runs, so that a call is not taken out of its agent when
    // nobody listens or no repository can keep it.
    if (mListeners.incomingCall.get().empty() || !calls || !findAgent(id))
        return;
    if (CallEventPointer event = calls->takeIncomingCall(id, readIncomingCall(id)))
        AgentBase::raise(mListeners.incomingCall.get(), std::move(event));
}

// Relays a received message to the listeners. For one already read on another device it also notes
// the stream, so that markStreamsSeen can later mark it seen in one batch.
void Agents::incomingMessage(MessageEventPointer event)
{
    if (!event)
        return;
    const auto* readElsewhere = event->attributes.find_entry(qor::array_const_ref<char>("readElsewhere"));
    if (!readElsewhere) {
        // The bare index expression is there for its side effect: it puts the attribute on the
        // event. No stream is marked on this path.
        event->attributes[qor::array_const_ref<char>("readElsewhere")];
    } else if (isTrue(readElsewhere->value)) {
        const Softphone::EventHistory::StreamPointer stream =
            Softphone::EventHistory::EventStream::get(event->streamKey);
        if (stream) {
            // Zero means that no message is posted yet. One posted message serves all streams
            // noted until it runs: ten such messages in three streams lead to three entries and a
            // single run of markStreamsSeen.
            if (mMarkSeenMessage == 0)
                mMarkSeenMessage = qor::message_loop::post(
                    qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Agents::markStreamsSeen)), 0,
                    qor::message::dispatcher::immediate, this, nullptr);
            // The array is kept sorted by the stream's address, and inserting at the position
            // found here preserves that order. Appending instead would break the search and could
            // leave two entries for one stream.
            auto at = std::lower_bound(
                mStreamsToMarkSeen.begin(), mStreamsToMarkSeen.end(), stream.get(),
                [](const StreamToMarkSeen& entry, const void* key) { return entry.stream.get() < key; });
            if (at != mStreamsToMarkSeen.end() && at->stream.get() == stream.get()) {
                // A newer timestamp moves the entry forward; an equal or older one changes
                // nothing, so messages may arrive out of order.
                if (event->timestamp > at->time) {
                    at->time = event->timestamp;
                    at->pending = true;
                }
            } else {
                // The entry starts from the later of the two times and is pending when the message
                // is newer than what was seen. With a stream seen up to 100, a message at 90
                // stores 100 and not pending; a further one at 120 then sets 120 and pending.
                const double seen = stream->lastSeenTimestamp;
                mStreamsToMarkSeen.insert(
                    int32_t(at - mStreamsToMarkSeen.begin()),
                    StreamToMarkSeen{stream, std::max(seen, event->timestamp), event->timestamp > seen});
            }
        }
    }
    // Listeners are told of messages read elsewhere too. The event is moved away here, so this
    // must remain the last use of it.
    AgentBase::raise(mListeners.incomingMessage.get(), std::move(event));
}

void Agents::markStreamsSeen()
{
    // The list is taken over and the message id reset before any markSeen call. If such a call
    // leads back into incomingMessage, that one starts a fresh list and posts a new message
    // instead of changing the array being walked.
    qor::array<StreamToMarkSeen> streams = std::move(mStreamsToMarkSeen);
    mStreamsToMarkSeen = {};
    mMarkSeenMessage = 0;
    for (const StreamToMarkSeen& entry : streams)
        if (entry.pending)
            entry.stream->markSeen(entry.time);
}

namespace
{
// Passes null through, so the result of findAgent can be given to it directly. Null thus stands
// for an unknown account as well as for an agent without these functions.
AgentWithGsmFunctions* gsmFunctionsOf(AgentBase* agent)
{
    return agent ? agent->getAgentWithGsmFunctions() : nullptr;
}
} // namespace

bool Agents::hasWebCallback(qor::array_const_ref<char> accountId)
{
    const AgentWithGsmFunctions* gsm = gsmFunctionsOf(findAgent(accountId));
    return gsm && gsm->hasWebCallback();
}

bool Agents::canCallThrough(qor::array_const_ref<char> accountId, bool dataNetworkUp)
{
    const AgentWithGsmFunctions* gsm = gsmFunctionsOf(findAgent(accountId));
    return gsm && gsm->canCallThrough(dataNetworkUp);
}

// Remembers the account as pending, then starts the callback with webCallbackDone as its
// completion. If the start fails, the earlier pending account is put back: with "A" pending and a
// failed start for "B", "A" is pending again.
bool Agents::startWebCallback(qor::array_const_ref<char> accountId, CallEventPointer event)
{
    AgentWithGsmFunctions* gsm = gsmFunctionsOf(findAgent(accountId));
    if (!gsm)
        return false;
    // Set first, so that a completion from inside the start finds it.
    const qor::string previous = std::move(mPendingWebCallbackAccount);
    mPendingWebCallbackAccount = qor::string(accountId);
    if (gsm->startWebCallback(
            std::move(event), mContext->getNumberRewriter(),
            qor::callback<void(const AgentId&, bool, const qor::string&)>(this, &Agents::webCallbackDone)))
        return true;
    // If a completion inside the failed start has already cleared the pending account, the
    // comparison fails and the old value stays out.
    if (mPendingWebCallbackAccount == accountId)
        mPendingWebCallbackAccount = previous;
    return false;
}

void Agents::webCallbackDone(const AgentId& id, bool ok, const qor::string& text)
{
    // A completion after a cancel, or of a callback that a later one replaced, is dropped.
    if (mPendingWebCallbackAccount.empty())
        return;
    // Cleared before the listener is raised, so that a listener may start another web callback
    // without having its pending account wiped on return.
    mPendingWebCallbackAccount = {};
    // The completion names an agent, while the listener is given the account's id. If the agent
    // has gone meanwhile, the listener is not told.
    if (const AgentBase* agent = findAgent(id))
        AgentBase::raise(mListeners.webCallbackDone, qor::string(agent->getAccount().id), ok, text);
}

// The pending account is emptied before the agent is asked to cancel. A completion raised from
// inside the cancel then finds nothing pending, and webCallbackDone drops it.
void Agents::cancelWebCallback()
{
    const qor::string pending = std::move(mPendingWebCallbackAccount);
    mPendingWebCallbackAccount = {};
    if (pending.empty())
        return;
    if (AgentWithGsmFunctions* gsm = gsmFunctionsOf(findAgent(pending)))
        gsm->cancelWebCallback();
}

bool Agents::startCallThrough(qor::array_const_ref<char> accountId, CallEventPointer event)
{
    AgentWithGsmFunctions* gsm = gsmFunctionsOf(findAgent(accountId));
    if (!gsm || !gsm->startCallThrough(
                    std::move(event), mContext->getNumberRewriter(),
                    qor::callback<bool(CallEventPointer, bool, const qor::string&)>(this, &Agents::callThroughDone)))
        return false;
    mPendingCallThroughAccount = qor::string(accountId);
    return true;
}

// Asks each listener in turn and answers true when none of them said no. It answers false at once
// when the event, its agent or the listeners are missing.
bool Agents::callThroughDone(CallEventPointer event, bool ok, const qor::string& text)
{
    mPendingCallThroughAccount = {};
    if (!event || !findAgent(event->accountId) || mListeners.callThroughDone.empty())
        return false;
    // The keys are gathered first because a listener may add or remove listeners while it runs.
    // Each key is looked up again at its turn, so an entry removed meanwhile is skipped, and one
    // added meanwhile is not called this time.
    qor::array<unsigned int> keys;
    for (const auto& entry : mListeners.callThroughDone)
        keys.push_back(entry.key);
    bool all = true;
    for (unsigned int key : keys)
        if (const auto* listener = mListeners.callThroughDone.find(key); listener && !listener->empty()) {
            // The copy keeps the callback alive should the listener remove its own entry during
            // the call.
            const qor::callback<bool(CallEventPointer, bool, const qor::string&)> copy(*listener);
            // The call stands left of the && so that it is made even after an earlier refusal. If
            // the first listener answers false and the second true, both have run and the result
            // is false.
            all = copy(event, ok, text) && all;
        }
    return all;
}

void Agents::cancelCallThrough()
{
    if (mPendingCallThroughAccount.empty())
        return;
    if (AgentWithGsmFunctions* gsm = gsmFunctionsOf(findAgent(mPendingCallThroughAccount)))
        gsm->cancelCallThrough();
}

// The agent does not dial by itself: it gets gsmDial as a callback, which passes the event and the
// number on to the registered listener.
bool Agents::callViaGsm(qor::array_const_ref<char> accountId, CallEventPointer event)
{
    AgentWithGsmFunctions* gsm = gsmFunctionsOf(findAgent(accountId));
    return gsm && gsm->callViaGsm(std::move(event), mContext->getNumberRewriter(),
                                  qor::callback<bool(CallEventPointer, const qor::string&)>(this, &Agents::gsmDial));
}

bool Agents::gsmDial(CallEventPointer event, const qor::string& number)
{
    if (!event || !findAgent(event->accountId) || mListeners.gsmDial.empty())
        return false;
    // Called through a copy, so that the listener may replace itself with setGsmDialListener while
    // it is running.
    const qor::callback<bool(CallEventPointer, const qor::string&)> copy(mListeners.gsmDial);
    return copy(std::move(event), number);
}

// Hands the message to the account's transport. True means that the transport took it, and the
// outcome follows through messageSendFinished. On failure a result code is left on the event,
// except when the event is null.
bool Agents::sendMessage(MessageEventPointer event)
{
    if (!event)
        return false;
    AgentBase* agent = findAgent(event->accountId);
    Softphone::Messaging::OutgoingTransport::Base* transport = agent ? agent->getOutgoingMessagingTransport() : nullptr;
    if (!transport) {
        recordResult(*event, 3);
        return false;
    }
    PreferenceKeys::Settings* settings = mContext->getSettings();
    // A transport may exist while the account is no longer in the settings; nothing is sent then.
    if (!settings || !settings->findAccount(event->accountId)) {
        recordResult(*event, 5);
        return false;
    }
    if (!transport->sendMessage(event)) {
        // Result 4 on a refused message is kept as it is; any other value is replaced by 6. The
        // event is passed to the transport without a move because it is read again here.
        if (event->getMessageResult() != Softphone::EventHistory::MessageResult(4))
            recordResult(*event, 6);
        return false;
    }
    subscribeToHistory();
    transport->mMessageFinishedCallback = [this](Softphone::Messaging::OutgoingTransport::Base* sender,
                                                 MessageEventPointer sent, bool succeeded) {
        messageSendFinished(sender, std::move(sent), succeeded);
    };
    return true;
}

void Agents::messageSendFinished(Softphone::Messaging::OutgoingTransport::Base* transport, MessageEventPointer event,
                                 bool sent)
{
    AgentBase::raise(mListeners.messageSent, transport, std::move(event), sent);
}

// May be called for every message, since the flag lets it subscribe once. The flag stays false
// while there is no storage, so a later call can still succeed. Both listeners are keyed by this
// object, which is how unsubscribeFromHistory finds them.
void Agents::subscribeToHistory()
{
    Softphone::EventHistory::Storage* storage = mContext->getEventHistoryStorage();
    if (mHistorySubscribed || !storage)
        return;
    mHistorySubscribed = true;
    storage->mChangeListeners.set(
        this, qor::callback<void(Softphone::EventHistory::Storage&)>(this, &Agents::historyChanged));
    storage->mEventRemovedListeners.set(this,
                                        qor::callback<void(const EventPointer&)>(this, &Agents::historyEventRemoved));
}

void Agents::unsubscribeFromHistory()
{
    if (!mHistorySubscribed)
        return;
    // Cleared even if the storage is already gone, so that a later subscription is possible.
    mHistorySubscribed = false;
    if (Softphone::EventHistory::Storage* storage = mContext->getEventHistoryStorage()) {
        storage->mChangeListeners.erase(this);
        storage->mEventRemovedListeners.erase(this);
    }
}

void Agents::historyChanged(Softphone::EventHistory::Storage& storage)
{
    // The storage reports ids rather than events. An id whose event is not live in memory is
    // skipped.
    for (uint32_t id : storage.changedEventIds())
        if (Softphone::EventHistory::Event* live = Softphone::EventHistory::Event::findLive(id))
            historyEventChanged(EventPointer(live));
}

// Both media agents of the account are told, since the change may concern an upload as well as a
// download. Either may be missing.
void Agents::historyEventChanged(const EventPointer& event)
{
    if (!event)
        return;
    if (Softphone::Messaging::MediaUpload::Agent* upload = getMediaUploadAgent(event->accountId))
        upload->eventChanged(event);
    if (Softphone::Messaging::MediaDownload::Agent* download = getMediaDownloadAgent(event->accountId))
        download->eventChanged(event);
}

void Agents::historyEventRemoved(const EventPointer& event)
{
    if (!event)
        return;
    if (Softphone::Messaging::MediaUpload::Agent* upload = getMediaUploadAgent(event->accountId))
        upload->eventRemoved(event);
    if (Softphone::Messaging::MediaDownload::Agent* download = getMediaDownloadAgent(event->accountId))
        download->eventRemoved(event);
}

bool Agents::downloadAttachment(MessageEventPointer event, uint32_t attachmentId, bool applySizeLimit)
{
    Softphone::Messaging::MediaDownload::Agent* download = event ? getMediaDownloadAgent(event->accountId) : nullptr;
    return download && download->needsDownload(event, attachmentId, applySizeLimit);
}

// An empty handle means that nothing was started for lack of an event or a download agent. The
// completion is then discarded without being called, so a caller must look at the handle.
qor::auto_ptr<Softphone::Messaging::CancelableHandle>
Agents::downloadAttachmentWithProgress(MessageEventPointer event, uint32_t attachmentId,
                                       Softphone::Messaging::MediaDownload::Agent::Completion completion)
{
    Softphone::Messaging::MediaDownload::Agent* download = event ? getMediaDownloadAgent(event->accountId) : nullptr;
    return download ? download->download(event, attachmentId, std::move(completion))
                    : qor::auto_ptr<Softphone::Messaging::CancelableHandle>();
}

// As with the download, an empty result for a missing event or agent comes without a call of the
// completion.
qor::auto_ptr<Softphone::Messaging::CancelableHandle>
Agents::uploadAttachment(MessageEventPointer event, Softphone::Messaging::MediaUpload::Agent::Completion completion)
{
    Softphone::Messaging::MediaUpload::Agent* upload = event ? getMediaUploadAgent(event->accountId) : nullptr;
    return upload ? upload->upload(event, std::move(completion))
                  : qor::auto_ptr<Softphone::Messaging::CancelableHandle>();
}

// True means the message was handed to the transport's queue, not that it was sent. Unlike
// sendMessage, a failure here leaves no result on the event.
bool Agents::queueOutgoingMessage(MessageEventPointer event)
{
    Softphone::Messaging::OutgoingTransport::Base* transport = event ? getOutgoingTransport(event->accountId) : nullptr;
    if (!transport)
        return false;
    transport->queueMessage(std::move(event));
    return true;
}

// Without an event or a transport the report is silently left out.
void Agents::sendDeliveredReport(MessageEventPointer event)
{
    if (Softphone::Messaging::OutgoingTransport::Base* transport =
            event ? getOutgoingTransport(event->accountId) : nullptr)
        transport->sendDeliveredNotification(event);
}

void Agents::sendDisplayedReport(MessageEventPointer event)
{
    if (Softphone::Messaging::OutgoingTransport::Base* transport =
            event ? getOutgoingTransport(event->accountId) : nullptr)
        transport->sendDisplayedNotification(event);
}

void Agents::setIncomingCallListener(const void* owner, qor::callback<void(CallEventPointer)> listener)
{
    mListeners.incomingCall.set(owner, std::move(listener));
}

// There is one slot for this listener, so setting a new one replaces the previous.
void Agents::setMessageSentListener(
    qor::callback<void(Softphone::Messaging::OutgoingTransport::Base*, MessageEventPointer, bool)> listener)
{
    mListeners.messageSent = std::move(listener);
}

void Agents::setWebCallbackDoneListener(qor::callback<void(const qor::string&, bool, const qor::string&)> listener)
{
    mListeners.webCallbackDone = std::move(listener);
}

// With an empty listener gsmDial answers false, so an agent's dial request is turned down.
void Agents::setGsmDialListener(qor::callback<bool(CallEventPointer, const qor::string&)> listener)
{
    mListeners.gsmDial = std::move(listener);
}

void Agents::addCallThroughDoneListener(unsigned int key,
                                        qor::callback<bool(CallEventPointer, bool, const qor::string&)> listener)
{
    mListeners.callThroughDone.set(key, listener);
}

// May be called from within a listener, as callThroughDone walks its own list of keys and calls a
// copy.
void Agents::removeCallThroughDoneListener(unsigned int key)
{
    mListeners.callThroughDone.erase(key);
}
} // namespace Registrator
