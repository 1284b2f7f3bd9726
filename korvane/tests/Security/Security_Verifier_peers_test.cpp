// The desktop verifier on chains that openssl makes, judged beside `openssl verify` with the same roots and host name,
// and on real servers on 127.0.0.1: openssl s_server with a self-signed certificate, accepted through a stored
// exception in a new run of this program, and nginx with a root-intermediate-leaf chain whose root is in the bundle.
#include "Security/Security_Certificates_CertificateVerifier_Linux.h"

#include "PreferenceKeys_TestSettings.h"
#include "Security_TestChain.h"
#include "Security_TestFetch.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_Platform.h"
#include "core/qor_message_loop.h"
#include "crypto/qor_pem.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_nginx.h"
#include "qor_test_openssl.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using Security::Certificates::CertificateVerifier_Linux;
using Security::Certificates::VerifierBase;
using Security::test::fetched;
using Security::test::HeldChain;
using Security::test::text;

// Set by the fixture and by the probe alike, so that the child process runs under the same
// application id as the run that saved the exceptions.
constexpr char applicationId[] = "security.peers";
// Each refusal incident starts with this text, followed by a line break and a sentence that names
// the step that failed. The tests tell the steps apart by that sentence.
const std::string refusalPrefix = "Security::Certificates::CertificateVerifier_Linux::platformVerify";

// A root, an intermediate it signs and the leaves the intermediate signs (valid, for another host, expired, not yet
// valid), and a self-signed leaf; each also as DER. Run in the folder given.
constexpr char makeChains[] = R"(set -e
cd "$1"
cat > ca.cnf <<'X'
[ ca ]
default_ca = test
[ test ]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = anything
unique_subject = no
[ anything ]
commonName = supplied
[ issuer ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
[ localhost ]
basicConstraints = CA:FALSE
subjectAltName = DNS:localhost,IP:127.0.0.1
[ other ]
basicConstraints = CA:FALSE
subjectAltName = DNS:other.example
X
: > index.txt
echo 01 > serial
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -subj "/CN=Test Root" -days 3 \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
openssl req -newkey rsa:2048 -nodes -keyout inter.key -out inter.csr -subj "/CN=Test Intermediate"
openssl ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in inter.csr -out inter.pem -days 3 \
    -extensions issuer -notext
sign() {
    openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$5"
    openssl ca -batch -config ca.cnf -cert inter.pem -keyfile inter.key -in "$1.csr" -out "$1.pem" -extensions "$2" \
        -startdate "$3" -enddate "$4" -notext
}
sign valid localhost 20200101000000Z 20491231000000Z localhost
sign other other 20200101000000Z 20491231000000Z other.example
sign expired localhost 20200101000000Z 20210101000000Z localhost
sign future localhost 20480101000000Z 20491231000000Z localhost
openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -subj /CN=localhost -days 3 \
    -addext subjectAltName=DNS:localhost
for f in root inter valid other expired future self; do openssl x509 -in "$f.pem" -outform DER -out "$f.der"; done
)";

// The DER of every certificate of a PEM text, in order.
std::vector<std::string> derOfPem(const std::string& pem)
{
    qor::public_key_cryptography::pem::binary_data blocks;
    blocks.read(qor::array_const_ref<char>(pem.data(), int32_t(pem.size())));
    std::vector<std::string> out;
    // The bytes of a block are taken as they are, without parsing a certificate, so a block that
    // holds the text "not a certificate" can be compared as well.
    for (const qor::public_key_cryptography::pem::block& block : blocks.blocks)
        out.emplace_back(reinterpret_cast<const char*>(block.data.data()), size_t(block.data.size()));
    return out;
}

class VerifierPeers : public ::testing::Test
{
protected:
    VerifierPeers()
    {
        Softphone::Platform::setApplicationId(applicationId);
        // The override holds for the whole process. The home folder already exists here, because
        // members are built before the constructor's body runs.
        Softphone::Folders::overrideUserData(PreferenceKeys::test::pathOf(home.root()));
    }
    // Runs before the members are destroyed, so the override is gone before the home folder is,
    // and later tests do not inherit it.
    ~VerifierPeers() override { Softphone::Folders::overrideUserData({}); }

    ::testing::AssertionResult makeChainsOnce()
    {
        // The second "sh" becomes $0 of the script and the work folder becomes $1. The script runs
        // under set -e, so the first failing openssl command ends it with a nonzero code and its
        // error text reaches the assertion.
        const qor::test::child_result made =
            qor::test::run_child({"sh", "-c", makeChains, "sh", work.root().string()}, work);
        if (made.exit_code != 0)
            return ::testing::AssertionFailure() << made.errors;
        return ::testing::AssertionSuccess();
    }
    std::string der(const std::string& name) const { return work.read(name + ".der"); }

