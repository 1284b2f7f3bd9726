#include "broadsoft/Broadsoft_Xsi_UserServices.h"

#include "core/qor_format.h"

namespace Broadsoft::Xsi
{
namespace
{
using text = qor::array_const_ref<char>;

// Indexed by the enumeration's value.
constexpr const char* servicePaths[] = {
    "/services/Unspecified",
    "/services/AccountCodes",
    "/services/AgentCallCenterAssignedStatus",
    "/services/AlternateNumbers",
    "/services/AnonymousCallRejection",
    "/services/AttendantConsole",
    "/services/AutomaticCallback",
    "/services/AutomaticHoldRetrieve",
    "/services/BargeInExempt",
    "/services/BroadWorksAnywhere",
    "/services/BroadworksMobility",
    "/services/BusyLampField",
    "/services/BwReceptionist",
    "/services/CallCenter",
    "/services/CallCenterMonitoring",
    "/services/CallForwardingAlways",
    "/services/CallForwardingBusy",
    "/services/CallForwardingNoAnswer",
    "/services/CallForwardingNotReachable",
    "/services/CallForwardingSelective",
    "/services/CallingLineIDBlockingOverride",
    "/services/CallingLineIDDeliveryBlocking",
    "/services/CallingNameDelivery",
    "/services/CallingNameRetrieval",
    "/services/CallingNumberDelivery",
    "/services/CallingPartyCategory",
    "/services/CallMeNow",
    "/services/CallNotify",
    "/services/CallPark",
    "/services/CallRecording",
    "/services/CallTransfer",
    "/services/CallWaiting",
    "/services/ChargeNumber",
    "/services/CommPilotCallManager",
    "/services/CommPilotExpress",
    "/services/ConnectedLineIdentificationPresentation",
    "/services/ConnectedLineIdentificationRestriction",
    "/services/CustomRingbackUser",
    "/services/DirectedCallPickupWithBargeIn",
    "/services/DoNotDisturb",
    "/services/Executive",
    "/services/ExecutiveAssistant",
    "/services/ExternalCallingLineIDDelivery",
    "/services/FaxMessaging",
    "/services/FlexibleSeatingGuest",
    "/services/GroupNightForwarding",
    "/services/HotelingHost",
    "/services/HotelingGuest",
    "/services/InCallServiceActivation",
    "/services/IntegratedIMP",
    "/services/InterceptUser",
    "/services/InternalCallingLineIDDelivery",
    "/services/LegacyAutomaticCallback",
    "/services/MeetMeConference",
    "/services/MusicOnHold",
    "/services/MwiDeliveryToMobileEndpoint",
    "/services/OutgoingMwi",
    "/services/OutlookIntegration",
    "/services/PriorityAlert",
    "/services/Privacy",
    "/services/PushTotalk",
    "/services/RemoteOffice",
    "/services/SecurityClassification",
    "/services/SelectiveCallAcceptance",
    "/services/SelectiveCallRejection",
    "/services/SequentialRing",
    "/services/SimultaneousRingPersonal",
    "/services/SpeedDial100",
    "/services/SpeedDial8",
    "/services/ThirdPartyVoicemailSupport",
    "/services/VoiceMessaging",
    "/services/VoicePortal",
};
constexpr int32_t lastKnown = int32_t(sizeof(servicePaths) / sizeof(servicePaths[0])) - 1;
} // namespace

text UserServices::path(KnownUserService service) noexcept
{
    const int32_t value = int32_t(service);
    return servicePaths[value >= 1 && value <= lastKnown ? value : 0];
}

qor::array<KnownUserService> UserServices::knownServices(const qor::array<Service>& services)
{
    qor::array<KnownUserService> out;
    for (const Service& service : services) {
        for (int32_t value = 1; value <= lastKnown; ++value) {
            if (!text::ends_with_nocase(service.uri, servicePaths[value]))
                continue;
            int32_t at = 0;
            while (at < out.size() && int32_t(out[at]) < value)
                ++at;
            if (at == out.size() || int32_t(out[at]) != value)
                out.insert(at, KnownUserService(value));
            break;
        }
    }
    return out;
}

UserServices::UserServices(Hidden::Shared::Reference shared)
    : mStateChanged(shared->dispatcher()), mShared(std::move(shared))
{
}

UserServices::~UserServices()
{
    mPendingRequest.reset();
    mStateChanged.cancel();
}

void UserServices::setState(State next)
{
    if (next == mState)
        return;
    mState = next;
    mStateChanged.notify();
}

void UserServices::refresh()
{
    if (mState == State::Loading || mState == State::Failed)
        return;
    qor::auto_ptr<Hidden::Action> action(new Hidden::Action);
    action->method = "GET";
    qor::format_append(action->path, "/com.broadsoft.xsi-actions/v2.0/user/%{}/services",
                       pathSegment(mShared->settings().userName));
    mPendingRequest = mShared->performAction(
        std::move(action),
        Hidden::Shared::Completion([this](qor::auto_ptr<Hidden::Action> done) { servicesDone(std::move(done)); }));
    setState(mPendingRequest ? State::Loading : State::Failed);
}

bool UserServices::readServices(const Hidden::Action& action, qor::array<Service>& out)
{
    qor::xml::tree root;
    if (!isSuccess(action.statusCode) || !root.parse(action.responseText()) || root.name.view() != text("Services"))
        return false;
    qor::array<Service> next;
    for (const qor::xml::tree& child : root.children) {
        if (child.name.view() != text("service"))
            continue;
        const qor::stable_string& uri = child.children.get("uri").text;
        if (uri.view().empty())
            continue;
        const qor::stable_string& name = child.children.get("name").text;
        int32_t at = 0;
        while (at < next.size() && text::compare_nocase(next[at].name, name) < 0)
            ++at;
        if (at < next.size() && text::compare_nocase(next[at].name, name) == 0)
            continue;
        next.insert(at, Service{name, uri});
    }
    out = std::move(next);
    return true;
}

void UserServices::servicesDone(qor::auto_ptr<Hidden::Action> action)
{
    mPendingRequest.reset();
    mLastStatusCode = action->statusCode;
    if (!readServices(*action, mServices)) {
        setState(State::Failed);
        return;
    }
    setState(State::Loaded);
}
} // namespace Broadsoft::Xsi
