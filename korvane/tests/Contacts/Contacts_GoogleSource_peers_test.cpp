// The Google source over the engine's real agent against the People stand-in behind nginx over https: paging, a
// conditional request, 10^5 connections over 50 pages, and a hostile service (a repeated page token, connections of the
// wrong kind, a body cut short, a stall).
#include "Contacts/Contacts_GoogleSource.h"

#include "OAuth_TestGoogleStandIn.h"
#include "files/qor_filesystem2_common.h"
#include "text/qor_bson.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace
{
using namespace Softphone::Contacts;
using Registrator::test::text;
using Softphone::OAuth::test::await;

struct GooglePeers : Softphone::OAuth::test::GoogleStandIn, ::testing::Test
{
    GooglePeers()
    {
        // No e-mail lookups among the requests counted here.
        endpoints.profileUrl.clear();
        // Built after profileUrl is cleared, because the endpoints are handed over here. The
        // settings come through a callback, so they are fetched when the manager asks for them.
        manager = std::make_unique<Softphone::OAuth::GoogleAccountManager>(
            engine.context, [this] { return engine.context.getSettingsProviders()->googleSettings(); }, nullptr,
            endpoints);
        // The token has to be stored before reloadSettings(), which is what makes the manager pick
        // it up.
        storeToken("{\"token_type\":\"Bearer\",\"access_token\":\"ya29.peer\"}");
        manager->reloadSettings();
    }
    // The cache lies in the application's data folder, not in a temporary one, so it would
    // otherwise be found by the next test and turn its first request into a conditional one.
    ~GooglePeers() override
    {
        // Missing already is fine.
        qor::filesystem2::remove_file_result::value removed;
        qor::filesystem2::remove_file(cacheFile().to_native(), &removed);
    }
    qor::filesystem2::path cacheFile()
    {
        return Softphone::Folders::data(engine.context.getApplicationId()) / u"googleContacts.bson";
    }
    // The raw bytes, so that a test can tell an untouched cache from one rewritten with equal
    // contacts.
    std::string cacheBytes()
    {
        qor::string bytes;
        qor::file::read_all(cacheFile().to_native(), bytes);
        return text(bytes);
    }
    // Decodes the file itself instead of asking the source, so the number is what was really
    // written.
    int32_t cachedCount()
    {
        qor::json::value document;
        qor::bson::load_file(cacheFile(), document);
        return document.get_dict().get("contacts").get_array().size();
    }
    // The count question's answer, once it came.
    std::pair<int32_t, int32_t> count(Source::Google& source)
    {
        // A code of 0 means no answer yet: await() runs until it changes, for at most 60 seconds.
        // The count of -1 cannot be mistaken for an empty book.
        std::pair<int32_t, int32_t> got{0, -1};
        EXPECT_TRUE(source.queryTotalContactCount({}, [&got](Source::Base*, Source::RequestResult result, int32_t n) {
            got = {result.code, n};
        }));
        EXPECT_TRUE(await([&] { return got.first != 0; }, 60));
        return got;
    }
};

TEST_F(GooglePeers, PagesAConditionalRequestAndALargeBook)
{
    startPeers();
    // A fatal assertion or a skip inside startPeers() returns only from that function, so the test
    // has to stop itself.
    if (HasFatalFailure() || IsSkipped())
        return;
    // Pages are keyed by the token that asks for them, the first by the empty one. The token "n
    // 1/" has a space and a slash so that the request must escape it, as "n%201%2F".
    script(R"({"lastModified": "Wed, 21 Oct 2026 07:28:00 GMT", "pages": {)"
           R"("": {"body": "{\"connections\":[{\"names\":[{\"givenName\":\"Ann\"}]}],\"nextPageToken\":\"n 1/\"}"},)"
           R"("n 1/": {"body": "{\"connections\":[{\"names\":[{\"givenName\":\"Bob\"}]}]}"}}})");
    Source::Google source(*manager);
    EXPECT_EQ(count(source), (std::pair<int32_t, int32_t>{Source::RequestResult::success, 2}));
    std::vector<qor::json::dict> sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(text(sent[0].get("path").get_string()),
              "/v1/people/me/connections?personFields=names%2CphoneNumbers%2Cmetadata%2Cbirthdays%2Caddresses%2C"
              "emailAddresses%2Corganizations%2Coccupations%2Cphotos&pageSize=2000");
    EXPECT_NE(text(sent[1].get("path").get_string()).find("&pageToken=n%201%2F"), std::string::npos);
    EXPECT_EQ(text(sent[0].get("headers").get_dict().get("Authorization").get_string()), "Bearer ya29.peer");
    // Nothing is cached yet, so there is no date to send.
    EXPECT_TRUE(sent[0].get("headers").get_dict().get("If-Modified-Since").get_string().empty());

    // The next download asks conditionally and is answered from the cache.
    EXPECT_EQ(count(source), (std::pair<int32_t, int32_t>{Source::RequestResult::success, 2}));
    sent = requests();
    // The list of requests keeps growing: two pages before and one now. A single conditional
    // request is enough for both contacts, with no second page fetched.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(text(sent[2].get("headers").get_dict().get("If-Modified-Since").get_string()),
              "Wed, 21 Oct 2026 07:28:00 GMT");

    // 10^5 connections over 50 pages, the whole list rewritten after a settings change.
    script(R"({"generate": {"pages": 50, "persons": 2000}})");
    // A different access token makes this a real settings change before the reload.
    storeToken("{\"token_type\":\"Bearer\",\"access_token\":\"ya29.peer2\"}");
    manager->reloadSettings();
    EXPECT_EQ(count(source), (std::pair<int32_t, int32_t>{Source::RequestResult::success, 100000}));
    EXPECT_EQ(cachedCount(), 100000);
}

