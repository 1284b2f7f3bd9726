// The relay client against a python3 stand-in of the relay on 127.0.0.1 (its answers scripted, its Digest check over
// the test credentials) and of the registration service behind it: challenges and their limit, the posts that
// unknown and modified accounts start, push tests, the calls the relay reports, its clock, cancelling and the end.
#include "Nuvel_TestRelay.h"
#include "Registrator_TestScheduling.h"

#include "Nuvel/Nuvel_RelayAgent.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_peer.h"
#include "qor_test_repository.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator::test;
using namespace std::chrono_literals;
using Softphone::Nuvel::RelayAgent;
using RegResult = Softphone::Nuvel::Agent::NuvelRegResult;
using PushResult = Softphone::Nuvel::Agent::NuvelPushTestResult;

// The raw string keeps its backslashes: the text goes into a JSON string of the script, so the
// quotes and the line end are only decoded when that JSON is read. With plain quotes here the
// script would no longer parse.
const std::string challenge = R"(Authenticate: Digest realm=\"relay\", nonce=\"n1\", qop=\"auth\"\r\n)";
// A challenge the authenticator takes again after its answer: a new nonce, the old one stale.
std::string staleChallenge(int nonce)
{
    // The number makes each nonce differ, so 1 gives s1 and 11 gives s11. In Digest, stale=true
    // says that only the nonce was too old, so a client may sign again with the same credentials
    // instead of taking them as refused.
    return R"(Authenticate: Digest realm=\"relay\", nonce=\"s)" + std::to_string(nonce) +
           R"(\", qop=\"auth\", stale=true\r\n)";
}

// The answer of the word with the headers and the body; the request id filled in by the relay.
std::string answer(const std::string& word, const std::string& headers = {}, const std::string& body = {})
{
    // Builds a one-datagram step: the word's line, the RequestId, the given headers, an empty
    // line, the body. Each header has to bring its own escaped line end, as "Modified: 1" does
    // below. Nothing is escaped here, so a body must not hold a double quote; the XML bodies of
    // the tests use single quotes for that reason.
    return R"({"answers": [{"text": ")" + word + R"(\r\nRequestId: {id}\r\n)" + headers + R"(\r\n)" + body + R"("}]})";
}

// A step without an answer: the request stays open, and whatever follows comes from the client's
// own repeats, a cancel or its end.
const std::string silence = R"({"silence": true})";

// "result state missed pending texts".
std::string shown(const RegResult& r)
{
    // One string lets a single comparison cover the five fields and print them all when it fails.
    // "1 2 1 0 0" is result 1, state 2, one missed call, no pending call and no text.
    return std::to_string(r.result) + " " + std::to_string(r.state) + " " + std::to_string(r.missedCalls) + " " +
           std::to_string(r.pendingCalls) + " " + std::to_string(r.pendingTextMessages);
}

class RelayClient : public ::testing::Test
{
protected:
    // The script: each word with its steps, one per request in arrival order, the last one repeating.
    using Script = std::vector<std::pair<std::string, std::vector<std::string>>>;

