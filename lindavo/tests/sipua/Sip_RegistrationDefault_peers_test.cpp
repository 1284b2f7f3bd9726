// The standard registration against a real registrar on 127.0.0.1 over the standard transport.
#include "Sip_TestPeerAgent.h"
#include "Sip_TestRegistration.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sip.h"
#include "qor_test_sipp.h"

#include "sipua/Sip_Registration.h"
#include "sipua/Sip_RegistrationDefault.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <signal.h>

namespace
{
using Sip::IRegistration;
using Sip::Test::PeerAgent;
using Sip::Test::text_of;
using State = IRegistration::State;

// The digest registrar with a floor of 60 s that it enforces with 423.
std::string registrarConfig(const std::string& modules, uint16_t port)
{
    std::string config = qor::test::kamailio_auth_config(modules, port, "wonderland", "MD5");
    // The base configuration must contain this line exactly, newline included: its position plus
    // its length is where the registrar parameters go in.
    const std::string anchor = "modparam(\"usrloc\", \"db_mode\", 0)\n";
    config.insert(config.find(anchor) + anchor.size(),
                  "modparam(\"registrar\", \"min_expires\", 60)\nmodparam(\"registrar\", \"min_expires_mode\", 1)\n");
    return config;
}

// The digest registrar on UDP and TCP that also grants GRUUs, sends "moved" away with 301 and a maddr, and
// answers kamcmd on the control socket "ctl" in the folder.
std::string fullRegistrarConfig(const std::string& modules, uint16_t port, const qor::test::temp_folder& folder)
{
    // Starting from registrarConfig keeps the digest check and the 60 s floor, so tests on this
    // registrar need a password and an expiry that pass both.
    std::string config = registrarConfig(modules, port);
    // Puts the text behind the anchor when `after` is true and in front of it otherwise. It edits
    // the captured string in place, so each call searches the result of the earlier ones, and
    // every anchor has to be present by then.
    const auto insert = [&](const std::string& anchor, const std::string& text, bool after) {
        const size_t at = config.find(anchor);
        config.insert(after ? at + anchor.size() : at, text);
    };
    // With this line left in, Kamailio would not serve TCP and the tcp listen line added below
    // would be of no use.
    const std::string udpOnly = "disable_tcp=yes\n";
    config.erase(config.find(udpOnly), udpOnly.size());
    const std::string udp = "listen=udp:127.0.0.1:" + std::to_string(port) + "\n";
    insert(udp, "listen=tcp:127.0.0.1:" + std::to_string(port) + "\n", true);
    // The same anchor as in registrarConfig, so these lines land between it and the min_expires
    // parameters that were inserted there before.
    insert("modparam(\"usrloc\", \"db_mode\", 0)\n",
           qor::test::kamailio_control_config(folder) + "modparam(\"registrar\", \"gruu_enabled\", 1)\n", true);
    // Goes in front of the ordinary REGISTER block, and its `exit` ends the script, so a REGISTER
    // whose To user is "moved" gets the 301 and never reaches the normal handling. The doubled
    // backslashes leave \r\n as an escape in the configuration, which Kamailio itself turns into
    // the end of the header line.
    insert("    if (is_method(\"REGISTER\")) {\n",
           "    if (is_method(\"REGISTER\") && $tU == \"moved\") {\n"
           "        append_to_reply(\"Contact: <sip:moved@127.0.0.1:" +
               std::to_string(port) +
               ";maddr=127.0.0.1>\\r\\n\");\n"
               "        sl_send_reply(\"301\", \"Moved Permanently\"); exit;\n    }\n",
           false);
    return config;
}

// An account over the standard transport that starts registering at once.
struct Account
{
    // The settings are moved into the agent, so a test must finish changing them before it
    // constructs the account.
    explicit Account(qor::auto_ptr<Sip::Settings> settings) : side(std::move(settings)), holder(*side.agent)
    {
        registration().registerWithServer();
    }
    IRegistration& registration() const { return *holder.registration; }
    // The loop runs until the registration is in the state, for up to 10 s.
    bool reaches(State state) const
    {
        // The state is read afresh on each check, and the result is false when the time runs out
        // first, so callers assert on it and print the peer's output.
        return qor::message_loop::run_until([&] { return registration().realState() == state; }, 10000);
    }

