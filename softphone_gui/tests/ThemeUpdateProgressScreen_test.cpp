// The theme update window over a scripted downloader and the pre-engine network environment, offscreen: the theme
// reference, the screen without a provisioning document, the download's states, progress, success and failure, the
// cancel and close questions, a report that arrives after the window is gone, the certificate question and dragging;
// and the messages of the first-run downloads' results.
#include "Context/Softphone_SdkServiceHolder.h"
#include "DesktopApplication/PreEngineNetworkEnvironment.h"
#include "MainWindow/ThemeUpdateProgressScreen.h"
#include "Provisioning/ProvisioningErrorText.h"
#include "Provisioning/Provisioning_Files.h"
#include "Security/Security_Certificates_CertificateVerifier_Linux.h"
#include "Security_TestChain.h"
#include "SoftphoneGuiTestSupport.h"
#include "TestPaths.h"
#include "ThemeUpdateTestSupport.h"
#include "Translations/Translations_Service.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
namespace DownloaderResult = Softphone::Provisioning::DownloaderResult;
using Softphone::Provisioning::DownloaderState;
using Softphone::Provisioning::PortalDownloader;
using softphone_test::Script;

// The expected texts go through the same lookup as the window's, so a comparison holds for
// whatever string tables are loaded and the tests need no fixed wording.
std::string tr(const char* key, const QStringList& arguments = {})
{
    return GuiTranslate::translate(key, arguments).toStdString();
}

// The offscreen session with the pre-engine environment, the scripted downloads and the window's parts.
class ThemeUpdateScreenTest : public ::testing::Test
{
protected:
    // The body runs before the members are destroyed, which sets the order: first the screen with
    // its downloader, then the environment whose communicator that downloader was given, then the
    // SDK services. The offscreen application is a member and so outlives all three.
    ~ThemeUpdateScreenTest() override
    {
        screen.reset();
        environment.reset();
        Softphone::SdkServiceHolder::destroy();
    }

    // "provisioning.xml" in the data folder with the root's attributes and content.
    void provision(const std::string& attributes, const std::string& content = {})
    {
        // The data folder may not exist yet. A test may call this again to put another document in
        // place of the first, as the table test does for each row.
        fs::create_directories(offscreen.session.data());
        qor::test::write_file(offscreen.session.data() / "provisioning.xml",
                              "<settings " + attributes + ">" + content + "</settings>\n");
    }
    ThemeUpdateProgressScreen& make()
    {
        // The new screen is built before the assignment deletes the old one, so on a second call
        // the old downloader's destructor runs last and leaves script.live null. A test that needs
        // script.live calls this once; the table test calls it repeatedly and reads the recorded
        // values instead.
        screen = std::make_unique<ThemeUpdateProgressScreen>(nullptr, nullptr, script.factory());
        // No event loop runs in here, yet the tests read script.references and script.starts right
        // after the call: with a document present, the download has started by the time this
        // returns.
        screen->show();
        return *screen;
    }
    template <typename T = QWidget>
    T* part(const char* name) const
    {
        T* found = screen->findChild<T*>(QLatin1String(name));
        // An ASSERT cannot be used in a function that returns a value, so a wrong name is recorded
        // as a failure and the null still goes back to the caller, most of which dereference it at
        // once.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    std::string text(const char* name) const
    {
        // Looks the part up as a plain widget first, because labels and buttons share no text() in
        // a common base. What is not a label is looked up again as a button.
        if (auto* label = qobject_cast<QLabel*>(part(name)))
            return label->text().toStdString();
        return part<QAbstractButton>(name)->text().toStdString();
    }
    // Asks whether the part would show if the screen were shown, so the answer does not depend on
    // the state of the screen itself.
    bool visible(const char* name) const { return part(name)->isVisibleTo(screen.get()); }
    // A QProgressBar that was reset has a value one below its minimum, so with a range from 0 the
    // -1 in the tests means "no progress", as distinct from a download standing at 0.
    int progress() const { return part<QProgressBar>("is_classic_progress")->value(); }
    // The next question box's title and text, answered with the button of that text once the box is up.
    void answerNextQuestion(const char* button, int attempts = 100)
    {
        // Must be called before the action that opens the question: a modal box runs its own loop
        // inside the click, and this timer fires in that loop. Without a box it looks again every
        // 10 ms, 101 looks with the default count, so it gives up after about a second.
        QTimer::singleShot(10, [this, button, attempts] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                if (attempts > 0)
                    return answerNextQuestion(button, attempts - 1);
                ADD_FAILURE() << "no question";
                return;
            }
            // Title, text and parent are noted before the button is clicked, since the click ends
            // the box. The parent pointers are compared later and never followed.
            questions.push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
            parents.push_back(box->parent());
            for (QAbstractButton* candidate : box->buttons())
                if (candidate->text().toStdString() == tr(button))
                    return candidate->click();
            ADD_FAILURE() << "no button " << button;
            // Closes the box although the wanted button is absent, so the loop waiting on it ends
            // and the test fails instead of hanging.
            box->reject();
        });
    }
    // Runs the application loop with the action; true when the loop was quit (not ended by the limit).
    static bool quitsTheLoop(const std::function<void()>& action)
    {
        // The limit ends the loop with code 99 and a regular quit gives 0, so the return value
        // tells the two apart. Without the limit, a screen that never quits would block the whole
        // test run.
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        limit.start(5000);
        // The action is queued to run inside exec(), because a quit requested before the loop has
        // started would have no effect.
        QTimer::singleShot(0, action);
        return QApplication::exec() == 0;
    }
    // Lets timers and posted reports arrive for the given time. The exit code is ignored, so a
    // quit from elsewhere just ends the wait early.
    static void pump(int milliseconds)
    {
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(0); });
        limit.start(milliseconds);
        QApplication::exec();
    }

    // Declared first, so the application exists before the environment and the widgets are made
    // and goes after them.
    softphone_test::OffscreenApplication offscreen;
    std::unique_ptr<PreEngineNetworkEnvironment> environment = std::make_unique<PreEngineNetworkEnvironment>();
    // Declared before the screen because the factory and the downloader keep its address, and the
    // downloader's destructor still writes to it.
    Script script;
    std::unique_ptr<ThemeUpdateProgressScreen> screen;
    std::vector<std::string> questions;
    std::vector<QObject*> parents;
};

