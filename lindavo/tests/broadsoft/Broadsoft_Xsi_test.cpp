/*
 * Tests the XSI layer against a scripted HTTP server on the loopback address, from the shared
 * request queue up to the service list, the event parser, the on/off services and the Anywhere
 * locations. Fixture holds one Shared, and perform() queues an Action there and records its
 * completion as text. The managers are built on the same Shared, so their requests pass through
 * the same queue. Completions arrive while the message loop is pumped, and a caller has to keep
 * the returned handle, since dropping it silences the completion. Tests that rely on scripted
 * replies meeting particular requests use one connection or wait between requests.
 */
#include "broadsoft/Broadsoft_Xsi_Anywhere.h"
#include "broadsoft/Broadsoft_Xsi_OnOffServices.h"
#include "broadsoft/Broadsoft_Xsi_Shared.h"
#include "broadsoft/Broadsoft_Xsi_UserServices.h"

#include "qor_test_dispatcher.h"
#include "qor_test_http_server.h"
#include "qor_test_incidents.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Broadsoft::Xsi;
using Hidden::Action;
using Hidden::Shared;
using qor_test::script_server;
using reply = script_server::reply;
using view = qor::array_const_ref<char>;

std::string text(view value)
{
    return std::string(value.data(), size_t(value.size()));
}

view of(const std::string& s)
{
    // The view borrows the characters, so it is valid only as long as s. For a temporary argument
    // that is the end of the full expression.
    return view(s.data(), int32_t(s.size()));
}

