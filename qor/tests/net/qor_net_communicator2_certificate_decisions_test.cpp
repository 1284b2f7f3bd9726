// The communicator's answers to the certificate questions of TLS sockets, through the real chain validation,
// over a TLS server that the test plays and a PKI that openssl makes for the test.
#include "crypto/qor_certificate_store.h"
#include "crypto/qor_pem.h"
#include "net/qor_net_communicator2.h"
#include "qor_test_allocations.h"
#include "qor_test_child.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_sockets.h"
#include "qor_test_tls.h"
#include "qor_test_tls_server.h"
#include "tls/qor_net_tls_socket_impl2.h"
#include "tls/qor_protocol_tls_public_key_cryptography.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace
{
using qor::auto_ptr;
using qor::shared_ptr;
using qor::network::address;
using qor::network::certificate_async_operation;
using qor::network::communicator2;
using qor::network::socket;
using qor::network::stream_socket_options;
using qor::network::tlsimpl2::tls_socket;
using qor::test::scripted_socket;
using qor::test::scripted_tls_server;
namespace pem = qor::public_key_cryptography::pem;
using qor::public_key_cryptography::certificate_store;

// A root, a server certificate for sip.example.com under it, another root, and two client certificates
// with their keys; made once.
struct pki
{
    // The server chain and the two clients' texts each hold a certificate followed by its key;
    // root and other_root hold a certificate alone, for a store to trust.
    std::string root, other_root, client_a, client_b, leaf;
    // The leaf certificate once more, as raw DER, the form in which a chain reaches
    // verify_certificate.
    qor::array<unsigned char> leaf_der;
    // The client certificates and keys apart, by file name.
    std::map<std::string, std::string> files;

    // The function-local static runs make() at the first call and later calls share the result, so
    // the slow key generation happens once per process. The reference stays valid to the end of
    // the process, which lets test rows keep pointers to its strings.
    static const pki& get()
    {
        static const pki made = make();
        return made;
    }

private:
    static pki make()
    {
        static qor::test::temp_folder folder;
        // `set -e` stops the shell at the first failing command, so a failed step shows as a
        // non-zero exit status even though openssl's own messages are discarded. The leaf is
        // signed with root.key, so root.pem vouches for it and other.pem does not.
        // client_a_rsa.key and client_ec_sec1.key are the same keys as client_a.key and
        // client_ec.key, written in the older key formats.
        const std::string script = "set -e; cd '" + folder.root().string() + R"sh('
root() { openssl req -x509 -newkey rsa:2048 -nodes -keyout $1.key -subj /CN=$1 -days 30 -out $1.pem \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null; }
root root
root other
openssl req -newkey rsa:2048 -nodes -keyout leaf.key -subj /CN=sip.example.com -out leaf.csr 2>/dev/null
printf 'subjectAltName=DNS:sip.example.com\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' > leaf.ext
openssl x509 -req -in leaf.csr -CA root.pem -CAkey root.key -set_serial 2 -days 30 -extfile leaf.ext \
  -out leaf.pem 2>/dev/null
openssl x509 -in leaf.pem -outform DER -out leaf.der
for c in client_a client_b; do
  openssl req -x509 -newkey rsa:2048 -nodes -keyout $c.key -subj /CN=$c -days 30 -out $c.crt 2>/dev/null
  cat $c.crt $c.key > $c.pem
done
openssl rsa -in client_a.key -traditional -out client_a_rsa.key 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout client_ec.key -subj /CN=client_ec \
  -days 30 -out client_ec.crt 2>/dev/null
openssl ec -in client_ec.key -out client_ec_sec1.key 2>/dev/null
)sh";
        // EXPECT and not ASSERT, because ASSERT returns without a value and make() has to return a
        // pki. After a failure the reads below still run and the tests that use the files fail in
        // turn.
        EXPECT_EQ(qor::test::run_program({"sh", "-c", script}), 0) << "openssl makes the PKI";
        pki p;
        p.root = folder.read("root.pem");
        p.other_root = folder.read("other.pem");
        p.client_a = folder.read("client_a.pem");
        p.client_b = folder.read("client_b.pem");
        // Certificate and key are joined because private_certificate::from_pem takes both from one
        // PEM text.
        p.leaf = folder.read("leaf.pem") + folder.read("leaf.key");
        for (const char* file : {"client_a.crt", "client_a.key", "client_a_rsa.key", "client_b.key", "client_ec.crt",
                                 "client_ec.key", "client_ec_sec1.key"})
            p.files[file] = folder.read(file);
        const std::string der = folder.read("leaf.der");
        // DER is binary and may contain zero bytes, so it is handed over by pointer and size,
        // never as a C string.
        p.leaf_der.assign(qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(der.data()),
                                                              int32_t(der.size())));
        return p;
    }
};

