// The smart contacts of an agent: when it asks the contact-sync service, what the HEAD check and the download
// decide, and the cache file that each account keeps.
#include "Registrator_TestEngine.h"
#include "Registrator_TestFeatureAgent.h"

#include "Registrator/Registrator_AgentWithSmartContacts.h"
#include "SSO/Sso_AgentBase.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_time.h"
#include "qor_test_http_server.h"
#include "qor_test_incidents.h"
#include "qor_test_sockets.h"
#include "text/qor_bson.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using namespace std::chrono_literals;
using qor_test::script_server;
using Softphone::WebService::Response;

// The token service of a test: it hands out the next token when asked for a new one.
class SmartContactsTestSso : public Softphone::Sso::AgentBase
{
public:
    bool requestToken() override { return false; }
    void renewToken() override
    {
        // A renewal counts even when no token follows. With next left empty the current token
        // stays, so no new-token notice starts a further update and disturbs a test's request
        // counts.
        ++requests;
        if (!next.empty())
            setToken(test::ref(next), 0);
    }
    void give(const std::string& token) { setToken(test::ref(token), 0); }

    int requests = 0;
    std::string next;
};

// An agent with smart contacts and nothing else.
using SmartContactsTestAgent = FeatureAgent<AgentWithSmartContacts>;

