// The agent's part for calls and messages that a push announces: pushed calls ring as placeholders until their
// INVITE joins them; pushed messages are collected for their requesters. Both repositories are shared by an
// account's SIP agent and its push agent.
#pragma once

#include "Call/Call_SipPushed.h"
#include "EventHistory/EventHistory_Event.h"
#include "PushNotificationProcessor/PushNotificationProcessor_SharedData.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_optional.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Siphone
{
struct Sip;
template <typename Protocol>
class UserAgent;
template <typename Protocol>
class Call;
} // namespace Siphone
namespace Softphone
{
class Engine;
}

namespace Registrator
{
class AgentBase;

// The agent's part for calls and messages that a push announces. Runs on the engine's loop thread; a part of the
// account's SIP agent, whose records its push agent shares.
class AgentWithPush
{
public:
    using SipCall = Siphone::Call<Siphone::Sip>;

    enum class PushedCallState : int32_t
    {
        Collected = 0,
        Reported = 1,
        Connected = 2,
        Failed = 3,
        Completed = 4,
    };
    // "INVALID" outside the table.
    static qor::array_const_ref<char> pushedCallStateName(PushedCallState state) noexcept;

    enum CancelReason : int32_t
    {
        missed = 0,
        answeredElsewhere = 1,
    };

    // What a call push tells of the call. A value.
    struct CallPush
    {
        qor::string callerAddress;
    };

    // One pushed call and where it stands. A value, kept by the pushed-call repository.
    struct PushedCall
    {
        PushedCallState state = PushedCallState::Collected;
        Call::CallEventPointer callEvent;
        qor::string media;
        qor::string pushId;
        // Unix seconds.
        int64_t collectedAt = 0;
        qor::optional<int32_t> cancelReason;

        bool isOpen() const noexcept { return state != PushedCallState::Failed && state != PushedCallState::Completed; }
    };

    // The pushed calls sorted byte-wise by push id. Loop thread only; a member of the part.
    class PushedCallRepository
    {
    public:
        int32_t size() const noexcept { return mCalls.size(); }
        PushedCall& at(int32_t index) noexcept { return mCalls[index]; }
        const PushedCall& at(int32_t index) const noexcept { return mCalls[index]; }
        PushedCall* find(qor::array_const_ref<char> pushId);
        // Overwrites every field of a record with the same push id.
        PushedCall& insertOrAssign(PushedCall record);
        void erase(int32_t index) { mCalls.erase(index); }

    private:
        int32_t lowerBound(qor::array_const_ref<char> pushId) const noexcept;

        qor::array<PushedCall> mCalls;
    };

    // How a collection of waiting messages ended. A value, handed to the completion.
    struct CollectMessageCompletionInfo
    {
        bool delivered = false;
        int32_t count = 0;
    };
    using CollectMessagesCompletion =
        qor::callback<void(AgentWithPush& owner, const CollectMessageCompletionInfo& info)>;

    // One request for the messages waiting at the relay. Loop thread only; shared like every request record.
    class CollectMessagesSharedData
        : public Softphone::PushNotificationProcessor::SharedData<AgentWithPush, CollectMessagesCompletion>
    {
    public:
        using SharedData::SharedData;
        // A dropped handle marked for it takes the request out.
        void cancel() override;

        CollectMessageCompletionInfo info;
    };
    using CollectMessagesHandle = Softphone::PushNotificationProcessor::SharedDataHandle<CollectMessagesSharedData>;

    // The pushed messages collected for their requesters. Loop thread only; a member of the part.
    class PushedMessageRepository
    {
    public:
        PushedMessageRepository() = default;
        PushedMessageRepository(const PushedMessageRepository&) = delete;
        PushedMessageRepository& operator=(const PushedMessageRepository&) = delete;
        // The requests still pending hear their outcome so far.
        ~PushedMessageRepository();

        // On restarts the collection's clock; off completes every request in id order and forgets them.
        void setCollecting(bool on);
        void markMessagesDelivered();
        void add(qor::shared_ptr<CollectMessagesSharedData> request);
        // Takes the request out, released on a later turn of the loop.
        void remove(int32_t id) { mRequests.requestComplete(id); }
        // Completes and forgets the owner's requests, which may not outlive it.
        void dropOwner(const AgentWithPush& owner);

        bool collecting = false;
        bool delivered = false;
        // Unix seconds.
        int64_t collectingSince = 0;

