// The TLS socket of the communicator over real TCP against openssl s_server on 127.0.0.1: every default
// suite, the older versions, the curves, client certificates, and the refusals with their alerts. Suites that
// the installed OpenSSL is built without meet gnutls-serv instead.
#include "crypto/qor_pem.h"
#include "net/qor_net_communicator2.h"
#include "qor_test_child.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_netns.h"
#include "qor_test_nginx.h"
#include "qor_test_openssl.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"
#include "qor_test_tls.h"
#include "qor_test_tls_server.h"
#include "tls/qor_net_tls_socket_impl2.h"
#include "tls/qor_protocol_tls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace tls = qor::protocol::tls;
using qor::shared_ptr;
using qor::network::communicator2;
using qor::network::socket;
using qor::network::stream_socket_options;
using qor::network::tls_settings;
namespace pem = qor::public_key_cryptography::pem;

// The settings with only the named suites and curves enabled, in the versions given.
tls_settings only(const std::vector<std::string>& suites, const std::vector<std::string>& curves = {},
                  qor::network::tls_version min = {3, 3}, qor::network::tls_version max = {3, 3})
{
    // Versions are written as in the protocol: {3, 1} is TLS 1.0 and {3, 3} is TLS 1.2, so without
    // version arguments only TLS 1.2 is offered.
    tls_settings s;
    s.min_version = min;
    s.max_version = max;
    const auto pick = [](qor::array<tls_settings::entry>& entries, const std::vector<std::string>& names) {
        // An empty list leaves the default flags alone. That is why only({name}) narrows the
        // suites and keeps the usual curves.
        if (names.empty())
            return;
        for (tls_settings::entry& e : entries) {
            const std::string name = qor_test::std_text(e.name);
            // Each entry is set on or off, so a suite that is off by default is enabled by naming
            // it. A name the table lacks matches nothing; if it is the only one, all entries end
            // up off.
            e.second_flag = std::find(names.begin(), names.end(), name) != names.end() ? 1 : 0;
        }
    };
    pick(s.cipher_suites, suites);
    pick(s.named_curves, curves);
    return s;
}

// The text may hold several PEM blocks: the client certificate test passes a certificate and its
// key joined in one string.
shared_ptr<const pem::binary_data> pem_of(const std::string& text)
{
    shared_ptr<pem::binary_data> data = qor::make_shared<pem::binary_data>();
    data->read(qor::array_const_ref<char>(text.data(), int32_t(text.size())));
    return data;
}

// The line feed is needed: exchange_over reads until one arrives, and s_server -rev reverses line
// by line.
const std::string sent_line = "interop line\n";

// What one exchange left behind, copied out before its socket is closed.
struct run_result
{
    socket::socket_state end = socket::invalid;
    std::string echoed;
    std::vector<std::string> errors;
};

// openssl s_server with the certificates the test makes: an RSA one, and an ECDSA one beside it that the
// server picks for the ECDSA suites. It prints the port it took and ends when its input does.
struct server_under_test
{
    // `names`, when given, is both certificates' subjectAltName.
    explicit server_under_test(const std::vector<std::string>& options, const std::string& rsa_key = "rsa:2048",
                               const std::string& ec_curve = "prime256v1", const std::string& names = {})
        : made(make(rsa_key, ec_curve, names)), server([&] {
              qor::test::peer::settings s;
              // s_server stops when its standard input ends, so a sleep of a day (86400 seconds)
              // holds the pipe open. The last "sh" becomes $0 of the script, which leaves "$@" as
              // exactly the server's command.
              s.launcher = {"sh", "-c", "sleep 86400 | \"$@\"", "sh"};
              // Port 0 lets the system pick a free port; printed_port below finds the number in
              // the server's ACCEPT line. Both certificates are given so that the suite decides
              // which one is presented.
              s.command = {"openssl", "s_server",      "-accept", "127.0.0.1:0",       "-cert", path("cert.pem"),
                           "-key",    path("key.pem"), "-dcert",  path("ec_cert.pem"), "-dkey", path("ec_key.pem")};
              s.command.insert(s.command.end(), options.begin(), options.end());
              s.package = "openssl";
              s.printed_port = "^ACCEPT 127\\.0\\.0\\.1:([0-9]+)";
              s.ready = qor::test::peer::at_once();
              return s;
          }())
    {
    }
    std::string path(const std::string& name) const { return folder.path(name); }
    uint16_t port() const { return server.port(); }

    bool make(const std::string& rsa_key, const std::string& ec_curve, const std::string& names)
    {
        const std::string alternative = names.empty() ? std::string() : " -addext subjectAltName=" + names;
        // With set -e the first failing command ends the script with a nonzero status, so `made`
        // is true only if both certificates were created. -nodes leaves the keys without a
        // passphrase, so nothing waits for input.
        const std::string script = "set -e; cd '" + folder.root().string() + "'; openssl req -x509 -newkey " + rsa_key +
                                   " -nodes -keyout key.pem -out cert.pem -subj /CN=localhost -days 2" + alternative +
                                   " 2>/dev/null;"
                                   " openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:" +
                                   ec_curve +
                                   " -nodes -keyout ec_key.pem -out ec_cert.pem -subj /CN=localhost -days 2" +
                                   alternative + " 2>/dev/null";
        return qor::test::run_program({"sh", "-c", script}) == 0;
    }