// The text in headers goes between the status line and Content-Length, so a line passed in must
// bring its own "\r\n". The length comes from the body: answer("404 Not Found") gives
// "Content-Length: 0" and no body.
script_server::reply answer(const std::string& status, const std::string& body = "", const std::string& headers = "")
{
    return script_server::reply{"HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body};
}

// The entries are the inside of the JSON object, without its braces. An empty checksum leaves the
// header out altogether instead of sending it without a value.
script_server::reply list(const std::string& entries, const std::string& checksum)
{
    return answer("200 OK", "{\"smartContacts\": {" + entries + "}, \"other\": 1}",
                  "Content-Type: application/json\r\n" +
                      (checksum.empty() ? std::string() : "x-smart-contacts-checksum: " + checksum + "\r\n"));
}

// The answer to a HEAD check: the checksum travels in a header, so the body stays empty.
script_server::reply checked(const std::string& checksum)
{
    return answer("200 OK", "", checksum.empty() ? std::string() : "x-smart-contacts-checksum: " + checksum + "\r\n");
}

// Makes a response without a server, with the status as separate text so that a test can also pass
// one that is not a plain number. A null checksum omits the header. Its capitals differ from the
// lower-case name that list() sends, and the agent has to find both.
Response responseOf(const char* status, const std::string& body = "", const char* checksum = nullptr)
{
    qor::array<Response::Header> headers;
    headers.push_back({qor::string("Content-Type"), qor::string("application/json")});
    if (checksum)
        headers.push_back({qor::string("X-Smart-Contacts-Checksum"), qor::string(checksum)});
    return Response(qor::string("HTTP/1.1"), qor::string(status), qor::string(""), std::move(headers),
                    qor::array<unsigned char>(qor::array_const_ref<unsigned char>(
                        reinterpret_cast<const unsigned char*>(body.data()), int32_t(body.size()))));
}

// The completions as the loop runs them, with a response made here.
void completeCheck(AgentWithSmartContacts& agent, Response response)
{
    // The by-value parameter gives the handler a named object, so tests can pass a temporary
    // straight from responseOf.
    agent.onSmartContactsCheckComplete(response);
}
void completeDownload(AgentWithSmartContacts& agent, Response response)
{
    agent.onSmartContactsDownloadComplete(response);
}

struct SmartContacts : ::testing::Test
{
    SmartContacts()
    {
        // The wall clock starts at a fixed value and moves on by engine.advance, which lets tests
        // compare lastRefresh() exactly with the current time.
        engine.sip.clock.set_wall_time(1'700'000'000'000'000);
        // Ownership goes to the context with the auto_ptr below. The member sso is a plain pointer
        // for steering the token service and must not be used once the context is given another
        // agent.
        sso = new SmartContactsTestSso;
        sso->give("tok");
        engine.context.setSsoAgent(qor::auto_ptr<Softphone::Sso::AgentBase>(sso));
        // The value turns up as the device part of the request path: /devices/dev1/smart-contacts.
        engine.setPreferences({{"instSalt", "dev1"}});
    }
    // The agents go first, while the engine and the changes list still exist. Members are
    // destroyed in reverse order of declaration, so without this line changes would be gone before
    // the agents whose listeners write to it.
    ~SmartContacts() override { agents.clear(); }

    // The service over plain http, where the token never goes.
    void serveFrom(const script_server& server)
    {
        // The port is known once the server exists, so this runs inside the test. The preferences
        // set in the constructor stay in force beside it.
        engine.setPreferences({{"contactSyncHost", "http://127.0.0.1:" + std::to_string(server.port())}});
    }
    // The service over https, where requests carry the token: TLS ends in front of the server.
    void serveOverTls(qor_test::tls_front& front)
    {
        engine.sip.communicator.certificate_verifier = qor::network::communicator2::verifier_callback(
            [](const qor::network::address&, const qor::network::communicator2::certificate_chain&) { return true; });
        // The address is that of the front, not of the script server behind it, so the front has
        // to be running before an agent sends a request.
        engine.setPreferences({{"contactSyncHost", "https://127.0.0.1:" + std::to_string(front.port())}});
    }
    // The returned reference stays valid when more agents are made, because the vector holds
    // pointers to them. Calling this again with the same id makes a second agent for that account,
    // which is how tests imitate a restart.
    SmartContactsTestAgent& makeAgent(const std::string& id = "a1",
                                      const Values& values = {{"smartContactsEnabled2", "1"}})
    {
        agents.push_back(std::make_unique<SmartContactsTestAgent>(engine, engine.account(id, values)));
        SmartContactsTestAgent& made = *agents.back();
        // Adds one entry for each change notice, so changes.size() tells how often the agents
        // announced a new list.
        made.addListener(this, [this, &made] { changes.push_back(text(made.getId())); });
        return made;
    }
    // Until the server has seen the requests and the agent is idle, follow-ups included.
    void settle(const script_server& server, size_t requests)
    {
        // The count is the total since the server started, not an increase. Waiting for "at least"
        // that many keeps a surplus request from hanging the loop; the exact comparisons in the
        // tests then catch it. A failed ASSERT here leaves this helper, not the calling test.
        ASSERT_TRUE(qor::test::pump_until([&] {
            engine.run();
            bool idle = true;
            for (const auto& agent : agents)
                idle = idle && !agent->isRequestRunning();
            return server.requests().size() >= requests && idle;
        }));
        // Runs the loop a little longer, so that a request nobody expected has a chance to arrive
        // before the test counts.
        qor::message_loop::run_for(20);
        engine.run();
    }
    static std::vector<std::string> methods(const script_server& server)
    {
        // Keeps the part of the request line before the first space: "GET
        // /devices/dev1/smart-contacts HTTP/1.1" becomes "GET". The result covers the server's
        // whole life, so expected lists grow through a test.
        std::vector<std::string> out;
        for (const script_server::request& r : server.requests())
            out.push_back(r.line.substr(0, r.line.find(' ')));
        return out;
    }
    // The numbers of the list with their addresses, and the checksum.
    static std::string listOf(const Softphone::Contacts::CachedSmartContacts& cache)
    {
        std::string out;
        const qor::json::value& entries = cache.document().get("smartContacts");
        // A cache that was emptied has null here instead of a dictionary, and the result is then
        // just the checksum part, "checksum none" if that is missing too.
        if (entries.kind() == qor::json::value_kind::dict)
            for (const qor::json::dict::entry& entry : entries.get_dict())
                out += text(entry.key) + "=" + text(qor::json::writer(entry.value, "").text()) + " ";
        const qor::json::value& checksum = cache.document().get("checksum");
        return out + "checksum " +
               (checksum.kind() == qor::json::value_kind::string ? text(checksum.get_string()) : "none");
    }
    std::filesystem::path dataFolder()
    {
        return std::filesystem::path(text(Softphone::Folders::data(engine.context.getApplicationId()).to_native()));
    }

    Engine engine;
    SmartContactsTestSso* sso;
    std::vector<std::unique_ptr<SmartContactsTestAgent>> agents;
    std::vector<std::string> changes;
};

// The suite of its tests that start real programs, which ctest labels peer.
using SmartContactsPeers = SmartContacts;

TEST_F(SmartContacts, AFirstUpdateDownloadsThenTheChecksumDecides)
{
    // The replies are used in order, one per request: GET, HEAD, HEAD, GET, HEAD, GET. The first
    // list mixes usable entries with broken ones to show which of them the agent keeps.
    script_server server(
        {list("\"+1\": {\"uri\": \"sip:a@example.com\"}, \"\": {\"uri\": \"sip:nokey@example.com\"}, "
              "\"+2\": {\"uri\": \"\"}, \"+3\": {\"uri\": 5}, \"+4\": {}, \"+5\": \"sip:c@example.com\", "
              "\"+6\": {\"uri\": \"sip:b@example.com\", \"name\": \"B\"}",
              "c1"),
         checked("c1"), checked("c2"), list("\"+7\": {\"uri\": \"sip:d@example.com\"}", "c2"), checked(""),
         list("\"+8\": {\"uri\": \"sip:e@example.com\"}", "")});
    serveFrom(server);
    SmartContactsTestAgent& agent = makeAgent();
    agent.forceUpdate();
    settle(server, 1);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].line, "GET /devices/dev1/smart-contacts HTTP/1.1") << "no checksum yet";
    EXPECT_EQ(server.requests()[0].header("x-vq-auth-token"), "*****") << "over plain http the token stays home";
    // Two of the seven entries survive. Dropped are, among others, the one without a key, +3 with
    // a number as its uri, +4 with no uri and +5, which is not an object. +6 is kept but loses its
    // name, as the uri alone is stored.
    EXPECT_EQ(listOf(agent), "+1={\"uri\":\"sip:a@example.com\"} +6={\"uri\":\"sip:b@example.com\"} checksum c1");
    EXPECT_EQ(changes, std::vector<std::string>({"a1"}));
    // Reads the file while the agent is still alive, which proves that the download itself writes
    // it and not the agent's destruction.
    qor::json::value stored;
    ASSERT_TRUE(qor::bson::load_file(AgentWithSmartContacts::cacheFileOf(agent), stored));
    EXPECT_EQ(stored.get_dict().get("accountId").get_string(), qor::string("a1"));
    EXPECT_TRUE(stored.get_dict().get("smartContacts") == agent.document().get("smartContacts"));

    // Throttled: 300 s after the success nothing is asked, a second later the HEAD goes; a matching checksum
    // only moves the time.
    engine.advance(300s);
    agent.forceUpdate();
    EXPECT_FALSE(agent.isRequestRunning());
    engine.advance(1s);
    agent.forceUpdate();
    EXPECT_TRUE(agent.isRequestRunning());
    settle(server, 2);
    EXPECT_EQ(methods(server), std::vector<std::string>({"GET", "HEAD"}));
    // The matching HEAD counts as a refresh, so the next 300 s run from here and not from the
    // first download.
    EXPECT_EQ(agent.lastRefresh(), qor::time::absolute_time::now());
    // The list is unchanged, so the listeners hear nothing.
    EXPECT_EQ(changes.size(), 1u);

    // A different checksum downloads.
    engine.advance(301s);
    agent.forceUpdate();
    // Two more requests come from one update: the HEAD reports c2 against the cached c1, and the
    // GET follows by itself.
    settle(server, 4);
    EXPECT_EQ(methods(server), std::vector<std::string>({"GET", "HEAD", "HEAD", "GET"}));
    EXPECT_EQ(listOf(agent), "+7={\"uri\":\"sip:d@example.com\"} checksum c2");

    // No checksum header downloads too, and a download without one leaves none, so the next update downloads.
    agent.refreshSmartContacts();
    settle(server, 6);
    EXPECT_EQ(listOf(agent), "+8={\"uri\":\"sip:e@example.com\"} checksum none");
    // No time has passed since the last download, yet this goes out: refreshSmartContacts is not
    // held back by the throttle as forceUpdate is. Without a cached checksum there is nothing to
    // compare, so it skips the HEAD.
    agent.refreshSmartContacts();
    settle(server, 7);
    EXPECT_EQ(methods(server), std::vector<std::string>({"GET", "HEAD", "HEAD", "GET", "HEAD", "GET", "GET"}));
    // Four downloads, four notices; the HEAD checks add none. The seventh request is past the end
    // of the script and gets the last reply again, so even an identical list is announced after a
    // download.
    EXPECT_EQ(changes.size(), 4u);
}