    // Both stand-ins up, the registration service answering with the statuses.
    ::testing::AssertionResult startRelay(const Script& script, const std::string& statuses = "200")
    {
        if (!folder.valid())
            return ::testing::AssertionFailure() << "no folder";
        if (qor::test::run_child({"openssl", "pkey", "-in", SOFTPHONE_RELAY_SIGNING_KEY_FILE, "-pubout", "-out",
                                  folder.path("public.pem")},
                                 folder)
                .exit_code != 0)
            return ::testing::AssertionFailure() << "no public key";
        // The script is put together as text, such as {"A": [x, y], "B": [z]}. The size is above 1
        // as soon as one word has been added, which decides about the comma. Words and steps are
        // copied unescaped, so each step must already be valid JSON; an empty script becomes {}.
        std::string json = "{";
        for (const auto& [word, steps] : script) {
            json += (json.size() > 1 ? ", \"" : "\"") + word + "\": [";
            for (size_t i = 0; i < steps.size(); ++i)
                json += (i ? ", " : "") + steps[i];
            json += "]";
        }
        // Has to be on disk before the relay starts, because the process gets its path on the
        // command line.
        folder.write("script.json", json + "}");
        const std::string data = std::string(qor::test::repository_root()) + "/korvane/tests/data/nuvel/";
        // The last two arguments must agree with the client's side: "pc123" is the id makeAgent
        // passes with the push tokens, and alice with secret are the credentials in account().
        // Changing one side alone breaks the signed requests.
        relay = std::make_unique<qor::test::peer>(qor::test::peer::settings{
            .command = {"python3", data + "relay_udp.py", "{port}", folder.path("script.json"), folder.path("record"),
                        folder.path("public.pem"), "pc123", "alice:secret"},
            .package = "python3",
            .ready = qor::test::peer::prints("listening")});
        registrar = std::make_unique<qor::test::peer>(qor::test::peer::settings{
            .command = {"python3", data + "relay_register.py", "{port}", folder.path("posts"), "-", statuses},
            .package = "python3-cryptography",
            .ready = qor::test::peer::prints("listening")});
        // Both have to be ready before a port is used. If the relay fails, the registrar is not
        // started at all, and the caller's ASSERT_TRUE ends the test.
        if (!relay->start() || !registrar->start())
            return ::testing::AssertionFailure() << "a stand-in did not start";
        return ::testing::AssertionSuccess();
    }
    // The test's values win over the fallbacks, so {{"icm", "off"}} replaces "push" and leaves the
    // rest alone. Callable only after startRelay, which creates both peers and settles their
    // ports.
    Registrator::Account account(const Values& extra = {})
    {
        return engine.account(
            "a1", withFallbacks(extra, {{"icm", "push"},
                                        {"selector", "sel1"},
                                        {"username", "alice"},
                                        {"password", "secret"},
                                        {"nuvelHost", "127.0.0.1:" + std::to_string(relay->port())},
                                        {"nuvelHostPrefixBitLength", "0"},
                                        {"nuvelRegServer", "127.0.0.1:" + std::to_string(registrar->port())}}));
    }
    // Returns with the link up, so that a request can go out at once. The reference is good until
    // the next makeAgent or agent.reset(), both of which destroy the object behind it.
    RelayAgent& makeAgent(const Values& extra = {})
    {
        // The old client has to go first: the assignment below would build the new one while the
        // old one still existed, and both would run on the same engine.
        agent.reset();
        agent = std::make_unique<RelayAgent>(engine.context, engine.sip.communicator, account(extra), true);
        // The second token, for other pushes, is the one a push test needs; without it pushTest
        // refuses, as the end of the push test case shows.
        agent->setPushTokens(Softphone::PushToken::TokenSet{{qor::string("inc"), qor::string("app.voip")},
                                                            {qor::string("oth"), qor::string("app")}},
                             qor::string("pc123"));
        // Collects the outcome of each post that the owner is told about. A post made for a push
        // test does not show up here, so postCount() is the measure for those.
        agent->registrarDone = qor::callback<void(bool)>([this](bool ok) { posts.push_back(ok); });
        armNotices();
        EXPECT_TRUE(pump([this] { return agent->link().state() == Softphone::UdpClient::LinkBase::State::Up; }));
        return *agent;
    }
    // Fills the notice slots with counters. Tests that expect a further notice call this again
    // between the steps; the counts themselves are not reset and go on adding up.
    void armNotices()
    {
        const auto arm = [](qor::message::notifier& slot, int& count) {
            slot.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&count] { ++count; })));
        };
        arm(agent->missedCallsNotice, missedNotices);
        arm(agent->pushedCallsNotice, pendingNotices);
        arm(agent->clockOffsetNotice, clockNotices);
        arm(agent->pushedTextMessagesNotice, textNotices);
        agent->relayMessageNotice =
            qor::auto_ptr<Registrator::ErrorMsg>(new Registrator::ErrorMsg(Registrator::ErrorMsg::Handler(
                [this](const qor::string& text) { relayMessages.push_back(Registrator::test::text(text)); })));
    }
    static bool pump(qor::callback<bool()> done) { return qor::message_loop::run_until(done, 5000); }
    // Runs for a while on the real clock, so that stray datagrams would arrive.
    static void settle() { qor::message_loop::run_for(200); }

    // Sends the request and waits for its answer. The results go into a vector, not a single
    // value, so that a callback called twice is seen: settle leaves time for a second call before
    // the count is checked. If no answer came, the expectation has already failed and a default
    // result keeps the test going.
    RegResult aboutToRegister()
    {
        std::vector<RegResult> results;
        EXPECT_TRUE(
            agent->aboutToRegister(RelayAgent::RegResultCallback([&](const RegResult& r) { results.push_back(r); })));
        EXPECT_TRUE(pump([&] { return !results.empty(); }));
        settle();
        EXPECT_EQ(results.size(), 1u);
        return results.empty() ? RegResult{} : results[0];
    }
    // The same course for the REGISTERED report: the request must be accepted, and the first
    // result is returned once stray datagrams have had time to arrive.
    RegResult registered(int32_t expires = 60)
    {
        std::vector<RegResult> results;
        EXPECT_TRUE(agent->locallyRegistered(
            expires, RelayAgent::RegResultCallback([&](const RegResult& r) { results.push_back(r); })));
        EXPECT_TRUE(pump([&] { return !results.empty(); }));
        settle();
        return results.empty() ? RegResult{} : results[0];
    }
    // As aboutToRegister, for a push test of 60. The wait covers everything the client does before
    // it calls back, including a post and a second sending of the test, so one call here can use
    // up two steps of the script.
    PushResult pushTest()
    {
        std::vector<PushResult> results;
        EXPECT_TRUE(
            agent->pushTest(60, RelayAgent::PushTestCallback([&](const PushResult& r) { results.push_back(r); })));
        EXPECT_TRUE(pump([&] { return !results.empty(); }));
        settle();
        EXPECT_EQ(results.size(), 1u);
        return results.empty() ? PushResult{} : results[0];
    }

    static std::vector<std::string> lines(const std::string& file)
    {
        std::vector<std::string> out;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    // The relay's record of the datagrams of the word, in order.
    std::vector<std::string> sent(const std::string& word) const
    {
        std::vector<std::string> out;
        // A match at position 0 only, with the closing quote included: asking for PUSH-TEST must
        // not also return the PUSH-TEST-OK reports.
        for (const std::string& line : lines(folder.path("record")))
            if (line.rfind("{\"word\": \"" + word + "\"", 0) == 0)
                out.push_back(line);
        return out;
    }
    static std::string header(const std::string& line, const std::string& name)
    {
        const std::string start = "[\"" + name + "\", \"";
        const size_t at = line.find(start);
        if (at == std::string::npos)
            return "<none>";
        const size_t from = at + start.size();
        return line.substr(from, line.find('"', from) - from);
    }
    int postCount() const { return int(lines(folder.path("posts")).size()); }

    SchedulingEngine engine;
    qor_test::incident_recorder recorder;
    qor::test::temp_folder folder;
    std::unique_ptr<qor::test::peer> relay;
    std::unique_ptr<qor::test::peer> registrar;
    std::unique_ptr<RelayAgent> agent;
    std::vector<bool> posts;
    std::vector<std::string> relayMessages;
    int missedNotices = 0;
    int pendingNotices = 0;
    int clockNotices = 0;
    int textNotices = 0;
};

