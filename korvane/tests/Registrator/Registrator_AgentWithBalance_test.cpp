/*
 * Tests how an agent learns, keeps and reports its balance, from a checker chosen by the account
 * or from the registrar's "PortaBilling" header. Most timing tests move the engine's clock by hand
 * and use scripted checkers, which hold each completion until the test answers it. The checkers
 * enter and leave a global list as they are made and destroyed, so a test can see which one the
 * agent owns. The generic checker is then tried on ready-made responses and against a local HTTP
 * server, and the header path is run once more through a SIP agent. In each fixture the agent's
 * listener records account ids in "heard", and the tests compare its length with the reports
 * expected.
 */
#include "Registrator_TestEngine.h"
#include "Registrator_TestSipAgent.h"

#include "Balance/Balance_GenericChecker.h"
#include "Registrator/Registrator_AgentWithBalance.h"
#include "qor_test_http_server.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;
using namespace std::chrono_literals;
using Balance::Record;

// An agent of nothing but the balance part.
class BalanceOnlyAgent : public AgentBase, public AgentWithBalance
{
public:
    // AgentBase is listed first among the bases, so it is already built when the balance part
    // receives a reference to it.
    BalanceOnlyAgent(Engine& engine, const Account& account)
        : AgentBase(kindRegular, account.id, engine.context, &engine.controller, account),
          AgentWithBalance(static_cast<AgentBase&>(*this))
    {
    }
    // Called from the most derived destructor, while both base parts still exist; by the time a
    // base destructor ran, the balance part would already be gone.
    ~BalanceOnlyAgent() override { cancelPosted(); }

    qor::auto_ptr<Call::Base> makeCall(CallEventPointer, const Call::DesiredMedia&) override { return {}; }
    qor::auto_ptr<Call::Base> readIncomingCall() override { return {}; }
    AgentState getCurrentState() const override { return AgentState::NotRegistered; }
    bool isReadyForIncomingCalls() const override { return false; }
    bool isReadyForOutgoingCalls() const override { return true; }
    AgentWithBalance* getAgentWithBalance() override { return this; }
    const AgentWithBalance* getAgentWithBalance() const override { return this; }
};

// A checker the test answers; the live ones are listed in the order they were made.
struct ScriptedBalanceChecker : Balance::Checker
{
    ScriptedBalanceChecker();
    ~ScriptedBalanceChecker() override;
    // Answers nothing by itself. A second check before an answer overwrites the completion held,
    // so the latest check is the one that can be answered.
    void check(Completion completion) override
    {
        ++checks;
        pending = std::move(completion);
    }
    // Needs an earlier check(). The completion is moved out and the member cleared before the
    // call, so a new check() started from inside the completion keeps its own, and nothing here
    // touches the checker afterwards. The id is the one makeAgent() gives its account.
    void answer(const Record& record)
    {
        Completion completion = std::move(pending);
        pending = {};
        completion(qor::string("b1"), record);
    }

    int checks = 0;
    Completion pending;
};

// The pointers do not own: the agent owns its checker, and the constructor and destructor keep
// this list in step.
std::vector<ScriptedBalanceChecker*> liveCheckers;
// A new checker may take a destroyed one's memory: the count tells them apart.
int checkersMade = 0;
ScriptedBalanceChecker::ScriptedBalanceChecker()
{
    liveCheckers.push_back(this);
    ++checkersMade;
}
ScriptedBalanceChecker::~ScriptedBalanceChecker()
{
    // Erases by value, so it does not matter whether a replacement is made before or after the old
    // checker goes.
    std::erase(liveCheckers, this);
}

// Accounts with a "genericBalanceCheckUrl" get a scripted checker.
qor::auto_ptr<Balance::Checker> scriptedForUrl(Softphone::Engine&, const Account& account)
{
    // An empty result declines the account, and the next factory in order is asked.
    if (account.genericBalanceCheck.url.empty())
        return {};
    return qor::auto_ptr<Balance::Checker>(new ScriptedBalanceChecker);
}
qor::auto_ptr<Balance::Checker> declining(Softphone::Engine&, const Account&)
{
    return {};
}
// Accepts even an account without a request, which lets a test see which of several factories won.
qor::auto_ptr<Balance::Checker> anyAccount(Softphone::Engine&, const Account&)
{
    return qor::auto_ptr<Balance::Checker>(new ScriptedBalanceChecker);
}

