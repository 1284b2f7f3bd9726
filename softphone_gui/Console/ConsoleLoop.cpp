#include "Console/ConsoleLoop.h"

#include "ApplicationMain.h"
#include "BuildIdentity.h"
#include "Console/WebTestWindow.h"
#include "Linux/DesktopNotifications.h"
#include "Logging/Logging_Facility.h"
#include "ScreenShare/ScreenShare.h"
#include "Softphone/Softphone_ConsoleLoop.h"
#include "core/qor_thread.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

#include <pthread.h>

namespace
{
constexpr const char* menuHelp =
    "Available commands:\n\treturn\tto UI\n\tquit\tto end the process\n\ttoast\tto enter notification test "
    "console\n\tmain\tto enter the main test console\n\taudio\tto enter the audio test console\n\tcmd\tto spawn the "
    "command interpreter on a secondary thread\n\tcls\tclear screen\n\tintr\tTurn console to interactive mode after "
    "consuming input redirection.\n";
constexpr const char* mainHelp =
    "Available commands:\n\treturn\tto the parent menu\n\tver\tlist version identifiers\n\tpwd\tprint working "
    "directory\n\tGUI\tto launch the user interface on a thread\n\thtml\tto load test.html in a "
    "QWebEngineView\n\tHTML\t"
    "to load test.html in a threaded QWebEngineView\n\tdsn=T,N\tto set default capture device (T)ype, "
    "(N)umber;\n\t\tfor "
    "screen capture T:0, N: the screen number (0-default, 1, 2, etc.)\n\t\tfor windows capture T:1, N: the hex value "
    "of "
    "the window handle. See the lcd command.\n\tlcd\tto list capturable devices\n\tgcss\tGUI capture source "
    "selector\n\teTLC\tenable TrafficLog to console\n\tdTLC\tdisable TrafficLog to console\n\tupgr\tCheck for "
    "upgrade\n";

// Prints and flushes, so that a prompt shows before the console waits; false when printing failed.
bool print(std::string_view text)
{
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return std::fflush(stdout) == 0 && written;
}

// One line of standard input of at most `limit` - 1 bytes, without its line feed; false at the end of the input. The
// rest of a longer line comes as the next one.
bool readLine(std::string& line, int limit)
{
    std::string buffer(size_t(limit), '\0');
    if (!std::fgets(buffer.data(), limit, stdin))
        return false;
    buffer.resize(std::strlen(buffer.c_str()));
    if (!buffer.empty() && buffer.back() == '\n')
        buffer.pop_back();
    line = std::move(buffer);
    return true;
}

std::string_view trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

// Runs the work on a thread of the base library that nobody waits for.
template <typename Work>
void detached(Work work)
{
    qor::thread::try_begin(std::move(work)).close();
}

void printRoute(bool on)
{
    Logging::StdoutLogHandler::setConsoleEnabled(on);
    print(std::string("TrafficLog route to console is ") + (on ? "ON" : "OFF") + "\n");
}

void printVersion()
{
    print("AppName: " + std::string(BuildIdentity::applicationName()) + "\n" + "AppId  : " +
          std::string(BuildIdentity::applicationId()) + "\n" + "Version: " + std::string(BuildIdentity::version()) +
          "\n" + "Build  : " + std::string(BuildIdentity::buildNumber()) + "\n" +
          "Commit : " + std::string(BuildIdentity::revision()) + "\n");
}

void printWorkingFolder()
{
    // A working folder that was deleted or cannot be read: the error is printed and the console goes on.
    try {
        print(std::filesystem::current_path().string() + "\n");
    } catch (const std::filesystem::filesystem_error& failure) {
        print(std::string(failure.what()) + "\n");
    }
}

void listCapturable()
{
    print("Screens:\n");
    ScreenShare::enumerateSources(0, nullptr);
    print("Windows:\n");
    ScreenShare::enumerateSources(1, nullptr);
}

// Standard input for a test console that waits on Qt's events: each line is read on a thread of its own while the
// calling thread's event loop turns, so that what the bus reports meanwhile reaches its callbacks. It reads no further
// than the line asked for, so that the menu reads on where the test console stopped. On the thread of its reader.
class EventTurningInput final : public std::streambuf
{
protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        bool read = false;
        QEventLoop loop;
        qor::thread::thread_handle reader = qor::thread::try_begin([this, &read, &loop] {
            read = std::fgets(mLine, sizeof mLine, stdin) != nullptr;
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        if (reader) {
            loop.exec();
            reader.join();
        } else {
            read = std::fgets(mLine, sizeof mLine, stdin) != nullptr;
        }
        if (!read)
            return traits_type::eof();
        setg(mLine, mLine, mLine + std::strlen(mLine));
        return gptr() < egptr() ? traits_type::to_int_type(*gptr()) : traits_type::eof();
    }

private:
    char mLine[1000] = {};
};

// The notification test console over a connection of its own to the session bus, in a Qt application of its own
// while none runs yet; its output is flushed as it is written, as results arrive between the commands.
int runToastConsole(int argc, char** argv)
{
    std::optional<QCoreApplication> application;
    if (!QCoreApplication::instance())
        application.emplace(argc, argv);
    static std::atomic<int> connections{0};
    const QString name = QStringLiteral("console-toasts-%1").arg(++connections);
    int result = 0;
    {
        DesktopNotifications toasts(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name));
        EventTurningInput lines;
        std::istream input(&lines);
        const std::ios::fmtflags flags = std::cout.flags();
        std::cout << std::unitbuf;
        result = toasts.toastConsole(input, std::cout);
        std::cout.flags(flags);
    }
    QDBusConnection::disconnectFromBus(name);
    return result;
}

// "dsn=T,N": the type in decimal and the number in hexadecimal.
void setCaptureDevice(std::string_view values)
{
    int type = 0;
    unsigned long long number = 0;
    const std::string text(values);
    if (std::sscanf(text.c_str(), "%d,%llx", &type, &number) == 2)
        setDefaultCaptureDevice(type, uintptr_t(number));
}
} // namespace

