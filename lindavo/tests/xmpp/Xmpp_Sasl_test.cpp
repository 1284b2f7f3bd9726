/*
 * Checks the client side of the SASL mechanisms DIGEST-MD5 and PLAIN against fixed exchanges,
 * tables of cases and, at the end, a gsasl process that plays the server. A test fills Settings,
 * hands the mechanism a challenge element whose text is Base64, and decodes the text of the
 * response to compare it. A DIGEST-MD5 object keeps state between calls: the first respond()
 * computes the answer and the rspauth it expects back, and a later respond() or finish() compares
 * the server's value with that. So respond() has to come before finish(), and cases that must not
 * influence each other use a fresh object.
 */
#include "Xmpp_TestServer.h"
#include "qor_test_incidents.h"
#include "qor_test_peer.h"
#include "qor_test_tool.h"

#include "xmpp/Xmpp_Sasl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using qor_test::std_text;
using Xmpp::SaslDigestMd5;
using Xmpp::Settings;
using Xmpp::Test::base64;
using Xmpp::Test::unbase64;

// Both strings pass through c_str(), so content would end at its first NUL byte. Binary payloads
// therefore have to be Base64 encoded before they come here.
qor::xml::tree withText(const std::string& name, const std::string& content)
{
    return qor::xml::tree(qor::stable_string::intern(name.c_str()), qor::stable_string::intern(content.c_str()));
}

qor::xml::tree challenge(const std::string& decoded)
{
    return withText("xmpp-sasl:challenge", base64(decoded));
}

// These values go into the digest: a change to any of them invalidates the response and rspauth
// hashes that the tests below expect.
Settings rfcSettings()
{
    Settings s;
    s.username = "chris";
    s.password = "secret";
    s.domain = "elwood.innosoft.com";
    return s;
}

// RFC 2831, section 4: the example exchange of an IMAP login.
TEST(XmppSasl, DigestMd5AnswersThePublishedExample)
{
    const Settings settings = rfcSettings();
    // The service and the cnonce are given here to make the hash reproducible. Without them the
    // object uses the service "xmpp" and a cnonce of its own, as the first-response test shows.
    SaslDigestMd5 digest(settings, "imap", "OA6MHXh6VqTrRk");
    qor::xml::tree response(qor::stable_string::intern("response"));
    ASSERT_TRUE(digest.respond(response, challenge("realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\","
                                                   "qop=\"auth\",algorithm=md5-sess,charset=utf-8")));
    // The whole string is compared, which also pins the order of the directives and their quoting:
    // nc, qop, and charset go without quotes, the others with them.
    EXPECT_EQ(unbase64(std_text(response.text)),
              "username=\"chris\",realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",cnonce=\"OA6MHXh6VqTrRk\","
              "nc=00000001,qop=auth,digest-uri=\"imap/elwood.innosoft.com\","
              "response=\"d388dad90d4bbd760a152321f2143af7\",charset=utf-8");
    // The expected rspauth is known as soon as the first response has been made, before the server
    // has sent anything to compare it with.
    EXPECT_EQ(std_text(digest.expectedRspauth()), "ea40f60335c427b5527b84dbabcdfffd");
    // Nothing proves the server yet.
    EXPECT_FALSE(digest.finish(qor::xml::tree(qor::stable_string::intern("xmpp-sasl:success"))));
    qor::xml::tree second(qor::stable_string::intern("response"));
    // The matching rspauth leaves nothing more to say, so the response stays empty, and from here
    // on finish() accepts a success without text.
    ASSERT_TRUE(digest.respond(second, challenge("rspauth=ea40f60335c427b5527b84dbabcdfffd")));
    EXPECT_TRUE(second.text.empty());
    EXPECT_TRUE(digest.finish(qor::xml::tree(qor::stable_string::intern("xmpp-sasl:success"))));
}

