// The agents collection's background registration windows, its fetch of every agent's waiting messages and the
// entries through which the push processors reach the agents.
#include "Account/Account_Xml.h"
#include "Account/Registrator_Account.h"
#include "Logging/Logging_Facility.h"
#include "Mergeable/Mergeable_Merge.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Registrator/Registrator_AgentForPush.h"
#include "Registrator/Registrator_AgentWithPush.h"
#include "Registrator/Registrator_Agents.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_format.h"
#include "core/qor_integer_text.h"
#include "core/qor_message_loop.h"
#include "core/qor_optional.h"
#include "core/qor_time.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Registrator
{
namespace
{
// Whole milliseconds until the time, never early: a timer that ended a window a fraction too soon would find it
// still open and never come again.
int32_t millisecondsUntil(double time, double now) noexcept
{
    // Rounding up keeps the promise above: 0.4 ms left becomes 1 ms, not 0.
    const double milliseconds = std::ceil((time - now) * 1000);
    // Written as a negated comparison so that a NaN also ends up here and gives 0, as does a time
    // already past.
    if (!(milliseconds > 0))
        return 0;
    // The limit is tested while the value is still a double, because converting a double outside
    // the int32_t range is undefined behaviour.
    return milliseconds >= double(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                       : int32_t(milliseconds);
}

// "forcedSecondsToBeRegistered" when it is a whole signed decimal within 32 bits.
qor::optional<int32_t> forcedSeconds(const Account& account)
{
    const qor::stable_string& value = account.property("forcedSecondsToBeRegistered");
    int32_t seconds = 0;
    // A missing or malformed value yields an empty optional, which the caller reads as "keep the
    // requested seconds".
    if (value.empty() || !qor::parse_int32(seconds, value))
        return {};
    return seconds;
}

// Kinds are compared by their text, not by pointer.
bool isRegularAgent(const AgentBase& agent) noexcept
{
    return std::strcmp(agent.getKind(), AgentBase::kindRegular) == 0;
}
} // namespace

void Agents::BackgroundRegistrationSharedData::cancel()
{
    owner->backgroundRequestReleased(accountId, id);
}

// Only the first registration counts: registeredAt is 0 until then and is not moved by later ones,
// so repeated Registered states do not prolong the window.
void Agents::BackgroundRegistrationTimeInfo::markRegistered(double now)
{
    if (registeredAt != 0)
        return;
    registeredAt = now;
    // Registering can shorten the window but not lengthen it. Opened at 100 with secondsToWait 30,
    // the deadline is 130; registering at 105 with secondsWhenRegistered 10 brings it to 115,
    // while a value of 60 leaves it at 130.
    deadline = std::min(deadline, now + double(secondsWhenRegistered));
    // Every request gets a fixed deadline here, including the newest one, whose 0 has stood for
    // the window's own deadline.
    for (auto& request : requests)
        request.second = registeredAt + double(secondsWhenRegistered);
}

// A request's own deadline of 0 means that it follows the window's deadline. Only the newest
// request is in that state; each new request pins its predecessor to the deadline it had been
// following, then moves the window's. With secondsToWait 30, request 1 at time 100 sets the window
// to 130; request 2 at 110 pins request 1 to 130 and moves the window to 140.
void Agents::BackgroundRegistrationTimeInfo::addRequest(int32_t sequence, double now)
{
    // Must run before the deadline is replaced below, or the older request would inherit the
    // newcomer's longer time.
    for (auto& request : requests)
        if (request.second == 0)
            request.second = deadline;
    // Once registered, a newcomer is granted secondsWhenRegistered from now instead of the time
    // allowed for reaching registration.
    deadline = now + double(registeredAt == 0 ? secondsToWait : secondsWhenRegistered);
    // The requests stay sorted by sequence, which this binary search relies on. A sequence already
    // present goes back to following the window instead of being entered twice.
    auto at = std::lower_bound(requests.begin(), requests.end(), sequence,
                               [](const std::pair<int32_t, double>& entry, int32_t n) { return entry.first < n; });
    if (at != requests.end() && at->first == sequence)
        at->second = 0;
    else
        requests.insert(int32_t(at - requests.begin()), std::pair<int32_t, double>(sequence, 0.0));
}

void Agents::BackgroundRegistrationTimeInfo::expireRequests(double now)
{
    // Completions run on a copy of what expires, so that one may end or join the window.
    qor::array<qor::shared_ptr<BackgroundRegistrationSharedData>> expired;
    for (int32_t i = 0; i < requests.size();) {
        const auto [sequence, ownDeadline] = requests[i];
        // A request following the window (0) does not expire here; it ends with the window. A
        // deadline equal to now counts as expired.
        if (ownDeadline == 0 || ownDeadline > now) {
            ++i;
            continue;
        }
        Logging::log(qor::formatted("push request %{} expired\n", sequence));
        // The record is fetched while the entry still exists and the shared pointer keeps it alive
        // until its completion has run. A sequence without a record is just dropped from the list.
        if (qor::shared_ptr<BackgroundRegistrationSharedData> record = records.find(sequence))
            expired.push_back(std::move(record));
        // The index stays put, because the next entry moves into this place.
        requests.erase(i);
    }
    // Read before the first completion runs, since a completion may end the window and with it
    // this object.
    const bool registered = registeredAt != 0;
    for (const auto& record : expired)
        AgentBase::raise(record->completion, registered);
}

// Ends every request still waiting, whatever its own deadline. True is reported if the window was
// registered at some point, even if the agent no longer is by now.
void Agents::BackgroundRegistrationTimeInfo::completeRemaining()
{
    const bool registered = registeredAt != 0;
    qor::array<qor::shared_ptr<BackgroundRegistrationSharedData>> waiting;
    for (const auto& request : requests)
        if (qor::shared_ptr<BackgroundRegistrationSharedData> record = records.find(request.first))
            waiting.push_back(std::move(record));
    // Emptied before the completions run, so that a request released from within one of them is no
    // longer listed.
    requests = {};
    for (const auto& record : waiting)
        AgentBase::raise(record->completion, registered);
}

// Sequences are unique in the list, so the search stops at the first match; an unknown sequence
// changes nothing. The window's deadline stays as it is.
void Agents::BackgroundRegistrationTimeInfo::removeRequest(int32_t sequence)
{
    for (int32_t i = 0; i < requests.size(); ++i)
        if (requests[i].first == sequence) {
            requests.erase(i);
            return;
        }
}

void Agents::BackgroundRegistrationTimeInfo::scheduleNextRefreshDelay(Agents& agents, const qor::string& accountId)
{
    refreshMessage.cancel();
    // The callback carries a copy of the account id rather than a pointer to the window, and the
    // window is looked up again when the timer fires, as it may have ended by then.
    refreshMessage.set(qor::make_fun_message(
        QOR_LOCATION, qor::callback<void()>([&agents, accountId] { agents.backgroundRefresh(accountId); })));
    // Runs just after the deadline, where the window reads as passed.
    const int32_t delay = millisecondsUntil(deadline, qor::time::absolute_time::now());
    // The largest delay is passed on unchanged, because adding 1 to it would overflow.
    refreshMessage.notify_after(delay == std::numeric_limits<int32_t>::max() ? delay : delay + 1);
}

void Agents::BackgroundRegistrationTimeInfo::scheduleNextCheckCompleteDelay(Agents& agents,
                                                                            const qor::string& accountId)
{
    // A lone request needs no timer of its own, as it lasts until the window ends. This returns
    // before the cancel below, so a timer already set stays set unless the caller cancels it.
    if (requests.size() <= 1)
        return;
    // With two or more requests at most one follows the window, so at least one fixed deadline is
    // found and earliest does not stay 0.
    double earliest = 0;
    for (const auto& request : requests)
        if (request.second != 0 && (earliest == 0 || request.second < earliest))
            earliest = request.second;
    checkCompleteMessage.cancel();
    checkCompleteMessage.set(qor::make_fun_message(
        QOR_LOCATION, qor::callback<void()>([&agents, accountId] { agents.backgroundCheckComplete(accountId); })));
    checkCompleteMessage.notify_after(millisecondsUntil(earliest, qor::time::absolute_time::now()));
}

qor::auto_ptr<Softphone::Messaging::CancelableHandle> Agents::registerInBackground(const qor::string& accountId,
                                                                                   int32_t secondsWhenRegistered,
                                                                                   int32_t secondsToWait,
                                                                                   qor::callback<void(bool)> completion)
{
    qor::shared_ptr<BackgroundRegistrationSharedData> record =
        qor::make_shared<BackgroundRegistrationSharedData>(this, std::move(completion), accountId);
    const double now = qor::time::absolute_time::now();
    // The agent may be missing; the window is opened all the same, then without a forced duration
    // and not marked as registered.
    AgentBase* agent = findAgent(accountId);
    BackgroundRegistrationTimeInfo* window = findBackgroundWindow(accountId);
    // The durations are settled by the request that opens the window. A later request for the same
    // account joins it and is timed with the values stored here, not with its own arguments.
    if (!window) {
        qor::auto_ptr<BackgroundRegistrationTimeInfo> created(new BackgroundRegistrationTimeInfo);
        // The account's own setting, where valid, overrides the duration asked for by the caller.
        if (agent)
            if (const qor::optional<int32_t> forced = forcedSeconds(agent->getAccount()))
                secondsWhenRegistered = *forced;
        created->secondsWhenRegistered = secondsWhenRegistered;
        created->secondsToWait = secondsToWait;
        created->deadline = now + double(secondsToWait);
        // Taken before the move, which empties the owning pointer; the object itself stays where
        // it is on the heap.
        window = created.get();
        mBackgroundRegistrations.set(accountId, std::move(created));
        // An agent that is already registered will not necessarily change state again, so the
        // window is marked here. This comes before addRequest, so that the first request is timed
        // with secondsWhenRegistered and still follows the window.
        if (agent && agent->getCurrentState() == AgentState::Registered)
            window->markRegistered(now);
    }
    window->addRequest(record->id, now);
    window->records.add(record);
    window->scheduleNextRefreshDelay(*this, accountId);
    window->scheduleNextCheckCompleteDelay(*this, accountId);
    return qor::auto_ptr<Softphone::Messaging::CancelableHandle>(
        new Softphone::PushNotificationProcessor::SharedDataHandle<BackgroundRegistrationSharedData>(
            std::move(record)));
}

// Called when a request is cancelled through its handle. The window may have ended earlier, in
// which case nothing is left to do. Otherwise it stays open until its deadline, even without
// requests.
void Agents::backgroundRequestReleased(const qor::string& accountId, int32_t sequence)
{
    BackgroundRegistrationTimeInfo* window = findBackgroundWindow(accountId);
    if (!window)
        return;
    window->records.requestComplete(sequence);
    window->removeRequest(sequence);
    // Cancelled explicitly, because the scheduling below returns early when one request or none is
    // left and would leave the old timer running.
    window->checkCompleteMessage.cancel();
    window->scheduleNextCheckCompleteDelay(*this, accountId);
    window->scheduleNextRefreshDelay(*this, accountId);
}

// The result is owned by the map and is valid only while the window stays there, so look it up
// again after running completions.
Agents::BackgroundRegistrationTimeInfo* Agents::findBackgroundWindow(qor::array_const_ref<char> accountId) const
{
    const auto* entry = mBackgroundRegistrations.find_entry(accountId);
    return entry ? entry->value.get() : nullptr;
}

void Agents::backgroundRefresh(const qor::string& accountId)
{
    if (!findAgent(accountId))
        return;
    updateAgent(accountId);
    // Agent and window are both looked up after updateAgent, so that no pointer from before that
    // call is used.
    AgentBase* agent = findAgent(accountId);
    const BackgroundRegistrationTimeInfo* window = findBackgroundWindow(accountId);
    // Calls are failed only if the window is still there, had been registered and is strictly past
    // its deadline; the extra millisecond in the refresh timer serves this comparison. A request
    // that joined in the meantime has moved the deadline and stops it here.
    if (!agent || !window || window->registeredAt == 0 || !(qor::time::absolute_time::now() > window->deadline))
        return;
    if (AgentWithPush* push = agent->getAgentWithPush())
        push->failReportedCalls();
}

void Agents::backgroundCheckComplete(const qor::string& accountId)
{
    // A single remaining request is left to the end of the window, matching the condition under
    // which the timer is set.
    if (BackgroundRegistrationTimeInfo* window = findBackgroundWindow(accountId); window && window->requests.size() > 1)
        window->expireRequests(qor::time::absolute_time::now());
    // A completion may have ended the window.
    if (BackgroundRegistrationTimeInfo* window = findBackgroundWindow(accountId))
        window->scheduleNextCheckCompleteDelay(*this, accountId);
}

void Agents::backgroundStateChanged(AgentBase& agent)
{
    const qor::string accountId(agent.getAccount().id);
    const int32_t index = mBackgroundRegistrations.find_index(accountId);
    // find_index answers with the size of the map when the account has no window.
    if (index == mBackgroundRegistrations.size())
        return;
    BackgroundRegistrationTimeInfo& window = *mBackgroundRegistrations.at(index).value;
    const AgentState state = agent.getCurrentState();
    const double now = qor::time::absolute_time::now();
    if (state == AgentState::Registered) {
        window.markRegistered(now);
        window.scheduleNextRefreshDelay(*this, accountId);
        // Losing registration before the deadline leaves the window open, so the agent can still
        // register within it. Only a window that has expired is closed.
        window.scheduleNextCheckCompleteDelay(*this, accountId);
    } else if (state == AgentState::NotRegistered && window.isExpired(now)) {
        // The window leaves the map first, so that a completion finds it gone.
        qor::auto_ptr<BackgroundRegistrationTimeInfo> ended = std::move(mBackgroundRegistrations.at(index).value);
        mBackgroundRegistrations.erase(index);
        // The local owner keeps the window alive until its last completion has returned.
        ended->completeRemaining();
    }
}

// The completion is taken out and cleared before it runs, so it is called at most once, even if it
// leads back here.
void Agents::FetchSharedData::report()
{
    FetchCompletion done = std::move(completion);
    completion = {};
    if (!done.empty())
        done({fetched, count});
}

// Closes the fetch without reporting it. The owner doubles as the mark of an open fetch: it is
// cleared first, so a second call returns at once.
void Agents::FetchSharedData::complete()
{
    Agents* agents = owner;
    if (!agents)
        return;
    owner = nullptr;
    qor::message_loop::cancel(timeoutTimer);
    agents->mFetches.remove(id);
}

// Asks all agents at once and reports one combined result, either when the last has answered or
// when the common timeout strikes.
qor::auto_ptr<Softphone::Messaging::CancelableHandle> Agents::fetchNewMessages(FetchCompletion completion)
{
    qor::shared_ptr<FetchSharedData> record = qor::make_shared<FetchSharedData>(this, std::move(completion));
    const int32_t sequence = record->id;
    // The index names a slot in the record and is not used to look up the agent later. The
    // callback carries the sequence instead of the record, so an answer arriving after the fetch
    // has closed finds nothing and is ignored.
    for (int32_t i = 0; i < mAgents.size(); ++i)
        record->setHandle(i, mAgents.at(i).value->fetchMessages(
                                 [this, sequence,
                                  i](const Softphone::Messaging::IncomingTransport::FetchMessageCompletionInfo& info) {
                                     fetchRequestComplete(sequence, i, info);
                                 }));
    if (!record->hasPendingHandles()) {
        // The caller still hears that nothing came, on a later turn of the loop.
        FetchCompletion done = std::move(record->completion);
        if (!done.empty())
            qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([done] {
                                                              done({false, 0});
                                                          })),
                                    0, qor::message::dispatcher::immediate, this, nullptr);
        // The empty handle means that there is nothing to cancel; the posted completion still
        // comes.
        return {};
    }
    record->timeoutTimer = qor::message_loop::post(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this, sequence] { fetchTimedOut(sequence); })),
        fetchTimeoutMilliseconds, qor::message::dispatcher::once, this, nullptr);
    mFetches.set(sequence, record);
    return qor::auto_ptr<Softphone::Messaging::CancelableHandle>(
        new Softphone::PushNotificationProcessor::SharedDataHandle<FetchSharedData>(std::move(record)));
}

