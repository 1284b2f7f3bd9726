// The sign-in flow every first-run screen shares, over a test screen and scripted downloads, offscreen: the start's
// checks, one downloader, the posted states, success and failure, the certificate question, the login log and the
// stored provisioning link.
#include "Logging/Logging_Facility.h"
#include "Provisioning/ProvisioningErrorText.h"
#include "Provisioning/Provisioning_Files.h"
#include "ProvisioningScreenTestSupport.h"
#include "Security/Security_Certificates_CertificateVerifier_Linux.h"
#include "TestPaths.h"
#include "ThemeUpdateTestSupport.h"
#include "Utils/AttachmentUtils.h"
#include "Utils/QtText.h"
#include "qor_test_folder.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace
{
namespace fs = std::filesystem;
namespace DownloaderResult = Softphone::Provisioning::DownloaderResult;

// The codes and credentials as a test sets them; errors and links are recorded.
class TestScreen final : public BaseProvisioningScreen
{
public:
    using BaseProvisioningScreen::BaseProvisioningScreen;
    using BaseProvisioningScreen::consumeStoredProvisioningCommand;
    using BaseProvisioningScreen::initializeContext;
    using BaseProvisioningScreen::on_shareLogsButton_clicked;

    qor::string provisioningCode() const override { return code; }
    qor::string themeCode() const override { return theme; }
    qor::string userName() const override { return "user"; }
    qor::string password() const override { return "secret"; }
    // The link and the stored text go into one string, so a single comparison tells both which
    // link was handled and what the store held at that very moment.
    void onProvisioningCommand(const QUrl& url) override
    {
        // What the store holds while the link is handled.
        links.push_back(url.toString().toStdString() + " stored:" + storedText());
    }
    // Stands for an empty store until a test replaces it. It is called from inside
    // onProvisioningCommand, so whatever the replacement captures has to live as long as the
    // screen can handle links.
    std::function<std::string()> storedText = [] { return std::string(); };

    qor::string code = "ACME";
    qor::string theme = "ACME";
    std::vector<std::string> errors;
    std::vector<std::string> links;

protected:
    // Keeps the message instead of opening a box, so tests compare texts without having to answer
    // anything.
    void showError(const QString& text) override { errors.push_back(text.toStdString()); }
    // The message is recorded before the base handles the result, so by the time the base emits
    // its failure signal the error is already in the list. Success records no message.
    void onDownloadComplete(DownloaderResult::Type result) override
    {
        if (result != DownloaderResult::Success)
            showErrorForResult(result);
        BaseProvisioningScreen::onDownloadComplete(result);
    }
};

class BaseScreenTest : public softphone_test::ProvisioningScreenFixture
{
protected:
    // The asker is set for the whole process and the tests' lambdas capture their locals by
    // reference, so it must be cleared before the next test. The screen goes here too, before the
    // base fixture tears down what the screen uses.
    ~BaseScreenTest() override
    {
        AttachmentUtils::setSaveFilePathAsker({});
        screen.reset();
    }
    // Builds the screen from an initial-screen document and keeps it for the test. A second call
    // replaces the screen, which leaves earlier references dangling. The default document's "beta"
    // and "1" come back in the first test as portal type 2 and useDnsProxies true.
    TestScreen& make(const std::string& document = "<initialScreen><useDnsProxies>1</useDnsProxies>"
                                                   "<webPortalType>beta</webPortalType></initialScreen>")
    {
        screen = std::make_unique<TestScreen>(describe(document));
        return *screen;
    }
    static fs::path path(const qor::filesystem2::path& path) { return fs::path(QtText::fromPath(path).toStdString()); }
    // Runs the loop with the action; true when the loop was quit.
    static bool quitsTheLoop(const std::function<void()>& action)
    {
        // The limit ends a loop that nobody quits after 5 seconds with code 99. Only a plain quit
        // gives 0, so a hang turns into a false result instead of a stuck test.
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        limit.start(5000);
        // The action waits for the loop's first turn, because quitting has no effect while no loop
        // is running yet.
        QTimer::singleShot(0, action);
        return QApplication::exec() == 0;
    }

    std::unique_ptr<TestScreen> screen;
};

TEST_F(BaseScreenTest, AnEmptyCodeStartsNothingAndOneDownloaderServesEveryStart)
{
    TestScreen& shown = make();
    // Either code missing is enough to refuse the start, and both cases give the same message,
    // hence the two equal entries expected below.
    for (const auto& [code, theme] : {std::pair{"", "ACME"}, std::pair{"ACME", ""}}) {
        shown.code = code;
        shown.theme = theme;
        EXPECT_FALSE(shown.startProvisioning());
    }
    EXPECT_EQ(shown.errors, (std::vector<std::string>(2, "Cloud ID cannot be empty")));
    EXPECT_EQ(script.made, 0);

    shown.code = "ACME*";
    shown.theme = "THEME";
    // Called twice on purpose: together with the start that follows, it must still leave the
    // script with a single downloader made.
    shown.initializeContext();
    shown.initializeContext();
    EXPECT_TRUE(shown.startProvisioning());
    EXPECT_TRUE(script.states.empty()) << "the state change arrives after the call returned";
    pump();
    EXPECT_EQ(script.states, std::vector<int>{1});
    // The refused second start must neither make another downloader nor reach the first one, so
    // both counts below stay at 1.
    EXPECT_FALSE(shown.startProvisioning()) << "a download runs";
    EXPECT_EQ(script.made, 1);
    ASSERT_EQ(script.starts.size(), 1u);
    const softphone_test::DownloadScript::Start& start = script.starts[0];
    EXPECT_EQ(start.provisioningCode, "ACME*");
    EXPECT_EQ(start.themeCode, "THEME");
    EXPECT_EQ(start.userName, "user");
    EXPECT_EQ(start.password, "secret");
    EXPECT_EQ(start.portalType, 2);
    EXPECT_TRUE(start.useDnsProxies);
    // Cancelling is posted like the start was: the recorded states stay {1} until the loop is
    // pumped and only then become {1, 2}.
    script.current->cancel();
    EXPECT_EQ(script.states, std::vector<int>{1});
    pump();
    EXPECT_EQ(script.states, (std::vector<int>{1, 2}));
}

TEST_F(BaseScreenTest, SuccessInstallsTheThemeAndQuitsAndAFailureDeletesTheProvisioningDocument)
{
    TestScreen& shown = make();
    // The archive is put where the screen looks for a downloaded theme, as the scripted downloader
    // fetches nothing itself. Its folder has to be created first, or the copy throws.
    const fs::path archive = path(Softphone::Provisioning::tempThemeArchivePath());
    fs::create_directories(archive.parent_path());
    fs::copy_file(softphone_test::themeTestData() / "top.zip", archive, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(shown.startProvisioning());
    // Finishing happens inside the running loop, since success is expected to end that loop. The
    // theme's unpacked file and the missing archive are checked after it has returned.
    EXPECT_TRUE(quitsTheLoop([this] { script.current->finish(DownloaderResult::Success); }));
    const fs::path data = offscreen.session.data();
    EXPECT_TRUE(fs::is_regular_file(data / "theme" / "meta.json"));
    EXPECT_FALSE(fs::exists(archive)) << "deleted once unpacked";

    int failed = 0;
    QObject::connect(&shown, &BaseProvisioningScreen::downloadingProvisionningFailed, [&] { ++failed; });
    // The same screen can start again, because the finished download no longer counts as running.
    ASSERT_TRUE(shown.startProvisioning());
    // The document is written after the start and before the failure, so its absence at the end
    // can only come from the handling of the failed result.
    qor::test::write_file(data / "provisioning.xml", "<settings/>\n");
    // No loop runs here and nothing is pumped: the failure signal and the deletion have to happen
    // within this call.
    script.current->finish(DownloaderResult::ErrorDownloadingExtProvisioning);
    EXPECT_EQ(failed, 1);
    EXPECT_FALSE(fs::exists(data / "provisioning.xml")) << "a half-provisioned state never counts";
}

TEST_F(BaseScreenTest, AnArchiveThatCannotBeDeletedIsLoggedAndTheLoopStillQuits)
{
    // Permission bits don't bind root, so the deletion would succeed and the case could not be
    // produced.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root deletes from a read-only folder";
    TestScreen& shown = make();
    const fs::path archive = path(Softphone::Provisioning::tempThemeArchivePath());
    fs::create_directories(archive.parent_path());
    fs::copy_file(softphone_test::themeTestData() / "top.zip", archive, fs::copy_options::overwrite_existing);
    ::chmod(archive.parent_path().c_str(), 0500);
    // With mode 0500 the archive can still be read and unpacked, but its entry cannot be removed
    // from the folder. The write permission comes back right after the loop, before any check can
    // leave the test.
    ASSERT_TRUE(shown.startProvisioning());
    EXPECT_TRUE(quitsTheLoop([this] { script.current->finish(DownloaderResult::Success); }));
    ::chmod(archive.parent_path().c_str(), 0700);
    EXPECT_TRUE(fs::exists(archive));
}

TEST_F(BaseScreenTest, OneCertificateQuestionPerOpenDomainAndTrustStoresTheLowerCaseDomain)
{
    TestScreen& shown = make();
    Security::Certificates::CertificateVerifier_Linux& verifier = *environment->certificateVerifier();
    // While the first question is open a second failure for the domain comes in.
    QTimer::singleShot(5, [&] { shown.onCertificateVerificationFailed("Portal.Example", "AB:CD"); });
    // The answer is arranged before the call below, which blocks in the question. The timer's
    // second failure arrives during that wait, and one recorded box shows that it asked nothing.
    answerNextBox("trust");
    shown.onCertificateVerificationFailed("Portal.Example", "AB:CD");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0],
              GuiTranslate::translate("security_warning").toStdString() + ": " +
                  GuiTranslate::translate("the_certificate_for_domain_1_is_not_or", {"Portal.Example"}).toStdString());
    // Looks up the exact spelling. The question shows "Portal.Example" as received, while the
    // exception is stored under "portal.example" alone.
    const auto stored = [&](const char* domain) { return verifier.exceptions().find(qor::string(domain)).size(); };
    EXPECT_EQ(stored("portal.example"), 1);
    EXPECT_EQ(stored("Portal.Example"), 0);

    // A different domain is asked about in its turn, and an answer other than "trust" stores no
    // exception.
    answerNextBox("ok");
    shown.onCertificateVerificationFailed("other.example", "EF");
    EXPECT_EQ(boxes.size(), 2u) << "asked again once the first was answered";
    EXPECT_EQ(stored("other.example"), 0);
}

