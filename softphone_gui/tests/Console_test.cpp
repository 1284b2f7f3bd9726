// The test console as a person drives it: the program with "/console" as a child on the offscreen platform, its
// standard input a pipe that the test types into, its outputs in the session's folder.
#include "BuildIdentity.h"
#include "Console/ConsoleLoop.h"
#include "CoreApplicationTestSupport.h"
#include "Logging/Logging_Facility.h"
#include "NotificationBusTestSupport.h"
#include "SoftphoneGuiTestSupport.h"
#include "TestPaths.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;

const std::string menuHelp =
    "Available commands:\n\treturn\tto UI\n\tquit\tto end the process\n\ttoast\tto enter notification test "
    "console\n\tmain\tto enter the main test console\n\taudio\tto enter the audio test console\n\tcmd\tto spawn the "
    "command interpreter on a secondary thread\n\tcls\tclear screen\n\tintr\tTurn console to interactive mode after "
    "consuming input redirection.\n";

std::string versionLine()
{
    return "Version: " + std::string(BuildIdentity::version()) + ", " + std::string(BuildIdentity::buildNumber()) +
           ", " + std::string(BuildIdentity::revision()) + "\n";
}

// The program with "/console" in a child of its own process group, typed to through a pipe.
class ConsoleChild
{
public:
    explicit ConsoleChild(const softphone_test::Session& session) : mFolder(session.folder().root())
    {
        int ends[2] = {-1, -1};
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        mPid = qor::test::start_program({softphone_test::programPath(), "/console"},
                                        {mFolder / "console.out", mFolder / "console.err", false, true, ends[0]});
        ::close(ends[0]);
        mInput = ends[1];
        EXPECT_GT(mPid, 0);
    }
    ConsoleChild(const ConsoleChild&) = delete;
    ConsoleChild& operator=(const ConsoleChild&) = delete;
    ~ConsoleChild()
    {
        endInput();
        if (mPid > 0) {
            ::kill(-mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
    }

    void type(const std::string& text)
    {
        ASSERT_GE(mInput, 0);
        ASSERT_EQ(::write(mInput, text.data(), text.size()), ssize_t(text.size()));
    }
    void endInput()
    {
        if (mInput >= 0)
            ::close(mInput);
        mInput = -1;
    }
    // The exit code once the child ends within the time; -1 when it runs on or a signal ended it.
    int wait(std::chrono::milliseconds limit = 20s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            const pid_t ended = ::waitpid(mPid, &status, WNOHANG);
            if (ended == mPid) {
                mPid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    // Whether the output holds the text within the time, from `after` on.
    bool awaits(const std::string& text, size_t after = 0, std::chrono::milliseconds limit = 20s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (output().find(text, after) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    std::string output() const { return qor::test::read_file(mFolder / "console.out"); }
    std::string errors() const { return qor::test::read_file(mFolder / "console.err"); }
    pid_t pid() const { return mPid; }

private:
    std::filesystem::path mFolder;
    pid_t mPid = -1;
    int mInput = -1;
};

// The names of the child's threads.
std::vector<std::string> threadNames(pid_t pid)
{
    std::vector<std::string> names;
    std::error_code gone;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone)) {
        std::string name = qor::test::read_file(task.path() / "comm");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        names.push_back(name);
    }
    return names;
}

// Whether one of the child's threads bears the name within five seconds.
bool hasThreadNamed(pid_t pid, const std::string& name)
{
    for (int round = 0; round < 100; ++round) {
        const std::vector<std::string> names = threadNames(pid);
        if (std::find(names.begin(), names.end(), name) != names.end())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

struct ConsoleTest : ::testing::Test
{
    ConsoleTest() { std::signal(SIGPIPE, SIG_IGN); }
    softphone_test::Session session;
};

// Whole conversations that end with "quit": what the console prints for each, byte for byte where it matters.
TEST_F(ConsoleTest, TheMenuAndTheMainConsoleAnswerTheirCommands)
{
    const std::string version = versionLine();
    struct Case
    {
        const char* name;
        std::string input;
        // The whole output, or else a part of it.
        std::string whole;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"quit with blanks around it quits without the application", "  quit  \n", version + ">", {}},
        {"a line that is no command is ignored", "help\nquit\n", version + ">>", {}},
        {"? prints the menu help", "?\nquit\n", version + ">" + menuHelp + ">", {}},
        {"cls clears the screen", "cls\nquit\n", version + ">\x1b[2J>", {}},
        {"ver lists the five identifiers",
         "main\nver\nreturn\nquit\n",
         version + ">main>AppName: " + std::string(BuildIdentity::applicationName()) + "\nAppId  : " +
             std::string(BuildIdentity::applicationId()) + "\nVersion: " + std::string(BuildIdentity::version()) +
             "\nBuild  : " + std::string(BuildIdentity::buildNumber()) +
             "\nCommit : " + std::string(BuildIdentity::revision()) + "\nmain>>",
         {}},
        {"dTLC then eTLC",
         "main\ndTLC\neTLC\nreturn\nquit\n",
         version + ">main>TrafficLog route to console is OFF\nmain>TrafficLog route to console is ON\nmain>>",
         {}},
        {"return with blanks around it does nothing in the main console, an empty line leaves it",
         "main\n return \nupgr\n\nquit\n",
         version + ">main>main>main>>",
         {}},
        {"dsn= reaches the capture device's setting, which this web engine lacks",
         "main\ndsn=1,1f\nreturn\nquit\n",
         "",
         {"main>setDefaultCaptureDevice(1, 0x1f): the web engine has no default capture device to set\nmain>"}},
        {"lcd lists screens and windows", "main\nlcd\nreturn\nquit\n", "", {"main>Screens:\n", "Windows:\nmain>>"}},
        {"pwd prints the working folder",
         "main\npwd\nreturn\nquit\n",
         "",
         {"main>" + std::filesystem::current_path().string() + "\nmain>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleChild child(session);
        child.type(c.input);
        child.endInput();
        EXPECT_EQ(child.wait(), 0) << child.output() << child.errors();
        const std::string output = child.output();
        if (!c.whole.empty()) {
            EXPECT_EQ(output, c.whole);
        }
        for (const std::string& part : c.parts)
            EXPECT_NE(output.find(part), std::string::npos) << output;
        EXPECT_EQ(output.find("Application has started"), std::string::npos) << "quit ends without the application";
    }
}

// The ways out of the console into the application: an empty line, "return", the end of the input at either level,
// "cmd" with the console going on on its thread, and "GUI" with the application on a thread beside the console.
TEST_F(ConsoleTest, TheApplicationStartsAfterTheConsoleOrBesideIt)
{
    struct Case
    {
        const char* name;
        std::string input;
        bool endInput;
    };
    const Case cases[] = {
        {"an empty line", "\n", false},
        {"return", "return\n", false},
        {"the end of the input in the menu", "", true},
        {"the end of the input in the main console", "main\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleChild child(session);
        child.type(c.input);
        if (c.endInput)
            child.endInput();
        EXPECT_TRUE(child.awaits("Application has started")) << child.output() << child.errors();
    }

    {
        SCOPED_TRACE("cmd");
        ConsoleChild child(session);
        child.type("cmd\n");
        ASSERT_TRUE(child.awaits("Application has started")) << child.output() << child.errors();
        // The thread names itself once it runs, which a loaded machine may let come after the application's line.
        EXPECT_TRUE(hasThreadNamed(child.pid(), "CommandConsole")) << child.output();
        const size_t started = child.output().find("Application has started");
        child.type("?\n");
        EXPECT_TRUE(child.awaits(menuHelp, started)) << "the command console reads on: " << child.output();
    }
    {
        SCOPED_TRACE("GUI");
        ConsoleChild child(session);
        child.type("main\nGUI\n");
        ASSERT_TRUE(child.awaits("Application has started")) << child.output() << child.errors();
        const size_t started = child.output().find("Application has started");
        child.type("ver\n");
        EXPECT_TRUE(child.awaits("AppName: ", started)) << "the main console reads on: " << child.output();
    }
}

// A working folder that is gone: "pwd" prints the error and the console goes on, where the error left the console's
// thread and ended the process.
TEST_F(ConsoleTest, PwdInADeletedFolderPrintsTheErrorAndGoesOn)
{
    const std::filesystem::path here = std::filesystem::current_path();
    const std::filesystem::path doomed = session.folder() / "doomed";
    std::filesystem::create_directory(doomed);
    std::filesystem::current_path(doomed);
    ConsoleChild child(session);
    std::filesystem::current_path(here);
    std::filesystem::remove(doomed);
    child.type("main\npwd\nver\nreturn\nquit\n");
    child.endInput();
    EXPECT_EQ(child.wait(), 0) << child.output() << child.errors();
    const std::string output = child.output();
    EXPECT_NE(output.find("main>filesystem error: cannot get current path"), std::string::npos) << output;
    EXPECT_NE(output.find("\nmain>AppName: "), std::string::npos) << "the console goes on: " << output;
}

// The web test window in QtWebEngine offscreen against python's HTTP server, which names each request it answers:
// "html" with an address loads that address, "html" and another character the working folder's "test.html".
TEST(ConsoleWebWindowPeers, HtmlLoadsTheAddressOrTheDefaultPage)
{
    std::signal(SIGPIPE, SIG_IGN);
    softphone_test::Session session;
    softphone_test::useWebEngine(session);
    qor::test::peer server({.command = {"python3", "-m", "http.server", "{port}", "--bind", "127.0.0.1", "--directory",
                                        session.folder().root().string()},
                            .package = "python3"});
    QOR_START_PEER(server);
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
    session.folder().write("page.html", "<html><body>the given page</body></html>\n");
    // The default page says so in the page's console, which the web engine prints.
    const std::filesystem::path pages = session.folder() / "pages";
    std::filesystem::create_directory(pages);
    qor::test::write_file(pages / "test.html",
                          "<html><body><script>console.error('the default test page')</script></body></html>\n");
    struct Case
    {
        const char* name;
        std::string command;
        std::string request;
    };
    const Case cases[] = {
        {"an address", "html " + origin + "/page.html", "GET /page.html"},
        {"another character in fifth place", "htmlx", "the default test page"},
    };
    const std::filesystem::path here = std::filesystem::current_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::current_path(pages);
        ConsoleChild child(session);
        std::filesystem::current_path(here);
        child.type("main\n" + c.command + "\n");
        const auto end = std::chrono::steady_clock::now() + 60s;
        const auto seen = [&] { return (server.output() + child.errors()).find(c.request) != std::string::npos; };
        while (!seen() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(seen()) << server.output() << child.output() << child.errors();
    }
}

// The notification test console typed to through the program's standard input, against a notification server on a
// private session bus: the test toasts it sends, and the results that the server's signals bring while the console
// waits for its next line or, in blocking mode, for the toast's result. Without a server each toast is not supported,
// and the console's -1 keeps the application from starting.
TEST(ConsoleToastPeers, ToastSendsTestToastsAndPrintsTheirResults)
{
    std::signal(SIGPIPE, SIG_IGN);
    const softphone_test::CoreApplication qt;
    {
        notification_test::NotificationBus bus;
        START_BUS(bus);
        softphone_test::Session session;
        session.set("DBUS_SESSION_BUS_ADDRESS", bus.busAddress);
        ConsoleChild child(session);
        child.type("toast\n?\nflood 2\n");
        const std::vector<notification_test::Notified> flood = bus.notified(2);
        ASSERT_EQ(flood.size(), 2u) << child.output() << child.errors();
        EXPECT_EQ(flood[0].summary, "Toast test 1");
        EXPECT_EQ(flood[1].summary, "Toast test 2");
        EXPECT_EQ(flood[1].appName.toStdString(), BuildIdentity::applicationName());
        EXPECT_EQ(flood[1].body, "Line2\nblocking mode");
        EXPECT_EQ(flood[1].actions, (QStringList{"default", "", "6", "Accept", "7", "Reject", "8", "Cancel"}));
        EXPECT_TRUE(child.awaits("Toast[null] returned reason: 0(Posted)\ntoast>")) << child.output();

        // The server numbers its notifications from 1: a click on the second toast's first button, heard while the
        // console waits for its next line.
        bus.emitSignal("ActionInvoked", "us", {2u, QString("6")});
        EXPECT_TRUE(child.awaits("Toast[0x2] returned reason: 6(btn1) 6\n")) << child.output() << child.errors();

        child.type("bm\nanything\n");
        ASSERT_EQ(bus.notified(3).size(), 3u) << child.output() << child.errors();
        EXPECT_TRUE(child.awaits("blocing_mode is on.\n"));
        const size_t waiting = child.output().size();
        bus.emitSignal("ActionInvoked", "us", {3u, QString("7")});
        EXPECT_TRUE(child.awaits("Toast[null] returned reason: 7(btn2)\ntoast>", waiting)) << child.output();
        child.type("return\nquit\n");
        child.endInput();
        EXPECT_EQ(child.wait(), 0) << child.output() << child.errors();
        const std::string output = child.output();
        EXPECT_EQ(output.rfind(versionLine() + ">toast>Available toast commands:\n\treturn\tto parent menu\n", 0), 0u)
            << output;
        EXPECT_TRUE(output.ends_with("toast>>")) << output;
    }
    {
        SCOPED_TRACE("a bus without a notification server");
        notification_test::NotificationBus bus(notification_test::Server::none);
        START_BUS(bus);
        softphone_test::Session session;
        session.set("DBUS_SESSION_BUS_ADDRESS", bus.busAddress);
        ConsoleChild child(session);
        child.type("toast\nanything\nreturn\nreturn\n");
        child.endInput();
        EXPECT_EQ(child.wait(), 0) << child.output() << child.errors();
        const std::string output = child.output();
        EXPECT_NE(output.find("toast>Toast[null] returned reason: -2(NotSupported)\ntoast>>"), std::string::npos)
            << output;
        EXPECT_EQ(output.find("Application has started"), std::string::npos) << "the console's -1 ends the process";
    }
}

// The route switches the standard-output handler itself: the log follows it.
TEST(ConsoleRoute, DtlcAndEtlcSwitchTheStandardOutputHandler)
{
    const qor::test::temp_folder folder;
    const qor::shared_ptr<Logging::LogHandler> handler = Logging::findHandler("Windows_to_stdout");
    const auto run = [&folder](const std::string& input) {
        folder.write("input.txt", input);
        FILE* saved = stdin;
        stdin = std::fopen(folder.path("input.txt").c_str(), "r");
        fflush(stdout);
        const int out = ::dup(1);
        const int sink = ::open(folder.path("output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(sink, 1);
        cmd_main(0, nullptr);
        fflush(stdout);
        ::dup2(out, 1);
        ::close(out);
        ::close(sink);
        std::fclose(stdin);
        stdin = saved;
    };
    run("eTLC\n");
    EXPECT_TRUE(handler->wants());
    run("dTLC\n");
    EXPECT_FALSE(handler->wants());
    EXPECT_EQ(folder.read("output.txt"), "main>TrafficLog route to console is OFF\nmain>");
}
} // namespace
