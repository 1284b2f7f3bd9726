/*
 * Keeps the account's Broadsoft values in step with the server in both directions. An account
 * change starts or stops two sources, the Dfks subscription and the Xsi services. The answer with
 * the user's services sets off the BLF list, the on/off services and the Anywhere locations.
 * Answers are merged into a copy of the account's element under a named source, and that copy then
 * becomes the agent's account. On the way back the push methods run from the account change and
 * send what the account now holds. Handlers set their notifier again before anything else, and a
 * non-empty request handle means that the request is still pending.
 */
#include "Account/Registrator_Account.h"
#include "Blf/Blf_Sources.h"
#include "Mergeable/Mergeable_Merge.h"
#include "Mergeable/Mergeable_Source.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Registrator/Registrator_Agent.h"
#include "Softphone/Softphone_Engine.h"
#include "broadsoft/Broadsoft_Dfks.h"
#include "broadsoft/Broadsoft_Xsi_Features.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_number_text.h"
#include "core/qor_time.h"
#include "net/qor_net_communicator2.h"
#include "siphone/Siphone_UserAgent.h"

#include <algorithm>
#include <limits>

namespace Registrator
{
namespace
{
using text = qor::array_const_ref<char>;
using Data = Broadsoft::Xsi::OnOffServicesManager::Data;
using OnOff = Broadsoft::Xsi::OnOffServicesManager;
using Softphone::Mergeable::Source;

// Slots 0 to 4 of the account's "broadsoft.location[...]" keys, and the bound for indexing
// mLocationFetches and mLocationChanges. Locations the server reports beyond the fifth are not
// merged.
constexpr int32_t locationSlots = 5;

// How a key's text is converted to and from its field of Data; it also tells which of the member
// pointers in ServiceKey may be followed.
enum class Form
{
    // Written as "1", "0" or "disabled"; on the way back any text other than "1" and "0" becomes
    // NotRead.
    onOff,
    decimal,
    words,
    flag,
};

// One account key of the on/off services: the service it belongs to and the part of the record it holds.
struct ServiceKey
{
    const char* key;
    Form form;
    // Index into Data::status, read only for rows of the form onOff. The other rows carry the
    // number of the service they belong to.
    int32_t service;
    // Just the pointer that matches the form is set. The rows fill these by position, so a words
    // row needs one nullptr before its pointer and a flag row needs two; following one that stayed
    // null is undefined.
    int32_t Data::*number = nullptr;
    qor::string Data::*words = nullptr;
    bool Data::*flag = nullptr;
};

// In the order they are written.
const ServiceKey serviceKeys[] = {
    {"broadsoft.anonymousCallRejection", Form::onOff, 0},
    {"broadsoft.automaticCallback", Form::onOff, 1},
    {"broadsoft.automaticHoldRetrieve", Form::onOff, 2},
    {"broadsoft.automaticHoldRetrieveTimerSeconds", Form::decimal, 2, &Data::recallTimerSeconds},
    {"broadsoft.bargeInExempt", Form::onOff, 3},
    {"broadsoft.callForwardingAlways", Form::onOff, 4},
    {"broadsoft.callForwardingAlwaysNumber", Form::words, 4, nullptr, &Data::alwaysForwardTo},
    {"broadsoft.callForwardingAlwaysRingSplash", Form::flag, 4, nullptr, nullptr, &Data::alwaysRingSplash},
    {"broadsoft.callForwardingBusy", Form::onOff, 5},
    {"broadsoft.callForwardingBusyNumber", Form::words, 5, nullptr, &Data::busyForwardTo},
    {"broadsoft.callForwardingNoAnswer", Form::onOff, 6},
    {"broadsoft.callForwardingNoAnswerNumber", Form::words, 6, nullptr, &Data::noAnswerForwardTo},
    {"broadsoft.callForwardingNoAnswerNumberOfRings", Form::decimal, 6, &Data::noAnswerNumberOfRings},
    {"broadsoft.callForwardingNotReachable", Form::onOff, 7},
    {"broadsoft.callForwardingNotReachableNumber", Form::words, 7, nullptr, &Data::notReachableForwardTo},
    {"broadsoft.callingLineIdBlockingOverride", Form::onOff, 8},
    {"broadsoft.callingLineIdDeliveryBlocking", Form::onOff, 9},
    {"broadsoft.callingNameRetrieval", Form::onOff, 10},
    {"broadsoft.callWaiting", Form::onOff, 11},
    {"broadsoft.connectedLineIdentificationRestriction", Form::onOff, 12},
    {"broadsoft.doNotDisturb", Form::onOff, 13},
    {"broadsoft.doNotDisturbRingSplash", Form::flag, 13, nullptr, nullptr, &Data::doNotDisturbRingSplash},
    {"broadsoft.externalCallingLineIdDelivery", Form::onOff, 14},
    {"broadsoft.faxMessaging", Form::onOff, 15},
    {"broadsoft.faxMessagingNumber", Form::words, 15, nullptr, &Data::faxPhoneNumber},
    {"broadsoft.faxMessagingExtension", Form::words, 15, nullptr, &Data::faxExtension},
    {"broadsoft.integratedImp", Form::onOff, 16},
    {"broadsoft.internalCallingLineIdDelivery", Form::onOff, 17},
    {"broadsoft.legacyAutomaticCallback", Form::onOff, 18},
    {"broadsoft.musicOnHold", Form::onOff, 19},
    {"broadsoft.mwiDeliveryToMobileEndpoint", Form::onOff, 20},
    {"broadsoft.mwiDeliveryToMobileEndpointNumber", Form::words, 20, nullptr, &Data::mobilePhoneNumber},
    {"broadsoft.remoteOffice", Form::onOff, 21},
    {"broadsoft.remoteOfficeNumber", Form::words, 21, nullptr, &Data::remoteOfficeNumber},
};
// A row serves both directions, since onBroadsoftOnOffServices writes the keys from this table and
// pushBroadsoftServices reads them through it. Change the count together with the rows.
static_assert(sizeof(serviceKeys) / sizeof(serviceKeys[0]) == 34);

// 0 unless the whole text is a decimal in the signed 32-bit range.
int32_t int32Of(text value) noexcept
{
    int64_t number = 0;
    text rest;
    // Text left over after the number fails the whole value, so "30s" gives 0, as does
    // "3000000000", which is out of range. Callers therefore can't tell a bad value from a real 0.
    if (!qor::parse_signed_decimal(number, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                                   value, &rest) ||
        !rest.empty())
        return 0;
    return int32_t(number);
}

const char* flagText(bool on) noexcept
{
    return on ? "1" : "0";
}

void merge(qor::xml::tree& element, text key, text value, const Source& source)
{
    // The source stored with the value is what lastSetBy compares later. A server value for a
    // location key merged under the gui source would count as the user's change in locationOf and
    // be sent back.
    Softphone::Mergeable::mergeValue(element, key, value, source, Softphone::Mergeable::Filter::AllAllowed());
}

text property(const qor::xml::tree& element, text key) noexcept
{
    // The result refers to text held by the element, so use or copy it before the element changes
    // or goes away.
    return element.children.get(key).text;
}

// The merge source that last wrote the key.
bool lastSetBy(const qor::xml::tree& element, text key, const char* source) noexcept
{
    return Softphone::Mergeable::sourceOf(element, key, {}).name.view() == text(source);
}

qor::string locationKey(int32_t index, const char* name)
{
    // Index 2 and the name "active" give "broadsoft.location[2].active".
    return qor::formatted("broadsoft.location[%{}].%{}", index, name);
}

// The location of the slot as the account holds it, and whether the user changed any of its keys.
Broadsoft::Xsi::Anywhere::LocationSettings locationOf(const Account& account, int32_t index, bool& byUser)
{
    // Has to name every key read below: a key left out here would still be read, but a user's
    // change to it alone would leave byUser false and never be sent.
    static const char* const names[] = {"locationUri", "phoneNumber", "description",        "outboundAlternateNumber",
                                        "active",      "callControl", "diversionInhibitor", "answerConfirmation"};
    byUser = false;
    for (const char* name : names)
        byUser = byUser || lastSetBy(account.element, locationKey(index, name), "gui");
    auto read = [&](const char* name) { return qor::string(property(account.element, locationKey(index, name))); };
    // Only the exact text "1" is on; an empty value and "true" both count as off.
    auto on = [&](const char* name) { return property(account.element, locationKey(index, name)) == text("1"); };
    Broadsoft::Xsi::Anywhere::LocationSettings out;
    out.locationUri = read("locationUri");
    out.phoneNumber = read("phoneNumber");
    out.description = read("description");
    out.outboundAlternateNumber = read("outboundAlternateNumber");
    out.active = on("active");
    out.broadworksCallControl = on("callControl");
    out.useDiversionInhibitor = on("diversionInhibitor");
    out.answerConfirmationRequired = on("answerConfirmation");
    return out;
}

void logLine(qor::array_const_ref<char> message)
{
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message(message);
}

bool refusesCredentials(text status) noexcept
{
    // The status arrives as text and is compared whole. These two HTTP codes mean that the same
    // credentials would be refused again, so armBroadsoftRetry sets no timer for them.
    return status == text("401") || status == text("403");
}
} // namespace

// Called with a null previous when there is no earlier account, which counts as a change of
// everything. The sources are started or stopped first, because the pushes at the end work on
// whatever mXsiUser is by then.
void Agent::broadsoftAccountChanged(const Account* previous, const Account& next)
{
    // Without a user agent the Dfks object is rebuilt at every account change that has dfks set;
    // subscribeBroadsoftDfks starts it once there is an agent.
    if (!previous || previous->dfks != next.dfks || !mSiphone) {
        if (next.dfks)
            startBroadsoftDfks();
        else
            mDfks.reset();
    }
    // Only the step between no URL and some URL is handled here. While both are set, the branch
    // below restarts the services after a refusal, which a negative retry delay records.
    if (!previous || previous->broadsoftUrl.empty() != next.broadsoftUrl.empty()) {
        if (!next.broadsoftUrl.empty()) {
            startBroadsoftXsi(next);
        } else {
            // A services retry left running would call startBroadsoftXsi and build a new mXsiUser
            // for an account that no longer has a URL.
            cancelBroadsoftRetries();
            mXsiUser.reset();
        }
    } else if (previous && !next.broadsoftUrl.empty() && (mXsiRetryDelay < 0 || mBlfRetryDelay < 0) &&
               (previous->broadsoftUrl != next.broadsoftUrl || previous->broadsoftUsername != next.broadsoftUsername ||
                previous->broadsoftPassword != next.broadsoftPassword)) {
        // The server refused the credentials: new ones are worth a try.
        startBroadsoftXsi(next);
    }
    handDfksAccountValues(previous, next);
    pushBroadsoftBlfList(next);
    pushBroadsoftServices(next);
    updateBroadsoftAnywhere(previous, next);
}

// State and values share one handler because it reads both afresh whichever of them changed. It
// runs when the object is created and again at the top of every onBroadsoftDfksState.
void Agent::installBroadsoftDfksHandler()
{
    mDfks->mStateNotifier.set(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Agent::onBroadsoftDfksState)));
    mDfks->mValuesNotifier.set(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Agent::onBroadsoftDfksState)));
}