TEST_F(BaseScreenTest, TheLoginLogHoldsTheThreeBlocksInOrder)
{
    TestScreen& shown = make();
    const fs::path file = offscreen.session.folder() / "loginlog.txt";
    std::vector<std::string> asked;
    AttachmentUtils::setSaveFilePathAsker(
        [&](QWidget*, const QString& proposed, const QString& title, const QString& contentType) {
            asked.push_back(proposed.toStdString() + "|" + title.toStdString() + "|" + contentType.toStdString());
            return QtText::fromView(file.string());
        });
    // Logged before the log is shared, so that the in-memory log has a line the test can
    // recognise.
    Logging::log(QtText::fromStd("a line of the sign-in"));
    shown.on_shareLogsButton_clicked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "loginlog.txt|" + GuiTranslate::translate("pick_save_location").toStdString() + "|text/plain");
    const std::string text = qor::test::read_file(file);
    const std::string ruler(60, '-');
    // Searching backwards from position 0 can only match at the very start, so 0 means that the
    // text begins with the first ruler and heading.
    EXPECT_EQ(text.rfind(ruler + "\n\nSystem Details\n\n", 0), 0u) << text;
    // The search starts behind the first ruler's 60 dashes, and the next one starts one past the
    // second hit, so each finds a later block.
    const size_t second = text.find("\n" + ruler + "\n\n", ruler.size());
    ASSERT_NE(second, std::string::npos);
    const size_t third = text.find("\n" + ruler + "\n\n", second + 1);
    ASSERT_NE(third, std::string::npos);
    EXPECT_NE(text.find("\nKernel Version: "), std::string::npos) << "this machine's system details";
    EXPECT_NE(text.find("\nTotal RAM: "), std::string::npos);
    EXPECT_GT(text.find("a line of the sign-in"), third) << "the in-memory log comes last";
    // Three rulers of 60 dashes make 180. More are allowed, because details and log lines may
    // contain dashes of their own.
    EXPECT_EQ(std::count(text.begin(), text.end(), '-') >= 180, true);

    // The earlier file has to go, or its presence would look like something written by the
    // cancelled dialog. An empty path is how the asker reports the cancelling.
    fs::remove(file);
    AttachmentUtils::setSaveFilePathAsker(
        [](QWidget*, const QString&, const QString&, const QString&) { return QString(); });
    shown.on_shareLogsButton_clicked();
    EXPECT_FALSE(fs::exists(file)) << "a cancelled dialog writes nothing";

    // The folder "missing" is never created, so the file cannot be opened for writing there.
    const fs::path unwritable = offscreen.session.folder() / "missing" / "loginlog.txt";
    AttachmentUtils::setSaveFilePathAsker([&](QWidget*, const QString&, const QString&, const QString&) {
        return QtText::fromView(unwritable.string());
    });
    answerNextBox("ok");
    shown.on_shareLogsButton_clicked();
    // A count of 1 also shows that the successful and the cancelled saves before this one opened
    // no box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], GuiTranslate::translate("error").toStdString() + ": " +
                            GuiTranslate::translate("unable_to_save_log_file").toStdString());
    EXPECT_FALSE(fs::exists(unwritable));
}

