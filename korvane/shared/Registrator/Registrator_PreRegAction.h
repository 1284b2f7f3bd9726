// Steps an account's registration waits for before its REGISTER goes out, and that may veto it: the location
// wait, and the collection that runs several as one.
#pragma once

#include "Softphone/Softphone_Network.h"
#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_optional.h"
#include "core/qor_time_platform.h"

#include <cstdint>

namespace Softphone
{
class Engine;
}

namespace Registrator
{
struct Account;
class AgentBase;

namespace PreRegAction
{
// The global "regLocationPolicy" values that change what happens.
inline constexpr const char* locationPolicyNone = "none";
inline constexpr const char* locationPolicyRequired = "required";

// The global "regLocationPolicy" text ("none" without a catalogue) and "regLocationPolicyIntervalSeconds"
// (0 unless a whole number).
qor::stable_string locationPolicy(Softphone::Engine& context);
int64_t locationIntervalSeconds(Softphone::Engine& context);

// One action a registration waits for. The completion always comes later from a posted message, never from within
// triggerNow; after cancel it does not come at all. Runs on the engine's loop thread; the registration part of the
// account's agent owns it.
class Agent
{
public:
    using Completion = qor::callback<void(Agent* action, bool succeeded)>;

    Agent() = default;
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;
    virtual ~Agent();

    virtual void setId(int32_t id) { mId = id; }
    virtual int32_t getId() const { return mId; }
    // Not owned; the agent outlives the action.
    virtual void setAgent(AgentBase* agent) { mAgent = agent; }
    virtual bool triggerNow(Completion completion) = 0;
    virtual void cancel() = 0;

protected:
    // Posts the report to the completion set by then, in place of one still waiting.
    void postCompletion(bool succeeded);
    void cancelCompletion() noexcept;
    // No report from now on.
    void dropCompletion() noexcept;

    AgentBase* mAgent = nullptr;
    int32_t mId = -1;
    Completion mCompletion;

private:
    void complete(bool succeeded);

    uint32_t mPendingCompletion = 0;
};

// Waits for a location fix and hands it to the agent. Under "required" only a valid fix succeeds; under the other
// policies any notification, or none within the timeout, succeeds. Owned like every action.
class WaitForLocation final : public Agent
{
public:
    static constexpr int32_t timeoutMilliseconds = 15000;
    static constexpr int32_t checkMilliseconds = 1000;

    explicit WaitForLocation(Softphone::Engine& context);
    ~WaitForLocation() override;

    // Null under the policy "none"; the account does not matter.
    static qor::auto_ptr<Agent> create(Softphone::Engine& context, const Account& account);
    // Reads the policy of the living context.
    static bool isNeeded(const Account& account);
    bool isLocationRequired() const;

    bool triggerNow(Completion completion) override;
    // Only the completion is dropped: the check and the subscription run on, and a later fix still reaches the
    // agent.
    void cancel() override;

private:
    void onLocation(const qor::optional<Softphone::Location>& location);
    void checkProgress();
    void finish(const qor::optional<Softphone::Location>& location);

    Softphone::Engine& mContext;
    qor::time::stopwatch mStopwatch;
    int32_t mTimeout = timeoutMilliseconds;
};

// Several actions run together, reporting once, after the last, whether all succeeded. Owned like every action, and
// owns its actions.
class AgentCollection final : public Agent
{
public:
    // Takes the actions over and empties the array; the one at position i gets the key i.
    explicit AgentCollection(qor::array<qor::auto_ptr<Agent>>& actions);
    ~AgentCollection() override;

    void setAgent(AgentBase* agent) override;
    // Gives each action its key as id, then starts it; the AND of their answers.
    bool triggerNow(Completion completion) override;
    void cancel() override;

    // The actions still running.
    int32_t size() const noexcept { return mActions.size(); }

private:
    void onActionComplete(Agent* action, bool succeeded);

    qor::array_map<int32_t, qor::auto_ptr<Agent>> mActions;
    bool mAllSucceeded = true;
};
} // namespace PreRegAction
} // namespace Registrator
