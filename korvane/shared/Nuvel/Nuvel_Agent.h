// The push-relay client of one account, as the account's agent drives it: its requests, its queues of the
// calls and text messages the relay announced, and its one-shot notices to the owner.
#pragma once

#include "Account/Registrator_Account.h"
#include "PushNotificationProcessor/PushNotificationProcessor_SharedData.h"
#include "PushToken/PushToken_TokenSet.h"
#include "Softphone/Registrator_ErrorMsg.h"
#include "Softphone/Registrator_FactoryEntry.h"
#include "Softphone/Softphone_LoopThread.h"
#include "Softphone/Softphone_Network.h"
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_string.h"

#include <cstdint>
#include <limits>

namespace qor::network
{
class communicator2;
}

namespace Softphone::Nuvel
{
// One call, or one text message, that the relay reports. A value, queued by the agent until its owner takes it.
struct CallInfo
{
    enum Kind : int32_t
    {
        Missed = 1,
        Pending = 2,
        AnsweredElsewhere = 3,
        RejectedByDnd = 4,
    };

    qor::string userName;
    qor::string userDisplayName;
    // The caller's domain, with ":" and the port when the relay gave one.
    qor::string domain;
    // Decimal Unix seconds of the relay's clock.
    qor::string timestamp;
    qor::string serial;
    // A `Kind`; 0 only in a record made by hand.
    int32_t kind = 0;
    qor::string callId;
    qor::string media;
};

// The push-relay client of one account, as the account's agent drives it. Made through the factories; one per account,
// on the engine's loop thread, owned by the relay part of the account's agent.
class Agent
{
public:
    // How a registration with the relay ended. A value, handed to the callback.
    struct NuvelRegResult
    {
        enum Result : int32_t
        {
            None = 0,
            Success = 1,
            Failure = 2,
            Cancelled = 3,
            Timeout = 4,
        };
        // What the relay holds of the account: 0 none, 1 possibly registered for it, 2 not registered.
        enum State : int32_t
        {
            NoState = 0,
            NuvelPossiblyRegistered = 1,
            NuvelNotRegistered = 2,
        };

        int32_t result = None;
        int32_t state = NoState;
        // The answer's counts of missed and pending calls and of waiting text messages; 0 without an answer.
        int32_t missedCalls = 0;
        int32_t pendingCalls = 0;
        int32_t pendingTextMessages = 0;
    };
    // How a push test ended. A value, handed to the callback.
    struct NuvelPushTestResult
    {
        int32_t result = NuvelRegResult::None;
        // Seconds until the test push, -1 when unknown.
        int32_t expires = -1;
    };

    using RegResultCallback = qor::callback<void(const NuvelRegResult& result)>;
    using PushTestCallback = qor::callback<void(const NuvelPushTestResult& result)>;
    using PushTestReportCompletion =
        qor::callback<void(Agent& relay, const PushNotificationProcessor::PushNotificationCompletionInfo& info)>;
    // From the account, the engine's communicator and the current network type.
    using Factories =
        Softphone::FactoryRegistry<Agent, const Registrator::Account&, qor::network::communicator2&, Network::Type>;

    static constexpr int64_t clockOffsetUnknown = std::numeric_limits<int64_t>::min();

    // The kinds of relay client: the relay's own client, and what tests install.
    static Factories& factories();

    explicit Agent(const Registrator::Account& account);
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;
    // Nothing posted for the agent runs after it.
    virtual ~Agent();

    // The account as the client last took it.
    const Registrator::Account& account() const noexcept { return mAccount; }
    // Takes a changed account in place; false, changing nothing, when it needs a new client (another selector).
    virtual bool updateAccount(const Registrator::Account& account) = 0;
    // Ends the registration requests and the push test; with `notify` their callbacks hear Cancelled.
    virtual void cancelPendingRequests(bool notify) = 0;