reply answer(const std::string& status, const std::string& body = "")
{
    return reply{"HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body};
}

// One XSI connection to the scripted server, its completions recorded.
struct Fixture
{
    explicit Fixture(const script_server& server, const char* rootPath = "", const char* userAgent = "",
                     int32_t maxConnections = 5)
    {
        settings.maxConnections = maxConnections;
        // rootPath is appended as given, so a test can pass a root that ends in a slash and see
        // how the paths are joined.
        settings.rootUrl = of("http://127.0.0.1:" + std::to_string(server.port()) + rootPath);
        settings.userName = "alice@example.com";
        settings.password = "secret";
        settings.userAgent = userAgent;
        shared = Shared::create(communicator, settings, "Test");
    }

    qor::handle2 perform(const char* method, const std::string& path, const std::string& body = "")
    {
        qor::auto_ptr<Action> action(new Action);
        action->method = method;
        action->path = of(path);
        action->setBody(of(body));
        // The completion records into results through this. Whether it runs at all depends on the
        // returned handle, which the caller must hold until the result is in.
        return shared->performAction(std::move(action), Shared::Completion([this](qor::auto_ptr<Action> done) {
                                         // An empty status code means that no HTTP response came,
                                         // and "-" marks that case. A response without a body
                                         // still leaves its code and a space, as in "401 ".
                                         done->statusCode.empty() ? results.push_back("-")
                                                                  : results.push_back(text(done->statusCode) + " " +
                                                                                      text(done->responseText()));
                                     }));
    }

    // The communicator takes the dispatcher and the Shared takes the communicator, so they are
    // declared in this order and released in reverse.
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2 communicator{{}, dispatcher};
    Settings settings;
    Shared::Reference shared;
    std::vector<std::string> results;
};

TEST(BroadsoftXsiShared, RunsActionsInOrderAndJoinsThePathAsItStands)
{
    script_server server({answer("200 OK", "one"), answer("404 Not Found", "two")});
    Fixture f(server, "/root/", "Softphone/1.0");
    // The second action does not wait for the first, as five connections are allowed. That is why
    // two clients exist at the end.
    qor::handle2 first = f.perform("GET", "/first");
    qor::handle2 second = f.perform("PUT", "/second", "<x/>");
    ASSERT_TRUE(qor::test::pump_until([&] { return f.results.size() == 2; }));
    EXPECT_EQ(f.results, (std::vector<std::string>{"200 one", "404 two"}));
    const std::vector<script_server::request> seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    // The root ends in a slash and the path begins with one. Both stay, which gives the double
    // slash; the join neither trims nor adds.
    EXPECT_EQ(seen[0].line, "GET /root//first HTTP/1.1");
    EXPECT_EQ(seen[1].line, "PUT /root//second HTTP/1.1");
    EXPECT_EQ(seen[1].body, "<x/>");
    // The names are counted without regard to case, so a second User-Agent added by another layer
    // would show even if its spelling differed. Looking up the value alone would not reveal it.
    int agents = 0;
    for (const auto& [name, value] : seen[0].headers)
        if (strcasecmp(name.c_str(), "User-Agent") == 0)
            ++agents;
    EXPECT_EQ(agents, 1);
    EXPECT_EQ(seen[0].header("User-Agent"), "Softphone/1.0");
    EXPECT_EQ(f.shared->clientCount(), 2);

    script_server plain({answer("200 OK")});
    Fixture g(plain);
    qor::handle2 only = g.perform("GET", "/x");
    ASSERT_TRUE(qor::test::pump_until([&] { return g.results.size() == 1; }));
    EXPECT_EQ(plain.requests().at(0).header("User-Agent"), "<none>");
}

TEST(BroadsoftXsiShared, RunsAtMostMaxConnectionsAtOnceAndReusesTheFreedClient)
{
    reply held = answer("200 OK", "held");
    // The server holds its answers until release() is called, so the exchanges stay open and the
    // limit can be observed. In concurrent mode the one scripted reply serves all six requests.
    held.await_release = true;
    script_server server({held}, script_server::concurrent);
    Fixture f(server);
    std::vector<qor::handle2> handles;
    for (int i = 0; i < 6; ++i)
        handles.push_back(f.perform("GET", "/action" + std::to_string(i)));
    ASSERT_TRUE(qor::test::pump_until([&] { return server.requests().size() == 5; }));
    // Nothing signals that a request was held back, so the loop runs on for a moment to give a
    // sixth request the chance to appear.
    qor::message_loop::run_for(50);
    EXPECT_EQ(server.requests().size(), 5u);
    EXPECT_EQ(f.shared->clientCount(), 5);
    EXPECT_EQ(server.connections(), 5);

    // The sixth goes out once one of the five has completed, on the client that one freed.
    server.release();
    ASSERT_TRUE(qor::test::pump_until([&] { return server.requests().size() == 6; }));
    EXPECT_EQ(f.results.size(), 1u);
    EXPECT_EQ(f.shared->clientCount(), 5);
    EXPECT_EQ(server.requests()[5].line, "GET /action5 HTTP/1.1");
    // Four of the first five are still held, and the sixth makes five.
    server.release(5);
    ASSERT_TRUE(qor::test::pump_until([&] { return f.results.size() == 6; }));
}

TEST(BroadsoftXsiShared, TheClientAnswersChallengesWithTheAccountsCredentials)
{
    // The client handles the 401 itself and sends the request again with credentials. The caller
    // hears one completion, with the final 200.
    script_server server({reply{"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"xsi\", "
                                "nonce=\"abc\", qop=\"auth\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
                          answer("200 OK", "in")});
    Fixture f(server);
    qor::handle2 h = f.perform("GET", "/guarded");
    ASSERT_TRUE(qor::test::pump_until([&] { return f.results.size() == 1; }));
    EXPECT_EQ(f.results, std::vector<std::string>{"200 in"});
    const std::vector<script_server::request> seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("Authorization"), "<none>");
    // rfind with position 0 matches only at the start, so this tests for the prefix.
    EXPECT_EQ(seen[1].header("Authorization").rfind("Digest ", 0), 0u);
    EXPECT_NE(seen[1].header("Authorization").find("username=\"alice@example.com\""), std::string::npos);

    // Basic goes only over https: a Basic challenge over http stays unanswered.
    script_server basic({reply{"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"xsi\"\r\n"
                               "Content-Length: 0\r\nConnection: close\r\n\r\n"}});
    Fixture g(basic);
    qor::handle2 b = g.perform("GET", "/guarded");
    ASSERT_TRUE(qor::test::pump_until([&] { return g.results.size() == 1; }));
    EXPECT_EQ(g.results, std::vector<std::string>{"401 "});
    EXPECT_EQ(basic.requests().size(), 1u);
}

TEST(BroadsoftXsiShared, DroppedHandlesSendNothingAndHearNothing)
{
    script_server server({answer("200 OK", "late")});
    Fixture f(server, "", "", 1);
    // The returned handle is a temporary that ends with this statement, before the loop has run.
    // The action is gone before it starts, so there is neither a request nor a client.
    f.perform("GET", "/dropped");
    qor::test::run_ready();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(f.shared->clientCount(), 0);

    // Dropped in flight: the exchange ends on the wire and is logged as canceled, the client serves the next
    // action, and only that one is heard.
    qor_test::incident_recorder recorder;
    qor::handle2 inFlight = f.perform("GET", "/in-flight");
    // Only once the server has the request is the exchange really in flight. Dropping the handle
    // earlier would repeat the case above.
    ASSERT_TRUE(qor::test::pump_until([&] { return server.requests().size() == 1; }));
    inFlight.reset();
    // With one connection allowed, this action has to use the client that the dropped one still
    // occupies. It can go out only after that exchange has ended.
    qor::handle2 next = f.perform("GET", "/next");
    ASSERT_TRUE(qor::test::pump_until([&] { return f.results.size() == 1; }));
    EXPECT_EQ(f.results, std::vector<std::string>{"200 late"});
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(f.shared->clientCount(), 1);
    std::vector<std::string> statuses;
    for (const qor_test::logged_entry& e : recorder.entries())
        if (e.correlation_id == "Broadsoft::Xsi::Hidden::Shared::actionDone")
            statuses.push_back(e.attribute("Request Status"));
    // The dropped action still passes through actionDone, so its client is given back; what is
    // left out is the call to the caller.
    EXPECT_EQ(statuses, (std::vector<std::string>{"Canceled", "Active"}));
}

TEST(BroadsoftXsiShared, FailuresGiveAnEmptyResponse)
{
    // The first exchange ends without a response, and the second reply serves the action that
    // follows.
    script_server server({reply{"", false, true, true}, answer("200 OK", "again")});
    Fixture f(server);
    qor::handle2 failed = f.perform("GET", "/a");
    // The failure must be complete before the next action starts. With five connections allowed,
    // an action started earlier would get a client of its own and the count below would be 2.
    ASSERT_TRUE(qor::test::pump_until([&] { return f.results.size() == 1; }));
    qor::handle2 next = f.perform("GET", "/b");
    ASSERT_TRUE(qor::test::pump_until([&] { return f.results.size() == 2; }));
    EXPECT_EQ(f.results, (std::vector<std::string>{"-", "200 again"}));
    // The failed client was reconfigured and served the next action: no second client.
    EXPECT_EQ(f.shared->clientCount(), 1);

    // A URL the client cannot take completes at once, empty.
    Settings bad = f.settings;
    bad.rootUrl = "no url";
    Fixture g(server);
    // Replaces the Shared that the constructor made from the working settings.
    g.shared = Shared::create(g.communicator, bad, "Test");
    qor::handle2 refused = g.perform("GET", "/x");
    ASSERT_TRUE(qor::test::pump_until([&] { return g.results.size() == 1; }));
    EXPECT_EQ(g.results, std::vector<std::string>{"-"});
}

TEST(BroadsoftXsiShared, StoppingEndsAfterTheLastCompletionAndZeroConnectionsStartNothing)
{
    script_server server({answer("200 OK", "done")});
    Fixture f(server);
    bool stopped = false;
    // The notifier is set before stop(), so the end cannot pass unnoticed.
    f.shared->mStoppedNotifier.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&] { stopped = true; })));
    qor::handle2 running = f.perform("GET", "/a");
    // The request has to be on the wire, so that stop() meets a running action and must wait for
    // it.
    ASSERT_TRUE(qor::test::pump_until([&] { return server.requests().size() == 1; }));
    f.shared->stop();
    EXPECT_EQ(f.shared->state(), Shared::State::Stopping);
    // New actions complete at once, without a request.
    qor::handle2 late = f.perform("GET", "/b");
    ASSERT_TRUE(qor::test::pump_until([&] { return stopped; }));
    EXPECT_EQ(f.shared->state(), Shared::State::Stopped);
    // The running action finishes with its answer and the late one with an empty response. Both
    // are heard, although the server saw one request.
    EXPECT_EQ(f.results.size(), 2u);
    EXPECT_EQ(server.requests().size(), 1u);

    Fixture g(server);
    Settings none = g.settings;
    // With no connection allowed the action waits in the queue. It is not refused, so no
    // completion comes, not even an empty one.
    none.maxConnections = 0;
    g.shared = Shared::create(g.communicator, none, "Test");
    qor::handle2 never = g.perform("GET", "/c");
    qor::message_loop::run_for(100);
    EXPECT_TRUE(g.results.empty());
    EXPECT_EQ(g.shared->clientCount(), 0);
}

