// What the application object does once the engine has started: the headset manager (put off while the welcome
// wizard is due), the tones and the trimming of the troubleshooting data; the headset manager told of the
// application's activation; the text tone of a message sent; the initial screen's texts among the translations.
// The engine's headers come before Qt's, whose "slots" keyword they use as a name.
#include "Interface/Softphone_Implementation.h"
#include "Registrator_TestEngine.h"
#include "qor_test_incidents.h"

#include "DesktopApplication/DesktopApplication.h"
#include "DesktopApplication/PreEngineNetworkEnvironment.h"
#include "EngineBridge/SoftphoneSDKAppInterface.h"
#include "Headsets/HeadsetManager.h"
#include "Ringtone/DesktopToneManager.h"
#include "SoftphoneGuiTestSupport.h"
#include "Utils/DesktopDiagnosticsHandler.h"
#include "Utils/GuiTranslate.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// Counts the activations it is told of.
class ActivationCounter final : public Softphone::Headset::SingleCallHandler
{
public:
    // Keeps a reference to the caller's counter. The headset manager owns the handler, so the
    // counter has to outlive the manager; the probe declares it ahead of the application for that
    // reason.
    explicit ActivationCounter(int& count) : m_count(count) {}
    qor::string name() const override { return "Counter"; }
    void updateMuteState(bool) override {}
    void updateState(Softphone::Headset::CallState) override {}
    void updateStateOnHold(Softphone::Headset::CallState) override {}
    void onApplicationActivated() override { ++m_count; }

private:
    int& m_count;
};

// A parse failure is recorded by a non-fatal check, so the table is still returned and the caller
// carries on with whatever was read.
qor::json::dict parsed(const char* text)
{
    qor::json::dict table;
    EXPECT_TRUE(table.parse(qor::array_const_ref<char>(text)));
    return table;
}

// A key that has no text comes back as the key itself, which is how the probe shows that an
// overlay entry is gone.
std::string text(const char* key)
{
    return GuiTranslate::translate(key).toStdString();
}

