// The first-run sign-in over scripted HTTP servers on 127.0.0.1: the portal's exports, the DNS proxy list and the
// external-provisioning services each answer as a case wants; one row per path, its result, states and files.
#include "PreferenceKeys_TestSettings.h"
#include "Provisioning_TestPortal.h"

#include "Provisioning/Provisioning_Files.h"
#include "Provisioning/Provisioning_InitialDownloader.h"
#include "Provisioning/Provisioning_ResetMarker.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "qor_test_http_server.h"
#include "qor_test_incidents.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{
using PreferenceKeys::test::pathOf;
using PreferenceKeys::test::text;
using qor_test::script_server;
namespace DownloaderResult = Softphone::Provisioning::DownloaderResult;
using Softphone::Provisioning::DownloaderState;
using Softphone::Provisioning::InitialDownloader;
using Softphone::Provisioning::PortalDownloader;
using Softphone::Provisioning::PortalType;

// Indexed by the numeric value of DownloaderResult::Type, so the order must follow that enum; a
// value added in its middle would shift the names behind it.
const char* const resultNames[] = {"Unknown",
                                   "NetworkError",
                                   "Success",
                                   "NotFound",
                                   "Locked",
                                   "Platform_Locked",
                                   "ErrorDownloadingProvisioning",
                                   "ErrorSavingProvisioning",
                                   "ErrorDownloadingExtProvisioning",
                                   "ErrorSavingExtProvisioning",
                                   "ErrorDownloadingGlobalExtProvisioning",
                                   "ErrorSavingGlobalExtProvisioning",
                                   "ErrorDownloadingTheme",
                                   "ErrorDownloadingDnsProxies"};
// Indexed by the numeric value of DownloaderState, with the same need to follow the enum's order.
const char* const stateNames[] = {"Idle", "Downloading", "Finished"};

// Builds a complete reply whose Content-Length is taken from the body. Extra header lines go in as
// they are, so the head given must end in its own line break or it runs into Content-Length.
std::string answer(const std::string& body, const std::string& status = "200 OK", const std::string& head = "")
{
    return "HTTP/1.1 " + status + "\r\n" + head + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// A document that enables the desktop, with the modifications given.
std::string document(const std::string& modifications = "", const std::string& root = "<provisioning>",
                     const std::string& more = "")
{
    // The closing tag is fixed, so another root may add attributes but must still open a
    // provisioning element. The last argument lands after the modifications, as a direct child of
    // the root.
    return root + "<modifications><prefKeys><desktopEnabled>1</desktopEnabled>" + modifications +
           "</prefKeys></modifications>" + more + "</provisioning>";
}

// The portal's exports by path ("/features/<code>", "/theme/<code>"), answered from a table that the test fills
// before the sign-in starts; every path asked is recorded.
class Portal
{
public:
    Portal()
        : mServer([this](const script_server::request& request) {
              std::lock_guard<std::mutex> lock(mMutex);
              // Cuts the path out of the request line, counting on a GET. For "GET /theme/ACME
              // HTTP/1.1" the text starts at 4 and the next space is at 15, which leaves the 11
              // characters /theme/ACME.
              const std::string path = request.line.substr(4, request.line.find(' ', 4) - 4);
              // Noted before the lookup, so a path that ends in a 404 is recorded as well.
              mAsked.push_back(path);
              // The whole path must match. One that the test has not set gets a 404 with an empty
              // body.
              const auto found = mAnswers.find(path);
              return script_server::reply{found == mAnswers.end() ? answer("", "404 Not Found") : found->second};
          })
    {
    }
    void set(const std::string& path, const std::string& reply)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Replaces an earlier reply for the same path, which lets a test change the portal between
        // two sign-ins.
        mAnswers[path] = reply;
    }
    std::vector<std::string> asked() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // A copy made under the lock, so the caller can look at it while the server goes on
        // recording.
        return mAsked;
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(mServer.port()); }

private:
    mutable std::mutex mMutex;
    std::map<std::string, std::string> mAnswers;
    std::vector<std::string> mAsked;
    // Declared last, so the mutex and the tables its handler uses exist before the server starts
    // and are still there while it is destroyed.
    script_server mServer;
};

