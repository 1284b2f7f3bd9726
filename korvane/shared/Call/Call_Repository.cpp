/*
 * Owns the engine's calls, sorts them into groups, and passes their events on to observers. A call
 * enters through add, which arms its notifications, and leaves through remove, which parks it in
 * the morgue until a posted message buries it. Groups refer to calls without owning them, and one
 * of them may be active, meaning that the two monitor methods feed its audio to recorders and
 * taps. Changes to the group table are made under mLock, which those methods hold while they run,
 * and refreshActive must follow each change. Structural changes are gathered into one posted
 * notification.
 */
#include "Call/Call_Repository.h"

#include "Call/Call_Dummy.h"
#include "Call/Call_GroupIds.h"
#include "Call/Call_Observers.h"
#include "Call/Call_OneWayAudio.h"
#include "Call/Call_RateCheck.h"
#include "EventHistory/EventHistory_Event.h"
#include "Softphone/Softphone_UniqueId.h"
#include "core/qor_exception.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

namespace Call
{
using hidden::callAll;
using Softphone::EventHistory::CallEvent;
using view = qor::array_const_ref<char>;

namespace
{
// The old entry is erased first because emplace would keep it and drop the new observer.
template <typename Map, typename Observer>
void addObserver(Map& observers, const void* owner, Observer observer)
{
    observers.erase(owner);
    observers.emplace(owner, std::move(observer));
}
} // namespace

// Orders ids by bytes, and by length where one is a prefix of the other: "ab" comes before "abc",
// and "b" after both. Group indexes follow this order.
bool Repository::IdOrder::operator()(qor::array_const_ref<char> a, qor::array_const_ref<char> b) const noexcept
{
    const int32_t common = std::min(a.size(), b.size());
    // With no common bytes memcmp is skipped, so an empty id's data pointer is never handed to it.
    const int order = common > 0 ? std::memcmp(a.data(), b.data(), size_t(common)) : 0;
    return order != 0 ? order < 0 : a.size() < b.size();
}

Repository::Repository(Environment& environment) : mEnvironment(environment)
{
    // Armed at once, because scheduleChange posts nothing while no message is waiting.
    mChange.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Repository::changed)));
}

Repository::~Repository()
{
    // Pending messages are cancelled first, as they would otherwise call into an object being torn
    // down.
    mSender.cancel_all();
    mChange.cancel();
    {
        // Groups go before the calls they point to. Clearing mActive under the lock makes a
        // monitor pass that follows find no group and return 0.
        const std::lock_guard<qor::thread::light_mutex> lock(mLock);
        mActiveGroup.clear();
        mGroups.clear();
        mActive = nullptr;
    }
    mMorgue.clear();
    mLive.clear();
    mCalls.clear();
}

Repository::Calls::const_iterator Repository::lowerBound(const Calls& calls, const CallEvent* event)
{
    // The call lists are sorted by the address of the event, not by its content. std::less gives
    // unrelated pointers a total order, which a plain comparison does not promise.
    return std::lower_bound(calls.begin(), calls.end(), event, [](const qor::auto_ptr<Base>& call, const CallEvent* e) {
        return std::less<>()(call->event().get(), e);
    });
}

// lowerBound yields only the insertion place, so the event found there still has to be compared.
Base* Repository::findIn(const Calls& calls, const CallEvent& event)
{
    const auto at = lowerBound(calls, &event);
    return at != calls.end() && (*at)->event().get() == &event ? at->get() : nullptr;
}

Base* Repository::live(const CallEvent& event) const
{
    // The lookup is by the identity of the event object; an equal copy of an event does not find
    // the call.
    const auto found = mLive.find(&event);
    return found != mLive.end() ? found->second : nullptr;
}

// Recomputes the direct pointer to the active entry that the monitor methods read. It must run
// after each change to mGroups or mActiveGroup and within the same lock, or mActive could point at
// an erased entry.
void Repository::refreshActive()
{
    const auto active = mActiveGroup.empty() ? mGroups.end() : mGroups.find(view(mActiveGroup));
    mActive = active != mGroups.end() ? &*active : nullptr;
}

Repository::Groups::const_iterator Repository::groupIteratorOf(const Base& call) const
{
    // A linear search that asks each group in turn; the end iterator means the call is in none.
    return std::find_if(mGroups.begin(), mGroups.end(),
                        [&call](const auto& entry) { return entry.second.group->contains(call); });
}

