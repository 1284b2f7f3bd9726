#include "Registrator/Registrator_AgentWithNuvel.h"

#include "Account/Registrator_Account.h"
#include "Call/Call_Sip.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_AgentWithRegistration.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_base64.h"
#include "core/qor_error.h"
#include "core/qor_format.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_number_text.h"
#include "core/qor_time.h"
#include "net/qor_net_communicator2.h"
#include "sipua/Sip_Settings.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Registrator
{
namespace
{
using RegResult = Softphone::Nuvel::Agent::NuvelRegResult;

qor::string resultName(int32_t result)
{
    switch (result) {
    case RegResult::None:
        return qor::string("None");
    case RegResult::Success:
        return qor::string("Success");
    case RegResult::Failure:
        return qor::string("Failure");
    case RegResult::Timeout:
        return qor::string("Timeout");
    default:
        return qor::formatted("!!UNKNOWN:%{}", result);
    }
}

bool sameInterface(const qor::network::interface_info& a, const qor::network::interface_info& b)
{
    return a.name == b.name && a.address == b.address && a.prefix_length == b.prefix_length && a.kind == b.kind &&
           a.underlying_kind == b.underlying_kind && a.flags == b.flags;
}

bool sameSnapshot(const qor::network::interface_snapshot& a, const qor::network::interface_snapshot& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameInterface);
}

void arm(qor::message::notifier& slot, AgentWithNuvel* feature, void (AgentWithNuvel::*handler)())
{
    slot.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(feature, handler)));
}
} // namespace

qor::string nuvelRegStateName(NuvelRegState state)
{
    switch (state) {
    case NuvelRegState::None:
        return qor::string("None");
    case NuvelRegState::NuvelPossiblyRegistered:
        return qor::string("NuvelPossiblyRegistered");
    case NuvelRegState::NuvelNotRegistered:
        return qor::string("NuvelNotRegistered");
    }
    return qor::formatted("!!UNKNOWN:%{}", int32_t(state));
}

void AgentWithNuvel::ReportRegistrationStateData::cancel()
{
    if (owner && owner->mRelay)
        owner->mRelay->cancelLocallyRegistered(false);
}

AgentWithNuvel::AgentWithNuvel(AgentBase& agent) : mAgent(agent)
{
    mAgent.setNetworkChangedListener(this, AgentBase::NetworkChangedListener(this, &AgentWithNuvel::onNetworkChanged));
}

AgentWithNuvel::~AgentWithNuvel()
{
    cancelPeriodicReport();
    mAgent.removeNetworkChangedListener(this);
    qor::message_loop::cancel_all_for(this);
    for (const qor::weak_ptr<ReportRegistrationStateData>& issued : mIssuedReports)
        if (qor::shared_ptr<ReportRegistrationStateData> record = issued.lock())
            record->owner = nullptr;
    mCurrentReport.reset();
    pushedCallsHandler = {};
    pushedMessagesHandler = {};
    clockOffsetHandler = {};
    missedCallsHandler = {};
    mPushTestCallback = {};
    mRelay.reset();
}

bool AgentWithNuvel::takesCallsByPush() const noexcept
{
    const Softphone::IncomingCallsMode mode = mAgent.getAccount().incomingCallsMode;
    return mode == Softphone::IncomingCallsMode::push || mode == Softphone::IncomingCallsMode::localPush;
}

int32_t AgentWithNuvel::relayExpires() const noexcept
{
    return mAgent.getAccount().nuvelExpires;
}

void AgentWithNuvel::updateNuvelAgent()
{
    const Account& account = mAgent.getAccount();
    if (mRelay) {
        Logging::log("AgentWithNuvel::updateNuvelAgent() - updating account\n");
        if (mRelay->account().equals(account)) {
            Logging::log("AgentWithNuvel::updateNuvelAgent() - same accounts, update not needed\n");
            return;
        }
        mRelay->cancelPendingRequests(false);
        if (mRelay->updateAccount(account))
            return;
        Logging::log("AgentWithNuvel::updateNuvelAgent() - initialize needed, selector changed??\n");
    }
    mRelay.reset();
    Softphone::Engine& context = mAgent.getContext();
    mRelay = Softphone::Nuvel::Agent::factories().create(account, context.getAgentContext(), context.getNetworkType());
    if (!mRelay)
        return;
    armNotices();
    applyPushTokens();
}

