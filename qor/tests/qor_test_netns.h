// Network namespaces made by a test: uniquely named, removed with their /etc/netns folder even on failure, linked
// to each other, a launcher for peers inside one, a way to rerun a probe of this test program there, and a way for a
// thread of the test to work inside one.
#pragma once

#include "qor_test_child.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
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
