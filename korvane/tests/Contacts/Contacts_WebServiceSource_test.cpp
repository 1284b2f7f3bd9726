// The web-service source over a scripted agent on the engine's manual clock: how settings apply, how questions park
// while a download runs, what each kind of answer does to the cache and the waiting question, and the refresh timer.
#include "Contacts/Contacts_WebServiceSource.h"

#include "Contacts_TestScriptedAgent.h"

#include "Context/Softphone_Context.h"
#include "Context/Softphone_SettingsProviders.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Registrator_TestEngine.h"
#include "WebService/WebService_Agent.h"
#include "WebService/WebService_Response.h"
#include "core/qor_time.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "qor_test_incidents.h"
#include "text/qor_bson.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace Softphone::Contacts;
using Registrator::test::text;
using Softphone::Contacts::test::answer;
using Softphone::Contacts::test::Script;
using Softphone::Contacts::test::ScriptedAgent;
using Softphone::WebService::Method;
using Softphone::WebService::Request;
using Softphone::WebService::Response;
using std::chrono::seconds;

using test::answer;
using test::Script;
using test::ScriptedAgent;

// The source "ws" with the scripted agent, or the engine's real one; its settings are what the test sets.
class TestWs : public Source::WebService
{
public:
    // The base receives a lambda that fetches mSettingsSource through this, since that member does
    // not exist yet while the base is built. The script is held by reference and has to outlive
    // the source.
    TestWs(Softphone::Engine& engine, Script& script, std::function<Settings()> settings)
        : WebService(engine, [this] { return mSettingsSource(); }),
          mScript(script),
          mSettingsSource(std::move(settings))
    {
    }
    // Looked at when an agent is made, so it has to be set before the first download.
    bool realAgent = false;

protected:
    qor::auto_ptr<Softphone::WebService::Agent> createAgent(const Request& request,
                                                            qor::array_const_ref<char> accountId) override
    {
        // Counted before the choice, so real agents that go on to refuse their request are
        // included in the number.
        ++mScript.agentsMade;
        if (realAgent)
            return WebService::createAgent(request, accountId);
        // The scripted agent sends nothing: it leaves the request in the script, and the test
        // decides when and how it is answered through script.finish().
        return qor::auto_ptr<Softphone::WebService::Agent>(
            new ScriptedAgent(mScript, Softphone::Engine::current()->getAgentContext(), request, accountId));
    }

private:
    Script& mScript;
    std::function<Settings()> mSettingsSource;
};

// A JSON list of the named contacts, each with one number.
std::string contactList(const std::vector<std::string>& names)
{
    // The name serves as id and display name, and the number comes from the position: the first
    // contact gets 100, the second 101. The same names in the same order thus give the same bytes,
    // which the tests for unchanged lists need. Names are not escaped.
    std::string out = "{\"contacts\":[";
    for (size_t i = 0; i < names.size(); ++i)
        out += (i ? "," : "") + std::string("{\"contactId\":\"") + names[i] + "\",\"displayName\":\"" + names[i] +
               "\",\"contactEntries\":[{\"uri\":\"10" + std::to_string(i) + "\"}]}";
    return out + "]}";
}

// Collects what the source reports, so that a test can check both the values and how often a
// callback ran. The callbacks keep a pointer to this object; assigning {} to it empties the lists
// without moving it, so callbacks already handed out stay usable.
struct Answers
{
    struct Count
    {
        int32_t result;
        int32_t count;
    };
    // Serves both kinds of question. A value of -1 means that the answer had no such part, which
    // keeps a missing answer apart from an empty one with 0.
    struct Blocks
    {
        int32_t result;
        int32_t contacts;
        int32_t checksums;
    };
    std::vector<Count> counts;
    std::vector<Blocks> checksums;
    std::vector<Blocks> blocks;
    int32_t changes = 0;
    std::vector<int32_t> states;