// Parses PEM text into its labelled blocks, the form that the certificate callbacks, the socket
// options and private_certificate::from_pem take.
shared_ptr<const pem::binary_data> pem_of(const std::string& text)
{
    shared_ptr<pem::binary_data> data = qor::make_shared<pem::binary_data>();
    data->read(qor::array_const_ref<char>(text.data(), int32_t(text.size())));
    return data;
}

// The DER of the first certificate of PEM text.
std::string first_certificate(const std::string& text)
{
    // Walks the blocks in order, skips keys and compares labels without regard to case. The bytes
    // come back in a std::string so that a test can compare them with presented(); text without a
    // certificate gives an empty string.
    const shared_ptr<const pem::binary_data> data = pem_of(text);
    for (const pem::block& b : data->blocks)
        if (qor::array_const_ref<char>::equals_nocase(b.label, pem::labels::certificate))
            return std::string(reinterpret_cast<const char*>(b.data.data()), size_t(b.data.size()));
    return {};
}

// One communicator serves a whole test, while server and socket are replaced for each handshake. A
// case calls restart(), sets up the store and callbacks, runs handshake() and then reads
// accepted(), refused() or presented(), which look at what the server received.
struct CertificateDecisions : ::testing::Test
{
    // Declared before the communicator, which is built from it and is therefore destroyed first.
    shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    communicator2 comm{{}, dispatcher};
    std::optional<scripted_tls_server> server;
    // Whether the server's flight asks for a client certificate. restart() sets it back to false,
    // so a case sets it after restart().
    bool request_certificate = false;
    std::optional<tls_socket> tls;
    // Owned by the TLS socket above it, so the pointer dangles once tls is reset. to_server()
    // reads through it and must not be called after that.
    scripted_socket* below = nullptr;
    // restart() leaves both counters alone; a test with several cases clears them itself.
    int verifier_asked = 0;
    int provider_asked = 0;

    CertificateDecisions() { restart(); }
    // A fresh server over the same chain.
    void restart()
    {
        shared_ptr<qor::protocol::tls::private_certificate> leaf =
            qor::make_shared<qor::protocol::tls::private_certificate>();
        // The leaf text carries the key too, which the server needs to play its side of the
        // handshake.
        EXPECT_TRUE(leaf->from_pem(pem_of(pki::get().leaf)));
        // emplace drops the former server with its recorded messages, so continued() and
        // presented() cannot report an earlier handshake.
        server.emplace(leaf);
        request_certificate = false;
    }
    ~CertificateDecisions() override
    {
        // The socket goes first, then the tasks still posted run while the communicator and the
        // dispatcher are alive. Left to the member destructors, those tasks would not run before
        // the communicator is gone.
        tls.reset();
        qor::test::run_ready();
    }

