// The BroadSoft directory source over a scripted agent on the engine's manual clock: the fixed request, paging and
// where it ends, redirects kept on the configured server, failures, the gap between two pages, and hostile pages.
#include "Contacts/Contacts_BroadsoftSource.h"

#include "Contacts_TestScriptedAgent.h"
#include "Context/Softphone_Context.h"
#include "Context/Softphone_SettingsProviders.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Registrator_TestEngine.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "qor_test_incidents.h"
#include "text/qor_bson.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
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

constexpr const char* directoryUrl = "https://xsi.example.com/com.broadsoft.xsi-actions/v2.0/user/alice/directories/"
                                     "Enterprise";

// The source over the scripted agent, or the engine's own one.
class TestBroadsoft : public Source::Broadsoft
{
public:
    TestBroadsoft(Softphone::Engine& engine, Script& script, std::function<Settings()> settings)
        : Broadsoft(engine, [this] { return mSettingsSource(); }), mScript(script), mSettingsSource(std::move(settings))
    {
    }
    bool realAgent = false;

protected:
    qor::auto_ptr<Softphone::WebService::Agent> createAgent(const Softphone::WebService::Request& request,
                                                            qor::array_const_ref<char> accountId) override
    {
        ++mScript.agentsMade;
        if (realAgent)
            return Broadsoft::createAgent(request, accountId);
        return qor::auto_ptr<Softphone::WebService::Agent>(
            new ScriptedAgent(mScript, Softphone::Engine::current()->getAgentContext(), request, accountId));
    }

private:
    Script& mScript;
    std::function<Settings()> mSettingsSource;
};

// The entries ids[from..to) as "directoryDetails".
std::string entries(int32_t from, int32_t to)
{
    std::string out;
    for (int32_t i = from; i < to; ++i)
        out += "<directoryDetails><userId>u" + std::to_string(i) + "</userId><firstName>F" + std::to_string(i) +
               "</firstName><lastName>L</lastName><number>+4930" + std::to_string(i) + "</number></directoryDetails>";
    return out;
}

// One XSI page; a paging element given as nullptr is left out.
std::string page(const char* start, const char* records, const char* total, const std::string& details)
{
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Enterprise xmlns=\"http://schema.broadsoft.com/xsi\">";
    if (start)
        out += std::string("<startIndex>") + start + "</startIndex>";
    if (records)
        out += std::string("<numberOfRecords>") + records + "</numberOfRecords>";
    if (total)
        out += std::string("<totalAvailableRecords>") + total + "</totalAvailableRecords>";
    return out + "<enterpriseDirectory>" + details + "</enterpriseDirectory></Enterprise>";
}

Softphone::WebService::Response xml(const std::string& body, std::vector<std::pair<std::string, std::string>> more = {})
{
    more.insert(more.begin(), {"Content-Type", "application/xml"});
    return answer("200", body, std::move(more));
}

struct Answers
{
    std::vector<std::pair<int32_t, int32_t>> counts;
    int32_t changes = 0;

    Source::Base::CountCallback count()
    {
        return [this](Source::Base*, Source::RequestResult result, int32_t n) { counts.push_back({result.code, n}); };
    }
};

struct BroadsoftSource : ::testing::Test
{
    BroadsoftSource()
    {
        engine.context.createSettingsProviders();
        settings = engine.context.getSettingsProviders()->broadsoftSettings();
        settings.request.url = directoryUrl;
    }

