/*
 * Checks the SIP settings as values: their defaults, equality, swap and written XML form, together
 * with the route set helpers and the pattern for required servers. Most tests change one thing in
 * a default-constructed object and then compare either two objects or the text of single
 * attributes in the written tree. Route sets are XML trees themselves, so their tests look both at
 * the stored elements and at what reading an entry gives back. Passwords are the one place where
 * equality and the written form are meant to disagree.
 */
#include "sipua/Sip_Settings.h"

#include "core/qor_exception.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Sip::RouteSet;
using Sip::Settings;

// Copies by pointer and length, so the characters need no terminating zero. Comparing std::string
// values also makes a failed expectation print readable text.
std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

std::string attribute(const qor::xml::tree& element, const char* name)
{
    return text(element.attributes.get(name).value);
}

// Returns a reference into the given element, so the tree has to stay alive and unchanged while
// the result is used.
const qor::xml::tree& child(const qor::xml::tree& element, const char* name)
{
    return element.children.get(name);
}

// Pins the written names and values, not just the members in memory. A renamed attribute or a
// changed default fails here even when the code still agrees with itself.
TEST(SipSettings, DefaultOptionalPartWritesTheDocumentedDefaults)
{
    qor::xml::tree written(qor::stable_string::intern("Optional"));
    Settings::Optional().toXml(written);

    EXPECT_EQ(attribute(written, "InteropVariant"), "Standard");
    EXPECT_EQ(attribute(written, "PreferredRegistrationExpires"), "300");
    EXPECT_EQ(attribute(written, "PreferredSubscriptionExpires"), "300");
    EXPECT_EQ(attribute(written, "RegistrationRefreshFactorInPercents"), "100");
    const char* flags[] = {"UseRegisterResponseContact",
                           "UseGlobalContact",
                           "SendAuthenticationPreemptively",
                           "UseStaleViaWhenUnregisteringStaleContact",
                           "UseContactHostPortInVia",
                           "EnableSdesOverUnencryptedChannel",
                           "EnableToHeaderMismatch",
                           "EnableEarlySessionForIncomingCalls",
                           "EnableEarlySessionUpdates",
                           "EnableIncorrectLegacy2xxAckBehavior",
                           "EnableRetryOnNetworkParametersChangeWhileInitiatingOutgoingCall",
                           "EnableDnsNaptrForInterdomainCalls",
                           "EnableBroadsoftRemoteControl",
                           "EnableChangingRemoteContactViaUpdateRequest",
                           "waitForRegistrationBeforeOtherRequests",
                           "honorAllowHeader"};
    // Counting the flags that are on spares thirteen separate checks: sixteen flags, three of them
    // "Yes" and named below, leave the other thirteen as "No".
    int yes = 0;
    for (const char* flag : flags) {
        const std::string value = attribute(written, flag);
        // Catches a flag that is missing or spelled differently, which the count alone would take
        // for a "No".
        EXPECT_TRUE(value == "Yes" || value == "No") << flag;
        yes += value == "Yes";
    }
    EXPECT_EQ(yes, 3);
    EXPECT_EQ(attribute(written, "EnableToHeaderMismatch"), "Yes");
    EXPECT_EQ(attribute(written, "EnableRetryOnNetworkParametersChangeWhileInitiatingOutgoingCall"), "Yes");
    EXPECT_EQ(attribute(written, "EnableChangingRemoteContactViaUpdateRequest"), "Yes");

    // The order is written as one list separated by commas. The incoming and outgoing defaults
    // differ only in the second place, From against To.
    EXPECT_EQ(attribute(child(written, "RemoteContactForIncomingCall"), "Order"),
              "P-Asserted-Identity, From, Remote-Party-ID, P-Preferred-Identity");
    EXPECT_EQ(attribute(child(written, "RemoteContactForOutgoingCall"), "Order"),
              "P-Asserted-Identity, To, Remote-Party-ID, P-Preferred-Identity");
    EXPECT_EQ(attribute(child(written, "Presence"), "Mode"), "None");
    EXPECT_EQ(attribute(child(written, "DigestAuthentication"), "Variant"), "Standard");
    EXPECT_EQ(attribute(child(written, "DigestAuthentication"), "MaxNonceChangeCountWithoutStaleFlag"), "0");

    const qor::xml::tree& cisco = child(written, "Cisco");
    EXPECT_EQ(attribute(cisco, "PauseBetweenActiveServerSelectionCyclesInMilliseconds"), "15000");
    EXPECT_EQ(attribute(cisco, "PauseBetweenStandbyServerSelectionCyclesInMilliseconds"), "30000");
    EXPECT_EQ(attribute(cisco, "PauseBetweenStandbyServerVerificationCyclesInMilliseconds"), "60000");
    EXPECT_EQ(attribute(cisco, "PauseBetweenFallbackServerSelectionCyclesInMilliseconds"), "30000");

    const qor::xml::tree& sms = child(child(written, "IpMultimediaSubsystem"), "ShortMessageService");
    EXPECT_EQ(attribute(sms, "RequestStatusReport"), "Yes");
    EXPECT_EQ(attribute(sms, "NationalLanguageIdentifier"), "Unspecified");
    EXPECT_EQ(attribute(child(written, "RegistrationState"), "SeqNo"), "1");
    EXPECT_EQ(attribute(child(written, "Allow"), "Message"), "No");

    const qor::xml::tree& transport = child(written, "TransportLayer");
    EXPECT_EQ(attribute(transport, "EnableDnsAaaa"), "Yes");
    EXPECT_EQ(attribute(transport, "EnableUdpMessagesFromUnknownAddresses"), "No");
    EXPECT_EQ(attribute(child(child(transport, "MessageFormat"), "IsUserUnreservedOverride"), "Hash"), "Yes");
    // An address that was never set is written as a fixed word and not as an empty attribute.
    EXPECT_EQ(attribute(transport, "LocalAddress"), "(unspecified)");
    EXPECT_EQ(attribute(child(transport, "Stun"), "ServerAddress"), "(unspecified)");
    const qor::xml::tree& tls = child(transport, "Tls");
    // The name is checked first because empty attribute and child lists alone would not show that
    // the element itself was written.
    EXPECT_EQ(text(tls.name), "Tls");
    EXPECT_TRUE(tls.attributes.empty());
    EXPECT_TRUE(tls.children.empty());
}

