#include "Xmpp_TestProsody.h"
#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"
#include "qor_test_name_servers.h"
#include "qor_test_sockets.h"
#include "qor_test_tls.h"

#include "xmpp/Xmpp.h"

#include "net/qor_net_communicator2.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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
    explicit Account(ProsodyPeer& server, const std::string& password = "secret",
                     const std::function<void(Xmpp::Settings&)>& change = {})
    {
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
        account->addRef();
    }
    ~Account() { account->release(); }

    // Registers until the account leaves Registering.
    Shared::State login()
    {
        account->registerWithServer();
        qor::test::pump_until([&] { return account->mState != Shared::Registering; });
        return account->mState;
    }

    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    struct Drain
    {
        ~Drain() { qor::test::run_ready(); }
    } drained;
    qor::network::communicator2 comm{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()}, dispatcher};
    Shared* account = nullptr;
};

std::string reasons(const qor_test::incident_recorder& log)
{
    std::string out;
    for (const qor_test::logged_entry& e : log.entries())
        if (e.message == "Xmpp::Shared::setStateError")
            out += e.attribute("Reason") + "\n";
    return out;
}

TEST(XmppProsody, LogsInWithPlainOverStartTls)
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
        ASSERT_TRUE(qor::test::pump_until([&] { return a.account->mState == Shared::NotRegistered; }));
    }
    {
        Account wrong(server, "wrong");
        EXPECT_EQ(wrong.login(), Shared::Unauthorized) << reasons(log);
    }
}

TEST(XmppProsody, ACertificateForAnotherNameIsRefused)
{
    ProsodyOptions options;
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
    bool refused = false;
    for (const qor_test::logged_entry& e : log.entries())
        refused |= e.attribute("Error").find("Bad Server Certificate") != std::string::npos;
    EXPECT_TRUE(refused);
}

TEST(XmppProsody, NoPasswordInTheClear)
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
    for (const qor_test::logged_entry& e : log.entries())
        EXPECT_EQ(e.message.find("<auth"), std::string::npos);
}

TEST(XmppProsody, AnswersDiscoInfoOfSlixmpp)
{
    ProsodyPeer server;
    ASSERT_TRUE(server.configure());
    ASSERT_TRUE(server.addUser("alice", "secret"));
    ASSERT_TRUE(server.addUser("bob", "secret"));
    QOR_START_PEER(server.peer());
    if (qor::test::run_program({qor::test::python, "-c", "import slixmpp"}, "/dev/null", "/dev/null") != 0) {
        if (qor::test::under_ci())
            FAIL() << "slixmpp (package python3-slixmpp) is missing";
        GTEST_SKIP() << "slixmpp (package python3-slixmpp) is missing";
    }
    Account a(server);
    ASSERT_EQ(a.login(), Shared::Registered);
    qor::test::temp_folder folder;
    folder.write("ca.pem", server.caPem());
    const pid_t asker = qor::test::start_program(
        {qor::test::python, std::string(QOR_TEST_REPOSITORY_ROOT) + "/lindavo/tests/data/xmpp/disco_info.py",
         "bob@localhost", "secret", std::to_string(server.port()), folder.path("ca.pem"), "alice@localhost/Tessaron"},
        {folder / "asker.out", {}, true});
    ASSERT_GT(asker, 0);
    int status = -1;
    // Our account answers while the asker waits: the loop runs until it has ended.
    ASSERT_TRUE(qor::test::pump_until([&] { return ::waitpid(asker, &status, WNOHANG) == asker; }));
    const std::string out = folder.read("asker.out");
    EXPECT_NE(out.find("identity client phone None Tessaron\n"), std::string::npos) << out;
    EXPECT_NE(out.find("feature http://jabber.org/protocol/disco#info\n"), std::string::npos) << out;
    EXPECT_NE(out.find("feature urn:xmpp:receipts\n"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
}

TEST(XmppProsody, ServersOfTheSrvRecordsInOrder)
{
    ProsodyOptions options;
    options.domain = "example.test";
    options.certificateName = "example.test";
    ProsodyPeer server(options);
    ASSERT_TRUE(server.configure());
    ASSERT_TRUE(server.addUser("alice", "secret"));
    QOR_START_PEER(server.peer());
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
    Account a(server, "secret", [](Xmpp::Settings& s) {
        s.domain = "example.test";
        s.server = "";
        s.port = "";
    });
    const qor::network::address resolver = qor::network::address::parse("127.0.0.1", dnsPort);
    a.comm.set_dns_servers(qor::array_const_ref<qor::network::address>(&resolver, 1));
    ASSERT_EQ(a.login(), Shared::Registered) << reasons(log);
    std::vector<std::string> tried;
    for (const qor_test::logged_entry& e : log.entries())
        if (e.message == "Xmpp::Shared::connConnect")
            tried.push_back(e.attribute("Remote Address"));
    EXPECT_EQ(tried, (std::vector<std::string>{"a.example.test:" + std::to_string(closed),
                                               "b.example.test:" + std::to_string(server.port())}));
    EXPECT_EQ(qor_test::std_text(a.account->mOwnJid.full()), "alice@example.test/Tessaron");
}
} // namespace