// The child side: the initial screen's texts ("texts"), or the engine's start with the welcome wizard's recorded
// version ("(none)" for none), the wizard shown and closed, the application's states and its quit. Prints one line
// per step.
TEST(DesktopApplicationStartedProbe, Run)
{
    const char* kind = std::getenv("SOFTPHONE_STARTED_PROBE");
    if (!kind)
        GTEST_SKIP() << "the child of the engine-started tests";
    const std::string what = kind;
    // What was printed stays when the child fails.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Qt keeps references to argc and argv for as long as the application object lives, so these
    // locals are declared in the outer scope and the array ends in a null pointer.
    int argc = 1;
    std::string program = softphone_test::self();
    std::vector<char*> argv = {program.data(), nullptr};
    // This case returns before an engine is made: the overlay is exercised with the application
    // object and the provisioning environment alone.
    if (what == "texts") {
        DesktopApplication application(argc, argv.data());
        // The provisioning screens' environment, which brings the product's texts.
        const PreEngineNetworkEnvironment environment;
        // The first table is the screen's elements, the second its texts. "both" is in each of
        // them and resolves to "texts", because the second table wins.
        application.addInitialScreenTranslations(
            parsed(R"({"initial_screen_cloud_id": {"_default": "Provider ID"}, "both": {"_default": "element"}})"),
            parsed(R"({"both": {"_default": "texts"}, "only_texts": {"_default": "Texts only"}})"));
        std::printf("first: %s, %s, %s\n", text("initial_screen_cloud_id").c_str(), text("both").c_str(),
                    text("only_texts").c_str());
        // Replaces the earlier overlay instead of adding to it: "both" becomes "again",
        // "initial_screen_cloud_id" falls back to the product's "Cloud ID", and "only_texts", now
        // without a text, prints as its own key.
        application.addInitialScreenTranslations(parsed(R"({"both": {"_default": "again"}})"), parsed("{}"));
        std::printf("second: %s, %s, %s\n", text("initial_screen_cloud_id").c_str(), text("both").c_str(),
                    text("only_texts").c_str());
        return;
    }
    Registrator::test::Engine engine;
    // "(none)" leaves the preference unset, which is a different case from storing an empty
    // version.
    if (what != "(none)")
        engine.setPreferences({{"welcomeWizardVersion", what}});
    int starts = 0;
    int ends = 0;
    // The routines are registered before the start signal, since the manager may be made while
    // that signal is handled. They return an empty handle and only count, so made= and ended= show
    // how often a manager was started and shut down.
    Softphone::Headset::headsetStartupRoutines().push_back([&starts] {
        ++starts;
        return qor::auto_ptr<qor::handle>();
    });
    Softphone::Headset::headsetShutdownRoutines().push_back([&ends] {
        ++ends;
        return qor::auto_ptr<qor::handle>();
    });
    int told = 0;
    // Declared outside the block so that it outlives the application, and left empty at first so
    // that a state change without the engine's interface can be tried too.
    qor::auto_ptr<Softphone::Implementation> root;
    {
        DesktopApplication application(argc, argv.data());
        const auto step = [&](const char* name) {
            std::printf("%s: made=%d ended=%d manager=%s\n", name, starts, ends,
                        Softphone::Headset::Manager::instance() ? "yes" : "no");
        };
        // The signal is emitted by hand, and its effects are read right after it without running
        // the event loop.
        emit application.softphoneStarted();
        step("started");
        std::printf("tones loaded=%d\n", int(application.toneManager()->tones().size()));
        // A message sent plays the text tone; a failed one only warns.
        {
            // The recorder lives only in this block, so just the entries logged while the result
            // is handled are searched for the tone.
            const qor_test::incident_recorder plays;
            SoftphoneSDKAppInterface::instance().onMessageSendResult({}, true, "");
            for (const qor_test::logged_entry& entry : plays.entries())
                if (entry.message == "ToneProxy::play")
                    std::printf("tone played=%s\n", entry.attribute("Type").c_str());
        }
        for (const int days : DesktopDiagnosticsHandler::requests())
            std::printf("clean-up days=%d\n", days);
        // Showing the wizard must leave the manager as it was; hiding it makes the manager if that
        // was put off. With "WW01012020" recorded, made= stays 0 here and is 1 at "closed".
        application.setWelcomeWizardVisible(true);
        std::printf("wizard visible=%d\n", int(application.isWelcomeWizardVisible()));
        step("shown");
        application.setWelcomeWizardVisible(false);
        std::printf("wizard visible=%d\n", int(application.isWelcomeWizardVisible()));
        step("closed");
        // A second round of the wizard and a second start signal must not make another manager, so
        // "again" still prints made=1.
        application.setWelcomeWizardVisible(true);
        application.setWelcomeWizardVisible(false);
        emit application.softphoneStarted();
        step("again");

        Softphone::Headset::Manager* headsets = Softphone::Headset::Manager::instance();
        ASSERT_TRUE(headsets);
        // Ownership of the handler passes to the manager, which is why the count is kept in a
        // variable of the probe.
        headsets->addHandler("counter",
                             qor::auto_ptr<Softphone::Headset::SingleCallHandler>(new ActivationCounter(told)));
        // Calls the application's handler directly and prints the running total of activations,
        // not the change. sdk=-1 stands for an engine's interface that does not exist yet.
        const auto state = [&](const char* name, Qt::ApplicationState window) {
            application.onApplicationStateChanged(window);
            std::printf("%s: sdk=%d told=%d\n", name, root ? int(root->state->get()) : -1, told);
        };
        // Without the engine's interface the activation is not passed on to the headset manager
        // either, so told stays 0.
        state("active before the engine's interface", Qt::ApplicationActive);
        root = qor::auto_ptr<Softphone::Implementation>(new Softphone::Implementation(
            qor::auto_ptr<Softphone::Context::Instance>(new Softphone::Context::Instance(engine.context)), {}));
        state("inactive", Qt::ApplicationInactive);
        state("active", Qt::ApplicationActive);
        state("hidden", Qt::ApplicationHidden);
        state("suspended", Qt::ApplicationSuspended);
        // A window of the application becoming the active one makes the application active.
        QWidget window;
        // Here the state change comes from Qt itself, not from a direct call, so the count rises
        // to 2 only if the application listens to it. The wait is bounded, so a window that never
        // becomes active ends in a failed check and not in a hang.
        window.show();
        window.activateWindow();
        QElapsedTimer timer;
        timer.start();
        while (QGuiApplication::applicationState() != Qt::ApplicationActive && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::printf("window activated: told=%d\n", told);
        window.hide();

        // quit() does nothing before the event loop runs, so it is posted with a zero timer and
        // takes effect inside exec().
        QTimer::singleShot(0, &application, &QCoreApplication::quit);
        application.exec();
        step("quit");
    }
    // Printed after the application's destructor: the count must still be 1, as the quit has
    // already ended the manager.
    std::printf("destroyed: ended=%d\n", ends);
    // The interface is released while the engine whose context it was built on is still alive.
    root = {};
    engine.run();
}

// Runs the probe in a child process with a session folder of its own; the kind is either "texts"
// or the wizard version to record. Failure of the child is a non-fatal check, so the steps printed
// so far are still returned.
std::vector<std::string> runStarted(const std::string& kind)
{
    softphone_test::Session session;
    const qor::test::child_result child =
        softphone_test::runProbe("DesktopApplicationStartedProbe", "SOFTPHONE_STARTED_PROBE", kind, session.folder());
    EXPECT_EQ(child.exit_code, 0) << child.output << child.errors;
    std::vector<std::string> steps;
    // Keeps lines such as "started: made=0" or "tones loaded=4" and drops the test framework's
    // bracketed ones. Other output that slips through does no harm, since has() compares whole
    // lines.
    for (const std::string& line : softphone_test::lines(child.output))
        if (line.find(": ") != std::string::npos || line.find('=') != std::string::npos)
            if (line.rfind("[", 0) != 0)
                steps.push_back(line);
    return steps;
}

bool has(const std::vector<std::string>& lines, const std::string& line)
{
    for (const std::string& each : lines)
        if (each == line)
            return true;
    return false;
}

TEST(DesktopApplicationStarted, TheHeadsetManagerWaitsForTheWelcomeWizardAndIsMadeOnce)
{
    // The recorded version is compared without regard to case, and an older one counts as pending:
    // "ww22062022" makes the manager at the start, "WW01012020" only when the wizard closes.
    const struct
    {
        const char* recorded;
        bool pending;
    } cases[] = {
        {"(none)", true}, {"", true}, {"WW22062022", false}, {"ww22062022", false}, {"WW01012020", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recorded);
        const std::vector<std::string> steps = runStarted(c.recorded);
        // Used for both "started" and "shown", because showing the wizard must not change the
        // manager.
        const std::string atStart = c.pending ? "made=0 ended=0 manager=no" : "made=1 ended=0 manager=yes";
        EXPECT_TRUE(has(steps, "started: " + atStart)) << testing::PrintToString(steps);
        EXPECT_TRUE(has(steps, "shown: " + atStart));
        EXPECT_TRUE(has(steps, "wizard visible=1"));
        EXPECT_TRUE(has(steps, "wizard visible=0"));
        EXPECT_TRUE(has(steps, "closed: made=1 ended=0 manager=yes"));
        EXPECT_TRUE(has(steps, "again: made=1 ended=0 manager=yes"));
        EXPECT_TRUE(has(steps, "tones loaded=4"));
        EXPECT_TRUE(has(steps, "tone played=1"));
        EXPECT_TRUE(has(steps, "clean-up days=5"));
        // The quit ends the manager, with its shut-down routines once.
        EXPECT_TRUE(has(steps, "quit: made=1 ended=1 manager=no"));
        EXPECT_TRUE(has(steps, "destroyed: ended=1"));
    }
}

TEST(DesktopApplicationStarted, TheHeadsetManagerLearnsOfTheActivationWhileTheEnginesInterfaceRuns)
{
    const std::vector<std::string> steps = runStarted("WW22062022");
    // The engine's state goes to 2 when inactive and to 3 when active; hidden and suspended leave
    // it at 3. Only the two activations that happen with the interface present are counted.
    for (const char* line :
         {"active before the engine's interface: sdk=-1 told=0", "inactive: sdk=2 told=0", "active: sdk=3 told=1",
          "hidden: sdk=3 told=1", "suspended: sdk=3 told=1", "window activated: told=2"})
        EXPECT_TRUE(has(steps, line)) << line << "\n" << testing::PrintToString(steps);
}

TEST(DesktopApplicationStarted, TheInitialScreensTextsAreOneOverlayTheTextsEntryLast)
{
    const std::vector<std::string> steps = runStarted("texts");
    EXPECT_TRUE(has(steps, "first: Provider ID, texts, Texts only")) << testing::PrintToString(steps);
    // A second document's texts stand in for the first's, and the product's own text comes back.
    EXPECT_TRUE(has(steps, "second: Cloud ID, again, only_texts")) << testing::PrintToString(steps);
}
} // namespace
