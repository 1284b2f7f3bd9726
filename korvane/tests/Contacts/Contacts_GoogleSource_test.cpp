// The Google source over a scripted agent and the Google account manager on the engine's keys: sign-in states, the
// requests it makes, what each answer does to the cache and the waiting questions, paging, the conversion of a
// person, and the parking of questions during a download.
#include "Contacts/Contacts_GoogleSource.h"

#include "Contacts_TestScriptedAgent.h"
#include "Context/Softphone_SettingsProviders.h"
#include "OAuth/OAuth_GoogleAccountManager.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Registrator_TestEngine.h"
#include "core/qor_time.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "qor_test_incidents.h"
#include "text/qor_bson.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace Softphone::Contacts;
using Registrator::test::text;
using Softphone::Contacts::test::answer;
using Softphone::Contacts::test::Request;
using Softphone::Contacts::test::Response;
using Softphone::Contacts::test::Script;
using Softphone::Contacts::test::ScriptedAgent;

constexpr const char* tokenDocument = "{\"token_type\":\"Bearer\",\"access_token\":\"ya29.tok%*en\"}";
constexpr const char* fieldsQuery = "?personFields=names%2CphoneNumbers%2Cmetadata%2Cbirthdays%2Caddresses%2C"
                                    "emailAddresses%2Corganizations%2Coccupations%2Cphotos&pageSize=2000";

class TestApp : public Source::GoogleAppInterface
{
public:
    void onTokenExpired() override {}
    void onInvalidAccount() override { ++warnings; }
    void openBrowserWithUrl(qor::array_const_ref<char> url, bool) override { urls.push_back(text(url)); }
    int32_t warnings = 0;
    std::vector<std::string> urls;
};

class TestGoogle : public Source::Google
{
public:
    TestGoogle(Softphone::OAuth::GoogleAccountManager& manager, Script& script) : Google(manager), mScript(script) {}

protected:
    qor::auto_ptr<Softphone::WebService::Agent> createAgent(const Request& request,
                                                            qor::array_const_ref<char> accountId) override
    {
        ++mScript.agentsMade;
        return qor::auto_ptr<Softphone::WebService::Agent>(
            new ScriptedAgent(mScript, Softphone::Engine::current()->getAgentContext(), request, accountId));
    }

private:
    Script& mScript;
};

// One person of the People API with a name and a number.
std::string person(const std::string& name, int32_t number)
{
    return "{\"names\":[{\"givenName\":\"" + name + "\"}],\"metadata\":{\"sources\":[{\"id\":\"c" + name +
           "\"}]},\"phoneNumbers\":[{\"value\":\"+4930" + std::to_string(number) + "\",\"type\":\"work\"}]}";
}

std::string page(const std::vector<std::string>& names, const std::string& next = {})
{
    std::string out = "{\"connections\":[";
    for (size_t i = 0; i < names.size(); ++i)
        out += (i ? "," : "") + person(names[i], int32_t(i));
    out += "]";
    if (!next.empty())
        out += ",\"nextPageToken\":\"" + next + "\"";
    return out + "}";
}

struct GoogleSource : ::testing::Test
{
    GoogleSource()
    {
        engine.context.createSettingsProviders();
        storeToken();
        // No profile address: the sign-ins here look up no e-mail.
        manager = std::make_unique<Softphone::OAuth::GoogleAccountManager>(
            engine.context, [this] { return engine.context.getSettingsProviders()->googleSettings(); }, &app,
            Softphone::OAuth::GoogleEndpoints{"https://auth.test/o", "https://token.test/t",
                                              "https://people.test/v1/people/me/connections", "", "s"});
    }
    ~GoogleSource() override
    {
        // Missing already is fine.
        qor::filesystem2::remove_file_result::value removed;
        qor::filesystem2::remove_file(cacheFile().to_native(), &removed);
    }