void Agents::fetchRequestComplete(int32_t sequence, int32_t index,
                                  const Softphone::Messaging::IncomingTransport::FetchMessageCompletionInfo& info)
{
    // This local pointer keeps the record alive after complete() has removed it from the map, as
    // report() still needs it.
    const qor::shared_ptr<FetchSharedData> record = mFetches.find(sequence);
    if (!record)
        return;
    // One agent's success is enough for the whole fetch, and failures add nothing: answers of 2
    // messages, a failure and 0 messages give fetched true with count 2.
    if (info.fetched) {
        record->fetched = true;
        record->count += info.count;
    }
    record->setHandle(index, {});
    if (record->hasPendingHandles())
        return;
    // Closed before reporting, so that the completion finds this fetch gone from the map.
    record->complete();
    record->report();
}

void Agents::fetchTimedOut(int32_t sequence)
{
    const qor::shared_ptr<FetchSharedData> record = mFetches.find(sequence);
    if (!record)
        return;
    Logging::log(qor::formatted("fetch %{} timed out\n", sequence));
    // This timer has already fired, so its id is dropped before complete() would cancel it.
    record->timeoutTimer = 0;
    record->complete();
    // Whatever had arrived by now is reported: if one agent brought 2 messages and another stayed
    // silent, the caller gets true and 2.
    record->report();
}

