// One instance per user session, with two real processes: a holder of the lock in a child of this program, and the
// program itself started beside it.
#include "Linux/SingleInstanceLock.h"
#include "SoftphoneGuiTestSupport.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The child side: takes the lock of the identifier it is given, says where and whether, and holds it until killed.
TEST(SingleInstanceProbe, Run)
{
    const char* id = std::getenv("SOFTPHONE_LOCK_PROBE");
    if (!id)
        GTEST_SKIP() << "the child of the SingleInstance tests";
    const SingleInstanceLock lock = SingleInstanceLock::acquire(id);
    qor::test::write_file(std::getenv("SOFTPHONE_LOCK_PROBE_REPORT"),
                          (lock.holdsLock() ? "held " : "free ") + lock.path());
    ::pause();
}

// A holder of the identifier's lock in a child; ended with SIGKILL, as a crash ends an instance.
class Holder
{
public:
    Holder(softphone_test::Session& session, const std::string& id) : m_report(session.folder() / "holder.txt")
    {
        session.set("SOFTPHONE_LOCK_PROBE", id);
        session.set("SOFTPHONE_LOCK_PROBE_REPORT", m_report.string());
        m_pid = qor::test::start_program({softphone_test::self(), "--gtest_filter=SingleInstanceProbe.Run"},
                                         {session.folder() / "holder.out", session.folder() / "holder.err"});
        session.set("SOFTPHONE_LOCK_PROBE", std::nullopt);
        m_state = softphone_test::awaitFile(m_report, std::chrono::seconds(30));
    }
    ~Holder() { kill(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // "held <path>" once the child holds the lock.
    const std::string& state() const { return m_state; }
    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            qor::test::wait_program(m_pid);
            m_pid = -1;
        }
    }

private:
    std::filesystem::path m_report;
    pid_t m_pid = -1;
    std::string m_state;
};

qor::test::child_result start(softphone_test::Session& session, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {softphone_test::programPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return qor::test::run_child(argv, session.folder());
}

TEST(SingleInstance, ASecondStartEndsWithOneWhileTheFirstHoldsTheLock)
{
    // Identifiers that differ in letter case share the lock.
    for (const char* id : {"zorpa.morvik.winx", "ZORPA.Morvik.WinX"}) {
        SCOPED_TRACE(id);
        softphone_test::Session session;
        Holder holder(session, id);
        const std::string lockFile = (session.folder() / "run" / "app_instance.zorpa.morvik.winx.lock").string();
        ASSERT_EQ(holder.state(), "held " + lockFile);
        for (const char* argument : {"", "-ForceQuit"}) {
            SCOPED_TRACE(argument);
            const qor::test::child_result second =
                start(session, *argument ? std::vector<std::string>{argument} : std::vector<std::string>{});
            EXPECT_EQ(second.exit_code, 1) << second.output << second.errors;
            EXPECT_NE(second.output.find("Another instance is already running\n"), std::string::npos) << second.output;
            EXPECT_EQ(second.output.find("Creating message loop"), std::string::npos) << second.output;
        }
        struct stat info = {};
        ASSERT_EQ(::stat(lockFile.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // A crashed instance leaves a lock that the next start takes.
        holder.kill();
        const qor::test::child_result next = start(session, {"-forcequit"});
        EXPECT_EQ(next.exit_code, 0) << next.output << next.errors;
        EXPECT_NE(next.output.find("Force quit command\n"), std::string::npos) << next.output;
    }
}

TEST(SingleInstance, ARuntimeFolderOthersMayWriteIsRefusedForTheStoragesRunFolder)
{
    softphone_test::Session session;
    const std::filesystem::path open = session.folder() / "open";
    std::filesystem::create_directory(open);
    ::chmod(open.c_str(), 0777);
    session.set("XDG_RUNTIME_DIR", open.string());
    Holder holder(session, "zorpa.morvik.winx");
    const std::filesystem::path run = session.storage() / "run";
    ASSERT_EQ(holder.state(), "held " + (run / "app_instance.zorpa.morvik.winx.lock").string());
    EXPECT_TRUE(std::filesystem::is_empty(open));
    struct stat info = {};
    ASSERT_EQ(::stat(run.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const qor::test::child_result second = start(session, {});
    EXPECT_EQ(second.exit_code, 1) << second.output << second.errors;
    EXPECT_NE(second.errors.find(open.string() + " is not a folder of ours with mode 0700"), std::string::npos)
        << second.errors;
    EXPECT_TRUE(std::filesystem::is_empty(open));
}

TEST(SingleInstance, ALinkInPlaceOfTheLockFileIsNotFollowed)
{
    softphone_test::Session session;
    const std::filesystem::path target = session.folder() / "elsewhere";
    std::filesystem::create_symlink(target, session.folder() / "run" / "app_instance.zorpa.morvik.winx.lock");
    const SingleInstanceLock lock = SingleInstanceLock::acquire("zorpa.morvik.winx");
    // The instance runs as the only one, without a lock, and nothing is made where the link points.
    EXPECT_TRUE(lock.isFirstInstance());
    EXPECT_FALSE(lock.holdsLock());
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(SingleInstance, TheLockFileNameFollowsTheIdentifier)
{
    EXPECT_EQ(SingleInstanceLock::fileName("zorpa.morvik.winx"), "app_instance.zorpa.morvik.winx.lock");
    EXPECT_EQ(SingleInstanceLock::fileName("A/B\\C"), "app_instance.a|b|c.lock");
    const std::string longest = SingleInstanceLock::fileName(std::string(300, 'x'));
    EXPECT_EQ(longest.size(), 255u);
    EXPECT_TRUE(longest.ends_with("x.lock"));
    // A name is never cut inside a character.
    std::string accented(202, 'x');
    for (int i = 0; i < 30; ++i)
        accented += "\xc3\xa9";
    const std::string wide = SingleInstanceLock::fileName(accented);
    EXPECT_EQ(wide.size(), 254u);
    EXPECT_TRUE(wide.ends_with("\xc3\xa9.lock")) << wide;
}
} // namespace
