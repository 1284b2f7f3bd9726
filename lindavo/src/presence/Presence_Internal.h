// What the model's own sources share: the notification walk and the namespace tables of the documents.
#pragma once

#include "presence/Presence.h"

#include "core/qor_array_map.h"
#include "core/qor_string.h"

// Element names compare exactly, after normalisation.
inline bool named(const qor::xml::tree& element, qor::array_const_ref<char> name) noexcept
{
    return qor::array_const_ref<char>(element.name) == name;
}

namespace PresenceNamespaces
{
// Namespace URI to the prefix the readers compare names with.
const qor::array_map<qor::string, qor::string>& watcherInfo();
const qor::array_map<qor::string, qor::string>& resourceLists();
const qor::array_map<qor::string, qor::string>& rlsServices();
const qor::array_map<qor::string, qor::string>& presenceRules();
} // namespace PresenceNamespaces

template <typename Slot>
bool Presence::heard(Slot Observer::*slot) const noexcept
{
    for (const Observer* record = mObservers; record; record = record->mNext)
        if (record->*slot)
            return true;
    return false;
}

// Callbacks may detach, attach or destroy records, even themselves: the walk goes over the records attached
// when it began, and a record that leaves meanwhile is taken out of it before it could be read. A slot that no
// record binds costs no snapshot: with no callback to run, nothing can change meanwhile.
template <typename Slot, typename... Args>
void Presence::notify(Slot Observer::*slot, const Args&... args)
{
    if (!heard(slot))
        return;
    Walk walk;
    for (Observer* record = mObservers; record; record = record->mNext)
        walk.records.push_back(record);
    walk.outer = mWalks;
    mWalks = &walk;
    for (int32_t i = 0; i < walk.records.size(); ++i) {
        Observer* record = walk.records[i];
        if (!record)
            continue;
        walk.records[i] = nullptr;
        const Slot& function = record->*slot;
        if (function) {
            // The call may destroy the record and with it the callback: it runs from a copy.
            const Slot call(function);
            call(args...);
        }
    }
    mWalks = walk.outer;
}