// The downloader with its portal exports on the scripted portal; an export can be made unable to begin.
class ScriptedDownloader : public InitialDownloader
{
public:
    // The portal is held by reference and asked for its address whenever an export is made, so it
    // must outlive the downloader.
    ScriptedDownloader(qor::network::communicator2& context, const Portal& portal)
        : InitialDownloader(context), mCommunicator(context), mPortal(portal)
    {
    }
    bool provisioningCannotBegin = false;
    bool themeCannotBegin = false;
    std::vector<std::string> made;

protected:
    // Takes the place of the base class's choice of address. It notes the request, for example
    // "features ACME 1" for code ACME and type 1, and points the download at the scripted portal.
    qor::auto_ptr<PortalDownloader> makePortalDownloader(Export which, qor::array_const_ref<char> code,
                                                         PortalType type) override
    {
        const bool document = which == Export::Provisioning;
        made.push_back((document ? "features " : "theme ") + text(code) + " " + std::to_string(type));
        std::string url = mPortal.base() + (document ? "/features/" : "/theme/") + text(code);
        // An empty URL is what makes the download unable to begin; the flag that matters depends
        // on which export is asked for.
        if (document ? provisioningCannotBegin : themeCannotBegin)
            url.clear();
        // The targets are the product's own temporary paths, because the rest of the sign-in looks
        // for the downloaded files there.
        return qor::auto_ptr<PortalDownloader>(
            new PortalDownloader(mCommunicator, qor::array_const_ref<char>(url.c_str()),
                                 document ? Softphone::Provisioning::tempProvisioningPath()
                                          : Softphone::Provisioning::tempThemeArchivePath()));
    }

private:
    qor::network::communicator2& mCommunicator;
    const Portal& mPortal;
};

// Runs one downloader against the scripted portal on the test's own loop. The portal and the
// communicator are declared before the downloader, which refers to both.
struct InitialDownloaderScripted : ::testing::Test
{
    qor::test::temp_folder home;
    PreferenceKeys::test::UserDataFolder userData{home};
    qor::message_loop loop;
    qor::network::communicator2 communicator{{}, {}};
    Product::test::HostsScope hosts{Product::test::distinctHosts()};
    Portal portal;
    std::unique_ptr<ScriptedDownloader> downloader;
    // States and results share this list, so comparing it checks their order too; progress is kept
    // apart because the number of its reports varies.
    std::vector<std::string> events;
    std::vector<float> progress;
    int results = 0;

    Product::test::CacheScope cache{home};

    void SetUp() override
    {
        // Scripts of the bundle are now looked for under the test's folder. The override is
        // process-wide, so TearDown takes it back.
        Softphone::Folders::overrideBundle(pathOf(home / "bundle"));
        downloader = make();
    }
    void TearDown() override
    {
        // The downloader goes first and the loop then runs briefly, so that work it left posted is
        // handled while the fixture's members still exist.
        downloader.reset();
        qor::message_loop::run_for(10);
        Softphone::Folders::overrideBundle({});
    }
    std::unique_ptr<ScriptedDownloader> make()
    {
        auto made = std::make_unique<ScriptedDownloader>(communicator, portal);
        made->onResult = [this](DownloaderResult::Type result) {
            ++results;
            events.push_back(resultNames[result]);
        };
        made->onStateChanged = [this](DownloaderState state) { events.push_back(stateNames[int32_t(state)]); };
        made->onProgress = [this](float f) { progress.push_back(f); };
        return made;
    }
    std::filesystem::path dataFile(const char* name) const
    {
        return std::filesystem::path(text(Softphone::Provisioning::dataProvisioningPath().to_native())).parent_path() /
               name;
    }
    std::filesystem::path tempFile(const char* name) const
    {
        return std::filesystem::path(text(Softphone::Provisioning::tempThemeArchivePath().to_native())).parent_path() /
               name;
    }
    // The defaults are a full sign-in: code Acme with usercode john, both credentials, and no
    // proxy list. The theme code stays ACME and the portal type 1 whatever the caller passes.
    bool start(const std::string& code = "Acme?john", const std::string& user = "bob",
               const std::string& password = "pw", bool dns = false, qor::xml::tree parameters = {})
    {
        return downloader->start(qor::string(code.c_str()), qor::string("ACME"), qor::string(user.c_str()),
                                 qor::string(password.c_str()), 1, std::move(parameters), dns);
    }
    // Until the result, then what is posted after it.
    ::testing::AssertionResult finish()
    {
        // The count is not reset here, so a test that signs in twice must set it to 0 before the
        // next start, or this returns at once.
        if (!qor::test::pump_until([&] { return results > 0; }))
            return ::testing::AssertionFailure() << "no result";
        qor::message_loop::run_for(30);
        return ::testing::AssertionSuccess();
    }
    // Sets both exports. Callers that give no theme get a small one that downloads well, so the
    // document alone decides the outcome.
    void serve(const std::string& provisioning, const std::string& theme = answer("PK-theme"))
    {
        portal.set("/features/ACME", provisioning);
        portal.set("/theme/ACME", theme);
    }
    std::string extTree() const { return text(downloader->extProvisioning().to_string(true)); }
};