    std::unique_ptr<TestBroadsoft> make()
    {
        auto source = std::make_unique<TestBroadsoft>(engine.context, script, [this] { return settings; });
        source->setOwnerCallbacks([this](Source::Base*) { ++answers.changes; }, {}, {});
        return source;
    }
    // The source's first download started and answered with one page of the entries.
    std::unique_ptr<TestBroadsoft> made(int32_t count = 3)
    {
        auto source = make();
        source->settingsChanged();
        const std::string n = std::to_string(count);
        script.finish(xml(page("1", n.c_str(), n.c_str(), entries(0, count))));
        engine.run();
        return source;
    }
    // The cached contacts' ids.
    std::vector<std::string> cachedIds(const Source::WebService& source) const
    {
        std::vector<std::string> out;
        qor::json::value document;
        if (!qor::bson::load_file(source.cacheFilePath(), document))
            return out;
        for (const qor::json::value& contact : document.get_dict().get("contacts").get_array())
            out.push_back(text(contact.get_dict().get("contactId").get_string()));
        return out;
    }
    std::string log() const { return Softphone::Contacts::test::loggedText(recorder); }
    static std::string fileBytes(const qor::filesystem2::path& file)
    {
        qor::string bytes;
        qor::file::read_all(file.to_native(), bytes);
        return text(bytes);
    }
    // The "start" of every request sent so far.
    std::vector<std::string> starts() const
    {
        std::vector<std::string> out;
        for (const Script::Sent& sent : script.sent) {
            const std::string url = text(sent.request.url);
            const size_t at = url.rfind("?start=");
            out.push_back(at == std::string::npos ? "-" : url.substr(at + 7));
        }
        return out;
    }

    Registrator::test::Engine engine;
    Script script;
    Source::Broadsoft::Settings settings;
    Answers answers;
    qor_test::incident_recorder recorder;
};

TEST_F(BroadsoftSource, TheProviderFixesTheRequestAndTheMapping)
{
    const Source::Broadsoft::Settings fixed = engine.context.getSettingsProviders()->broadsoftSettings();
    EXPECT_EQ(text(fixed.request.url), "*account[broadsoft.url]*/com.broadsoft.xsi-actions/v2.0/user/"
                                       "%account[broadsoft.username]%/directories/Enterprise");
    EXPECT_TRUE(fixed.request.valid);
    EXPECT_EQ(fixed.request.method, Softphone::WebService::Method::Get);
    EXPECT_EQ(text(fixed.request.authUsername), "*account[broadsoft.username]*");
    EXPECT_EQ(text(fixed.request.authPassword), "*account[broadsoft.password]*");
    EXPECT_TRUE(fixed.request.postData.empty() && fixed.request.customHeaders.empty());
    EXPECT_EQ(fixed.refresh, 3600);
    EXPECT_EQ(text(fixed.xPath), "enterpriseDirectory");
    EXPECT_EQ(text(fixed.nodeName), "directoryDetails");
    ASSERT_TRUE(PreferenceKeys::setKeyValue(engine.settings(), "bsftContactsRefresh", "0"));
    EXPECT_EQ(engine.context.getSettingsProviders()->broadsoftSettings().refresh, 0);

    // The factory's source is named "broadsoft" and reads that provider.
    const qor::auto_ptr<Source::Base> factory = engine.context.createContactSource("broadsoft");
    ASSERT_TRUE(factory);
    EXPECT_EQ(text(factory->name()), "broadsoft");

    // The mapping: names, the identifier, and two "tel" entries in the children's order, the first an extension.
    auto source = make();
    source->settingsChanged();
    EXPECT_EQ(source->refreshTimer().interval(), 3600);
    ASSERT_EQ(script.sent.size(), 1u);
    EXPECT_EQ(script.sent[0].maxRedirects, 0) << "every redirect comes back to the source";
    EXPECT_EQ(script.sent[0].ifModifiedSince, 0);
    script.finish(xml(page("1", "1", "1",
                           "<directoryDetails><firstName>Ann</firstName><lastName>Lee</lastName><userId>ann@x</userId>"
                           "<extension>204</extension><number>+4930204</number><department>Sales</department>"
                           "</directoryDetails>")));
    engine.run();
    qor::json::value document;
    ASSERT_TRUE(qor::bson::load_file(source->cacheFilePath(), document));
    const qor::json::array& contacts = document.get_dict().get("contacts").get_array();
    ASSERT_EQ(contacts.size(), 1);
    const qor::json::dict& ann = contacts[0].get_dict();
    EXPECT_EQ(text(ann.get("fname").get_string()), "Ann");
    EXPECT_EQ(text(ann.get("lname").get_string()), "Lee");
    EXPECT_EQ(text(ann.get("contactId").get_string()), "ann@x");
    EXPECT_EQ(text(ann.get("department").get_string()), "Sales");
    const qor::json::array& tel = ann.get("contactEntries").get_array();
    ASSERT_EQ(tel.size(), 2);
    EXPECT_EQ(text(tel[0].get_dict().get("uri").get_string()), "204");
    EXPECT_EQ(text(tel[0].get_dict().get("label").get_string()), "extension");
    EXPECT_EQ(text(tel[1].get_dict().get("uri").get_string()), "+4930204");
    EXPECT_EQ(text(tel[1].get_dict().get("type").get_string()), "tel");
    EXPECT_EQ(answers.changes, 1);
}

