#include "EventHistory/EventHistory_EventStream.h"

#include "core/qor_array_map.h"

namespace Softphone::EventHistory
{
namespace
{
qor::array_map<qor::string, qor::weak_ptr<EventStream>>& streams()
{
    static qor::array_map<qor::string, qor::weak_ptr<EventStream>> map;
    return map;
}
} // namespace

qor::shared_ptr<EventStream> EventStream::get(qor::array_const_ref<char> key)
{
    auto& map = streams();
    if (const auto* entry = map.find_entry(key))
        if (qor::shared_ptr<EventStream> live = entry->value.lock())
            return live;
    // Streams nobody holds any more leave the map as new ones come.
    for (int32_t i = map.size() - 1; i >= 0; --i)
        if (!map.at(i).value.lock())
            map.erase(i);
    qor::shared_ptr<EventStream> made = qor::make_shared<EventStream>(key);
    map.set(qor::string(key), qor::weak_ptr<EventStream>(made));
    return made;
}

void EventStream::markSeen(double time) noexcept
{
    if (time > mLastSeen)
        mLastSeen = time;
}
} // namespace Softphone::EventHistory