TEST_F(InitialDownloaderScripted, RefusedStartsChangeNothing)
{
    // An empty code and an empty theme code are each refused on the spot: start() returns false,
    // nothing is posted and the state stays Idle.
    EXPECT_FALSE(downloader->start(qor::string(), qor::string("ACME"), {}, {}, 1, {}, false));
    EXPECT_FALSE(downloader->start(qor::string("ACME"), qor::string(), {}, {}, 1, {}, false));
    qor::message_loop::run_for(20);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(downloader->state(), DownloaderState::Idle);

    serve(answer(document()));
    ASSERT_TRUE(start());
    // The state changes inside start(), while the matching event comes only once the loop runs.
    EXPECT_EQ(downloader->state(), DownloaderState::Downloading);
    EXPECT_TRUE(events.empty()) << "Downloading is posted";
    EXPECT_FALSE(start("Other")) << "a sign-in runs";
    ASSERT_TRUE(finish());
    EXPECT_EQ(downloader->made, (std::vector<std::string>{"features ACME 1", "theme ACME 1"}))
        << "the code proper, upper-cased, for the document; the theme code as given";
}

// One downloader goes through the rows in turn, so this also shows that a finished sign-in, failed
// or not, can be followed by another.
TEST_F(InitialDownloaderScripted, EachPathEndsInItsResult)
{
    struct Case
    {
        const char* name;
        std::string provisioning;
        const char* result;
        std::vector<std::string> states;
        bool documentStored;
        // The server's text that the owner shows in place of its own for the result.
        const char* errorText = "";
    };
    // A 404 gives NotFound with or without an XML body, and the 503 gives
    // ErrorDownloadingProvisioning. Under status 200 the content decides: a wrong root or no XML
    // is Unknown, a lock state or a missing desktopEnabled has its own result, and a file path
    // leading out of its folder fails the saving.
    const Case cases[] = {
        {"not found",
         answer("<error><message>gone</message></error>", "404 Not Found"),
         "NotFound",
         {"Downloading", "Finished"},
         false,
         "gone"},
        {"server error",
         answer("<error><message>later</message></error>", "503 Busy"),
         "ErrorDownloadingProvisioning",
         {"Downloading", "Finished"},
         false,
         "later"},
        {"an error status without XML",
         answer("Not here", "404 Not Found"),
         "NotFound",
         {"Downloading", "Finished"},
         false},
        {"another root", answer("<foo/>"), "Unknown", {"Downloading", "Finished"}, false},
        {"not XML", answer("{}"), "Unknown", {"Downloading", "Finished"}, false},
        {"version locked",
         answer(document("", "<provisioning versionLockState=\"FULLY_LOCKED\">")),
         "Locked",
         {"Downloading", "Finished"},
         false},
        {"unlocked",
         answer(document("", "<provisioning versionLockState=\"UNLOCKED\">")),
         "Success",
         {"Downloading", "Finished"},
         true},
        {"desktop not enabled",
         answer("<provisioning><prefKeys/></provisioning>"),
         "Platform_Locked",
         {"Downloading", "Finished"},
         false},
        {"a file that leaves its folder",
         answer(document("", "<provisioning>", "<file path=\"../../escape.txt\">x</file>")),
         "ErrorSavingProvisioning",
         {"Downloading", "Finished"},
         false},
        {"theme missing", answer(document()), "ErrorDownloadingTheme", {"Downloading", "Finished"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row before may have succeeded and left its document, as "unlocked" does ahead of
        // "desktop not enabled"; without this the check for a stored document would see the old
        // one.
        std::filesystem::remove(dataFile("provisioning.xml"));
        events.clear();
        results = 0;
        serve(c.provisioning, std::string(c.name) == "theme missing" ? answer("", "404 Not Found") : answer("PK"));
        ASSERT_TRUE(start());
        ASSERT_TRUE(finish());
        std::vector<std::string> expected = c.states;
        // The result comes last, after Finished has been reported.
        expected.push_back(c.result);
        EXPECT_EQ(events, expected);
        EXPECT_EQ(results, 1);
        EXPECT_EQ(downloader->state(), DownloaderState::Finished);
        // The row without XML follows one that ended with the text "later" and expects none, so a
        // new sign-in must drop the text of the last.
        EXPECT_EQ(text(downloader->errorText()), c.errorText);
        // In the theme row the document is stored although the sign-in fails, since it is saved
        // before the theme is asked for.
        EXPECT_EQ(std::filesystem::exists(dataFile("provisioning.xml")), c.documentStored);
        EXPECT_FALSE(std::filesystem::exists(tempFile("provisioning.xml"))) << "the download is not left behind";
        EXPECT_EQ(Softphone::Provisioning::isResetPending(), std::string(c.result) != "Success");
    }
}

TEST_F(InitialDownloaderScripted, TheStoredDocumentCarriesTheSignInsDefaults)
{
    // The path asked for is the typed code upper-cased, with its star kept and the part from the
    // question mark on left out: acme*x?john becomes ACME*X.
    portal.set("/features/ACME*X", answer(document(), "200 OK", "Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT\r\n"));
    portal.set("/theme/ACME", answer("PK-theme"));
    ASSERT_TRUE(start("acme*x?john"));
    ASSERT_TRUE(finish());
    EXPECT_EQ(events.back(), "Success");
    const std::string stored = qor::test::read_file(dataFile("provisioning.xml"));
    // The stored provCode keeps the code exactly as typed, usercode included, unlike the
    // upper-cased one used for the download. No proxy list was fetched, so cloudPortalAddresses is
    // there but empty.
    for (const char* prop :
         {"<prop name=\"provCode\" default=\"acme*x?john\"/>", "<prop name=\"themeCode\" default=\"ACME\"/>",
          "<prop name=\"vqWebPortalType\" default=\"production\"/>",
          "<prop name=\"cloudPortalAddresses\" default=\"\"/>"})
        EXPECT_NE(stored.find(prop), std::string::npos) << prop << " in " << stored;
    struct stat info
    {};
    ASSERT_EQ(::stat(dataFile("provisioning.xml").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1'700'000'000) << "stamped with Last-Modified";
    EXPECT_EQ(qor::test::read_file(tempFile("cloudtheme.zip")), "PK-theme") << "the archive stays for the owner";
    EXPECT_FALSE(Softphone::Provisioning::isResetPending()) << "a success removes the marker";
    EXPECT_EQ(downloader->made.front(), "features ACME*X 1");
    // Each credential is entered under two names, with and without the cloud_ prefix. With no
    // external service in the document these four make up the whole account.
    EXPECT_EQ(extTree(), "<account><cloud_username>bob</cloud_username><username>bob</username>"
                         "<cloud_password>pw</cloud_password><password>pw</password></account>");
}

TEST_F(InitialDownloaderScripted, OnlyTheGivenCredentialsAreFilledIn)
{
    serve(answer(document()));
    ASSERT_TRUE(start("Acme", "", "pw"));
    ASSERT_TRUE(finish());
    // An empty user leaves both of its elements out rather than adding empty ones.
    EXPECT_EQ(extTree(), "<account><cloud_password>pw</cloud_password><password>pw</password></account>");
}

TEST_F(InitialDownloaderScripted, ProgressRisesThroughTheDocumentThenTheTheme)
{
    // Bodies of this size give the downloads room to report progress on their way; the padding is
    // blanks, so the document still parses.
    serve(answer(document(std::string(20000, ' '))), answer(std::string(100000, 't')));
    ASSERT_TRUE(start());
    ASSERT_TRUE(finish());
    ASSERT_FALSE(progress.empty());
    bool sawDocument = false;
    for (size_t i = 0; i < progress.size(); ++i) {
        // Progress may stand still but must not fall, also not where the theme's download takes
        // over from the document's. The first report is compared with 0.
        EXPECT_GE(progress[i], i == 0 ? 0.0f : progress[i - 1]) << i;
        // The document has the range up to 0.2, so at least one report must lie there; otherwise
        // its share was skipped.
        sawDocument = sawDocument || progress[i] <= 0.2f;
    }
    EXPECT_TRUE(sawDocument);
    EXPECT_EQ(progress.back(), 1.0f);
    EXPECT_EQ(downloader->progress(), 1.0f);
}

TEST_F(InitialDownloaderScripted, ADownloadThatCannotBeginEndsIdleWithAPostedNetworkError)
{
    downloader->provisioningCannotBegin = true;
    // start() still returns true here; the failure arrives through onResult alone, once the loop
    // runs.
    ASSERT_TRUE(start());
    EXPECT_TRUE(events.empty()) << "the result is posted";
    ASSERT_TRUE(finish());
    // Neither Downloading nor Finished is reported, and the state is Idle again, so the same
    // downloader can be started anew below.
    EXPECT_EQ(events, std::vector<std::string>{"NetworkError"});
    EXPECT_EQ(downloader->state(), DownloaderState::Idle);
    EXPECT_FALSE(Softphone::Provisioning::isResetPending()) << "no marker for a sign-in that never began";

    // A theme download that cannot begin ends the sign-in at once.
    events.clear();
    results = 0;
    downloader->provisioningCannotBegin = false;
    downloader->themeCannotBegin = true;
    serve(answer(document()));
    ASSERT_TRUE(start());
    ASSERT_TRUE(finish());
    // By the time the theme is due the sign-in has been Downloading, so this failure goes through
    // Finished, unlike the one above.
    EXPECT_EQ(events, (std::vector<std::string>{"Downloading", "Finished", "ErrorDownloadingTheme"}));
}

TEST_F(InitialDownloaderScripted, TheProxyListGoesBeforeTheDocumentAndItsFailureIsNoFailure)
{
    // The two replies are used in order, one for each of the two sign-ins below.
    script_server proxies(
        {script_server::reply{answer("127.0.0.7, 127.0.0.8")}, script_server::reply{answer("", "500 No")}});
    // The service's address must be in the hosts table before start(), as the list is the first
    // thing the sign-in fetches.
    hosts.table().proxyDocumentService = qor::string(("http://127.0.0.1:" + std::to_string(proxies.port())).c_str());
    serve(answer(document()));
    ASSERT_TRUE(start("Acme", "bob", "pw", true));
    ASSERT_TRUE(finish());
    EXPECT_EQ(events.back(), "Success");
    EXPECT_EQ(text(downloader->dnsProxies()), "127.0.0.7, 127.0.0.8");
    // The list has an effect beyond this object: the communicator now has a preprocessor, which it
    // was made without.
    ASSERT_TRUE(communicator.preprocessor()) << "installed in the communicator";
    EXPECT_NE(qor::test::read_file(dataFile("provisioning.xml"))
                  .find("<prop name=\"cloudPortalAddresses\" default=\"127.0.0.7, 127.0.0.8\"/>"),
              std::string::npos);

    // An error status still answered: its body is the list; an empty list lets the sign-in go on.
    events.clear();
    results = 0;
    ASSERT_TRUE(start("Acme", "bob", "pw", true));
    ASSERT_TRUE(finish());
    EXPECT_EQ(events.back(), "Success");
}

TEST_F(InitialDownloaderScripted, CancelAfterAResultTellsNothing)
{
    serve(answer(document()));
    // The sign-in is run to its end first, so cancel() meets a finished downloader and must report
    // neither a state nor a result.
    ASSERT_TRUE(start());
    ASSERT_TRUE(finish());
    events.clear();
    downloader->cancel();
    qor::message_loop::run_for(20);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(downloader->isBusy());
}

TEST_F(InitialDownloaderScripted, AFailedSignInLeavesTheMarkerAndTheNextOneWipesFirst)
{
    serve(answer("", "404 Not Found"));
    ASSERT_TRUE(start());
    ASSERT_TRUE(finish());
    EXPECT_TRUE(Softphone::Provisioning::isResetPending());
    // Stands for data of the failed attempt. The marker is already set, so the next start() has to
    // remove this file along with the rest.
    qor::test::write_file(dataFile("leftover.txt"), "from the failed attempt");

    events.clear();
    results = 0;
    serve(answer(document()));
    ASSERT_TRUE(start());
    ASSERT_TRUE(finish());
    EXPECT_EQ(events.back(), "Success");
    EXPECT_FALSE(std::filesystem::exists(dataFile("leftover.txt"))) << "the storage was wiped before the download";
    EXPECT_TRUE(std::filesystem::exists(dataFile("provisioning.xml")));
    EXPECT_FALSE(Softphone::Provisioning::isResetPending());
}

// The document's external-provisioning keys pointing at the scripted services.
std::string externalKeys(const std::string& url, const std::string& globalUrl, const std::string& more = "")
{
    // An empty URL leaves its element out altogether, so the document then asks for no request of
    // that kind. The texts go in as raw XML, ampersands already escaped.
    std::string keys;
    if (!url.empty())
        keys += "<initialProvisioningUrl>" + url + "</initialProvisioningUrl>";
    if (!globalUrl.empty())
        keys += "<initialGlobalProvisioningUrl>" + globalUrl + "</initialGlobalProvisioningUrl>";
    return keys + more;
}

std::string url(const script_server& server, const std::string& path)
{
    return "http://127.0.0.1:" + std::to_string(server.port()) + path;
}

// A child that is not there reads as empty text, which lets a test check for absence by comparing
// with "".
std::string childText(const qor::xml::tree& tree, const char* name)
{
    return text(tree.children.get(name).text);
}

TEST_F(InitialDownloaderScripted, TheExternalAccountKeepsItsCredentialsAndTakesTheMissingOnes)
{
    // The account comes wrapped in a result element, and the sign-in must keep the inner account
    // as its tree. It gives a username but no password, so one credential has to stay and the
    // others have to be added.
    script_server service({script_server::reply{answer("<result><account><username>alice</username>"
                                                       "<sipHost>sip.example</sipHost></account></result>",
                                                       "200 OK", "Content-Type: text/xml\r\n")}});
    // The post data makes the request a POST. Each %name% in the URL is replaced from the
    // sign-in's values or from the parameters passed to start().
    serve(answer(document(externalKeys(
        url(service,
            "/ext?code=%usercode%&amp;full=%fullcode%&amp;u=%cloud_username%&amp;p=%cloud_password%&amp;x=%extra%"),
        "", "<initialProvisioningPostData>user=%username%</initialProvisioningPostData>"))));
    qor::xml::tree parameters;
    // extra is known only from here, while usercode is also a value of the sign-in, so the query
    // shows which of the two wins.
    ASSERT_TRUE(parameters.parse("<params><extra>e1</extra><usercode>replaced</usercode></params>"));
    // Made before the sign-in starts, so that its log entries are caught from the beginning for
    // the password check at the end.
    qor_test::incident_recorder log;
    ASSERT_TRUE(start("Acme?john", "bob", "s3cret-word", false, std::move(parameters)));
    ASSERT_TRUE(finish());
    EXPECT_EQ(events, (std::vector<std::string>{"Downloading", "Finished", "Success"}));
    ASSERT_EQ(service.requests().size(), 1u);
    // Values are percent-encoded as they go in: the question mark of Acme?john becomes %3F. The
    // service is plain HTTP, so the password appears as asterisks.
    EXPECT_EQ(service.requests()[0].line, "POST /ext?code=john&full=Acme%3Fjohn&u=bob&p=*****&x=e1 HTTP/1.1")
        << "the sign-in's variables replace a parameter of the same name; a secret goes only over TLS";
    EXPECT_EQ(service.requests()[0].body, "user=bob");
    const qor::xml::tree& account = downloader->extProvisioning();
    EXPECT_EQ(text(account.name), "account");
    EXPECT_EQ(childText(account, "username"), "alice") << "a value the service gave stays";
    EXPECT_EQ(childText(account, "cloud_username"), "bob");
    EXPECT_EQ(childText(account, "password"), "s3cret-word");
    EXPECT_EQ(childText(account, "sipHost"), "sip.example");
    // A value that came from the external service is marked with its source in the tree.
    EXPECT_EQ(text(account.children.get("sipHost").attributes.get("source").value), "extProv");
    for (const qor_test::logged_entry& entry : log.entries())
        EXPECT_EQ((entry.message + entry.details).find("s3cret-word"), std::string::npos) << entry.message;
}

TEST_F(InitialDownloaderScripted, TheThemeFollowsTheLaterOfTheTwoRequestsWhicheverItIs)
{
    for (const bool externalFirst : {true, false}) {
        SCOPED_TRACE(externalFirst ? "external first" : "global first");
        events.clear();
        results = 0;
        script_server::reply account{answer("<account><x>1</x></account>", "200 OK", "Content-Type: text/xml\r\n")};
        // The server holds its answer until release() is called, which lets the test choose the
        // order in which the two answers arrive.
        account.await_release = true;
        script_server::reply global{
            answer("<globalProvisioning><k>v</k></globalProvisioning>", "200 OK",
                   "Content-Type: text/xml\r\nLast-Modified: Tue, 14 Nov 2023 22:13:20 GMT\r\n")};
        global.await_release = true;
        script_server external({account});
        script_server globalService({global});
        serve(answer(document(externalKeys(url(external, "/ext"), url(globalService, "/global")))));
        ASSERT_TRUE(start());
        // Both requests are out before either is answered, so the sign-in does not wait for one
        // before sending the other.
        ASSERT_TRUE(qor::test::pump_until(
            [&] { return external.requests().size() == 1 && globalService.requests().size() == 1; }));
        (externalFirst ? external : globalService).release();
        // Long enough for a theme download to begin, had one answer been sufficient.
        qor::message_loop::run_for(100);
        EXPECT_TRUE(downloader->isBusy());
        EXPECT_EQ(portal.asked().back(), "/features/ACME") << "no theme before the second answer";
        (externalFirst ? globalService : external).release();
        ASSERT_TRUE(finish());
        EXPECT_EQ(events.back(), "Success");
        // With two requests ending separately, a result for each of them would show up here as 2.
        EXPECT_EQ(results, 1);
        EXPECT_EQ(childText(downloader->extProvisioning(), "x"), "1");
        EXPECT_EQ(childText(downloader->globalExtProvisioning(), "k"), "v");
        EXPECT_NE(qor::test::read_file(dataFile("globalProvisioning.xml")).find("<k>v</k>"), std::string::npos);
    }
}

TEST_F(InitialDownloaderScripted, AFailedRequestEndsTheSignInAndDropsTheOther)
{
    struct Case
    {
        const char* name;
        bool externalFails;
        const char* result;
    };
    for (const Case& c : {Case{"external", true, "ErrorDownloadingExtProvisioning"},
                          Case{"global", false, "ErrorDownloadingGlobalExtProvisioning"}}) {
        SCOPED_TRACE(c.name);
        events.clear();
        results = 0;
        script_server::reply refused{
            answer("<error><message>no such user</message></error>", "403 Forbidden", "Content-Type: text/xml\r\n")};
        script_server::reply fine{answer("<account><x>1</x></account>", "200 OK", "Content-Type: text/xml\r\n")};
        // The good answer is held back, so that request is still running when the refusal ends the
        // sign-in.
        fine.await_release = true;
        script_server external({c.externalFails ? refused : fine});
        script_server globalService({c.externalFails ? fine : refused});
        serve(answer(document(externalKeys(url(external, "/ext"), url(globalService, "/global")))));
        ASSERT_TRUE(start());
        ASSERT_TRUE(finish());
        EXPECT_EQ(events.back(), c.result);
        EXPECT_EQ(text(downloader->errorText()), "no such user");
        (c.externalFails ? globalService : external).release();
        // The held answer is let go only after the sign-in has ended; this gives it time to arrive
        // and to be wrongly taken up as a second result.
        qor::message_loop::run_for(200);
        EXPECT_EQ(results, 1) << "the other request reports nothing";
        EXPECT_FALSE(downloader->isBusy());
        EXPECT_EQ(portal.asked().back(), "/features/ACME");
    }
}

TEST_F(InitialDownloaderScripted, AGlobalRequestThatCannotStartStopsTheExternalOne)
{
    script_server::reply account{answer("<account><x>1</x></account>", "200 OK", "Content-Type: text/xml\r\n")};
    // Held back so that the external request is surely unfinished when the global one fails to
    // start.
    account.await_release = true;
    script_server external({account});
    // The agent refuses at once a request that asks for a value of an account it has not got.
    serve(answer(document(externalKeys(url(external, "/ext"), "http://127.0.0.1:9/%account[username]%/"))));
    ASSERT_TRUE(start());
    ASSERT_TRUE(finish());
    // The result names the global request although the external one was begun as well.
    EXPECT_EQ(events.back(), "ErrorDownloadingGlobalExtProvisioning");
    external.release();
    qor::message_loop::run_for(200);
    EXPECT_EQ(results, 1) << "the external request goes with the sign-in";
    EXPECT_EQ(portal.asked().back(), "/features/ACME") << "no theme download";
}

TEST_F(InitialDownloaderScripted, CancelDuringTheGlobalRequestStopsItAndNothingFollows)
{
    script_server::reply global{answer("<g/>", "200 OK", "Content-Type: text/xml\r\n")};
    global.await_release = true;
    script_server globalService({global});
    // Only the global URL is given, so no external request takes part and the cancel meets the
    // global one alone.
    serve(answer(document(externalKeys("", url(globalService, "/global")))));
    ASSERT_TRUE(start());
    ASSERT_TRUE(qor::test::pump_until([&] { return globalService.requests().size() == 1; }));
    // Lets the posted Downloading event arrive before the list is cleared, so what comes later is
    // due to the cancel.
    qor::message_loop::run_for(20);
    events.clear();
    downloader->cancel();
    // As with start(), the state changes at once and the event follows through the loop. A
    // cancelled sign-in reports Finished but no result.
    EXPECT_EQ(downloader->state(), DownloaderState::Finished);
    EXPECT_FALSE(downloader->isBusy());
    EXPECT_TRUE(events.empty()) << "Finished is posted";
    globalService.release();
    qor::message_loop::run_for(200);
    EXPECT_EQ(events, std::vector<std::string>{"Finished"});
    EXPECT_EQ(results, 0);
    EXPECT_EQ(portal.asked().back(), "/features/ACME") << "no theme download starts";
}

TEST_F(InitialDownloaderScripted, ABundledScriptMakesTheAccount)
{
    std::filesystem::create_directories(home / "bundle" / "scripts");
    // The script sees the account with the sign-in's credentials already in it and returns the
    // children to add: bob becomes bob-sip.
    qor::test::write_file(home / "bundle" / "scripts" / "acme.lua",
                          "function extProv() return { sipUser = { value = account.cloud_username.value .. '-sip' } }"
                          " end");
    qor::test::write_file(home / "bundle" / "scripts" / "silent.lua", "function extProv() return nil end");
    struct Case
    {
        const char* name;
        std::string script;
        const char* result;
        std::string sipUser;
    };
    // The rows depend on their order. The first one makes sipUser, and the later ones expect to
    // find it still there, because a new sign-in on the same downloader does not empty the
    // account. In that first row the path and query after acme.lua play no part.
    const Case cases[] = {
        {"a table", "lua://acme.lua/ignored?q", "Success", "bob-sip"},
        {"nothing back", "lua://silent.lua", "Success", "bob-sip"},
        {"no such script", "lua://missing.lua", "ErrorDownloadingExtProvisioning", "bob-sip"},
        {"a name that leaves the folder", "lua://..%2F..%2Fsecret.lua", "ErrorDownloadingExtProvisioning", "bob-sip"},
    };
    // Two folders above bundle/scripts, which is where ..%2F..%2Fsecret.lua would lead once
    // decoded. If the script were run, the leaked value would turn up in the account.
    qor::test::write_file(home / "secret.lua", "function extProv() return { leaked = { value = 'yes' } } end");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        results = 0;
        serve(answer(document(externalKeys(c.script, ""))));
        ASSERT_TRUE(start());
        ASSERT_TRUE(finish());
        EXPECT_EQ(events.back(), c.result);
        EXPECT_EQ(childText(downloader->extProvisioning(), "sipUser"), c.sipUser)
            << "a script that gives nothing leaves the account as it was";
        EXPECT_EQ(childText(downloader->extProvisioning(), "leaked"), "");
    }
    EXPECT_EQ(childText(downloader->extProvisioning(), "cloud_password"), "pw");
}

TEST_F(InitialDownloaderScripted, ABroadSoftDeviceProfileMakesTheAccount)
{
    // This server comes first because its port goes into the device description below.
    script_server files({script_server::reply{answer("<config><protocols><sip><credentials><username>4000</username>"
                                                     "</credentials><domain>bsft.example.com</domain></sip></protocols>"
                                                     "</config>",
                                                     "200 OK", "Content-Type: text/xml\r\n")}});
    const std::string device = "<accessDevice><deviceType>Desk</deviceType><deviceTypeUrl>" + url(files, "/dev/") +
                               "</deviceTypeUrl><deviceUserNamePassword><userName>d</userName><password>p</password>"
                               "</deviceUserNamePassword></accessDevice>";
    // The sign-in first asks this server for the list of devices, picks the one whose type is
    // Desk, and takes the address of its configuration from there.
    script_server xsi(
        {script_server::reply{answer("<?xml version=\"1.0\"?><AccessDevices>" + device + "</AccessDevices>", "200 OK",
                                     "Content-Type: application/xml\r\n")}});
    serve(answer(document(externalKeys(url(xsi, ""), "",
                                       "<initialProvisioningType>bsft</initialProvisioningType>"
                                       "<initialBsftDeviceProfile>Desk</initialBsftDeviceProfile>"
                                       "<initialBsftConfigFileName>desk.xml</initialBsftConfigFileName>"))));
    ASSERT_TRUE(start());
    ASSERT_TRUE(finish());
    EXPECT_EQ(events, (std::vector<std::string>{"Downloading", "Finished", "Success"}));
    ASSERT_EQ(files.requests().size(), 1u);
    // The path is the device's /dev/ followed by the file name from the document, desk.xml.
    EXPECT_EQ(files.requests()[0].line, "GET /dev/desk.xml HTTP/1.1");
    const qor::xml::tree& account = downloader->extProvisioning();
    EXPECT_EQ(childText(account, "username"), "4000") << "the device's user stays";
    // The configuration calls this value domain; in the account it becomes host.
    EXPECT_EQ(childText(account, "host"), "bsft.example.com");
    EXPECT_EQ(childText(account, "cloud_username"), "bob");
    EXPECT_EQ(childText(account, "password"), "pw") << "an empty credential is filled in";
}

// A pending reset wipes the storage and starts the ZRTP cache anew, however often it runs: the wipe has already
// taken the cache's file when the cache is reset.
TEST(ResetMarker, APendingResetRunsEachTimeTheMarkerIsThere)
{
    qor::test::temp_folder home;
    PreferenceKeys::test::UserDataFolder userData{home};
    // Without a marker nothing is due, and the call says so by returning false.
    EXPECT_FALSE(Softphone::Provisioning::processPendingReset());
    // The second run begins with the storage already wiped, a case that a single run would not
    // cover.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Softphone::Provisioning::scheduleReset();
        ASSERT_TRUE(Softphone::Provisioning::isResetPending());
        const std::filesystem::path marker =
            std::filesystem::path(text(Softphone::Provisioning::dataProvisioningPath().to_native())).parent_path() /
            "do.reset";
        // The marker is a plain file beside the provisioning document, with this fixed text.
        EXPECT_EQ(qor::test::read_file(marker), "reset the app");
        EXPECT_TRUE(Softphone::Provisioning::processPendingReset());
        EXPECT_FALSE(Softphone::Provisioning::isResetPending());
    }
    Softphone::Provisioning::scheduleReset();
    EXPECT_TRUE(Softphone::Provisioning::clearResetMarker());
    // The return value tells whether a marker was there, so a second call with nothing left to
    // remove gives false.
    EXPECT_FALSE(Softphone::Provisioning::clearResetMarker());
}

TEST(InitialExternalProvisioning, SettingReplacesBothTrees)
{
    qor::xml::tree account(qor::stable_string::intern("account"), qor::stable_string::intern("a"));
    qor::xml::tree global(qor::stable_string::intern("global"));
    // The two trees are kept for the whole process and read back through free functions.
    Softphone::Provisioning::setInitialExternalProvisioning(account, global);
    EXPECT_EQ(Softphone::Provisioning::initialExtProvisioning(), account);
    EXPECT_EQ(Softphone::Provisioning::initialGlobalExtProvisioning(), global);
    // Empty trees replace the old ones instead of being merged in, and leave nothing behind for a
    // later test.
    Softphone::Provisioning::setInitialExternalProvisioning({}, {});
    EXPECT_EQ(Softphone::Provisioning::initialExtProvisioning(), qor::xml::tree());
}
} // namespace
