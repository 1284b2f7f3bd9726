// The application main over its least screens on the offscreen platform, each case in a child of this program: the
// phases and their milestones, the exit codes, the teardown order, the left-over download and the restart.
#include "DesktopUpdater/RestartRequest.h"
#include "MainWindow/MainApplicationScreen.h"
#include "MainWindow/ProvisioningScreens.h"
#include "MainWindow/SettingsScreen.h"
#include "MainWindow/ThemeUpdateProgressScreen.h"
#include "ProgramChildTestSupport.h"
#include "Provisioning/ClassicProvisioningScreen.h"
#include "SoftphoneGuiTestSupport.h"
#include "WelcomeWizard/WelcomeWizard.h"
#include "core/qor_message_loop.h"

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace
{
// What kind of screen a window is.
const char* screenName(QWidget* window)
{
    if (dynamic_cast<MainApplicationScreen*>(window))
        return "MainApplicationScreen";
    if (dynamic_cast<ThemeUpdateProgressScreen*>(window))
        return "ThemeUpdateProgressScreen";
    if (dynamic_cast<ClassicProvisioningScreen*>(window))
        return "ClassicProvisioningScreen";
    if (dynamic_cast<WebProvisioningScreen*>(window))
        return "WebProvisioningScreen";
    if (dynamic_cast<WizardPhoneNumberScreen*>(window))
        return "WizardPhoneNumberScreen";
    return "other";
}

// The screens shown; the windows that the main window opens beside itself at its start (the settings window for the
// account set-up, the welcome wizard) go with it and are not counted.
QList<QWidget*> shownWindows()
{
    QList<QWidget*> shown;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && !dynamic_cast<SettingsScreen*>(window) && !dynamic_cast<WelcomeWizard*>(window))
            shown.append(window);
    return shown;
}

// The probe's user: every 300 ms it closes the window shown, as a person would, and says which it was and how many
// were shown. Case "provision" puts the provisioning document in place before it closes the provisioning screen;
// case "restart" asks for a restart before it closes the main window; case "lastwindow" hides the main window, closes
// another one, and ends the loop itself once the loop has gone on without windows.
void actAsUser(const std::string& kind, int& step)
{
    const QList<QWidget*> shown = shownWindows();
    ++step;
    if (kind == "lastwindow" && step == 2) {
        std::printf("still running\n");
        std::fflush(stdout);
        QCoreApplication::exit(7);
        return;
    }
    if (shown.isEmpty())
        return;
    QWidget* window = shown.first();
    const std::string name = screenName(window);
    std::printf("closing %s (%d shown)\n", name.c_str(), int(shown.size()));
    std::fflush(stdout);
    if (kind == "provision" && name == "ClassicProvisioningScreen")
        qor::test::write_file(std::getenv("SOFTPHONE_APP_PROBE_DOCUMENT"), "<settings/>\n");
    if (kind == "restart" && name == "MainApplicationScreen")
        RestartRequest::set(true);
    if (kind == "lastwindow" && name == "MainApplicationScreen") {
        window->hide();
        QWidget* other = new QWidget;
        other->setAttribute(Qt::WA_DeleteOnClose);
        other->show();
        other->close();
        step = 1;
        return;
    }
    window->close();
}

// The child side: the application main with the case's user beside it. The probe holds a reference on the message
// loop so that its user can be posted before the routine starts.
TEST(ApplicationMainProbe, Run)
{
    const char* kind = std::getenv("SOFTPHONE_APP_PROBE");
    if (!kind)
        GTEST_SKIP() << "the child of the ApplicationMain tests";
    std::string program = std::getenv("SOFTPHONE_APP_PROBE_PROGRAM") ? std::getenv("SOFTPHONE_APP_PROBE_PROGRAM")
                                                                     : softphone_test::self();
    int step = 0;
    const std::string what = kind;
    softphone_test::runProgramWithUser(
        300, [&] { actAsUser(what, step); }, program);
}

struct CaseRun
{
    int exitCode = -1;
    std::vector<std::string> output;
    std::string errors;
};

// The probe's run of a case in the session.
// What the voice unit of the engine that the main window starts prints to the console: its stops and the sound
// server's refusals.
bool isVoiceUnitLine(const std::string& line)
{
    return line.find("LinuxAudioUnit::") != std::string::npos || line.rfind("PulseAudio error ", 0) == 0;
}

