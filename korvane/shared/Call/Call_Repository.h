// The engine's calls and call groups: registration, look-ups by call event, the merged change notification with its
// dump, and the voice unit's frames for the active group.
#pragma once

#include "Call/Call_Base.h"
#include "Call/Call_GroupBase.h"
#include "WebService/WebService_RateChecker.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_owned_callback.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "core/qor_thread_light_mutex.h"

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

namespace Recorder
{
class Factory;
}

namespace Call
{
// Every call of the engine, sorted by its event's address, in groups under their ids, with one active group; removed
// calls wait in the morgue until they are terminal. Observers are told events, never calls. Main thread, except
// `monitorStream1`/`2`, which the voice unit's audio threads call: the group map, the membership of groups and the
// active group are changed under one lock that those take, and no observer is ever called under it. Owned by the
// engine context; it owns its calls.
class Repository : public VoiceUnitMonitor
{
public:
    struct GroupEntry
    {
        qor::shared_ptr<Group::Base> group;
        // 0 not recording, 1 recording, 2 paused.
        int32_t recordingState = 0;
    };
    using ChangeObserver = qor::callback<void()>;
    using StateObserver = qor::callback<void(const CallEventPointer&, State::Type)>;
    using EventObserver = qor::callback<void(const CallEventPointer&)>;
    using TransferResultObserver = qor::callback<void(const CallEventPointer&, bool)>;
    using RateListener = qor::callback<void(const CallEventPointer&, const Rate::Record&)>;
    using OneWayAudioListener = qor::callback<void(const qor::string& accountId, const CallEventPointer&)>;
    using GroupTap = qor::callback<void(const qor::string& groupId, int32_t sampleRate, const int16_t*, int32_t)>;
    using CallTap = qor::callback<void(const CallEventPointer&, int32_t sampleRate, const int16_t*, int32_t)>;

    // The environment outlives the repository.
    explicit Repository(Environment& environment);
    Repository(const Repository&) = delete;
    Repository& operator=(const Repository&) = delete;
    ~Repository() override;

    // Takes the call over into the group its event's "callGroupId" names (a new one of its own otherwise) and
    // returns its event; a call without an event is refused (null).
    CallEventPointer add(qor::auto_ptr<Base> call);
    // A live call goes to the morgue, to be destroyed once terminal.
    void remove(const Softphone::EventHistory::CallEvent& event);
    // False when the target group refused the call, which then has a new group of its own.
    bool moveToGroup(const Softphone::EventHistory::CallEvent& event, qor::array_const_ref<char> groupId);
    // Gives the call a group of its own unless it has the one it founded.
    void separate(const Softphone::EventHistory::CallEvent& event);
    // The call's replacement with the media (`Base::replacement`) takes its place and its group, which stays active
    // when it was, and the call goes to the morgue; the new call's event, null when the call made none.
    CallEventPointer replaceCall(const Softphone::EventHistory::CallEvent& event, const DesiredMedia& media);
    // Empty makes no group active; false for an id that names no group.
    bool setActiveGroup(qor::array_const_ref<char> groupId);
    const qor::string& activeGroup() const noexcept { return mActiveGroup; }

    // Each add replaces what the owner had registered; removing an unknown owner does nothing.
    void addChangeObserver(const void* owner, ChangeObserver observer);
    void removeChangeObserver(const void* owner);
    void addStateObserver(const void* owner, StateObserver observer);
    void removeStateObserver(const void* owner);
    void addHoldStateObserver(const void* owner, EventObserver observer);
    void removeHoldStateObserver(const void* owner);
    void addTransferResultObserver(const void* owner, TransferResultObserver observer);
    void removeTransferResultObserver(const void* owner);
    void addMediaStatusObserver(const void* owner, EventObserver observer);
    void removeMediaStatusObserver(const void* owner);
    // One listener each, of the owner that set it last; an empty one removes only the same owner's.
    void setTransferOfferListener(const void* owner, EventObserver listener)
    {
        mTransferOfferListener.set(owner, std::move(listener));
    }
    void setRateCheckListener(const void* owner, RateListener listener)
    {
        mRateListener.set(owner, std::move(listener));
    }
    void setOneWayAudioListener(OneWayAudioListener listener) { mOneWayAudioListener = std::move(listener); }
    // Frames of the first stream for the active group, and of the second stream for each of its calls; set on the
    // main thread while no audio thread runs.
    void setAudioTaps(GroupTap first, CallTap second);

