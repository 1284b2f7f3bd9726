/*
 * Checks sessions, their shared connection and the user agent against a relay that the test itself
 * plays on a loopback socket. A typical test creates a session through the relay's agent, takes
 * the connection with accept, answers the AUTH by hand or through authenticate or readySession,
 * then reads with next what the session sends and writes raw MSRP back. A session is brought to
 * Ready before it listens or connects, and is bound before it exchanges chunks. Timers follow
 * relay.clock, which the tests advance by hand, while socket input and notifications take effect
 * when the loop runs, through calls such as pump_until and run_ready.
 */
#include "Msrp_TestRelay.h"

#include "qor_test_sockets.h"

#include "msrp/Msrp_Core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
using namespace Msrp::Core;
using namespace Msrp::Test;
using std::chrono::milliseconds;
using std::chrono::seconds;
using SessionState = Session::State;

// The host is from a range reserved for documentation. It occurs only inside paths; nothing
// connects to it, as all traffic goes over the relay's socket.
const std::string peer = "msrp://192.0.2.5:2855/peer;tcp";

// A path that does not parse is recorded as a failure, but p is still returned and the test goes
// on: gtest's fatal assertions cannot be used in a function that returns a value.
Path pathOf(const std::string& text)
{
    Path p;
    EXPECT_TRUE(p.parse(view(text)));
    return p;
}

// The peer's path as the relay delivers it: the relay, then the peer.
std::string fromPeer(const ScriptedRelay& relay)
{
    return relay.usePath("r2") + " " + peer;
}

// Listening, then bound by the peer's empty SEND (answered 200).
void establishPassively(ScriptedRelay& relay, int fd, PrivateSession& session)
{
    // Expects a Ready session. The path given to listen has to be the From-Path of the SEND below,
    // otherwise the session answers 403 and stays Listening. A failed assertion leaves only this
    // helper, not the calling test.
    session.listen(pathOf(relay.usePath("r2") + " " + peer));
    ASSERT_EQ(session.state(), SessionState::Listening);
    relay.write(fd, ScriptedRelay::request(session, "SEND", "b1", fromPeer(relay), "Message-ID: bind\r\n"));
    qor::auto_ptr<Message> ok = relay.next(fd);
    ASSERT_TRUE(ok && ok->asResponse());
    EXPECT_EQ(text(ok->asResponse()->code), "200");
    ASSERT_EQ(session.state(), SessionState::Established);
    // The bind itself is queued as an empty chunk. It is taken here so that the first takeChunk of
    // the calling test returns that test's own message. No accepted type is needed for it, since
    // it has no body.
    qor::auto_ptr<Chunk> bind = session.takeChunk();
    ASSERT_TRUE(bind);
    EXPECT_TRUE(bind->data.empty());
}

// Walks through one session's whole authentication: a bare AUTH, a challenge, the AUTH with
// credentials, the path and expiry from the 200, and then two refreshes, of which only the second
// brings a new path.
TEST(MsrpSession, AuthenticatesWithDigestAndRefreshesBeforeExpiry)
{
    ScriptedRelay relay;
    qor::auto_ptr<PrivateSession> session = relay.agent->createSession();
    EXPECT_EQ(session->state(), SessionState::Initializing);
    const int fd = relay.accept();
    ASSERT_GE(fd, 0);
    std::string raw;
    qor::auto_ptr<Message> first = relay.next(fd, &raw);
    ASSERT_TRUE(first && first->asRequest());
    EXPECT_EQ(text(first->asRequest()->method), "AUTH");
    EXPECT_EQ(pathText(first->toPath), relay.relayUri());
    // This is how an empty body is written: the range starts at 1 and ends at 0, with a total of
    // 0.
    EXPECT_NE(raw.find("\r\nByte-Range: 1-0/0\r\n"), std::string::npos) << raw;
    EXPECT_EQ(headerOf(*first, "Authorization"), "");
    // A reference into the session, used up to the end of the test; the session must therefore
    // outlive it.
    const Uri& local = session->localUri();
    EXPECT_EQ(pathText(first->fromPath), uriText(local));
    EXPECT_EQ(text(local.scheme()), "msrp");
    EXPECT_EQ(text(local.transport()), "tcp");
    EXPECT_EQ(local.sessionId().size(), 8);
    EXPECT_EQ(text(local.address().host_text()), "127.0.0.1");
    EXPECT_NE(local.address().port, 0);

    relay.write(
        fd, ScriptedRelay::response(*first, "401 Unauthorized",
                                    "WWW-Authenticate: Digest realm=\"127.0.0.1\", nonce=\"n1\", qop=\"auth\"\r\n"));
    qor::auto_ptr<Message> second = relay.next(fd);
    ASSERT_TRUE(second);
    const std::string authorization = headerOf(*second, "Authorization");
    // Compared as a prefix that stops at the response value: with qop=auth the digest also depends
    // on a nonce chosen by the client, so it cannot be written down here.
    EXPECT_EQ(authorization.rfind("Digest username=\"alice\", realm=\"127.0.0.1\", nonce=\"n1\", uri=\"" +
                                      relay.relayUri() + "\", response=\"",
                                  0),
              0u)
        << authorization;
    EXPECT_NE(authorization.find("qop=auth"), std::string::npos) << authorization;
    // The password goes into the digest and must not appear in the header itself.
    EXPECT_EQ(authorization.find("secret"), std::string::npos);

    // Counting starts before the first Use-Path arrives, so the zero expected further down also
    // shows that learning the first path is not announced as a change.
    NotifierCount pathChanges(session->localPathNotifier());
    relay.write(fd,
                ScriptedRelay::response(*second, "200 OK", "Use-Path: " + relay.usePath() + "\r\nExpires: 3600\r\n"));
    ASSERT_TRUE(qor::test::pump_until([&] { return session->state() == SessionState::Ready; }));
    // The relay offered 3600 s and the session holds it down to 300.
    EXPECT_EQ(session->expiry(), 300);
    EXPECT_EQ(pathText(session->localPathRecord()), relay.usePath() + " " + uriText(local));
    ASSERT_EQ(session->localPath().size(), 2);

    // The refresh runs 30 s before expiry, from the relay the last Use-Path names; the same path is no change.
    relay.clock.advance(seconds(269));
    // The refresh is due at 300 - 30 = 270 s. Nothing may be sent at 269, and the next second
    // brings the AUTH.
    EXPECT_TRUE(relay.quiet(fd));
    relay.clock.advance(seconds(1));
    qor::auto_ptr<Message> refresh = relay.next(fd);
    ASSERT_TRUE(refresh);
    EXPECT_EQ(pathText(refresh->toPath), relay.usePath());
    // This 200 has no Expires header. The next refresh still comes after another 270 s, so the
    // expiry stays at 300.
    relay.write(fd, ScriptedRelay::response(*refresh, "200 OK", "Use-Path: " + relay.usePath() + "\r\n"));
    EXPECT_TRUE(relay.quiet(fd));
    EXPECT_EQ(pathChanges.runs, 0);
    EXPECT_EQ(session->state(), SessionState::Ready);

    relay.clock.advance(seconds(270));
    refresh = relay.next(fd);
    ASSERT_TRUE(refresh);
    // A different path from the relay replaces the old one and runs the notifier once; the
    // session's own URI at the end stays the same.
    relay.write(fd, ScriptedRelay::response(*refresh, "200 OK", "Use-Path: " + relay.usePath("other") + "\r\n"));
    ASSERT_TRUE(qor::test::pump_until([&] { return pathChanges.runs == 1; }));
    EXPECT_EQ(pathText(session->localPathRecord()), relay.usePath("other") + " " + uriText(local));
}

