#include "Sip_TestAgent.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Sip::Settings;
using Sip::UriParts;
using Sip::Test::Agent;
using Sip::Test::aliceSettings;
using Sip::Test::attribute_of;
using Sip::Test::text_of;

qor::xml::tree nameAddr(const char* displayName, const char* user, const char* host)
{
    qor::xml::tree header(qor::stable_string::intern("From"));
    header.attributes["display-name"] = qor::array_const_ref<char>(displayName);
    qor::xml::tree& uri = header["Uri"];
    uri.attributes["user"] = qor::array_const_ref<char>(user);
    uri.attributes["host"] = qor::array_const_ref<char>(host);
    return header;
}

TEST(SipUriParts, DisplayNameLosesOnePairOfMatchingQuotes)
{
    struct Row
    {
        const char* written;
        const char* read;
    };
    const Row rows[] = {{"'Alice'", "Alice"}, {"\"Bob\"", "Bob"}, {"'", "'"}, {"\"x'", "\"x'"}, {"''", ""}};
    for (const Row& row : rows) {
        UriParts parts;
        parts.fromNameAddr(nameAddr(row.written, "alice", "example.com"), "sip");
        EXPECT_EQ(text_of(parts.userDisplayName), row.read) << row.written;
        EXPECT_EQ(text_of(parts.scheme), "sip");
        EXPECT_EQ(text_of(parts.userName), "alice");
        EXPECT_EQ(text_of(parts.domain), "example.com");
    }
}

TEST(SipUriParts, WritingAlwaysNamesUserAndHostButOnlyAGivenPort)
{
    UriParts parts;
    parts.domain = "example.com";
    qor::xml::tree uri(qor::stable_string::intern("Uri"));
    parts.toUri(uri, "sips");
    EXPECT_EQ(attribute_of(uri, "scheme"), "sips");
    EXPECT_LT(uri.attributes.find_index("user"), uri.attributes.size());
    EXPECT_EQ(attribute_of(uri, "user"), "");
    EXPECT_EQ(uri.attributes.find_index("port"), uri.attributes.size());
    EXPECT_TRUE(uri.children.empty());

    parts.userName = "bob";
    parts.domainPort = "5070";
    parts.params.push_back({"transport", "tcp"});
    EXPECT_EQ(text_of(parts.toText("sip")), "sip:bob@example.com:5070;transport=tcp");
}

TEST(SipUriParts, ParametersAreReadSortedWithTheFirstOfTwoNamesWinning)
{
    qor::xml::tree params(qor::stable_string::intern("Params"));
    params.attributes.append_absent(qor::stable_string::intern("zz")) = qor::array_const_ref<char>("1");
    params.attributes.append_absent(qor::stable_string::intern("a")) = qor::array_const_ref<char>("first");
    params.attributes.append_absent(qor::stable_string::intern("ab")) = qor::array_const_ref<char>("2");
    params.attributes.append_absent(qor::stable_string::intern("a")) = qor::array_const_ref<char>("second");
    const Sip::UriParams read = Sip::uriParamsFromAttributes(params);
    ASSERT_EQ(read.size(), 3);
    EXPECT_EQ(text_of(read[0].name), "a");
    EXPECT_EQ(text_of(read[0].value), "first");
    EXPECT_EQ(text_of(read[1].name), "ab");
    EXPECT_EQ(text_of(read[2].name), "zz");
}

TEST(SipUriParts, OwnAddressAndTheAgentsParsers)
{
    qor::auto_ptr<Settings> settings = aliceSettings();
    settings->optional.userDisplayName = "Alice";
    settings->optional.domainPort = "5060";
    Agent agent(std::move(settings));
    const UriParts own(agent->settings());
    EXPECT_EQ(text_of(own.userDisplayName), "Alice");
    EXPECT_EQ(text_of(own.userName), "alice");
    EXPECT_EQ(text_of(own.domainPort), "5060");
    EXPECT_TRUE(own.scheme.empty());

    UriParts parsed;
    ASSERT_TRUE(agent->parseContact(parsed, "\"Bob\" <sip:bob@example.org;user=phone>;expires=60"));
    EXPECT_EQ(text_of(parsed.userDisplayName), "Bob");
    EXPECT_EQ(text_of(parsed.domain), "example.org");
    ASSERT_EQ(parsed.params.size(), 1);
    EXPECT_EQ(text_of(parsed.params[0].name), "user");

    UriParts bare;
    ASSERT_TRUE(agent->parseUri(bare, "sip:carol@example.net:5062"));
    EXPECT_EQ(text_of(bare.domainPort), "5062");
    const UriParts before = bare;
    EXPECT_FALSE(agent->parseUri(bare, "not a uri at all <"));
    EXPECT_TRUE(bare == before);
}

