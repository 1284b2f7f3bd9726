/*
 * Runs one SIP account: it registers it, places its calls, and manages its subscriptions and extra
 * headers on top of a user agent that may be absent. A dialled target is rewritten, stripped of
 * its post-dial digits and parsed into a URI; the call then starts at once, waits for registration
 * or comes back as an already failed one. Registration, calls and readiness share one computed
 * state, in which a pending push handshake hides what the user agent reports. Account changes
 * arrive through listeners and are passed on as notifications or as feature settings. Work posted
 * to the message loop is cancelled when the agent is destroyed.
 */
#include "Registrator/Registrator_Agent.h"

#include "Account/Registrator_Account.h"
#include "Blf/Blf_Sources.h"
#include "Call/Call_RateCheck.h"
#include "Call/Call_Repository.h"
#include "Call/Call_Sip.h"
#include "Call/Call_SipDelayedBase.h"
#include "CountryCode/CountryCode_Detector.h"
#include "CountryCode/CountryCode_NumberInfo.h"
#include "EventHistory/EventHistory_Storage.h"
#include "FileTransfer/FileTransfer_Base.h"
#include "Messaging/Messaging_FileTransferMsrp.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Softphone/Softphone_Engine.h"
#include "broadsoft/Broadsoft_Dfks.h"
#include "broadsoft/Broadsoft_Xsi_Features.h"
#include "core/qor_exception.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_number_text.h"
#include "presence/ResourceLists_Storage.h"
#include "siphone/Siphone_Call_Sip.h"
#include "siphone/Siphone_UserAgent.h"
#include "sipua/Sip_NonStandardHeaders.h"
#include "sipua/Sip_Subscription.h"
#include "sipua/Sip_UserAgent.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace Registrator
{
namespace
{
// 0 unless the whole text is a decimal number in the signed 32-bit range.
int32_t readInt32Property(const Account& account, const char* key)
{
    // The text "12x" parses as 12 but leaves "x" in rest, so the whole property counts as 0 rather
    // than 12.
    int64_t value = 0;
    qor::array_const_ref<char> rest;
    if (!qor::parse_signed_decimal(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                                   account.property(key), &rest) ||
        !rest.empty())
        return 0;
    return int32_t(value);
}

// Off is 2, not 0, so a plain bool must not be passed where this value is expected.
int32_t onOff(bool on) noexcept
{
    return on ? 1 : 2;
}

// The number goes along even when forwarding is off.
Broadsoft::Dfks::Forwarding forwarding(bool enabled, const qor::dialable_address& number)
{
    return {onOff(enabled), number.text()};
}

using Softphone::EventHistory::Attribute;
using Softphone::EventHistory::AttributeMap;

// The attribute's text; empty, and nothing inserted, when it is absent.
const qor::string& attributeText(const AttributeMap& attributes, const char* key)
{
    // One static empty string gives the function something lasting to return by reference when the
    // key is absent.
    static const qor::string none;
    const AttributeMap::entry* found = attributes.find_entry(qor::array_const_ref<char>(key));
    return found ? found->value.value : none;
}

// The position after a leading scheme and its ':' (letters, digits, '+', '-', '.'), or 0.
int32_t schemeEnd(qor::array_const_ref<char> text) noexcept
{
    // "sip:100" gives 4, the index of the first character of the user. ":100" gives 0 because the
    // scheme would be empty, and "100,22" gives 0 because the comma ends the scan before any
    // colon.
    for (int32_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':')
            return i > 0 ? i + 1 : 0;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.'))
            return 0;
    }
    return 0;
}

// Searches from `from` up to but not including `to`, and gives -1 when the character is not there.
int32_t indexOf(qor::array_const_ref<char> text, char c, int32_t from, int32_t to) noexcept
{
    for (int32_t i = from; i < to; ++i)
        if (text[i] == c)
            return i;
    return -1;
}

} // namespace

// Cuts the post-dial digits off the target. In a URI (a scheme, or a user at a host) they sit in the user part,
// from its first ',' to its parameters (';') or its end, so that the URI keeps its own parameters; any other
// text is cut from its first ',' or ';' on.
qor::string Agent::cutPostDialDigits(qor::string& target)
{
    // This is a view into target, so target may be replaced only after both pieces have been
    // copied out of it.
    const qor::array_const_ref<char> text = target;
    const int32_t userStart = schemeEnd(text);
    const int32_t at = indexOf(text, '@', userStart, text.size());
    int32_t from = -1;
    int32_t to = text.size();
    if (userStart > 0 || at >= 0) {
        const int32_t userEnd = at >= 0 ? at : text.size();
        // In "sip:100,22;a=b@host" the comma is at 7 and the semicolon at 10, so ",22" is cut out
        // and "sip:100;a=b@host" remains. Bounding the search by the '@' keeps commas in the host
        // or in the URI's own parameters out of it.
        from = indexOf(text, ',', userStart, userEnd);
        if (from < 0)
            return {};
        const int32_t parameters = indexOf(text, ';', from, userEnd);
        to = parameters >= 0 ? parameters : userEnd;
    } else {
        const int32_t comma = indexOf(text, ',', 0, text.size());
        const int32_t semicolon = indexOf(text, ';', 0, text.size());
        // The earlier of the two separators wins, and -1 stands for a missing one. "100;5,6" is
        // therefore cut at 3, leaving "100" and giving ";5,6".
        from = comma < 0 ? semicolon : semicolon < 0 ? comma : std::min(comma, semicolon);
        if (from < 0)
            return {};
    }
    // The digits keep their leading separator, so the caller gets ",22" and not "22".
    qor::string digits(text.slice(from, to - from));
    qor::string rest(text.slice(0, from));
    rest.append(text.slice(to, text.size() - to));
    target = std::move(rest);
    return digits;
}

