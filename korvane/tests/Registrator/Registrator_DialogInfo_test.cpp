// The dialog-info feature of the SIP agent: full entity URIs, records from updates and NOTIFY bodies, the
// busy-lamp queries, the change callback, the network-gap erase, the choice of subscription agent and the bounds.
#include "Registrator_TestDialogInfo.h"
#include "qor_test_repository.h"

#include "qor_test_http_server.h"
#include "qor_test_incidents.h"
#include "qor_test_sockets.h"

#include "Registrator/Registrator_DialogSubscriptionAgentAggregate.h"
#include "Registrator/Registrator_DialogSubscriptionAgentSeparate.h"
#include "broadsoft/Broadsoft_Xsi_Features.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;

// Passing this as blfMonitoredListUri gives the agent a list subscription. A listed entity without
// a record then reads Idle, where separate subscriptions would announce it as waiting for its
// first update.
const char listUri[] = "sip:blf-list@example.com";

// Tests feed NOTIFY bodies straight into the agent and read back records, states and the number of
// change reports. No SIP message has to arrive for that, so a test controls the exact order of the
// updates.
struct DialogInfoFixture : ::testing::Test
{
    // The agent goes first, while the engine it was built on still exists. The loop then runs once
    // more so that work left queued by the agent or its teardown finishes before the engine is
    // destroyed.
    ~DialogInfoFixture() override
    {
        agent.reset();
        engine.run();
    }

    // The agent of account a1 with the values and a busy-lamp list of the URIs; its change callback counted.
    DialogInfoTestAgent& make(const std::vector<std::string>& blf, Values values = {})
    {
        // The old agent is destroyed before its successor is built. Assigning alone would
        // construct the new one while the old one was still attached to the same engine.
        agent.reset();
        agent = std::make_unique<DialogInfoTestAgent>(engine, engine.account("a1", values, {blfList(blf)}));
        // The callback is in place before connect(), so a change reported while connecting counts
        // too. The counter is not cleared here; a test that needs a clean start calls
        // takeChanges() first.
        agent->setDialogInfoCallback([this] { ++changes; });
        engine.connect();
        return *agent;
    }
    // The agent's account changed to the values and list.
    void change(const std::vector<std::string>& blf, Values values = {})
    {
        // A fatal assertion returns from this helper alone, so the calling test carries on after a
        // refused account.
        ASSERT_TRUE(agent->updateAccount(engine.account("a1", values, {blfList(blf)})));
    }

    // Builds the header in the tree form that onDialogNotify takes: the media type as an
    // attribute, the boundary below a Params child. An empty boundary leaves Params out
    // altogether, which is how the table of documents gets a multipart body whose boundary can't
    // be found.
    static qor::auto_ptr<qor::xml::tree> contentType(const std::string& type, const std::string& boundary = "")
    {
        qor::auto_ptr<qor::xml::tree> out(new qor::xml::tree(qor::stable_string::intern("Content-Type")));
        out->attributes["type"] = ref(type);
        if (!boundary.empty())
            (*out)["Params"].attributes["boundary"] = ref(boundary);
        return out;
    }
    // Hands the body to the agent's own NOTIFY entry point. The subscription agent is bypassed, so
    // documents are accepted here whether or not a SUBSCRIBE was sent or answered.
    void notify(const std::string& body, const std::string& type = "application/dialog-info+xml",
                const std::string& boundary = "")
    {
        agent->onDialogNotify(contentType(type, boundary), qor::string(ref(body)));
    }
    // One document as its own NOTIFY: "Full" or "Partial" state, dialogs "id state direction".
    void document(const std::string& entity, int version, const std::string& state,
                  const std::vector<std::string>& dialogs = {})
    {
        // The state goes into the document as written. Lower-case "full" replaces a record, while
        // a capital "Full" is taken as partial, so the spelling matters to the result.
        notify(dialogInfo(entity, version, state, dialogs));
    }
    std::string state(const std::string& entity) { return text(blfStateName(agent->get(ref(entity)).state)); }
    std::string pickup(const std::string& entity) { return text(agent->get(ref(entity)).callPickupUri); }
    // "entity version: id/state ..." of every record, in creation order.
    std::vector<std::string> records() const
    {
        std::vector<std::string> out;
        for (const AgentWithDialogInfo::EntityRecord& record : agent->records()) {
            std::string line = text(record.entity) + " " + std::to_string(record.version) + ":";
            for (const DialogRecord& dialog : record.dialogs)
                line += " " + text(dialog.id) + "/" + text(dialogStateName(dialog.state));
            out.push_back(line);
        }
        return out;
    }
    // The agent reports from the event loop and not from inside the update, so the loop has to run
    // before the count means anything. Reading clears the counter, which makes each call cover the
    // time since the previous one.
    int takeChanges()
    {
        engine.run();
        return std::exchange(changes, 0);
    }

    // Declared ahead of the agent, so it is destroyed after it.
    Engine engine;
    std::unique_ptr<DialogInfoTestAgent> agent;
    int changes = 0;
};

// A multipart/related body of the parts, each its header lines and body.
std::string multipart(const std::string& boundary, const std::vector<std::pair<std::string, std::string>>& parts)
{
    // With boundary "x" and one part this gives "--x", the headers, an empty line, the body and
    // the closing "--x--", each ended by CRLF. The CRLF before a delimiter belongs to the
    // delimiter and not to the body.
    std::string out;
    for (const auto& [headers, body] : parts)
        out += "--" + boundary + "\r\n" + headers + "\r\n\r\n" + body + "\r\n";
    return out + "--" + boundary + "--\r\n";
}