// Detaches the open fetches without reporting them. Handles may still hold their records; with the
// owner cleared, complete() on such a record returns without touching this object.
void Agents::releaseFetches()
{
    for (auto& entry : mFetches)
        entry.value->owner = nullptr;
    mFetches.clear();
}

AgentForPush* Agents::getOrCreatePushAgent(qor::array_const_ref<char> selector, const Account& account,
                                           const AgentId& key, AgentWithPush* pushFeature)
{
    // The key may belong to an agent of another kind, and the cast is valid only for the push
    // kind, so any other gives null. An existing push agent is returned as it is; the account and
    // feature passed in serve only to create one.
    if (AgentBase* existing = findAgent(key))
        return std::strcmp(existing->getKind(), AgentBase::kindForPush) == 0 ? static_cast<AgentForPush*>(existing)
                                                                             : nullptr;
    qor::auto_ptr<AgentForPush> agent = constructPushAgent(selector, key, account, pushFeature);
    if (!agent)
        return nullptr;
    // The callbacks are connected before the agent enters the map, so it is not reachable there
    // without them.
    AgentBase::Notifications& n = agent->notifications();
    n.onIncomingMessage = qor::callback<void(MessageEventPointer)>(this, &Agents::incomingMessage);
    n.onIncomingCall = qor::callback<void(const AgentId&)>(this, &Agents::incomingCall);
    AgentForPush* out = agent.get();
    mAgents.set(key, qor::auto_ptr<AgentBase>(std::move(agent)));
    return out;
}