// Returns the tree by value, so a caller that needs a reference into it has to store the result
// first, as done with the relays below.
qor::xml::tree writtenOf(const Settings& settings)
{
    qor::xml::tree out(qor::stable_string::intern("Settings"));
    settings.toXml(out);
    return out;
}

// Two settings that differ only in a password are unequal, yet write identical XML. The written
// form tells whether a password is set and nothing more.
TEST(SipSettings, PasswordIsComparedButNeverWritten)
{
    Settings a;
    Settings b;
    // Both values contain the word "secret", so one search of the whole output below finds a leak
    // of either.
    a.proxyPassword = "first secret";
    b.proxyPassword = "second secret";
    EXPECT_FALSE(a == b);

    qor::xml::tree written_a(qor::stable_string::intern("Settings"));
    qor::xml::tree written_b(qor::stable_string::intern("Settings"));
    a.toXml(written_a);
    b.toXml(written_b);
    EXPECT_TRUE(written_a == written_b);
    EXPECT_EQ(attribute(written_a, "ProxyPassword"), "Not Empty");
    // The whole tree is searched as text, so a password written under any other attribute or
    // element would be found as well.
    const qor::string whole = written_a.to_string(true);
    EXPECT_EQ(text(whole).find("secret"), std::string::npos);

    // The relays' passwords count the same way; a list without relays writes nothing.
    EXPECT_EQ(writtenOf(a).children.find_next("MsrpRelays", -1), -1);
    a.msrpRelays.push_back({true, "relay.example.com", "alice", "relay secret"});
    // Levels the proxy passwords, which leaves the relay password as the sole difference. Without
    // this line the next inequality would prove nothing about relays.
    b.proxyPassword = a.proxyPassword;
    b.msrpRelays.push_back({true, "relay.example.com", "alice", "other secret"});
    EXPECT_FALSE(a == b);
    const qor::xml::tree relays = writtenOf(a);
    EXPECT_TRUE(relays == writtenOf(b));
    EXPECT_EQ(text(relays.children.get("MsrpRelays").to_string(true)),
              R"(<MsrpRelays><Relay UseTls="Yes" Address="relay.example.com" UserName="alice" Password="Not Empty"/>)"
              "</MsrpRelays>");

    // The other half of the rule: an unset password is written as "Empty", so a reader of the XML
    // can tell the two cases apart.
    Settings empty;
    qor::xml::tree written_empty(qor::stable_string::intern("Settings"));
    empty.toXml(written_empty);
    EXPECT_EQ(attribute(written_empty, "ProxyPassword"), "Empty");
}

