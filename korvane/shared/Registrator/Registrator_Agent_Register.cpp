#include "Account/Registrator_Account.h"
#include "Call/Call_Repository.h"
#include "PreferenceKeys/PreferenceKeys_BasicKey.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "PushToken/PushToken_TokenSet.h"
#include "Registrator/Registrator_Agent.h"
#include "Softphone/Softphone_Engine.h"
#include "broadsoft/Broadsoft_Dfks.h"
#include "core/qor_exception.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_integer_text.h"
#include "core/qor_message.h"
#include "core/qor_number_text.h"
#include "rtp/Rtp_Settings.h"
#include "siphone/Siphone_Shared.h"
#include "siphone/Siphone_UserAgent.h"
#include "sipua/Sip_NonStandardHeaders.h"
#include "sipua/Sip_Subscription.h"

#include <limits>
#include <utility>

namespace Registrator
{
namespace
{
constexpr qor::array_const_ref<char> registerMethod = "REGISTER";
constexpr qor::array_const_ref<char> inviteMethod = "INVITE";
constexpr qor::array_const_ref<char> successClass = "2xx";
constexpr qor::array_const_ref<char> reachabilityHeader = "X-Reachability-Status";
constexpr qor::array_const_ref<char> locationHeader = "X-Location";
constexpr qor::array_const_ref<char> stateElement = "sipRegistrationState";

const char* const singleLayoutHeaders[] = {"X-Zunt-Token", "X-Zunt-Appid"};
const char* const splitLayoutHeaders[] = {"X-Zunt-Token-Incoming-Call", "X-Zunt-Appid-Incoming-Call",
                                          "X-Zunt-Token-Other", "X-Zunt-Appid-Other"};

qor::array_const_ref<char> childText(const qor::xml::tree& element, qor::array_const_ref<char> name)
{
    return element.children.get(name).text;
}
} // namespace

Sip::Settings::RegistrationState Agent::loadRegistrationState() const
{
    Sip::Settings::RegistrationState out;
    PreferenceKeys::Settings* settings = mContext->getSettings();
    const qor::xml::tree* account = settings ? settings->findAccount(mId) : nullptr;
    if (!account)
        return out;
    const int32_t index = account->children.find_next(stateElement, -1);
    if (index < 0)
        return out;
    const qor::xml::tree& saved = account->children[index];
    out.rinstance = childText(saved, "rinstance");
    out.callId = childText(saved, "callId");
    out.seqNo = childText(saved, "seqNo");
    const int32_t contacts = saved.children.find_next("Contact-List", -1);
    if (contacts >= 0)
        out.registeredContacts = saved.children[contacts];
    return out;
}

void Agent::setUpUserAgent()
{
    qor::auto_ptr<Rtp::Settings> rtp(new Rtp::Settings);
    qor::auto_ptr<Sip::Settings> next = mAccount->makeSipSettings(rtp.get());
    const Sip::Settings::RegistrationState saved = loadRegistrationState();
    const bool remember = mAccount->rememberRegistrationState;
    next->optional.registrationState = remember ? saved : Sip::Settings::RegistrationState();
    if (mSiphone)
        next->optional.registrationState = mSiphone->settings().sip->optional.registrationState;
    Call::Repository* calls = mContext->getCallRepository();
    const bool liveCall = calls && calls->hasUnfinishedCall(next->accountId);
    preparePresenceConfiguration();

    bool keep = false;
    if (mSiphone) {
        const Siphone::SipUserAgentSettings& running = mSiphone->settings();
        // The codecs are set again below: only the rest of the media settings counts.
        for (int32_t profile = 0; profile < 2; ++profile) {
            rtp->perNetworkType[profile].audioCodecs = running.rtp->perNetworkType[profile].audioCodecs;
            rtp->perNetworkType[profile].videoCodecs = running.rtp->perNetworkType[profile].videoCodecs;
        }
        keep = liveCall || (*next == *running.sip && *rtp == *running.rtp);
    }
    if (keep) {
        if (!remember)
            mSiphone->registration().reset(Sip::Settings::RegistrationState());
    } else {
        if (isPresenceEnabled())
            rewritePresenceUris();
        // Their SIP subscriptions live on the user agent that goes now.
        resetExternalSubscriptions(Softphone::Subscription::ResetType::Hard);
        if (mSiphone) {
            if (!remember)
                next->optional.registrationState = saved;
            saveRegistrationState(mSiphone->registration().registrationState());
            mSiphone.reset();
            mDfks.reset();
        }
        mPortaBillingHandler.reset();
        mMessageSummaryHandler.reset();
        mMessageSummarySubscription.reset();
        resetDialogEvents(Softphone::Subscription::ResetType::Hard);
        if (remember) {
            int64_t seqNo = 0;
            qor::array_const_ref<char> rest;
            Sip::Settings::RegistrationState& bindings = next->optional.registrationState;
            if (qor::parse_signed_decimal(seqNo, std::numeric_limits<int32_t>::min(),
                                          std::numeric_limits<int32_t>::max(), bindings.seqNo, &rest) &&
                rest.empty())
                bindings.seqNo = qor::to_string(seqNo + 100);
        }
        makeUserAgent(std::move(next), std::move(rtp));
    }
    if (!mSiphone)
        return;

    setPushTokenHeaders();
    setCodecs();
    mSiphone->enableKeepAlive(mAccount->keepAlive, uint32_t(mAccount->keepAlivePeriod) * 1000u);
    if (!mPortaBillingHandler)
        mPortaBillingHandler = mSiphone->registerResponseHeaderCallback(
            "PortaBilling", Sip::Shared::HeaderCallback(this, &Agent::onPortaBillingHeader));
    setAccountHeaders();
    PreferenceKeys::Keys* keys = mContext->getPreferenceKeys();
    if (keys && keys->sipTrafficLogging.get())
        mSiphone->logSettings();
    if (keys && keys->sendReachabilityStatusHeader.get())
        setReachabilityHeader(mContext->getNetworkType());
    watchRegistrationState(false);
    subscribeForIncomingSipCall();
    subscribeForIncomingSipMessage();
    armIncomingFileTransfer();
    armPeerCapabilitiesChanged();
    if (isPresenceEnabled())
        mSiphone->setPresence(presenceInformation());
    // A client that survived the set-up keeps its subscription.
    if (mAccount->dfks && !mDfks)
        startBroadsoftDfks();
}

void Agent::makeUserAgent(qor::auto_ptr<Sip::Settings> sip, qor::auto_ptr<Rtp::Settings> rtp)
{
    Siphone::Shared* phones = mContext->getPhoneEnvironment();
    if (!phones)
        return;
    Siphone::SipUserAgentSettings settings;
    settings.sip = std::move(sip);
    settings.rtp = std::move(rtp);
    try {
        mSiphone = qor::auto_ptr<Siphone::UserAgent<Siphone::Sip>>(
            new Siphone::UserAgent<Siphone::Sip>(*phones, mContext->getSipTransport(), std::move(settings), {}));
    } catch (const qor::exception&) {
        if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
            log.message("Agent::setUpUserAgent: no user agent for the account").attribute("Account", mId);
        return;
    }
    registerMessageSummaryHandler();
    mSiphone->setNonStandardHeaders(mNonStandardHeaders);
}

void Agent::setPushTokenHeaders()
{
    const Softphone::PushToken::TokenSet tokens = mContext->getPushTokens();
    const Softphone::PushToken::Token& incoming = tokens.incomingCall;
    const Softphone::PushToken::Token& other = tokens.other;
    const bool single = incoming == other;
    const bool send = mAccount->pushInfoInRegister;
    const qor::stable_string& selector = mAccount->getSelector();
    if (single) {
        if (send && !incoming.token.empty()) {
            setHeader(registerMethod, {}, "X-Zunt-Selector", selector);
            setHeader(registerMethod, {}, "X-Zunt-Token", incoming.token);
            setHeader(registerMethod, {}, "X-Zunt-Appid", incoming.appId);
        } else {
            removeHeader(registerMethod, {}, "X-Zunt-Selector");
            for (const char* name : singleLayoutHeaders)
                removeHeader(registerMethod, {}, name);
        }
        for (const char* name : splitLayoutHeaders)
            removeHeader(registerMethod, {}, name);
        return;
    }
    if (send && (!incoming.token.empty() || !other.token.empty())) {
        setHeader(registerMethod, {}, "X-Zunt-Selector", selector);
        setHeader(registerMethod, {}, "X-Zunt-Token-Incoming-Call", incoming.token);
        setHeader(registerMethod, {}, "X-Zunt-Appid-Incoming-Call", incoming.appId);
        setHeader(registerMethod, {}, "X-Zunt-Token-Other", other.token);
        setHeader(registerMethod, {}, "X-Zunt-Appid-Other", other.appId);
    } else {
        removeHeader(registerMethod, {}, "X-Zunt-Selector");
        for (const char* name : splitLayoutHeaders)
            removeHeader(registerMethod, {}, name);
    }
    for (const char* name : singleLayoutHeaders)
        removeHeader(registerMethod, {}, name);
}

void Agent::setCodecs()
{
    const auto identifiers = [](const Rtp::Codec::List& codecs) {
        qor::array<qor::string> out;
        for (const Rtp::Codec::Description& codec : codecs)
            out.push_back(codec.identifier);
        return out;
    };
    mSiphone->setAudioCodecs(0, identifiers(Account::audioCodecList(mAccount->wifi.codecOrder)));
    mSiphone->setAudioCodecs(1, identifiers(Account::audioCodecList(mAccount->cellular.codecOrder)));
    mSiphone->setVideoCodecs(0, identifiers(Account::parseCodecList(mAccount->wifi.videoCodecOrder)));
    mSiphone->setVideoCodecs(1, identifiers(Account::parseCodecList(mAccount->cellular.videoCodecOrder)));
}

void Agent::setAccountHeaders()
{
    for (const Account::HeaderRule& rule : mAccount->headerRules)
        setHeader(rule.method, rule.responseCode, rule.name, rule.value);
}

void Agent::setReachabilityHeader(Softphone::Network::Type type)
{
    const char* value = type == Softphone::Network::Type::Cellular ? "Cellular"
                        : type == Softphone::Network::Type::WiFi   ? "WiFi"
                                                                   : "None";
    setHeader(inviteMethod, {}, reachabilityHeader, value);
    setHeader(inviteMethod, successClass, reachabilityHeader, value);
    setHeader(registerMethod, {}, reachabilityHeader, value);
}

void Agent::updateLocationHeader(const qor::optional<Softphone::Location>& location)
{
    PreferenceKeys::Keys* keys = mContext->getPreferenceKeys();
    if (keys && keys->regLocationPolicy.get() == "none") {
        removeHeader(registerMethod, {}, locationHeader);
        return;
    }
    if (location.has_value())
        setHeader(registerMethod, {}, locationHeader,
                  qor::formatted("geo:%{f},%{f};u=%{f}", location->latitude, location->longitude, location->accuracy));
}

void Agent::setLocation(qor::optional<Softphone::Location> location)
{
    mLocation = std::move(location);
    updateLocationHeader(mLocation);
}

void Agent::refresh()
{
    if (mSecuritySettingsChanged || mAccountChanged) {
        const AgentState state = mSiphone ? getCurrentState() : AgentState::NotRegistered;
        if (!mSiphone || state == AgentState::NotRegistered || state == AgentState::Unauthorized ||
            state == AgentState::Error)
            setUpUserAgent();
    }
    mSecuritySettingsChanged = false;
    mAccountChanged = false;
    AgentBase::refresh();
}

void Agent::settingsChanged()
{
    PreferenceKeys::Keys* keys = mContext->getPreferenceKeys();
    if (mSiphone && keys) {
        if (keys->sipTrafficLogging.isChanged() && keys->sipTrafficLogging.get())
            mSiphone->logSettings();
        if (keys->sendReachabilityStatusHeader.isChanged()) {
            if (keys->sendReachabilityStatusHeader.get()) {
                setReachabilityHeader(mContext->getNetworkType());
            } else {
                removeHeader(inviteMethod, {}, reachabilityHeader);
                removeHeader(inviteMethod, successClass, reachabilityHeader);
                removeHeader(registerMethod, {}, reachabilityHeader);
            }
        }
        if (keys->regLocationPolicy.isChanged())
            updateLocationHeader(mLocation);
    }
    mSecuritySettingsChanged = securitySettingsChanged() || (keys && keys->userAgentOverride.isChanged());
}

void Agent::networkChanged(Softphone::Network::Type, const qor::network::interface_snapshot& interfaces)
{
    if (mSiphone)
        mSiphone->networkParametersChanged(qor::network::interface_snapshot(interfaces), 1);
}

} // namespace Registrator
