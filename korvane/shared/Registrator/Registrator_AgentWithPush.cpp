#include "Registrator/Registrator_AgentWithPush.h"

#include "Account/Registrator_Account.h"
#include "Call/Call_RateCheck.h"
#include "Call/Call_Repository.h"
#include "EventHistory/EventHistory_Storage.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Registrator/Messaging_Simple_Incoming.h"
#include "Registrator/Registrator_Agent.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_time_platform.h"
#include "siphone/Siphone_Call_Sip.h"
#include "siphone/Siphone_UserAgent.h"

#include <algorithm>
#include <utility>

namespace Registrator
{
namespace
{
using view = qor::array_const_ref<char>;
using Softphone::EventHistory::Attribute;
using State = AgentWithPush::PushedCallState;

bool booleanValue(const Attribute& attribute) noexcept
{
    return attribute.value == view("1") || attribute.value == view("true");
}

// The boolean attribute; a missing or non-boolean one is stored as false.
bool readBoolean(Softphone::EventHistory::AttributeMap& attributes, const char* key)
{
    Attribute& attribute = attributes[view(key)];
    if (!booleanValue(attribute) && !(attribute.value == view("0")) && !(attribute.value == view("false")))
        attribute = Attribute{0, qor::string("0")};
    return booleanValue(attribute);
}

const char* reasonName(int32_t reason) noexcept
{
    return reason == AgentWithPush::answeredElsewhere ? "answered elsewhere" : "missed";
}

void markCall(Call::SipPushed& call, int32_t reason)
{
    if (reason == AgentWithPush::answeredElsewhere)
        call.markAnsweredElsewhere();
    else
        call.markMissed();
}

// A pushed call's call as the repository holds it; null when it is gone or not a placeholder.
Call::SipPushed* placeholderOf(Call::Base* call)
{
    return call ? call->asSipPushed() : nullptr;
}
} // namespace

void AgentWithPush::logPush(view text)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message(text);
}

int64_t AgentWithPush::unixNow() noexcept
{
    return qor::time::unix_seconds_now();
}

view AgentWithPush::pushedCallStateName(PushedCallState state) noexcept
{
    switch (state) {
    case State::Collected:
        return "Collected";
    case State::Reported:
        return "Reported";
    case State::Connected:
        return "Connected";
    case State::Failed:
        return "Failed";
    case State::Completed:
        return "Completed";
    }
    return "INVALID";
}

int32_t AgentWithPush::PushedCallRepository::lowerBound(view pushId) const noexcept
{
    const auto* found = std::lower_bound(mCalls.begin(), mCalls.end(), pushId, [](const PushedCall& call, view key) {
        return view::compare(call.pushId, key) < 0;
    });
    return int32_t(found - mCalls.begin());
}

AgentWithPush::PushedCall* AgentWithPush::PushedCallRepository::find(view pushId)
{
    const int32_t at = lowerBound(pushId);
    return at < mCalls.size() && view(mCalls[at].pushId) == pushId ? &mCalls[at] : nullptr;
}

AgentWithPush::PushedCall& AgentWithPush::PushedCallRepository::insertOrAssign(PushedCall record)
{
    const int32_t at = lowerBound(record.pushId);
    if (at < mCalls.size() && mCalls[at].pushId == record.pushId) {
        mCalls[at] = std::move(record);
        return mCalls[at];
    }
    mCalls.insert(at, std::move(record));
    return mCalls[at];
}

void AgentWithPush::CollectMessagesSharedData::cancel()
{
    if (owner)
        owner->pushedMessages().remove(id);
}

AgentWithPush::PushedMessageRepository::~PushedMessageRepository()
{
    for (const auto& entry : mRequests.records()) {
        CollectMessagesSharedData& request = *entry.value;
        if (request.owner && !request.completion.empty())
            AgentBase::raise(request.completion, *request.owner, request.info);
    }
}

void AgentWithPush::PushedMessageRepository::add(qor::shared_ptr<CollectMessagesSharedData> request)
{
    mRequests.add(std::move(request));
}

