/*
 * Checks how an agent holds back outgoing SIP traffic until its global contact is discovered or
 * its registration is up, and how that traffic is then released, failed or dropped. The tests
 * build an Agent from heldSettings, which picks the waits in force, write requests while a wait
 * lasts and read what really left from agent.sent(). A discovery ends with the outcome of the
 * agent's own OPTIONS, the registration wait with setRegistered(true). Time is moved by
 * agent.advance and queued work by agent.run, so the order of these calls decides which outcomes a
 * test can see.
 */
#include "Sip_TestAgent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using Sip::RouteSet;
using Sip::Settings;
using Sip::Shared;
using Sip::Test::addressOf;
using Sip::Test::Agent;
using Sip::Test::aliceSettings;
using Sip::Test::attribute_of;
using Sip::Test::errorText;
using Sip::Test::Outcomes;
using Sip::Test::parseMessage;
using Sip::Test::writeRequest;
using tree = qor::xml::tree;
using State = Shared::GlobalContact::State;

// The two flags are independent: with both set, a request has to get past the discovery and the
// registration before it leaves. The proxy's address returns in the tests below, as the ACK's
// destination and as the route that a route change replaces.
qor::auto_ptr<Settings> heldSettings(bool globalContact, bool waitForRegistration)
{
    qor::auto_ptr<Settings> settings = aliceSettings();
    RouteSet::append(settings->routeSet, addressOf("192.0.2.10:5060"), "udp",
                     RouteSet::outboundProxy | RouteSet::looseRouter);
    settings->optional.useGlobalContact = globalContact;
    settings->optional.waitForRegistrationBeforeOtherRequests = waitForRegistration;
    return settings;
}

// The methods (or codes) of what was sent from the index on.
std::vector<std::string> sentSince(const Agent& agent, size_t from)
{
    std::vector<std::string> out;
    for (size_t i = from; i < agent.sent().size(); ++i) {
        const tree& m = *agent.sent()[i].tree;
        // A response has no method attribute, so an empty value here means the entry is named by
        // its code, such as "203".
        const std::string method = attribute_of(m, "method");
        out.push_back(method.empty() ? attribute_of(m, "code") : method);
    }
    return out;
}

// Reads the first entry of the Contact-List, so the message must carry a Contact.
const tree& contactUri(const tree& message)
{
    return message.children.get("Headers").children.get("Contact-List").children[0].children.get("Uri");
}

const tree& topVia(const tree& message)
{
    return message.children.get("Headers").children.get("Via-List").children[0];
}