// A body that kamailio sent, from the tests' data.
std::string captured(const std::string& name)
{
    // Binary mode keeps the CRLF line ends of a multipart body as they were recorded. A missing
    // file fails the test by name and yields an empty string, since a fatal assertion can't be
    // used in a function that returns a value.
    std::ifstream in(std::filesystem::path(qor::test::repository_root()) / "korvane/tests/data/registrator" / name,
                     std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The list's meta-information, with no resources in it. It travels as the first part of a list
// body, and the agent has to pass over it without making a record.
const char rlmi[] =
    "<?xml version=\"1.0\"?><list xmlns=\"urn:ietf:params:xml:ns:rlmi\" uri=\"sip:blf-list@example.com\" "
    "version=\"0\" fullState=\"true\"/>";

// The transport decides the scheme: tls gives sips, udp gives sip. With the outbound proxy
// enabled, the proxy's transport counts instead of the account's, in both directions. Parts that
// the entity names itself stay: a full sip URI is unchanged on a tls account, and "sips:bob" on a
// udp account gains the host alone.
TEST_F(DialogInfoFixture, EntitiesTakeTheAccountsSchemeAndHostWhereTheyNameNone)
{
    struct Row
    {
        Values account;
        // The entity as a user would enter it in the busy-lamp list: a bare number, a URI without
        // a host, or a complete URI.
        const char* entity;
        const char* full;
    } rows[] = {
        {{{"transport", "udp"}}, "1001", "sip:1001@example.com"},
        {{{"transport", "tls"}}, "1001", "sips:1001@example.com"},
        {{{"transport", "udp"}, {"outboundProxy_enabled", "1"}, {"outboundProxy_transport", "tls"}},
         "1001",
         "sips:1001@example.com"},
        {{{"transport", "tls"}, {"outboundProxy_enabled", "1"}, {"outboundProxy_transport", "udp"}},
         "1001",
         "sip:1001@example.com"},
        {{{"transport", "tls"}}, "sip:bob@other.example", "sip:bob@other.example"},
        {{{"transport", "udp"}}, "sips:bob", "sips:bob@example.com"},
        {{{"transport", "udp"}, {"host", "example.com:5070"}}, "1001", "sip:1001@example.com:5070"},
        {{{"transport", "udp"}, {"host", "192.0.2.7"}}, "sip:4000", "sip:4000@192.0.2.7"},
    };
    // No agent is needed, because fullEntityUri works from the entity and the account. A port in
    // the host setting is carried over, so example.com:5070 ends up in the URI.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entity);
        Values values = row.account;
        Account account = engine.account("a1", values);
        EXPECT_EQ(text(AgentWithDialogInfo::fullEntityUri(ref(row.entity), account)), row.full);
    }
}

// The text between the scheme and the "@" has to agree, so 100 and 1001 differ in either order. A
// record without "@" has no such end: "sip:100" matches "sip:1001" because the query begins with
// it. A URI without a scheme matches nothing in these rows, on either side, even if the rest is
// equal.
TEST_F(DialogInfoFixture, EntitiesMatchOnTheirUserWhateverTheSchemeAndHost)
{
    struct Row
    {
        const char* record;
        const char* query;
        // Record and query are not interchangeable, which is why the unequal users are listed both
        // ways round.
        bool matches;
    } rows[] = {
        {"sip:1001@example.com", "sips:1001@other.example", true},
        {"sip:1001@example.com", "sip:1001@example.com;user=phone", true},
        {"sip:100@example.com", "sip:1001@example.com", false},
        {"sip:1001@example.com", "sip:100@example.com", false},
        {"sip:100", "sip:1001", true},
        {"1001@example.com", "sip:1001@example.com", false},
        {"sip:1001@example.com", "1001@example.com", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.record) + " / " + row.query);
        EXPECT_EQ(AgentWithDialogInfo::matches(ref(row.record), ref(row.query)), row.matches);
    }
}

