#include "Registrator/Registrator_AgentForPush.h"

#include "Account/Registrator_Account.h"
#include "Call/Call_RateCheck.h"
#include "Call/Call_Repository.h"
#include "Call/Call_Sip.h"
#include "EventHistory/EventHistory_Storage.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Registrator/Registrator_Agent.h"
#include "Registrator/Registrator_XmppAgent.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_exception.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_time_platform.h"
#include "net/qor_net_communicator2.h"
#include "rtp/Rtp_Settings.h"
#include "siphone/Siphone_Call_Sip.h"
#include "siphone/Siphone_Shared.h"
#include "siphone/Siphone_UserAgent.h"
#include "sipua/Sip_NonStandardHeaders.h"
#include "text/qor_xml_tree.h"

#include <algorithm>
#include <utility>

namespace Registrator
{
namespace
{
using view = qor::array_const_ref<char>;
using State = NuvelClientTransport::State;

// The relay's own tunnel.
class RelayTunnel final : public AgentForPush::Tunnel
{
public:
    explicit RelayTunnel(const Parameters& p)
        : mTransport(qor::make_shared<NuvelClientTransport>(*p.communicator, p.transport, p.tls ? 3 : 2, p.relay,
                                                            p.selector, p.userName, p.password, view()))
    {
    }
    ~RelayTunnel() override
    {
        mTransport->stopStateNotifications();
        mTransport->shutDown();
    }