TEST(BroadsoftXsiShared, UserNamesBecomeOnePathSegment)
{
    // The characters @, + and : may stand in a path segment and are kept. A raw slash, question
    // mark or hash would end the segment, and a raw percent sign would read as the start of an
    // escape, so "a b%" becomes "a%20b%25".
    for (const auto& [name, segment] : {std::pair<const char*, const char*>{"alice@example.com", "alice@example.com"},
                                        {"+1555:0100", "+1555:0100"},
                                        {"a/b?c#d", "a%2Fb%3Fc%23d"},
                                        {"a b%", "a%20b%25"}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(text(pathSegment(name)), segment);
    }
}

TEST(BroadsoftXsiUserServices, ReadsTheAssignedServicesInNameOrder)
{
    const std::string base = "/com.broadsoft.xsi-actions/v2.0/user/alice@example.com/services";
    // The entries cover one rule each. DONOTDISTURB is recognised whatever its case. The two Call
    // Forwarding Always names differ only in case, so the first stays and the one with /Other is
    // dropped. SomethingNew stays in the list but is no known service. The entry without a uri is
    // left out.
    const std::string document = "<Services xmlns=\"http://schema.broadsoft.com/xsi\">"
                                 "<service><name>Do Not Disturb</name><uri>" +
                                 base +
                                 "/DONOTDISTURB</uri></service>"
                                 "<service><name>call forwarding always</name><uri>" +
                                 base +
                                 "/CallForwardingAlways</uri></service>"
                                 "<service><name>Call Forwarding Always</name><uri>" +
                                 base +
                                 "/Other</uri></service>"
                                 "<service><name>Unknown</name><uri>" +
                                 base +
                                 "/SomethingNew</uri></service>"
                                 "<service><name>Monitoring</name><uri>" +
                                 base +
                                 "/CallCenterMonitoring</uri></service>"
                                 "<service><name>No uri</name></service></Services>";
    script_server server({answer("200 OK", document)});
    Fixture f(server);
    UserServices services(f.shared);
    int changes = 0;
    // A std::function held by reference lets the callback arm itself again, so changes after the
    // first are counted too.
    std::function<void()> arm = [&] {
        services.mStateChanged.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&] {
                                                             ++changes;
                                                             arm();
                                                         })));
    };
    arm();
    services.refresh();
    EXPECT_EQ(services.state(), UserServices::State::Loading);
    // A refresh during Loading does nothing: one request is sent and two changes are counted, to
    // Loading and to Loaded.
    services.refresh();
    ASSERT_TRUE(qor::test::pump_until([&] { return services.state() == UserServices::State::Loaded; }));
    // The state can be Loaded before its notification has been delivered, so the loop runs once
    // more before the count is checked.
    qor::test::run_ready();
    EXPECT_EQ(changes, 2);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].line, "GET " + base + " HTTP/1.1");

    std::vector<std::string> names;
    for (const UserServices::Service& s : services.services())
        names.push_back(text(s.name));
    // Sorting ignores case, so the lower-case "call" still comes before "Do".
    EXPECT_EQ(names, (std::vector<std::string>{"call forwarding always", "Do Not Disturb", "Monitoring", "Unknown"}));
    const qor::array<KnownUserService> known = UserServices::knownServices(services.services());
    ASSERT_EQ(known.size(), 3);
    // Known services come from the last part of the uri, not from the name, and are ordered by
    // value: call center monitoring 14, forwarding 15, do-not-disturb 39. The name order above
    // would put monitoring last.
    EXPECT_EQ(int(known[0]), 14);
    EXPECT_EQ(int(known[1]), 15);
    EXPECT_EQ(int(known[2]), 39);

    // A failed answer is final.
    script_server refusing({answer("500 Error")});
    Fixture g(refusing);
    UserServices failing(g.shared);
    failing.refresh();
    ASSERT_TRUE(qor::test::pump_until([&] { return failing.state() == UserServices::State::Failed; }));
    // A refresh after a failure does not start again, so the state is still Failed directly after
    // the call.
    failing.refresh();
    EXPECT_EQ(failing.state(), UserServices::State::Failed);
}