void Agent::startBroadsoftDfks()
{
    // Dropped before the new one is created; the assignment alone would construct the new object
    // while the old one still exists.
    mDfks.reset();
    mDfks = qor::auto_ptr<Broadsoft::Dfks>(new Broadsoft::Dfks({}));
    installBroadsoftDfksHandler();
}

void Agent::subscribeBroadsoftDfks()
{
    // Only an Idle object is started, so repeated calls do no harm to a subscription that is
    // already under way.
    if (mDfks && mSiphone && mDfks->state() == Broadsoft::Dfks::State::Idle)
        mDfks->start(mSiphone->record().agent());
}

void Agent::onBroadsoftDfksState()
{
    installBroadsoftDfksHandler();
    PreferenceKeys::Settings* settings = mContext->getSettings();
    // Values are taken only while subscribed and while the settings still hold this account; a
    // late notice for a removed account changes nothing.
    if (mDfks->state() != Broadsoft::Dfks::State::Subscribed || !settings || !settings->findAccount(mId))
        return;
    const Broadsoft::Dfks::Values& values = mDfks->values();
    // The merges go into a copy; mAccount changes only when the finished element passes through
    // updateAccount.
    qor::xml::tree element = mAccount->element;
    const Source gui = Source::gui();
    // 0 leaves the account's key as it is, 1 writes "1" and any other number writes "0". The
    // forwarding statuses below follow the same rule.
    if (values.doNotDisturb != 0)
        merge(element, "immediateDnd", flagText(values.doNotDisturb == 1), gui);
    const struct
    {
        const Broadsoft::Dfks::Forwarding& value;
        const char* enabled;
        const char* number;
    } forwardings[] = {{values.forwardImmediate, "forwardingEnabled", "forwardingNumber"},
                       {values.forwardNoAnswer, "forwardingNoAnswerEnabled", "forwardingNoAnswerNumber"},
                       {values.forwardBusy, "forwardingBusyEnabled", "forwardingBusyNumber"}};
    for (const auto& forwarding : forwardings) {
        if (forwarding.value.status == 0)
            continue;
        merge(element, forwarding.enabled, flagText(forwarding.value.status == 1), gui);
        // The number is taken over only while the forwarding is on, so when the server reports it
        // off, the number already in the account is kept.
        if (forwarding.value.status == 1)
            merge(element, forwarding.number, forwarding.value.number, gui);
    }
    // Not stored: this is the one caller that updates the agent's account without writing the
    // element to the settings itself.
    applyBroadsoftValues(element, false);
}