    Source::Base::CountCallback count()
    {
        return [this](Source::Base*, Source::RequestResult result, int32_t n) { counts.push_back({result.code, n}); };
    }
    Source::Base::ChecksumsCallback checksum()
    {
        // Checksums say nothing about the number of contacts, so that field stays -1 here even on
        // success.
        return [this](Source::Base*, Source::RequestResult result, qor::auto_ptr<ContactBlockChecksums> answer) {
            checksums.push_back({result.code, -1, answer ? answer->size() : -1});
        };
    }
    Source::Base::BlocksCallback block()
    {
        // Adds up the contacts over the blocks, so the total does not depend on how they are
        // divided. An empty set gives 0 contacts, no set at all gives -1.
        return [this](Source::Base*, Source::RequestResult result, qor::auto_ptr<ContactBlockSet> answer) {
            int32_t contacts = -1;
            if (answer) {
                contacts = 0;
                for (const auto& entry : *answer)
                    contacts += entry.value->contacts.size();
            }
            blocks.push_back({result.code, contacts, answer ? answer->size() : -1});
        };
    }
};

struct WsSource : ::testing::Test
{
    // complete() follows the URL because the request becomes valid through it; without a URL the
    // source does not apply the settings.
    WsSource()
    {
        settings.request.url = "https://ws.example.com/contacts";
        settings.request.complete();
        engine.context.createSettingsProviders();
    }

    // The source with the test's settings applied, its first (forced) download answered with the list.
    std::unique_ptr<TestWs> make(bool applied = true)
    {
        // The lambda reads the fixture's settings when it is called, so a test changes them in
        // place and then calls settingsChanged().
        auto source = std::make_unique<TestWs>(engine.context, script, [this] { return settings; });
        source->setOwnerCallbacks([this](Source::Base*) { ++answers.changes; },
                                  [this](Source::Base* from) { answers.states.push_back(from->state()); }, {});
        if (applied) {
            // Leaves the state from which most tests start: one request sent, a cache file with
            // three contacts, one change reported and no download running. With false, the source
            // has not yet seen any settings.
            source->settingsChanged();
            script.finish(answer("200", contactList({"ann", "bob", "cy"})));
            engine.run();
        }
        return source;
    }
    std::string log() const
    {
        std::string out;
        for (const qor_test::logged_entry& entry : recorder.entries())
            out += entry.message;
        return out;
    }
    // A division by n bits has 2^n blocks: ids(0) is a single block that holds every contact,
    // ids(2) gives four.
    static ContactBlockIds ids(int32_t bits) { return ContactBlockId::allForBits(bits); }
    static std::string fileBytes(const qor::filesystem2::path& file)
    {
        qor::string bytes;
        qor::file::read_all(file.to_native(), bytes);
        return text(bytes);
    }
    // Drops the microseconds, because the dates in requests and answers are whole seconds.
    static int64_t fileSeconds(const qor::filesystem2::path& file)
    {
        return qor::filesystem2::last_modified(file) / 1'000'000;
    }

    // Engine, script and answers belong to the fixture and the sources to the test bodies, so a
    // source is destroyed before the things it refers to.
    Registrator::test::Engine engine;
    Script script;
    Source::WebService::Settings settings;
    Answers answers;
    qor_test::incident_recorder recorder;
};

