// The product context's reprovisioning on a manual clock: the periodic step over the updater's due rule, the
// downloaded documents applied as the application allows, the results told once, the requests to update now and the
// whole reprovisioning with the accounts' external provisioning. Downloads go to a port where nothing listens; their
// successes are scripted through the updater's completions.
#include "PellomarContext_TestProbe.h"
#include "PreferenceKeys_TestContainer.h"
#include "Product_TestContext.h"
#include "Provisioning_TestHosts.h"

#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Provisioning/Provisioning_Files.h"
#include "Provisioning/Provisioning_Management.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_Platform.h"
#include "SoftphoneContext_shared_Pellomar/PellomarPrefKeys.h"
#include "core/qor_time.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_http_server.h"
#include "qor_test_incidents.h"
#include "qor_test_sockets.h"
#include "text/qor_json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using PreferenceKeys::test::text;
using Product::test::dataFolder;
using Product::test::Ground;
using Product::test::tempFolder;
using Softphone::Provisioning::Result;
using Softphone::Provisioning::Results;
using Handle = Registrator::AgentWithExternalProvisioning::RequestHandle;
using Completion = Registrator::AgentWithExternalProvisioning::Completion;
using Context = Product::test::ProbeContext;
using Product::test::ProbeContext;

// Goes through byChannel(), so the text carries the global, provisioning and theme channels under
// their names. The tests compare the whole string, so a change in any one channel fails them.
std::string json(const Results& results)
{
    return text(qor::json::writer(Softphone::Provisioning::resultsToJson(results.byChannel()), {}).text());
}

// These results are written without a byChannel() step and carry a fourth channel,
// external-provisioning, for the accounts.
std::string json(const Softphone::Pellomar::ReprovisioningResults& results)
{
    return text(qor::json::writer(Softphone::Provisioning::resultsToJson(results), {}).text());
}

// The probe whose accounts' external provisioning is scripted: a request starts for the accounts named in
// `provisioned`, and the test completes it.
class ScriptedContext final : public ProbeContext
{
public:
    using ProbeContext::ProbeContext;
    // An empty pointer tells the context that no request started for this account. The account is
    // recorded in asked before that choice, so a test can see that it was reached even when
    // nothing starts.
    qor::auto_ptr<Handle> requestAccountProvisioning(qor::array_const_ref<char> accountId,
                                                     Completion completion) override
    {
        asked.push_back(text(accountId));
        if (!provisioned.count(text(accountId)))
            return {};
        // The state is shared between the returned handle and the requests map. That lets a test
        // complete the request while the context holds the handle, and inspect the state after the
        // context is gone.
        auto shared = qor::make_shared<Handle::Shared>();
        shared->completion = std::move(completion);
        requests[text(accountId)] = shared;
        return qor::auto_ptr<Handle>(new Handle(shared));
    }
    void complete(const std::string& accountId, Result result)
    {
        // Works on a copy, so the callable stays alive if the call itself makes the context drop
        // the handle or clear its completion. An account for which no request started makes at()
        // throw.
        const Completion completion = requests.at(accountId)->completion;
        ASSERT_TRUE(completion) << accountId;
        completion(result);
    }

    // Read through count() alone: being a key is what makes an account start a request, and the
    // number stored with it has no effect.
    std::map<std::string, int> provisioned;
    std::vector<std::string> asked;
    std::map<std::string, qor::shared_ptr<Handle::Shared>> requests;
};

struct Reprovisioning : ::testing::Test
{
    // Members are destroyed in reverse order of declaration, so the clock, declared first,
    // outlives the context that runs on it. The context is built on *ground and therefore has to
    // go before it.
    qor::test::manual_clock clock;
    std::unique_ptr<Ground> ground = std::make_unique<Ground>();
    Product::test::HostsScope hosts{Product::test::distinctHosts()};
    std::unique_ptr<ScriptedContext> context;
    std::unique_ptr<qor_test::script_server> silent;

    // Left to the reverse order of declaration, the server would be destroyed before the context,
    // while a download could still be connected to it.
    ~Reprovisioning() override
    {
        // The downloads go before the server that holds them.
        context.reset();
        if (silent)
            silent->release(4);
    }

