/*
 * Drives a Registrator agent through its two ways of following a BroadSoft server and compares the
 * account with what went over the wire. For the HTTP way, a test hands documents to an in-process
 * server, builds an agent pointing at it, pumps the loop until nothing is pending, then reads the
 * stored account and the recorded requests. User changes go into the settings first and to the
 * agent second, and the writes they cause are counted. Retry tests move the engine's clock instead
 * of waiting. The last test does without the HTTP server and plays the SIP peer itself, answering
 * REGISTER and SUBSCRIBE and delivering NOTIFY requests.
 */
#include "Broadsoft_TestFeatureEvent.h"
#include "Registrator_TestEngine.h"

#include "Blf/Blf_Sources.h"
#include "Mergeable/Mergeable_Merge.h"
#include "Registrator/Registrator_Agent.h"
#include "broadsoft/Broadsoft_Dfks.h"
#include "broadsoft/Broadsoft_Xsi_Features.h"
#include "qor_test_http_server.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using qor_test::script_server;
using namespace std::chrono_literals;

// Prefix of the request paths; the server's keys are a method, a blank and this path, so a change
// here moves the served documents and the expected requests together.
const std::string user = "/com.broadsoft.xsi-actions/v2.0/user/alice";
// Starts with a blank so that it can follow an element name directly, as in "<Services" +
// xsiNamespace.
const std::string xsiNamespace = " xmlns=\"http://schema.broadsoft.com/xsi\"";

// An agent counting its dialog-info refreshes.
class BroadsoftTestAgent final : public Agent
{
public:
    using Agent::Agent;
    // Only counts, so no SUBSCRIBE for dialogs leaves the agent and a test can wait for the call.
    void subscribeForDialogEvents() override { ++dialogRefreshes; }

    int dialogRefreshes = 0;
};

// The XSI server of one user: fixed documents by "METHOD path", writes accepted, any answer overridable.
class XsiServer
{
public:
    // A second call with the same key replaces the document. The key includes the method, so a
    // document served for GET never answers a PUT.
    void serve(const std::string& key, const std::string& body)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mBodies[key] = body;
    }
    // An empty line takes the override away.
    void status(const std::string& key, const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (line.empty())
            mStatuses.erase(key);
        else
            mStatuses[key] = line;
    }
    // The requests, as "METHOD path", in order.
    std::vector<std::string> seen() const
    {
        std::vector<std::string> out;
        // Cuts the request line at its last blank, which drops the protocol version: "GET /a
        // HTTP/1.1" becomes "GET /a".
        for (const script_server::request& r : mServer.requests())
            out.push_back(r.line.substr(0, r.line.rfind(' ')));
        return out;
    }
    // Compares the whole key, so a fetch of ".../services/DoNotDisturb" does not count as one of
    // ".../services".
    int count(const std::string& key) const
    {
        int n = 0;
        for (const std::string& line : seen())
            n += line == key;
        return n;
    }
    // The loop runs to the end, so the last matching request wins. Empty when there was none,
    // which reads the same as a request without a body; check count() first where that matters.
    std::string body(const std::string& key) const
    {
        std::string out;
        for (const script_server::request& r : mServer.requests())
            if (r.line.substr(0, r.line.rfind(' ')) == key)
                out = r.body;
        return out;
    }
    std::string root() const { return "http://127.0.0.1:" + std::to_string(mServer.port()); }

private:
    // The order decides: an override beats a served document and sends no body, a GET without a
    // document is a 404, and any other method gets an empty 200. A PUT is accepted without
    // changing the documents, so a later GET still returns what serve() was given.
    script_server::reply answer(const script_server::request& r)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const std::string key = r.line.substr(0, r.line.rfind(' '));
        std::string status = "200 OK";
        std::string body;
        if (auto found = mStatuses.find(key); found != mStatuses.end())
            status = found->second;
        else if (auto document = mBodies.find(key); document != mBodies.end())
            body = document->second;
        else if (key.rfind("GET ", 0) == 0)
            status = "404 Not Found";
        // The length is taken from the body just chosen, so an error or an accepted write
        // announces 0 bytes.
        return script_server::reply{"HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\nConnection: close\r\n\r\n" + body};
    }

    mutable std::mutex mMutex;
    std::map<std::string, std::string> mBodies;
    // Holds what follows "HTTP/1.1 " in the answer, such as "503 Unavailable".
    std::map<std::string, std::string> mStatuses;
    // Declared last on purpose of order: its callback uses the mutex and both maps, so it has to
    // be built after them and destroyed before them.
    script_server mServer{[this](const script_server::request& r) { return answer(r); }};
};

