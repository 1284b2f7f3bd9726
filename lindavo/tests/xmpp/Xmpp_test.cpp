/*
 * Drives an XMPP account through logins, stanzas and hang-ups against a scripted server and checks
 * what it writes, what it logs and which states it reports. A test plays the server: it sends
 * text, waits for the account's answer and reads that answer from taken, while states gathers the
 * state changes and the incident recorder gathers the log. Two paths lead to a usable account:
 * authenticate and login use DIGEST-MD5 in the clear, and reach uses STARTTLS with PLAIN and can
 * stop at a chosen phase. The order of waits matters, because stanza ids and the client nonce are
 * picked by the account and have to be read from its answer before the server can reply.
 */
#include "Xmpp_TestServer.h"
#include "qor_test_incidents.h"

#include "xmpp/Xmpp.h"

#include "crypto/qor_hash_md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace
{
using Xmpp::Shared;
using Xmpp::Test::base64;
using Xmpp::Test::ScriptedServer;
using Xmpp::Test::serverHeader;
using Xmpp::Test::unbase64;

// With hex false the result is the 16 raw digest bytes, which may include zeros, so the string is
// built with an explicit length. DIGEST-MD5 needs both forms: the raw digest goes into A1, the hex
// text goes everywhere else.
std::string md5(const std::string& text, bool hex = true)
{
    qor::hash::md5::computer_optimized m;
    m.update(
        qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), int32_t(text.size())));
    const qor::hash::md5::digest d = m.finish();
    if (!hex)
        return std::string(reinterpret_cast<const char*>(d.data()), 16);
    qor::string out;
    out.append_hex(d, true);
    return std::string(out.data(), size_t(out.size()));
}

// The fields of a DIGEST-MD5 response, quotes removed.
std::map<std::string, std::string> digestFields(const std::string& text)
{
    // Walks the text pair by pair. For a="b",nc=1 the first "=" is at 1, the quoted value runs
    // from 3 to the quote at 4, end moves on to the comma at 5 and the next key starts at 6. A
    // repeated key keeps its last value.
    std::map<std::string, std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        const size_t eq = text.find('=', i);
        std::string key = text.substr(i, eq - i);
        size_t end;
        std::string value;
        // A quoted value runs to the next quote, so a comma inside it does not split it. The step
        // past the closing quote leaves end on the comma, the same place where the unquoted branch
        // leaves it.
        if (text[eq + 1] == '"') {
            end = text.find('"', eq + 2);
            value = text.substr(eq + 2, end - eq - 2);
            ++end;
        } else {
            // The last pair has no comma after it. End is then the size of the text, and i becomes
            // one more than that, which ends the loop.
            end = text.find(',', eq);
            if (end == std::string::npos)
                end = text.size();
            value = text.substr(eq + 1, end - eq - 1);
        }
        out[key] = value;
        i = end + 1;
    }
    return out;
}

// What a server that knows the password answers as rspauth.
std::string rspauthFor(const std::map<std::string, std::string>& f, const std::string& password)
{
    // A1 of the md5-sess algorithm: the raw digest of user, realm and password, then both nonces
    // as text. The at calls throw when the account left a field out, so an incomplete response
    // fails the test instead of giving a wrong hash.
    const std::string a1 = md5(f.at("username") + ":" + f.at("realm") + ":" + password, false) + ":" + f.at("nonce") +
                           ":" + f.at("cnonce");
    // The second part hashes ":" and the digest-uri with nothing before the colon. The client's
    // own response has the word AUTHENTICATE there, and that difference is why a server cannot
    // just send the client's hash back as its proof.
    return md5(md5(a1) + ":" + f.at("nonce") + ":" + f.at("nc") + ":" + f.at("cnonce") + ":" + f.at("qop") + ":" +
               md5(":" + f.at("digest-uri")));
}

// The text between the first ">" and the next "<" of an element that the account wrote.
std::string textOf(const std::string& written, const std::string& tag)
{
    // The search for ">" starts at the tag, so attributes of the opening tag are skipped and the
    // text begins right behind it. The element has to be in the written text already, which
    // callers ensure by waiting for its end.
    const size_t start = written.find('>', written.find("<" + tag)) + 1;
    std::string text = written.substr(start, written.find('<', start) - start);
    // White space around the payload is dropped so that base64 text written on lines of its own
    // still decodes. The casts to unsigned char are needed because isspace is undefined for
    // negative values other than EOF.
    while (!text.empty() && isspace((unsigned char)text.back()))
        text.pop_back();
    while (!text.empty() && isspace((unsigned char)text.front()))
        text.erase(0, 1);
    return text;
}

// Offers a single mechanism, so the account has no choice to make and the exchange that follows is
// known in advance.
constexpr char digestFeatures[] = "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                                  "<mechanism>DIGEST-MD5</mechanism></mechanisms></stream:features>";
// Offers both binding and session, which makes the account send two requests, one after the other,
// before it counts as registered. Tests that want a shorter way in send other features.
constexpr char bindFeatures[] = "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                                "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>";