    State state() const override { return mTransport->state(); }
    void setStateObserver(qor::callback<void()> observer) override
    {
        mTransport->setStateObserver(std::move(observer));
    }
    void stopStateNotifications() override { mTransport->stopStateNotifications(); }
    void wantIncomingCall() override { mTransport->wantIncomingCall(); }
    void shutDown() override { mTransport->shutDown(); }
    const qor::string& noIncomingCallBody() const override { return mTransport->noIncomingCallBody(); }
    qor::shared_ptr<qor::network::sip::layer::abstract_transport> sipTransport() const override { return mTransport; }

private:
    qor::shared_ptr<NuvelClientTransport> mTransport;
};

bool isDeadState(State state) noexcept
{
    return state == State::NoIncomingCall || state == State::TunnelLost || state == State::Error;
}

// The sorted id set without repeats.
void addOnce(qor::array<qor::string>& set, view id)
{
    auto* at = std::lower_bound(set.begin(), set.end(), id,
                                [](const qor::string& entry, view key) { return view::compare(entry, key) < 0; });
    if (at != set.end() && view(*at) == id)
        return;
    set.insert(int32_t(at - set.begin()), qor::string(id));
}
} // namespace

AgentForPush::Tunnel::~Tunnel() = default;

AgentForPush::TunnelFactory& AgentForPush::tunnelFactory()
{
    static TunnelFactory factory;
    return factory;
}

view AgentForPush::tunnelStateName(TunnelState state) noexcept
{
    return NuvelClientTransport::stateName(state);
}

AgentForPush::AgentForPush(view selector, view id, Softphone::Engine& context, AgentController* controller,
                           const Account& account, AgentWithPush* base)
    : AgentBase(kindForPush, id, context, controller, account),
      AgentWithPush(static_cast<AgentBase&>(*this), context, base),
      mSelector(selector),
      mBaseAccountId(account.id),
      mExtraHeaders(qor::make_shared<Sip::NonStandardHeaders>())
{
    resetNuvelTransport();
    setSettingsChangedListener(this, SettingsChangedListener(this, &AgentForPush::logUserAgentSettings));
    setNetworkChangedListener(this, NetworkChangedListener(this, &AgentForPush::networkParametersChanged));
}

AgentForPush::AgentForPush(view id, Softphone::Engine& context, AgentController* controller, const Account& account)
    : AgentBase(kindForPush, id, context, controller, account),
      AgentWithPush(static_cast<AgentBase&>(*this), context, nullptr),
      mSelector(account.getSelector()),
      mBaseAccountId(account.id),
      mExtraHeaders(qor::make_shared<Sip::NonStandardHeaders>())
{
}

AgentForPush::~AgentForPush()
{
    cancelPosted();
    removeSettingsChangedListener(this);
    removeNetworkChangedListener(this);
    if (mTransport)
        mTransport->stopStateNotifications();
    mExtraHeaders.reset();
    mOutgoingCalls.clear();
    mSiphone.reset();
    mTransport.reset();
}

void AgentForPush::closeTransport()
{
    if (!mTransport)
        return;
    mTransport->stopStateNotifications();
    mTransport->shutDown();
    mTransport.reset();
}

void AgentForPush::armStateObserver()
{
    if (mTransport)
        mTransport->setStateObserver(qor::callback<void()>(this, &AgentForPush::onStateChanged));
}

void AgentForPush::resetNuvelTransport()
{
    closeTransport();
    qor::auto_ptr<Rtp::Settings> rtp(new Rtp::Settings);
    qor::auto_ptr<Sip::Settings> sip = mAccount->makeSipSettings(rtp.get());
    sip->accountId = mBaseAccountId;
    // The relay reaches the proxy; the tunnel stands for the datagram link to it.
    for (int32_t i = 0; i < sip->routeSet.size(); ++i) {
        if (!Sip::RouteSet::isOutboundProxy(sip->routeSet, i))
            continue;
        qor::network::address address;
        qor::string transport;
        uint16_t flags = 0;
        Sip::RouteSet::read(sip->routeSet, i, address, transport, flags);
        Sip::RouteSet::fill(sip->routeSet, i, address, "udp", flags);
    }
    const bool tls = mAccount->pushRelayTransport() == view("tls");
    if (tls)
        sip->optional.enableSdesOverUnencryptedChannel = true;

    Tunnel::Parameters parameters;
    parameters.communicator = &mContext->getAgentContext();
    parameters.tls = tls;
    parameters.relay = mAccount->pushRelayTunnelAddress();
    parameters.selector = mSelector;
    parameters.userName = mAccount->pushRelayUsername();
    parameters.password = mAccount->pushRelayPassword();
    if (!tls && mAccount->passwordForNuvel.empty() && !mAccount->password.empty())
        if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
            log.message("AgentForPush: the account's SIP password answers the relay over a plain TCP tunnel")
                .attribute("Relay", parameters.relay.text());
    try {
        TunnelFactory& factory = tunnelFactory();
        if (!factory.empty())
            mTransport = factory(parameters);
        else if (parameters.communicator)
            mTransport = qor::auto_ptr<Tunnel>(new RelayTunnel(parameters));
    } catch (const qor::exception&) {
        mTransport.reset();
    }
    if (!mTransport) {
        logPush("AgentForPush::resetNuvelTransport - no transport");
        return;
    }
    logPush(qor::formatted("AgentForPush::resetNuvelTransport - after constructor, transport in state: %{}, addr: %{}",
                           tunnelStateName(mTransport->state()), parameters.relay.text()));

    qor::auto_ptr<Siphone::UserAgent<Siphone::Sip>> previous = std::move(mSiphone);
    if (Siphone::Shared* phones = mContext->getPhoneEnvironment()) {
        Siphone::SipUserAgentSettings settings;
        settings.sip = std::move(sip);
        settings.rtp = std::move(rtp);
        try {
            mSiphone = qor::auto_ptr<Siphone::UserAgent<Siphone::Sip>>(
                new Siphone::UserAgent<Siphone::Sip>(*phones, mTransport->sipTransport(), std::move(settings), view()));
        } catch (const qor::exception&) {
            mSiphone.reset();
        }
    }
    previous.reset();
    subscribeForIncomingEvents();
    if (mSiphone)
        mSiphone->setNonStandardHeaders(mExtraHeaders);
    armStateObserver();
    const PreferenceKeys::Keys* keys = mContext->getPreferenceKeys();
    if (mSiphone && keys && keys->sipTrafficLogging.get())
        mSiphone->logSettings();
}

void AgentForPush::subscribeForIncomingEvents()
{
    if (!mSiphone) {
        logPush("AgentForPush::subscribeForIncomingEvents - mSiphone null!");
        return;
    }
    subscribeForIncomingSipCall();
    subscribeForIncomingSipMessage();
}

void AgentForPush::onStateChanged()
{
    if (!mTransport)
        return;
    const State state = mTransport->state();
    logPush(qor::formatted("AgentForPush::onStateChanged, curState=%{}%{}", tunnelStateName(state), dump()));
    armStateObserver();
    switch (state) {
    case State::Initializing:
        mInitializedAt = 0;
        mErrorSince = 0;
        break;
    case State::Ready:
        if (mInitializedAt != 0)
            break;
        logPush("AgentForPush::onStateChanged, got into Ready state without Initialized, call wantIncomingCall");
        [[fallthrough]];
    case State::Initialized:
        mInitializedAt = unixNow();
        subscribeForIncomingEvents();
        mTransport->wantIncomingCall();
        break;
    case State::WantIncomingCall:
        break;
    case State::NoIncomingCall: {
        handleNoIncomingCall(mTransport->noIncomingCallBody());
        // What was delivered stays counted.
        PushedMessageRepository& messages = pushedMessages();
        for (const auto& entry : messages.requests().records())
            entry.value->info.delivered = true;
        messages.setCollecting(false);
        break;
    }
    case State::TunnelLost:
        qor::message_loop::post(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &AgentForPush::periodicCheck)), 0,
            qor::message::dispatcher::immediate, postOwner(), nullptr);
        break;
    case State::Error:
        if (mErrorSince == 0)
            mErrorSince = unixNow();
        break;
    }
    raise(mNotifications.onRegistrationStateChanged, mId);
}

