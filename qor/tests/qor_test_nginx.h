// nginx for a test: a configuration of its own in a temporary folder, serving its "www" folder on a free
// port of the given loopback addresses, started and stopped through the peer helper; with TLS when asked.
#pragma once

#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace qor::test
{
class nginx_peer
{
public:
    // The directives go into the server block after its listen and root lines, `http_directives` (such as a
    // log_format) into the http block before it; ready once the first address accepts. With `tls` every
    // address listens with ssl and a fresh self-signed certificate for localhost.
    explicit nginx_peer(const std::string& server_directives = {},
                        const std::vector<std::string>& listen = {"127.0.0.1"}, bool tls = false,
                        const std::string& http_directives = {})
        : m_port(free_port()),
          m_peer(
              {.command = {"nginx", "-p", m_folder.root().string(), "-c", m_folder.path("nginx.conf"), "-e", "stderr"},
               .package = "nginx",
               .ports = 0,
               .ready = [this](const qor::test::peer&) { return tcp_accepts(m_port); }})
    {
        const std::string root = m_folder.root().string();
        std::filesystem::create_directory(m_folder / "www");
        std::string listens;
        for (const std::string& ip : listen)
            listens += "    listen " + ip + ":" + std::to_string(m_port) + (tls ? " ssl;\n" : ";\n");
        if (tls) {
            m_made = run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                  m_folder.path("key.pem"), "-out", m_folder.path("cert.pem"), "-subj", "/CN=localhost",
                                  "-days", "2"},
                                 m_folder / "req.out", m_folder / "req.err") == 0;
            listens += "    ssl_certificate " + m_folder.path("cert.pem") + ";\n    ssl_certificate_key " +
                       m_folder.path("key.pem") + ";\n";
        }
        m_folder.write("nginx.conf", "daemon off;\nmaster_process off;\nworker_processes 1;\nerror_log stderr;\n"
                                     "pid " +
                                         root +
                                         "/nginx.pid;\nevents { worker_connections 64; }\nhttp {\n"
                                         "  access_log off;\n  client_body_temp_path " +
                                         root +
                                         "/body;\n"
                                         "  proxy_temp_path " +
                                         root + "/proxy;\n  fastcgi_temp_path " + root +
                                         "/fastcgi;\n"
                                         "  uwsgi_temp_path " +
                                         root + "/uwsgi;\n  scgi_temp_path " + root + "/scgi;\n" + http_directives +
                                         "\n  server {\n" + listens + "    root " + root + "/www;\n" +
                                         server_directives + "\n  }\n}\n");
    }

    // A file under the served folder, written before the start or while nginx runs; folders on the way are
    // made. With a time, the file's modification time (which nginx sends as Last-Modified) is that Unix second.
    void serve(const std::string& name, const std::string& content, std::optional<int64_t> modified = {})
    {
        std::filesystem::create_directories((m_folder / ("www/" + name)).parent_path());
        m_folder.write("www/" + name, content);
        if (modified) {
            const timespec times[2] = {{0, UTIME_OMIT}, {time_t(*modified), 0}};
            ::utimensat(AT_FDCWD, served(name).c_str(), times, 0);
        }
    }
    std::filesystem::path served(const std::string& name) const { return m_folder / ("www/" + name); }
    const temp_folder& folder() const { return m_folder; }

    qor::test::peer& peer() { return m_peer; }
    uint16_t port() const { return m_port; }
    // False when the certificate of a TLS server could not be made.
    bool made() const { return m_made; }

private:
    temp_folder m_folder;
    uint16_t m_port;
    bool m_made = true;
    qor::test::peer m_peer;
};

// A CA made in `work` ("ca.pem"), and a certificate for the names (DNS names, and IP addresses as "IP:...") that
// it signs, written in place of the TLS server's own before it starts.
inline ::testing::AssertionResult sign_with_test_ca(const nginx_peer& nginx, const temp_folder& work,
                                                    const std::vector<std::string>& names)
{
    std::string alternatives;
    for (const std::string& name : names)
        alternatives += (alternatives.empty() ? "" : ",") + (name.rfind("IP:", 0) == 0 ? name : "DNS:" + name);
    work.write("leaf.ext", "basicConstraints=CA:FALSE\nsubjectAltName=" + alternatives + "\n");
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", work.path("ca.key"), "-out",
         work.path("ca.pem"), "-subj", "/CN=Test CA", "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
        {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", nginx.folder().path("key.pem"), "-out",
         work.path("leaf.csr"), "-subj", "/CN=" + names.front()},
        {"openssl", "x509", "-req", "-in", work.path("leaf.csr"), "-CA", work.path("ca.pem"), "-CAkey",
         work.path("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", work.path("leaf.ext"), "-out",
         nginx.folder().path("cert.pem")},
    };
    for (const std::vector<std::string>& step : steps) {
        const child_result result = run_child(step, work);
        if (result.exit_code != 0)
            return ::testing::AssertionFailure() << step[1] << ": " << result.errors;
    }
    return ::testing::AssertionSuccess();
}

// The lines of an access log that `keep` accepts once it holds `lines` of them, or what it holds after five seconds:
// nginx writes a request's line after its answer has gone, so a test that has its answer can be ahead of the log.
template <typename Keep>
std::vector<std::string> access_log_lines(const std::filesystem::path& log, size_t lines, Keep keep)
{
    std::vector<std::string> out;
    for (int attempt = 0; attempt < 100; ++attempt) {
        out.clear();
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            if (keep(line))
                out.push_back(line);
        if (out.size() >= lines)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return out;
}

inline std::vector<std::string> access_log_lines(const std::filesystem::path& log, size_t lines)
{
    return access_log_lines(log, lines, [](const std::string&) { return true; });
}
} // namespace qor::test
