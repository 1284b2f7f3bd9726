// The program's switches, each row run through the program itself as a child: its exit status, its standard output
// and errors, and what it leaves on disk; the identity override through this program's probe.
#include "DesktopDevices/ExternalCommands.h"
#include "ProgramMain.h"
#include "Softphone/Softphone_Platform.h"
#include "SoftphoneGuiTestSupport.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr const char* noDisplay =
    "softphone: no display found (DISPLAY and WAYLAND_DISPLAY are unset); start it from a desktop session\n";

std::string downgradeText(const char* given)
{
    return std::string("You are attempting to downgrade from version 2025704 to version ") + given +
           ". Downgrading is denied to preserve data storage integrity.";
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(ProgramMain, EachSwitchDecidesWhatKindOfProcessThisIs)
{
    const struct
    {
        std::vector<std::string> arguments;
        int exitCode;
        // Standard output holds this, or is empty when it is "".
        std::string output;
        // Standard error holds this; not looked at when it is "".
        std::string errors;
    } rows[] = {
        {{"/Register"}, 0, "", ""},
        {{"/REGISTERED", "/impersonate=x"}, 0, "", ""},
        {{"/unregister", "/impersonate=x"}, 0, "", ""},
        {{"/upgradeguard=2025704"}, 0, "", ""},
        {{"/upgradeguard=3000000"}, 0, "", ""},
        {{"/upgradeguard=12"}, 3, "", downgradeText("12")},
        {{"/upgradeguard=x"}, 3, "", downgradeText("0")},
        {{"/UpgradeGuard=1", "-forcequit"}, 0, "Force quit command", ""},
        {{"-SubmitProblemReport"}, 1, "", ""},
        {{"-forcequit", "-SubmitProblemReport"}, 0, "Force quit command", ""},
        {{"/impersonate=a=b", "-forcequit"}, 0, "Impersonating a=b\n", ""},
        {{"/consolenone", "-forcequit"}, 0, "Force quit command", ""},
        {{"/console", "/ForceQuit"}, 0, "Force quit command", ""},
    };
    for (const auto& row : rows) {
        softphone_test::Session session;
        std::vector<std::string> arguments = {softphone_test::programPath()};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        SCOPED_TRACE(arguments.back());
        // The console reads its commands from a file.
        session.folder().write("commands.txt", "help\n");
        const int input = ::open(session.folder().path("commands.txt").c_str(), O_RDONLY | O_CLOEXEC);
        const std::filesystem::path out = session.folder() / "out.txt";
        const std::filesystem::path err = session.folder() / "err.txt";
        const int status =
            qor::test::wait_program(qor::test::start_program(arguments, {out, err, false, false, input}));
        ::close(input);
        const std::string output = qor::test::read_file(out);
        const std::string errors = qor::test::read_file(err);
        EXPECT_EQ(status, row.exitCode) << output << errors;
        if (row.output.empty()) {
            EXPECT_EQ(output, "");
        } else {
            EXPECT_TRUE(has(output, row.output)) << output;
        }
        if (!row.errors.empty()) {
            EXPECT_TRUE(has(errors, row.errors)) << errors;
        }
        // Nothing is left on disk but the crash handler's empty folder: a force quit ends before the message loop,
        // and the lock lies in the runtime folder.
        std::vector<std::string> left;
        std::error_code failure;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(session.storage(), failure))
            left.push_back(std::filesystem::relative(entry.path(), session.storage()).string());
        std::sort(left.begin(), left.end());
        EXPECT_TRUE(left.empty() || left == std::vector<std::string>({"Troubleshoot", "Troubleshoot/pending"}))
            << testing::PrintToString(left);
    }
}

TEST(ProgramMain, WithoutAReachableDisplayTheProgramSaysSoAndEndsWithTwo)
{
    for (const char* display : {"", ":99"}) {
        SCOPED_TRACE(display);
        softphone_test::Session session;
        session.set("QT_QPA_PLATFORM", std::nullopt);
        session.set("SOFTPHONE_LOG", std::nullopt);
        if (*display)
            session.set("DISPLAY", display);
        const qor::test::child_result run = qor::test::run_child({softphone_test::programPath()}, session.folder());
        // An exit status, not a signal: no abort and no core file.
        EXPECT_EQ(run.exit_code, 2) << run.output << run.errors;
        EXPECT_EQ(run.errors, noDisplay);
        EXPECT_TRUE(has(run.output, "Creating message loop")) << run.output;
        // Named but unreachable, the display fails the QApplication's making.
        EXPECT_EQ(has(run.output, "Creating QApplication"), *display != 0) << run.output;
    }
}