// The suite of its tests that start real programs, which ctest labels peer.
using RelayClientPeers = RelayClient;

TEST_F(RelayClientPeers, AChallengeIsAnsweredUnderANewIdAndTheCallbackHearsOnceForTheRepeat)
{
    // The first request meets the challenge and the signed repeat gets the OK. The last step would
    // go on repeating, so a third request would be answered too and show up in the count of two
    // below.
    ASSERT_TRUE(startRelay({{"ABOUT-TO-REGISTER",
                             {answer("ABOUT-TO-REGISTER-UNAUTHORIZED", challenge), answer("ABOUT-TO-REGISTER-OK")}}}));
    RelayAgent& a = makeAgent();
    std::vector<RegResult> results;
    ASSERT_TRUE(a.aboutToRegister(RelayAgent::RegResultCallback([&](const RegResult& r) { results.push_back(r); })));
    // While a request is pending a second one is turned away: the call returns false and its
    // callback is dropped, not queued behind the first.
    EXPECT_TRUE(a.isAboutToRegisterPending());
    bool refusedHeard = false;
    EXPECT_FALSE(a.aboutToRegister(RelayAgent::RegResultCallback([&](const RegResult&) { refusedHeard = true; })));
    ASSERT_TRUE(pump([&] { return !results.empty(); }));
    settle();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(shown(results[0]), "1 2 0 0 0");
    EXPECT_FALSE(refusedHeard);
    EXPECT_FALSE(a.isAboutToRegisterPending());

    const std::vector<std::string> requests = sent("ABOUT-TO-REGISTER");
    ASSERT_EQ(requests.size(), 2u);
    // Nothing could be signed before the first challenge had brought a nonce. The repeat carries a
    // new id, so a late answer to the first request cannot be taken for its answer.
    EXPECT_EQ(header(requests[0], "Authorization"), "<none>");
    EXPECT_NE(header(requests[0], "RequestId"), header(requests[1], "RequestId"));
    EXPECT_NE(requests[1].find("\"authorization\": \"ok\""), std::string::npos) << requests[1];
    EXPECT_EQ(header(requests[1], "Method"), "tunnel");
    EXPECT_EQ(header(requests[1], "Checksum"),
              text(Softphone::Nuvel::Registrar::checksum(engine.context, a.account())));
}

TEST_F(RelayClientPeers, ThreeChallengesInARowEndTheRequestWithFailure)
{
    std::vector<std::string> challenges, pushChallenges;
    // Three challenges each, with the nonces s1 to s3 and s11 to s13, so no challenge repeats an
    // earlier nonce. The client signs after the first and the second; the third ends the request.
    for (int i = 1; i <= 3; ++i) {
        challenges.push_back(answer("ABOUT-TO-REGISTER-UNAUTHORIZED", staleChallenge(i)));
        pushChallenges.push_back(answer("PUSH-TEST-UNAUTHORIZED", staleChallenge(10 + i)));
    }
    ASSERT_TRUE(startRelay({{"ABOUT-TO-REGISTER", challenges},
                            {"PUSH-TEST", pushChallenges},
                            {"REGISTERED", {answer("REGISTERED-UNAUTHORIZED")}}}));
    RelayAgent& a = makeAgent();
    // Result 2 is the failure here. The script would answer a fourth request as well, so the count
    // of three datagrams shows that the client stopped by itself.
    EXPECT_EQ(shown(aboutToRegister()), "2 2 0 0 0");
    EXPECT_EQ(sent("ABOUT-TO-REGISTER").size(), 3u) << "the request and two repeats";
    EXPECT_EQ(recorder.count("NUVEL ABOUT-TO-REGISTER-UNAUTHORIZED: challenged 3 times, giving up\n"), 1);
    const PushResult test = pushTest();
    EXPECT_EQ(test.result, 2);
    EXPECT_EQ(test.expires, -1);
    EXPECT_EQ(sent("PUSH-TEST").size(), 3u);
    // A challenge without "Authenticate" cannot be answered at all.
    EXPECT_EQ(shown(registered()), "2 2 0 0 0");
    EXPECT_EQ(sent("REGISTERED").size(), 1u);
    EXPECT_FALSE(a.isLocallyRegisteredPending());
}