    // Each request returns false, dropping the callback unseen, while one of its kind is pending.
    // ABOUT-TO-REGISTER, with the account's relay expiry.
    virtual bool aboutToRegister(RegResultCallback callback) = 0;
    // REGISTERED with the expiry in seconds; 0 tells that the account is not registered.
    virtual bool locallyRegistered(int32_t expires, RegResultCallback callback) = 0;
    // Ends the outstanding REGISTERED report; false when there was none.
    virtual bool cancelLocallyRegistered(bool notify) = 0;
    virtual bool pushTest(int32_t expires, PushTestCallback callback) = 0;
    // PUSH-TEST-OK for a received test push; empty while another is pending.
    virtual qor::auto_ptr<Messaging::CancelableHandle> reportPushTest(const qor::string& pushId,
                                                                      PushTestReportCompletion completion) = 0;
    // ABOUT-TO-WANT-INCOMING-CALL; non-zero when the report went out.
    virtual int32_t reportAboutToWantIncomingCall(const qor::string& callId) = 0;

    // The tokens and the provider's activation code that every later request carries.
    virtual void setPushTokens(const PushToken::TokenSet& tokens, const qor::string& activationCode) = 0;
    virtual void setNetworkType(Network::Type type) = 0;

    virtual bool isAboutToRegisterPending() const = 0;
    // Whether the account's registration with the relay's registrar is under way.
    virtual bool isRegistrarRequestOutstanding() const = 0;
    virtual bool isLocallyRegisteredPending() const = 0;

    // The first queued pushed call (the lowest call key), missed call or pushed text message; false when none waits.
    bool takeFirstPushedCall(CallInfo& out);
    bool takeFirstMissedCall(CallInfo& out);
    bool takeFirstPushedTextMessage(CallInfo& out);
    int32_t pushedCallCount() const noexcept { return mPushedCalls.size(); }
    int32_t missedCallCount() const noexcept { return mMissedCalls.size(); }
    int32_t pushedTextMessageCount() const noexcept { return mPushedTextMessages.size(); }
    // Local Unix seconds minus the relay's, or `clockOffsetUnknown`.
    int64_t clockOffset() const noexcept { return mClockOffset; }
    // The relay's Unix seconds on the local clock; unchanged while the offset is unknown.
    int64_t toLocalTime(int64_t relaySeconds) const noexcept
    {
        return mClockOffset == clockOffsetUnknown ? relaySeconds : relaySeconds + mClockOffset;
    }

    // The owner's one-shot notices: each posts once and is empty until the owner installs the next.
    qor::message::notifier pushedCallsNotice;
    qor::message::notifier pushedTextMessagesNotice;
    qor::message::notifier missedCallsNotice;
    qor::message::notifier clockOffsetNotice;
    // A text from the relay for the user; the client writes the text in before posting.
    qor::auto_ptr<Registrator::ErrorMsg> relayMessageNotice;
    // The registration with the relay's registrar finished, with its success.
    qor::callback<void(bool succeeded)> registrarDone;

protected:
    void replaceAccount(const Registrator::Account& account) { mAccount = account; }
    void queuePushedCall(CallInfo call) { mPushedCalls.push_back(std::move(call)); }
    void queueMissedCall(CallInfo call) { mMissedCalls.push_back(std::move(call)); }
    // The queues as a client keeps them in order.
    qor::array<CallInfo>& pushedCalls() noexcept { return mPushedCalls; }
    qor::array<CallInfo>& missedCalls() noexcept { return mMissedCalls; }
    void queuePushedTextMessage(CallInfo message) { mPushedTextMessages.push_back(std::move(message)); }
    void setClockOffset(int64_t offset) noexcept { mClockOffset = offset; }
    // Posts the installed relay-message notice with the text; nothing when none is installed.
    void postRelayMessage(const qor::string& text);
    // Ends the process in the checked builds when `call` runs off the thread that made the client.
    void checkThread(const char* call) const noexcept { mThread.check(call); }

private:
    Registrator::Account mAccount;
    qor::array<CallInfo> mPushedCalls;
    qor::array<CallInfo> mMissedCalls;
    qor::array<CallInfo> mPushedTextMessages;
    int64_t mClockOffset = clockOffsetUnknown;
    Softphone::LoopThread mThread;
};
} // namespace Softphone::Nuvel