qor::auto_ptr<AgentForPush> Agents::constructPushAgent(qor::array_const_ref<char> selector, const AgentId& key,
                                                       const Account& account, AgentWithPush* pushFeature)
{
    return qor::auto_ptr<AgentForPush>(new AgentForPush(selector, key, *mContext, this, account, pushFeature));
}

qor::string Agents::handleDirectPushedCall(qor::array_const_ref<char> idOrSelector, const qor::string& payload,
                                           const qor::string& media, const qor::string& displayName,
                                           const qor::string& pushId)
{
    // The argument is tried as an account id first and only then as a selector.
    AgentBase* agent = findAgent(idOrSelector);
    if (!agent)
        agent = findAgentBySelector(idOrSelector);
    if (!agent)
        return {};
    // Only a regular agent collects the call itself here. The account id is returned in any case,
    // so a non-empty result says that the account is known, not that the call was collected.
    if (AgentWithPush* push = isRegularAgent(*agent) ? agent->getAgentWithPush() : nullptr)
        push->collectPendingCall(AgentWithPush::CallPush{payload}, media, displayName, pushId);
    return qor::string(agent->getAccount().id);
}

AgentForPush* Agents::pushAgentOf(AgentBase& agent, bool forCall)
{
    const Account& current = agent.getAccount();
    PreferenceKeys::Settings* settings = mContext->getSettings();
    const qor::xml::tree* found = settings ? settings->findAccount(current.id) : nullptr;
    if (!found)
        return nullptr;
    // The changes below are made to a copy, so the stored account keeps its own SDES settings.
    Softphone::Account::Xml copy(*found);
    // The tunnel carries no TLS of the account's own, so that SDES keys would go in the clear.
    if (forCall && !(current.transport == "tls"))
        for (const char* name : {"sdesIncoming", "sdesOutgoing"})
            Softphone::Mergeable::mergeValue(copy, name, "disabled", Softphone::Mergeable::Source::system(),
                                             Softphone::Mergeable::Filter::AllAllowed());
    const Account account = makeAccount(copy, *mContext);
    // The key is derived from the selector, so calls and messages for one account share a single
    // push agent.
    return getOrCreatePushAgent(current.getSelector(), account, AgentForPush::pushAgentId(current.getSelector()),
                                agent.getAgentWithPush());
}