// An empty list of names gives a well-formed document without services, which is a successful
// answer and not a failed fetch.
std::string services(const std::vector<std::string>& names)
{
    std::string out = "<Services" + xsiNamespace + ">";
    for (const std::string& name : names)
        out += "<service><name>" + name + "</name><uri>" + user + "/services/" + name + "</uri></service>";
    return out + "</Services>";
}

// Location i has the number 555000i and is active when i is even, so 1 gives 5550001, inactive.
// The digit is appended as it is, so counts up to 10 keep the numbers at seven digits. The
// locationUri lacks the "/com.broadsoft.xsi-actions" prefix, while the tests expect the requests
// to carry it. A count of 0 leaves the two alert flags and an empty list.
std::string locations(int count)
{
    std::string out = "<BroadWorksAnywhere" + xsiNamespace +
                      "><alertAllLocationsForClickToDialCalls>true</alertAllLocationsForClickToDialCalls>"
                      "<alertAllLocationsForGroupPagingCalls>false</alertAllLocationsForGroupPagingCalls><locations>";
    for (int i = 0; i < count; ++i)
        out += "<location><phoneNumber>555000" + std::to_string(i) + "</phoneNumber><description>d" +
               std::to_string(i) + "</description><active>" + (i % 2 ? "false" : "true") +
               "</active><locationUri>/v2.0/user/alice/services/BroadWorksAnywhere/Location/555000" +
               std::to_string(i) + "</locationUri></location>";
    return out + "</locations></BroadWorksAnywhere>";
}

// The agent keeps pointers into the engine, so each test holds it in a local, which is destroyed
// before these members.
struct BroadsoftServices : ::testing::Test
{
    // Takes the values by copy and appends the server's address and credentials, so a test names
    // only what it adds to them.
    std::unique_ptr<BroadsoftTestAgent> makeAgent(Values values = {})
    {
        values.emplace_back("broadsoft.url", xsi.root());
        values.emplace_back("broadsoft.username", "alice");
        values.emplace_back("broadsoft.password", "pw");
        return std::make_unique<BroadsoftTestAgent>(engine.context, qor::array_const_ref<char>("a1"),
                                                    &engine.controller, engine.account("a1", values), &engine.presence);
    }
    // Runs the loop while the network answers, until the agent has nothing outstanding.
    void refreshed(BroadsoftTestAgent& agent, int dialogRefreshes = -1)
    {
        // A non-zero refresh time proves that a refresh has finished, because an agent that has
        // not started yet has nothing pending either. The default of -1 leaves dialog refreshes
        // out of the condition. On a timeout the assertion leaves only this helper; the test goes
        // on with its own checks.
        ASSERT_TRUE(qor::test::pump_until([&] {
            engine.run();
            return agent.lastBroadsoftRefresh() != 0 && !agent.isBroadsoftRefreshPending() &&
                   (dialogRefreshes < 0 || agent.dialogRefreshes >= dialogRefreshes);
        }));
    }
    // Joins text and source, as in "1|broadsoft", so one comparison checks the value and who wrote
    // it; an emptied value reads "|broadsoft". Reads the settings, not the agent's own copy.
    std::string stored(const std::string& key)
    {
        const qor::xml::tree& child =
            engine.settings().findAccount("a1")->children.get(qor::array_const_ref<char>(key.c_str()));
        return text(child.text) + "|" + text(child.attributes.get("source").value);
    }
    // A user change of the stored account, applied to the agent.
    void userSets(Agent& agent, const Values& values)
    {
        // Works on a copy of the stored element. The gui source is what sets these values apart
        // from those the server delivered, which must not be sent back to it.
        qor::xml::tree element = *engine.settings().findAccount("a1");
        for (const auto& [key, value] : values)
            Softphone::Mergeable::mergeValue(element, ref(key), ref(value), Softphone::Mergeable::Source::gui(),
                                             Softphone::Mergeable::Filter::AllAllowed());
        Softphone::Account::Xml changed(element);
        // The settings are replaced before the agent is told, so stored() and the agent start from
        // the same account.
        engine.settings().addOrReplaceAccount(changed);
        ASSERT_TRUE(agent.updateAccount(Account(changed, engine.settings())));
    }

