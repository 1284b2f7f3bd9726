/*
 * Checks the Cisco registration on two levels, with a test agent that records the requests and
 * lets the test make up the answers. OneServer drives a single SipServer and collects the results
 * its callbacks report. CiscoAccount runs the whole state machine over several servers, and the
 * tests compare the requests it sends, in order, with lists such as "REGISTER 0", "PING 1". A
 * request has to be out before it can be answered, and after a change of time or network the loop
 * must run before the effect shows. Deadlines are compared exactly, so the tests rely on time
 * moving with advance() alone.
 */
#include "Sip_TestRegistration.h"

#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"

#include "core/qor_time_platform.h"
#include "sip/qor_net_sip_layer_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Sip::IRegistration;
using Sip::RegistrationCisco;
using Sip::Test::Agent;
using Sip::Test::attribute_of;
using Sip::Test::CiscoAccount;
using Sip::Test::ciscoSettings;
using Sip::Test::serverRoute;
using Sip::Test::text_of;
using Server = RegistrationCisco::SipServer;
using Result = Server::RegisterResult;
using TokenResult = Server::RequestTokenResult;
using State = IRegistration::State;
using Controller = RegistrationCisco::ControllerState;
using Failover = RegistrationCisco::FailoverState;
using Fallback = RegistrationCisco::FallbackState;
using tree = qor::xml::tree;

// On the same scale as the deadlines of SipServer: deadline minus nowMs() is the time left in
// milliseconds.
int64_t nowMs()
{
    return qor::time::stopwatch().elapsed_ms();
}

const tree& headersOf(const tree& message)
{
    return message.children.get("Headers");
}

std::string cseqOf(const tree& message)
{
    return text_of(headersOf(message).children.get("CSeq").text);
}

std::string callIdOf(const tree& message)
{
    return text_of(headersOf(message).children.get("Call-ID").text);
}

const tree& contactOf(const tree& message)
{
    return headersOf(message).children.get("Contact-List").children.get("Contact");
}

// Fits headers whose value is kept as plain text, such as Expires and Min-Expires. Retry-After and
// Contact keep theirs in attributes and are filled in where they are needed.
void setHeader(tree& message, const char* name, const char* text)
{
    message["Headers"][name].text = qor::stable_string::intern(text);
}

// One server over the test agent, its results recorded as they arrive.
struct OneServer
{
    // The agent gets the same route set as the server under test. The 300 seconds asked for here
    // are the number the expiry and 423 rows below are worked out from.
    explicit OneServer(qor::auto_ptr<Sip::Settings> settings = ciscoSettings(1))
        : agent(std::move(settings)), server(*agent, serverRoute(0))
    {
        agent->setCurrentRouteSet(serverRoute(0));
        server.setExpires("300");
    }

    // Has to run before the first request whose result matters. The callbacks hold `this`, so an
    // armed OneServer must stay where it is. Both result types are turned into their names, which
    // lets one list keep REGISTER, ping and token results in order of arrival.
    void arm()
    {
        server.mRegister.onResult = [this](Result r) { results.push_back(text_of(Server::resultName(r))); };
        server.mUnregister.onResult = [this](Result r) { results.push_back(text_of(Server::resultName(r))); };
        server.mPing.onResult = [this](Result r) { results.push_back(text_of(Server::resultName(r))); };
        server.mRequestToken.onResult = [this](TokenResult r) { results.push_back(text_of(Server::resultName(r))); };
    }
    // The response to the last REGISTER (or REFER) with what `change` adds; the results that came.
    void answerLast(const char* method, const char* code, const char* phrase,
                    const std::function<void(tree&)>& change = {})
    {
        // An ASSERT in a helper leaves the helper and not the test, which then goes on to its own
        // checks. The loop runs afterwards so that results are in the list when this returns.
        ASSERT_TRUE(agent.answer(method, code, phrase, change));
        agent.run();
    }

    // Declared before the server, which is built on a reference to it: the agent is made first and
    // destroyed last.
    Agent agent;
    Server server;
    std::vector<std::string> results;
};