// Puts a unique part of length 4 and an "@" before the name, so two groups with the same name
// still get different ids. isGroupIdNamed depends on this layout.
qor::string makeGroupId(qor::array_const_ref<char> name)
{
    return qor::formatted("%{}@%{}", Softphone::makeUniqueId(4), name);
}

bool isGroupIdNamed(qor::array_const_ref<char> groupId, qor::array_const_ref<char> name) noexcept
{
    // The name starts at index 5, after four id characters and the "@": "wxyz@line" has 9
    // characters, and the last 4 are compared with the name. The size test comes first so that
    // index 4 exists.
    return groupId.size() > 4 && groupId[4] == '@' &&
           qor::array_const_ref<char>(groupId.data() + 5, groupId.size() - 5) == name;
}

qor::string Repository::newGroupId(const CallEvent& event) const
{
    return makeGroupId(event.streamKey);
}

// Takes ownership and returns the call's event, or null for a missing call or one without an
// event. The call joins the group named in its "callGroupId" property if that group exists, and
// otherwise opens it, with a fresh id when the property is empty.
CallEventPointer Repository::add(qor::auto_ptr<Base> call)
{
    if (!call || !call->event())
        return {};
    CallEventPointer event = call->event();
    // Armed before the call becomes visible in any list, so that its first notifications have
    // somewhere to go.
    arm(*call);
    qor::string id(event->properties.get("callGroupId").get_string());
    if (id.empty())
        id = newGroupId(*event);
    const auto existing = mGroups.find(view(id));
    const bool joined = existing != mGroups.end();
    qor::shared_ptr<Group::Base> group = joined ? existing->second.group : call->createGroup();
    // The reference stays valid after the owning pointer moves into mCalls, since the object
    // itself does not move.
    Base& added = *call;
    {
        const std::lock_guard<qor::thread::light_mutex> lock(mLock);
        GroupEntry& entry = mGroups[id];
        entry.group = group;
        // The digits to dial after connecting become the group's program and are cleared on the
        // call, so they are not taken over a second time.
        if (!added.postDialDigits().empty()) {
            group->setDtmfProgram(added.postDialDigits(), mEnvironment);
            added.setPostDialDigits({});
        }
        group->addCall(added);
        mCalls.insert(lowerBound(mCalls, event.get()), std::move(call));
        mLive[event.get()] = &added;
        refreshActive();
    }
    // A call that arrives held in an existing group is resumed. A count of 1 means the group had
    // been empty, and it is then made active.
    if (joined && added.holdStates().local == HoldStates::held) {
        added.unhold();
        if (group->callCount() == 1)
            setActiveGroup(id);
    }
    scheduleChange();
    return event;
}

// Takes the call out of its group and the live lists but does not destroy it, so code still
// running inside the call, or holding a pointer to it, keeps a valid object. An event that is not
// in the list is ignored.
void Repository::remove(const CallEvent& event)
{
    const auto at = lowerBound(mCalls, &event);
    if (at == mCalls.end() || (*at)->event().get() != &event)
        return;
    Base& call = **at;
    const auto group = groupIteratorOf(call);
    if (group != mGroups.end()) {
        if (group->second.group->callCount() == 1) {
            // Done before the lock is taken, because setActiveGroup takes mLock itself and still
            // needs to find the group to deactivate it.
            if (isActive(group))
                setActiveGroup({});
            // Declared before the lock guard, so this reference is released after the lock; if it
            // is the last one, the group is destroyed outside the lock.
            const qor::shared_ptr<Group::Base> kept = group->second.group;
            const std::lock_guard<qor::thread::light_mutex> lock(mLock);
            kept->removeCall(call);
            mGroups.erase(group);
            refreshActive();
        } else {
            const std::lock_guard<qor::thread::light_mutex> lock(mLock);
            group->second.group->removeCall(call);
        }
    }
    mLive.erase(&event);
    // Keeps the event alive for the posted message, independently of the call.
    CallEventPointer kept = call.event();
    // After the move the slot in mCalls is empty, and a search would dereference it, so it is
    // erased before anything else looks at the list.
    auto moved = std::move(mCalls[size_t(at - mCalls.begin())]);
    mMorgue.insert(lowerBound(mMorgue, &event), std::move(moved));
    mCalls.erase(mCalls.begin() + (at - mCalls.begin()));
    mSender.post(qor::make_fun_message(
        QOR_LOCATION, qor::callback<void(const CallEventPointer&)>(this, &Repository::bury), std::move(kept)));
    scheduleChange();
}

