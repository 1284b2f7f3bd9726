#include "Sip_TestAgent.h"

#include "sipua/Sip_Authentication.h"

#include "core/qor_base64.h"
#include "core/qor_time.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Sip::AuthenticationDigest;
using Sip::Settings;
using Sip::Test::Agent;
using Sip::Test::aliceSettings;
using Sip::Test::attribute_of;
using Sip::Test::parseMessage;
using Sip::Test::text_of;
using tree = qor::xml::tree;

// A fixed client nonce in place of the time and the random value.
class FixedNonceDigest : public AuthenticationDigest
{
public:
    FixedNonceDigest(const Settings& settings, const char* cnonce)
        : AuthenticationDigest(0, settings, "Test"), mFixed(cnonce)
    {
    }

protected:
    void makeClientNonce(qor::string& out) override { out = mFixed.c_str(); }

private:
    std::string mFixed;
};

std::string request(const char* method, const char* uri, const char* callId, int cseq, const char* body = "")
{
    return std::string(method) + " " + uri +
           " SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1\r\nFrom: <sip:alice@example.com>;tag=1\r\n"
           "To: <sip:bob@example.com>\r\nCall-ID: " +
           callId + "\r\nCSeq: " + std::to_string(cseq) + " " + method +
           "\r\nContent-Length: " + std::to_string(std::string(body).size()) + "\r\n\r\n" + body;
}

std::string challenge(const char* code, const std::vector<std::string>& challenges)
{
    std::string text = std::string("SIP/2.0 ") + code +
                       " Unauthorized\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1\r\nFrom: "
                       "<sip:alice@example.com>;tag=1\r\nTo: <sip:bob@example.com>;tag=2\r\nCall-ID: c1\r\nCSeq: 1 "
                       "REGISTER\r\n";
    for (const std::string& value : challenges)
        text += (code == std::string("401") ? "WWW-Authenticate: " : "Proxy-Authenticate: ") + value + "\r\n";
    return text + "Content-Length: 0\r\n\r\n";
}

// The parameter trees of a response's challenges, as the agent hands them over.
Sip::ChallengeList challengesOf(tree& response, const char* list = "WWW-Authenticate-List")
{
    Sip::ChallengeList out;
    for (tree& header : response["Headers"][list].children)
        out.push_back(&header["Params"]);
    return out;
}

// The credential elements that a message carries in the list, in order.
std::vector<const tree*> credentialsOf(const tree& message, const char* list = "Authorization-List")
{
    std::vector<const tree*> out;
    for (const tree& header : message.children.get("Headers").children.get(list).children)
        out.push_back(&header.children.get("Params"));
    return out;
}

qor::auto_ptr<Settings> credentialed(const char* user, const char* password)
{
    qor::auto_ptr<Settings> settings = aliceSettings();
    settings->proxyUserName = user;
    settings->proxyPassword = password;
    return settings;
}