TEST_F(WsSource, SettingsApplyOnlyWithAURLAndARealChange)
{
    auto source = make(false);
    EXPECT_FALSE(source->settings().request.valid) << "nothing applies before settingsChanged";
    // The interval of a source that has not been given any settings yet.
    EXPECT_EQ(source->settings().refresh, 180);
    const ContactBlockChecksums known;
    {
        // No URL: no question that needs a download is taken, and nothing is sent.
        const Source::WebService::Settings wanted = settings;
        settings = {};
        source->settingsChanged();
        EXPECT_FALSE(source->queryTotalContactCount(known, answers.count()));
        EXPECT_FALSE(source->queryContactChecksums(known, ids(0), answers.checksum()));
        EXPECT_FALSE(source->queryContactBlocks(ids(0), answers.block()));
        EXPECT_TRUE(script.sent.empty());
        settings = wanted;
    }
    source->settingsChanged();
    // Applying settings starts a download by itself, with no question asked. It has no date, so
    // the server cannot reply that nothing changed.
    ASSERT_EQ(script.sent.size(), 1u);
    EXPECT_EQ(script.sent[0].ifModifiedSince, 0) << "forced";
    EXPECT_EQ(source->state(), Source::fetching);
    script.finish(answer("200", contactList({"ann"})));

    // Settings without a URL keep the old ones.
    settings.request.url.clear();
    settings.request.complete();
    source->settingsChanged();
    EXPECT_EQ(text(source->settings().request.url), "https://ws.example.com/contacts");
    EXPECT_EQ(script.sent.size(), 1u);

    // Only the content type, or only the debug logging: not applied.
    settings.request.url = "https://ws.example.com/contacts";
    settings.request.complete();
    settings.request.contentType = "text/xml";
    settings.debugLogging = true;
    source->settingsChanged();
    EXPECT_EQ(script.sent.size(), 1u);
    EXPECT_FALSE(source->settings().debugLogging);

    // Each other field is a change: a forced download and the interval, the content type coming along.
    const std::vector<std::pair<const char*, std::function<void(Source::WebService::Settings&)>>> changes = {
        {"refresh", [](auto& s) { s.refresh = 60; }},
        {"post data", [](auto& s) { s.request.postData = "q=1"; }},
        {"headers", [](auto& s) { s.request.customHeaders = "X-A: 1"; }},
        {"user", [](auto& s) { s.request.authUsername = "u"; }},
        {"password", [](auto& s) { s.request.authPassword = "p"; }},
        {"bad token", [](auto& s) { s.request.badTokenStatusCode = "403"; }},
        {"method", [](auto& s) { s.request.method = Method::Put; }},
        {"timeout", [](auto& s) { s.request.timeout = 5; }},
        {"path", [](auto& s) { s.xPath = "a/b"; }},
        {"node", [](auto& s) { s.nodeName = "entry"; }},
        {"mapping",
         [](auto& s) {
             s.keywordMapping.push_back({qor::stable_string::intern("n"), qor::stable_string::intern("displayName")});
         }},
    };
    // The changes add up in the same settings object, so each turn differs from the applied
    // settings by one more field. The download is answered before the next turn; while it ran, no
    // clean count of new requests would be possible.
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        const size_t before = script.sent.size();
        change(settings);
        source->settingsChanged();
        ASSERT_EQ(script.sent.size(), before + 1);
        EXPECT_EQ(script.sent.back().ifModifiedSince, 0);
        script.finish(answer("200", contactList({"ann"})));
    }
    // Both values were set before the loop and came in with its first real change.
    EXPECT_EQ(text(script.sent.back().request.contentType), "text/xml");
    EXPECT_TRUE(source->settings().debugLogging);
    EXPECT_EQ(source->refreshTimer().interval(), 60);
}

TEST_F(WsSource, TheEnginesProviderBuildsTheRequestFromItsKeys)
{
    Softphone::SettingsProviders* providers = engine.context.getSettingsProviders();
    ASSERT_NE(providers, nullptr);
    // This source asks the engine's provider and not the fixture, so the settings come from the
    // preference keys that the test sets.
    auto source =
        std::make_unique<TestWs>(engine.context, script, [providers] { return providers->webServiceSettings(); });
    // A failed assertion inside the lambda ends the lambda and not the test, so the name is
    // printed to show which key was refused.
    const auto set = [this](const char* name, const char* value) {
        ASSERT_TRUE(PreferenceKeys::setKeyValue(engine.settings(), name, value)) << name;
    };
    set("wsContactsUrl", "https://ws.example.com/list");
    set("wsContactsPostData", "user=me");
    // Post data alone turns the request into a form POST; no key for the method is set. Emptying
    // it below brings GET back.
    source->settingsChanged();
    ASSERT_EQ(script.sent.size(), 1u);
    EXPECT_EQ(script.sent[0].request.method, Method::Post);
    EXPECT_EQ(text(script.sent[0].request.contentType), "application/x-www-form-urlencoded");
    script.finish(answer("200", contactList({})));

    set("wsContactsPostData", "");
    source->settingsChanged();
    ASSERT_EQ(script.sent.size(), 2u);
    EXPECT_EQ(script.sent[1].request.method, Method::Get);
    script.finish(answer("200", contactList({})));

    // A refresh that is no whole number reads 0: no timer runs, yet the settings apply.
    for (const char* refresh : {"abc", "60s"}) {
        engine.settings().setValue("wsContactsRefresh", refresh);
        set("wsContactsUrl", refresh[0] == 'a' ? "https://ws.example.com/a" : "https://ws.example.com/b");
        source->settingsChanged();
        EXPECT_EQ(source->settings().refresh, 0) << refresh;
        script.finish(answer("200", contactList({})));
    }
    const size_t sent = script.sent.size();
    // Three hours are 10,800 seconds, room for sixty ticks at the default interval of 180.
    engine.advance(std::chrono::hours(3));
    EXPECT_EQ(script.sent.size(), sent);

    // The factory makes the source of the id "ws" over the same provider.
    const qor::auto_ptr<Source::Base> made = engine.context.createContactSource("ws");
    ASSERT_TRUE(made);
    EXPECT_EQ(text(made->name()), "ws");
    // A name that the factory does not know gives no source.
    EXPECT_FALSE(engine.context.createContactSource("nothing"));
}

