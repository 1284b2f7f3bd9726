/*
 * Checks whether an outgoing call may start and keeps the location header of the accounts in step
 * with their calls. The check stops at the first refusal, tells the application the reason in most
 * cases, and gathers missing permissions into one request at the end. The header part walks over
 * the configured accounts, setting the header where a call is live and removing it elsewhere. Call
 * changes run that same walk without a location, which makes it a cleanup.
 */
#include "Context/Call_DefaultCallHandler.h"

#include "Call/Call_Repository.h"
#include "Context/Softphone_Context.h"
#include "Logging/Logging_Facility.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"

using Call::CallEventPointer;

namespace
{
using Text = qor::array_const_ref<char>;

constexpr char locationHeader[] = "X-Location";
// The method selector with the three response selectors the header is set for.
constexpr const char* locationSelectors[] = {"", "18x", "2xx"};

} // namespace

bool DefaultCallHandler::testCallOutAvailabilityForCallEvent(const CallEventPointer& event, Text accountId,
                                                             const Call::DesiredMedia& media,
                                                             CallHandlerAppInterface::Completion completion)
{
    Registrator::Agents* agents = mContext.getAgents();
    const Registrator::Account* account = agents ? agents->findAccount(accountId) : nullptr;
    // An unknown account is refused without telling the application.
    if (!account)
        return false;
    if (mContext.networkType() != 0) {
        if (!agents->isCommunicationAllowed(*account)) {
            mAppInterface.communicationNotAllowed();
            return false;
        }
    } else {
        // Being offline is reported but does not end the check; the tests below still run.
        mAppInterface.noNetwork(event);
    }
    if (!preferenceOn("allowCallsWithoutMicrophone") && (audioDeviceMask() & 2u) == 0) {
        mAppInterface.noMicrophone();
        return false;
    }
    if (Call::Environment::isOnText(account->property("needsRegistrationToCallOut")) &&
        agents->getRegistrationState(accountId) != Registrator::AgentState::Registered) {
        mAppInterface.registrationRequired();
        return false;
    }
    // Permissions are collected rather than refused one by one, so a video call lacking both
    // microphone and camera leads to a single request for the two.
    qor::array<Softphone::PermissionType> missing;
    if (media.audio && !mAppInterface.hasPermission(Softphone::PermissionType::microphone))
        missing.push_back(Softphone::PermissionType::microphone);
    if ((media.incomingVideo || media.outgoingVideo) && !mAppInterface.hasPermission(Softphone::PermissionType::camera))
        missing.push_back(Softphone::PermissionType::camera);
    // Location counts only with an event at hand, since the policy is read from it.
    if (event && locationPolicy(*event) == Text("required") &&
        !mAppInterface.hasPermission(Softphone::PermissionType::location))
        missing.push_back(Softphone::PermissionType::location);
    // The completion is not used on this path: true tells the caller to go on directly.
    if (missing.empty())
        return true;
    // One entry; its attribute names the last missing permission.
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message("Permissions are missing, will display an alert.")
            .attribute("permission", qor::string(Softphone::permissionTypeName(missing.back())));
    // The list is moved away here, so the log entry that reads its last element has to come
    // before. The completion goes along with the request, and false tells the caller not to
    // proceed now.
    mAppInterface.requestPermissions(std::move(missing), std::move(completion));
    return false;
}

// A null value removes the header for all the selectors, and any other value, even empty text,
// sets it.
void DefaultCallHandler::setLocationHeader(Text accountId, const qor::string* value)
{
    Registrator::Agents* agents = mContext.getAgents();
    if (!agents)
        return;
    for (const char* selector : locationSelectors)
        if (value)
            agents->setNonStandardHeader(accountId, "*", selector, locationHeader, *value);
        else
            agents->removeNonStandardHeader(accountId, "*", selector, locationHeader);
}

void DefaultCallHandler::updateLocationHeader(const qor::optional<Softphone::Location>& location)
{
    PreferenceKeys::Settings* settings = mContext.getSettings();
    Call::Repository* calls = mContext.getCallRepository();
    if (!settings || !calls)
        return;
    const qor::string header = location.has_value() ? qor::formatted("geo:%{f},%{f};u=%{f}", location->latitude,
                                                                     location->longitude, location->accuracy)
                                                    : qor::string();
    for (int32_t index = 0; index < settings->getAccountCount(); ++index) {
        const qor::stable_string account = settings->getAccountId(index);
        // An account with a live call but no new location falls through both branches and keeps
        // the header it has.
        if (!calls->hasLiveCallForAccount(account)) {
            setLocationHeader(account, nullptr);
        } else if (location.has_value()) {
            setLocationHeader(account, &header);
            calls->sendLocationToAll();
        }
    }
}

void DefaultCallHandler::onCallsChanged()
{
    // The empty location can set nothing, so this clears the header of accounts whose last call
    // has gone and leaves those still in a call alone.
    updateLocationHeader({});
    Call::Repository* calls = mContext.getCallRepository();
    // Location updates stop once no call group is left.
    if (calls && calls->groupCount() == 0)
        mContext.getLocationEngine().unsubscribeFromLocationChanges(this);
}