// The rules behind the rows: an editable version ends in exactly one star, so "abc" gains one and
// "abc*" does not get a second; a live version loses its star; another state leaves the id as it
// is. The state's letter case does not matter. The portal type is 0 without the key, 2 for a
// default of beta, and a modification to alpha overrides that default and gives 3.
TEST_F(ThemeUpdateScreenTest, TheReferenceFollowsTheVersionStateAndThePortalTypeTheProvisionedKey)
{
    const struct
    {
        const char* attributes;
        const char* content;
        const char* reference;
        int portalType;
    } rows[] = {
        {"id='abc' versionState='state_editable'", "", "abc*", 0},
        {"id='abc*' versionState='STATE_EDITABLE'", "", "abc*", 0},
        {"id='abc*' versionState='STATE_LIVE'", "", "abc", 0},
        {"id='abc*' versionState='state_live'", "", "abc", 0},
        {"id='abc' versionState='STATE_LIVE'", "", "abc", 0},
        {"id='abc*' versionState='STATE_DRAFT'", "", "abc*", 0},
        {"id='abc'", "<prefKeys><prop name='vqWebPortalType' default='beta'/></prefKeys>", "abc", 2},
        {"id='abc'",
         "<prefKeys><prop name='vqWebPortalType' default='beta'/></prefKeys>"
         "<modifications><prefKeys><vqWebPortalType>alpha</vqWebPortalType></prefKeys></modifications>",
         "abc", 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.attributes);
        // Clears the records of the previous row so that the counts below start from zero. The
        // object keeps its address, so the previous screen's downloader, still alive here, can
        // refer to it until make() replaces that screen.
        script = {};
        provision(row.attributes, row.content);
        ThemeUpdateProgressScreen& shown = make();
        ASSERT_EQ(script.references.size(), 1u);
        EXPECT_EQ(script.references[0], row.reference);
        EXPECT_EQ(std::string(shown.themeId().data(), size_t(shown.themeId().size())), row.reference);
        EXPECT_EQ(script.portalTypes[0], row.portalType);
        EXPECT_EQ(script.starts, 1);
    }
}