TEST(MsrpSession, ExpiryFromTheRelays)
{
    // The granted time is kept between 60 and 300 s: 3600 becomes 300, 10 becomes 60 and 120
    // stays. A value that is not a number counts as 300.
    struct Row
    {
        const char* expires;
        int32_t expiry;
    } rows[] = {{"3600", 300}, {"10", 60}, {"x", 300}, {"120", 120}};
    for (const Row& row : rows) {
        ScriptedRelay relay;
        qor::auto_ptr<PrivateSession> session = relay.agent->createSession();
        const int fd = relay.accept();
        relay.authenticate(fd, *session, row.expires);
        EXPECT_EQ(session->expiry(), row.expiry) << row.expires;
        // The refresh runs 30 s before expiry, so one second less than that must be quiet. For
        // "10", raised to 60, this is silence at 29 s and an AUTH at 30.
        relay.clock.advance(seconds(row.expiry - 31));
        EXPECT_TRUE(relay.quiet(fd)) << row.expires;
        relay.clock.advance(seconds(1));
        EXPECT_TRUE(relay.next(fd)) << row.expires;
    }
}

TEST(MsrpSession, TwoRelaysTakeTheSmallerExpiryAndChainTheirPaths)
{
    // The callback changes the settings before the agent uses them. The second relay gets an
    // address without a port, so that the default has to be filled in.
    ScriptedRelay relay(true, 2, [](Settings& s) { s.relays[1].Address = "relay2.example"; });
    qor::auto_ptr<PrivateSession> session = relay.agent->createSession();
    const int fd = relay.accept();
    qor::auto_ptr<Message> first = relay.next(fd);
    ASSERT_TRUE(first);
    // The first relay's 200 does not make the session Ready while a second relay is configured;
    // the next AUTH goes out over the same connection.
    relay.write(fd, ScriptedRelay::response(*first, "200 OK", "Use-Path: " + relay.usePath() + "\r\nExpires: 200\r\n"));
    qor::auto_ptr<Message> second = relay.next(fd);
    ASSERT_TRUE(second);
    // Through the first relay to the second, whose address has no port.
    EXPECT_EQ(pathText(second->toPath), relay.usePath() + " msrp://relay2.example:2855;tcp");
    // The second relay's Use-Path lists the hops as seen from the client: first relay, then
    // second.
    relay.write(fd, ScriptedRelay::response(*second, "200 OK",
                                            "Use-Path: " + relay.usePath() +
                                                " msrp://relay2.example:2855/r9;tcp\r\n"
                                                "Expires: 100\r\n"));
    ASSERT_TRUE(qor::test::pump_until([&] { return session->state() == SessionState::Ready; }));
    EXPECT_EQ(session->expiry(), 100);
    // The local path is for use by the peer, so it runs the other way: second relay, first relay,
    // then the session's own URI.
    EXPECT_EQ(pathText(session->localPathRecord()),
              "msrp://relay2.example:2855/r9;tcp " + relay.usePath() + " " + uriText(session->localUri()));
    // Of 200 and 100 the smaller counts, so the refresh is due at 100 - 30 = 70 s.
    relay.clock.advance(seconds(69));
    EXPECT_TRUE(relay.quiet(fd));
    relay.clock.advance(seconds(1));
    EXPECT_TRUE(relay.next(fd));
}

// A relay answers wrong credentials with a fresh nonce: that ends the pass, unless the nonce was stale.
TEST(MsrpSession, RefusedCredentialsEndUnauthorized)
{
    // Both rows bring the new nonce n2 and differ only in stale=true. With it the credentials were
    // not judged wrong and are worth sending again; without it, repeating them would bring the
    // same refusal.
    struct Row
    {
        const char* secondChallenge;
        bool retried;
    } rows[] = {
        {"Digest realm=\"127.0.0.1\", nonce=\"n2\", qop=\"auth\"", false},
        {"Digest realm=\"127.0.0.1\", nonce=\"n2\", qop=\"auth\", stale=true", true},
    };
    for (const Row& row : rows) {
        ScriptedRelay relay;
        qor::auto_ptr<PrivateSession> session = relay.agent->createSession();
        const int fd = relay.accept();
        qor::auto_ptr<Message> first = relay.next(fd);
        ASSERT_TRUE(first);
        relay.write(fd, ScriptedRelay::response(*first, "401 Unauthorized",
                                                "WWW-Authenticate: Digest realm=\"127.0.0.1\", nonce=\"n1\"\r\n"));
        qor::auto_ptr<Message> second = relay.next(fd);
        ASSERT_TRUE(second);
        relay.write(fd, ScriptedRelay::response(*second, "401 Unauthorized",
                                                std::string("WWW-Authenticate: ") + row.secondChallenge + "\r\n"));
        if (row.retried) {
            qor::auto_ptr<Message> third = relay.next(fd);
            ASSERT_TRUE(third);
            // The retry must be computed with the new nonce; one that repeated n1 would be stale
            // again.
            EXPECT_NE(headerOf(*third, "Authorization").find("nonce=\"n2\""), std::string::npos);
            EXPECT_EQ(session->state(), SessionState::Initializing);
            continue;
        }
        ASSERT_TRUE(qor::test::pump_until([&] { return session->state() == SessionState::Error; }));
        EXPECT_EQ(session->error(), PrivateSession::ErrorKind::Unauthorized);
        // After the error no third AUTH may follow, or a wrong password would keep the relay busy
        // without end.
        EXPECT_TRUE(relay.quiet(fd));
    }
}