void AgentWithPush::PushedMessageRepository::setCollecting(bool on)
{
    if (on) {
        collecting = true;
        collectingSince = unixNow();
        return;
    }
    collecting = false;
    // A completion may start a new collection: only the requests pending now end here.
    qor::array<qor::shared_ptr<CollectMessagesSharedData>> ending;
    for (const auto& entry : mRequests.records())
        ending.push_back(entry.value);
    for (const auto& request : ending)
        if (request->owner && !request->completion.empty())
            AgentBase::raise(request->completion, *request->owner, request->info);
    for (const auto& request : ending)
        mRequests.requestComplete(request->id);
    delivered = false;
}

void AgentWithPush::PushedMessageRepository::markMessagesDelivered()
{
    for (const auto& entry : mRequests.records()) {
        entry.value->info.delivered = true;
        ++entry.value->info.count;
    }
    delivered = true;
}

void AgentWithPush::PushedMessageRepository::dropOwner(const AgentWithPush& owner)
{
    qor::array<qor::shared_ptr<CollectMessagesSharedData>> owned;
    for (const auto& entry : mRequests.records())
        if (entry.value->owner == &owner)
            owned.push_back(entry.value);
    for (const auto& request : owned) {
        if (!request->completion.empty())
            AgentBase::raise(request->completion, *request->owner, request->info);
        request->owner = nullptr;
        mRequests.requestComplete(request->id);
    }
}

AgentWithPush::AgentWithPush(AgentBase& agent, Softphone::Engine& context, AgentWithPush* base)
    : mAgent(agent), mPushContext(context)
{
    if (base) {
        mMessages = base->mMessages;
        mCalls = base->mCalls;
        mAccountId = base->mAccountId;
    } else {
        mMessages = qor::make_shared<PushedMessageRepository>();
        mCalls = qor::make_shared<PushedCallRepository>();
        mAccountId = agent.getAccount().id;
    }
}

AgentWithPush::~AgentWithPush()
{
    qor::message_loop::cancel_all_for(this);
    // The repositories may outlive this feature; its requests may not point at it.
    mMessages->dropOwner(*this);
}

qor::string AgentWithPush::pushIdOf(const SipCall& call)
{
    if (const qor::xml::tree* header = call.findSipHeader("X-Push-ID"); header && !header->text.empty())
        return qor::string(header->text);
    return call.callId();
}

AgentWithPush::PushedCall* AgentWithPush::match(const SipCall& call, qor::string& pushId)
{
    pushId = pushIdOf(call);
    return mCalls->find(pushId);
}

Call::Base* AgentWithPush::findCall(const PushedCall& record) const
{
    Call::Repository* repository = mPushContext.getCallRepository();
    return repository && record.callEvent ? repository->find(*record.callEvent) : nullptr;
}

bool AgentWithPush::collectPendingCall(const CallPush& payload, view media, view displayName, view pushId)
{
    if (mCalls->find(pushId))
        return false;
    Siphone::UserAgent<Siphone::Sip>* ua = siphone();
    if (!ua)
        return false;
    qor::auto_ptr<Sip::UriParts> caller = ua->parseUri(payload.callerAddress);
    if (!caller)
        caller = ua->parseUri(qor::string("sip:").append(payload.callerAddress));
    Softphone::EventHistory::RemoteUser party;
    if (caller) {
        caller->userDisplayName.append(displayName);
        party = Call::remoteUserOf(*caller);
    } else {
        party.transportUri = payload.callerAddress;
        party.genericUri = payload.callerAddress;
    }
    Call::CallEventPointer event(
        Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call, std::move(party)));
    event->accountId = mAgent.getAccount().id;
    event->direction = Softphone::EventHistory::Direction::incoming;
    event->attributes.setText("pushCallId", pushId);
    if (Softphone::EventHistory::Storage* storage = mPushContext.getEventHistoryStorage())
        storage->saveEvent(*event);

    PushedCall record;
    record.state = State::Collected;
    record.callEvent = std::move(event);
    record.media = qor::string(media);
    record.pushId = qor::string(pushId);
    record.collectedAt = unixNow();
    mCalls->insertOrAssign(std::move(record));
    logPush(qor::formatted("AgentWithPush after collectPendingCall%{}", dump()));
    AgentBase* agent = &mAgent;
    qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([agent] {
                                                      AgentBase::raise(agent->notifications().onIncomingCall,
                                                                       agent->getId());
                                                  })),
                            0, qor::message::dispatcher::immediate, this, nullptr);
    return true;
}