// The provisioned host is an address, not a template: its "%" and "*" stay as written.
TEST_F(SmartContacts, TheHostIsTakenAsWritten)
{
    script_server server({list("", "c1")});
    // The host value carries a path of its own, and the service path is appended to it.
    engine.setPreferences({{"contactSyncHost", "http://127.0.0.1:" + std::to_string(server.port()) + "/sync%20v1*"}});
    SmartContactsTestAgent& agent = makeAgent();
    agent.refreshSmartContacts();
    settle(server, 1);
    ASSERT_EQ(server.requests().size(), 1u);
    // "%20" is neither decoded to a space nor encoded again to "%2520", and the "*" is not
    // replaced.
    EXPECT_EQ(server.requests()[0].line, "GET /sync%20v1*/devices/dev1/smart-contacts HTTP/1.1");
}

TEST_F(SmartContactsPeers, WhatTheStatusesOfTheCheckAndTheDownloadLeadTo)
{
    // This one reply answers whatever downloads follow. A 404 does not change the cache, so the
    // requests can be counted while the cached list stays comparable.
    script_server server({answer("404 Not Found")});
    qor_test::tls_front front(server.port());
    QOR_START_TLS_FRONT(front);
    serveOverTls(front);
    SmartContactsTestAgent& agent = makeAgent();
    // Fills the cache through the completion handler, without a request, so the server's count
    // still starts at zero.
    completeDownload(agent, responseOf("200", "{\"smartContacts\": {\"+1\": {\"uri\": \"sip:a@x\"}}}", "c1"));
    const std::string cached = "+1={\"uri\":\"sip:a@x\"} checksum c1";
    ASSERT_EQ(listOf(agent), cached);

    struct Case
    {
        const char* status;
        bool valid;
        // Whether a GET must follow the check.
        bool downloads;
        int tokenRequests;
    };
    // A 401 renews the token and still goes on to download; a 404 is the one status here that ends
    // the update. The others download without touching the token.
    const Case checks[] = {
        {"401", true, true, 1},
        {"404", true, false, 0},
        {"500", true, true, 0},
        {"200", true, true, 0},
        // Not wholly a number: 0, any other status.
        {"200 OK", true, true, 0},
    };
    for (const Case& c : checks) {
        // The server's list is never reset, so each case measures from its own starting count.
        const size_t before = server.requests().size();
        sso->requests = 0;
        // The checksum "other" differs from the cached c1, so a 200 has a reason to download.
        completeCheck(agent, responseOf(c.status, "", "other"));
        settle(server, before + (c.downloads ? 1 : 0));
        EXPECT_EQ(server.requests().size(), before + (c.downloads ? 1 : 0)) << c.status;
        EXPECT_EQ(sso->requests, c.tokenRequests) << c.status;
        EXPECT_EQ(listOf(agent), cached) << c.status << ": a 404 download leaves the cache";
    }
    // No answer at all: nothing follows.
    Response none;
    agent.onSmartContactsCheckComplete(none);
    engine.run();
    EXPECT_FALSE(agent.isRequestRunning());

    // Failed downloads leave the cache and the time; 401 asks for a new token.
    const double refreshed = agent.lastRefresh();
    // Moves the clock so that a failed download which wrongly updated the time would show as a
    // difference from refreshed.
    engine.advance(10s);
    for (const char* status : {"401", "200 OK", "503"}) {
        sso->requests = 0;
        // The empty list and c9 would both be visible in listOf if a failed download were taken.
        // "200 OK" belongs here because it is not wholly a number and so does not count as
        // success.
        completeDownload(agent, responseOf(status, "{\"smartContacts\": {}}", "c9"));
        EXPECT_EQ(listOf(agent), cached) << status;
        EXPECT_EQ(sso->requests, std::string(status) == "401" ? 1 : 0) << status;
    }
    agent.onSmartContactsDownloadComplete(none);
    EXPECT_EQ(listOf(agent), cached);
    EXPECT_EQ(agent.lastRefresh(), refreshed);
    // A refusal whose body no reader takes still renews the token.
    sso->requests = 0;
    completeDownload(agent, responseOf("401", "<html><hr></html>"));
    EXPECT_EQ(sso->requests, 1);
    EXPECT_EQ(listOf(agent), cached);

    // Over plain http the token was never sent: a refusal says nothing of it, and renews nothing.
    serveFrom(server);
    completeDownload(agent, responseOf("401", "{}"));
    completeDownload(agent, responseOf("401", "<html><hr></html>"));
    completeCheck(agent, responseOf("401", "", "other"));
    // The refused check may still start a download. Passing the current count makes this wait for
    // the agent to become idle, not for a particular request.
    settle(server, server.requests().size());
    // The 1 is left from the refusal over https above; the three refusals over plain http added
    // nothing.
    EXPECT_EQ(sso->requests, 1);
}