bool AgentForPush::handleNoIncomingCall(view body)
{
    if (body.empty())
        return false;
    qor::xml::tree root;
    if (!root.parse(body) || !(view(root.name) == view("Body")))
        return false;
    qor::array<qor::string> missedIds;
    qor::array<qor::string> elsewhereIds;
    bool anyReason = false;
    const int32_t list = root.children.find_next("IncomingCalls", -1);
    if (list >= 0) {
        for (const qor::xml::tree& call : root.children[list].children) {
            const view reason = call.attributes.get("MissedReason").value;
            const view callId = call.attributes.get("CallId").value;
            anyReason = anyReason || !reason.empty();
            addOnce(reason == view("AnsweredElsewhere") ? elsewhereIds : missedIds, callId);
        }
    }
    if (anyReason) {
        cancelReportedCalls(missedIds, missed);
        cancelReportedCalls(elsewhereIds, answeredElsewhere);
    } else {
        resolveReportedCalls(missedIds);
    }
    return true;
}

void AgentForPush::pokeNuvelTransport()
{
    if (!mTransport) {
        resetNuvelTransport();
        logPush("AgentForPush::pokeNuvelTransport - resetting");
        return;
    }
    const State state = mTransport->state();
    logPush(qor::formatted("AgentForPush::pokeNuvelTransport - state %{}", tunnelStateName(state)));
    if (state == State::Ready) {
        if (activeCallCount() > 0) {
            logPush("AgentForPush::pokeNuvelTransport - skip, has call");
            return;
        }
        logPush("AgentForPush::pokeNuvelTransport - poking, no call");
        resetNuvelTransport();
    } else if (isDeadState(state)) {
        logPush("AgentForPush::pokeNuvelTransport - poking");
        resetNuvelTransport();
    }
}

bool AgentForPush::collectPendingCall(const CallPush& payload, view media, view displayName, view pushId)
{
    const bool collected = AgentWithPush::collectPendingCall(payload, media, displayName, pushId);
    if (collected)
        pokeNuvelTransport();
    return collected;
}

qor::auto_ptr<AgentWithPush::CollectMessagesHandle>
AgentForPush::collectPendingMessages(CollectMessagesCompletion completion)
{
    qor::auto_ptr<CollectMessagesHandle> handle = AgentWithPush::collectPendingMessages(std::move(completion));
    if (handle)
        pokeNuvelTransport();
    return handle;
}