    // The order matters, as members are built in it: make() writes into `folder`, and `server` is
    // given the paths of those files. On destruction the server goes first, while its folder still
    // exists.
    qor::test::temp_folder folder;
    bool made;
    qor::test::peer server;
};

// Connects with the settings, sends a line and takes what comes back until a whole line is there.
run_result exchange_over(communicator2& comm, const qor::network::address& remote, const tls_settings& settings,
                         shared_ptr<const pem::binary_data> own = {})
{
    stream_socket_options o;
    o.kind = qor::network::stream_protocol::tls;
    o.tls = qor::make_shared<tls_settings>(settings);
    o.client_certificate = std::move(own);
    const int32_t id = comm.create_socket(o);
    run_result r;
    // The callback only says that connecting is over; the socket's state tells how it went. The
    // wait below also ends on the error state, so a refused handshake does not depend on the
    // callback being called.
    bool done = false;
    EXPECT_TRUE(comm.connect(id, remote, socket::notify_callback([&](int32_t) { done = true; })));
    qor::test::pump_until([&] { return done || comm.socket_state(id) == socket::error; });
    if (comm.socket_state(id) == socket::connected) {
        // The line must be accepted whole, as there is no loop here to send a remainder.
        EXPECT_EQ(comm.write(id, qor::test::bytes_of(sent_line)), int32_t(sent_line.size()));
        qor::test::pump_until([&] {
            unsigned char buffer[256];
            // A positive count is kept, as the line may come in several pieces. Otherwise a new
            // read notification is asked for; its callback can stay empty because this predicate
            // does the reading itself when it runs again.
            const int32_t n = comm.read(id, buffer);
            if (n > 0)
                r.echoed.append(reinterpret_cast<const char*>(buffer), size_t(n));
            else
                comm.notify_can_read(id, socket::notify_callback([](int32_t) {}));
            // Losing the connection ends the wait too, and `echoed` then holds whatever came
            // before.
            return r.echoed.find('\n') != std::string::npos || comm.socket_state(id) != socket::connected;
        });
    }
    // State and errors are read before close_socket, after which the id no longer stands for this
    // socket.
    r.end = comm.socket_state(id);
    qor::error_stack errors;
    r.errors = qor::test::error_texts(comm.append_socket_errors(id, errors));
    comm.close_socket(id);
    // `done` is a local that the connect callback holds by reference, so remaining work is run
    // before this function returns.
    qor::test::run_ready();
    return r;
}

// A communicator whose verifier trusts every chain unless told otherwise.
struct trusting_communicator
{
    trusting_communicator()
    {
        // The callback keeps `this`, so the object has to stay where it was built. `trust` is read
        // at each call and not captured by value, which lets a test change it after construction,
        // as long as it does so before connecting.
        comm.certificate_verifier = communicator2::verifier_callback(
            [this](const qor::network::address&, const communicator2::certificate_chain& chain) {
                EXPECT_GE(chain.size(), 1);
                return trust;
            });
    }
    // A destructor's body runs before its members go, so work still queued meets a live
    // communicator.
    ~trusting_communicator() { qor::test::run_ready(); }

    // Declared before `comm`, whose initializer uses it.
    shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    communicator2 comm{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()}, dispatcher};
    bool trust = true;
};

// Inherits the communicator, so each test starts with a new one, with `trust` set to true, and
// reaches `comm` and `trust` directly.
struct TlsInteropPeers : ::testing::Test, trusting_communicator
{
    run_result exchange(uint16_t port, const tls_settings& settings, shared_ptr<const pem::binary_data> own = {})
    {
        return exchange_over(comm, qor::test::loopback(port), settings, std::move(own));
    }
    // For a remote that carries a name of its own; the overload above goes to the bare loopback
    // address.
    run_result exchange(const qor::network::address& remote, const tls_settings& settings)
    {
        return exchange_over(comm, remote, settings);
    }
};

// A macro because ASSERT_TRUE returns from the function it stands in: inside a helper function it
// would leave only the helper, and the test would go on without a server. The certificates are
// checked before the start because the server's command names their files.
#define QOR_START_OPENSSL(server)                                                                                      \
    do {                                                                                                               \
        QOR_REQUIRE_PEER_PROGRAM((server).server);                                                                     \
        ASSERT_TRUE((server).made);                                                                                    \
        ASSERT_TRUE((server).server.start());                                                                          \
    } while (0)

