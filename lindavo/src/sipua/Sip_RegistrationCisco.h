// The registration for Cisco call managers: the best answering server active, a later one on standby, and a
// token-granted fall-back to a better one.
#pragma once

#include "sipua/Sip_Registration.h"
#include "sipua/Sip_Shared.h"
#include "sipua/Sip_TraceRing.h"

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_incident.h"
#include "core/qor_location.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Sip
{
// The registration for Cisco call managers: the best answering server active, a later one on standby. Runs on the
// engine's loop thread; the registration holder owns it.
class RegistrationCisco final : public IRegistration
{
public:
    // One server of the list: builds, sends and judges its four requests and hands each outcome over in a posted
    // message. Owned by its registration.
    class SipServer
    {
    public:
        enum class RegisterResult : int32_t
        {
            Ok = 0,
            Unauthorized = 1,
            Error = 2,
            Timeout = 3,
        };
        enum class RequestTokenResult : int32_t
        {
            Token = 0,
            TryLater = 1,
            Error = 2,
        };
        // "!!!" for a value outside the enumeration.
        static qor::array_const_ref<char> resultName(RegisterResult result) noexcept;
        static qor::array_const_ref<char> resultName(RequestTokenResult result) noexcept;

        // A token request waits at most this long after a "486" however long its Retry-After.
        static constexpr int32_t maxTokenRetrySeconds = 600;

        // One request's outcome on its way, and its sender. Part of its server.
        template <typename Result>
        struct Slot
        {
            explicit Slot(qor::shared_ptr<qor::message::dispatcher> target) : sender(std::move(target)) {}

            qor::callback<void(Result)> onResult;
            qor::message::sender sender;
            qor::auto_ptr<Shared::ClientRequestId> request;
        };

        SipServer(Shared& agent, const qor::xml::trees& routeSet);
        SipServer(const SipServer&) = delete;
        SipServer& operator=(const SipServer&) = delete;
        ~SipServer();

        // The register and unregister REGISTERs take the agent's current route set, the ping and the token
        // REFER this server's own.
        void registerRequest();
        void unregister(const Warning& warning);
        void ping();
        void requestToken();
        // Ends what is in flight without a result.
        void reset();

        // On the monotonic millisecond clock.
        int64_t expiryDeadline() const noexcept { return mExpiryDeadline; }
        int64_t tokenRetryDeadline() const noexcept { return mTokenRetryDeadline; }
        const qor::xml::trees& routeSet() const noexcept { return mRouteSet; }
        const qor::string& lastResponseCodeAndPhrase() const noexcept { return mLastResponseCodeAndPhrase; }
        const qor::string& rinstance() const noexcept { return mRinstance; }
        void setExpires(qor::array_const_ref<char> text) { mExpires = text; }

        Slot<RegisterResult> mRegister;
        Slot<RegisterResult> mUnregister;
        Slot<RegisterResult> mPing;
        Slot<RequestTokenResult> mRequestToken;

    private:
        qor::auto_ptr<qor::xml::tree> newRegister(const qor::xml::trees& routes, qor::array_const_ref<char> expires);
        void fillRequestUriAndTo(qor::xml::tree& request);
        void addContactIdentity(qor::xml::tree& request);
        qor::auto_ptr<Shared::ClientRequestId>
        send(const qor::xml::trees& routes, qor::auto_ptr<qor::xml::tree> request, uint32_t SipServer::*counter,
             void (SipServer::*onResponse)(qor::auto_ptr<qor::xml::tree>, qor::auto_ptr<qor::xml::tree>),
             void (SipServer::*onError)(qor::shared_ptr<const qor::error_stack>));
        // The index of the Contact that registered us; the count of Contacts when none fits.
        int32_t findRegisteredContact(const qor::xml::tree& contactList, qor::array_const_ref<char> expiresText);
        // The seconds granted, which also set the deadline.
        uint32_t updateExpiry(const qor::xml::tree& headers, const qor::xml::tree* contact);

        void onRegisterResponse(qor::auto_ptr<qor::xml::tree> request, qor::auto_ptr<qor::xml::tree> response);
        void onRegisterRequestError(qor::shared_ptr<const qor::error_stack> error);
        void onUnregisterResponse(qor::auto_ptr<qor::xml::tree> request, qor::auto_ptr<qor::xml::tree> response);
        void onUnregisterRequestError(qor::shared_ptr<const qor::error_stack> error);
        void onPingResponse(qor::auto_ptr<qor::xml::tree> request, qor::auto_ptr<qor::xml::tree> response);
        void onPingRequestError(qor::shared_ptr<const qor::error_stack> error);
        void onRequestTokenResponse(qor::auto_ptr<qor::xml::tree> request, qor::auto_ptr<qor::xml::tree> response);
        void onRequestTokenRequestError(qor::shared_ptr<const qor::error_stack> error);

        // Unregister and ping: Ok, Unauthorized or Error, judged alike.
        RegisterResult judgeRegisterResponse(const qor::xml::tree& response, const char* origin);
        void logResponse(const char* origin, const qor::xml::tree& response);
        void logUnexpected(const char* origin, const qor::xml::tree& response);
        void logError(const char* origin, const qor::error_stack& error);
        template <typename Result>
        void deliver(Slot<Result>& slot, Result result);

        Shared::Reference mAgent;
        qor::xml::trees mRouteSet;
        qor::string mExpires;
        qor::string mCallId;
        qor::string mRinstance;
        uint32_t mRegisterCSeq = 1;
        uint32_t mReferCSeq = 1;
        qor::string mLastResponseCodeAndPhrase;
        int64_t mExpiryDeadline = 0;
        int64_t mTokenRetryDeadline = 0;
    };

    enum class ControllerState : int32_t
    {
        Idle = 0,
        SelectingActiveServer = 1,
        SelectingActiveServerPaused = 2,
        FailingOver = 3,
        FailingOverPaused = 4,
        FallingBack = 5,
        Updating = 6,
    };
    enum class FailoverState : int32_t
    {
        NoStandbyServer = 0,
        SelectingStandbyServer = 1,
        SelectingStandbyServerPaused = 2,
        GotStandbyServer = 3,
        VerifyingStandbyServer = 4,
    };
    enum class FallbackState : int32_t
    {
        NoFallbackServer = 0,
        SelectingFallbackServer = 1,
        SelectingFallbackServerPaused = 2,
        GotFallbackServer = 3,
    };
    // "!!!" for a value outside the enumeration.
    static qor::array_const_ref<char> nameOf(ControllerState state) noexcept;
    static qor::array_const_ref<char> nameOf(FailoverState state) noexcept;
    static qor::array_const_ref<char> nameOf(FallbackState state) noexcept;

    // An index that names no server.
    static constexpr int32_t none = 2147483647;

    RegistrationCisco(Shared& agent, Holder& holder);
    ~RegistrationCisco() override;

    // Read by diagnostics and tests.
    ControllerState controllerState() const noexcept { return mControllerState; }
    FailoverState failoverState() const noexcept { return mFailoverState; }
    FallbackState fallbackState() const noexcept { return mFallbackState; }
    int32_t activeServer() const noexcept { return mActiveServer; }
    int32_t standbyServer() const noexcept { return mStandbyServer; }
    int32_t fallbackServer() const noexcept { return mFallbackServer; }
    int32_t serverCount() const noexcept { return mServers.size(); }
    const SipServer& server(int32_t index) const noexcept { return *mServers[index]; }
    const TraceRing& traceRing() const noexcept { return mTrace; }

protected:
    State doRealState() override;
    State doPreState() override;
    State doState() override;
    void doError(qor::array<qor::error>& errors) override;
    qor::array_const_ref<char> doLastResponseCodeAndPhrase() override;
    const qor::xml::tree& doRedirectionContact() override;
    int32_t doActualExpires() override;
    void doNotifyStateChanged(qor::auto_ptr<qor::message> message) override;
    void doCancelStateChanged() override;
    void doRegisterWithServer() override;
    void doRegisterWithServer(ApplicationState state) override;
    void doUnregisterFromServer(const Warning& warning) override;
    void doUnregisterFromServer() override;
    void doReset(const Settings::RegistrationState& state) override;
    void doReset() override;
    const Settings::RegistrationState& doRegistrationState() override;
    // The call managers learn presence elsewhere.
    void doSetPresence(Presence*) override {}
    void doToLoggingXml(qor::xml::tree& element) override;

private:
    void constructorBody();
    void setState(State state, qor::location where);
    void setState(ControllerState state, qor::location where);
    void setState(FailoverState state, qor::location where);
    void setState(FallbackState state, qor::location where);
    // The common tail of the four: notify, the registered flag, the log entry.
    void enteredState(bool registeredFlag, const char* origin, qor::location where);
    void controllerStateExpired();
    void failoverStateExpired();
    void fallbackStateExpired();
    void setDesiredActiveServer(int32_t index);
    void privateRegisterWithServer();
    void registerFinished(SipServer::RegisterResult result);
    void registerFinishedInSelectingActiveServer(SipServer::RegisterResult result);
    void registerFinishedInFailingOver(SipServer::RegisterResult result);
    void registerFinishedInFallingBack(SipServer::RegisterResult result);
    void registerFinishedInUpdating(SipServer::RegisterResult result);
    // After a successful REGISTER: active, refresh scheduled, Idle; false when an unregistration follows.
    bool becameActive(qor::location where);
    void unauthorizedEnds(qor::location where);
    void settleUnregistered(qor::location where);
    // The pause after the last server failed.
    int32_t activePause(SipServer::RegisterResult result) const;
    void privateUnregisterFromServer();
    void unregisterFinished(SipServer::RegisterResult result);
    void pingStandbyServer();
    void startSelectingStandbyServer(qor::location where);
    void pingFinished(SipServer::RegisterResult result);
    void pingFinishedInSelectingStandbyServer(SipServer::RegisterResult result);
    void pingFinishedInVerifyingStandbyServer(SipServer::RegisterResult result);
    void gotStandbyServer(qor::location where);
    void switchToStandbyServer();
    void startSelectingFallbackServerIfPossible(qor::location where);
    void requestTokenFromFallbackServer();
    void requestTokenFinished(SipServer::RequestTokenResult result);
    bool canFallback(qor::location where);
    void switchToFallbackServer();
    void privateReset();
    void networkParametersChanged();
    void onTransportError(qor::shared_ptr<const qor::error_stack> error);
    void scheduleRefresh();
    void postRegisteredFlag();
    void startTimer(qor::message::sender& timer, void (RegistrationCisco::*expired)(), int32_t milliseconds);
    int32_t pause(uint32_t milliseconds) const noexcept;
    void trace(const char* name) noexcept { mTrace.enter(name); }
    // The three state attributes every entry of the registration begins with.
    void logState(qor::incident::hidden::log& log);
    void logStep(const char* origin, qor::location where);
    void logResult(const char* origin, qor::array_const_ref<char> result, qor::location where);

    State mDesiredState = State::NotRegistered;
    State mRealState = State::NotRegistered;
    State mPreState = State::NotRegistered;
    ControllerState mControllerState = ControllerState::Idle;
    FailoverState mFailoverState = FailoverState::NoStandbyServer;
    FallbackState mFallbackState = FallbackState::NoFallbackServer;
    int32_t mActiveServer = none;
    int32_t mStandbyServer = none;
    int32_t mFallbackServer = none;
    int32_t mDesiredActiveServer = none;
    int32_t mDesiredStandbyServer = none;
    int32_t mDesiredFallbackServer = none;
    qor::message::sender mControllerTimer;
    qor::message::sender mFailoverTimer;
    qor::message::sender mFallbackTimer;
    qor::message::sender mRegisteredFlagSender;
    qor::message::notifier mStateChanged;
    qor::array<qor::auto_ptr<SipServer>> mServers;
    qor::string mLastResponseCodeAndPhrase;
    qor::auto_ptr<qor::handle> mRefreshHandle;
    qor::xml::tree mRedirectionContact;
    Warning mWarning;
    qor::array<qor::error> mErrors;
    Shared::Listener mListener;
    Holder* mHolder;
    TraceRing mTrace;
};
} // namespace Sip
