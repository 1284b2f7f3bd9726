#include "Registrator/Registrator_AgentWithRegistration.h"

#include "Account/Registrator_Account.h"
#include "Logging/Logging_Facility.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_AgentWithNuvel.h"
#include "Registrator/Registrator_PreRegAction.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_LocationEngine.h"
#include "core/qor_format.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_time.h"

#include <utility>

namespace Registrator
{
namespace
{
// 500 ms times 1.5 to the power of the retry, truncated to whole milliseconds where used.
constexpr double aboutToRegisterRetryDelays[AgentWithRegistration::aboutToRegisterRetryCount] = {
    500, 750, 1125, 1687.5, 2531.25, 3796.875, 5695.3125, 8542.96875};

int32_t flag(bool on) noexcept
{
    return on ? 1 : 0;
}

bool takesCallsByPush(const Account& account) noexcept
{
    return account.incomingCallsMode == Softphone::IncomingCallsMode::push ||
           account.incomingCallsMode == Softphone::IncomingCallsMode::localPush;
}
} // namespace

static_assert(sizeof(AgentWithRegistration::reconnectDelays) / sizeof(int32_t) ==
              AgentWithRegistration::reconnectDelayCount);

AgentWithRegistration::AgentWithRegistration(AgentBase& agent) : mAgent(agent)
{
    mAgent.setAccountChangedListener(this,
                                     AgentBase::AccountChangedListener(this, &AgentWithRegistration::accountChanged));
}

AgentWithRegistration::~AgentWithRegistration()
{
    mAgent.removeAccountChangedListener(this);
    qor::message_loop::cancel_all_for(this);
    // Posted without owner: an agent class that never unregistered still leaves no timer behind.
    cancelReconnectTimer();
    mShouldRegister = false;
    mAgent.getContext().getLocationEngine().unsubscribeFromLocationChanges(this);
    mPreRegActions.reset();
}

void AgentWithRegistration::refreshFeature()
{
    Softphone::Engine& context = mAgent.getContext();
    AgentController* controller = mAgent.getController();
    const bool decision = controller && controller->canRegister(mAgent.getAccount());
    const bool background = context.isInBackground();
    const int32_t appState = background ? 2 : 1;

    Softphone::LocationEngine& location = context.getLocationEngine();
    if (decision && PreRegAction::locationPolicy(context) != PreRegAction::locationPolicyNone)
        location.subscribeForLocationChanges(
            this, {PreRegAction::locationIntervalSeconds(context),
                   Softphone::LocationEngine::Listener(this, &AgentWithRegistration::onLocationUpdate)});
    else
        location.unsubscribeFromLocationChanges(this);

    if (decision != mShouldRegister || appState != mLastAppState || mDecisionStale) {
        mLastAppState = appState;
        mShouldRegister = decision;
        Logging::log(qor::formatted("account %{} %{} register, bg=%{}, active=%{}, keepAwake=%{}\n",
                                    mAgent.getAccount().title, decision ? "WILL" : "won't", flag(background),
                                    flag(context.isActive()), flag(isKeepAwake())));
        if (decision)
            reregister();
        else
            unregister();
    } else if (decision && ((isKeepAwake() && background) || mAgent.getCurrentState() == AgentState::Error)) {
        reregister();
    }
    mDecisionStale = false;
}

void AgentWithRegistration::reregister()
{
    Logging::log("AgentWithRegistration::reregister()\n");
    if (!mShouldRegister)
        return;
    mLastReregisterTime = qor::time::absolute_time::now();
    mPreRegActionFailed = false;
    mPreRegActions.reset();

    Softphone::Engine& context = mAgent.getContext();
    qor::array<qor::auto_ptr<PreRegAction::Agent>> actions;
    for (const Softphone::Engine::PreRegActionFactories::Registration* entry :
         Softphone::Engine::getPreRegActionFactories().entries()) {
        if (!entry->create)
            continue;
        qor::auto_ptr<PreRegAction::Agent> action = entry->create(context, mAgent.getAccount());
        if (action)
            actions.push_back(std::move(action));
    }
    if (!actions.empty()) {
        mPreRegActions = qor::auto_ptr<PreRegAction::AgentCollection>(new PreRegAction::AgentCollection(actions));
        mPreRegActions->setAgent(&mAgent);
        mPreRegActions->triggerNow(
            PreRegAction::Agent::Completion(this, &AgentWithRegistration::onPreRegActionComplete));
    }
    if (AgentWithNuvel* nuvel = mAgent.getAgentWithNuvel())
        nuvel->aboutToRegister();
    attemptRegister();
}

void AgentWithRegistration::attemptRegister()
{
    if (mPreRegActions)
        return;
    if (takesCallsByPush(mAgent.getAccount()) && mAgent.getCurrentState() == AgentState::PushHandshake) {
        Logging::log("AgentWithRegistration::attemptRegister, SKIP - push handshake\n");
        return;
    }
    Logging::log("AgentWithRegistration::attemptRegister() - reregister\n");
    doRegister();
}

void AgentWithRegistration::onPreRegActionComplete(PreRegAction::Agent*, bool succeeded)
{
    Logging::log("Agent:\nPre-reg action complete\n");
    // Runs from the collection's own posted message, which touches nothing after this returns.
    mPreRegActions.reset();
    mPreRegActionFailed = !succeeded;
    if (succeeded)
        attemptRegister();
    postStateChanged();
}

bool AgentWithRegistration::scheduleReconnect()
{
    const int32_t delay = reconnectDelays[mReconnectIndex];
    if (mReconnectIndex < reconnectDelayCount - 1)
        ++mReconnectIndex;
    Logging::log(qor::formatted("AgentWithRegistration::scheduling reconnect with timeout of %{} ms\n", delay));
    if (mReconnectTimer != 0)
        return false;
    mReconnectTimer = qor::message_loop::post(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &AgentWithRegistration::onReconnectTimer)),
        delay, qor::message::dispatcher::once, nullptr, nullptr);
    return mReconnectTimer != 0;
}