// rfind with position 0 can match only at the start, so this is a prefix test: details may follow
// the given text, but the same words further inside an error do not count.
bool has_error(const run_result& r, const std::string& text)
{
    for (const std::string& e : r.errors)
        if (e.rfind(text, 0) == 0)
            return true;
    return false;
}

// What s_server -rev makes of sent_line: the characters before the line feed are reversed and the
// line feed stays last.
const std::string reversed_line = "enil poretni\n";

// The standard names of the suites the installed OpenSSL offers at all. A build may leave some out (finite-field
// Diffie-Hellman, say): the interop cases try those against gnutls-serv, and only finite-field ones may be missing.
const std::set<std::string>& openssl_suites()
{
    // A static filled by a lambda, so openssl runs once in the process and later calls share the
    // set.
    static const std::set<std::string> names = [] {
        std::set<std::string> out;
        qor::test::temp_folder folder;
        // -stdname puts the standard name first on each line, which is why only the first word is
        // kept. The cipher string asks for everything, including what the default list and the
        // stricter security levels leave out. Should the command print nothing, the set stays
        // empty and openssl_offers fails for each suite outside TLS_DHE_.
        const qor::test::child_result listed =
            qor::test::run_child({"openssl", "ciphers", "-stdname", "ALL:COMPLEMENTOFALL:@SECLEVEL=0"}, folder);
        std::istringstream lines(listed.output);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string name;
            if (words >> name)
                out.insert(name);
        }
        return out;
    }();
    return names;
}

// Whether OpenSSL serves the suite here; one it lacks must be a finite-field one, which gnutls-serv covers.
bool openssl_offers(const std::string& suite)
{
    if (openssl_suites().contains(suite))
        return true;
    // A failed EXPECT does not leave the function, so the caller still gets false, skips this
    // suite and goes on with the others.
    EXPECT_TRUE(suite.starts_with("TLS_DHE_")) << suite << " is missing from the installed OpenSSL";
    return false;
}

// Sends the request over a new TLS socket to the port, runs `before_reading` and reads until the socket
// leaves Connected; the caller looks at the socket's end and closes it.
::testing::AssertionResult request_to_the_end(communicator2& comm, uint16_t port, const std::string& request,
                                              int32_t& id, std::string& response,
                                              const std::function<void()>& before_reading = {})
{
    stream_socket_options o;
    o.kind = qor::network::stream_protocol::tls;
    // The id goes to the caller's variable before anything can fail, so it is set on each return
    // path.
    id = comm.create_socket(o);
    bool done = false;
    // Three conditions in order: the connect was started, its callback came in time, and the state
    // it left is Connected, since the callback also sets `done` when the handshake failed.
    if (!comm.connect(id, qor::test::loopback(port), socket::notify_callback([&](int32_t) { done = true; })) ||
        !qor::test::pump_until([&] { return done; }) || comm.socket_state(id) != socket::connected)
        return ::testing::AssertionFailure() << "not connected";
    if (comm.write(id, qor::test::bytes_of(request)) != int32_t(request.size()))
        return ::testing::AssertionFailure() << "the request did not go out at once";
    // At this point the request is out and nothing has been read, so a test can let the answer and
    // the end of the connection pile up first.
    if (before_reading)
        before_reading();
    const bool ended = qor::test::pump_until([&] {
        unsigned char buffer[4096];
        // Reads until nothing is left before looking at the state. The wait stops as soon as the
        // socket is no longer Connected, so bytes that arrived together with the end have to be
        // taken in this same pass.
        for (int32_t n; (n = comm.read(id, buffer)) > 0;)
            response.append(reinterpret_cast<const char*>(buffer), size_t(n));
        if (comm.socket_state(id) == socket::connected)
            comm.notify_can_read(id, socket::notify_callback([](int32_t) {}));
        return comm.socket_state(id) != socket::connected;
    });
    // << binds tighter than ?:, so the text is attached to the failure alone.
    return ended ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "still connected";
}

TEST_F(TlsInteropPeers, EveryDefaultSuiteAtTls12)
{
    server_under_test server({"-rev"});
    QOR_START_OPENSSL(server);
    const tls_settings defaults;
    int tried = 0;
    for (const tls_settings::entry& e : defaults.cipher_suites) {
        // second_flag is the switch that only() sets; 0 means the suite is not offered by default.
        if (e.second_flag == 0)
            continue;
        // Counted ahead of the OpenSSL check, so the total below covers the default suites that
        // are skipped here too.
        ++tried;
        const std::string name = qor_test::std_text(e.name);
        if (!openssl_offers(name))
            continue;
        // Offering a single suite leaves the server no other choice, so a connected socket proves
        // that this one works.
        const run_result r = exchange(server.port(), only({name}));
        EXPECT_EQ(r.end, socket::connected) << name << ": " << testing::PrintToString(r.errors);
        EXPECT_EQ(r.echoed, reversed_line) << name;
    }
    // Without this count the test would also pass if the defaults lost entries or had none
    // enabled.
    EXPECT_EQ(tried, 24);
}

