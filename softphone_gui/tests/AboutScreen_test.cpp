// The About page made alone over the test engine: the build's lines, the legal area by the preferences, the update
// area by the updater's mode, the docked change-log panel, and the legal notes window in the web engine, in a child.
#include "Interface_TestEngine.h"
#include "SoftphoneGuiTestSupport.h"

#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"

#include "BuildIdentity.h"
#include "CallScreensTestSupport.h"
#include "DesktopApplication/DesktopApplication.h"
#include "DesktopUpdater/ApplicationUpdateWizard.h"
#include "DesktopUpdater/ChangeLogView.h"
#include "Settings/About/AboutScreen.h"
#include "Utils/GuiUtils.h"
#include "Utils/QDateTimeUtils.h"
#include "Utils/QtText.h"
#include "Widgets/WebViewWidget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
using softphone_test::child;
using softphone_test::say;
using softphone_test::waitFor;

std::string text(const QString& value)
{
    return value.toStdString();
}

// Holds the engine, the two preference keys and the screen under test. A test sets its preferences
// first and then calls `make`, so the new screen is built with the values in place.
class About : public ::testing::Test
{
protected:
    // The keys are made in the body, not in the initializer list, because they need the settings
    // of `sdk`, which is declared after them and so constructed later.
    About()
    {
        // The application layer's read-only keys, as the product's settings hold them.
        legalUrl = std::make_unique<PreferenceKeys::Key<qor::string>>(sdk.engine.settings(), "legalUrl", qor::string());
        providerWebUrl =
            std::make_unique<PreferenceKeys::Key<qor::string>>(sdk.engine.settings(), "providerWebUrl", qor::string());
    }
    // An unknown key fails the test here, before the null pointer is dereferenced. The assertion
    // returns from this helper alone: the calling test runs on with the preference unchanged.
    static void set(const char* key, const char* value)
    {
        PreferenceKeys::BasicKey* found = PreferenceKeys::findKeyByName(key);
        ASSERT_NE(found, nullptr) << key;
        PreferenceKeys::setKeyValue(*found, qor::array_const_ref<char>(value));
    }
    // Replaces the screen of an earlier call. The new one is constructed before the assignment
    // destroys the old one, so both exist for a moment, and references taken from the old screen
    // dangle afterwards.
    AboutScreen& make()
    {
        screen = std::make_unique<AboutScreen>(nullptr, nullptr);
        screen->resize(688, 631);
        screen->show();
        QApplication::processEvents();
        return *screen;
    }
    QString label(const char* name) const { return child<QLabel>(*screen, name)->text(); }
    // isHidden reads the widget's own flag, not its ancestors' state. A label inside a hidden
    // container therefore still reports whether it was hidden itself, which lets the tests check
    // the container and its contents separately.
    bool hidden(const char* name) const { return child<QWidget>(*screen, name)->isHidden(); }
    ApplicationUpdateWizard& wizard() const
    {
        return *child<ApplicationUpdateWizard>(*screen, "applicationUpdateWizardView");
    }
    // Searches the whole tree below the screen, so it also counts a panel that `changeLogView` no
    // longer returns.
    QList<ChangeLogView*> panels() const { return screen->findChildren<ChangeLogView*>(); }

    softphone_test::OffscreenApplication offscreen;
    // They outlive the settings, which point at them.
    std::unique_ptr<PreferenceKeys::Key<qor::string>> legalUrl;
    std::unique_ptr<PreferenceKeys::Key<qor::string>> providerWebUrl;
    Softphone::test::SdkEngine sdk;
    // Declared last, hence destroyed first, while the engine and the keys still exist.
    std::unique_ptr<AboutScreen> screen;
};

TEST_F(About, TheBuildsLines)
{
    make();
    EXPECT_EQ(text(screen->title()), "About");
    EXPECT_EQ(text(label("applicationTitleLabel")), std::string(BuildIdentity::applicationName()));
    EXPECT_EQ(text(label("applicationVersionLabel")), "Version " + std::string(BuildIdentity::version()));
    // The build number is a literal here, while the version and the revision come from
    // BuildIdentity, so a changed build number has to be changed in this line too.
    EXPECT_EQ(text(label("applicationBuildLabel")), "Build 2025704 Commit " + std::string(BuildIdentity::revision()));
    const QString date = QDateTimeUtils::longDateFromDateText(QtText::fromView(BuildIdentity::buildDate()),
                                                              GuiUtils::applicationLocale());
    // Without this check a date that could not be read would give an empty text, and the next
    // comparison could pass with nothing after "Built on".
    ASSERT_FALSE(date.isEmpty());
    EXPECT_EQ(label("applicationBuiltOnLabel"), QStringLiteral("Built on ") + date);
    EXPECT_FALSE(child<QLabel>(*screen, "aboutCompanyAvatar")->pixmap().isNull());
    EXPECT_FALSE(screen->hasActionButtons());
}