void AgentWithNuvel::armNotices()
{
    arm(mRelay->pushedCallsNotice, this, &AgentWithNuvel::onPushedCalls);
    arm(mRelay->pushedTextMessagesNotice, this, &AgentWithNuvel::onPushedMessages);
    arm(mRelay->clockOffsetNotice, this, &AgentWithNuvel::onClockOffsetChanged);
    arm(mRelay->missedCallsNotice, this, &AgentWithNuvel::onMissedCalls);
    mRelay->relayMessageNotice =
        qor::auto_ptr<ErrorMsg>(new ErrorMsg(ErrorMsg::Handler(this, &AgentWithNuvel::onRelayMessage), QOR_LOCATION));
    mRelay->registrarDone = qor::callback<void(bool)>(this, &AgentWithNuvel::onRegistrarDone);
}

void AgentWithNuvel::applyPushTokens()
{
    if (!mRelay)
        return;
    const PreferenceKeys::Keys* keys = mAgent.getContext().getPreferenceKeys();
    const qor::string activationCode = keys ? qor::string(keys->activationCode.get()) : qor::string();
    if (!mAgent.getAccount().usesLocalPushRelay()) {
        mRelay->setPushTokens(mPushTokens, activationCode);
        return;
    }
    qor::string encoded;
    qor::base64::append_encoded(
        encoded,
        qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(localRelayToken),
                                            int32_t(std::strlen(localRelayToken))),
        qor::base64::standard_alphabet);
    const Softphone::PushToken::Token local{encoded, qor::string(localRelayToken)};
    mRelay->setPushTokens(Softphone::PushToken::TokenSet{local, local}, activationCode);
}

void AgentWithNuvel::setPushTokens(const Softphone::PushToken::TokenSet& tokens)
{
    const bool changed = !(tokens == mPushTokens);
    mPushTokens = tokens;
    if (!mRelay)
        return;
    applyPushTokens();
    if (!changed)
        return;
    if (mRelay->isAboutToRegisterPending())
        Logging::log("AboutToRegister pending - skipping report registration state\n");
    else
        reportRegistrationState(qor::optional<bool>());
}

bool AgentWithNuvel::isRegistrarRequestOutstanding() const
{
    return mRelay && mRelay->isRegistrarRequestOutstanding();
}

bool AgentWithNuvel::isRegisteredReportOutstanding() const
{
    return mRelay && mRelay->isLocallyRegisteredPending();
}

void AgentWithNuvel::aboutToRegister()
{
    updateNuvelAgent();
    mRelayState = NuvelRegState::None;
    mLastStateChange = qor::time::absolute_time::now();
    if (!mRelay) {
        // Without a relay client nothing can hold the account: the registration goes ahead at once.
        mRelayState = NuvelRegState::NuvelNotRegistered;
        return;
    }
    if (!mRelay->aboutToRegister(Softphone::Nuvel::Agent::RegResultCallback(this, &AgentWithNuvel::onNuvelResult))) {
        Logging::log("previous aboutToRegister pending, wait for it to finish\n");
        return;
    }
    if (AgentWithRegistration* registration = mAgent.getAgentWithRegistration())
        registration->onNuvelRegStateChanged();
}

void AgentWithNuvel::accountWillUnregister()
{
    if (takesCallsByPush())
        return;
    Logging::log("AgentWithNuvel::accountWillUnregister() - initialize agent\n");
    updateNuvelAgent();
    mRelayState = NuvelRegState::None;
    mLastStateChange = qor::time::absolute_time::now();
    reportRegistrationState(false);
}

void AgentWithNuvel::reportRegistrationState(qor::optional<bool> given)
{
    const bool registered = given ? *given : mReportedRegistered;
    updateNuvelAgent();
    if (registered != mReportedRegistered && mRelay)
        mRelay->cancelLocallyRegistered(false);
    if (registered) {
        sendRegistered(relayExpires());
        if (takesCallsByPush())
            schedulePeriodicReport();
    } else {
        sendRegistered(0);
        cancelPeriodicReport();
    }
    mReportedRegistered = registered;
}

