// The services assigned to the XSI user, and the table of the services this system knows.
#pragma once

#include "broadsoft/Broadsoft_Xsi_Shared.h"

#include "core/qor_array.h"
#include "core/qor_handle.h"
#include "core/qor_message.h"
#include "core/qor_stable_string.h"

#include <cstdint>

namespace Broadsoft::Xsi
{
enum class KnownUserService : int32_t
{
    Unspecified = 0,
    AccountCodes,
    AgentCallCenterAssignedStatus,
    AlternateNumbers,
    AnonymousCallRejection,
    AttendantConsole,
    AutomaticCallback,
    AutomaticHoldRetrieve,
    BargeInExempt,
    BroadWorksAnywhere,
    BroadworksMobility,
    BusyLampField,
    BwReceptionist,
    CallCenter,
    CallCenterMonitoring,
    CallForwardingAlways,
    CallForwardingBusy,
    CallForwardingNoAnswer,
    CallForwardingNotReachable,
    CallForwardingSelective,
    CallingLineIDBlockingOverride,
    CallingLineIDDeliveryBlocking,
    CallingNameDelivery,
    CallingNameRetrieval,
    CallingNumberDelivery,
    CallingPartyCategory,
    CallMeNow,
    CallNotify,
    CallPark,
    CallRecording,
    CallTransfer,
    CallWaiting,
    ChargeNumber,
    CommPilotCallManager,
    CommPilotExpress,
    ConnectedLineIdentificationPresentation,
    ConnectedLineIdentificationRestriction,
    CustomRingbackUser,
    DirectedCallPickupWithBargeIn,
    DoNotDisturb,
    Executive,
    ExecutiveAssistant,
    ExternalCallingLineIDDelivery,
    FaxMessaging,
    FlexibleSeatingGuest,
    GroupNightForwarding,
    HotelingHost,
    HotelingGuest,
    InCallServiceActivation,
    IntegratedIMP,
    InterceptUser,
    InternalCallingLineIDDelivery,
    LegacyAutomaticCallback,
    MeetMeConference,
    MusicOnHold,
    MwiDeliveryToMobileEndpoint,
    OutgoingMwi,
    OutlookIntegration,
    PriorityAlert,
    Privacy,
    PushTotalk,
    RemoteOffice,
    SecurityClassification,
    SelectiveCallAcceptance,
    SelectiveCallRejection,
    SequentialRing,
    SimultaneousRingPersonal,
    SpeedDial100,
    SpeedDial8,
    ThirdPartyVoicemailSupport,
    VoiceMessaging,
    VoicePortal,
};

// The services assigned to the XSI user. Runs on the engine's loop thread; a member of the account's XSI features.
class UserServices
{
public:
    enum class State : int32_t
    {
        Idle = 0,
        Loading = 1,
        Loaded = 2,
        Failed = 3,
    };
    // One service this system knows. A constant of the table.
    struct Service
    {
        qor::stable_string name;
        qor::stable_string uri;
    };

    explicit UserServices(Hidden::Shared::Reference shared);
    UserServices(const UserServices&) = delete;
    UserServices& operator=(const UserServices&) = delete;
    ~UserServices();

    // Reads the assigned services; ignored while Loading and once Failed.
    void refresh();
    // The known services among the list's uris, ascending and without duplicates.
    static qor::array<KnownUserService> knownServices(const qor::array<Service>& services);
    // The services of a successful "Services" answer in name order, each name once; false for any other answer.
    static bool readServices(const Hidden::Action& action, qor::array<Service>& out);
    // "/services/" and the service's name; "/services/Unspecified" outside the table.
    static qor::array_const_ref<char> path(KnownUserService service) noexcept;

    State state() const noexcept { return mState; }
    const qor::array<Service>& services() const noexcept { return mServices; }
    // The status of the last answer; empty when none came.
    const qor::string& lastStatusCode() const noexcept { return mLastStatusCode; }

    // Posted on every state change.
    qor::message::notifier mStateChanged;

private:
    void servicesDone(qor::auto_ptr<Hidden::Action> action);
    void setState(State next);

    Hidden::Shared::Reference mShared;
    State mState = State::Idle;
    qor::array<Service> mServices;
    qor::string mLastStatusCode;
    qor::handle2 mPendingRequest;
};
} // namespace Broadsoft::Xsi