TEST_F(BroadsoftSource, ThePagesOfOneDownloadAreCachedTogether)
{
    auto source = made(3);
    script.sent.clear();
    ASSERT_TRUE(source->queryTotalContactCount({}, answers.count()));
    EXPECT_EQ(source->nextStartIndex(), 1);
    script.finish(xml(page("1", "50", "120", entries(0, 50))));
    EXPECT_EQ(source->state(), Source::done) << "between pages";
    EXPECT_TRUE(source->isRequestPending()) << "the next page is posted";
    engine.run();
    EXPECT_EQ(source->state(), Source::fetching);
    script.finish(xml(page("51", "50", "120", entries(50, 100))));
    engine.run();
    script.finish(xml(page("101", "20", "120", entries(100, 120))));
    engine.run();
    EXPECT_EQ(starts(), std::vector<std::string>({"1", "51", "101"}));
    for (const Script::Sent& sent : script.sent)
        EXPECT_EQ(text(sent.request.url).find(directoryUrl), 0u);
    EXPECT_EQ(source->nextStartIndex(), 121);
    EXPECT_EQ(answers.counts, (std::vector<std::pair<int32_t, int32_t>>{{Source::RequestResult::success, 120}}));
    EXPECT_EQ(cachedIds(*source).size(), 120u);
    EXPECT_FALSE(source->isRequestPending());

    // Exactly one page of 50: one request.
    script.sent.clear();
    source->onRefreshTimer();
    script.finish(xml(page("1", "50", "50", entries(0, 50))));
    engine.run();
    EXPECT_EQ(starts(), std::vector<std::string>({"1"}));
    EXPECT_EQ(cachedIds(*source).size(), 50u);
}

TEST_F(BroadsoftSource, PagingEndsWhenAPageBringsNothingOrTheIndexCannotMove)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> pages;
        size_t requests;
        size_t contacts;
    };
    const Case cases[] = {
        {"no records counted, more available", {page("1", "0", "100", entries(0, 3))}, 1, 3},
        {"no paging elements", {page(nullptr, nullptr, nullptr, entries(0, 2))}, 1, 2},
        {"negative count", {page("1", "-5", "100", entries(0, 2))}, 1, 2},
        {"not numbers", {page("1", "5x", "100", entries(0, 2))}, 1, 2},
        {"an index near 2^31", {page("2147483600", "100", "2147483647", entries(0, 2))}, 1, 2},
        {"a page without entries",
         {page("1", "2", "10", entries(0, 2)), page("3", "2", "10", entries(2, 4)), page("5", "2", "10", "")},
         3,
         4},
        {"the total grows on every page",
         {page("1", "2", "10", entries(0, 2)), page("3", "2", "20", entries(2, 4)), page("5", "2", "30", "")},
         3,
         4},
        {"the index goes back", {page("10", "2", "100", entries(0, 2)), page("3", "-9", "100", entries(2, 3))}, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.sent.clear();
        auto source = make();
        source->settingsChanged();
        for (const std::string& body : c.pages) {
            if (!script.pending)
                break;
            script.finish(xml(body));
            engine.run();
        }
        EXPECT_FALSE(script.pending);
        EXPECT_FALSE(source->isRequestPending());
        EXPECT_EQ(script.sent.size(), c.requests);
        EXPECT_EQ(cachedIds(*source).size(), c.contacts);
    }
}