qor::auto_ptr<Call::SipPushed> AgentWithPush::readIncomingCall()
{
    logPush("AgentWithPush::readIncomingCall");
    Siphone::UserAgent<Siphone::Sip>* ua = siphone();
    qor::auto_ptr<SipCall> sip = ua ? ua->takeIncomingCall() : qor::auto_ptr<SipCall>();
    if (sip)
        subscribeForIncomingSipCall();
    if (!sip) {
        PushedCall* collected = nullptr;
        for (int32_t i = 0; i < mCalls->size() && !collected; ++i)
            if (mCalls->at(i).state == State::Collected)
                collected = &mCalls->at(i);
        if (!collected) {
            logPush("AgentWithPush::readIncomingCall: no call available - error!");
            return {};
        }
        qor::auto_ptr<Call::SipPushed> placeholder = createPlaceholderCall(*collected);
        if (collected->cancelReason.has_value()) {
            markCall(*placeholder, *collected->cancelReason);
            collected->state = State::Completed;
        } else {
            collected->state = State::Reported;
        }
        logPush(qor::formatted("AgentWithPush::readIncomingCall, reported call %{}%{}", collected->pushId, dump()));
        return placeholder;
    }
    qor::string id;
    PushedCall* record = match(*sip, id);
    if (!record) {
        logPush(qor::formatted("AgentWithPush::readIncomingCall, received INVITE via tunnel for an unknown call %{}. "
                               "Ignoring.",
                               id));
        return {};
    }
    qor::auto_ptr<Call::SipPushed> placeholder = createPlaceholderCall(*record);
    connectPlaceholderCall(*placeholder, std::move(sip));
    record = mCalls->find(id);
    if (record)
        record->state = State::Connected;
    logPush(qor::formatted("AgentWithPush::readIncomingCall, returning connected call id %{}%{}", id, dump()));
    return placeholder;
}

qor::auto_ptr<Call::SipPushed> AgentWithPush::createPlaceholderCall(const PushedCall& record)
{
    qor::auto_ptr<Call::SipPushed> call(new Call::SipPushed(record.callEvent, mPushContext.getEventHistoryStorage(),
                                                            Call::State::IncomingRinging, mAgent.getId(), mAccountId,
                                                            record.media));
    const Account& account = mAgent.getAccount();
    if (account.appInitiatedAutoAnswerEnabled && account.autoAnswerTimeoutInSeconds >= 0)
        call->scheduleAutoAnswer(account.autoAnswerTimeoutInSeconds);
    Softphone::EventHistory::AttributeMap& attributes = record.callEvent->attributes;
    const bool autoReject = readBoolean(attributes, "autoReject");
    const Attribute& reason = attributes[view("autoRejectReason")];
    if (autoReject)
        call->rejectHere(false, reason.value);
    return call;
}

void AgentWithPush::connectPlaceholderCall(Call::SipPushed& placeholder, qor::auto_ptr<SipCall> call)
{
    logPush(qor::formatted("AgentWithPush::connectPlaceholderCall, connecting placeholder call %{} to lindavo call",
                           pushIdOf(*call)));
    const Call::CallEventPointer incoming = Softphone::EventHistory::CallEvent::createIncomingSip(mAccountId, *call);
    Softphone::EventHistory::CallEvent& event = *placeholder.event();
    for (const auto& attribute : incoming->attributes)
        event.attributes.set(attribute.key, attribute.value);
    event.remoteUsers = incoming->remoteUsers;
    event.markModified();
    if (Softphone::EventHistory::Storage* storage = mPushContext.getEventHistoryStorage())
        storage->saveEvent(event);
    placeholder.setIncomingCall(std::move(call));

    const Account& account = mAgent.getAccount();
    if (account.encryptionUnavailable(false)) {
        Agent::logUnencryptable(mAgent);
        event.setCallErrorCode(Agent::unencryptableCallCode);
        placeholder.rejectIncomingWith(false, Agent::unencryptableCallCode, "Not Acceptable Here",
                                       ::Sip::Warning(Account::unencryptableCallText));
        return;
    }
    qor::dialable_address target;
    if (account.forwardingEnabled && !account.forwardingNumber.text().empty()) {
        target = account.forwardingNumber;
    } else if (const PreferenceKeys::Keys* keys = mPushContext.getPreferenceKeys();
               keys && keys->forwardingEnabled.get()) {
        target = qor::dialable_address::parse(keys->forwardingNumber.get());
    }
    Siphone::UserAgent<Siphone::Sip>* ua = siphone();
    if (!target.text().empty() && ua) {
        // A dialled number names the user at the account's domain, as when the user dials it.
        if (qor::auto_ptr<Sip::UriParts> uri =
                Agent::parseDialTarget(*ua, mAgent.getUriScheme(), mAgent.rewriteDialTarget(target)))
            placeholder.forwardIncomingTo(Call::Sip::forwardTargetOf(*uri));
        return;
    }
    if (Call::CallWithRateCheck* rateCheck = placeholder.rateCheck())
        rateCheck->checkRate(account, *placeholder.event());
}

