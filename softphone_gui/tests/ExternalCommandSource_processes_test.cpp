// Two real instances of the program: the second hands its command line to the first over the single-instance socket
// and ends with 1.
#include "BuildIdentity.h"
#include "Linux/CommandListener.h"
#include "TestPaths.h"

#include "SoftphoneGuiTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
const std::string processing = "Processing external command line parameters:";

bool listening(const std::string& path)
{
    sockaddr_un address = {};
    EXPECT_TRUE(CommandListener::socketAddress(path, address));
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(descriptor);
    return connected;
}

// Waits up to 20 s for the condition.
template <typename Condition>
bool await(Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A first instance of the program with its log on standard error in the file.
class Instance
{
public:
    Instance(const softphone_test::Session& session, const std::string& name)
        : m_errors(session.folder() / (name + ".stderr")),
          m_pid(qor::test::start_program({softphone_test::programPath()},
                                         {session.folder() / (name + ".stdout"), m_errors}))
    {
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    ~Instance() { end(SIGKILL); }

    std::string log() const { return qor::test::read_file(m_errors); }
    // The number of times the log holds the text.
    int count(const std::string& text) const
    {
        const std::string all = log();
        int n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }
    int end(int signal)
    {
        if (m_pid <= 0)
            return -1;
        if (signal != 0)
            ::kill(m_pid, signal);
        return qor::test::wait_program(std::exchange(m_pid, -1));
    }

private:
    std::filesystem::path m_errors;
    pid_t m_pid;
};

int runSecond(const softphone_test::Session& session, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {softphone_test::programPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return qor::test::run_child(argv, session.folder()).exit_code;
}

TEST(ExternalCommandSourceProcesses, ALaterInstanceHandsItsCommandLineToTheFirst)
{
    softphone_test::Session session;
    session.set("SOFTPHONE_LOG", "debug");
    const std::string path = (session.folder() / "run").string() + "/" +
                             CommandListener::listenerWindowClassName(BuildIdentity::applicationId()) + ".sock";
    auto first = std::make_unique<Instance>(session, "first");
    ASSERT_TRUE(await([&] { return listening(path); })) << first->log();
    // The first start hands its own command line to itself.
    ASSERT_TRUE(await([&] { return first->count(processing) == 1; })) << first->log();

    EXPECT_EQ(runSecond(session, {"sip:123"}), 1);
    ASSERT_TRUE(await([&] { return first->count(processing) == 2; })) << first->log();
    const std::string log = first->log();
    EXPECT_NE(log.find("sip:123", log.rfind(processing)), std::string::npos) << log;

    // Bare: the first is brought up; the log shows the program alone.
    EXPECT_EQ(runSecond(session, {}), 1);
    EXPECT_TRUE(await([&] { return first->count(processing) == 3; })) << first->log();

    // Killed, the first leaves its socket behind; the next first instance replaces it and listens.
    EXPECT_EQ(first->end(SIGKILL), -1);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    EXPECT_FALSE(listening(path));
    first = std::make_unique<Instance>(session, "next");
    ASSERT_TRUE(await([&] { return listening(path); })) << first->log();
    ASSERT_TRUE(await([&] { return first->count(processing) == 1; })) << first->log();
    EXPECT_EQ(runSecond(session, {"vqcommand:balance-update"}), 1);
    EXPECT_TRUE(await([&] { return first->count("vqcommand:balance-update") == 1; })) << first->log();

    // The force quit ends the first as usual.
    EXPECT_EQ(runSecond(session, {"-ForceQuit"}), 1);
    EXPECT_EQ(first->end(0), 0) << first->log();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
}
} // namespace
