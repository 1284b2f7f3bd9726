// The push-relay client over the relay's UDP protocol: the registration handshake, push tests and their reports,
// pushed-call announcements, Digest challenges, the relay's clock, and the account's posts to the registrar.
#pragma once

#include "Nuvel/Nuvel_Agent.h"
#include "Nuvel/Nuvel_Packet.h"
#include "Nuvel/Nuvel_Registrar.h"
#include "UdpClient/UdpClient_Link.h"
#include "UdpClient/UdpClient_RequestProcessor.h"
#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"

#include <cstdint>

namespace qor::network::http::auth::digest
{
class client;
}

namespace Softphone
{
class Engine;
}

namespace Softphone::Nuvel
{
// The relay client of one account. Runs on the engine's loop thread; made through the agent factories and owned by
// the relay part of the account's agent.
class RelayAgent final : public Agent
{
public:
    // The record of one PUSH-TEST-OK report, shared by the client and the caller's handle.
    class PushSharedData : public PushNotificationProcessor::SharedData<RelayAgent, PushTestReportCompletion>
    {
    public:
        using SharedData::SharedData;
        // Ends the report unheard.
        void cancel() override;

        PushNotificationProcessor::PushNotificationCompletionInfo info;
    };

    // Challenges one request and its repeats answer; the next one ends the request with Failure.
    static constexpr int32_t maxChallenges = 2;
    // A registration post within this many seconds of the last one is not repeated for an unchanged account.
    static constexpr double repostGuardSeconds = 15;
    static constexpr int32_t certificateRetryMs = 1000;
    static constexpr uint16_t defaultPort = 4998;

    // The client's entry in the agent factories, there from the start.
    static const Factories::Registration& registration() noexcept;
    // A client while an engine lives, else none.
    static qor::auto_ptr<Agent> make(const Registrator::Account& account, qor::network::communicator2& communicator,
                                     Network::Type type);

    RelayAgent(Engine& engine, qor::network::communicator2& communicator, const Registrator::Account& account,
               bool networkAvailable);
    // Nothing the client started calls back after it.
    ~RelayAgent() override;

    bool updateAccount(const Registrator::Account& account) override;
    void cancelPendingRequests(bool notify) override;
    bool aboutToRegister(RegResultCallback callback) override;
    bool locallyRegistered(int32_t expires, RegResultCallback callback) override;
    bool cancelLocallyRegistered(bool notify) override;
    bool pushTest(int32_t expires, PushTestCallback callback) override;
    qor::auto_ptr<Messaging::CancelableHandle> reportPushTest(const qor::string& pushId,
                                                              PushTestReportCompletion completion) override;
    int32_t reportAboutToWantIncomingCall(const qor::string& callId) override;
    void setPushTokens(const PushToken::TokenSet& tokens, const qor::string& activationCode) override;
    void setNetworkType(Network::Type type) override;
    bool isAboutToRegisterPending() const override { return bool(mAboutToRegister.processor); }
    bool isRegistrarRequestOutstanding() const override { return bool(mRegistrar); }
    bool isLocallyRegisteredPending() const override { return bool(mRegistered.processor); }

    // The highest call timestamp and serial taken so far; empty at first.
    const qor::string& gotCallsUpTo() const noexcept { return mGotCallsUpTo; }
    const qor::string& gotCallsUpToSerial() const noexcept { return mGotCallsUpToSerial; }
    const UdpClient::LinkBase& link() const noexcept { return *mLink; }

private:
    using Processor = UdpClient::RequestProcessor;
    using Handler = void (RelayAgent::*)(qor::string requestId, const UdpClient::AbstractPacket* response);
    // One kind of request: the one in flight and the challenges it met.
    struct Pending
    {
        qor::auto_ptr<Processor> processor;
        int32_t challenges = 0;
    };

    qor::auto_ptr<Packet> makeRegistration(bool registered, int32_t expires) const;
    qor::auto_ptr<Processor> sendRequest(qor::auto_ptr<Packet> packet, Handler handler, bool withAuthorization);
    void start(Pending& slot, qor::auto_ptr<Packet> packet, Handler handler);
    // The packet of the slot's request when the response answers it, the request then taken out of the slot and
    // released after the handler; null for a response to anything else.
    const Packet* take(Pending& slot, const qor::string& requestId, qor::auto_ptr<Processor>& taken);
    void retire(qor::auto_ptr<Processor> processor);
    void releaseRetired();
    // Repeats the request with an answer to the challenge; false when it cannot be answered or the limit is reached.
    bool repeatAfterChallenge(Pending& slot, const Packet& request, const Packet& response, Handler handler);
    bool handleAuthenticate(const Packet& response);
    void addAuthorization(Packet& packet) const;
    bool handleTimestamp(const Packet& response);
    bool handleModified(const Packet& response);
    void processCalls(const Packet& response);
    void postCallNotices(const Packet& response);
    NuvelRegResult counts(int32_t result, int32_t state, const Packet& response) const;
    void onAboutToRegisterResponse(qor::string requestId, const UdpClient::AbstractPacket* response);
    void onLocallyRegisteredResponse(qor::string requestId, const UdpClient::AbstractPacket* response);
    void onPushTestResponse(qor::string requestId, const UdpClient::AbstractPacket* response);
    void onPushTestReportResponse(qor::string requestId, const UdpClient::AbstractPacket* response);
    void onAboutToWantIncomingCallReportResponse(qor::string requestId, const UdpClient::AbstractPacket* response);
    void handleAboutToRegisterUnknown();
    void handlePushTestUnknown(const Packet& request);
    bool startPost(void (RelayAgent::*completion)(bool succeeded));
    void dropRegistrar();
    void onRegPostDone(bool success);
    void onRegPostForPushTestDone(bool success);
    void scheduleRetry();
    void retryRegistrationPost();
    void finishRegistration(RegResultCallback& callback, const NuvelRegResult& result);
    void finishPushTest(const NuvelPushTestResult& result);
    void postCancelled(const RegResultCallback& callback);
    bool takesCallsByPush() const noexcept;
    qor::string currentChecksum() const;

    Engine& mEngine;
    NuvelPushTokens mPushTokens;
    qor::string mProviderCode;
    qor::auto_ptr<Registrar> mRegistrar;
    // Registrars dropped from inside their completion, released by a posted message.
    qor::array<qor::auto_ptr<Registrar>> mRetiredRegistrars;
    Pending mAboutToRegister;
    Pending mRegistered;
    Pending mPushTest;
    Pending mPushTestReport;
    qor::array_map<qor::string, qor::auto_ptr<Processor>> mIncomingCallReports;
    qor::array<qor::auto_ptr<Processor>> mRetired;
    RegResultCallback mAboutToRegisterCallback;
    RegResultCallback mRegisteredCallback;
    PushTestCallback mPushTestCallback;
    qor::string mGotCallsUpTo;
    qor::string mGotCallsUpToSerial;
    double mLastPostTime = 0;
    qor::string mLastPostChecksum;
    qor::auto_ptr<Packet> mHeldPushTest;
    qor::shared_ptr<UdpClient::Link<Parser>> mLink;
    qor::auto_ptr<qor::network::http::auth::digest::client> mDigest;
    qor::shared_ptr<PushSharedData> mPushTestRecord;
};
} // namespace Softphone::Nuvel
