// The agent's part for registration with the push relay: the agent's state reported, the relay's view followed.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "Nuvel/Nuvel_Agent.h"
#include "PushNotificationProcessor/PushNotificationProcessor_SharedData.h"
#include "PushToken/PushToken_TokenSet.h"
#include "Softphone/Softphone_Network.h"
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_optional.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "net/qor_net_interfaces.h"
#include "text/qor_dialable_address.h"

#include <cstdint>

namespace Registrator
{
class AgentBase;

// The relay's view of the account's registration, as its last answer gave it.
enum class NuvelRegState : int32_t
{
    None = 0,
    NuvelPossiblyRegistered = 1,
    NuvelNotRegistered = 2,
};

// "None", "NuvelPossiblyRegistered", "NuvelNotRegistered"; "!!UNKNOWN:" and the number for any other value.
qor::string nuvelRegStateName(NuvelRegState state);

// The agent's part for registration with the push relay, through the account's relay client. Runs on the engine's loop
// thread; a part of its agent, which owns the relay client.
class AgentWithNuvel
{
public:
    using CompletionInfo = Softphone::PushNotificationProcessor::PushNotificationCompletionInfo;
    using ReportCompletion = qor::callback<void(const CompletionInfo& info)>;
    // The push test's outcome for the account: 0 the test push is on its way, 1 the account takes no pushes,
    // 2 the device has no token, 3 the relay timed out, 4 the relay failed otherwise.
    using PushTestCallback = qor::callback<void(const qor::string& accountId, int32_t code)>;

    // One report of the registration state that a caller waits on; dropping a handle marked for cancelling ends the
    // relay client's REGISTERED report. Loop thread only; shared like every request record.
    class ReportRegistrationStateData
        : public Softphone::PushNotificationProcessor::SharedData<AgentWithNuvel, ReportCompletion>
    {
    public:
        using SharedData::SharedData;
        void cancel() override;
    };

    // A text message that the relay announced. A value, queued by the part.
    struct PushedMessage
    {
        qor::dialable_address from;
        qor::string displayName;
        qor::string media;
        qor::string callId;
        // Unix seconds of the relay's clock.
        int64_t timestamp = 0;
    };

    // With a local relay this text and its Base64 form stand in for the device's tokens.
    static constexpr const char* localRelayToken = "SKVVWVXPVA";

    explicit AgentWithNuvel(AgentBase& agent);
    AgentWithNuvel(const AgentWithNuvel&) = delete;
    AgentWithNuvel& operator=(const AgentWithNuvel&) = delete;
    virtual ~AgentWithNuvel();

    // Run by the agent's refresh: the first one in the background reports again, and a report that is as old
    // as the relay's expiry is renewed.
    virtual void refreshFeature();
    // Announces a coming registration to the relay; the answer reaches the registration part.
    virtual void aboutToRegister();
    // Tells the relay, for an account that takes no calls by push, that the account stops registering.
    virtual void accountWillUnregister();

    // The tokens and application ids that the relay client hands the relay; changed ones are reported again.
    virtual void setPushTokens(const Softphone::PushToken::TokenSet& tokens);
    // Whether the relay client has its registrar request, or its REGISTERED report, still outstanding.
    virtual bool isRegistrarRequestOutstanding() const;
    virtual bool isRegisteredReportOutstanding() const;

    // Reports the state to the relay: registered or not, the state last reported when none is given.
    void reportRegistrationState(qor::optional<bool> registered);
    // Reports the state last reported again; the completion hears the relay's answer, unless the handle is
    // dropped first.
    qor::auto_ptr<Softphone::Messaging::CancelableHandle> reportRegistrationState(ReportCompletion completion);

    // Asks the relay for a test push; the callback hears the outcome, at once when there can be none.
    bool pushTest(int32_t expires, PushTestCallback callback);
    qor::auto_ptr<Softphone::Messaging::CancelableHandle>
    reportPushTestOk(const qor::string& pushId, Softphone::Nuvel::Agent::PushTestReportCompletion completion);
    int32_t aboutToWantIncomingCall(const qor::string& callId);

    // The oldest call the relay announced, as an incoming call event of the account; null when none waits.
    Softphone::EventHistory::EventPointer<Softphone::EventHistory::CallEvent> takePushedCall();
    // The oldest missed call the relay reported, as a call event of the account; null when none is left.
    Softphone::EventHistory::EventPointer<Softphone::EventHistory::CallEvent> takeMissedCall();
    // The oldest text message the relay announced; an empty record when none waits.
    PushedMessage takePushedMessage();
    int32_t pushedMessageCount() const noexcept;

    NuvelRegState relayState() const noexcept { return mRelayState; }
    // Whether the relay was last told that the account is registered.
    bool reportedRegistered() const noexcept { return mReportedRegistered; }
    // Null before the first operation that needs it.
    Softphone::Nuvel::Agent* relayClient() const noexcept { return mRelay.get(); }
    // The pending periodic report's timer; 0 when none runs.
    uint32_t periodicReportTimer() const noexcept { return mPeriodicReportTimer; }

    // What the relay client announces, each with the account's selector; the agents collection sets them.
    using SelectorHandler = qor::callback<void(const qor::string& selector)>;
    SelectorHandler pushedCallsHandler;
    SelectorHandler pushedMessagesHandler;
    SelectorHandler clockOffsetHandler;
    SelectorHandler missedCallsHandler;

protected:
    AgentBase& mAgent;
    NuvelRegState mRelayState = NuvelRegState::None;
    bool mReportedRegistered = false;

private:
    // Makes the relay client, or hands it the changed account; null while no kind of client is installed.
    void updateNuvelAgent();
    void armNotices();
    void applyPushTokens();
    void sendRegistered(int32_t expires);
    void schedulePeriodicReport();
    void cancelPeriodicReport();
    void onPeriodicReport();
    void onNuvelResult(const Softphone::Nuvel::Agent::NuvelRegResult& result);
    void onPushTestResult(const Softphone::Nuvel::Agent::NuvelPushTestResult& result);
    void postPushTestAnswer(PushTestCallback callback, int32_t code);
    void completeCurrentReport();
    void onPushedCalls();
    void onPushedMessages();
    void onMissedCalls();
    void onClockOffsetChanged();
    void onRelayMessage(const qor::string& text);
    void onRegistrarDone(bool succeeded);
    void onNetworkChanged(Softphone::Network::Type type, const qor::network::interface_snapshot& interfaces);
    bool takesCallsByPush() const noexcept;
    Softphone::EventHistory::EventPointer<Softphone::EventHistory::CallEvent>
    callEventOf(const Softphone::Nuvel::CallInfo& record) const;
    int32_t relayExpires() const noexcept;

    qor::auto_ptr<Softphone::Nuvel::Agent> mRelay;
    Softphone::PushToken::TokenSet mPushTokens;
    bool mFirstUpdate = true;
    // Absolute seconds of the last change of the relay's state or restart of the reports.
    double mLastStateChange = 0;
    uint32_t mPeriodicReportTimer = 0;
    PushTestCallback mPushTestCallback;
    qor::shared_ptr<ReportRegistrationStateData> mCurrentReport;
    // Every record handed out that may still be held, so that none outlives the feature with its pointer.
    qor::array<qor::weak_ptr<ReportRegistrationStateData>> mIssuedReports;
    qor::network::interface_snapshot mNetworkSnapshot;
};
} // namespace Registrator