// An answer the tables do not list still ends the request: the owner's registration waits on it.
TEST_F(RelayClientPeers, AnUnlistedWordEndsTheRequestWithFailureAndALogLine)
{
    ASSERT_TRUE(startRelay({{"ABOUT-TO-REGISTER", {answer("ABOUT-TO-REGISTER-MAYBE")}},
                            {"REGISTERED", {answer("REGISTERED-WHATEVER")}},
                            {"PUSH-TEST", {answer("PUSH-TEST-LATER")}}}));
    RelayAgent& a = makeAgent();
    EXPECT_EQ(shown(aboutToRegister()), "2 2 0 0 0");
    EXPECT_EQ(shown(registered()), "2 2 0 0 0");
    const PushResult test = pushTest();
    EXPECT_EQ(test.result, 2);
    EXPECT_EQ(test.expires, -1);
    // Each word must be logged exactly once, which also shows that the one answer was not handled
    // twice. The recorded text includes the line end.
    for (const char* word : {"ABOUT-TO-REGISTER-MAYBE", "REGISTERED-WHATEVER", "PUSH-TEST-LATER"})
        EXPECT_EQ(recorder.count(std::string("NUVEL unexpected answer ") + word + ", request ended\n"), 1) << word;
    EXPECT_FALSE(a.isAboutToRegisterPending());
}

TEST_F(RelayClientPeers, ModifiedStartsAPostOnlyForAPushAccount)
{
    const std::string modified = R"(Modified: 1\r\n)";
    ASSERT_TRUE(startRelay({{"ABOUT-TO-REGISTER", {answer("ABOUT-TO-REGISTER-OK", modified)}},
                            {"REGISTERED", {answer("REGISTERED-NACK", modified)}}}));
    struct Case
    {
        const char* mode;
        int posts;
    };
    for (const Case c : {Case{"push", 1}, Case{"off", 0}}) {
        SCOPED_TRACE(c.mode);
        posts.clear();
        const int before = postCount();
        RelayAgent& a = makeAgent({{"icm", c.mode}});
        EXPECT_EQ(shown(aboutToRegister()), "1 2 0 0 0") << "the callback does not wait for the post";
        if (c.posts == 0) {
            EXPECT_FALSE(a.isRegistrarRequestOutstanding());
        }
        // The first post has to be over before REGISTERED goes out, so that the second Modified
        // meets no post still under way.
        if (c.posts == 1) {
            ASSERT_TRUE(pump([&] { return !posts.empty(); }));
            EXPECT_EQ(posts, (std::vector<bool>{true}));
            EXPECT_FALSE(a.isRegistrarRequestOutstanding());
        }
        EXPECT_EQ(registered().state, 1);
        settle();
        // For push that is one post for the OK and one for the NACK, 2 in all; for off it is 0,
        // although the relay sent the same Modified header both times.
        EXPECT_EQ(postCount() - before, 2 * c.posts) << "REGISTERED-NACK posts again";
        EXPECT_EQ(header(sent("REGISTERED").back(), "Method"), c.posts ? "tunnel" : "off");
    }
    const std::vector<std::string> posted = lines(folder.path("posts"));
    ASSERT_FALSE(posted.empty());
    EXPECT_NE(posted[0].find("\"path\": \"/nuvel/register\""), std::string::npos);
    EXPECT_NE(posted[0].find("\"content_type\": \"application/x-www-form-urlencoded\""), std::string::npos);
    EXPECT_NE(posted[0].find("[\"data[proxyPassword]\", \"secret\"]"), std::string::npos);
}

