// Calling a map of observers keyed by owner, as the call model's notifiers do.
#pragma once

#include <vector>

namespace Call::hidden
{
// Every observer in owner order, called from copies, so that an observer may add or remove observers meanwhile.
template <typename Map, typename... Args>
void callAll(const Map& observers, const Args&... arguments)
{
    std::vector<typename Map::mapped_type> copies;
    copies.reserve(observers.size());
    for (const auto& entry : observers)
        copies.push_back(entry.second);
    for (const auto& observer : copies)
        observer(arguments...);
}
} // namespace Call::hidden