// Takes the account through DIGEST-MD5 (rspauth in a second challenge) and the new stream's header.
void authenticate(ScriptedServer& s)
{
    // A failing ASSERT returns from this helper alone, and the calling test goes on with its next
    // line. That return is also why the helpers that use ASSERT have to be void.
    ASSERT_TRUE(s.connect());
    s.send(std::string(serverHeader) + digestFeatures);
    ASSERT_TRUE(s.waitFor("mechanism=\"DIGEST-MD5\""));
    // With DIGEST-MD5 the auth element carries no initial response and closes itself. Waiting for
    // its end as well takes the whole element, so the next wait starts behind it.
    ASSERT_TRUE(s.waitFor("/>"));
    s.send("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
           base64("realm=\"localhost\",nonce=\"n1\",qop=\"auth\",charset=utf-8,algorithm=md5-sess") + "</challenge>");
    ASSERT_TRUE(s.waitFor("</response>"));
    // The account picks the cnonce, so the proof cannot be prepared beforehand: its response is
    // decoded, split into fields, and the second challenge is computed from those very fields and
    // the password.
    const auto fields = digestFields(unbase64(textOf(s.taken, "response")));
    s.send("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + base64("rspauth=" + rspauthFor(fields, "secret")) +
           "</challenge>");
    // The account answers the proof with an empty response, which shows that it accepted rspauth.
    // Success is sent after that and not together with the challenge.
    ASSERT_TRUE(s.waitFor("<response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"/>"));
    s.send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    // After success the account opens a new stream. The client namespace is the last attribute of
    // its header, so this text marks the header's end, and the server may then write its own.
    ASSERT_TRUE(s.waitFor("xmlns=\"jabber:client\">\n"));
}

// Through binding and session to Registered.
void login(ScriptedServer& s)
{
    authenticate(s);
    s.send(std::string(serverHeader) + bindFeatures);
    ASSERT_TRUE(s.waitFor("</iq>"));
    // Copied, because the next wait replaces taken with the text of the session request.
    const std::string bind = s.taken;
    // The 4 is the length of id=", so idAt points at the first character of the id. The answer has
    // to carry this same id to be matched with the pending request.
    const size_t idAt = bind.find("id=\"") + 4;
    const std::string id = bind.substr(idAt, bind.find('"', idAt) - idAt);
    // This answer names no sender, while the session answer below comes from the domain. Both are
    // accepted, in contrast to an answer from some other address, which
    // IgnoresAnswersFromAForgedSender covers.
    s.send("<iq type='result' id='" + id +
           "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@localhost/Tessaron</jid></bind></iq>");
    ASSERT_TRUE(s.waitFor("</iq>"));
    const size_t sessionAt = s.taken.find("id=\"") + 4;
    const std::string session = s.taken.substr(sessionAt, s.taken.find('"', sessionAt) - sessionAt);
    EXPECT_NE(s.taken.find("to=\"localhost\""), std::string::npos) << s.taken;
    s.send("<iq type='result' id='" + session + "' from='localhost'/>");
    ASSERT_TRUE(s.waitForState(Shared::Registered));
}

// Keeps one status whatever account is asked about, and records each write as account, value and
// contact joined by spaces, so a test can compare a whole call as one text.
class StatusModel final : public Xmpp::ServiceStatusModel
{
public:
    int32_t myServiceStatus(qor::array_const_ref<char>) const override { return status; }
    void setMyServiceStatus(qor::array_const_ref<char> accountId, int32_t value,
                            qor::array_const_ref<char> contact) override
    {
        status = value;
        calls.push_back(qor_test::std_text(accountId) + " " + std::to_string(value) + " " +
                        qor_test::std_text(contact));
    }
    int32_t status = 1;
    std::vector<std::string> calls;
};

// Runs two connections on one account. The first is accepted by hand so that the opening header
// can be compared byte for byte before the server has sent anything; the second is a complete
// login with its states, own JID and status call.
TEST(XmppShared, LogsInWithDigestMd5AndBindsWritingTheHeaderWithTheDomain)
{
    ScriptedServer s;
    StatusModel model;
    s.account->setServiceStatusModel(&model);
    s.account->registerWithServer();
    s.fd = s.listener.accept_one();
    ASSERT_TRUE(s.waitFor(">\n"));
    // The domain, not the override that chose where to connect.
    EXPECT_EQ(s.taken, "<stream:stream to=\"localhost\" xml:lang=\"en\" version=\"1.0\" "
                       "xmlns:stream=\"http://etherx.jabber.org/streams\" xmlns=\"jabber:client\">\n");
    // Drops the first connection and starts afresh. The states are cleared so that the expected
    // list holds just the second login, and the received text is cleared so that the first header
    // cannot satisfy a later wait.
    s.account->reset(false);
    s.states.clear();
    s.listen();
    s.received.clear();
    login(s);
    EXPECT_EQ(qor_test::std_text(s.account->mOwnJid.full()), "alice@localhost/Tessaron");
    s.settle();
    EXPECT_EQ(s.states, (std::vector<int32_t>{Shared::Registering, Shared::Registered}));
    EXPECT_EQ(model.calls, (std::vector<std::string>{"account-1 0 xmpp:alice@localhost/Tessaron"}));
}

// The recorder is created before the server so that it sees the login's writes from the start.
TEST(XmppShared, MasksSaslPayloadsInTheWriteLog)
{
    qor_test::incident_recorder log;
    ScriptedServer s;
    authenticate(s);
    bool sawResponse = false;
    for (const qor_test::logged_entry& e : log.entries()) {
        // rfind with position 0 tests for a prefix. Entries that are not writes of a response
        // element are passed over.
        if (e.message.rfind("Xmpp::Stream::write", 0) != 0 || e.message.find("<response") == std::string::npos)
            continue;
        // The login writes two response elements, and the second is empty and has nothing to mask.
        // It is therefore enough that one of them shows the asterisks.
        if (e.message.find("********") != std::string::npos)
            sawResponse = true;
        EXPECT_EQ(e.message.find("username"), std::string::npos);
    }
    for (const qor_test::logged_entry& e : log.entries())
        EXPECT_EQ(e.message.find(base64("secret")), std::string::npos);
    EXPECT_TRUE(sawResponse);
}

TEST(XmppStream, CutsStanzasAcrossReadsAndHandsThemOutInOrder)
{
    ScriptedServer s;
    login(s);
    // Requests the disco responder does not take are answered with service-unavailable, one per stanza,
    // in order: the replies show how the stanzas were cut.
    const std::string first = "<iq type='get' id='a1' from='bob@localhost/x'><ping xmlns='urn:xmpp:ping'/></iq>";
    // Pieces of 7 bytes cut the stanza in its tags, names and attribute values. Settling after
    // each piece gives the account a chance to read it before the next one arrives, so the pieces
    // are not simply joined in the socket.
    for (size_t i = 0; i < first.size(); i += 7) {
        s.send(first.substr(i, 7));
        s.settle();
    }
    ASSERT_TRUE(s.waitFor("</iq>"));
    EXPECT_NE(s.taken.find("id=\"a1\""), std::string::npos);
    // A boundary inside a tag, an attribute value and a UTF-8 sequence; white space between stanzas.
    const std::string three = "  \n<iq type='get' id='\xC3\xA9"
                              "b2'><x xmlns='urn:x'/></iq>\n <iq type='get' id='b3'>"
                              "<x xmlns='urn:x'/></iq><iq type='get' id='b4'><x xmlns='urn:x'/></iq>";
    // The cuts fall at 6, 22 and 23. Bytes 0 to 5 are the white space and "<iq", bytes 6 to 21 end
    // with the quote that opens the id, byte 22 is \xC3 alone, and the rest starts with \xA9, the
    // second half of the same character.
    s.send(three.substr(0, 6));
    s.settle();
    s.send(three.substr(6, 16));
    s.settle();
    s.send(three.substr(22, 1));
    s.settle();
    s.send(three.substr(23));
    // The request with this id is the last of the three, so when its reply is there the replies to
    // the other two have been written as well and can be compared by position.
    ASSERT_TRUE(s.waitFor("id=\"b4\""));
    const size_t b2 = s.taken.find("id=\"\xC3\xA9"
                                   "b2\"");
    const size_t b3 = s.taken.find("id=\"b3\"");
    EXPECT_NE(b2, std::string::npos) << s.taken;
    EXPECT_LT(b2, b3);
    // The reply to the first stanza was taken by the earlier wait. Finding it here would mean that
    // the stanza had been delivered a second time.
    EXPECT_EQ(s.taken.find("id=\"a1\""), std::string::npos) << "handed out once";
}

// The first request gets a result that lists the account's identity and features. The replies swap
// the addresses: what the request had in "to" is in "from", and the other way round.
TEST(XmppShared, AnswersDiscoAndRefusesWhatNoServiceTakes)
{
    ScriptedServer s;
    login(s);
    s.send("<iq type='get' id='d1' from='bob@localhost/x' to='alice@localhost/Tessaron'>"
           "<query xmlns='http://jabber.org/protocol/disco#info'/></iq>");
    ASSERT_TRUE(s.waitFor("</iq>"));
    const std::string disco = s.taken;
    // The account answers under its full JID with the resource, the one it was given when it was
    // bound.
    EXPECT_NE(disco.find("from=\"alice@localhost/Tessaron\""), std::string::npos) << disco;
    EXPECT_NE(disco.find("to=\"bob@localhost/x\""), std::string::npos);
    EXPECT_NE(disco.find("type=\"result\""), std::string::npos);
    EXPECT_NE(disco.find("<query xmlns=\"http://jabber.org/protocol/disco#info\">"), std::string::npos) << disco;
    EXPECT_NE(disco.find("category=\"client\""), std::string::npos);
    EXPECT_NE(disco.find("type=\"phone\""), std::string::npos);
    EXPECT_NE(disco.find("name=\"Tessaron\""), std::string::npos);
    EXPECT_NE(disco.find("<feature var=\"http://jabber.org/protocol/disco#info\"/>"), std::string::npos) << disco;
    EXPECT_NE(disco.find("<feature var=\"urn:xmpp:receipts\"/>"), std::string::npos);
    // A "set", and a "get" without a child: service-unavailable.
    for (const std::string& request :
         {std::string("<iq type='set' id='d2' from='bob@localhost/x' to='alice@localhost/Tessaron'>"
                      "<query xmlns='http://jabber.org/protocol/disco#info'/></iq>"),
          std::string("<iq type='get' id='d2' from='bob@localhost/x' to='alice@localhost/Tessaron'/>")}) {
        // Both requests use the id d2. That is unambiguous because the reply to the first is taken
        // before the second is sent.
        s.send(request);
        ASSERT_TRUE(s.waitFor("</iq>"));
        EXPECT_NE(s.taken.find("type=\"error\""), std::string::npos) << s.taken;
        EXPECT_NE(s.taken.find("id=\"d2\""), std::string::npos);
        EXPECT_NE(s.taken.find("from=\"alice@localhost/Tessaron\""), std::string::npos);
        EXPECT_NE(s.taken.find("to=\"bob@localhost/x\""), std::string::npos);
        EXPECT_NE(s.taken.find("<error type=\"cancel\">"), std::string::npos);
        EXPECT_NE(s.taken.find("<service-unavailable xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/>"),
                  std::string::npos);
    }
}

TEST(XmppShared, UnregistersWithUnavailablePresenceAndTheClosingTag)
{
    ScriptedServer s;
    login(s);
    s.settle();
    // Drops the states of the login, so that what is checked at the end comes from the
    // unregistration.
    s.states.clear();
    s.account->unregisterFromServer();
    // The closing tag is the last thing the account writes, so taken then holds the presence that
    // went before it. The account stays in Unregistering until the connection itself is gone.
    ASSERT_TRUE(s.waitFor("</stream:stream>\n"));
    EXPECT_NE(s.taken.find("<presence type=\"unavailable\"/>"), std::string::npos) << s.taken;
    EXPECT_EQ(s.account->mState, Shared::Unregistering);
    // The same closing tag is an error in a login or an established session. Here the account
    // asked for the end, so it leads to NotRegistered.
    s.send("</stream:stream>");
    ::shutdown(s.fd, SHUT_RDWR);
    s.settle();
    // The disconnect the account asked for ends the unregistration.
    ASSERT_TRUE(s.waitForState(Shared::NotRegistered));
    s.settle();
    EXPECT_EQ(s.states.back(), Shared::NotRegistered);
}

// A request to unregister in the middle of a login changes the state at once, but the farewell is
// not written until the login is through. The empty features below complete it, as they ask for
// neither binding nor session.
TEST(XmppShared, UnregisteringDuringTheLoginEndsOnceItIsComplete)
{
    ScriptedServer s;
    authenticate(s);
    s.account->unregisterFromServer();
    EXPECT_EQ(s.account->mState, Shared::Unregistering);
    s.send(std::string(serverHeader) + "<stream:features/>");
    ASSERT_TRUE(s.waitFor("</stream:stream>\n")) << s.received;
    EXPECT_NE(s.taken.find("<presence type=\"unavailable\"/>"), std::string::npos);
    ASSERT_TRUE(s.waitForState(Shared::NotRegistered));
    s.settle();
    // Registered and Unregistering came in one turn: the listener read the second.
    EXPECT_EQ(s.states, (std::vector<int32_t>{Shared::Registering, Shared::Unregistering, Shared::Unregistering,
                                              Shared::NotRegistered}));
}

// A server that ends its stream, in each phase, ends the login in Error with kind 4.
TEST(XmppShared, ServerClosingTheStreamInAnyPhaseIsAnError)
{
    // The scripts stop the server after its header, after the mechanisms, and after a challenge
    // without text. The closing tag is sent in the same piece, so the account may meet it before
    // its own answer has gone out.
    const std::vector<std::string> before = {
        "", digestFeatures, std::string(digestFeatures) + "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"};
    for (const std::string& script : before) {
        qor_test::incident_recorder log;
        ScriptedServer s;
        ASSERT_TRUE(s.connect());
        s.send(std::string(serverHeader) + script + "</stream:stream>");
        ASSERT_TRUE(s.waitForState(Shared::Error)) << script;
        EXPECT_EQ(s.account->mErrorKind, Shared::protocolError);
        // Looks for the reason among all entries and not just the last, so other errors may be
        // logged around it.
        bool logged = false;
        for (const qor_test::logged_entry& e : log.entries())
            logged |= e.attribute("Reason") == "Server closed the response stream.";
        EXPECT_TRUE(logged) << script;
    }
}

struct Refusal
{
    // What the server sends right after its stream header.
    std::string script;
    // The exact reason that the log must show for the script.
    std::string reason;
};

TEST(XmppShared, NegotiationErrors)
{
    // In order: features under another prefix, a stream error in place of features, mechanisms
    // that cannot be used on an unencrypted connection, a challenge without the "auth" protection,
    // and success before any challenge. The last is refused because the server has not shown with
    // rspauth that it knows the password.
    const std::vector<Refusal> cases = {
        {"<str:features/>", "Received unexpected element: <str:features />."},
        {"<stream:error><host-unknown xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>",
         "Received unexpected element: <stream:error />."},
        {"<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>plain</mechanism>"
         "<mechanism>PLAIN</mechanism></mechanisms></stream:features>",
         "The server did not offer any supported SASL mechanism."},
        {std::string(digestFeatures) + "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
             base64("nonce=\"x\",qop=\"auth-int\"") + "</challenge>",
         "Could not complete authentication mechanism."},
        {std::string(digestFeatures) + "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>",
         "Could not complete authentication mechanism."},
    };
    for (const Refusal& c : cases) {
        qor_test::incident_recorder log;
        ScriptedServer s;
        ASSERT_TRUE(s.connect());
        // The root declares a second prefix for the streams namespace.
        s.send("<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
               "xmlns:str='http://etherx.jabber.org/streams' version='1.0'>" +
               c.script);
        ASSERT_TRUE(s.waitForState(Shared::Error)) << c.script;
        std::string reason;
        for (const qor_test::logged_entry& e : log.entries())
            if (e.attribute("Reason") != "<none>")
                reason = e.attribute("Reason");
        EXPECT_EQ(reason, c.reason) << c.script;
        EXPECT_EQ(s.account->mErrorKind, Shared::protocolError);
    }
}

// PLAIN is listed first here and DIGEST-MD5 is still chosen, so the choice does not follow the
// server's order. A failure element then leads to Unauthorized, a state apart from the Error of a
// broken protocol.
TEST(XmppShared, SaslFailureIsUnauthorizedAndNoPlainInTheClear)
{
    ScriptedServer s;
    ASSERT_TRUE(s.connect());
    // Without TLS PLAIN is never chosen: the password would cross in the clear.
    s.send(std::string(serverHeader) +
           "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism>"
           "<mechanism>DIGEST-MD5</mechanism></mechanisms></stream:features>");
    ASSERT_TRUE(s.waitFor("/>"));
    EXPECT_NE(s.taken.find("mechanism=\"DIGEST-MD5\""), std::string::npos) << s.taken;
    s.send("<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>");
    ASSERT_TRUE(s.waitForState(Shared::Unauthorized));
    s.settle();
    // An error after it is logged, but the state stays.
    EXPECT_EQ(s.states, (std::vector<int32_t>{Shared::Registering, Shared::Unauthorized}));
}

// Once in Error, a second error changes neither the state nor its kind. The first cause,
// protocolError, survives the later networkError, and listeners are told once.
TEST(XmppShared, AnErrorInErrorIsNotNotifiedAgain)
{
    ScriptedServer s;
    ASSERT_TRUE(s.connect());
    s.send(std::string(serverHeader) + "<junk/>");
    ASSERT_TRUE(s.waitForState(Shared::Error));
    s.account->setStateError(Shared::networkError, "again");
    s.settle();
    EXPECT_EQ(s.states, (std::vector<int32_t>{Shared::Registering, Shared::Error}));
    EXPECT_EQ(s.account->mErrorKind, Shared::protocolError);
}

TEST(XmppShared, IgnoresAnswersFromAForgedSender)
{
    ScriptedServer s;
    authenticate(s);
    s.send(std::string(serverHeader) + bindFeatures);
    ASSERT_TRUE(s.waitFor("</iq>"));
    const size_t idAt = s.taken.find("id=\"") + 4;
    const std::string id = s.taken.substr(idAt, s.taken.find('"', idAt) - idAt);
    // A contact guessing the id is not the server.
    s.send("<iq type='result' id='" + id +
           "' from='mallory@evil/x'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
           "<jid>mallory@evil/x</jid></bind></iq>");
    s.settle();
    // The forged answer leaves no trace: the own JID is still empty and the request is still
    // pending. That is why the same id can be answered again below, this time by the domain.
    EXPECT_TRUE(s.account->mOwnJid.empty());
    EXPECT_EQ(s.account->pendingRequests(), 1);
    s.send("<iq type='result' id='" + id +
           "' from='localhost'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
           "<jid>alice@localhost/r</jid></bind></iq>");
    // The account goes on to its session request, which shows that the genuine answer completed
    // the binding.
    ASSERT_TRUE(s.waitFor("</iq>"));
    EXPECT_EQ(qor_test::std_text(s.account->mOwnJid.full()), "alice@localhost/r");
}

TEST(XmppShared, BindingWithoutJidOrWithoutBindAndSession)
{
    {
        // Features that ask for nothing: the account registers without sending a request.
        ScriptedServer s;
        authenticate(s);
        s.send(std::string(serverHeader) + "<stream:features/>");
        ASSERT_TRUE(s.waitForState(Shared::Registered));
        EXPECT_EQ(s.account->pendingRequests(), 0);
    }
    {
        // Binding without session, answered by a result with no JID in it. The account still
        // registers, and its own JID stays empty.
        ScriptedServer s;
        authenticate(s);
        s.send(std::string(serverHeader) + "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                                           "</stream:features>");
        ASSERT_TRUE(s.waitFor("</iq>"));
        const size_t idAt = s.taken.find("id=\"") + 4;
        s.send("<iq type='result' id='" + s.taken.substr(idAt, s.taken.find('"', idAt) - idAt) + "'/>");
        ASSERT_TRUE(s.waitForState(Shared::Registered));
        EXPECT_TRUE(s.account->mOwnJid.empty());
    }
    {
        // A binding answered with an error ends the login, although the features also offered a
        // session.
        ScriptedServer s;
        authenticate(s);
        s.send(std::string(serverHeader) + bindFeatures);
        ASSERT_TRUE(s.waitFor("</iq>"));
        const size_t idAt = s.taken.find("id=\"") + 4;
        s.send("<iq type='error' id='" + s.taken.substr(idAt, s.taken.find('"', idAt) - idAt) + "'/>");
        ASSERT_TRUE(s.waitForState(Shared::Error));
    }
}

// The stream keeps the short texts it met lately and hands a repeated one out again: texts of one length that
// differ in a single byte, anywhere, are told apart, at every kept length and just past the longest.
TEST(XmppStream, RecentTextsTellApartTextsThatDifferInOneByte)
{
    ScriptedServer s;
    login(s);
    // Each position gives a pair, the plain text and then the same with one "b". Length 3 gives
    // aaa, baa, aaa, aba, aaa, aab, so the plain text comes back between the variants. The lengths
    // add up to 387, which makes 774 ids before the final one.
    std::vector<std::string> ids;
    for (const size_t length :
         {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 15u, 16u, 17u, 23u, 24u, 25u, 31u, 32u, 33u, 39u, 40u, 41u}) {
        const std::string same(length, 'a');
        for (size_t at = 0; at < length; ++at) {
            std::string other = same;
            other[at] = 'b';
            ids.push_back(same);
            ids.push_back(other);
        }
    }
    // An id of its own at the end, to wait for. Its reply comes last, so by then the others have
    // been written.
    ids.push_back("last");
    std::string stanzas;
    for (const std::string& id : ids)
        stanzas += "<iq type='get' id='" + id + "' from='bob@localhost/x'><x xmlns='urn:x'/></iq>";
    s.send(stanzas);
    ASSERT_TRUE(s.waitFor("id=\"last\""));
    // Each request is answered with its own id, in order.
    std::vector<std::string> answered;
    // The space before id keeps longer attribute names that end in "id" from matching. The 5 below
    // is the length of the searched text, including the space and the quote.
    for (size_t at = s.taken.find(" id=\""); at != std::string::npos; at = s.taken.find(" id=\"", at + 1)) {
        const size_t start = at + 5;
        answered.push_back(s.taken.substr(start, s.taken.find('"', start) - start));
    }
    EXPECT_EQ(answered, ids);
}

// Three independent connections: nesting that the parser refuses, features that declare the client
// namespace on themselves, and a request that does so. The last two must be treated like their
// undeclared forms.
TEST(XmppStream, RefusesDeepNestingAndMapsADeclaredClientNamespace)
{
    {
        ScriptedServer s;
        login(s);
        // None of the elements is closed, so the message is never complete. The error therefore
        // comes from the depth alone and not from handling a finished stanza.
        std::string deep = "<message from='bob@localhost/x'>";
        for (int i = 0; i < 25000; ++i)
            deep += "<a>";
        s.send(deep);
        // The parser refuses: reading stops and the stream counts as closed by the server.
        ASSERT_TRUE(s.waitForState(Shared::Error));
    }
    {
        ScriptedServer s;
        authenticate(s);
        s.send(std::string(serverHeader) + "<stream:features xmlns='jabber:client'/>");
        ASSERT_TRUE(s.waitForState(Shared::Registered));
    }
    {
        ScriptedServer s;
        login(s);
        s.send("<iq xmlns='jabber:client' type='get' id='c1' from='bob@localhost/x'>"
               "<query xmlns='http://jabber.org/protocol/disco#info'/></iq>");
        ASSERT_TRUE(s.waitFor("</iq>"));
        EXPECT_NE(s.taken.find("type=\"result\""), std::string::npos) << s.taken;
    }
}

// Sends head, then `fill` bytes of `filler`, then tail, each piece as the socket takes it while the account reads,
// until all is sent or the account is in Error; the count sent.
size_t sendWhileReading(ScriptedServer& s, const std::string& head, size_t fill, char filler, const std::string& tail)
{
    // One block serves the whole fill, so a stanza of 200 MiB can be sent without being held in
    // memory.
    const std::string block(65536, filler);
    const size_t total = head.size() + fill + tail.size();
    size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sent < total && s.account->mState != Shared::Error && std::chrono::steady_clock::now() < deadline) {
        const char* data;
        size_t length;
        // The count sent so far decides which piece is next. With a head of 10, a fill of 100000
        // and a tail of 5, and a socket that takes all it is given, the sends are 10, 65536, 34464
        // and 5 bytes.
        if (sent < head.size()) {
            data = head.data() + sent;
            length = head.size() - sent;
        } else if (sent < head.size() + fill) {
            data = block.data();
            length = std::min(block.size(), head.size() + fill - sent);
        } else {
            data = tail.data() + (sent - head.size() - fill);
            length = total - sent;
        }
        // Account and server share this thread, so a send that blocked would wait for a reader
        // that cannot run. MSG_NOSIGNAL turns a connection closed by the account into an error
        // return instead of a signal that ends the process.
        const ssize_t n = ::send(s.fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        // The socket may take part of the piece, and the next round goes on from there. When it
        // takes nothing, the message loop gets a turn so that the account can read and make room.
        if (n > 0)
            sent += size_t(n);
        else
            qor::message_loop::dispatch_one(1);
        while (qor::message_loop::dispatch_one(0)) {
        }
    }
    return sent;
}

// The reason of the account's last logged error.
std::string lastReason(const qor_test::incident_recorder& log)
{
    std::string reason;
    for (const qor_test::logged_entry& e : log.entries())
        if (e.attribute("Reason") != "<none>")
            reason = e.attribute("Reason");
    return reason;
}

// The error and the closing tag, written exactly as the account writes them. The tests wait for
// the whole text, so an error without the closing tag would not do.
constexpr char policyViolation[] =
    "<stream:error><policy-violation xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\"/></stream:error>"
    "</stream:stream>\n";

// One stanza, described by its parts so that a huge one costs no memory: the head, then the fill
// in copies of one character, then the tail.
struct StanzaRow
{
    const char* what;
    // Becomes the maxStanzaBytes of the account's settings.
    int32_t bound;
    std::string head;
    // Number of filler bytes. In a row that is accepted it is also the size that the message body
    // must have.
    size_t fill;
    char filler;
    // Empty in the rows where the stanza is to have no end.
    std::string tail;
    // Empty: the stanza is taken.
    std::string reason;
};

// A stanza past the bound, or one that never ends, ends the stream with our policy-violation error and the
// account in Error, however far the server would go on: the account stops reading soon after the bound.
TEST(XmppStream, StanzasPastTheBoundEndTheStreamWithPolicyViolation)
{
    constexpr size_t mib = 1 << 20;
    const std::string message = "<message from='bob@localhost/x' type='chat' id='m1'><body>";
    const std::string end = "</body></message>";
    const std::string tooLarge = "The server sent a stanza larger than 1048576 bytes.";
    // The head has 58 bytes and the end 17. The first row thus comes to 1046603 bytes, 1973 below
    // the bound of 1048576, and the second to 1050699, which is 2123 above it. The unfinished rows
    // grow in the body, in an attribute value and in a name, so the bound has to hold inside a tag
    // as well as in text.
    const std::vector<StanzaRow> rows = {
        {"a message a few reads within the bound", 1 << 20, message, mib - 2048, 'x', end, ""},
        {"a message a few reads past the bound", 1 << 20, message, mib + 2048, 'x', end, tooLarge},
        {"a message of 100 MiB", 1 << 20, message, 100 * mib, 'x', end, tooLarge},
        {"a stanza that never ends", 1 << 20, message, 200 * mib, 'x', "", tooLarge},
        {"an attribute value that never ends", 1 << 20, "<message a='", 200 * mib, 'x', "", tooLarge},
        {"a name that never ends", 1 << 20, "<", 200 * mib, 'a', "", tooLarge},
        {"the bound of the settings", 4096, message, 8192, 'x', end,
         "The server sent a stanza larger than 4096 bytes."},
    };
    for (const StanzaRow& row : rows) {
        qor_test::incident_recorder log;
        ScriptedServer s([&](Xmpp::Settings& settings) { settings.maxStanzaBytes = row.bound; });
        login(s);
        const size_t total = row.head.size() + row.fill + row.tail.size();
        const size_t sent = sendWhileReading(s, row.head, row.fill, row.filler, row.tail);
        // The accepted row: all bytes were sent, one message is queued, and its body has exactly
        // the length of the fill, so nothing was lost where the reads were joined.
        if (row.reason.empty()) {
            ASSERT_EQ(sent, total) << row.what;
            ASSERT_TRUE(qor::test::pump_until([&] { return s.account->mMessaging.queuedMessages() == 1; })) << row.what;
            EXPECT_EQ(s.account->mMessaging.popMessage()->body.size(), int32_t(row.fill)) << row.what;
            EXPECT_EQ(s.account->mState, Shared::Registered) << row.what;
            continue;
        }
        ASSERT_TRUE(s.waitForState(Shared::Error)) << row.what;
        EXPECT_EQ(s.account->mErrorKind, Shared::protocolError) << row.what;
        EXPECT_EQ(lastReason(log), row.reason) << row.what;
        // The failure text shows the first 200 bytes of what was received, which keeps a failing
        // row readable.
        ASSERT_TRUE(s.waitFor(policyViolation)) << row.what << ": " << s.received.substr(0, 200);
        // What the socket buffers hold beside the bound, far from all that the server had.
        EXPECT_LT(sent, size_t(row.bound) + 16 * mib) << row.what;
        // No shortened message may reach the queue when its stanza is refused.
        EXPECT_EQ(s.account->mMessaging.queuedMessages(), 0) << row.what;
    }
}

// Attributes " a<i>='<i>'" from `from` to `to`.
std::string attributes(int from, int to)
{
    // The upper end is excluded: from 0 to 2 gives a0='0' and a1='1', so the number of attributes
    // is to minus from.
    std::string out;
    for (int i = from; i < to; ++i)
        out += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
    return out;
}

// The stanza is sent in one piece. Its answer tells which value of a repeated id was kept, because
// the account replies with the id that it read.
struct AttributesRow
{
    const char* what;
    std::string stanza;
    // The id answered, or empty for the policy violation.
    std::string answered;
};

// An element takes up to 256 attributes; a repeated name, found by its hash among many, keeps its place and
// takes the last value. One more ends the stream, whatever follows.
TEST(XmppStream, AttributesPerElementAreBounded)
{
    const std::string iq = "<iq type='get' from='bob@localhost/x' id='first'";
    const std::string body = "><x xmlns='urn:x'/></iq>";
    // The iq itself brings type, from and id, so 253 more make 256, and 254 make 257. Repeated
    // names add nothing: the second row writes 259 attributes with 256 different names and is
    // accepted. In a child the xmlns counts too, so 255 more reach the bound and 256 exceed it.
    const std::vector<AttributesRow> rows = {
        {"the bound, the id repeated last", iq + attributes(0, 253) + " id='last'" + body, "last"},
        {"names repeated in the middle and at the end",
         iq + attributes(0, 100) + " id='middle'" + attributes(100, 253) + " a7='x' a150='y'" + body, "middle"},
        {"a child at the bound",
         "<iq type='get' from='bob@localhost/x' id='child'><x xmlns='urn:x'" + attributes(0, 255) + "/></iq>", "child"},
        {"one past the bound", iq + attributes(0, 254) + body, ""},
        {"30000 attributes", iq + attributes(0, 30000) + body, ""},
        {"a child past the bound",
         "<iq type='get' from='bob@localhost/x' id='child'><x xmlns='urn:x'" + attributes(0, 256) + "/></iq>", ""},
    };
    for (const AttributesRow& row : rows) {
        qor_test::incident_recorder log;
        ScriptedServer s;
        login(s);
        s.send(row.stanza);
        if (!row.answered.empty()) {
            ASSERT_TRUE(s.waitFor("</iq>")) << row.what;
            EXPECT_NE(s.taken.find("id=\"" + row.answered + "\""), std::string::npos) << row.what << ": " << s.taken;
            // An accepted element must also leave the session as it was, not just be answered.
            EXPECT_EQ(s.account->mState, Shared::Registered) << row.what;
            continue;
        }
        ASSERT_TRUE(s.waitForState(Shared::Error)) << row.what;
        EXPECT_EQ(lastReason(log), "The server sent an element with more than 256 attributes.") << row.what;
        EXPECT_TRUE(s.waitFor(policyViolation)) << row.what;
    }
}
} // namespace

namespace
{
std::string hostPort(const qor::network::address& a)
{
    return qor_test::std_text(a.host_text()) + ":" + std::to_string(a.port) + " " + qor_test::std_text(a.second_text);
}

TEST(XmppLocation, PortOfTheSettingsAndOfTheHost)
{
    // The ports 0, 70000 and abc and the empty one are not usable and give 5222, the standard
    // client port. A port written with the host wins over the setting, so 5999 stands against
    // 5223. An IPv6 literal is given in brackets, which keeps its colons apart from the port's.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"127.0.0.1", "0", "127.0.0.1:5222 localhost"},         {"127.0.0.1", "70000", "127.0.0.1:5222 localhost"},
        {"127.0.0.1", "abc", "127.0.0.1:5222 localhost"},       {"127.0.0.1", "5223", "127.0.0.1:5223 localhost"},
        {"127.0.0.1:5999", "5223", "127.0.0.1:5999 localhost"}, {"[::1]", "", "0:0:0:0:0:0:0:1:5222 localhost"},
    };
    for (const auto& [server, port, expected] : cases) {
        qor_test::incident_recorder log;
        ScriptedServer s([&](Xmpp::Settings& settings) {
            settings.server = qor::string(server.c_str());
            settings.port = qor::string(port.c_str());
        });
        // The list of servers is read straight afterwards, with no turn of the message loop: an IP
        // literal needs no answer from DNS.
        s.account->registerWithServer();
        ASSERT_EQ(s.account->servers().size(), 1);
        EXPECT_EQ(hostPort(s.account->servers()[0]), expected) << server << " " << port;
        // An IP literal skips the SRV query.
        EXPECT_EQ(log.count("Xmpp::Shared::registerWithServer\nQuerying DNS SRV record..."), 0);
        // Ends the attempt before the next row. Most of these ports have nothing to do with the
        // scripted server.
        s.account->reset(false);
    }
}

TEST(XmppLocation, SrvRecordsFirstInOrderThenTheConfiguredHost)
{
    // A listener is opened just to learn a port and is closed again at the end of the block.
    // Connecting there is then refused, which makes the first server fail at once.
    uint16_t closedPort = 0;
    {
        qor::test::tcp_listener gone;
        closedPort = gone.port;
    }
    ScriptedServer s([](Xmpp::Settings& settings) {
        settings.domain = "example.test";
        settings.server = "";
        settings.port = "";
    });
    // The last two records differ in the case of the name alone. Host names are compared without
    // case, so they count as one server.
    s.dns->srv["_xmpp-client._tcp.example.test"] = {
        {"a.test", closedPort}, {"b.test", s.listener.port}, {"B.test", s.listener.port}};
    s.dns->a["a.test"] = 1;
    s.dns->a["b.test"] = 1;
    s.dns->a["B.test"] = 1;
    qor_test::incident_recorder log;
    // a refuses (QOR-SOCKET 4), b answers; the duplicate of b is tried once.
    ASSERT_TRUE(s.connect());
    // The list is used from its end. The server that refused is gone, b.test in the last place is
    // the one in use, and the configured host in the first place is what remains for later.
    ASSERT_EQ(s.account->servers().size(), 2);
    EXPECT_EQ(hostPort(s.account->servers()[0]), "example.test:5222 example.test");
    EXPECT_EQ(hostPort(s.account->servers()[1]), "b.test:" + std::to_string(s.listener.port) + " example.test");
    EXPECT_EQ(log.count("Xmpp::Shared::connStateChangedWhileRegistering\nTrying another server."), 1);
    // b hangs up before the stream: the configured host is the last, and it does not resolve.
    s.listener.reset(s.fd);
    // The name example.test was given no address, so the last server fails as well. With none left
    // the account ends in Error with the network kind, not the protocol kind.
    ASSERT_TRUE(s.waitForState(Shared::Error));
    EXPECT_EQ(s.account->mErrorKind, Shared::networkError);
    bool failure = false;
    for (const qor_test::logged_entry& e : log.entries())
        failure |= e.attribute("Reason") == "Connection failure.";
    EXPECT_TRUE(failure);
}

TEST(XmppLocation, NoSrvRecordsLeaveTheConfiguredHost)
{
    ScriptedServer s([](Xmpp::Settings& settings) {
        settings.domain = "example.test";
        settings.server = "";
    });
    // An entry without records is an answer that says there are none. The configured host must
    // then be the whole list, with the port from the settings.
    s.dns->srv["_xmpp-client._tcp.example.test"] = {};
    s.dns->a["example.test"] = 1;
    qor_test::incident_recorder log;
    ASSERT_TRUE(s.connect());
    EXPECT_EQ(log.count("Xmpp::Shared::dnsSrvDone\nDNS SRV didn't provide any usable server."), 1);
    ASSERT_EQ(s.account->servers().size(), 1);
    EXPECT_EQ(hostPort(s.account->servers()[0]), "example.test:" + std::to_string(s.listener.port) + " example.test");
}
} // namespace

namespace
{
// STARTTLS comes before any login: although PLAIN is offered in the same features, no auth element
// is written before the connection is encrypted.
TEST(XmppShared, StartTlsWhenOfferedAndAServerThatHangsUpInTheHandshake)
{
    qor_test::incident_recorder log;
    ScriptedServer s;
    ASSERT_TRUE(s.connect());
    s.send(std::string(serverHeader) +
           "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/><mechanisms "
           "xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism></mechanisms></stream:features>");
    ASSERT_TRUE(s.waitFor("<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/>"));
    EXPECT_EQ(s.received.find("<auth"), std::string::npos);
    s.send("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
    // The ClientHello comes; the server hangs up on it. The only server is gone.
    ASSERT_TRUE(qor::test::pump_until([&] {
        char b[512];
        return ::recv(s.fd, b, sizeof b, MSG_DONTWAIT) > 0;
    }));
    ::shutdown(s.fd, SHUT_RDWR);
    // A connection lost during the handshake counts as a network error. With one server in the
    // list there is no other to try, so the login ends.
    ASSERT_TRUE(s.waitForState(Shared::Error));
    EXPECT_EQ(s.account->mErrorKind, Shared::networkError);
    EXPECT_EQ(log.count("Xmpp::Shared::sasl1Read\nInitiating TLS connection..."), 1);
}
} // namespace

namespace
{
constexpr char startTlsFeatures[] = "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/>"
                                    "</starttls></stream:features>";
// Both mechanisms are offered, with DIGEST-MD5 first. Over TLS the account takes PLAIN all the
// same, and reach relies on that when it waits for the closing auth tag.
constexpr char digestAndPlain[] = "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                                  "<mechanism>DIGEST-MD5</mechanism><mechanism>PLAIN</mechanism></mechanisms>"
                                  "</stream:features>";

// Where a login over STARTTLS waits for the server, in order.
enum class Phase
{
    // The account has connected, and the server has not written anything yet.
    FirstFeatures,
    // The account has asked for STARTTLS in the clear, and the server has not agreed.
    Proceed,
    // The handshake is done, and the server owes the header and features of the stream inside TLS.
    Mechanisms,
    // The account has sent its credentials and waits for the verdict.
    Exchange,
    // The account is authenticated and has opened the next stream, and the server owes header and
    // features.
    Binding,
    // Bound, with its session started: the account is Registered.
    Established,
};

// The value of the first id attribute in the text. The 4 skips id=" itself.
std::string idOf(const std::string& written)
{
    const size_t at = written.find("id=\"") + 4;
    return written.substr(at, written.find('"', at) - at);
}

// Takes the account over STARTTLS and PLAIN to the phase.
void reach(ScriptedServer& s, Phase phase)
{
    ASSERT_TRUE(s.connect());
    if (phase == Phase::FirstFeatures)
        return;
    s.send(std::string(serverHeader) + startTlsFeatures);
    ASSERT_TRUE(s.waitFor("<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/>"));
    if (phase == Phase::Proceed)
        return;
    s.send("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
    ASSERT_TRUE(s.startTls());
    if (phase == Phase::Mechanisms)
        return;
    s.send(std::string(serverHeader) + digestAndPlain);
    // PLAIN sends the credentials inside the auth element, so it ends with a closing tag. The
    // DIGEST-MD5 element in authenticate closes itself and is awaited by "/>" instead.
    ASSERT_TRUE(s.waitFor("</auth>"));
    if (phase == Phase::Exchange)
        return;
    s.send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    ASSERT_TRUE(s.waitFor("xmlns=\"jabber:client\">\n"));
    if (phase == Phase::Binding)
        return;
    s.send(std::string(serverHeader) + bindFeatures);
    ASSERT_TRUE(s.waitFor("</iq>"));
    s.send("<iq type='result' id='" + idOf(s.taken) +
           "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@localhost/Tessaron</jid></bind></iq>");
    ASSERT_TRUE(s.waitFor("</iq>"));
    s.send("<iq type='result' id='" + idOf(s.taken) + "' from='localhost'/>");
    ASSERT_TRUE(s.waitForState(Shared::Registered));
}

TEST(XmppShared, StartTlsThenPlainOverTlsWithTheDomainAsCertificateName)
{
    qor_test::incident_recorder log;
    ScriptedServer s;
    ASSERT_TRUE(s.connect());
    s.send(std::string(serverHeader) + startTlsFeatures);
    ASSERT_TRUE(s.waitFor("<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/>"));
    s.send("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
    ASSERT_TRUE(s.startTls());
    EXPECT_TRUE(s.account->secured());
    // The domain, not the override 127.0.0.1 that chose where to connect.
    EXPECT_EQ(s.certificateNames, (std::vector<std::string>{"localhost"}));
    // Once the connection is encrypted the account starts its stream again, with the same header
    // as in the clear.
    EXPECT_EQ(s.taken, "<stream:stream to=\"localhost\" xml:lang=\"en\" version=\"1.0\" "
                       "xmlns:stream=\"http://etherx.jabber.org/streams\" xmlns=\"jabber:client\">\n");
    s.send(std::string(serverHeader) + digestAndPlain);
    ASSERT_TRUE(s.waitFor("</auth>"));
    EXPECT_NE(s.taken.find("mechanism=\"PLAIN\""), std::string::npos) << s.taken;
    // PLAIN joins an empty authorization identity, the user and the password with zero bytes: 1 +
    // 5 + 1 + 6 = 13. The length has to be given, because the constructor without it would stop at
    // the first zero.
    EXPECT_EQ(unbase64(textOf(s.taken, "auth")), std::string("\0alice\0secret", 13));
    for (const qor_test::logged_entry& e : log.entries())
        if (e.message.rfind("Xmpp::Stream::write", 0) == 0 && e.message.find("<auth") != std::string::npos) {
            // What the log shows in place of the credentials: the element's text is replaced as a
            // whole.
            EXPECT_NE(e.message.find(">********<"), std::string::npos) << e.message;
        }
}

// Each row's slices go in TLS records of their own, read one at a time; the bind result they make is taken
// once, its text trimmed and its inner white space kept.
TEST(XmppStream, BindResultCutFromTlsRecordsInAnySlicing)
{
    const std::string tail = "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>\n  alice@localhost/my \xC3\xA9"
                             " phone \n</jid></bind></iq>";
    // Between the two bytes of the e acute, and inside the white space before the JID.
    const size_t utf8 = tail.find('\xA9');
    // Two back from the JID lies just behind the line break, before its two spaces. In the last
    // row the slice of 4 from there is "  al", and the following one starts with "ice@localhost".
    const size_t text = tail.find("alice") - 2;
    // The "#" holds the place of the id, which the account picks later. It is replaced when the
    // slice is sent.
    const std::string head = "<iq type='result' id='#";
    const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
        {"one record", {head + tail}},
        {"inside a tag and an attribute value", {"<iq ty", "pe='res", "ult' id='", "#" + tail}},
        {"inside a UTF-8 sequence", {head + tail.substr(0, utf8), tail.substr(utf8)}},
        {"white space between stanzas and around the text",
         {"\n \n", head + tail.substr(0, text), tail.substr(text, 4), tail.substr(text + 4)}},
    };
    for (const auto& [what, slices] : rows) {
        qor_test::incident_recorder log;
        ScriptedServer s;
        reach(s, Phase::Binding);
        s.send(std::string(serverHeader) + bindFeatures);
        ASSERT_TRUE(s.waitFor("</iq>"));
        const std::string id = idOf(s.taken);
        // Taken by value because the id is put into it. Settling after each slice lets the account
        // read one record before the next is sent.
        for (std::string slice : slices) {
            if (const size_t at = slice.find('#'); at != std::string::npos)
                slice.replace(at, 1, id);
            s.send(slice);
            s.settle();
        }
        ASSERT_TRUE(s.waitFor("</iq>")) << what;
        EXPECT_NE(s.taken.find("<session xmlns=\"urn:ietf:params:xml:ns:xmpp-session\"/>"), std::string::npos) << what;
        EXPECT_EQ(qor_test::std_text(s.account->mOwnJid.full()), "alice@localhost/my \xC3\xA9 phone") << what;
        // Counts the logged reads that start with an iq. One means that the pieces were joined
        // into a single stanza and handed on once, whatever the slicing.
        int reads = 0;
        for (const qor_test::logged_entry& e : log.entries())
            reads += e.message.rfind("Xmpp::Stream::read\n<iq", 0) == 0 ? 1 : 0;
        EXPECT_EQ(reads, 1) << what;
    }
}
} // namespace

namespace
{
// A phase to stop at, the text that the server then sends, and the reason that the login or
// session must end with.
struct PhaseRow
{
    const char* what;
    Phase phase;
    std::string script;
    std::string reason;
};

// Over STARTTLS: what the server writes in each phase, and how the login ends.
TEST(XmppShared, ServerEndingItsStreamOrSendingTheUnexpectedInEachPhase)
{
    const std::string closing = "</stream:stream>";
    const std::string closed = "Server closed the response stream.";
    const std::string header = serverHeader;
    std::string deep = "<message from='bob@localhost/x'>";
    for (int i = 0; i < 25000; ++i)
        deep += "<a>";
    // Three kinds of ending share the reason "closed": the closing tag, a malformed tag with a
    // space behind "<", and nesting that is too deep. An element that is well formed but out of
    // place is named in the reason instead. The rows with no header show that this also holds
    // before the server's stream has begun.
    const std::vector<PhaseRow> rows = {
        {"first features", Phase::FirstFeatures, header + closing, closed},
        {"refused before any header", Phase::FirstFeatures, "< stream:stream>", closed},
        {"closing tag before any header", Phase::FirstFeatures, closing, closed},
        {"closing tag before the header over TLS", Phase::Mechanisms, closing, closed},
        {"waiting for proceed", Phase::Proceed, closing, closed},
        {"new stream over TLS", Phase::Mechanisms, header + closing, closed},
        {"refused before the header over TLS", Phase::Mechanisms, "< stream:stream>", closed},
        {"SASL exchange", Phase::Exchange, closing, closed},
        {"binding features", Phase::Binding, header + closing, closed},
        {"established", Phase::Established, closing, closed},
        {"features under another prefix", Phase::Mechanisms,
         "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
         "xmlns:str='http://etherx.jabber.org/streams' version='1.0'><str:features/>",
         "Received unexpected element: <str:features />."},
        {"something else for proceed", Phase::Proceed, "<failure xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>",
         "Received unexpected element: <xmpp-tls:failure />."},
        // The parser refuses at the 257th level: reading ends as if the server had closed.
        {"nesting deeper than the limit", Phase::Established, deep, closed},
    };
    for (const PhaseRow& row : rows) {
        qor_test::incident_recorder log;
        ScriptedServer s;
        reach(s, row.phase);
        s.send(row.script);
        ASSERT_TRUE(s.waitForState(Shared::Error)) << row.what;
        EXPECT_EQ(s.account->mErrorKind, Shared::protocolError) << row.what;
        EXPECT_EQ(lastReason(log), row.reason) << row.what;
    }
}

// A stanza that declares the client namespace itself is the same stanza, in the negotiation and after it.
TEST(XmppStream, DeclaredClientNamespaceOverTls)
{
    ScriptedServer s;
    reach(s, Phase::Binding);
    s.send(std::string(serverHeader) +
           "<stream:features xmlns='jabber:client'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
           "</stream:features>");
    ASSERT_TRUE(s.waitFor("</iq>"));
    s.send("<iq xmlns='jabber:client' type='result' id='" + idOf(s.taken) + "'/>");
    ASSERT_TRUE(s.waitForState(Shared::Registered));
    // Three in one record, answered in order.
    s.send("<iq xmlns='jabber:client' type='get' id='c1' from='bob@localhost/x'>"
           "<query xmlns='http://jabber.org/protocol/disco#info'/></iq>\n"
           "<iq type='get' id='c2' from='bob@localhost/x'><x xmlns='urn:x'/></iq> "
           "<iq type='get' id='c3' from='bob@localhost/x'><x xmlns='urn:x'/></iq>");
    // The first request is a disco query and gets a result, while the other two are not. Waiting
    // for the last reply makes the positions of all three comparable.
    ASSERT_TRUE(s.waitFor("id=\"c3\""));
    const size_t c1 = s.taken.find("id=\"c1\""), c2 = s.taken.find("id=\"c2\"");
    ASSERT_NE(c1, std::string::npos) << s.taken;
    EXPECT_NE(s.taken.find("type=\"result\""), std::string::npos) << s.taken;
    EXPECT_LT(c1, c2);
    EXPECT_LT(c2, s.taken.find("id=\"c3\""));
}

// The first server hangs up in the middle of the TLS handshake: the next one is tried with nothing of the
// first login kept, and it registers.
TEST(XmppLocation, ServerClosingInTheTlsHandshakeLeadsToTheNextServer)
{
    ScriptedServer s([](Xmpp::Settings& settings) {
        settings.domain = "example.test";
        settings.server = "";
        settings.port = "";
    });
    // Both names lead to the same listener. They differ as host names, so they stay two entries,
    // and the second attempt arrives at this server again.
    s.dns->srv["_xmpp-client._tcp.example.test"] = {{"a.test", s.listener.port}, {"b.test", s.listener.port}};
    s.dns->a["a.test"] = 1;
    s.dns->a["b.test"] = 1;
    qor_test::incident_recorder log;
    ASSERT_TRUE(s.connect());
    s.send(std::string(serverHeader) + startTlsFeatures);
    ASSERT_TRUE(s.waitFor("<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/>"));
    s.send("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
    // The server's side of TLS is created by hand instead of through startTls, so that the
    // handshake can be stopped after the first message.
    s.tls.emplace();
    ASSERT_TRUE(s.handshakeUntil(qor::protocol::tls::handshake_type::client_hello));
    // The account counts as secured from the start of the handshake, not from its end. The check
    // after the hang-up shows that this is undone for the next server.
    EXPECT_TRUE(s.account->secured());
    ::shutdown(s.fd, SHUT_RDWR);
    s.tls.reset();
    // The account connects again on its own. Its state stays Registering, so a listener does not
    // notice the change of server.
    ASSERT_TRUE(s.accept());
    EXPECT_EQ(log.count("Xmpp::Shared::connStateChangedWhileRegistering\nTrying another server."), 1);
    EXPECT_EQ(s.account->mState, Shared::Registering);
    // Encryption, the chosen mechanism and pending requests belong to one connection. If any of
    // them were kept, the next login would skip a step that the new server has not seen.
    EXPECT_FALSE(s.account->secured());
    EXPECT_FALSE(s.account->hasSaslMechanism());
    EXPECT_EQ(s.account->pendingRequests(), 0);
    ASSERT_EQ(s.account->servers().size(), 2);
    EXPECT_EQ(hostPort(s.account->servers()[1]), "b.test:" + std::to_string(s.listener.port) + " example.test");
    s.send(std::string(serverHeader) + startTlsFeatures);
    ASSERT_TRUE(s.waitFor("<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/>"));
    s.send("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
    ASSERT_TRUE(s.startTls());
    s.send(std::string(serverHeader) + digestAndPlain);
    ASSERT_TRUE(s.waitFor("</auth>"));
    s.send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    ASSERT_TRUE(s.waitFor("xmlns=\"jabber:client\">\n"));
    s.send(std::string(serverHeader) + "<stream:features/>");
    ASSERT_TRUE(s.waitForState(Shared::Registered));
    // One name from two handshakes: the first stopped before a certificate was checked. The name
    // is the domain, not b.test, since the host name came from DNS and the account asked for the
    // domain.
    EXPECT_EQ(s.certificateNames, (std::vector<std::string>{"example.test"}));
}
} // namespace