TEST(BroadsoftXsiUserServices, KnownServicesHaveTheirPaths)
{
    struct Row
    {
        int value;
        const char* path;
    };
    // 0, 72 and -1 have no service of their own and fall back to the Unspecified path. The
    // spelling of the others is part of the request: BroadWorksAnywhere and BroadworksMobility
    // differ in the capital W. The values do not follow the alphabet everywhere either, as
    // HotelingHost 46 precedes HotelingGuest 47.
    for (const Row& row :
         {Row{0, "/services/Unspecified"}, Row{72, "/services/Unspecified"}, Row{-1, "/services/Unspecified"},
          Row{4, "/services/AnonymousCallRejection"}, Row{8, "/services/BargeInExempt"},
          Row{9, "/services/BroadWorksAnywhere"}, Row{10, "/services/BroadworksMobility"},
          Row{11, "/services/BusyLampField"}, Row{15, "/services/CallForwardingAlways"},
          Row{39, "/services/DoNotDisturb"}, Row{46, "/services/HotelingHost"}, Row{47, "/services/HotelingGuest"},
          Row{61, "/services/RemoteOffice"}, Row{71, "/services/VoicePortal"}}) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(text(UserServices::path(KnownUserService(row.value))), row.path);
    }
}

TEST(BroadsoftXsiEventChannel, CutsTheBodyIntoOneTreePerTopLevelElement)
{
    const std::string body = "<a x=\"1\">hi<b>there</b> </a>";
    // The same body goes in whole and then byte by byte. Names, attributes and text are cut at
    // every position in the second run, so the parser must keep its state between calls.
    for (size_t chunk : {body.size(), size_t(1)}) {
        SCOPED_TRACE(chunk);
        script_server server({answer("200 OK")});
        Fixture f(server);
        Hidden::EventChannel::BodyParser& parser = f.shared->eventChannel().parser();
        for (size_t at = 0; at < body.size(); at += chunk)
            ASSERT_TRUE(parser.feed(of(body.substr(at, chunk))));
        ASSERT_EQ(parser.eventCount(), 1);
        qor::auto_ptr<qor::xml::tree> event = parser.takeEvent();
        EXPECT_EQ(text(event->name), "a");
        EXPECT_EQ(text(event->attributes.get("x").value), "1");
        // The space between the closing b and the closing a does not end up in the text, which
        // stays "hi".
        EXPECT_EQ(text(event->text), "hi");
        ASSERT_EQ(event->children.size(), 1);
        EXPECT_EQ(text(event->children[0].name), "b");
        EXPECT_EQ(text(event->children[0].text), "there");
    }

    script_server server({answer("200 OK")});
    Fixture f(server);
    Hidden::EventChannel::BodyParser& parser = f.shared->eventChannel().parser();
    EXPECT_EQ(f.shared->eventChannel().state(), 0);
    // Line breaks and spaces between top-level elements create no events, so the result is 2.
    // Events are taken out in the order they arrived, and an empty pointer says that none is left.
    ASSERT_TRUE(parser.feed("<one/>\r\n  <two/>\n"));
    ASSERT_EQ(parser.eventCount(), 2);
    EXPECT_EQ(text(parser.takeEvent()->name), "one");
    EXPECT_EQ(text(parser.takeEvent()->name), "two");
    EXPECT_FALSE(parser.takeEvent());
    // The body must not close an element that it did not open.
    EXPECT_FALSE(parser.feed("</StreamRoot>"));

    // The parser before has already reported an error, so this case gets a new one.
    Fixture g(server);
    EXPECT_FALSE(g.shared->eventChannel().parser().feed("<a></b>"));
}
using OnOff = OnOffServicesManager;