// Destroys a parked call once its state is terminal. One that has not ended yet stays in the
// morgue, and an event that is no longer there is ignored.
void Repository::bury(const CallEventPointer& event)
{
    const auto at = lowerBound(mMorgue, event.get());
    if (at == mMorgue.end() || (*at)->event() != event || !State::isTerminal((*at)->state()))
        return;
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry) {
        qor::string text("Burying call ");
        describeEvent(text, event);
        log.message(text);
    }
    mMorgue.erase(mMorgue.begin() + (at - mMorgue.begin()));
}

// Moves a live call to the group with this id, creating it if needed. It returns true when the
// call ends up there, including when it already was, and false when the call is not live or the
// group does not accept it.
bool Repository::moveToGroup(const CallEvent& event, qor::array_const_ref<char> groupId)
{
    Base* call = live(event);
    if (!call)
        return false;
    const auto current = groupIteratorOf(*call);
    if (current != mGroups.end() && current->first == groupId)
        return true;
    bool result = true;
    {
        // One lock covers the whole move, so a monitor pass never sees the call in no group or in
        // two.
        const std::lock_guard<qor::thread::light_mutex> lock(mLock);
        const auto target = mGroups.find(groupId);
        if (target != mGroups.end()) {
            if (current != mGroups.end()) {
                current->second.group->removeCall(*call);
                if (current->second.group->callCount() == 0) {
                    // The id is cleared directly because setActiveGroup would take the lock
                    // already held here.
                    if (isActive(current))
                        mActiveGroup.clear();
                    mGroups.erase(current);
                }
            }
            // The call has already left its old group, so after a refusal it gets a new group of
            // its own and does not stay without one.
            if (!target->second.group->addCall(*call)) {
                qor::shared_ptr<Group::Base> own = call->createGroup();
                own->addCall(*call);
                mGroups[newGroupId(event)].group = std::move(own);
                result = false;
            }
        } else if (current != mGroups.end() && current->second.group->callCount() == 1) {
            // A call alone in its group keeps that group, and only the id changes. Copying the
            // entry carries over its recording state, and an active group stays active under the
            // new id.
            GroupEntry entry = current->second;
            const bool wasActive = isActive(current);
            mGroups.erase(current);
            mGroups[qor::string(groupId)] = std::move(entry);
            if (wasActive)
                mActiveGroup = qor::string(groupId);
        } else {
            // The call leaves companions behind: with A holding two calls, moving one to the
            // unknown id B leaves A with one call and creates B with the other.
            if (current != mGroups.end())
                current->second.group->removeCall(*call);
            qor::shared_ptr<Group::Base> own = call->createGroup();
            own->addCall(*call);
            mGroups[qor::string(groupId)].group = std::move(own);
        }
        refreshActive();
    }
    scheduleChange();
    return result;
}

// Gives a call a group of its own. The new id matches no existing group, so moveToGroup renames
// the group of a lone call and splits off a call that has company.
void Repository::separate(const CallEvent& event)
{
    const Base* call = live(event);
    if (!call)
        return;
    const auto group = groupIteratorOf(*call);
    const qor::array_const_ref<char> id = group != mGroups.end() ? view(group->first) : view();
    // Already the call's own group.
    if (isGroupIdNamed(id, event.streamKey))
        return;
    moveToGroup(event, newGroupId(event));
}

// Swaps a live call for its replacement with other media while keeping the group id and the active
// group. The replacement is made first, so when there is none the old call stays untouched and
// null is returned.
CallEventPointer Repository::replaceCall(const CallEvent& event, const DesiredMedia& media)
{
    Base* call = live(event);
    qor::auto_ptr<Base> made = call ? call->replacement(media) : qor::auto_ptr<Base>();
    if (!made || !made->event())
        return {};
    const auto group = groupIteratorOf(*call);
    // Copied, because remove may erase the group together with its key.
    const qor::string groupId = group != mGroups.end() ? group->first : qor::string();
    const bool wasActive = group != mGroups.end() && isActive(group);
    remove(event);
    CallEventPointer added = add(std::move(made));
    // The group the call left alone went with it: the new call's own group takes its id.
    if (!groupId.empty())
        moveToGroup(*added, groupId);
    // Removing the last call of the active group left no group active, so the group is activated
    // again under its old id.
    if (wasActive)
        activateGroup(groupId);
    return added;
}

