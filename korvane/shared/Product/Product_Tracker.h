// The product's usage trackers, which follow the agent of the active account.
#pragma once

#include "core/qor_auto_ptr.h"

namespace Registrator
{
class AgentBase;
}

namespace Softphone::Tracking
{
// Made by the product's tracker factory into the engine context's list; owned by that list, used on the main
// thread.
class Tracker
{
public:
    virtual ~Tracker() = default;
    // The agent of the account that is active now, or null; it outlives the tracker's use of it.
    virtual void followAgent(Registrator::AgentBase* agent) = 0;
};

// The engine context's trackers; it owns the list, the list its trackers. Used on the main thread.
class TrackerList
{
public:
    void add(qor::auto_ptr<Tracker> tracker) { mTrackers.push_back(std::move(tracker)); }
    int32_t size() const noexcept { return mTrackers.size(); }
    // Each tracker in turn.
    void followAgent(Registrator::AgentBase* agent)
    {
        for (Tracker* tracker : mTrackers)
            tracker->followAgent(agent);
    }

private:
    qor::auto_ptr_array<Tracker> mTrackers;
};
} // namespace Softphone::Tracking