    qor::test::temp_folder home;
    qor::test::temp_folder work;
    qor::message_loop loop;
};

// Our verdict and openssl's on the same chains, roots and host name, and the incident that says why we refused.
TEST_F(VerifierPeers, ChainsAreJudgedAsOpensslVerifyJudgesThem)
{
    // The folder belongs to the fixture, which is new for each test, so each test makes its own
    // keys and chains and must do so before it reads a file.
    ASSERT_TRUE(makeChainsOnce());
    const struct
    {
        const char* name;
        const char* leaf;
        bool withIntermediate;
        // Null means that the chain must be accepted; otherwise this is the "Policy Status" that
        // the incident must carry.
        const char* policyStatus;
    } cases[] = {
        {"a chain to the bundle's root", "valid", true, nullptr},
        {"self-signed", "self", false, "untrusted_root"},
        {"another host's certificate", "other", true, "identity_mismatch"},
        {"expired", "expired", true, "bad_certificate"},
        {"not yet valid", "future", true, "bad_certificate"},
    };
    // Only the name and port are used: verify is called directly with a chain held in memory, so
    // nothing connects to port 443.
    const qor::network::address server = qor::network::address::parse("localhost:443");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"openssl",          "verify",   "-CAfile", work.path("root.pem"),
                                         "-verify_hostname", "localhost"};
        // -untrusted offers the intermediate for building the chain without making it a trust
        // anchor; root.pem stays the only one.
        if (c.withIntermediate)
            args.insert(args.end(), {"-untrusted", work.path("inter.pem")});
        args.push_back(work.path(std::string(c.leaf) + ".pem"));
        const bool opensslAccepts = qor::test::run_child(args, work).exit_code == 0;

        // The leaf comes first and its issuer after it, the order in which a TLS server sends
        // them.
        HeldChain chain(c.withIntermediate ? std::vector<std::string>{der(c.leaf), der("inter")}
                                           : std::vector<std::string>{der(c.leaf)});
        CertificateVerifier_Linux verifier(true,
                                           qor::string(qor::array_const_ref<char>(work.path("root.pem").c_str())));
        std::vector<std::pair<std::string, std::string>> failures;
        verifier.setFailureCallback([&](const qor::string& name, const qor::string& fingerprint) {
            failures.emplace_back(text(name), text(fingerprint));
        });
        qor_test::incident_recorder recorder;
        EXPECT_EQ(verifier.verify(server, chain.chain), opensslAccepts);
        // Compares openssl with the table as well. If the openssl command failed for a reason of
        // its own, a verifier that refused everything would still agree with it; the valid chain
        // would then fail here.
        EXPECT_EQ(opensslAccepts, c.policyStatus == nullptr);
        std::vector<qor_test::logged_entry> refusals;
        // With a start position of 0, rfind can match only at the beginning, so this keeps the
        // messages that start with the prefix and passes over other incidents.
        for (const qor_test::logged_entry& entry : recorder.entries())
            if (entry.message.rfind(refusalPrefix, 0) == 0)
                refusals.push_back(entry);
        if (!c.policyStatus) {
            EXPECT_TRUE(refusals.empty());
            EXPECT_TRUE(failures.empty());
            continue;
        }
        // One verify call must log exactly one refusal, and the checks below read that entry by
        // index, so the test has to stop here if it is missing.
        ASSERT_EQ(refusals.size(), 1u);
        EXPECT_EQ(refusals[0].level, qor::incident::level::debug);
        EXPECT_EQ(refusals[0].message, refusalPrefix + "\nFailed to verify certificate chain policy.");
        EXPECT_EQ(refusals[0].attribute("Policy Status"), c.policyStatus);
        EXPECT_EQ(refusals[0].attribute("Remote Host Name"), "localhost");
        // The attribute is PEM text. Decoded, it must give back the certificates that were passed
        // in, byte for byte and in the same order.
        EXPECT_EQ(derOfPem(refusals[0].attribute("Input Certificate Chain")), chain.bytes);
        // The callback gets the host name without the port, and the same fingerprint that
        // VerifierBase computes from the whole chain.
        EXPECT_EQ(failures, (std::vector<std::pair<std::string, std::string>>{
                                {"localhost", text(VerifierBase::fingerprint(chain.chain))}}));
    }
}

