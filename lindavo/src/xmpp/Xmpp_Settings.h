// The settings record of an XMPP account and the namespaces that its stream speaks.
#pragma once

#include "core/qor_string.h"
#include "core/qor_wipe.h"

#include <cstdint>

namespace Xmpp
{
// The settings of an XMPP account: seven texts, filled by the engine from the account, and the stream's bound.
// A value, kept by the account; the password is wiped when it goes.
struct Settings
{
    Settings() = default;
    Settings(const Settings&) = default;
    Settings& operator=(const Settings&) = default;
    ~Settings() { qor::hidden::wipe(const_cast<char*>(password.data()), size_t(password.size())); }

    qor::string accountId;
    // The SASL authentication identity.
    qor::string username;
    // The XMPP domain: the SRV name, the stream's `to` and the host of the digest-uri.
    qor::string domain;
    // Asked for at binding; "Tessaron" when empty.
    qor::string resource;
    qor::string password;
    // When not empty, the host that is located and connected to instead of the domain.
    qor::string server;
    // Used when it is a port number, else 5222.
    qor::string port;
    // The largest stanza taken from the server; RFC 6120 leaves the bound to each side.
    int32_t maxStanzaBytes = 1 << 20;
};

namespace Ns
{
inline constexpr char streams[] = "http://etherx.jabber.org/streams";
inline constexpr char client[] = "jabber:client";
inline constexpr char roster[] = "jabber:iq:roster";
inline constexpr char tls[] = "urn:ietf:params:xml:ns:xmpp-tls";
inline constexpr char sasl[] = "urn:ietf:params:xml:ns:xmpp-sasl";
inline constexpr char bind[] = "urn:ietf:params:xml:ns:xmpp-bind";
inline constexpr char session[] = "urn:ietf:params:xml:ns:xmpp-session";
inline constexpr char stanzas[] = "urn:ietf:params:xml:ns:xmpp-stanzas";
inline constexpr char caps[] = "http://jabber.org/protocol/caps";
inline constexpr char discoInfo[] = "http://jabber.org/protocol/disco#info";
inline constexpr char receipts[] = "urn:xmpp:receipts";
inline constexpr char jingle[] = "urn:xmpp:jingle:1";
inline constexpr char jingleRtp[] = "urn:xmpp:jingle:apps:rtp:1";
inline constexpr char jingleRtpInfo[] = "urn:xmpp:jingle:apps:rtp:info:1";
inline constexpr char iceUdp[] = "urn:xmpp:jingle:transports:ice-udp:1";
inline constexpr char rawUdp[] = "urn:xmpp:jingle:transports:raw-udp:1";
inline constexpr char p2p[] = "http://www.google.com/transport/p2p";
// Our own ICE extensions (expect-more-candidates).
inline constexpr char tessaron[] = "urn:tessaron:xmpp:ice:1";
} // namespace Ns
} // namespace Xmpp
