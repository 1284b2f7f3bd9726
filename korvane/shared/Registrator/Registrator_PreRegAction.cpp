#include "Registrator/Registrator_PreRegAction.h"

#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_LocationEngine.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_number_text.h"

#include <limits>
#include <utility>

namespace Registrator::PreRegAction
{
qor::stable_string locationPolicy(Softphone::Engine& context)
{
    const PreferenceKeys::Keys* keys = context.getPreferenceKeys();
    return keys ? keys->regLocationPolicy.getString() : qor::stable_string::intern(locationPolicyNone);
}

int64_t locationIntervalSeconds(Softphone::Engine& context)
{
    const PreferenceKeys::Keys* keys = context.getPreferenceKeys();
    if (!keys)
        return 0;
    int64_t value = 0;
    qor::array_const_ref<char> rest;
    if (!qor::parse_signed_decimal(value, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                                   keys->regLocationPolicyIntervalSeconds.getString(), &rest) ||
        !rest.empty())
        return 0;
    return value;
}

Agent::~Agent()
{
    dropCompletion();
}

void Agent::postCompletion(bool succeeded)
{
    if (mCompletion.empty())
        return;
    cancelCompletion();
    // Without owner: the id is kept and cancelled instead.
    mPendingCompletion = qor::message_loop::post(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void(bool)>(this, &Agent::complete), succeeded), 0,
        qor::message::dispatcher::immediate, nullptr, nullptr);
}

void Agent::complete(bool succeeded)
{
    mPendingCompletion = 0;
    if (mCompletion.empty())
        return;
    // The completion may delete this action.
    const Completion completion = mCompletion;
    completion(this, succeeded);
}

void Agent::cancelCompletion() noexcept
{
    if (mPendingCompletion != 0)
        qor::message_loop::cancel(mPendingCompletion);
    mPendingCompletion = 0;
}

void Agent::dropCompletion() noexcept
{
    cancelCompletion();
    mCompletion = nullptr;
}

WaitForLocation::WaitForLocation(Softphone::Engine& context) : mContext(context) {}

WaitForLocation::~WaitForLocation()
{
    qor::message_loop::cancel_all_for(this);
    mContext.getLocationEngine().unsubscribeFromLocationChanges(this);
}

qor::auto_ptr<Agent> WaitForLocation::create(Softphone::Engine& context, const Account&)
{
    if (locationPolicy(context) == locationPolicyNone)
        return {};
    return qor::auto_ptr<Agent>(new WaitForLocation(context));
}

bool WaitForLocation::isNeeded(const Account&)
{
    Softphone::Engine* context = Softphone::Engine::current();
    return context && locationPolicy(*context) != locationPolicyNone;
}

bool WaitForLocation::isLocationRequired() const
{
    return locationPolicy(mContext) == locationPolicyRequired;
}

bool WaitForLocation::triggerNow(Completion completion)
{
    mCompletion = std::move(completion);
    qor::message_loop::cancel_all_for(this);
    // A result of the run before is not this run's.
    cancelCompletion();
    qor::message_loop::post(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &WaitForLocation::checkProgress)),
        checkMilliseconds, qor::message::dispatcher::repeating, this, nullptr);
    mStopwatch.start();
    mContext.getLocationEngine().subscribeForLocationChanges(
        this,
        {locationIntervalSeconds(mContext), Softphone::LocationEngine::Listener(this, &WaitForLocation::onLocation)});
    return true;
}

void WaitForLocation::cancel()
{
    dropCompletion();
}

void WaitForLocation::onLocation(const qor::optional<Softphone::Location>& location)
{
    // An empty notification under "required" leaves the wait running; a fix out of range ends it.
    if (!isLocationRequired() || location.has_value())
        finish(location);
}

void WaitForLocation::checkProgress()
{
    // Read at full width: a sleep of weeks inside the wait must not overflow the reading.
    const int64_t elapsed = mStopwatch.elapsed_ms();
    const qor::optional<Softphone::Location> last = mContext.getLocationEngine().location();
    if (Softphone::isValidLocation(last) || elapsed >= mTimeout)
        finish(last);
}

void WaitForLocation::finish(const qor::optional<Softphone::Location>& location)
{
    // The listener may hand over its own argument: keep a copy before unsubscribing.
    const qor::optional<Softphone::Location> fix = location;
    qor::message_loop::cancel_all_for(this);
    mStopwatch.reset();
    mContext.getLocationEngine().unsubscribeFromLocationChanges(this);
    bool succeeded = true;
    if (Softphone::isValidLocation(fix)) {
        if (mAgent)
            mAgent->setLocation(fix);
    } else {
        if (mAgent)
            mAgent->setLocation({});
        succeeded = !isLocationRequired();
    }
    postCompletion(succeeded);
}

AgentCollection::AgentCollection(qor::array<qor::auto_ptr<Agent>>& actions)
{
    mActions.reserve(actions.size());
    for (int32_t i = 0; i < actions.size(); ++i)
        mActions.set(i, std::move(actions[i]));
    actions.clear();
}

AgentCollection::~AgentCollection()
{
    cancel();
    mActions.clear();
}

void AgentCollection::setAgent(AgentBase* agent)
{
    Agent::setAgent(agent);
    for (auto& entry : mActions)
        entry.value->setAgent(agent);
}

bool AgentCollection::triggerNow(Completion completion)
{
    mCompletion = std::move(completion);
    mAllSucceeded = true;
    bool started = true;
    // By index, as a child never reports from within its own start.
    for (int32_t i = 0; i < mActions.size(); ++i) {
        Agent& action = *mActions.at(i).value;
        action.setId(mActions.at(i).key);
        started = action.triggerNow(Completion(this, &AgentCollection::onActionComplete)) && started;
    }
    return started;
}

void AgentCollection::cancel()
{
    dropCompletion();
    for (auto& entry : mActions)
        entry.value->cancel();
}

void AgentCollection::onActionComplete(Agent* action, bool succeeded)
{
    mAllSucceeded = mAllSucceeded && succeeded;
    const int32_t index = mActions.find_index(action->getId());
    if (index >= 0)
        mActions.erase(index);
    if (mActions.empty())
        postCompletion(mAllSucceeded);
}
} // namespace Registrator::PreRegAction