    void SetUp() override
    {
        // The four hosts share one closed port, so a download that a test does not script ends in
        // Failure. A test that needs another host overwrites its table entry before start().
        const std::string closed = "127.0.0.1:" + std::to_string(qor::test::free_port());
        for (qor::string* host : {&hosts.table().productionExport, &hosts.table().productionTheme,
                                  &hosts.table().betaExport, &hosts.table().betaTheme})
            *host = qor::string(Registrator::test::ref(closed));
        makeFolders();
    }
    // Has to run after a Ground exists: SetUp calls it with the member's initial one, and renew()
    // calls it again for the replacement.
    static void makeFolders()
    {
        std::filesystem::create_directories(dataFolder());
        std::filesystem::create_directories(tempFolder());
    }
    // The context gone, and a new user folder for the next one.
    void renew()
    {
        // The context goes before the ground it refers to. The explicit ground.reset() matters
        // too: with the assignment alone, the new Ground would be constructed while the old one
        // still existed.
        context.reset();
        ground.reset();
        ground = std::make_unique<Ground>();
        makeFolders();
    }
    // A started context provisioned with the code and these periods.
    void start(int provisioning, int global, int theme, const std::string& more = "")
    {
        // The periods are in seconds, and zero switches off the periodic download of that channel.
        // The portal type is beta, which is why tests hold back betaExport and betaTheme. The text
        // in more goes unescaped inside prefKeys, so it must be well-formed elements.
        qor::xml::tree document;
        ASSERT_TRUE(document.parse(Registrator::test::ref(
            "<doc><modifications><prefKeys><provCode>Acme?john</provCode><vqWebPortalType>beta</vqWebPortalType>"
            "<cloudReprovisioningPeriod>" +
            std::to_string(provisioning) + "</cloudReprovisioningPeriod><cloudGlobalReprovisioningPeriod>" +
            std::to_string(global) + "</cloudGlobalReprovisioningPeriod><cloudReThemingPeriod>" +
            std::to_string(theme) + "</cloudReThemingPeriod>" + more + "</prefKeys></modifications></doc>")));
        // The new context is built before the pointer lets go of an old one, so a test that starts
        // several calls renew() in between. A failed assertion here leaves this helper alone; the
        // calling test runs on.
        context = std::make_unique<ScriptedContext>(*ground);
        ASSERT_TRUE(context->init(document));
        ASSERT_NE(context->getProvisioningUpdater(), nullptr);
    }
    // The export host at a server that takes the connection and never answers, while the test runs.
    void silence(qor::string& host)
    {
        // With await_release set the reply stays held, so a download to this host remains Pending
        // until it is cancelled. There is one such server per test: a second call would replace
        // the first.
        qor_test::script_server::reply held = qor_test::script_server::status("200 OK");
        held.await_release = true;
        silent = std::make_unique<qor_test::script_server>(std::initializer_list<qor_test::script_server::reply>{held});
        host = qor::string(Registrator::test::ref("127.0.0.1:" + std::to_string(silent->port())));
    }
    // One periodic step.
    void tick() { clock.advance(5s); }
    // Runs the loop (the clock standing) until the condition holds.
    ::testing::AssertionResult pump(const std::function<bool()>& done)
    {
        return Product::test::pumpOnClock(clock, done);
    }
    static void writeDownload(const std::string& name, const std::string& content)
    {
        // Puts the file where a finished download would have left it. The test then calls the
        // matching completion handler itself, since no real download succeeds here.
        qor::test::write_file(tempFolder() / name, content);
    }
    std::string key(const char* name) const
    {
        // The marker keeps a key that does not exist apart from one whose value is empty.
        const PreferenceKeys::BasicKey* found = context->getSettings()->findKey(name);
        return found ? text(found->getString()) : "<no key>";
    }
};