// A null currency leaves the details null as well, which is how an answer without details is made
// for the listener test.
Record record(bool valid, const char* text, float amount, const char* currency = nullptr)
{
    Record out;
    out.valid = valid;
    out.text = text;
    out.amount = amount;
    if (currency) {
        out.details = qor::auto_ptr<qor::xml::tree>(new qor::xml::tree(qor::stable_string::intern("details")));
        out.details->children.add(qor::stable_string::intern("currency"), qor::stable_string::intern(currency));
    }
    return out;
}

std::string currencyOf(const Record& r)
{
    return r.details ? text(r.details->children.get("currency").text) : "<none>";
}

struct BalanceFeature : ::testing::Test
{
    BalanceFeature() { heard.clear(); }

    // The listener is in place before refresh(), which picks the checker, asks it for the first
    // time and starts the timer. The agent is returned with that first check still unanswered.
    std::unique_ptr<BalanceOnlyAgent> makeAgent(const Values& values)
    {
        auto agent = std::make_unique<BalanceOnlyAgent>(engine, engine.account("b1", values));
        agent->setListener([this](const qor::string& id) { heard.push_back(text(id)); });
        agent->refresh();
        return agent;
    }
    // Returns void because ASSERT_TRUE needs it; a failure leaves this helper but not the test
    // that called it.
    void updateAccount(BalanceOnlyAgent& agent, const Values& values)
    {
        ASSERT_TRUE(agent.updateAccount(engine.account("b1", values)));
    }
    // Needs a live checker: the EXPECT records a wrong count but does not return, and back() of an
    // empty vector is undefined. Exactly one is expected because each test holds one agent at a
    // time.
    ScriptedBalanceChecker& checker()
    {
        EXPECT_EQ(liveCheckers.size(), 1u);
        return *liveCheckers.back();
    }

    Engine engine;
    // Priority 10 is the middle one here: tests add entries at 5, which are asked later, and at
    // 20, which are asked earlier. It is registered before a test body makes its agent, since the
    // factories are asked during the agent's refresh.
    RegisteredEntry<Balance::CheckerFactories> scripted{Balance::checkerFactories(), {10, nullptr, &scriptedForUrl}};
    std::vector<std::string> heard;
};

const Values withChecker = {{"genericBalanceCheckUrl", "https://billing.example.com/balance"}};

TEST_F(BalanceFeature, ChecksAtOnceThenEveryIntervalAndARescheduledRefreshStartsTheTimerOver)
{
    auto agent = makeAgent(withChecker);
    ASSERT_TRUE(agent->checker());
    EXPECT_EQ(checker().checks, 1);
    EXPECT_NE(agent->refreshTimer(), 0u);

    // One second short of the default 300 s and then the last one, so that a timer that is early
    // or late by a second fails.
    engine.advance(299s);
    EXPECT_EQ(checker().checks, 1);
    engine.advance(1s);
    EXPECT_EQ(checker().checks, 2);

    // Each refresh that reschedules starts the 300 s over; one that does not leaves the timer alone.
    engine.advance(200s);
    agent->refreshBalance(true);
    EXPECT_EQ(checker().checks, 3);
    engine.advance(200s);
    agent->refreshBalance(false);
    EXPECT_EQ(checker().checks, 4);
    // Counted from the start, the second check is at 300 s, the rescheduling refresh at 500 s and
    // the plain one at 700 s, so the timer is due at 800 s. Without the restart at 500 s it would
    // have fired at 600 s, and a restart at 700 s would have moved it to 1000 s.
    engine.advance(99s);
    EXPECT_EQ(checker().checks, 4);
    engine.advance(1s);
    EXPECT_EQ(checker().checks, 5);

    // A refresh of the agent with the account unchanged makes no new checker and checks nothing.
    ScriptedBalanceChecker* before = &checker();
    agent->refresh();
    // The address alone could be reused by a new checker, but that one would have a count of 1, so
    // the next line settles it.
    EXPECT_EQ(&checker(), before);
    EXPECT_EQ(checker().checks, 5);
}