// Starts over from nothing: timers, delays, request handles and the Features object are all
// replaced. Only the user services are requested here; their answer decides which further requests
// follow.
void Agent::startBroadsoftXsi(const Account& account)
{
    cancelBroadsoftRetries();
    // Also lifts the -1 that a refusal leaves behind, so new credentials get the full series of
    // retries.
    mXsiRetryDelay = broadsoftFirstRetryMilliseconds;
    mBlfRetryDelay = broadsoftFirstRetryMilliseconds;
    // Holds pushBroadsoftBlfList back until the server's list has been merged. Pushing earlier
    // would compare the server's users with an account that lacks them and remove them from the
    // server.
    mBroadsoftBlfMerged = false;
    Broadsoft::Xsi::Settings settings;
    settings.rootUrl = mContext->replaceUrlParameters(
        account.broadsoftUrl, qor::array_const_ref<char>::begins_with_nocase(account.broadsoftUrl, "https"),
        Softphone::WebService::Encoding::Url, account.element, nullptr);
    settings.userName = account.broadsoftUsername;
    settings.password = account.broadsoftPassword;
    settings.userAgent = mContext->makeUserAgent(account.element);
    settings.blfAvailableUsers = false;
    // These handles belong to requests made through the old mXsiUser, so they go before it does.
    // One left set would also keep isBroadsoftRefreshPending true.
    mServiceSettingsFetch.reset();
    mServiceSettingsUpdate.reset();
    for (int32_t i = 0; i < locationSlots; ++i) {
        mLocationFetches[i].reset();
        mLocationChanges[i].reset();
    }
    mXsiUser.reset();
    mXsiUser = qor::auto_ptr<Broadsoft::Xsi::Features>(
        new Broadsoft::Xsi::Features(mContext->getAgentContext(), settings, {}));
    startBroadsoftServicesFetch();
}