TEST_F(BroadsoftSource, RedirectsStayOnTheConfiguredServer)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> redirects;
        size_t requests;
        int32_t result;
    };
    const auto to = [](const char* status, const char* location) {
        return std::pair<std::string, std::string>(status, location);
    };
    const Case cases[] = {
        {"another host", {to("307", "https://evil.example.net/steal")}, 1, Source::RequestResult::failure},
        {"plain http on the same host", {to("307", "http://xsi.example.com/x")}, 1, Source::RequestResult::failure},
        {"another port", {to("302", "https://xsi.example.com:8443/x")}, 1, Source::RequestResult::failure},
        {"the same origin", {to("307", "https://XSI.example.com:443/other")}, 2, Source::RequestResult::success},
        {"no host",
         {to("302", "/elsewhere?start=9"), to("307", "//xsi.example.com/x")},
         3,
         Source::RequestResult::success},
        {"no Location", {to("302", "")}, 1, Source::RequestResult::failure},
        {"five in a row", std::vector<std::pair<std::string, std::string>>(5, to("307", directoryUrl)), 6,
         Source::RequestResult::success},
        {"six in a row", std::vector<std::pair<std::string, std::string>>(6, to("307", directoryUrl)), 6,
         Source::RequestResult::failure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.sent.clear();
        answers.counts.clear();
        recorder.clear();
        auto source = make();
        source->settingsChanged();
        script.finish(xml(page("1", "1", "1", entries(0, 1))));
        engine.run();
        ASSERT_TRUE(source->queryTotalContactCount({}, answers.count()));
        for (const auto& [status, location] : c.redirects) {
            if (!script.pending)
                break;
            std::vector<std::pair<std::string, std::string>> headers;
            if (!location.empty())
                headers.emplace_back("Location", location);
            script.finish(answer(status, "", headers));
            engine.run();
        }
        if (script.pending) {
            script.finish(xml(page("1", "1", "1", entries(0, 1))));
            engine.run();
        }
        ASSERT_EQ(answers.counts.size(), 1u);
        EXPECT_EQ(answers.counts[0].first, c.result);
        EXPECT_EQ(script.sent.size(), c.requests + 1);
        for (const Script::Sent& sent : script.sent)
            EXPECT_EQ(sent.url.find(directoryUrl), 0u) << "every request goes to the configured server";
        EXPECT_EQ(cachedIds(*source).size(), 1u) << "the cache stays";
        const bool refusedHost =
            c.result == Source::RequestResult::failure && c.requests == 1 && c.redirects[0].second.size() > 0;
        EXPECT_EQ(log().find("redirect not followed") != std::string::npos,
                  refusedHost || std::string(c.name) == "six in a row");
    }
}