TEST_F(BalanceFeature, TheIntervalComesFromTheAccount)
{
    struct Case
    {
        const char* interval;
        std::chrono::seconds due;
    };
    // Text that is not a number and empty text both fall back to 300 s.
    const Case cases[] = {{"60", 60s}, {"x", 300s}, {"", 300s}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        Values values = withChecker;
        values.emplace_back("balanceCheckIntervalInSeconds", c.interval);
        // Destroyed at the end of each pass together with its checker, so that checker() finds a
        // single live one in the next pass.
        auto agent = makeAgent(values);
        engine.advance(c.due - 1s);
        EXPECT_EQ(checker().checks, 1);
        engine.advance(1s);
        EXPECT_EQ(checker().checks, 2);
    }
    // No interval: no periodic check, rather than one on every turn of the loop.
    Values off = withChecker;
    off.emplace_back("balanceCheckIntervalInSeconds", "0");
    auto agent = makeAgent(off);
    // A timer id of 0 means that none is running. The check made by the first refresh is not
    // affected, so the count below stays at 1 rather than 0.
    EXPECT_EQ(agent->refreshTimer(), 0u);
    engine.advance(3600s);
    EXPECT_EQ(checker().checks, 1);
}

TEST_F(BalanceFeature, WithoutACheckerTheTimerStillRunsAndTheBalanceStaysUnknown)
{
    auto agent = makeAgent({});
    EXPECT_FALSE(agent->checker());
    const uint32_t first = agent->refreshTimer();
    EXPECT_NE(first, 0u);
    engine.advance(300s);
    EXPECT_NE(agent->refreshTimer(), 0u);
    // The timer is started anew each time it fires, so the id changes even though there was
    // nothing to ask.
    EXPECT_NE(agent->refreshTimer(), first);
    EXPECT_FALSE(agent->getBalance().valid);
    EXPECT_TRUE(heard.empty());
}

