/*
 * Runs the XMPP account against a real prosody server and, in several tests, against a slixmpp
 * client as the other party. A test configures the server, adds its users, starts it, and then
 * builds an Account, whose login() drives registration. The account works on the test's own event
 * loop, so nothing moves unless the loop is pumped; that is why the tests wait with pump_until()
 * or a contact's waitFor() instead of blocking. Results are read from the account's state, from
 * the output of the other program, or from the recorded incidents, where the reason of an error is
 * found.
 */
#include "Presence_TestModel.h"
#include "Xmpp_TestCore.h"
#include "Xmpp_TestProsody.h"
#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"
#include "qor_test_name_servers.h"
#include "qor_test_repository.h"
#include "qor_test_sockets.h"
#include "qor_test_tls.h"

#include "xmpp/Xmpp.h"

#include "net/qor_net_communicator2.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>

#include <sys/wait.h>

namespace
{
using Xmpp::Shared;
using Xmpp::Test::ProsodyOptions;
using Xmpp::Test::ProsodyPeer;

// An account on a communicator that trusts the peer's CA.
struct Account
{
    // Logs in as alice at the local server unless change says otherwise. The callback runs after
    // the defaults have been set, so it can replace each of them, and before the account takes the
    // settings over.
    explicit Account(ProsodyPeer& server, const std::string& password = "secret",
                     const std::function<void(Xmpp::Settings&)>& change = {})
    {
        // The store has to be in place before the first connection. A server without TLS has no CA
        // to trust.
        if (server.tls())
            comm.set_certificate_store(qor::test::store_trusting(server.caPem()));
        qor::auto_ptr<Xmpp::Settings> settings(new Xmpp::Settings);
        settings->accountId = "account-1";
        settings->username = "alice";
        settings->domain = "localhost";
        settings->password = qor::string(password.c_str());
        settings->server = "127.0.0.1";
        settings->port = qor::string(std::to_string(server.port()).c_str());
        if (change)
            change(*settings);
        account = new Shared(comm, std::move(settings), "Test");
        // This reference belongs to the Account and is given back in the destructor.
        account->addRef();
    }
    ~Account() { account->release(); }

    // Registers until the account leaves Registering.
    Shared::State login()
    {
        account->registerWithServer();
        // If the pumping gives up first, the state is still Registering, which the callers'
        // comparisons report as a failure.
        qor::test::pump_until([&] { return account->mState != Shared::Registering; });
        return account->mState;
    }

    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    // Runs the work that is ready when it is destroyed. Members go in reverse order, so this
    // happens after the communicator has gone and while the dispatcher still exists; moving one of
    // these members would change that.
    struct Drain
    {
        ~Drain() { qor::test::run_ready(); }
    } drained;
    // Takes the dispatcher, which therefore has to be declared above it.
    qor::network::communicator2 comm{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()}, dispatcher};
    Shared* account = nullptr;
};

// Gives one line for each error state that was entered, and nothing without an error. A test that
// compares the whole string thus also checks that there was exactly one.
std::string reasons(const qor_test::incident_recorder& log)
{
    std::string out;
    for (const qor_test::logged_entry& e : log.entries())
        if (e.message == "Xmpp::Shared::setStateError")
            out += e.attribute("Reason") + "\n";
    return out;
}

// The peer configured, with the users alice and bob, both with the password "secret".
::testing::AssertionResult withAliceAndBob(ProsodyPeer& server)
{
    ::testing::AssertionResult done = server.configure();
    // The first failure stops the additions, so its message is the one returned and a later user
    // cannot overwrite it.
    for (const char* user : {"alice", "bob"})
        if (done)
            done = server.addUser(user, "secret");
    return done;
}

TEST(XmppProsodyPeers, LogsInWithPlainOverStartTls)
{
    ProsodyPeer server;
    ASSERT_TRUE(server.configure());
    ASSERT_TRUE(server.addUser("alice", "secret"));
    QOR_START_PEER(server.peer());
    qor_test::incident_recorder log;
    {
        Account a(server);
        ASSERT_EQ(a.login(), Shared::Registered) << reasons(log) << server.peer().output();
        EXPECT_TRUE(a.account->secured());
        EXPECT_EQ(qor_test::std_text(a.account->mOwnJid.full()), "alice@localhost/Tessaron");
        a.account->unregisterFromServer();
        // Signing off takes a round trip, so the test waits for it before the account is released
        // at the end of the block.
        ASSERT_TRUE(qor::test::pump_until([&] { return a.account->mState == Shared::NotRegistered; }));
    }
    {
        // A refused password has a state of its own, distinct from the general Error.
        Account wrong(server, "wrong");
        EXPECT_EQ(wrong.login(), Shared::Unauthorized) << reasons(log);
    }
}