TEST_F(WsSource, QuestionsParkWhileADownloadRuns)
{
    auto source = make();
    const ContactBlockChecksums known;
    // The count always downloads; a second count meanwhile is refused and never answered.
    ASSERT_TRUE(source->queryTotalContactCount(known, answers.count()));
    EXPECT_TRUE(source->isRequestPending());
    EXPECT_FALSE(source->queryTotalContactCount(known, answers.count()));
    EXPECT_NE(log().find("Source::WebService::queryTotalContactCount, rq already pending and callback is set\n"),
              std::string::npos);
    // Checksums park; the download answers the count and then the checksums, none waiting for another one.
    ASSERT_TRUE(source->queryContactChecksums(known, ids(0), answers.checksum()));
    EXPECT_FALSE(source->queryContactChecksums(known, ids(0), answers.checksum()));
    script.finish(answer("200", contactList({"ann", "bob", "cy"})));
    engine.run();
    ASSERT_EQ(answers.counts.size(), 1u);
    EXPECT_EQ(answers.counts[0].result, Source::RequestResult::success);
    EXPECT_EQ(answers.counts[0].count, 3);
    ASSERT_EQ(answers.checksums.size(), 1u);
    EXPECT_EQ(answers.checksums[0].result, Source::RequestResult::success);
    // The division by no bits has a single block, so three contacts give one checksum.
    EXPECT_EQ(answers.checksums[0].checksums, 1);
    EXPECT_FALSE(source->isRequestPending());
    // The next download answers nobody twice.
    source->onRefreshTimer();
    script.finish(answer("304", ""));
    engine.run();
    EXPECT_EQ(answers.checksums.size(), 1u);
    EXPECT_EQ(answers.counts.size(), 1u);

    // Until the agent's report has come the download runs: nothing starts again and the waiting count stays.
    answers.counts.clear();
    ASSERT_TRUE(source->queryTotalContactCount(known, answers.count()));
    const size_t sent = script.sent.size();
    EXPECT_TRUE(source->isRequestPending());
    EXPECT_FALSE(source->queryTotalContactCount(known, answers.count()));
    ASSERT_TRUE(source->queryContactBlocks(ids(0), answers.block()));
    // A tick during a download is dropped and not queued, so the number of requests stays the
    // same.
    source->onRefreshTimer();
    EXPECT_EQ(script.sent.size(), sent);
    script.finish(answer("304", ""));
    // No turn of the loop lies between finish() and this check: the parked questions are answered
    // while the agent's report is being handled. The numbers come from the cache file, since a 304
    // has no body.
    ASSERT_EQ(answers.counts.size(), 1u);
    EXPECT_EQ(answers.counts[0].count, 3);
    ASSERT_EQ(answers.blocks.size(), 1u);
    EXPECT_EQ(answers.blocks[0].contacts, 3);
}

TEST_F(WsSource, EveryParkedKindIsAnsweredWhileTheSourceLives)
{
    const ContactBlockChecksums known;
    // A posted blocks answer answers the checksums parked meanwhile from the same file, with no download.
    {
        auto source = make();
        const size_t sent = script.sent.size();
        // The cache file can answer this, but it does so from the loop, and until then the source
        // counts as busy. The checksums asked next are parked behind it and served from the same
        // file.
        ASSERT_TRUE(source->queryContactBlocks(ids(1), answers.block()));
        ASSERT_TRUE(source->queryContactChecksums(known, ids(1), answers.checksum()));
        engine.run();
        ASSERT_EQ(answers.blocks.size(), 1u);
        ASSERT_EQ(answers.checksums.size(), 1u);
        EXPECT_EQ(answers.checksums[0].result, Source::RequestResult::success);
        // Just a lower bound: how three contacts spread over two blocks depends on their
        // checksums, and they may all fall into one.
        EXPECT_GE(answers.checksums[0].checksums, 1);
        EXPECT_EQ(script.sent.size(), sent);
        EXPECT_FALSE(source->isRequestPending());
    }
    // An answer's call that ends the source leaves the other parked questions uncalled.
    answers = {};
    std::unique_ptr<TestWs> source = make();
    int counted = 0;
    // The callback destroys the source that is calling it. The source must notice this after each
    // answer and touch neither its own members nor the questions still parked.
    ASSERT_TRUE(source->queryTotalContactCount(known, [&](Source::Base*, Source::RequestResult, int32_t) {
        ++counted;
        source.reset();
    }));
    ASSERT_TRUE(source->queryContactChecksums(known, ids(0), answers.checksum()));
    ASSERT_TRUE(source->queryContactBlocks(ids(0), answers.block()));
    // The count is answered first and ends the source; the checksums and blocks asked for above
    // would otherwise be next.
    script.finish(answer("304", ""));
    engine.run();
    EXPECT_FALSE(source);
    EXPECT_EQ(counted, 1);
    EXPECT_TRUE(answers.checksums.empty());
    EXPECT_TRUE(answers.blocks.empty());
}