TEST(SipSettings, EveryMemberTakesPartInEquality)
{
    Settings base;
    // Applies one change to a fresh default object and compares it with an untouched one. Starting
    // anew each time means that a difference can come only from that change.
    const auto differs = [&base](auto change) {
        Settings other;
        change(other);
        return !(base == other);
    };
    // The control case: with no change the objects must be equal. Otherwise an equality that
    // always says no would pass every line below.
    EXPECT_FALSE(differs([](Settings&) {}));
    EXPECT_TRUE(differs([](Settings& s) { s.optional.transport.user_agent = "phone"; }));
    EXPECT_TRUE(differs([](Settings& s) { s.optional.transport.ipv6_enabled = false; }));
    EXPECT_TRUE(differs([](Settings& s) { s.optional.preferredContactPort = "5070"; }));
    EXPECT_TRUE(differs([](Settings& s) { s.optional.registrationState.seqNo = "2"; }));
    // An added child counts even though it has neither name nor content.
    EXPECT_TRUE(differs([](Settings& s) { s.optional.registrationState.registeredContacts.children.add(); }));
    EXPECT_TRUE(differs([](Settings& s) { s.optional.honorAllowHeader = true; }));
    EXPECT_TRUE(differs([](Settings& s) { s.optional.enableEarlySessionForIncomingCalls = true; }));
    EXPECT_TRUE(
        differs([](Settings& s) { s.optional.cisco.pauseBetweenFallbackServerSelectionCyclesInMilliseconds = 1; }));
    EXPECT_TRUE(differs([](Settings& s) { s.optional.shortMessageService.nationalLanguageIdentifier = 1; }));
    EXPECT_TRUE(differs([](Settings& s) { s.optional.digestAuthentication.maxNonceChangeCountWithoutStaleFlag = 2; }));
    EXPECT_TRUE(differs([](Settings& s) { s.optional.allowMessage = true; }));
    // The number of relays counts too: one default-constructed relay already differs from an empty
    // list.
    EXPECT_TRUE(differs([](Settings& s) { s.msrpRelays.push_back({}); }));
    EXPECT_TRUE(differs([](Settings& s) {
        s.optional.additionalResponseCodes.unauthorized.push_back(qor::stable_string::intern("488"));
    }));
    EXPECT_TRUE(differs([](Settings& s) {
        // Assigning a new order empties the list first. A single From then stands against the four
        // default sources.
        s.optional.remoteContactForIncomingCall = Settings::RemoteContactOrder();
        s.optional.remoteContactForIncomingCall.append(Settings::RemoteContactSource::From);
    }));
}

// Both objects hold audio and video, entered in opposite order and different case, and still
// compare equal. The values do count: FALSE against TRUE for the same tag separates them.
TEST(SipSettings, CapabilitiesCompareByTagNameIgnoringCaseAndOrder)
{
    Settings::Optional a;
    Settings::Optional b;
    ASSERT_TRUE(a.capabilities.parse_value("sip.audio", "TRUE"));
    ASSERT_TRUE(a.capabilities.parse_value("sip.video", "TRUE"));
    ASSERT_TRUE(b.capabilities.parse_value("SIP.Video", "TRUE"));
    ASSERT_TRUE(b.capabilities.parse_value("Sip.Audio", "TRUE"));
    EXPECT_TRUE(a == b);
    ASSERT_TRUE(b.capabilities.parse_value("sip.audio", "FALSE"));
    EXPECT_FALSE(a == b);
}

TEST(SipSettings, SwapExchangesEveryMember)
{
    Settings a;
    // Sets members of different kinds, among them a string, a nested option, an order list, a
    // route set and a relay, so that a swap which forgets one of these leaves a trace.
    a.userName = "alice";
    a.optional.inviteUserName = "invite";
    a.optional.remoteContactForOutgoingCall = Settings::RemoteContactOrder();
    RouteSet::append(a.routeSet, qor::network::address::parse("192.0.2.1:5060"), "udp", 256);
    a.msrpRelays.push_back({false, "relay.example.com", "alice", "pw"});
    const Settings copy_of_a = a;
    Settings b;
    // The other side gets a value of its own too, so the exchange is checked in both directions
    // and not just as a move out of the first object.
    b.domain = "example.com";
    const Settings copy_of_b = b;
    a.swap(b);
    EXPECT_TRUE(a == copy_of_b);
    EXPECT_TRUE(b == copy_of_a);
}

