// The call-through agents: the choice of kind for an account, the target's substitutions, the generic agent's dial
// string and web service, the BroadSoft server's IMRN and the provider's access number, against the script server on
// the loopback.
#include "Registrator_TestEngine.h"
#include "WebService_TestOutcomes.h"

#include "WebService/CallThrough_BroadsoftAgent.h"
#include "WebService/CallThrough_GenericAgent.h"
#include "WebService/CallThrough_PlacetelAgent.h"
#include "qor_test_http_server.h"
#include "qor_test_incidents.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::CallThrough;
using Registrator::test::text;
using Registrator::test::Values;

using Softphone::WebService::test::loggedText;
using Softphone::WebService::test::Outcomes;

qor_test::script_server::reply answer(const std::string& status, const std::string& type, const std::string& body,
                                      const std::string& extra = "")
{
    return {"HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n" + extra + "Connection: close\r\n\r\n" + body};
}

struct CallThroughAgents : ::testing::Test
{
    std::string kindFor(const Registrator::Account& account)
    {
        qor::auto_ptr<Agent> made = registrations().create(engine.context, account);
        if (dynamic_cast<Agents::BroadsoftAgent*>(made.get()))
            return "broadsoft";
        if (dynamic_cast<Agents::GenericAgent*>(made.get()))
            return "generic";
        if (dynamic_cast<Agents::PlacetelAgent*>(made.get()))
            return "provider";
        return made ? "other" : "none";
    }
    // Runs the engine's loop until the outcome came or the time is up.
    bool heardFrom(const Outcomes& outcomes)
    {
        return qor::test::pump_until([&] {
            engine.run();
            return !outcomes.heard.empty();
        });
    }
    std::string url(const qor_test::script_server& server, const std::string& path)
    {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }

    Registrator::test::Engine engine;
    const qor::xml::tree none;
};

TEST_F(CallThroughAgents, BroadSoftOutranksTheGenericAgentAndNothingConfiguredMakesNone)
{
    const Values provider = {{"host", "pbx.Example-CallThrough"},
                             {"placetel_cth_ws_url", "http://127.0.0.1/access"},
                             {"placetel_cth_dialString", "%accessNumber%"}};
    const auto with = [](Values values, Values more) {
        values.insert(values.end(), more.begin(), more.end());
        return values;
    };
    const struct
    {
        Values values;
        const char* kind;
    } cases[] = {
        {{{"broadsoft.callthrough", "1"}, {"cth_enabled", "1"}, {"cth_dialString", "1*%targetNumber%"}}, "broadsoft"},
        {provider, "provider"},
        {with(provider, {{"placetel_cth_enabled", "1"}}), "provider"},
        {with(provider, {{"placetel_cth_enabled", "0"}}), "none"},
        {with(provider, {{"cth_enabled", "1"}, {"cth_dialString", "1*%targetNumber%"}}), "generic"},
        {{{"host", "EXAMPLE-WEBPBX"}, {"placetel_cth_ws_url", "u"}, {"placetel_cth_dialString", "d"}}, "provider"},
        {{{"host", "example-webpbx.net"}, {"placetel_cth_ws_url", "u"}, {"placetel_cth_dialString", "d"}}, "none"},
        {{{"host", "notexample-webpbx"}, {"placetel_cth_ws_url", "u"}, {"placetel_cth_dialString", "d"}}, "none"},
        {{{"host", "sip.example-webpbx:5060"}, {"placetel_cth_ws_url", "u"}, {"placetel_cth_dialString", "d"}},
         "provider"},
        {{{"host", "example-webpbx"}, {"placetel_cth_dialString", "d"}}, "none"},
        {{{"host", "example-webpbx"}, {"placetel_cth_ws_url", "u"}}, "none"},
        {{{"cth_enabled", "1"}, {"cth_dialString", "1*%targetNumber%"}}, "generic"},
        {{{"cth_enabled", "1"}, {"cth_ws_enabled", "1"}, {"cth_ws_url", "http://127.0.0.1/ct"}}, "generic"},
        {{{"cth_enabled", "0"}, {"cth_dialString", "1*%targetNumber%"}}, "none"},
        {{{"cth_enabled", "1"}}, "none"},
        {{}, "none"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index);
        EXPECT_EQ(kindFor(engine.account("c" + std::to_string(index++), c.values)), c.kind);
    }
    std::vector<int32_t> priorities;
    for (const Factories::Registration* entry : registrations().entries())
        priorities.push_back(entry->priority);
    EXPECT_EQ(priorities, (std::vector<int32_t>{110, 100, 0}));
}