// An empty id means that no group is active. An unknown id returns false and changes nothing; the
// current id returns true without a notification.
bool Repository::setActiveGroup(qor::array_const_ref<char> groupId)
{
    if (groupId == mActiveGroup)
        return true;
    const auto next = mGroups.find(groupId);
    if (!groupId.empty() && next == mGroups.end())
        return false;
    // The previous group is deactivated before the next one is activated, so the two are not
    // active together.
    if (const auto previous = mGroups.find(view(mActiveGroup)); previous != mGroups.end())
        previous->second.group->setActive(false);
    if (next != mGroups.end())
        next->second.group->setActive(true);
    {
        const std::lock_guard<qor::thread::light_mutex> lock(mLock);
        mActiveGroup = qor::string(groupId);
        refreshActive();
    }
    scheduleChange();
    return true;
}

void Repository::addChangeObserver(const void* owner, ChangeObserver observer)
{
    addObserver(mChangeObservers, owner, std::move(observer));
}

void Repository::removeChangeObserver(const void* owner)
{
    mChangeObservers.erase(owner);
}

void Repository::addStateObserver(const void* owner, StateObserver observer)
{
    addObserver(mStateObservers, owner, std::move(observer));
}

void Repository::removeStateObserver(const void* owner)
{
    mStateObservers.erase(owner);
}

void Repository::addHoldStateObserver(const void* owner, EventObserver observer)
{
    addObserver(mHoldStateObservers, owner, std::move(observer));
}

void Repository::removeHoldStateObserver(const void* owner)
{
    mHoldStateObservers.erase(owner);
}

void Repository::addTransferResultObserver(const void* owner, TransferResultObserver observer)
{
    addObserver(mTransferResultObservers, owner, std::move(observer));
}

void Repository::removeTransferResultObserver(const void* owner)
{
    mTransferResultObservers.erase(owner);
}

void Repository::addMediaStatusObserver(const void* owner, EventObserver observer)
{
    addObserver(mMediaStatusObservers, owner, std::move(observer));
}

void Repository::removeMediaStatusObserver(const void* owner)
{
    mMediaStatusObservers.erase(owner);
}

// The monitor methods call the taps with the same lock held. Once this returns, the earlier taps
// are no longer running and will not be called again.
void Repository::setAudioTaps(GroupTap first, CallTap second)
{
    const std::lock_guard<qor::thread::light_mutex> lock(mLock);
    mGroupTap = std::move(first);
    mCallTap = std::move(second);
}

Base* Repository::find(const CallEvent& event) const
{
    return live(event);
}

// Lets a caller use the result without a null test; an event without a live call gets the shared
// dummy.
Base& Repository::findOrDummy(const CallEvent& event) const
{
    Base* call = find(event);
    return call ? *call : dummyCall();
}

// Also finds calls that were removed but not yet buried.
Base* Repository::findIncludingMorgue(const CallEvent& event) const
{
    Base* found = live(event);
    return found ? found : findIn(mMorgue, event);
}

int32_t Repository::groupIndexOf(const CallEvent& event) const
{
    const Base* call = live(event);
    return call ? groupIndexOf(*call) : -1;
}

qor::string Repository::groupIdOf(const CallEvent& event) const
{
    const Base* call = live(event);
    const auto group = call ? groupIteratorOf(*call) : mGroups.end();
    return group != mGroups.end() ? group->first : qor::string();
}

// Raises when no group has the id, whereas the queries below answer with null, 0 or false.
const Repository::GroupEntry& Repository::groupEntry(qor::array_const_ref<char> groupId) const
{
    const auto found = mGroups.find(groupId);
    qor::throw_general_exception_if(found == mGroups.end(), "this->find(key)", QOR_LOCATION);
    return found->second;
}

Base* Repository::callInGroup(qor::array_const_ref<char> groupId, int32_t index) const
{
    const auto found = mGroups.find(groupId);
    if (found == mGroups.end() || index < 0 || index >= found->second.group->callCount())
        return nullptr;
    return found->second.group->members()[size_t(index)];
}

int32_t Repository::groupCallCount(qor::array_const_ref<char> groupId) const
{
    const auto found = mGroups.find(groupId);
    return found == mGroups.end() ? 0 : found->second.group->callCount();
}