namespace
{

// A header tree whose name is a token and whose texts and attribute values hold no line break or NUL.
bool isSafeHeaderTree(const qor::xml::tree& header, bool top)
{
    // The name is checked for the top node alone; below it the fixed name "x" stands in, so that
    // the same check judges just the text.
    if (top && !Account::isSafeHeader(header.name, header.text))
        return false;
    if (!top && !Account::isSafeHeader("x", header.text))
        return false;
    for (const auto& attribute : header.attributes)
        if (!Account::isSafeHeader("x", attribute.value))
            return false;
    // One refused descendant refuses the whole header, so a header is taken complete or not at
    // all.
    for (const qor::xml::tree& child : header.children)
        if (!isSafeHeaderTree(child, false))
            return false;
    return true;
}

// Logs the name of the refused header but not its value.
void warnRefusedHeader(qor::array_const_ref<char> name)
{
    if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
        log.message("Agent: header refused, its name or value would break the message").attribute("Header", name);
}

void logDebug(qor::array_const_ref<char> text)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message(text);
}

// With 52 letters and 8 places there are about 53 million million ids, so a collision is rare;
// addExternalSubscription still checks for one.
constexpr qor::array_const_ref<char> subscriptionIdAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int32_t subscriptionIdLength = 8;

// A registration state without a counterpart here becomes Error, which doRegister answers with a
// reset and a new registration.
AgentState agentStateOf(Sip::IRegistration::State state) noexcept
{
    switch (state) {
    case Sip::IRegistration::State::NotRegistered:
        return AgentState::NotRegistered;
    case Sip::IRegistration::State::Registering:
        return AgentState::Registering;
    case Sip::IRegistration::State::Registered:
        return AgentState::Registered;
    case Sip::IRegistration::State::Unregistering:
        return AgentState::Unregistering;
    case Sip::IRegistration::State::Unauthorized:
        return AgentState::Unauthorized;
    default:
        return AgentState::Error;
    }
}
} // namespace

// Each mix-in receives the same AgentBase part of this object, so they all work on one account, id
// and context. AgentBase has to be constructed before them for that reference to be usable.
Agent::Agent(Softphone::Engine& context, qor::array_const_ref<char> id, AgentController* controller,
             const Account& account, PresenceHolder* presenceHolder)
    : AgentBase(kindRegular, id, context, controller, account),
      AgentWithNuvel(static_cast<AgentBase&>(*this)),
      AgentWithBalance(static_cast<AgentBase&>(*this)),
      AgentWithRlsPresence(static_cast<AgentBase&>(*this), presenceHolder),
      AgentWithGsmFunctions(static_cast<AgentBase&>(*this)),
      AgentWithRegistration(static_cast<AgentBase&>(*this)),
      AgentWithSmartContacts(static_cast<AgentBase&>(*this)),
      AgentWithPushTokenReporter(static_cast<AgentBase&>(*this)),
      AgentWithExternalProvisioning(static_cast<AgentBase&>(*this)),
      AgentWithPushNotificationReporter(static_cast<AgentBase&>(*this)),
      AgentWithDialogInfo(static_cast<AgentBase&>(*this)),
      AgentWithPush(static_cast<AgentBase&>(*this), context),
      AgentWithRemovalReporter(static_cast<AgentBase&>(*this)),
      mNonStandardHeaders(qor::make_shared<Sip::NonStandardHeaders>()),
      mSelf(qor::make_shared<Agent*>(this))
{
    const PreferenceKeys::Keys* keys = context.getPreferenceKeys();
    // Read once, at construction; without preference keys the relay stays enabled.
    // getAgentWithNuvel and computeState depend on this value.
    mNuvelDisabled = keys && keys->nuvelDisabled.get();
    // The three listeners are registered with this as their key, and the destructor removes them
    // by the same key.
    setSettingsChangedListener(this, SettingsChangedListener(this, &Agent::settingsChanged));
    setAccountChangedListener(this, AccountChangedListener(this, &Agent::accountChanged));
    setNetworkChangedListener(this, NetworkChangedListener(this, &Agent::networkChanged));
    mLastBroadsoftRefresh = readInt32Property(*mAccount, "broadsoft.lastRefresh");
    mAccountChanged = false;
    // A null previous account means there is nothing to compare with, as in accountChanged and
    // handDfksAccountValues.
    broadsoftAccountChanged(nullptr, *mAccount);
    postBlfListChanged();
    // Comes last, when the listeners, the header set and the account-derived values are in place.
    setUpUserAgent();
}

