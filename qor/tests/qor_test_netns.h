// Network namespaces made by a test: uniquely named, removed with their /etc/netns folder even on failure, linked
// to each other directly or through a user-space link that delays and loses, a launcher for peers inside one, a way to
// rerun a probe of this test program there, and a way for a thread of the test to work inside one.
#pragma once

#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace qor_test
{
// The lines of a probe's output.
inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class test_namespace
{
public:
    test_namespace()
    {
        static std::atomic<int> counter{0};
        m_name = "qort" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        if (qor::test::run_program({"ip", "netns", "add", m_name}, "/dev/null", "/dev/null") != 0) {
            m_name.clear();
            return;
        }
        if (!run({"ip", "link", "set", "lo", "up"}))
            remove();
    }
    test_namespace(const test_namespace&) = delete;
    test_namespace& operator=(const test_namespace&) = delete;
    ~test_namespace() { remove(); }

    // False where this process may not make namespaces or `ip` is missing.
    bool valid() const { return !m_name.empty(); }
    const std::string& name() const { return m_name; }

    // Runs the command inside the namespace; true when it exits with 0.
    bool run(std::vector<std::string> command, const std::filesystem::path& output = "/dev/null") const
    {
        command.insert(command.begin(), {"ip", "netns", "exec", m_name});
        return qor::test::run_program(command, output, "/dev/null") == 0;
    }

    // A cable link: `name` with the address (CIDR form) and its veth pair `peer` without one, both up. A veth
    // pair rather than a dummy link: containers often lack the dummy module.
    bool add_cable(const std::string& name, const std::string& peer, const std::string& cidr) const
    {
        return run({"ip", "link", "add", name, "type", "veth", "peer", "name", peer}) &&
               run({"ip", "addr", "add", cidr, "dev", name}) && run({"ip", "link", "set", name, "up"}) &&
               run({"ip", "link", "set", peer, "up"});
    }

    // A link to another namespace: `name` here with the address (CIDR form), its veth pair `peer` there with
    // `peer_cidr`, both up.
    bool link_to(const test_namespace& other, const std::string& name, const std::string& cidr, const std::string& peer,
                 const std::string& peer_cidr) const
    {
        return qor::test::run_program({"ip", "link", "add", name, "netns", m_name, "type", "veth", "peer", "name", peer,
                                       "netns", other.m_name},
                                      "/dev/null", "/dev/null") == 0 &&
               run({"ip", "addr", "add", cidr, "dev", name}) && run({"ip", "link", "set", name, "up"}) &&
               other.run({"ip", "addr", "add", peer_cidr, "dev", peer}) && other.run({"ip", "link", "set", peer, "up"});
    }

    // The file that `ip netns exec` shows as /etc/<file> inside the namespace.
    void write_etc(const std::string& file, const std::string& content) const
    {
        const std::filesystem::path folder = std::filesystem::path("/etc/netns") / m_name;
        std::filesystem::create_directories(folder);
        qor::test::write_file(folder / file, content);
    }

    // Reruns this program's probe test (each area keeps its own) inside the namespace; its output file's
    // text, or "" on failure.
    std::string probe(const std::string& kind, const std::string& argument, const qor::test::temp_folder& folder,
                      const std::string& probe_test = "NetnsProbe.Run") const
    {
        const std::string out = folder.path("probe_" + kind + ".txt");
        std::vector<std::string> command = {"env",
                                            "QOR_NETNS_PROBE=" + kind,
                                            "QOR_NETNS_ARGUMENT=" + argument,
                                            "QOR_NETNS_OUTPUT=" + out,
                                            std::filesystem::read_symlink("/proc/self/exe").string(),
                                            "--gtest_filter=" + probe_test};
        if (!run(command))
            return "";
        return qor::test::read_file(out);
    }

    // What runs a command inside the namespace; peers started with it are stopped before the namespace goes.
    std::vector<std::string> launcher() const { return {"ip", "netns", "exec", m_name}; }

    // While it lives, the thread that made it works inside the namespace, and so do the threads and programs that
    // thread starts; sockets keep the namespace they were made in. Made and destroyed on one thread, before the
    // namespace goes.
    class entered
    {
    public:
        explicit entered(const test_namespace& ns) : m_home(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
        {
            const int target = ::open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
            m_inside = m_home >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
            if (target >= 0)
                ::close(target);
        }
        entered(const entered&) = delete;
        entered& operator=(const entered&) = delete;
        ~entered()
        {
            if (m_inside) {
                EXPECT_EQ(::setns(m_home, CLONE_NEWNET), 0) << "the thread stays in the test's namespace";
            }
            if (m_home >= 0)
                ::close(m_home);
        }

        bool inside() const { return m_inside; }

    private:
        int m_home;
        bool m_inside = false;
    };

private:
    void remove()
    {
        if (m_name.empty())
            return;
        qor::test::run_program({"ip", "netns", "del", m_name}, "/dev/null", "/dev/null");
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path("/etc/netns") / m_name, ignored);
        m_name.clear();
    }

    std::string m_name;
};

// Two namespaces joined through vde2, for a link with delay and loss (the kernel here has no netem): a vde_switch in
// each with its tap "vde0" there, and a wirefilter between the two switches whose arguments (such as "-d 40 -l 30")
// act on each direction; without any, a plain link. Each tap has a fixed hardware address that the other side knows,
// so that no lost ARP exchange holds the first datagrams back. Declared after the namespaces it joins: its programs,
// and with them the taps, stop before the namespaces go. Test thread.
class vde_link
{
public:
    // One end: its namespace and the tap's address in CIDR form.
    struct end
    {
        const test_namespace& ns;
        std::string cidr;
    };

    vde_link(end a, end b, const std::vector<std::string>& filter = {})
        : m_a(std::move(a)),
          m_b(std::move(b)),
          m_switch_a(switch_settings(m_a, m_folder.path("a"))),
          m_switch_b(switch_settings(m_b, m_folder.path("b"))),
          m_filter(filter_settings(filter))
    {
    }
    vde_link(const vde_link&) = delete;
    vde_link& operator=(const vde_link&) = delete;

    // False where vde2 is missing, as a peer says it (QOR_REQUIRE_PEER_PROGRAM and QOR_START_PEER take a link).
    bool installed() const { return m_switch_a.installed() && m_filter.installed(); }
    std::string missing() const { return m_switch_a.installed() ? m_filter.missing() : m_switch_a.missing(); }

    // Starts both switches, gives the taps their hardware and IP addresses and each the other's as a permanent
    // neighbour, brings them up and starts the filter between the switches. Once only.
    ::testing::AssertionResult start()
    {
        for (qor::test::peer* program : {&m_switch_a, &m_switch_b})
            if (::testing::AssertionResult started = program->start(); !started)
                return started;
        if (!configure(m_a, 1, m_b, 2) || !configure(m_b, 2, m_a, 1))
            return ::testing::AssertionFailure() << "the taps' addresses could not be set";
        return m_filter.start();
    }

private:
    static std::string hardware_address(int index) { return "02:00:00:00:00:0" + std::to_string(index); }

    static qor::test::peer::settings switch_settings(const end& e, const std::string& folder)
    {
        const test_namespace& ns = e.ns;
        // vde_switch ends when its console input ends, as does wirefilter.
        return {.command = {"vde_switch", "--sock", folder, "--tap", "vde0"},
                .package = "vde2",
                .launcher = ns.launcher(),
                .typed_input = true,
                .ports = 0,
                .ready = [&ns, folder](const qor::test::peer&) {
                    return std::filesystem::exists(std::filesystem::path(folder) / "ctl") &&
                           ns.run({"ip", "link", "show", "vde0"});
                }};
    }

    qor::test::peer::settings filter_settings(const std::vector<std::string>& filter) const
    {
        const std::string management = m_folder.path("filter");
        std::vector<std::string> command = {"wirefilter", "--vde-plug", m_folder.path("a") + ":" + m_folder.path("b"),
                                            "--mgmt", management};
        command.insert(command.end(), filter.begin(), filter.end());
        // Its management socket comes once both switches took it in.
        return {.command = command,
                .package = "vde2",
                .typed_input = true,
                .ports = 0,
                .ready = [management](const qor::test::peer&) { return std::filesystem::exists(management); }};
    }

    static bool configure(const end& e, int index, const end& other, int other_index)
    {
        const std::string other_ip = other.cidr.substr(0, other.cidr.find('/'));
        return e.ns.run({"ip", "link", "set", "vde0", "address", hardware_address(index)}) &&
               e.ns.run({"ip", "addr", "add", e.cidr, "dev", "vde0"}) &&
               e.ns.run({"ip", "link", "set", "vde0", "up"}) &&
               e.ns.run({"ip", "neigh", "replace", other_ip, "lladdr", hardware_address(other_index), "nud",
                         "permanent", "dev", "vde0"});
    }

    // The switches' socket folders and the filter's management socket; gone after the programs.
    qor::test::temp_folder m_folder;
    end m_a;
    end m_b;
    qor::test::peer m_switch_a;
    qor::test::peer m_switch_b;
    qor::test::peer m_filter;
};
} // namespace qor_test

// A missing `ip` program is a missing program (it fails under CI); without the privilege the test skips.
#define QOR_REQUIRE_NAMESPACE(ns)                                                                                      \
    do {                                                                                                               \
        if (!(ns).valid()) {                                                                                           \
            const ::qor::test::peer ip_program({.command = {"ip"}, .package = "iproute2", .ports = 0});                \
            QOR_REQUIRE_PEER_PROGRAM(ip_program);                                                                      \
            GTEST_SKIP() << "this process may not create network namespaces (needs CAP_SYS_ADMIN)";                    \
        }                                                                                                              \
    } while (0)