TEST(MsrpSession, AuthenticationFailures)
{
    // Each row is the relay's answer to the very first AUTH. A 200 without a readable Use-Path
    // leaves the session with no path to give its peer, so it is an error in spite of its code. A
    // Digest challenge with an algorithm the session does not answer ends as Unauthorized; a
    // missing challenge or another scheme is a ProtocolError.
    struct Row
    {
        const char* status;
        const char* headers;
        PrivateSession::ErrorKind kind;
    } rows[] = {
        {"200 OK", "Expires: 300\r\n", PrivateSession::ErrorKind::ProtocolError},
        {"200 OK", "Use-Path: nonsense\r\n", PrivateSession::ErrorKind::ProtocolError},
        {"401 Unauthorized", "", PrivateSession::ErrorKind::ProtocolError},
        {"401 Unauthorized", "WWW-Authenticate: Basic realm=\"x\"\r\n", PrivateSession::ErrorKind::ProtocolError},
        {"401 Unauthorized", "WWW-Authenticate: Digest realm=\"x\", nonce=\"n\", algorithm=SHA-1\r\n",
         PrivateSession::ErrorKind::Unauthorized},
        {"403 Not Allowed", "", PrivateSession::ErrorKind::ProtocolError},
    };
    for (const Row& row : rows) {
        ScriptedRelay relay;
        qor::auto_ptr<PrivateSession> session = relay.agent->createSession();
        const int fd = relay.accept();
        qor::auto_ptr<Message> first = relay.next(fd);
        ASSERT_TRUE(first);
        relay.write(fd, ScriptedRelay::response(*first, row.status, row.headers));
        ASSERT_TRUE(qor::test::pump_until([&] { return session->state() == SessionState::Error; })) << row.headers;
        EXPECT_EQ(session->error(), row.kind) << row.headers;
    }
}

TEST(MsrpSession, ActiveBindingNeedsBothTheResponseAndTheReport)
{
    // The 200 comes from the next hop and the REPORT from the far end, and they may arrive in
    // either order. An error code in the response ends the binding at once, without waiting for a
    // REPORT.
    struct Row
    {
        bool reportFirst;
        const char* code;
        SessionState end;
    } rows[] = {
        {true, "200 OK", SessionState::Established},
        {false, "200 OK", SessionState::Established},
        {false, "481 Session Does Not Exist", SessionState::Error},
    };
    for (const Row& row : rows) {
        ScriptedRelay relay;
        int fd = -1;
        qor::auto_ptr<PrivateSession> session = relay.readySession(fd);
        session->connect(pathOf(relay.usePath("r2") + " " + peer));
        EXPECT_EQ(session->state(), SessionState::Connecting);
        std::string raw;
        qor::auto_ptr<Message> bind = relay.next(fd, &raw);
        ASSERT_TRUE(bind && bind->asRequest());
        EXPECT_EQ(text(bind->asRequest()->method), "SEND");
        EXPECT_EQ(bind->messageId.size(), 16);
        // The bind asks for a success report, because the relay's own 200 does not tell whether
        // the peer accepted it.
        EXPECT_EQ(bind->successReport, ReportMode::Yes);
        EXPECT_TRUE(bind->asRequest()->body.empty());
        EXPECT_NE(raw.find("\r\nByte-Range: 1-0/0\r\n"), std::string::npos);
        // The way out is the session's own relay, then the peer's relay, then the peer.
        EXPECT_EQ(pathText(bind->toPath), relay.usePath() + " " + relay.usePath("r2") + " " + peer);
        // The REPORT is matched by the message id taken from the bind; its transaction id "rp" is
        // its own and has no link to the SEND.
        const std::string report =
            ScriptedRelay::request(*session, "REPORT", "rp", fromPeer(relay),
                                   "Message-ID: " + text(bind->messageId) + "\r\nStatus: 000 200 OK\r\n");
        const std::string answer = ScriptedRelay::response(*bind, row.code);
        relay.write(fd, row.reportFirst ? report : answer);
        // Called for its side effect: it runs the loop so that the first half is processed before
        // the state is checked. The result does not matter.
        relay.quiet(fd);
        // With only one of the two halves in, the session must still be Connecting; the 481 is
        // already final.
        EXPECT_EQ(session->state(), row.end == SessionState::Error ? row.end : SessionState::Connecting) << row.code;
        if (row.end == SessionState::Error) {
            EXPECT_EQ(session->error(), PrivateSession::ErrorKind::ProtocolError);
            continue;
        }
        relay.write(fd, row.reportFirst ? answer : report);
        ASSERT_TRUE(qor::test::pump_until([&] { return session->state() == row.end; })) << row.code;
    }
}

TEST(MsrpSession, PassiveBindingAcceptsOnlyThePeer)
{
    ScriptedRelay relay;
    int fd = -1;
    qor::auto_ptr<PrivateSession> session = relay.readySession(fd);
    // Only the listening path is set. Accepted types are added after the refused SEND, so the 403
    // is decided by the sender's path and not by the content type.
    session->listen(pathOf(relay.usePath("r2") + " " + peer));
    // Someone who learnt the session's URI gets 403 and binds nothing.
    relay.write(fd,
                ScriptedRelay::request(*session, "SEND", "x1", relay.usePath("r2") + " msrp://192.0.2.66:2855/evil;tcp",
                                       "Message-ID: m0\r\nContent-Type: text/plain\r\n", "inject"));
    qor::auto_ptr<Message> refused = relay.next(fd);
    ASSERT_TRUE(refused && refused->asResponse());
    EXPECT_EQ(text(refused->asResponse()->code), "403");
    EXPECT_EQ(session->state(), SessionState::Listening);
    EXPECT_FALSE(session->takeChunk());

    session->acceptedTypes.emplace_back().parse("text/plain");
    NotifierCount incoming(session->incomingNotifier());
    // No empty bind comes first here: a SEND that already carries data binds the session and is
    // delivered as well.
    relay.write(fd,
                ScriptedRelay::request(*session, "SEND", "s1", fromPeer(relay),
                                       "Message-ID: m1\r\nSuccess-Report: yes\r\nByte-Range: 1-5/5\r\nContent-Type: "
                                       "text/plain\r\n",
                                       "hello"));
    qor::auto_ptr<Message> ok = relay.next(fd);
    ASSERT_TRUE(ok && ok->asResponse());
    EXPECT_EQ(text(ok->asResponse()->code), "200");
    EXPECT_EQ(text(ok->transactionId), "s1");
    EXPECT_EQ(text(ok->messageId), "m1");
    // A response goes back one hop only, so its To-Path is the relay alone.
    EXPECT_EQ(pathText(ok->toPath), relay.usePath());
    std::string raw;
    // The REPORT is a request of its own, sent after the 200 because the SEND asked for a success
    // report. It repeats the range of the data received.
    qor::auto_ptr<Message> report = relay.next(fd, &raw);
    ASSERT_TRUE(report && report->asRequest());
    EXPECT_EQ(text(report->asRequest()->method), "REPORT");
    EXPECT_EQ(headerOf(*report, "Status"), "000 200 OK");
    EXPECT_NE(raw.find("\r\nByte-Range: 1-5/5\r\n"), std::string::npos) << raw;
    EXPECT_EQ(session->state(), SessionState::Established);
    // The notification comes through the loop, so it is waited for; one chunk makes one run.
    ASSERT_TRUE(qor::test::pump_until([&] { return incoming.runs == 1; }));
    qor::auto_ptr<Chunk> chunk = session->takeChunk();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(text(chunk->data), "hello");
    EXPECT_EQ(chunk->offset, 0);
    EXPECT_EQ(chunk->total, 5);
    EXPECT_FALSE(session->takeChunk());
}