TEST(CallThroughTargets, APlusAndADoubleZeroTradePlaces)
{
    const struct
    {
        const char* number;
        const char* plusTo00;
        const char* zeroesToPlus;
    } cases[] = {{"+123", "00123", "+123"}, {"00123", "00123", "+123"}, {"123", "123", "123"}, {"", "", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const Softphone::WebService::Parameters values = Agents::GenericAgent::targetParameters(c.number);
        EXPECT_EQ(text(values.get("targetNumber").value.view()), c.number);
        EXPECT_EQ(text(values.get("targetNumberPlusTo00").value.view()), c.plusTo00);
        EXPECT_EQ(text(values.get("targetNumber00ToPlus").value.view()), c.zeroesToPlus);
    }
}

TEST_F(CallThroughAgents, TheDialStringComesPostedWithItsSecretsWhichTheLogMasks)
{
    qor_test::incident_recorder incidents;
    const Registrator::Account account =
        engine.account("g", {{"cth_enabled", "1"},
                             {"cth_dialString", "555,%account[password]%,%targetNumberPlusTo00%"},
                             {"password", "s3cret"}});
    qor::auto_ptr<Agent> agent = registrations().create(engine.context, account);
    ASSERT_TRUE(agent);
    EXPECT_FALSE(agent->needsDataNetwork());
    Outcomes outcomes;
    ASSERT_TRUE(agent->callThrough("+4930", outcomes.completion(), none));
    EXPECT_TRUE(outcomes.heard.empty()) << "never before callThrough returned";
    engine.run();
    EXPECT_EQ(outcomes.heard, std::vector<std::string>{"ok 555,s3cret,004930"});

    const std::string log = loggedText(incidents);
    EXPECT_NE(log.find("CallThrough triggerGsmCall to template 555,%account[password]%,%targetNumberPlusTo00%\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("CallThrough triggerGsmCall to number 555,*****,004930, immediate=0, cb ready\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << "the password never reaches the log";
}

TEST_F(CallThroughAgents, TheGenericServiceGivesTheTemplateAndAFailureFallsBackToTheDialString)
{
    qor_test::script_server server({answer("200 OK", "application/json", R"({"dialString":"777%targetNumber%"})"),
                                    answer("200 OK", "application/json", ""),
                                    answer("500 Oops", "application/json", R"({"message":"down"})")});
    const Registrator::Account account =
        engine.account("w", {{"cth_enabled", "1"},
                             {"cth_dialString", "9%targetNumber%"},
                             {"cth_ws_enabled", "1"},
                             {"cth_ws_url", url(server, "/ct?to=%targetNumber%&p=%name%")}});
    qor::auto_ptr<Agent> agent = registrations().create(engine.context, account);
    ASSERT_TRUE(agent);
    EXPECT_FALSE(agent->needsDataNetwork()) << "the dial string serves without the network";
    qor::xml::tree parameters;
    ASSERT_TRUE(parameters.parse(Registrator::test::ref(R"(<p><params><param name="name">v</param></params></p>)")));

    const char* expected[] = {"ok 777123", "ok 9124", "ok 9125"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Outcomes outcomes;
        const std::string number = "12" + std::to_string(3 + i);
        ASSERT_TRUE(agent->callThrough(Registrator::test::ref(number), outcomes.completion(), parameters));
        Outcomes busy;
        EXPECT_FALSE(agent->callThrough("1", busy.completion(), parameters)) << "one at a time";
        EXPECT_TRUE(busy.released());
        ASSERT_TRUE(heardFrom(outcomes));
        EXPECT_EQ(outcomes.heard, std::vector<std::string>{expected[i]});
    }
    EXPECT_EQ(server.requests().at(0).line, "GET /ct?to=123&p=v HTTP/1.1");

    // A cancelled run reports nothing.
    qor_test::script_server silent({answer("200 OK", "application/json", "{}")});
    Outcomes cancelled;
    const Registrator::Account other =
        engine.account("x", {{"cth_enabled", "1"}, {"cth_ws_enabled", "1"}, {"cth_ws_url", url(silent, "/ct")}});
    qor::auto_ptr<Agent> web = registrations().create(engine.context, other);
    ASSERT_TRUE(web);
    EXPECT_TRUE(web->needsDataNetwork());
    ASSERT_TRUE(web->callThrough("1", cancelled.completion(), none));
    web->cancel();
    EXPECT_TRUE(cancelled.released());
    qor::message_loop::run_for(50);
    engine.run();
    EXPECT_TRUE(cancelled.heard.empty());
}

TEST_F(CallThroughAgents, TheProviderFetchesTheAccessNumberAndDialsThroughItsDialString)
{
    qor_test::incident_recorder incidents;
    qor_test::script_server server({answer("200 OK", "text/plain", "0301234"), answer("503 Busy", "text/plain", "x"),
                                    answer("200 OK", "text/plain", "0309999")});
    const Registrator::Account account =
        engine.account("p", {{"host", "sip.example-callthrough"},
                             {"password", "s3cret"},
                             {"placetel_cth_ws_url", url(server, "/access?to=%targetNumber%&pin=%account[password]%")},
                             {"placetel_cth_dialString", "%accessNumber%,,%targetNumber%#%account[password]%"}});
    qor::auto_ptr<Agent> agent = registrations().create(engine.context, account);
    ASSERT_TRUE(agent);
    EXPECT_TRUE(agent->needsDataNetwork());

    const char* expected[] = {"ok 0301234,,+4930#*****", "failed "};
    for (const char* heard : expected) {
        SCOPED_TRACE(heard);
        Outcomes outcomes;
        ASSERT_TRUE(agent->callThrough("+4930", outcomes.completion(), none));
        Outcomes busy;
        EXPECT_FALSE(agent->callThrough("+4931", busy.completion(), none)) << "one at a time";
        EXPECT_TRUE(busy.released());
        ASSERT_TRUE(heardFrom(outcomes));
        EXPECT_EQ(outcomes.heard, std::vector<std::string>{heard});
    }
    // Over plain http the secrets stay out of the address.
    EXPECT_EQ(server.requests().at(0).line, "GET /access?to=%2B4930&pin=***** HTTP/1.1");
    const std::string log = loggedText(incidents);
    EXPECT_NE(log.find("Starting web call-through, url:\n" + url(server, "/access?to=%2B4930&pin=*****") + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Web Callthrough GET request result code: 200\n"), std::string::npos) << log;
    EXPECT_NE(log.find("CallThrough triggerGsmCall to template +4930\n"), std::string::npos) << log;
    EXPECT_NE(log.find("CallThrough triggerGsmCall to number 0301234,,+4930#***** immediate=1, cb ready\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Web Callthrough GET request result code: 503\n"), std::string::npos) << log;

    // An answer for an account that went reports nothing.
    Outcomes orphaned;
    ASSERT_TRUE(agent->callThrough("+4932", orphaned.completion(), none));
    engine.settings().removeAccount(qor::string("p"));
    ASSERT_TRUE(qor::test::pump_until([&] { return server.requests().size() == 3; }));
    qor::message_loop::run_for(100);
    engine.run();
    EXPECT_TRUE(orphaned.heard.empty());
    Outcomes gone;
    EXPECT_FALSE(agent->callThrough("+4933", gone.completion(), none)) << "no account, no call-through";
    EXPECT_TRUE(gone.released());
}

TEST_F(CallThroughAgents, TheProviderReportsAFailedExchangeAndACancelledOneNotAtAll)
{
    qor_test::incident_recorder incidents;
    qor_test::script_server server(
        {qor_test::script_server::reply{.bytes = "", .reset = true}, answer("200 OK", "text/plain", "0301234")});
    const Registrator::Account account = engine.account("q", {{"host", "example-webpbx"},
                                                              {"placetel_cth_ws_url", url(server, "/access")},
                                                              {"placetel_cth_dialString", "%accessNumber%"}});
    qor::auto_ptr<Agent> agent = registrations().create(engine.context, account);
    ASSERT_TRUE(agent);
    Outcomes failed;
    ASSERT_TRUE(agent->callThrough("1", failed.completion(), none));
    ASSERT_TRUE(heardFrom(failed));
    EXPECT_EQ(failed.heard, std::vector<std::string>{"failed "});
    EXPECT_NE(loggedText(incidents).find("Web Callthrough GET request failed\n"), std::string::npos);

    Outcomes cancelled;
    ASSERT_TRUE(agent->callThrough("2", cancelled.completion(), none));
    agent->cancel();
    EXPECT_TRUE(cancelled.released());
    Outcomes next;
    ASSERT_TRUE(agent->callThrough("3", next.completion(), none)) << "the cancel left the agent idle";
    ASSERT_TRUE(heardFrom(next));
    EXPECT_EQ(next.heard, std::vector<std::string>{"ok 0301234"});
    EXPECT_TRUE(cancelled.heard.empty());
}

TEST_F(CallThroughAgents, BroadSoftPostsForAnImrnAndASuccessWithoutOneIsAFailure)
{
    const std::string xml = "application/xml";
    qor_test::script_server server(
        {answer("302 Found", xml, "", "Location: /moved/imrn\r\n"),
         answer("201 Created", xml, "<CallThroughImrn><imrn>+4930999</imrn></CallThroughImrn>"),
         answer("200 OK", xml, "<CallThroughImrn></CallThroughImrn>"),
         answer("400 Bad Request", xml, "<ErrorInfo><summary>Not allowed</summary></ErrorInfo>")});
    const Registrator::Account account = engine.account("b", {{"broadsoft.callthrough", "1"},
                                                              {"broadsoft.url", url(server, "")},
                                                              {"broadsoft.username", "alice@example.com"},
                                                              {"broadsoft.password", "pw"},
                                                              {"broadsoft.location[0].phoneNumber", "+4930111"}});
    qor::auto_ptr<Agent> agent = registrations().create(engine.context, account);
    ASSERT_TRUE(agent);
    const char* expected[] = {"ok +4930999", "failed ", "failed Not allowed"};
    for (const char* heard : expected) {
        SCOPED_TRACE(heard);
        Outcomes outcomes;
        ASSERT_TRUE(agent->callThrough("+4930222", outcomes.completion(), none));
        Outcomes busy;
        EXPECT_FALSE(agent->callThrough("+4930333", busy.completion(), none));
        EXPECT_TRUE(busy.released());
        ASSERT_TRUE(heardFrom(outcomes));
        EXPECT_EQ(outcomes.heard, std::vector<std::string>{heard});
    }
    ASSERT_GE(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].line.substr(0, 5), "POST ");
    EXPECT_NE(server.requests()[0].line.find("/com.broadsoft.xsi-actions/v2.0/user/alice@example.com/calls/imrn?"
                                             "callingPartyAddress=%2B4930111&calledPartyAddress=%2B4930222"),
              std::string::npos)
        << server.requests()[0].line;
    EXPECT_EQ(server.requests()[1].line.substr(0, 20), "POST /moved/imrn HTT") << "the redirect keeps the POST";
}
} // namespace