TEST_F(TlsInteropPeers, TheCbcShaSuitesAtTls10AndTls11)
{
    // Security level 0 lets OpenSSL use what its stricter levels turn down, among it the SHA-1
    // signatures that TLS 1.0 and 1.1 rely on.
    server_under_test server({"-rev", "-cipher", "ALL:@SECLEVEL=0"});
    QOR_START_OPENSSL(server);
    for (const qor::network::tls_version version : {qor::network::tls_version{3, 1}, qor::network::tls_version{3, 2}})
        for (const char* name : {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA",
                                 "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA",
                                 "TLS_DHE_RSA_WITH_AES_256_CBC_SHA", "TLS_DHE_RSA_WITH_AES_128_CBC_SHA",
                                 "TLS_RSA_WITH_AES_256_CBC_SHA", "TLS_RSA_WITH_AES_128_CBC_SHA"}) {
            if (!openssl_offers(name))
                continue;
            // Minimum and maximum are the same version, so the handshake cannot settle on another
            // one.
            const run_result r = exchange(server.port(), only({name}, {}, version, version));
            EXPECT_EQ(r.end, socket::connected)
                << name << " 3." << int(version.minor) << ": " << testing::PrintToString(r.errors);
            EXPECT_EQ(r.echoed, reversed_line) << name;
        }
}

TEST_F(TlsInteropPeers, EveryCurveTheServerOffers)
{
    const struct
    {
        // The name in tls_settings, beside the one that -groups takes. The first four differ, as
        // in secp256r1 and P-256; the brainpool names are the same on both sides.
        const char* ours;
        const char* theirs;
    } curves[] = {{"secp256r1", "P-256"},
                  {"secp384r1", "P-384"},
                  {"secp521r1", "P-521"},
                  {"secp224r1", "P-224"},
                  {"brainpoolP256r1", "brainpoolP256r1"},
                  {"brainpoolP384r1", "brainpoolP384r1"},
                  {"brainpoolP512r1", "brainpoolP512r1"}};
    for (const auto& c : curves) {
        // The groups are fixed when the server starts, hence a new server for each curve. Both
        // sides know just this curve, so the ECDHE exchange must have used it. The suite is an RSA
        // one, which keeps the prime256v1 key of the ECDSA certificate out of the handshake.
        server_under_test server({"-rev", "-groups", c.theirs});
        QOR_START_OPENSSL(server);
        const run_result r = exchange(server.port(), only({"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"}, {c.ours}));
        EXPECT_EQ(r.end, socket::connected) << c.ours << ": " << testing::PrintToString(r.errors);
        EXPECT_EQ(r.echoed, reversed_line) << c.ours;
    }
}

TEST_F(TlsInteropPeers, ClientCertificatesOfBothKindsWhenTheServerRequiresOne)
{
    // With a capital V a client certificate is mandatory, while -verify would only ask for one.
    // The client certificates below are self-signed; s_server goes on after such a verification
    // error unless told to stop.
    server_under_test server({"-rev", "-Verify", "1", "-cipher", "ALL:@SECLEVEL=0"});
    QOR_START_OPENSSL(server);
    const std::string script =
        "set -e; cd '" + server.folder.root().string() +
        "'; openssl req -x509 -newkey rsa:2048 -nodes -keyout c_rsa.key -out c_rsa.crt -subj /CN=client -days 2"
        " 2>/dev/null; openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout c_ec.key"
        " -out c_ec.crt -subj /CN=client -days 2 2>/dev/null";
    ASSERT_EQ(qor::test::run_program({"sh", "-c", script}), 0);
    for (const char* kind : {"c_rsa", "c_ec"})
        for (const qor::network::tls_version version :
             {qor::network::tls_version{3, 2}, qor::network::tls_version{3, 3}}) {
            // Certificate first, then its key, joined into one text for pem_of.
            const std::string own =
                server.folder.read(std::string(kind) + ".crt") + server.folder.read(std::string(kind) + ".key");
            // Both versions are tried because the client signs differently: TLS 1.2 names the
            // signature's hash in the message, TLS 1.1 has it fixed by the kind of key.
            tls_settings settings;
            settings.min_version = version;
            settings.max_version = version;
            const run_result r = exchange(server.port(), settings, pem_of(own));
            EXPECT_EQ(r.end, socket::connected)
                << kind << " 3." << int(version.minor) << ": " << testing::PrintToString(r.errors);
            EXPECT_EQ(r.echoed, reversed_line) << kind;
        }
    // Without one the server refuses the handshake.
    const run_result r = exchange(server.port(), tls_settings());
    // The same default settings connected above with a certificate, so its absence is what makes
    // the difference.
    EXPECT_EQ(r.end, socket::error);
}