TEST_F(BroadsoftSource, FailuresAnswerTheParkedQuestionAndKeepTheCache)
{
    auto source = made(3);
    const std::string cached = fileBytes(source->cacheFilePath());

    // 401 on page 2: unauthorized, and the next download starts from the first page without page 1's records.
    ASSERT_TRUE(source->queryTotalContactCount({}, answers.count()));
    script.finish(xml(page("1", "2", "4", entries(10, 12))));
    engine.run();
    script.finish(answer("401", ""));
    engine.run();
    ASSERT_EQ(answers.counts.size(), 1u);
    EXPECT_EQ(answers.counts[0].first, Source::RequestResult::unauthorized);
    EXPECT_EQ(fileBytes(source->cacheFilePath()), cached);
    EXPECT_NE(log().find("Source::Broadsoft::onRequestDone, !response.isSuccessful\n"), std::string::npos);
    script.sent.clear();
    source->onRefreshTimer();
    script.finish(xml(page("1", "1", "1", entries(20, 21))));
    engine.run();
    EXPECT_EQ(starts(), std::vector<std::string>({"1"}));
    EXPECT_EQ(cachedIds(*source), std::vector<std::string>({"u20"}));

    // 500: a failure.
    answers.counts.clear();
    ASSERT_TRUE(source->queryTotalContactCount({}, answers.count()));
    script.finish(answer("500", "<error/>"));
    EXPECT_EQ(answers.counts.at(0).first, Source::RequestResult::failure);

    // 304 on the first page: the file stays and the parked question is answered from it.
    const std::string kept = fileBytes(source->cacheFilePath());
    answers.counts.clear();
    ASSERT_TRUE(source->queryTotalContactCount({}, answers.count()));
    EXPECT_NE(script.sent.back().ifModifiedSince, 0);
    script.finish(answer("304", ""));
    EXPECT_EQ(answers.counts, (std::vector<std::pair<int32_t, int32_t>>{{Source::RequestResult::success, 1}}));
    EXPECT_EQ(fileBytes(source->cacheFilePath()), kept);
    EXPECT_NE(log().find("Source::Broadsoft::onRequestDone, response.isNotModified\n"), std::string::npos);
}

TEST_F(BroadsoftSource, WithoutAnActiveAccountTheAgentRefuses)
{
    settings = engine.context.getSettingsProviders()->broadsoftSettings();
    auto source = make();
    source->realAgent = true;
    source->settingsChanged();
    EXPECT_EQ(source->state(), Source::failed);
    EXPECT_NE(log().find("Source::Broadsoft::fetchContacts, ERROR making request\n"), std::string::npos);
    EXPECT_FALSE(source->isRequestPending());
    EXPECT_FALSE(source->queryTotalContactCount({}, answers.count()));
}