void AgentForPush::refresh()
{
    logPush(qor::formatted("AgentForPush::updateAccount, transport %{x}, state: %{}, baseAccountId: %{}, agentId: %{}",
                           uint64_t(reinterpret_cast<uintptr_t>(mTransport.get())),
                           mTransport ? tunnelStateName(mTransport->state()) : view("N/A"), mBaseAccountId,
                           mAccount->id));
    if (mAccount->incomingCallsMode == Softphone::IncomingCallsMode::off) {
        logPush("AgentForPush shutting down");
        closeTransport();
        mSiphone.reset();
        return;
    }
    if (!mTransport) {
        resetNuvelTransport();
        return;
    }
    switch (mTransport->state()) {
    case State::Initialized:
    case State::WantIncomingCall: {
        const int64_t diff = mInitializedAt == 0 ? 0 : unixNow() - mInitializedAt;
        logPush(qor::formatted("AgentForPush::updateAccount, state=Initialized or WantIC, diff=%{}", diff));
        if (diff > initializedResetSeconds)
            resetNuvelTransport();
        break;
    }
    case State::Ready: {
        const int32_t calls = activeCallCount();
        logPush(qor::formatted("AgentForPush::updateAccount, state=Ready, activeCall=%{}", calls > 0 ? 1 : 0));
        if (calls == 0)
            resetNuvelTransport();
        break;
    }
    case State::NoIncomingCall:
    case State::TunnelLost:
    case State::Error:
        resetNuvelTransport();
        break;
    default:
        break;
    }
}

void AgentForPush::periodicCheck()
{
    AgentBase::periodicCheck();
    bool dead = !mTransport;
    if (mTransport) {
        const State state = mTransport->state();
        const int64_t since = mErrorSince == 0 ? 0 : mErrorSince;
        dead = (state == State::Error && unixNow() - since > mAccount->nuvelTransportErrorTimeout) ||
               (state == State::TunnelLost && mAccount->nuvelFailCallsOnTunnelLost);
    }
    if (dead) {
        failCalls();
        if (Call::Repository* repository = mContext->getCallRepository())
            for (const CallEventPointer& event : mOutgoingCalls)
                if (Call::Base* call = repository->find(*event); call && Call::Repository::hasLiveCall(*call))
                    call->hangup("tunnel lost");
    }
    purgeNuvelMessages();
    const PushedMessageRepository& messages = pushedMessages();
    if (mTransport && mTransport->state() == State::Ready && messages.collecting &&
        unixNow() - messages.collectingSince > pingAfterSeconds)
        mTransport->wantIncomingCall();
}

bool AgentForPush::isReadyToDie()
{
    if (!mTransport) {
        logPush("AgentForPush::isReadyToDie: YES, no transport");
        return true;
    }
    if (mSiphone) {
        if (const int32_t pending = mSiphone->unfinishedClientTransactionCount(); pending > 0) {
            logPush(qor::formatted("AgentForPush::isReadyToDie: there are still %{d} pending client transactions",
                                   pending));
            return false;
        }
    }
    const int32_t calls = activeCallCount();
    const int32_t pushed = openCallCount();
    const bool collecting = pushedMessages().collecting;
    const bool result = calls == 0 && pushed == 0 && !collecting;
    logPush(
        qor::formatted("AgentForPush::isReadyToDie: %{d}: active pushed calls %{d}, active calls %{d}, messages %{d}",
                       result ? 1 : 0, pushed, calls, collecting ? 1 : 0));
    return result;
}

AgentState AgentForPush::getCurrentState() const
{
    return activeCallCount() > 0 || openCallCount() > 0 || pushedMessages().collecting ? AgentState::Registered
                                                                                       : AgentState::NotRegistered;
}

qor::auto_ptr<Call::Base> AgentForPush::readIncomingCall()
{
    checkThread("Registrator::AgentForPush::readIncomingCall");
    qor::auto_ptr<Call::SipPushed> call = AgentWithPush::readIncomingCall();
    if (!call)
        return {};
    call->event()->attributes.setText("nuvelCall", "1");
    return qor::auto_ptr<Call::Base>(call.release());
}