// Needs an mXsiUser. Besides a fresh start, periodicCheck uses it to read everything again without
// rebuilding the object.
void Agent::startBroadsoftServicesFetch()
{
    // On a repeated fetch the handler from the last round may still be set, so it is withdrawn
    // first. The new one is in place before refresh(), so that no change of state is missed.
    mXsiUser->userServices.mStateChanged.cancel();
    mXsiUser->userServices.mStateChanged.set(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Agent::onBroadsoftUserServices)));
    mXsiUser->userServices.refresh();
}

void Agent::onBroadsoftUserServices()
{
    using State = Broadsoft::Xsi::UserServices::State;
    Broadsoft::Xsi::UserServices& services = mXsiUser->userServices;
    services.mStateChanged.set(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Agent::onBroadsoftUserServices)));
    if (services.state() == State::Loaded) {
        // A success ends the series of growing waits; the next failure begins again with the
        // shortest one.
        mXsiRetryDelay = broadsoftFirstRetryMilliseconds;
        const qor::array<Broadsoft::Xsi::KnownUserService> known =
            Broadsoft::Xsi::UserServices::knownServices(services.services());
        // Has to come before load() further down, so that the load works with the filter of this
        // answer.
        mXsiUser->onOffServices.setServiceFilter(known);
        auto has = [&](Broadsoft::Xsi::KnownUserService service) {
            return std::find(known.begin(), known.end(), service) != known.end();
        };
        Broadsoft::Xsi::Blf& blf = mXsiUser->blf;
        // A list that is loading or loaded is left alone, so a periodic refresh does not start it
        // a second time. A failed one is reset before it is started again.
        if (has(Broadsoft::Xsi::KnownUserService::BusyLampField) &&
            (blf.state() == Broadsoft::Xsi::Blf::State::Idle || blf.state() == Broadsoft::Xsi::Blf::State::Failed)) {
            if (blf.state() == Broadsoft::Xsi::Blf::State::Failed)
                blf.reset();
            blf.mStateChanged.cancel();
            blf.mStateChanged.set(
                qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Agent::onBroadsoftBlfState)));
            blf.start();
        }
        if (has(Broadsoft::Xsi::KnownUserService::BroadWorksAnywhere))
            fetchBroadsoftServiceSettings();
        OnOff& onOff = mXsiUser->onOffServices;
        // A load or save under way is left to finish with the handler it already has.
        if (onOff.state() == OnOff::State::Unloaded || onOff.state() == OnOff::State::Ready) {
            onOff.mStateChanged.cancel();
            onOff.mStateChanged.set(
                qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Agent::onBroadsoftOnOffServices)));
            onOff.load();
        }
        // Stamps the refresh only when the requests started above leave nothing pending; otherwise
        // a later answer does so.
        updateBroadsoftLastRefresh();
    } else if (services.state() == State::Failed) {
        logLine("Broadsoft: Failed to get user services state. Retrying...\n");
        retryBroadsoftServices(services.lastStatusCode());
    }
}

// Sets one retry timer and doubles the wait for the one after it. With a first delay of d the
// waits are d, 2d, 4d and so on, up to broadsoftLastRetryMilliseconds. The timer is 0 while none
// is set, and the retry callback has to put it back to 0 itself.
void Agent::armBroadsoftRetry(uint32_t& timer, int32_t& nextDelay, qor::array_const_ref<char> status,
                              qor::callback<void()> retry)
{
    // At most one retry per source may be waiting; a second one would restart the same requests
    // twice.
    if (timer != 0)
        qor::message_loop::cancel(timer);
    timer = 0;
    if (refusesCredentials(status)) {
        // The mark for refused credentials. No timer runs from here on, and
        // broadsoftAccountChanged looks for a negative delay when the URL, user name or password
        // changes.
        nextDelay = -1;
        return;
    }
    // After an earlier refusal the series starts over instead of posting a negative delay.
    const int32_t delay = nextDelay < 0 ? broadsoftFirstRetryMilliseconds : nextDelay;
    nextDelay = std::min(delay * 2, broadsoftLastRetryMilliseconds);
    timer = qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, std::move(retry)), delay,
                                    qor::message::dispatcher::once, postOwner(), nullptr);
}

void Agent::retryBroadsoftServices(qor::array_const_ref<char> status)
{
    armBroadsoftRetry(mXsiRetryTimer, mXsiRetryDelay, status, qor::callback<void()>([this] {
                          // The timer has fired, so its id is dropped before startBroadsoftXsi
                          // cancels the retries; otherwise that would cancel an id no longer in
                          // use.
                          mXsiRetryTimer = 0;
                          // Rebuilt from the agent's current account; the delays go on.
                          const int32_t next = mXsiRetryDelay;
                          startBroadsoftXsi(*mAccount);
                          // startBroadsoftXsi has just set the delay back to the first one.
                          // Without this line it would never grow, and each failure would be
                          // followed by the same short wait.
                          mXsiRetryDelay = next;
                      }));
}