TEST(SipRegistrationCiscoServer, SequenceNumbersCallIdsAndContactIdentity)
{
    OneServer one;
    one.arm();
    // No answer is given between these five calls, so the numbers checked below advance with the
    // sending and not with the responses.
    one.server.registerRequest();
    one.server.ping();
    one.server.registerRequest();
    one.server.requestToken();
    one.server.requestToken();
    const auto& sent = one.agent.sent();
    ASSERT_EQ(sent.size(), 5u);
    // The REGISTERs share one counter and one Call-ID; each token REFER starts at 1 with a Call-ID of its own.
    EXPECT_EQ(cseqOf(*sent[0].tree), "1");
    EXPECT_EQ(cseqOf(*sent[1].tree), "2");
    EXPECT_EQ(cseqOf(*sent[2].tree), "3");
    EXPECT_EQ(callIdOf(*sent[0].tree), callIdOf(*sent[2].tree));
    EXPECT_EQ(callIdOf(*sent[0].tree), callIdOf(*sent[1].tree));
    EXPECT_EQ(cseqOf(*sent[3].tree), "1");
    EXPECT_EQ(cseqOf(*sent[4].tree), "1");
    EXPECT_NE(callIdOf(*sent[3].tree), callIdOf(*sent[4].tree));
    EXPECT_NE(callIdOf(*sent[3].tree), callIdOf(*sent[0].tree));
    const tree& refer = *sent[3].tree;
    EXPECT_EQ(attribute_of(refer, "method"), "REFER");
    const tree& referTo = headersOf(refer).children.get("Refer-To").children.get("Uri");
    EXPECT_EQ(attribute_of(referTo, "scheme"), "urn");
    EXPECT_EQ(attribute_of(referTo, "host"), "X-cisco-remotecc:token-registration");
    // The search starts after index -1, at the first child, and gives -1 when nothing is found:
    // the token REFER carries no Expires.
    EXPECT_EQ(headersOf(refer).children.find_next("Expires", -1), -1);
    EXPECT_EQ(attribute_of(*sent[0].tree, "uri"), "sip:example.com");
    EXPECT_EQ(attribute_of(headersOf(*sent[0].tree).children.get("To").children.get("Uri"), "user"), "alice");
    // Without "sip.instance" the URI carries "rinstance"; the ping's Contact is marked.
    const tree& contact = contactOf(*sent[0].tree);
    // The server's own mark in the URI. A 200 may list other devices' Contacts too, and this
    // parameter is how the expiry test below has ours recognised.
    EXPECT_EQ(attribute_of(contact.children.get("Uri").children.get("Params"), "rinstance"),
              text_of(one.server.rinstance()));
    EXPECT_EQ(attribute_of(contact.children.get("Params"), "expires"), "300");
    EXPECT_EQ(CiscoAccount::expiresOf(*sent[0].tree), "300");
    EXPECT_FALSE(CiscoAccount::isPing(*sent[0].tree));
    EXPECT_TRUE(CiscoAccount::isPing(*sent[1].tree));
    // A ping asks for 0 seconds and so creates no binding. The expiry alone would not tell it from
    // an unregistration, hence the mark in its Contact.
    EXPECT_EQ(CiscoAccount::expiresOf(*sent[1].tree), "0");

    // With "sip.instance" the Contact carries "reg-id", a positive decimal number.
    qor::auto_ptr<Sip::Settings> settings = ciscoSettings(1);
    ASSERT_TRUE(
        settings->optional.capabilities.parse_value("sip.instance", "<urn:uuid:00000000-0000-0000-0000-000000000001>"));
    OneServer instance(std::move(settings));
    instance.server.registerRequest();
    const tree& withInstance = contactOf(*instance.agent.sent().back().tree);
    // One value serves both forms: as "reg-id" here, as "rinstance" in the URI without
    // "sip.instance". It therefore has to be a number in both.
    EXPECT_EQ(attribute_of(withInstance.children.get("Params"), "reg-id"), text_of(instance.server.rinstance()));
    // find_index gives size() for a missing attribute, so equality means the URI has no
    // "rinstance".
    EXPECT_EQ(withInstance.children.get("Uri").children.get("Params").attributes.find_index("rinstance"),
              withInstance.children.get("Uri").children.get("Params").attributes.size());
    // stoll throws on text that does not start with a number or is too large, which fails the test
    // as well as a value of 0 would.
    EXPECT_GT(std::stoll(text_of(instance.server.rinstance())), 0);
}

// A Contact with the given parameters; `ours` puts this server's rinstance into its URI.
void addContact(tree& response, const OneServer& one, bool ours, const char* expires, const char* user = "alice")
{
    // add() appends a new Contact on every call, which the rows with two Contacts need; operator[]
    // is used where a single element is meant.
    tree& contact = response["Headers"]["Contact-List"].children.add(qor::stable_string::intern("Contact"));
    tree& uri = contact["Uri"];
    uri.attributes["scheme"] = qor::array_const_ref<char>("sip");
    uri.attributes["user"] = qor::array_const_ref<char>(user);
    uri.attributes["host"] = qor::array_const_ref<char>("198.51.100.7");
    if (ours)
        uri["Params"].attributes["rinstance"] = qor::array_const_ref<char>(one.server.rinstance());
    // With null the Contact has no expiry of its own, and the one in the Expires header has to
    // serve.
    if (expires)
        contact["Params"].attributes["expires"] = qor::array_const_ref<char>(expires);
}