TEST_F(BalanceFeature, TheListenerHearsOfEveryChangeOfValidTextOrAmount)
{
    auto agent = makeAgent(withChecker);
    // The reference stays good through the whole table because nothing below changes the account,
    // and so the checker is not replaced.
    ScriptedBalanceChecker& c = checker();
    struct Step
    {
        Record answer;
        bool reported;
        const char* currency;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each row is compared with the balance the rows before it left behind, so their order
    // matters. Row four differs from row three in validity alone, and the last two rows are
    // identical yet both are reported.
    Step steps[] = {
        {record(true, "USD 5", 5.0f, "USD"), true, "USD"},
        {record(true, "USD 5", 5.0f), false, "USD"},
        // The same text with another amount counts; the details stay when the answer has none.
        {record(true, "USD 5", 5.25f), true, "USD"},
        {record(false, "USD 5", 5.25f), true, "USD"},
        {record(true, "EUR 7", 7.0f, "EUR"), true, "EUR"},
        // An amount that is not a number never equals the one held.
        {record(true, "EUR ?", nan), true, "EUR"},
        {record(true, "EUR ?", nan), true, "EUR"},
    };
    size_t reports = 0;
    for (Step& step : steps) {
        SCOPED_TRACE(text(step.answer.text));
        // Every answer needs its own check. The first pass also overwrites the completion left
        // from makeAgent(), and the answer reaches the listener before answer() returns, so the
        // engine need not run.
        agent->refreshBalance(false);
        c.answer(step.answer);
        // A running total, so an unwanted report in a silent row fails at that row; the table ends
        // at six.
        reports += step.reported ? 1 : 0;
        EXPECT_EQ(heard.size(), reports);
        EXPECT_EQ(agent->getBalance().valid, step.answer.valid);
        EXPECT_EQ(text(agent->getBalance().text), text(step.answer.text));
        EXPECT_EQ(currencyOf(agent->getBalance()), step.currency);
    }
    EXPECT_EQ(heard.front(), "b1");
}

TEST_F(BalanceFeature, OnlyAChangeOfTheBalanceRequestReplacesTheChecker)
{
    auto agent = makeAgent(withChecker);
    // Taken after the agent is made, because the count is global and carries on from earlier
    // tests.
    const int made = checkersMade;
    const uint32_t timer = agent->refreshTimer();

    Values other = withChecker;
    // The title is no part of the balance request, so the checker, its count and the timer all
    // stay as they were.
    other.emplace_back("title", "Renamed");
    updateAccount(*agent, other);
    EXPECT_EQ(checkersMade, made);
    EXPECT_EQ(checker().checks, 1);
    EXPECT_EQ(agent->refreshTimer(), timer);

    Values moved = {{"genericBalanceCheckUrl", "https://billing.example.com/other"}, {"title", "Renamed"}};
    updateAccount(*agent, moved);
    ASSERT_EQ(liveCheckers.size(), 1u);
    EXPECT_EQ(checkersMade, made + 1) << "a new checker";
    EXPECT_EQ(checker().checks, 1) << "which checks at once";
    // The new checker has its own first check, and the interval is counted afresh from there.
    EXPECT_NE(agent->refreshTimer(), timer);

    // Without a request any more: no checker, and the timer goes on.
    updateAccount(*agent, {{"title", "Renamed"}});
    EXPECT_TRUE(liveCheckers.empty());
    EXPECT_FALSE(agent->checker());
    EXPECT_NE(agent->refreshTimer(), 0u);
}

TEST_F(BalanceFeature, AWinnerAmongEqualOrdersIsAskedFirstNextTime)
{
    // The scripted entry declines an account without a request; so does the next, and the third accepts.
    RegisteredEntry<Balance::CheckerFactories> refusing(Balance::checkerFactories(), {10, nullptr, &declining});
    RegisteredEntry<Balance::CheckerFactories> accepting(Balance::checkerFactories(), {10, nullptr, &anyAccount});
    RegisteredEntry<Balance::CheckerFactories> lower(Balance::checkerFactories(), {5, nullptr, &anyAccount});
    auto agent = makeAgent({});
    ASSERT_TRUE(agent->checker());
    // The winner changes places with the first entry of its priority. The order was scripted,
    // declining, any; after the swap it is any, declining, scripted, whereas moving the winner
    // forward and shifting the rest would have left scripted second. The entry at 5 accepts too,
    // but an equal answer does not lift it over a higher priority.
    const auto entries = Balance::checkerFactories().entries();
    // At least four rather than exactly four, as other entries may be registered; those checked
    // must still come first.
    ASSERT_GE(entries.size(), 4);
    EXPECT_EQ(entries[0]->create, &anyAccount);
    EXPECT_EQ(entries[0]->priority, 10);
    EXPECT_EQ(entries[1]->create, &declining);
    EXPECT_EQ(entries[2]->create, &scriptedForUrl);
    EXPECT_EQ(entries[3]->priority, 5);
}

TEST_F(BalanceFeature, TheRegistrarsHeaderGivesTheBalanceUntilItChanges)
{
    auto agent = makeAgent({});
    struct Case
    {
        const char* header;
        const char* text;
        float amount;
        bool reported;
    };
    // News is judged by the text made from the header, not by the amount. 12.3499 is cut to 12.34,
    // the text equals the one held, and so the amount stays 12.3456. Names match in either case, a
    // token splits at its first colon, which makes "GBP:x" a currency, and the number keeps its
    // sign and gets no padding: "+3.1", "5".
    const Case cases[] = {
        {"available-funds:12.3456 currency:USD", "USD 12.34", 12.3456f, true},
        // The same text again, and a change beyond the second decimal: no news.
        {"available-funds:12.3456 currency:USD", "USD 12.34", 12.3456f, false},
        {"available-funds:12.3499 currency:USD", "USD 12.34", 12.3456f, false},
        {"Currency:EUR Available-Funds:5", "EUR 5", 5.0f, true},
        // Single spaces split; the last value of a name counts; other names and bare tokens are skipped.
        {"currency:EUR  available-funds:1 credit:9 junk available-funds:-2.5", "EUR -2.5", -2.5f, true},
        {"available-funds:+3.1 currency:GBP:x", "GBP:x +3.1", 3.1f, true},
        // Without both values: nothing changes.
        {"available-funds:4", "GBP:x +3.1", 3.1f, false},
        {"currency:USD available-funds:", "GBP:x +3.1", 3.1f, false},
        {"", "GBP:x +3.1", 3.1f, false},
    };
    size_t reports = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        agent->takeBalanceHeader(c.header);
        reports += c.reported ? 1 : 0;
        EXPECT_EQ(heard.size(), reports);
        EXPECT_TRUE(agent->getBalance().valid);
        EXPECT_EQ(text(agent->getBalance().text), c.text);
        EXPECT_FLOAT_EQ(agent->getBalance().amount, c.amount);
        // Holds for the rows without both values as well: an unusable header does not undo the
        // source that an earlier one set.
        EXPECT_TRUE(agent->balanceFromHeader());
    }
}