// The order matters. The shared self pointer, the listeners and the notifications go first, so
// that unregistering below cannot call back into listeners of a half-destroyed agent. Posted work
// is cancelled after unregistering, since that step may post more. Subscriptions, handlers and
// feature objects are released while the user agent still exists, and the header set goes after
// it.
Agent::~Agent()
{
    *mSelf = nullptr;
    removeSettingsChangedListener(this);
    removeAccountChangedListener(this);
    removeNetworkChangedListener(this);
    mNotifications = {};
    storage.reset();
    unregister();
    cancelPosted();
    mDelayedCalls.clear();
    mLocation.reset();
    cancelBroadsoftRetries();
    for (qor::handle2& handle : mLocationChanges)
        handle.reset();
    for (qor::handle2& handle : mLocationFetches)
        handle.reset();
    mServiceSettingsUpdate.reset();
    mServiceSettingsFetch.reset();
    mMessageSummarySubscription.reset();
    mExternalSubscriptions.clear();
    mPortaBillingHandler.reset();
    mMessageSummaryHandler.reset();
    mXsiUser.reset();
    mDfks.reset();
    mSiphone.reset();
    mNonStandardHeaders.reset();
}

// Works out what to dial and records it in the call's event. A rewritten URI from the dial action
// takes precedence over the event's first transport URI. The first remote user's smart URI then
// replaces either one, unless the call is forced off-net.
Agent::DialTarget Agent::dialTargetOf(AgentBase& agent, Softphone::EventHistory::CallEvent& call)
{
    DialTarget out;
    out.offnet = attributeText(call.attributes, "dialAction") == "forceOffnet";
    const qor::string& rewrittenUri = attributeText(call.attributes, "dialActionRewrittenTransportUri");
    const Softphone::CountryCode::NumberInfo info(rewrittenUri.empty() ? call.firstTransportUri() : rewrittenUri,
                                                  agent.getContext().getCountryCodeDetector());
    qor::dialable_address target = info.address();
    if (const AttributeMap::entry* smartUri = call.remoteUsers.empty() ? nullptr
                                                                       : call.remoteUsers[0].attributes.find_entry(
                                                                             qor::array_const_ref<char>("smartUri"));
        smartUri && !out.offnet) {
        target = qor::dialable_address::parse(smartUri->value.value);
        out.smart = true;
    }
    // Applies to bare numbers alone: with the "tel" setting "100" becomes "tel:100", while an
    // address that is already a URI is left as it is.
    if (target.kind() == qor::dialable_address::number && agent.getAccount().uriSchemeForNumbers == "tel")
        target = qor::dialable_address::parse(qor::string("tel:").append(target.text()));
    out.text = agent.rewriteDialTarget(target);
    // Cut after the rewriting and before the attribute is stored, so "rewrittenTransportUri" holds
    // the target without its post-dial digits.
    out.postDial = cutPostDialDigits(out.text);
    call.attributes.setText("rewrittenTransportUri", out.text);
    return out;
}

// Adds a parameter without a value to the URI. The two marks exclude each other because
// dialTargetOf sets smart only when offnet is false. A smart call also gets the attribute on its
// event, which is marked modified.
void Agent::markDialTarget(const DialTarget& target, Sip::UriParts& uri, Softphone::EventHistory::CallEvent& call)
{
    if (target.offnet) {
        uri.params.push_back({qor::string("offnet"), {}});
    } else if (target.smart) {
        uri.params.push_back({qor::string("smart"), {}});
        call.attributes.setText("smart", "1");
        call.markModified();
    }
}

