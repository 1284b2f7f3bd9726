/*
 * Checks what an account derives from its text settings for two jobs: the endpoints and
 * credentials of a push relay, and the NAT traversal part of the RTP settings. The tests build
 * accounts from key and value pairs through Globals, then call getters or let fillNatTraversal
 * write into an Rtp::Settings. Results are compared as plain strings and numbers, so addresses are
 * turned into text first. An account goes on reading the Globals it came from, so changing a
 * global setting also changes what an account made earlier answers, and the Globals has to outlive
 * it.
 */
#include "Account/Registrator_Account.h"
#include "Registrator_TestAccount.h"
#include "STUN/STUN_ServerPinger.h"
#include "core/qor_message_loop.h"
#include "net/qor_net_communicator2.h"
#include "qor_test_incidents.h"
#include "rtp/Rtp_Settings.h"

#include <gtest/gtest.h>

namespace
{
using Registrator::Account;
using Registrator::test::Globals;
using Registrator::test::text;
using Registrator::test::Values;

// The text writes IPv6 in full and in brackets, so a setting of [2001:db8::1]:3479 is expected
// back as [2001:DB8:0:0:0:0:0:1]:3479. A host name stays a name, as in bridge.example.com:3478.
std::string withPort(const qor::network::address& address)
{
    qor::string out;
    address.append_text_with_port(out);
    return text(out);
}

// A std::string, so that the tables can build names with +, as in "s-c." + sipHost + ":4998".
const std::string sipHost = Account::defaultPushRelaySipHost;

TEST(AccountPushRelay, LocalRelayEndpoints)
{
    const struct
    {
        Values values;
        std::string registrar;
        std::string host;
        std::string tunnel;
    } cases[] = {
        {{{"icm", "localPush"}}, "127.0.0.1:5000", "127.0.0.1:4998", "127.0.0.1:4998"},
        {{{"icm", "localPush"}, {"transport", "tls"}}, "127.0.0.1:5000", "127.0.0.1:4998", "127.0.0.1:4998"},
        {{{"icm", "localPush"},
          {"nuvelHost", "10.0.0.1"},
          {"nuvelTunnelHost", "127.0.0.2:7000"},
          {"nuvelRegServer", "https://relay.example.com"}},
         "127.0.0.1:5000",
         "127.0.0.1:4998",
         "127.0.0.2:7000"},
        {{{"icm", "push"}, {"nuvelHost", "127.0.0.1"}, {"nuvelRegServer", "127.0.0.3:80"}},
         "127.0.0.3:80",
         "127.0.0.1:4998",
         "127.0.0.1:4998"},
        {{{"icm", "push"}, {"nuvelHost", "[::1]:6000"}}, "127.0.0.1:5000", "[0:0:0:0:0:0:0:1]:6000", "127.0.0.1:4998"},
    };
    for (const auto& c : cases) {
        Globals globals;
        const Account a = globals.account(c.values);
        EXPECT_TRUE(a.usesLocalPushRelay()) << c.registrar;
        EXPECT_EQ(text(a.pushRelayRegistrar()), c.registrar);
        EXPECT_EQ(text(a.pushRelayHost()), c.host);
        EXPECT_EQ(withPort(a.pushRelayTunnelAddress()), c.tunnel);
        // The transport of a local relay is tcp even in the row that asks for tls.
        EXPECT_EQ(text(a.pushRelayTransport()), "tcp");
    }
    // The ports 4998 and 5000 of the table are defaults that two global settings replace: the HTTP
    // port goes to the registrar, the other one to the host and the tunnel.
    Globals globals;
    globals.set("localNuvelListeningPort", "6998");
    globals.set("localNuvelHttpListeningPort", "7000");
    const Account a = globals.account({{"icm", "localPush"}});
    EXPECT_EQ(text(a.pushRelayRegistrar()), "127.0.0.1:7000");
    EXPECT_EQ(text(a.pushRelayHost()), "127.0.0.1:6998");
    // Read at the call, not kept.
    globals.set("localNuvelListeningPort", "6999");
    EXPECT_EQ(withPort(a.pushRelayTunnelAddress()), "127.0.0.1:6999");
}

TEST(AccountPushRelay, LoopbackHostMakesThePushModeLocal)
{
    Globals globals;
    const struct
    {
        const char* mode;
        const char* host;
        bool local;
    } cases[] = {
        {"push", "127.0.0.1", true},       {"push", "127.9.9.9:1234", true}, {"push", "[::1]", true},
        {"push", "10.0.0.1", false},       {"push", "localhost", false},     {"push", "", false},
        {"keepAwake", "127.0.0.1", false}, {"localPush", "10.0.0.1", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(globals.account({{"icm", c.mode}, {"nuvelHost", c.host}}).usesLocalPushRelay(), c.local)
            << c.mode << " " << c.host;
}

// A remote relay puts "s-", the selector prefix and a dot before the host and the tunnel host, but
// not before the registrar. With no length given, c3a9 yields "s-c."; a bit length of 0 drops the
// label altogether. The tunnel port defaults to 4998 for tcp and 24998 for tls, and a port given
// in nuvelTunnelHost wins. A registrar given as a URL loses its scheme and keeps its port.
// nuvelHostPrefixLength counts hex digits rather than bits, so 2 yields "ab".
TEST(AccountPushRelay, RemoteRelayEndpointsWithTheSelectorLabel)
{
    Globals globals;
    const struct
    {
        Values values;
        std::string registrar;
        std::string host;
        std::string tunnel;
        std::string transport;
    } cases[] = {
        {{{"icm", "push"}, {"selector", "c3a9"}},
         Account::defaultPushRelayRegistrarHost,
         "s-c." + sipHost,
         "s-c." + sipHost + ":4998",
         "tcp"},
        {{{"icm", "push"}, {"selector", "c3a9"}, {"nuvelHostPrefixBitLength", "0"}, {"transport", "tls"}},
         Account::defaultPushRelayRegistrarHost,
         sipHost,
         sipHost + ":24998",
         "tls"},
        {{{"icm", "push"},
          {"selector", "c3a9"},
          {"nuvelHostPrefixBitLength", "6"},
          {"nuvelHost", "relay.example.com"},
          {"nuvelRegServer", "https://reg.example.com:8443"}},
         "reg.example.com:8443",
         "s-c0.relay.example.com",
         "s-c0.relay.example.com:4998",
         "tcp"},
        {{{"icm", "off"},
          {"selector", "ab"},
          {"nuvelHostPrefixLength", "2"},
          {"nuvelHost", "relay.example.com"},
          {"nuvelTunnelHost", "tunnel.example.com:9000"}},
         Account::defaultPushRelayRegistrarHost,
         "s-ab.relay.example.com",
         "s-ab.tunnel.example.com:9000",
         "tcp"},
    };
    for (const auto& c : cases) {
        const Account a = globals.account(c.values);
        EXPECT_FALSE(a.usesLocalPushRelay());
        EXPECT_EQ(text(a.pushRelayRegistrar()), c.registrar);
        EXPECT_EQ(text(a.pushRelayHost()), c.host);
        EXPECT_EQ(withPort(a.pushRelayTunnelAddress()), c.tunnel);
        EXPECT_EQ(text(a.pushRelayTransport()), c.transport);
    }
}

// Four bits make one hex digit, and a last partial digit holds its leading bits shifted down, not
// masked in place. For c3a9 and 7 bits, c is taken whole and the top three bits of 3 (0011) are
// 001, giving c1; with 6 bits they are 00, giving c0. Characters that are not hex and places past
// the end count as 0, so cz gives c0 and 40 bits pad c3a9 to ten digits. Letter case is kept, and
// zero or negative lengths give an empty prefix.
TEST(AccountPushRelay, SelectorPrefix)
{
    Globals globals;
    const struct
    {
        const char* selector;
        const char* bits;
        const char* prefix;
    } cases[] = {
        {"c3a9", "4", "c"},
        {"c3a9", "6", "c0"},
        {"c3a9", "7", "c1"},
        {"c3a9", "8", "c3"},
        {"c3a9", "0", ""},
        {"c3a9", "-8", ""},
        {"c3a9", "40", "c3a9000000"},
        {"c3a9", "2147483647", ""},
        {"", "5", "00"},
        {"cz", "7", "c0"},
        {"C3", "5", "C0"},
    };
    for (const auto& c : cases) {
        const qor::string prefix =
            globals.account({{"selector", c.selector}, {"nuvelHostPrefixBitLength", c.bits}}).selectorPrefix();
        // A huge length is cut to 61 digits, which with the leading "s-" makes 63 characters, the
        // longest label DNS allows. That row's prefix cell is not compared. The std::string makes
        // this a comparison of text instead of pointers.
        if (std::string(c.bits) == "2147483647")
            EXPECT_EQ(prefix.size(), 61);
        else
            EXPECT_EQ(text(prefix), c.prefix) << c.selector << " " << c.bits;
    }
}

// Each relay credential falls back to the matching SIP one when its own setting is absent.
// pushProxy works on the settings element alone, with no account, and prefers pushProxy to proxy.
TEST(AccountPushRelay, CredentialsAndPushProxy)
{
    Globals globals;
    const Account own = globals.account({{"username", "u"},
                                         {"authUsername", "au"},
                                         {"password", "p"},
                                         {"usernameForNuvel", "nu"},
                                         {"authUsernameForNuvel", "nau"},
                                         {"passwordForNuvel", "np"}});
    EXPECT_EQ(text(own.pushRelayUsername()), "nu");
    EXPECT_EQ(text(own.pushRelayAuthUsername()), "nau");
    EXPECT_EQ(text(own.pushRelayPassword()), "np");
    const Account fallback = globals.account({{"username", "u"}, {"authUsername", "au"}, {"password", "p"}});
    EXPECT_EQ(text(fallback.pushRelayUsername()), "u");
    EXPECT_EQ(text(fallback.pushRelayAuthUsername()), "au");
    EXPECT_EQ(text(fallback.pushRelayPassword()), "p");
    EXPECT_EQ(text(Account::pushProxy(Registrator::test::element({{"proxy", "p.example.com"}}))), "p.example.com");
    EXPECT_EQ(text(Account::pushProxy(
                  Registrator::test::element({{"proxy", "p.example.com"}, {"pushProxy", "push.example.com"}}))),
              "push.example.com");
}

// The mode is kept as the number of the enum value, which is what the tables below list.
struct Nat
{
    int32_t mode;
    std::vector<std::string> servers;
};

// Starts from default settings, so whatever fillNatTraversal leaves alone shows its default. A
// server becomes "address:port user/password", and missing credentials leave just the slash, as in
// "host:3478 /".
Nat natOf(const Account& a)
{
    Rtp::Settings settings;
    a.fillNatTraversal(settings);
    Nat out{int32_t(settings.natTraversal.mode), {}};
    for (const Rtp::Settings::NatTraversal::TurnServer& server : settings.natTraversal.servers)
        out.servers.push_back(withPort(server.address) + " " + text(server.userName) + "/" + text(server.password));
    return out;
}

// The mode depends on the credentials as well as on the traversal text. With auto, a user name
// alone gives 1 and a password raises it to 3; turnAlways without a password drops from 4 to 1;
// ice gives 5 or 6. Without a STUN setting auto takes the default host and ignores STUNUsername. A
// server without a port gets 3478, and off lists no server even if one is set.
TEST(AccountNat, ModesByTraversalTextServerAndCredentials)
{
    Globals globals;
    const std::string stunHost = Account::defaultStunHost;
    const struct
    {
        Values values;
        int32_t mode;
        std::string server;
    } cases[] = {
        {{{"natTraversal", "off"}, {"STUN", "stun.example.com"}}, 0, ""},
        {{{"natTraversal", "auto"}, {"STUNUsername", "u"}}, 0, stunHost + ":3478 /"},
        {{{"natTraversal", "auto"}, {"STUN", "stun.example.com"}, {"STUNUsername", "u"}},
         1,
         "stun.example.com:3478 u/"},
        {{{"natTraversal", "auto"}, {"STUN", "[2001:db8::1]:3479"}, {"STUNUsername", "u"}, {"STUNPassword", "p"}},
         3,
         "[2001:DB8:0:0:0:0:0:1]:3479 u/p"},
        {{{"natTraversal", "turnAlways"}, {"STUN", "t.example.com"}, {"STUNUsername", "u"}, {"STUNPassword", "p"}},
         4,
         "t.example.com:3478 u/p"},
        {{{"natTraversal", "turnAlways"}, {"STUN", "t.example.com"}, {"STUNUsername", "u"}},
         1,
         "t.example.com:3478 u/"},
        {{{"natTraversal", "ice"}, {"STUN", "s.example.com"}, {"STUNUsername", "u"}}, 5, "s.example.com:3478 u/"},
        {{{"natTraversal", "ice"}, {"STUN", "s.example.com"}, {"STUNUsername", "u"}, {"STUNPassword", "p"}},
         6,
         "s.example.com:3478 u/p"},
        {{{"natTraversal", "stun"}, {"STUN", "s.example.com"}, {"STUNUsername", "u"}}, 1, "s.example.com:3478 u/"},
    };
    for (const auto& c : cases) {
        const Nat nat = natOf(globals.account(c.values));
        EXPECT_EQ(nat.mode, c.mode) << c.values.front().second << " " << c.server;
        // An empty server cell stands for an empty list, not for a list with one empty string.
        EXPECT_EQ(nat.servers, c.server.empty() ? std::vector<std::string>() : std::vector<std::string>{c.server});
    }
}

TEST(AccountNat, AutoWithoutStunUsesTheNatBridge)
{
    qor::message_loop loop;
    qor::network::communicator2 communicator;
    // The account is never handed the pinger, so it finds it through shared state, and the pinger
    // must be alive while the settings are filled. It uses the communicator, which is therefore
    // declared before it and destroyed after it.
    qor::auto_ptr<STUN::ServerPinger> pinger(new STUN::ServerPinger(communicator));
    pinger->addServer("bridge.example.com");
    qor_test::incident_recorder recorder;
    Globals globals;
    globals.set("natBridgeUsername", "nb");
    const Nat withoutPassword = natOf(globals.account({{"natTraversal", "auto"}}));
    EXPECT_EQ(withoutPassword.mode, 0);
    EXPECT_EQ(withoutPassword.servers, std::vector<std::string>{"bridge.example.com:3478 nb/"});
    globals.set("natBridgePassword", "secret");
    const Nat withPassword = natOf(globals.account({{"natTraversal", "auto"}}));
    EXPECT_EQ(withPassword.mode, 2);
    EXPECT_EQ(withPassword.servers, std::vector<std::string>{"bridge.example.com:3478 nb/secret"});
    // Two fills have run so far, one log line each. The user name may appear in the log, the
    // password may not.
    EXPECT_EQ(recorder.count("NAT Bridge, using bridge.example.com:3478, username: nb\n"), 2);
    for (const qor_test::logged_entry& entry : recorder.entries())
        EXPECT_EQ(entry.message.find("secret"), std::string::npos);
    pinger.reset();
    EXPECT_EQ(natOf(globals.account({{"natTraversal", "auto"}})).servers,
              std::vector<std::string>{"0.0.0.0:3478 nb/secret"});
}

TEST(AccountNat, SymmetricNatAndSendAudioBack)
{
    Globals globals;
    Rtp::Settings settings;
    globals
        .account({{"natTraversal", "auto"},
                  {"ignoreSymmetricNat", "1"},
                  {"symmetricNatSubstituteAddress", "192.0.2.9"},
                  {"sendAudioBack", "0"}})
        .fillNatTraversal(settings);
    EXPECT_TRUE(settings.natTraversal.symmetricNat.ignore);
    // The first octet lands in the highest byte: 192, 0, 2 and 9 are C0, 00, 02 and 09.
    EXPECT_EQ(settings.natTraversal.symmetricNat.substituteIpv4, 0xC0000209u);
    EXPECT_FALSE(settings.natTraversal.useIncomingMediaAddressForOutgoingMedia);
    // An empty or absent substitute puts nothing in place of a public address behind a symmetric NAT.
    for (const Values& values :
         {Values{{"natTraversal", "auto"}}, Values{{"natTraversal", "auto"}, {"symmetricNatSubstituteAddress", ""}}}) {
        Rtp::Settings none;
        globals.account(values).fillNatTraversal(none);
        EXPECT_EQ(none.natTraversal.symmetricNat.substituteIpv4, 0u);
        EXPECT_TRUE(none.natTraversal.symmetricNat.substituteIpv6.is_zero());
    }
    // Without a natTraversal setting ignoreSymmetricNat has no effect, and incoming media
    // addresses are used by default.
    Rtp::Settings off;
    globals.account({{"ignoreSymmetricNat", "1"}}).fillNatTraversal(off);
    EXPECT_FALSE(off.natTraversal.symmetricNat.ignore);
    EXPECT_TRUE(off.natTraversal.useIncomingMediaAddressForOutgoingMedia);
    EXPECT_TRUE(off.natTraversal.servers.empty());
}

// Merits count down to 1 at the last name of the list, so relay,srflx,host gives relay 3, srflx 2
// and host 1. An unknown name still takes up a place, which is why relay,bogus gives relay 2, and
// a type that is not listed gets 0. The pair limit is 0 for empty or unreadable text, and a
// negative number passes through unchanged.
TEST(AccountNat, IceCandidatePreferences)
{
    Globals globals;
    const struct
    {
        const char* order;
        const char* limit;
        int32_t host;
        int32_t srflx;
        int32_t relay;
        int32_t pairs;
    } cases[] = {
        {"relay,srflx,host", "", 1, 2, 3, 0},
        {"srflx", "12", 0, 1, 0, 12},
        {"host,host", "x", 1, 0, 0, 0},
        {"relay,bogus", "-3", 0, 0, 2, -3},
        {"host,srflx,relay,host", "", 3, 2, 0, 0},
    };
    for (const auto& c : cases) {
        Rtp::Settings settings;
        globals
            .account({{"natTraversal", "ice"},
                      {"STUN", "s.example.com"},
                      {"STUNUsername", "u"},
                      {"iceDefaultCandidateOrder", c.order},
                      {"iceMaxCandidatePairCountPerMediaStream", c.limit}})
            .fillNatTraversal(settings);
        const auto& merits = settings.natTraversal.ice.meritOfTypeOfDefaultCandidate;
        EXPECT_EQ(merits.host, c.host) << c.order;
        EXPECT_EQ(merits.server_reflexive, c.srflx) << c.order;
        EXPECT_EQ(merits.relayed, c.relay) << c.order;
        EXPECT_EQ(settings.natTraversal.ice.maxCandidatePairCountPerMediaStream, c.pairs) << c.order;
    }
    Rtp::Settings defaults;
    // A copy taken before the fill; with no order set, the defaults must survive it.
    const auto before = defaults.natTraversal.ice.meritOfTypeOfDefaultCandidate;
    globals.account({{"natTraversal", "ice"}, {"STUNUsername", "u"}}).fillNatTraversal(defaults);
    EXPECT_EQ(defaults.natTraversal.ice.meritOfTypeOfDefaultCandidate, before);
}
} // namespace