TEST(MsrpSession, ReportRangesParseWhateverTheSendClaimed)
{
    // The body is five bytes in each row. For "1-3/3" the data ends at 5, beyond the total of 3,
    // so the total is reported as unknown. In the last row five bytes from 9223372036854775806
    // would end past the largest int64_t, so the end stays at that maximum instead of wrapping to
    // a negative number.
    struct Row
    {
        const char* sent;
        const char* reported;
    } rows[] = {
        {"1-5/5", "1-5/5"},
        // The body runs past the total it announced.
        {"1-3/3", "1-5/*"},
        {"9223372036854775806-9223372036854775807/*", "9223372036854775806-9223372036854775807/*"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sent);
        ScriptedRelay relay;
        int fd = -1;
        qor::auto_ptr<PrivateSession> session = relay.readySession(fd);
        establishPassively(relay, fd, *session);
        session->acceptedTypes.emplace_back().parse("text/plain");
        relay.write(fd, ScriptedRelay::request(*session, "SEND", "s1", fromPeer(relay),
                                               std::string("Message-ID: m1\r\nSuccess-Report: yes\r\nByte-Range: ") +
                                                   row.sent + "\r\nContent-Type: text/plain\r\n",
                                               "hello"));
        qor::auto_ptr<Message> ok = relay.next(fd);
        ASSERT_TRUE(ok && ok->asResponse());
        EXPECT_EQ(text(ok->asResponse()->code), "200");
        std::string raw;
        qor::auto_ptr<Message> report = relay.next(fd, &raw);
        ASSERT_TRUE(report && report->asRequest()) << raw;
        EXPECT_NE(raw.find(std::string("\r\nByte-Range: ") + row.reported + "\r\n"), std::string::npos) << raw;
        qor::auto_ptr<Chunk> chunk = session->takeChunk();
        ASSERT_TRUE(chunk);
        EXPECT_EQ(text(chunk->data), "hello");
    }
}

TEST(MsrpSession, ContentTypesAndAbortedMessages)
{
    // Accepted types match without regard to case and may use a wildcard for the subtype or for
    // both parts; an empty list accepts nothing. A null answer means that the SEND gets no
    // response, which is the case for an aborted message whose sender wants no failure reports.
    // With "partial" errors are still sent.
    struct Row
    {
        std::vector<const char*> accepted;
        const char* failureReport;
        bool aborted;
        const char* answer;
        bool report;
    } rows[] = {
        {{"text/*"}, "", false, "200", false},
        {{"*/*"}, "", false, "200", false},
        {{"TEXT/PLAIN"}, "", false, "200", false},
        {{"message/cpim"}, "", false, "415", true},
        {{}, "", false, "415", true},
        {{"text/plain"}, "Failure-Report: no\r\n", true, nullptr, false},
        {{"text/plain"}, "Failure-Report: partial\r\n", true, "413", true},
        {{"text/plain"}, "", true, "413", true},
    };
    for (const Row& row : rows) {
        ScriptedRelay relay;
        int fd = -1;
        qor::auto_ptr<PrivateSession> session = relay.readySession(fd);
        establishPassively(relay, fd, *session);
        for (const char* type : row.accepted)
            session->acceptedTypes.emplace_back().parse(type);
        // The abort comes before the message does, so the session has to remember the id and
        // refuse the SEND when it arrives.
        if (row.aborted)
            session->abortMessage("m1");
        relay.write(fd, ScriptedRelay::request(*session, "SEND", "s1", fromPeer(relay),
                                               std::string("Message-ID: m1\r\n") + row.failureReport +
                                                   "Content-Type: text/plain\r\n",
                                               "hello"));
        // A later SEND without a body always gets its 200: whatever comes before it answers the first.
        relay.write(fd, ScriptedRelay::request(*session, "SEND", "s2", fromPeer(relay), "Message-ID: m2\r\n"));
        qor::auto_ptr<Message> first = relay.next(fd);
        ASSERT_TRUE(first && first->asResponse());
        // Silence cannot be waited for cheaply. It is shown by the first answer belonging to s2,
        // which was sent after s1.
        if (!row.answer) {
            EXPECT_EQ(text(first->transactionId), "s2");
        } else {
            EXPECT_EQ(text(first->transactionId), "s1");
            EXPECT_EQ(text(first->asResponse()->code), row.answer) << row.accepted.size();
            // A refusal goes out twice: as a response to the relay and as a REPORT for the peer.
            // The REPORT has to be read here, before the chunks are checked.
            if (row.report) {
                qor::auto_ptr<Message> report = relay.next(fd);
                ASSERT_TRUE(report && report->asRequest());
                // Seven characters cover the namespace, a space and the three digits of the code;
                // the comment text after them is not compared.
                EXPECT_EQ(headerOf(*report, "Status").substr(0, 7), std::string("000 ") + row.answer);
            }
        }
        qor::auto_ptr<Chunk> chunk = session->takeChunk();
        // A null answer is replaced by an empty string, since building a std::string from a null
        // pointer is undefined. In the 200 rows "hello" is queued ahead of m2; in the others m2 is
        // the first chunk, which shows that the refused data was not queued.
        if (std::string(row.answer ? row.answer : "") == "200") {
            ASSERT_TRUE(chunk);
            EXPECT_EQ(text(chunk->data), "hello");
            chunk = session->takeChunk();
        }
        ASSERT_TRUE(chunk);
        EXPECT_EQ(text(chunk->messageId), "m2");
    }
}