    // Installs a verifier with a fixed answer that counts its calls. The verdict is captured by
    // value because the callback outlives this call.
    void verifier(bool verdict)
    {
        comm.certificate_verifier = communicator2::verifier_callback(
            [this, verdict](const address& peer, const communicator2::certificate_chain& chain) {
                ++verifier_asked;
                EXPECT_EQ(qor_test::std_text(peer.host), "sip.example.com");
                // The server was loaded with a single certificate and sends no root, so the chain
                // that arrives has one entry.
                EXPECT_EQ(chain.size(), 1);
                return verdict;
            });
    }
    // Installs a provider that parses its own copy of the text at each call and counts the calls,
    // so a test can tell that it was not asked at all.
    void provider(const std::string& pem_text)
    {
        comm.client_certificate_provider = communicator2::provider_callback([this, pem_text](const address&) {
            ++provider_asked;
            return pem_of(pem_text);
        });
    }
    // What the client wrote, to the server.
    void to_server()
    {
        // The bytes are cleared once taken; otherwise the next call would feed the same records to
        // the server again.
        server->take(below->written);
        below->written.clear();
    }
    // A TLS socket of the communicator's certificate callback, connected so that its handshake asks; the
    // answer, when the callback gives one at once, is taken and the handshake settled.
    void handshake(shared_ptr<const pem::binary_data> own = {})
    {
        stream_socket_options options;
        options.kind = qor::network::stream_protocol::tls;
        // A null pointer means that the socket has no client certificate of its own.
        options.client_certificate = std::move(own);
        below = new scripted_socket(dispatcher);
        below->reads_wait = true;
        // In a later case this destroys the previous TLS socket together with the scripted socket
        // it owned; `below` already points to the new one.
        tls.emplace(auto_ptr<socket>(below), qor::network::tls_settings(),
                    comm.make_certificate_async_callback(options), false);
        EXPECT_EQ(tls->create(socket::notify_callback([](int32_t) {}), 3), 0);
        tls->connect(address::parse("sip.example.com:5061"));
        qor::test::run_ready();
        // The transport comes up only now, which lets the TLS client write its ClientHello. The
        // server takes it below, before it builds a reply.
        below->set_state(socket::connected);
        qor::test::run_ready();
        to_server();
        // TLS up to 1.2 fixes this order: ServerHello, Certificate, an optional
        // CertificateRequest, then ServerHelloDone. The request therefore has to be pushed before
        // the last message.
        std::vector<std::string> flight = {server->server_hello(0x002F), server->certificate()};
        if (request_certificate)
            flight.push_back(server->certificate_request());
        flight.push_back(scripted_tls_server::server_hello_done());
        below->deliver(server->flight(flight));
        // Runs the tasks that the flight posted, so an answer that a callback gave at once has
        // been taken before settle() looks at the client's state.
        qor::test::run_ready();
        settle();
    }
    // Runs until the client has sent its second flight or ended, and answers its Finished.
    void settle()
    {
        // Three things end the wait: the client's Finished, an error, or a client that still
        // stands at ServerHelloDone because its certificate question is unanswered. Without the
        // last one, a handler that holds its operation would keep this pumping. Each round passes
        // the client's new bytes on, as the server sees them in no other way.
        qor::test::pump_until([&] {
            to_server();
            return !server->message(qor::protocol::tls::handshake_type::finished).empty() ||
                   tls->state() == socket::error ||
                   tls->client().current_state() == qor::protocol::tls::client::state::received_server_hello_done;
        });
        // No Finished means a refusal or a held answer, and there is nothing to reply to.
        if (server->message(qor::protocol::tls::handshake_type::finished).empty())
            return;
        // The server's Finished completes the handshake; the socket leaves `connecting` only when
        // it has processed it.
        below->deliver(server->finished());
        qor::test::pump_until([&] { return tls->state() != socket::connecting; });
    }
    // A client sends ClientKeyExchange only after it has gone on past the server's certificate, so
    // the message is proof of a yes.
    bool continued() const { return !server->message(qor::protocol::tls::handshake_type::client_key_exchange).empty(); }
    bool bad_certificate_sent() const
    {
        // An alert is two bytes, level and description. The escapes are octal: \2 is fatal, and
        // \52 is 5 * 8 + 2 = 42, which TLS assigns to bad_certificate.
        for (const scripted_tls_server::received& r : server->records)
            if (r.type == qor::protocol::tls::content_type::alert && r.body == std::string("\2\52"))
                return true;
        return false;
    }
    // accepted() and refused() are not opposites: while the handshake waits for an answer both are
    // false. That is why tests check both, or the two parts by themselves.
    bool accepted() const { return continued() && !bad_certificate_sent(); }
    bool refused() const { return !continued() && bad_certificate_sent(); }
    // The DER of the client certificate that the handshake presented; empty for none.
    std::string presented() const
    {
        // The offset is 1 byte of type, 3 of length, 3 of list length and 3 of the first
        // certificate's length, 10 in all. An empty list makes a 7-byte message and a message
        // never sent is empty, so both give an empty string. The rest is exactly one certificate
        // because the clients here present one.
        const std::string m = server->message(qor::protocol::tls::handshake_type::certificate);
        // Type, length, list length, then the first certificate's length.
        return m.size() > 10 ? m.substr(10) : std::string();
    }
};