TEST_F(About, TheLegalAreaFollowsThePreferences)
{
    // Each row holds three preference values and the three parts expected to show. The rows turn
    // the parts on together, one at a time and not at all, to prove that they do not depend on
    // each other.
    const struct
    {
        const char* showTessaron;
        const char* providerWebUrl;
        const char* legalUrl;
        bool copyright;
        bool provider;
        bool legalButton;
    } rows[] = {
        {"ON", "https://provider.example", "https://legal.example", true, true, true},
        {"1", "", "", true, false, false},
        {"0", "https://provider.example", "", false, true, false},
        {"off", "", "https://legal.example", false, false, true},
        {"0", "", "", false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.showTessaron) + " " + row.providerWebUrl + " " + row.legalUrl);
        set("showTessaron", row.showTessaron);
        set("providerWebUrl", row.providerWebUrl);
        set("legalUrl", row.legalUrl);
        make();
        EXPECT_EQ(!hidden("copyrightsLabel"), row.copyright);
        EXPECT_EQ(!hidden("providerUrlLabel"), row.provider);
        EXPECT_EQ(!hidden("legalNotesButtonContainer"), row.legalButton);
        // The container shows as soon as one part does: the "off" row has just the legal button
        // and still shows it, while the last row has nothing and hides it.
        EXPECT_EQ(!hidden("legalNotesContainer"), row.copyright || row.provider || row.legalButton);
        EXPECT_EQ(text(label("providerUrlLabel")), row.providerWebUrl);
        EXPECT_EQ(text(child<QPushButton>(*screen, "legalNotesBtn")->text()), "Legal notes");
    }
    // The year of the build date text.
    EXPECT_EQ(label("copyrightsLabel"),
              QStringLiteral("Copyright © ") +
                  QDateTimeUtils::splitDateText(QtText::fromView(BuildIdentity::buildDate())).year);
    // "on" counts in the letter cases listed here, and so does "1". Other affirmative words such
    // as "true" and "yes" count as off.
    for (const char* on : {"on", "On", "ON", "1"})
        EXPECT_TRUE(AboutScreen::isCopyrightShown(QString::fromLatin1(on))) << on;
    for (const char* off : {"0", "off", "", "true", "yes"})
        EXPECT_FALSE(AboutScreen::isCopyrightShown(QString::fromLatin1(off))) << off;
}

TEST_F(About, TheUpdateAreaFollowsTheUpdatersMode)
{
    // The area needs both a check address and a mode other than "disabled": the first row fails
    // for the empty address, the second for the mode, and the last two pass.
    const struct
    {
        const char* checkUrl;
        const char* mode;
        bool shown;
    } rows[] = {
        {"", "enabled", false},
        {"https://u.example/v.json", "disabled", false},
        {"https://u.example/v.json", "enabled", true},
        {"https://u.example/v.json", "notifyNewVersionOnly", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.checkUrl) + " " + row.mode);
        set("whitelabelUpdaterCheckUrl", row.checkUrl);
        set("whitelabelUpdaterMode", row.mode);
        make();
        EXPECT_EQ(!hidden("applicationUpdateWizardView"), row.shown);
        // Each row has a wizard of its own, since `make` builds a new screen, so the count starts
        // from zero: one sync for a shown area, none for a hidden one.
        EXPECT_EQ(wizard().syncCount(), row.shown ? 1 : 0);
        EXPECT_EQ(wizard().height(), 200);
        // The change log is offered only where the area is.
        wizard().setUpdateInfo(
            Softphone::Updater::UpdateMetadata{Softphone::Updater::Version::parse(QStringLiteral("3.1")), "Fixes", {}});
        // The signal is emitted from outside, in place of the wizard. With the area hidden it must
        // open no panel, even though update information has just been set.
        emit wizard().showApplicationUpdateChangeLog();
        EXPECT_EQ(panels().size(), row.shown ? 1 : 0);
    }
}

TEST_F(About, TheChangeLogPanelIsOneDockedAtTheRightEdge)
{
    set("whitelabelUpdaterCheckUrl", "https://u.example/v.json");
    set("whitelabelUpdaterMode", "enabled");
    make();
    wizard().setUpdateInfo(Softphone::Updater::UpdateMetadata{
        Softphone::Updater::Version::parse(QStringLiteral("3.1")), QStringLiteral("Faster calls"), {}});
    emit wizard().showApplicationUpdateChangeLog();
    ASSERT_NE(screen->changeLogView(), nullptr);
    // The two-part version "3.1" is shown with four parts, the absent ones as zeros.
    EXPECT_EQ(text(screen->changeLogView()->versionText()), "3.1.0.0");
    EXPECT_EQ(text(screen->changeLogView()->changeLogText()), "Faster calls");
    // QRect::right() is x + width - 1, so on a screen 688 wide a docked panel ends at 687. The
    // panel and the screen are read again at each call, which lets the same check serve after the
    // resize.
    const auto docked = [this] {
        const QRect place = screen->changeLogView()->geometry();
        return place.right() == screen->width() - 1 && place.top() == 0 && place.height() == screen->height();
    };
    EXPECT_TRUE(docked()) << screen->changeLogView()->geometry().x();

    emit wizard().showApplicationUpdateChangeLog();
    EXPECT_EQ(panels().size(), 1) << "twice: one panel";
    // After this the panel's right edge has to be 899 and its height 700.
    screen->resize(900, 700);
    QApplication::processEvents();
    EXPECT_TRUE(docked()) << "glued to the right edge after a resize";

    wizard().setUpdateInfo(std::nullopt);
    emit wizard().showApplicationUpdateChangeLog();
    EXPECT_EQ(screen->changeLogView(), nullptr);
    // No events run between the signal and this check, so a panel that merely waited for
    // deleteLater as a child of the screen would still be counted.
    EXPECT_TRUE(panels().empty()) << "no update: the panel closed";
}