TEST(MsrpSession, ChunkRangesOnTheWire)
{
    struct Row
    {
        int32_t length;
        int64_t offset;
        int64_t total;
        Continuation end;
        const char* range;
    } rows[] = {
        {2049, 0, -1, Continuation::More, "1-*/*"},
        {2048, 0, 5000, Continuation::More, "1-2048/5000"},
        {100, 2048, -1, Continuation::Complete, "2049-2148/2148"},
        {0, 0, -1, Continuation::Complete, "1-0/0"},
    };
    // One session serves all the rows, so each round has to take what it caused before the next
    // one begins.
    ScriptedRelay relay;
    int fd = -1;
    qor::auto_ptr<PrivateSession> session = relay.readySession(fd);
    establishPassively(relay, fd, *session);
    for (const Row& row : rows) {
        Chunk chunk;
        newMessageId(chunk.messageId);
        chunk.contentType.parse("text/plain");
        chunk.data = qor::string(std::string(size_t(row.length), 'a').c_str());
        chunk.offset = row.offset;
        chunk.total = row.total;
        chunk.end = row.end;
        // The id returned is the transaction id, which the response will carry; the message id was
        // set above by the caller.
        const qor::string id = session->sendChunk(chunk, ReportMode::No);
        std::string raw;
        qor::auto_ptr<Message> sent = relay.next(fd, &raw);
        ASSERT_TRUE(sent);
        EXPECT_EQ(text(sent->transactionId), text(id));
        EXPECT_NE(raw.find(std::string("\r\nByte-Range: ") + row.range + "\r\n"), std::string::npos) << row.range;
        EXPECT_EQ(pathText(sent->toPath), relay.usePath() + " " + relay.usePath("r2") + " " + peer);
        EXPECT_EQ(sent->asRequest()->body.size(), row.length);
        // The outcome comes back as a report of the transaction.
        relay.write(fd, ScriptedRelay::response(*sent, "200 OK"));
        // Even with ReportMode::No the relay's response yields a report. Taking it here keeps it
        // from being mistaken for the outcome of the next row.
        ASSERT_TRUE(qor::test::pump_until([&] { return session->takeReport() != nullptr; }));
    }
}

TEST(MsrpSession, ReportsFromThePeer)
{
    // Three REPORTs go out in one write: r1 lacks the Message-ID, r2 lacks the Status and r3 has
    // both. Dropping the first two must not disturb the parsing of the third.
    ScriptedRelay relay;
    int fd = -1;
    qor::auto_ptr<PrivateSession> session = relay.readySession(fd);
    establishPassively(relay, fd, *session);
    // Only the last one is whole; the first two are logged and dropped, and REPORTs are never answered.
    relay.write(fd, ScriptedRelay::request(*session, "REPORT", "r1", fromPeer(relay), "Status: 000 200 OK\r\n") +
                        ScriptedRelay::request(*session, "REPORT", "r2", fromPeer(relay), "Message-ID: m1\r\n") +
                        ScriptedRelay::request(*session, "REPORT", "r3", fromPeer(relay),
                                               "Message-ID: m1\r\nByte-Range: 11-20/30\r\nStatus: 000 413 Abort\r\n"));
    qor::auto_ptr<Report> report;
    // The assignment inside the condition keeps the report once it arrives, as takeReport removes
    // it from the queue.
    ASSERT_TRUE(qor::test::pump_until([&] { return bool(report = session->takeReport()); }));
    EXPECT_EQ(text(report->messageId), "m1");
    EXPECT_EQ(text(report->statusNamespace), "000");
    EXPECT_EQ(text(report->statusCode), "413");
    EXPECT_EQ(text(report->statusComment), "Abort");
    // Positions on the wire are 1-based and inclusive: 11-20 gives offset 11 - 1 = 10 and length
    // 20 - 11 + 1 = 10.
    EXPECT_EQ(report->offset, 10);
    EXPECT_EQ(report->length, 10);
    // An empty transaction id is what marks a REPORT from the peer; a report made from a relay's
    // response carries the id of the SEND.
    EXPECT_TRUE(report->transactionId.empty());
    EXPECT_FALSE(session->takeReport());
    EXPECT_TRUE(relay.quiet(fd));
}

TEST(MsrpSession, ErrorsAndNotificationsCoalesce)
{
    ScriptedRelay relay;
    int fd = -1;
    qor::auto_ptr<PrivateSession> session = relay.readySession(fd);
    NotifierCount changes(session->stateNotifier());
    // listen and connect each change the state, with no run of the loop between them. The observer
    // is told once and reads the state as it is by then.
    session->listen(pathOf(peer));
    session->connect(pathOf(peer));
    qor::test::run_ready();
    EXPECT_EQ(changes.runs, 1);
    // The first error is kept. A later one is often a consequence of it, and overwriting the kind
    // would hide the cause.
    session->setStateError(PrivateSession::ErrorKind::Unauthorized, "first");
    session->setStateError(PrivateSession::ErrorKind::ProtocolError, "second");
    EXPECT_EQ(session->error(), PrivateSession::ErrorKind::Unauthorized);
    EXPECT_EQ(session->state(), SessionState::Error);
}

TEST(MsrpShared, FramingErrors)
{
    // Each row stops one byte short of the error. Four wrong bytes are still held and the fifth
    // shows the fault. The second row is 5 + 10234 = 10239 bytes without a line end, which is
    // still allowed; one more byte is too many.
    struct Row
    {
        std::string first;
        std::string second;
    } rows[] = {
        {"MSRX", " "},
        {"MSRP " + std::string(10239 - 5, 'x'), "x"},
    };
    for (const Row& row : rows) {
        ScriptedRelay relay;
        int fd = -1;
        qor::auto_ptr<PrivateSession> session = relay.readySession(fd);
        Shared& core = session->core();
        relay.write(fd, row.first);
        // Waiting until all of the first part is buffered makes sure that the second arrives in a
        // later read, so that the state between the two can be checked.
        ASSERT_TRUE(qor::test::pump_until([&] { return core.bufferedInput() == int32_t(row.first.size()); }));
        EXPECT_EQ(core.state(), Shared::State::Connected);
        relay.write(fd, row.second);
        ASSERT_TRUE(qor::test::pump_until([&] { return core.state() == Shared::State::Error; }));
        EXPECT_EQ(core.lastError().error, Msrp::Error::make(Msrp::Error::ProtocolViolation));
        // The length of the first part tells the rows apart: only the row with the wrong start has
        // four bytes.
        EXPECT_EQ(text(core.lastError().text), row.first.size() == 4
                                                   ? "Framing error. Received packet doesn't start with MSRP."
                                                   : "Framing error. Received packet is too large.");
        // The session follows its connection into Error, but with a kind that says the connection
        // is gone and not that the session itself did something wrong.
        ASSERT_TRUE(qor::test::pump_until([&] { return session->state() == SessionState::Error; }));
        EXPECT_EQ(session->error(), PrivateSession::ErrorKind::NotConnected);
    }
}