TEST_F(WsSource, TheCacheAnswersWithoutTheNetworkFromTheLoop)
{
    auto source = make();
    const size_t sent = script.sent.size();
    ASSERT_TRUE(source->queryContactBlocks(ids(2), answers.block()));
    // The caller gets its result after the question has returned, so it need not be ready for a
    // callback in the middle of its own call.
    EXPECT_TRUE(answers.blocks.empty()) << "never from inside the call";
    EXPECT_TRUE(source->isRequestPending());
    // Another kind waits meanwhile; a second blocks question is refused.
    EXPECT_FALSE(source->queryContactBlocks(ids(2), answers.block()));
    engine.run();
    ASSERT_EQ(answers.blocks.size(), 1u);
    EXPECT_EQ(answers.blocks[0].result, Source::RequestResult::success);
    EXPECT_EQ(answers.blocks[0].contacts, 3);
    EXPECT_EQ(script.sent.size(), sent);
    EXPECT_NE(log().find("Source::WebService::queryContactBlocks, return stored contacts\n"), std::string::npos);

    // Cancelled before it ran, the answer waits for the next completed download.
    ASSERT_TRUE(source->queryContactChecksums({}, ids(1), answers.checksum()));
    // Cancelling takes back the posted answer but not the question: running the loop brings
    // nothing, and the download below still finds the question parked and answers it.
    source->cancelRequest();
    EXPECT_FALSE(source->isRequestPending());
    engine.run();
    EXPECT_TRUE(answers.checksums.empty());
    source->onRefreshTimer();
    ASSERT_EQ(script.sent.size(), sent + 1);
    // A tick is not forced, so it uses the time of the cache file, which the first download has
    // written.
    EXPECT_NE(script.sent.back().ifModifiedSince, 0) << "conditional, from the cache file's time";
    script.finish(answer("304", ""));
    ASSERT_EQ(answers.checksums.size(), 1u);
    EXPECT_EQ(answers.checksums[0].result, Source::RequestResult::success);
    EXPECT_GE(answers.checksums[0].checksums, 1);
}