TEST_F(ThemeUpdateScreenTest, WithoutAProvisioningDocumentNothingIsDownloadedCancelTriesAgainAndCloseEndsAtOnce)
{
    make();
    EXPECT_EQ(screen->windowFlags() & (Qt::Window | Qt::FramelessWindowHint), Qt::Window | Qt::FramelessWindowHint);
    EXPECT_TRUE(screen->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(screen->windowTitle(), QStringLiteral("zorpa morvik"));
    // The factory was not even called: without a document there is no reference to make a
    // downloader for.
    EXPECT_TRUE(script.references.empty());
    EXPECT_EQ(text("themeDownloadLabel"), tr("downloading_latest_theme"));
    EXPECT_EQ(text("cancelOrRetryButton"), tr("cancel"));
    EXPECT_EQ(text("continueButton"), tr("continue_lbl"));
    EXPECT_FALSE(visible("continueButton"));
    EXPECT_FALSE(visible("is_classic_progress"));
    EXPECT_FALSE(visible("progressStatusLabel"));
    EXPECT_EQ(progress(), -1);
    // The hidden bar and status keep their room.
    EXPECT_TRUE(part("is_classic_progress")->sizePolicy().retainSizeWhenHidden());
    EXPECT_TRUE(part("progressStatusLabel")->sizePolicy().retainSizeWhenHidden());
    // The close button at the left edge.
    EXPECT_LT(part("close_button")->mapTo(screen.get(), QPoint()).x(), 30);

    // Cancel reads the document again: now it is there, and the download starts.
    provision("id='abc'");
    // No downloader exists at this point, so the button asks no question and acts as a fresh
    // start, although it reads "cancel".
    part<QPushButton>("cancelOrRetryButton")->click();
    EXPECT_EQ(script.references, std::vector<std::string>{"abc"});
    EXPECT_EQ(script.starts, 1);

    // With no download running, close ends the screen at once, without a question.
    script.live->finish(DownloaderResult::ErrorDownloadingTheme);
    EXPECT_TRUE(quitsTheLoop([&] { part<QPushButton>("close_button")->click(); }));
    EXPECT_FALSE(screen->isVisible());
    EXPECT_TRUE(questions.empty());
}

TEST_F(ThemeUpdateScreenTest, TheDownloadShowsItsStateAndProgressAndASuccessUnpacksTheArchiveAndQuits)
{
    provision("id='ACME'");
    make();
    ASSERT_NE(script.live, nullptr);
    script.live->state(DownloaderState::Downloading);
    EXPECT_TRUE(visible("progressStatusLabel"));
    EXPECT_EQ(text("progressStatusLabel"), tr("downloading"));
    EXPECT_FALSE(part("progressStatusLabel")->property("IsErrorLabel").toBool());
    EXPECT_TRUE(visible("is_classic_progress"));
    EXPECT_EQ(progress(), 0);

    script.live->progress(0.4f);
    EXPECT_EQ(progress(), 40);
    // 0.999 is 99.9 percent and shows as 99; rounding would show 100 before the download is
    // complete.
    script.live->progress(0.999f);
    EXPECT_EQ(progress(), 99) << "truncated";
    // A value outside the states used here: the bar must neither hide nor reset, so it stays at
    // the 99 from above.
    script.live->state(DownloaderState(3));
    EXPECT_TRUE(visible("is_classic_progress")) << "an unknown state changes nothing";
    EXPECT_EQ(progress(), 99);
    script.live->state(DownloaderState::Finished);
    EXPECT_FALSE(visible("is_classic_progress"));
    EXPECT_FALSE(visible("progressStatusLabel"));
    EXPECT_EQ(progress(), -1);

    // The scripted downloader writes no file, so the test puts the archive where the screen will
    // look for it. This has to happen before the success is reported, because the screen unpacks
    // on that report.
    const fs::path archive = QtText::fromPath(Softphone::Provisioning::tempThemeArchivePath()).toStdString();
    fs::create_directories(archive.parent_path());
    fs::copy_file(softphone_test::themeTestData() / "top.zip", archive, fs::copy_options::overwrite_existing);
    // Reported from inside the loop, since a success makes the screen quit the application.
    EXPECT_TRUE(quitsTheLoop([&] { script.live->finish(DownloaderResult::Success); }));
    const fs::path theme = offscreen.session.data() / "theme";
    EXPECT_TRUE(fs::is_regular_file(theme / "meta.json"));
    EXPECT_TRUE(fs::is_regular_file(theme / "tones" / "ring.wav"));
}

TEST_F(ThemeUpdateScreenTest, AFailureShowsItsMessageInTheRetryStateWhichRetriesWithTheSameDownloader)
{
    provision("id='ACME' versionState='STATE_EDITABLE'");
    make();
    script.live->state(DownloaderState::Downloading);
    script.live->progress(0.5f);
    // Kept to show below that the retry makes no second downloader.
    Script::Downloader* first = script.live;
    script.live->finish(DownloaderResult::ErrorDownloadingTheme);
    EXPECT_EQ(text("themeDownloadLabel"), tr("click_retry_to_download_latest_theme"));
    EXPECT_EQ(text("cancelOrRetryButton"), tr("retry"));
    EXPECT_TRUE(visible("continueButton"));
    EXPECT_TRUE(visible("progressStatusLabel"));
    EXPECT_EQ(text("progressStatusLabel"), tr("unknown_error"));
    // The failure's message appears in the same label as the state, without being marked as an
    // error.
    EXPECT_FALSE(part("progressStatusLabel")->property("IsErrorLabel").toBool());
    EXPECT_FALSE(visible("is_classic_progress"));
    EXPECT_EQ(progress(), -1);

    // Retry: the same downloader starts again, the screen back in its starting state.
    provision("id='OTHER'");
    part<QPushButton>("cancelOrRetryButton")->click();
    EXPECT_EQ(script.live, first);
    EXPECT_EQ(script.starts, 2);
    EXPECT_EQ(script.references, std::vector<std::string>{"ACME*"});
    EXPECT_EQ(text("themeDownloadLabel"), tr("downloading_latest_theme"));
    EXPECT_EQ(text("cancelOrRetryButton"), tr("cancel"));
    EXPECT_FALSE(visible("continueButton"));

    // Continue, offered in the retry state only, ends the screen.
    script.live->finish(DownloaderResult::NetworkError);
    EXPECT_EQ(text("progressStatusLabel"), tr("no_network_connection"));
    EXPECT_TRUE(quitsTheLoop([&] { part<QPushButton>("continueButton")->click(); }));
    EXPECT_FALSE(screen->isVisible());
}

TEST_F(ThemeUpdateScreenTest, CancellingADownloadAsksFirstAndANoKeepsItRunning)
{
    provision("id='ACME'");
    make();
    script.live->state(DownloaderState::Downloading);
    script.live->progress(0.25f);

    // Set up before the click, which does not return until the question is answered. That is why
    // the results can be checked directly afterwards.
    answerNextQuestion("no");
    part<QPushButton>("cancelOrRetryButton")->click();
    EXPECT_EQ(questions,
              std::vector<std::string>{tr("confirmation") + ": " + tr("do_you_want_to_cancel_the_theme_update")});
    // The cancel question has no parent, unlike the certificate question, which belongs to the
    // screen.
    EXPECT_EQ(parents, std::vector<QObject*>{nullptr});
    EXPECT_EQ(script.cancels, 0);
    EXPECT_TRUE(script.live->isBusy());
    EXPECT_EQ(text("cancelOrRetryButton"), tr("cancel"));
    // The 0.25 reported earlier still shows as 25: a refused cancel leaves the progress alone.
    EXPECT_EQ(progress(), 25);

    answerNextQuestion("yes");
    part<QPushButton>("cancelOrRetryButton")->click();
    EXPECT_EQ(script.cancels, 1);
    // The retry state is set by the click itself and does not wait for the downloader's report.
    EXPECT_EQ(text("cancelOrRetryButton"), tr("retry"));
    EXPECT_TRUE(visible("continueButton"));
    EXPECT_FALSE(visible("is_classic_progress"));
    // The cancel's state report is posted with a delay of 0 and needs a running loop to arrive; it
    // is what hides the status label.
    pump(20);
    EXPECT_FALSE(visible("progressStatusLabel")) << "the cancel's report: finished";
}

// The close button cancels the download, closes the screen and quits; the application main then deletes the screen,
// and the cancel's report, posted before and delivered after, must reach nothing (a freed screen under ASan).
TEST_F(ThemeUpdateScreenTest, ClosingDuringADownloadCancelsQuitsAndALaterReportReachesNothing)
{
    provision("id='ACME'");
    make();
    script.live->state(DownloaderState::Downloading);
    answerNextQuestion("no");
    part<QPushButton>("close_button")->click();
    EXPECT_EQ(script.cancels, 0);
    EXPECT_TRUE(screen->isVisible());

    // 30 ms is long enough for the loop to quit first, so the report is still pending when the
    // screen is deleted below.
    script.reportDelay = 30;
    answerNextQuestion("yes");
    EXPECT_TRUE(quitsTheLoop([&] { part<QPushButton>("close_button")->click(); }));
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(script.cancels, 1);
    EXPECT_FALSE(screen->isVisible());
    // Deleted between the quit and the report. The pending report holds its own copy of the state
    // callback and is tied to the application object, so it is still delivered after the
    // downloader is gone.
    screen.reset();
    EXPECT_EQ(script.live, nullptr) << "the downloader goes with the screen";
    // Longer than the report's 30 ms, so the report does arrive within the test.
    pump(100);
}

TEST_F(ThemeUpdateScreenTest, AnUntrustedCertificateIsAskedAboutOncePerDomainAndTrustingItStoresIt)
{
    provision("id='ACME'");
    make();
    Security::Certificates::CertificateVerifier_Linux* verifier = environment->certificateVerifier();
    ASSERT_NE(verifier, nullptr);
    // These bytes are no readable certificate, so the verifier refuses them, yet they still have a
    // fingerprint under which an exception can be stored.
    const Security::test::HeldChain chain({"not a certificate"});
    // The mixed case is deliberate: the question and the stored exception below both use
    // "theme.example", lower case and without the port.
    const qor::network::address server = qor::network::address::parse("Theme.Example:443");
    const qor::string fingerprint = Security::Certificates::VerifierBase::fingerprint(chain.chain);

    // Two refusals for one domain, the second while the first question is open: one question, over the screen.
    EXPECT_FALSE(verifier->verify(server, chain.chain));
    QTimer::singleShot(0, [&] {
        if (QApplication::activeModalWidget()) {
            EXPECT_FALSE(verifier->verify(server, chain.chain));
        }
    });
    answerNextQuestion("trust");
    // Leaves time beyond the first answer, so that a second question for the same domain would
    // have a chance to appear.
    pump(300);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(parents[0], screen.get());
    EXPECT_EQ(questions[0],
              tr("security_warning") + ": " + tr("the_certificate_for_domain_1_is_not_or", {"theme.example"}));
    EXPECT_TRUE(verifier->hasException("theme.example", fingerprint));
    // A separate verifier that starts from what was saved, so the exception it finds cannot come
    // from the memory of the first one.
    Security::Certificates::CertificateVerifier_Linux stored(true);
    ASSERT_TRUE(stored.loadExceptions());
    EXPECT_TRUE(stored.hasException("theme.example", fingerprint)) << "stored for the next start";

    // The retry state, and no new download until the user asks.
    EXPECT_EQ(text("cancelOrRetryButton"), tr("retry"));
    EXPECT_TRUE(visible("continueButton"));
    // Trusting the certificate does not restart the download by itself; the count is still the one
    // from make().
    EXPECT_EQ(script.starts, 1);
}

TEST_F(ThemeUpdateScreenTest, AQuestionAnsweredOkTrustsNothingAndTheWindowFollowsADrag)
{
    provision("id='ACME'");
    make();
    Security::Certificates::CertificateVerifier_Linux* verifier = environment->certificateVerifier();
    ASSERT_NE(verifier, nullptr);
    const Security::test::HeldChain chain({"not a certificate"});
    answerNextQuestion("ok");
    EXPECT_FALSE(verifier->verify(qor::network::address::parse("theme.example:443"), chain.chain));
    pump(100);
    EXPECT_EQ(questions.size(), 1u);
    // Checks the domain as a whole, so an exception under any fingerprint would fail this.
    EXPECT_FALSE(verifier->hasExceptionsFor("theme.example"));
    EXPECT_EQ(text("cancelOrRetryButton"), tr("retry"));

    screen->move(100, 100);
    const QPoint start = screen->pos();
    const auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons) {
        // The global position is worked out from where the window is at the moment of sending, as
        // a real pointer's would be. After the window has moved, the same local point is therefore
        // another place on the screen.
        QMouseEvent event(type, local, screen->mapToGlobal(QPoint()) + local, button, buttons, Qt::NoModifier);
        QApplication::sendEvent(screen.get(), &event);
    };
    send(QEvent::MouseButtonPress, {50, 60}, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, {80, 100}, Qt::NoButton, Qt::LeftButton);
    // The window moves by the pointer's way since the press: 80 - 50 = 30 across and 100 - 60 = 40
    // down.
    EXPECT_EQ(screen->pos(), start + QPoint(30, 40));
    // With the window moved by (30, 40), local (50, 60) is the same place on the screen as the
    // last move, so the release itself adds no distance.
    send(QEvent::MouseButtonRelease, {50, 60}, Qt::LeftButton, Qt::NoButton);
    const QPoint dropped = screen->pos();
    send(QEvent::MouseMove, {90, 90}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(screen->pos(), dropped) << "no drag after the release";
}

// The message of each first-run download result, with English texts for a few of the keys.
TEST(ProvisioningErrorText, EachResultHasItsMessage)
{
    softphone_test::OffscreenApplication offscreen;
    {
        // Lives in an inner block so that it is gone before the services are destroyed at the end,
        // the same order as in the fixture's destructor.
        const PreEngineNetworkEnvironment environment;
        qor::json::dict english;
        ASSERT_TRUE(english.parse(
            "{\"unknown_error\": {\"_default\": \"Unknown error\"},"
            " \"platform_not_enabled_for_cloud_id\": {\"_default\": \"The platform is not enabled for %s\"}}"));
        // Has to come before the table, whose expected texts are looked up while it is being
        // built. Keys without an English text here are compared through tr() instead.
        Softphone::SdkServiceHolder::get<Softphone::Translations::TranslationService>()->addOverlay(
            Softphone::Translations::OverlayKind::Provisioning, qor::array_const_ref<qor::json::dict>(&english, 1));
        const struct
        {
            DownloaderResult::Type result;
            // A string of its own and not a pointer, because tr() returns a temporary that would
            // be gone after the row is built.
            std::string text;
        } rows[] = {
            {DownloaderResult::Unknown, "Unknown error"},
            {DownloaderResult::NetworkError, tr("no_network_connection")},
            {DownloaderResult::Success, ""},
            {DownloaderResult::NotFound, tr("cloud_id_not_found")},
            {DownloaderResult::Locked, tr("cloud_id_locked")},
            {DownloaderResult::Platform_Locked, "The platform is not enabled for ACME"},
            {DownloaderResult::ErrorDownloadingProvisioning, tr("error_downloading_provisioning")},
            {DownloaderResult::ErrorSavingProvisioning, "Unknown error"},
            {DownloaderResult::ErrorDownloadingExtProvisioning, tr("error_downloading_external_provisioning")},
            {DownloaderResult::ErrorSavingGlobalExtProvisioning, "Unknown error"},
            {DownloaderResult::ErrorDownloadingTheme, "Unknown error"},
            {DownloaderResult::ErrorDownloadingDnsProxies, "Unknown error"},
            {DownloaderResult::Type(99), "Unknown error"},
        };
        // Success has an empty message, the locked platform's text takes the cloud id in place of
        // %s, and results without a message of their own, 99 included, fall back to the unknown
        // error.
        for (const auto& row : rows)
            EXPECT_EQ(provisioningErrorText(row.result, QStringLiteral("ACME")).toStdString(), row.text)
                << int(row.result);
    }
    Softphone::SdkServiceHolder::destroy();
}
} // namespace