// Unlike handleDirectPushedCall, this collects through the separate push agent. An empty result
// means an unknown selector; a known account's id is returned even if collecting failed.
qor::string Agents::handlePushedCall(qor::array_const_ref<char> selector, const qor::string& payload,
                                     const qor::string& media, const qor::string& displayName,
                                     const qor::string& pushId)
{
    AgentBase* agent = findAgentBySelector(selector);
    if (!agent)
        return {};
    const qor::string accountId(agent->getAccount().id);
    AgentForPush* push = pushAgentOf(*agent, true);
    const bool collected =
        push && push->collectPendingCall(AgentWithPush::CallPush{payload}, media, displayName, pushId);
    Logging::log(qor::formatted("pushed call for account %{}, collected=%{}\n", accountId, collected ? 1 : 0));
    // The agent is told to expect the call only when the push agent has really taken it on.
    if (collected)
        if (AgentWithNuvel* nuvel = agent->getAgentWithNuvel())
            nuvel->aboutToWantIncomingCall(pushId);
    return accountId;
}

qor::auto_ptr<AgentWithPush::CollectMessagesHandle>
Agents::collectPushedMessages(qor::array_const_ref<char> selector, AgentWithPush::CollectMessagesCompletion completion)
{
    AgentBase* agent = findAgentBySelector(selector);
    AgentForPush* push = agent ? pushAgentOf(*agent, false) : nullptr;
    // Without an agent or a push agent the handle is empty and the completion is not called from
    // here.
    return push ? push->collectPendingMessages(std::move(completion))
                : qor::auto_ptr<AgentWithPush::CollectMessagesHandle>();
}