int32_t Repository::groupCallCountAt(int32_t index) const
{
    return Repository::callCount(index);
}

Group::Base::DtmfProgram* Repository::groupDtmfProgramOf(const CallEvent& event) const
{
    // For a call that is no longer live there is no group id to look up, and groupEntry raises.
    return groupEntry(groupIdOf(event)).group->dtmfProgram();
}

qor::string Repository::groupDtmfDigit(qor::array_const_ref<char> groupId) const
{
    const auto found = mGroups.find(groupId);
    return found == mGroups.end() ? qor::string() : found->second.group->dtmfDigit();
}

int32_t Repository::countCallsInStates(const std::vector<State::Type>& states) const
{
    int32_t count = 0;
    for (const auto& [id, entry] : mGroups)
        for (const Base* call : entry.group->members())
            count += std::find(states.begin(), states.end(), call->state()) != states.end() ? 1 : 0;
    return count;
}

bool Repository::existsCallInStates(const std::vector<State::Type>& states) const
{
    return countCallsInStates(states) > 0;
}

int32_t Repository::liveCallCount() const
{
    int32_t count = 0;
    for (const auto& [id, entry] : mGroups)
        count += entry.group->liveCallCount();
    return count;
}

int32_t Repository::establishedCallCount() const
{
    return countCallsInStates({State::Established});
}

int32_t Repository::groupLiveCallCount(qor::array_const_ref<char> groupId) const
{
    const auto found = mGroups.find(groupId);
    return found == mGroups.end() ? 0 : found->second.group->liveCallCount();
}

bool Repository::hasLiveCall() const
{
    return liveCallCount() > 0;
}

bool Repository::hasLiveCallForAccount(qor::array_const_ref<char> accountId) const
{
    for (const auto& [id, entry] : mGroups)
        for (const Base* call : entry.group->members())
            if (hasLiveCall(*call) && call->accountId() == accountId)
                return true;
    return false;
}

bool Repository::anyCallRecording() const
{
    for (const auto& [id, entry] : mGroups)
        for (const Base* call : entry.group->members())
            if (call->recordingState().state == 1)
                return true;
    return false;
}

bool Repository::groupHasEstablishedCall(qor::array_const_ref<char> groupId) const
{
    const auto found = mGroups.find(groupId);
    if (found == mGroups.end())
        return false;
    const auto& members = found->second.group->members();
    return std::any_of(members.begin(), members.end(),
                       [](const Base* call) { return call->state() == State::Established; });
}

bool Repository::groupHasActiveMedia(qor::array_const_ref<char> groupId) const
{
    const auto found = mGroups.find(groupId);
    if (found == mGroups.end())
        return false;
    const auto& members = found->second.group->members();
    return std::any_of(members.begin(), members.end(), [](const Base* call) {
        const CodecInfo codecs = call->codecInfo();
        return codecs.audio.sending || codecs.audio.receiving;
    });
}

void Repository::hangupAll(qor::array_const_ref<char> reason)
{
    // The calls are collected first so that hangups cannot disturb the walk over mCalls. The
    // pointers stay valid, because a removed call remains in the morgue until its burial message
    // runs.
    std::vector<Base*> live;
    for (const qor::auto_ptr<Base>& call : mCalls)
        if (hasLiveCall(*call))
            live.push_back(call.get());
    for (Base* call : live)
        call->hangup(reason);
}

void Repository::hangupAllForAccount(qor::array_const_ref<char> accountId, qor::array_const_ref<char> reason)
{
    std::vector<Base*> live;
    for (const qor::auto_ptr<Base>& call : mCalls)
        if (hasLiveCall(*call) && call->accountId() == accountId)
            live.push_back(call.get());
    for (Base* call : live)
        call->hangup(reason);
}

void Repository::sendLocationToAll()
{
    for (const auto& [id, entry] : mGroups)
        for (Base* call : std::vector<Base*>(entry.group->members()))
            if (hasLiveCall(*call))
                call->sendLocationUpdate();
}

void Repository::setGroupDtmfDigit(char digit, qor::array_const_ref<char> groupId)
{
    if (const auto found = mGroups.find(groupId); found != mGroups.end())
        found->second.group->setDtmfDigit(digit);
}

void Repository::clearGroupDtmfDigit(qor::array_const_ref<char> groupId)
{
    if (const auto found = mGroups.find(groupId); found != mGroups.end())
        found->second.group->clearDtmfDigit();
}