qor::auto_ptr<Softphone::Messaging::CancelableHandle>
AgentWithNuvel::reportRegistrationState(ReportCompletion completion)
{
    qor::shared_ptr<ReportRegistrationStateData> record =
        qor::make_shared<ReportRegistrationStateData>(this, std::move(completion));
    for (int32_t i = mIssuedReports.size(); i-- > 0;)
        if (!mIssuedReports[i].lock())
            mIssuedReports.erase(i);
    mIssuedReports.push_back(qor::weak_ptr<ReportRegistrationStateData>(record));
    mCurrentReport = record;
    reportRegistrationState(qor::optional<bool>());
    return qor::auto_ptr<Softphone::Messaging::CancelableHandle>(
        new Softphone::PushNotificationProcessor::SharedDataHandle<ReportRegistrationStateData>(std::move(record)));
}

void AgentWithNuvel::sendRegistered(int32_t expires)
{
    if (mRelay)
        mRelay->locallyRegistered(expires,
                                  Softphone::Nuvel::Agent::RegResultCallback(this, &AgentWithNuvel::onNuvelResult));
}

void AgentWithNuvel::schedulePeriodicReport()
{
    cancelPeriodicReport();
    const int64_t delay = std::min<int64_t>(std::max<int64_t>(int64_t(relayExpires()) - 10, 2) * 1000,
                                            std::numeric_limits<int32_t>::max());
    mPeriodicReportTimer = qor::message_loop::post(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &AgentWithNuvel::onPeriodicReport)),
        int32_t(delay), qor::message::dispatcher::once, nullptr, nullptr);
}

void AgentWithNuvel::cancelPeriodicReport()
{
    if (mPeriodicReportTimer != 0)
        qor::message_loop::cancel(mPeriodicReportTimer);
    mPeriodicReportTimer = 0;
}

void AgentWithNuvel::onPeriodicReport()
{
    mPeriodicReportTimer = 0;
    sendRegistered(relayExpires());
    schedulePeriodicReport();
}

void AgentWithNuvel::refreshFeature()
{
    if (mFirstUpdate) {
        if (mAgent.getContext().isInBackground())
            reportRegistrationState(qor::optional<bool>());
        mFirstUpdate = false;
    }
    if (mRelay && mReportedRegistered && qor::time::absolute_time::now() - mLastStateChange >= double(relayExpires()))
        onPeriodicReport();
}

void AgentWithNuvel::completeCurrentReport()
{
    // A caller hears once; the report's later answers renew the registration and tell nobody.
    if (!mCurrentReport)
        return;
    const qor::shared_ptr<ReportRegistrationStateData> report = std::move(mCurrentReport);
    mCurrentReport = {};
    ReportCompletion completion = std::move(report->completion);
    report->completion = {};
    AgentBase::raise(completion, CompletionInfo(CompletionInfo::NoData));
}

void AgentWithNuvel::onNuvelResult(const Softphone::Nuvel::Agent::NuvelRegResult& result)
{
    Logging::log(qor::formatted("onNuvelResult with result %{}\n", resultName(result.result)));
    const NuvelRegState state = NuvelRegState(result.state);
    if (state != mRelayState) {
        Logging::log(qor::formatted("onNuvelResult from %{} to %{}\n", nuvelRegStateName(mRelayState),
                                    nuvelRegStateName(state)));
        mRelayState = state;
        mLastStateChange = qor::time::absolute_time::now();
        if (!takesCallsByPush()) {
            Logging::log("onNuvelResult, push is off, ignored\n");
            completeCurrentReport();
            return;
        }
        if (AgentWithRegistration* registration = mAgent.getAgentWithRegistration())
            registration->onNuvelRegStateChanged();
    }
    if (result.result == RegResult::Success && result.missedCalls > 0 && mReportedRegistered) {
        Logging::log(qor::formatted("onNuvelResult, we have %{} missed calls, get some more\n", result.missedCalls));
        sendRegistered(relayExpires());
    } else {
        completeCurrentReport();
    }
}