// Follows one entity through a sequence where each step builds on the record the previous one
// left, so the steps can't be reordered. It then covers the two kinds of error and how each is
// lifted.
TEST_F(DialogInfoFixture, QueriesFollowTheDialogsOfEachEntity)
{
    make({"1001", "sip:bob@example.com"}, {{"blfMonitoredListUri", listUri}});
    // Nothing known yet; an entity outside the list is unknown.
    EXPECT_EQ(state("1001"), "Idle");
    // The entity is neither listed nor on record, so it is told apart from a listed one that
    // merely has no news.
    EXPECT_EQ(state("sip:zed@example.com"), "Unknown");

    // Direction matters for a proceeding dialog: outgoing is Established, incoming is Ringing. An
    // early dialog is Ringing even for the initiator. A full document is taken whatever its
    // version, as the last step goes from 11 back to 1. A partial one needs a higher version:
    // after 9, both 3 and 9 are ignored and 10 is merged.
    struct Step
    {
        const char* what;
        int version;
        const char* kind;
        // Each is "id state direction", with "-" where the direction is left out. Partial steps
        // name the changed dialog alone: d0 rings beside the confirmed d1 and outranks it, and
        // once d0 terminates, d1 shows again.
        std::vector<std::string> dialogs;
        const char* expected;
    } steps[] = {
        {"only a terminated dialog", 5, "full", {"d1 terminated -"}, "Idle"},
        {"calling out", 6, "full", {"d1 proceeding initiator"}, "Established"},
        {"called", 7, "full", {"d1 proceeding recipient"}, "Ringing"},
        {"early", 8, "full", {"d1 early initiator"}, "Ringing"},
        {"answered", 9, "full", {"d1 confirmed recipient"}, "Established"},
        {"a stale partial", 3, "partial", {"d1 terminated -"}, "Established"},
        {"a repeated partial", 9, "partial", {"d1 terminated -"}, "Established"},
        {"a newer partial adds a ringing dialog", 10, "partial", {"d0 early recipient"}, "Ringing"},
        {"a newer partial ends it", 11, "partial", {"d0 terminated -"}, "Established"},
        {"a new subscription starts over", 1, "full", {}, "Idle"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The same entity is updated throughout and queried by its short form, so the queries also
        // prove that "1001" is matched to the full URI.
        document("sip:1001@example.com", step.version, step.kind, step.dialogs);
        EXPECT_EQ(state("1001"), step.expected);
        // Ignored updates are reported too.
        EXPECT_EQ(takeChanges(), 1);
    }
    // One record remains although ten documents came in, and the last full document emptied it and
    // took the version down to 1.
    EXPECT_EQ(records(), std::vector<std::string>{"sip:1001@example.com 1:"});

    // Entity errors: a 404 is Not Found, anything else Error, until the next accepted update.
    agent->onEntityError(qor::stable_string::intern("sip:bob@example.com"), EntityError::NotFound);
    // bob had no record before the error, so an error can be shown for a listed entity that no
    // document has described yet.
    EXPECT_EQ(state("sip:bob@example.com"), "Not Found");
    agent->onEntityError(qor::stable_string::intern("1001"), EntityError::GeneralError);
    EXPECT_EQ(state("1001"), "Error");
    // The record stood at version 1, and repeating a version is normally ignored, as at version 9
    // above. After an entity error the same version is accepted, so the entity can leave the error
    // without a full document.
    document("sip:1001@example.com", 1, "partial", {"d1 confirmed -"});
    EXPECT_EQ(state("1001"), "Established");
    // Two entity errors and one update fell into the same loop turn and make a single report.
    EXPECT_EQ(takeChanges(), 1);

    // A global error answers Error for the whole list until a full update.
    DialogInfoUpdate error;
    // The update names no entity, so it applies to the subscription as a whole. Entities outside
    // the list stay Unknown and don't turn to Error.
    error.type = DialogInfoUpdateType::Error;
    agent->handleIncomingDialogInfo(error);
    EXPECT_EQ(state("1001"), "Error");
    EXPECT_EQ(state("sip:bob@example.com"), "Error");
    EXPECT_EQ(state("sip:zed@example.com"), "Unknown");
    // One full document for bob lifts the error for the others as well. 1001 comes back as Idle
    // and not as Established: the dialog it had before the global error is not shown again.
    document("sip:bob@example.com", 2, "full");
    EXPECT_EQ(state("sip:bob@example.com"), "Idle");
    EXPECT_EQ(state("1001"), "Idle");
}

// Without a list URI each entity has its own subscription, and each waits for its own first
// document. An update for bob leaves carol waiting, and an entity error also ends the waiting.
TEST_F(DialogInfoFixture, SeparateSubscriptionsAnnounceTheirEntitiesAsWaiting)
{
    make({"sip:bob@example.com", "sip:carol@example.com"});
    // Makes sure the account really led to separate subscriptions; under a list subscription the
    // waiting state below would not appear.
    ASSERT_NE(dynamic_cast<DialogSubscriptionAgentSeparate*>(agent->subscriptionAgent()), nullptr);
    EXPECT_EQ(state("sip:bob@example.com"), "Waiting for First Status Update");
    document("sip:bob@example.com", 1, "full");
    EXPECT_EQ(state("sip:bob@example.com"), "Idle");
    EXPECT_EQ(state("sip:carol@example.com"), "Waiting for First Status Update");
    agent->onEntityError(qor::stable_string::intern("sip:carol@example.com"), EntityError::NotFound);
    EXPECT_EQ(state("sip:carol@example.com"), "Not Found");
}

// With "prepend" the address is the prefix followed by the entity's user, whoever calls. With
// "check" there is an address just when the remote identity is a sip URI whose user already
// carries the prefix: sip:**1001 gives **1001, while sip:1001 and tel:**1001 give nothing. An
// unknown method or an empty prefix gives nothing either.
TEST_F(DialogInfoFixture, TheRingingLineGivesItsPickupAddress)
{
    struct Row
    {
        const char* prefix;
        const char* method;
        const char* remote;
        // An empty string stands for a line that rings but can't be picked up.
        const char* pickup;
    } rows[] = {
        {"**", "prepend", "sip:carol@example.com", "**1001"}, {"**", "check", "sip:**1001@example.com", "**1001"},
        {"**", "check", "sip:1001@example.com", ""},          {"**", "check", "tel:**1001", ""},
        {"**", "other", "sip:**1001@example.com", ""},        {"", "prepend", "sip:carol@example.com", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.remote);
        // A fresh agent for each row, because prefix and method are account settings and the
        // record of the previous row must not answer for this one.
        make({"1001"},
             {{"blfMonitoredListUri", listUri}, {"callPickupPrefix", row.prefix}, {"callPickupMethod", row.method}});
        std::string body = dialogInfo("sip:1001@example.com", 1, "full", {"d1 early recipient"});
        // The closing tags are part of the search text so that the match is the remote identity
        // and not another use of the same URI.
        const std::string remote = "sip:carol@example.com</identity></remote>";
        // The replaced length leaves the tags standing: 41 characters are found, 20 of them are
        // tags, and the 21 of the URI are exchanged for the row's remote.
        body.replace(body.find(remote), remote.size() - std::string("</identity></remote>").size(), row.remote);
        notify(body);
        EXPECT_EQ(state("1001"), "Ringing");
        EXPECT_EQ(pickup("1001"), row.pickup);
    }
    // Only a ringing line has one.
    make({"1001"}, {{"blfMonitoredListUri", listUri}, {"callPickupPrefix", "**"}});
    // The prefix is set and the call is incoming, so the confirmed state alone is what withholds
    // the address.
    document("sip:1001@example.com", 1, "full", {"d1 confirmed recipient"});
    EXPECT_EQ(pickup("1001"), "");
}

// The agent may be flooded by a server that describes every line of a long list. It should then
// wake its listener once per loop turn and not once per document.
TEST_F(DialogInfoFixture, ABurstWithinOneLoopTurnIsReportedOnce)
{
    std::vector<std::string> blf;
    for (int i = 0; i < 50; ++i)
        blf.push_back("sip:u" + std::to_string(i) + "@example.com");
    make(blf, {{"blfMonitoredListUri", listUri}});
    // Discards whatever setting up and connecting reported, so that the count below belongs to the
    // burst.
    takeChanges();
    // 4 versions for 50 entities make 200 documents without the loop running in between.
    for (int version = 1; version <= 4; ++version)
        for (const std::string& entity : blf)
            document(entity, version, "full", {"d" + std::to_string(version) + " confirmed -"});
    EXPECT_EQ(takeChanges(), 1);
    // The versions update the records in place, so 50 remain and not 200. Each holds d4 alone,
    // because a full document replaces the dialogs of the one before it.
    ASSERT_EQ(agent->records().size(), 50);
    for (const std::string& line : records())
        EXPECT_NE(line.find(" 4: d4/confirmed"), std::string::npos) << line;

    // No callback set, none called; set again, it works again.
    agent->setDialogInfoCallback({});
    // An empty callback must be tolerated: the record still changes, but there is nobody to tell.
    document(blf[0], 5, "full");
    EXPECT_EQ(takeChanges(), 0);
    agent->setDialogInfoCallback([this] { ++changes; });
    document(blf[0], 6, "full");
    EXPECT_EQ(takeChanges(), 1);
}

// Losing the network starts a one-second wait, and the records are erased when it runs out. The
// test stays 1 ms below that limit first and then lands exactly on it.
TEST_F(DialogInfoFixture, RecordsOutliveANetworkGapShorterThanASecond)
{
    make({"1001"}, {{"blfMonitoredListUri", listUri}});
    document("sip:1001@example.com", 1, "full", {"d1 confirmed -"});
    takeChanges();
    agent->notifyNetworkChanged(Softphone::Network::Type::None, {});
    engine.advance(std::chrono::milliseconds(999));
    agent->notifyNetworkChanged(Softphone::Network::Type::WiFi, {});
    // Goes far beyond the second, to show that the return of the network cancelled the erase and
    // did not merely delay it.
    engine.advance(std::chrono::milliseconds(5000));
    EXPECT_EQ(takeChanges(), 0);
    EXPECT_EQ(state("1001"), "Established");

    // A longer one clears them, once, however often it is reported.
    agent->notifyNetworkChanged(Softphone::Network::Type::None, {});
    // The second report of no network comes halfway through and must not restart the wait. The
    // erase is due 500 + 500 = 1000 ms after the first report; counted from the second it would
    // come at 1500 ms and the checks below would fail.
    engine.advance(std::chrono::milliseconds(500));
    agent->notifyNetworkChanged(Softphone::Network::Type::None, {});
    engine.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(takeChanges(), 1);
    EXPECT_TRUE(agent->records().empty());
    // With its record gone, a listed entity under a list subscription reads as one that nothing is
    // known about yet.
    EXPECT_EQ(state("1001"), "Idle");
    // And the next gap is watched again.
    document("sip:1001@example.com", 2, "full");
    // The return of a network ends the gap that was already erased, so the loss that follows opens
    // a new one with its own full second.
    agent->notifyNetworkChanged(Softphone::Network::Type::Cellular, {});
    agent->notifyNetworkChanged(Softphone::Network::Type::None, {});
    engine.advance(std::chrono::milliseconds(1000));
    EXPECT_TRUE(agent->records().empty());
}

// Walks one agent through account changes and checks the type and identity of its subscription
// agent after each. The same pointer means that the existing subscriptions were kept; a different
// type means they were replaced.
TEST_F(DialogInfoFixture, AccountChangesPickTheSubscriptionAgentAndTheMonitoredSet)
{
    qor_test::incident_recorder recorder;
    make({"sip:a@example.com", "sip:b@example.com"});
    // Kept as a raw pointer for comparison. It must not be dereferenced after the list URI is
    // added below, since the agent that owns the object swaps it for another.
    auto* separate = dynamic_cast<DialogSubscriptionAgentSeparate*>(agent->subscriptionAgent());
    ASSERT_NE(separate, nullptr);
    // The account isn't registered in a way that sends anything here, so both entities still wait
    // in the queue.
    EXPECT_EQ(separate->pending().size(), 2);
    // A baseline and not an assumed zero, because setting the agent up may itself have logged the
    // message.
    const int erased = recorder.count("Registration::AgentWithDialogInfo::eraseEntitiesNotInSet");

    // Reordering the list is no change.
    change({"sip:b@example.com", "sip:a@example.com"});
    EXPECT_EQ(agent->subscriptionAgent(), separate);
    // The monitored entities are compared as a set, so the erase that a changed list brings about
    // did not run.
    EXPECT_EQ(recorder.count("Registration::AgentWithDialogInfo::eraseEntitiesNotInSet"), erased);

    // A changed list drops the records of the entities that left.
    document("sip:a@example.com", 1, "full");
    document("sip:b@example.com", 1, "full");
    takeChanges();
    change({"sip:b@example.com", "sip:c@example.com"});
    EXPECT_EQ(agent->subscriptionAgent(), separate);
    // b was in both lists and keeps its record with its version; a, which left, lost its record,
    // and c has none yet.
    EXPECT_EQ(records(), std::vector<std::string>{"sip:b@example.com 1:"});
    EXPECT_EQ(state("sip:c@example.com"), "Waiting for First Status Update");
    EXPECT_EQ(takeChanges(), 1);

    // A list URI makes the list subscription.
    change({"sip:b@example.com"}, {{"blfMonitoredListUri", listUri}});
    // The type changes because of the list URI and not because the list got shorter.
    auto* aggregate = dynamic_cast<DialogSubscriptionAgentAggregate*>(agent->subscriptionAgent());
    ASSERT_NE(aggregate, nullptr);
    EXPECT_EQ(text(aggregate->listUri()), listUri);

    // Without one, an XSI account has no subscription agent: its list URI comes from the server.
    change({"sip:b@example.com"}, {{"broadsoft.url", "http://127.0.0.1:9/xsi"}});
    // The same rule is tried three ways: switching an existing agent over, changing the list while
    // there is no subscription agent, and building a new agent from such an account.
    EXPECT_EQ(agent->subscriptionAgent(), nullptr);
    change({"sip:c@example.com"}, {{"broadsoft.url", "http://127.0.0.1:9/xsi"}});
    EXPECT_EQ(agent->subscriptionAgent(), nullptr);
    make({"sip:a@example.com"}, {{"broadsoft.url", "http://127.0.0.1:9/xsi"}});
    EXPECT_EQ(agent->subscriptionAgent(), nullptr);
    change({"sip:a@example.com"}, {{"broadsoft.url", "http://127.0.0.1:9/xsi"}, {"blfMonitoredListUri", listUri}});
    // A list URI in the account outranks the XSI setting, so the list subscription starts without
    // waiting for the server.
    EXPECT_NE(dynamic_cast<DialogSubscriptionAgentAggregate*>(agent->subscriptionAgent()), nullptr);
}

// One NOTIFY carries the meta-information and 100 documents. Each document has to become a record
// of its own, created in the order of the parts, with one report for the whole body.
TEST_F(DialogInfoFixture, ListBodiesGiveOneUpdatePerDialogInfoPartInOrder)
{
    qor_test::incident_recorder recorder;
    std::vector<std::string> blf;
    std::vector<std::pair<std::string, std::string>> parts = {{"Content-Type: application/rlmi+xml", rlmi}};
    for (int i = 0; i < 100; ++i) {
        const std::string entity = "sip:u" + std::to_string(i) + "@example.com";
        blf.push_back(entity);
        // The Content-ID line comes first, so the part's type has to be found among several header
        // lines.
        parts.push_back({"Content-ID: <" + std::to_string(i) + ">\r\nContent-Type: application/dialog-info+xml",
                         dialogInfo(entity, 1, "full", {"d1 early recipient"})});
    }
    // The list names all 100 entities, so none of the limits on unlisted records comes into play.
    make(blf, {{"blfMonitoredListUri", listUri}});
    notify(multipart("b0undary", parts), "multipart/related", "b0undary");
    ASSERT_EQ(agent->records().size(), 100);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(records()[size_t(i)], "sip:u" + std::to_string(i) + "@example.com 1: d1/early");
    // The report is counted per loop turn, so the hundred updates of this body share one.
    EXPECT_EQ(takeChanges(), 1);
    // The two messages belong to different paths: the first to a body read as a single document,
    // the second to one part of a multipart body. Neither may appear, which shows that the
    // meta-information part is skipped before any parsing as a dialog document.
    EXPECT_EQ(recorder.count("AgentWithDialogInfo::onDialogNotify: failed to parse dialog XML\n"), 0);
    EXPECT_EQ(recorder.count("Agent::onDialogNotify: failed to parse dialog XML\n"), 0);
}

// The agent of an account whose busy-lamp list an XSI server keeps; its documents come over the server's list.
class XsiDialogInfoAgent final : public DialogInfoTestAgent
{
public:
    // The base is constructed before xsi is bound, and a virtual call made there still reaches the
    // base's function. The client given here can therefore be found only after construction.
    XsiDialogInfoAgent(Engine& engine, const Account& account, Broadsoft::Xsi::Features& features)
        : DialogInfoTestAgent(engine, account), xsi(features)
    {
    }
    Broadsoft::Xsi::Features* findXsiUserClient() override { return &xsi; }

    // Not owned. The client has to outlive the agent, so a test that keeps the client as a local
    // has to destroy the agent itself: the fixture's destructor runs after the test's locals are
    // gone.
    Broadsoft::Xsi::Features& xsi;
};

// The server's user list does two jobs: it filters incoming documents, and it maps a user to the
// extension under which the busy-lamp list knows him. bob has extension 2001 and carol has none,
// so both paths are covered.
TEST_F(DialogInfoFixture, XsiDocumentsCountForMonitoredUsersAloneUnderTheirExtensions)
{
    const std::string list =
        "<BusyLampField xmlns=\"http://schema.broadsoft.com/xsi\"><listURI>sip:list@example.com</listURI>"
        "<monitoredUserList><userDetails><userId>bob@example.com</userId><additionalDetails><extension>2001"
        "</extension></additionalDetails></userDetails><userDetails><userId>carol@example.com</userId>"
        "</userDetails></monitoredUserList></BusyLampField>";
    // The server is scripted with a single reply, and its Content-Length is computed from the list
    // so that the text can be edited freely.
    qor_test::script_server server({qor_test::script_server::reply{
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(list.size()) + "\r\nConnection: close\r\n\r\n" + list}});
    const std::string root = "http://127.0.0.1:" + std::to_string(server.port());
    Broadsoft::Xsi::Settings settings;
    settings.rootUrl = ref(root);
    settings.userName = "alice@example.com";
    settings.maxConnections = 1;
    settings.blfAvailableUsers = false;
    Broadsoft::Xsi::Features xsi(engine.sip.communicator, settings, "");
    xsi.blf.start();
    // This exchange uses a real socket, so the loop is pumped until the list has loaded. Documents
    // sent earlier would find no users to be matched with.
    ASSERT_TRUE(qor::test::pump_until([&] { return xsi.blf.state() == Broadsoft::Xsi::Blf::State::Loaded; }));

    // make() builds the plain test agent, so the steps it would take, setting the callback and
    // then connecting, are repeated by hand for this type.
    agent = std::make_unique<XsiDialogInfoAgent>(
        engine,
        engine.account("a1", {{"broadsoft.url", root}, {"blfMonitoredListUri", listUri}},
                       {blfList({"2001", "sip:carol@example.com"})}),
        xsi);
    agent->setDialogInfoCallback([this] { ++changes; });
    engine.connect();
    // A monitored user's document goes under the extension the server gives, or under the entity without one.
    document("sip:bob@example.com", 1, "full", {"d1 early recipient"});
    document("sip:carol@example.com", 1, "full", {"d2 confirmed -"});
    EXPECT_EQ(state("2001"), "Ringing");
    EXPECT_EQ(state("sip:carol@example.com"), "Established");
    EXPECT_EQ(takeChanges(), 1);
    // Anyone else's is dropped before it reaches the records.
    document("sip:zed@example.com", 1, "full", {"d3 confirmed -"});
    // Dropping happens ahead of the record handling, so zed leaves no record and causes no report
    // either. That differs from a stale partial update, which is ignored but still reported.
    EXPECT_EQ(records(),
              (std::vector<std::string>{"sip:2001@example.com 1: d1/early", "sip:carol@example.com 1: d2/confirmed"}));
    EXPECT_EQ(takeChanges(), 0);
    // Before the XSI client that it reads.
    agent.reset();
}

// Each row is a body with the records it leaves. A part's type is compared as a whole, so a
// charset parameter makes it unread, while the header's name may be in any case. A part that
// doesn't parse costs itself alone. A version that isn't a pure number counts as 0, so "12a" is
// not 12. An unprefixed root or a prefixed one gives the record, but prefixed dialogs are not
// read.
TEST_F(DialogInfoFixture, DocumentsAreReadAsTheDialogEventPackageWritesThem)
{
    const std::string entity = "sip:1001@example.com";
    const std::string two = dialogInfo(entity, 1, "full", {"a confirmed -", "b early recipient"});
    struct Row
    {
        const char* what;
        std::string type;
        std::string boundary;
        std::string body;
        // An empty list means that the body left no record at all, which is different from a
        // record without dialogs.
        std::vector<std::string> records;
        // Null means that the row says nothing about the log, not that the log must be empty.
        const char* logged;
    } rows[] = {
        {"a single document",
         "application/dialog-info+xml",
         "",
         two,
         {"sip:1001@example.com 1: a/confirmed b/early"},
         nullptr},
        {"an unknown type is read as a document too",
         "text/plain",
         "",
         two,
         {"sip:1001@example.com 1: a/confirmed b/early"},
         nullptr},
        {"rlmi and two documents",
         "multipart/related",
         "x",
         multipart("x", {{"Content-Type: application/rlmi+xml", rlmi},
                         {"Content-Type: application/dialog-info+xml", dialogInfo(entity, 2, "full", {"a trying -"})},
                         {"Content-Type: application/dialog-info+xml",
                          dialogInfo("sip:bob@example.com", 3, "full", {"b confirmed -"})}}),
         {"sip:1001@example.com 2: a/trying", "sip:bob@example.com 3: b/confirmed"},
         nullptr},
        {"a part with a charset parameter is skipped",
         "multipart/related",
         "x",
         multipart("x", {{"Content-Type: application/dialog-info+xml;charset=UTF-8", two}}),
         {},
         nullptr},
        {"the part's header name in lower case",
         "multipart/related",
         "x",
         multipart("x", {{"content-type: application/dialog-info+xml", two}}),
         {"sip:1001@example.com 1: a/confirmed b/early"},
         nullptr},
        {"a broken part among good ones",
         "multipart/related",
         "x",
         multipart("x", {{"Content-Type: application/dialog-info+xml", "<dialog-info"},
                         {"Content-Type: application/dialog-info+xml", two}}),
         {"sip:1001@example.com 1: a/confirmed b/early"},
         "Agent::onDialogNotify: failed to parse dialog XML\n"},
        {"no boundary",
         "multipart/related",
         "",
         multipart("x", {{"Content-Type: application/dialog-info+xml", two}}),
         {},
         "AgentWithDialogInfo::onDialogNotify: failed to find multipart boundary"},
        {"not XML",
         "application/dialog-info+xml",
         "",
         "<dialog-info",
         {},
         "AgentWithDialogInfo::onDialogNotify: failed to parse dialog XML\n"},
        {"a capital Full is partial, merged into the record",
         "application/dialog-info+xml",
         "",
         dialogInfo(entity, 1, "Full", {"a confirmed -"}),
         {"sip:1001@example.com 1: a/confirmed"},
         nullptr},
        {"a version with a letter is 0",
         "application/dialog-info+xml",
         "",
         dialogInfo(entity, 12, "full", {"a confirmed -"}).replace(dialogInfo(entity, 12, "full").find("12"), 2, "12a"),
         {"sip:1001@example.com 0: a/confirmed"},
         nullptr},
        {"the later of two equal ids",
         "application/dialog-info+xml",
         "",
         dialogInfo(entity, 1, "full", {"a early -", "a Confirmed -"}),
         {"sip:1001@example.com 1: a/confirmed"},
         nullptr},
        {"prefixed elements are not read",
         "application/dialog-info+xml",
         "",
         "<d:dialog-info xmlns:d=\"urn:ietf:params:xml:ns:dialog-info\" version=\"1\" state=\"full\" entity=\"" +
             entity + "\"><d:dialog id=\"a\"><d:state>confirmed</d:state></d:dialog></d:dialog-info>",
         {"sip:1001@example.com 1:"},
         nullptr},
        {"dialogs without ids are skipped, unknown states kept",
         "application/dialog-info+xml",
         "",
         "<dialog-info version=\"1\" state=\"full\" entity=\"" + entity +
             "\"><dialog><state>early</state></dialog><dialog id=\"\"/><dialog id=\"z\"><state>ringing</state>"
             "</dialog></dialog-info>",
         {"sip:1001@example.com 1: z/unknown"},
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Created anew for each row, so a message counted here can't come from an earlier one.
        qor_test::incident_recorder recorder;
        // A new agent starts without records. Otherwise the row with the capital "Full", being
        // partial, would merge into what an earlier row left.
        make({entity, "sip:bob@example.com"}, {{"blfMonitoredListUri", listUri}});
        notify(row.body, row.type, row.boundary);
        EXPECT_EQ(records(), row.records);
        if (row.logged) {
            // Exactly one entry: a broken body is reported, but not once per stage that gives up
            // on it.
            EXPECT_EQ(recorder.count(row.logged), 1);
        }
    }
}

// The first dialog lacks identities and the second has odd values, to show what each field falls
// back to: empty text, Unknown for the direction "sideways", and 0 for the duration "4x". The 4 is
// not salvaged, just as a version with a letter isn't.
TEST_F(DialogInfoFixture, DialogsReadTheirIdentitiesDurationAndDirection)
{
    make({"1001"}, {{"blfMonitoredListUri", listUri}});
    notify("<dialog-info version=\"1\" state=\"full\" entity=\"sip:1001@example.com\">"
           "<dialog id=\"x\" direction=\"RECIPIENT\"><state>early</state><duration>42</duration></dialog>"
           "<dialog id=\"y\" direction=\"sideways\"><state>confirmed</state><duration>4x</duration>"
           "<local><identity>sip:1001@example.com</identity></local>"
           "<remote><identity display=\"Carol\">sip:carol@example.com</identity></remote></dialog></dialog-info>");
    ASSERT_EQ(agent->records().size(), 1);
    // A reference into the agent's records. It holds as long as no further document, error or
    // account change reaches the agent.
    const qor::array<DialogRecord>& dialogs = agent->records()[0].dialogs;
    ASSERT_EQ(dialogs.size(), 2);
    EXPECT_EQ(dialogs[0].direction, DialogDirection::Recipient);
    EXPECT_EQ(dialogs[0].duration, 42);
    EXPECT_EQ(text(dialogs[0].localIdentity), "");
    EXPECT_EQ(text(dialogs[0].remoteIdentity), "");
    EXPECT_EQ(dialogs[1].direction, DialogDirection::Unknown);
    EXPECT_EQ(dialogs[1].duration, 0);
    EXPECT_EQ(text(dialogs[1].localIdentity), "sip:1001@example.com");
    EXPECT_EQ(text(dialogs[1].remoteIdentity), "sip:carol@example.com");
}

// A server chooses the entities, dialogs and body sizes it sends, so each has a limit of its own.
// The test pushes past each limit and checks that what was already held still works.
TEST_F(DialogInfoFixture, WhatASenderCanMakeTheRecordsHoldIsBounded)
{
    qor_test::incident_recorder recorder;
    // Separate subscriptions keep only the account's entities.
    make({"sip:a@example.com"});
    document("sip:a@example.com", 1, "full");
    document("sip:stranger@example.com", 1, "full");
    // An error for an entity outside the account's list must not make a record either, or errors
    // would be a way around the limit.
    agent->onEntityError(qor::stable_string::intern("sip:other@example.com"), EntityError::NotFound);
    EXPECT_EQ(records(), std::vector<std::string>{"sip:a@example.com 1:"});
    EXPECT_EQ(state("sip:stranger@example.com"), "Unknown");

    // A list subscription keeps what the server fans out, up to twice the list and 500 more.
    make({"sip:a@example.com", "sip:b@example.com"}, {{"blfMonitoredListUri", listUri}});
    for (int i = 0; i < 600; ++i)
        document("sip:m" + std::to_string(i) + "@example.com", 1, "full");
    // With 2 entities in the list the limit is 2 * 2 plus the extra records. The 600 documents
    // exceed it, and the later ones make no record.
    EXPECT_EQ(agent->records().size(), 2 * 2 + AgentWithDialogInfo::extraListRecords);
    // Known entities still update.
    document("sip:m0@example.com", 2, "full", {"d confirmed -"});
    // m0 was among the first, so it has a record. A full table refuses new entities but not
    // updates, and an unlisted entity with a record is answered from it.
    EXPECT_EQ(state("sip:m0@example.com"), "Established");

    // At most 64 dialogs an entity, from one document or from many.
    make({"sip:a@example.com"}, {{"blfMonitoredListUri", listUri}});
    std::vector<std::string> dialogs;
    for (int i = 0; i < 100; ++i)
        dialogs.push_back("d" + std::to_string(1000 + i) + " confirmed -");
    // One document with 100 dialogs already exceeds the limit by itself.
    document("sip:a@example.com", 1, "full", dialogs);
    ASSERT_EQ(agent->records().size(), 1);
    EXPECT_EQ(agent->records()[0].dialogs.size(), AgentWithDialogInfo::maxDialogsPerRecord);
    // 38 partial updates, each with an id that the record doesn't hold, try to grow a record that
    // is already full. The versions are still taken, so the record ends at 39.
    for (int version = 2; version < 40; ++version)
        document("sip:a@example.com", version, "partial", {"e" + std::to_string(version) + " confirmed -"});
    EXPECT_EQ(agent->records()[0].dialogs.size(), AgentWithDialogInfo::maxDialogsPerRecord);

    // A body beyond 1 MiB is dropped unread.
    std::string huge = dialogInfo("sip:a@example.com", 100, "full", {"big confirmed -"});
    // Spaces between elements are harmless to XML, so size is the one thing that can get this
    // document refused. The padding alone reaches the limit and the rest of the document goes
    // beyond it.
    huge.insert(huge.find("<dialog "), size_t(AgentWithDialogInfo::maxBodyBytes), ' ');
    notify(huge);
    EXPECT_EQ(recorder.count("AgentWithDialogInfo::onDialogNotify: body too large, dropped\n"), 1);
    // The document carried version 100 and was a full one, so it would have been accepted had it
    // been read.
    EXPECT_EQ(agent->records()[0].version, 39);
}
// The generated documents elsewhere follow this code's own idea of the format; these bodies check
// it against what a real server writes, including its multipart layout.
TEST_F(DialogInfoFixture, BodiesThatKamailioSentReadAsItMeantThem)
{
    make({"sip:bob@127.0.0.1", "sip:carol@127.0.0.1"},
         {{"host", "127.0.0.1"}, {"blfMonitoredListUri", "sip:blf-list@127.0.0.1"}, {"callPickupPrefix", "**"}});
    // The boundary comes from a file of its own and is used exactly as stored, so a line break at
    // the end of that file would become part of it.
    notify(captured("kamailio-list-rlmi-only.txt"), "multipart/related", captured("kamailio-list-rlmi-only.boundary"));
    EXPECT_TRUE(agent->records().empty());
    notify(captured("kamailio-dummy-dialog.xml"));
    EXPECT_EQ(state("sip:bob@127.0.0.1"), "Idle");
    notify(captured("kamailio-early.xml"));
    EXPECT_EQ(state("sip:bob@127.0.0.1"), "Ringing");
    // The account sets a prefix but no method, and the result is still the prefix followed by the
    // user. Leaving the method out thus acts like "prepend".
    EXPECT_EQ(pickup("sip:bob@127.0.0.1"), "**bob");
    ASSERT_EQ(agent->records().size(), 1);
    EXPECT_EQ(text(agent->records()[0].dialogs[0].remoteIdentity), "sip:dave@127.0.0.1");
    notify(captured("kamailio-confirmed.xml"));
    EXPECT_EQ(state("sip:bob@127.0.0.1"), "Established");

    // Starts over with a new agent, so bob's confirmed call from the single documents can't
    // influence the list body.
    make({"sip:bob@127.0.0.1", "sip:carol@127.0.0.1"},
         {{"host", "127.0.0.1"}, {"blfMonitoredListUri", "sip:blf-list@127.0.0.1"}});
    notify(captured("kamailio-list-early.txt"), "multipart/related", captured("kamailio-list-early.boundary"));
    EXPECT_EQ(state("sip:bob@127.0.0.1"), "Ringing");
    EXPECT_EQ(state("sip:carol@127.0.0.1"), "Idle");
}

// The parsers return whether the name was known and write the result through their second
// argument. A caller may set a default beforehand and ignore a failure, which works as long as a
// failed parse leaves the variable untouched.
TEST(DialogInfoNames, StatesAndDirectionsParseIgnoringCaseAndLeaveTheCodeOtherwise)
{
    const struct
    {
        const char* text;
        bool parses;
        // What the variable holds afterwards: the parsed state, or Early where parsing fails. The
        // name "unknown" isn't accepted as input, and neither is a name with a trailing space.
        DialogState state;
    } states[] = {
        {"confirmed", true, DialogState::Confirmed},
        {"CONFIRMED", true, DialogState::Confirmed},
        {"cOnFiRmEd", true, DialogState::Confirmed},
        {"trying", true, DialogState::Trying},
        {"Terminated", true, DialogState::Terminated},
        {"unknown", false, DialogState::Early},
        {"", false, DialogState::Early},
        {"confirmed ", false, DialogState::Early},
    };
    for (const auto& c : states) {
        // Early is the parsed result of no row, so seeing it afterwards proves that nothing was
        // written.
        DialogState state = DialogState::Early;
        EXPECT_EQ(parseDialogState(c.text, state), c.parses) << c.text;
        EXPECT_EQ(state, c.state) << c.text;
    }
    const struct
    {
        const char* text;
        bool parses;
        DialogDirection direction;
    } directions[] = {
        {"Initiator", true, DialogDirection::Initiator},
        {"recipient", true, DialogDirection::Recipient},
        {"unknown", false, DialogDirection::Recipient},
        {"", false, DialogDirection::Recipient},
    };
    for (const auto& c : directions) {
        // Set again in each round, so one row's result can't pass for the next row's default.
        DialogDirection direction = DialogDirection::Recipient;
        EXPECT_EQ(parseDirection(c.text, direction), c.parses) << c.text;
        EXPECT_EQ(direction, c.direction) << c.text;
    }
}
} // namespace