// Returns null when there is no user agent, no event, no user in the target, or when the user
// agent throws. An encryption refusal is different: it returns a call object that has already
// failed.
qor::auto_ptr<Call::Base> Agent::makeCall(CallEventPointer event, const Call::DesiredMedia& media)
{
    checkThread("Registrator::Agent::makeCall");
    if (!mSiphone || !event)
        return {};
    Softphone::EventHistory::CallEvent& call = *event;
    const DialTarget dialled = dialTargetOf(*this, call);
    // Both references point into dialled, which lives to the end of the function, so they remain
    // valid after uri has been moved away.
    const qor::string& rewritten = dialled.text;
    const qor::string& postDial = dialled.postDial;
    qor::auto_ptr<Sip::UriParts> uri = parseTarget(rewritten);
    if (!uri || uri->userName.empty())
        return {};
    markDialTarget(dialled, *uri, call);

    // Decided before the registration check, so a call that cannot be encrypted is refused at once
    // instead of waiting in mDelayedCalls.
    qor::auto_ptr<Call::Base> out = refusedUnencrypted(*this, event);
    if (out)
        return out;
    if (mAccount->requiresRegistrationForOutgoingCalls && getCurrentState() != AgentState::Registered) {
        AgentController* controller = mController;
        qor::callback<void()> finished;
        if (controller)
            finished = controller->delayedCallFinishedNotice(mId);
        // The raw pointer is kept because setPlaceholderState is called through it below;
        // ownership passes to out on the next statement.
        auto* delayed =
            new Call::SipDelayed(event, mContext->getEventHistoryStorage(), std::move(finished), controller);
        out = qor::auto_ptr<Call::Base>(delayed);
        // With rejected credentials the call is shown as unauthorized and is not put in
        // mDelayedCalls. It also returns before the post-dial digits and the rate check are
        // applied.
        if (getCurrentState() == AgentState::Unauthorized) {
            delayed->setPlaceholderState(Call::State::Unauthorized);
            return out;
        }
        // Keeps the parsed URI and the wanted media beside the event, so the target need not be
        // worked out again later.
        mDelayedCalls.push_back(DelayedCall{event, std::move(uri), media});
        // Posted under postOwner() instead of being called here.
        qor::message_loop::post(
            qor::make_fun_message(
                QOR_LOCATION, qor::callback<void()>(static_cast<AgentBase*>(this), &AgentBase::notifySettingsChanged)),
            0, qor::message::dispatcher::immediate, postOwner(), nullptr);
    } else {
        try {
            // Consumes the URI. An exception from the user agent is logged with the rewritten text
            // and turned into a null result, so it does not reach the caller.
            qor::auto_ptr<Siphone::Call<Siphone::Sip>> sipCall =
                mSiphone->makeCall(std::move(*uri), Rtp::HoldState::Active, media.mask(), safeCustomHeaders(call));
            out =
                qor::auto_ptr<Call::Base>(new Call::Sip(std::move(sipCall), event, mContext->getEventHistoryStorage()));
        } catch (const qor::exception&) {
            if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
                log.message("Agent::makeCall: the user agent made no call").attribute("Target", rewritten);
            return {};
        }
    }
    // Reached by direct and by waiting calls alike, so the digits of a delayed call are kept on
    // its placeholder.
    if (!postDial.empty())
        out->setPostDialDigits(postDial);
    if (Call::CallWithRateCheck* rateCheck = out->rateCheck())
        rateCheck->checkRate(*mAccount, *out->event());
    return out;
}

void Agent::logUnencryptable(const AgentBase& agent)
{
    const Account& account = agent.getAccount();
    if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
        log.message(qor::formatted("Agent: %{}", Account::unencryptableCallText))
            .attribute("Account", account.id)
            .attribute("Transport", account.effectiveTransport());
}

// Null means that the call may go on. Otherwise the result is a placeholder call, failed with
// unencryptableCallCode, which the caller returns as it is.
qor::auto_ptr<Call::Base> Agent::refusedUnencrypted(const AgentBase& agent, const CallEventPointer& event)
{
    if (!agent.getAccount().encryptionUnavailable(true))
        return {};
    logUnencryptable(agent);
    qor::auto_ptr<Call::Sip> refused(new Call::Sip(event, agent.getContext().getEventHistoryStorage(),
                                                   Call::State::Trying, false, agent.getId(), event->accountId));
    refused->failPlaceholder(unencryptableCallCode);
    return qor::auto_ptr<Call::Base>(refused.release());
}

// Turns the "customHeaders" entries of the event into header trees. A refused entry is logged and
// left out, while the remaining ones and the call itself go on.
qor::xml::trees Agent::safeCustomHeaders(const Softphone::EventHistory::CallEvent& call)
{
    qor::xml::trees headers;
    for (const qor::json::dict::entry& entry : call.properties.get("customHeaders").get_dict()) {
        qor::xml::tree header;
        header.name = qor::stable_string::intern(qor::array_const_ref<char>(entry.key));
        header.text = qor::stable_string::intern(entry.value.to_string());
        // The check comes before the move, so the name is still there for the warning in the other
        // branch.
        if (isSafeHeaderTree(header, true))
            headers.add(std::move(header));
        else
            warnRefusedHeader(header.name);
    }
    return headers;
}

qor::auto_ptr<Sip::UriParts> Agent::parseTarget(qor::array_const_ref<char> text) const
{
    return mSiphone ? parseDialTarget(*mSiphone, getUriScheme(), text) : qor::auto_ptr<Sip::UriParts>();
}