TEST_F(RelayClientPeers, AnUnknownAccountIsPostedAgainOnlyWhenChangedOrAfterFifteenSeconds)
{
    // The one step repeats, so each request hears UNKNOWN, and whether a post follows depends on
    // the account and the time alone. In engine time: a post at 0 s, skipped at 5 s, posted for
    // the changed account at 6 s, posted again at 22 s.
    ASSERT_TRUE(startRelay({{"ABOUT-TO-REGISTER", {answer("ABOUT-TO-REGISTER-UNKNOWN")}}}));
    RelayAgent& a = makeAgent();
    EXPECT_EQ(shown(aboutToRegister()), "1 2 0 0 0");
    ASSERT_TRUE(pump([&] { return posts.size() == 1; }));
    EXPECT_EQ(recorder.count("NUVEL handleAboutToRegisterUnknown, unknown(on) -> regpost\n"), 1);
    // The form's checksum is the one the requests carry.
    const std::string checksum = header(sent("ABOUT-TO-REGISTER").back(), "Checksum");
    // The two closing brackets in the search text pin the checksum as the last field of the form.
    EXPECT_NE(lines(folder.path("posts")).back().find("[\"data[checksum]\", \"" + checksum + "\"]]"),
              std::string::npos);

    engine.advance(5s);
    aboutToRegister();
    EXPECT_EQ(recorder.count("NUVEL handleAboutToRegisterUnknown, regpost skipped\n"), 1);
    EXPECT_EQ(postCount(), 1);

    // Only one second passes after the change, well inside the 15 seconds, so the post that
    // follows can come from the changed account alone.
    Values changed{{"title", "Changed"}};
    ASSERT_TRUE(a.updateAccount(account(changed)));
    engine.advance(1s);
    aboutToRegister();
    ASSERT_TRUE(pump([&] { return posts.size() == 2; }));

    // Sixteen seconds after the last post the same account may be posted again, with nothing
    // changed.
    engine.advance(16s);
    aboutToRegister();
    ASSERT_TRUE(pump([&] { return posts.size() == 3; }));
    EXPECT_EQ(postCount(), 3);
}

TEST_F(RelayClientPeers, PushTestsAnswerWithTheirExpiryAndAnUnknownAccountIsPostedBeforeTheTestGoesAgain)
{
    // Six steps for four tests. The first two take one each. The third takes two: unknown, a post,
    // unknown again, failure. The fourth takes the last two: unknown, a post, then pending with
    // 12.
    ASSERT_TRUE(startRelay({{"PUSH-TEST",
                             {answer("PUSH-TEST-PENDING", R"(Expires: 30\r\n)"), answer("PUSH-TEST-PENDING"),
                              answer("PUSH-TEST-UNKNOWN"), answer("PUSH-TEST-UNKNOWN"), answer("PUSH-TEST-UNKNOWN"),
                              answer("PUSH-TEST-PENDING", R"(Expires: 12\r\n)")}}}));
    RelayAgent& a = makeAgent();
    PushResult r = pushTest();
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.expires, 30);
    // An answer without Expires still counts as a success; -1 says that the relay named no time.
    r = pushTest();
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.expires, -1);

    // Unknown: posted, the test held, then sent again under a new id; its answer is the callback's.
    std::vector<PushResult> results;
    ASSERT_TRUE(a.pushTest(60, RelayAgent::PushTestCallback([&](const PushResult& p) { results.push_back(p); })));
    ASSERT_TRUE(pump([&] { return sent("PUSH-TEST").size() == 4; }));
    // The held test goes again within 15 s of the post: unknown once more, it fails.
    ASSERT_TRUE(pump([&] { return !results.empty(); }));
    EXPECT_EQ(results[0].result, 2);
    const std::vector<std::string> tests = sent("PUSH-TEST");
    EXPECT_NE(header(tests[2], "RequestId"), header(tests[3], "RequestId"));
    EXPECT_TRUE(posts.empty()) << "a post for a push test does not tell the owner";
    EXPECT_EQ(postCount(), 1);

    // Past the 15 seconds the next unknown posts, and the held test's answer reaches the callback.
    engine.advance(16s);
    r = pushTest();
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.expires, 12);
    EXPECT_EQ(postCount(), 2);

    // Sets the tokens again with the second one left empty. pushTest then returns false at once,
    // with no request sent.
    agent->setPushTokens(Softphone::PushToken::TokenSet{{qor::string("inc"), qor::string("app.voip")}, {}},
                         qor::string("pc123"));
    EXPECT_FALSE(a.pushTest(60, {})) << "no token for other pushes";
}