// Restarts the BLF part alone and keeps the rest of mXsiUser, unlike the services retry, which
// rebuilds the whole object.
void Agent::retryBroadsoftBlf(qor::array_const_ref<char> status)
{
    armBroadsoftRetry(mBlfRetryTimer, mBlfRetryDelay, status, qor::callback<void()>([this] {
                          mBlfRetryTimer = 0;
                          if (!mXsiUser)
                              return;
                          Broadsoft::Xsi::Blf& blf = mXsiUser->blf;
                          // Brings the list out of its failed state before it is started again.
                          blf.reset();
                          blf.mStateChanged.set(qor::make_fun_message(
                              QOR_LOCATION, qor::callback<void()>(this, &Agent::onBroadsoftBlfState)));
                          blf.start();
                      }));
}

// Puts the ids back to 0, as armBroadsoftRetry and this method take any other value for a running
// timer. The delays are left alone, so a refusal stays on record.
void Agent::cancelBroadsoftRetries()
{
    if (mXsiRetryTimer != 0)
        qor::message_loop::cancel(mXsiRetryTimer);
    if (mBlfRetryTimer != 0)
        qor::message_loop::cancel(mBlfRetryTimer);
    mXsiRetryTimer = 0;
    mBlfRetryTimer = 0;
}

void Agent::onBroadsoftBlfState()
{
    Broadsoft::Xsi::Blf& blf = mXsiUser->blf;
    blf.mStateChanged.set(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Agent::onBroadsoftBlfState)));
    if (blf.state() == Broadsoft::Xsi::Blf::State::Loaded) {
        mBlfRetryDelay = broadsoftFirstRetryMilliseconds;
        PreferenceKeys::Settings* settings = mContext->getSettings();
        if (settings && settings->findAccount(mId)) {
            qor::xml::tree element = mAccount->element;
            // The monitored users are gathered in a tree of their own under "blf" and merged in
            // one step as system values, while the list's URI is merged as a provisioned one.
            qor::xml::tree list(qor::stable_string::intern("blf"));
            for (const Broadsoft::Xsi::Blf::User& user : blf.monitoredUsers())
                Softphone::BlfSources::addSource(Broadsoft::Xsi::Blf::extension(user), "broadsoft xsi", {}, list);
            Softphone::Mergeable::mergeTree(element, list, Source::system(),
                                            Softphone::Mergeable::Filter::AllAllowed());
            merge(element, "blfMonitoredListUri", blf.listUri(), Source::extProv());
            Softphone::Account::Xml changed(element);
            mContext->trackAccountUpdate(changed);
            // Set before updateAccount, so that an account change handled inside it finds the
            // server's list already merged and may push differences.
            mBroadsoftBlfMerged = true;
            updateAccount(Account(changed, *settings));
        }
        // Runs for a loaded list even when the settings no longer hold the account.
        subscribeForDialogEvents();
    } else if (blf.state() == Broadsoft::Xsi::Blf::State::Failed) {
        logLine("Broadsoft: Failed to get BLF state. Retrying...");
        // Until a list is loaded and merged again, nothing in the account may be pushed as a
        // difference to it.
        mBroadsoftBlfMerged = false;
        retryBroadsoftBlf(blf.lastStatusCode());
    }
}

void Agent::onBroadsoftOnOffServices()
{
    OnOff& onOff = mXsiUser->onOffServices;
    onOff.mStateChanged.set(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Agent::onBroadsoftOnOffServices)));
    PreferenceKeys::Settings* settings = mContext->getSettings();
    // In any state but Ready the notifier is only set again and the account stays as it is.
    if (onOff.state() != OnOff::State::Ready || !settings || !settings->findAccount(mId))
        return;
    const Data& data = onOff.data();
    qor::xml::tree element = mAccount->element;
    const Source broadsoft = Source::broadsoft();
    for (const ServiceKey& entry : serviceKeys) {
        switch (entry.form) {
        case Form::onOff: {
            const uint8_t status = data.status[entry.service];
            // A status that is neither On nor Off becomes "disabled", which pushBroadsoftServices
            // turns back into NotRead.
            merge(element, entry.key, status == OnOff::On ? "1" : (status == OnOff::Off ? "0" : "disabled"), broadsoft);
            break;
        }
        case Form::decimal:
            // The member access binds tighter than the pointer-to-member operator, so this reads
            // the field of data that entry.number points to.
            merge(element, entry.key, qor::formatted("%{}", data.*entry.number), broadsoft);
            break;
        case Form::words:
            merge(element, entry.key, data.*entry.words, broadsoft);
            break;
        case Form::flag:
            merge(element, entry.key, flagText(data.*entry.flag), broadsoft);
            break;
        }
    }
    applyBroadsoftValues(element, true);
    updateBroadsoftLastRefresh();
}

// The handle stays set until the answer arrives and marks the fetch as pending. Assigning it also
// replaces the handle of an earlier fetch.
void Agent::fetchBroadsoftServiceSettings()
{
    mServiceSettingsFetch = mXsiUser->anywhere.getServiceSettings(
        Broadsoft::Xsi::Anywhere::ServiceSettingsCallback(this, &Agent::onBroadsoftServiceSettings));
}