TEST_F(Reprovisioning, AChannelIsDueAtTheFirstStepAndAgainAPeriodAfterItsDocumentWasApplied)
{
    // The provisioning download reaches a server that never completes the handshake.
    silence(hosts.table().betaExport);
    start(3600, 0, 0);
    // Nothing has been asked before the first periodic step, not even the channel that is due.
    EXPECT_EQ(json(context->provisioningResults()),
              R"({"global-external-provisioning":"Initial","provisioning":"Initial","theme":"Initial"})");
    // No check has been recorded yet, so provisioning is due at once. The theme has period 0 and
    // answers NotYet, and the global channel has no request configured, hence NotAvailable.
    tick();
    EXPECT_EQ(json(context->provisioningResults()),
              R"({"global-external-provisioning":"NotAvailable","provisioning":"Pending","theme":"NotYet"})");
    // Ends the held download, so that the later isBusy() check can only see a download started
    // anew.
    context->getProvisioningUpdater()->cancel();

    // The document arrives: applied with the code and the portal written in, and the check's time moves.
    writeDownload("provisioning.xml",
                  "<doc><modifications><prefKeys><callKitDisplayName>Acme Phone</callKitDisplayName>"
                  "<provCode>Other</provCode></prefKeys></modifications></doc>");
    // The document names another provCode and no portal type. Applying it must replace the first
    // with the installation's code and add the second, and the checks below look at both.
    context->onProvisioningDownloaded(Result::Success);
    EXPECT_EQ(context->provisioningResults().provisioning, Result::Applied);
    EXPECT_EQ(key("callKitDisplayName"), "Acme Phone") << "a changed key appears in the settings";
    EXPECT_EQ(key("provCode"), "Acme?john") << "the code stays the installation's";
    // Read back from the file rather than the settings, to show that the portal type was written
    // into the stored document itself.
    qor::xml::tree stored;
    ASSERT_TRUE(stored.load_file(Softphone::Provisioning::dataProvisioningPath()));
    EXPECT_EQ(text(stored.children.get("modifications").children.get("prefKeys").children.get("vqWebPortalType").text),
              "beta");
    // Exact equality works because the clock does not move between applying the document and this
    // reading.
    const int32_t applied = qor::time::unix_timestamp::now().value();
    EXPECT_EQ(context->getProvisioningUpdater()->mLastProvisioningCheck, applied);

    // 3595 seconds cover 719 steps of five seconds, and at each of them the channel is still
    // inside its period of 3600.
    clock.advance(3595s);
    EXPECT_FALSE(context->getProvisioningUpdater()->isBusy()) << "not due within the period";
    EXPECT_EQ(context->provisioningResults().provisioning, Result::Applied) << "a NotYet keeps the result";
    // This step falls exactly 3600 seconds after the check, so a channel is due when the period
    // has just been reached, not first when it is exceeded.
    tick();
    EXPECT_EQ(context->provisioningResults().provisioning, Result::Pending) << "due a period after applying";
    context->getProvisioningUpdater()->cancel();
}

TEST_F(Reprovisioning, APeriodOfZeroNeverDownloadsByItselfButUpdatingNowDoes)
{
    start(0, 0, 0);
    tick();
    EXPECT_EQ(json(context->provisioningResults()),
              R"({"global-external-provisioning":"NotAvailable","provisioning":"NotYet","theme":"NotYet"})");
    EXPECT_FALSE(context->getProvisioningUpdater()->isBusy());
    // A final result is placed by hand, so that the next step can show that NotYet does not
    // overwrite it.
    context->mResults.provisioning = Result::Applied;
    tick();
    EXPECT_EQ(context->provisioningResults().provisioning, Result::Applied) << "a NotYet keeps a final result";

    std::vector<std::string> heard;
    // The request ignores the zero periods. It returns true because downloads started, and the
    // callback waits until the three channels are final.
    ASSERT_TRUE(context->updateProvisioningNow(Context::ResultsCallback([&](Results r) { heard.push_back(json(r)); })));
    EXPECT_TRUE(context->getProvisioningUpdater()->isBusy());
    // The refused connections are reported through the event loop, so it has to run; the clock
    // stands still, which keeps a periodic step from mixing in.
    ASSERT_TRUE(pump([&] { return !heard.empty(); }));
    EXPECT_EQ(heard,
              std::vector<std::string>{
                  R"({"global-external-provisioning":"NotAvailable","provisioning":"Failure","theme":"Failure"})"});
    // One second is too short to reach another periodic step, but lets work left in the loop run
    // and show a second call if there were one.
    clock.advance(1s);
    EXPECT_EQ(heard.size(), 1u) << "told once";
}