TEST_F(RelayClientPeers, TheRelaysCallsAreQueuedOnceAndThePendingOnesReplacedByEachAnswer)
{
    const std::string first =
        "<Nuvel><IncomingCalls><Call Serial='6' Timestamp='1700000006' UserName='a'/></IncomingCalls></Nuvel>";
    const std::string second = "<Nuvel><IncomingCalls><Call Serial='5' Timestamp='1700000005'/><Call Serial='7' "
                               "Timestamp='1700000007' UserName='c'/><Call Serial='8'/></IncomingCalls>"
                               "<PendingCalls><Call Serial='8' CallId='p8'/><Call Serial='9' CallId='p9'/>"
                               "</PendingCalls><PendingTextMessages Count='3'/></Nuvel>";
    // Three answers for the three aboutToRegister calls: one missed call, then a mix of old, new
    // and pending calls, then a challenge without a body. REGISTERED comes last and shows what the
    // client remembered.
    ASSERT_TRUE(startRelay({{"ABOUT-TO-REGISTER",
                             {answer("ABOUT-TO-REGISTER-OK", "", first), answer("ABOUT-TO-REGISTER-RACE", "", second),
                              answer("ABOUT-TO-REGISTER-UNAUTHORIZED")}},
                            {"REGISTERED", {answer("REGISTERED-ACK")}}}));
    RelayAgent& a = makeAgent();
    EXPECT_EQ(shown(aboutToRegister()), "1 2 1 0 0");
    EXPECT_EQ(text(a.gotCallsUpToSerial()), "6");
    EXPECT_EQ(missedNotices, 1);
    EXPECT_EQ(pendingNotices, 0);
    // The notices are set up again for the second answer. The missed count still holds the 1 of
    // the first answer and is put back, so that the sum below counts the second answer alone.
    armNotices();
    missedNotices = 0;

    // Serial 5 is old; 8 is also pending, so it is no missed call.
    EXPECT_EQ(shown(aboutToRegister()), "1 1 3 2 3") << "the answer's counts";
    // The result counted the three calls the answer listed, but the queue holds two: 6 from the
    // first answer and 7 from this one. The serial still moves on to 8, while the time stays with
    // call 7, because call 8 came without a timestamp.
    EXPECT_EQ(a.missedCallCount(), 2);
    EXPECT_EQ(text(a.gotCallsUpToSerial()), "8");
    EXPECT_EQ(text(a.gotCallsUpTo()), "1700000007");
    EXPECT_EQ(missedNotices + pendingNotices + textNotices, 3);
    Softphone::Nuvel::CallInfo call;
    // Taking a call removes it, oldest first, and false means that the queue is empty. The pending
    // calls are a queue of their own: p8 is taken and p9 stays behind for the check after the next
    // answer.
    ASSERT_TRUE(a.takeFirstMissedCall(call));
    EXPECT_EQ(text(call.serial), "6");
    ASSERT_TRUE(a.takeFirstMissedCall(call));
    EXPECT_EQ(text(call.serial), "7");
    EXPECT_FALSE(a.takeFirstMissedCall(call));
    ASSERT_TRUE(a.takeFirstPushedCall(call));
    EXPECT_EQ(text(call.callId), "p8");

    // A challenge that cannot be answered, with no body: the pending calls go all the same.
    EXPECT_EQ(a.pushedCallCount(), 1);
    EXPECT_EQ(aboutToRegister().result, 2);
    EXPECT_EQ(a.pushedCallCount(), 0);

    // The next REGISTERED says how far the calls were taken.
    registered();
    EXPECT_EQ(header(sent("REGISTERED").back(), "Got-Calls-Up-To-Serial"), "8");
    EXPECT_EQ(header(sent("REGISTERED").back(), "Got-Calls-Up-To"), "1700000007");
}

TEST_F(RelayClientPeers, TheFirstTimestampAndLaterMovesOfMoreThanASecondAreNoticed)
{
    // Read once and used for all the stamps. The offset is the local time less the relay's
    // Timestamp, so a stamp of now - 100 must give exactly 100.
    const int64_t now = qor::time::unix_seconds_now();
    const auto stamped = [](int64_t at) {
        return answer("REGISTERED-ACK", "Timestamp: " + std::to_string(at) + R"(\r\n)");
    };
    ASSERT_TRUE(startRelay({{"REGISTERED",
                             {stamped(now - 100), stamped(now - 101), stamped(now - 103),
                              answer("REGISTERED-ACK", R"(Timestamp: soon\r\n)")}}}));
    RelayAgent& a = makeAgent();
    // Before the first Timestamp the offset is unknown and toLocalTime returns its argument
    // unchanged; later it adds the offset.
    EXPECT_EQ(a.clockOffset(), RelayAgent::clockOffsetUnknown);
    EXPECT_EQ(a.toLocalTime(1000), 1000);
    struct Step
    {
        int64_t offset;
        int notices;
    };
    // The offset follows each answer, but a notice needs a first value or a move of more than one
    // second: 100 is the first, 101 moves by one and stays quiet, 103 is noticed. The unreadable
    // "soon" counts as 0, which makes the offset now itself. The notice count adds up over the
    // steps.
    for (const Step step : {Step{100, 1}, Step{101, 1}, Step{103, 2}, Step{now, 3}}) {
        registered();
        EXPECT_EQ(a.clockOffset(), step.offset);
        EXPECT_EQ(clockNotices, step.notices);
        armNotices();
    }
    EXPECT_EQ(a.toLocalTime(1000), 1000 + now);
}

