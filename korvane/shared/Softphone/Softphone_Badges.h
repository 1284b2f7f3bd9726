// The counters shown on the application's badges, and the one that adds them up.
#pragma once

namespace Softphone
{
// The stored badge counters ("badges.bson"); made by the engine context's createBadgeManager, which then lets it
// load, and owned by the context. Used on the main thread.
class BadgeManager
{
public:
    virtual ~BadgeManager() = default;
    virtual void load() {}
    // Writes the counters to their file.
    virtual void save() {}
};

// The sum of the badges that the application shows; made by createBadgeAggregator and owned by the engine context.
// Used on the main thread.
class BadgeAggregator
{
public:
    virtual ~BadgeAggregator() = default;
};
} // namespace Softphone