TEST_F(CertificateDecisions, TheStoreAcceptsItsOwnChainsAndTheVerifierHearsTheAppeal)
{
    const struct
    {
        const char* what;
        // Null means that the communicator has no store.
        const std::string* trusted_root;
        // nullopt means that no verifier is installed, which differs from a verifier that says no:
        // the expected call count is then 0 and not 1.
        std::optional<bool> verdict;
        bool accepted;
        int verifier_asked;
    } cases[] = {
        {"trusted by the store", &pki::get().root, false, true, 0},
        {"refused by the store, accepted on appeal", &pki::get().other_root, true, true, 1},
        {"refused by both", &pki::get().other_root, false, false, 1},
        {"refused by the store, no verifier", &pki::get().other_root, std::nullopt, false, 0},
        {"no store: the verifier alone", nullptr, true, true, 1},
        {"no store, a verifier that refuses", nullptr, false, false, 1},
    };
    for (const auto& c : cases) {
        restart();
        verifier_asked = 0;
        // restart() renews only the server; the communicator keeps its callbacks, so the verifier
        // of the previous row has to be removed.
        comm.certificate_verifier = {};
        if (c.verdict)
            verifier(*c.verdict);
        // A null store takes away the one the previous row set. Take the second row: the store
        // trusts `other`, the leaf is signed by `root`, so the store refuses, the verifier is
        // asked once, says true, and the socket connects.
        comm.set_certificate_store(c.trusted_root ? qor::test::store_trusting(*c.trusted_root) : nullptr);
        handshake();
        EXPECT_EQ(accepted(), c.accepted) << c.what;
        // Checked besides accepted(), since a handshake that merely stalled would also be "not
        // accepted".
        EXPECT_EQ(refused(), !c.accepted) << c.what;
        EXPECT_EQ(verifier_asked, c.verifier_asked) << c.what;
        EXPECT_EQ(tls->state(), c.accepted ? socket::connected : socket::error) << c.what;
        if (!c.accepted) {
            const std::vector<std::string> errors = qor::test::error_texts(*tls);
            ASSERT_FALSE(errors.empty());
            // rfind from position 0 is a prefix test: the kind of error is fixed, the text after
            // it is free.
            EXPECT_EQ(errors.front().rfind("QOR-SOCKET Bad Server Certificate", 0), 0u) << errors.front();
        }
    }
}

TEST_F(CertificateDecisions, WithNeitherStoreNorVerifierEveryChainIsRefusedWithAWarning)
{
    // Created before the handshake, since the warning is logged while it runs. The fixture's
    // communicator starts with neither store nor verifier, so nothing has to be cleared.
    qor_test::incident_recorder recorder;
    handshake();
    EXPECT_TRUE(refused());
    int warnings = 0;
    for (const qor_test::logged_entry& e : recorder.entries())
        if (e.message == "qor::network::communicator2::verify_certificate\n"
                         "No certificate store and no verifier: the chain is refused.") {
            ++warnings;
            EXPECT_EQ(e.level, qor::incident::level::warning);
        }
    // The scan above counts and does not stop at the first match, so a warning logged twice for
    // one handshake would fail here.
    EXPECT_EQ(warnings, 1);
}

TEST_F(CertificateDecisions, WithoutAPeerTheStoreCheckFailsAndTheVerifierIsStillAsked)
{
    comm.set_certificate_store(qor::test::store_trusting(pki::get().root));
    const qor::array<unsigned char>& leaf = pki::get().leaf_der;
    communicator2::certificate_chain chain;
    chain.push_back(qor::array_const_ptr<unsigned char>(leaf));
    EXPECT_TRUE(comm.verify_certificate(address::parse("sip.example.com:5061"), chain));
    // The same chain and the same store as the line above. Only the peer is missing, so the
    // refusal comes from having no host to hold against the certificate's name.
    EXPECT_FALSE(comm.verify_certificate({}, chain));
    EXPECT_FALSE(comm.verify_certificate(address::parse("sip.example.com:5061"), {})) << "an empty chain";
    int asked = 0;
    // Installed only now, so that the three checks above show the store's judgement alone.
    comm.certificate_verifier =
        communicator2::verifier_callback([&](const address& peer, const communicator2::certificate_chain&) {
            ++asked;
            EXPECT_TRUE(peer.host.empty() && peer.ipv4 == 0 && peer.port == 0) << "no peer";
            return true;
        });
    // The same call that was refused above now succeeds, which shows that a failed store check
    // goes on to the verifier even when there is no peer to name.
    EXPECT_TRUE(comm.verify_certificate({}, chain));
    EXPECT_EQ(asked, 1);
}