TEST_F(BroadsoftSource, AnUnchangedDirectoryAfterASettingsChangeIsNotRewritten)
{
    auto source = made(3);
    EXPECT_EQ(answers.changes, 1);
    const std::string cached = fileBytes(source->cacheFilePath());
    ASSERT_TRUE(qor::filesystem2::file::set_last_modified_seconds(source->cacheFilePath(), 1'600'000'000));
    settings.refresh = 900;
    source->settingsChanged();
    EXPECT_EQ(script.sent.back().ifModifiedSince, 0) << "forced";
    script.finish(xml(page("1", "3", "3", entries(0, 3))));
    engine.run();
    EXPECT_EQ(answers.changes, 1);
    EXPECT_EQ(qor::filesystem2::last_modified(source->cacheFilePath()) / 1'000'000, 1'600'000'000);
    EXPECT_EQ(fileBytes(source->cacheFilePath()), cached);
    EXPECT_EQ(source->refreshTimer().interval(), 900);
    EXPECT_NE(log().find("Source::Broadsoft::onRequestDone, no change in contacts\n"), std::string::npos);
}

TEST_F(BroadsoftSource, NothingRunsBesideThePostedPage)
{
    auto source = made(1);
    // A count between page 1's answer and page 2's request waits for the last page.
    ASSERT_TRUE(source->queryTotalContactCount({}, answers.count()));
    script.finish(xml(page("1", "2", "4", entries(0, 2))));
    EXPECT_TRUE(source->isRequestPending());
    const size_t sent = script.sent.size();
    EXPECT_FALSE(source->queryTotalContactCount({}, answers.count())) << "one count at a time";
    source->onRefreshTimer();
    EXPECT_EQ(script.sent.size(), sent) << "the tick is skipped";
    engine.run();
    ASSERT_EQ(script.sent.size(), sent + 1);
    script.finish(xml(page("3", "2", "4", entries(2, 4))));
    engine.run();
    EXPECT_EQ(answers.counts, (std::vector<std::pair<int32_t, int32_t>>{{Source::RequestResult::success, 4}}));
    EXPECT_EQ(cachedIds(*source), std::vector<std::string>({"u0", "u1", "u2", "u3"}));

    // Cancelled in the gap, page 2 is never asked for; the parked question stays for the next download.
    answers.counts.clear();
    ASSERT_TRUE(source->queryTotalContactCount({}, answers.count()));
    script.finish(xml(page("1", "2", "4", entries(0, 2))));
    source->cancelRequest();
    EXPECT_FALSE(source->isRequestPending());
    const size_t cancelled = script.sent.size();
    engine.run();
    EXPECT_EQ(script.sent.size(), cancelled);
    EXPECT_TRUE(answers.counts.empty());

    // A settings change in the gap starts the download anew from the first page, alone.
    source->onRefreshTimer();
    script.finish(xml(page("1", "2", "4", entries(0, 2))));
    settings.refresh = 60;
    source->settingsChanged();
    EXPECT_EQ(starts().back(), "1");
    script.finish(xml(page("1", "2", "2", entries(5, 7))));
    engine.run();
    EXPECT_FALSE(script.pending);
    EXPECT_EQ(cachedIds(*source), std::vector<std::string>({"u5", "u6"}));
    EXPECT_EQ(answers.counts, (std::vector<std::pair<int32_t, int32_t>>{{Source::RequestResult::success, 2}}));

    // A page request that the agent refuses answers the parked question.
    answers.counts.clear();
    ASSERT_TRUE(source->queryTotalContactCount({}, answers.count()));
    script.finish(xml(page("1", "2", "4", entries(0, 2))));
    script.refuse = true;
    engine.run();
    EXPECT_EQ(answers.counts, (std::vector<std::pair<int32_t, int32_t>>{{Source::RequestResult::failure, 0}}));
    EXPECT_EQ(source->state(), Source::failed);
    EXPECT_FALSE(source->isRequestPending());
}

TEST_F(BroadsoftSource, HostilePages)
{
    // 10^5 entries in pages of 1000.
    {
        auto source = make();
        source->settingsChanged();
        for (int32_t first = 0; first < 100'000 && script.pending; first += 1000) {
            const std::string start = std::to_string(first + 1);
            script.finish(xml(page(start.c_str(), "1000", "100000", entries(first, first + 1000))));
            engine.run();
        }
        EXPECT_EQ(script.sent.size(), 100u);
        EXPECT_EQ(cachedIds(*source).size(), 100'000u);
    }
    // A page of 50 MB: its entries come through.
    {
        script.sent.clear();
        auto source = make();
        source->settingsChanged();
        std::string details = entries(0, 2) + "<directoryDetails><userId>big</userId><notes>" +
                              std::string(size_t(50) << 20, 'x') + "</notes></directoryDetails>";
        script.finish(xml(page("1", "3", "3", details)));
        engine.run();
        EXPECT_EQ(cachedIds(*source), std::vector<std::string>({"u0", "u1", "big"}));
    }
    // Elements nested beyond what the parser takes: no contacts, and the download ends.
    {
        script.sent.clear();
        auto source = make();
        source->settingsChanged();
        std::string deep;
        for (int32_t i = 0; i < 100'000; ++i)
            deep += "<a>";
        for (int32_t i = 0; i < 100'000; ++i)
            deep += "</a>";
        script.finish(xml(page("1", "1", "5", entries(0, 1) + deep)));
        engine.run();
        EXPECT_FALSE(script.pending);
        EXPECT_EQ(script.sent.size(), 1u);
        EXPECT_TRUE(cachedIds(*source).empty());
    }
}
} // namespace