    PreferenceKeys::GoogleKeys& keys() { return engine.context.getPreferenceKeys()->google; }
    // A token response valid for two hours, past the default refresh period (a new expiry each time, so that the
    // manager sees a change).
    void storeToken()
    {
        keys().googleAccessToken.set(qor::string(tokenDocument));
        keys().googleAccessTokenExpiry.set(qor::time::absolute_time::now() + 7200 + double(++tokensStored));
    }
    std::unique_ptr<TestGoogle> make()
    {
        auto source = std::make_unique<TestGoogle>(*manager, script);
        source->setOwnerCallbacks([this](Source::Base*) { ++changes; }, {},
                                  [this](Source::Base* from) { logins.push_back(from->loginState()); });
        return source;
    }
    qor::filesystem2::path cacheFile()
    {
        return Softphone::Folders::data(engine.context.getApplicationId()) / u"googleContacts.bson";
    }
    std::string cacheBytes()
    {
        qor::string bytes;
        qor::file::read_all(cacheFile().to_native(), bytes);
        return text(bytes);
    }
    // The contact ids of the cache, in their order.
    std::string cachedIds()
    {
        qor::json::value document;
        qor::bson::load_file(cacheFile(), document);
        std::string out;
        for (const qor::json::value& contact : document.get_dict().get("contacts").get_array())
            out += (out.empty() ? "" : ",") + text(contact.get_dict().get("contactId").get_string());
        return out;
    }
    Source::Base::CountCallback count()
    {
        return [this](Source::Base*, Source::RequestResult result, int32_t n) { counts.push_back({result.code, n}); };
    }
    Source::Base::BlocksCallback block()
    {
        return [this](Source::Base*, Source::RequestResult result, qor::auto_ptr<ContactBlockSet> answer) {
            blocks.push_back({result.code, answer ? answer->size() : -1});
        };
    }
    std::string log() const
    {
        std::string out;
        for (const qor_test::logged_entry& entry : recorder.entries())
            out += entry.message;
        return out;
    }

    Registrator::test::Engine engine;
    Script script;
    TestApp app;
    std::unique_ptr<Softphone::OAuth::GoogleAccountManager> manager;
    qor_test::incident_recorder recorder;
    std::vector<std::pair<int32_t, int32_t>> counts;
    std::vector<std::pair<int32_t, int32_t>> blocks;
    std::vector<int32_t> logins;
    int32_t changes = 0;
    int32_t tokensStored = 0;
};

TEST_F(GoogleSource, SignInStates)
{
    {
        // No stored token and no asking: signed out, and the question is answered empty.
        keys().googleAccessToken.set(qor::string());
        manager->reloadSettings();
        auto source = make();
        EXPECT_EQ(source->loginState(), Source::signedOut);
        EXPECT_TRUE(source->queryTotalContactCount({}, count()));
        EXPECT_TRUE(script.sent.empty());
        engine.run();
        EXPECT_EQ(counts, (std::vector<std::pair<int32_t, int32_t>>{{Source::RequestResult::success, 0}}));
        EXPECT_EQ(source->state(), Source::done);
    }
    {
        // No client id: refused. A manager reads such settings only when it is made.
        storeToken();
        const qor::string id = keys().googleClientId.get();
        keys().googleClientId.set(qor::string());
        Softphone::OAuth::GoogleAccountManager bare(
            engine.context, [this] { return engine.context.getSettingsProviders()->googleSettings(); }, &app);
        TestGoogle source(bare, script);
        EXPECT_FALSE(source.queryTotalContactCount({}, count()));
        keys().googleClientId.set(id);
    }
    counts.clear();
    // Asking for a sign-in, not signed in: the question waits for the manager's listener.
    manager->logout();
    keys().googleAskForLogin.set(true);
    manager->reloadSettings();
    EXPECT_EQ(app.urls.size(), 1u) << "the consent page";
    auto source = make();
    EXPECT_TRUE(source->queryTotalContactCount({}, count()));
    EXPECT_TRUE(script.sent.empty());
    storeToken();
    manager->reloadSettings();
    EXPECT_EQ(manager->getLoginState(), Softphone::OAuth::AccountManager::LoggedIn);
    EXPECT_EQ(source->loginState(), Source::signedIn);
    ASSERT_EQ(script.sent.size(), 1u);
    script.finish(answer("200", page({"ann", "bob"})));
    engine.run();
    EXPECT_EQ(counts, (std::vector<std::pair<int32_t, int32_t>>{{Source::RequestResult::success, 2}}));

    source->login();
    EXPECT_EQ(source->loginState(), Source::signingIn);
    source->logout();
    EXPECT_EQ(source->loginState(), Source::signedOut);
    EXPECT_TRUE(text(keys().googleAccessToken.get()).empty());
    EXPECT_EQ(logins, (std::vector<int32_t>{Source::signedIn, Source::signingIn, Source::signedOut}));
    EXPECT_EQ(log().find("ya29"), std::string::npos) << "the token is never logged";
}

