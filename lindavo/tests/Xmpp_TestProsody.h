// prosody as the XMPP tests run it on 127.0.0.1: in the foreground as root, its configuration, data and
// certificates in a temporary folder, its accounts made with prosodyctl, ready once its client port accepts;
// and a slixmpp contact logged in to it that a test steers.
#pragma once

#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_repository.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace Xmpp::Test
{
struct ProsodyOptions
{
    // The served domain, and the name the server's certificate is made for.
    std::string domain = "localhost";
    std::string certificateName = "localhost";
    bool tls = true;
    // 0: a free one. A server started again on the port of one that was stopped takes that port.
    uint16_t port = 0;
};

class ProsodyPeer
{
public:
    explicit ProsodyPeer(const ProsodyOptions& options = {})
        : mOptions(options),
          mPort(options.port ? options.port : qor::test::free_port()),
          mPeer({.command = {"prosody", "-F", "--config", mFolder.path("prosody.cfg.lua")},
                 .package = "prosody",
                 .ports = 0,
                 .ready = [this](const qor::test::peer&) { return qor::test::tcp_accepts(mPort); }})
    {
    }

    // Makes the CA, the server's certificate and the configuration for the peer's port; false with the reason
    // in the test's failure when a step fails.
    ::testing::AssertionResult configure()
    {
        std::filesystem::create_directories(std::filesystem::path(mFolder.path("data")));
        const std::string& name = mOptions.certificateName;
        mFolder.write("ext", "subjectAltName=DNS:" + name + "\n");
        const std::vector<std::vector<std::string>> steps = {
            {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", mFolder.path("ca.key"), "-out",
             mFolder.path("ca.pem"), "-subj", "/CN=Test CA", "-days", "2"},
            {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", mFolder.path("server.key"), "-out",
             mFolder.path("server.csr"), "-subj", "/CN=" + name},
            {"openssl", "x509", "-req", "-in", mFolder.path("server.csr"), "-CA", mFolder.path("ca.pem"), "-CAkey",
             mFolder.path("ca.key"), "-CAcreateserial", "-out", mFolder.path("server.crt"), "-days", "2", "-extfile",
             mFolder.path("ext")},
        };
        if (mOptions.tls)
            for (const std::vector<std::string>& step : steps)
                if (qor::test::run_program(step, mFolder / "openssl.out", mFolder / "openssl.err") != 0)
                    return ::testing::AssertionFailure() << step[1] << ": " << mFolder.read("openssl.err");
        const std::string root = mFolder.root().string();
        std::string config = "run_as_root = true\ndaemonize = false\npidfile = \"" + root +
                             "/prosody.pid\"\ndata_path = \"" + root + "/data\"\ncertificates = \"" + root +
                             "\"\ninterfaces = { \"127.0.0.1\" }\nc2s_ports = { " + std::to_string(port()) +
                             " }\ns2s_ports = {}\nc2s_direct_tls_ports = {}\nlegacy_ssl_ports = {}\n"
                             "authentication = \"internal_hashed\"\n"
                             "log = { { levels = { min = \"info\" }, to = \"console\" } }\n";
        if (mOptions.tls) {
            config += "modules_enabled = { \"roster\", \"saslauth\", \"tls\", \"disco\", \"presence\", \"message\", "
                      "\"iq\" }\nc2s_require_encryption = true\nssl = { certificate = \"" +
                      root + "/server.crt\"; key = \"" + root + "/server.key\"; }\n";
        } else {
            config += "modules_enabled = { \"roster\", \"saslauth\", \"disco\", \"presence\", \"message\", \"iq\" }\n"
                      "modules_disabled = { \"tls\" }\nc2s_require_encryption = false\n"
                      "allow_unencrypted_plain_auth = true\n";
        }
        config += "VirtualHost \"" + mOptions.domain + "\"\n";
        mFolder.write("prosody.cfg.lua", config);
        return ::testing::AssertionSuccess();
    }

    // prosodyctl's register on the configuration.
    ::testing::AssertionResult addUser(const std::string& user, const std::string& password)
    {
        if (qor::test::run_program({"prosodyctl", "--config", mFolder.path("prosody.cfg.lua"), "register", user,
                                    mOptions.domain, password},
                                   mFolder / "prosodyctl.out", mFolder / "prosodyctl.err") != 0)
            return ::testing::AssertionFailure()
                   << "prosodyctl: " << mFolder.read("prosodyctl.err") << mFolder.read("prosodyctl.out");
        return ::testing::AssertionSuccess();
    }

    std::string caPem() const { return mFolder.read("ca.pem"); }
    bool tls() const { return mOptions.tls; }
    uint16_t port() const { return mPort; }
    qor::test::peer& peer() { return mPeer; }

private:
    ProsodyOptions mOptions;
    qor::test::temp_folder mFolder;
    uint16_t mPort;
    qor::test::peer mPeer;
};

// A slixmpp contact steered through its command file (the commands of "data/xmpp/contact.py"); what it printed
// is read back.
class SlixmppContact
{
public:
    SlixmppContact(ProsodyPeer& server, const std::string& jid, const std::string& password = "secret")
        : mOutput(mFolder.path("out"))
    {
        mFolder.write("ca.pem", server.caPem());
        mFolder.write("commands", "");
        mPid = qor::test::start_program(
            {qor::test::python, std::string(qor::test::repository_root()) + "/lindavo/tests/data/xmpp/contact.py", jid,
             password, std::to_string(server.port()), mFolder.path("ca.pem"), mFolder.path("commands")},
            {mOutput, {}, true});
    }
    SlixmppContact(const SlixmppContact&) = delete;
    SlixmppContact& operator=(const SlixmppContact&) = delete;
    ~SlixmppContact()
    {
        command("quit");
        int status = 0;
        qor::test::pump_until([&] { return ::waitpid(mPid, &status, WNOHANG) == mPid; });
        if (::waitpid(mPid, &status, WNOHANG) == 0) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, &status, 0);
        }
    }
    bool started() const { return mPid > 0; }
    void command(const std::string& line) { mFolder.write("commands", mFolder.read("commands") + line + "\n"); }
    // Runs our loop until the contact has printed the text.
    bool waitFor(const std::string& text)
    {
        return qor::test::pump_until([&] { return output().find(text) != std::string::npos; });
    }
    std::string output() const { return mFolder.read("out"); }