void AgentWithPush::subscribeForIncomingSipCall()
{
    if (Siphone::UserAgent<Siphone::Sip>* ua = siphone())
        ua->setIncomingCallCallback(qor::callback<void()>(this, &AgentWithPush::onIncomingCall));
    else
        logPush("AgentWithPush::subscribeForIncomingSipCall - mSiphone null!");
}

void AgentWithPush::onIncomingCall()
{
    logPush(qor::formatted("AgentWithPush::onIncomingCall, received from lindavo%{}", dump()));
    Siphone::UserAgent<Siphone::Sip>* ua = siphone();
    if (!ua) {
        logPush("AgenWithPush::onIncomingCall() with null mSiphone!");
        return;
    }
    if (SipCall* queued = ua->peekIncomingCall(); !queued) {
        logPush("AgentWithPush::onIncomingCall() but no call available from lindavo");
    } else {
        qor::string id;
        PushedCall* record = match(*queued, id);
        if (record && record->state != State::Collected) {
            qor::auto_ptr<SipCall> sip = ua->takeIncomingCall();
            Call::Base* found = findCall(*record);
            Call::SipPushed* placeholder = placeholderOf(found);
            if (!found) {
                logPush(qor::formatted("AgentWithPush::onIncomingCall() unable to find pending call for %{}", id));
            } else if (!placeholder) {
                logPush(qor::formatted(
                    "AgentWithPush::onIncomingCall() unable to find a SIP pushed pending call for %{}", id));
            } else if (placeholder->isWaiting()) {
                connectPlaceholderCall(*placeholder, std::move(sip));
                if ((record = mCalls->find(id)))
                    record->state = State::Connected;
                logPush(
                    qor::formatted("AgentWithPush::onIncomingCall, successfully updated placeholder call%{}", dump()));
            } else {
                sip->rejectBusy(::Sip::Warning("duplicate call-id"), {});
                logPush("AgentWithPush::onIncomingCall, rejecting call because of a duplicate call-id");
            }
        } else {
            PushedCall fresh;
            fresh.state = State::Collected;
            fresh.callEvent = Softphone::EventHistory::CallEvent::createIncomingSip(mAccountId, *queued);
            fresh.pushId = id;
            fresh.collectedAt = unixNow();
            mCalls->insertOrAssign(std::move(fresh));
            AgentBase::raise(mAgent.notifications().onIncomingCall, mAgent.getId());
        }
    }
    // The notification is one-shot and fires at once while a call waits: a call left queued for the call model
    // would bring us straight back, so the read that takes it arms the notification again.
    if (!ua->peekIncomingCall())
        subscribeForIncomingSipCall();
}