TEST(SipUriParts, RemoteContactFollowsTheConfiguredOrder)
{
    struct Row
    {
        std::vector<Settings::RemoteContactSource> order;
        bool withAssertedIdentity;
        const char* user;
    };
    using Source = Settings::RemoteContactSource;
    const Row rows[] = {
        {{Source::PAssertedIdentity, Source::From}, true, "asserted"},
        {{Source::PAssertedIdentity, Source::From}, false, "from"},
        {{Source::None}, true, "untouched"},
    };
    for (const Row& row : rows) {
        qor::auto_ptr<Settings> settings = aliceSettings();
        settings->optional.remoteContactForIncomingCall = Settings::RemoteContactOrder();
        for (Source source : row.order)
            settings->optional.remoteContactForIncomingCall.append(source);
        Agent agent(std::move(settings));
        qor::xml::tree request(qor::stable_string::intern("Request"));
        qor::xml::tree& headers = request["Headers"];
        headers.children.add(nameAddr("", "from", "example.com"));
        if (row.withAssertedIdentity) {
            qor::xml::tree asserted = nameAddr("", "asserted", "example.com");
            asserted.name = qor::stable_string::intern("P-Asserted-Identity");
            headers.children.add(asserted);
        }
        UriParts record;
        record.userName = "untouched";
        agent->getRemoteContactForIncomingCall(record, request);
        EXPECT_EQ(text_of(record.userName), row.user);
    }
}

TEST(SipExpiry, EffectiveExpiryAndRefreshTimeout)
{
    qor::auto_ptr<Settings> ninety = aliceSettings();
    ninety->optional.registrationRefreshFactorInPercents = 90;
    Agent agent(std::move(ninety));
    EXPECT_EQ(agent->effectiveExpires(3600000), 54 * 60000);
    EXPECT_EQ(agent->effectiveExpires(150), 135);
    EXPECT_EQ(agent->timeoutFromExpires(5000), 0);

    Agent full;
    for (int i = 0; i < 50; ++i) {
        const int32_t timeout = full->timeoutFromExpires(3600000);
        EXPECT_GE(timeout, 3600000 - 20000);
        EXPECT_LE(timeout, 3600000 - 5000);
    }
    // The factor is applied without the product that would overflow 32 bits.
    EXPECT_EQ(full->effectiveExpires(2147483647), 2147483647);
}

TEST(SipExpiry, AShortGrantIsRefreshedAtHalfItsTimeAndNeverAtOnce)
{
    struct Row
    {
        int32_t granted;
        int32_t earliest;
        int32_t latest;
    };
    const Row rows[] = {
        {3600000, 3580000, 3595000}, {30000, 15000, 25000}, {10000, 5000, 5000},
        {4000, 2000, 2000},          {1000, 1000, 1000},    {0, 1000, 1000},
    };
    Agent agent;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.granted);
        for (int i = 0; i < 50; ++i) {
            const int32_t timeout = agent->refreshTimeoutFromGrant(row.granted);
            EXPECT_GE(timeout, row.earliest);
            EXPECT_LE(timeout, row.latest);
        }
    }
}

TEST(SipExpiry, ExpiryTexts)
{
    struct Row
    {
        const char* text;
        uint32_t fallback;
        uint32_t seconds;
    };
    const Row rows[] = {{"3600", 600, 3600}, {"10", 600, 30},       {"99999999999", 600, 86400}, {"abc", 600, 600},
                        {"", 20, 30},        {"86401", 600, 86400}, {"4294967295", 600, 86400},  {"12a", 600, 600}};
    for (const Row& row : rows)
        EXPECT_EQ(Sip::expiresFromText(row.text, row.fallback), row.seconds) << row.text;
    // What a server grants has no floor.
    const Row granted[] = {
        {"10", 600, 10},          {"0", 600, 0}, {"1", 600, 1}, {"", 20, 20}, {"abc", 0, 0}, {"3600", 0, 3600},
        {"99999999999", 0, 86400}};
    for (const Row& row : granted)
        EXPECT_EQ(Sip::grantedExpiresFromText(row.text, row.fallback), row.seconds) << row.text;

    qor::auto_ptr<Settings> settings = aliceSettings();
    settings->optional.preferredRegistrationExpires = "1200";
    settings->optional.preferredSubscriptionExpires = "junk";
    Agent agent(std::move(settings));
    EXPECT_EQ(agent->preferredRegistrationExpires(600), 1200u);
    EXPECT_EQ(agent->preferredSubscriptionExpires(600), 600u);
}
} // namespace