TEST_F(CertificateDecisions, TheSocketsClientCertificateWinsAndNoneIsOfferedUnaskedOrAfterARefusal)
{
    const std::string a = first_certificate(pki::get().client_a);
    const std::string b = first_certificate(pki::get().client_b);
    // If this were empty, the row expecting client_a would also pass when nothing was presented.
    ASSERT_FALSE(a.empty());
    const struct
    {
        const char* what;
        bool requested;
        bool verdict;
        bool own;
        bool has_provider;
        // The two sources hold different certificates, client_a for the socket and client_b for
        // the provider, so the DER presented tells which one was used.
        std::string presented;
        int provider_asked;
    } cases[] = {
        {"the socket's own wins", true, true, true, true, a, 0},
        {"the provider without one", true, true, false, true, b, 1},
        {"neither", true, true, false, false, "", 0},
        {"unasked", false, true, true, true, "", 0},
        {"after a refusal", true, false, true, true, "", 0},
        {"after a refusal, from the provider", true, false, false, true, "", 0},
    };
    for (const auto& c : cases) {
        restart();
        request_certificate = c.requested;
        provider_asked = 0;
        // No store is set in this test, so the verifier's verdict alone settles the server's
        // certificate.
        verifier(c.verdict);
        comm.client_certificate_provider = {};
        if (c.has_provider)
            provider(pki::get().client_b);
        handshake(c.own ? pem_of(pki::get().client_a) : nullptr);
        EXPECT_EQ(accepted(), c.verdict) << c.what;
        EXPECT_EQ(presented(), c.presented) << c.what;
        // Zero in the refused and unrequested rows shows that the provider is not even consulted
        // there, beyond its certificate not being sent.
        EXPECT_EQ(provider_asked, c.provider_asked) << c.what;
    }
}

TEST_F(CertificateDecisions, TheHandlerDecidesFirstAndTheHandshakeWaitsForIt)
{
    // Set to refuse, so that a handshake accepted below cannot owe its answer to the verifier.
    verifier(false);
    std::vector<certificate_async_operation> held;
    comm.certificate_handler = communicator2::handler_callback([&](certificate_async_operation operation) {
        EXPECT_EQ(operation->certificates->size(), 1);
        ASSERT_TRUE(operation->peer_address);
        EXPECT_EQ(qor_test::std_text(operation->peer_address->host), "sip.example.com");
        // Moving the operation out of the callback keeps the question open; one destroyed
        // unanswered counts as a refusal.
        held.push_back(std::move(operation));
    });
    handshake();
    ASSERT_EQ(held.size(), 1u);
    // Neither a yes nor a no has reached the server, although handshake() has pumped the
    // dispatcher.
    EXPECT_FALSE(continued() || bad_certificate_sent()) << "the handshake waits";
    EXPECT_EQ(tls->state(), socket::connecting);
    // Accepts the server and supplies no client certificate. The operation is spent by this and
    // tests false afterwards.
    held[0].complete(true, {});
    EXPECT_FALSE(held[0]);
    EXPECT_EQ(tls->client().current_state(), qor::protocol::tls::client::state::received_server_hello_done)
        << "the answer is posted, not called";
    // Runs the posted answer. Without it settle() would find the client still at ServerHelloDone
    // and return at once.
    qor::test::run_ready();
    settle();
    EXPECT_TRUE(accepted());
    EXPECT_EQ(verifier_asked, 0);
    EXPECT_EQ(tls->state(), socket::connected);

    // A handler that lets the operation go refuses at once.
    restart();
    // The operation is a by-value parameter, so it is destroyed unanswered as the lambda returns.
    comm.certificate_handler = communicator2::handler_callback([](certificate_async_operation) {});
    handshake();
    EXPECT_TRUE(refused());
    EXPECT_EQ(tls->state(), socket::error);
}