TEST(SipSettings, OrderListHoldsFourSources)
{
    Settings::RemoteContactOrder order;
    // The same source may be appended repeatedly; the limit is on the number of entries, not on
    // distinct ones.
    for (int i = 0; i < 4; ++i)
        order.append(Settings::RemoteContactSource::To);
    // A fifth entry throws, and the size check after it shows that the failed append left the list
    // as it was.
    EXPECT_THROW(order.append(Settings::RemoteContactSource::From), qor::general_exception);
    EXPECT_EQ(order.size(), 4);
}

// Values outside an enumeration are legal casts here and must still give a text. The fallback is
// not uniform: interop variants and contact sources give "!!!", while a presence mode out of range
// gives an empty text.
TEST(SipSettings, EnumerationNamesAndTheirOutOfRangeForms)
{
    EXPECT_EQ(text(Settings::nameOf(Settings::InteropVariant::IpMultimediaSubsystem)), "IpMultimediaSubsystem");
    EXPECT_EQ(text(Settings::nameOf(Settings::InteropVariant(7))), "!!!");
    EXPECT_EQ(text(Settings::nameOf(Settings::RemoteContactSource::RemotePartyId)), "Remote-Party-ID");
    EXPECT_EQ(text(Settings::nameOf(Settings::RemoteContactSource(-1))), "!!!");
    EXPECT_EQ(text(Settings::nameOf(Settings::DigestVariant::MagicJack)), "MagicJack");
    EXPECT_EQ(text(Settings::nameOf(Settings::PresenceMode::P2P)), "P2P");
    EXPECT_EQ(text(Settings::nameOf(Settings::PresenceMode(3))), "");
}

// Just the last entry is compared. Appending a, a, b, a leaves a, b, a: the second a is dropped,
// but the last one stays because b stands before it.
TEST(SipRouteSet, AppendDropsOnlyARepeatOfTheLastEntry)
{
    const qor::network::address a = qor::network::address::parse("192.0.2.1:5060");
    const qor::network::address b = qor::network::address::parse("192.0.2.2:5060");
    qor::xml::trees routes;
    RouteSet::append(routes, a, "udp", 256);
    RouteSet::append(routes, a, "udp", 256);
    EXPECT_EQ(routes.size(), 1);
    RouteSet::append(routes, b, "udp", 256);
    RouteSet::append(routes, a, "udp", 256);
    EXPECT_EQ(routes.size(), 3);
    // Inserting at 0 puts the entry in front and moves the others back. Flags 257 are 256 + 1, so
    // the entry is both a loose router and an outbound proxy, and the transport is stored in lower
    // case.
    RouteSet::insert(routes, 0, b, "TCP", 257);
    EXPECT_EQ(routes.size(), 4);
    EXPECT_TRUE(RouteSet::isOutboundProxy(routes, 0));
    EXPECT_EQ(text(RouteSet::transport(routes, 0)), "tcp");
}