TEST(XmppSasl, DigestMd5TakesRspauthInTheSuccessOnlyWhenItMatches)
{
    const Settings settings = rfcSettings();
    const std::string first = "realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\"";
    // The second value differs from the right one in its last hex digit alone. The third is a
    // success without any data: the server has then proved nothing, and the login must not count
    // as finished.
    for (const auto& [success, taken] : std::vector<std::pair<std::string, bool>>{
             {"rspauth=ea40f60335c427b5527b84dbabcdfffd", true},
             {"rspauth=ea40f60335c427b5527b84dbabcdfffe", false},
             {"", false},
         }) {
        SaslDigestMd5 digest(settings, "imap", "OA6MHXh6VqTrRk");
        qor::xml::tree response(qor::stable_string::intern("response"));
        ASSERT_TRUE(digest.respond(response, challenge(first)));
        EXPECT_EQ(digest.finish(withText("xmpp-sasl:success", success.empty() ? "" : base64(success))), taken)
            << success;
        // A wrong rspauth in a second challenge ends the exchange.
        qor::xml::tree second(qor::stable_string::intern("response"));
        // This holds in the first case too: a proof accepted by finish() does not make a later
        // wrong rspauth acceptable.
        EXPECT_EQ(digest.respond(second, challenge("rspauth=00")), false);
    }
}

TEST(XmppSasl, DigestMd5ChoosesQopAuthOnly)
{
    const Settings settings = rfcSettings();
    // The value is a comma-separated list with optional blanks and tabs around each token. Tokens
    // are compared whole, so "auth-int" does not pass for "auth" because of its first four
    // letters. A challenge without qop counts as offering "auth".
    const std::vector<std::pair<std::string, bool>> cases = {
        {"qop=\"auth\"", true},
        {"qop=\"auth,auth-int\"", true},
        {"qop=\"auth-int, auth\"", true},
        {"qop=\"auth-int\"", false},
        {"qop=\"auth-conf\"", false},
        {"", true},
        {"qop=\" auth-int ,\tauth \"", true},
    };
    for (const auto& [qop, taken] : cases) {
        SaslDigestMd5 digest(settings);
        qor::xml::tree response(qor::stable_string::intern("response"));
        // With an empty qop the text is nonce="n" followed by a lone comma, so this case also
        // needs the parser to accept an empty last item.
        EXPECT_EQ(digest.respond(response, challenge("nonce=\"n\"," + qop)), taken) << qop;
        if (taken) {
            // The commas on both sides matter: they tell the chosen "auth" from a longer token
            // such as "auth-int".
            EXPECT_NE(unbase64(std_text(response.text)).find(",qop=auth,"), std::string::npos) << qop;
        }
    }
}