TEST_F(Reprovisioning, ObserversHearOnceAllThreeChannelsAreFinal)
{
    start(0, 0, 0);
    std::vector<std::string> observed;
    // Only the address of this variable is used, as the key under which the observer is added and
    // removed.
    int owner = 0;
    ASSERT_TRUE(context->addProvisioningResultObserver(
        &owner, Context::ResultsCallback([&](Results r) { observed.push_back(json(r)); })));
    EXPECT_FALSE(context->addProvisioningResultObserver(&owner, Context::ResultsCallback([](Results) {})))
        << "one per owner";
    // With the three channels Pending, each completion below makes one of them final, and the
    // theme, coming last, is the one that triggers the report.
    context->mResults = {Result::Pending, Result::Pending, Result::Pending};

    context->onProvisioningDownloaded(Result::NotModified);
    context->onGlobalProvisioningDownloaded(Result::Failure);
    EXPECT_TRUE(observed.empty()) << "the theme is not final yet";
    context->onThemeDownloaded({}, Result::NotModified);
    EXPECT_EQ(observed,
              std::vector<std::string>{
                  R"({"global-external-provisioning":"Failure","provisioning":"NotModified","theme":"NotModified"})"});
    EXPECT_FALSE(std::filesystem::exists(dataFolder() / "provisioning.xml")) << "nothing applied";
    context->removeProvisioningResultObserver(&owner);
    context->onThemeDownloaded({}, Result::NotModified);
    EXPECT_EQ(observed.size(), 1u);
}

TEST_F(Reprovisioning, ADocumentTheApplicationRefusesWaitsForTheFirstStepThatAllowsIt)
{
    for (const bool global : {false, true}) {
        SCOPED_TRACE(global ? "the global document" : "the provisioning document");
        // The global channel gets a period and an address, so it would be due at the next step.
        // That makes it visible whether a waiting document holds back a new download, which would
        // turn the result to Pending.
        start(0, 3600, 0,
              "<globalExtProvUrl>http://127.0.0.1:" + std::to_string(qor::test::free_port()) +
                  "/global</globalExtProvUrl>");
        const std::string file = global ? "globalProvisioning.xml" : "provisioning.xml";
        const char* delaying = global ? "delaying global reprovisioning...\n" : "delaying reprovisioning...\n";
        writeDownload(file, "<doc><modifications><prefKeys><callKitDisplayName>Later</callKitDisplayName>"
                            "</prefKeys></modifications></doc>");
        // Serves as both the counter and the observer's key.
        int told = 0;
        ASSERT_TRUE(context->addProvisioningResultObserver(&told, Context::ResultsCallback([&](Results) { ++told; })));
        // The other two channels have to be final already, or the observer would stay silent for
        // their sake and the check on told would prove nothing.
        context->mResults = {Result::NotModified, Result::NotModified, Result::NotModified};
        qor_test::incident_recorder log;
        context->mayApply = false;
        if (global)
            context->onGlobalProvisioningDownloaded(Result::Success);
        else
            context->onProvisioningDownloaded(Result::Success);
        // The message is logged once per refused attempt, so its count tells how often applying
        // was tried: once from the completion here, and a second time from the step below.
        EXPECT_EQ(log.count(delaying), 1);
        EXPECT_TRUE(std::filesystem::exists(tempFolder() / file)) << "the download waits";
        EXPECT_FALSE(std::filesystem::exists(dataFolder() / file));
        EXPECT_EQ(global ? context->mPendingGlobalProvisioning : context->mPendingProvisioning, true);
        EXPECT_EQ(told, 0);
        tick();
        EXPECT_EQ(log.count(delaying), 2) << "tried again, refused again";

        // Nothing is downloaded again: the step finds the pending flag, applies the file still
        // lying in the temporary folder, clears the flag and reports the results.
        context->mayApply = true;
        tick();
        EXPECT_TRUE(std::filesystem::exists(dataFolder() / file));
        EXPECT_FALSE(context->mPendingProvisioning);
        EXPECT_FALSE(context->mPendingGlobalProvisioning);
        const Results results = context->provisioningResults();
        EXPECT_EQ(global ? results.global : results.provisioning, Result::Applied)
            << "the global channel is not asked for a new download while its document waits";
        EXPECT_EQ(told, 1);
        // The probe records global documents in globals, while a provisioning document shows its
        // effect in the settings, so the two are checked in different places.
        if (global)
            EXPECT_EQ(context->globals.back(), "<doc><modifications><prefKeys><callKitDisplayName>Later"
                                               "</callKitDisplayName></prefKeys></modifications></doc>");
        else
            EXPECT_EQ(key("callKitDisplayName"), "Later");
        // Destroys the context while told, captured by reference in its observer, still exists,
        // and gives the next pass folders without this pass's files.
        renew();
    }
}