        const Softphone::PushNotificationProcessor::RequestCollection<CollectMessagesSharedData>& requests() const
        {
            return mRequests;
        }

    private:
        Softphone::PushNotificationProcessor::RequestCollection<CollectMessagesSharedData> mRequests;
    };

    // Finished records are purged this long after they were collected.
    static constexpr int64_t purgeAfterSeconds = 45;
    // A collection that delivered ends at the first check this long after its start.
    static constexpr int64_t deliveredCollectionSeconds = 1;

    // With a base feature (the account's other one) the repositories and the account id are shared with it.
    AgentWithPush(AgentBase& agent, Softphone::Engine& context, AgentWithPush* base = nullptr);
    AgentWithPush(const AgentWithPush&) = delete;
    AgentWithPush& operator=(const AgentWithPush&) = delete;
    virtual ~AgentWithPush();

    // The agent's SIP phone user agent; null while it has none.
    virtual Siphone::UserAgent<Siphone::Sip>* siphone() { return nullptr; }

    // Pushed calls.
    // A Collected record and its event for a new push id; false for a known one or without a user agent.
    virtual bool collectPendingCall(const CallPush& payload, qor::array_const_ref<char> media,
                                    qor::array_const_ref<char> displayName, qor::array_const_ref<char> pushId);
    // The queued INVITE joined to its record, else a placeholder for the first Collected record; null for none.
    qor::auto_ptr<Call::SipPushed> readIncomingCall();
    // Follows the user agent's incoming calls; run after each set-up of the user agent.
    void subscribeForIncomingSipCall();
    void onIncomingCall();
    bool cancelCall(qor::array_const_ref<char> pushId, int32_t reason);
    virtual bool cancelCallAsMissed(qor::array_const_ref<char> pushId) { return cancelCall(pushId, missed); }
    virtual bool cancelCallAsAnsweredElsewhere(qor::array_const_ref<char> pushId)
    {
        return cancelCall(pushId, answeredElsewhere);
    }
    bool cancelReportedCalls(qor::array_const_ref<qor::string> pushIds, int32_t reason);
    // Every Reported call listed is missed, every other one was answered elsewhere.
    bool resolveReportedCalls(qor::array_const_ref<qor::string> missedPushIds);
    void failCalls();
    virtual void failReportedCalls();
    void purgeCalls();
    int32_t openCallCount() const;
    qor::string dump() const;
    // "X-Push-ID" when present and not empty, else the Call-ID.
    static qor::string pushIdOf(const SipCall& call);

    // Pushed messages.
    // Never null; the push agent opens its tunnel after it.
    qor::auto_ptr<CollectMessagesHandle> collectPendingMessages(CollectMessagesCompletion completion);
    // Follows the user agent's incoming messages; run after each set-up of the user agent.
    void subscribeForIncomingSipMessage();
    void onIncomingSipTextMessage();
    // Old pushed calls, then the collection's time limits, then Connected calls whose call has ended.
    void purgeNuvelMessages();

    PushedCallRepository& pushedCalls() const noexcept { return *mCalls; }
    PushedMessageRepository& pushedMessages() const noexcept { return *mMessages; }
    const qor::string& pushAccountId() const noexcept { return mAccountId; }

protected:
    // A debug line of the push parts.
    static void logPush(qor::array_const_ref<char> text);
    // Unix seconds, the push parts' clock.
    static int64_t unixNow() noexcept;
    qor::auto_ptr<Call::SipPushed> createPlaceholderCall(const PushedCall& record);
    void connectPlaceholderCall(Call::SipPushed& placeholder, qor::auto_ptr<SipCall> call);
    // Answers the queued message that could not be handed on and counts it.
    void refuseIncomingSipMessage(qor::array_const_ref<char> code, qor::array_const_ref<char> phrase,
                                  qor::array_const_ref<char> missing);
    void closeFinishedCalls();
    // The record an INVITE joins, whatever its state, and the push id it carries; both entry paths match here.
    PushedCall* match(const SipCall& call, qor::string& pushId);
    Call::Base* findCall(const PushedCall& record) const;

    AgentBase& mAgent;
    Softphone::Engine& mPushContext;
    qor::shared_ptr<PushedMessageRepository> mMessages;
    qor::shared_ptr<PushedCallRepository> mCalls;
    qor::string mAccountId;
};
} // namespace Registrator