// Static and given its user agent and scheme, so it depends on no agent state. With the scheme
// "sip", "1234" becomes "sip:1234", which parses as host "1234"; the swap makes that the user, and
// the empty domain is then filled from the account's settings.
qor::auto_ptr<Sip::UriParts> Agent::parseDialTarget(Siphone::UserAgent<Siphone::Sip>& userAgent,
                                                    qor::array_const_ref<char> scheme, qor::array_const_ref<char> text)
{
    qor::string uri(text);
    // The comparison ignores case, so "SIP:100@host" is not prefixed a second time.
    if (!qor::array_const_ref<char>::begins_with_nocase(uri, "sip:") &&
        !qor::array_const_ref<char>::begins_with_nocase(uri, "sips:") &&
        !qor::array_const_ref<char>::begins_with_nocase(uri, "tel:"))
        uri = qor::string(scheme).append(":").append(text);
    qor::auto_ptr<Sip::UriParts> parts = userAgent.parseUri(uri);
    if (!parts)
        return {};
    // "sip:1234" names a host only; a dialled number means the user.
    if (parts->userName.empty())
        parts->userName.swap(parts->domain);
    // A tel URI names no host, so its domain may stay empty. For the others the port is taken
    // together with the domain, so the pair comes from the same settings.
    if (parts->domain.empty() && !qor::array_const_ref<char>::equals_nocase(parts->scheme, "tel")) {
        const Sip::Settings& settings = *userAgent.settings().sip;
        parts->domain = settings.domain;
        parts->domainPort = settings.optional.domainPort;
    }
    return parts;
}

// Returns before rewriting when there is no user agent, since nothing could parse the result.
qor::auto_ptr<Sip::UriParts> Agent::targetToUri(const qor::dialable_address& target)
{
    if (!mSiphone)
        return {};
    return parseTarget(rewriteDialTarget(target));
}

// Null comes back for a null event alone. The callback that resolves targets is bound to this
// agent by plain pointer, and the user agent handed to start may be null.
qor::auto_ptr<FileTransfer::Msrp> Agent::createOutgoingFileTransfer(FileTransfer::Base::EventPointer event)
{
    if (!event)
        return {};
    qor::auto_ptr<FileTransfer::Msrp> transfer(new FileTransfer::Msrp(event, mContext->getEventHistoryStorage()));
    // Started whatever it lacks: a transfer that cannot start records its failure in its event.
    transfer->start(FileTransfer::Msrp::TargetToUri(this, &Agent::targetToUri), mSiphone.get());
    return transfer;
}

qor::auto_ptr<Call::Base> Agent::readIncomingCall()
{
    checkThread("Registrator::Agent::readIncomingCall");
    // Releases the pointer from its more specific type so that it can be returned as a Call::Base;
    // ownership moves along with it.
    return qor::auto_ptr<Call::Base>(AgentWithPush::readIncomingCall().release());
}

AgentState Agent::getCurrentState() const
{
    return computeState(false);
}

AgentState Agent::getCurrentRealState() const
{
    return computeState(true);
}

// The push handshake is looked at first, and for both variants: while the relay is in any state
// but NuvelNotRegistered, a Registered user agent is still reported as PushHandshake. The real
// flag matters only afterwards, when it chooses between the registration's realState and state.
AgentState Agent::computeState(bool real) const
{
    const AgentWithNuvel* relay = getAgentWithNuvel();
    const Softphone::IncomingCallsMode mode = mAccount->incomingCallsMode;
    if (relay && (mode == Softphone::IncomingCallsMode::push || mode == Softphone::IncomingCallsMode::localPush) &&
        shouldRegister() && relay->relayState() != NuvelRegState::NuvelNotRegistered) {
        logDebug(qor::formatted("getCurrentState: account %{}, return PushHandshake, nuvel state: %{}\n", mId,
                                nuvelRegStateName(relay->relayState())));
        return AgentState::PushHandshake;
    }
    if (mSiphone) {
        Sip::IRegistration& registration = mSiphone->registration();
        const AgentState state = agentStateOf(real ? registration.realState() : registration.state());
        logDebug(
            qor::formatted(real ? "getCurrentRealState: return state: %{}\n" : "getCurrentState: return state: %{}\n",
                           stateName(state)));
        return state;
    }
    logDebug("getCurrentRealState: no siphone\n");
    // Without a user agent, mFailed separates an account that failed from one that is simply not
    // registered.
    return mFailed ? AgentState::Error : AgentState::NotRegistered;
}

// A push handshake counts as not ready here, even when the registration underneath has succeeded.
bool Agent::isReadyForIncomingCalls() const
{
    return mAccount->incomingCallsMode != Softphone::IncomingCallsMode::off &&
           getCurrentState() == AgentState::Registered;
}

// Needs a user agent but no registration, because makeCall can hold a call back until the account
// is registered.
bool Agent::isReadyForOutgoingCalls() const
{
    return bool(mSiphone);
}

bool Agent::hasMsrpHost() const
{
    return !mAccount->msrpHost.empty();
}

void Agent::onAccountRemoved()
{
    // Calls are hung up before the base handles the removal, while the agent can still be found
    // under its id.
    if (Call::Repository* calls = mContext->getCallRepository())
        calls->hangUpAll(mId, "Account deleted");
    AgentBase::onAccountRemoved();
}