    // The order of these two members matters: the holder is built from the agent, so the agent
    // must be constructed first, and it is then destroyed last.
    PeerAgent side;
    IRegistration::Holder holder;
};

// Kamailio on a configuration made from its module folder and its port; a test returns when it did not start.
class SipRegistrationDefaultPeers : public ::testing::Test
{
protected:
    // The assertions and macros in here return from this function only, not from the test that
    // called it. Each test therefore has to check started() right after the call and return when
    // it is false.
    void startRegistrar(const char* module, const std::function<std::string(const std::string&, uint16_t)>& configure)
    {
        ASSERT_TRUE(folder.valid());
        QOR_REQUIRE_PEER_PROGRAM(kamailio);
        const std::string modules = qor::test::kamailio_module_folder(folder, module);
        ASSERT_FALSE(modules.empty());
        // Written before the peer starts, because Kamailio reads its configuration once at
        // startup. The port is already known at this point, so the listen lines can name it.
        folder.write("kamailio.cfg", configure(modules, kamailio.port()));
        QOR_START_PEER(kamailio);
    }
    // Covers both ways startRegistrar can stop early, a skip and a fatal assertion. A failed
    // EXPECT does not count here.
    bool started() const { return !IsSkipped() && !HasFatalFailure(); }

    // Declared before the peer because the peer's initializer uses it; destruction runs the other
    // way, so the folder outlasts the process that works in it.
    qor::test::temp_folder folder;
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
};

TEST_F(SipRegistrationDefaultPeers, KamailioRegistersRaisesTheExpiresAndUnregisters)
{
    startRegistrar("auth.so", registrarConfig);
    if (!started())
        return;

    struct Row
    {
        const char* password;
        const char* expires;
        State state;
        const char* code;
    };
    // All three rows run against the same registrar, each with a new agent. The last has the wrong
    // password, so its challenge is never satisfied and it must end in Unauthorized with a 401.
    for (const Row& row :
         {Row{"wonderland", "30", State::Registered, "200"}, Row{"wonderland", "300", State::Registered, "200"},
          Row{"looking-glass", "300", State::Unauthorized, "401"}}) {
        SCOPED_TRACE(std::string(row.password) + " " + row.expires);
        qor::auto_ptr<Sip::Settings> settings = Sip::Test::peerSettings(kamailio.port(), row.password);
        settings->optional.preferredRegistrationExpires = row.expires;
        PeerAgent side(std::move(settings));
        IRegistration::Holder holder(*side.agent);
        IRegistration& registration = *holder.registration;
        registration.registerWithServer();
        ASSERT_TRUE(qor::message_loop::run_until([&] { return registration.realState() == row.state; }, 10000))
            << text_of(IRegistration::stateName(registration.realState())) << "\n"
            << kamailio.output();
        // Only the three digits are compared, which leaves the registrar free in its choice of
        // phrase.
        EXPECT_EQ(text_of(registration.lastResponseCodeAndPhrase()).substr(0, 3), row.code);
        // A refused account has no lifetime to measure and no binding to remove.
        if (row.state != State::Registered)
            continue;
        // 30 s is too brief: the registrar's 423 named 60, which the account then asked for and got.
        const int32_t granted = std::string(row.expires) == "30" ? 60000 : 300000;
        // The lifetime is in milliseconds and may be up to 10 s short of the grant. For the "30"
        // row it must lie above 50000 and at most at 60000, which a lifetime of the requested 30 s
        // would fail.
        EXPECT_GT(registration.actualExpires(), granted - 10000);
        EXPECT_LE(registration.actualExpires(), granted);
        EXPECT_EQ(registration.registrationState().registeredContacts.children.size(), 1);
        // Besides being tested itself, this takes the contact off the shared registrar before the
        // next row expects to find exactly one.
        registration.unregisterFromServer(Sip::Warning("Going away"));
        ASSERT_TRUE(
            qor::message_loop::run_until([&] { return registration.realState() == State::NotRegistered; }, 10000))
            << kamailio.output();
        EXPECT_TRUE(registration.registrationState().registeredContacts.children.empty());
    }
}
// The contacts the registrar holds for alice, from a REGISTER without a Contact; -1 when it was not answered 200.
int bindingsOf(uint16_t registrar)
{
    // A separate agent with no registration of its own, so asking does not add a contact to the
    // count.
    PeerAgent query(Sip::Test::peerSettings(registrar, ""));
    qor::auto_ptr<qor::xml::tree> request = query.agent->newRequest("REGISTER");
    request->attributes["uri"] = qor::array_const_ref<char>("sip:example.com");
    qor::xml::tree& headers = (*request)["Headers"];
    // The To header names the address of record whose bindings are wanted, while the request URI
    // above names only the domain.
    Sip::UriParts(query.agent->settings()).toNameAddr(headers["To"], "sip");
    headers["Call-ID"].text = query.agent->newCallId();
    // Without a Contact a REGISTER changes nothing, and the registrar answers with the bindings it
    // currently holds. Left in, the header would register this agent too and raise the count.
    headers.children.erase_by_name("Contact-List");
    Sip::Test::Outcomes outcomes;
    // A constant sequence number is enough, as the request has a Call-ID of its own and no second
    // request follows in it.
    qor::auto_ptr<Sip::Shared::ClientRequestId> id = query.agent->writeClientRequest(
        query.agent->currentRouteSet(), std::move(request), Sip::Shared::SequenceSource([] { return 1u; }),
        outcomes.onResponse(), outcomes.onError());
    // The -1 keeps a failed query apart from a registrar that answered but holds nothing, so a
    // comparison with an expected count cannot pass by accident.
    if (!query.await(outcomes) || outcomes.responses.empty() || outcomes.responses[0].code != "200")
        return -1;
    const qor::xml::tree& list = outcomes.responses[0].response->children.get("Headers").children.get("Contact-List");
    return list.children.size();
}

TEST_F(SipRegistrationDefaultPeers, ASecondRunRemovesTheContactTheFirstLeft)
{
    startRegistrar("registrar.so", [](const std::string& modules, uint16_t port) {
        return qor::test::kamailio_udp_registrar_config(modules, port, false);
    });
    if (!started())
        return;

    // Declared outside the block so that it outlives the first agent and its registration.
    Sip::Settings::RegistrationState left;
    {
        // The first run ends without unregistering, as a process that was killed.
        PeerAgent first(Sip::Test::peerSettings(kamailio.port(), ""));
        IRegistration::Holder holder(*first.agent);
        holder.registration->registerWithServer();
        ASSERT_TRUE(
            qor::message_loop::run_until([&] { return holder.registration->realState() == State::Registered; }, 10000))
            << kamailio.output();
        // Taken while the first registration is still in place, since it must list the contact
        // that the second run is to remove.
        left = holder.registration->registrationState();
    }
    // Shows that the first run really left its contact behind. Without this check, the single
    // binding at the end could also come from a first run that had cleaned up after itself.
    ASSERT_EQ(bindingsOf(kamailio.port()), 1);
    // The next run sits on another local port: the old contact goes first, then ours, leaving one.
    qor::auto_ptr<Sip::Settings> settings = Sip::Test::peerSettings(kamailio.port(), "");
    // This is all the second agent knows of the first: the saved state tells it which contact to
    // remove.
    settings->optional.registrationState = left;
    PeerAgent second(std::move(settings));
    IRegistration::Holder holder(*second.agent);
    holder.registration->registerWithServer();
    ASSERT_TRUE(
        qor::message_loop::run_until([&] { return holder.registration->realState() == State::Registered; }, 10000))
        << kamailio.output();
    // A count of two would mean that the old contact had stayed beside the new one.
    EXPECT_EQ(bindingsOf(kamailio.port()), 1);
    const qor::xml::tree& ours = holder.registration->registrationState().registeredContacts.children.get("Contact");
    // Differing ports show that the second run registered a contact of its own, not the first
    // run's address again.
    EXPECT_NE(
        text_of(ours.children.get("Uri").attributes.get("port").value),
        text_of(left.registeredContacts.children.get("Contact").children.get("Uri").attributes.get("port").value));
}
TEST_F(SipRegistrationDefaultPeers, TheRegistrarSeesTheBackgroundHint)
{
    startRegistrar("registrar.so", [](const std::string& modules, uint16_t port) {
        std::string config = qor::test::kamailio_udp_registrar_config(modules, port, false);
        const std::string save = "save(\"location\");";
        // Placed just before the save, so the registrar logs the header while it handles the
        // REGISTER. The text "hint " followed by the header value gives the "hint background"
        // searched for below.
        config.insert(config.find(save), "xlog(\"L_NOTICE\", \"hint $hdr(P-hint)\\n\"); ");
        return config;
    });
    if (!started())
        return;

    PeerAgent side(Sip::Test::peerSettings(kamailio.port(), ""));
    IRegistration::Holder holder(*side.agent);
    holder.registration->registerWithServer(IRegistration::ApplicationState::Background);
    ASSERT_TRUE(
        qor::message_loop::run_until([&] { return holder.registration->realState() == State::Registered; }, 10000))
        << kamailio.output();
    // The log line can reach the test later than the 200 reaches the agent, so the loop runs for
    // up to 2 s more before this counts as a failure.
    EXPECT_TRUE(qor::message_loop::run_until(
        [&] { return kamailio.output().find("hint background") != std::string::npos; }, 2000))
        << kamailio.output();
}

// The full registrar, with the folder's control socket.
std::function<std::string(const std::string&, uint16_t)> fullRegistrar(const qor::test::temp_folder& folder)
{
    // The folder is captured by reference, so the function returned must not outlive it. The tests
    // pass the fixture's folder, which lasts for the whole test.
    return [&folder](const std::string& modules, uint16_t port) { return fullRegistrarConfig(modules, port, folder); };
}

TEST_F(SipRegistrationDefaultPeers, TheRegistrarHoldsOurBindingAndItsGruuUntilTheUnregistration)
{
    startRegistrar("ctl.so", fullRegistrar(folder));
    if (!started())
        return;

    // Covers both ways of telling a contact apart: a sip.instance capability when one is set, and
    // the rinstance from the registration state otherwise.
    for (const bool instance : {false, true}) {
        SCOPED_TRACE(instance ? "sip.instance" : "rinstance");
        qor::auto_ptr<Sip::Settings> settings = Sip::Test::peerSettings(kamailio.port(), "wonderland");
        if (instance) {
            ASSERT_TRUE(settings->optional.capabilities.parse_value("sip.instance",
                                                                    "<urn:uuid:00000000-0000-0000-0000-0000000000a1>"));
        }
        Account account(std::move(settings));
        IRegistration& registration = account.registration();
        ASSERT_TRUE(account.reaches(State::Registered)) << kamailio.output();
        // The registrar's table names the contact by what tells it apart.
        const std::string key = instance ? "urn:uuid:00000000-0000-0000-0000-0000000000a1"
                                         : "rinstance=" + text_of(registration.registrationState().rinstance);
        EXPECT_TRUE(qor::test::kamailio_location_shows(folder, key, true)) << qor::test::kamcmd(folder, "ul.dump");
        // With an instance the registrar's public GRUU is what the account gives as its contact.
        const qor::xml::tree& current = account.side.agent->currentContact();
        const qor::xml::attribute_map& params = current.children.get("Uri").children.get("Params").attributes;
        // An index below the size means that the parameter was found, so "gr" must be present
        // exactly when an instance was given. Checking both directions also catches a GRUU that
        // appears without one.
        EXPECT_EQ(params.find_index("gr") < params.size(), instance) << qor_test::sip::xml(current);
        registration.unregisterFromServer(Sip::Warning("Going away"));
        ASSERT_TRUE(account.reaches(State::NotRegistered)) << kamailio.output();
        // The binding must be gone from the registrar's own table, not just from the account's
        // state. That also leaves the table clear for the second pass.
        EXPECT_TRUE(qor::test::kamailio_location_shows(folder, key, false)) << qor::test::kamcmd(folder, "ul.dump");
    }
}

TEST_F(SipRegistrationDefaultPeers, AMovedAccountErrsWithTheRedirectionContact)
{
    startRegistrar("ctl.so", fullRegistrar(folder));
    if (!started())
        return;

    qor::auto_ptr<Sip::Settings> settings = Sip::Test::peerSettings(kamailio.port(), "wonderland");
    // This user name selects the 301 branch that fullRegistrarConfig adds.
    settings->userName = "moved";
    Account account(std::move(settings));
    IRegistration& registration = account.registration();
    // The redirection is not followed: the account stops in Error and hands the new contact to its
    // caller through redirectionContact().
    ASSERT_TRUE(account.reaches(State::Error)) << kamailio.output();
    EXPECT_EQ(text_of(registration.lastResponseCodeAndPhrase()).substr(0, 3), "301");
    const qor::xml::tree& moved = registration.redirectionContact();
    EXPECT_EQ(text_of(moved.children.get("Uri").children.get("Params").attributes.get("maddr").value), "127.0.0.1")
        << qor_test::sip::xml(moved);
}

TEST_F(SipRegistrationDefaultPeers, ALostTcpRegistrarIsRetriedThreeTimesThenErrs)
{
    startRegistrar("ctl.so", fullRegistrar(folder));
    if (!started())
        return;

    qor::auto_ptr<Sip::Settings> settings = Sip::Test::peerSettings(kamailio.port(), "wonderland");
    // Emptied first so that the TCP hop appended below is the only route, and the registration
    // depends on that one connection.
    settings->routeSet.clear();
    qor::network::address registrar = qor::network::address::parse("127.0.0.1");
    registrar.port = kamailio.port();
    Sip::RouteSet::append(settings->routeSet, registrar, "tcp",
                          Sip::RouteSet::outboundProxy | Sip::RouteSet::looseRouter);
    Account account(std::move(settings));
    IRegistration& registration = account.registration();
    ASSERT_TRUE(account.reaches(State::Registered)) << kamailio.output();
    const auto retries = [&] {
        // The retry count is read from the logging output, hence the comparisons with text such as
        // "1" and "3". Each call fills a new tree, so it gives the count of that moment.
        qor::xml::tree logged(qor::stable_string::intern("Registration"));
        registration.toLoggingXml(logged);
        return text_of(logged.attributes.get("RetryCount").value);
    };
    // The whole registrar goes at once, its connection with it: the lost connection is retried at once, the
    // refused ones two seconds apart, and the third refusal ends it.
    ASSERT_EQ(::kill(-kamailio.group(), SIGKILL), 0);
    // The limit of 1 s is shorter than the two seconds between later attempts, so only a retry
    // made at once can pass.
    EXPECT_TRUE(qor::message_loop::run_until([&] { return retries() == "1"; }, 1000)) << retries();
    // Two waits of two seconds fit well within the 20 s. The count then stands at 3: one retry for
    // the lost connection and one after each of the first two refusals, while the third refusal
    // adds none.
    ASSERT_TRUE(qor::message_loop::run_until([&] { return registration.realState() == State::Error; }, 20000))
        << text_of(IRegistration::stateName(registration.realState()));
    EXPECT_EQ(retries(), "3");
}

// A registrar that answers the first REGISTER as the scenario's response lines say, with the Call-ID and CSeq of
// the request; `{uri}` in them is our contact's address.
std::string registrarScenario(const std::string& status, const std::string& lines)
{
    std::string answer = lines;
    // SIPp refuses a variable that is assigned and never used.
    const bool uri = answer.find("{uri}") != std::string::npos;
    // The replacement does not itself contain `{uri}`, so the loop ends once the last one is gone.
    // The 5 is the length of the placeholder.
    for (size_t at; (at = answer.find("{uri}")) != std::string::npos;)
        answer.replace(at, 5, "[$uri]");
    // The expression captures the request's Contact address with its angle brackets, so
    // "{uri};expires=600" is sent as "<...>;expires=600". The response lines passed in must each
    // end in a newline, because Content-Length follows them directly.
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"registrar\">\n<recv "
           "request=\"REGISTER\">" +
           std::string(uri ? "<action><ereg regexp=\"&lt;[^&gt;]*&gt;\" search_in=\"hdr\" header=\"Contact:\" "
                             "assign_to=\"uri\"/></action>"
                           : "") +
           "</recv>\n<send><![CDATA[\n\nSIP/2.0 " + status +
           "\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n" +
           "[last_CSeq:]\n" + answer + "Content-Length: 0\n\n]]></send>\n</scenario>\n";
}

TEST(SipRegistrationDefaultSippPeers, WhatKamailioWillNotSend)
{
    struct Row
    {
        const char* name;
        std::string status;
        std::string lines;
        State state;
        int32_t expires;
        std::vector<std::string> errors;
    };
    // In the first row the contact's own 3600 s must win over both its 600 s twin and the Expires
    // header of 60, giving 3600000 ms. In the second a 423 without Min-Expires names no interval
    // to ask for, so the account ends in Error, and the expected message closes with an empty
    // value.
    const std::vector<Row> rows = {
        // Our binding twice: the longer lifetime counts.
        {"duplicates",
         "200 OK",
         "Contact: {uri};expires=600\nContact: {uri};expires=3600\nExpires: 60\n",
         State::Registered,
         3600000,
         {}},
        {"no-min-expires",
         "423 Interval Too Brief",
         "",
         State::Error,
         0,
         {"SIP 1 Missing or invalid Min-Expires header in \"423 Interval too brief\" response.\nMin-Expires: "}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qor::test::temp_folder folder;
        ASSERT_TRUE(folder.valid());
        // The row's name also names the scenario, and with it the error log that the failure
        // messages below read from the folder.
        qor::test::peer sipp(qor::test::sipp_scenario(folder, row.name, registrarScenario(row.status, row.lines), 1));
        QOR_START_PEER(sipp);
        Account account(Sip::Test::peerSettings(sipp.port(), ""));
        IRegistration& registration = account.registration();
        ASSERT_TRUE(account.reaches(row.state)) << sipp.output() << folder.read(std::string(row.name) + "-errors.log");
        // SIPp exits with 0 only when its call went as the scenario says, so this checks the
        // exchange from the registrar's side.
        EXPECT_EQ(sipp.wait_exit(std::chrono::seconds(5)), 0) << folder.read(std::string(row.name) + "-errors.log");
        if (row.state == State::Registered) {
            EXPECT_GT(registration.actualExpires(), row.expires - 10000);
            EXPECT_LE(registration.actualExpires(), row.expires);
        }
        // Compares the whole list, so the successful row also proves that no error was reported.
        EXPECT_EQ(Sip::Test::registrationErrors(registration), row.errors);
        // Nothing follows the 423.
        qor::message_loop::run_until([] { return false; }, 300);
        EXPECT_EQ(registration.realState(), row.state);
    }
}
} // namespace
