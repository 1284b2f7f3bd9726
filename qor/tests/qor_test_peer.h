// A peer program for a test on 127.0.0.1 (a SIP proxy, a TLS or HTTP server, a resolver, ...): started in a
// process group of its own, awaited until it answers, stopped with its whole group when the test ends, and
// its output shown when the test failed.
#pragma once

#include "qor_test_child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace qor::test
{
// True under continuous integration (the variable CI set), where a missing peer program fails its test.
bool under_ci();

// A port on 127.0.0.1 that nothing uses for TCP or UDP just now; with `next_too`, the port after it neither.
uint16_t free_port(bool next_too = false);
// The first of `count` such ports in a row, all reserved for this process (a peer that binds beside its port).
uint16_t free_ports(int count);

// The times `part` occurs in `text` without overlapping itself, such as a line in a peer's output.
inline size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); !part.empty() && at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// True when a TCP connection to the port on 127.0.0.1 (or the IPv4 host) is accepted.
bool tcp_accepts(uint16_t port, const std::string& host = "127.0.0.1");
// True when a datagram sent to the port on 127.0.0.1 (or the IPv4 host) gets any answer within 200 ms.
bool udp_answers(uint16_t port, const std::string& datagram, const std::string& host = "127.0.0.1");

// The files that a Debian package installed, one per element, as `dpkg -L` lists them.
std::vector<std::string> package_files(const std::string& package, const temp_folder& folder);
// The first of the files whose path ends so, or "".
std::string installed_file(const std::vector<std::string>& files, const std::string& ending);

// The program must stay in the foreground and in its process group (no daemon mode). The destructor stops
// it, so a peer declared in a test body also goes when an assertion ends the test early or it throws.
class peer
{
public:
    // True once the peer answers; asked about every 20 ms until it does or the patience is spent.
    using probe = std::function<bool(const peer&)>;

    struct settings
    {
        // The program and its arguments; each "{port}" becomes port(0), "{port2}" port(1) and so on.
        std::vector<std::string> command{};
        // The Debian package that brings the program, named by the skip when it is missing.
        std::string package{};
        // What runs the command, such as `ip netns exec NAME`; the command's own program is the one looked for.
        std::vector<std::string> launcher{};
        // "NAME=value" entries set for the program (and its launcher) beside the test's own environment.
        std::vector<std::string> environment{};
        // The program reads its standard input from a socket that `type` writes into (a console program driven by
        // commands); otherwise from /dev/null.
        bool typed_input = false;
        // How many free ports to choose before the start.
        int ports = 1;
        // The port after port(0) is free too, for programs that take it themselves (baresip's SIP over TLS).
        bool next_port_too = false;
        // Where the program picks its own port and prints it: the first group of this expression (POSIX
        // extended, as are the others here) in the first output line that matches. It is then port(0), and no
        // free port is chosen.
        std::string printed_port{};
        // Empty: ready once port(0) accepts a TCP connection, or at once without a port.
        probe ready{};
        std::chrono::milliseconds patience{30'000};
    };

    // Ready as soon as the program runs (and has printed its port, where it prints one).
    static probe at_once();
    // Ready once a line of the output matches the expression.
    static probe prints(const std::string& expression);
    // tshark on the loopback interface: the one field of the first `count` packets that pass the capture
    // filter, ready once it captures.
    static settings loopback_capture(const std::string& filter, const std::string& field, int count = 1);
    // Ready once the program has bound UDP port(0), for a peer that must not be sent anything it does not expect.
    static probe binds_udp();
    // Ready once a datagram to port(0) on 127.0.0.1 (or the IPv4 host) is answered.
    static probe answers_udp(const std::string& datagram, const std::string& host = "127.0.0.1");
    // Ready once a SIP OPTIONS request to port(0) over UDP is answered (it asks for the answer at its source).
    static probe answers_sip_options(const std::string& host = "127.0.0.1");

    explicit peer(settings s);
    peer(const peer&) = delete;
    peer& operator=(const peer&) = delete;
    ~peer();

    // False when the command's program is not found on PATH.
    bool installed() const;
    // What the test says when the program is missing: the program and the package to install.
    std::string missing() const;
    // Starts the program and waits until it is ready; fails, showing the output, when it cannot start,
    // ends first or is not ready within the patience.
    ::testing::AssertionResult start();
    // Ends the whole group: SIGTERM, then SIGKILL to what is left after five seconds. Once only.
    void stop();
    // Waits up to the limit for the program to end by itself: its exit code, or -1 while it still runs or when
    // a signal ended it.
    int wait_exit(std::chrono::milliseconds limit);

    uint16_t port(int index = 0) const { return m_ports.at(size_t(index)); }
    // The process group, which is the program's process id; 0 before the start.
    pid_t group() const { return m_group; }
    // What the program wrote to its standard output and error so far.
    std::string output() const;
    // Writes the line and a line end to the program's standard input, as typed at its console; false without
    // typed input, before the start or once the program has closed its input.
    bool type(const std::string& line);

private:
    std::string program() const;
    std::string shown_output() const;
    ::testing::AssertionResult failed(const std::string& why);
    bool reap() noexcept;
    bool wait_for_group(std::chrono::milliseconds limit);

    settings m_settings;
    temp_folder m_folder;
    std::vector<uint16_t> m_ports;
    pid_t m_group = 0;
    // The test's end of the program's standard input; -1 without typed input.
    int m_input = -1;
    bool m_running = false;
    bool m_reaped = false;
    // The output went into a failure message already.
    bool m_shown = false;
    int m_status = 0;
    int m_uncaught = 0;
};
} // namespace qor::test

// In a test body: skips the test, loudly and naming the package, when the peer's program is missing; under
// CI the test fails instead.
#define QOR_REQUIRE_PEER_PROGRAM(p)                                                                                    \
    do {                                                                                                               \
        if (!(p).installed()) {                                                                                        \
            if (::qor::test::under_ci())                                                                               \
                FAIL() << (p).missing() << " (CI is set: a missing peer program fails)";                               \
            GTEST_SKIP() << (p).missing();                                                                             \
        }                                                                                                              \
    } while (0)

// In a test body: starts a `peer::loopback_capture`, skipping the test where this process may not capture.
#define QOR_START_CAPTURE(p)                                                                                           \
    do {                                                                                                               \
        QOR_REQUIRE_PEER_PROGRAM(p);                                                                                   \
        const ::testing::AssertionResult capture_started = (p).start();                                                \
        if (!capture_started && (p).output().find("ermission") != std::string::npos)                                   \
            GTEST_SKIP() << "this process may not capture on loopback";                                                \
        ASSERT_TRUE(capture_started);                                                                                  \
    } while (0)

// In a test body: the above, then starts the peer; the test fails when the peer does not get ready.
#define QOR_START_PEER(p)                                                                                              \
    do {                                                                                                               \
        QOR_REQUIRE_PEER_PROGRAM(p);                                                                                   \
        ASSERT_TRUE((p).start());                                                                                      \
    } while (0)
