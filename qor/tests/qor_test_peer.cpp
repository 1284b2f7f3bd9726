#include "qor_test_peer.h"

#include "core/qor_auto_ptr.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qor::test
{
namespace
{
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The end of a long output is what explains a failure.
constexpr size_t shown_limit = 32 * 1024;

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// The IPv4 address in dotted form with the port; 0.0.0.0 for a text that is none.
sockaddr_in ipv4(const std::string& host, uint16_t port)
{
    sockaddr_in a = loopback(port);
    if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1)
        a.sin_addr.s_addr = htonl(INADDR_ANY);
    return a;
}

bool bind_to(int descriptor, uint16_t port)
{
    const sockaddr_in a = loopback(port);
    return ::bind(descriptor, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

// A POSIX extended regular expression, matched against the complete lines of an output.
class line_pattern
{
public:
    explicit line_pattern(const std::string& expression)
        : m_valid(::regcomp(&m_compiled, expression.c_str(), REG_EXTENDED) == 0)
    {
        if (!m_valid)
            ADD_FAILURE() << "not a valid extended regular expression: " << expression;
    }
    line_pattern(const line_pattern&) = delete;
    line_pattern& operator=(const line_pattern&) = delete;
    ~line_pattern()
    {
        if (m_valid)
            ::regfree(&m_compiled);
    }

    // Whether a line matches; the first group of the first one that does goes to `first_group`.
    bool find(const std::string& text, std::string* first_group) const
    {
        size_t start = 0;
        for (size_t end; m_valid && (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = text.substr(start, end - start);
            regmatch_t groups[2];
            if (::regexec(&m_compiled, line.c_str(), 2, groups, 0) != 0)
                continue;
            if (first_group)
                *first_group = groups[1].rm_so < 0
                                   ? std::string()
                                   : line.substr(size_t(groups[1].rm_so), size_t(groups[1].rm_eo - groups[1].rm_so));
            return true;
        }
        return false;
    }

private:
    regex_t m_compiled;
    const bool m_valid;
};

// The executable that a program name stands for: PATH first, then the system folders that a user's PATH
// often leaves out (servers live in sbin); "" when there is none.
std::string resolve(const std::string& program)
{
    const auto executable = [](const std::string& candidate) {
        struct stat info;
        return ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0;
    };
    if (program.empty())
        return "";
    if (program.find('/') != std::string::npos)
        return executable(program) ? program : "";
    const char* path = std::getenv("PATH");
    std::istringstream folders(std::string(path ? path : "/usr/local/bin:/usr/bin:/bin") +
                               ":/usr/local/sbin:/usr/sbin:/sbin");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && executable(folder + "/" + program))
            return folder + "/" + program;
    return "";
}

// A process's status line; empty when the process ends before or while it is read.
std::string process_status(const std::filesystem::path& folder)
{
    const int descriptor = ::open((folder / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return "";
    char line[1024];
    const ssize_t length = ::read(descriptor, line, sizeof line);
    ::close(descriptor);
    return length > 0 ? std::string(line, size_t(length)) : "";
}

// True while a member of the process group has not ended; zombies have.
bool group_alive(pid_t group)
{
    if (::kill(-group, 0) != 0 && errno == ESRCH)
        return false;
    std::error_code ignored;
    for (std::filesystem::directory_iterator entry("/proc", ignored), end; entry != end; entry.increment(ignored)) {
        const std::string name = entry->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const std::string stat = process_status(entry->path());
        // "pid (name) state parent group ...", where the name may hold any character.
        const size_t name_end = stat.rfind(')');
        char state = 0;
        int parent = 0;
        int member_of = 0;
        if (name_end != std::string::npos &&
            std::sscanf(stat.c_str() + name_end + 1, " %c %d %d", &state, &parent, &member_of) == 3 &&
            member_of == group && state != 'Z' && state != 'X')
            return true;
    }
    return false;
}

// The running test suite's own name, without a value-parametrised suite's prefix or a typed suite's index;
// "" outside a suite (a benchmark, a program of its own).
std::string running_suite()
{
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    if (suite == nullptr)
        return "";
    std::string name = suite->name();
    const size_t slash = name.find('/');
    if (slash != std::string::npos) {
        const std::string rest = name.substr(slash + 1);
        name = !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })
                   ? name.substr(0, slash)
                   : rest;
    }
    return name;
}

// True for a suite that may start a peer: one whose name the build labels "peer" (see the top CMakeLists.txt),
// or a probe, the child side of another test, which ctest does not run itself (its parent carries the label).
bool may_start_peers(const std::string& suite)
{
    const auto ends_with = [&](const std::string& end) {
        return suite.size() >= end.size() && suite.compare(suite.size() - end.size(), end.size(), end) == 0;
    };
    return ends_with("Peers") || ends_with("Peer") || ends_with("Probe");
}

std::string status_text(int status)
{
    if (WIFEXITED(status))
        return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}
} // namespace

bool under_ci()
{
    const char* ci = std::getenv("CI");
    return ci && *ci;
}

namespace
{
// Tests run in parallel processes, also those of other runs and build trees: a port is reserved for the rest of the
// process by an abstract socket named after it, which the system frees when the process ends, so that no other test
// draws it between the check and its peer's bind and nothing is left behind. Abstract names belong to the network
// namespace, as the ports do.
bool reserve(uint16_t port)
{
    const int holder = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (holder < 0)
        return true;
    const std::string name = "qor-test-port-" + std::to_string(port);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(name.begin(), name.end(), address.sun_path + 1);
    if (::bind(holder, reinterpret_cast<const sockaddr*>(&address),
               socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0) {
        ::close(holder);
        return false;
    }
    // Held open, and so bound, until the process ends.
    return true;
}
} // namespace

uint16_t free_port(bool next_too)
{
    return free_ports(next_too ? 2 : 1);
}

uint16_t free_ports(int count)
{
    // Drawn below the kernel's ephemeral range, so that no connection another test opens in the meantime is
    // given the port before the peer binds it.
    thread_local std::mt19937 draw{std::random_device{}()};
    // A forked test process draws a sequence of its own, not its parent's.
    thread_local pid_t drawn_in = ::getpid();
    if (drawn_in != ::getpid()) {
        draw.seed(std::random_device{}());
        drawn_in = ::getpid();
    }
    std::uniform_int_distribution<int> below_ephemeral(20000, 32766);
    const auto free = [](uint16_t port) {
        const auto_generic_handle datagram(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const auto_generic_handle stream(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        return datagram && stream && bind_to(datagram.get(), port) && bind_to(stream.get(), port);
    };
    const auto all = [count](uint16_t first, const auto& test) {
        for (int i = 0; i < count; ++i)
            if (!test(uint16_t(first + i)))
                return false;
        return true;
    };
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto port = uint16_t(below_ephemeral(draw));
        if (all(port, free) && all(port, reserve))
            return port;
    }
    ADD_FAILURE() << "no port on 127.0.0.1 is free for both TCP and UDP";
    return 0;
}

bool tcp_accepts(uint16_t port, const std::string& host)
{
    const auto_generic_handle s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const sockaddr_in to = ipv4(host, port);
    if (!s)
        return false;
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
        return true;
    if (errno != EINPROGRESS)
        return false;
    pollfd connected = {s.get(), POLLOUT, 0};
    int error = -1;
    socklen_t length = sizeof error;
    return ::poll(&connected, 1, 200) == 1 && ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
           error == 0;
}

bool udp_answers(uint16_t port, const std::string& datagram, const std::string& host)
{
    const auto_generic_handle s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in to = ipv4(host, port);
    if (!s || ::connect(s.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
        ::send(s.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL) != ssize_t(datagram.size()))
        return false;
    pollfd answered = {s.get(), POLLIN, 0};
    char answer[2048];
    return ::poll(&answered, 1, 200) == 1 && ::recv(s.get(), answer, sizeof answer, 0) >= 0;
}

peer::probe peer::binds_udp()
{
    // Our own bind to the port fails once the program holds it.
    return [](const peer& p) {
        const auto_generic_handle datagram(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        return datagram && !bind_to(datagram.get(), p.port()) && errno == EADDRINUSE;
    };
}

peer::probe peer::at_once()
{
    return [](const peer&) { return true; };
}

peer::settings peer::loopback_capture(const std::string& filter, const std::string& field, int count)
{
    // Each line is flushed as its packet comes, so a test can read the output while the capture runs.
    return {
        .command = {"tshark", "-l", "-i", "lo", "-c", std::to_string(count), "-f", filter, "-T", "fields", "-e", field},
        .package = "tshark",
        .ports = 0,
        // "Capturing on" comes before the capture is open; packets sent between the two went unseen.
        .ready = prints(" -- Capture started\\.$")};
}

peer::probe peer::prints(const std::string& expression)
{
    const std::shared_ptr<const line_pattern> pattern = std::make_shared<const line_pattern>(expression);
    return [pattern](const peer& p) { return pattern->find(p.output(), nullptr); };
}

peer::probe peer::answers_udp(const std::string& datagram, const std::string& host)
{
    return [datagram, host](const peer& p) { return udp_answers(p.port(), datagram, host); };
}

peer::probe peer::answers_sip_options(const std::string& host)
{
    return answers_udp("OPTIONS sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;rport;branch=z9hG4bK-ready\r\n"
                       "From: <sip:ready@127.0.0.1>;tag=1\r\nTo: <sip:127.0.0.1>\r\nCall-ID: ready\r\n"
                       "CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
                       host);
}

std::vector<std::string> package_files(const std::string& package, const temp_folder& folder)
{
    std::vector<std::string> files;
    std::istringstream listing(run_child({"dpkg", "-L", package}, folder).output);
    for (std::string line; std::getline(listing, line);)
        files.push_back(line);
    return files;
}

std::string installed_file(const std::vector<std::string>& files, const std::string& ending)
{
    for (const std::string& file : files)
        if (file.size() >= ending.size() && file.compare(file.size() - ending.size(), ending.size(), ending) == 0)
            return file;
    return "";
}

peer::peer(settings s) : m_settings(std::move(s)), m_uncaught(std::uncaught_exceptions())
{
    if (!m_settings.printed_port.empty())
        return;
    while (int(m_ports.size()) < m_settings.ports) {
        const uint16_t port = free_port(m_ports.empty() && m_settings.next_port_too);
        if (port == 0)
            break;
        if (std::find(m_ports.begin(), m_ports.end(), port) == m_ports.end())
            m_ports.push_back(port);
    }
}

peer::~peer()
{
    const bool show =
        m_group > 0 && !m_shown && (::testing::Test::HasFailure() || std::uncaught_exceptions() > m_uncaught);
    stop();
    if (show)
        std::cout << shown_output() << std::endl;
}

std::string peer::program() const
{
    return m_settings.command.empty() ? std::string() : m_settings.command.front();
}

bool peer::installed() const
{
    return !resolve(program()).empty();
}

std::string peer::missing() const
{
    return "PEER PROGRAM MISSING: \"" + program() + "\" is not installed; install the Debian package \"" +
           m_settings.package + "\" (scripts/install-deps)";
}

std::string peer::output() const
{
    return m_folder.read("output.txt");
}

std::string peer::shown_output() const
{
    std::string text = output();
    std::string cut;
    if (text.size() > shown_limit) {
        cut = "[the first " + std::to_string(text.size() - shown_limit) + " bytes are left out]\n";
        text.erase(0, text.size() - shown_limit);
    }
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    return "\n---- output of peer \"" + program() + "\" (process group " + std::to_string(m_group) + ") ----\n" + cut +
           text + "---- end of the output of \"" + program() + "\" ----";
}

::testing::AssertionResult peer::failed(const std::string& why)
{
    m_shown = true;
    return ::testing::AssertionFailure() << "peer \"" << program() << "\" " << why << shown_output();
}

::testing::AssertionResult peer::start()
{
    if (m_group > 0)
        return ::testing::AssertionFailure() << "peer \"" << program() << "\" is started already";
    // The label that has `ctest -L peer` select the tests that start real programs comes from the suite's name.
    if (const std::string suite = running_suite(); !suite.empty() && !may_start_peers(suite))
        return ::testing::AssertionFailure() << "peer \"" << program() << "\" started in suite " << suite
                                             << ", whose name does not end in Peers and so does not carry the "
                                                "ctest label peer";
    const std::string executable = resolve(program());
    if (executable.empty())
        return ::testing::AssertionFailure() << missing();
    if (!m_folder.valid())
        return ::testing::AssertionFailure() << "no temporary folder for the output of \"" << program() << "\"";
    if (m_settings.printed_port.empty() && int(m_ports.size()) < m_settings.ports)
        return ::testing::AssertionFailure() << "no free ports for \"" << program() << "\"";

    // A peer ends with the test that started it, also when the test is killed or crashes: setpriv has the kernel
    // send the program SIGTERM when the thread that started it ends. A peer takes the priorities its test gives it,
    // whatever the machine's TLS policy file disables.
    std::vector<std::string> arguments{"setpriv", "--pdeathsig", "TERM", "env",
                                       "GNUTLS_SYSTEM_PRIORITY_FILE=/dev/null"};
    arguments.insert(arguments.end(), m_settings.environment.begin(), m_settings.environment.end());
    arguments.insert(arguments.end(), m_settings.launcher.begin(), m_settings.launcher.end());
    for (size_t i = 0; i < m_settings.command.size(); ++i) {
        std::string argument = i == 0 ? executable : m_settings.command[i];
        for (size_t p = 0; p < m_ports.size(); ++p) {
            const std::string name = p == 0 ? "{port}" : "{port" + std::to_string(p + 1) + "}";
            for (size_t at; (at = argument.find(name)) != std::string::npos;)
                argument.replace(at, name.size(), std::to_string(m_ports[p]));
        }
        arguments.push_back(std::move(argument));
    }
    // A socket, not a pipe: a write after the program has gone fails instead of raising SIGPIPE in the test.
    int console[2] = {-1, -1};
    if (m_settings.typed_input && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, console) != 0)
        return ::testing::AssertionFailure() << "no standard input for \"" << program() << "\"";
    const pid_t started = start_program(arguments, {m_folder / "output.txt", {}, true, true, console[1]});
    if (console[1] >= 0) {
        ::close(console[1]);
        ::shutdown(console[0], SHUT_RD);
        m_input = console[0];
    }
    if (started <= 0)
        return ::testing::AssertionFailure() << "peer \"" << program() << "\" could not be started";
    m_group = started;
    m_running = true;

    std::optional<line_pattern> printed;
    if (!m_settings.printed_port.empty())
        printed.emplace(m_settings.printed_port);
    const steady_clock::time_point deadline = steady_clock::now() + m_settings.patience;
    for (;;) {
        // Whether it has ended is read before its readiness is asked, and counts only if it was not ready: a program
        // ready at once (a command-line tool) may be done before the first look.
        const bool ended = reap();
        std::string port_text;
        if (m_ports.empty() && printed && printed->find(output(), &port_text)) {
            const int port = std::atoi(port_text.c_str());
            if (port <= 0 || port > 65535)
                return failed("printed the port \"" + port_text + "\"");
            m_ports.push_back(uint16_t(port));
        }
        const bool port_known = m_settings.printed_port.empty() || !m_ports.empty();
        if (port_known && (m_settings.ready ? m_settings.ready(*this) : m_ports.empty() || tcp_accepts(m_ports[0])))
            return ::testing::AssertionSuccess();
        if (ended)
            return failed("ended with " + status_text(m_status) + " before it was ready");
        if (steady_clock::now() > deadline)
            return failed("was not ready within " + std::to_string(m_settings.patience.count()) + " ms");
        std::this_thread::sleep_for(milliseconds(20));
    }
}

bool peer::reap() noexcept
{
    if (!m_reaped && ::waitpid(m_group, &m_status, WNOHANG) == m_group)
        m_reaped = true;
    return m_reaped;
}

bool peer::wait_for_group(milliseconds limit)
{
    const steady_clock::time_point deadline = steady_clock::now() + limit;
    for (;;) {
        if (reap() && !group_alive(m_group))
            return true;
        if (steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
}

int peer::wait_exit(milliseconds limit)
{
    const steady_clock::time_point deadline = steady_clock::now() + limit;
    while (!reap() && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(10));
    return m_reaped && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

bool peer::type(const std::string& line)
{
    if (m_input < 0 || !m_running)
        return false;
    const std::string typed = line + "\n";
    for (size_t sent = 0; sent < typed.size();) {
        const ssize_t n = ::send(m_input, typed.data() + sent, typed.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

void peer::stop()
{
    if (m_input >= 0) {
        ::close(m_input);
        m_input = -1;
    }
    if (!m_running)
        return;
    m_running = false;
    // Once the leader is reaped and the group empty, the id may be another process's already.
    if (reap() && !group_alive(m_group))
        return;
    ::kill(-m_group, SIGTERM);
    if (wait_for_group(milliseconds(5000)))
        return;
    ::kill(-m_group, SIGKILL);
    while (!m_reaped && ::waitpid(m_group, &m_status, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
    wait_for_group(milliseconds(5000));
}
} // namespace qor::test