TEST_F(RelayClientPeers, CancellingTellsTheCallbacksOnlyWhenAsked)
{
    ASSERT_TRUE(startRelay({}));
    RelayAgent& a = makeAgent();
    for (const bool notify : {true, false}) {
        SCOPED_TRACE(notify);
        std::vector<PushResult> tests;
        std::vector<RegResult> registrations;
        ASSERT_TRUE(a.pushTest(60, RelayAgent::PushTestCallback([&](const PushResult& p) { tests.push_back(p); })));
        ASSERT_TRUE(
            a.aboutToRegister(RelayAgent::RegResultCallback([&](const RegResult& r) { registrations.push_back(r); })));
        // The requests are given up at once, but the callbacks come from a posted message. Nothing
        // may be heard before engine.run(), so a caller is not called back from inside its own
        // cancel.
        a.cancelPendingRequests(notify);
        EXPECT_TRUE(tests.empty()) << "from a posted message";
        EXPECT_FALSE(a.isAboutToRegisterPending());
        engine.run();
        ASSERT_EQ(tests.size(), notify ? 1u : 0u);
        if (notify) {
            // Result 3 marks a cancelled request, apart from 1 for an answer and 2 for a failure.
            EXPECT_EQ(tests[0].result, 3);
            EXPECT_EQ(tests[0].expires, -1);
            ASSERT_EQ(registrations.size(), 1u);
            EXPECT_EQ(shown(registrations[0]), "3 1 0 0 0");
        }
        EXPECT_TRUE(a.pushTest(60, {})) << "a new test may go";
        a.cancelPendingRequests(false);
    }
    // Two rounds with two cancels each, the second of them for the test sent without a callback.
    EXPECT_EQ(recorder.count("NuvelAgent::cancelPendingRequests\n"), 4);

    // A REGISTERED report alone; false when none is pending.
    std::vector<RegResult> reports;
    ASSERT_TRUE(
        a.locallyRegistered(60, RelayAgent::RegResultCallback([&](const RegResult& r) { reports.push_back(r); })));
    // Works on the REGISTERED report alone. The first call finds one pending and returns true; the
    // second finds none and returns false, so the callback is still told once.
    EXPECT_TRUE(a.cancelLocallyRegistered(true));
    EXPECT_FALSE(a.cancelLocallyRegistered(true));
    engine.run();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(shown(reports[0]), "3 1 0 0 0");

    // A push-test report given up through its handle: nobody hears, and the next one may go.
    bool reported = false;
    const RelayAgent::PushTestReportCompletion completion(
        [&](Softphone::Nuvel::Agent&, const Softphone::PushNotificationProcessor::PushNotificationCompletionInfo&) {
            reported = true;
        });
    qor::auto_ptr<Softphone::Messaging::CancelableHandle> handle = a.reportPushTest(qor::string("p1"), completion);
    ASSERT_TRUE(handle);
    // Marking the handle gives the report up. That p2 is accepted right after shows that p1 no
    // longer holds the single place for a report.
    handle->markForCancel();
    handle.reset();
    handle = a.reportPushTest(qor::string("p2"), completion);
    EXPECT_TRUE(handle);
    // This handle is released without being marked, and its completion is not called either, even
    // after 15 more seconds of engine time.
    handle.reset();
    engine.advance(15s);
    EXPECT_FALSE(reported);

    // Another selector needs another client: nothing is touched.
    ASSERT_TRUE(a.aboutToRegister({}));
    // The refusal leaves everything as it was: the pending request goes on and the account keeps
    // its selector, so the owner can still decide when to replace the client.
    EXPECT_FALSE(a.updateAccount(account({{"selector", "sel2"}})));
    EXPECT_TRUE(a.isAboutToRegisterPending());
    EXPECT_EQ(text(a.account().getSelector()), "sel1");
}

TEST_F(RelayClientPeers, APushTestReportEndsWithNewDataUnlessTheClientGoesFirst)
{
    // The first report is answered with a NACK, which completes it with result 2. The second meets
    // silence and so is still open when the client is destroyed.
    ASSERT_TRUE(startRelay({{"PUSH-TEST-OK", {answer("PUSH-TEST-OK-NACK"), silence}},
                            {"ABOUT-TO-WANT-INCOMING-CALL", {answer("ABOUT-TO-WANT-INCOMING-CALL-ACK")}}}));
    RelayAgent& a = makeAgent();
    std::vector<int32_t> outcomes;
    const RelayAgent::PushTestReportCompletion completion(
        [&](Softphone::Nuvel::Agent&,
            const Softphone::PushNotificationProcessor::PushNotificationCompletionInfo& info) {
            outcomes.push_back(info.result);
        });
    qor::auto_ptr<Softphone::Messaging::CancelableHandle> handle = a.reportPushTest(qor::string("push-1"), completion);
    ASSERT_TRUE(handle);
    EXPECT_FALSE(a.reportPushTest(qor::string("push-2"), completion)) << "one report at a time";
    ASSERT_TRUE(pump([&] { return !outcomes.empty(); }));
    EXPECT_EQ(outcomes, (std::vector<int32_t>{2}));
    EXPECT_EQ(header(sent("PUSH-TEST-OK")[0], "Authorization"), "<none>") << "no challenge came yet";

    // Announcements run side by side and are never signed with an answer.
    EXPECT_NE(a.reportAboutToWantIncomingCall(qor::string("c1")), 0);
    EXPECT_NE(a.reportAboutToWantIncomingCall(qor::string("c2")), 0);
    ASSERT_TRUE(pump([&] {
        return recorder.count("NUVEL onAboutToWantIncomingCallReportResponse: ABOUT-TO-WANT-INCOMING-CALL-ACK\n") == 2;
    }));

    // The second report gets no answer; the client goes with it pending, and nobody is told.
    handle = a.reportPushTest(qor::string("push-3"), completion);
    ASSERT_TRUE(handle);
    // Waits until the datagram is in the relay's record, so the client is destroyed with the
    // request really in flight. From the reset on, "a" refers to nothing and must not be used.
    ASSERT_TRUE(pump([&] { return sent("PUSH-TEST-OK").size() == 2; }));
    agent.reset();
    // The time that passes would run any timer left behind by the client. The handle is released
    // after the client, so that order is covered as well, and the one outcome is still the NACK's.
    engine.advance(15s);
    handle.reset();
    EXPECT_EQ(outcomes.size(), 1u);
}