// The child side of the legal notes window's test, which runs the web engine: its facts one a line.
TEST(AboutScreenProbe, Run)
{
    // In an ordinary run of the test program the variable is unset and this test is skipped; the
    // parent test sets it for the child process.
    if (!std::getenv("SOFTPHONE_ABOUT_PROBE"))
        GTEST_SKIP() << "the child of the legal notes window's test";
    DesktopApplication::prepare();
    // QApplication keeps a reference to argc and the argv pointer, so these three locals are
    // declared before the application and outlive it. The list ends with a null pointer, as argv
    // does in main.
    int argc = 1;
    std::string program = softphone_test::self();
    std::vector<char*> argv = {program.data(), nullptr};
    DesktopApplication application(argc, argv.data());
    // It outlives the settings, which point at it.
    std::unique_ptr<PreferenceKeys::Key<qor::string>> legalUrl;
    Softphone::test::SdkEngine sdk;
    legalUrl = std::make_unique<PreferenceKeys::Key<qor::string>>(sdk.engine.settings(), "legalUrl", qor::string());
    // A data address carries its page in itself, so the window has something to load without a
    // server or a network.
    PreferenceKeys::setKeyValue(*PreferenceKeys::findKeyByName("legalUrl"),
                                qor::array_const_ref<char>("data:text/html,legal"));
    {
        // The inner block destroys the screen before "done" is printed, so that line also tells
        // the parent that the teardown was passed.
        AboutScreen screen(nullptr, nullptr);
        screen.show();
        child<QPushButton>(screen, "legalNotesBtn")->click();
        QApplication::processEvents();
        QWidget* window = nullptr;
        // The window is looked up among the top-level widgets by its object name, because the
        // screen hands out no pointer to it here.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == QLatin1String("legalNotesWindow"))
                window = top;
        // Returning leaves the exit code at success, so the parent notices the failure by the
        // facts that are absent from the output.
        if (!window) {
            say("no window");
            return;
        }
        say("title " + text(window->windowTitle()));
        say("size " + std::to_string(window->width()) + "x" + std::to_string(window->height()) + " fixed " +
            (window->minimumSize() == window->maximumSize() ? "yes" : "no"));
        say(std::string("modal ") + (window->windowModality() == Qt::ApplicationModal ? "application" : "other") +
            " on top " + (window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) ? "yes" : "no"));
        const auto* page = window->findChild<WebViewWidget*>();
        // Waits for the requested address, not for a finished load. If the window holds no web
        // widget, the condition cannot become true, the wait runs out and "page none" is printed.
        waitFor([&] { return page && !page->webView()->page()->requestedUrl().isEmpty(); }, 5000);
        say("page " + (page ? text(page->webView()->page()->requestedUrl().toString()) : std::string("none")));
        // QPointer turns null when the window is deleted, which shows that closing deletes it and
        // does not just hide it. The raw `window` must not be used after the close.
        QPointer<QWidget> held(window);
        window->close();
        waitFor([&] { return held.isNull(); }, 2000);
        say(std::string("closed deleted ") + (held.isNull() ? "yes" : "no"));
    }
    say("done");
}

// Runs the probe in a child process with the web engine prepared for the session, then compares
// what it printed. The session's folder is handed to the child.
TEST(AboutScreen, TheLegalNotesWindowShowsTheLegalPageAndGoesWhenClosed)
{
    softphone_test::Session session;
    softphone_test::useWebEngine(session);
    const qor::test::child_result run =
        softphone_test::runProbe("AboutScreenProbe", "SOFTPHONE_ABOUT_PROBE", "1", session.folder());
    // The output is streamed into the message so that a crashed child can be understood from the
    // parent's log.
    ASSERT_EQ(run.exit_code, 0) << run.output << run.errors;
    const std::vector<std::string> lines = softphone_test::lines(run.output);
    // Each expected fact must equal a whole output line. Order and extra lines do not matter, so
    // other output of the child does no harm, and each absent fact is reported separately.
    for (const char* line : {"title Legal notes", "size 500x850 fixed yes", "modal application on top yes",
                             "page data:text/html,legal", "closed deleted yes", "done"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << run.output << run.errors;
}
} // namespace