void Agents::pushedMessagesArrived(const qor::string& selector)
{
    AgentBase* agent = findAgentBySelector(selector);
    AgentWithNuvel* nuvel = agent ? agent->getAgentWithNuvel() : nullptr;
    if (!nuvel)
        return;
    // Each message is taken out of the queue before it is handled as a pushed call, which lets the
    // loop end. Listeners are told once, after the queue is drained, however many messages there
    // were.
    while (nuvel->pushedMessageCount() > 0) {
        const AgentWithNuvel::PushedMessage message = nuvel->takePushedMessage();
        handlePushedCall(selector, message.from.text(), message.media, message.displayName, message.callId);
    }
    AgentBase::raise(mListeners.pushedMessages, selector);
}

qor::auto_ptr<Softphone::Messaging::CancelableHandle> Agents::fetchPushedMessages(qor::array_const_ref<char> selector,
                                                                                  FetchCompletion completion)
{
    AgentBase* agent = findAgentBySelector(selector);
    Softphone::Messaging::IncomingTransport::Base* transport = agent ? agent->getIncomingMessagingTransport() : nullptr;
    return transport ? transport->fetch(std::move(completion))
                     : qor::auto_ptr<Softphone::Messaging::CancelableHandle>();
}

Agents::CallEventPointer Agents::takePushedCall(qor::array_const_ref<char> selector)
{
    AgentBase* agent = findAgentBySelector(selector);
    AgentWithNuvel* nuvel = agent ? agent->getAgentWithNuvel() : nullptr;
    // An unknown selector and an agent without this feature look the same to the caller: both give
    // an empty pointer.
    return nuvel ? nuvel->takePushedCall() : CallEventPointer();
}