TEST_F(GoogleSource, RequestsCarryTheFieldsThePageTokenAndTheBearer)
{
    auto source = make();
    ASSERT_TRUE(source->queryTotalContactCount({}, count()));
    ASSERT_EQ(script.sent.size(), 1u);
    EXPECT_EQ(script.sent[0].url, std::string("https://people.test/v1/people/me/connections") + fieldsQuery);
    EXPECT_EQ(script.sent[0].headers, "Accept:application/json\nAuthorization:Bearer ya29.tok%*en");
    EXPECT_EQ(script.sent[0].ifModifiedSince, 0) << "no cache yet";
    script.finish(answer("200", page({"ann"}, "a b/c%d*")));
    ASSERT_EQ(script.sent.size(), 2u);
    EXPECT_EQ(script.sent[1].url,
              std::string("https://people.test/v1/people/me/connections") + fieldsQuery + "&pageToken=a%20b%2Fc%25d*");
    script.finish(answer("200", page({"bob"}),
                         {{"Content-Type", "application/json"}, {"Last-Modified", "Wed, 21 Oct 2026 07:28:00 GMT"}}));
    engine.run();
    EXPECT_EQ(cachedIds(), "cann,cbob") << "both pages, in arrival order";

    // With a cache, a plain download asks If-Modified-Since; a full one does not.
    ASSERT_TRUE(source->queryTotalContactCount({}, count()));
    EXPECT_EQ(script.sent.back().ifModifiedSince, 1792567680);
    script.finish(answer("304", ""));
    EXPECT_TRUE(source->fetchContacts(true, {}));
    EXPECT_EQ(script.sent.back().ifModifiedSince, 0);
    EXPECT_TRUE(source->fullDownload());
}