TEST_F(SmartContactsPeers, RequestsNeedATokenGoOneAtATimeAndANewTokenStartsAgain)
{
    qor_test::incident_recorder recorder;
    script_server::reply held = list("\"+1\": {\"uri\": \"sip:a@x\"}", "c1");
    // The server keeps this reply back until release(), so the first request is sure to be still
    // running when the token changes.
    held.await_release = true;
    script_server server({held, list("\"+2\": {\"uri\": \"sip:b@x\"}", "c2")});
    qor_test::tls_front front(server.port());
    QOR_START_TLS_FRONT(front);
    serveOverTls(front);
    sso->give("");
    SmartContactsTestAgent& agent = makeAgent();
    agent.refreshSmartContacts();
    EXPECT_EQ(recorder.count("AgentWithSmartContacts::downloadSmartContacts() - skipped, no SSO token\n"), 1);
    sso->give("tok");
    // The new token's notice runs from the loop, so the request starts here and not inside give().
    engine.run();
    ASSERT_TRUE(agent.isRequestRunning()) << "a new token updates once its notice has run";
    // A refresh during a running request is logged and dropped, not queued; the server's total of
    // two requests at the end confirms it.
    agent.refreshSmartContacts();
    EXPECT_EQ(recorder.count("AgentWithSmartContacts::downloadSmartContacts() - already pending\n"), 1);
    // The first request must have reached the server before the token changes. Otherwise it could
    // be dropped unsent, and the held reply would go to the second request.
    ASSERT_TRUE(qor::test::pump_until([&] { return server.requests().size() == 1; }));

    // A new token drops the running request and asks again at once, whatever the throttle says.
    sso->give("tok2");
    // The late answer now arrives for a request that the agent has already given up.
    server.release();
    settle(server, 2);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].header("x-vq-auth-token"), "tok2");
    EXPECT_EQ(listOf(agent), "+2={\"uri\":\"sip:b@x\"} checksum c2") << "the dropped request's answer is not taken";

    // Without a single sign-on agent nothing is asked and nothing is logged.
    agents.clear();
    // The context lets go of the test's token service here, so sso must not be used below this
    // line.
    engine.context.setSsoAgent({});
    recorder.clear();
    SmartContactsTestAgent& alone = makeAgent("a2");
    alone.refreshSmartContacts();
    EXPECT_FALSE(alone.isRequestRunning());
    // Having no sign-on agent is a different case from having one without a token: the latter was
    // logged above, this one is silent.
    EXPECT_EQ(recorder.count("AgentWithSmartContacts::downloadSmartContacts() - skipped, no SSO token\n"), 0);
    EXPECT_EQ(server.requests().size(), 2u);
}