// The SUBSCRIBE is held while an OPTIONS asks how the far side sees the agent. The Via of the
// final answer decides: received and a filled rport together give Discovered, anything less gives
// Error. Either way the SUBSCRIBE is then sent, after a failure with an empty Contact host and
// port.
TEST(SipDelayed, RequestsWaitForTheGlobalContact)
{
    struct Row
    {
        const char* name;
        const char* received;
        // Null: no rport; "": a bare one.
        const char* rport;
        bool viaToo;
        State state;
        const char* host;
        const char* port;
    };
    const Row rows[] = {
        {"received and rport", "203.0.113.7", "40001", false, State::Discovered, "203.0.113.7", "40001"},
        {"into the Via too", "203.0.113.7", "40001", true, State::Discovered, "203.0.113.7", "40001"},
        {"IPv6", "2001:db8::7", "40002", false, State::Discovered, "[2001:DB8:0:0:0:0:0:7]", "40002"},
        {"a bare rport", "203.0.113.7", "", false, State::Error, "", ""},
        {"no received", nullptr, "40001", false, State::Error, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qor::auto_ptr<Settings> settings = heldSettings(true, false);
        settings->optional.useContactHostPortInVia = row.viaToo;
        Agent agent(std::move(settings));
        Outcomes outcomes;
        qor::auto_ptr<Shared::ClientRequestId> id = writeRequest(*agent, "SUBSCRIBE", outcomes);
        // Writing the request starts the discovery at once, before the loop has run.
        EXPECT_EQ(agent->globalContact().state, State::Discovering);
        EXPECT_EQ(sentSince(agent, 0), (std::vector<std::string>{"OPTIONS"}));
        const tree& options = *agent.lastSent("OPTIONS");
        // The request URI names the domain alone; the user appears in To.
        EXPECT_EQ(attribute_of(options, "uri"), "sip:example.com");
        EXPECT_EQ(attribute_of(options.children.get("Headers").children.get("To").children.get("Uri"), "user"),
                  "alice");

        // A provisional answer must not end the discovery, or the SUBSCRIBE would leave without
        // the address it waits for.
        ASSERT_TRUE(agent.answer("OPTIONS", "100", "Trying"));
        agent.run();
        EXPECT_EQ(agent->globalContact().state, State::Discovering);
        EXPECT_EQ(agent.sentCount("SUBSCRIBE"), 0u);

        // The edit plays the part of a server that fills in the topmost Via. A null row value
        // leaves the parameter out, while "" writes it without a value, and these are separate
        // cases.
        ASSERT_TRUE(agent.answer("OPTIONS", "200", "OK", [&](tree& response) {
            qor::xml::attribute_map& params = response["Headers"]["Via-List"].children[0]["Params"].attributes;
            if (row.received)
                params["received"] = qor::array_const_ref<char>(row.received);
            if (row.rport)
                params["RPort"] = qor::array_const_ref<char>(row.rport);
        }));
        agent.run();
        EXPECT_EQ(agent->globalContact().state, row.state);
        const tree* subscribe = agent.lastSent("SUBSCRIBE");
        ASSERT_TRUE(subscribe);
        // An IPv6 address is expected in brackets, in upper case and with its zeros written out:
        // 2001:db8::7 becomes [2001:DB8:0:0:0:0:0:7].
        EXPECT_EQ(attribute_of(contactUri(*subscribe), "host"), row.host);
        EXPECT_EQ(attribute_of(contactUri(*subscribe), "port"), row.port);
        // Without useContactHostPortInVia the discovered address goes into the Contact alone and
        // the Via host stays empty.
        EXPECT_EQ(attribute_of(topVia(*subscribe), "host"), row.viaToo ? row.host : "");
        EXPECT_TRUE(outcomes.events.empty());

        // Discovered or failed, it is not asked again before a reset.
        Outcomes later;
        qor::auto_ptr<Shared::ClientRequestId> next = writeRequest(*agent, "SUBSCRIBE", later);
        EXPECT_EQ(agent.sentCount("OPTIONS"), 1u);
        EXPECT_EQ(agent.sentCount("SUBSCRIBE"), 2u);
        // The reset starts a new discovery by itself: the second OPTIONS is out before another
        // request is written.
        agent->networkParametersChanged();
        EXPECT_EQ(agent.sentCount("OPTIONS"), 2u);
    }
}

// With no registration up, a REGISTER has to pass the wait, since otherwise nothing could ever end
// it. What was held leaves in the order it was written once the registration is there.
TEST(SipDelayed, ARegisterPassesTheWaitAndTheRestFollowsOldestFirst)
{
    Agent agent(heldSettings(false, true));
    Outcomes outcomes;
    // An ACK gets no response, so it is built by hand and written as a plain message, without a
    // request id or outcomes.
    qor::auto_ptr<tree> ack(new tree(qor::stable_string::intern("Request")));
    ack->attributes["method"] = qor::array_const_ref<char>("ACK");
    ack->attributes["uri"] = qor::array_const_ref<char>("sip:bob@example.com");
    ack->attributes["host"] = qor::array_const_ref<char>("192.0.2.10");
    ack->attributes["port"] = qor::array_const_ref<char>("5060");
    ack->attributes["transport"] = qor::array_const_ref<char>("udp");
    (*ack)["Headers"]["Via-List"]["Via"];
    agent->writeMessage(std::move(ack));
    qor::auto_ptr<Shared::ClientRequestId> subscribe = writeRequest(*agent, "SUBSCRIBE", outcomes);
    qor::auto_ptr<Shared::ClientRequestId> message = writeRequest(*agent, "MESSAGE", outcomes);
    qor::auto_ptr<Shared::ClientRequestId> dropped = writeRequest(*agent, "INFO", outcomes);
    EXPECT_TRUE(agent.sent().empty());
    // Destroying the id withdraws a request that is still held, which is why INFO is missing from
    // the lists below.
    dropped.reset();
    qor::auto_ptr<Shared::ClientRequestId> registration = writeRequest(*agent, "REGISTER", outcomes);
    EXPECT_EQ(sentSince(agent, 0), (std::vector<std::string>{"REGISTER"}));
    // SUBSCRIBE and MESSAGE make the 2. The ACK is held as well but is not part of this count.
    EXPECT_EQ(agent->delayedRequestCount(), 2);
    // The release happens inside this call; the loop is not run before the sent list is read.
    agent->setRegistered(true);
    EXPECT_EQ(sentSince(agent, 0), (std::vector<std::string>{"REGISTER", "ACK", "SUBSCRIBE", "MESSAGE"}));
    EXPECT_EQ(agent->delayedRequestCount(), 0);
    // Sent in time, they are no longer timed by the wait.
    for (const char* method : {"REGISTER", "SUBSCRIBE", "MESSAGE"})
        agent.answer(method, "200", "OK");
    // Sixty seconds is well past the 32 s limit of the wait, so a timer left running after the
    // release would show up as an error.
    agent.advance(std::chrono::milliseconds(60000));
    EXPECT_TRUE(outcomes.errors.empty());
    EXPECT_EQ(outcomes.responses.size(), 3u);
}

// Held responses are ordered by their server transaction id, highest first, and not by the time
// they were handed over.
TEST(SipDelayed, HeldResponsesLeaveByDescendingServerTransaction)
{
    Agent agent(heldSettings(false, true));
    // The requests open server transactions 1 to 3; the loop does not run, so nobody hears of them.
    std::vector<qor::auto_ptr<tree>> requests;
    for (const char* branch : {"z9hG4bKa", "z9hG4bKb", "z9hG4bKc"}) {
        requests.push_back(parseMessage(std::string("OPTIONS sip:alice@example.com SIP/2.0\r\nVia: SIP/2.0/UDP "
                                                    "192.0.2.10:5060;branch=") +
                                        branch +
                                        "\r\nFrom: <sip:bob@example.com>;tag=1\r\nTo: <sip:alice@example.com>\r\n"
                                        "Call-ID: c-" +
                                        branch + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n"));
        ASSERT_TRUE(requests.back());
        // A clone is delivered because the original is needed again below to build its response.
        agent.deliverRequest(requests.back()->clone());
    }
    const char* codes[] = {"201", "202", "203"};
    // The order 2, 1, 3 is neither rising nor falling, so the order 203, 202, 201 seen later can
    // come only from the ids. Id 2 takes codes[1], which is "202".
    for (int32_t id : {2, 1, 3}) {
        qor::auto_ptr<tree> response =
            qor::network::sip::layer::message::create_response(codes[id - 1], "OK", *requests[size_t(id - 1)]);
        // When it returns true the agent has taken the response and the caller's pointer is empty.
        EXPECT_TRUE(agent->delayServerResponse(id, response));
        EXPECT_FALSE(response);
    }
    EXPECT_TRUE(agent.sent().empty());
    agent->setRegistered(true);
    EXPECT_EQ(sentSince(agent, 0), (std::vector<std::string>{"203", "202", "201"}));
    qor::auto_ptr<tree> late = qor::network::sip::layer::message::create_response("200", "OK", *requests[0]);
    // With the registration up there is nothing to wait for: the call returns false and the
    // response stays with the caller, who still has to send it.
    EXPECT_FALSE(agent->delayServerResponse(1, late));
    EXPECT_TRUE(late);
}

// One event fails all held requests at once, each with the text of its cause, and none of them is
// sent afterwards.
TEST(SipDelayed, HeldRequestsFailTogether)
{
    struct Row
    {
        const char* name;
        bool globalContact;
        const char* error;
    };
    const Row rows[] = {
        {"a route change while discovering", true, "SIP 4 Route set changed."},
        {"a transport error", false, "SIP 3 peer gone"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Agent agent(heldSettings(row.globalContact, true));
        Outcomes outcomes;
        qor::auto_ptr<Shared::ClientRequestId> first = writeRequest(*agent, "SUBSCRIBE", outcomes);
        qor::auto_ptr<Shared::ClientRequestId> second = writeRequest(*agent, "MESSAGE", outcomes);
        if (row.globalContact) {
            qor::xml::trees other;
            RouteSet::append(other, addressOf("192.0.2.11:5060"), "udp",
                             RouteSet::outboundProxy | RouteSet::looseRouter);
            // The new proxy differs from the one in heldSettings. The change abandons the running
            // discovery, so the state goes to Off and not to Error.
            agent->setCurrentRouteSet(other);
            EXPECT_EQ(agent->globalContact().state, State::Off);
        } else {
            qor::auto_ptr<Shared::Transport::error_info> info(new Shared::Transport::error_info);
            // The error's text reaches both held requests: "peer gone" comes back as "SIP 3 peer
            // gone".
            info->errors.push_back(
                qor::error_stack::entry{qor::error_code(qor::network::sip::error::transport_disconnected,
                                                        qor::network::sip::error::get_domain()),
                                        QOR_LOCATION, qor::string("peer gone")});
            agent.deliverError(std::move(info));
        }
        agent.run();
        ASSERT_EQ(outcomes.errors.size(), 2u);
        for (const auto& error : outcomes.errors)
            EXPECT_EQ(errorText(*error), row.error);
        EXPECT_FALSE(first->attached());
        EXPECT_EQ(agent->delayedRequestCount(), 0);
        EXPECT_EQ(agent.sentCount("SUBSCRIBE") + agent.sentCount("MESSAGE"), 0u);
    }
}

// The limit runs for each request from its own start. SUBSCRIBE is written at 0 ms and fails at
// 10000 + 21999 + 1 = 32000 ms; MESSAGE, written at 10000 ms, would not be due before 42000 ms.
TEST(SipDelayed, ARequestHeldForTheRegistrationGivesUpAfter32Seconds)
{
    Agent agent(heldSettings(false, true));
    Outcomes outcomes;
    qor::auto_ptr<Shared::ClientRequestId> subscribe = writeRequest(*agent, "SUBSCRIBE", outcomes);
    agent.advance(std::chrono::milliseconds(10000));
    Outcomes later;
    qor::auto_ptr<Shared::ClientRequestId> message = writeRequest(*agent, "MESSAGE", later);
    agent.advance(std::chrono::milliseconds(21999));
    EXPECT_TRUE(outcomes.errors.empty());
    agent.advance(std::chrono::milliseconds(1));
    // A fatal check, because the next line reads errors[0].
    ASSERT_EQ(outcomes.errors.size(), 1u);
    EXPECT_EQ(errorText(*outcomes.errors[0]), "SIP 4 Waiting for registration.");
    EXPECT_FALSE(subscribe->attached());
    EXPECT_TRUE(later.errors.empty());
    EXPECT_EQ(agent->delayedRequestCount(), 1);
    // A registration that comes in time releases the other one.
    agent->setRegistered(true);
    EXPECT_EQ(sentSince(agent, 0), (std::vector<std::string>{"MESSAGE"}));
    agent.answer("MESSAGE", "200", "OK");
    // This goes past 42000 ms, the time at which MESSAGE would have failed had its wait not ended
    // with the release.
    agent.advance(std::chrono::milliseconds(40000));
    EXPECT_TRUE(later.errors.empty());
    ASSERT_EQ(later.responses.size(), 1u);
}

// Both requests start out waiting for the discovery alone. Losing the registration adds a second
// wait with its own 32 s limit, counted from the loss and not from the writing of the request.
TEST(SipDelayed, TheRegistrationLostWhileARequestWaitsForTheGlobalContactBoundsItsWaitToo)
{
    struct Row
    {
        const char* name;
        // The OPTIONS answered after the registration went; else it times out.
        bool answered;
        // The registration comes back before the discovery ends.
        bool restored;
    };
    const Row rows[] = {
        {"the OPTIONS answered after the loss", true, false},
        {"the OPTIONS never answered", false, false},
        {"the registration back while discovering", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Agent agent(heldSettings(true, true));
        // Registered before the requests are written, so at first only the discovery holds them.
        agent->setRegistered(true);
        Outcomes outcomes;
        qor::auto_ptr<Shared::ClientRequestId> subscribe = writeRequest(*agent, "SUBSCRIBE", outcomes);
        // The INVITE opens a dialog and is held apart from plain requests, with a count of its
        // own, so both queues are covered.
        Sip::Test::CreateOutcomes created;
        qor::auto_ptr<Sip::CreateDialogRequestId> invite = Sip::Test::startDialogRequest(*agent, created);
        agent.run();
        // One OPTIONS serves both held requests.
        EXPECT_EQ(sentSince(agent, 0), (std::vector<std::string>{"OPTIONS"}));
        agent.advance(std::chrono::milliseconds(1000));
        agent->setRegistered(false);
        if (row.restored) {
            agent.advance(std::chrono::milliseconds(1000));
            agent->setRegistered(true);
        }
        if (row.answered) {
            ASSERT_TRUE(agent.answer("OPTIONS", "200", "OK"));
            agent.run();
        }
        if (row.restored) {
            // Released by the discovery's end: the wait for the registration ended with its return.
            EXPECT_EQ(agent.sentCount("SUBSCRIBE"), 1u);
            EXPECT_EQ(agent.sentCount("INVITE"), 1u);
            EXPECT_EQ(agent->delayedRequestCount() + agent->delayedCreateDialogRequestCount(), 0);
            EXPECT_TRUE(outcomes.errors.empty());
            EXPECT_TRUE(created.errors.empty());
            continue;
        }
        // Both fail 32 s after the registration went, whether the discovery ended or not.
        agent.advance(std::chrono::milliseconds(31999));
        EXPECT_TRUE(outcomes.errors.empty());
        EXPECT_TRUE(created.errors.empty());
        agent.advance(std::chrono::milliseconds(1));
        ASSERT_EQ(outcomes.errors.size(), 1u);
        EXPECT_EQ(errorText(*outcomes.errors[0]), "SIP 4 Waiting for registration.");
        ASSERT_EQ(created.errors.size(), 1u);
        EXPECT_EQ(errorText(*created.errors[0]), "SIP 4 Waiting for registration.");
        EXPECT_EQ(agent->delayedRequestCount(), 0);
        EXPECT_EQ(agent->delayedCreateDialogRequestCount(), 0);
        EXPECT_EQ(agent.sentCount("SUBSCRIBE") + agent.sentCount("INVITE"), 0u);
    }
}
} // namespace