qor::optional<Softphone::Location> Agent::getLocation() const
{
    return mLocation;
}

// Zero when there is no user agent to ask.
int32_t Agent::getActualExpires() const
{
    return mSiphone ? mSiphone->registration().actualExpires() : 0;
}

void Agent::doRegister()
{
    // When the old registration has to go first, this call just starts the unregistering, unless
    // it is already running, and leaves the new registration for later.
    if (mustUnregisterBeforeReregistration()) {
        if (mSiphone->registration().realState() != Sip::IRegistration::State::Unregistering)
            doUnregister();
        // Set after doUnregister, which clears this flag; the other order would lose the request
        // to register again.
        mReregisterAfterUnregister = true;
        return;
    }
    setUpUserAgent();
    if (!mSiphone)
        return;
    // The watch is set before the request goes out, so that the change it causes is heard.
    watchRegistrationState(false);
    Sip::IRegistration& registration = mSiphone->registration();
    const auto appState = Sip::IRegistration::ApplicationState(lastAppState());
    switch (getCurrentState()) {
    case AgentState::NotRegistered:
    case AgentState::Registering:
    case AgentState::Registered:
        registration.registerWithServer(appState);
        break;
    // In these states another step is already under way, so no request is sent.
    case AgentState::Discovering:
    case AgentState::PushHandshake:
    case AgentState::Unregistering:
        break;
    // Reached for Unauthorized and Error. The failed registration is reset with its known
    // bindings, watched again and started afresh.
    default: {
        // A copy: the reset replaces the bindings it reads from.
        const Sip::Settings::RegistrationState bindings = registration.registrationState();
        registration.reset(bindings);
        watchRegistrationState(false);
        registration.registerWithServer(appState);
        break;
    }
    }
}

// True means that an unregistration is under way and its end is still to come; false means there
// is nothing to wait for. Subscriptions are reset in either case, and a pending wish to register
// again is dropped.
bool Agent::doUnregister()
{
    mMessageSummarySubscription.reset();
    resetDialogEvents(Softphone::Subscription::ResetType::Soft);
    resetExternalSubscriptions(Softphone::Subscription::ResetType::Soft);
    mFailed = false;
    mReregisterAfterUnregister = false;
    if (!mSiphone) {
        // Sets up a user agent even so, but with no registration to end the answer is false.
        setUpUserAgent();
        return false;
    }
    Sip::IRegistration& registration = mSiphone->registration();
    switch (getCurrentState()) {
    // PushHandshake hides the registration's own state, so it is read directly here. A
    // registration behind the handshake is ended like any other, and one already unregistering
    // just reports true.
    case AgentState::PushHandshake: {
        const Sip::IRegistration::State reported = registration.state();
        if (reported == Sip::IRegistration::State::Registered || reported == Sip::IRegistration::State::Registering) {
            watchRegistrationState(true);
            registration.unregisterFromServer();
            return true;
        }
        return reported == Sip::IRegistration::State::Unregistering;
    }
    case AgentState::Registering:
    case AgentState::Registered:
        // The watch precedes the request, as in doRegister, so that the answer is not missed.
        watchRegistrationState(true);
        registration.unregisterFromServer();
        return true;
    case AgentState::Unregistering:
        return true;
    default:
        return false;
    }
}

// When the balance comes from a header, it is refreshed by registering again, and reschedule has
// no effect. This happens only while the registration reports Registered; in other states the
// request is skipped.
void Agent::refreshBalance(bool reschedule)
{
    if (!mBalanceFromHeader) {
        AgentWithBalance::refreshBalance(reschedule);
        return;
    }
    if (mSiphone && mSiphone->registration().state() == Sip::IRegistration::State::Registered)
        mSiphone->registration().registerWithServer(Sip::IRegistration::ApplicationState(lastAppState()));
}

bool Agent::isAccountValid(const Account& account) const
{
    return account.isValid();
}

qor::string Agent::getUriScheme() const
{
    // Only the exact text "tls" gives "sips"; any other transport gives "sip". parseTarget uses
    // the result as the scheme for targets that have none.
    return qor::string(mAccount->transport == "tls" ? "sips" : "sip");
}

// Null tells callers to treat the agent as having no relay; computeState then cannot report
// PushHandshake.
AgentWithNuvel* Agent::getAgentWithNuvel()
{
    return mNuvelDisabled ? nullptr : this;
}

const AgentWithNuvel* Agent::getAgentWithNuvel() const
{
    return mNuvelDisabled ? nullptr : this;
}

bool Agent::isPresenceEnabled() const
{
    return mAccount->presenceMethod != 0;
}

// Clears the user agent's presence pointer, so it stops using the holder.
void Agent::detachPresenceHolder()
{
    if (mSiphone)
        mSiphone->setPresence(nullptr);
}