int cmd_main(int argc, char** argv)
{
    if (!print("main>"))
        return 0;
    for (std::string line; readLine(line, 999) && !line.empty();) {
        if (line == "?") {
            print(mainHelp);
        } else if (line == "return") {
            return 0;
        } else if (line == "ver") {
            printVersion();
        } else if (line == "pwd") {
            printWorkingFolder();
        } else if (line == "dTLC") {
            printRoute(false);
        } else if (line == "eTLC") {
            printRoute(true);
        } else if (line == "GUI") {
            // The thread acquires the message loop in `mainSoftphone`, so that the GUI's thread checks name it.
            detached([argc, argv] { mainSoftphone(argc, argv); });
        } else if (line == "gcss") {
            runCaptureSourcePicker(argc, argv);
        } else if (line.starts_with("html")) {
            runWebTestWindow(argc, argv,
                             line.size() > 4 && line[4] == ' ' ? QString::fromStdString(line.substr(5)) : QString());
        } else if (line.starts_with("HTML")) {
            detached([argc, argv, line] {
                runWebTestWindow(
                    argc, argv, line.size() > 4 && line[4] == ' ' ? QString::fromStdString(line.substr(5)) : QString());
            });
        } else if (line.starts_with("dsn=")) {
            setCaptureDevice(std::string_view(line).substr(4));
        } else if (line == "lcd") {
            listCapturable();
        }
        print("main>");
    }
    return 0;
}

int consoleLoop(int argc, char** argv)
{
    print("Version: " + std::string(BuildIdentity::version()) + ", " + std::string(BuildIdentity::buildNumber()) +
          ", " + std::string(BuildIdentity::revision()) + "\n");
    int result = 0;
    for (;;) {
        print(">");
        std::string read;
        if (!readLine(read, 1000))
            return result;
        const std::string_view line = trimmed(read);
        if (line.empty() || line == "return")
            return result;
        if (line == "?") {
            print(menuHelp);
        } else if (line == "quit") {
            return 1;
        } else if (line == "toast") {
            result = runToastConsole(argc, argv);
        } else if (line == "main") {
            result = cmd_main(argc, argv);
        } else if (line == "audio") {
            Softphone::consoleLoop(stdin, stdout);
            result = 0;
        } else if (line == "cmd") {
            detached([argc, argv] {
                ::pthread_setname_np(::pthread_self(), "CommandConsole");
                consoleLoop(argc, argv);
            });
            return 0;
        } else if (line == "cls") {
            print("\x1b[2J");
        } else if (line == "intr") {
            // Once redirected input is used up, the console reads from the terminal.
            std::freopen("/dev/tty", "r", stdin);
        }
    }
}
