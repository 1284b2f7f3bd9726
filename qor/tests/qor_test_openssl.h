// openssl's test server for the TLS tests, and what the tests read from a peer's output.
#pragma once

#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace qor::test
{
// The hex digits that a peer prints after the marker (keying material, say), lower-cased; empty while the
// marker is not there.
inline std::string printed_hex(const std::string& output, const std::string& marker)
{
    const size_t at = output.find(marker);
    std::string out;
    if (at == std::string::npos)
        return out;
    for (size_t i = at + marker.size(); i < output.size() && std::isxdigit(static_cast<unsigned char>(output[i])); ++i)
        out += char(std::tolower(static_cast<unsigned char>(output[i])));
    return out;
}

// openssl s_server on 127.0.0.1 with a fresh self-signed RSA certificate; it prints the port it took.
struct openssl_server
{
    explicit openssl_server(const std::vector<std::string>& options)
        : server([&] {
              peer::settings s;
              // s_server ends when its input does: a pipe from a sleeper keeps it open, in the peer's group.
              s.launcher = {"sh", "-c", "sleep 86400 | \"$@\"", "sh"};
              s.command = {"openssl", "s_server",
                           "-accept", "127.0.0.1:0",
                           "-cert",   folder.path("cert.pem"),
                           "-key",    folder.path("key.pem")};
              s.command.insert(s.command.end(), options.begin(), options.end());
              s.package = "openssl";
              s.printed_port = "^ACCEPT 127\\.0\\.0\\.1:([0-9]+)";
              s.ready = peer::at_once();
              return s;
          }())
    {
    }

    ::testing::AssertionResult make_certificate()
    {
        const int status =
            run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", folder.path("key.pem"),
                         "-out", folder.path("cert.pem"), "-subj", "/CN=localhost", "-days", "2"},
                        folder / "req.out", folder / "req.err");
        if (status != 0)
            return ::testing::AssertionFailure() << "openssl req: " << folder.read("req.err");
        return ::testing::AssertionSuccess();
    }

    temp_folder folder;
    peer server;
};

} // namespace qor::test