TEST(XmppProsodyPeers, ACertificateForAnotherNameIsRefused)
{
    ProsodyOptions options;
    // The account trusts the CA and expects "localhost", so the name is the one thing wrong with
    // this certificate.
    options.certificateName = "other.test";
    ProsodyPeer server(options);
    ASSERT_TRUE(server.configure());
    ASSERT_TRUE(server.addUser("alice", "secret"));
    QOR_START_PEER(server.peer());
    qor_test::incident_recorder log;
    Account a(server);
    ASSERT_EQ(a.login(), Shared::Error);
    EXPECT_EQ(a.account->mErrorKind, Shared::networkError);
    EXPECT_EQ(reasons(log), "Connection failure.\n");
    // The reason given to the account says just "Connection failure."; the actual cause stands in
    // the Error attribute of another entry, so all entries are searched.
    bool refused = false;
    for (const qor_test::logged_entry& e : log.entries())
        refused |= e.attribute("Error").find("Bad Server Certificate") != std::string::npos;
    EXPECT_TRUE(refused);
}

TEST(XmppProsodyPeers, NoPasswordInTheClear)
{
    ProsodyOptions options;
    options.tls = false;
    ProsodyPeer server(options);
    ASSERT_TRUE(server.configure());
    ASSERT_TRUE(server.addUser("alice", "secret"));
    QOR_START_PEER(server.peer());
    qor_test::incident_recorder log;
    Account a(server);
    // It offers PLAIN and SCRAM only: nothing we would send in the clear.
    ASSERT_EQ(a.login(), Shared::Error);
    EXPECT_EQ(reasons(log), "The server did not offer any supported SASL mechanism.\n");
    // The error alone would not show whether an auth element had gone out before it, so the log is
    // searched for one.
    for (const qor_test::logged_entry& e : log.entries())
        EXPECT_EQ(e.message.find("<auth"), std::string::npos);
}

TEST(XmppProsodyPeers, AnswersDiscoInfoOfSlixmpp)
{
    ProsodyPeer server;
    ASSERT_TRUE(withAliceAndBob(server));
    QOR_START_PEER(server.peer());
    // The import ends with a nonzero code if the module is missing. On a CI machine that is a
    // failure, so the test cannot drop out unnoticed; elsewhere it is skipped.
    if (qor::test::run_program({qor::test::python, "-c", "import slixmpp"}, "/dev/null", "/dev/null") != 0) {
        if (qor::test::under_ci())
            FAIL() << "slixmpp (package python3-slixmpp) is missing";
        GTEST_SKIP() << "slixmpp (package python3-slixmpp) is missing";
    }
    Account a(server);
    ASSERT_EQ(a.login(), Shared::Registered);
    qor::test::temp_folder folder;
    // The asker is a separate process and needs the CA as a file to verify the server.
    folder.write("ca.pem", server.caPem());
    const pid_t asker = qor::test::start_program(
        {qor::test::python, std::string(qor::test::repository_root()) + "/lindavo/tests/data/xmpp/disco_info.py",
         "bob@localhost", "secret", std::to_string(server.port()), folder.path("ca.pem"), "alice@localhost/Tessaron"},
        {folder / "asker.out", {}, true});
    ASSERT_GT(asker, 0);
    // With WNOHANG waitpid() returns 0 while the asker runs and its pid once it has ended, which
    // also collects the process. The status is not judged; the output decides.
    int status = -1;
    // Our account answers while the asker waits: the loop runs until it has ended.
    ASSERT_TRUE(qor::test::pump_until([&] { return ::waitpid(asker, &status, WNOHANG) == asker; }));
    const std::string out = folder.read("asker.out");
    EXPECT_NE(out.find("identity client phone None Tessaron\n"), std::string::npos) << out;
    EXPECT_NE(out.find("feature http://jabber.org/protocol/disco#info\n"), std::string::npos) << out;
    EXPECT_NE(out.find("feature urn:xmpp:receipts\n"), std::string::npos) << out;
    // What slixmpp logs about itself on its error output shares the file: only the answer's lines count.
    int answered = 0;
    // Each step goes to the character after the next newline. The break is needed on the last
    // line: npos + 1 is 0, and the loop would start again from the beginning.
    for (size_t line = 0; line < out.size(); line = out.find('\n', line) + 1) {
        // 9 and 8 are the lengths of the two words with their blank.
        answered += out.compare(line, 9, "identity ") == 0 || out.compare(line, 8, "feature ") == 0;
        if (out.find('\n', line) == std::string::npos)
            break;
    }
    // One identity and two features: anything else the account announced would raise the count.
    EXPECT_EQ(answered, 3) << out;
}