// A null answer merges nothing, but the handle is still cleared and, for a stored account, the
// element is applied again. The list answer fills four keys of a slot; the other four come from a
// further request per location.
void Agent::onBroadsoftServiceSettings(qor::auto_ptr<Broadsoft::Xsi::Anywhere::ServiceSettings> received)
{
    PreferenceKeys::Settings* settings = mContext->getSettings();
    const bool stored = settings && settings->findAccount(mId);
    qor::xml::tree element = mAccount->element;
    if (stored && received) {
        const Source broadsoft = Source::broadsoft();
        merge(element, "broadsoft.alertAllLocationsForClickToDialCalls",
              flagText(received->alertAllLocationsForClickToDialCalls), broadsoft);
        merge(element, "broadsoft.alertAllLocationsForGroupPagingCalls",
              flagText(received->alertAllLocationsForGroupPagingCalls), broadsoft);
        // The order of the locations may have changed since the last list, and a late answer to an
        // old request would write into a slot that now belongs to another location.
        for (qor::handle2& fetch : mLocationFetches)
            fetch.reset();
        merge(element, "broadsoft.callthrough", flagText(!received->locations.empty()), broadsoft);
        int32_t index = 0;
        for (; index < received->locations.size() && index < locationSlots; ++index) {
            const Broadsoft::Xsi::Anywhere::Location& location = received->locations[index];
            merge(element, locationKey(index, "active"), flagText(location.active), broadsoft);
            merge(element, locationKey(index, "locationUri"), location.locationUri, broadsoft);
            merge(element, locationKey(index, "phoneNumber"), location.phoneNumber, broadsoft);
            merge(element, locationKey(index, "description"), location.description, broadsoft);
            mLocationFetches[index] = mXsiUser->anywhere.getLocationSettings(
                location.locationUri,
                Broadsoft::Xsi::Anywhere::LocationSettingsCallback(
                    [this, index](qor::auto_ptr<Broadsoft::Xsi::Anywhere::LocationSettings> answer) {
                        // The settings in the answer are tied to a slot only by the captured
                        // index.
                        onBroadsoftLocationSettings(index, std::move(answer));
                    }));
        }
        // Clears the slots the server no longer fills. With two locations in the answer, slots 2,
        // 3 and 4 are emptied, so a location deleted on the server disappears from the account
        // too.
        for (; index < locationSlots; ++index) {
            merge(element, locationKey(index, "locationUri"), {}, broadsoft);
            merge(element, locationKey(index, "phoneNumber"), {}, broadsoft);
            merge(element, locationKey(index, "active"), "0", broadsoft);
            merge(element, locationKey(index, "description"), {}, broadsoft);
            merge(element, locationKey(index, "callControl"), "0", broadsoft);
            merge(element, locationKey(index, "diversionInhibitor"), "0", broadsoft);
            merge(element, locationKey(index, "answerConfirmation"), "0", broadsoft);
            merge(element, locationKey(index, "outboundAlternateNumber"), {}, broadsoft);
        }
    }
    // Cleared before the stamp at the end, which is withheld while this handle is set, and before
    // the early return, so that an account that is gone leaves no fetch pending.
    mServiceSettingsFetch.reset();
    if (!stored)
        return;
    applyBroadsoftValues(element, true);
    updateBroadsoftLastRefresh();
}

void Agent::onBroadsoftLocationSettings(int32_t index,
                                        qor::auto_ptr<Broadsoft::Xsi::Anywhere::LocationSettings> received)
{
    PreferenceKeys::Settings* settings = mContext->getSettings();
    if (!received || !settings || !settings->findAccount(mId))
        return;
    qor::xml::tree element = mAccount->element;
    const Source broadsoft = Source::broadsoft();
    // These four keys are the ones the location list does not carry.
    merge(element, locationKey(index, "callControl"), flagText(received->broadworksCallControl), broadsoft);
    merge(element, locationKey(index, "diversionInhibitor"), flagText(received->useDiversionInhibitor), broadsoft);
    merge(element, locationKey(index, "answerConfirmation"), flagText(received->answerConfirmationRequired), broadsoft);
    merge(element, locationKey(index, "outboundAlternateNumber"), received->outboundAlternateNumber, broadsoft);
    // Has to come before updateBroadsoftLastRefresh, which does nothing while the slot's handle is
    // set.
    mLocationFetches[index].reset();
    applyBroadsoftValues(element, true);
    updateBroadsoftLastRefresh();
}

// The common end of the handlers that merged server values: the element becomes the agent's
// account and, with store, also replaces the account in the settings. Without settings neither
// happens.
void Agent::applyBroadsoftValues(qor::xml::tree& element, bool store)
{
    PreferenceKeys::Settings* settings = mContext->getSettings();
    if (!settings)
        return;
    Softphone::Account::Xml changed(element);
    const Account next(changed, *settings);
    updateAccount(next);
    if (store)
        settings->addOrReplaceAccount(changed);
}

