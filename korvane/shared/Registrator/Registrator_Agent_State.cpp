#include "Account/Registrator_Account.h"
#include "Call/Call_Repository.h"
#include "Call/Call_SipDelayedBase.h"
#include "Mergeable/Mergeable_Merge.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Registrator/Registrator_Agent.h"
#include "Registrator/Softphone_SubscriptionManager.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_Tracking.h"
#include "core/qor_exception.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_message.h"
#include "core/qor_time.h"
#include "net/qor_net_socket_error.h"
#include "siphone/Siphone_Call_Sip.h"
#include "siphone/Siphone_UserAgent.h"
#include "sipua/Sip_Subscription.h"
#include "text/qor_secrets.h"

#include <cmath>
#include <utility>

namespace Registrator
{
namespace
{
// The settings document is written this soon after the bindings change.
constexpr int32_t bindingsSaveSeconds = 60;
constexpr qor::array_const_ref<char> redacted = "<redacted>";

void logLine(qor::array_const_ref<char> text)
{
    if (qor::incident::hidden::log log = qor::incident::log_info(QOR_LOCATION); log.entry)
        log.message(text);
}

void warnRedirectRefused(qor::array_const_ref<char> accountId, const char* reason)
{
    if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
        log.message("Agent: registrar's redirect not followed")
            .attribute("Account", accountId)
            .attribute("Reason", reason);
}

bool holdsError(const qor::array<qor::error>& errors, const qor::error_domain& domain, int32_t code)
{
    for (const qor::error& error : errors)
        if (error.code == code && qor::array_const_ref<char>(error.domain) == domain.name())
            return true;
    return false;
}

bool isHostCharacter(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

bool isHexOrColon(char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// Empty, or ':' and a port from 1 to 65535.
bool isPortSuffix(qor::array_const_ref<char> text) noexcept
{
    if (text.empty())
        return true;
    if (text[0] != ':' || text.size() < 2 || text.size() > 6)
        return false;
    int32_t port = 0;
    for (int32_t i = 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        port = port * 10 + (text[i] - '0');
    }
    return port >= 1 && port <= 65535;
}
} // namespace

bool Agent::isPlainHostPort(qor::array_const_ref<char> text) noexcept
{
    if (text.empty())
        return false;
    if (text[0] == '[') {
        int32_t close = 1;
        while (close < text.size() && isHexOrColon(text[close]))
            ++close;
        return close > 1 && close < text.size() && text[close] == ']' &&
               isPortSuffix(text.slice(close + 1, text.size() - close - 1));
    }
    int32_t colons = 0;
    for (const char c : text)
        colons += c == ':';
    if (colons > 1) {
        // A bare IPv6 value, which carries no port.
        for (const char c : text)
            if (!isHexOrColon(c))
                return false;
        return true;
    }
    int32_t end = 0;
    while (end < text.size() && isHostCharacter(text[end]))
        ++end;
    return end > 0 && isPortSuffix(text.slice(end, text.size() - end));
}

qor::string Agent::differencePath(const qor::xml::tree& running, const qor::xml::tree& next)
{
    if (running.children.size() != next.children.size())
        return qor::string("!size!");
    if (running.attributes.size() != next.attributes.size())
        return qor::string("!attr_size!");
    auto a = running.attributes.begin();
    auto b = next.attributes.begin();
    for (; a != running.attributes.end(); ++a, ++b)
        if (!(a->key == b->key) || !(a->value == b->value))
            return qor::secrets::is_secret(a->key, a->value) || qor::secrets::is_secret(b->key, b->value)
                       ? qor::formatted("@%{}=%{}", a->key, redacted)
                       : qor::formatted("@%{}=%{}", a->key, b->value);
    for (int32_t i = 0; i < running.children.size(); ++i)
        if (!(running.children[i] == next.children[i]))
            return qor::formatted("%{}/%{}", running.children[i].name,
                                  differencePath(running.children[i], next.children[i]));
    return {};
}

void Agent::watchRegistrationState(bool unregistering)
{
    if (!mSiphone)
        return;
    // The registration posts the observer on its own: it may run after the agent has gone.
    qor::shared_ptr<Agent*> self = mSelf;
    mSiphone->registration().notifyStateChanged(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([self, unregistering] {
                                  if (!*self)
                                      return;
                                  if (unregistering)
                                      (*self)->onUnregisteringStateChanged();
                                  else
                                      (*self)->onSipRegistrationStateChanged();
                              })));
}

void Agent::onSipRegistrationStateChanged()
{
    const AgentState state = getCurrentState();
    logLine(qor::formatted("REGSTATECHANGED agentId=%{}, current=%{}\n", mId, stateName(state)));
    if (mSiphone)
        saveRegistrationState(mSiphone->registration().registrationState());
    watchRegistrationState(false);
    const bool registers = mController && mController->canRegister(*mAccount);

    bool failed = false;
    bool lost = false;
    switch (state) {
    case AgentState::NotRegistered:
        lost = true;
        break;
    case AgentState::Registered: {
        cancelReconnect();
        mFailed = false;
        if (!mMessageSummarySubscription)
            updateMessageSummarySubscription();
        subscribeForDialogEvents();
        Softphone::Subscription::Manager& manager = mContext->getSubscriptionManager();
        for (const auto& entry : mExternalSubscriptions)
            manager.subscribe(*entry.value);
        if (mLastReregisterTime > 0) {
            qor::incident::hidden::log log = qor::incident::log_info(
                QOR_LOCATION, {}, Softphone::Tracking::Incident::code(Softphone::Tracking::Incident::Event));
            if (log.entry)
                log.attribute("event", "accountRegistered")
                    .attribute("username", qor::formatted("%{}@%{}", mAccount->username, hostWithPort()));
        }
        resendPendingNotifications();
        reportRegistrationTiming(true);
        subscribeBroadsoftDfks();
        break;
    }
    case AgentState::Unauthorized:
        stopMessageSummarySubscription();
        resetDialogEvents(Softphone::Subscription::ResetType::Soft);
        resetExternalSubscriptions(Softphone::Subscription::ResetType::Soft);
        mFailed = true;
        reportRegistrationTiming(false);
        break;
    case AgentState::Error: {
        if (!mSiphone)
            break;
        qor::array<qor::error> errors;
        mSiphone->registration().error(errors);
        if (holdsError(errors, qor::network::socket_error::domain(), qor::network::socket_error::address_in_use)) {
            if (fallBackToRandomPort(registers))
                return;
        } else if (holdsError(errors, Sip::IRegistration::Error::domain(),
                              Sip::IRegistration::Error::ForbiddenSipServer)) {
            qor::error report;
            report.domain = "SIP";
            report.code = 3;
            report.message = "Registration error";
            report.details = "Forbidden SIP server";
            raise(mNotifications.onRegistrationError, mId, report);
        } else if (holdsError(errors, Sip::IRegistration::Error::domain(),
                              Sip::IRegistration::Error::MovedPermanently)) {
            if (followRedirect())
                return;
        }
        failed = true;
        break;
    }
    default:
        break;
    }

    if (failed) {
        reportRegistrationTiming(false);
        mFailed = true;
        lost = true;
    }
    if (lost) {
        stopMessageSummarySubscription();
        resetDialogEvents(Softphone::Subscription::ResetType::Soft);
        resetExternalSubscriptions(Softphone::Subscription::ResetType::Soft);
        if (registers)
            scheduleReconnect();
    }

    const AgentState real = getCurrentRealState();
    if (real == AgentState::Registered)
        if (AgentWithNuvel* relay = getAgentWithNuvel())
            relay->reportRegistrationState(true);
    settleDelayedCalls(real);
    raise(mNotifications.onRegistrationStateChanged, mId);
}

bool Agent::fallBackToRandomPort(bool shouldRegister)
{
    if (!mAccount->listeningPort.empty() || !shouldRegister)
        return false;
    logLine("REGSTATECHANGED, BIND FAILED. Fall back to random bind port\n");
    Account copy(*mAccount);
    copy.listeningPort = "0";
    copy.element["listeningPort"].text = qor::stable_string::intern("0");
    updateAccount(std::move(copy));
    return true;
}

bool Agent::followRedirect()
{
    const qor::xml::tree& uri = mSiphone->registration().redirectionContact().children.get("Uri");
    // The parser keeps a URI's parameters as the attributes of its "Params" children.
    qor::array_const_ref<char> maddr;
    for (const qor::xml::tree& params : uri.children) {
        if (!(params.name == qor::array_const_ref<char>("Params")))
            continue;
        const int32_t found = params.attributes.find_index("maddr");
        if (found >= 0) {
            maddr = params.attributes.get("maddr").value;
            break;
        }
    }
    if (maddr.empty())
        return false;
    // A redirect over UDP may be forged: it must name a host and nothing more, and only a few per window count.
    if (!isPlainHostPort(maddr)) {
        warnRedirectRefused(mId, "maddr is not a host with an optional port");
        return false;
    }
    // Sent where it already goes, the account would not change and nothing would try again.
    if (mAccount->property("proxy") == maddr) {
        warnRedirectRefused(mId, "the account's proxy is the redirect's host already");
        return false;
    }
    const double now = qor::time::absolute_time::now();
    while (!mRedirectTimes.empty() && now - mRedirectTimes[0] >= redirectWindowSeconds)
        mRedirectTimes.erase(0);
    if (mRedirectTimes.size() >= redirectLimit) {
        warnRedirectRefused(mId, "too many redirects");
        return false;
    }
    PreferenceKeys::Settings* settings = mContext->getSettings();
    if (!settings)
        return false;
    Softphone::Account::Xml element(mAccount->element);
    if (!Softphone::Mergeable::mergeValue(element, "proxy", maddr, Softphone::Mergeable::Source::gui(),
                                          Softphone::Mergeable::Filter::AllAllowed())) {
        warnRedirectRefused(mId, "the account's proxy is held by a stronger source");
        return false;
    }
    mRedirectTimes.push_back(now);
    settings->addOrReplaceAccount(element);
    updateAccount(makeAccount(element, *mContext));
    return true;
}

qor::string Agent::hostWithPort() const
{
    qor::string out = mAccount->host.host_text();
    if (mAccount->host.port != 0)
        out.append(qor::formatted(":%{}", mAccount->host.port));
    return out;
}

void Agent::onUnregisteringStateChanged()
{
    if (!mSiphone)
        return;
    Sip::IRegistration& registration = mSiphone->registration();
    logLine(qor::formatted("REGSTATECHANGED-WHEN-UNREGISTERING agentId=%{}, state = %{}\n", mId,
                           Sip::IRegistration::stateName(registration.state())));
    const Sip::IRegistration::State state = registration.state();
    if (state == Sip::IRegistration::State::Registering || state == Sip::IRegistration::State::Registered ||
        state == Sip::IRegistration::State::Unregistering) {
        watchRegistrationState(true);
        return;
    }
    saveRegistrationState(registration.registrationState());
    if (mReregisterAfterUnregister || getCurrentState() == AgentState::PushHandshake) {
        mReregisterAfterUnregister = false;
        doRegister();
    } else if (AgentWithNuvel* relay = getAgentWithNuvel()) {
        logLine("SIP AGENT UNREGISTERED: giving green light to NUVEL\n");
        relay->reportRegistrationState(false);
    }
    raise(mNotifications.onRegistrationStateChanged, mId);
}

void Agent::saveRegistrationState(const Sip::Settings::RegistrationState& bindings)
{
    qor::xml::tree tree(qor::stable_string::intern("account"));
    qor::xml::tree& state = tree.children.add(qor::stable_string::intern("sipRegistrationState"));
    state.children.add(qor::stable_string::intern("rinstance"), qor::stable_string::intern(bindings.rinstance));
    state.children.add(qor::stable_string::intern("callId"), qor::stable_string::intern(bindings.callId));
    state.children.add(qor::stable_string::intern("seqNo"), qor::stable_string::intern(bindings.seqNo));
    state.children.add(bindings.registeredContacts);
    qor::xml::tree tagged;
    Softphone::Mergeable::assignTagged(tagged, tree, Softphone::Mergeable::Source::system());
    const Softphone::Mergeable::Filter::AllAllowed all;
    Softphone::Mergeable::mergeChildren(mAccount->element, tagged, all);
    PreferenceKeys::Settings* settings = mContext->getSettings();
    if (qor::xml::tree* element = settings ? settings->findAccount(mId) : nullptr) {
        Softphone::Mergeable::mergeChildren(*element, tagged, all);
        settings->scheduleSave(bindingsSaveSeconds);
    }
}

void Agent::reportRegistrationTiming(bool success)
{
    if (mLastReregisterTime > 0) {
        const double elapsed = (qor::time::absolute_time::now() - mLastReregisterTime) * 1000;
        qor::incident::hidden::log log = qor::incident::log_info(
            QOR_LOCATION, {}, Softphone::Tracking::Incident::code(Softphone::Tracking::Incident::Timing));
        if (log.entry)
            log.attribute("timing", "regDuration")
                .attribute_formatted("time", "%{d}", int64_t(std::trunc(elapsed)))
                .attribute_formatted("success", success ? "1" : "0");
    }
    mLastReregisterTime = 0;
}

void Agent::settleDelayedCalls(AgentState state)
{
    if (state != AgentState::None && state != AgentState::NotRegistered && state != AgentState::Registered &&
        state != AgentState::Unauthorized && state != AgentState::Error)
        return;
    Call::Repository* calls = mContext->getCallRepository();
    while (!mDelayedCalls.empty()) {
        DelayedCall entry = std::move(mDelayedCalls[mDelayedCalls.size() - 1]);
        mDelayedCalls.erase(mDelayedCalls.size() - 1);
        Call::Base* call = calls && entry.event ? calls->find(*entry.event) : nullptr;
        Call::SipDelayed* delayed = call ? call->asSipDelayed() : nullptr;
        if (!delayed)
            continue;
        if (state != AgentState::Registered) {
            delayed->setPlaceholderState(state == AgentState::Unauthorized ? Call::State::Unauthorized
                                                                           : Call::State::Error);
            continue;
        }
        if (!mSiphone || !entry.target) {
            delayed->setPlaceholderState(Call::State::Error);
            continue;
        }
        try {
            delayed->setCall(mSiphone->makeCall(std::move(*entry.target), Rtp::HoldState::Active, entry.media.mask(),
                                                safeCustomHeaders(*entry.event)));
        } catch (const qor::exception&) {
            if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
                log.message("Agent::settleDelayedCalls: the user agent made no call").attribute("Account", mId);
            delayed->setPlaceholderState(Call::State::Error);
        }
    }
}

bool Agent::mustUnregisterBeforeReregistration() const
{
    if (!mSiphone)
        return false;
    const Sip::IRegistration::State state = mSiphone->registration().state();
    if (state == Sip::IRegistration::State::NotRegistered || state == Sip::IRegistration::State::Unauthorized ||
        state == Sip::IRegistration::State::Error)
        return false;
    qor::auto_ptr<Sip::Settings> next = Account(*mAccount).makeSipSettings();
    const Sip::Settings& running = *mSiphone->settings().sip;
    next->optional.registrationState = running.optional.registrationState;
    if (*next == running)
        return false;
    qor::xml::tree a(qor::stable_string::intern("ua"));
    qor::xml::tree b(qor::stable_string::intern("ua"));
    running.toXml(a);
    next->toXml(b);
    qor::string path = differencePath(a, b);
    // The trees show secrets only as set or not: a difference they hide is in a secret.
    if (path.empty())
        path = qor::string(redacted);
    logLine(qor::formatted("mustUnregisterBeforeReregistration TRUE, settings differ in %{}\n", path));
    return true;
}
} // namespace Registrator