TEST(XmppProsodyPeers, ServersOfTheSrvRecordsInOrder)
{
    ProsodyOptions options;
    options.domain = "example.test";
    options.certificateName = "example.test";
    ProsodyPeer server(options);
    ASSERT_TRUE(server.configure());
    ASSERT_TRUE(server.addUser("alice", "secret"));
    QOR_START_PEER(server.peer());
    // Nothing listens on this port, so the first server in the order fails and the account has to
    // go on to the second.
    const uint16_t closed = qor::test::free_port();
    qor::test::temp_folder folder;
    const uint16_t dnsPort = qor::test::free_port();
    const std::string t = ". 60 IN ";
    qor::test::peer dns(qor::test::unbound_peer(
        folder, dnsPort,
        "  module-config: \"iterator\"\n  local-zone: \".\" refuse\n  local-zone: \"example.test.\" static\n"
        "  local-data: \"_xmpp-client._tcp.example.test" +
            t + "SRV 10 0 " + std::to_string(closed) +
            " a.example.test.\"\n"
            "  local-data: \"_xmpp-client._tcp.example.test" +
            t + "SRV 20 0 " + std::to_string(server.port()) +
            " b.example.test.\"\n"
            "  local-data: \"a.example.test" +
            t + "A 127.0.0.1\"\n  local-data: \"b.example.test" + t + "A 127.0.0.1\"\n"));
    QOR_START_PEER(dns);
    qor_test::incident_recorder log;
    // The empty server and port take away the fixed address, so the account has to find its server
    // through the records of the domain.
    Account a(server, "secret", [](Xmpp::Settings& s) {
        s.domain = "example.test";
        s.server = "";
        s.port = "";
    });
    const qor::network::address resolver = qor::network::address::parse("127.0.0.1", dnsPort);
    // Has to be set before login(), which makes the lookup.
    a.comm.set_dns_servers(qor::array_const_ref<qor::network::address>(&resolver, 1));
    ASSERT_EQ(a.login(), Shared::Registered) << reasons(log);
    // The attempts are collected in the order of the log. Comparing the whole vector checks that
    // order and that there were exactly two.
    std::vector<std::string> tried;
    for (const qor_test::logged_entry& e : log.entries())
        if (e.message == "Xmpp::Shared::connConnect")
            tried.push_back(e.attribute("Remote Address"));
    EXPECT_EQ(tried, (std::vector<std::string>{"a.example.test:" + std::to_string(closed),
                                               "b.example.test:" + std::to_string(server.port())}));
    // The address keeps the domain of the account, not the name of the host that finally answered.
    EXPECT_EQ(qor_test::std_text(a.account->mOwnJid.full()), "alice@example.test/Tessaron");
}
} // namespace

namespace
{
using Xmpp::Test::SlixmppContact;

// Turns the state into text for readable failures; a value that is neither Sending nor Sent comes
// out as "Failed".
std::string stateName(int32_t state)
{
    return state == Xmpp::OutgoingTextMessage::State::Sending ? "Sending"
           : state == Xmpp::OutgoingTextMessage::State::Sent  ? "Sent"
                                                              : "Failed";
}

TEST(XmppProsodyPeers, ChatBothWaysWithSlixmpp)
{
    ProsodyPeer server;
    ASSERT_TRUE(withAliceAndBob(server));
    QOR_START_PEER(server.peer());
    SKIP_WITHOUT_SLIXMPP();
    Account a(server);
    ASSERT_EQ(a.login(), Shared::Registered);
    SlixmppContact bob(server, "bob@localhost/slix");
    ASSERT_TRUE(bob.started());
    // Bob has to be online before anything is sent to him, or the server could not deliver it at
    // once.
    ASSERT_TRUE(bob.waitFor("ready\n")) << bob.output();

    // The test plays the outgoing transport: it hears when each message is decided.
    const auto send = [&](const char* to, const char* body) {
        // The address may be a bare one, leaving the choice of the resource to the server. The
        // caller keeps the returned message for as long as it asks for its state.
        qor::auto_ptr<Xmpp::TextMessage> content(new Xmpp::TextMessage);
        content->type = Xmpp::MessageType::Chat;
        content->peer = Xmpp::Jid::parse(to);
        content->body = body;
        auto message = std::make_unique<Xmpp::OutgoingTextMessage>(*a.account, std::move(content));
        // The handler does nothing, because the test polls state() instead.
        message->stateChanged.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([] {})));
        return message;
    };
    // Taken before the message is made, so the time measured below covers its whole life.
    const auto start = std::chrono::steady_clock::now();
    auto hello = send("bob@localhost", "hello bob");
    ASSERT_TRUE(bob.waitFor("message alice@localhost/Tessaron chat " + qor_test::std_text(hello->id()) + " hello bob"))
        << bob.output();
    // Its receipt names our id inside "received" under an id of its own: the two seconds decide.
    ASSERT_TRUE(qor::test::pump_until([&] { return hello->state() != Xmpp::OutgoingTextMessage::State::Sending; }));
    EXPECT_EQ(stateName(hello->state()), "Sent");
    // The limit lies 100 ms below the two seconds to allow for timer inaccuracy, and still shows
    // that bob's receipt did not settle the message early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    EXPECT_EQ(a.account->mMessaging.receipts().size(), 1);

    // The user does not exist. The server's error has to decide the message as Failed before the
    // two seconds would have made it Sent.
    auto lost = send("nobody@localhost", "anyone?");
    ASSERT_TRUE(qor::test::pump_until([&] { return lost->state() != Xmpp::OutgoingTextMessage::State::Sending; }));
    EXPECT_EQ(stateName(lost->state()), "Failed");

    std::vector<std::string> received;
    // The listener is told that there is a message but not which one, so it takes the message out
    // itself.
    a.account->mMessaging.setMessageListener(qor::make_fun_message(
        QOR_LOCATION, qor::callback<void()>([&] {
            auto m = a.account->mMessaging.popMessage();
            received.push_back(qor_test::std_text(m->peer.full()) + " " + qor_test::std_text(m->body));
        })));
    bob.command("chat alice@localhost/Tessaron hi alice");
    ASSERT_TRUE(qor::test::pump_until([&] { return !received.empty(); }));
    // The sender appears with its resource, and the comparison of the whole vector rules out a
    // second delivery.
    EXPECT_EQ(received, (std::vector<std::string>{"bob@localhost/slix hi alice"}));
}

