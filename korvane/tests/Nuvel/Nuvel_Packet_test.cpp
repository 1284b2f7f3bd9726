#include "Nuvel/Nuvel_Packet.h"

#include "qor_test_child.h"
#include "qor_test_folder.h"

#include "core/qor_base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Softphone::Nuvel::CallInfo;
using Softphone::Nuvel::NuvelPushTokens;
using Softphone::Nuvel::Packet;
using Softphone::Nuvel::Parser;

namespace
{
std::string str(qor::array_const_ref<char> t)
{
    return std::string(t.data(), size_t(t.size()));
}
qor::array_const_ref<char> ref(const std::string& s)
{
    return {s.data(), int32_t(s.size())};
}

std::vector<std::string> names(const Packet& p)
{
    std::vector<std::string> out;
    for (const Packet::Header& h : p.mHeaders)
        out.push_back(str(h.name));
    return out;
}

std::string header(const Packet& p, const char* name)
{
    const Packet::Header* h = p.findHeader(name);
    return h ? str(h->value) : "<none>";
}

NuvelPushTokens tokens(const char* t1, const char* t2, const char* a1, const char* a2)
{
    return NuvelPushTokens{qor::string(t1), qor::string(t2), qor::string(a1), qor::string(a2)};
}

qor::auto_ptr<Packet> parsed(const std::string& datagram)
{
    return Parser::parse(ref(datagram));
}

TEST(NuvelPacket, APushTestOkWithoutTokensIsFiveLinesAndTheEmptyLine)
{
    const qor::auto_ptr<Packet> p = Softphone::Nuvel::makePushTestOk("sel", "push-7", NuvelPushTokens(), "");
    ASSERT_EQ(p->mRequestId.size(), 8);
    for (char c : p->mRequestId)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
    EXPECT_EQ(str(p->serialize()), "PUSH-TEST-OK\r\nVersion: 2.0\r\nRequestId: " + str(p->mRequestId) +
                                       "\r\nSelector: sel\r\nPushId: push-7\r\n\r\n");
}

TEST(NuvelPacket, PushTokenHeadersFollowWhichTokensAndAppIdsDiffer)
{
    struct Case
    {
        NuvelPushTokens tokens;
        const char* code;
        std::vector<std::string> headers;
    };
    const Case cases[] = {
        {tokens("t", "t", "a", "a"), "pc", {"Signature", "Device-Token", "App-Id"}},
        {tokens("t", "t", "a", "a"), "", {"Device-Token", "App-Id"}},
        {tokens("", "", "a", "a"), "pc", {}},
        {tokens("t", "t", "a", "b"),
         "pc",
         {"Signature-Incoming-Call", "Device-Token-Incoming-Call", "App-Id-Incoming-Call", "Signature-Other",
          "Device-Token-Other", "App-Id-Other"}},
        {tokens("t1", "t2", "", ""),
         "",
         {"Device-Token-Incoming-Call", "App-Id-Incoming-Call", "Device-Token-Other", "App-Id-Other"}},
        {tokens("", "t2", "a1", "a2"), "pc", {"Signature-Other", "Device-Token-Other", "App-Id-Other"}},
        {tokens("t1", "", "a1", ""), "", {"Device-Token-Incoming-Call", "App-Id-Incoming-Call"}},
    };
    for (const Case& c : cases) {
        Packet p("X");
        p.addPushTokenHeaders(c.tokens, qor::string(c.code));
        std::vector<std::string> expected = {"Version", "RequestId"};
        expected.insert(expected.end(), c.headers.begin(), c.headers.end());
        EXPECT_EQ(names(p), expected) << str(c.tokens.incomingCallsToken) << "/" << str(c.tokens.otherToken);
    }
    // The values: an app id is written even when empty; a signature is the token's under the build's key.
    Packet p("X");
    p.addPushTokenHeaders(tokens("t1", "t2", "", "a2"), "pc");
    EXPECT_EQ(header(p, "Device-Token-Incoming-Call"), "t1");
    EXPECT_EQ(header(p, "App-Id-Incoming-Call"), "");
    EXPECT_EQ(header(p, "App-Id-Other"), "a2");
    EXPECT_EQ(header(p, "Signature-Other"), str(Softphone::Nuvel::signPushToken("pc", "t2")));
    EXPECT_EQ(header(p, "Signature-Other").size(), 88u);
}

TEST(NuvelPacket, EveryRequestWordCarriesItsHeadersInTheRelaysOrder)
{
    using Softphone::Nuvel::makeAboutToRegister;
    using Softphone::Nuvel::makeAboutToWantIncomingCall;
    using Softphone::Nuvel::makePushTest;
    using Softphone::Nuvel::makeRegistered;
    const NuvelPushTokens t = tokens("tok", "tok", "app", "app");
    const std::string sum(40, 'A');
    struct Case
    {
        qor::auto_ptr<Packet> packet;
        const char* word;
        std::vector<std::string> headers;
        std::vector<std::pair<const char*, const char*>> values;
    };
    Case cases[] = {
        {makeAboutToRegister("s", ref(sum), 3600, t, "tunnel", ""),
         "ABOUT-TO-REGISTER",
         {"Selector", "Checksum", "Expires", "Method"},
         {{"Expires", "3600"}, {"Method", "tunnel"}}},
        {makeRegistered("s", ref(sum), -1, t, "off", ""),
         "REGISTERED",
         {"Selector", "Checksum", "Expires", "Method"},
         {{"Expires", "-1"}, {"Method", "off"}}},
        {makePushTest("s", ref(sum), 0, t, ""),
         "PUSH-TEST",
         {"Selector", "Checksum", "Expires", "Platform"},
         {{"Platform", "WinRT"}, {"Expires", "0"}}},
        {Softphone::Nuvel::makePushTestOk("s", "p1", t, ""),
         "PUSH-TEST-OK",
         {"Selector", "PushId"},
         {{"PushId", "p1"}}},
        {makeAboutToWantIncomingCall("s", "c1", t, ""),
         "ABOUT-TO-WANT-INCOMING-CALL",
         {"Selector", "Call-Id"},
         {{"Call-Id", "c1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(str(c.packet->mType), c.word);
        std::vector<std::string> expected = {"Version", "RequestId"};
        expected.insert(expected.end(), c.headers.begin(), c.headers.end());
        expected.insert(expected.end(), {"Device-Token", "App-Id"});
        EXPECT_EQ(names(*c.packet), expected);
        EXPECT_EQ(header(*c.packet, "RequestId"), str(c.packet->mRequestId));
        EXPECT_EQ(header(*c.packet, "Selector"), "s");
        for (const auto& [name, value] : c.values)
            EXPECT_EQ(header(*c.packet, name), value) << name;
    }
}

TEST(NuvelPacket, ANewRequestIdTakesTheFirstRequestIdsPlaceAndSetHeaderReplacesTheFirst)
{
    qor::auto_ptr<Packet> p = Softphone::Nuvel::makePushTestOk("s", "p", tokens("t", "t", "a", "a"), "");
    p->setHeader("Authorization", "first");
    p->setHeader("Authorization", "second");
    p->addHeader("RequestId", "later");
    const qor::auto_ptr<Packet> again = p->withNewRequestId();
    EXPECT_NE(str(again->mRequestId), str(p->mRequestId));
    EXPECT_EQ(names(*again), names(*p));
    EXPECT_EQ(str(again->mHeaders[1].value), str(again->mRequestId));
    EXPECT_EQ(str(again->mHeaders.back().value), "later");
    EXPECT_EQ(header(*again, "Authorization"), "second");
    EXPECT_EQ(again->findHeader("RequestId", 2), &again->mHeaders.back());
    EXPECT_EQ(again->findHeader("RequestId", -1), nullptr);
    EXPECT_EQ(again->findHeader("RequestId", again->mHeaders.size()), nullptr);
    EXPECT_EQ(again->findHeader("requestid"), nullptr) << "names are case-sensitive";
}

TEST(NuvelPacket, TheParserTakesTheHeadAsTheRelayWritesIt)
{
    struct Case
    {
        std::string datagram;
        bool accepted;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string requestId;
    };
    const Case cases[] = {
        {"ABOUT-TO-REGISTER-OK\r\nRequestId: abc\r\n", true, {{"RequestId", "abc"}}, "abc"},
        {"ABOUT-TO-REGISTER-OK", false, {}, ""},
        {"ABOUT-TO-REGISTER-OK\r\n", false, {}, ""},
        {"", false, {}, ""},
        {"\r\nRequestId: x\r\n\r\n", true, {{"RequestId", "x"}}, "x"},
        {"W\r\n \t Timestamp \t: \t17 \r\n\r\n", true, {{"Timestamp", "17"}}, ""},
        {"W\r\n: value\r\n\r\n", false, {}, ""},
        {"W\r\n  : value\r\n\r\n", false, {}, ""},
        {"W\r\nNoColon here\r\n\r\n", true, {{"NoColon here", ""}}, ""},
        {"W\r\nRequestId: one\r\nRequestId: two\r\n\r\n", true, {{"RequestId", "one"}, {"RequestId", "two"}}, "two"},
        {"W\r\nrequestid: low\r\n\r\n", true, {{"requestid", "low"}}, ""},
        {"W\r\nA: b: c\r\nlast: no crlf", true, {{"A", "b: c"}, {"last", "no crlf"}}, ""},
        {"W\r\n\r\n", true, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.datagram);
        const qor::auto_ptr<Packet> p = parsed(c.datagram);
        ASSERT_EQ(bool(p), c.accepted);
        if (!p)
            continue;
        std::vector<std::pair<std::string, std::string>> got;
        for (const Packet::Header& h : p->mHeaders)
            got.emplace_back(str(h.name), str(h.value));
        EXPECT_EQ(got, c.headers);
        EXPECT_EQ(str(p->mRequestId), c.requestId);
        EXPECT_TRUE(p->mMissedCalls.empty());
    }
    EXPECT_EQ(str(parsed(" WORD \r\nA: b\r\n")->mType), " WORD ") << "the word stays untrimmed";
}

std::vector<std::string> serials(const qor::array<CallInfo>& calls)
{
    std::vector<std::string> out;
    for (const CallInfo& c : calls)
        out.push_back(str(c.serial) + "/" + str(c.timestamp) + "/" + std::to_string(c.kind));
    return out;
}

TEST(NuvelPacket, TheBodyGivesTheCallsSortedByKeyAndTheTextMessageCount)
{
    const std::string head = "ABOUT-TO-REGISTER-OK\r\nRequestId: r\r\n\r\n";
    const qor::auto_ptr<Packet> p = parsed(
        head + "<Nuvel><Other/><IncomingCalls>"
               "<Call Serial='12' Timestamp='5' UserName='u' UserDisplayName='U U' Domain='d.org' DomainPort='5070'"
               " CallId='c12' Media='audio' MissedReason='RejectedByDnd'/>"
               "<Call Serial='' Timestamp='7' MissedReason='AnsweredElsewhere'/><NotACall Serial='1'/>"
               "<Call Serial='9' MissedReason='Busy'/></IncomingCalls>"
               "<IncomingCalls><Call Serial='1'/></IncomingCalls>"
               "<PendingCalls><Call Timestamp='30' MissedReason='AnsweredElsewhere'/><Call Timestamp='x'/>"
               "<Call Timestamp='-4'/></PendingCalls><PendingTextMessages Count='3'/></Nuvel>");
    ASSERT_TRUE(p);
    EXPECT_EQ(serials(p->mMissedCalls), (std::vector<std::string>{"/7/3", "9//1", "12/5/4"}));
    EXPECT_EQ(serials(p->mPendingCalls), (std::vector<std::string>{"/x/2", "/-4/2", "/30/2"}));
    EXPECT_EQ(p->mPendingTextMessages, 3);
    const CallInfo& full = p->mMissedCalls[2];
    EXPECT_EQ(str(full.userName), "u");
    EXPECT_EQ(str(full.userDisplayName), "U U");
    EXPECT_EQ(str(full.domain), "d.org:5070");
    EXPECT_EQ(str(full.callId), "c12");
    EXPECT_EQ(str(full.media), "audio");
    EXPECT_EQ(str(p->mMissedCalls[0].domain), "");

    struct Case
    {
        std::string body;
        int32_t count;
    };
    const Case counts[] = {
        {"<r><PendingTextMessages Count='many'/></r>", 0},
        {"<r><PendingTextMessages Count='99999999999'/></r>", 0},
        {"<r><PendingTextMessages/></r>", 0},
        {"<r><PendingTextMessages Count='-2'/><PendingTextMessages Count='5'/></r>", -2},
        {"not xml at all", 0},
        {"<r><IncomingCalls><Call Serial='1'/>", 0},
        {"", 0},
    };
    for (const Case& c : counts) {
        SCOPED_TRACE(c.body);
        const qor::auto_ptr<Packet> q = parsed(head + c.body);
        ASSERT_TRUE(q) << "a body never rejects";
        EXPECT_EQ(q->mPendingTextMessages, c.count);
        EXPECT_TRUE(q->mMissedCalls.empty());
        EXPECT_EQ(str(q->mRequestId), "r");
    }

    // Deeper than the XML reader allows: no calls, no crash.
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<a>";
    EXPECT_TRUE(parsed(head + "<r><IncomingCalls>" + deep + "<Call Serial='1'/>"));
}

TEST(NuvelPacket, CallKeysCompareAsNumbersWithNonNumbersFirst)
{
    struct Case
    {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"9", "12", -1},
        {"12", "9", 1},
        {"-3", "2", -1},
        {"7", "7", 0},
        {"", "0", -1},
        {"x", "", 0},
        {"1x", "-5", -1},
        {"+1", "0", -1},
        {"007", "7", 0},
        {"9223372036854775807", "1", 1},
        {"9223372036854775808", "1", -1},
    };
    for (const Case& c : cases) {
        const int32_t got = Softphone::Nuvel::compareCallKeys(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(NuvelPacket, ADatagramAtTheReadLimitParsesAndOneCutThereKeepsItsHead)
{
    const std::string head = "REGISTERED-ACK\r\nRequestId: r\r\n";
    std::string full = head + "Pad: " + std::string(2047 - head.size() - 9, 'p') + "\r\n\r\n";
    ASSERT_EQ(full.size(), 2047u);
    const qor::auto_ptr<Packet> p = parsed(full);
    ASSERT_TRUE(p);
    EXPECT_EQ(header(*p, "Pad").size(), 2047 - head.size() - 9);

    // The link reads at most 2047 bytes: a longer datagram loses its end, here the body's.
    std::string body = "<r><IncomingCalls>";
    while (body.size() < 2100)
        body += "<Call Serial='1'/>";
    body += "</IncomingCalls></r>";
    const std::string cut = (head + "\r\n" + body).substr(0, 2047);
    const qor::auto_ptr<Packet> q = parsed(cut);
    ASSERT_TRUE(q);
    EXPECT_EQ(str(q->mRequestId), "r");
    EXPECT_TRUE(q->mMissedCalls.empty());
}

TEST(NuvelPacket, TheLogShowsNoSecretHeaderValue)
{
    const std::string datagram = "PUSH-TEST\r\nRequestId: r\r\nAuthorization: Digest response=\"abc\"\r\n"
                                 "Signature-Other: c2ln\r\nSignature:sig\r\nDevice-Token: tok\r\n\r\n"
                                 "<r Authorization: 'body stays'/>";
    EXPECT_EQ(str(Parser::loggable(ref(datagram))),
              "PUSH-TEST\r\nRequestId: r\r\nAuthorization: *****\r\nSignature-Other: *****\r\nSignature: *****\r\n"
              "Device-Token: *****\r\n\r\n<r Authorization: 'body stays'/>");
    EXPECT_EQ(str(Parser::loggable("Signature: word line")), "Signature: word line") << "the first line is the word";
}

// The test's own 512-bit key from openssl, and openssl's verdict on every signature made with it.
TEST(NuvelPacket, PushTokenSignaturesVerifyWithOpenssl)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    const std::string key = folder.path("key.pem");
    ASSERT_EQ(qor::test::run_child({"openssl", "genrsa", "-out", key, "512"}, folder).exit_code, 0);
    ASSERT_EQ(qor::test::run_child({"openssl", "rsa", "-in", key, "-pubout", "-out", folder.path("pub.pem")}, folder)
                  .exit_code,
              0);
    const std::string pem = folder.read("key.pem");
    // The same key in its PKCS #1 form.
    ASSERT_EQ(
        qor::test::run_child({"openssl", "rsa", "-in", key, "-traditional", "-out", folder.path("rsa.pem")}, folder)
            .exit_code,
        0);
    const std::string traditional = folder.read("rsa.pem");
    ASSERT_NE(traditional.find("BEGIN RSA PRIVATE KEY"), std::string::npos);

    const std::pair<std::string, std::string> signed_[] = {{"pc", "token"}, {"", ""}, {"code", std::string(300, 't')}};
    for (const auto& [code, token] : signed_) {
        const std::string signature = str(Softphone::Nuvel::signPushToken(ref(code), ref(token), ref(pem)));
        ASSERT_EQ(signature.size(), 88u);
        EXPECT_EQ(str(Softphone::Nuvel::signPushToken(ref(code), ref(token), ref(traditional))), signature);
        qor::array<unsigned char> raw;
        qor::base64::append_decoded(raw, ref(signature), qor::base64::standard_alphabet);
        folder.write("sig", std::string(reinterpret_cast<const char*>(raw.data()), size_t(raw.size())));
        folder.write("data", code + ":" + token);
        const qor::test::child_result verdict =
            qor::test::run_child({"openssl", "dgst", "-sha1", "-verify", folder.path("pub.pem"), "-signature",
                                  folder.path("sig"), folder.path("data")},
                                 folder);
        EXPECT_EQ(verdict.exit_code, 0) << code << ":" << token << " " << verdict.errors;
    }
    EXPECT_EQ(str(Softphone::Nuvel::signPushToken("pc", "t", "not a key")), "");
}
} // namespace