private:
    qor::test::temp_folder mFolder;
    std::string mOutput;
    pid_t mPid = -1;
};

// slixmpp's median milliseconds from the connect to the session start over that many logins of the account in one
// Python process (its start left out); negative when it could not log in.
inline double slixmppLoginMedianMs(const ProsodyPeer& server, const std::string& jid, const std::string& password,
                                   size_t logins)
{
    qor::test::temp_folder folder;
    folder.write("ca.pem", server.caPem());
    if (qor::test::run_program(
            {qor::test::python, std::string(qor::test::repository_root()) + "/lindavo/tests/data/xmpp/login_times.py",
             jid, password, std::to_string(server.port()), folder.path("ca.pem"), std::to_string(logins)},
            folder / "slixmpp.out", folder / "slixmpp.err") != 0)
        return -1;
    const std::string out = folder.read("slixmpp.out");
    const size_t at = out.find("median_ms ");
    return at == std::string::npos ? -1 : std::stod(out.substr(at + 10));
}

inline bool slixmppMissing()
{
    return qor::test::run_program({qor::test::python, "-c", "import slixmpp"}, "/dev/null", "/dev/null") != 0;
}
} // namespace Xmpp::Test

#define SKIP_WITHOUT_SLIXMPP()                                                                                         \
    if (Xmpp::Test::slixmppMissing()) {                                                                                \
        if (qor::test::under_ci())                                                                                     \
            FAIL() << "slixmpp (package python3-slixmpp) is missing";                                                  \
        GTEST_SKIP() << "slixmpp (package python3-slixmpp) is missing";                                                \
    }