// The contact's presence document wherever the model keeps it, null without one.
const qor::pidf::presence* documentOf(const Presence& presence, const char* uri)
{
    // This place is asked first and wins if the model has the contact in both.
    if (const qor::pidf::presence* other = presence.otherPresence(uri))
        return other;
    // find() gives null for an unknown contact; otherwise it points to an entry that is itself a
    // pointer, hence the two dereferences.
    const auto* entry = presence.entries().find(qor::string(uri));
    return entry ? &(*entry)->document : nullptr;
}

TEST(XmppProsodyPeers, RosterSubscriptionsAndPresenceWithSlixmpp)
{
    ProsodyPeer server;
    ASSERT_TRUE(withAliceAndBob(server));
    QOR_START_PEER(server.peer());
    SKIP_WITHOUT_SLIXMPP();
    qor_test::incident_recorder log;
    Account a(server);
    // Declared after the account and so destroyed before it, which is why the account has to be
    // detached from it at the end of the test.
    Presence presence(qor::auto_ptr<qor::string>(new qor::string("tessaron")), a.dispatcher);
    ASSERT_EQ(a.login(), Shared::Registered);
    a.account->setPresence(&presence);
    const qor::string accountId("account-1");
    Xmpp::Contacts& contacts = a.account->mContacts;
    // The lists edited below are made from the roster, so it has to have arrived first.
    ASSERT_TRUE(qor::test::pump_until([&] { return contacts.roster().state == Xmpp::Contacts::Roster::Received; }));
    SlixmppContact bob(server, "bob@localhost/slix");
    ASSERT_TRUE(bob.waitFor("ready\n")) << bob.output();

    // An entry we make in a new list "Family": bob is asked, and the roster holds him in the group.
    qor::auto_ptr<qor::xml::tree> lists = contacts.makeResourceLists();
    // A reference into the tree that lists owns. It is filled completely before the tree is moved
    // into the model.
    qor::xml::tree& family = lists->children.add();
    Presence::makeList(family, "family");
    Presence::setDisplayNameCopy(family, "Family");
    Presence::makeEntry(family.children.add(), "xmpp:bob@localhost");
    // The edit goes through the model, not through the account: the subscription request and the
    // roster entry have to follow from the changed lists.
    presence.setLists(accountId, std::move(lists));
    ASSERT_TRUE(bob.waitFor("presence alice@localhost subscribe")) << bob.output();
    {
        // A second login of alice reads the roster back from the server, so the check does not
        // rely on what our account believes. The block ends this session before the presence
        // steps.
        SlixmppContact alice(server, "alice@localhost/reader");
        ASSERT_TRUE(alice.waitFor("ready\n")) << alice.output();
        alice.command("roster");
        ASSERT_TRUE(alice.waitFor("roster end")) << alice.output();
        EXPECT_NE(alice.output().find("item bob@localhost Family\n"), std::string::npos) << alice.output();
    }

    // bob asks to see us: a pending watcher, answered with the request's id when the user allows it.
    bob.command("subscribe alice@localhost sub-1");
    // The watcher is null until the request has arrived, so both its existence and its state are
    // polled.
    ASSERT_TRUE(qor::test::pump_until([&] {
        const Presence::Watcher* w = Presence::findWatcher(presence.watchers(accountId), "xmpp:bob@localhost");
        return w && w->state == Presence::Watcher::Pending;
    }));
    // The answer sent for this has to carry "sub-1", the id that bob chose for his request.
    presence.decideWatcher(accountId, qor::string("xmpp:bob@localhost"), Presence::Watcher::Allowed);
    ASSERT_TRUE(bob.waitFor("presence alice@localhost subscribed id=sub-1")) << bob.output();

    // The pushes of these changes came back in batches: the lists show bob in Family.
    ASSERT_TRUE(qor::test::pump_until([&] {
        // The path goes from the account through the list to the contact, so a hit also proves
        // that bob stands inside the list and not beside it.
        Presence::ListEntry entry;
        return presence.getListEntry(PresenceTest::path({"account-1", "family", "xmpp:bob@localhost"}), entry);
    })) << qor_test::std_text(presence.lists().to_pretty_string(2, 0, true));
    // A limit rather than an exact number, since how the pushes fall into batches depends on
    // timing.
    EXPECT_LE(log.count("Xmpp::Contacts::rosterChanged\nPresence object updated with a new resource lists."), 3);

    // bob's presence reaches us once he lets us see it.
    bob.command("approve alice@localhost");
    bob.command("show dnd x");
    // Compares bob's document with an availability and a busy mark. A missing document or one
    // without tuples gives false, so it can be polled before anything has arrived.
    const auto bobIs = [&](const std::string& basic, bool busy) {
        const qor::pidf::presence* d = documentOf(presence, "xmpp:bob@localhost");
        if (!d || d->tuples.empty() || qor_test::std_text(d->tuples[0]->status.basic) != basic)
            return false;
        // Busy is set when the index found lies inside the list of values; an index at or past the
        // end means that the activity is absent. The note is compared for the busy case alone.
        const qor::pidf::person& p = *d->persons[0];
        const bool isBusy = !p.activities.empty() &&
                            p.activities[0]->find_activity(qor::pidf::activity::busy) < p.activities[0]->values.size();
        return isBusy == busy && (!busy || qor_test::std_text(qor::pidf::get_note(p.notes, "")) == "x");
    };
    // The command "show dnd" has to appear as open and busy at once: do not disturb is still
    // online.
    ASSERT_TRUE(qor::test::pump_until([&] { return bobIs("open", true); }));
    bob.command("unavailable");
    ASSERT_TRUE(qor::test::pump_until([&] { return bobIs("closed", false); }));

    // Our own presence, as bob sees it once he is back.
    bob.command("show chat back");
    // Waiting for bob's return makes sure that he is there to receive our own change.
    ASSERT_TRUE(qor::test::pump_until([&] { return bobIs("open", false); }));
    const int32_t busy = int32_t(qor::pidf::activity::busy);
    // One activity has to come out as both show=dnd and the status text "Busy", together with the
    // two capabilities.
    presence.setMyActivities(qor::array_const_ref<int32_t>(&busy, 1));
    ASSERT_TRUE(bob.waitFor("presence alice@localhost/Tessaron dnd id= show=dnd status=Busy ext=voice-v1 video-v1"))
        << bob.output();
    // The model is about to be destroyed while the account lives on, so the account must let go of
    // it first.
    a.account->setPresence(nullptr);
}