void AgentWithRegistration::onReconnectTimer()
{
    mReconnectTimer = 0;
    reregister();
}

bool AgentWithRegistration::cancelReconnect()
{
    mReconnectIndex = 0;
    if (mReconnectTimer == 0)
        return false;
    Logging::log("AgentWithRegistration::canceling reconnect\n");
    cancelReconnectTimer();
    return true;
}

void AgentWithRegistration::cancelReconnectTimer()
{
    if (mReconnectTimer != 0)
        qor::message_loop::cancel(mReconnectTimer);
    mReconnectTimer = 0;
}

bool AgentWithRegistration::unregister()
{
    cancelReconnect();
    if (AgentWithNuvel* nuvel = mAgent.getAgentWithNuvel())
        nuvel->accountWillUnregister();
    const bool pending = doUnregister();
    if (!pending)
        postStateChanged();
    return pending;
}

void AgentWithRegistration::onNuvelRegStateChanged()
{
    const AgentWithNuvel* nuvel = mAgent.getAgentWithNuvel();
    const NuvelRegState relay = nuvel ? nuvel->relayState() : NuvelRegState::None;
    const AgentState state = mAgent.getCurrentState();
    if (relay == NuvelRegState::NuvelPossiblyRegistered) {
        if (state == AgentState::Registered) {
            mAboutToRegisterRetryIndex = 0;
            mAgent.refresh();
        } else if (state == AgentState::PushHandshake && mShouldRegister) {
            const int32_t delay = int32_t(aboutToRegisterRetryDelays[mAboutToRegisterRetryIndex]);
            if (mAboutToRegisterRetryIndex < aboutToRegisterRetryCount - 1)
                ++mAboutToRegisterRetryIndex;
            qor::message_loop::post(
                qor::make_fun_message(QOR_LOCATION,
                                      qor::callback<void()>(this, &AgentWithRegistration::aboutToRegisterAgain)),
                delay, qor::message::dispatcher::once, this, nullptr);
        }
    } else if (relay == NuvelRegState::NuvelNotRegistered) {
        mAboutToRegisterRetryIndex = 0;
        if (mShouldRegister && state != AgentState::Registering)
            attemptRegister();
    }
    postStateChanged();
}

void AgentWithRegistration::aboutToRegisterAgain()
{
    if (AgentWithNuvel* nuvel = mAgent.getAgentWithNuvel())
        nuvel->aboutToRegister();
}

void AgentWithRegistration::onLocationUpdate(const qor::optional<Softphone::Location>& location)
{
    if (!Softphone::isValidLocation(location))
        return;
    const bool hadLocation = Softphone::isValidLocation(mAgent.getLocation());
    mAgent.setLocation(location);
    Softphone::Engine& context = mAgent.getContext();
    if (PreRegAction::locationPolicy(context) == PreRegAction::locationPolicyNone)
        return;
    if (hadLocation || !mShouldRegister)
        return;
    const AgentState state = mAgent.getCurrentState();
    if (!isKeepAwake() && (state == AgentState::Registered || state == AgentState::Registering))
        return;
    Logging::log(qor::formatted("account %{} got valid location and WILL register, bg=%{}, active=%{}, keepAwake=%{}\n",
                                mAgent.getAccount().title, flag(context.isInBackground()), flag(context.isActive()),
                                flag(isKeepAwake())));
    reregister();
}

void AgentWithRegistration::accountChanged(const Account*, const Account&, bool unchanged)
{
    mDecisionStale = !unchanged;
}

void AgentWithRegistration::postStateChanged()
{
    qor::message_loop::post(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &AgentWithRegistration::notifyStateChanged)), 0,
        qor::message::dispatcher::immediate, this, nullptr);
}

void AgentWithRegistration::notifyStateChanged()
{
    AgentBase::raise(mAgent.notifications().onRegistrationStateChanged, mAgent.getId());
}

bool AgentWithRegistration::isKeepAwake() const
{
    return mAgent.getAccount().incomingCallsMode == Softphone::IncomingCallsMode::keepAwake;
}
} // namespace Registrator