TEST_F(Reprovisioning, ADocumentThatDoesNotLoadIsAppliedWithErrorsAndNotTriedAgain)
{
    // A period is needed here so that the step after the failed document has a download to start.
    start(3600, 0, 0);
    writeDownload("provisioning.xml", "<doc><modifications>");
    context->onProvisioningDownloaded(Result::Success);
    EXPECT_EQ(context->provisioningResults().provisioning, Result::AppliedWithErrors);
    EXPECT_FALSE(std::filesystem::exists(tempFolder() / "provisioning.xml")) << "a document that does not parse goes";
    EXPECT_FALSE(context->mPendingProvisioning);
    // NotYet would leave AppliedWithErrors standing, so a changed result shows that the channel
    // was really asked again.
    tick();
    EXPECT_NE(context->provisioningResults().provisioning, Result::AppliedWithErrors)
        << "the next step asks the channel again rather than the lost document";
}

TEST_F(Reprovisioning, ADownloadedThemeIsHandedOnDeletedAndTheWaitingCallerHearsSuccess)
{
    // The theme download reaches a server that never completes the handshake.
    silence(hosts.table().betaTheme);
    start(0, 0, 0);
    // The argument true starts the download although the theme's period is 0.
    ASSERT_EQ(context->getProvisioningUpdater()->updateTheme(true), Result::Pending);
    std::vector<Result> heard;
    // False here means that no new download was started, not that the callback was refused: it is
    // kept and hears the result of the running one.
    EXPECT_FALSE(context->updateThemeNow(Context::ThemeCallback([&](Result r) { heard.push_back(r); })))
        << "a theme download runs already";

    // Starting the context may already have recorded a theme, so the list is emptied to leave just
    // the one announced by this download.
    context->themes.clear();
    writeDownload("cloudtheme.zip", "PK");
    const std::filesystem::path archive = tempFolder() / "cloudtheme.zip";
    context->onThemeDownloaded(Softphone::Provisioning::tempThemeArchivePath(), Result::Success);
    EXPECT_EQ(heard, std::vector<Result>{Result::Success}) << "the download's result, not Applied";
    EXPECT_EQ(context->provisioningResults().theme, Result::Applied);
    // The theme is named by the part of provCode before the question mark, in upper case:
    // Acme?john gives ACME.
    EXPECT_EQ(context->themeFiles, std::vector<std::string>{"ACME " + archive.string()});
    EXPECT_EQ(context->themes, std::vector<std::string>{"ACME"});
    EXPECT_FALSE(std::filesystem::exists(archive));
    context->onThemeDownloaded({}, Result::NotModified);
    EXPECT_EQ(heard.size(), 1u) << "one-shot";
    context->getProvisioningUpdater()->cancel();

    // An archive that cannot be deleted: the incident, and the theme still applied.
    std::filesystem::create_directories(archive / "inside");
    qor_test::incident_recorder incidents;
    context->onThemeDownloaded(Softphone::Provisioning::tempThemeArchivePath(), Result::Success);
    EXPECT_EQ(context->provisioningResults().theme, Result::Applied);
    // The flag catches the case where no entry has this origin; without it the loop would pass
    // without checking anything.
    bool reported = false;
    for (const qor_test::logged_entry& entry : incidents.entries())
        if (entry.origin == "Softphone::Pellomar::Context<Super>::init ProvisioningUpdater") {
            reported = true;
            EXPECT_EQ(entry.attribute("Reason"), "Remove cloudTheme.zip failed at " + archive.string() + "\n");
        }
    EXPECT_TRUE(reported);
}