TEST(XmppSasl, DigestMd5FirstResponse)
{
    // The server differs from the domain on purpose, so that the digest-uri shows which of the two
    // was used.
    Settings settings;
    settings.username = "alice";
    settings.password = "pw";
    settings.domain = "localhost";
    settings.server = "127.0.0.1";
    SaslDigestMd5 digest(settings);
    qor::xml::tree response(qor::stable_string::intern("response"));
    // No realm: realm="" and an empty realm in A1; the digest-uri names the domain, never the override.
    ASSERT_TRUE(digest.respond(response, challenge("nonce=\"abc\",qop=\"auth\"")));
    const std::string sent = unbase64(std_text(response.text));
    EXPECT_NE(sent.find("realm=\"\","), std::string::npos) << sent;
    EXPECT_NE(sent.find(",nc=00000001,"), std::string::npos);
    EXPECT_NE(sent.find("digest-uri=\"xmpp/localhost\""), std::string::npos);
    const std::string cnonce = std_text(digest.cnonce());
    // 128 upper-case hex digits carry 64 bytes. The value that cnonce() returns must be the one
    // sent, as it is part of the hash.
    ASSERT_EQ(cnonce.size(), 128u);
    EXPECT_EQ(cnonce.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_NE(sent.find("cnonce=\"" + cnonce + "\""), std::string::npos);
    // A further challenge without rspauth: the next nc.
    qor::xml::tree again(qor::stable_string::intern("response"));
    // The nonce has changed from "abc" to "def", yet the counter goes on from 1 to 2 instead of
    // starting again.
    ASSERT_TRUE(digest.respond(again, challenge("nonce=\"def\"")));
    EXPECT_NE(unbase64(std_text(again.text)).find(",nc=00000002,"), std::string::npos);
}

TEST(XmppSasl, DigestMd5ChallengeParsing)
{
    struct Case
    {
        // The decoded challenge text, followed by the values expected from it; an empty string
        // stands for a directive that is absent or skipped.
        std::string text;
        std::string realm, nonce, qop, rspauth;
    };
    // In the order of the rows: names ignore case; the first of two equal names wins; single
    // quotes, blanks around names and values and empty items are accepted; an escaped quote does
    // not end the value, and its backslash stays in the result; a name without a value is skipped,
    // as are unknown names; a quote that is never closed is itself taken as the value.
    const std::vector<Case> cases = {
        {"REALM=\"r\",NONCE=\"n\",QOP=\"auth\"", "r", "n", "auth", ""},
        {"nonce=\"first\",nonce=\"second\"", "", "first", "", ""},
        {" \trealm='a b' ,, nonce = n2 ,qop=auth", "a b", "n2", "auth", ""},
        {"realm=\"x\\\",y\",nonce=\"q\"", "x\\\",y", "q", "", ""},
        {"rspauth=abc,other=1,novalue", "", "", "", "abc"},
        {"realm=\"", "\"", "", "", ""},
    };
    for (const Case& c : cases) {
        // The parser gets the decoded text directly, so Base64 plays no part in these rows.
        const SaslDigestMd5::Challenge got =
            SaslDigestMd5::parseChallenge(qor::array_const_ref<char>(c.text.data(), int32_t(c.text.size())));
        EXPECT_EQ(std_text(got.realm), c.realm) << c.text;
        EXPECT_EQ(std_text(got.nonce), c.nonce) << c.text;
        EXPECT_EQ(std_text(got.qop), c.qop) << c.text;
        EXPECT_EQ(std_text(got.rspauth), c.rspauth) << c.text;
    }
    // Not Base64: an empty challenge, so an empty nonce and qop "auth".
    const Settings settings = rfcSettings();
    SaslDigestMd5 digest(settings);
    qor::xml::tree response(qor::stable_string::intern("response"));
    // Undecodable text is not an error for respond(): it returns true and answers as if the
    // challenge had been empty.
    ASSERT_TRUE(digest.respond(response, withText("xmpp-sasl:challenge", "not base64!")));
    const std::string sent = unbase64(std_text(response.text));
    EXPECT_NE(sent.find("nonce=\"\","), std::string::npos) << sent;
    EXPECT_NE(sent.find(",qop=auth,"), std::string::npos);
}

qor::xml::tree features(const std::vector<std::string>& offers)
{
    qor::xml::tree f(qor::stable_string::intern("stream:features"));
    // The reference points to the child inside f, so the offers land in the tree that is returned.
    // Without offers the mechanisms element is still there, but empty.
    qor::xml::tree& list = f.children.add(qor::stable_string::intern("xmpp-sasl:mechanisms"));
    for (const std::string& offer : offers)
        list.children.add(qor::stable_string::intern("xmpp-sasl:mechanism"), qor::stable_string::intern(offer.c_str()));
    return f;
}

TEST(XmppSasl, Choice)
{
    const Settings settings = rfcSettings();
    struct Case
    {
        std::vector<std::string> offers;
        bool secured;
        std::string chosen;
    };
    // On a secured stream PLAIN wins wherever it stands in the list; on an open one it is passed
    // over and DIGEST-MD5 is taken. SCRAM offers are ignored, names must match in upper case, and
    // an empty chosen name means that no mechanism was returned.
    const std::vector<Case> cases = {
        {{"DIGEST-MD5", "PLAIN"}, true, "PLAIN"},
        {{"SCRAM-SHA-1-PLUS", "PLAIN", "SCRAM-SHA-1"}, true, "PLAIN"},
        {{"DIGEST-MD5", "PLAIN"}, false, "DIGEST-MD5"},
        {{"PLAIN"}, false, ""},
        {{"plain", "digest-md5"}, true, ""},
        {{}, true, ""},
    };
    for (const Case& c : cases) {
        qor::auto_ptr<Xmpp::SaslMechanism> chosen = Xmpp::chooseSaslMechanism(features(c.offers), c.secured, settings);
        std::string name;
        // The mechanism's name is read from the attribute that start() writes. A null result
        // leaves the name empty, which is what the rows without a choice expect.
        if (chosen) {
            qor::xml::tree auth(qor::stable_string::intern("auth"));
            chosen->start(auth);
            name = std_text(auth.attributes.get("mechanism").value);
        }
        EXPECT_EQ(name, c.chosen) << c.offers.size() << " " << c.secured;
    }
    // An absent mechanisms child counts as an empty one.
    EXPECT_FALSE(
        Xmpp::chooseSaslMechanism(qor::xml::tree(qor::stable_string::intern("stream:features")), true, settings));
}

TEST(XmppSasl, PlainPayload)
{
    // The payload is NUL, user, NUL, password. With both empty, two zero bytes remain, which
    // Base64 writes as "AAA=". The explicit length 13 is 1 + 5 + 1 + 6; without it the literal
    // would end at its leading NUL.
    for (const auto& [user, password, payload] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"", "", "AAA="},
             {"alice", "secret", base64(std::string("\0alice\0secret", 13))},
         }) {
        Settings settings;
        settings.username = qor::string(user.c_str());
        settings.password = qor::string(password.c_str());
        Xmpp::SaslPlain plain(settings);
        qor::xml::tree auth(qor::stable_string::intern("auth"));
        plain.start(auth);
        EXPECT_EQ(std_text(auth.attributes.get("mechanism").value), "PLAIN");
        EXPECT_EQ(std_text(auth.text), payload);
        qor::xml::tree response(qor::stable_string::intern("response"));
        // A challenge after start() gets the same payload again. PLAIN has no proof from the
        // server to wait for, so finish() agrees at once.
        EXPECT_TRUE(plain.respond(response, challenge("")));
        EXPECT_EQ(std_text(response.text), payload);
        EXPECT_TRUE(plain.finish(qor::xml::tree(qor::stable_string::intern("xmpp-sasl:success"))));
    }
}
} // namespace