// Writes one entry per row, checks the stored elements and then reads the entry back. The flags
// column covers the four combinations: 0 sets neither mark, 1 the outbound proxy, 256 the loose
// router and 257 both.
TEST(SipRouteSet, EntriesWriteAndReadBack)
{
    struct Row
    {
        const char* address;
        const char* transport;
        uint16_t flags;
        const char* host;
        const char* port;
        const char* uriTransport;
        bool outboundProxy;
        bool looseRouter;
    };
    // The transport in the URI is not the transport that was given: "tls" appears there as "tcp"
    // and just "tls+sip:" as "tls". An address without a port writes an empty one, and IPv6 is
    // written in full, in upper case and in brackets.
    const Row rows[] = {
        {"192.0.2.1", "UDP", 0, "192.0.2.1", "", "udp", false, false},
        {"192.0.2.1:5061", "tls", 257, "192.0.2.1", "5061", "tcp", true, true},
        {"[2001:db8::1]:5060", "tls+sip:", 256, "[2001:DB8:0:0:0:0:0:1]", "5060", "tls", false, true},
        {"proxy.example.com:5060", "tcp", 1, "proxy.example.com", "5060", "tcp", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        qor::xml::trees routes;
        RouteSet::append(routes, qor::network::address::parse(row.address), row.transport, row.flags);
        const qor::xml::tree& uri = routes[0].children.get("Uri");
        EXPECT_EQ(attribute(uri, "host"), row.host);
        EXPECT_EQ(attribute(uri, "port"), row.port);
        EXPECT_EQ(attribute(uri.children.get("Params"), "transport"), row.uriTransport);
        // The parameter is tested for presence alone: an index below the size means it was found.
        EXPECT_EQ(uri.children.get("Params").attributes.find_index("lr") < uri.children.get("Params").attributes.size(),
                  row.looseRouter);
        EXPECT_EQ(attribute(routes[0], "role"), row.outboundProxy ? "outbound-proxy" : "");

        qor::network::address read;
        qor::string transport;
        uint16_t flags = 0;
        RouteSet::read(routes, 0, read, transport, flags);
        EXPECT_EQ(read, qor::network::address::parse(row.address));
        // Reading returns the transport as it was given, apart from case, and not the one in the
        // URI. So "tls" comes back as "tls" although its URI says "tcp".
        EXPECT_EQ(text(transport), text(Sip::asciiLowered(row.transport)));
        EXPECT_EQ((flags & RouteSet::outboundProxy) != 0, row.outboundProxy);
        // The loose router mark is compared as a threshold and the outbound proxy as a bit, so 257
        // satisfies both checks.
        EXPECT_EQ(flags >= RouteSet::looseRouter, row.looseRouter);
    }
}

TEST(SipRouteSet, AHostNameDifferentFromTheHostIsKept)
{
    // Builds an address that has both a numeric part and a host name that does not match it.
    qor::network::address named = qor::network::address::parse("192.0.2.7:5060");
    named.host = "proxy.example.com";
    qor::xml::trees routes;
    RouteSet::append(routes, named, "udp", 256);
    // The numeric address stays the URI's host and the name goes into an attribute of its own.
    // Reading must bring both back, or the name would be lost on a round trip.
    EXPECT_EQ(attribute(routes[0].children.get("Uri"), "host"), "192.0.2.7");
    EXPECT_EQ(attribute(routes[0].children.get("Uri"), "host-name"), "proxy.example.com");
    qor::network::address read;
    qor::string transport;
    uint16_t flags = 0;
    RouteSet::read(routes, 0, read, transport, flags);
    EXPECT_EQ(read.ipv4, named.ipv4);
    EXPECT_EQ(text(read.host), "proxy.example.com");
}

TEST(SipRouteSet, CiscoRouteSetsInsertAtTheirIndex)
{
    Settings::Cisco cisco;
    qor::xml::trees first;
    qor::xml::trees second;
    RouteSet::append(first, qor::network::address::parse("192.0.2.1"), "udp", 256);
    RouteSet::append(second, qor::network::address::parse("192.0.2.2"), "udp", 256);
    cisco.insertRedundantRouteSet(0, first);
    // Inserted at the same index, so the second set moves the first one back to index 1. Appending
    // instead would leave them in the order of the calls.
    cisco.insertRedundantRouteSet(0, second);
    ASSERT_EQ(cisco.redundantRouteSets.size(), 2);
    EXPECT_EQ(text(RouteSet::host(cisco.redundantRouteSets[0], 0)), "192.0.2.2");
    EXPECT_EQ(text(RouteSet::host(cisco.redundantRouteSets[1], 0)), "192.0.2.1");
    qor::xml::tree written(qor::stable_string::intern("Cisco"));
    cisco.toXml(written);
    // Each redundant route set is written as one child element.
    EXPECT_EQ(written.children.get("RedundantRouteSets").children.size(), 2);
}

TEST(SipRequiredPattern, PercentSuffixesAndCase)
{
    struct Row
    {
        const char* pattern;
        const char* value;
        bool matches;
    };
    // An empty pattern accepts any value, and other patterns compare without regard to case. One
    // percent sign at the end accepts any rest, so "Server/%" takes "SERVER/2.3". Two stand for
    // one literal percent sign: "100%%" takes "100%" but not "100%x", which a prefix match would
    // let through.
    const Row rows[] = {
        {"", "anything", true},           {"Server/1.0", "server/1.0", true}, {"Server/1.0", "Server/1.1", false},
        {"Server/%", "SERVER/2.3", true}, {"Server/%", "Other/2.3", false},   {"100%%", "100%", true},
        {"100%%", "1000", false},         {"100%%", "100%x", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Sip::matchesRequiredPattern(row.pattern, row.value), row.matches) << row.pattern << " " << row.value;
}
} // namespace