// ---- Jingle calls through prosody

// A Jingle request of the test's own; the answer is kept as "result" or the error's condition.
class RawJingleIq final : public Xmpp::Iq
{
public:
    // answer is kept as a reference and written when the reply comes, so the string has to outlive
    // the request. Until then it stays empty, which the test uses as the sign that no reply has
    // arrived.
    RawJingleIq(const std::string& to, const std::string& jingle, std::string& answer)
        : Iq(set), mTo(to), mJingle(jingle), mAnswer(answer)
    {
    }
    void fillRequest(qor::xml::tree& iq, Shared&) override
    {
        iq.attributes.set("to",
                          qor::stable_string::intern(qor::array_const_ref<char>(mTo.data(), int32_t(mTo.size()))));
        qor::xml::tree jingle;
        EXPECT_TRUE(jingle.parse(qor::array_const_ref<char>(mJingle.data(), int32_t(mJingle.size()))));
        // Replaces the namespaces of the parsed text by the prefixes that the account's own code
        // uses in its element names.
        jingle.normalize_namespaces(Xmpp::namespacePrefixes());
        iq.children.add(std::move(jingle));
    }
    void doFinish(qor::xml::tree& answer, Shared&) override
    {
        // Without an error child this element is empty, and the type of the answer is kept
        // instead, "result" for a request that was taken.
        const qor::xml::tree& error = answer.children.get("error");
        mAnswer = error.children.empty() ? qor_test::std_text(answer.attributes.get("type").value.view())
                                         : qor_test::std_text(error.children[0].name.view());
        // Cuts off a namespace prefix: "p:item-not-found" becomes "item-not-found", while "result"
        // has no colon and stays whole.
        mAnswer = mAnswer.substr(mAnswer.rfind(':') == std::string::npos ? 0 : mAnswer.rfind(':') + 1);
    }

private:
    std::string mTo;
    std::string mJingle;
    std::string& mAnswer;
};

