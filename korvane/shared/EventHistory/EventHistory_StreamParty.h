// One party of a conversation stream, and the contact lookup that fills it.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <cstdint>
#include <functional>

namespace Sip
{
struct UriParts;
}
namespace Xmpp
{
class Jid;
}

namespace Softphone::EventHistory
{
// A plain value; unique by genericUri within its stream, which sorts its parties by it.
struct StreamParty
{
    // From an event's user: the current transport URI and the other eight texts; of the attributes only
    // "fullTransportUri", as plain text.
    static StreamParty fromRemoteUser(const RemoteUser& user);
    // A SIP name-addr ("sip" when it has no scheme) with the external id; an empty or "anonymous" display name
    // becomes the user part read as a number by the engine's country-code detector.
    static StreamParty fromSipAddress(const ::Sip::UriParts& address, qor::array_const_ref<char> externalId);
    // "xmpp:" and the bare address, seen under the account; the display name is the node alone at the account's
    // own host, else the bare address.
    static StreamParty fromXmppAddress(qor::array_const_ref<char> accountId, const ::Xmpp::Jid& jid,
                                       qor::array_const_ref<char> externalId);
    // The engine's matcher fills the party for the account (empty: the active one); false when nothing matched
    // or the engine has no matcher.
    static bool matchContact(StreamParty& party, qor::array_const_ref<char> accountId);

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