// A long message in 2 KiB chunks never piles up: each chunk is taken as soon as its end line is in.
TEST(MsrpShared, ManyChunksKeepTheBufferSmall)
{
    ScriptedRelay relay;
    int fd = -1;
    qor::auto_ptr<PrivateSession> session = relay.readySession(fd);
    establishPassively(relay, fd, *session);
    session->acceptedTypes.emplace_back().parse("*/*");
    const std::string data(2048, 'z');
    // The highest fill seen, sampled on each round of the loop before a chunk is taken.
    int32_t most = 0;
    int received = 0;
    for (int i = 0; i < 40; ++i) {
        // Positions are 1-based: i = 0 gives 1-2048, i = 1 gives 2049-4096 and i = 39 gives
        // 79873-81920. The total is left unknown and the '+' below marks each packet as having
        // more to follow.
        const std::string range = std::to_string(i * 2048 + 1) + "-" + std::to_string((i + 1) * 2048) + "/*";
        const std::string packet =
            ScriptedRelay::request(*session, "SEND", "c" + std::to_string(i), fromPeer(relay),
                                   "Message-ID: big\r\nFailure-Report: no\r\nByte-Range: " + range +
                                       "\r\nContent-Type: application/octet-stream\r\n",
                                   data, '+');
        relay.write(fd, packet);
        // Each chunk has to come out before the next packet is written, so nothing that is left
        // over from one round can hide in the following one.
        ASSERT_TRUE(qor::test::pump_until([&] {
            most = std::max(most, session->core().bufferedInput());
            if (session->takeChunk())
                ++received;
            return received == i + 1;
        }));
        relay.next(fd);
    }
    EXPECT_EQ(received, 40);
    // 81920 bytes of data have passed by now, far more than may be buffered at once, so the limit
    // holds for a single packet and not for the message.
    EXPECT_LE(most, Shared::maximumPacket);
    EXPECT_EQ(session->core().state(), Shared::State::Connected);

    // One chunk of 20 KiB is more than may be buffered.
    relay.write(fd,
                ScriptedRelay::request(*session, "SEND", "huge", fromPeer(relay),
                                       "Message-ID: big2\r\nContent-Type: text/plain\r\n", std::string(20480, 'q')));
    ASSERT_TRUE(qor::test::pump_until([&] { return session->core().state() == Shared::State::Error; }));
}

TEST(MsrpShared, DispatchAndUnmatchedMessages)
{
    ScriptedRelay relay;
    int fd = -1;
    qor::auto_ptr<PrivateSession> session = relay.readySession(fd);
    establishPassively(relay, fd, *session);
    const std::string to = uriText(session->localUri());
    const std::string other = "msrp://127.0.0.1:9/nobody;tcp";
    // Writes the request out by hand, because the To-Path has to be free for paths that match no
    // session. The end line repeats the id after seven dashes, and "$" marks the message as
    // complete.
    auto message = [&](const std::string& id, const std::string& toPath, const std::string& headers) {
        return "MSRP " + id + " SEND\r\nTo-Path: " + toPath + "\r\nFrom-Path: " + fromPeer(relay) + "\r\n" + headers +
               "-------" + id + "$\r\n";
    };
    // Unmatched: failure report no is dropped, a REPORT is dropped, two URIs never match, else 481.
    relay.write(fd, message("u1", other, "Message-ID: a\r\nFailure-Report: no\r\n") +
                        message("u2", relay.usePath() + " " + to, "Message-ID: b\r\n"));
    // u1 was written first, so an answer that belongs to u2 shows that u1 got none.
    qor::auto_ptr<Message> answer = relay.next(fd);
    ASSERT_TRUE(answer && answer->asResponse());
    EXPECT_EQ(text(answer->transactionId), "u2");
    EXPECT_EQ(text(answer->asResponse()->code), "481");
    EXPECT_EQ(text(answer->asResponse()->comment), "Session Does Not Exist");
    EXPECT_EQ(text(answer->messageId), "b");
    // The 481 goes back along the whole From-Path, unlike a session's 200, which names only the
    // next hop.
    EXPECT_EQ(pathText(answer->toPath), fromPeer(relay));

    // Two messages in one read, then one split over reads, reach the session in order.
    relay.write(fd, message("d1", to, "Message-ID: one\r\n") + message("d2", to, "Message-ID: two\r\n"));
    // The cut after 30 bytes falls inside the To-Path line: 14 bytes of start line, 9 of header
    // name and 7 of the URI.
    const std::string third = message("d3", to, "Message-ID: three\r\n");
    relay.write(fd, third.substr(0, 30));
    // Runs the loop so that the first piece is read on its own. Without it both pieces could
    // arrive in one read and the split would not be tested.
    relay.quiet(fd);
    relay.write(fd, third.substr(30));
    std::vector<std::string> ids;
    ASSERT_TRUE(qor::test::pump_until([&] {
        while (qor::auto_ptr<Chunk> c = session->takeChunk())
            ids.push_back(text(c->messageId));
        return ids.size() == 3;
    }));
    EXPECT_EQ(ids, (std::vector<std::string>{"one", "two", "three"}));
}

struct IllFormedRow
{
    // Placed between the Message-ID and the Content-Type of the request, so each entry has to end
    // with its own line break.
    std::string headers;
    // Empty: no answer.
    const char* code;
};