Agents::CallEventPointer Agents::takeMissedCall(qor::array_const_ref<char> selector)
{
    AgentBase* agent = findAgentBySelector(selector);
    AgentWithNuvel* nuvel = agent ? agent->getAgentWithNuvel() : nullptr;
    return nuvel ? nuvel->takeMissedCall() : CallEventPointer();
}

qor::auto_ptr<Softphone::Messaging::CancelableHandle>
Agents::reportRegistrationStateForPush(qor::array_const_ref<char> selector, AgentWithNuvel::ReportCompletion completion)
{
    AgentBase* agent = findAgentBySelector(selector);
    AgentWithNuvel* nuvel = agent ? agent->getAgentWithNuvel() : nullptr;
    return nuvel ? nuvel->reportRegistrationState(std::move(completion))
                 : qor::auto_ptr<Softphone::Messaging::CancelableHandle>();
}

qor::auto_ptr<Softphone::Messaging::CancelableHandle>
Agents::reportPushTestOk(qor::array_const_ref<char> selector, const qor::string& pushId,
                         Softphone::Nuvel::Agent::PushTestReportCompletion completion)
{
    AgentBase* agent = findAgentBySelector(selector);
    AgentWithNuvel* nuvel = agent ? agent->getAgentWithNuvel() : nullptr;
    return nuvel ? nuvel->reportPushTestOk(pushId, std::move(completion))
                 : qor::auto_ptr<Softphone::Messaging::CancelableHandle>();
}

// Takes an account id, not a selector as the neighbouring entries do. When it returns false for
// want of an agent or feature, the completion has not been called.
bool Agents::pushTest(qor::array_const_ref<char> accountId, int32_t number, AgentWithNuvel::PushTestCallback completion)
{
    AgentBase* agent = findAgent(accountId);
    AgentWithNuvel* nuvel = agent ? agent->getAgentWithNuvel() : nullptr;
    return nuvel && nuvel->pushTest(number, std::move(completion));
}

qor::string Agents::setVoicemail(qor::array_const_ref<char> selector, const Voicemail::Record& record)
{
    AgentBase* agent = findAgentBySelector(selector);
    Voicemail::Record* stored = agent ? agent->getVoicemailRecord() : nullptr;
    if (!stored)
        return {};
    // Compared before the overwrite below. A field left out of this list would be stored, but its
    // change alone would not reach the listeners.
    const bool changed = stored->newMessages != record.newMessages || stored->oldMessages != record.oldMessages ||
                         stored->messagesWaiting != record.messagesWaiting || stored->isSet != record.isSet ||
                         !(stored->account == record.account);
    *stored = record;
    const qor::string accountId(agent->getAccount().id);
    // Raised after storing, so listeners read the new record. The same record pushed twice
    // notifies them once, though the id is returned both times.
    if (changed)
        AgentBase::raise(mListeners.voicemail, accountId);
    return accountId;
}

void Agents::cancelPushedCallAsAnsweredElsewhere(const qor::string& pushId)
{
    // The push id does not tell which agent holds the call, so every agent with push support is
    // asked.
    for (int32_t i = 0; i < mAgents.size(); ++i)
        if (AgentWithPush* push = mAgents.at(i).value->getAgentWithPush())
            push->cancelCallAsAnsweredElsewhere(pushId);
}

void Agents::cancelPushedCallAsMissed(const qor::string& pushId)
{
    for (int32_t i = 0; i < mAgents.size(); ++i)
        if (AgentWithPush* push = mAgents.at(i).value->getAgentWithPush())
            push->cancelCallAsMissed(pushId);
}
} // namespace Registrator