TEST_F(RelayClientPeers, RequestsInFlightUseTheirRemainingAttemptsAcrossANetworkChange)
{
    // The relay answers the third datagram only, so the request succeeds only if its repeats go on
    // after the network has come back.
    ASSERT_TRUE(startRelay({{"REGISTERED", {silence, silence, answer("REGISTERED-ACK")}}}));
    RelayAgent& a = makeAgent();
    std::vector<RegResult> results;
    ASSERT_TRUE(
        a.locallyRegistered(60, RelayAgent::RegResultCallback([&](const RegResult& r) { results.push_back(r); })));
    ASSERT_TRUE(pump([&] { return sent("REGISTERED").size() == 1; }));
    a.setNetworkType(Softphone::Network::Type::None);
    engine.advance(500ms);
    EXPECT_EQ(sent("REGISTERED").size(), 1u) << "nothing goes out without a network";
    a.setNetworkType(Softphone::Network::Type::WiFi);
    ASSERT_TRUE(pump([&] { return a.link().state() == Softphone::UdpClient::LinkBase::State::Up; }));
    // Each turn moves the engine by half a second, which lets a repeat fall due, then gives the
    // datagram and its answer real time to travel. Twelve turns are at most 6 seconds of engine
    // time; the loop stops at the first result.
    for (int i = 0; i < 12 && results.empty(); ++i) {
        engine.advance(500ms);
        qor::message_loop::run_for(50);
    }
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].result, 1);
    // At least three, not exactly three: one more repeat may leave before the answer to the third
    // has been read.
    EXPECT_GE(sent("REGISTERED").size(), 3u);
}
// The agent's relay part drives the relay's own client, which the factories make.
TEST_F(RelayClientPeers, TheAgentsRelayPartDrivesTheRealClient)
{
    const std::string missed = "<Nuvel><IncomingCalls><Call Serial='3' Timestamp='1700000003' UserName='bob' "
                               "Domain='example.org'/></IncomingCalls></Nuvel>";
    ASSERT_TRUE(startRelay({{"ABOUT-TO-REGISTER", {answer("ABOUT-TO-REGISTER-RACE"), answer("ABOUT-TO-REGISTER-OK")}},
                            {"REGISTERED", {answer("REGISTERED-ACK", "", missed), answer("REGISTERED-ACK")}}}));
    // The real client's registration has to be in place before the owner makes its relay client;
    // the cast further down checks that this is the one it got.
    RegisteredEntry<Softphone::Nuvel::Agent::Factories> real{Softphone::Nuvel::Agent::factories(),
                                                             RelayAgent::registration()};
    const Registrator::Account made = account();
    SchedulingAgent owner(engine, made);
    owner.passOn = true;
    std::vector<std::string> selectors;
    owner.missedCallsHandler = Registrator::AgentWithNuvel::SelectorHandler(
        [&](const qor::string& selector) { selectors.push_back(text(selector)); });
    owner.aboutToRegister();
    ASSERT_NE(dynamic_cast<RelayAgent*>(owner.relayClient()), nullptr);
    // The word of the answer decides the owner's state: RACE leaves it possibly registered, and
    // the OK of the second round makes it not registered.
    ASSERT_TRUE(pump([&] { return owner.relayState() == Registrator::NuvelRegState::NuvelPossiblyRegistered; }));
    owner.aboutToRegister();
    ASSERT_TRUE(pump([&] { return owner.relayState() == Registrator::NuvelRegState::NuvelNotRegistered; }));

    // Reporting the registration sends REGISTERED. The ACK brings the missed call, and the handler
    // gets the account's selector, by which the owner's user can tell whose calls are waiting.
    owner.reportRegistrationState(true);
    EXPECT_TRUE(owner.isRegisteredReportOutstanding());
    ASSERT_TRUE(pump([&] { return !selectors.empty(); }));
    EXPECT_EQ(selectors, (std::vector<std::string>{"sel1"}));
    Softphone::Nuvel::CallInfo call;
    ASSERT_TRUE(owner.relayClient()->takeFirstMissedCall(call));
    EXPECT_EQ(text(call.userName), "bob");
    // One missed call: the part asks for more at once, and the relay has none.
    ASSERT_TRUE(pump([&] { return sent("REGISTERED").size() == 2 && !owner.isRegisteredReportOutstanding(); }));
    // The test did not ask for this second request. Its header reports serial 3, the call taken
    // from the first answer, so the relay can tell which calls have already arrived.
    EXPECT_EQ(header(sent("REGISTERED")[1], "Got-Calls-Up-To-Serial"), "3");
}
} // namespace
