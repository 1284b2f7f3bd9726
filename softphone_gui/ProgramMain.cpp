#include "ProgramMain.h"

#include "ApplicationMain.h"
#include "BuildIdentity.h"
#include "Console/ConsoleLoop.h"
#include "DesktopDevices/ExternalCommands.h"
#include "Linux/CrashHandler.h"
#include "Linux/DisplayConnection.h"
#include "ProblemReportMode.h"
#include "Softphone/Softphone_Platform.h"
#include "Utils/StartModes.h"
#include "core/qor_incident_standard_error.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace
{
// The exit status of a refused downgrade: the package script that asked fails, and the installation stops cleanly.
constexpr int downgradeExitCode = 3;

bool beginsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        const char a = text[i] >= 'A' && text[i] <= 'Z' ? char(text[i] - 'A' + 'a') : text[i];
        if (a != prefix[i])
            return false;
    }
    return true;
}

void impersonate(std::string_view argument)
{
    const size_t equals = argument.find('=');
    std::string identity;
    if (equals != std::string_view::npos) {
        identity = argument.substr(equals + 1);
    } else {
        const qor::string current = Softphone::Platform::uniqueId();
        identity.assign(current.data(), size_t(current.size()));
    }
    std::printf("Impersonating %s\n", identity.c_str());
    std::fflush(stdout);
    Softphone::Platform::setImpersonation(qor::array_const_ref<char>(identity.data(), int32_t(identity.size())));
}

// The downgrade guard; the exit status the process ends with.
int guardAgainstDowngrade(std::string_view number, int argc, char** argv)
{
    const uint32_t given = decimalValue(number);
    const uint32_t current = BuildIdentity::buildNumberValue();
    if (given >= current)
        return 0;
    const QString text = QStringLiteral("You are attempting to downgrade from version %1 to version %2. Downgrading is "
                                        "denied to preserve data storage integrity.")
                             .arg(current)
                             .arg(given);
    if (!hasNamedDisplay()) {
        std::fprintf(stderr, "Downgrade disallowed: %s\n", text.toUtf8().constData());
        return downgradeExitCode;
    }
    const QByteArray line = ("Downgrade disallowed: " + text).toUtf8();
    std::unique_ptr<QApplication> application;
    {
        // A display that cannot be reached gets the box's text on standard error instead.
        const QtStartGuard guard(line.constData(), downgradeExitCode);
        application = std::make_unique<QApplication>(argc, argv);
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Downgrade disallowed"), text, QMessageBox::Ok);
    box.exec();
    return downgradeExitCode;
}
} // namespace

bool parseInstallerSwitches(int argc, char** argv, int& exitCode)
{
    exitCode = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (beginsWithNoCase(argument, "/register"))
            return registerDefaultApps(true);
        if (beginsWithNoCase(argument, "/unregister"))
            return registerDefaultApps(false);
        if (beginsWithNoCase(argument, "/impersonate")) {
            impersonate(argument);
        } else if (argument.starts_with("/upgradeguard=")) {
            exitCode = guardAgainstDowngrade(argument.substr(14), argc, argv);
            return false;
        }
        // "/console" and its longer forms attach nothing: the process already has its terminal's streams.
    }
    return true;
}

int programMain(int argc, char** argv)
{
    int exitCode = 0;
    if (!parseInstallerSwitches(argc, argv, exitCode))
        return exitCode;
    const QStringList arguments = argumentList(argc, argv);
    const ExternalCommands::CommandSubmitProblemReport report(arguments);
    if (report.holds())
        return submitProblemReport(argc, argv, report);
    for (qsizetype i = arguments.size() - 1; i >= 0; --i) {
        if (arguments[i].startsWith(QLatin1StringView("/console"), Qt::CaseInsensitive)) {
            if (consoleLoop(argc, argv) != 0)
                return 0;
            break;
        }
    }
    // SOFTPHONE_LOG names the lowest level that the developer's log shows on standard error.
    const qor::auto_ptr<qor::incident::standard_error_log> log =
        qor::incident::standard_error_log::from_environment("SOFTPHONE_LOG");
    return runWithCrashHandler(mainSoftphone, argc, argv);
}