namespace
{
// gsasl's server over pipes: one Base64 line each way per step.
class GsaslServer
{
public:
    // Starts gsasl with its input and output on pipes. If a pipe or the start fails, mPid stays -1
    // and started() returns false, so a test has to check that before it talks to the server.
    explicit GsaslServer(std::vector<std::string> arguments)
    {
        // Seen from the child: it reads in[0] and writes out[1], while this process keeps in[1]
        // and out[0].
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // Error output joins the same pipe, so that a message such as "mechanism error" appears in
        // what finish() returns. For the same reason challenge() has to skip lines that are not
        // Base64.
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        // If the child kept its own copy of the writing end, closing mIn would never give it an
        // end of input.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        arguments.insert(arguments.begin(), "gsasl");
        std::vector<char*> argv;
        // The pointers refer to the strings in arguments, so the program name had to be inserted
        // before this loop, and the vector must not change until the spawn.
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&mPid, "gsasl", &actions, nullptr, argv.data(), environ) != 0)
            mPid = -1;
        // The child's ends are closed here next. While out[1] stayed open in this process, the
        // reading loop of finish() would never see the end of the output.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        mIn = in[1];
        mOut = out[0];
    }
    ~GsaslServer()
    {
        // This has to come before mOut is closed, because finish() still reads the rest of the
        // output from it.
        finish();
        if (mOut >= 0)
            ::close(mOut);
    }

    // The next line that is wholly Base64 after the mechanism's name; empty after five seconds without one.
    std::string challenge()
    {
        for (;;) {
            // mOutput keeps everything read so far and mScanned marks where the next line starts,
            // so one read may supply several lines and an incomplete line waits for the next read.
            const size_t end = mOutput.find('\n', mScanned);
            if (end == std::string::npos) {
                pollfd p{mOut, POLLIN, 0};
                char buffer[1024];
                // The five seconds start anew with each poll; output that keeps coming prolongs
                // the wait.
                if (::poll(&p, 1, 5000) <= 0)
                    return {};
                const ssize_t n = ::read(mOut, buffer, sizeof buffer);
                if (n <= 0)
                    return {};
                mOutput.append(buffer, size_t(n));
                continue;
            }
            const std::string line = mOutput.substr(mScanned, end - mScanned);
            mScanned = end + 1;
            // The first line is dropped whatever it holds, since a name such as PLAIN consists of
            // Base64 letters and would pass for a challenge.
            if (mLines++ == 0 || line.empty() ||
                line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
                    std::string::npos)
                continue;
            return line;
        }
    }
    void send(const std::string& line)
    {
        // An empty line still sends its newline, which is how the empty last answer of DIGEST-MD5
        // reaches the server.
        const std::string l = line + "\n";
        EXPECT_EQ(::write(mIn, l.data(), l.size()), ssize_t(l.size()));
    }
    // Closes its input and waits; everything it wrote.
    std::string finish()
    {
        // The closed input tells the program that no more will come. Resetting mIn and mPid lets
        // the destructor call this again after a test has done so.
        if (mIn >= 0) {
            ::close(mIn);
            mIn = -1;
        }
        if (mPid > 0) {
            char buffer[1024];
            ssize_t n;
            // The output is drained before the wait: a child blocked on a full pipe would not
            // exit.
            while ((n = ::read(mOut, buffer, sizeof buffer)) > 0)
                mOutput.append(buffer, size_t(n));
            int status = 0;
            ::waitpid(mPid, &status, 0);
            mPid = -1;
        }
        return mOutput;
    }
    // True from the spawn until finish() has collected the process.
    bool started() const { return mPid > 0; }