// Sends the difference between the account's list and the server's. If the server monitors 100 and
// 101 and the account wants 101 and 102, then 102 is added and 100 is removed.
void Agent::pushBroadsoftBlfList(const Account& account)
{
    if (account.broadsoftUrl.empty() || !mXsiUser || !mBroadsoftBlfMerged ||
        mXsiUser->blf.state() != Broadsoft::Xsi::Blf::State::Loaded)
        return;
    qor::array<qor::string> wanted = Softphone::BlfSources::monitoredUris(account);
    std::sort(wanted.begin(), wanted.end(),
              [](const qor::string& a, const qor::string& b) { return text::compare(a, b) < 0; });
    // Sorting has put equal entries side by side. Walking from the end keeps the indexes still to
    // be visited valid after an erase, and a list of none or one skips the loop.
    for (int32_t i = wanted.size(); i-- > 1;)
        if (wanted[i] == wanted[i - 1])
            wanted.erase(i);
    const Broadsoft::Xsi::Blf& blf = mXsiUser->blf;
    qor::array<qor::string> additions;
    for (const qor::string& uri : wanted) {
        bool monitored = false;
        for (const Broadsoft::Xsi::Blf::User& user : blf.monitoredUsers())
            monitored = monitored || Broadsoft::Xsi::Blf::extension(user) == text(uri) ||
                        Broadsoft::Xsi::Blf::sameIds(user.userId, uri);
        if (monitored)
            continue;
        // An index equal to the size means that the extension was not found; the URI itself then
        // serves as the user id.
        const int32_t available = Broadsoft::Xsi::Blf::findByExtension(blf.availableUsers(), uri);
        qor::string id = available < blf.availableUsers().size() ? blf.availableUsers()[available].userId : uri;
        // Two different URIs can lead to the same user id, so duplicates are checked again after
        // the lookup.
        if (std::find(additions.begin(), additions.end(), id) == additions.end())
            additions.push_back(std::move(id));
    }
    qor::array<qor::string> removals;
    for (const Broadsoft::Xsi::Blf::User& user : blf.monitoredUsers()) {
        const text extension = Broadsoft::Xsi::Blf::extension(user);
        // A user without an extension can't be matched against the account's list and is therefore
        // never removed.
        if (extension.empty() || std::find_if(wanted.begin(), wanted.end(), [&](const qor::string& uri) {
                                     return text(uri) == extension;
                                 }) != wanted.end())
            continue;
        if (std::find(removals.begin(), removals.end(), user.userId) == removals.end())
            removals.push_back(user.userId);
    }
    if (!additions.empty())
        mXsiUser->blf.addMonitoredUsers(additions);
    if (!removals.empty())
        mXsiUser->blf.removeMonitoredUsers(removals);
}

void Agent::pushBroadsoftServices(const Account& account)
{
    if (!mXsiUser)
        return;
    OnOff& onOff = mXsiUser->onOffServices;
    // Before the first load has finished the account may hold old values, and saving them would
    // overwrite what the server has. While a save is running, newer values are still handed on.
    if (onOff.state() != OnOff::State::Saving && onOff.state() != OnOff::State::Ready)
        return;
    Data wanted;
    for (const ServiceKey& entry : serviceKeys) {
        const text value = property(account.element, entry.key);
        switch (entry.form) {
        case Form::onOff:
            // "disabled" and a missing key both become NotRead, so the account does not claim a
            // state for a service it knows nothing about.
            wanted.status[entry.service] =
                value == text("1") ? OnOff::On : (value == text("0") ? OnOff::Off : OnOff::NotRead);
            break;
        case Form::decimal:
            wanted.*entry.number = int32Of(value);
            break;
        case Form::words:
            wanted.*entry.words = value;
            break;
        case Form::flag:
            // Any decimal other than 0 is on, so "2" counts as on, while "true" is no decimal and
            // counts as off.
            wanted.*entry.flag = int32Of(value) != 0;
            break;
        }
    }
    onOff.save(wanted);
}