int32_t AgentForPush::activeCallCount() const
{
    Call::Repository* repository = mContext->getCallRepository();
    if (!repository)
        return 0;
    int32_t count = 0;
    for (int32_t group = 0; group < repository->groupCount(); ++group) {
        for (int32_t i = 0; i < repository->callCount(group); ++i) {
            Call::Base* call = repository->callAt(group, i);
            const Softphone::EventHistory::CallEvent* event = call ? call->event().get() : nullptr;
            if (!event)
                continue;
            const bool tunnelCall = event->attributes.text("nuvelCall") == view("1");
            if (tunnelCall && call->accountId() == mBaseAccountId && Call::Repository::hasLiveCall(*call))
                ++count;
        }
    }
    return count;
}

qor::auto_ptr<Call::Base> AgentForPush::makeCall(CallEventPointer event, const Call::DesiredMedia& media)
{
    checkThread("Registrator::AgentForPush::makeCall");
    if (!event || !mAccount->outgoingCallsThroughNuvel || !mSiphone)
        return {};
    Softphone::EventHistory::CallEvent& call = *event;
    const Agent::DialTarget dialled = Agent::dialTargetOf(*this, call);
    qor::auto_ptr<Sip::UriParts> uri = Agent::parseDialTarget(*mSiphone, getUriScheme(), dialled.text);
    if (!uri || uri->userName.empty())
        return {};
    Agent::markDialTarget(dialled, *uri, call);
    qor::auto_ptr<Call::Base> out = Agent::refusedUnencrypted(*this, event);
    if (out)
        return out;
    try {
        out = qor::auto_ptr<Call::Base>(new Call::Sip(
            mSiphone->makeCall(std::move(*uri), Rtp::HoldState::Active, media.mask(), Agent::safeCustomHeaders(call)),
            event, mContext->getEventHistoryStorage()));
    } catch (const qor::exception&) {
        return {};
    }
    call.attributes.setText("nuvelCall", "1");
    mOutgoingCalls.push_back(event);
    if (!dialled.postDial.empty())
        out->setPostDialDigits(dialled.postDial);
    if (Call::CallWithRateCheck* rateCheck = out->rateCheck())
        rateCheck->checkRate(*mAccount, *out->event());
    return out;
}

qor::auto_ptr<Sip::UriParts> AgentForPush::targetToUri(const qor::dialable_address& target)
{
    if (!mSiphone)
        return {};
    return Agent::parseDialTarget(*mSiphone, getUriScheme(), rewriteDialTarget(target));
}

qor::auto_ptr<Softphone::Messaging::CancelableHandle>
AgentForPush::fetchMessages(Softphone::Messaging::IncomingTransport::Base::FetchCompletion)
{
    return {};
}

void AgentForPush::addExtraHeader(view method, view responseClass, view name, view value)
{
    Agent::setHeaderIn(*mExtraHeaders, method, responseClass, name, value);
}

void AgentForPush::removeExtraHeader(view method, view responseClass, view name)
{
    Agent::removeHeaderIn(*mExtraHeaders, method, responseClass, name);
}

void AgentForPush::networkParametersChanged(Softphone::Network::Type type,
                                            const qor::network::interface_snapshot& interfaces)
{
    logPush(qor::formatted("AgentForPush::networkParametersChanged, state=%{}", stateName(getCurrentState())));
    if (!mSiphone || type == Softphone::Network::Type::None)
        return;
    const PreferenceKeys::Keys* keys = mContext->getPreferenceKeys();
    const int32_t strategy = keys ? XmppAgent::resetStrategy(keys->networkChangeResetStrategy.get()) : 2;
    mSiphone->networkParametersChanged(qor::network::interface_snapshot(interfaces), strategy);
}

void AgentForPush::logUserAgentSettings()
{
    const PreferenceKeys::Keys* keys = mContext->getPreferenceKeys();
    if (mSiphone && keys && keys->sipTrafficLogging.isChanged() && keys->sipTrafficLogging.get())
        mSiphone->logSettings();
}
} // namespace Registrator
