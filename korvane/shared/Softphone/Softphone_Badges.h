// The counters shown on the application's badges, by channel and subchannel, and the one that feeds them.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_optional.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"

#include <cstdint>

namespace qor::xml
{
class tree;
}

namespace Softphone::PushNotification
{
struct Badge;
}

namespace Softphone
{
// The channels the engine feeds: the missed calls, one subchannel per account, and the unread messages under the
// empty subchannel.
namespace BadgeChannel
{
inline constexpr const char* calls = "calls";
inline constexpr const char* messages = "msgs";
} // namespace BadgeChannel

// Where a counter lives; the subchannel may be empty. A value.
struct BadgeKey
{
    qor::string channel;
    qor::string subchannel;
};

// A counter and the ids of the events it counted already, so that each counts once. A value.
struct BadgeValue
{
    int32_t count = 0;
    qor::array<qor::string> ids;

    friend bool operator==(const BadgeValue& a, const BadgeValue& b) noexcept
    {
        if (a.count != b.count || a.ids.size() != b.ids.size())
            return false;
        for (int32_t i = 0; i < a.ids.size(); ++i)
            if (!(a.ids[i] == b.ids[i]))
                return false;
        return true;
    }
};

// The stored badge counters; made by the engine context's createBadgeManager, which then lets it load, and owned by
// the context. This one keeps nothing: every change answers false and every count is 0. Main thread.
class BadgeManager
{
public:
    using Observer = qor::callback<void()>;

    virtual ~BadgeManager() = default;
    // A push payload's "badge" element, counted under the push's account selector when it names no subchannel.
    virtual bool handleXmlPush(const qor::xml::tree&, const qor::stable_string&) { return true; }
    // The badge of a parsed JSON push message.
    virtual bool handleBadgeRequest(const PushNotification::Badge&) { return true; }
    // Adds the amount (1 when none) unless the id is counted already; true when the counter changed.
    virtual bool increment(const BadgeKey&, const qor::string&, qor::optional<int32_t>) { return false; }
    // True when the counter changed.
    virtual bool set(const BadgeKey&, BadgeValue) { return false; }
    // Removes every counter of the channel.
    virtual void resetChannel(qor::array_const_ref<char>) {}
    // Reads the counters from their file; false when it could not be read.
    virtual bool load() { return false; }
    // Writes the counters to their file when they changed since; false when nothing was written.
    virtual bool save() { return false; }
    virtual void setModified(bool) {}

    // The sum of the channel's counters.
    virtual uint32_t channelTotal(qor::array_const_ref<char>) const { return 0; }
    virtual int32_t count(qor::array_const_ref<char>, qor::array_const_ref<char>) const { return 0; }
    // Called after every change, in the order of the owners' addresses; one per owner, a new one replacing it.
    virtual void addObserver(const void*, Observer) {}
    virtual void removeObserver(const void*) {}
};

// Feeds the badge counters from the engine's events; made by createBadgeAggregator right after the manager and
// owned by the engine context. Used on the main thread.
class BadgeAggregator
{
public:
    virtual ~BadgeAggregator() = default;
};
} // namespace Softphone
