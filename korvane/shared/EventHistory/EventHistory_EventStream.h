// The conversation streams of the history by stream key, each with the time up to which it has been seen.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"

namespace Softphone::EventHistory
{
// A conversation stream of the history and the time up to which it has been seen. Main thread only; the process-wide
// table keeps each stream by its key, shared with those that hold it.
class EventStream
{
public:
    explicit EventStream(qor::array_const_ref<char> key) : mKey(key) {}
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // The one stream of the key while anyone holds it; made on first use.
    static qor::shared_ptr<EventStream> get(qor::array_const_ref<char> key);

    const qor::string& key() const noexcept { return mKey; }
    // Absolute seconds; 0 while nothing was seen.
    double lastSeenTime() const noexcept { return mLastSeen; }
    // Everything up to the time counts as seen; an earlier time changes nothing.
    void markSeen(double time) noexcept;

private:
    qor::string mKey;
    double mLastSeen = 0;
};
} // namespace Softphone::EventHistory
