// One party of a conversation stream, and the contact lookup that fills it.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <cstdint>
#include <functional>

namespace Softphone::EventHistory
{
// A plain value; unique by genericUri within its stream, which sorts its parties by it.
struct StreamParty
{
    // From an event's user: the current transport URI and the other eight texts; of the attributes only
    // "fullTransportUri", as plain text.
    static StreamParty fromRemoteUser(const RemoteUser& user);

    // "rights" as an unsigned decimal; 0 when absent, malformed or out of range.
    uint32_t getRights() const noexcept;
    // The caller marks the stream modified.
    void setRights(uint32_t rights);

    // All nine texts and the attributes, entry by entry.
    friend bool operator==(const StreamParty& a, const StreamParty& b) noexcept;

    qor::string genericUri;
    qor::string displayName;
    qor::string contactLabel;
    // With contactSource, the party's contact link.
    qor::string contactId;
    qor::string contactSource;
    qor::string externalId;
    qor::string quickDialRecordId;
    qor::string buddyUri;
    qor::string currentTransportUri;
    // "fullTransportUri", "rights", "isMe", "colorIndex".
    AttributeMap attributes;
};

// Looks the party up among the user's contacts of an account (empty: the active one) and fills it; false with
// the "nx:" mark when it finds nobody.
using ContactMatch = std::function<bool(StreamParty& party, qor::array_const_ref<char> accountId)>;
} // namespace Softphone::EventHistory