// A request that frames but whose values do not read is answered 400, so that the peer's transaction ends;
// neither a REPORT nor a request that wants no failure reports is answered. The session goes on.
TEST(MsrpShared, IllFormedRequestsThatFrameAreAnswered400)
{
    // The ranges are wrong in themselves: an end before the start, a negative total, position 0
    // where counting starts at 1, an end beyond the total, and letters for numbers. In the sixth
    // row the range is good and only Success-Report is unreadable. Failure-Report is obeyed even
    // though another header of the same request does not read.
    const std::vector<IllFormedRow> rows = {
        {"Byte-Range: 5-3/10\r\n", "400"},
        {"Byte-Range: 1-*/-5\r\n", "400"},
        {"Byte-Range: 0-10/10\r\n", "400"},
        {"Byte-Range: 1-10/5\r\n", "400"},
        {"Byte-Range: a-b/c\r\n", "400"},
        {"Success-Report: sometimes\r\nByte-Range: 1-5/5\r\n", "400"},
        {"Failure-Report: no\r\nByte-Range: 5-3/10\r\n", nullptr},
        {"Failure-Report: partial\r\nByte-Range: 5-3/10\r\n", "400"},
    };
    ScriptedRelay relay;
    int fd = -1;
    qor::auto_ptr<PrivateSession> session = relay.readySession(fd);
    establishPassively(relay, fd, *session);
    int n = 0;
    for (const IllFormedRow& row : rows) {
        const std::string id = "x" + std::to_string(++n);
        relay.write(fd, ScriptedRelay::request(
                            *session, "SEND", id, fromPeer(relay),
                            "Message-ID: m" + id + "\r\n" + row.headers + "Content-Type: text/plain\r\n", "hello"));
        // A well-formed SEND after it shows where the answers stand.
        relay.write(fd, ScriptedRelay::request(*session, "SEND", "ok" + id, fromPeer(relay), "Message-ID: ok\r\n"));
        // Either the 400 for the bad request or, when that one stays silent, the 200 for the good
        // one. After a 400 the next message is read, so both cases end at the same check.
        qor::auto_ptr<Message> first = relay.next(fd);
        ASSERT_TRUE(first && first->asResponse()) << row.headers;
        if (row.code) {
            EXPECT_EQ(text(first->transactionId), id) << row.headers;
            EXPECT_EQ(text(first->asResponse()->code), row.code) << row.headers;
            EXPECT_EQ(text(first->asResponse()->comment), "Bad Request") << row.headers;
            EXPECT_EQ(pathText(first->toPath), fromPeer(relay)) << row.headers;
            first = relay.next(fd);
            ASSERT_TRUE(first && first->asResponse()) << row.headers;
        }
        EXPECT_EQ(text(first->transactionId), "ok" + id) << row.headers;
        EXPECT_EQ(text(first->asResponse()->code), "200") << row.headers;
        // Only the good SEND reaches the queue; the body of the bad one is not handed to the
        // session.
        qor::auto_ptr<Chunk> chunk = session->takeChunk();
        ASSERT_TRUE(chunk) << row.headers;
        EXPECT_EQ(text(chunk->messageId), "ok") << row.headers;
        EXPECT_FALSE(session->takeChunk()) << row.headers;
    }
    // A REPORT that does not read is never answered.
    relay.write(fd, ScriptedRelay::request(*session, "REPORT", "r1", fromPeer(relay),
                                           "Message-ID: m1\r\nByte-Range: 5-3/10\r\nStatus: 000 200 OK\r\n"));
    // The marker again: its 200 being the next answer shows that the REPORT before it got none.
    relay.write(fd, ScriptedRelay::request(*session, "SEND", "last", fromPeer(relay), "Message-ID: last\r\n"));
    qor::auto_ptr<Message> last = relay.next(fd);
    ASSERT_TRUE(last && last->asResponse());
    EXPECT_EQ(text(last->transactionId), "last");
    EXPECT_EQ(session->state(), SessionState::Established);
}

TEST(MsrpShared, CannotConnectPausesAndRetries)
{
    // The listener exists just long enough to be given a free port. It closes at the end of the
    // block, so connecting to that port is refused.
    uint16_t closedPort = 0;
    {
        qor::test::tcp_listener gone;
        closedPort = gone.port;
    }
    ScriptedRelay relay(true, 1, [&](Settings& s) {
        s.relays[0].Address = qor::string(("127.0.0.1:" + std::to_string(closedPort)).c_str());
    });
    qor::auto_ptr<PrivateSession> session = relay.agent->createSession();
    Shared& core = session->core();
    ASSERT_TRUE(qor::test::pump_until([&] { return core.state() == Shared::State::ConnectingPause; }));
    EXPECT_EQ(relay.agent->state(), Shared::State::ConnectingPause);
    // A request sent while no connection is up is dropped at once and not kept for the retry, so
    // the queue stays empty.
    qor::auto_ptr<Request> dropped = core.newRequest("SEND");
    core.send(std::move(dropped));
    EXPECT_EQ(core.queuedMessages(), 0);
    std::vector<Shared::State> states;
    // Delivers what is still pending before the callback is set; otherwise the change to
    // ConnectingPause could be counted as the retry.
    qor::test::run_ready();
    relay.agent->setCoreCallback([&] { states.push_back(core.state()); });
    // The pause lasts 3 s: nothing may happen at 2999 ms, and the last millisecond starts the next
    // attempt.
    relay.clock.advance(milliseconds(2999));
    qor::test::run_ready();
    EXPECT_TRUE(states.empty());
    relay.clock.advance(milliseconds(1));
    ASSERT_TRUE(qor::test::pump_until([&] { return !states.empty(); }));
    // A failed attempt does not fail the session; it goes on waiting for the connection to come
    // up.
    EXPECT_EQ(session->state(), SessionState::Initializing);
}

TEST(MsrpUserAgent, SharingAndIdleClosing)
{
    struct Row
    {
        bool sharing;
        int cores;
    } rows[] = {{true, 1}, {false, 2}};
    for (const Row& row : rows) {
        ScriptedRelay relay(row.sharing);
        int fd = -1;
        qor::auto_ptr<PrivateSession> a = relay.readySession(fd);
        qor::auto_ptr<PrivateSession> b = relay.agent->createSession();
        // With sharing, b speaks over the connection that a opened, so there is nothing to accept.
        // Either way b has to do its own AUTH.
        int fdB = fd;
        if (!row.sharing)
            fdB = relay.accept();
        relay.authenticate(fdB, *b);
        EXPECT_EQ(relay.agent->connectionCount(), row.cores);
        EXPECT_EQ(&a->core() == &b->core(), row.sharing);
        EXPECT_EQ(relay.agent->state(), Shared::State::Connected);
        // Taken before b goes, because the connection record outlives its last session and is
        // still looked at below.
        Shared& coreB = b->core();
        b.reset();
        // An idle connection is closed after 60 s. One millisecond less must leave it open.
        relay.clock.advance(milliseconds(59999));
        EXPECT_EQ(coreB.state(), Shared::State::Connected);
        if (row.sharing) {
            // A live session keeps the shared connection open.
            relay.clock.advance(milliseconds(2));
            EXPECT_EQ(coreB.state(), Shared::State::Connected);
            continue;
        }
        relay.clock.advance(milliseconds(1));
        ASSERT_TRUE(qor::test::pump_until([&] { return coreB.state() == Shared::State::NotConnected; }));
        char byte;
        // A result of 0 from recv means that the other end closed in good order. MSG_DONTWAIT
        // keeps the call from blocking, so that the loop can go on running between tries.
        ASSERT_TRUE(qor::test::pump_until([&] { return ::recv(fdB, &byte, 1, MSG_DONTWAIT) == 0; }));
        // Sharing off: the sessionless record goes.
        relay.agent->maintain();
        EXPECT_EQ(relay.agent->connectionCount(), 1);
    }
}