    // The live call of the event, or null.
    virtual Base* find(const Softphone::EventHistory::CallEvent& event) const;
    // The live call of the event, or the placeholder call.
    Base& findOrDummy(const Softphone::EventHistory::CallEvent& event) const;
    Base* findIncludingMorgue(const Softphone::EventHistory::CallEvent& event) const;
    // The map index of the call's group; -1 when it has none.
    int32_t groupIndexOf(const Softphone::EventHistory::CallEvent& event) const;
    // The id of the call's group; empty when it has none.
    qor::string groupIdOf(const Softphone::EventHistory::CallEvent& event) const;
    // An unknown id raises "this->find(key)".
    const GroupEntry& groupEntry(qor::array_const_ref<char> groupId) const;
    // Null for an unknown group or index.
    Base* callInGroup(qor::array_const_ref<char> groupId, int32_t index) const;
    // 0 for an unknown id.
    int32_t groupCallCount(qor::array_const_ref<char> groupId) const;
    int32_t groupCallCountAt(int32_t index) const;
    // The program of the call's group (null while it has none); a call without a group raises "this->find(key)".
    Group::Base::DtmfProgram* groupDtmfProgramOf(const Softphone::EventHistory::CallEvent& event) const;
    // Empty for an unknown group.
    qor::string groupDtmfDigit(qor::array_const_ref<char> groupId) const;

    // Live calls are those not in a terminal state.
    int32_t liveCallCount() const;
    int32_t establishedCallCount() const;
    int32_t groupLiveCallCount(qor::array_const_ref<char> groupId) const;
    int32_t countCallsInStates(const std::vector<State::Type>& states) const;
    bool existsCallInStates(const std::vector<State::Type>& states) const;
    bool hasLiveCall() const;
    bool hasLiveCallForAccount(qor::array_const_ref<char> accountId) const;
    bool anyCallRecording() const;
    bool groupHasEstablishedCall(qor::array_const_ref<char> groupId) const;
    // A member whose codecs send or receive.
    bool groupHasActiveMedia(qor::array_const_ref<char> groupId) const;

    void hangupAll(qor::array_const_ref<char> reason);
    void hangupAllForAccount(qor::array_const_ref<char> accountId, qor::array_const_ref<char> reason);
    void sendLocationToAll();
    void setGroupDtmfDigit(char digit, qor::array_const_ref<char> groupId);
    void clearGroupDtmfDigit(qor::array_const_ref<char> groupId);
    // False for an unknown group.
    bool setGroupDtmfProgram(qor::array_const_ref<char> text, qor::array_const_ref<char> groupId);
    // Every call of the group in member order; false at the first that fails.
    bool startGroupRecording(qor::array_const_ref<char> groupId, Recorder::Factory& factory, bool multichannel);
    bool pauseGroupRecording(qor::array_const_ref<char> groupId);

    // The groups by map index, as the registration agents walk them.
    virtual int32_t groupCount() const;
    virtual int32_t callCount(int32_t group) const;
    virtual Base* callAt(int32_t group, int32_t index) const;
    virtual qor::string groupKey(int32_t group) const;
    virtual int32_t groupIndexOf(const Base& call) const;
    // The program of the group with the id; false when no group has it.
    virtual bool setDtmfProgram(qor::array_const_ref<char> groupId, qor::array_const_ref<char> program);
    virtual void hangUpAll(qor::array_const_ref<char> accountId, qor::array_const_ref<char> reason);
    virtual bool hasUnfinishedCall(qor::array_const_ref<char> accountId) const;
    // Keeps the call the agent made for its waiting incoming call and lets it ring, refuses it as the engine's
    // admission says, or starts its early session when it is the only live call and can have one; the call's event,
    // or null when none was taken.
    virtual CallEventPointer takeIncomingCall(qor::array_const_ref<char> agentId, qor::auto_ptr<Base> call);

    // A call that is not in a final state.
    static bool hasLiveCall(const Base& call) noexcept { return !State::isTerminal(call.state()); }

    // Under the lock, for the active group: its members' recorders while it records, and the taps.
    int32_t monitorStream1(int32_t sampleRate, const int16_t* samples, int32_t count) override;
    int32_t monitorStream2(int32_t sampleRate, const int16_t* samples, int32_t count) override;

    // The dump's body: the calls, the groups and the morgue.
    qor::string dump() const;