TEST_F(WsSource, AnswersAndTheCache)
{
    auto source = make();
    // A reference to the source's own path; it can be used as long as the source lives.
    const qor::filesystem2::path& cache = source->cacheFilePath();
    const std::string cached = fileBytes(cache);
    ASSERT_FALSE(cached.empty());
    EXPECT_EQ(answers.changes, 1) << "the first download";
    const ContactBlockChecksums known;

    // 304: the cache stays, nobody is told, the parked count gets the file's count.
    ASSERT_TRUE(source->queryTotalContactCount(known, answers.count()));
    script.finish(answer("304", ""));
    engine.run();
    EXPECT_EQ(fileBytes(cache), cached);
    EXPECT_EQ(answers.changes, 1);
    ASSERT_EQ(answers.counts.size(), 1u);
    EXPECT_EQ(answers.counts[0].count, 3);

    // Failures: 401 answers 2, another status 3, the state done either way and the cache kept.
    for (const auto& [status, result] : std::vector<std::pair<std::string, int32_t>>{
             {"401", Source::RequestResult::unauthorized}, {"500", Source::RequestResult::failure}}) {
        answers.counts.clear();
        ASSERT_TRUE(source->queryTotalContactCount(known, answers.count()));
        // The body is a proper empty list, so a source that overlooked the status would wipe the
        // cache. The check of the bytes shows that it is ignored.
        script.finish(answer(status, "{\"contacts\":[]}"));
        ASSERT_EQ(answers.counts.size(), 1u) << status;
        EXPECT_EQ(answers.counts[0].result, result) << status;
        EXPECT_EQ(answers.counts[0].count, 0) << status;
        EXPECT_EQ(source->state(), Source::done) << status;
        EXPECT_EQ(fileBytes(cache), cached);
    }
    // A transport failure (no status) is a failure too.
    answers.counts.clear();
    ASSERT_TRUE(source->queryTotalContactCount(known, answers.count()));
    script.finish(Response(qor::error_stack{}));
    // at() throws when no answer came, so a missing answer fails the test instead of reading past
    // the vector.
    EXPECT_EQ(answers.counts.at(0).result, Source::RequestResult::failure);

    // A Last-Modified equal to the file's time counts as unchanged whatever the bytes.
    const int64_t stamp = 1'700'000'000;
    // Writes the same bytes back with a chosen time, so the next steps can send dates that are
    // equal to it or later.
    ASSERT_TRUE(Source::WebService::saveCacheFile(
        cache,
        qor::array<unsigned char>(qor::array_const_ref<unsigned char>(
            reinterpret_cast<const unsigned char*>(cached.data()), int32_t(cached.size()))),
        int32_t(stamp)));
    EXPECT_EQ(fileSeconds(cache), stamp);
    source->onRefreshTimer();
    EXPECT_EQ(script.sent.back().ifModifiedSince, stamp);
    const std::string date = text(qor::time::parts::from_unix_seconds(stamp).to_rfc1123_string());
    // The body holds another contact, but the date equals the file's, and the date is compared
    // first: the cache keeps its three contacts and no change is reported.
    script.finish(answer("200", contactList({"zed"}), {{"Content-Type", "application/json"}, {"Last-Modified", date}}));
    engine.run();
    EXPECT_EQ(fileBytes(cache), cached);
    EXPECT_EQ(answers.changes, 1);
    EXPECT_NE(log().find("Source::WebService::onRequestDone, no change in contacts\n"), std::string::npos);

    // A newer one rewrites the file and gives it that time.
    const std::string newer = text(qor::time::parts::from_unix_seconds(stamp + 60).to_rfc1123_string());
    source->onRefreshTimer();
    // The charset after the media type must not stop the body from being read as JSON.
    script.finish(answer("200", contactList({"zed"}),
                         {{"Content-Type", "application/json; charset=UTF-8"}, {"Last-Modified", newer}}));
    engine.run();
    EXPECT_NE(fileBytes(cache), cached);
    EXPECT_EQ(fileSeconds(cache), stamp + 60);
    EXPECT_EQ(answers.changes, 2);

    // Without a Last-Modified, equal bytes are no change, but a forced download rewrites them and tells.
    const std::string zed = fileBytes(cache);
    source->onRefreshTimer();
    script.finish(answer("200", contactList({"zed"})));
    engine.run();
    EXPECT_EQ(answers.changes, 2);
    // Any real change would do; the new interval makes the settings apply and so forces a
    // download. A forced answer is written and reported even when its bytes equal the cached ones.
    settings.refresh = 90;
    source->settingsChanged();
    script.finish(answer("200", contactList({"zed"})));
    engine.run();
    EXPECT_EQ(fileBytes(cache), zed);
    // Without a Last-Modified the file is not given the old stamp again, so a different time
    // proves that it was rewritten though its bytes are the same.
    EXPECT_NE(fileSeconds(cache), stamp + 60) << "written again";
    EXPECT_EQ(answers.changes, 3);

    // Any type but JSON reads the body as XML, its contacts below the document element.
    source->onRefreshTimer();
    // The document element is itself called contacts and no path is set, so its child elements are
    // searched directly.
    script.finish(answer("200", "<contacts><contact><displayName>x</displayName></contact></contacts>",
                         {{"Content-Type", "text/plain"}}));
    engine.run();
    qor::json::value document;
    ASSERT_TRUE(qor::bson::load_file(cache, document));
    EXPECT_EQ(document.get_dict().get("contacts").get_array().size(), 1);

    // No cache file: a 304 answers the parked count with 0 and a failure.
    qor::filesystem2::remove_file(cache.to_native());
    ASSERT_EQ(qor::filesystem2::get_entry_type(cache.to_native()), qor::filesystem2::entry_type::not_found);
    answers.counts.clear();
    ASSERT_TRUE(source->queryTotalContactCount(known, answers.count()));
    script.finish(answer("304", ""));
    ASSERT_EQ(answers.counts.size(), 1u);
    EXPECT_EQ(answers.counts[0].result, Source::RequestResult::failure);
    EXPECT_EQ(answers.counts[0].count, 0);
}