TEST_F(GoogleSource, WhatEachAnswerDoes)
{
    auto source = make();
    ASSERT_TRUE(source->queryTotalContactCount({}, count()));
    script.finish(answer("200", page({"ann", "bob"})));
    engine.run();
    const std::string stored = cacheBytes();
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(changes, 1);

    struct Case
    {
        const char* name;
        const char* status;
        std::string body;
        std::pair<int32_t, int32_t> answered;
        Source::State state;
        bool changed;
    };
    const std::vector<Case> cases = {
        {"not modified", "304", "", {Source::RequestResult::success, 2}, Source::done, false},
        {"same bytes", "200", page({"ann", "bob"}), {Source::RequestResult::success, 2}, Source::done, false},
        {"server error", "500", "{}", {Source::RequestResult::failure, 0}, Source::failed, false},
        {"refused token",
         "401",
         "{\"error\":{\"code\":401}}",
         {Source::RequestResult::unauthorized, 0},
         Source::failed,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeToken();
        counts.clear();
        changes = 0;
        ASSERT_TRUE(source->queryTotalContactCount({}, count()));
        script.finish(answer(c.status, c.body));
        engine.run();
        EXPECT_EQ(counts, (std::vector<std::pair<int32_t, int32_t>>{c.answered}));
        EXPECT_EQ(source->state(), c.state);
        EXPECT_EQ(changes, c.changed ? 1 : 0);
        EXPECT_EQ(cacheBytes(), stored);
    }
    EXPECT_NE(log().find("Source::Google::onRequestDone invalid access token\n"), std::string::npos);
    EXPECT_EQ(manager->getLoginState(), Softphone::OAuth::AccountManager::LoggedIn) << "the token is not due yet";

    // A foreign tenant: the warning, the code and token forgotten, the question kept.
    storeToken();
    keys().googleAuthorizationCode.set(qor::string("code"));
    script.sent.clear();
    manager->reloadSettings();
    counts.clear();
    ASSERT_TRUE(source->queryTotalContactCount({}, count()));
    ASSERT_EQ(script.sent.size(), 1u);
    script.finish(answer("401", "{\"error\":{\"code\":\"OrganizationFromTenantGuidNotFound\"}}"));
    engine.run();
    EXPECT_EQ(app.warnings, 1);
    EXPECT_TRUE(text(keys().googleAccessToken.get()).empty());
    EXPECT_TRUE(text(keys().googleAuthorizationCode.get()).empty());
    EXPECT_TRUE(counts.empty());
}

TEST_F(GoogleSource, AManagerChangeRewritesTheWholeList)
{
    auto source = make();
    ASSERT_TRUE(source->queryTotalContactCount({}, count()));
    script.finish(answer("200", page({"ann"}),
                         {{"Content-Type", "application/json"}, {"Last-Modified", "Wed, 21 Oct 2026 07:28:00 GMT"}}));
    engine.run();
    changes = 0;
    storeToken();
    manager->reloadSettings();
    ASSERT_FALSE(script.sent.empty());
    EXPECT_EQ(script.sent.back().ifModifiedSince, 0) << "the file's time is the epoch now";
    engine.run();
    EXPECT_EQ(changes, 1) << "no question waits: the store is told";
    script.finish(answer("200", page({"ann", "cy"}),
                         {{"Content-Type", "application/json"}, {"Last-Modified", "Wed, 21 Oct 2026 07:28:00 GMT"}}));
    engine.run();
    EXPECT_EQ(cachedIds(), "cann,ccy");
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(qor::filesystem2::last_modified(cacheFile()) / 1'000'000, 1792567680);
}

TEST_F(GoogleSource, PagingThatNeverEndsFails)
{
    auto source = make();
    ASSERT_TRUE(source->queryTotalContactCount({}, count()));
    script.finish(answer("200", page({"ann"})));
    engine.run();
    const std::string stored = cacheBytes();

    // A repeated token, a cycle, and a page whose next request cannot start.
    struct Case
    {
        const char* name;
        std::vector<std::string> tokens;
        bool refuseLast;
    };
    for (const Case& c : std::vector<Case>{
             {"repeated", {"t1", "t1"}, false}, {"cycle", {"t1", "t2", "t1"}, false}, {"refused", {"t1"}, true}}) {
        SCOPED_TRACE(c.name);
        counts.clear();
        ASSERT_TRUE(source->queryTotalContactCount({}, count()));
        for (size_t i = 0; i < c.tokens.size(); ++i) {
            script.refuse = c.refuseLast && i + 1 == c.tokens.size();
            script.finish(answer("200", page({"p" + std::to_string(i)}, c.tokens[i])));
        }
        script.refuse = false;
        engine.run();
        EXPECT_EQ(counts, (std::vector<std::pair<int32_t, int32_t>>{{Source::RequestResult::failure, 0}}));
        EXPECT_EQ(source->state(), Source::failed);
        EXPECT_EQ(cacheBytes(), stored);
        EXPECT_TRUE(source->accumulated().get("contacts").get_array().empty());
    }

    // New tokens for ever: the download ends at the bound.
    counts.clear();
    ASSERT_TRUE(source->queryTotalContactCount({}, count()));
    int32_t pages = 0;
    while (script.pending && pages <= Source::Google::maxPages)
        script.finish(answer("200", "{\"nextPageToken\":\"n" + std::to_string(pages++) + "\"}"));
    EXPECT_EQ(pages, Source::Google::maxPages);
    EXPECT_EQ(counts, (std::vector<std::pair<int32_t, int32_t>>{{Source::RequestResult::failure, 0}}));
}

TEST_F(GoogleSource, ConvertPerson)
{
    auto source = make();
    struct Case
    {
        const char* name;
        const char* person;
        const char* contact;
    };
    const std::vector<Case> cases = {
        {"names", R"({"names":[{"givenName":"Ann","middleName":"B","familyName":"Cy","phoneticFamilyName":"Si"}]})",
         R"({"fname":"Ann","mname":"B","lname":"Cy","lnamePhonetic":"Si"})"},
        {"no names", R"({"names":[]})", R"({"fname":"","mname":"","lname":"","lnamePhonetic":""})"},
        {"source id", R"({"metadata":{"sources":[{"id":"c1"},{"id":"c2"}]}})", R"({"contactId":"c1"})"},
        {"numbers after mails",
         R"({"phoneNumbers":[{"value":"1","type":"home"},{"value":"2","type":"work"}],"emailAddresses":[{"value":"a@b"}]})",
         R"({"contactEntries":[{"entryId":"0","type":"email","uri":"a@b"},{"entryId":"1","type":"tel","label":"home","uri":"1"},{"entryId":"2","type":"tel","label":"work","uri":"2"}]})"},
        {"first named organization", R"({"organizations":[{"name":""},{"name":"Acme"},{"name":"Other"}]})",
         R"({"company":"Acme"})"},
        {"addresses",
         R"({"addresses":[{"streetAddress":"Main 1","city":"Town","country":"DE","postalCode":"10115","type":"home"}]})",
         R"({"contactAddresses":[{"addressId":"0","street":"Main 1","city":"Town","country":"DE","zip":"10115","label":"home"}]})"},
        {"birthday", R"({"birthday":"1990-05-17T10:00:00+02:00"})", R"({"birthday":"1990-05-17"})"},
        {"no date", R"({"birthday":"May 17"})", "{}"},
        {"photos", R"({"photos":[{"url":""},{"url":"https://p.test/a"},{"url":"https://p.test/b"}]})",
         R"({"avatar_URL":"https://p.test/a?sz=300","avatar":"4CCE74595A7FBC6F86E4951C7AEDADF1FF06D3FA"})"},
        {"mapped keys", R"({"nickName":"Al","jobTitle":{"x":1},"department":null,"occupations":[1],"zzz":"q"})",
         R"({"nick":"Al","jobTitle":{"x":1}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qor::json::dict input;
        ASSERT_TRUE(input.parse(c.person));
        qor::json::dict expected;
        ASSERT_TRUE(expected.parse(c.contact));
        const qor::json::dict got = source->convertPerson(input);
        EXPECT_TRUE(got == expected) << text(qor::json::writer(got, "").text());
    }
}

TEST_F(GoogleSource, QuestionsDuringADownloadParkOncePerKind)
{
    auto source = make();
    // Count and blocks wait for one download; its end answers the count only, the blocks the next answer.
    ASSERT_TRUE(source->queryTotalContactCount({}, count()));
    EXPECT_FALSE(source->queryTotalContactCount({}, count())) << "a second count is refused";
    EXPECT_TRUE(source->queryContactBlocks(ContactBlockId::allForBits(0), block()));
    EXPECT_FALSE(source->queryContactBlocks(ContactBlockId::allForBits(0), block()));
    script.finish(answer("200", page({"ann", "bob"})));
    engine.run();
    EXPECT_EQ(counts.size(), 1u);
    EXPECT_TRUE(blocks.empty());
    ASSERT_TRUE(source->queryTotalContactCount({}, count()));
    script.finish(answer("304", ""));
    engine.run();
    EXPECT_EQ(counts.size(), 2u);
    EXPECT_TRUE(blocks.empty()) << "still the count first";
    source->answerPendingQueries({Source::RequestResult::success});
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].first, Source::RequestResult::success);

    // With a cache and a token, blocks come from the file on the next turn, and a count then parks.
    const size_t sent = script.sent.size();
    ASSERT_TRUE(source->queryContactBlocks(ContactBlockId::allForBits(0), block()));
    EXPECT_TRUE(source->isRequestPending());
    EXPECT_TRUE(source->queryTotalContactCount({}, count()));
    EXPECT_EQ(script.sent.size(), sent) << "nothing downloaded";
    engine.run();
    EXPECT_EQ(blocks.size(), 2u);
    EXPECT_EQ(counts.size(), 2u) << "the parked count waits for a download";
    EXPECT_NE(log().find("Source::Google::queryContactBlocks, return stored contacts\n"), std::string::npos);
    EXPECT_NE(log().find("Source::Google::queryTotalContactCount, rq already pending and callback is set\n"),
              std::string::npos);
}
} // namespace