    // The rules that need a view of all calls; they act through the environment's call handler where it has one.
    Environment& environment() const noexcept { return mEnvironment; }
    // Hangs up the first established call, groups in id order, once "maxNumberOfConcurrentCalls" (1 for 0 unless
    // "isBusiness", which makes 0 no limit) calls are established.
    void enforceMaxCalls();
    // False for an unknown call or one that refused; the limit is enforced first and the call's group made active.
    bool acceptIncoming(const CallEventPointer& event, const DesiredMedia& media);
    // A ringing paging call past its auto-answer deadline, answered as "pgMode" allows ("always", or "idle" while the
    // application is not active) on the account's paging device.
    bool attemptAutoAnswerForPaging(Base& call);
    // With music on hold; a call alone in the active group leaves no group active.
    void holdCall(const Softphone::EventHistory::CallEvent& event);
    // A held call resumes; alone in its group, the group becomes active.
    void unholdCall(const Softphone::EventHistory::CallEvent& event);
    // Links the two live calls and asks the side "attTransferReferDirection" names to transfer; false without both
    // calls or the source's account. The outcome comes as a transfer result.
    bool transferAttended(const CallEventPointer& source, const CallEventPointer& target);
    // The call made by accepting the peer's transfer offer, linked to the offering call and added; null when none.
    CallEventPointer acceptTransferOffer(const CallEventPointer& event, const DesiredMedia& media);

private:
    using Calls = std::vector<qor::auto_ptr<Base>>;
    // Byte-wise order of group ids.
    struct IdOrder
    {
        using is_transparent = void;
        bool operator()(qor::array_const_ref<char> a, qor::array_const_ref<char> b) const noexcept;
    };
    using Groups = std::map<qor::string, GroupEntry, IdOrder>;
    template <typename Observer>
    using Observers = std::map<const void*, Observer, std::less<>>;

    static Calls::const_iterator lowerBound(const Calls& calls, const Softphone::EventHistory::CallEvent* event);
    static Base* findIn(const Calls& calls, const Softphone::EventHistory::CallEvent& event);
    Base* live(const Softphone::EventHistory::CallEvent& event) const;
    // Under the lock, after every change of the groups or of the active id.
    void refreshActive();
    Groups::const_iterator groupIteratorOf(const Base& call) const;
    qor::string newGroupId(const Softphone::EventHistory::CallEvent& event) const;
    bool isActive(const Groups::const_iterator& group) const { return group->first == mActiveGroup; }

    void arm(Base& call);
    void scheduleChange();
    void changed();
    void bury(const CallEventPointer& event);
    void logDump() const;
    // The event's address, then its own description.
    static void describeEvent(qor::string& out, const CallEventPointer& event);

    void stateChanged(const CallEventPointer& event);
    void holdStateChanged(const CallEventPointer& event);
    void transferOffered(const CallEventPointer& event);
    void mediaStatusChanged(const CallEventPointer& event);
    void transferResult(const CallEventPointer& event, bool succeeded);
    // Parts of the state-change reaction.
    void recordIfAsked(Base& call);
    void unlinkEnded(Base& call, State::Type state);
    void holdLastOfInactiveConference(Base& call);
    void countEnded(const Base& call);
    void redirectToAlternativeService(Base& call);
    // The admitted incoming call, alone in the engine, plays the account's ring-back tone to the caller before the
    // answer, its group active.
    void startEarlySession(Base& call);
    // The first ZRTP error of a failed call goes to the engine's alert.
    void reportZrtpError(const Base& call);
    // Through the call handler where there is one.
    void activateGroup(qor::array_const_ref<char> groupId);
    void hangUpThroughHandler(const CallEventPointer& event, qor::array_const_ref<char> reason);
    void rateArrived(const CallEventPointer& event);
    void oneWayAudio(const qor::string& accountId, const CallEventPointer& event);

    Environment& mEnvironment;
    Calls mCalls;
    Calls mMorgue;
    Groups mGroups;
    Observers<ChangeObserver> mChangeObservers;
    qor::string mActiveGroup;
    qor::message::notifier mChange;
    // Taken for every frame of the audio threads: its uncontended steps are inline.
    mutable qor::thread::light_mutex mLock;
    // The live calls by their event, beside their sorted list: the look-up the calls' reports take.
    std::unordered_map<const Softphone::EventHistory::CallEvent*, Base*> mLive;
    // The active group's entry, or null; what the audio threads read under the lock.
    const Groups::value_type* mActive = nullptr;
    Observers<StateObserver> mStateObservers;
    Observers<EventObserver> mHoldStateObservers;
    Observers<TransferResultObserver> mTransferResultObservers;
    qor::owned_callback<void(const CallEventPointer&)> mTransferOfferListener;
    qor::owned_callback<void(const CallEventPointer&, const Rate::Record&)> mRateListener;
    Observers<EventObserver> mMediaStatusObservers;
    OneWayAudioListener mOneWayAudioListener;
    GroupTap mGroupTap;
    CallTap mCallTap;
    // Burials; cancelled with the repository.
    qor::message::sender mSender;
};
} // namespace Call
