// A program that crashes on purpose under the crash handler, answers the next start's question, and in its
// problem-report mode records what it was given before it uploads.
//   crash_probe crash <null|thread|abort|jump0|unwritable>
//   crash_probe start <send|always|dont|escape|close|none>
//   crash_probe /SubmitProblemReport <files>  (records to $CRASH_PROBE_RECORD; uploads to $CRASH_PROBE_UPLOAD if set)
#include "DesktopDevices/ExternalCommands.h"
#include "DesktopDevices/ProblemReporter.h"
#include "Linux/CrashHandler.h"
#include "Logging/Logging_Facility.h"
#include "ProblemReportMode.h"
#include "core/qor_thread.h"
#include "qor_test_fork.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

// The markers a test looks for in the core: on the crashed thread's stack only the first may be found.
#define STACK_MARKER "crash-probe-marker-on-the-crashed-stack"
#define HEAP_MARKER "crash-probe-marker-on-the-heap"
#define THREAD_MARKER "crash-probe-marker-on-another-stack"

namespace
{
std::string kind;
std::atomic<bool> otherThreadReady{false};
char* volatile heapMarker = nullptr;
// Just past the null pointer: the write faults as a null write does, and the sanitizer's null check lets it reach the
// processor.
volatile uintptr_t nearNull = 16;

void keepOtherStack()
{
    volatile char marker[64];
    std::memcpy(const_cast<char*>(marker), THREAD_MARKER, sizeof THREAD_MARKER);
    otherThreadReady = true;
    for (;;)
        ::pause();
}
} // namespace

// The frame the stack trace and gdb must name.
extern "C" __attribute__((noinline)) void crashHere(const char* how)
{
    volatile char marker[64];
    std::memcpy(const_cast<char*>(marker), STACK_MARKER, sizeof STACK_MARKER);
    if (std::strcmp(how, "abort") == 0)
        std::abort();
    if (std::strcmp(how, "jump0") == 0) {
        void (*volatile target)() = nullptr;
        target();
    }
    *reinterpret_cast<volatile char*>(nearNull) = marker[0];
}

namespace
{
int crashRoutine(int, char**)
{
    Logging::setEnabled(true);
    Logging::log("INVITE sip:bob@127.0.0.1 SIP/2.0\nAuthorization: Digest username=\"alice\", "
                 "response=\"6629fae49393a05397450978507c4ef1\"\nContent-Length: 0\n");
    heapMarker = static_cast<char*>(std::malloc(64));
    std::memcpy(heapMarker, HEAP_MARKER, sizeof HEAP_MARKER);
    qor::thread::thread_handle other = qor::thread::try_begin([] { keepOtherStack(); });
    while (!otherThreadReady)
        ::usleep(1000);
    if (kind == "unwritable") {
        const qor::string pending = CrashHandler::pendingFolder().to_native();
        const std::string folder(pending.data(), size_t(pending.size()));
        if (::chmod(folder.c_str(), 0500) != 0 || !qor::test::drop_to_unprivileged_user())
            return 77;
    }
    if (kind == "thread") {
        qor::thread::thread_handle crashing = qor::thread::try_begin([] { crashHere("null"); });
        crashing.join();
    }
    crashHere(kind.c_str());
    return 0;
}

// Answers the box the start shows, once it is there.
void answerBox(const std::string& answer)
{
    QTimer::singleShot(50, [answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            answerBox(answer);
            return;
        }
        std::printf("asked: %s\n", box->text().toUtf8().constData());
        std::fflush(stdout);
        QPushButton* send = nullptr;
        QPushButton* dontSend = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == QLatin1StringView("Send"))
                send = qobject_cast<QPushButton*>(button);
            if (button->text() == QLatin1StringView("Don't send"))
                dontSend = qobject_cast<QPushButton*>(button);
        }
        if (answer == "always")
            QTest::mouseClick(box->checkBox(), Qt::LeftButton);
        if ((answer == "send" || answer == "always") && send)
            QTest::mouseClick(send, Qt::LeftButton);
        else if (answer == "dont" && dontSend)
            QTest::mouseClick(dontSend, Qt::LeftButton);
        else if (answer == "escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->close();
    });
}

int nextStart(int argc, char** argv, const std::string& answer)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr) {
        offerPendingReport();
        return 0;
    }
    QApplication application(argc, argv);
    answerBox(answer);
    offerPendingReport();
    return 0;
}

int uploader(int argc, char** argv)
{
    if (const char* record = std::getenv("CRASH_PROBE_RECORD")) {
        std::ofstream out(record, std::ios::app);
        for (int i = 1; i < argc; ++i)
            out << (i > 1 ? " " : "") << argv[i];
        out << "\n";
    }
    const char* url = std::getenv("CRASH_PROBE_UPLOAD");
    if (url == nullptr)
        return 0;
    ProblemReporter::overrideUploadUrl(qor::array_const_ref<char>(url));
    const ExternalCommands::CommandSubmitProblemReport command(argumentList(argc, argv));
    return submitProblemReport(argc, argv, command);
}
} // namespace

int main(int argc, char** argv)
{
    if (ExternalCommands::CommandSubmitProblemReport(argumentList(argc, argv)).holds())
        return uploader(argc, argv);
    if (argc < 3)
        return 2;
    kind = argv[2];
    if (std::strcmp(argv[1], "crash") == 0)
        return runWithCrashHandler(crashRoutine, argc, argv);
    if (std::strcmp(argv[1], "start") == 0)
        return nextStart(argc, argv, kind);
    return 2;
}