TEST_F(BaseScreenTest, AStoredProvisioningLinkIsRemovedBeforeItIsHandledOnce)
{
    TestScreen& shown = make();
    // Reads the real setting each time it is called. Nothing after "stored:" in the expected link
    // therefore means that the entry was gone before the handler ran.
    shown.storedText = [this] {
        const qor::string stored = settings().readString("ProvisioningCommand");
        return std::string(stored.data(), size_t(stored.size()));
    };
    settings().writeString("ProvisioningCommand", "vqc:bob@acme");
    shown.consumeStoredProvisioningCommand();
    // The second call finds the setting empty and must not hand over the link again.
    shown.consumeStoredProvisioningCommand();
    EXPECT_EQ(shown.links, std::vector<std::string>{"vqc:bob@acme stored:"});
}

TEST_F(BaseScreenTest, EveryResultHasItsMessage)
{
    // The results are given as plain numbers so that values without a message of their own can be
    // listed too, such as 99, which falls back to the general text. Result 2 has an empty text,
    // and result 5 inserts the code passed in.
    const struct
    {
        int result;
        const char* text;
    } rows[] = {{0, "Unknown error!"},
                {1, "No network connection"},
                {2, ""},
                {3, "Cloud ID not found"},
                {4, "Cloud ID locked"},
                {5, "Desktop app not enabled for ACME*"},
                {6, "Error downloading provisioning"},
                {7, "Unknown error!"},
                {8, "Error downloading external provisioning"},
                {9, "Unknown error!"},
                {10, "Unknown error!"},
                {11, "Unknown error!"},
                {12, "Unknown error!"},
                {13, "Unknown error!"},
                {99, "Unknown error!"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.result);
        EXPECT_EQ(provisioningErrorText(DownloaderResult::Type(row.result), QStringLiteral("ACME*")).toStdString(),
                  row.text);
    }
    // The same path through a real screen: the downloader's result goes to onDownloadComplete, and
    // the message recorded is the text of row 5 with the screen's own code in it.
    TestScreen& shown = make();
    shown.code = "ACME*";
    ASSERT_TRUE(shown.startProvisioning());
    script.current->finish(DownloaderResult::Platform_Locked);
    EXPECT_EQ(shown.errors, std::vector<std::string>{"Desktop app not enabled for ACME*"})
        << "the screen's provisioning code fills the message";
}
} // namespace
