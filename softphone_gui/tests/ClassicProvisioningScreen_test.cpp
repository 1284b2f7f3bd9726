// The classic sign-in screen, offscreen over scripted downloads: what the two fields provision with and without the
// build's cloud identifier, the sign-in button, the keys, the password toggle, the provider links, the download's
// states and the provisioning links that fill the fields.
#include "Interface_TestEngine.h"

#include "DesktopUpdater/ApplicationUpdateWizardView.h"
#include "Logging/Logging_Facility.h"
#include "OpenedFiles.h"
#include "Provisioning/ClassicProvisioningFields.h"
#include "Provisioning/ClassicProvisioningScreen.h"
#include "ProvisioningScreenTestSupport.h"
#include "Theme/Resources.h"
#include "Utils/QtText.h"
#include "Utils/SystemUtils.h"
#include "Widgets/IconLineEdit.h"

#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace
{
namespace DownloaderResult = Softphone::Provisioning::DownloaderResult;
using Softphone::Provisioning::DownloaderState;

TEST(ClassicProvisioningFields, TheCloudFieldGivesTheCodesTheUserAndThePortal)
{
    const struct
    {
        const char* cloudId;
        const char* field;
        const char* code;
        const char* user;
        // The loop passes 7 as the fallback, so a 7 here means that the text named no portal.
        // Letter case counts: "bob;BETA" gives 2, while "acme;beta" keeps 7.
        int portalType;
    } rows[] = {
        {"", "bob@acme;BETA", "ACME", "bob", 2},
        {"", "acme", "ACME", "", 7},
        {"", "bob@acme*;PRODUCTION", "ACME*", "bob", 1},
        {"", "acme;beta", "ACME;BETA", "", 7},
        {"", "a%40b@acme", "ACME", "a@b", 7},
        {"QOLMA_NORD", "bob", "QOLMA_NORD", "bob", 7},
        {"QOLMA_NORD", "bob@qolma_nord", "QOLMA_NORD", "bob", 7},
        {"QOLMA_NORD", "bob@other.org", "QOLMA_NORD", "bob@other.org", 7},
        {"QOLMA_NORD", "bob@qolma_nord*", "QOLMA_NORD*", "bob", 7},
        {"QOLMA_NORD", "a%40b", "QOLMA_NORD", "a@b", 7},
        {"QOLMA_NORD", "a+b", "QOLMA_NORD", "a+b", 7},
        {"QOLMA_NORD", "bob;BETA", "QOLMA_NORD", "bob;BETA", 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.cloudId) + " / " + row.field);
        const QByteArray field(row.field);
        const QByteArray cloudId(row.cloudId);
        EXPECT_EQ(ClassicProvisioningFields::provisioningCode(field, cloudId).toStdString(), row.code);
        // The theme code has no column of its own because it must equal the provisioning code in
        // every row.
        EXPECT_EQ(ClassicProvisioningFields::themeCode(field, cloudId).toStdString(), row.code);
        EXPECT_EQ(ClassicProvisioningFields::userName(field, cloudId).toStdString(), row.user);
        // The portal type is read from the field alone; the build's identifier plays no part in
        // it.
        EXPECT_EQ(ClassicProvisioningFields::webPortalType(field, 7), row.portalType);
    }
    // An empty field enables the button only when there is both an identifier and the permission
    // to sign in without text; typed text is enough by itself.
    EXPECT_FALSE(ClassicProvisioningFields::signInEnabled("", "QOLMA_NORD", false));
    EXPECT_TRUE(ClassicProvisioningFields::signInEnabled("", "QOLMA_NORD", true));
    EXPECT_FALSE(ClassicProvisioningFields::signInEnabled("", "", true));
    EXPECT_TRUE(ClassicProvisioningFields::signInEnabled("x", "", false));
}

// Holds one screen at a time and finds its parts by object name, so renaming a widget breaks these
// tests. The inherited script records the starts and cancels that the screen asks for.
class ClassicScreenTest : public softphone_test::ProvisioningScreenFixture
{
protected:
    // The screen is destroyed here, before the base fixture's destructor runs.
    ~ClassicScreenTest() override { screen.reset(); }