TEST_F(BalanceFeature, AHeaderIsIgnoredWhileTheAccountHasAChecker)
{
    auto agent = makeAgent(withChecker);
    agent->takeBalanceHeader("available-funds:1 currency:USD");
    // The scripted check is left unanswered, so a valid balance here could have come from the
    // header alone.
    EXPECT_FALSE(agent->getBalance().valid);
    EXPECT_FALSE(agent->balanceFromHeader());
    EXPECT_TRUE(heard.empty());
}

TEST_F(BalanceFeature, TheGenericCheckerReadsTheServiceAnswer)
{
    using Softphone::WebService::Response;
    // Builds a response without a server, so that status, body and content type can each be
    // varied. The type matters because the same reader takes JSON and XML.
    auto response = [](const char* status, const std::string& body, const char* type) {
        qor::array<Response::Header> headers;
        headers.push_back(Response::Header(qor::string("Content-Type"), qor::string(type)));
        qor::array<unsigned char> bytes;
        for (char ch : body)
            bytes.push_back(static_cast<unsigned char>(ch));
        return Response(qor::string("HTTP/1.1"), qor::string(status), qor::string("X"), headers, bytes);
    };
    struct Case
    {
        const char* status;
        std::string body;
        const char* type;
        bool valid;
        const char* text;
        float amount;
        const char* currency;
    };
    // A 304 is accepted without reading a body, which leaves the text empty and the amount 0. An
    // unreadable amount such as "lots" also becomes 0 but does not spoil the answer. Details
    // appear when there is a currency; the XML row has none.
    const Case cases[] = {
        {"200", R"({"balance":12.5,"balanceString":"$12.50","currency":"USD"})", "application/json", true, "$12.50",
         12.5f, "USD"},
        {"200", "<b><balance>3</balance><balanceString>3 EUR</balanceString></b>", "text/xml", true, "3 EUR", 3.0f,
         "<none>"},
        {"304", "", "text/plain", true, "", 0.0f, "<none>"},
        {"200", R"({"balance":"lots","balanceString":"?"})", "application/json", true, "?", 0.0f, "<none>"},
        // Only a non-zero whole number, or true, is an error.
        {"200", R"({"error":"no such user","balance":1})", "application/json", true, "", 1.0f, "<none>"},
        {"200", R"({"error":"2","balance":1})", "application/json", false, "", 0.0f, "<none>"},
        {"500", R"({"balance":1})", "application/json", false, "", 0.0f, "<none>"},
        {"200", "<unclosed>", "text/xml", false, "", 0.0f, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Response r = response(c.status, c.body, c.type);
        Record out;
        EXPECT_EQ(Balance::Checkers::GenericChecker::readAnswer(r, out), c.valid);
        // For a refused answer the result alone counts, so the text, amount and currency in those
        // rows are not compared.
        if (!c.valid)
            continue;
        EXPECT_TRUE(out.valid);
        EXPECT_EQ(text(out.text), c.text);
        EXPECT_FLOAT_EQ(out.amount, c.amount);
        EXPECT_EQ(currencyOf(out), c.currency);
    }
}

TEST_F(BalanceFeature, TheGenericCheckerAsksTheAccountsServiceAndANotModifiedRepeatsTheLastAnswer)
{
    auto json = [](const std::string& status, const std::string& body) {
        return qor_test::script_server::reply{"HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\n" +
                                              "Content-Length: " + std::to_string(body.size()) +
                                              "\r\nConnection: close\r\n\r\n" + body};
    };
    // The replies are listed in the order of the requests: the first check, then the two refreshes
    // in the loop below.
    qor_test::script_server server({json("200 OK", R"({"balance":"7.25","balanceString":"7.25 CHF","currency":"CHF"})"),
                                    json("304 Not Modified", ""), json("200 OK", R"({"error":1})")});
    // With priority 20 it is asked before the scripted entry at 10, which would also accept this
    // account because it has a URL.
    RegisteredEntry<Balance::CheckerFactories> generic(Balance::checkerFactories(),
                                                       {20, nullptr, &Balance::Checkers::GenericChecker::make});
    // The placeholder is filled in from the account when the request is made; the request line
    // below shows it as "alice".
    auto agent = makeAgent({{"genericBalanceCheckUrl", "http://127.0.0.1:" + std::to_string(server.port()) +
                                                           "/balance?user=%account[username]%"}});
    ASSERT_TRUE(agent->checker());
    EXPECT_TRUE(liveCheckers.empty()) << "the generic checker came first";
    ASSERT_TRUE(qor::test::pump_until([&] {
        engine.run();
        return heard.size() == 1;
    }));
    EXPECT_EQ(server.requests().at(0).line, "GET /balance?user=alice HTTP/1.1");
    EXPECT_EQ(text(agent->getBalance().text), "7.25 CHF");
    EXPECT_FLOAT_EQ(agent->getBalance().amount, 7.25f);
    EXPECT_EQ(currencyOf(agent->getBalance()), "CHF");

    // "304" and then an error: the balance stays, and nobody hears of it.
    for (size_t requests : {2u, 3u}) {
        agent->refreshBalance(false);
        ASSERT_TRUE(qor::test::pump_until([&] {
            engine.run();
            return server.requests().size() == requests;
        }));
        // The server having the request does not mean that the agent has read the reply. Neither
        // reply should be reported, so there is only time to wait for.
        qor::message_loop::run_for(50);
        engine.run();
    }
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_EQ(text(agent->getBalance().text), "7.25 CHF");
}

// The SIP agent's registrar reports the balance in its answers to REGISTER.
struct SipAgentBalance : ::testing::Test, SipAgentHarness
{
    // Returns with REGISTER sent but not yet answered, so that each test can decide whether the
    // answer carries a balance. The listener is set first, to hear of the very first answer.
    std::unique_ptr<ScriptedSipAgent> registered()
    {
        auto agent = make();
        agent->setListener([this](const qor::string& id) { heard.push_back(text(id)); });
        connect();
        agent->doRegister();
        engine.run();
        return agent;
    }
    // Needs a REGISTER waiting for its answer. The engine runs afterwards so that the agent has
    // handled the response when this returns.
    void answerWithBalance(const char* value)
    {
        ASSERT_TRUE(engine.sip.answer("REGISTER", "200", "OK", [value](qor::xml::tree& response) {
            response["Headers"]["Expires"].text = qor::stable_string::intern("300");
            response["Headers"]["PortaBilling"].text = qor::stable_string::intern(value);
        }));
        engine.run();
    }

    std::vector<std::string> heard;
};

TEST_F(SipAgentBalance, TheRegistrarsAnswerGivesTheBalanceAndARefreshRegistersAgain)
{
    auto agent = registered();
    answerWithBalance("available-funds:12.3456 currency:USD");
    EXPECT_EQ(heard, std::vector<std::string>{"a1"});
    EXPECT_EQ(text(agent->getBalance().text), "USD 12.34");
    EXPECT_FLOAT_EQ(agent->getBalance().amount, 12.3456f);
    // Asserted because the next part relies on it: a balance that came from the registrar is
    // refreshed by registering again, with no checker involved.
    ASSERT_TRUE(agent->balanceFromHeader());

    // A refresh asks the registrar, which answers the same: no news.
    const size_t before = sentCount("REGISTER");
    agent->refreshBalance(true);
    engine.run();
    EXPECT_EQ(sentCount("REGISTER"), before + 1);
    answerWithBalance("available-funds:12.3456 currency:USD");
    // The repeated header gives the same text, so the second answer adds no report.
    EXPECT_EQ(heard.size(), 1u);
}

TEST_F(SipAgentBalance, ARequestThatCarriesTheHeaderSetsNothing)
{
    auto agent = registered();
    // Completes the registration without the header, so the agent starts with no balance and a
    // change below could come from the request alone.
    answerRegister("200", "OK");
    ASSERT_TRUE(engine.sip.deliverRequestText(
        "OPTIONS sip:alice@example.com SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKpb1\r\n"
        "From: <sip:mallory@example.org>;tag=9\r\nTo: <sip:alice@example.com>\r\nCall-ID: pb1\r\n"
        "CSeq: 1 OPTIONS\r\nPortaBilling: available-funds:1000000 currency:USD\r\nContent-Length: 0\r\n\r\n"));
    engine.run();
    // The header counts in answers to the agent's own REGISTER. The same well-formed header in an
    // incoming OPTIONS leaves the balance unknown and its source unset.
    EXPECT_TRUE(heard.empty());
    EXPECT_FALSE(agent->getBalance().valid);
    EXPECT_FALSE(agent->balanceFromHeader());
}
} // namespace