CaseRun runCase(softphone_test::Session& session, const std::string& kind)
{
    const qor::test::child_result child =
        softphone_test::runProbe("ApplicationMainProbe", "SOFTPHONE_APP_PROBE", kind, session.folder());
    EXPECT_EQ(child.exit_code, 0) << child.output << child.errors;
    CaseRun run;
    run.errors = child.errors;
    for (const std::string& line : softphone_test::lines(child.output)) {
        if (line.rfind("result ", 0) == 0)
            run.exitCode = std::atoi(line.c_str() + 7);
        else if (!line.empty() && line.rfind("[", 0) != 0 && line.rfind("Note:", 0) != 0 &&
                 line.rfind("Running main()", 0) != 0 && !isVoiceUnitLine(line))
            run.output.push_back(line);
    }
    return run;
}

// The texts' places in the log, in order; -1 for one missing.
std::vector<size_t> placesInLog(const std::string& log, const std::vector<std::string>& texts)
{
    std::vector<size_t> places;
    for (const std::string& text : texts)
        places.push_back(log.find(text));
    return places;
}

void expectInOrder(const std::string& log, const std::vector<std::string>& texts)
{
    const std::vector<size_t> places = placesInLog(log, texts);
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_NE(places[i], std::string::npos) << texts[i] << " missing from\n" << log;
        if (i > 0) {
            EXPECT_LT(places[i - 1], places[i]) << texts[i - 1] << " before " << texts[i];
        }
    }
}

const std::vector<std::string> startMilestones = {"softphone 2.5.0.0 (git ", "Application has started",
                                                  "Creating message loop", "Preparing QApplication",
                                                  "Creating QApplication"};

std::vector<std::string> withStart(std::vector<std::string> rest)
{
    std::vector<std::string> all = startMilestones;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

std::vector<std::string> prefixes(const std::vector<std::string>& output, size_t n)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < output.size(); ++i)
        out.push_back(i < n ? output[i].substr(0, startMilestones[i].size()) : output[i]);
    return out;
}

TEST(ApplicationMain, WithoutAProvisioningDocumentOneProvisioningScreenDecidesTheRun)
{
    for (const bool resetPending : {false, true}) {
        SCOPED_TRACE(resetPending ? "a document and a pending reset" : "no document");
        softphone_test::Session session;
        if (resetPending) {
            session.provision();
            qor::test::write_file(session.data() / "do.reset", "reset the app");
        }
        const CaseRun run = runCase(session, "close");
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(prefixes(run.output, startMilestones.size()),
                  withStart({"Application is not activated", "closing ClassicProvisioningScreen (1 shown)"}));
        expectInOrder(run.errors,
                      {"Application is not activated", "Provisioning screen about to quit",
                       "External command source destroyed", "QApplication destroyed", "Message loop released"});
        EXPECT_EQ(run.errors.find("Main window destroyed"), std::string::npos);
    }
}

TEST(ApplicationMain, WithADocumentTheThemeUpdateAndTheMainWindowFollowAndTheEndRunsInItsOrder)
{
    for (const bool themed : {false, true}) {
        SCOPED_TRACE(themed ? "a theme installed" : "no theme");
        softphone_test::Session session;
        session.provision();
        std::filesystem::create_directories(session.data() / "theme" / "prepared");
        qor::test::write_file(session.data() / "theme" / "prepared" / "icon.svg", "<svg/>");
        if (themed)
            qor::test::write_file(session.data() / "theme" / "meta.json", "{}");
        const CaseRun run = runCase(session, "close");
        EXPECT_EQ(run.exitCode, 0);
        std::vector<std::string> expected = {"Application is activated", "closing MainApplicationScreen (1 shown)"};
        if (!themed)
            expected.insert(expected.begin(), "closing ThemeUpdateProgressScreen (1 shown)");
        EXPECT_EQ(prefixes(run.output, startMilestones.size()), withStart(expected));
        // A missing theme clears the prepared files before its update; the theme load makes the folder again.
        EXPECT_EQ(std::filesystem::exists(session.data() / "theme" / "prepared" / "icon.svg"), themed);
        EXPECT_TRUE(std::filesystem::is_directory(session.data() / "theme" / "prepared"));
        expectInOrder(run.errors,
                      {"Application is activated", "Main window destroyed", "Engine bridge finalized",
                       "External command source destroyed", "QApplication destroyed", "Message loop released"});
        EXPECT_EQ(run.errors.find("Restart started"), std::string::npos);
    }
}