    // Replaces the current screen. The new one is constructed before the old one is deleted, so
    // both exist for a moment, and pointers taken from the old screen's parts must not be used
    // afterwards.
    ClassicProvisioningScreen& make(std::shared_ptr<const Softphone::Provisioning::InitialScreen> description)
    {
        screen = std::make_unique<ClassicProvisioningScreen>(std::move(description));
        screen->show();
        return *screen;
    }
    ClassicProvisioningScreen& makeBuiltIn() { return make(SystemUtils::builtInInitialScreen()); }
    template <typename T = QWidget>
    T* part(const char* name) const
    {
        // Searches the whole widget tree below the screen. A missing part is reported with EXPECT
        // because the ASSERT macros can only return from void functions.
        T* found = screen->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QPushButton* signIn() const { return part<QPushButton>("is_classic_signin"); }
    IconLineEdit* cloudField() const { return part<IconLineEdit>("classic_cloud_id"); }
    IconLineEdit* passwordField() const { return part<IconLineEdit>("classic_password"); }
    // The field is a composite widget. Keys, focus and echo mode concern the line edit inside it,
    // so the tests address that child directly.
    QLineEdit* input(IconLineEdit* field) const { return field->findChild<QLineEdit*>(QStringLiteral("lineEdit")); }
    // Asks whether the part would show if the screen did, so the answer reflects the hiding of the
    // part or of a container around it, not the state of the window.
    bool visible(const char* name) const { return part(name)->isVisibleTo(screen.get()); }
    std::string statusText() const { return part<QLabel>("progressStatusLabel")->text().toStdString(); }
    // Expected texts come from the same translations as the screen's, so the checks do not depend
    // on the wording or the language.
    static std::string tr(const char* key) { return GuiTranslate::translate(key).toStdString(); }

    std::unique_ptr<ClassicProvisioningScreen> screen;
};

TEST_F(ClassicScreenTest, TheSignInButtonNeedsTextUnlessTheBuildsIdentifierMayStandAlone)
{
    makeBuiltIn();
    EXPECT_FALSE(signIn()->isEnabled());
    EXPECT_EQ(signIn()->text().toStdString(), tr("initial_screen_sign_in"));
    QTest::keyClicks(input(cloudField()), "bob");
    EXPECT_TRUE(signIn()->isEnabled());
    input(cloudField())->clear();
    EXPECT_FALSE(signIn()->isEnabled());

    // Nothing is typed on this screen: the document's identifier together with its permission
    // enables the button from the start.
    make(describe("<initialScreen><cloudId>ACME</cloudId><allowEmptyProvisioning>1</allowEmptyProvisioning>"
                  "</initialScreen>"));
    EXPECT_TRUE(signIn()->isEnabled());
}

TEST_F(ClassicScreenTest, ReturnSignsInAndCancelsAndTabReachingTheWindowFocusesTheCloudField)
{
    makeBuiltIn();
    // The outer spaces must vanish from the cloud field before the text is split, while those
    // typed into the password below must survive.
    QTest::keyClicks(input(cloudField()), "  bob@qolma_nord*  ");
    QTest::keyClicks(input(passwordField()), " p w ");
    QTest::keyClick(input(passwordField()), Qt::Key_Return);
    ASSERT_EQ(script.starts.size(), 1u);
    EXPECT_EQ(script.starts[0].provisioningCode, "QOLMA_NORD*");
    EXPECT_EQ(script.starts[0].themeCode, "QOLMA_NORD*");
    EXPECT_EQ(script.starts[0].userName, "bob");
    EXPECT_EQ(script.starts[0].password, " p w ") << "the password is passed as typed";
    // The text names no portal, so 1 is the type the screen falls back on, the same value that
    // ";PRODUCTION" gives in the table above.
    EXPECT_EQ(script.starts[0].portalType, 1);
    EXPECT_EQ(cloudField()->text().toStdString(), "bob@qolma_nord*") << "trimmed";
    EXPECT_EQ(signIn()->text().toStdString(), tr("Cancel"));

    // The same key now cancels, because a download is running; the number of starts must stay at
    // one.
    QTest::keyClick(input(passwordField()), Qt::Key_Return);
    EXPECT_EQ(script.cancels, 1);
    EXPECT_EQ(script.starts.size(), 1u);
    EXPECT_EQ(signIn()->text().toStdString(), tr("initial_screen_sign_in"));

    input(passwordField())->setFocus();
    // The key goes to the screen itself and not to the focused input, which stands for a Tab that
    // no child consumed.
    QTest::keyClick(screen.get(), Qt::Key_Tab);
    // focusWidget() names the child that last took the focus inside the window, so the check does
    // not need the window to be active.
    EXPECT_EQ(screen->focusWidget(), input(cloudField()));
}

TEST_F(ClassicScreenTest, ThePasswordToggleFlipsTheEchoForEveryScreenOfTheProcess)
{
    makeBuiltIn();
    EXPECT_EQ(input(passwordField())->echoMode(), QLineEdit::Password);
    // Emits the field's signal directly instead of clicking its icon.
    emit passwordField()->buttonPressed();
    EXPECT_EQ(input(passwordField())->echoMode(), QLineEdit::Normal);
    makeBuiltIn();
    EXPECT_EQ(input(passwordField())->echoMode(), QLineEdit::Normal) << "the shared flag's state";
    // The second toggle also puts the shared flag back, so later tests in this process start with
    // a hidden password again.
    emit passwordField()->buttonPressed();
    EXPECT_EQ(input(passwordField())->echoMode(), QLineEdit::Password);
}

TEST_F(ClassicScreenTest, TheDocumentsFirstTwoLinksShowAndOpenWithTheDesktopsHandler)
{
    // Builds a document with n links numbered from 0. The first takes its colour from a theme
    // resource, the others use a literal one; with n = 0 the cloudLinks element is left out
    // altogether.
    const auto linkXml = [](int n) {
        std::string links;
        for (int i = 0; i < n; ++i)
            links += "<link><title>Link " + std::to_string(i) + "</title><url>https://example.invalid/" +
                     std::to_string(i) + "</url><textColor>" + (i == 0 ? "@desktopth_color_base_primary" : "#123456") +
                     "</textColor></link>";
        return "<initialScreen><cloudId>ACME</cloudId>" + (n ? "<cloudLinks>" + links + "</cloudLinks>" : "") +
               "</initialScreen>";
    };
    const struct
    {
        int links;
        bool container;
        bool one;
        // Three links show only the first button, so in this table the second one appears for
        // exactly two links, not for two or more.
        bool two;
    } rows[] = {{0, false, false, false}, {1, true, true, false}, {2, true, true, true}, {3, true, true, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.links);
        make(describe(linkXml(row.links)));
        EXPECT_EQ(visible("cloudLinksAndUpdateContainer"), row.container);
        EXPECT_EQ(visible("cloudLinkButtonOne"), row.one);
        EXPECT_EQ(visible("cloudLinkButtonTwo"), row.two);
        EXPECT_FALSE(visible("checkForUpdateButton")) << "no update check URL";
        if (row.one) {
            EXPECT_EQ(part<QPushButton>("cloudLinkButtonOne")->text().toStdString(), "Link 0");
            // The "@" name from the link's textColor must be resolved to the theme's colour value
            // before it enters the style sheet.
            EXPECT_EQ(
                part<QPushButton>("cloudLinkButtonOne")->styleSheet().toStdString(),
                "color: " +
                    Resources::instance().colorValue(QStringLiteral("desktopth_color_base_primary")).toStdString() +
                    ";");
            EXPECT_EQ(part("checkForUpdateButton")->styleSheet().toStdString(),
                      "color: @desktopth_color_base_primary;");
        }
    }

    OpenedFiles opener;
    // Sends https links to the local opener, so the click below starts no browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &opener, "open");
    make(describe(linkXml(2)));
    QTest::mouseClick(part<QPushButton>("cloudLinkButtonTwo"), Qt::LeftButton);
    // Unregistered before the assertion, which may leave the test early: the opener is a local
    // object, and the handler must not outlive it.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(opener.urls.size(), 1);
    EXPECT_EQ(opener.urls[0].toString().toStdString(), "https://example.invalid/1");
}
TEST_F(ClassicScreenTest, TheDownloadsStatesShowProgressErrorsAndTheFinish)
{
    makeBuiltIn();
    QTest::keyClicks(input(cloudField()), "bob");
    QTest::mouseClick(signIn(), Qt::LeftButton);
    ASSERT_NE(script.current, nullptr);
    pump();
    EXPECT_EQ(script.states, std::vector<int>{1});
    EXPECT_EQ(statusText(), tr("downloading"));
    EXPECT_TRUE(visible("is_classic_progress"));
    EXPECT_EQ(part<QProgressBar>("is_classic_progress")->value(), 0);
    EXPECT_FALSE(part("progressStatusLabel")->property("IsErrorLabel").toBool());
    script.current->onProgress(0.375f);
    // 0.375 of 100 is 37.5, and the bar shows 37: the fraction is cut off, not rounded.
    EXPECT_EQ(part<QProgressBar>("is_classic_progress")->value(), 37);

    script.current->finish(DownloaderResult::Locked);
    // Checked without pumping events, so the screen must handle the result within the finish call
    // itself.
    EXPECT_EQ(statusText(), tr("cloud_id_locked"));
    EXPECT_TRUE(part("progressStatusLabel")->property("IsErrorLabel").toBool());
    EXPECT_TRUE(visible("progressStatusLabel"));
    EXPECT_TRUE(visible("shareLogsButton"));
    EXPECT_FALSE(visible("is_classic_progress"));
    EXPECT_EQ(cloudField()->text().toStdString(), "bob") << "kept for another try";
    EXPECT_EQ(signIn()->text().toStdString(), tr("initial_screen_sign_in"));

    QTest::mouseClick(signIn(), Qt::LeftButton);
    pump();
    EXPECT_FALSE(visible("shareLogsButton")) << "a new download hides it";
    EXPECT_FALSE(part("progressStatusLabel")->property("IsErrorLabel").toBool());
    // The finish is deferred until exec() runs, because a quit requested before the event loop
    // starts has no effect.
    QTimer::singleShot(0, [this] { script.current->finish(DownloaderResult::Success); });
    QTimer limit;
    // If success fails to quit the loop, this exits it with 99 after five seconds, so the test
    // fails instead of hanging.
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    limit.start(5000);
    EXPECT_EQ(QApplication::exec(), 0) << "success quits the loop";
    EXPECT_EQ(signIn()->text().toStdString(), tr("done"));
    EXPECT_FALSE(signIn()->isEnabled());
}

TEST_F(ClassicScreenTest, AProvisioningLinkFillsTheFieldsAndSignsInOrCancelsTheRunningDownload)
{
    makeBuiltIn();
    // The link is split and joined again for the field: user "bob" and cloud text "acme;BETA"
    // become "bob@acme;BETA", the password goes to its own field, and the suffix selects portal
    // type 2.
    screen->onProvisioningCommand(QUrl(QStringLiteral("vqc:bob:pw@acme;BETA")));
    EXPECT_EQ(cloudField()->text().toStdString(), "bob@acme;BETA");
    EXPECT_EQ(passwordField()->text().toStdString(), "pw");
    ASSERT_EQ(script.starts.size(), 1u);
    EXPECT_EQ(script.starts[0].portalType, 2);

    // This link names neither a user nor a password, so the values left by the first link must be
    // replaced, the password by an empty text.
    screen->onProvisioningCommand(QUrl(QStringLiteral("vqc:acme")));
    EXPECT_EQ(script.cancels, 1) << "the running download is cancelled instead of another started";
    EXPECT_EQ(script.starts.size(), 1u);
    EXPECT_EQ(cloudField()->text().toStdString(), "acme");
    EXPECT_EQ(passwordField()->text().toStdString(), "");

    screen->onProvisioningCommand(QUrl(QStringLiteral("sip:other")));
    EXPECT_EQ(cloudField()->text().toStdString(), "acme") << "an invalid link changes nothing";
    EXPECT_EQ(script.starts.size(), 1u);
    EXPECT_EQ(script.cancels, 1);
}

TEST_F(ClassicScreenTest, TheCheckForUpdateButtonFollowsTheUpdaterMode)
{
    const struct
    {
        const char* url;
        const char* mode;
        // The button needs both a check URL and a mode other than "disabled". The last row must
        // show it, because the clicks after the loop use that row's screen.
        bool shown;
    } rows[] = {{"", "enabled", false},
                {"https://updates.invalid", "disabled", false},
                {"https://updates.invalid", "enabled", true},
                {"https://updates.invalid", "notifyNewVersionOnly", true}};
    makeBuiltIn();
    EXPECT_FALSE(visible("checkForUpdateButton")) << "before the engine, the built-in document names no check URL";
    // With the engine, the updater reads its preference keys.
    Softphone::test::SdkEngine sdk;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.url) + " " + row.mode);
        sdk.engine.setPreferences({{"whitelabelUpdaterCheckUrl", row.url}, {"whitelabelUpdaterMode", row.mode}});
        // A new screen is built after each change of the preferences, so every row tests a screen
        // that started with them.
        makeBuiltIn();
        EXPECT_EQ(visible("checkForUpdateButton"), row.shown);
        EXPECT_EQ(visible("cloudLinksAndUpdateContainer"), row.shown);
    }
    // Two clicks must lead to a single wizard, which the search through the top-level windows
    // confirms.
    QTest::mouseClick(part<QPushButton>("checkForUpdateButton"), Qt::LeftButton);
    QTest::mouseClick(part<QPushButton>("checkForUpdateButton"), Qt::LeftButton);
    QList<ApplicationUpdateWizardView*> wizards;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* wizard = qobject_cast<ApplicationUpdateWizardView*>(window))
            wizards.append(wizard);
    ASSERT_EQ(wizards.size(), 1) << "made once";
    EXPECT_TRUE(wizards[0]->checkStarted());
    EXPECT_TRUE(wizards[0]->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(wizards[0]->windowModality(), Qt::ApplicationModal);
    // The wizard is application modal, so it is closed before the test returns to the screen
    // behind it.
    wizards[0]->close();

    QTest::keyClicks(input(cloudField()), "bob");
    QTest::mouseClick(signIn(), Qt::LeftButton);
    EXPECT_FALSE(visible("checkForUpdateButton")) << "hidden while a download starts";
    script.current->finish(DownloaderResult::NotFound);
    EXPECT_TRUE(visible("checkForUpdateButton")) << "shown again with the error";
}
} // namespace