// Loads the manager with one connection, so that the answers meet the requests in order.
void loadAll(OnOff& manager)
{
    manager.load();
    ASSERT_TRUE(qor::test::pump_until([&] { return manager.state() == OnOff::State::Ready; }));
}

TEST(BroadsoftXsiOnOffServices, LoadsTheAdmittedServicesAndReadsTheirAnswers)
{
    script_server server({answer("200 OK", "<CallForwardingAlways xmlns=\"http://schema.broadsoft.com/xsi\"><active>"
                                           "false</active><forwardToPhoneNumber>100</forwardToPhoneNumber>"
                                           "<ringSplash>TRUE</ringSplash></CallForwardingAlways>"),
                          answer("400 Bad", "<ErrorInfo><errorCode>4410</errorCode></ErrorInfo>")});
    Fixture f(server, "", "", 1);
    OnOff manager(f.shared);
    // The filter names do-not-disturb first, but the requests follow the table, row 4 before row
    // 13. The scripted replies are in table order for that reason.
    manager.setServiceFilter(
        qor::array<KnownUserService>{KnownUserService::DoNotDisturb, KnownUserService::CallForwardingAlways});
    loadAll(manager);
    const std::vector<script_server::request> seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].line,
              "GET /com.broadsoft.xsi-actions/v2.0/user/alice@example.com/services/CallForwardingAlways HTTP/1.1");
    EXPECT_EQ(seen[1].line,
              "GET /com.broadsoft.xsi-actions/v2.0/user/alice@example.com/services/DoNotDisturb HTTP/1.1");
    EXPECT_EQ(manager.data().status[4], OnOff::Off);
    EXPECT_EQ(text(manager.data().alwaysForwardTo), "100");
    // "TRUE" counts as true here, so these documents are read without regard to case.
    EXPECT_TRUE(manager.data().alwaysRingSplash);
    // Error code 4410 has a status of its own. The table in the next test shows 4411 ending as
    // plain Error.
    EXPECT_EQ(manager.data().status[13], OnOff::ErrorCode4410);
    // Of the 22 rows only 4 and 13 passed the filter. The others must say NotRead, which is
    // different from Off.
    for (int row : {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 19, 20, 21})
        EXPECT_EQ(manager.data().status[row], OnOff::NotRead) << row;
    EXPECT_EQ(manager.previousState(), OnOff::State::Loading);

    // A filter set while loading is ignored.
    manager.load();
    manager.setServiceFilter(qor::array<KnownUserService>{KnownUserService::RemoteOffice});
    ASSERT_TRUE(qor::test::pump_until([&] { return manager.state() == OnOff::State::Ready; }));
    // Two requests from each load make four. Had the new filter been taken, the second load would
    // have asked for one service only and the count would be 3.
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST(BroadsoftXsiOnOffServices, AnswersMapToStatuses)
{
    struct Row
    {
        const char* filter;
        int row;
        const char* body;
        uint8_t status;
    };
    // The root element decides whether an answer is accepted: row 16 expects IntegratedIMPService,
    // although the service is called IntegratedIMP. An active value other than true or false, an
    // unexpected error code and text that is no XML all give Error, even with status 200.
    const Row rows[] = {
        {"CallForwardingNoAnswer", 6,
         "<CallForwardingNoAnswer><active>TRUE</active><forwardToPhoneNumber/><numberOfRings>3</numberOfRings>"
         "</CallForwardingNoAnswer>",
         OnOff::On},
        {"CallForwardingNoAnswer", 6,
         "<CallForwardingNoAnswer><active>false</active><numberOfRings>3x</numberOfRings></CallForwardingNoAnswer>",
         OnOff::Off},
        {"IntegratedIMP", 16, "<IntegratedIMPService><active>true</active></IntegratedIMPService>", OnOff::On},
        {"IntegratedIMP", 16, "<IntegratedIMP><active>true</active></IntegratedIMP>", OnOff::Error},
        {"CallWaiting", 11, "<CallWaiting><active>maybe</active></CallWaiting>", OnOff::Error},
        {"CallWaiting", 11, "<ErrorInfo><errorCode>4411</errorCode></ErrorInfo>", OnOff::Error},
        {"CallWaiting", 11, "not xml", OnOff::Error},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        script_server server({answer("200 OK", row.body)});
        Fixture f(server, "", "", 1);
        OnOff manager(f.shared);
        // The row number picks the service from the manager's table, so the row that is loaded and
        // the row that is checked cannot drift apart.
        const KnownUserService service = OnOff::services[row.row].service;
        manager.setServiceFilter(qor::array<KnownUserService>{service});
        loadAll(manager);
        EXPECT_EQ(manager.data().status[row.row], row.status);
        // Row 6 is the one with a ring count. "3" is taken, while "3x" is no number and leaves the
        // count at 5 without turning the status into an error.
        if (row.row == 6) {
            EXPECT_TRUE(manager.data().noAnswerForwardTo.empty());
            EXPECT_EQ(manager.data().noAnswerNumberOfRings, row.status == OnOff::On ? 3 : 5);
        }
    }
}