void Agent::accountChanged(const Account* previous, const Account& next, bool unchanged)
{
    // The first account an agent gets has no previous one and so does not count as a change.
    mAccountChanged = previous && !unchanged;
    if (unchanged)
        return;
    broadsoftAccountChanged(previous, next);
    // Raised for a first account too, because its listeners have no earlier value to rely on.
    if (!previous || previous->immediateDnd != next.immediateDnd)
        raise(mNotifications.onDoNotDisturbChanged, mId);
    // The BLF list is announced for a first account or when the list's URIs differ, so other edits
    // cause no reload.
    if (previous && !Softphone::BlfSources::urisDiffer(*previous, next))
        return;
    postBlfListChanged();
}

// Sends only what differs from the previous account, or everything when there is none. A flag and
// its number travel as a pair: changing the number while forwarding is off sends 2 together with
// the new number.
void Agent::handDfksAccountValues(const Account* previous, const Account& next)
{
    if (!mDfks)
        return;
    if (!previous || previous->immediateDnd != next.immediateDnd)
        mDfks->setDoNotDisturb(onOff(next.immediateDnd));
    if (!previous || previous->forwardingEnabled != next.forwardingEnabled ||
        !(previous->forwardingNumber.text() == next.forwardingNumber.text()))
        mDfks->setForwardImmediate(forwarding(next.forwardingEnabled, next.forwardingNumber));
    if (!previous || previous->forwardingNoAnswerEnabled != next.forwardingNoAnswerEnabled ||
        !(previous->forwardingNoAnswerNumber.text() == next.forwardingNoAnswerNumber.text()))
        mDfks->setForwardNoAnswer(forwarding(next.forwardingNoAnswerEnabled, next.forwardingNoAnswerNumber));
    if (!previous || previous->forwardingBusyEnabled != next.forwardingBusyEnabled ||
        !(previous->forwardingBusyNumber.text() == next.forwardingBusyNumber.text()))
        mDfks->setForwardBusy(forwarding(next.forwardingBusyEnabled, next.forwardingBusyNumber));
}

// The callback is bound to this by plain pointer, so it carries postOwner(), and the destructor's
// cancelPosted has to run before the agent is gone.
void Agent::postBlfListChanged()
{
    qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Agent::blfListChanged)), 0,
                            qor::message::dispatcher::immediate, postOwner(), nullptr);
}

void Agent::blfListChanged()
{
    raise(mNotifications.onBlfListChanged, mId);
}
// What the subscription manager reaches of the agent; it leads to one agent only.
class Agent::SubscriptionBridge : public Softphone::Subscription::Manager::AgentBridge
{
public:
    // Holds a plain reference and keeps nothing of its own, so the account, state and user agent
    // are read anew on each request. It must not be used after its agent is destroyed.
    explicit SubscriptionBridge(Agent& agent) : mAgent(agent) {}

    const Account* account() const override { return &mAgent.getAccount(); }
    AgentState currentState() const override { return mAgent.getCurrentState(); }
    Siphone::UserAgent<Siphone::Sip>* userAgent() const override { return mAgent.findSiphone(); }
    // Compares addresses, because two agents of the same account can share an id.
    bool leadsTo(const Agent& agent) const noexcept { return &mAgent == &agent; }

private:
    Agent& mAgent;
};

// Returns the id under which the subscription is kept, or an empty string when the manager gives
// no handle; in that case nothing is stored. The handle lives in mExternalSubscriptions, and
// removing its entry releases it.
qor::string Agent::addExternalSubscription(Softphone::Subscription::Request request,
                                           Softphone::Subscription::DataCallback data,
                                           Softphone::Subscription::StateCallback state)
{
    qor::string id;
    // Draws again until the id is unused, since a repeated id would replace another subscription's
    // handle.
    do {
        id.resize(subscriptionIdLength, 'a');
        qor::random::uniform::generator::fill_from_alphabet(qor::array_ref<char>(id.data(), id.size()), mRandom.get(),
                                                            subscriptionIdAlphabet);
    } while (mExternalSubscriptions.contains(id));
    Softphone::Subscription::Manager& manager = mContext->getSubscriptionManager();
    // A bridge of another agent of the account (one that is leaving) would outlive it in this agent's entries.
    qor::shared_ptr<Softphone::Subscription::Manager::AgentBridge> bridge = manager.findBridge(mId);
    // The cast gives null both for a missing bridge and for one of another type, and either leads
    // to a new bridge.
    const auto* ours = dynamic_cast<const SubscriptionBridge*>(bridge.get());
    if (!ours || !ours->leadsTo(*this))
        bridge = qor::make_shared<SubscriptionBridge>(*this);
    Softphone::Subscription::Manager::Handle handle =
        manager.addSubscription(std::move(bridge), std::move(request), std::move(data), std::move(state));
    if (!handle)
        return {};
    mExternalSubscriptions.set(id, std::move(handle));
    return id;
}