bool AgentWithNuvel::pushTest(int32_t expires, PushTestCallback callback)
{
    if (!takesCallsByPush()) {
        postPushTestAnswer(std::move(callback), 1);
        return true;
    }
    updateNuvelAgent();
    if (mPushTokens.other.token.empty() && !mAgent.getAccount().usesLocalPushRelay()) {
        postPushTestAnswer(std::move(callback), 2);
        return true;
    }
    if (!mRelay)
        return false;
    mPushTestCallback = std::move(callback);
    return mRelay->pushTest(expires,
                            Softphone::Nuvel::Agent::PushTestCallback(this, &AgentWithNuvel::onPushTestResult));
}

void AgentWithNuvel::postPushTestAnswer(PushTestCallback callback, int32_t code)
{
    if (callback.empty())
        return;
    qor::message_loop::post(
        qor::make_fun_message(QOR_LOCATION, std::move(callback), qor::string(mAgent.getAccount().id), code), 0,
        qor::message::dispatcher::immediate, this, nullptr);
}

void AgentWithNuvel::onPushTestResult(const Softphone::Nuvel::Agent::NuvelPushTestResult& result)
{
    const int32_t code = result.result == RegResult::Success ? 0 : result.result == RegResult::Timeout ? 3 : 4;
    AgentBase::raise(mPushTestCallback, qor::string(mAgent.getAccount().id), code);
}

qor::auto_ptr<Softphone::Messaging::CancelableHandle>
AgentWithNuvel::reportPushTestOk(const qor::string& pushId,
                                 Softphone::Nuvel::Agent::PushTestReportCompletion completion)
{
    updateNuvelAgent();
    if (!mRelay)
        return {};
    return mRelay->reportPushTest(pushId, std::move(completion));
}

int32_t AgentWithNuvel::aboutToWantIncomingCall(const qor::string& callId)
{
    updateNuvelAgent();
    return mRelay ? mRelay->reportAboutToWantIncomingCall(callId) : 0;
}

namespace
{
bool parseTimestamp(qor::array_const_ref<char> text, int64_t& seconds)
{
    qor::array_const_ref<char> rest;
    return qor::parse_signed_decimal(seconds, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                                     text, &rest) &&
           rest.empty();
}

// The relay's domain text carries the port after a colon.
void splitDomain(const qor::string& domain, ::Sip::UriParts& uri)
{
    const qor::array_const_ref<char> text(domain);
    int32_t colon = text.size();
    while (colon > 0 && text[colon - 1] != ':')
        --colon;
    const bool port = colon > 1 && colon < text.size() &&
                      std::all_of(text.begin() + colon, text.end(), [](char c) { return c >= '0' && c <= '9'; });
    uri.domain = port ? qor::string(text.slice(0, colon - 1)) : domain;
    uri.domainPort = port ? qor::string(text.slice(colon)) : qor::string();
}
} // namespace

Softphone::EventHistory::EventPointer<Softphone::EventHistory::CallEvent> AgentWithNuvel::takePushedCall()
{
    Softphone::Nuvel::CallInfo record;
    if (!mRelay || !mRelay->takeFirstPushedCall(record))
        return {};
    return callEventOf(record);
}

Softphone::EventHistory::EventPointer<Softphone::EventHistory::CallEvent> AgentWithNuvel::takeMissedCall()
{
    Softphone::Nuvel::CallInfo record;
    if (!mRelay || !mRelay->takeFirstMissedCall(record))
        return {};
    return callEventOf(record);
}