bool AgentWithPush::cancelCall(view pushId, int32_t reason)
{
    logPush(qor::formatted("%{}: cancelCall %{} as %{}", mAgent.getId(), pushId, reasonName(reason)));
    PushedCall* record = mCalls->find(pushId);
    if (!record) {
        logPush("call not found");
        return false;
    }
    if (record->state != State::Reported)
        logPush("call not in reported state");
    Call::Base* call = findCall(*record);
    if (!call) {
        logPush("Trying to cancel a call but there is no such call");
        record->cancelReason = reason;
        return true;
    }
    const Call::State::Type state = call->state();
    if (state == Call::State::Established) {
        logPush("Will not cancel an established call");
        return true;
    }
    if (state == Call::State::IncomingAnsweredElsewhere || (state == Call::State::IncomingMissed && reason == missed)) {
        logPush(state == Call::State::IncomingAnsweredElsewhere ? "Call is already tracked as answered elsewhere"
                                                                : "Call is already tracked as missed");
        logPush("call not found");
        return false;
    }
    logPush("canceling as missed");
    if (Call::SipPushed* placeholder = placeholderOf(call))
        markCall(*placeholder, reason);
    record->state = State::Completed;
    record->cancelReason = reason;
    return true;
}

bool AgentWithPush::cancelReportedCalls(qor::array_const_ref<qor::string> pushIds, int32_t reason)
{
    for (const qor::string& id : pushIds) {
        PushedCall* record = mCalls->find(id);
        if (!record || record->state != State::Reported)
            continue;
        if (Call::SipPushed* placeholder = placeholderOf(findCall(*record)))
            markCall(*placeholder, reason);
        else
            logPush("Cancelling reported call that is not in the repo yet");
        record->state = State::Completed;
    }
    return true;
}

bool AgentWithPush::resolveReportedCalls(qor::array_const_ref<qor::string> missedPushIds)
{
    for (int32_t i = 0; i < mCalls->size(); ++i) {
        PushedCall& record = mCalls->at(i);
        if (record.state != State::Reported)
            continue;
        const bool listed = std::find(missedPushIds.begin(), missedPushIds.end(), record.pushId) != missedPushIds.end();
        if (Call::SipPushed* placeholder = placeholderOf(findCall(record)))
            markCall(*placeholder, listed ? missed : answeredElsewhere);
        else
            logPush("Cancelling reported call that is not in the repo yet");
        record.state = State::Completed;
    }
    return true;
}

void AgentWithPush::failCalls()
{
    for (int32_t i = 0; i < mCalls->size(); ++i) {
        PushedCall& record = mCalls->at(i);
        Call::Base* call = findCall(record);
        switch (record.state) {
        case State::Collected:
            logPush(qor::formatted("AgentWithPush::failCalls: failing call %{}", record.pushId));
            record.state = State::Failed;
            break;
        case State::Reported:
            logPush(qor::formatted("AgentWithPush::failCalls: failing reported call %{}", record.pushId));
            if (Call::SipPushed* placeholder = placeholderOf(call))
                placeholder->markMissed();
            record.state = State::Failed;
            break;
        case State::Connected:
            logPush(qor::formatted("AgentWithPush::failCalls: failing connected call %{}", record.pushId));
            if (call)
                call->hangup("tunnel lost");
            record.state = State::Failed;
            break;
        default:
            break;
        }
    }
}

void AgentWithPush::failReportedCalls()
{
    for (int32_t i = 0; i < mCalls->size(); ++i) {
        PushedCall& record = mCalls->at(i);
        if (record.state != State::Reported)
            continue;
        logPush(qor::formatted("AgentWithPush::failCalls: failing reported call %{}", record.pushId));
        if (Call::SipPushed* placeholder = placeholderOf(findCall(record)))
            placeholder->markMissed();
        record.state = State::Failed;
    }
}

void AgentWithPush::purgeCalls()
{
    const int64_t current = unixNow();
    bool purged = false;
    for (int32_t i = mCalls->size(); i-- > 0;) {
        const PushedCall& record = mCalls->at(i);
        if (record.state == State::Collected || record.state == State::Connected ||
            current - record.collectedAt <= purgeAfterSeconds)
            continue;
        logPush(qor::formatted("AgentWithPush::purgeCalls: purging call %{}", record.pushId));
        mCalls->erase(i);
        purged = true;
    }
    if (purged)
        logPush(dump());
}

void AgentWithPush::closeFinishedCalls()
{
    for (int32_t i = 0; i < mCalls->size(); ++i) {
        PushedCall& record = mCalls->at(i);
        if (record.state != State::Connected)
            continue;
        const Call::Base* call = findCall(record);
        if (!call || Call::State::isTerminal(call->state()))
            record.state = State::Completed;
    }
}