TEST_F(TlsInteropPeers, ARefusedChainReachesTheServerAsBadCertificate)
{
    server_under_test server({"-rev"});
    QOR_START_OPENSSL(server);
    // Has to be set before the exchange, since the verifier reads it during the handshake.
    trust = false;
    const run_result r = exchange(server.port(), tls_settings());
    EXPECT_EQ(r.end, socket::error);
    EXPECT_TRUE(has_error(r, "QOR-SOCKET Bad Server Certificate")) << testing::PrintToString(r.errors);
    EXPECT_TRUE(has_error(r, "TLS-ALERT Bad Certificate (42)")) << testing::PrintToString(r.errors);
    // The alert reaches the server, and then its output, in its own time, so the output is polled
    // instead of being looked at once.
    EXPECT_TRUE(qor::test::pump_until([&] {
        return server.server.output().find("bad certificate") != std::string::npos;
    })) << server.server.output();
}

// The store alone judges the chain: a name must be among the certificate's DNS names, and its address
// entries count only for a connection made to the address itself, or named by its text. The
// communicator's own hosts file sends both names to 127.0.0.1, as a spoofed answer would.
TEST(TlsServerIdentityPeers, ANameMatchesDnsNamesOnlyAndAnAddressItsAddressEntries)
{
    qor::test::temp_folder hosts;
    hosts.write("hosts", "127.0.0.1 wrong-name.invalid\n127.0.0.1 localhost\n");
    struct row
    {
        // The name to connect to. Empty means connecting to the loopback address itself, with no
        // name involved.
        const char* host;
        // Goes into address::second_text. When given, it is checked in place of the host:
        // connecting to wrong-name.invalid under the name localhost is accepted by a certificate
        // for localhost.
        const char* verification_name;
        bool accepted;
    };
    const struct
    {
        const char* names;
        std::vector<row> rows;
    } certificates[] = {
        {"DNS:localhost,IP:127.0.0.1",
         {{"wrong-name.invalid", "", false},
          {"", "wrong-name.invalid", false},
          {"", "", true},
          {"", "127.0.0.1", true},
          {"localhost", "", true},
          {"wrong-name.invalid", "localhost", true}}},
        {"DNS:wrong-name.invalid",
         {{"wrong-name.invalid", "", true}, {"", "", false}, {"", "127.0.0.1", false}, {"localhost", "", false}}},
    };
    // The RSA certificate and the ECDSA one, each with the names.
    const struct
    {
        // The suite decides which certificate the server presents and the file which one the store
        // trusts, so the two in a row must belong together.
        const char* suite;
        const char* file;
    } keys[] = {{"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "cert.pem"},
                {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ec_cert.pem"}};
    for (const auto& c : certificates) {
        server_under_test server({"-rev"}, "rsa:2048", "prime256v1", c.names);
        QOR_START_OPENSSL(server);
        for (const auto& k : keys) {
            for (const row& r : c.rows) {
                SCOPED_TRACE(std::string(c.names) + " " + k.suite + " for '" + r.host + "' named '" +
                             r.verification_name + "'");
                // A new communicator for each row, so nothing learnt in one connection helps the
                // next. It gets no verifier callback, unlike trusting_communicator, which leaves
                // the decision to the store.
                shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
                communicator2 comm{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()}, dispatcher};
                comm.load_hosts_file(qor::string(hosts.path("hosts").c_str()));
                comm.set_certificate_store(qor::test::store_trusting(server.folder.read(k.file)));
                qor::network::address remote = qor::test::loopback(server.port());
                if (*r.host != 0) {
                    // Starts from an empty address, so that the loopback address set above is
                    // dropped and the host has to be looked up in the hosts file.
                    remote = qor::network::address();
                    remote.host = r.host;
                    remote.port = server.port();
                }
                remote.second_text = r.verification_name;
                const run_result result = exchange_over(comm, remote, only({k.suite}));
                EXPECT_EQ(result.end, r.accepted ? socket::connected : socket::error)
                    << testing::PrintToString(result.errors);
                // A refused row must have got nothing back: the line is sent only once the socket
                // is connected.
                EXPECT_EQ(result.echoed, r.accepted ? reversed_line : std::string());
                if (!r.accepted) {
                    EXPECT_TRUE(has_error(result, "QOR-SOCKET Bad Server Certificate"))
                        << testing::PrintToString(result.errors);
                }
                // Runs what is still queued while this row's communicator exists; both objects go
                // at the end of the loop body.
                qor::test::run_ready();
            }
        }
    }
}

TEST_F(TlsInteropPeers, WeakServerKeysAndNoCommonSuiteAreRefusedWithTheirAlerts)
{
    {
        // A 1024-bit key is too weak for OpenSSL's higher security levels, so the server needs
        // level 0 even to use it.
        server_under_test server({"-rev", "-cipher", "ALL:@SECLEVEL=0"}, "rsa:1024");
        QOR_START_OPENSSL(server);
        // A plain RSA suite, where the secret is encrypted to the certificate's key, so the size
        // of that key is what counts. 1024 is below the 2048 set next, and the client itself
        // refuses.
        tls_settings settings = only({"TLS_RSA_WITH_AES_128_CBC_SHA"});
        settings.min_rsa_modulus_bits = 2048;
        const run_result r = exchange(server.port(), settings);
        EXPECT_EQ(r.end, socket::error);
        EXPECT_TRUE(has_error(r, "QOR-SOCKET Cannot Connect")) << testing::PrintToString(r.errors);
        EXPECT_TRUE(has_error(r, "TLS-ALERT Insufficient Security (71)")) << testing::PrintToString(r.errors);
    }
    // Skipped where OpenSSL has no finite-field suites; TheFiniteFieldSuites makes the same check
    // against gnutls-serv.
    if (openssl_offers("TLS_DHE_RSA_WITH_AES_128_GCM_SHA256")) {
        qor::test::temp_folder params;
        ASSERT_EQ(qor::test::run_program({"openssl", "dhparam", "-out", params.path("dh.pem"), "1024"}, params / "out",
                                         params / "err"),
                  0);
        // The RSA key here has its default 2048 bits, so the 1024-bit group is the one thing below
        // the limits.
        server_under_test server({"-rev", "-cipher", "ALL:@SECLEVEL=0", "-dhparam", params.path("dh.pem")});
        QOR_START_OPENSSL(server);
        tls_settings settings = only({"TLS_DHE_RSA_WITH_AES_128_GCM_SHA256"});
        settings.min_dh_modulus_bits = 2048;
        const run_result r = exchange(server.port(), settings);
        EXPECT_EQ(r.end, socket::error);
        EXPECT_TRUE(has_error(r, "TLS-ALERT Insufficient Security (71)")) << testing::PrintToString(r.errors);
    }
    {
        // AES128-SHA is OpenSSL's name for TLS_RSA_WITH_AES_128_CBC_SHA, which the client does not
        // offer. Here the server refuses and sends the alert, while in the two cases above the
        // client does.
        server_under_test server({"-rev", "-cipher", "AES128-SHA"});
        QOR_START_OPENSSL(server);
        const run_result r = exchange(server.port(), only({"TLS_RSA_WITH_AES_256_GCM_SHA384"}));
        EXPECT_EQ(r.end, socket::error);
        EXPECT_TRUE(has_error(r, "TLS-ALERT Handshake Failure (40)")) << testing::PrintToString(r.errors);
    }
}

TEST_F(TlsInteropPeers, TheTraceShowsTheRenegotiationValueAndAServerNameOnlyForANamedHost)
{
    // -trace makes the server print the handshake messages it receives, so the searches below look
    // at what the client really sent.
    for (const bool named : {false, true}) {
        server_under_test server({"-rev", "-trace"});
        QOR_START_OPENSSL(server);
        qor::network::address remote = qor::test::loopback(server.port());
        if (named)
            remote.second_text = "localhost";
        const run_result r = exchange(remote, tls_settings());
        EXPECT_EQ(r.end, socket::connected) << testing::PrintToString(r.errors);
        const std::string trace = server.server.output();
        EXPECT_NE(trace.find("TLS_EMPTY_RENEGOTIATION_INFO_SCSV"), std::string::npos) << trace;
        // Compared with `named`, so the extension must be there for localhost and must be missing
        // for the bare address: TLS does not allow an IP address as a server name.
        EXPECT_EQ(trace.find("server_name") != std::string::npos, named) << trace;
    }
}
TEST_F(TlsInteropPeers, AnHttpGetFromNginxReturnsThePage)
{
    std::string page;
    // Over 200000 bytes. A TLS record holds at most 16384, so the page needs at least 13 records
    // and many reads of the 4096-byte buffer.
    for (int i = 0; page.size() < 200000; ++i)
        page += "line " + std::to_string(i) + " of the page\n";
    qor::test::nginx_peer nginx({}, {"127.0.0.1"}, true);
    nginx.serve("file.txt", page);
    ASSERT_TRUE(nginx.made());
    QOR_START_PEER(nginx.peer());
    int32_t id = -1;
    std::string response;
    // "Connection: close" makes nginx end the connection after the answer, which is what
    // request_to_the_end waits for.
    ASSERT_TRUE(request_to_the_end(
        comm, nginx.port(), "GET /file.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", id, response));
    // Disconnected and not error: the server ended the connection in the orderly way.
    EXPECT_EQ(comm.socket_state(id), socket::disconnected);
    EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response.substr(0, 200);
    // An ASSERT, because the subtraction on the next line would wrap around if the response were
    // shorter than the page.
    ASSERT_GE(response.size(), page.size());
    EXPECT_EQ(response.substr(response.size() - page.size()), page);
    comm.close_socket(id);
}

// A TLS server in Python that answers a client's first bytes with a payload and then resets the connection
// (SO_LINGER 0, no close_notify).
const char* const resetting_server = R"(
import socket, ssl, struct, sys
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
listener = socket.create_server(('127.0.0.1', int(sys.argv[1])))
payload = b''.join(b'line %d of the answer\n' % i for i in range(int(sys.argv[4])))
while True:
    raw, _ = listener.accept()
    # Each record leaves at once: a record held back by the Nagle rule would go with the reset.
    raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        tls = context.wrap_socket(raw, server_side=True)
        tls.recv(100)
        tls.sendall(payload)
        tls.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
        tls.close()
        print('reset', flush=True)
    except (OSError, ssl.SSLError):
        raw.close()
)";

TEST_F(TlsInteropPeers, BytesSentBeforeAResetAreReadBeforeTheError)
{
    // Also passed to the script, so both sides build the same payload. It comes to 10 * 21 + 90 *
    // 22 + 900 * 23 + 500 * 24 = 34890 bytes, which takes at least 3 TLS records.
    constexpr int lines = 1500;
    std::string payload;
    for (int i = 0; i < lines; ++i)
        payload += "line " + std::to_string(i) + " of the answer\n";
    // Used only for its certificate and key files; the server that answers is the Python one
    // below.
    qor::test::openssl_server certificate({});
    ASSERT_TRUE(certificate.make_certificate());
    qor::test::peer server(
        {.command = {"python3", "-c", resetting_server, "{port}", certificate.folder.path("cert.pem"),
                     certificate.folder.path("key.pem"), std::to_string(lines)},
         .package = "python3"});
    QOR_START_PEER(server);
    int32_t id = -1;
    std::string received;
    // Nothing is read until the reset is out: the answer waits in the kernel beside it.
    ASSERT_TRUE(request_to_the_end(comm, server.port(), "GET\n", id, received, [&] {
        // An ASSERT inside a lambda leaves just the lambda, so after a failure here the reading
        // still goes on. The script prints "reset" after its close, so the reset has been sent by
        // then.
        ASSERT_TRUE(qor::test::pump_until([&] { return server.output().find("reset") != std::string::npos; }));
        // Gives the reset time to arrive behind the data.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }));
    EXPECT_EQ(comm.socket_state(id), socket::error);
    // The size is compared first for a readable message; EXPECT_TRUE on the next line avoids
    // printing two payloads of this length when they differ.
    EXPECT_EQ(received.size(), payload.size());
    EXPECT_TRUE(received == payload);
    qor::error_stack errors;
    const std::vector<std::string> texts = qor::test::error_texts(comm.append_socket_errors(id, errors));
    EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                           [](const std::string& e) { return e.starts_with("QOR-SOCKET Connection Reset"); }),
              texts.end())
        << testing::PrintToString(texts) << server.output();
    comm.close_socket(id);
}

// gnutls-serv in a namespace of its own, with a fresh RSA certificate and the priority string given; each suite's
// exchange runs in a child inside it and reports its end state, the echoed line and its errors.
struct gnutls_server
{
    explicit gnutls_server(const std::string& priority, const std::vector<std::string>& options = {})
    {
        // The program's output goes to files in the folder, and a nonzero exit leaves `made` false
        // for QOR_START_GNUTLS to report.
        made = qor::test::run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                       folder.path("key.pem"), "-out", folder.path("cert.pem"), "-subj",
                                       "/CN=localhost", "-days", "2"},
                                      folder / "req.out", folder / "req.err") == 0;
        qor::test::peer::settings s{.command = {"gnutls-serv", "--port", "{port}", "--x509certfile",
                                                folder.path("cert.pem"), "--x509keyfile", folder.path("key.pem"),
                                                "--priority", priority, "--echo"},
                                    .package = "gnutls-bin",
                                    .launcher = ns.launcher(),
                                    .ready = qor::test::peer::prints("listening on IPv4")};
        s.command.insert(s.command.end(), options.begin(), options.end());
        // Created last and held in an optional, because its settings need the launcher of `ns`,
        // the paths in `folder` and the options appended above.
        server.emplace(std::move(s));
    }
    // The probe's text for one suite at TLS 1.minor, refusing groups below dh_bits when it is given.
    std::string exchange(const std::string& suite, int minor = 2, int dh_bits = 0)
    {
        // The four words that tls_socket_exchange reads, in its order: port, suite, minor version,
        // least modulus. A dh_bits of 0 keeps the client's default limit.
        return ns.probe("tls_socket_exchange",
                        std::to_string(server->port()) + " " + suite + " " + std::to_string(minor) + " " +
                            std::to_string(dh_bits),
                        folder);
    }

    // `ns` and `folder` stand before `server`, so the server is destroyed while both still exist.
    qor_test::test_namespace ns;
    qor::test::temp_folder folder;
    bool made = false;
    std::optional<qor::test::peer> server;
};