private:
    pid_t mPid = -1;
    int mIn = -1;
    int mOut = -1;
    std::string mOutput;
    // Offset in mOutput of the first line that challenge() has not looked at yet.
    size_t mScanned = 0;
    int mLines = 0;
};

Settings aliceSettings()
{
    Settings s;
    s.username = "alice";
    s.password = "secret";
    // Has to agree with the host name given to gsasl, as the domain becomes part of the
    // digest-uri.
    s.domain = "localhost";
    return s;
}

TEST(XmppSaslGsasl, DigestMd5IsAcceptedAndItsRspauthIsOurs)
{
    qor::test::temp_folder folder;
    QOR_RUN_TOOL(version, (std::vector<std::string>{"gsasl", "--version"}), folder);
    ASSERT_EQ(version.exit_code, 0) << version.errors;
    // The password varies on the server's side; the client keeps "secret" in both rounds.
    for (const std::string& password : {std::string("secret"), std::string("wrong")}) {
        // Service and host name together match the client's digest-uri "xmpp/localhost", and the
        // protection offered is the one kind the client accepts.
        GsaslServer server({"--server", "-m", "DIGEST-MD5", "--service=xmpp", "--hostname=localhost",
                            "--realm=localhost", "--password=" + password, "--authentication-id=alice",
                            "--quality-of-protection=qop-auth", "--quiet"});
        ASSERT_TRUE(server.started());
        const Settings settings = aliceSettings();
        SaslDigestMd5 digest(settings);
        qor::xml::tree response(qor::stable_string::intern("response"));
        ASSERT_TRUE(digest.respond(response, withText("xmpp-sasl:challenge", server.challenge())));
        server.send(std_text(response.text));
        if (password != "secret") {
            EXPECT_NE(server.finish().find("mechanism error"), std::string::npos);
            continue;
        }
        const std::string second = server.challenge();
        ASSERT_FALSE(second.empty()) << server.finish();
        // Here another implementation computes the rspauth, so an error shared by our response and
        // our own check would show.
        EXPECT_EQ(unbase64(second), "rspauth=" + std_text(digest.expectedRspauth()));
        qor::xml::tree last(qor::stable_string::intern("response"));
        ASSERT_TRUE(digest.respond(last, withText("xmpp-sasl:challenge", second)));
        server.send(std_text(last.text));
        EXPECT_EQ(server.finish().find("mechanism error"), std::string::npos);
        EXPECT_TRUE(digest.finish(qor::xml::tree(qor::stable_string::intern("xmpp-sasl:success"))));
    }
}

TEST(XmppSaslGsasl, PlainIsAccepted)
{
    qor::test::temp_folder folder;
    QOR_RUN_TOOL(version, (std::vector<std::string>{"gsasl", "--version"}), folder);
    ASSERT_EQ(version.exit_code, 0) << version.errors;
    for (const std::string& password : {std::string("secret"), std::string("wrong")}) {
        GsaslServer server(
            {"--server", "-m", "PLAIN", "--password=" + password, "--authentication-id=alice", "--quiet"});
        ASSERT_TRUE(server.started());
        const Settings settings = aliceSettings();
        Xmpp::SaslPlain plain(settings);
        qor::xml::tree auth(qor::stable_string::intern("auth"));
        // In PLAIN the client speaks first, so its payload is sent without reading a challenge.
        plain.start(auth);
        server.send(std_text(auth.text));
        const std::string output = server.finish();
        // Compares two truth values: the error has to be missing with the right password and
        // present with the wrong one.
        EXPECT_EQ(output.find("mechanism error") == std::string::npos, password == "secret") << output;
    }
}
} // namespace