bool Repository::setGroupDtmfProgram(qor::array_const_ref<char> text, qor::array_const_ref<char> groupId)
{
    const auto found = mGroups.find(groupId);
    if (found == mGroups.end())
        return false;
    found->second.group->setDtmfProgram(text, mEnvironment);
    return true;
}

bool Repository::startGroupRecording(qor::array_const_ref<char> groupId, Recorder::Factory& factory, bool multichannel)
{
    const auto found = mGroups.find(groupId);
    if (found == mGroups.end())
        return false;
    // The first call that fails to start ends the attempt with false, and the group's recording
    // state is left as it was.
    for (Base* call : std::vector<Base*>(found->second.group->members()))
        if (!call->startRecording(factory, multichannel, mEnvironment))
            return false;
    const std::lock_guard<qor::thread::light_mutex> lock(mLock);
    // State 1 is what the monitor methods test before feeding samples to the calls, so it is set
    // only after every member has started.
    found->second.recordingState = 1;
    return true;
}

bool Repository::pauseGroupRecording(qor::array_const_ref<char> groupId)
{
    const auto found = mGroups.find(groupId);
    if (found == mGroups.end())
        return false;
    for (Base* call : std::vector<Base*>(found->second.group->members()))
        if (!call->pauseRecording())
            return false;
    const std::lock_guard<qor::thread::light_mutex> lock(mLock);
    // State 2 stops the feeding of samples, since only state 1 passes that test.
    found->second.recordingState = 2;
    return true;
}

int32_t Repository::groupCount() const
{
    return int32_t(mGroups.size());
}

// The group number is a position in id order, not a lasting handle: adding, removing or renaming a
// group can shift it. An index out of range counts 0 calls.
int32_t Repository::callCount(int32_t group) const
{
    if (group < 0 || group >= int32_t(mGroups.size()))
        return 0;
    return std::next(mGroups.begin(), group)->second.group->callCount();
}

Base* Repository::callAt(int32_t group, int32_t index) const
{
    if (group < 0 || group >= int32_t(mGroups.size()))
        return nullptr;
    const auto& members = std::next(mGroups.begin(), group)->second.group->members();
    return index >= 0 && index < int32_t(members.size()) ? members[size_t(index)] : nullptr;
}

qor::string Repository::groupKey(int32_t group) const
{
    if (group < 0 || group >= int32_t(mGroups.size()))
        return {};
    return std::next(mGroups.begin(), group)->first;
}

int32_t Repository::groupIndexOf(const Base& call) const
{
    const auto group = groupIteratorOf(call);
    return group == mGroups.end() ? -1 : int32_t(std::distance(mGroups.begin(), group));
}

bool Repository::setDtmfProgram(qor::array_const_ref<char> groupId, qor::array_const_ref<char> program)
{
    // The two methods take the same strings in opposite order, which the compiler cannot catch
    // because both have the same type.
    return setGroupDtmfProgram(program, groupId);
}

void Repository::hangUpAll(qor::array_const_ref<char> accountId, qor::array_const_ref<char> reason)
{
    hangupAllForAccount(accountId, reason);
}

bool Repository::hasUnfinishedCall(qor::array_const_ref<char> accountId) const
{
    return hasLiveCallForAccount(accountId);
}

// Offers the samples to every call of the active group while it is recording and hands them once
// to the group tap, recording or not. The lock is held throughout, so group changes wait until the
// pass is over.
int32_t Repository::monitorStream1(int32_t sampleRate, const int16_t* samples, int32_t count)
{
    const std::lock_guard<qor::thread::light_mutex> lock(mLock);
    const Groups::value_type* const active = mActive;
    if (!active)
        return 0;
    int32_t result = 0;
    if (active->second.recordingState == 1)
        for (Base* call : active->second.group->members())
            result |= call->monitorStream1(sampleRate, samples, count) == 1 ? 1 : 0;
    if (mGroupTap)
        mGroupTap(active->first, sampleRate, samples, count);
    return result;
}

