#include "ApplicationMain.h"

#include "BuildIdentity.h"
#include "DesktopApplication/DesktopApplication.h"
#include "DesktopApplication/PreEngineNetworkEnvironment.h"
#include "DesktopDevices/ExternalCommands.h"
#include "DesktopUpdater/RestartRequest.h"
#include "EngineBridge/SoftphoneDelegate.h"
#include "EventLoopJoin.h"
#include "Linux/DisplayConnection.h"
#include "Linux/ExternalCommandSource.h"
#include "Linux/PlatformMigration.h"
#include "Logging/Logging_Facility.h"
#include "MainWindow/MainApplicationScreen.h"
#include "MainWindow/ProvisioningScreens.h"
#include "MainWindow/ThemeUpdateProgressScreen.h"
#include "ProblemReportMode.h"
#include "Softphone/Softphone_Platform.h"
#include "Theme/Resources.h"
#include "Utils/DesktopFolders.h"
#include "Utils/QtText.h"
#include "Utils/StartModes.h"
#include "Utils/SystemUtils.h"
#include "Utils/UiWatchdog.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "core/qor_thread_check.h"
#include "files/qor_filesystem2_platform.h"

#include <QProcess>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace
{
void printLine(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void logLine(std::string_view text)
{
    Logging::log(QtText::fromStd(text));
}

// A milestone: on standard output for the console, and in the log.
void announce(std::string_view text)
{
    printLine(text);
    logLine(text);
}

// One step of the end, on the thread that made the message loop; the log names each step once it is done.
template <typename Step>
void teardown([[maybe_unused]] const qor::thread::affinity& thread, std::string_view done, Step step)
{
    QOR_THREAD_CHECK(thread.here(), "mainSoftphone", "the thread that created the message loop");
    step();
    logLine(done);
}

// A download of the provisioning document that an earlier run left in the temporary folder.
void deleteLeftOverProvisioningDocument()
{
    const QString path = DesktopFolders::file(DesktopFolders::temp(), QStringLiteral("provisioning.xml"));
    if (path.isEmpty())
        return;
    const QByteArray native = path.toUtf8();
    const qor::array_const_ref<char> text(native.constData(), int32_t(native.size()));
    qor::filesystem2::remove_file_result::value result = qor::filesystem2::remove_file_result::success;
    qor::filesystem2::remove_file(text, &result);
    if (result != qor::filesystem2::remove_file_result::success &&
        result != qor::filesystem2::remove_file_result::not_found)
        Logging::log(qor::formatted("Could not delete %{}, reason %{}.", text, int32_t(result)));
}

// The provisioning phase; true when the application is provisioned after it, else `result` holds the event
// loop's result.
bool provision(DesktopApplication& application, int argc, char** argv, int& result)
{
    announce("Application is not activated");
    // The first-run download stores its documents in the build's folders, which the engine names only once it runs.
    if (Softphone::Platform::applicationId().empty())
        Softphone::Platform::setApplicationId(DesktopFolders::applicationId());
    std::unique_ptr<PreEngineNetworkEnvironment> environment = std::make_unique<PreEngineNetworkEnvironment>();
    const std::shared_ptr<const Softphone::Provisioning::InitialScreen> description =
        SystemUtils::builtInInitialScreen();
    Resources::instance().applyProvisioningStyle(application, description.get());
    std::unique_ptr<BaseProvisioningScreen> screen = makeProvisioningScreen(description);
    screen->show();
    forwardCommandLine(argc, argv);
    result = DesktopApplication::exec();
    logLine("Provisioning screen about to quit");
    // The screen's downloader works over the environment's communicator: it goes first.
    screen.reset();
    environment.reset();
    return DesktopApplication::isProvisioned();
}

void updateTheme(DesktopApplication& application)
{
    Resources::instance().clearPreparedFolder();
    std::unique_ptr<PreEngineNetworkEnvironment> environment = std::make_unique<PreEngineNetworkEnvironment>();
    const std::shared_ptr<const Softphone::Provisioning::InitialScreen> initialScreen =
        SystemUtils::builtInInitialScreen();
    std::unique_ptr<ThemeUpdateProgressScreen> screen = std::make_unique<ThemeUpdateProgressScreen>(initialScreen);
    Resources::instance().applyProvisioningStyle(application, initialScreen.get());
    screen->show();
    DesktopApplication::exec();
    screen.reset();
    environment.reset();
}

// From the activation check to the restart: the phases that need the application object.
int runPhases(DesktopApplication& application, int argc, char** argv, SingleInstanceLock& lock,
              const qor::thread::affinity& thread)
{
    if (!(DesktopApplication::isProvisioned() && migratePlatformData())) {
        int result = 0;
        if (!provision(application, argc, argv, result))
            return result;
    }
    if (!Resources::instance().hasCustomTheme())
        updateTheme(application);
    Resources::instance().reload();
    announce("Application is activated");

    std::unique_ptr<MainApplicationScreen> mainWindow = std::make_unique<MainApplicationScreen>();
    mainWindow->show();
    QObject::connect(&application, &DesktopApplication::hasIncomingCallEvent, mainWindow.get(),
                     &MainApplicationScreen::onIncomingCallEvent);
    forwardCommandLine(argc, argv);
    DesktopApplication::setQuitOnLastWindowClosed(false);
    std::unique_ptr<UiWatchdog> watchdog = std::make_unique<UiWatchdog>();
    const int code = DesktopApplication::exec();
    SoftphoneDelegate& bridge = SoftphoneDelegate::instance();
    // Also when a flow started the termination: its own wait ended with the loop that just returned.
    if (!bridge.engineCanQuit()) {
        bridge.quitAfterEngineTermination(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([] { QCoreApplication::quit(); })), 5);
        DesktopApplication::exec();
    }
    teardown(thread, "Main window destroyed", [&] { mainWindow.reset(); });
    teardown(thread, "Engine bridge finalized", [&] { bridge.finalize(); });
    if (RestartRequest::isSet())
        teardown(thread, "Restart started", [&] {
            // The new instance must find the lock free.
            lock.release();
            restartApplication();
        });
    watchdog.reset();
    return code;
}

// From the message loop's start to its end.
int runWithMessageLoop(int& argc, char** argv, SingleInstanceLock& lock, const qor::thread::affinity& thread)
{
    deleteLeftOverProvisioningDocument();
    if (!hasDisplayOrPlatform()) {
        std::fprintf(stderr, "%s\n", noDisplayLine);
        return noDisplayExitCode;
    }
    printLine("Preparing QApplication");
    DesktopApplication::prepare();
    printLine("Creating QApplication");
    std::unique_ptr<DesktopApplication> application;
    {
        const QtStartGuard guard(noDisplayLine, noDisplayExitCode);
        application = std::make_unique<DesktopApplication>(argc, argv);
    }
    std::unique_ptr<EventLoopJoin> join = std::make_unique<EventLoopJoin>();
    offerPendingReport();
    std::unique_ptr<ExternalCommandSource> commandSource = std::make_unique<ExternalCommandSource>();
    const int code = runPhases(*application, argc, argv, lock, thread);
    teardown(thread, "External command source destroyed", [&] { commandSource.reset(); });
    // The join's notifier needs Qt's event dispatcher, which goes with the application object.
    join.reset();
    teardown(thread, "QApplication destroyed", [&] { application.reset(); });
    return code;
}
} // namespace

SingleInstanceLock acquireSingleInstanceMutex()
{
    return SingleInstanceLock::acquire(BuildIdentity::applicationId());
}

void restartApplication()
{
    QCoreApplication::quit();
    QProcess::startDetached(QCoreApplication::arguments().value(0), {});
}

int mainSoftphone(int argc, char** argv)
{
    printLine(BuildIdentity::text());
    announce("Application has started");
    SingleInstanceLock lock = acquireSingleInstanceMutex();
    if (!lock.isFirstInstance()) {
        printLine("Another instance is already running");
        forwardCommandLine(argc, argv);
        return 1;
    }
    if (isForceQuitCommand(argumentList(argc, argv))) {
        printLine("Force quit command");
        return 0;
    }
    printLine("Creating message loop");
    std::optional<qor::message_loop> loop;
    loop.emplace();
    const qor::thread::affinity thread;
    const int code = runWithMessageLoop(argc, argv, lock, thread);
    teardown(thread, "Message loop released", [&] { loop.reset(); });
    return code;
}