// Writes the presence straight to the stream instead of going through the contacts, so no model or
// roster edit is needed.
void sendPresence(Shared& account, const char* to, const char* type)
{
    qor::xml::tree presence(qor::stable_string::intern("presence"));
    presence.attributes.set("to", qor::stable_string::intern(to));
    presence.attributes.set("type", qor::stable_string::intern(type));
    account.sendStanza(presence);
}

// The port 5004 is checked again at the receiving end. No direction is given, which in SDP means
// both ways, so a test can append one line to change it.
constexpr char jingleAudio[] = "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
                               "m=audio 5004 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";

TEST(XmppProsodyPeers, JingleCallsBetweenOurAccounts)
{
    ProsodyPeer server;
    ASSERT_TRUE(withAliceAndBob(server));
    ASSERT_TRUE(server.addUser("carol", "secret"));
    QOR_START_PEER(server.peer());
    qor_test::incident_recorder log;
    // The waits of the calls below follow this clock, so they run out when the test advances it,
    // without real waiting.
    qor::test::manual_clock clock;
    // Makes the change that turns the default account into another user. The captured pointers
    // refer to string literals, so they stay valid after the lambda has returned.
    const auto as = [](const char* user, const char* id) {
        return [user, id](Xmpp::Settings& s) {
            s.username = user;
            s.accountId = id;
        };
    };
    Account a(server);
    Account b(server, "secret", as("bob", "account-2"));
    Account c(server, "secret", as("carol", "account-3"));
    for (Account* account : {&a, &b, &c})
        ASSERT_EQ(account->login(), Shared::Registered) << reasons(log) << server.peer().output();
    std::vector<qor::auto_ptr<Xmpp::IncomingCall>> incoming;
    // The handler holds a reference to incoming, which is destroyed before the account; it is
    // therefore cleared at the end of the test.
    b.account->mJingle.mIncomingCallHandler = qor::callback<void(qor::auto_ptr<Xmpp::IncomingCall>)>(
        [&incoming](qor::auto_ptr<Xmpp::IncomingCall> call) { incoming.push_back(std::move(call)); });

    // Each approves the other in advance and asks; then each has the other's presence with its capabilities.
    sendPresence(*b.account, "alice@localhost", "subscribed");
    sendPresence(*a.account, "bob@localhost", "subscribed");
    sendPresence(*a.account, "bob@localhost", "subscribe");
    sendPresence(*b.account, "alice@localhost", "subscribe");
    Xmpp::Jid found;
    // A call to a bare address needs a resource that can take voice, and that is known only once
    // bob's capabilities have come in with his presence.
    ASSERT_TRUE(qor::test::pump_until([&] {
        return a.account->mContacts.findResourceWithFeature(found, Xmpp::Jid::parse("bob@localhost"), "voice-v1");
    }));
    EXPECT_EQ(qor_test::std_text(found.full()), "bob@localhost/Tessaron");

    // The offer goes out from the constructor of the call. The target names bob without a
    // resource, and the check after the first use shows that the full address has been chosen at
    // once.
    const auto call = [&] {
        qor::auto_ptr<Xmpp::Call::Target> target(new Xmpp::Call::Target);
        target->jid = Xmpp::Jid::parse("bob@localhost");
        target->offer = Xmpp::Test::sdpOf(jingleAudio);
        return qor::auto_ptr<Xmpp::Call>(new Xmpp::Call(*a.account, std::move(target), "Test"));
    };
    qor::auto_ptr<Xmpp::Call> caller = call();
    EXPECT_EQ(qor_test::std_text(caller->mRemote.full()), "bob@localhost/Tessaron");
    ASSERT_TRUE(qor::test::pump_until([&] { return incoming.size() == 1; })) << server.peer().output();
    EXPECT_EQ(qor_test::std_text(incoming[0]->mRemote.full()), "alice@localhost/Tessaron");
    incoming[0]->ringing();
    ASSERT_TRUE(qor::test::pump_until([&] { return caller->mState == Xmpp::Call::Ringing; }));
    qor::auto_ptr<Xmpp::Call> callee = incoming[0]->accept(Xmpp::Test::sdpOf(jingleAudio), "Test");
    // Both ends are waited for: the caller learns of the acceptance from the stream, and the
    // callee may not make an offer until its own requests have been answered.
    ASSERT_TRUE(
        qor::test::pump_until([&] { return caller->mState == Xmpp::Call::Established && callee->canMakeOffer(); }));
    EXPECT_EQ(caller->mRemoteDescription->media[0]->line.port, qor::array_const_ref<char>("5004"));

    // Bob's new direction: a content-modify and a transport-info, taken by alice after the settle time.
    int answered = 0;
    // The direction is seen from bob's side: he wants to receive only, so alice's matching answer
    // further down is sendonly.
    callee->makeOffer(Xmpp::Test::sdpOf(std::string(jingleAudio) + "a=recvonly\n"),
                      qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&answered] { ++answered; })));
    // The change is answered before it is offered to alice: the count reaches 1 without the clock
    // moving, and her side waits for the settle time.
    ASSERT_TRUE(qor::test::pump_until([&] { return answered == 1; }));
    clock.advance(std::chrono::milliseconds(2000));
    ASSERT_TRUE(caller->mTheirOfferPending);
    EXPECT_EQ(caller->mTheirOffer->media[0]->attributes.direction, qor::sdp::direction_kind::recvonly);
    caller->acceptTheirOffer(Xmpp::Test::sdpOf(std::string(jingleAudio) + "a=sendonly\n"));
    ASSERT_TRUE(qor::test::pump_until([&] { return caller->canMakeOffer(); }));

    // Carol learnt the sid: prosody stamps her true address, and neither request is taken.
    std::string moved, ended;
    const std::string sid = qor_test::std_text(caller->sid());
    c.account->sendIq(qor::auto_ptr<Xmpp::Iq>(new RawJingleIq(
        "bob@localhost/Tessaron",
        "<jingle xmlns='urn:xmpp:jingle:1' action='transport-info' sid='" + sid +
            "'><content creator='initiator' name='audio'><transport "
            "xmlns='urn:xmpp:jingle:transports:raw-udp:1'><candidate component='1' generation='0' id='1' "
            "ip='127.0.0.9' port='9'/></transport></content></jingle>",
        moved)));
    c.account->sendIq(
        qor::auto_ptr<Xmpp::Iq>(new RawJingleIq("bob@localhost/Tessaron",
                                                "<jingle xmlns='urn:xmpp:jingle:1' action='session-terminate' sid='" +
                                                    sid + "'><reason><success/></reason></jingle>",
                                                ended)));
    ASSERT_TRUE(qor::test::pump_until([&] { return !moved.empty() && !ended.empty(); }));
    // The sid is right but the sender is not, and the reply is the same as for a session that does
    // not exist.
    EXPECT_EQ(moved, "item-not-found");
    EXPECT_EQ(ended, "item-not-found");
    // Well beyond the 2000 ms of the settle time, so a change taken over with a delay would have
    // shown by now.
    clock.advance(std::chrono::milliseconds(10000));
    EXPECT_EQ(callee->mState, Xmpp::Call::Established);
    EXPECT_FALSE(callee->mTheirOfferPending);

    // Alice hangs up.
    caller.reset();
    ASSERT_TRUE(qor::test::pump_until([&] { return callee->mState == Xmpp::Call::Terminated; }));
    // The session may outlast the released call object, so the test waits until it is gone before
    // it makes the next call.
    ASSERT_TRUE(qor::test::pump_until([&] { return a.account->mJingle.mSessions.empty(); }));
    callee.reset();
    incoming.clear();

    // Busy: the caller ends in Error.
    caller = call();
    ASSERT_TRUE(qor::test::pump_until([&] { return incoming.size() == 1; }));
    // Emptied so that the search below finds the rejection of this call and nothing from the
    // earlier one.
    log.clear();
    incoming[0]->rejectBusy();
    ASSERT_TRUE(qor::test::pump_until([&] { return caller->mState == Xmpp::Call::Error; }));
    bool rejected = false;
    for (const qor_test::logged_entry& e : log.entries())
        rejected |= e.attribute("Reason") == "Call rejected by the other party.";
    EXPECT_TRUE(rejected);
    caller.reset();
    incoming.clear();
    b.account->mJingle.mIncomingCallHandler = nullptr;
}