TEST(BroadsoftXsiOnOffServices, SavesOnlyWhatDiffers)
{
    // The replies serve two loads, two writes and, last, a write that is refused.
    script_server server({answer("200 OK", "<CallForwardingAlways><active>true</active><forwardToPhoneNumber>100"
                                           "</forwardToPhoneNumber></CallForwardingAlways>"),
                          answer("200 OK", "<CallForwardingBusy><active>true</active></CallForwardingBusy>"),
                          answer("204 No Content"), answer("204 No Content"), answer("403 Forbidden")});
    Fixture f(server, "", "", 1);
    OnOff manager(f.shared);
    manager.setServiceFilter(
        qor::array<KnownUserService>{KnownUserService::CallForwardingAlways, KnownUserService::CallForwardingBusy});
    loadAll(manager);
    OnOff::Data wanted = manager.data();
    wanted.alwaysForwardTo = "200";
    wanted.status[5] = OnOff::Off;
    // Rows the filter keeps out, and wanted values that are not a switch, are not written.
    wanted.status[13] = OnOff::On;
    wanted.status[0] = OnOff::Error;
    manager.save(wanted);
    EXPECT_EQ(manager.state(), OnOff::State::Saving);
    // save() takes over the wanted data at once, before any write has been answered. A refusal
    // shows afterwards in the status of its row.
    EXPECT_EQ(text(manager.data().alwaysForwardTo), "200");
    ASSERT_TRUE(qor::test::pump_until([&] { return manager.state() == OnOff::State::Ready; }));
    const std::vector<script_server::request> seen = server.requests();
    // Two loads and two writes make four. Rows 0 and 13 were changed as well but sent nothing.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].line,
              "PUT /com.broadsoft.xsi-actions/v2.0/user/alice@example.com/services/CallForwardingAlways HTTP/1.1");
    // A new number alone is enough to write the row, and the write holds every field. The answer
    // had no ringSplash, so it goes out as false.
    EXPECT_EQ(seen[2].body, "<CallForwardingAlways xmlns=\"http://schema.broadsoft.com/xsi\">\n"
                            "  <active>true</active>\n  <forwardToPhoneNumber>200</forwardToPhoneNumber>\n"
                            "  <ringSplash>false</ringSplash>\n</CallForwardingAlways>\n");
    // An empty number is written as a nil element and not as empty text.
    EXPECT_EQ(seen[3].body, "<CallForwardingBusy xmlns=\"http://schema.broadsoft.com/xsi\">\n"
                            "  <active>false</active>\n  <forwardToPhoneNumber\n"
                            "    xmlns:xs=\"http://www.w3.org/2001/XMLSchema-instance\"\n    xs:nil=\"true\"/>\n"
                            "</CallForwardingBusy>\n");
    EXPECT_EQ(manager.data().status[4], OnOff::On);
    EXPECT_EQ(manager.data().status[5], OnOff::Off);

    // Nothing differs: Ready at once; a refused write marks the row.
    manager.save(manager.data());
    // With nothing to write the state is Ready when save() returns, so no pumping is needed.
    EXPECT_EQ(manager.state(), OnOff::State::Ready);
    wanted = manager.data();
    wanted.status[4] = OnOff::Off;
    manager.save(wanted);
    ASSERT_TRUE(qor::test::pump_until([&] { return manager.state() == OnOff::State::Ready; }));
    EXPECT_EQ(manager.data().status[4], OnOff::Error);
}
TEST(BroadsoftXsiAnywhere, ReadsTheServiceAndItsLocations)
{
    // "TRUE" reads as true, but "1" does not. The second location has no phone number and is left
    // out, so locations[1] is the third one in the document, with number 300.
    const std::string document =
        "<BroadWorksAnywhere xmlns=\"http://schema.broadsoft.com/xsi\">"
        "<alertAllLocationsForClickToDialCalls>TRUE</alertAllLocationsForClickToDialCalls>"
        "<alertAllLocationsForGroupPagingCalls>1</alertAllLocationsForGroupPagingCalls><locations>"
        "<location><locationUri>/v2.0/user/a/services/BroadWorksAnywhere/Location/1</locationUri>"
        "<phoneNumber>100</phoneNumber><description>home</description><active>true</active></location>"
        "<location><locationUri>/v2.0/user/a/services/BroadWorksAnywhere/Location/2</locationUri></location>"
        "<location><locationUri>/v2.0/user/a/services/BroadWorksAnywhere/Location/3</locationUri>"
        "<phoneNumber>300</phoneNumber></location></locations></BroadWorksAnywhere>";
    script_server server({answer("200 OK", document),
                          answer("200 OK", "<BroadWorksAnywhereLocation><phoneNumber>100</phoneNumber>"
                                           "<active>false</active><criteriaActivation><criteriaName>c</criteriaName>"
                                           "<active>true</active></criteriaActivation></BroadWorksAnywhereLocation>"),
                          answer("404 Not Found"), answer("204 No Content")});
    Fixture f(server, "", "", 1);
    f.settings.userName = "a/b?c";
    // The changed user name is brought in by creating a new Shared, and the manager has to be
    // built on that one.
    f.shared = Shared::create(f.communicator, f.settings, "Test");
    Anywhere anywhere(f.shared);
    qor::auto_ptr<Anywhere::ServiceSettings> service;
    bool got = false;
    qor::handle2 h =
        anywhere.getServiceSettings(Anywhere::ServiceSettingsCallback([&](qor::auto_ptr<Anywhere::ServiceSettings> s) {
            service = std::move(s);
            got = true;
        }));
    ASSERT_TRUE(qor::test::pump_until([&] { return got; }));
    EXPECT_EQ(server.requests().at(0).line,
              "GET /com.broadsoft.xsi-actions/v2.0/user/a%2Fb%3Fc/services/BroadWorksAnywhere HTTP/1.1");
    ASSERT_TRUE(service);
    EXPECT_TRUE(service->alertAllLocationsForClickToDialCalls);
    EXPECT_FALSE(service->alertAllLocationsForGroupPagingCalls);
    ASSERT_EQ(service->locations.size(), 2);
    EXPECT_EQ(text(service->locations[1].phoneNumber), "300");

    qor::auto_ptr<Anywhere::LocationSettings> location;
    // Cleared so that the next wait does not end at once on the result of the first request.
    got = false;
    h = anywhere.getLocationSettings(
        of(text(service->locations[0].locationUri)),
        Anywhere::LocationSettingsCallback([&](qor::auto_ptr<Anywhere::LocationSettings> s) {
            location = std::move(s);
            got = true;
        }));
    ASSERT_TRUE(qor::test::pump_until([&] { return got; }));
    // The location URI lacks the /com.broadsoft.xsi-actions prefix, and the request adds it.
    EXPECT_EQ(server.requests().at(1).line,
              "GET /com.broadsoft.xsi-actions/v2.0/user/a/services/BroadWorksAnywhere/Location/1 HTTP/1.1");
    ASSERT_TRUE(location);
    // Two active elements occur in the answer. The outer one, false, is the location's own; the
    // one inside criteriaActivation, true, belongs to the criteria. They must not overwrite each
    // other.
    EXPECT_FALSE(location->active);
    EXPECT_TRUE(location->criteriaActive);
    EXPECT_EQ(text(location->criteriaName), "c");

    std::vector<bool> removed;
    qor::handle2 r1 =
        anywhere.removeLocationSettings("/v2.0/x", Anywhere::ResultCallback([&](bool ok) { removed.push_back(ok); }));
    // The first removal is awaited before the second starts, so that the 404 gives false for x and
    // the 204 gives true for y.
    ASSERT_TRUE(qor::test::pump_until([&] { return removed.size() == 1; }));
    qor::handle2 r2 =
        anywhere.removeLocationSettings("/v2.0/y", Anywhere::ResultCallback([&](bool ok) { removed.push_back(ok); }));
    ASSERT_TRUE(qor::test::pump_until([&] { return removed.size() == 2; }));
    EXPECT_EQ(removed, (std::vector<bool>{false, true}));
    EXPECT_EQ(server.requests().at(3).line, "DELETE /com.broadsoft.xsi-actions/v2.0/y HTTP/1.1");

    // A location on another host is refused and nothing goes to it; a dropped handle hears nothing.
    qor::handle2 elsewhere =
        anywhere.removeLocationSettings("http://192.0.2.9/com.broadsoft.xsi-actions/v2.0/z",
                                        Anywhere::ResultCallback([&](bool ok) { removed.push_back(ok); }));
    // A refused location still completes, with false, so a caller waiting for the result is not
    // left hanging.
    ASSERT_TRUE(qor::test::pump_until([&] { return removed.size() == 3; }));
    EXPECT_FALSE(removed[2]);
    anywhere.removeLocationSettings("/v2.0/w", Anywhere::ResultCallback([&](bool ok) { removed.push_back(ok); }));
    qor::message_loop::run_for(100);
    EXPECT_EQ(removed.size(), 3u);
    // Two reads and two removals make four. Neither the refused nor the dropped removal reached
    // the server.
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST(BroadsoftXsiAnywhere, WritesTheLocationInBothForms)
{
    script_server server({answer("200 OK")});
    Fixture f(server, "", "", 1);
    Anywhere anywhere(f.shared);
    Anywhere::LocationSettings settings;
    // The URI names one location. The PUT goes to it as it is, while the POST cuts the last
    // segment and goes to the collection, ending in /Location.
    settings.locationUri = "/v2.0/user/alice@example.com/services/BroadWorksAnywhere/Location/1";
    settings.phoneNumber = "100";
    settings.active = true;
    int done = 0;
    qor::handle2 put = anywhere.putLocationSettings(settings, Anywhere::ResultCallback([&](bool) { ++done; }));
    // Waiting here fixes the order of the two requests, since seen[0] is checked as the PUT and
    // seen[1] as the POST.
    ASSERT_TRUE(qor::test::pump_until([&] { return done == 1; }));
    qor::handle2 post = anywhere.postLocationSettings(settings, Anywhere::ResultCallback([&](bool) { ++done; }));
    ASSERT_TRUE(qor::test::pump_until([&] { return done == 2; }));
    const std::vector<script_server::request> seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].line, "PUT /com.broadsoft.xsi-actions/v2.0/user/alice@example.com/services/BroadWorksAnywhere/"
                            "Location/1 HTTP/1.1");
    EXPECT_NE(seen[0].body.find("xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""), std::string::npos);
    // description was left empty in the settings. The PUT states this with a nil element and so
    // needs the xsi namespace; the POST leaves the element out and does not declare the namespace.
    EXPECT_NE(seen[0].body.find("<description xsi:nil=\"true\"/>"), std::string::npos);
    EXPECT_NE(seen[0].body.find("<outboundAlternateNumber xsi:nil=\"true\"/>"), std::string::npos);
    EXPECT_EQ(seen[1].line,
              "POST /com.broadsoft.xsi-actions/v2.0/user/alice@example.com/services/BroadWorksAnywhere/Location "
              "HTTP/1.1");
    EXPECT_EQ(seen[1].body.find("description"), std::string::npos);
    EXPECT_EQ(seen[1].body.find("xmlns:xsi"), std::string::npos);
    EXPECT_NE(seen[1].body.find("<active>true</active>"), std::string::npos);
}
} // namespace