Softphone::EventHistory::EventPointer<Softphone::EventHistory::CallEvent>
AgentWithNuvel::callEventOf(const Softphone::Nuvel::CallInfo& record) const
{
    ::Sip::UriParts uri;
    uri.scheme = qor::string("sip");
    uri.userName = record.userName;
    uri.userDisplayName = record.userDisplayName;
    splitDomain(record.domain, uri);
    Call::CallEventPointer event(
        Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call, Call::remoteUserOf(uri)));
    event->accountId = qor::string(mAgent.getAccount().id);
    event->direction = Softphone::EventHistory::Direction::incoming;
    event->sender = event->firstTransportUri();
    using Kind = Softphone::Nuvel::CallInfo::Kind;
    event->setCallResult(record.kind == Kind::Missed || record.kind == Kind::RejectedByDnd ? 2
                         : record.kind == Kind::AnsweredElsewhere                          ? 1024
                                                                                           : 0);
    event->attributes.setText("nuvelTimestamp", record.timestamp);
    event->attributes.setText("pushCallId", record.callId);
    int64_t seconds = 0;
    if (parseTimestamp(record.timestamp, seconds)) {
        const int64_t offset = mRelay->clockOffset();
        event->timestamp = double(seconds) - double(qor::time::unix_seconds_at_absolute_epoch) +
                           (offset == Softphone::Nuvel::Agent::clockOffsetUnknown ? 0.0 : double(offset));
    }
    return event;
}

AgentWithNuvel::PushedMessage AgentWithNuvel::takePushedMessage()
{
    PushedMessage out;
    Softphone::Nuvel::CallInfo message;
    if (!mRelay || !mRelay->takeFirstPushedTextMessage(message))
        return out;
    out.from = qor::dialable_address::parse(qor::formatted("%{}@%{}", message.userName, message.domain));
    out.displayName = std::move(message.userDisplayName);
    out.media = std::move(message.media);
    out.callId = std::move(message.callId);
    if (int64_t seconds = 0; parseTimestamp(message.timestamp, seconds))
        out.timestamp = seconds;
    return out;
}

int32_t AgentWithNuvel::pushedMessageCount() const noexcept
{
    return mRelay ? mRelay->pushedTextMessageCount() : 0;
}

void AgentWithNuvel::onPushedCalls()
{
    if (!mRelay)
        return;
    AgentBase::raise(pushedCallsHandler, qor::string(mAgent.getAccount().getSelector()));
    if (mRelay)
        arm(mRelay->pushedCallsNotice, this, &AgentWithNuvel::onPushedCalls);
}

void AgentWithNuvel::onPushedMessages()
{
    if (!mRelay)
        return;
    AgentBase::raise(pushedMessagesHandler, qor::string(mAgent.getAccount().getSelector()));
    if (mRelay)
        arm(mRelay->pushedTextMessagesNotice, this, &AgentWithNuvel::onPushedMessages);
}

void AgentWithNuvel::onMissedCalls()
{
    if (!mRelay)
        return;
    AgentBase::raise(missedCallsHandler, qor::string(mAgent.getAccount().getSelector()));
    if (mRelay)
        arm(mRelay->missedCallsNotice, this, &AgentWithNuvel::onMissedCalls);
}

void AgentWithNuvel::onClockOffsetChanged()
{
    if (!mRelay)
        return;
    AgentBase::raise(clockOffsetHandler, qor::string(mAgent.getAccount().getSelector()));
    if (mRelay)
        arm(mRelay->clockOffsetNotice, this, &AgentWithNuvel::onClockOffsetChanged);
}

void AgentWithNuvel::onRegistrarDone(bool)
{
    if (!mReportedRegistered)
        reportRegistrationState(qor::optional<bool>());
}

void AgentWithNuvel::onRelayMessage(const qor::string& text)
{
    if (mRelay)
        mRelay->relayMessageNotice = qor::auto_ptr<ErrorMsg>(
            new ErrorMsg(ErrorMsg::Handler(this, &AgentWithNuvel::onRelayMessage), QOR_LOCATION));
    const AgentBase::Notifications& notifications = mAgent.notifications();
    if (notifications.onRegistrationError.empty() || !mAgent.getAccount().pushDebug)
        return;
    qor::error error;
    error.domain = "AgentWithNuvel";
    error.code = 1;
    error.message = "NUVEL message";
    error.details = text;
    AgentBase::raise(notifications.onRegistrationError, mAgent.getId(), error);
}

void AgentWithNuvel::onNetworkChanged(Softphone::Network::Type type, const qor::network::interface_snapshot& interfaces)
{
    if (mRelay && !sameSnapshot(interfaces, mNetworkSnapshot) && type != Softphone::Network::Type::None)
        mRelay->setNetworkType(type);
    mNetworkSnapshot = interfaces;
}
} // namespace Registrator