// The lines of the output that begin with the text.
int countLines(const std::string& output, const std::string& begin)
{
    int n = 0;
    // Moves from line start to line start, so the text counts at the beginning of a line alone.
    // The break keeps npos + 1 from wrapping to 0 and starting over.
    for (size_t at = 0; at < output.size(); at = output.find('\n', at) + 1) {
        n += output.compare(at, begin.size(), begin) == 0;
        if (output.find('\n', at) == std::string::npos)
            break;
    }
    return n;
}

TEST(XmppProsodyPeers, JingleWithSlixmpp)
{
    ProsodyPeer server;
    ASSERT_TRUE(withAliceAndBob(server));
    QOR_START_PEER(server.peer());
    SKIP_WITHOUT_SLIXMPP();
    qor::test::manual_clock clock;
    Account a(server);
    ASSERT_EQ(a.login(), Shared::Registered);
    std::vector<qor::auto_ptr<Xmpp::IncomingCall>> incoming;
    a.account->mJingle.mIncomingCallHandler = qor::callback<void(qor::auto_ptr<Xmpp::IncomingCall>)>(
        [&incoming](qor::auto_ptr<Xmpp::IncomingCall> call) { incoming.push_back(std::move(call)); });
    // Given with its resource, as this is the sender address expected on each incoming call below.
    SlixmppContact bob(server, "bob@localhost/slix");
    ASSERT_TRUE(bob.started());
    ASSERT_TRUE(bob.waitFor("ready\n")) << bob.output();

    // The example session-initiates of the standards, each with a sid of its own: each answered once; the one
    // over raw UDP is complete at once, the ICE-UDP ones say nothing of more candidates and wait the whole time.
    const std::string data = std::string(qor::test::repository_root()) + "/lindavo/tests/data/jingle/";
    const char* files[] = {"xep0177-session-initiate.xml", "xep0167-session-initiate.xml",
                           "xep0167-srtp-session-initiate.xml", "xep0176-session-initiate.xml"};
    // All four are sent without waiting for an answer, so their sessions exist side by side, told
    // apart by the sids std0 to std3.
    for (int i = 0; i < 4; ++i)
        bob.command(std::string("jingle ") + data + files[i] + " alice@localhost/Tessaron std" + std::to_string(i));
    ASSERT_TRUE(qor::test::pump_until([&] { return countLines(bob.output(), "answer std") == 4; })) << bob.output();
    // The total of four could also come from one session answered twice and another not at all, so
    // each sid is counted alone.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(countLines(bob.output(), "answer std" + std::to_string(i) + " session-initiate result"), 1)
            << bob.output();
    EXPECT_EQ(incoming.size(), 1u);
    // Together with the single millisecond after it this makes 10000: the three waiting calls must
    // not appear at 9999 and have to be there at the limit itself.
    clock.advance(std::chrono::milliseconds(9999));
    EXPECT_EQ(incoming.size(), 1u);
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(incoming.size(), 4u);
    for (const auto& call : incoming)
        EXPECT_EQ(qor_test::std_text(call->mRemote.full()), "bob@localhost/slix");
    incoming.clear();

    // Our call to it: its standard ringing shows.
    qor::auto_ptr<Xmpp::Call::Target> target(new Xmpp::Call::Target);
    // The full address is given, so the call needs no presence from bob to find a resource.
    target->jid = Xmpp::Jid::parse("bob@localhost/slix");
    target->offer = Xmpp::Test::sdpOf(jingleAudio);
    qor::auto_ptr<Xmpp::Call> call(new Xmpp::Call(*a.account, std::move(target), "Test"));
    // Copied into a string because it is still needed after the call has been released.
    const std::string sid = qor_test::std_text(call->sid());
    ASSERT_TRUE(bob.waitFor("jingle session-initiate " + sid + "\n")) << bob.output();
    bob.command("ringing alice@localhost/Tessaron " + sid);
    ASSERT_TRUE(qor::test::pump_until([&] { return call->mState == Xmpp::Call::Ringing; })) << bob.output();
    // Ringing arrives as a session-info request, which our side has to answer as well as act on.
    ASSERT_TRUE(bob.waitFor("answer " + sid + " session-info result\n")) << bob.output();
    // Releasing the call is what ends it: bob has to be told with a session-terminate.
    call.reset();
    ASSERT_TRUE(bob.waitFor("jingle session-terminate " + sid + "\n")) << bob.output();
    // The handler refers to incoming, which is destroyed before the account, so it is removed
    // here.
    a.account->mJingle.mIncomingCallHandler = nullptr;
}
} // namespace