    // The services fetches made once the clock moved by the wait, run until the expected count arrived.
    int servicesFetchesAfter(BroadsoftTestAgent& agent, std::chrono::milliseconds wait, int expected)
    {
        engine.advance(wait);
        // Pumps only when another fetch is due. A timeout is not reported here; it shows as a
        // count below the expected one in the caller's comparison.
        if (expected > xsi.count("GET " + user + "/services"))
            qor::test::pump_until([&] {
                engine.run();
                return xsi.count("GET " + user + "/services") >= expected && !agent.isBroadsoftRefreshPending();
            });
        // Leaves a moment for a fetch that should not happen, so that a surplus one raises the
        // returned count.
        qor::message_loop::run_for(20);
        engine.run();
        return xsi.count("GET " + user + "/services");
    }

    Engine engine;
    XsiServer xsi;
};

// One agent runs through all the steps, and each builds on the account the one before it left: the
// first refresh, a changed service, changed locations, and last a changed busy-lamp list.
TEST_F(BroadsoftServices, AFullRefreshWritesWhatTheServerHolds)
{
    // Four assigned services; the others have to end up as "disabled" without being asked for.
    xsi.serve("GET " + user + "/services",
              services({"DoNotDisturb", "CallForwardingAlways", "BusyLampField", "BroadWorksAnywhere"}));
    xsi.serve("GET " + user + "/services/DoNotDisturb",
              "<DoNotDisturb" + xsiNamespace + "><active>true</active><ringSplash>true</ringSplash></DoNotDisturb>");
    // Carries no ringSplash element, so the 0 expected for callForwardingAlwaysRingSplash is the
    // value for a missing one.
    xsi.serve("GET " + user + "/services/CallForwardingAlways",
              "<CallForwardingAlways" + xsiNamespace +
                  "><active>false</active><forwardToPhoneNumber>100</forwardToPhoneNumber></CallForwardingAlways>");
    xsi.serve("GET " + user + "/services/BusyLampField",
              "<BusyLampField" + xsiNamespace +
                  "><listURI>sip:list@example.com</listURI><monitoredUserList><userDetails><userId>bob@example.com"
                  "</userId><extension>201</extension></userDetails></monitoredUserList></BusyLampField>");
    xsi.serve("GET " + user + "/services/BroadWorksAnywhere", locations(7));
    // Each location's own document says active, while the list above says so only for even ones;
    // the difference shows which of the two is stored.
    for (int i = 0; i < 7; ++i)
        xsi.serve("GET /com.broadsoft.xsi-actions/v2.0/user/alice/services/BroadWorksAnywhere/Location/555000" +
                      std::to_string(i),
                  "<BroadWorksAnywhereLocation" + xsiNamespace + "><phoneNumber>555000" + std::to_string(i) +
                      "</phoneNumber><active>true</active><broadworksCallControl>true</broadworksCallControl>"
                      "<useDiversionInhibitor>false</useDiversionInhibitor><answerConfirmationRequired>true"
                      "</answerConfirmationRequired><outboundAlternateNumber>+1999" +
                      std::to_string(i) + "</outboundAlternateNumber></BroadWorksAnywhereLocation>");
    // Taken before the agent exists, as the lower bound for the refresh time; both are in whole
    // seconds, so they may be equal.
    const int64_t before = qor::time::unix_seconds_now();
    auto agent = makeAgent();
    refreshed(*agent, 1);

    // The 34 service keys, in their order, the unassigned ones "disabled".
    const std::vector<std::string> expected = {
        "broadsoft.anonymousCallRejection disabled",
        "broadsoft.automaticCallback disabled",
        "broadsoft.automaticHoldRetrieve disabled",
        "broadsoft.automaticHoldRetrieveTimerSeconds 60",
        "broadsoft.bargeInExempt disabled",
        "broadsoft.callForwardingAlways 0",
        "broadsoft.callForwardingAlwaysNumber 100",
        "broadsoft.callForwardingAlwaysRingSplash 0",
        "broadsoft.callForwardingBusy disabled",
        "broadsoft.callForwardingBusyNumber ",
        "broadsoft.callForwardingNoAnswer disabled",
        "broadsoft.callForwardingNoAnswerNumber ",
        "broadsoft.callForwardingNoAnswerNumberOfRings 5",
        "broadsoft.callForwardingNotReachable disabled",
        "broadsoft.callForwardingNotReachableNumber ",
        "broadsoft.callingLineIdBlockingOverride disabled",
        "broadsoft.callingLineIdDeliveryBlocking disabled",
        "broadsoft.callingNameRetrieval disabled",
        "broadsoft.callWaiting disabled",
        "broadsoft.connectedLineIdentificationRestriction disabled",
        "broadsoft.doNotDisturb 1",
        "broadsoft.doNotDisturbRingSplash 1",
        "broadsoft.externalCallingLineIdDelivery disabled",
        "broadsoft.faxMessaging disabled",
        "broadsoft.faxMessagingNumber ",
        "broadsoft.faxMessagingExtension ",
        "broadsoft.integratedImp disabled",
        "broadsoft.internalCallingLineIdDelivery disabled",
        "broadsoft.legacyAutomaticCallback disabled",
        "broadsoft.musicOnHold disabled",
        "broadsoft.mwiDeliveryToMobileEndpoint disabled",
        "broadsoft.mwiDeliveryToMobileEndpointNumber ",
        "broadsoft.remoteOffice disabled",
        "broadsoft.remoteOfficeNumber ",
    };
    std::set<std::string> keys;
    // The key ends at the first blank. An entry such as "broadsoft.remoteOfficeNumber " ends with
    // that blank because its text is expected to be empty.
    for (const std::string& entry : expected)
        keys.insert(entry.substr(0, entry.find(' ')));
    std::vector<std::string> written;
    // Follows the order of the account's children and skips those that are not service keys, such
    // as broadsoft.url. Comparing the vectors therefore catches a missing, doubled or misplaced
    // key as well as a wrong value.
    for (const qor::xml::tree& child : engine.settings().findAccount("a1")->children) {
        if (!keys.count(text(child.name)))
            continue;
        written.push_back(text(child.name) + " " + text(child.text));
        // The "disabled" entries and the default values have to carry the server's source too, not
        // only the values that were read.
        EXPECT_EQ(text(child.attributes.get("source").value), "broadsoft") << text(child.name);
    }
    EXPECT_EQ(written, expected);
    EXPECT_EQ(xsi.count("GET " + user + "/services/CallWaiting"), 0) << "only the assigned services are read";

    // The busy-lamp list, then the dialog subscriptions.
    const qor::xml::tree& blf = engine.settings().findAccount("a1")->children.get("blf");
    // Has to stop the test on failure, since the next lines index the first entry.
    ASSERT_EQ(blf.children.size(), 1);
    EXPECT_EQ(text(blf.children[0].children.get("uri").text), "201");
    EXPECT_EQ(text(blf.children[0].children.get("sources").children.get("source").attributes.get("type").value),
              "broadsoft xsi");
    EXPECT_EQ(text(blf.attributes.get("source").value), "system");
    EXPECT_EQ(stored("blfMonitoredListUri"), "sip:list@example.com|extProv");
    EXPECT_EQ(agent->dialogRefreshes, 1);

    // Anywhere: the first five of seven locations, each with its own settings.
    EXPECT_EQ(stored("broadsoft.callthrough"), "1|broadsoft");
    EXPECT_EQ(stored("broadsoft.alertAllLocationsForClickToDialCalls"), "1|broadsoft");
    EXPECT_EQ(stored("broadsoft.alertAllLocationsForGroupPagingCalls"), "0|broadsoft");
    for (int i = 0; i < 5; ++i) {
        const std::string slot = "broadsoft.location[" + std::to_string(i) + "].";
        EXPECT_EQ(stored(slot + "phoneNumber"), "555000" + std::to_string(i) + "|broadsoft");
        // The list's flag is the one kept: location 1 is inactive in the list and active in its
        // own document, and 0 is stored.
        EXPECT_EQ(stored(slot + "active"), std::string(i % 2 ? "0" : "1") + "|broadsoft");
        EXPECT_EQ(stored(slot + "callControl"), "1|broadsoft");
        EXPECT_EQ(stored(slot + "diversionInhibitor"), "0|broadsoft");
        EXPECT_EQ(stored(slot + "outboundAlternateNumber"), "+1999" + std::to_string(i) + "|broadsoft");
    }
    int locationFetches = 0;
    for (const std::string& line : xsi.seen())
        locationFetches += line.find("/BroadWorksAnywhere/Location/") != std::string::npos;
    // The limit of five applies before the details are fetched, so locations 5 and 6 cost no
    // request.
    EXPECT_EQ(locationFetches, 5);
    EXPECT_FALSE(engine.settings().findAccount("a1")->children.find_next("broadsoft.location[5].phoneNumber", -1) >= 0);

    EXPECT_GE(agent->lastBroadsoftRefresh(), before);
    EXPECT_EQ(stored("broadsoft.lastRefresh"), std::to_string(agent->lastBroadsoftRefresh()) + "|system");
    EXPECT_EQ(text(agent->getAccount().property("broadsoft.doNotDisturb")), "1") << "the agent took the values";

    // What the user changes goes back; values from the server and "disabled" do not.
    const size_t sent = xsi.seen().size();
    // The first value differs from the server's 1 and has to be written. The second is "disabled",
    // which is no state a service can be set to, so it must not cause a request.
    userSets(*agent, {{"broadsoft.doNotDisturb", "0"}, {"broadsoft.callWaiting", "disabled"}});
    ASSERT_TRUE(qor::test::pump_until([&] {
        engine.run();
        return xsi.count("PUT " + user + "/services/DoNotDisturb") == 1 && !agent->isBroadsoftRefreshPending();
    }));
    EXPECT_NE(xsi.body("PUT " + user + "/services/DoNotDisturb").find("<active>false</active>"), std::string::npos);
    EXPECT_EQ(xsi.count("PUT " + user + "/services/CallWaiting"), 0);
    EXPECT_EQ(xsi.count("PUT " + user + "/services/BroadWorksAnywhere"), 0) << "the alert flags came from the server";
    // Exactly one request more: the write is not followed by a new fetch, and none of the values
    // the server delivered is sent along.
    EXPECT_EQ(xsi.seen().size(), sent + 1);

    // Anywhere: an emptied number removes the location, a number in an empty slot... stops at the first gap.
    userSets(*agent,
             {{"broadsoft.location[1].phoneNumber", ""}, {"broadsoft.alertAllLocationsForGroupPagingCalls", "1"}});
    // Slot 1 held 5550001, so emptying its number deletes that location, while the alert flag
    // belongs to the service as a whole and goes out as a PUT on it. Waiting for both and for
    // nothing pending lets the renewed fetch finish as well.
    ASSERT_TRUE(qor::test::pump_until([&] {
        engine.run();
        return xsi.count(
                   "DELETE /com.broadsoft.xsi-actions/v2.0/user/alice/services/BroadWorksAnywhere/Location/5550001") ==
                   1 &&
               xsi.count("PUT " + user + "/services/BroadWorksAnywhere") == 1 && !agent->isBroadsoftRefreshPending();
    }));
    EXPECT_NE(xsi.body("PUT " + user + "/services/BroadWorksAnywhere")
                  .find("<alertAllLocationsForGroupPagingCalls>true</alertAllLocationsForGroupPagingCalls>"),
              std::string::npos);
    EXPECT_GE(xsi.count("GET " + user + "/services/BroadWorksAnywhere"), 2) << "fetched again after the change";

    // The busy-lamp list: a new entry is added on the server, the server's own entry removed with it.
    qor::xml::tree element = *engine.settings().findAccount("a1");
    qor::xml::tree list(qor::stable_string::intern("blf"));
    Softphone::BlfSources::addSource("202", "quickdial", "q1", list);
    // The new list holds only 202 and is merged as a whole, which takes the entry for 201 out of
    // the account.
    Softphone::Mergeable::mergeTree(element, list, Softphone::Mergeable::Source::system(),
                                    Softphone::Mergeable::Filter::AllAllowed());
    Softphone::Account::Xml changed(element);
    engine.settings().addOrReplaceAccount(changed);
    ASSERT_TRUE(agent->updateAccount(Account(changed, engine.settings())));
    ASSERT_TRUE(qor::test::pump_until([&] {
        engine.run();
        return xsi.count("PUT " + user + "/services/BusyLampField") == 1;
    }));
    // From here on the name hides the fixture's stored(). The body carries the complete list, so
    // an entry is removed on the server by being left out.
    const std::string stored = xsi.body("PUT " + user + "/services/BusyLampField");
    EXPECT_NE(stored.find("<userId>202</userId>"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("bob@example.com"), std::string::npos) << stored;
}

// The service is assigned but has no locations, which must wipe old slots and not leave them as
// they were.
TEST_F(BroadsoftServices, WithoutLocationsTheSlotsAreCleared)
{
    xsi.serve("GET " + user + "/services", services({"BroadWorksAnywhere"}));
    xsi.serve("GET " + user + "/services/BroadWorksAnywhere", locations(0));
    // Leaves something old in two slots, a number in slot 2 and a flag in slot 0, so that clearing
    // can be told from never having written.
    auto agent = makeAgent({{"broadsoft.location[2].phoneNumber", "old"}, {"broadsoft.location[0].callControl", "1"}});
    refreshed(*agent);
    // The flag depends on there being locations and not on the service being assigned: seven gave
    // 1 in the full refresh, none gives 0.
    EXPECT_EQ(stored("broadsoft.callthrough"), "0|broadsoft");
    for (int i = 0; i < 5; ++i) {
        const std::string slot = "broadsoft.location[" + std::to_string(i) + "].";
        for (const char* name : {"locationUri", "phoneNumber", "description", "outboundAlternateNumber"})
            EXPECT_EQ(stored(slot + name), "|broadsoft") << slot << name;
        for (const char* name : {"active", "callControl", "diversionInhibitor", "answerConfirmation"})
            EXPECT_EQ(stored(slot + name), "0|broadsoft") << slot << name;
    }
    // Without the busy-lamp service neither the list is fetched nor the dialogs are refreshed.
    EXPECT_EQ(xsi.count("GET " + user + "/services/BusyLampField"), 0);
    EXPECT_EQ(agent->dialogRefreshes, 0);
}

TEST_F(BroadsoftServices, ARefreshFollowsANewerExternalProvisioning)
{
    xsi.serve("GET " + user + "/services", services({}));
    auto agent = makeAgent();
    refreshed(*agent);
    const int32_t last = agent->lastBroadsoftRefresh();
    ASSERT_EQ(xsi.count("GET " + user + "/services"), 1);
    // Pairs of a provisioning date and the total of fetches expected after it. A date equal to the
    // last refresh is not newer and leaves the total at 1; one second later brings the second
    // fetch.
    for (const std::pair<int32_t, int>& step : std::vector<std::pair<int32_t, int>>{{last, 1}, {last + 1, 2}}) {
        const int32_t date = step.first;
        const int fetches = step.second;
        userSets(*agent, {{"lastExtProvDate", std::to_string(date)}});
        agent->periodicCheck();
        // The first step has no fetch to wait for and relies on the short run below to expose one.
        if (fetches > 1) {
            ASSERT_TRUE(qor::test::pump_until([&] {
                engine.run();
                return xsi.count("GET " + user + "/services") == fetches && !agent->isBroadsoftRefreshPending();
            }));
        }
        qor::message_loop::run_for(20);
        EXPECT_EQ(xsi.count("GET " + user + "/services"), fetches) << date;
    }
}

// Runs through one agent's life with a failing server: growing delays up to the limit, then a
// refusal that stops the retries, then new credentials that start it afresh.
TEST_F(BroadsoftServices, FailedFetchesBackOffAndRefusedCredentialsWaitForNewOnes)
{
    xsi.status("GET " + user + "/services", "503 Unavailable");
    auto agent = makeAgent();
    auto fetchesAfter = [&](std::chrono::milliseconds wait, int expected) {
        return servicesFetchesAfter(*agent, wait, expected);
    };
    EXPECT_EQ(fetchesAfter(0ms, 1), 1);
    EXPECT_EQ(agent->broadsoftServicesRetryDelay(), 10000) << "the next one, after the first 5 s";
    // Each retry a moment before its time, then at it.
    int fetches = 1;
    // The delays double from 5 s to 320 s; the next would be 640 s and is held at 600 s, listed
    // twice to show that it stays there.
    for (const int32_t delay : {5000, 10000, 20000, 40000, 80000, 160000, 320000, 600000, 600000}) {
        // Moving by delay - 1 and then by 1 adds up to exactly the delay, so a retry that is early
        // or late by a millisecond fails.
        EXPECT_EQ(fetchesAfter(std::chrono::milliseconds(delay - 1), fetches), fetches) << delay;
        EXPECT_EQ(fetchesAfter(1ms, fetches + 1), fetches + 1) << delay;
        ++fetches;
    }
    EXPECT_EQ(agent->broadsoftServicesRetryDelay(), 600000) << "at most ten minutes";

    xsi.status("GET " + user + "/services", "401 Unauthorized");
    // The refusal takes effect only with the next due fetch, hence the full 600 s. After nine
    // retries in the loop this is the eleventh fetch.
    const int before = fetchesAfter(600s, fetches + 1);
    // A delay of -1 means that no retry is planned.
    EXPECT_EQ(agent->broadsoftServicesRetryDelay(), -1);
    EXPECT_EQ(fetchesAfter(3600s, before), before) << "no retry with the refused credentials";
    userSets(*agent, {{"title", "renamed"}});
    EXPECT_EQ(fetchesAfter(0ms, before), before) << "another change brings no new credentials";
    // The override has to go first, because it would win over the document served next.
    xsi.status("GET " + user + "/services", "");
    xsi.serve("GET " + user + "/services", services({}));
    userSets(*agent, {{"broadsoft.password", "new"}});
    EXPECT_EQ(fetchesAfter(0ms, before + 1), before + 1);
    // A success puts the delay back to its start, so a later failure does not begin at ten
    // minutes.
    EXPECT_EQ(agent->broadsoftServicesRetryDelay(), Agent::broadsoftFirstRetryMilliseconds);
}

// A 403 refuses the credentials as a 401 does: no retry until the user name, password or address changes.
TEST_F(BroadsoftServices, AForbiddenFetchWaitsForNewCredentials)
{
    xsi.status("GET " + user + "/services", "403 Forbidden");
    auto agent = makeAgent();
    EXPECT_EQ(servicesFetchesAfter(*agent, 0ms, 1), 1);
    EXPECT_EQ(agent->broadsoftServicesRetryDelay(), -1);
    EXPECT_EQ(servicesFetchesAfter(*agent, 3600s, 1), 1) << "no retry with the refused credentials";
    userSets(*agent, {{"title", "renamed"}});
    EXPECT_EQ(servicesFetchesAfter(*agent, 0ms, 1), 1) << "another change brings no new credentials";
    // The 403 stays in place, so the new attempt is refused as well; only the count shows that it
    // was made.
    userSets(*agent, {{"broadsoft.password", "new"}});
    EXPECT_EQ(servicesFetchesAfter(*agent, 0ms, 2), 2) << "a new password is worth a try";
}

// The DFKS client subscribes over the agent's own user agent once the account is registered; the account's wishes
// that differ from the server's first report go to the server, then the server's values land in the account and
// the user's changes go back.
TEST_F(BroadsoftServices, DoNotDisturbAndForwardingFollowTheServerAndGoBack)
{
    // Built without makeAgent(), so the account has no XSI address or credentials. The busy
    // forwarding is the wish that the server's first report will not contain.
    auto agent = std::make_unique<BroadsoftTestAgent>(
        engine.context, qor::array_const_ref<char>("a1"), &engine.controller,
        engine.account("a1", {{"dfks", "1"}, {"forwardingBusyEnabled", "1"}, {"forwardingBusyNumber", "4000"}}),
        &engine.presence);
    ASSERT_NE(agent->dfks(), nullptr);
    engine.connect();
    EXPECT_EQ(agent->dfks()->state(), Broadsoft::Dfks::State::Idle) << "not before the account is registered";
    agent->refresh();
    engine.run();
    EXPECT_EQ(agent->dfks()->state(), Broadsoft::Dfks::State::Idle) << "nor while it registers";
    EXPECT_EQ(engine.sip.lastSent("SUBSCRIBE"), nullptr);
    // Answers with a lifetime of 300 seconds; the subscription may start only after this answer
    // has been processed by the run below.
    ASSERT_TRUE(engine.sip.answer("REGISTER", "200", "OK", [](qor::xml::tree& response) {
        response["Headers"]["Expires"].text = qor::stable_string::intern("300");
    }));
    engine.run();
    ASSERT_EQ(agent->getCurrentState(), AgentState::Registered);
    const qor::xml::tree* subscribe = engine.sip.lastSent("SUBSCRIBE");
    ASSERT_NE(subscribe, nullptr) << "the registered account's client subscribes over its user agent";
    EXPECT_EQ(text(subscribe->children.get("Headers").children.get("Event").attributes.get("package").value),
              "as-feature-event");
    // Answers the latest SUBSCRIBE. It has to be called for the first one before any NOTIFY, since
    // the tag given here completes the dialog the notifications belong to.
    auto answerSubscribe = [&] {
        ASSERT_TRUE(engine.sip.answer("SUBSCRIBE", "200", "OK", [](qor::xml::tree& response) {
            Sip::Test::answeredBy(response, "peer-tag", "192.0.2.5");
            response["Headers"]["Expires"].text = qor::stable_string::intern("600");
        }));
        engine.run();
    };
    answerSubscribe();
    // The Call-ID and the agent's own tag are copied out as strings, because each NOTIFY has to
    // repeat them to be matched to this subscription.
    const qor::xml::tree& headers = engine.sip.lastSent("SUBSCRIBE")->children.get("Headers");
    const std::string callId = text(headers.children.get("Call-ID").text);
    const std::string ourTag = text(headers.children.get("From").children.get("Params").attributes.get("tag").value);
    // Raised before each NOTIFY, as requests within one dialog need increasing sequence numbers.
    int cseq = 0;
    auto notify = [&](const std::string& type, const std::string& body) {
        ASSERT_TRUE(
            engine.sip.deliverRequestText(Broadsoft::Test::featureEventNotify(++cseq, callId, ourTag, type, body)));
        engine.run();
    };
    const std::string event = "application/x-as-feature-event+xml";
    auto forwarding = [](const char* type, const char* on, const char* to) {
        return std::string("<ForwardingEvent><forwardingType>") + type + "</forwardingType><forwardStatus>" + on +
               "</forwardStatus><forwardTo>" + to + "</forwardTo></ForwardingEvent>";
    };
    auto doNotDisturb = [](const char* on) {
        return std::string("<DoNotDisturbEvent xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\">"
                           "<device>1234</device><doNotDisturbOn>") +
               on + "</doNotDisturbOn></DoNotDisturbEvent>";
    };
    // Looks up the latest SUBSCRIBE at each call, since the wishes travel in the body of a
    // refresh; a result kept from before is out of date after the next one.
    auto lastBody = [&] { return text(engine.sip.lastSent("SUBSCRIBE")->children.get("Body").text); };

    // The first report, all off but busy forwarding, which it leaves out: only the busy wish goes.
    std::string parts;
    // Each part opens with the boundary "--fe" and its own content type; the closing "--fe--" is
    // added once, when the report is sent.
    for (const std::string& part :
         {doNotDisturb("false"), forwarding("forwardImmediate", "false", ""), forwarding("forwardNoAns", "false", "")})
        parts += "--fe\r\nContent-Type: " + event + "\r\n\r\n" + part + "\r\n";
    notify("multipart/mixed;boundary=fe", parts + "--fe--\r\n");
    std::string body = lastBody();
    EXPECT_NE(body.find("<forwardingType>forwardBusy</forwardingType>"), std::string::npos) << body;
    EXPECT_NE(body.find("<activateForward>true</activateForward>"), std::string::npos) << body;
    EXPECT_NE(body.find("<forwardDN>4000</forwardDN>"), std::string::npos) << body;
    EXPECT_EQ(body.find("SetDoNotDisturb"), std::string::npos) << body;
    // The SUBSCRIBE that carried the wish needs its own answer before the client counts as
    // subscribed again.
    answerSubscribe();
    EXPECT_EQ(agent->dfks()->state(), Broadsoft::Dfks::State::Subscribed);

    notify(event, doNotDisturb("true"));
    EXPECT_TRUE(agent->getAccount().immediateDnd);
    const qor::xml::tree& dnd = agent->getAccount().element.children.get("immediateDnd");
    EXPECT_EQ(text(dnd.text), "1");
    // Values from this way are stored with the source gui, unlike those read over XSI, which carry
    // broadsoft.
    EXPECT_EQ(text(dnd.attributes.get("source").value), "gui");

    notify(event, forwarding("forwardImmediate", "true", "3000"));
    EXPECT_TRUE(agent->getAccount().forwardingEnabled);
    EXPECT_EQ(text(agent->getAccount().property("forwardingNumber")), "3000");
    // The 1 is the one the account was built with; its empty source shows that neither report has
    // touched it.
    const qor::xml::tree& busy = agent->getAccount().element.children.get("forwardingBusyEnabled");
    EXPECT_EQ(text(busy.text), "1");
    EXPECT_EQ(text(busy.attributes.get("source").value), "") << "a kind the server did not report stays unwritten";

    // The user turns do-not-disturb off: the server is asked to follow.
    qor::xml::tree element = agent->getAccount().element;
    Softphone::Mergeable::mergeValue(element, "immediateDnd", "0", Softphone::Mergeable::Source::gui(),
                                     Softphone::Mergeable::Filter::AllAllowed());
    // Starts from the agent's account, which holds the notified values, and leaves the settings as
    // they are.
    ASSERT_TRUE(agent->updateAccount(Account(Softphone::Account::Xml(element), engine.settings())));
    engine.run();
    body = lastBody();
    EXPECT_NE(body.find("SetDoNotDisturb"), std::string::npos) << body;
    EXPECT_NE(body.find("<doNotDisturbOn>false</doNotDisturbOn>"), std::string::npos) << body;
    // The first subscription, the busy wish and this change make three. The two notifications in
    // between caused none, so values from the server are not sent back to it.
    EXPECT_EQ(engine.sip.sentWith("SUBSCRIBE").size(), 3u) << "one subscription over every refresh";
    // The agent ends before the last run, so whatever its end has queued is handled while the
    // engine still exists.
    agent.reset();
    engine.run();
}
} // namespace