TEST_F(Reprovisioning, ADownloadedThemeTheResourcesRefuseIsAFailureAndTellsNoScreen)
{
    silence(hosts.table().betaTheme);
    start(0, 0, 0);
    ASSERT_EQ(context->getProvisioningUpdater()->updateTheme(true), Result::Pending);
    std::vector<Result> heard;
    // The return value is left aside, since the previous test covers it. What counts is that the
    // callback is still waiting when the archive arrives.
    context->updateThemeNow(Context::ThemeCallback([&](Result r) { heard.push_back(r); }));
    ASSERT_TRUE(heard.empty()) << "the download runs";
    // The probe now refuses the archive it is handed, so the download succeeds but applying it
    // does not, and the caller hears Failure instead of Success.
    context->themeApplies = false;
    context->themes.clear();
    writeDownload("cloudtheme.zip", "PK");
    context->onThemeDownloaded(Softphone::Provisioning::tempThemeArchivePath(), Result::Success);
    EXPECT_EQ(heard, std::vector<Result>{Result::Failure});
    EXPECT_EQ(context->provisioningResults().theme, Result::Failure);
    EXPECT_EQ(context->themeFiles.size(), 1u) << "the archive was offered";
    EXPECT_TRUE(context->themes.empty()) << "the current theme stays: nothing to reload";
    // The archive is deleted after a refusal as well, so it does not stay behind in the temporary
    // folder.
    EXPECT_FALSE(std::filesystem::exists(tempFolder() / "cloudtheme.zip"));
    context->getProvisioningUpdater()->cancel();
}

TEST_F(Reprovisioning, UpdatingNowTwiceDropsTheFirstCallbackUncalled)
{
    start(0, 0, 0);
    // The first callback captures a copy of this pointer, so the count is 2 while the callback
    // exists and returns to 1 once it is destroyed. This shows that it was dropped, not merely
    // left uncalled.
    auto firstProbe = std::make_shared<int>(0);
    int first = 0;
    int second = 0;
    ASSERT_TRUE(context->updateProvisioningNow(Context::ResultsCallback([&, firstProbe](Results) { ++first; })));
    ASSERT_TRUE(context->updateProvisioningNow(Context::ResultsCallback([&](Results) { ++second; })));
    EXPECT_EQ(firstProbe.use_count(), 1) << "the first callback is gone";
    ASSERT_TRUE(pump([&] { return second == 1; }));
    EXPECT_EQ(first, 0);

    // The global channel alone: the other two stand as NotYet.
    std::vector<std::string> heard;
    EXPECT_FALSE(context->updateGlobalProvisioningNow(Context::ResultsCallback([&](Results r) {
        heard.push_back(json(r));
    }))) << "no global request is configured";
    EXPECT_EQ(json(context->provisioningResults()),
              R"({"global-external-provisioning":"NotAvailable","provisioning":"NotYet","theme":"NotYet"})");
}

TEST_F(Reprovisioning, UpdatingNowWhenNoChannelCanStartReportsAtOnce)
{
    // Export hosts that name an account field while no account is given: neither portal download starts, and no
    // global request is set.
    for (qor::string* host : {&hosts.table().productionExport, &hosts.table().productionTheme,
                              &hosts.table().betaExport, &hosts.table().betaTheme})
        *host = qor::string("%account[host]");
    start(0, 0, 0);
    std::vector<std::string> heard;
    // No pump is needed: the callback runs before the call returns, with false saying that there
    // is nothing to wait for.
    EXPECT_FALSE(context->updateProvisioningNow(Context::ResultsCallback([&](Results r) { heard.push_back(json(r)); })))
        << "nothing started";
    EXPECT_EQ(heard,
              std::vector<std::string>{
                  R"({"global-external-provisioning":"NotAvailable","provisioning":"Failure","theme":"Failure"})"});
    clock.advance(1s);
    EXPECT_EQ(heard.size(), 1u) << "told once";

    // A whole reprovisioning goes on to the accounts and ends.
    int done = 0;
    // The settings hold no account either, so the accounts' stage has nothing to wait for and the
    // end is reported within the call.
    EXPECT_FALSE(context->startReprovisioning(qor::callback<void()>([&] { ++done; })));
    EXPECT_EQ(done, 1);

    // The global channel alone, with no request configured, and the theme alone.
    heard.clear();
    // The channels that were not asked are set to NotYet, replacing the Failure that the earlier
    // call left in them.
    EXPECT_FALSE(
        context->updateGlobalProvisioningNow(Context::ResultsCallback([&](Results r) { heard.push_back(json(r)); })));
    EXPECT_EQ(heard,
              std::vector<std::string>{
                  R"({"global-external-provisioning":"NotAvailable","provisioning":"NotYet","theme":"NotYet"})"});
    std::vector<Result> theme;
    EXPECT_FALSE(context->updateThemeNow(Context::ThemeCallback([&](Result r) { theme.push_back(r); })));
    EXPECT_EQ(theme, std::vector<Result>{Result::Failure});
    clock.advance(1s);
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_EQ(theme.size(), 1u);
}