TEST_F(VerifierPeers, UnreadableCertificatesAndAMissingBundle)
{
    ASSERT_TRUE(makeChainsOnce());
    const qor::network::address server = qor::network::address::parse("localhost:443");
    const qor::string bundle(qor::array_const_ref<char>(work.path("root.pem").c_str()));
    const auto refusals = [](const qor_test::incident_recorder& recorder, const std::string& sentence) {
        return recorder.count(refusalPrefix + sentence);
    };
    {
        // An intermediate that does not parse is left out, and the chain is built from the others.
        qor_test::incident_recorder recorder;
        CertificateVerifier_Linux verifier(true, bundle);
        // The unreadable entry sits between the leaf and its issuer, so the verifier has to go on
        // past it to find the intermediate it needs.
        const HeldChain chain({der("valid"), "not a certificate", der("inter")});
        EXPECT_TRUE(verifier.verify(server, chain.chain));
        // Logged once even though the chain is accepted: this incident reports a skipped
        // certificate and not a refusal.
        EXPECT_EQ(refusals(recorder, "\nFailed to add intermediate certificate into certificate store."), 1);
        const std::vector<qor_test::logged_entry> entries = recorder.entries();
        for (const qor_test::logged_entry& entry : entries) {
            if (entry.message == refusalPrefix + "\nFailed to add intermediate certificate into certificate store.") {
                EXPECT_EQ(entry.attribute("Remote Address"), "localhost:443");
                EXPECT_EQ(derOfPem(entry.attribute("Input Certificate")),
                          std::vector<std::string>{"not a certificate"});
            }
        }
    }
    {
        qor_test::incident_recorder recorder;
        CertificateVerifier_Linux verifier(true, bundle);
        // Here the leaf itself cannot be read, so the check ends before the policy step and the
        // count for that step stays 0. The temporary chain lives until the whole statement ends,
        // which covers the verify call.
        EXPECT_FALSE(verifier.verify(server, HeldChain({"not a certificate", der("inter")}).chain));
        EXPECT_EQ(refusals(recorder, "\nFailed to create certificate context."), 1);
        EXPECT_EQ(refusals(recorder, "\nFailed to verify certificate chain policy."), 0);
    }
    {
        qor_test::incident_recorder recorder;
        // The script makes no none.pem, so the verifier has no roots to load. The same leaf and
        // intermediate pass with root.pem above, so the missing bundle alone causes the refusal.
        CertificateVerifier_Linux verifier(true,
                                           qor::string(qor::array_const_ref<char>(work.path("none.pem").c_str())));
        EXPECT_FALSE(verifier.verify(server, HeldChain({der("valid"), der("inter")}).chain));
        // Counted before the empty chain is tried, so the one incident belongs to the missing
        // bundle.
        EXPECT_EQ(refusals(recorder, "\nFailed to create certificate chain context."), 1);
        EXPECT_FALSE(verifier.verify(server, HeldChain(std::vector<std::string>{}).chain)) << "an empty chain";
    }
}

// The child side of the exception test: loads the exceptions of the given home and fetches the URL with them.
TEST(SecurityExceptionsProbe, Run)
{
    const char* home = std::getenv("QOR_SECURITY_PROBE_HOME");
    const char* url = std::getenv("QOR_SECURITY_PROBE_URL");
    const char* output = std::getenv("QOR_SECURITY_PROBE_OUTPUT");
    // In an ordinary run of the test program these variables are not set, and the probe skips
    // itself.
    if (!home || !url || !output)
        GTEST_SKIP() << "the child of VerifierPeers.AnAcceptedSelfSignedServerIsReachedByTheNextRun";
    Softphone::Platform::setApplicationId(applicationId);
    Softphone::Folders::overrideUserData(PreferenceKeys::test::pathOf(home));
    qor::message_loop loop;
    CertificateVerifier_Linux verifier(
        true, qor::string(qor::array_const_ref<char>(std::getenv("QOR_SECURITY_PROBE_BUNDLE"))));
    // The exceptions have to be loaded before the fetch, since the verifier consults them when the
    // server shows its certificate.
    const bool loaded = verifier.loadExceptions();
    qor::network::communicator2 communicator{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()}, {}};
    // The callback holds a plain pointer to the verifier. The verifier is declared first and so
    // outlives the communicator that calls it.
    communicator.certificate_verifier =
        qor::network::communicator2::verifier_callback(&verifier, &VerifierBase::verify);
    const bool reached = fetched(communicator, url);
    // The probe checks nothing itself. It writes both results as words, such as "loaded reached",
    // and leaves the judgement to the test that started it.
    qor::test::write_file(output, std::string(loaded ? "loaded" : "unloaded") + (reached ? " reached" : " refused"));
    Softphone::Folders::overrideUserData({});
}