TEST_F(CertificateDecisions, ACompletionAfterTheSocketIsGoneDoesNothing)
{
    // Optional because the operation arrives inside the callback and has to outlive both the
    // callback and the socket.
    std::optional<certificate_async_operation> held;
    comm.certificate_handler = communicator2::handler_callback(
        [&](certificate_async_operation operation) { held.emplace(std::move(operation)); });
    handshake();
    ASSERT_TRUE(held && *held);
    // Non-null while a socket waits for the answer. The test first makes sure of that, so that
    // null after the reset means something.
    ASSERT_NE((*held)->waiting, nullptr);
    tls.reset();
    EXPECT_EQ((*held)->waiting, nullptr) << "the socket stopped waiting";
    held->complete(true, pem_of(pki::get().client_a));
    qor::test::run_ready();
    // Both look only at the server's records, so they may be called with the socket gone;
    // to_server() may not.
    EXPECT_FALSE(continued() || bad_certificate_sent());
}
TEST(PrivateCertificate, LoadsTheChainAndAMatchingKeyOfEitherKind)
{
    const std::map<std::string, std::string>& f = pki::get().files;
    const struct
    {
        const char* what;
        // The EC PRIVATE KEY row puts the key before the certificate, so the order of the two
        // blocks must not matter.
        std::string text;
        bool usable;
    } cases[] = {
        {"RSA in PKCS #8", f.at("client_a.crt") + f.at("client_a.key"), true},
        {"RSA PRIVATE KEY", f.at("client_a.crt") + f.at("client_a_rsa.key"), true},
        {"EC in PKCS #8", f.at("client_ec.crt") + f.at("client_ec.key"), true},
        {"EC PRIVATE KEY", f.at("client_ec_sec1.key") + f.at("client_ec.crt"), true},
        {"a key of another certificate", f.at("client_a.crt") + f.at("client_b.key"), false},
        {"a key of another kind", f.at("client_a.crt") + f.at("client_ec.key"), false},
        {"no key", f.at("client_a.crt"), false},
        {"no certificate", f.at("client_a.key"), false},
    };
    for (const auto& c : cases) {
        const shared_ptr<qor::protocol::tls::private_certificate> holder =
            qor::make_shared<qor::protocol::tls::private_certificate>();
        EXPECT_EQ(holder->from_pem(pem_of(c.text)), c.usable) << c.what;
        // A false return and an unusable holder have to agree; the failing rows cover a mismatched
        // key, a key of another algorithm and a missing half.
        EXPECT_EQ(holder->is_usable(), c.usable) << c.what;
        EXPECT_EQ(holder->chain.empty(), !c.usable) << c.what << ": an unusable load leaves nothing";
    }
    qor::protocol::tls::private_certificate chained;
    // The text is certificate, key, second certificate, so the chain must be collected past the
    // key. The key belongs to the first certificate, the one that has to match for the holder to
    // be usable.
    ASSERT_TRUE(chained.from_pem(pem_of(pki::get().client_a + f.at("client_ec.crt"))));
    ASSERT_EQ(chained.chain.size(), 2) << "every certificate block, in order";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(chained.chain[1].data()), size_t(chained.chain[1].size())),
              first_certificate(f.at("client_ec.crt")));
    EXPECT_TRUE(chained.is_usable());
}

TEST(PrivateCertificate, FreedBlocksHoldNoCertificateOrKeyBytes)
{
    // What follows relies on the test's hooks into the allocator to see memory after it is freed.
    REQUIRE_ALLOCATION_HOOKS();
    namespace allocations = qor::test::allocations;
    const std::map<std::string, std::string>& f = pki::get().files;
    for (const char* key : {"client_a.key", "client_ec.key"}) {
        const std::string certificate = key == std::string("client_a.key") ? "client_a.crt" : "client_ec.crt";
        // The certificate is put first, so blocks[0] is the certificate and blocks[1] the key in
        // the watches below.
        shared_ptr<const pem::binary_data> text = pem_of(f.at(certificate) + f.at(key));
        shared_ptr<qor::protocol::tls::private_certificate> holder =
            qor::make_shared<qor::protocol::tls::private_certificate>();
        ASSERT_TRUE(holder->from_pem(text));
        // The watches are placed while the buffers are alive: the chain's own array, the
        // certificate in it, and the two decoded PEM blocks.
        std::vector<int> watched = {allocations::watch(holder->chain), allocations::watch(holder->chain[0]),
                                    allocations::watch(text->blocks[0].data), allocations::watch(text->blocks[1].data)};
        // Both owners are released before the outcomes are read, since a buffer still in use has
        // not been wiped or freed yet.
        holder.reset();
        text.reset();
        for (size_t i = 0; i < watched.size(); ++i)
            EXPECT_EQ(allocations::outcome(watched[i]), allocations::freed_wiped) << key << " block " << i;
        // Ends this round's watches before the next key allocates anew.
        allocations::stop_watching();
    }
}
} // namespace