TEST_F(Reprovisioning, AReprovisioningWaitsForTheExternalRequestsThatStarted)
{
    struct Case
    {
        const char* name;
        // Enabled accounts ("-" before a disabled one) and whether each starts a request.
        std::vector<std::string> accounts;
        // As in the probe, being named here is what makes an account start a request.
        std::map<std::string, int> provisioned;
        // Completed in this order; an empty list means the run has to end by itself.
        std::vector<std::pair<std::string, Result>> completions;
        const char* external;
    };
    // In the failure case a1 fails first and a2 succeeds after it. A rule that kept the last
    // result would give Applied, so the order of the completions matters.
    const Case cases[] = {
        {"one account applied", {"a1"}, {{"a1", 1}}, {{"a1", Result::Applied}}, "Applied"},
        {"a failure stays",
         {"a1", "a2"},
         {{"a1", 1}, {"a2", 1}},
         {{"a1", Result::Failure}, {"a2", Result::Applied}},
         "Failure"},
        {"no enabled account", {"-a1"}, {{"a1", 1}}, {}, "NotAvailable"},
        {"an account that starts nothing", {"a1", "a2"}, {{"a2", 1}}, {{"a2", Result::NotModified}}, "NotModified"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(0, 0, 0);
        for (const std::string& entry : c.accounts) {
            // "-a1" becomes the disabled account a1. Its case also names a1 as provisioned, so
            // NotAvailable can come only from the account being disabled.
            const bool disabled = entry[0] == '-';
            const std::string id = disabled ? entry.substr(1) : entry;
            qor::xml::tree account;
            ASSERT_TRUE(account.parse(
                Registrator::test::ref("<account id=\"" + id + "\"" + (disabled ? " disabled=\"1\"" : "") + "/>")));
            ASSERT_TRUE(context->getSettings()->addOrReplaceAccount(account));
        }
        context->provisioned = c.provisioned;
        std::vector<std::string> done;
        ASSERT_TRUE(context->startReprovisioning(Context::ReprovisioningCallback(
            [&](const Softphone::Pellomar::ReprovisioningResults& r) { done.push_back(json(r)); })));
        // Two ways out are needed: with an enabled account the run stops at the external requests,
        // and without one nobody is asked and it goes straight to the end.
        ASSERT_TRUE(pump([&] { return !context->asked.empty() || !done.empty(); }));
        // The result has to be absent before each completion and present right after the last,
        // with no run of the loop in between.
        for (const auto& [account, result] : c.completions) {
            EXPECT_TRUE(done.empty()) << "waiting for " << account;
            context->complete(account, result);
        }
        ASSERT_EQ(done.size(), 1u);
        // The provisioning and theme downloads fail at the closed port, yet the accounts are still
        // asked: a failed portal channel does not end the run early.
        EXPECT_EQ(done[0], std::string(R"({"external-provisioning":")") + c.external +
                               R"(","global-external-provisioning":"NotAvailable","provisioning":"Failure",)"
                               R"("theme":"Failure"})");
        clock.run_ready();
        EXPECT_EQ(done.size(), 1u) << "once";
        // The context goes before done, which its callback captures by reference, and the next
        // case starts without this one's accounts.
        renew();
    }

    // The context goes before the request completes: nothing is called, nothing is left behind.
    start(0, 0, 0);
    qor::xml::tree account;
    ASSERT_TRUE(account.parse("<account id=\"a1\"/>"));
    ASSERT_TRUE(context->getSettings()->addOrReplaceAccount(account));
    context->provisioned = {{"a1", 1}};
    int called = 0;
    ASSERT_TRUE(context->startReprovisioning(
        Context::ReprovisioningCallback([&](const Softphone::Pellomar::ReprovisioningResults&) { ++called; })));
    ASSERT_TRUE(pump([&] { return !context->asked.empty(); }));
    // A reference of the test's own keeps the request's state readable after the context and its
    // handle are destroyed.
    const qor::shared_ptr<Handle::Shared> request = context->requests.at("a1");
    context.reset();
    // An emptied completion means that a late answer to the request has nothing left to call, so
    // it cannot reach into the destroyed context.
    EXPECT_FALSE(request->completion) << "the request's completion went with the context";
    // Runs whatever the context may have left queued, which would otherwise go unnoticed.
    clock.run_ready();
    EXPECT_EQ(called, 0);
}
} // namespace