// A macro for the same reason as QOR_START_OPENSSL. The namespace comes first because the server
// and the exchanges both run in it.
#define QOR_START_GNUTLS(g)                                                                                            \
    do {                                                                                                               \
        QOR_REQUIRE_NAMESPACE((g).ns);                                                                                 \
        ASSERT_TRUE((g).made);                                                                                         \
        QOR_START_PEER(*(g).server);                                                                                   \
    } while (0)

TEST(TlsGnutlsInteropPeers, TripleDesAndRc4)
{
    // The suites below use old ciphers and a MAC that the priority string has to add to NORMAL by
    // name.
    gnutls_server g("NORMAL:+3DES-CBC:+ARCFOUR-128:+MD5");
    QOR_START_GNUTLS(g);
    for (const char* name :
         {"TLS_RSA_WITH_3DES_EDE_CBC_SHA", "TLS_DHE_RSA_WITH_3DES_EDE_CBC_SHA", "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA",
          "TLS_RSA_WITH_RC4_128_SHA", "TLS_RSA_WITH_RC4_128_MD5", "TLS_ECDHE_RSA_WITH_RC4_128_SHA"})
        EXPECT_EQ(g.exchange(name), "Connected\n" + sent_line) << name << "\n" << g.server->output();
}

// Every finite-field Diffie-Hellman suite on by default, and the CBC ones at TLS 1.0 and 1.1, against a real peer
// whatever the installed OpenSSL is built with; then a 1024-bit group refused with its alert.
TEST(TlsGnutlsInteropPeers, TheFiniteFieldSuites)
{
    {
        gnutls_server g("NORMAL:+DHE-RSA:+SHA256:+SHA384:+AES-256-CBC:+AES-128-CBC:+VERS-TLS1.0:+VERS-TLS1.1");
        QOR_START_GNUTLS(g);
        int tried = 0;
        // The loop's reference binds to a member of the temporary, which keeps the whole temporary
        // alive until the loop ends.
        for (const tls_settings::entry& e : tls_settings().cipher_suites) {
            const std::string name = qor_test::std_text(e.name);
            if (e.second_flag == 0 || !name.starts_with("TLS_DHE_"))
                continue;
            ++tried;
            // --echo returns the line as it was sent, not reversed. The whole text is compared, so
            // one error line after the echo is enough to fail.
            EXPECT_EQ(g.exchange(name), "Connected\n" + sent_line) << name << "\n" << g.server->output();
        }
        // Guards against a loop that found nothing to try.
        EXPECT_GE(tried, 4);
        // Only CBC suites here, as the GCM ones exist from TLS 1.2 on.
        for (const int minor : {0, 1})
            for (const char* name : {"TLS_DHE_RSA_WITH_AES_256_CBC_SHA", "TLS_DHE_RSA_WITH_AES_128_CBC_SHA"})
                EXPECT_EQ(g.exchange(name, minor), "Connected\n" + sent_line) << name << " 3." << minor << "\n"
                                                                              << g.server->output();
    }
    {
        qor::test::temp_folder params;
        ASSERT_EQ(qor::test::run_program({"openssl", "dhparam", "-out", params.path("dh.pem"), "1024"}, params / "out",
                                         params / "err"),
                  0);
        gnutls_server g("NORMAL:+DHE-RSA", {"--dhparams", params.path("dh.pem")});
        QOR_START_GNUTLS(g);
        // The server's group has 1024 bits and the client is told to accept no less than 2048.
        const std::string text = g.exchange("TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", 2, 2048);
        EXPECT_NE(text.find("TLS-ALERT Insufficient Security (71)"), std::string::npos) << text << g.server->output();
    }
}
} // namespace