TEST(ApplicationMain, ASuccessfulProvisioningLeadsToTheMainWindowInTheSameProcess)
{
    softphone_test::Session session;
    std::filesystem::create_directories(session.data() / "theme");
    qor::test::write_file(session.data() / "theme" / "meta.json", "{}");
    session.set("SOFTPHONE_APP_PROBE_DOCUMENT", (session.data() / "provisioning.xml").string());
    const CaseRun run = runCase(session, "provision");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(prefixes(run.output, startMilestones.size()),
              withStart({"Application is not activated", "closing ClassicProvisioningScreen (1 shown)",
                         "Application is activated", "closing MainApplicationScreen (1 shown)"}));
}

TEST(ApplicationMain, ClosingTheLastWindowKeepsTheLoopRunningUntilAQuit)
{
    softphone_test::Session session;
    session.provision();
    std::filesystem::create_directories(session.data() / "theme");
    qor::test::write_file(session.data() / "theme" / "meta.json", "{}");
    const CaseRun run = runCase(session, "lastwindow");
    EXPECT_EQ(run.exitCode, 7);
    ASSERT_GE(run.output.size(), 2u);
    EXPECT_EQ(run.output.back(), "still running");
}

TEST(ApplicationMain, ALeftOverProvisioningDownloadIsDeletedAndOneThatCannotBeIsLogged)
{
    {
        softphone_test::Session session;
        std::filesystem::create_directories(session.storage() / "Temp");
        qor::test::write_file(session.storage() / "Temp" / "provisioning.xml", "<settings/>");
        const CaseRun run = runCase(session, "close");
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_FALSE(std::filesystem::exists(session.storage() / "Temp" / "provisioning.xml"));
        EXPECT_EQ(run.errors.find("Could not delete"), std::string::npos) << run.errors;
    }
    {
        softphone_test::Session session;
        const std::filesystem::path folder = session.storage() / "Temp" / "provisioning.xml";
        std::filesystem::create_directories(folder);
        qor::test::write_file(folder / "inside", "x");
        const CaseRun run = runCase(session, "close");
        EXPECT_EQ(run.exitCode, 0);
        // The file layer reports a folder in the way as a refused access.
        EXPECT_NE(run.errors.find("Could not delete " + folder.string() + ", reason 3."), std::string::npos)
            << run.errors;
        EXPECT_TRUE(std::filesystem::exists(folder / "inside"));
        EXPECT_EQ(prefixes(run.output, startMilestones.size()),
                  withStart({"Application is not activated", "closing ClassicProvisioningScreen (1 shown)"}));
    }
}

TEST(ApplicationMain, ARestartStartsTheProgramWithoutArgumentsOnceTheLockIsFree)
{
    softphone_test::Session session;
    session.provision();
    std::filesystem::create_directories(session.data() / "theme");
    qor::test::write_file(session.data() / "theme" / "meta.json", "{}");
    // The program started again: it records its arguments and whether it took the lock at its first try.
    const std::filesystem::path record = session.folder() / "restart.txt";
    const std::filesystem::path lock = session.folder() / "run" / "app_instance.zorpa.morvik.winx.lock";
    const std::filesystem::path recorder = session.folder() / "recorder.py";
    qor::test::write_file(recorder, "#!/usr/bin/python3\n"
                                    "import fcntl, os, sys\n"
                                    "f = os.open('" +
                                        lock.string() +
                                        "', os.O_RDWR | os.O_CREAT, 0o600)\n"
                                        "try:\n"
                                        "    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                                        "    took = 'took'\n"
                                        "except OSError:\n"
                                        "    took = 'refused'\n"
                                        "open('" +
                                        record.string() +
                                        ".part', 'w').write('%d arguments, lock %s' % (len(sys.argv) - 1, took))\n"
                                        "os.rename('" +
                                        record.string() + ".part', '" + record.string() + "')\n");
    std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
    session.set("SOFTPHONE_APP_PROBE_PROGRAM", recorder.string());
    const CaseRun run = runCase(session, "restart");
    EXPECT_EQ(run.exitCode, 0);
    expectInOrder(run.errors, {"Main window destroyed", "Engine bridge finalized", "Restart started",
                               "External command source destroyed", "QApplication destroyed", "Message loop released"});
    EXPECT_EQ(softphone_test::awaitFile(record, std::chrono::seconds(20)), "0 arguments, lock took");
}
} // namespace