int32_t AgentWithPush::openCallCount() const
{
    int32_t open = 0;
    for (int32_t i = 0; i < mCalls->size(); ++i)
        open += mCalls->at(i).isOpen() ? 1 : 0;
    return open;
}

qor::string AgentWithPush::dump() const
{
    qor::string out("\n------- PUSHED CALLS -------\n");
    for (int32_t i = 0; i < mCalls->size(); ++i) {
        const PushedCall& record = mCalls->at(i);
        out.append(qor::formatted("%{d}:%{} : %{}, media=%{}\n", i, record.pushId, pushedCallStateName(record.state),
                                  record.media));
    }
    out.append("----------\n");
    return out;
}

qor::auto_ptr<AgentWithPush::CollectMessagesHandle>
AgentWithPush::collectPendingMessages(CollectMessagesCompletion completion)
{
    qor::shared_ptr<CollectMessagesSharedData> request =
        qor::make_shared<CollectMessagesSharedData>(this, std::move(completion));
    logPush("AgentWithPush::collectPendingMessages");
    mMessages->setCollecting(true);
    mMessages->add(request);
    return qor::auto_ptr<CollectMessagesHandle>(new CollectMessagesHandle(std::move(request)));
}

void AgentWithPush::subscribeForIncomingSipMessage()
{
    if (Siphone::UserAgent<Siphone::Sip>* ua = siphone())
        ua->setIncomingTextMessageCallback(qor::callback<void()>(this, &AgentWithPush::onIncomingSipTextMessage));
    else
        logPush("AgentWithPush::subscribeForIncomingSipMessage - mSiphone null!");
}

void AgentWithPush::refuseIncomingSipMessage(view code, view phrase, view missing)
{
    if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
        log.message("AgentWithPush: a pushed message could not be delivered")
            .attribute("Missing", missing)
            .attribute("Status", code);
    if (Siphone::UserAgent<Siphone::Sip>* ua = siphone(); ua && ua->peekIncomingTextMessage())
        ua->textMessageManager().discardMessage(code, phrase, ::Sip::Warning(), qor::xml::tree());
}

void AgentWithPush::onIncomingSipTextMessage()
{
    Siphone::UserAgent<Siphone::Sip>* ua = siphone();
    if (!ua)
        return;
    if (const ::Sip::TextMessage* message = ua->peekIncomingTextMessage()) {
        AgentBase* main = view(mAccountId) == view(mAgent.getId()) ? &mAgent : nullptr;
        if (!main && mAgent.getController())
            main = mAgent.getController()->findAgent(mAccountId);
        Softphone::Messaging::IncomingTransport::Base* transport =
            main ? main->getIncomingMessagingTransport() : nullptr;
        if (!main) {
            logPush("AgentWithPush::onIncomingSipTextMessage: failed to find main agent");
            refuseIncomingSipMessage("480", "Temporarily Unavailable", "main agent");
        } else if (!transport) {
            logPush("AgentWithPush::onIncomingSipTextMessage: failed to find SMS transport");
            refuseIncomingSipMessage("480", "Temporarily Unavailable", "messaging transport");
        } else {
            // A typing notice of no conversation makes no event and is answered as any other.
            const AgentBase::MessageEventPointer event =
                Softphone::Messaging::makeMessageEventFromTextMessage(*message, main->getAccount().id);
            if (event)
                main->handleIncomingMessage(transport, event);
            if (!Softphone::Messaging::answerRejectedTextMessage(*ua, event))
                ua->takeIncomingTextMessage();
        }
        mMessages->markMessagesDelivered();
    }
    subscribeForIncomingSipMessage();
}

void AgentWithPush::purgeNuvelMessages()
{
    purgeCalls();
    PushedMessageRepository& messages = *mMessages;
    const int64_t age = unixNow() - messages.collectingSince;
    if ((messages.collecting && age > purgeAfterSeconds) || (messages.delivered && age > deliveredCollectionSeconds)) {
        logPush("AgentWithPush::purgeNuvelMessages: purging");
        messages.setCollecting(false);
    }
    closeFinishedCalls();
}
} // namespace Registrator