void Agent::updateBroadsoftAnywhere(const Account* previous, const Account& next)
{
    // Without a previous account there is nothing to tell a new location from an existing one.
    if (!mXsiUser || !previous)
        return;
    // Depends on who set the values last, not on whether they differ from the previous account.
    // Both values go out together even when the user changed just one.
    if (lastSetBy(next.element, "broadsoft.alertAllLocationsForClickToDialCalls", "gui") ||
        lastSetBy(next.element, "broadsoft.alertAllLocationsForGroupPagingCalls", "gui")) {
        Broadsoft::Xsi::Anywhere::BasicServiceSettings settings;
        settings.alertAllLocationsForClickToDialCalls =
            property(next.element, "broadsoft.alertAllLocationsForClickToDialCalls") == text("1");
        settings.alertAllLocationsForGroupPagingCalls =
            property(next.element, "broadsoft.alertAllLocationsForGroupPagingCalls") == text("1");
        mServiceSettingsUpdate =
            mXsiUser->anywhere.setServiceSettings(settings, Broadsoft::Xsi::Anywhere::ResultCallback([this](bool done) {
                                                      logLine(done ? "Broadsoft: Anywhere settings update successful\n"
                                                                   : "Broadsoft: Error updating anywhere settings\n");
                                                      // Until this runs the update counts as pending and
                                                      // holds back the refresh stamp.
                                                      mServiceSettingsUpdate.reset();
                                                  }));
    }
    for (qor::handle2& change : mLocationChanges)
        change.reset();
    for (int32_t index = 0; index < locationSlots; ++index) {
        bool ignored = false;
        bool byUser = false;
        const Broadsoft::Xsi::Anywhere::LocationSettings old = locationOf(*previous, index, ignored);
        const Broadsoft::Xsi::Anywhere::LocationSettings wanted = locationOf(next, index, byUser);
        // Slots are filled from 0 without gaps, so the first one that had no location and gets no
        // number ends the loop.
        if (old.locationUri.empty() && wanted.phoneNumber.empty())
            break;
        if (!byUser)
            continue;
        const char* done = nullptr;
        const char* failed = nullptr;
        qor::handle2 handle;
        // The two texts are captured as pointers and used only when the answer arrives, so they
        // must outlive the request, as string literals do.
        auto answer = [this, index](const char* success, const char* failure) {
            return Broadsoft::Xsi::Anywhere::ResultCallback([this, index, success, failure](bool result) {
                onBroadsoftLocationChanged(index, success, failure, result);
            });
        };
        // The old URI and the new number decide the request. No URI but a number creates a
        // location, a URI with the number cleared removes it, and a URI with a number updates it.
        if (old.locationUri.empty()) {
            done = "Broadsoft: location %{} create successful\n";
            failed = "Broadsoft: Error creating location %{}\n";
            handle = mXsiUser->anywhere.postLocationSettings(wanted, answer(done, failed));
        } else if (wanted.phoneNumber.empty()) {
            done = "Broadsoft: location %{} remove successful\n";
            failed = "Broadsoft: Error removing location %{}\n";
            handle = mXsiUser->anywhere.removeLocationSettings(wanted.locationUri, answer(done, failed));
        } else {
            done = "Broadsoft: location %{} update successful\n";
            failed = "Broadsoft: Error updating location %{}\n";
            handle = mXsiUser->anywhere.putLocationSettings(wanted, answer(done, failed));
        }
        mLocationChanges[index] = std::move(handle);
    }
}

// Both texts are format strings whose one placeholder takes the slot index.
void Agent::onBroadsoftLocationChanged(int32_t index, const char* done, const char* failed, bool success)
{
    logLine(qor::formatted(success ? done : failed, index));
    mLocationChanges[index].reset();
    // Read again after a failure as well as a success, so that the account shows what the server
    // really holds; a created location gets its URI this way. A fetch already running is not
    // doubled.
    if (!mServiceSettingsFetch && mXsiUser)
        fetchBroadsoftServiceSettings();
}

bool Agent::isBroadsoftRefreshPending() const
{
    if (!mXsiUser)
        return false;
    // Relies on the order of the enumerators: every state before Loaded counts as pending, so
    // inserting or moving one changes the result. The state of the BLF list is not considered
    // anywhere here.
    if (int32_t(mXsiUser->userServices.state()) < int32_t(Broadsoft::Xsi::UserServices::State::Loaded))
        return true;
    const OnOff::State onOff = mXsiUser->onOffServices.state();
    if (onOff == OnOff::State::Loading || onOff == OnOff::State::Saving)
        return true;
    if (mServiceSettingsUpdate)
        return true;
    for (const qor::handle2& change : mLocationChanges)
        if (change)
            return true;
    if (mServiceSettingsFetch)
        return true;
    for (const qor::handle2& fetch : mLocationFetches)
        if (fetch)
            return true;
    return false;
}

// Called at the end of several answers that may arrive in any order; the stamp is set only by a
// call that finds nothing pending.
void Agent::updateBroadsoftLastRefresh()
{
    if (isBroadsoftRefreshPending())
        return;
    const int64_t now = qor::time::unix_seconds_now();
    // The time is kept in 32 bits and held at 2147483647, the largest value, instead of wrapping
    // to a negative one that would look older than any provisioning date.
    mLastBroadsoftRefresh =
        now > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : int32_t(now);
    PreferenceKeys::Settings* settings = mContext->getSettings();
    qor::xml::tree* stored = settings ? settings->findAccount(mId) : nullptr;
    if (!stored)
        return;
    // Starts from the element in the settings, not from mAccount, and changes only this key. It is
    // written straight to the settings without passing through updateAccount.
    qor::xml::tree element = *stored;
    merge(element, "broadsoft.lastRefresh", qor::formatted("%{}", mLastBroadsoftRefresh), Source::system());
    settings->addOrReplaceAccount(element);
}

void Agent::periodicCheck()
{
    AgentBase::periodicCheck();
    purgeNuvelMessages();
    heartBeatDialogEvents();
    if (!mXsiUser)
        return;
    // Reads the services again when the account was provisioned after the last complete refresh:
    // with a refresh at 1000 and a "lastExtProvDate" of 1600, a fetch starts. A date that is no
    // decimal counts as 0. While requests are pending, further checks start nothing.
    if (mLastBroadsoftRefresh < int32Of(mAccount->property("lastExtProvDate")) && !isBroadsoftRefreshPending())
        startBroadsoftServicesFetch();
}
} // namespace Registrator