// The account and settings notifications set flags that no refresh clears: every refresh after one runs a
// throttled update.
TEST_F(SmartContacts, AChangeNotificationMakesEveryRefreshUpdate)
{
    script_server server({list("\"+1\": {\"uri\": \"sip:a@x\"}", "c1"), checked("c1")});
    serveFrom(server);
    SmartContactsTestAgent& agent = makeAgent();
    agent.refreshSmartContacts();
    // No change has been notified yet, so this refresh asks nothing, and the one request comes
    // from the line above.
    agent.refresh();
    settle(server, 1);
    EXPECT_EQ(server.requests().size(), 1u) << "the interface's refresh only";

    // The new title is enough to count as an account change. The update it triggers falls inside
    // the 300 s, but the flag stays set for later refreshes.
    agent.updateAccount(engine.account("a1", {{"smartContactsEnabled2", "1"}, {"title", "Renamed"}}));
    EXPECT_FALSE(agent.isRequestRunning()) << "throttled";
    engine.advance(301s);
    agent.refresh();
    settle(server, 2);
    engine.advance(301s);
    // Nothing has changed since the previous refresh, yet a HEAD goes out again because the flag
    // is still set.
    agent.refresh();
    settle(server, 3);
    EXPECT_EQ(methods(server), std::vector<std::string>({"GET", "HEAD", "HEAD"}));

    // A settings change of the host marks the settings flag on an agent that saw no account change.
    SmartContactsTestAgent& other = makeAgent("a2");
    // Gives this agent a checksum and a refresh time. With 301 s passed after that, the throttle
    // cannot be what keeps the next refresh quiet; the missing flag is.
    completeDownload(other, responseOf("200", "{}", "c1"));
    engine.advance(301s);
    other.refresh();
    EXPECT_FALSE(other.isRequestRunning());
    // The added "/" makes the host a different value, while requests still reach the same server.
    engine.setPreferences({{"contactSyncHost", "http://127.0.0.1:" + std::to_string(server.port()) + "/"}});
    other.notifySettingsChanged();
    settle(server, 4);
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(SmartContacts, EachAccountKeepsItsOwnListAcrossARestart)
{
    script_server server(
        {list("\"+1\": {\"uri\": \"sip:first@x\"}", "c1"), list("\"+2\": {\"uri\": \"sip:second@x\"}", "c2")});
    serveFrom(server);
    // Settling before the second agent asks ties the replies to the accounts: the first list goes
    // to a1, the second to a2.
    makeAgent("a1").refreshSmartContacts();
    settle(server, 1);
    makeAgent("a2").refreshSmartContacts();
    settle(server, 2);
    // Stands for the restart: the new agents below send no request, so what they show can come
    // from their files alone.
    agents.clear();

    SmartContactsTestAgent& first = makeAgent("a1");
    SmartContactsTestAgent& second = makeAgent("a2");
    EXPECT_EQ(listOf(first), "+1={\"uri\":\"sip:first@x\"} checksum c1");
    EXPECT_EQ(listOf(second), "+2={\"uri\":\"sip:second@x\"} checksum c2");
    EXPECT_NE(AgentWithSmartContacts::cacheFileOf(first).to_native(),
              AgentWithSmartContacts::cacheFileOf(second).to_native());
    EXPECT_EQ(second.findSmartContact(qor::dialable_address::parse("+2")) != nullptr, true);
    EXPECT_EQ(first.findSmartContact(qor::dialable_address::parse("+2")), nullptr);

    // Another account's document in an account's file counts as empty.
    std::filesystem::copy_file(text(AgentWithSmartContacts::cacheFileOf(first).to_native()),
                               text(AgentWithSmartContacts::cacheFileOf(makeAgent("a3")).to_native()),
                               std::filesystem::copy_options::overwrite_existing);
    // The copied document still names a1 as its accountId, which does not match a3, so neither its
    // list nor its checksum is used.
    EXPECT_EQ(listOf(makeAgent("a3")), "checksum none");

    // The file all accounts once shared goes to the first account without a file of its own, once.
    const std::filesystem::path shared = dataFolder() / "sc.bson";
    // The old shared form has no accountId, unlike the files the agents write now.
    qor::json::dict legacy;
    legacy.set("smartContacts",
               qor::json::value(qor::json::dict(
                   {{qor::string("+9"),
                     qor::json::value(qor::json::dict({{qor::string("uri"), qor::json::value("sip:legacy@x")}}))}})));
    legacy.set("checksum", qor::json::value("old"));
    qor::filesystem2::path sharedPath;
    sharedPath.parse_utf8(test::ref(shared.string()));
    ASSERT_TRUE(qor::bson::save_file(sharedPath, qor::json::value(std::move(legacy))));
    // Taking the list over also removes the shared file, which is why a5 below finds nothing.
    EXPECT_EQ(listOf(makeAgent("a4")), "+9={\"uri\":\"sip:legacy@x\"} checksum old");
    EXPECT_FALSE(std::filesystem::exists(shared));
    EXPECT_EQ(listOf(makeAgent("a5")), "checksum none");
    agents.clear();
    // The shared file is gone by now, so a4 must have saved the list to its own file when it took
    // it over.
    EXPECT_EQ(listOf(makeAgent("a4")), "+9={\"uri\":\"sip:legacy@x\"} checksum old");
    EXPECT_EQ(listOf(makeAgent("a1")), "+1={\"uri\":\"sip:first@x\"} checksum c1") << "the shared file is not re-read";
}

TEST_F(SmartContacts, SwitchingTheFeatureOffEmptiesTheCache)
{
    // Fills the cache through the completion handler and checks it, so that an empty cache later
    // is known to come from the switch.
    const auto download = [](SmartContactsTestAgent& agent) {
        completeDownload(agent, responseOf("200", "{\"smartContacts\": {\"+1\": {\"uri\": \"sip:a@x\"}}}", "c1"));
        ASSERT_EQ(listOf(agent), "+1={\"uri\":\"sip:a@x\"} checksum c1");
    };
    // The file has to remain readable after the feature is switched off: its list becomes null,
    // but the file is not deleted.
    const auto storedList = [](SmartContactsTestAgent& agent) {
        qor::json::value stored;
        EXPECT_TRUE(qor::bson::load_file(AgentWithSmartContacts::cacheFileOf(agent), stored));
        return stored.get_dict().get("smartContacts").kind();
    };

    // By the account.
    SmartContactsTestAgent& agent = makeAgent();
    download(agent);
    agent.updateAccount(engine.account("a1", {{"smartContactsEnabled2", "0"}}));
    EXPECT_EQ(listOf(agent), "checksum none");
    EXPECT_EQ(storedList(agent), qor::json::value_kind::null);

    // By the preference.
    agent.updateAccount(engine.account("a1", {{"smartContactsEnabled2", "1"}}));
    // The cache is filled again after the account switched the feature back on, so that the
    // preference alone accounts for emptying it the second time.
    download(agent);
    engine.setPreferences({{"smartContactsPermitted", "0"}});
    agent.notifySettingsChanged();
    EXPECT_EQ(listOf(agent), "checksum none");
    EXPECT_EQ(storedList(agent), qor::json::value_kind::null);
    agents.clear();
    EXPECT_EQ(listOf(makeAgent()), "checksum none");
}
} // namespace