int32_t Repository::monitorStream2(int32_t sampleRate, const int16_t* samples, int32_t count)
{
    // Held for the whole pass so that neither the active entry nor its member list changes
    // underneath it.
    const std::lock_guard<qor::thread::light_mutex> lock(mLock);
    const Groups::value_type* const active = mActive;
    if (!active)
        return 0;
    int32_t result = 0;
    for (Base* call : active->second.group->members()) {
        // The result is 1 if at least one call answered 1: answers of 0 and 1 combine to 1, and
        // any other value counts as 0.
        if (active->second.recordingState == 1)
            result |= call->monitorStream2(sampleRate, samples, count) == 1 ? 1 : 0;
        // Unlike the group tap, this one runs once for each member and receives the call's event,
        // whether or not the group is recording.
        if (mCallTap)
            mCallTap(call->event(), sampleRate, samples, count);
    }
    return result;
}

// Collapses a burst of changes into one notification. In add, for instance, setActiveGroup may
// already have posted the message, and the later request then finds none waiting and returns.
void Repository::scheduleChange()
{
    if (!mChange.waiting())
        return;
    logDump();
    mChange.notify();
}

void Repository::changed()
{
    // Armed again before the observers run, so a change that an observer makes is posted as a new
    // notification.
    mChange.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Repository::changed)));
    callAll(mChangeObservers);
}

// Connects a call to the repository. The messages carry the event and not the call, so a handler
// that runs late looks the call up again and notices when it has gone. Each message serves one
// notification, which is why the hold, transfer offer and media handlers arm a new one.
void Repository::arm(Base& call)
{
    const CallEventPointer& event = call.event();
    call.attach(this, &mEnvironment);
    using EventHandler = qor::callback<void(const CallEventPointer&)>;
    call.armStateChange(qor::make_fun_message(QOR_LOCATION, EventHandler(this, &Repository::stateChanged), event));
    call.armHoldStateChange(
        qor::make_fun_message(QOR_LOCATION, EventHandler(this, &Repository::holdStateChanged), event));
    call.armTransferOffer(qor::make_fun_message(QOR_LOCATION, EventHandler(this, &Repository::transferOffered), event));
    call.armTransferResult(TransferResultObserver(this, &Repository::transferResult));
    call.armMediaStatusChange(
        qor::make_fun_message(QOR_LOCATION, EventHandler(this, &Repository::mediaStatusChanged), event));
    if (CallWithRateCheck* rate = call.rateCheck())
        rate->armResult(qor::make_fun_message(QOR_LOCATION, EventHandler(this, &Repository::rateArrived), event));
    if (CallWithOneWayAudio* oneWay = call.oneWayAudio())
        oneWay->armReport(OneWayAudioListener(this, &Repository::oneWayAudio));
}

void Repository::holdStateChanged(const CallEventPointer& event)
{
    Base* call = live(*event);
    if (!call)
        return;
    // Armed before the observers are called, so a further hold change caused by one of them is not
    // missed.
    call->armHoldStateChange(qor::make_fun_message(
        QOR_LOCATION, qor::callback<void(const CallEventPointer&)>(this, &Repository::holdStateChanged), event));
    callAll(mHoldStateObservers, event);
}

void Repository::transferOffered(const CallEventPointer& event)
{
    if (const EventObserver& listener = mTransferOfferListener.get())
        listener(event);
    // The call is looked up only now, because the listener may have removed it while handling the
    // offer.
    if (Base* call = live(*event))
        call->armTransferOffer(qor::make_fun_message(
            QOR_LOCATION, qor::callback<void(const CallEventPointer&)>(this, &Repository::transferOffered), event));
}

void Repository::mediaStatusChanged(const CallEventPointer& event)
{
    callAll(mMediaStatusObservers, event);
    // The observers may have removed the call, in which case the environment is given the dummy.
    mEnvironment.callChanged(findOrDummy(*event));
    if (Base* call = live(*event))
        call->armMediaStatusChange(qor::make_fun_message(
            QOR_LOCATION, qor::callback<void(const CallEventPointer&)>(this, &Repository::mediaStatusChanged), event));
}

void Repository::rateArrived(const CallEventPointer& event)
{
    Base* call = live(*event);
    const CallWithRateCheck* rate = call ? call->rateCheck() : nullptr;
    // The listener hears nothing when the call has gone. This message is not armed again, so a
    // call reports its rate once.
    if (const RateListener& listener = mRateListener.get(); rate && listener)
        listener(event, rate->record());
}

void Repository::oneWayAudio(const qor::string& accountId, const CallEventPointer& event)
{
    if (mOneWayAudioListener)
        mOneWayAudioListener(accountId, event);
}
} // namespace Call
