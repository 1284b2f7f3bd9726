/*
 * Checks how an account's text settings become Sip::Settings, XMPP settings and a short account
 * summary, and how the device identity behind them is made. The fixture's make() builds an
 * account, gives it a fixed identity and returns the finished SIP settings, whose fields the tests
 * compare as text. Digests and UUIDs are checked against python3, which must be on the path.
 * Global settings changed in a fixture test stay within it, because the test framework creates a
 * new fixture object for each test.
 */
#include "Account/Registrator_Account.h"
#include "Context/Softphone_Context.h"
#include "Context_TestParts.h"
#include "Registrator_TestAccount.h"
#include "Softphone/Softphone_DeviceIdentity.h"
#include "qor_test_dispatcher.h"
#include "rtp/Rtp_Settings.h"
#include "xmpp/Xmpp_Settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
using Registrator::Account;
using Registrator::test::Globals;
using Registrator::test::text;
using Registrator::test::Values;
using Source = Sip::Settings::RemoteContactSource;

// What python3 prints for the script: an independent oracle for digests and UUID parsing.
std::string python(const std::string& script)
{
    const std::string command = "python3 -c '" + script + "'";
    FILE* pipe = popen(command.c_str(), "r");
    // The fatal ASSERT form cannot be used in a function that returns a value, so the code below
    // tests the pipe again.
    EXPECT_NE(pipe, nullptr);
    std::string out;
    char buffer[256];
    // fgets delivers at most 255 characters at a time, and longer lines are joined again here.
    while (pipe && fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    if (pipe) {
        // A script that fails ends with a nonzero status, which is reported together with its
        // text.
        EXPECT_EQ(pclose(pipe), 0) << script;
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Writes the capabilities into a throwaway element and lists its attributes as key=value joined by
// semicolons. A capability without a value still shows its equals sign, as in "video=".
std::string params(const Sip::Settings& settings)
{
    qor::xml::tree element(qor::stable_string::intern("Params"));
    settings.optional.capabilities.write_attributes(element, false);
    std::string out;
    for (const auto& attribute : element.attributes)
        out += (out.empty() ? "" : ";") + text(attribute.key) + "=" + text(attribute.value);
    return out;
}

std::string capability(const Sip::Settings& settings, const std::string& name)
{
    qor::xml::tree element(qor::stable_string::intern("Params"));
    settings.optional.capabilities.write_attributes(element, false);
    return text(element.attributes.get(Registrator::test::ref(name)).value);
}

struct AccountSip : ::testing::Test
{
    // The identity has to be in place before makeSipSettings, which copies the user agent and
    // derives the instance from the device identifier. The machine name only affects that
    // identifier.
    qor::auto_ptr<Sip::Settings> make(const Values& values, const std::string& machine = "machine-a")
    {
        Account account = globals.account(values);
        account.identity.deviceIdentifier =
            Softphone::DeviceIdentity::identifierOf(Registrator::test::ref(machine), "app.id");
        account.identity.userAgent = "Tester 1.0";
        account.identity.applicationDisplayName = "Tester";
        return account.makeSipSettings();
    }

    Globals globals;
};

// The host itself is the route when nothing else is given, and a proxy equal to the host adds no
// second entry. An outbound proxy comes first, with its own transport: tls there does not change
// the udp of the proxy behind it. With an outbound proxy alone, the host is not added to the set.
TEST_F(AccountSip, CredentialsDomainAndRoutes)
{
    const struct
    {
        Values values;
        std::vector<std::string> routes;
    } cases[] = {
        {{{"host", "example.com"}}, {"example.com udp"}},
        {{{"host", "example.com"}, {"proxy", "example.com"}}, {"example.com udp"}},
        {{{"host", "example.com"}, {"proxy", "proxy.example.com:5070"}, {"transport", "tcp"}},
         {"proxy.example.com tcp"}},
        {{{"host", "example.com"},
          {"proxy", "proxy.example.com"},
          {"outboundProxy_enabled", "1"},
          {"outboundProxy_host", "ob.example.com"},
          {"outboundProxy_transport", "tls"}},
         {"ob.example.com tls outbound", "proxy.example.com udp"}},
        {{{"host", "example.com"}, {"outboundProxy_enabled", "1"}, {"outboundProxy_host", "ob.example.com"}},
         {"ob.example.com udp outbound"}},
    };
    for (const auto& c : cases) {
        const auto settings = make(c.values);
        std::vector<std::string> routes;
        for (int32_t i = 0; i < settings->routeSet.size(); ++i)
            routes.push_back(text(Sip::RouteSet::host(settings->routeSet, i)) + " " +
                             text(Sip::RouteSet::transport(settings->routeSet, i)) +
                             (Sip::RouteSet::isOutboundProxy(settings->routeSet, i) ? " outbound" : ""));
        EXPECT_EQ(routes, c.routes) << c.values.back().second;
    }
    // Host and port are split, and the IPv6 address keeps its brackets and is written out in full.
    // The subscription time stays at 300, since expires only sets the registration time. The proxy
    // user name is the plain user name unless authUsername is set.
    const auto settings = make({{"host", "[2001:db8::1]:5080"},
                                {"username", "alice"},
                                {"password", "pw"},
                                {"expires", "600"},
                                {"userDisplayName", "Alice"}});
    EXPECT_EQ(text(settings->domain), "[2001:DB8:0:0:0:0:0:1]");
    EXPECT_EQ(text(settings->optional.domainPort), "5080");
    EXPECT_EQ(text(settings->userName), "alice");
    EXPECT_EQ(text(settings->proxyUserName), "alice");
    EXPECT_EQ(text(settings->proxyPassword), "pw");
    EXPECT_EQ(text(settings->optional.preferredRegistrationExpires), "600");
    EXPECT_EQ(text(settings->optional.preferredSubscriptionExpires), "300");
    EXPECT_EQ(text(settings->optional.userDisplayName), "Alice");
    EXPECT_EQ(text(settings->optional.transport.user_agent), "Tester 1.0");
    EXPECT_EQ(text(make({{"authUsername", "auth"}})->proxyUserName), "auth");
}

// Without gruuUuid the instance is derived from the device identifier, so it is the same on every
// call for one machine and differs for another, yet it has the form of a version 4 UUID. A given
// gruuUuid is used as it stands, even one as short as 1234.
TEST_F(AccountSip, GruuInstanceFromTheDeviceIdentifier)
{
    const std::string instance = capability(*make({{"useGruu", "1"}}), "+sip.instance");
    // "<urn:uuid:" is 10 characters long. The UUID is what remains after removing these and the
    // closing bracket, 11 in total. Both assertions are fatal, so the cut below never runs on text
    // of another shape.
    ASSERT_EQ(instance.substr(0, 10), "<urn:uuid:");
    ASSERT_EQ(instance.back(), '>');
    const std::string uuid = instance.substr(10, instance.size() - 11);
    EXPECT_EQ(python("import uuid; u = uuid.UUID(\"" + uuid + "\"); print(u.version, u.variant == uuid.RFC_4122)"),
              "4 True");
    EXPECT_EQ(capability(*make({{"useGruu", "1"}}), "+sip.instance"), instance);
    EXPECT_NE(capability(*make({{"useGruu", "1"}}, "machine-b"), "+sip.instance"), instance);

    EXPECT_EQ(capability(*make({{"useGruu", "1"}, {"gruuUuid", "1234"}, {"gruuRegId", "7"}}), "+sip.instance"),
              "<urn:uuid:1234>");
    EXPECT_EQ(text(make({{"useGruu", "1"}, {"gruuRegId", "7"}})->optional.registrationState.rinstance), "7");
    EXPECT_EQ(params(*make({{"useGruu", "0"}})), "");
    EXPECT_EQ(params(*make({{"videoCodecOrder3G", "96"}})), "video=");
}

// static without forcedContact uses a built-in host and port. A forcedContact without a port
// leaves the port empty instead of taking 7777. The value is matched by exact case, so Static sets
// neither.
TEST_F(AccountSip, StaticContactAndListeningPort)
{
    const struct
    {
        Values values;
        const char* host;
        const char* port;
    } contacts[] = {
        {{{"contactIP", "static"}}, "192.168.100.100", "7777"},
        {{{"contactIP", "static"}, {"forcedContact", "10.0.0.1"}}, "10.0.0.1", ""},
        {{{"contactIP", "Static"}, {"forcedContact", "10.0.0.1"}}, "", ""},
    };
    for (const auto& c : contacts) {
        const auto settings = make(c.values);
        EXPECT_EQ(text(settings->optional.preferredContactHost), c.host);
        EXPECT_EQ(text(settings->optional.preferredContactPort), c.port);
    }
    EXPECT_TRUE(make({{"contactIP", "external"}})->optional.useGlobalContact);

    // A listeningPort that is no number gives 0, even in push mode, and so do udp with push off
    // and push over tcp.
    const struct
    {
        Values values;
        uint16_t port;
    } fixed[] = {
        {{{"listeningPort", "5062"}}, 5062},
        {{{"listeningPort", "x"}, {"icm", "push"}}, 0},
        {{{"icm", "off"}, {"transport", "udp"}}, 0},
        {{{"icm", "push"}, {"transport", "tcp"}}, 0},
    };
    for (const auto& c : fixed)
        EXPECT_EQ(make(c.values)->optional.transport.local_address.port, c.port);

    globals.set("instSalt", "salt");
    // The port comes from the first two digest bytes, low byte first, plus the day of the month,
    // cut to 13 bits and raised by 1024. It lies between 1024 and 9215 and moves up by one a day:
    // if the low 13 bits of the bytes were 8191, day 1 would wrap to 0 and give port 1024.
    const std::string expected =
        python("import hashlib; d = hashlib.sha1(b\"SEL:salt\").digest(); "
               "print(\" \".join(str(((d[0] + 256 * d[1] + day) & 0x1fff) + 1024) for day in range(1, 32)))");
    // The account is not handed a clock; it takes the day from this one, which therefore has to
    // exist before the first make().
    qor::test::manual_clock clock;
    std::string ports;
    for (int day = 1; day <= 31; ++day) {
        // 2024-01-01 01:00 UTC plus whole days.
        clock.set_wall_time((int64_t(1704067200) + int64_t(day - 1) * 86400 + 3600) * 1000000);
        ports += (ports.empty() ? "" : " ") +
                 std::to_string(make({{"selector", "SEL"}, {"icm", "push"}, {"transport", "UDP"}})
                                    ->optional.transport.local_address.port);
    }
    EXPECT_EQ(ports, expected);
}

// The method picks the one field that is filled: pai, ppi and rpid have their own, while from and
// an unknown method replace the user name of the INVITE. There a tel: prefix is removed. For the
// others 0301234567 becomes a tel: URI, but the short 555 becomes a SIP address at the host, with
// sips under tls. For rpid a number gains the display name and privacy parameters, whereas a
// complete <sip:...> address passes unchanged.
TEST_F(AccountSip, CallerIdentityByMethod)
{
    const struct
    {
        Values values;
        const char* asserted;
        const char* preferred;
        const char* remoteParty;
        const char* fromUser;
    } cases[] = {
        {{{"userCallerId", "tel:+4930123"}, {"userCallerIdMethod", "pai"}}, "tel:+4930123", "", "", ""},
        {{{"userCallerId", "tel:+4930123"}, {"userCallerIdMethod", "rpid"}, {"userDisplayName", "Al"}},
         "",
         "",
         "\"Al\" <sip:+4930123@example.com>;privacy=off;screen=no",
         ""},
        {{{"userCallerId", "tel:+4930123"}, {"userCallerIdMethod", "from"}}, "", "", "", "+4930123"},
        {{{"userCallerId", "555"}, {"userCallerIdMethod", "other"}}, "", "", "", "555"},
        {{{"userCallerId", "555"}, {"userCallerIdMethod", "ppi"}}, "", "<sip:555@example.com>", "", ""},
        {{{"userCallerId", "0301234567"}, {"userCallerIdMethod", "pai"}}, "tel:0301234567", "", "", ""},
        {{{"userCallerId", "<sip:bob@example.org>"}, {"userCallerIdMethod", "rpid"}},
         "",
         "",
         "<sip:bob@example.org>",
         ""},
        {{{"userCallerId", "555"}, {"userCallerIdMethod", "pai"}, {"transport", "tls"}},
         "<sips:555@example.com>",
         "",
         "",
         ""},
    };
    for (const auto& c : cases) {
        Values values = c.values;
        values.emplace_back("host", "example.com");
        const auto settings = make(values);
        // Reads the first two values of the row, so a row must begin with the caller ID and its
        // method.
        SCOPED_TRACE(c.values[0].second + " " + c.values[1].second);
        EXPECT_EQ(text(settings->optional.assertedIdentity), c.asserted);
        EXPECT_EQ(text(settings->optional.preferredIdentity), c.preferred);
        EXPECT_EQ(text(settings->optional.remotePartyId), c.remoteParty);
        EXPECT_EQ(text(settings->optional.inviteUserName), c.fromUser);
    }
}

// Names must match exactly: in "to, from,FROM,pai" the second has a leading space and the third is
// in capitals, so only to and pai count. If no name is known, as in foo,bar, the default order
// applies. Four sources are kept at most, which drops rpid from the list of five.
TEST_F(AccountSip, IdentitySources)
{
    using Order = Sip::Settings::RemoteContactOrder;
    const auto order = [](std::initializer_list<Source> sources) {
        Order out;
        for (Source source : sources)
            out.append(source);
        return out;
    };
    const struct
    {
        const char* text;
        Order incoming;
    } cases[] = {
        {"foo,bar",
         order({Source::PAssertedIdentity, Source::From, Source::RemotePartyId, Source::PPreferredIdentity})},
        {"rpid,from", order({Source::RemotePartyId, Source::From})},
        {"to, from,FROM,pai", order({Source::To, Source::PAssertedIdentity})},
        {"from,to,pai,ppi,rpid",
         order({Source::From, Source::To, Source::PAssertedIdentity, Source::PPreferredIdentity})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(make({{"remoteContact", c.text}})->optional.remoteContactForIncomingCall, c.incoming) << c.text;
    // The default for outgoing calls has To where the one for incoming calls has From.
    EXPECT_EQ(make({})->optional.remoteContactForOutgoingCall,
              order({Source::PAssertedIdentity, Source::To, Source::RemotePartyId, Source::PPreferredIdentity}));
}

TEST_F(AccountSip, ImsAndFlags)
{
    const auto settings = make({{"lindavoInterop", "ims"},
                                {"xcapRlsVariant", "rcs"},
                                {"imssms_serviceCentreNumber", "+49172"},
                                {"allowMessage", "1"},
                                {"escapeHash", "1"},
                                {"honorAllowHeader", "1"}});
    // These values hold more than the searched text, so only a part is looked for.
    EXPECT_NE(capability(*settings, "+g.3gpp.icsi-ref").find("3gpp-service.ims.icsi.mmtel"), std::string::npos);
    EXPECT_NE(capability(*settings, "+g.3gpp.iari-ref").find("iari.rcse.dp"), std::string::npos);
    EXPECT_EQ(text(settings->optional.shortMessageService.serviceCentreNumber), "+49172");
    EXPECT_TRUE(settings->optional.allowMessage);
    EXPECT_FALSE(settings->optional.transport.option_flag);
    EXPECT_TRUE(make({})->optional.transport.option_flag);
    EXPECT_TRUE(settings->optional.honorAllowHeader);
    EXPECT_EQ(settings->optional.interopVariant, Sip::Settings::InteropVariant::IpMultimediaSubsystem);
    EXPECT_EQ(capability(*make({{"ciscoModelId", "36213"}}), "+u.sip!model.ccm.cisco.com"), "36213");

    // The optional argument lets the same call fill the RTP settings too. The id a1 is not among
    // the values given here; it comes with the test account.
    Account account = globals.account({{"codecOrder", "0"}});
    Rtp::Settings rtp;
    account.makeSipSettings(&rtp);
    EXPECT_EQ(text(rtp.accountId), "a1");
}

// No relay exists without msrp_host. TLS is used unless msrpUsesTcp is 1. The relay signs in with
// the SIP credentials unless msrpUsesSipAuth is exactly 0, so an unreadable x keeps them.
TEST_F(AccountSip, MsrpRelayFromTheAccount)
{
    EXPECT_TRUE(make({})->msrpRelays.empty());
    const struct
    {
        Values values;
        bool secure;
        const char* user;
        const char* password;
    } cases[] = {
        {{}, true, "alice", "sip-pw"},
        {{{"msrpUsesTcp", "1"}}, false, "alice", "sip-pw"},
        {{{"msrpUsesSipAuth", "0"}}, true, "relay-user", "relay-pw"},
        {{{"msrpUsesSipAuth", "x"}}, true, "alice", "sip-pw"},
    };
    for (const auto& c : cases) {
        Values values = c.values;
        // Both pairs of credentials are present in all rows, so the result shows which pair was
        // chosen.
        values.insert(values.end(), {{"msrp_host", "relay.example.com:2855"},
                                     {"username", "alice"},
                                     {"password", "sip-pw"},
                                     {"msrpUsername", "relay-user"},
                                     {"msrpPassword", "relay-pw"}});
        const auto settings = make(values);
        // Fatal, because the next line takes the first element.
        ASSERT_EQ(settings->msrpRelays.size(), 1);
        const Sip::Settings::MsrpRelay& relay = settings->msrpRelays[0];
        SCOPED_TRACE(c.values.empty() ? "defaults" : c.values[0].first + "=" + c.values[0].second);
        EXPECT_EQ(relay.UseTls, c.secure);
        EXPECT_EQ(text(relay.Address), "relay.example.com:2855");
        EXPECT_EQ(text(relay.UserName), c.user);
        EXPECT_EQ(text(relay.Password), c.password);
    }

    // The relay counts when settings are compared, and its password never shows in their description.
    const auto withRelay = make({{"msrp_host", "relay.example.com"}, {"password", "sip-pw"}});
    EXPECT_FALSE(*withRelay == *make({}));
    EXPECT_TRUE(*withRelay == *make({{"msrp_host", "relay.example.com"}, {"password", "sip-pw"}}));
    qor::xml::tree described(qor::stable_string::intern("Sip"));
    withRelay->toXml(described);
    const std::string xml = text(described.to_string(true));
    EXPECT_NE(xml.find(R"(<MsrpRelays><Relay UseTls="Yes" Address="relay.example.com")"), std::string::npos) << xml;
    // The relay password equals the account password here, so this one search covers both places
    // where it could appear.
    EXPECT_EQ(xml.find("sip-pw"), std::string::npos) << xml;
}

// The proxy setting supplies server and port, while the domain remains the host. The resource is
// the application's display name, which is why the identity is set before the settings are made.
TEST_F(AccountSip, XmppSettingsAndTargets)
{
    Account account = globals.account(
        {{"host", "example.com"}, {"proxy", "xmpp.example.com:5223"}, {"username", "alice"}, {"password", "pw"}});
    account.identity.applicationDisplayName = "Tester";
    const auto settings = account.makeXmppSettings();
    EXPECT_EQ(text(settings->username), "alice");
    EXPECT_EQ(text(settings->domain), "example.com");
    EXPECT_EQ(text(settings->resource), "Tester");
    EXPECT_EQ(text(settings->password), "pw");
    EXPECT_EQ(text(settings->server), "xmpp.example.com");
    EXPECT_EQ(text(settings->port), "5223");

    // The resource is split off at the slash before the @ is looked for, so room/x@y has the
    // domain room and no node. The xmpp: scheme is dropped in either case. A phone number loses
    // its spaces and gets the account's domain, but an empty target stays empty and gets none.
    const struct
    {
        const char* target;
        const char* node;
        const char* domain;
        const char* resource;
    } targets[] = {
        {"a@b/c", "a", "b", "c"},
        {"bob@other.org", "bob", "other.org", ""},
        {"xmpp:bob@other.org", "bob", "other.org", ""},
        {"XMPP:bob@other.org/desk", "bob", "other.org", "desk"},
        {"room/x@y", "", "room", "x@y"},
        {"+49 30 123", "+4930123", "example.com", ""},
        {"", "", "", ""},
    };
    for (const auto& c : targets) {
        const Registrator::XmppAddress address =
            account.makeXmppTarget(NumberRewriting::Rewriter(), qor::dialable_address::parse(c.target));
        EXPECT_EQ(text(address.node), c.node) << c.target;
        EXPECT_EQ(text(address.domain), c.domain) << c.target;
        EXPECT_EQ(text(address.resource), c.resource) << c.target;
    }
}

// The summary is made from the element and the global settings, without building an account. The
// account's own icm is auto, so the global push decides the mode.
TEST_F(AccountSip, AccountSummary)
{
    globals.set("icm", "push");
    Softphone::Account::Xml element = Registrator::test::element({{"title", "Work"}, {"icm", "auto"}});
    element.attributes["type"] = qor::stable_string::intern("sip");
    element.attributes["disabled"] = qor::stable_string::intern("1");
    const Registrator::AccountSummary summary = Registrator::makeAccountSummary(element, globals.container);
    EXPECT_EQ(text(summary.title), "Work");
    EXPECT_EQ(text(summary.id), "a1");
    EXPECT_EQ(text(summary.type), "sip");
    EXPECT_TRUE(summary.disabled);
    EXPECT_FALSE(summary.needsRegistrationToCallOut);
    EXPECT_EQ(summary.incomingCallsMode, Softphone::IncomingCallsMode::push);
}

// The identifier is the SHA-1 of machine name, dot and application id, written as 40 uppercase hex
// digits, and the tag is its first 8. The context applies the same form to an identifier for the
// machine it runs on.
TEST(DeviceIdentity, IdentifierTagAndTheMachineId)
{
    Registrator::test::EngineGround ground;
    const qor::string identifier = Softphone::DeviceIdentity::identifierOf("machine", "app.id");
    EXPECT_EQ(text(identifier), python("import hashlib; print(hashlib.sha1(b\"machine.app.id\").hexdigest().upper())"));
    EXPECT_EQ(text(Softphone::DeviceIdentity{identifier, {}, {}}.deviceTag()), text(identifier).substr(0, 8));

    Softphone::Context context(qor::stable_string::intern("app.id"), ground.parts());
    const Softphone::Account::Xml account(Softphone::Account::Type::sip);
    // Before the names are set, the user agent has nothing on either side of the slash.
    EXPECT_EQ(text(context.makeUserAgent(account)).substr(0, 10), "/ (build 0") << "no names given";
    context.setApplicationNames("Tester", "tester", "1.0.2");
    const qor::string& fromMachine = context.deviceIdentifier();
    ASSERT_EQ(fromMachine.size(), 40);
    for (char c : fromMachine)
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    // The same address means that the identifier is kept in the context and not rebuilt, so the
    // reference taken above stays valid.
    EXPECT_EQ(&context.deviceIdentifier(), &fromMachine);
    EXPECT_EQ(text(context.deviceTag()), text(fromMachine).substr(0, 8));
    const Softphone::DeviceIdentity published = context.deviceIdentity(account);
    EXPECT_EQ(text(published.deviceIdentifier), text(fromMachine));
    EXPECT_EQ(text(published.applicationDisplayName), "Tester");
    // The user agent uses the second name, tester, and the version; the display name Tester is
    // published separately. The compared part is 22 characters long and ends at the semicolon,
    // since what follows is not fixed here.
    EXPECT_EQ(text(published.userAgent).substr(0, 22), "tester/1.0.2 (build 0;");
    EXPECT_EQ(text(context.makeUserAgent(account)), text(published.userAgent));
}
} // namespace