// Each row answers one REGISTER that asked for 300 seconds and checks two things together: how
// long the grant lasts and which Contact the agent took over.
TEST(SipRegistrationCiscoServer, TheExpiryOfA200)
{
    struct Contact
    {
        bool ours;
        const char* expires;
        const char* user;
    };
    struct Row
    {
        const char* name;
        const char* expiresHeader;
        std::vector<Contact> contacts;
        int64_t seconds;
        // The user of the Contact taken, empty for none.
        const char* taken;
    };
    // A Contact with our rinstance goes before foreign ones: with Expires 600, a foreign 200 and
    // ours without a number, the result is 600 and user "b". Of our own 120 and 300 the longer
    // wins. A foreign Contact standing alone is believed even at 3600, but among several one above
    // the asked 300 is passed over, so two of 3600 leave the asked 300 and no Contact.
    const Row rows[] = {
        {"Expires 20 as given", "20", {}, 20, ""},
        {"our Contact's 3 as given", "600", {{true, "3", "a"}}, 3, "a"},
        {"Expires 100000 is cut to 86400", "100000", {}, 86400, ""},
        {"no Expires: the asked 300", nullptr, {}, 300, ""},
        {"two foreign Contacts above the asked expiry", nullptr, {{false, "3600", "a"}, {false, "3600", "b"}}, 300, ""},
        {"one foreign Contact alone", nullptr, {{false, "3600", "a"}}, 3600, "a"},
        {"our Contact twice: the longer", nullptr, {{true, "120", "a"}, {true, "300", "b"}}, 300, "b"},
        {"ours before a foreign one", "600", {{false, "200", "a"}, {true, nullptr, "b"}}, 600, "b"},
        {"a foreign Contact within the asked expiry", nullptr, {{false, "200", "a"}, {false, "100", "b"}}, 200, "a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qor::auto_ptr<Sip::Settings> settings = ciscoSettings(1);
        // Lets the test see the choice: the Contact taken from the 200 shows up in the agent's
        // currentContact(), where the row's user is looked up.
        settings->optional.useRegisterResponseContact = true;
        OneServer one(std::move(settings));
        one.arm();
        one.server.registerRequest();
        one.answerLast("REGISTER", "200", "OK", [&](tree& response) {
            if (row.expiresHeader)
                setHeader(response, "Expires", row.expiresHeader);
            for (const Contact& c : row.contacts)
                addContact(response, one, c.ours, c.expires, c.user);
        });
        EXPECT_EQ(one.results, std::vector<std::string>{"Ok"});
        // Exact, because no time passes between the answer and this line: a grant of 20 leaves
        // 20000 ms. A refresh margin taken off the deadline would show here.
        EXPECT_EQ(one.server.expiryDeadline() - nowMs(), row.seconds * 1000);
        EXPECT_EQ(attribute_of(one.agent->currentContact().children.get("Uri"), "user"), row.taken);
        EXPECT_EQ(text_of(one.server.lastResponseCodeAndPhrase()), "200 OK");
    }
}

TEST(SipRegistrationCiscoServer, AGrantOfZeroIsNoRegistration)
{
    // "00" is there because the grant must be judged as a number; compared as text with "0" it
    // would pass for a registration.
    for (const char* expires : {"0", "00"}) {
        SCOPED_TRACE(expires);
        OneServer one;
        one.arm();
        one.server.registerRequest();
        one.answerLast("REGISTER", "200", "OK", [&](tree& response) { setHeader(response, "Expires", expires); });
        EXPECT_EQ(one.results, std::vector<std::string>{"Error"});
        EXPECT_TRUE(one.agent->currentContact().children.empty());
    }
}

TEST(SipRegistrationCiscoServer, FinalAnswersAndFailures)
{
    struct Row
    {
        const char* name;
        const char* method;
        const char* code;
        const char* retryAfter;
        std::string result;
        int64_t retrySeconds;
    };
    // Only 202 grants a token, so a 200 to the REFER is an error. A 486 means "Try Later" just
    // with a Retry-After, and the wait is capped at 600 seconds: 3600 becomes 600, 120 stays 120.
    // The -1 marks rows without a wait to check.
    const Row rows[] = {
        {"a 403 to the REGISTER", "REGISTER", "403", nullptr, "Unauthorized", -1},
        {"a 503 to the REGISTER", "REGISTER", "503", nullptr, "Error", -1},
        {"a 202 to the REFER", "REFER", "202", nullptr, "Token", -1},
        {"a 486 with Retry-After 3600", "REFER", "486", "3600", "Try Later", 600},
        {"a 486 with Retry-After 120", "REFER", "486", "120", "Try Later", 120},
        {"a 486 without Retry-After", "REFER", "486", nullptr, "Error", -1},
        {"a 200 to the REFER", "REFER", "200", nullptr, "Error", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OneServer one;
        one.arm();
        if (std::string(row.method) == "REFER")
            one.server.requestToken();
        else
            one.server.registerRequest();
        // A provisional answer must not end the request. If it gave a result, the list compared
        // below would hold two entries.
        one.answerLast(row.method, "100", "Trying");
        EXPECT_TRUE(one.results.empty());
        one.answerLast(row.method, row.code, "Answer", [&](tree& response) {
            if (row.retryAfter)
                response["Headers"]["Retry-After"].attributes["seconds"] = qor::array_const_ref<char>(row.retryAfter);
        });
        EXPECT_EQ(one.results, std::vector<std::string>{row.result});
        if (row.retrySeconds >= 0) {
            EXPECT_EQ(one.server.tokenRetryDeadline() - nowMs(), row.retrySeconds * 1000);
        }
    }
}

// The asked 300 is raised to the 600 demanded and the REGISTER goes out again without a result.
// The second 423 demands 600 once more, which is no longer than what was just sent, so the request
// ends as Error and no third REGISTER follows.
TEST(SipRegistrationCiscoServer, A423IsFollowedOnceThenErrs)
{
    OneServer one;
    one.arm();
    one.server.registerRequest();
    one.answerLast("REGISTER", "423", "Interval Too Brief", [](tree& r) { setHeader(r, "Min-Expires", "600"); });
    EXPECT_TRUE(one.results.empty());
    ASSERT_EQ(one.agent.sentCount("REGISTER"), 2u);
    EXPECT_EQ(CiscoAccount::expiresOf(*one.agent.lastSent("REGISTER")), "600");
    one.answerLast("REGISTER", "423", "Interval Too Brief", [](tree& r) { setHeader(r, "Min-Expires", "600"); });
    EXPECT_EQ(one.results, std::vector<std::string>{"Error"});
    EXPECT_EQ(one.agent.sentCount("REGISTER"), 2u);
}

TEST(SipRegistrationCiscoServer, A423IsFollowedOnlyToALongerNumber)
{
    struct Row
    {
        const char* name;
        std::vector<const char*> minExpires;
        std::vector<std::string> expiresSent;
        // The REGISTER that followed still waits.
        bool pending;
    };
    // A demand is followed if it is longer than the expiry just sent. Alternating: 600 is above
    // 300 and is sent, then 300 is below 600 and ends it. Beyond a day: 90000 is cut to 86400 and
    // sent, then the same demand, cut again, is no longer than 86400 and ends it too.
    const Row rows[] = {
        {"a longer one", {"600"}, {"300", "600"}, true},
        {"alternating", {"600", "300"}, {"300", "600"}, false},
        {"a shorter one", {"120"}, {"300"}, false},
        {"no number", {"abc"}, {"300"}, false},
        {"none", {""}, {"300"}, false},
        {"beyond a day, cut to one", {"90000", "90000"}, {"300", "86400"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OneServer one;
        one.arm();
        one.server.registerRequest();
        for (const char* value : row.minExpires) {
            one.answerLast("REGISTER", "423", "Interval Too Brief", [&](tree& r) {
                // The empty string of the row "none" means a 423 without any Min-Expires.
                if (*value)
                    setHeader(r, "Min-Expires", value);
            });
        }
        // The expiries of all REGISTERs sent are compared, so one retry too many shows as an extra
        // entry and not just a wrong last value.
        std::vector<std::string> sent;
        for (const tree* request : one.agent.sentWith("REGISTER"))
            sent.push_back(CiscoAccount::expiresOf(*request));
        EXPECT_EQ(sent, row.expiresSent);
        EXPECT_EQ(one.results, row.pending ? std::vector<std::string>{} : std::vector<std::string>{"Error"});
    }
}

TEST(SipRegistrationCiscoServer, AStaleNonceAgainIsAnErrorNotARefusal)
{
    qor::auto_ptr<Sip::Settings> settings = ciscoSettings(1);
    settings->proxyUserName = "alice";
    settings->proxyPassword = "secret";
    OneServer one(std::move(settings));
    one.arm();
    one.server.registerRequest();
    // The limit of 40 just keeps a client that retries for ever from hanging the test; three
    // rounds are expected.
    for (int i = 0; i < 40 && one.results.empty(); ++i) {
        one.answerLast("REGISTER", "401", "Unauthorized", [&](tree& r) {
            tree& header =
                r["Headers"]["WWW-Authenticate-List"].children.add(qor::stable_string::intern("WWW-Authenticate"));
            header.attributes["method"] = qor::array_const_ref<char>("Digest");
            qor::xml::attribute_map& params = header["Params"].attributes;
            params["realm"] = qor::array_const_ref<char>("\"example.com\"");
            params["nonce"] = qor::array_const_ref<char>(("\"n" + std::to_string(i) + "\"").c_str());
            // The first challenge is an ordinary one and is answered with credentials, the second
            // REGISTER. From then on the server calls the nonce stale and offers a new one: the
            // first such answer brings the third REGISTER, the next one ends the request.
            if (i > 0)
                params["stale"] = qor::array_const_ref<char>("TRUE");
        });
    }
    // "Stale" blames the nonce and not the password, so the result must not be Unauthorized, which
    // would tell the user the credentials are wrong.
    EXPECT_EQ(one.results, std::vector<std::string>{"Error"});
    EXPECT_EQ(one.agent.sentCount("REGISTER"), 3u);
}

TEST(SipRegistrationCiscoServer, TimeoutsDeadChannelsAndReset)
{
    // The transaction layer gives up on an unanswered REGISTER.
    OneServer one;
    one.arm();
    one.server.registerRequest();
    // 40 seconds are safely past the 32 after which the walk test below sees an unanswered
    // REGISTER given up.
    one.agent.advance(std::chrono::seconds(40));
    one.agent.run();
    EXPECT_EQ(one.results, std::vector<std::string>{"Timeout"});

    // The token request's failure is Error whatever it was.
    one.results.clear();
    one.server.requestToken();
    one.agent.advance(std::chrono::seconds(40));
    one.agent.run();
    EXPECT_EQ(one.results, std::vector<std::string>{"Error"});

    // Reset with a REGISTER in flight: no result, not even when the answer comes.
    OneServer resetting;
    resetting.arm();
    resetting.server.registerRequest();
    resetting.server.reset();
    // A deadline equal to the present time means that nothing is left of any registration.
    EXPECT_EQ(resetting.server.expiryDeadline(), nowMs());
    // The agent still finds the request to answer, so the 200 really arrives after the reset.
    // Neither a result nor a response phrase may come of it.
    ASSERT_TRUE(resetting.agent.answer("REGISTER", "200", "OK"));
    resetting.agent.run();
    EXPECT_TRUE(resetting.results.empty());
    EXPECT_TRUE(resetting.server.lastResponseCodeAndPhrase().empty());
}

// --- The state machine ---

struct Snapshot
{
    State real;
    Controller controller;
    Failover failover;
    Fallback fallback;
    // Index of the server in the order of the account's route sets, or `none`.
    int32_t active;
    int32_t standby;
};

// States are compared by name so that a failure prints readable text. The fallback server's index
// is not part of the snapshot; a test that cares checks it separately.
void expectStates(RegistrationCisco& r, const Snapshot& s)
{
    EXPECT_EQ(text_of(IRegistration::stateName(r.realState())), text_of(IRegistration::stateName(s.real)));
    EXPECT_EQ(text_of(RegistrationCisco::nameOf(r.controllerState())),
              text_of(RegistrationCisco::nameOf(s.controller)));
    EXPECT_EQ(text_of(RegistrationCisco::nameOf(r.failoverState())), text_of(RegistrationCisco::nameOf(s.failover)));
    EXPECT_EQ(text_of(RegistrationCisco::nameOf(r.fallbackState())), text_of(RegistrationCisco::nameOf(s.fallback)));
    EXPECT_EQ(r.activeServer(), s.active);
    EXPECT_EQ(r.standbyServer(), s.standby);
    // Starting a timer leaves an earlier run in place, so the machine must never start one twice.
    auto& dispatcher = static_cast<qor::test::test_dispatcher&>(*r.dispatcher());
    // Only timers started from the state machine's own source file are counted; those of the
    // transactions may wait in any number.
    for (const auto& [timer, count] : dispatcher.waiting_delayed_from("Sip_RegistrationCisco.cpp"))
        EXPECT_EQ(count, 1) << "a timer with more than one run waiting";
}

// Appears as 2147483647 in the logs checked below, so it must be compared with and never used as
// an index.
constexpr int32_t none = RegistrationCisco::none;

TEST(SipRegistrationCisco, OneServerStartsNeitherStandbyNorFallback)
{
    CiscoAccount account(1);
    RegistrationCisco& r = account.registration();
    r.registerWithServer();
    EXPECT_EQ(r.state(), State::Registering);
    // Nothing is granted while the REGISTER is still unanswered, so the expiry stays 0 until the
    // 200 below makes it 300000 ms.
    EXPECT_EQ(r.actualExpires(), 0);
    ASSERT_TRUE(account.answer("REGISTER", 0, "200", "OK"));
    expectStates(r,
                 {State::Registered, Controller::Idle, Failover::NoStandbyServer, Fallback::NoFallbackServer, 0, none});
    // An entry is the kind of request and the index of the server it went to. Counting from 0
    // covers the whole test, so this also proves that no ping and no token request went out.
    EXPECT_EQ(account.sentSince(0), std::vector<std::string>{"REGISTER 0"});
    EXPECT_TRUE(account.agent->isRegistered());
    EXPECT_EQ(r.actualExpires(), 300000);
    EXPECT_EQ(text_of(r.lastResponseCodeAndPhrase()), "200 OK");
    // The call managers take no presence through the registration.
    const size_t mark = account.mark();
    r.setPresence(nullptr);
    account.agent.run();
    EXPECT_EQ(account.sentSince(mark).size(), 0u);
    EXPECT_EQ(r.state(), State::Registered);
}

// An error moves the walk to the next server at once. When the last server fails, the walk begins
// again at server 0, after 15 seconds if it answered with an error and without a pause if it timed
// out.
TEST(SipRegistrationCisco, SelectionWalksTheServersAndPauses)
{
    struct Row
    {
        const char* name;
        // How the third server fails: a code, or empty for a time-out.
        const char* third;
        int64_t pause;
    };
    const Row rows[] = {{"the third errs", "503", 15000}, {"the third times out", "", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CiscoAccount account(3);
        RegistrationCisco& r = account.registration();
        r.registerWithServer();
        ASSERT_TRUE(account.answer("REGISTER", 0, "503", "Service Unavailable"));
        ASSERT_TRUE(account.answer("REGISTER", 1, "500", "Server Internal Error"));
        EXPECT_EQ(account.sentSince(0), (std::vector<std::string>{"REGISTER 0", "REGISTER 1", "REGISTER 2"}));
        // mark() notes how much has been sent so far; sentSince(mark) then leaves out the first
        // round.
        const size_t mark = account.mark();
        if (*row.third) {
            ASSERT_TRUE(account.answer("REGISTER", 2, row.third, "Service Unavailable"));
            // The pause is visible in the controller's state alone: to the user the account goes
            // on registering.
            EXPECT_EQ(r.controllerState(), Controller::SelectingActiveServerPaused);
            EXPECT_EQ(r.state(), State::Registering);
            // Stopping one millisecond short and then adding it pins the pause to exactly 15000
            // ms.
            account.agent.advance(std::chrono::milliseconds(row.pause - 1));
            account.agent.run();
            EXPECT_EQ(account.sentSince(mark).size(), 0u);
            account.agent.advance(std::chrono::milliseconds(1));
            account.agent.run();
        } else {
            // The silent server's REGISTER is given up after 32 seconds, and the same run of the
            // loop already starts the next round.
            account.agent.advance(std::chrono::seconds(32));
            account.agent.run();
        }
        EXPECT_EQ(account.sentSince(mark), std::vector<std::string>{"REGISTER 0"});
        EXPECT_EQ(r.controllerState(), Controller::SelectingActiveServer);
    }
}

TEST(SipRegistrationCisco, StandbyIsPingedKeptAndVerified)
{
    CiscoAccount account(3);
    RegistrationCisco& r = account.registration();
    r.registerWithServer();
    ASSERT_TRUE(account.answer("REGISTER", 0, "200", "OK"));
    // The search for a standby begins with the server after the active one, and not before the
    // active one has accepted.
    EXPECT_EQ(account.sentSince(0), (std::vector<std::string>{"REGISTER 0", "PING 1"}));
    ASSERT_TRUE(account.answer("PING", 1, "200", "OK"));
    expectStates(r,
                 {State::Registered, Controller::Idle, Failover::GotStandbyServer, Fallback::NoFallbackServer, 0, 1});
    const size_t mark = account.mark();
    // The standby is checked again 60000 ms after it was found: nothing at 59999, one ping a
    // millisecond later. No REGISTER falls into this minute.
    account.agent.advance(std::chrono::milliseconds(59999));
    account.agent.run();
    EXPECT_TRUE(account.sentSince(mark).empty());
    account.agent.advance(std::chrono::milliseconds(1));
    account.agent.run();
    EXPECT_EQ(account.sentSince(mark), std::vector<std::string>{"PING 1"});
    // While the check is under way the machine is in a state of its own; the 200 brings it back
    // with the standby unchanged.
    EXPECT_EQ(r.failoverState(), Failover::VerifyingStandbyServer);
    ASSERT_TRUE(account.answer("PING", 1, "200", "OK"));
    EXPECT_EQ(r.failoverState(), Failover::GotStandbyServer);

    // A fresh REGISTER fails: the next one goes to the standby in the same turn of the loop.
    account.agent->networkParametersChanged();
    // The network change takes effect in the loop, so without this run no REGISTER would be out to
    // answer with the 503.
    account.agent.run();
    ASSERT_EQ(r.controllerState(), Controller::Updating);
    const size_t failing = account.mark();
    ASSERT_TRUE(account.answer("REGISTER", 0, "503", "Service Unavailable"));
    EXPECT_EQ(account.sentSince(failing), std::vector<std::string>{"REGISTER 1"});
    EXPECT_EQ(r.controllerState(), Controller::FailingOver);
    // An update leaves the account reading Registered, but once it fails no server holds it, and
    // it reads Registering until the standby accepts.
    EXPECT_EQ(r.state(), State::Registering);
    ASSERT_TRUE(account.answer("REGISTER", 1, "200", "OK"));
    EXPECT_EQ(r.activeServer(), 1);
    // Now on the second: standby search from the third, and a token asked of the first.
    EXPECT_EQ(account.sentSince(failing), (std::vector<std::string>{"REGISTER 1", "PING 2", "REFER 0"}));
}

// Registered with the second of two servers, the first having failed.
void registerWithSecond(CiscoAccount& account)
{
    account.registration().registerWithServer();
    ASSERT_TRUE(account.answer("REGISTER", 0, "503", "Service Unavailable"));
    ASSERT_TRUE(account.answer("REGISTER", 1, "200", "OK"));
    // With server 1 active the machine has already asked server 0 for a token, so callers can
    // answer "REFER 0" straight away.
    ASSERT_EQ(account.registration().activeServer(), 1);
}

// The way back in order: the token from server 0, the unregistration at server 1, the REGISTER at
// server 0, and then a ping to make server 1 the standby.
TEST(SipRegistrationCisco, ATokenTakesTheAccountBackToTheFirstServer)
{
    CiscoAccount account(2);
    RegistrationCisco& r = account.registration();
    registerWithSecond(account);
    EXPECT_EQ(account.sentSince(0), (std::vector<std::string>{"REGISTER 0", "REGISTER 1", "REFER 0"}));
    const size_t mark = account.mark();
    ASSERT_TRUE(account.answer("REFER", 0, "202", "Accepted"));
    EXPECT_EQ(r.controllerState(), Controller::FallingBack);
    EXPECT_EQ(r.state(), State::Registering);
    // The REGISTER to server 0 waits for the answer to this unregistration, so the account is not
    // bound at both servers at once.
    EXPECT_EQ(account.sentSince(mark), std::vector<std::string>{"UNREGISTER 1"});
    ASSERT_TRUE(account.answer("UNREGISTER", 1, "200", "OK"));
    EXPECT_EQ(account.sentSince(mark), (std::vector<std::string>{"UNREGISTER 1", "REGISTER 0"}));
    ASSERT_TRUE(account.answer("REGISTER", 0, "200", "OK"));
    // Server 0 is first in the order, so there is nothing left to fall back to. The standby is
    // still `none` because the ping to server 1 has no answer yet.
    expectStates(r, {State::Registered, Controller::Idle, Failover::SelectingStandbyServer, Fallback::NoFallbackServer,
                     0, none});
    EXPECT_EQ(account.sentSince(mark), (std::vector<std::string>{"UNREGISTER 1", "REGISTER 0", "PING 1"}));
}

// Changing servers would disturb the call, so the grant is dropped: the account stays with server
// 1 and the search for a fallback pauses for 30 seconds.
TEST(SipRegistrationCisco, WithACallUpTheGrantedServerIsForgotten)
{
    CiscoAccount account(2);
    RegistrationCisco& r = account.registration();
    registerWithSecond(account);
    account.agent->callStarted();
    const size_t mark = account.mark();
    ASSERT_TRUE(account.answer("REFER", 0, "202", "Accepted"));
    EXPECT_EQ(r.controllerState(), Controller::Idle);
    EXPECT_EQ(r.fallbackState(), Fallback::SelectingFallbackServerPaused);
    EXPECT_EQ(r.fallbackServer(), none);
    EXPECT_TRUE(account.sentSince(mark).empty());
    // The pause passes with the call still up: paused again, nothing asked.
    account.agent.advance(std::chrono::milliseconds(30000));
    account.agent.run();
    EXPECT_TRUE(account.sentSince(mark).empty());
    // The end of the call does not revive the old grant. A token has to be asked for anew when the
    // next pause runs out, and again from server 0.
    account.agent->callEnded();
    account.agent.advance(std::chrono::milliseconds(30000));
    account.agent.run();
    EXPECT_EQ(account.sentSince(mark), std::vector<std::string>{"REFER 0"});
}

TEST(SipRegistrationCisco, TryLaterPausesByRetryAfter)
{
    struct Row
    {
        const char* name;
        int servers;
        // The server that answers "486" with Retry-After 120 once the first erred.
        int asked;
        int64_t pause;
    };
    // In the first row server 1 is active and server 0 answers 486, so its 120 seconds set the
    // pause. In the second row server 2 is active, server 0 refuses with a 500 and server 1 sends
    // the 486; there the usual 30 seconds apply. Both rounds then begin again at server 0.
    const Row rows[] = {{"the first server", 2, 0, 120000}, {"the second server, the third active", 3, 1, 30000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CiscoAccount account(row.servers);
        RegistrationCisco& r = account.registration();
        r.registerWithServer();
        // Servers 0 to servers - 2 refuse, so the last one becomes active and every earlier one is
        // a candidate for falling back.
        for (int i = 0; i + 1 < row.servers; ++i)
            ASSERT_TRUE(account.answer("REGISTER", i, "503", "Service Unavailable"));
        ASSERT_TRUE(account.answer("REGISTER", row.servers - 1, "200", "OK"));
        for (int i = 0; i < row.asked; ++i)
            ASSERT_TRUE(account.answer("REFER", i, "500", "Server Internal Error"));
        ASSERT_TRUE(account.answer("REFER", row.asked, "486", "Busy Here", [](tree& response) {
            response["Headers"]["Retry-After"].attributes["seconds"] = qor::array_const_ref<char>("120");
        }));
        EXPECT_EQ(r.fallbackState(), Fallback::SelectingFallbackServerPaused);
        const size_t mark = account.mark();
        account.agent.advance(std::chrono::milliseconds(row.pause - 1));
        account.agent.run();
        EXPECT_TRUE(account.sentSince(mark).empty());
        account.agent.advance(std::chrono::milliseconds(1));
        account.agent.run();
        EXPECT_EQ(account.sentSince(mark), std::vector<std::string>{"REFER 0"});
    }
}

TEST(SipRegistrationCisco, StatesWhileChangingServersAndUnregistering)
{
    // Falling back with registration wanted reads Registering whatever the real state.
    {
        CiscoAccount account(2);
        RegistrationCisco& r = account.registration();
        registerWithSecond(account);
        ASSERT_TRUE(account.answer("REFER", 0, "202", "Accepted"));
        ASSERT_EQ(r.controllerState(), Controller::FallingBack);
        EXPECT_EQ(r.realState(), State::Unregistering);
        // state() follows what is wanted and realState() what is going on: the unregistration at
        // server 1 is only a step on the way to server 0 and should not look like a lost account.
        EXPECT_EQ(r.state(), State::Registering);
        EXPECT_FALSE(account.agent->isRegistered());
    }
    // Unregistering while the selection pauses ends at once and sends nothing.
    {
        CiscoAccount account(1);
        RegistrationCisco& r = account.registration();
        r.registerWithServer();
        ASSERT_TRUE(account.answer("REGISTER", 0, "503", "Service Unavailable"));
        ASSERT_EQ(r.controllerState(), Controller::SelectingActiveServerPaused);
        const size_t mark = account.mark();
        r.unregisterFromServer();
        expectStates(r, {State::NotRegistered, Controller::Idle, Failover::NoStandbyServer, Fallback::NoFallbackServer,
                         none, none});
        // Far beyond the 15 second pause, so a selection timer left running by the unregistration
        // would send a REGISTER here.
        account.agent.advance(std::chrono::seconds(60));
        account.agent.run();
        EXPECT_TRUE(account.sentSince(mark).empty());
    }
    // Reset while registered sends nothing and leaves the agent unregistered.
    {
        CiscoAccount account(2);
        RegistrationCisco& r = account.registration();
        r.registerWithServer();
        ASSERT_TRUE(account.answer("REGISTER", 0, "200", "OK"));
        ASSERT_TRUE(account.agent->isRegistered());
        const size_t mark = account.mark();
        r.reset();
        account.agent.run();
        EXPECT_FALSE(account.agent->isRegistered());
        expectStates(r, {State::NotRegistered, Controller::Idle, Failover::NoStandbyServer, Fallback::NoFallbackServer,
                         none, none});
        EXPECT_EQ(r.actualExpires(), 0);
        EXPECT_TRUE(r.lastResponseCodeAndPhrase().empty());
        // This ping was sent before the reset. Its late 200 must not make server 1 a standby or
        // start the checks that come with one.
        ASSERT_TRUE(account.answer("PING", 1, "200", "OK"));
        // Ten minutes outlast the 300 second registration, the minute between standby checks and
        // the pauses, so any timer that survived the reset would show as a request.
        account.agent.advance(std::chrono::seconds(600));
        account.agent.run();
        EXPECT_TRUE(account.sentSince(mark).empty());
    }
}

TEST(SipRegistrationCisco, NetworkChangesAndTransportErrorsRegisterAgainAtOnce)
{
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "network change" : "transport error");
        CiscoAccount account(1);
        RegistrationCisco& r = account.registration();
        r.registerWithServer();
        ASSERT_TRUE(account.answer("REGISTER", 0, "200", "OK"));
        const size_t mark = account.mark();
        if (kind == 0) {
            account.agent->networkParametersChanged();
        } else {
            qor::auto_ptr<Sip::Shared::Transport::error_info> info(new Sip::Shared::Transport::error_info);
            // Ownership of the error goes with the call; an error without details is enough to
            // make the account register again.
            account.agent.deliverError(std::move(info));
        }
        account.agent.run();
        EXPECT_EQ(account.sentSince(mark), std::vector<std::string>{"REGISTER 0"});
        EXPECT_EQ(r.controllerState(), Controller::Updating);
        // The earlier grant still stands while the update is under way, so the user sees no
        // change. It is the failure of an update, tested above, that turns this into Registering.
        EXPECT_EQ(r.state(), State::Registered);
    }
}

TEST(SipRegistrationCisco, A423RaisesTheExpiryForOneRegistrationOnly)
{
    CiscoAccount account(1);
    RegistrationCisco& r = account.registration();
    r.registerWithServer();
    ASSERT_TRUE(account.answer("REGISTER", 0, "423", "Interval Too Brief",
                               [](tree& response) { setHeader(response, "Min-Expires", "600"); }));
    EXPECT_EQ(CiscoAccount::expiresOf(*account.last("REGISTER", 0)), "600");
    ASSERT_TRUE(account.answer("REGISTER", 0, "200", "OK"));
    ASSERT_EQ(r.state(), State::Registered);
    // Forces a new REGISTER without waiting for the refresh. It asks for the configured 300 again:
    // the 600 served the one registration the 423 had interrupted.
    account.agent->networkParametersChanged();
    account.agent.run();
    EXPECT_EQ(CiscoAccount::expiresOf(*account.last("REGISTER", 0)), "300");
}

// --- Diagnostics ---

int childCount(const tree& element, const char* name)
{
    // Counts direct children only. Duplicates are the point here, and a lookup by name would not
    // reveal them.
    int n = 0;
    for (const tree& child : element.children)
        n += text_of(child.name) == name;
    return n;
}

TEST(SipRegistrationCisco, LoggingXmlOfAFreshRegistration)
{
    CiscoAccount account(2);
    RegistrationCisco& r = account.registration();
    tree element(qor::stable_string::intern("Registration"));
    r.toLoggingXml(element);
    const std::vector<std::pair<const char*, const char*>> attributes = {
        {"DesiredRegistrationState", "NotRegistered"},
        {"RegistrationState", "NotRegistered"},
        {"RegistrationPreState", "NotRegistered"},
        {"ControllerState", "Idle"},
        {"FailoverState", "No Standby Server"},
        {"FallbackState", "No Fallback Server"},
        {"StateChanged", "not armed"},
        {"LastResponseCodeAndPhrase", ""},
    };
    for (const auto& [name, value] : attributes) {
        // A missing attribute reads as empty text just like an empty one, so presence is checked
        // first; otherwise LastResponseCodeAndPhrase could be left out unnoticed.
        EXPECT_LT(element.attributes.find_index(name), element.attributes.size()) << name;
        EXPECT_EQ(attribute_of(element, name), value) << name;
    }
    for (const char* child : {"IndexOf", "IndexOfDesired"})
        for (const char* name : {"ActiveServer", "StandbyServer", "FallbackServer"})
            EXPECT_EQ(attribute_of(element.children.get(child), name), "2147483647") << child << name;
    r.notifyStateChanged(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([] {})));
    // Written into the same element a second time, as the counts below need: the index elements
    // and the history must be reused, while the two Error children show that one is added per
    // write.
    r.toLoggingXml(element);
    EXPECT_EQ(attribute_of(element, "StateChanged"), "armed");
    EXPECT_EQ(childCount(element, "IndexOf"), 1);
    EXPECT_EQ(childCount(element, "IndexOfDesired"), 1);
    EXPECT_EQ(childCount(element, "ExecutionHistory"), 1);
    EXPECT_EQ(childCount(element, "Error"), 2);
    // The history went in twice: once up to the first write, then all of it again.
    const tree& history = element.children.get("ExecutionHistory");
    // The lines below read the first and the last entry, so the test stops here if there are not
    // at least two.
    ASSERT_GE(history.children.size(), 2);
    EXPECT_EQ(text_of(history.children[0].text), "Sip::RegistrationCisco::constructorBody");
    EXPECT_EQ(text_of(history.children[history.children.size() - 1].text), "Sip::RegistrationCisco::doToLoggingXml");
}

TEST(SipRegistrationCisco, TheHistoryKeepsTheLast128Steps)
{
    CiscoAccount account(1);
    RegistrationCisco& r = account.registration();
    // More steps than the history holds. With the 200 calls and the final write the constructor's
    // entry has been pushed out, so entry 0 is already a doRealState and entry 127 is the write
    // itself.
    for (int i = 0; i < 200; ++i)
        (void)r.realState();
    tree element(qor::stable_string::intern("Registration"));
    r.toLoggingXml(element);
    const tree& history = element.children.get("ExecutionHistory");
    ASSERT_EQ(history.children.size(), 128);
    EXPECT_EQ(text_of(history.children[0].text), "Sip::RegistrationCisco::doRealState");
    EXPECT_EQ(text_of(history.children[127].text), "Sip::RegistrationCisco::doToLoggingXml");
}

TEST(SipRegistrationCisco, StepsAndStateChangesAreLogged)
{
    // Made before the account, so that the entries from its construction on are recorded as well.
    qor_test::incident_recorder recorder;
    CiscoAccount account(1);
    RegistrationCisco& r = account.registration();
    r.registerWithServer();
    ASSERT_TRUE(account.answer("REGISTER", 0, "200", "OK"));
    // The checks in the loop run only for entries that exist. Without these flags a step that is
    // no longer logged would let the test pass.
    bool sawStep = false;
    bool sawChange = false;
    bool sawResult = false;
    for (const auto& entry : recorder.entries()) {
        if (entry.message == "Sip::RegistrationCisco::privateRegisterWithServer") {
            sawStep = true;
            // The step is logged after the controller has changed but before anything is
            // registered: server 0 is already the desired one, while the active one is still
            // `none`.
            EXPECT_EQ(entry.attribute("State"),
                      "NotRegistered * Selecting Active Server * No Standby Server * No Fallback Server");
            EXPECT_EQ(entry.attribute("Index Of Server"),
                      "Active     Standby    Fallback\n2147483647 2147483647 2147483647");
            // The numbers are padded to the width of `none`, ten digits, so that they line up
            // under the headings.
            EXPECT_EQ(entry.attribute("Index Of Desired Server"), "0          2147483647 2147483647");
        }
        if (entry.message == "Sip::RegistrationCisco::setState (Controller)") {
            sawChange = true;
            // rfind with position 0 tests for a prefix; the line number after the colon may change
            // freely.
            EXPECT_EQ(entry.attribute("Location").rfind("Sip_RegistrationCisco.cpp:", 0), 0u);
        }
        if (entry.message == "Sip::RegistrationCisco::registerFinished") {
            sawResult = true;
            EXPECT_EQ(entry.attribute("Result"), "Ok");
        }
    }
    EXPECT_TRUE(sawStep);
    EXPECT_TRUE(sawChange);
    EXPECT_TRUE(sawResult);
    EXPECT_EQ(recorder.count("Sip::RegistrationCisco::SipServer::onRegisterResponse"), 1);
}
} // namespace
