#include "qor_test_peer.h"

#include "core/qor_auto_ptr.h"
#include "qor_test_child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ios>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using qor::test::peer;

// A socket of the type connected to the port on 127.0.0.1; invalid when the connection failed.
qor::auto_generic_handle connected_to(int type, uint16_t port)
{
    qor::auto_generic_handle s(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (s && ::connect(s.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        s.reset();
    return s;
}

// The line a server answers a plain HTTP request with, or "" when it does not.
std::string http_status_line(uint16_t port)
{
    const qor::auto_generic_handle s = connected_to(SOCK_STREAM, port);
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    if (!s || ::send(s.get(), request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
        return "";
    std::string answer;
    char chunk[512];
    pollfd readable = {s.get(), POLLIN, 0};
    while (answer.find("\r\n") == std::string::npos && ::poll(&readable, 1, 5000) == 1) {
        const ssize_t n = ::recv(s.get(), chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        answer.append(chunk, size_t(n));
    }
    return answer.substr(0, answer.find("\r\n"));
}

// The answer to a datagram, or "" when none came within a second.
std::string udp_exchange(uint16_t port, const std::string& datagram)
{
    const qor::auto_generic_handle s = connected_to(SOCK_DGRAM, port);
    if (!s || ::send(s.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL) != ssize_t(datagram.size()))
        return "";
    pollfd readable = {s.get(), POLLIN, 0};
    char answer[512];
    const ssize_t n = ::poll(&readable, 1, 1000) == 1 ? ::recv(s.get(), answer, sizeof answer, 0) : -1;
    return n > 0 ? std::string(answer, size_t(n)) : "";
}

// True once the process has ended (a zombie that nobody reaps has ended too).
bool ended(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return true;
    std::string stat;
    try {
        stat = qor::test::read_file("/proc/" + std::to_string(pid) + "/stat");
    } catch (const std::ios_base::failure&) {
        // The process went away while its status was being read.
        return true;
    }
    const size_t name_end = stat.rfind(')');
    return name_end == std::string::npos || stat.compare(name_end, 4, ") Z ") == 0;
}

pid_t group_of(pid_t pid)
{
    return ::getpgid(pid);
}

// A shell that starts a second process in the background and then becomes a long sleep itself; it says
// "helper PID" and "hello from the peer" once both run.
peer::settings two_process_peer()
{
    return {.command = {"sh", "-c", "sleep 600 & echo \"helper $!\"; echo hello from the peer; exec sleep 601"},
            .package = "dash",
            .ports = 0,
            .ready = peer::prints("^hello from the peer$")};
}

pid_t helper_of(const peer& p)
{
    const std::string text = p.output();
    const size_t at = text.find("helper ");
    return at == std::string::npos ? 0 : pid_t(std::atoi(text.c_str() + at + 7));
}

TEST(TestPeer, AFreePortIsFilledInAndTheServerAnswersOnceStartReturns)
{
    peer server(
        {.command = {qor::test::python, "-m", "http.server", "{port}", "--bind", "127.0.0.1"}, .package = "python3"});
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(server.group(), 0);
    QOR_START_PEER(server);
    // The default readiness is a TCP connection: no retry is needed here.
    EXPECT_EQ(http_status_line(server.port()).substr(0, 12), "HTTP/1.0 200");
    EXPECT_EQ(group_of(server.group()), server.group()) << "the peer leads its own process group";
    EXPECT_NE(server.group(), ::getpgrp());
}

TEST(TestPeer, APrintedPortIsReadFromTheOutput)
{
    peer server({.command = {qor::test::python, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1"},
                 .package = "python3",
                 .printed_port = "^Serving HTTP on [^ ]+ port ([0-9]+) "});
    QOR_START_PEER(server);
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(http_status_line(server.port()).substr(0, 12), "HTTP/1.0 200");
}

TEST(TestPeer, ACallersProbeDecidesWhenThePeerIsReady)
{
    // Binds only after a pause, so a start that did not wait for the answer would find nobody.
    const std::string echo = "import socket, time\n"
                             "time.sleep(0.3)\n"
                             "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                             "s.bind(('127.0.0.1', int(__import__('sys').argv[1])))\n"
                             "while True:\n"
                             "    data, where = s.recvfrom(512)\n"
                             "    s.sendto(b'echo ' + data, where)\n";
    peer udp({.command = {qor::test::python, "-c", echo, "{port}"},
              .package = "python3",
              .ready = peer::answers_udp("probe")});
    QOR_START_PEER(udp);
    EXPECT_EQ(udp_exchange(udp.port(), "ping"), "echo ping");

    // Two ports, and readiness by a line of the output.
    peer lines(
        {.command = {"sh", "-c", "echo warming up; sleep 0.3; echo listening on {port} and {port2}; exec sleep 600"},
         .package = "dash",
         .ports = 2,
         .ready = peer::prints("^listening on [0-9]+ and [0-9]+$")});
    QOR_START_PEER(lines);
    EXPECT_NE(lines.port(0), lines.port(1));
    EXPECT_EQ(lines.output(), "warming up\nlistening on " + std::to_string(lines.port(0)) + " and " +
                                  std::to_string(lines.port(1)) + "\n");
}

TEST(TestPeer, AToolReadyAtOnceMayBeDoneBeforeTheFirstLook)
{
    // The probe says "not yet" once, long enough for the tool to finish: the next look finds it ended and ready.
    int looks = 0;
    peer tool({.command = {"sh", "-c", "echo 'one dump'; exit 5"},
               .package = "dash",
               .ports = 0,
               .ready = [&looks](const peer&) {
                   if (looks++ > 0)
                       return true;
                   std::this_thread::sleep_for(std::chrono::milliseconds(300));
                   return false;
               }});
    QOR_START_PEER(tool);
    EXPECT_EQ(tool.wait_exit(std::chrono::milliseconds(5000)), 5);
    EXPECT_EQ(tool.output(), "one dump\n");
}

TEST(TestPeer, TypedLinesReachTheProgramsStandardInputInOrder)
{
    peer console({.command = {"sh", "-c",
                              "echo ready; while read -r line; do echo \"got $line\"; [ \"$line\" = quit ] && exit 4; "
                              "done; echo 'input ended'"},
                  .package = "dash",
                  .typed_input = true,
                  .ports = 0,
                  .ready = peer::prints("^ready$")});
    EXPECT_FALSE(console.type("early")) << "nothing to type into before the start";
    QOR_START_PEER(console);
    EXPECT_TRUE(console.type("soundcard use files"));
    EXPECT_TRUE(console.type("quit"));
    EXPECT_EQ(console.wait_exit(std::chrono::milliseconds(5000)), 4);
    EXPECT_EQ(console.output(), "ready\ngot soundcard use files\ngot quit\n");
    EXPECT_FALSE(console.type("late")) << "the program has gone, and the test is not signalled for it";

    // Without typed input the program reads an empty input, and nothing is typed.
    peer plain({.command = {"sh", "-c", "read -r line || echo 'input ended'; exec sleep 600"},
                .package = "dash",
                .ports = 0,
                .ready = peer::prints("^input ended$")});
    QOR_START_PEER(plain);
    EXPECT_FALSE(plain.type("ignored"));
}

TEST(TestPeer, AStartFailsWithTheOutputWhenThePeerEndsOrNeverAnswers)
{
    peer ending({.command = {"sh", "-c", "echo 'bad setting on line 3' >&2; exit 3"}, .package = "dash"});
    const ::testing::AssertionResult ended_first = ending.start();
    EXPECT_FALSE(ended_first);
    EXPECT_NE(std::string(ended_first.message()).find("ended with exit code 3 before it was ready"), std::string::npos)
        << ended_first.message();
    EXPECT_NE(std::string(ended_first.message()).find("bad setting on line 3"), std::string::npos);

    peer silent({.command = {"sh", "-c", "echo starting; exec sleep 600"},
                 .package = "dash",
                 .patience = std::chrono::milliseconds(300)});
    const ::testing::AssertionResult never = silent.start();
    EXPECT_FALSE(never);
    EXPECT_NE(std::string(never.message()).find("was not ready within 300 ms"), std::string::npos) << never.message();
    EXPECT_NE(std::string(never.message()).find("starting"), std::string::npos);
    const pid_t group = silent.group();
    silent.stop();
    EXPECT_TRUE(ended(group));
}

TEST(TestPeer, TheWholeGroupEndsWithThePeerAlsoWhenTheTestThrows)
{
    pid_t leader = 0;
    pid_t helper = 0;
    try {
        peer p(two_process_peer());
        ASSERT_TRUE(p.start());
        leader = p.group();
        helper = helper_of(p);
        ASSERT_GT(helper, 0);
        EXPECT_EQ(group_of(helper), leader);
        throw std::runtime_error("the test body gives up");
    } catch (const std::runtime_error&) {
    }
    ASSERT_GT(leader, 0);
    EXPECT_TRUE(ended(leader));
    EXPECT_TRUE(ended(helper)) << "the program's own child is stopped with it";
}

TEST(TestPeerHelper, AMissingProgramIsNamedWithItsPackage)
{
    peer absent({.command = {"qor-no-such-program", "--serve"}, .package = "qor-no-such-package"});
    EXPECT_FALSE(absent.installed());
    EXPECT_EQ(absent.missing(), "PEER PROGRAM MISSING: \"qor-no-such-program\" is not installed; install the Debian "
                                "package \"qor-no-such-package\" (scripts/install-deps)");
    EXPECT_FALSE(absent.start());
    EXPECT_TRUE(peer({.command = {"sh"}, .package = "dash"}).installed());
}

// The ctest label peer comes from the suite's name, so a peer started in a suite named otherwise would run with
// `ctest -LE peer`: it is refused before anything starts.
TEST(TestPeerHelper, APeerStartedInASuiteNotNamedPeersIsRefused)
{
    peer sleeper({.command = {"sleep", "30"}, .package = "coreutils"});
    ASSERT_TRUE(sleeper.installed());
    const ::testing::AssertionResult started = sleeper.start();
    EXPECT_FALSE(started);
    EXPECT_NE(std::string(started.message()).find("started in suite TestPeerHelper, whose name does not end in Peers"),
              std::string::npos)
        << started.message();
    EXPECT_EQ(sleeper.group(), 0) << "nothing was started";
}

// Runs this program's PeerProbe.Run with the probe kind and the environment change; the exit code, with the
// probe's output and what it reports in `report`.
// This program started as the probe of the kind, its output going to "probe.txt" and its report to "report.txt".
pid_t start_probe(const std::string& kind, const std::string& ci, const qor::test::temp_folder& folder)
{
    std::vector<std::string> command = {"env", "-u", "CI"};
    if (!ci.empty())
        command.push_back("CI=" + ci);
    for (const std::string& setting : {"QOR_PEER_PROBE=" + kind, "QOR_PEER_REPORT=" + folder.path("report.txt")})
        command.push_back(setting);
    command.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
    command.push_back("--gtest_filter=PeerProbe.Run");
    return qor::test::start_program(command, {folder / "probe.txt", {}, true});
}

int run_probe(const std::string& kind, const std::string& ci, const qor::test::temp_folder& folder, std::string& output,
              std::string& report)
{
    const int status = qor::test::wait_program(start_probe(kind, ci, folder));
    output = folder.read("probe.txt");
    report = folder.read("report.txt");
    return status;
}

TEST(TestPeer, AFailingTestStopsItsPeerAndShowsItsOutput)
{
    const qor::test::temp_folder folder;
    std::string output;
    std::string report;
    EXPECT_NE(run_probe("fail", "", folder, output, report), 0) << output;
    std::istringstream pids(report);
    pid_t leader = 0;
    pid_t helper = 0;
    ASSERT_TRUE(pids >> leader >> helper) << output;
    EXPECT_TRUE(ended(leader));
    EXPECT_TRUE(ended(helper));
    const size_t banner = output.find("---- output of peer \"sh\" (process group " + std::to_string(leader) + ") ----");
    ASSERT_NE(banner, std::string::npos) << output;
    EXPECT_NE(output.find("hello from the peer", banner), std::string::npos) << output;
}

// A test killed while its peer runs takes the peer with it: nothing of the killed run keeps serving.
TEST(TestPeer, APeerEndsWithTheTestThatStartedItAlsoWhenTheTestIsKilled)
{
    const qor::test::temp_folder folder;
    const pid_t probe = start_probe("killed", "", folder);
    ASSERT_GT(probe, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (folder.read("report.txt").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(probe, SIGKILL);
    qor::test::wait_program(probe);
    std::istringstream pids(folder.read("report.txt"));
    pid_t leader = 0;
    pid_t helper = 0;
    ASSERT_TRUE(pids >> leader >> helper) << folder.read("probe.txt");
    const auto given = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ended(leader) && std::chrono::steady_clock::now() < given)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(ended(leader)) << "the peer outlived its killed test";
    // The program's own children are its to end; this one only sleeps.
    ::kill(-leader, SIGKILL);
    ::kill(helper, SIGKILL);
}

TEST(TestPeer, AMissingProgramSkipsOutsideCiAndFailsUnderCi)
{
    const qor::test::temp_folder folder;
    std::string output;
    std::string report;
    EXPECT_EQ(run_probe("missing", "", folder, output, report), 0) << output;
    EXPECT_NE(output.find("[  SKIPPED ] PeerProbe.Run"), std::string::npos) << output;
    EXPECT_NE(output.find("install the Debian package \"qor-no-such-package\""), std::string::npos) << output;
    EXPECT_EQ(report, "") << "the test body does not go on";

    EXPECT_NE(run_probe("missing", "true", folder, output, report), 0) << output;
    EXPECT_NE(output.find("[  FAILED  ] PeerProbe.Run"), std::string::npos) << output;
    EXPECT_NE(output.find("install the Debian package \"qor-no-such-package\""), std::string::npos) << output;
    EXPECT_EQ(report, "");
}

// The child side of the tests above: runs only when one of them starts this program for it.
TEST(PeerProbe, Run)
{
    const char* kind = std::getenv("QOR_PEER_PROBE");
    const char* report = std::getenv("QOR_PEER_REPORT");
    if (!kind || !report)
        GTEST_SKIP() << "runs only when a peer helper test starts it";
    if (std::string(kind) == "missing") {
        peer absent({.command = {"qor-no-such-program"}, .package = "qor-no-such-package"});
        QOR_START_PEER(absent);
        qor::test::write_file(report, "went on");
    } else {
        peer p(two_process_peer());
        QOR_START_PEER(p);
        qor::test::write_file(report, std::to_string(p.group()) + " " + std::to_string(helper_of(p)));
        if (std::string(kind) == "killed")
            std::this_thread::sleep_for(std::chrono::minutes(5));
        FAIL() << "the test fails while its peer runs";
    }
}
// Test processes draw their peers' ports from one range: a port that another process has drawn is not drawn
// again while that process lives, even before its peer binds it.
TEST(PeerPorts, APortDrawnByAnotherLiveProcessIsNotDrawnAgain)
{
    constexpr int count = 300;
    int drawn[2];
    int release[2];
    ASSERT_EQ(::pipe(drawn), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(drawn[0]);
        ::close(release[1]);
        for (int i = 0; i < count; ++i) {
            const uint16_t port = qor::test::free_port();
            if (::write(drawn[1], &port, sizeof port) != ssize_t(sizeof port))
                ::_exit(1);
        }
        char done = 0;
        (void)!::read(release[0], &done, 1);
        ::_exit(0);
    }
    ::close(drawn[1]);
    ::close(release[0]);
    std::set<uint16_t> theirs;
    uint16_t port = 0;
    for (int i = 0; i < count && ::read(drawn[0], &port, sizeof port) == ssize_t(sizeof port); ++i)
        theirs.insert(port);
    int clashes = 0;
    for (int i = 0; i < count; ++i)
        clashes += int(theirs.count(qor::test::free_port()));
    ::close(release[1]);
    ::close(drawn[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(int(theirs.size()), count);
    EXPECT_EQ(clashes, 0);
}

} // namespace