TEST(MsrpUserAgent, NewSessionCancelsTheIdleClose)
{
    ScriptedRelay relay;
    int fd = -1;
    qor::auto_ptr<PrivateSession> a = relay.readySession(fd);
    Shared& core = a->core();
    a.reset();
    // Half of the 60 s idle time passes before the new session arrives on the same connection; fd
    // is used again without another accept.
    relay.clock.advance(seconds(30));
    qor::auto_ptr<PrivateSession> b = relay.agent->createSession();
    relay.authenticate(fd, *b);
    // By now 90 s have passed since a went, well beyond the moment at which the idle close would
    // have struck.
    relay.clock.advance(seconds(60));
    EXPECT_EQ(core.state(), Shared::State::Connected);
    EXPECT_EQ(&b->core(), &core);
}

TEST(MsrpUserAgent, StateSumsUpTheCoresAndMaintainRecovers)
{
    // Sharing is off, so a and b have a connection each and the agent has two states to sum up.
    ScriptedRelay relay(false);
    int fd = -1;
    qor::auto_ptr<PrivateSession> a = relay.readySession(fd);
    qor::auto_ptr<PrivateSession> b = relay.agent->createSession();
    const int fdB = relay.accept();
    relay.authenticate(fdB, *b);
    EXPECT_EQ(relay.agent->state(), Shared::State::Connected);
    // Set by hand to get a mixed picture. The worse state wins: a pause counts over Connected, and
    // an error counts over the pause.
    b->core().setState(Shared::State::ConnectingPause);
    EXPECT_EQ(relay.agent->state(), Shared::State::ConnectingPause);
    // Five bytes that do not begin with MSRP are enough for a framing error on a's connection
    // alone.
    relay.write(fd, "XXXXX");
    ASSERT_TRUE(qor::test::pump_until([&] { return a->core().state() == Shared::State::Error; }));
    EXPECT_EQ(relay.agent->state(), Shared::State::Error);
    ASSERT_TRUE(qor::test::pump_until([&] { return a->state() == SessionState::Error; }));
    // The failed core comes back Not Connected; its only session failed with it, so nothing connects.
    int notified = 0;
    // Installed after the failure, so that the count covers the maintenance and what follows it.
    relay.agent->setCoreCallback([&] { ++notified; });
    relay.agent->maintain();
    EXPECT_EQ(a->core().state(), Shared::State::NotConnected);
    EXPECT_EQ(a->core().lastError().error, qor::error_code());
    // Gives a reconnect the chance to start, if one had been scheduled; the state must be the same
    // afterwards.
    qor::test::run_ready();
    EXPECT_EQ(a->core().state(), Shared::State::NotConnected);
    // Both records remain, since each still has a session. Maintenance removes only those without
    // one when sharing is off.
    EXPECT_EQ(relay.agent->connectionCount(), 2);
    // The owner's callback outlives maintenance.
    b->core().setState(Shared::State::NotConnected);
    qor::test::run_ready();
    EXPECT_EQ(notified, 1);
}

TEST(MsrpUserAgent, ConnectionLossWithoutSessionsStaysDown)
{
    ScriptedRelay relay;
    int fd = -1;
    qor::auto_ptr<PrivateSession> a = relay.readySession(fd);
    // The record stays alive after the session is gone, so the pointer can be used for the rest of
    // the test.
    Shared* core = &a->core();
    a.reset();
    // Here the relay's side ends the connection, not the idle timer, as the clock has not moved.
    relay.listener.reset(fd);
    ASSERT_TRUE(qor::test::pump_until([&] { return core->state() == Shared::State::NotConnected; }));
    // 5 s is longer than the 3 s pause before a retry, so a reconnect would have shown by now.
    // With no session left there is nobody to reconnect for.
    relay.clock.advance(seconds(5));
    EXPECT_EQ(core->state(), Shared::State::NotConnected);
}

TEST(MsrpSettings, DescriptionHidesPasswords)
{
    Settings settings;
    settings.EnableConnectionSharing = true;
    // One relay has a password and the other has none, since the description tells the two cases
    // apart without showing the value.
    settings.relays.emplace_back() = Settings::Relay{true, "relay.example:2856", "alice", "secret"};
    settings.relays.emplace_back() = Settings::Relay{false, "192.0.2.1", "bob", ""};
    qor::xml::tree node(qor::stable_string::intern("Msrp"));
    settings.describe(node);
    const std::string xml = text(node.to_string(true));
    // The whole text is compared, so a new setting or a changed order of the attributes has to be
    // reflected here.
    EXPECT_EQ(xml, "<Msrp EnableConnectionSharing=\"Yes\"><Relays><Relay UseTls=\"Yes\" Address=\"relay.example:2856\" "
                   "UserName=\"alice\" Password=\"Not Empty\"/><Relay UseTls=\"No\" Address=\"192.0.2.1\" "
                   "UserName=\"bob\" Password=\"Empty\"/></Relays></Msrp>");
}

TEST(MsrpSession, SecureRelayUsesMsrps)
{
    // Nothing is accepted or answered: the local URI is already complete when createSession
    // returns, and the scheme follows from UseTls alone.
    ScriptedRelay relay(true, 1, [](Settings& s) { s.relays[0].UseTls = true; });
    qor::auto_ptr<PrivateSession> session = relay.agent->createSession();
    EXPECT_EQ(text(session->localUri().scheme()), "msrps");
    // TLS runs on top of tcp, so the transport parameter stays the same and only the scheme tells
    // the two apart.
    EXPECT_EQ(text(session->localUri().transport()), "tcp");
}
} // namespace