TEST_F(WsSource, ARefusingAgentFailsTheQuestionAndIsDropped)
{
    settings.request.url = "https://ws.example.com/%account[username]%/contacts";
    auto source = make(false);
    // The scripted agent takes whatever it is given; the refusal has to come from the real one.
    source->realAgent = true;
    source->settingsChanged();
    // A request that could not be made leaves the state failed, unlike an error status from a
    // server, which ends in done.
    EXPECT_EQ(source->state(), Source::failed);
    EXPECT_NE(log().find("Source::WebService::fetchContacts, ERROR making request\n"), std::string::npos);
    // The refusal is told by the return value alone, so the callback stays uncalled even after the
    // loop has run.
    EXPECT_FALSE(source->queryTotalContactCount({}, answers.count()));
    EXPECT_FALSE(source->isRequestPending());
    EXPECT_EQ(script.agentsMade, 2) << "a refused agent is dropped, the next download makes a new one";
    engine.run();
    EXPECT_TRUE(answers.counts.empty());
    // Two attempts failed but one state was reported: the second found the source already failed,
    // and the owner hears of changes.
    EXPECT_EQ(answers.states, (std::vector<int32_t>{Source::failed}));
}

TEST_F(WsSource, TheRefreshTimer)
{
    settings.refresh = 180;
    auto source = make();
    const size_t first = script.sent.size();
    // Stops one second short of the interval, so the next step pins the tick to exactly 180
    // seconds.
    engine.advance(seconds(179));
    EXPECT_EQ(script.sent.size(), first);
    engine.advance(seconds(1));
    ASSERT_EQ(script.sent.size(), first + 1);
    script.finish(answer("304", ""));

    // In the background nothing is sent; back after 400 s it downloads at once.
    source->setActive(false);
    // Two ticks, at 180 and 360 seconds, would fall into this time. They are not made up for one
    // by one: coming back costs a single request.
    engine.advance(seconds(400));
    EXPECT_EQ(script.sent.size(), first + 1);
    source->setActive(true);
    engine.run();
    ASSERT_EQ(script.sent.size(), first + 2);
    // A tick while the download runs sends nothing more.
    engine.advance(seconds(180));
    EXPECT_EQ(script.sent.size(), first + 2);
    script.finish(answer("304", ""));

    // No positive refresh: no tick in 10^4 s.
    settings.refresh = -5;
    source->settingsChanged();
    // A refresh that stops the timer is still a change of settings, so it brings its one forced
    // download; the requests are counted after that.
    script.finish(answer("200", contactList({"ann"})));
    const size_t sent = script.sent.size();
    engine.advance(seconds(10'000));
    EXPECT_EQ(script.sent.size(), sent);
}

TEST_F(WsSource, DebugLinesCarryTheBodyButNeverTheCredentials)
{
    // Set before make(), so that the first download is already made with debug logging and with
    // both secrets in its request.
    settings.debugLogging = true;
    settings.request.authPassword = "s3cret-pass";
    settings.request.customHeaders = "X-Token: tok-123";
    auto source = make();
    const std::string lines = log();
    EXPECT_NE(lines.find("[WSCONTACT_DEBUG] Fetch Contacts Response {\"contacts\":[{\"contactId\":\"ann\""),
              std::string::npos);
    EXPECT_EQ(lines.find("s3cret-pass"), std::string::npos);
    EXPECT_EQ(lines.find("tok-123"), std::string::npos);

    // Drops the lines of the first download, so the last check sees just what was written after
    // debug logging was turned off.
    recorder.clear();
    settings.debugLogging = false;
    // Turning the debug flag off is not applied on its own; the new interval carries it along.
    settings.refresh = 30;
    source->settingsChanged();
    script.finish(answer("200", contactList({"ann"})));
    EXPECT_EQ(log().find("[WSCONTACT_DEBUG]"), std::string::npos);
}
} // namespace