namespace qor::test
{
// Runs in the child that gnutls_server::exchange starts by this name, inside the namespace, where
// loopback leads to that server. The returned text is all the test gets: the state's name on the
// first line, then the echoed line if there is one, then a line for each error.
std::string tls_socket_exchange(const std::string& argument)
{
    // The port, the suite, optionally the minor version of TLS 1.x and the least DH modulus in bits.
    std::istringstream in(argument);
    std::string port, suite;
    int minor = 2;
    int32_t dh_bits = 0;
    in >> port >> suite;
    // If the argument ends after the suite, nothing is extracted: `minor` keeps its 2 and
    // `dh_bits` its 0.
    if (in >> minor)
        in >> dh_bits;
    // Trusts the server's self-signed certificate without a store.
    trusting_communicator c;
    // TLS 1.x is {3, x + 1} in the protocol: a minor of 2 gives {3, 3} and 0 gives {3, 1}.
    const qor::network::tls_version version{3, uint8_t(minor + 1)};
    tls_settings settings = only({suite}, {}, version, version);
    if (dh_bits > 0)
        settings.min_dh_modulus_bits = dh_bits;
    const run_result r = exchange_over(c.comm, loopback(uint16_t(std::stoi(port))), settings);
    std::string out = qor_test::std_text(socket::socket_state_name(r.end)) + "\n" + r.echoed;
    for (const std::string& e : r.errors)
        out += e + "\n";
    return out;
}
} // namespace qor::test