TEST(SipDigest, PublishedResponsesThroughTheClientNonce)
{
    struct Row
    {
        const char* user;
        const char* password;
        const char* challenge;
        const char* uri;
        const char* cnonce;
        const char* expected;
    };
    const Row rows[] = {
        {"Mufasa", "Circle Of Life",
         "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
         "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
         "/dir/index.html", "0a4f113b", "\"6629fae49393a05397450978507c4ef1\""},
        {"Mufasa", "Circle Of Life",
         "Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"", "/dir/index.html",
         "unused", "\"670fd8c2df070c60b045671b8b24ff02\""},
        {"Mufasa", "Circle of Life",
         "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
         "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\"",
         "/dir/index.html", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "\"8ca523f5e9506fed4657c9700eebdbec\""},
        {"Mufasa", "Circle of Life",
         "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=SHA-256, "
         "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\"",
         "/dir/index.html", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
         "\"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1\""},
        {"J\xc3\xa4s\xc3\xb8n Doe", "Secret, Passw0rd",
         "Digest realm=\"api@example.org\", qop=\"auth\", algorithm=SHA-512-256, "
         "nonce=\"5TsQWLVdgBdmrQ0XsxbDODV+57QdFR34I9HAbC/RVvkK\"",
         "/doe.json", "NTg6RKcb9boFIAS3KrFK9BGeh+iDa/sm6jUMp2wds69v",
         "\"fdc30b4d6f3cb489b0c923290cfe69dc9a97e5fc92e9948691e5b8e47972cc91\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        qor::auto_ptr<Settings> settings = credentialed(row.user, row.password);
        FixedNonceDigest digest(*settings, row.cnonce);
        qor::auto_ptr<tree> response = parseMessage(challenge("401", {row.challenge}));
        ASSERT_TRUE(response);
        qor::auto_ptr<tree> get = parseMessage(request("GET", row.uri, "c1", 1));
        ASSERT_TRUE(get);
        get->attributes["uri"] = qor::array_const_ref<char>(row.uri);
        Sip::ChallengeList list = challengesOf(*response);
        ASSERT_TRUE(digest.handleChallenges(*get, list));
        digest.authorize(*get);
        const std::vector<const tree*> sent = credentialsOf(*get);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(attribute_of(*sent[0], "response"), row.expected);
        EXPECT_EQ(attribute_of(*sent[0], "username"), std::string("\"") + row.user + "\"");
    }
}

TEST(SipDigest, QopChoiceAndTheLowerCaseNonceCount)
{
    qor::auto_ptr<Settings> settings = credentialed("alice", "secret");
    struct Row
    {
        const char* qop;
        bool answered;
        const char* chosen;
    };
    const Row rows[] = {{"qop=\"auth-int, auth\", ", true, "auth-int"},
                        {"qop=\"Auth\", ", false, ""},
                        {"", true, ""},
                        {"algorithm=SHA-1, ", false, ""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.qop);
        FixedNonceDigest digest(*settings, "c");
        qor::auto_ptr<tree> response =
            parseMessage(challenge("401", {std::string("Digest realm=\"r\", ") + row.qop + "nonce=\"n\""}));
        ASSERT_TRUE(response);
        qor::auto_ptr<tree> message = parseMessage(request("MESSAGE", "sip:bob@example.com", "c1", 1, "hi"));
        Sip::ChallengeList list = challengesOf(*response);
        ASSERT_EQ(digest.handleChallenges(*message, list), row.answered);
        if (!row.answered)
            continue;
        digest.authorize(*message);
        const tree& params = *credentialsOf(*message)[0];
        EXPECT_EQ(attribute_of(params, "qop"), row.chosen);
        EXPECT_EQ(params.attributes.find_index("nc") < params.attributes.size(), *row.chosen != 0);
        EXPECT_EQ(params.attributes.find_index("cnonce") < params.attributes.size(), *row.chosen != 0);
    }

    FixedNonceDigest digest(*settings, "c");
    qor::auto_ptr<tree> response = parseMessage(challenge("401", {"Digest realm=\"r\", qop=auth, nonce=\"n\""}));
    qor::auto_ptr<tree> message = parseMessage(request("OPTIONS", "sip:bob@example.com", "c1", 1));
    Sip::ChallengeList list = challengesOf(*response);
    ASSERT_TRUE(digest.handleChallenges(*message, list));
    std::vector<std::string> counts;
    for (int i = 0; i < 10; ++i) {
        tree copy = *message;
        digest.authorize(copy);
        counts.push_back(attribute_of(*credentialsOf(copy)[0], "nc"));
    }
    EXPECT_EQ(counts[0], "00000001");
    EXPECT_EQ(counts[9], "0000000a");
    digest.reset();
    list = challengesOf(*response);
    ASSERT_TRUE(digest.handleChallenges(*message, list));
    digest.authorize(*message);
    EXPECT_EQ(attribute_of(*credentialsOf(*message)[0], "nc"), "00000001");
}

TEST(SipDigest, ClientNonceCarriesTheTimeAndIsNeverRepeated)
{
    qor::auto_ptr<Settings> settings = credentialed("alice", "secret");
    AuthenticationDigest digest(0, *settings, "Test");
    qor::auto_ptr<tree> response = parseMessage(challenge("401", {"Digest realm=\"r\", qop=auth, nonce=\"n\""}));
    qor::auto_ptr<tree> message = parseMessage(request("OPTIONS", "sip:bob@example.com", "c1", 1));
    Sip::ChallengeList list = challengesOf(*response);
    ASSERT_TRUE(digest.handleChallenges(*message, list));
    const int64_t before = qor::time::parts::now_utc().to_unix_seconds();
    std::vector<std::string> nonces;
    for (int i = 0; i < 2; ++i) {
        tree copy = *message;
        digest.authorize(copy);
        nonces.push_back(attribute_of(*credentialsOf(copy)[0], "cnonce"));
    }
    const int64_t after = qor::time::parts::now_utc().to_unix_seconds();
    EXPECT_NE(nonces[0], nonces[1]);
    for (const std::string& quoted : nonces) {
        SCOPED_TRACE(quoted);
        ASSERT_EQ(quoted.size(), 26u); // 24 Base64 characters in quotes
        qor::array<unsigned char> bytes;
        qor::base64::append_decoded(bytes, qor::array_const_ref<char>(quoted.data() + 1, 24),
                                    qor::base64::standard_alphabet);
        ASSERT_EQ(bytes.size(), 18);
        const int64_t seconds =
            int64_t(uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | uint32_t(bytes[3]));
        EXPECT_GE(seconds, before);
        EXPECT_LE(seconds, after);
    }
}

TEST(SipDigest, RealmsAreAnsweredStrongestFirstAndKeepTheirAlgorithm)
{
    Agent agent(credentialed("alice", "secret"));
    qor::auto_ptr<tree> registration = parseMessage(request("REGISTER", "sip:example.com", "c1", 1));
    qor::auto_ptr<tree> response =
        parseMessage(challenge("401", {"Digest realm=\"b\", algorithm=SHA-256, nonce=\"nb\"",
                                       "Digest realm=\"a\", algorithm=MD5, nonce=\"na1\"",
                                       "Digest realm=\"a\", algorithm=SHA-512-256, nonce=\"na2\""}));
    ASSERT_TRUE(agent->unauthorizedHandler(*registration, *response));
    agent->messageAuthenticate(*registration);
    std::vector<const tree*> sent = credentialsOf(*registration);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(attribute_of(*sent[0], "realm"), "\"b\"");
    EXPECT_EQ(attribute_of(*sent[0], "algorithm"), "SHA-256");
    EXPECT_EQ(attribute_of(*sent[1], "realm"), "\"a\"");
    EXPECT_EQ(attribute_of(*sent[1], "algorithm"), "SHA-512-256");
    EXPECT_EQ(attribute_of(*sent[1], "nonce"), "\"na2\"");

    // A stale re-challenge of b offering MD5 and SHA-256 keeps SHA-256.
    qor::auto_ptr<tree> again = parseMessage(request("REGISTER", "sip:example.com", "c1", 2));
    qor::auto_ptr<tree> stale =
        parseMessage(challenge("401", {"Digest realm=\"b\", algorithm=MD5, nonce=\"nb2\", stale=TRUE",
                                       "Digest realm=\"b\", algorithm=SHA-256, nonce=\"nb3\", stale=TRUE"}));
    ASSERT_TRUE(agent->unauthorizedHandler(*again, *stale));
    agent->messageAuthenticate(*again);
    sent = credentialsOf(*again);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(attribute_of(*sent[0], "algorithm"), "SHA-256");
    EXPECT_EQ(attribute_of(*sent[0], "nonce"), "\"nb3\"");

    // A 401 without a Digest challenge cannot be answered.
    qor::auto_ptr<tree> basic = parseMessage(challenge("401", {"Basic realm=\"x\""}));
    EXPECT_FALSE(agent->unauthorizedHandler(*again, *basic));
}

TEST(SipDigest, ReChallengesFollowStaleSuccessAndTheNonceChangeAllowance)
{
    struct Step
    {
        const char* challenge;
        bool answered;
    };
    struct Row
    {
        const char* name;
        int32_t maxNonceChanges;
        std::vector<Step> steps;
    };
    const Row rows[] = {
        {"stale",
         0,
         {{"Digest realm=\"r\", nonce=\"n1\"", true}, {"Digest realm=\"r\", nonce=\"n2\", stale=TRUE", true}}},
        // A server that finds every nonce stale gets one answer per round.
        {"stale again",
         0,
         {{"Digest realm=\"r\", nonce=\"n1\"", true},
          {"Digest realm=\"r\", nonce=\"n2\", stale=true", true},
          {"Digest realm=\"r\", nonce=\"n3\", stale=\"TRUE\"", false}}},
        {"same nonce", 5, {{"Digest realm=\"r\", nonce=\"n1\"", true}, {"Digest realm=\"r\", nonce=\"n1\"", false}}},
        {"two changes allowed",
         2,
         {{"Digest realm=\"r\", nonce=\"n1\"", true},
          {"Digest realm=\"r\", nonce=\"n2\"", true},
          {"Digest realm=\"r\", nonce=\"n3\"", true},
          {"Digest realm=\"r\", nonce=\"n4\"", false}}},
        {"realm changed", 0, {{"Digest realm=\"r\", nonce=\"n1\"", true}, {"Digest realm=\"s\", nonce=\"n1\"", true}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qor::auto_ptr<Settings> settings = credentialed("alice", "secret");
        settings->optional.digestAuthentication.maxNonceChangeCountWithoutStaleFlag = row.maxNonceChanges;
        Agent agent(std::move(settings));
        int cseq = 1;
        for (const Step& step : row.steps) {
            SCOPED_TRACE(step.challenge);
            qor::auto_ptr<tree> registration = parseMessage(request("REGISTER", "sip:example.com", "c1", cseq++));
            qor::auto_ptr<tree> response = parseMessage(challenge("401", {step.challenge}));
            EXPECT_EQ(agent->unauthorizedHandler(*registration, *response), step.answered);
        }
    }
}

TEST(SipDigest, PreemptiveCredentialsFollowTheNextCallIdAndTheAck)
{
    for (const bool preemptive : {false, true}) {
        SCOPED_TRACE(preemptive);
        qor::auto_ptr<Settings> settings = credentialed("alice", "secret");
        settings->optional.sendAuthenticationPreemptively = preemptive;
        Agent agent(std::move(settings));
        qor::auto_ptr<tree> registration = parseMessage(request("REGISTER", "sip:example.com", "c1", 1));
        qor::auto_ptr<tree> response = parseMessage(challenge("401", {"Digest realm=\"r\", qop=auth, nonce=\"n\""}));
        ASSERT_TRUE(agent->unauthorizedHandler(*registration, *response));
        agent->messageAuthenticate(*registration);
        EXPECT_EQ(attribute_of(*credentialsOf(*registration)[0], "nc"), "00000001");
        qor::auto_ptr<tree> ok = parseMessage(challenge("200", {}));
        agent->authorizedHandler(*registration, *ok);

        qor::auto_ptr<tree> invite = parseMessage(request("INVITE", "sip:bob@example.com", "c2", 7));
        agent->messageAuthenticate(*invite);
        qor::auto_ptr<tree> ack = parseMessage(request("ACK", "sip:bob@example.com", "c2", 7));
        agent->messageAuthenticate(*ack);
        if (!preemptive) {
            EXPECT_TRUE(credentialsOf(*invite).empty());
            EXPECT_TRUE(credentialsOf(*ack).empty());
            continue;
        }
        ASSERT_EQ(credentialsOf(*invite).size(), 1u);
        EXPECT_EQ(attribute_of(*credentialsOf(*invite)[0], "nonce"), "\"n\"");
        EXPECT_EQ(attribute_of(*credentialsOf(*invite)[0], "nc"), "00000002");
        ASSERT_EQ(credentialsOf(*ack).size(), 1u);
        EXPECT_EQ(attribute_of(*credentialsOf(*ack)[0], "response"),
                  attribute_of(*credentialsOf(*invite)[0], "response"));
    }
}

TEST(SipDigest, RealmsAreCappedAndAnswerOnlyWhereTheirChallengeCameFrom)
{
    qor::auto_ptr<Settings> settings = credentialed("alice", "secret");
    settings->optional.sendAuthenticationPreemptively = true;
    Agent agent(std::move(settings));
    const auto to = [](qor::auto_ptr<tree> message, const char* host) {
        message->attributes["host"] = qor::array_const_ref<char>(host);
        message->attributes["port"] = qor::array_const_ref<char>("5060");
        return message;
    };
    qor::auto_ptr<tree> registration = to(parseMessage(request("REGISTER", "sip:example.com", "c1", 1)), "192.0.2.10");
    std::vector<std::string> realms;
    for (int i = 0; i < 200; ++i)
        realms.push_back("Digest realm=\"r" + std::to_string(i) + "\", nonce=\"n" + std::to_string(i) + "\"");
    qor::auto_ptr<tree> response = parseMessage(challenge("401", realms));
    ASSERT_TRUE(agent->unauthorizedHandler(*registration, *response));
    agent->messageAuthenticate(*registration);
    EXPECT_EQ(credentialsOf(*registration).size(), size_t(AuthenticationDigest::maxRealms));
    qor::auto_ptr<tree> ok = parseMessage(challenge("200", {}));
    agent->authorizedHandler(*registration, *ok);

    struct Row
    {
        const char* method;
        const char* host;
        size_t credentials;
    };
    const Row rows[] = {
        {"INVITE", "192.0.2.10", size_t(AuthenticationDigest::maxRealms)},
        {"MESSAGE", "198.51.100.9", 0},
        {"REGISTER", "192.0.2.10", size_t(AuthenticationDigest::maxRealms)},
    };
    int cseq = 2;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " to " + row.host);
        qor::auto_ptr<tree> later =
            to(parseMessage(request(row.method, "sip:bob@example.com", ("c" + std::to_string(cseq)).c_str(), cseq)),
               row.host);
        ++cseq;
        agent->messageAuthenticate(*later);
        EXPECT_EQ(credentialsOf(*later).size(), row.credentials);
        agent->authorizedHandler(*later, *ok);
    }

    // The other server challenges with one of the realms: that realm answers there, and only there.
    qor::auto_ptr<tree> message = to(parseMessage(request("MESSAGE", "sip:bob@example.com", "c9", 1)), "198.51.100.9");
    agent->messageAuthenticate(*message);
    EXPECT_TRUE(credentialsOf(*message).empty());
    qor::auto_ptr<tree> other = parseMessage(challenge("401", {"Digest realm=\"r0\", nonce=\"m\""}));
    ASSERT_TRUE(agent->unauthorizedHandler(*message, *other));
    qor::auto_ptr<tree> resent = to(parseMessage(request("MESSAGE", "sip:bob@example.com", "c9", 2)), "198.51.100.9");
    agent->messageAuthenticate(*resent);
    ASSERT_EQ(credentialsOf(*resent).size(), 1u);
    EXPECT_EQ(attribute_of(*credentialsOf(*resent)[0], "nonce"), "\"m\"");
}

TEST(SipDigest, FirstImsRegisterCarriesEmptyCredentials)
{
    qor::auto_ptr<Settings> settings = credentialed("alice@ims.example", "secret");
    settings->optional.interopVariant = Settings::InteropVariant::IpMultimediaSubsystem;
    Agent agent(std::move(settings));
    qor::auto_ptr<tree> registration = parseMessage(request("REGISTER", "sip:example.com", "c1", 1));
    agent->messageAuthenticate(*registration);
    const std::vector<const tree*> sent = credentialsOf(*registration);
    ASSERT_EQ(sent.size(), 1u);
    const tree& params = *sent[0];
    ASSERT_EQ(params.attributes.size(), 5);
    const char* const names[] = {"username", "realm", "uri", "nonce", "response"};
    const char* const values[] = {"\"alice@ims.example\"", "\"example.com\"", "\"sip:example.com\"", "\"\"", "\"\""};
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(text_of(params.attributes.at(i).key), names[i]);
        EXPECT_EQ(text_of(params.attributes.at(i).value), values[i]);
    }
    EXPECT_TRUE(agent->wwwAuthMembers().contains(qor::array_const_ref<char>("*")));
}

TEST(SipDigest, MagicJackNonceTakesCallIdCharacters)
{
    EXPECT_EQ(text_of(AuthenticationDigest::hashedNonce("31415926xyz", "abcdefghij", true)), "31415926xyz_dbebfjcg");
    EXPECT_EQ(text_of(AuthenticationDigest::hashedNonce("3141592", "abcdefghij", true)), "3141592");
    EXPECT_EQ(text_of(AuthenticationDigest::hashedNonce("31415926xyz", "abcdefghij", false)), "31415926xyz");
}

TEST(SipDigest, NetworkChangeForgetsEveryMember)
{
    Agent agent(credentialed("alice", "secret"));
    qor::auto_ptr<tree> registration = parseMessage(request("REGISTER", "sip:example.com", "c1", 1));
    qor::auto_ptr<tree> response = parseMessage(challenge("407", {"Digest realm=\"r\", nonce=\"n\""}));
    ASSERT_TRUE(agent->unauthorizedHandler(*registration, *response));
    EXPECT_EQ(agent->proxyAuthMembers().size(), 1);
    agent->networkParametersChanged();
    EXPECT_TRUE(agent->proxyAuthMembers().empty());
}
} // namespace