// Copies the ids, so the caller may remove subscriptions while walking the result.
qor::array<qor::string> Agent::getExternalSubscriptionIds() const
{
    qor::array<qor::string> ids;
    ids.reserve(mExternalSubscriptions.size());
    for (const auto& entry : mExternalSubscriptions)
        ids.push_back(entry.key);
    return ids;
}

bool Agent::removeExternalSubscription(qor::array_const_ref<char> id)
{
    return mExternalSubscriptions.remove(id);
}

// Resets the subscriptions in place; their ids and handles stay in the map. doUnregister uses the
// soft kind.
void Agent::resetExternalSubscriptions(Softphone::Subscription::ResetType type)
{
    Softphone::Subscription::Manager& manager = mContext->getSubscriptionManager();
    for (const auto& entry : mExternalSubscriptions)
        manager.reset(*entry.value, type);
}

void Agent::setNonStandardHeader(qor::array_const_ref<char> method, qor::array_const_ref<char> responseClass,
                                 qor::array_const_ref<char> name, qor::array_const_ref<char> value)
{
    setHeader(method, responseClass, name, value);
}

void Agent::removeNonStandardHeader(qor::array_const_ref<char> method, qor::array_const_ref<char> responseClass,
                                    qor::array_const_ref<char> name)
{
    removeHeader(method, responseClass, name);
}

// Works on the agent's own header set; setHeaderIn does the same for a set that the caller
// supplies.
void Agent::setHeader(qor::array_const_ref<char> method, qor::array_const_ref<char> responseClass,
                      qor::array_const_ref<char> name, qor::array_const_ref<char> value)
{
    setHeaderIn(*mNonStandardHeaders, method, responseClass, name, value);
}

void Agent::removeHeader(qor::array_const_ref<char> method, qor::array_const_ref<char> responseClass,
                         qor::array_const_ref<char> name)
{
    removeHeaderIn(*mNonStandardHeaders, method, responseClass, name);
}

// Logs a warning on refusal, so callers can just return.
bool Agent::acceptsHeader(qor::array_const_ref<char> name, qor::array_const_ref<char> value)
{
    if (Account::isSafeHeader(name, value))
        return true;
    warnRefusedHeader(name);
    return false;
}

// An empty response class selects the headers of requests, any other text those of responses of
// that class. A refused header changes nothing, so a value set earlier stays in force.
void Agent::setHeaderIn(Sip::NonStandardHeaders& headers, qor::array_const_ref<char> method,
                        qor::array_const_ref<char> responseClass, qor::array_const_ref<char> name,
                        qor::array_const_ref<char> value)
{
    if (!acceptsHeader(name, value))
        return;
    if (responseClass.empty())
        headers.setRequestHeader(method, name, value);
    else
        headers.setResponseHeader(method, responseClass, name, value);
}

// The empty response class means requests here as well, so a header has to be removed with the
// same class it was set with.
void Agent::removeHeaderIn(Sip::NonStandardHeaders& headers, qor::array_const_ref<char> method,
                           qor::array_const_ref<char> responseClass, qor::array_const_ref<char> name)
{
    if (responseClass.empty())
        headers.removeRequestHeader(method, name);
    else
        headers.removeResponseHeader(method, responseClass, name);
}

// Rebuilds the list from the peer's feature tags with one entry per capability. The value 0 means
// that the peer said nothing, 1 that it said no and 2 that it said yes.
void Agent::readPeerCapabilities(const qor::network::sip::feature_set& tags, qor::array<PeerCapability>& list)
{
    list.clear();
    // Keeps the list sorted by kind and free of duplicates; a second entry of the same kind is
    // ignored.
    const auto insert = [&list](PeerCapability capability) {
        int32_t at = 0;
        while (at < list.size() && list[at].kind < capability.kind)
            ++at;
        if (at == list.size() || list[at].kind != capability.kind)
            list.insert(at, capability);
    };
    // A tag without a value stands for TRUE.
    const qor::network::sip::feature_values* video = tags.find("sip.video");
    // An absent tag gives 0, a bare "sip.video" gives 2, and one whose values do not admit TRUE
    // gives 1.
    const bool videoSupported = video && (video->empty() || tags.admits_boolean("sip.video", true));
    insert({PeerCapability::video, video ? (videoSupported ? 2 : 1) : 0});
    const bool methods = tags.find("sip.methods") != nullptr;
    // The methods tag has to name MESSAGE to give 2; a list without it gives 1, and no tag at all
    // gives 0.
    insert({PeerCapability::messaging, methods ? (tags.admits_text("sip.methods", "MESSAGE") ? 2 : 1) : 0});
}

// The pointer leads into the user agent's record and is valid only as long as mSiphone keeps that
// user agent, so it should be fetched anew rather than stored.
Sip::UserAgent* Agent::getUserAgentComponent() const
{
    return mSiphone ? &mSiphone->record().sip() : nullptr;
}
} // namespace Registrator