// The child side of the identity override: the switches of its case, then the identity it ends with.
TEST(ProgramSwitchesProbe, Run)
{
    const char* given = std::getenv("SOFTPHONE_SWITCHES_PROBE");
    if (!given)
        GTEST_SKIP() << "the child of ProgramMain.TheIdentityOverrideReplacesTheMachineIdentifier";
    std::vector<std::string> texts = {"softphone"};
    for (const std::string& line : softphone_test::lines(given))
        texts.push_back(line);
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    int exitCode = -1;
    const bool goOn = parseInstallerSwitches(int(texts.size()), argv.data(), exitCode);
    const qor::string identity = Softphone::Platform::uniqueId();
    std::printf("go on %d, exit %d\nidentity [%.*s]\n", int(goOn), exitCode, int(identity.size()), identity.data());
}

TEST(ProgramMain, TheIdentityOverrideReplacesTheMachineIdentifier)
{
    const qor::string machine = Softphone::Platform::uniqueId();
    const std::string own(machine.data(), size_t(machine.size()));
    const struct
    {
        const char* arguments;
        std::string printed;
        std::string identity;
        bool goOn;
    } rows[] = {
        {"/impersonate=", "Impersonating \n", "", true},
        {"/impersonate=a=b", "Impersonating a=b\n", "a=b", true},
        {"/impersonate", "Impersonating " + own + "\n", own, true},
        {"/IMPERSONATE=x\n/impersonate=y", "Impersonating x\nImpersonating y\n", "y", true},
        {"/register\n/impersonate=z", "", own, false},
        {"/unregister\n/impersonate=z", "", own, false},
        {"/consoleXYZ\n/console\n/impersonate=c", "Impersonating c\n", "c", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments);
        // The registration rows write into the session's folders, not the user's.
        softphone_test::Session session;
        qor::test::temp_folder folder;
        const qor::test::child_result run =
            softphone_test::runProbe("ProgramSwitchesProbe", "SOFTPHONE_SWITCHES_PROBE", row.arguments, folder);
        ASSERT_EQ(run.exit_code, 0) << run.output << run.errors;
        std::string printed;
        for (const std::string& line : softphone_test::lines(run.output))
            if (line.rfind("Impersonating ", 0) == 0)
                printed += line + "\n";
        EXPECT_EQ(printed, row.printed);
        EXPECT_TRUE(has(run.output, "identity [" + row.identity + "]\n")) << run.output;
        EXPECT_TRUE(has(run.output, std::string("go on ") + (row.goOn ? "1" : "0") + ", exit 0\n")) << run.output;
    }
}

TEST(ProgramMain, CommandLineTestsReadTheSwitchesAsStated)
{
    const struct
    {
        QStringList arguments;
        bool forceQuit;
        bool link;
        bool problemReport;
    } rows[] = {
        {{"softphone"}, false, false, false},
        {{"softphone", "/ForceQuit"}, true, false, false},
        {{"softphone", "x", "-forcequit"}, true, false, false},
        {{"softphone", "--forcequit"}, false, false, false},
        {{"softphone", "forcequit"}, false, true, false},
        {{"softphone", "sip:alice@example.org"}, false, true, false},
        {{"softphone", ""}, false, true, false},
        {{"softphone", "-x"}, false, false, false},
        {{"softphone", "a", "b"}, false, false, false},
        {{"softphone", "-submitproblemreport"}, false, false, true},
        {{"softphone", "/SubmitProblemReport", "Core.dmp"}, false, false, true},
        {{"softphone", "x", "-SubmitProblemReport"}, false, false, false},
        {{"-SubmitProblemReport"}, false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        EXPECT_EQ(isForceQuitCommand(row.arguments), row.forceQuit);
        EXPECT_EQ(isLinkCommandLine(row.arguments), row.link);
        EXPECT_EQ(ExternalCommands::CommandSubmitProblemReport(row.arguments).holds(), row.problemReport);
    }
}
} // namespace