TEST_F(VerifierPeers, AnAcceptedSelfSignedServerIsReachedByTheNextRun)
{
    ASSERT_TRUE(makeChainsOnce());
    // With -www, s_server answers an HTTP request with a status page, which gives the fetch
    // something to receive once the handshake succeeds.
    qor::test::openssl_server server({"-www"});
    ASSERT_TRUE(server.make_certificate());
    QOR_START_PEER(server.server);
    const std::string url = "https://localhost:" + std::to_string(server.server.port()) + "/";
    // This bundle holds the test root, which did not sign the server's certificate, so only an
    // exception can let the connection through.
    const qor::string bundle(qor::array_const_ref<char>(work.path("root.pem").c_str()));

    CertificateVerifier_Linux verifier(true, bundle);
    std::vector<std::pair<std::string, std::string>> failures;
    verifier.setFailureCallback([&](const qor::string& name, const qor::string& fingerprint) {
        failures.emplace_back(text(name), text(fingerprint));
    });
    {
        // The communicator lives only in this block, so the refused attempt is over and its
        // connections are gone before the exception is added.
        qor::network::communicator2 communicator{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()},
                                                 {}};
        communicator.certificate_verifier =
            qor::network::communicator2::verifier_callback(&verifier, &VerifierBase::verify);
        EXPECT_FALSE(fetched(communicator, url));
    }
    // The fingerprint is computed from the server's own certificate file and not taken from the
    // callback, so the comparison below shows that the callback reported the certificate really
    // served.
    const HeldChain served(derOfPem(server.folder.read("cert.pem")));
    const std::string print = text(VerifierBase::fingerprint(served.chain));
    ASSERT_EQ(failures, (std::vector<std::pair<std::string, std::string>>{{"localhost", print}}));

    // The host name must be the one the callback reported, without the port. The exception has to
    // be saved as well, because the child is a separate process and can learn of it only through
    // the files under the home folder.
    verifier.addException("localhost", qor::array_const_ref<char>(print.data(), int32_t(print.size())));
    ASSERT_TRUE(verifier.saveExceptions());
    const fs::path result = work / "probe.result";
    // env sets the variables for the child alone. The program starts its own executable again,
    // found through /proc/self/exe, and the filter limits that run to the probe.
    const int status = qor::test::run_program(
        {"env", "QOR_SECURITY_PROBE_HOME=" + home.root().string(), "QOR_SECURITY_PROBE_URL=" + url,
         "QOR_SECURITY_PROBE_OUTPUT=" + result.string(), "QOR_SECURITY_PROBE_BUNDLE=" + work.path("root.pem"),
         fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=SecurityExceptionsProbe.Run"},
        work / "probe.stdout", work / "probe.stderr");
    EXPECT_EQ(status, 0) << work.read("probe.stdout") << work.read("probe.stderr");
    // The exit status is not enough: a probe that skipped itself would also end with 0, but it
    // would leave no result file with these words.
    EXPECT_EQ(qor::test::read_file(result), "loaded reached");
}

TEST_F(VerifierPeers, AChainToABundledRootNeedsNoException)
{
    ASSERT_TRUE(makeChainsOnce());
    qor::test::nginx_peer nginx({}, {"127.0.0.1"}, true);
    ASSERT_TRUE(nginx.made());
    // Replaces the certificate that the peer made for itself, and must come before the start, when
    // nginx reads its files. The leaf goes first and the intermediate after it, because the
    // client's bundle holds only the root and needs the intermediate from the server.
    qor::test::write_file(nginx.folder().path("cert.pem"), work.read("valid.pem") + work.read("inter.pem"));
    // The key has to be the one made for valid.pem; nginx does not start with a certificate and
    // key that do not match.
    qor::test::write_file(nginx.folder().path("key.pem"), work.read("valid.key"));
    nginx.serve("index.html", "served");
    QOR_START_PEER(nginx.peer());

    CertificateVerifier_Linux verifier(true, qor::string(qor::array_const_ref<char>(work.path("root.pem").c_str())));
    int failures = 0;
    verifier.setFailureCallback([&failures](const qor::string&, const qor::string&) { ++failures; });
    qor::network::communicator2 communicator{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()}, {}};
    communicator.certificate_verifier =
        qor::network::communicator2::verifier_callback(&verifier, &VerifierBase::verify);
    std::string answer;
    EXPECT_TRUE(fetched(communicator, "https://localhost:" + std::to_string(nginx.port()) + "/index.html", &answer))
        << answer << nginx.peer().output();
    EXPECT_EQ(failures, 0);
    // Accepting a chain by its root must not leave an exception behind.
    EXPECT_TRUE(verifier.exceptions().empty());
}
} // namespace