TEST_F(GooglePeers, AHostileService)
{
    startPeers();
    if (HasFatalFailure() || IsSkipped())
        return;
    Source::Google source(*manager);
    script(R"({"pages": {"": {"body": "{\"connections\":[{\"names\":[{\"givenName\":\"Ann\"}]}]}"}}})");
    ASSERT_EQ(count(source), (std::pair<int32_t, int32_t>{Source::RequestResult::success, 1}));
    // The reference for the cases below: a failed download must leave the cache byte for byte like
    // this.
    const std::string stored = cacheBytes();

    struct Case
    {
        const char* name;
        const char* script;
        std::pair<int32_t, int32_t> answered;
        bool cacheKept;
    };
    // The order counts. The last case succeeds with no contacts and may rewrite the cache, so
    // cases that compare with the stored bytes have to come before it. In the first one, page "t"
    // names "t" as its successor, which would go on for ever if followed.
    const std::vector<Case> cases = {
        {"repeated token",
         R"({"pages": {"": {"body": "{\"connections\":[],\"nextPageToken\":\"t\"}"},)"
         R"("t": {"body": "{\"connections\":[],\"nextPageToken\":\"t\"}"}}})",
         {Source::RequestResult::failure, 0},
         true},
        {"cut short",
         R"({"pages": {"": {"mode": "cut", "body": "{\"connections\":[{\"names\":[]}]}"}}})",
         {Source::RequestResult::failure, 0},
         true},
        {"connections of the wrong kind",
         R"({"pages": {"": {"body": "{\"connections\":{\"a\":1}}"}}})",
         {Source::RequestResult::success, 0},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script(c.script);
        EXPECT_EQ(count(source), c.answered);
        // A false value only drops the comparison; it does not demand that the cache has changed.
        if (c.cacheKept) {
            EXPECT_EQ(cacheBytes(), stored);
        }
    }

    // A stall: the request stays pending, a second count parks, and cancelling leaves no answer behind.
    script(R"({"pages": {"": {"mode": "stall"}}})");
    // Counts calls instead of keeping a result, so even one unwanted answer shows.
    int32_t answers = 0;
    ASSERT_TRUE(
        source.queryTotalContactCount({}, [&answers](Source::Base*, Source::RequestResult, int32_t) { ++answers; }));
    EXPECT_FALSE(await([&] { return answers != 0; }, 2));
    EXPECT_TRUE(source.isRequestPending());
    source.cancelRequest();
    EXPECT_FALSE(source.isRequestPending());
    // Lets the loop run on after cancelling, so that an answer already queued would still be
    // delivered and counted.
    qor::message_loop::run_for(200);
    EXPECT_EQ(answers, 0);
}
} // namespace
