// The maker's messaging service played by nginx on 127.0.0.1 under one base URL: the agent of an account that has
// nothing but "tessaronMessagingUrl" sends a message, fetches after a push (and sends the delivered notification
// the fetched message asks for at once), creates a group and adds a member; the access log shows each endpoint and
// the parameters it was given.
#include "Messaging_TestTransport.h"
#include "Registrator_TestAgents.h"
#include "Registrator_TestEngine.h"

#include "EventHistory/EventHistory_ContactMatcher.h"
#include "Messaging/Messaging_Selection.h"
#include "Messaging/Messaging_Tessaron.h"
#include "Registrator/Messaging_Simple_Outgoing.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using Softphone::EventHistory::Direction;
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventStream;
using Softphone::EventHistory::EventType;
using Softphone::EventHistory::MessageResult;
using Softphone::EventHistory::StreamParty;
using Softphone::EventHistory::StreamPointer;
using Softphone::Messaging::MessagePointer;
using Softphone::Messaging::test::text;
namespace Groups = Softphone::Messaging::GroupManagementTransport;

// Each endpoint's POST is read (so that the log has its body) and answered with its scripted JSON.
std::string endpoint(const std::string& name, const std::string& reply)
{
    // nginx fills $request_body only when something has read the body, and a bare return does not.
    // So the logged location proxies the call back to its own port, which makes nginx read it, and
    // the inner location gives the answer. The inner one turns its log off, or each call would
    // leave two lines. The reply stands between single quotes in the configuration, so it must
    // hold no single quote and no dollar sign.
    return "    location = /api/" + name + " { proxy_pass http://127.0.0.1:$server_port/answer/" + name +
           "; }\n    location = /answer/" + name + " { access_log off; default_type application/json; return 200 '" +
           reply + "'; }\n";
}

StreamParty partyAt(const char* uri)
{
    StreamParty party;
    party.currentTransportUri = uri;
    party.genericUri = uri;
    return party;
}

// The line of the log for the endpoint with every one of the texts, or "".
std::string lineWith(const std::vector<std::string>& lines, const std::string& path,
                     const std::vector<std::string>& texts)
{
    for (const std::string& line : lines) {
        // The log format puts $uri, which has no query string, right after the method. The space
        // that closes the prefix keeps an endpoint from matching a longer name that begins with
        // it, and position 0 limits rfind to the start of the line.
        if (line.rfind("POST /api/" + path + " ", 0) != 0)
            continue;
        // All the texts must be in the same line. An empty list accepts the first line of the
        // endpoint.
        bool all = true;
        for (const std::string& piece : texts)
            all = all && line.find(piece) != std::string::npos;
        if (all)
            return line;
    }
    return {};
}

// The steps run one after another, each waited for before the next, because later ones use earlier
// results: the member is added to the group whose key the creation callback delivered. The log is
// read once, at the end.
TEST(TessaronPeers, TheAgentOfAnAccountWithOnlyTheServiceUrlSendsFetchesAndManagesGroups)
{
    qor::test::temp_folder work;
    ASSERT_TRUE(work.valid());
    const std::string log = work.path("access.log");
    // nginx accepts log_format only at http level, so it is passed apart from the access_log and
    // location lines, which refer to it by the name calls.
    qor::test::nginx_peer nginx(
        "    access_log " + log + " calls;\n" + endpoint("send_message", R"({"error":"0","sms_id":"srv-1"})") +
            endpoint(
                "fetch_messages",
                R"({"date":"2024-03-01T08:00:00Z","received_smss":[{"sms_id":"in-1","sender":"sip:carol@example.com",)"
                R"("sending_date":"2024-03-01T08:00:00Z","content_type":"text/plain","sms_text":"hi",)"
                R"("disposition_notification":"n1:positive-delivery"}]})") +
            endpoint("create_stream",
                     R"({"stream_id":"grp1","action":"stream_created","name":"Team","parties":[)"
                     R"({"uri":"sip:alice@example.com","self":1,"rights":1},{"uri":"sip:bob@example.com"}]})") +
            endpoint("add_members", R"({"action":"members_added","parties":[{"uri":"sip:dave@example.com"}]})"),
        {"127.0.0.1"}, false, "  log_format calls '$request_method $uri $status $request_body';\n");
    QOR_START_PEER(nginx.peer());
    const std::string root = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/api";

    Registrator::test::Engine engine;
    engine.context.setContactMatcher(
        qor::auto_ptr<Softphone::EventHistory::ContactMatcher>(new Softphone::EventHistory::ContactMatcher));
    Softphone::Messaging::TransportSelection selection;
    Softphone::Messaging::addSimpleTransports(selection);
    engine.context.messaging->delegate = &selection;
    Registrator::test::CollectionUnderTest agents{engine.context};
    // The push further down names this account by its selector, "sel", and not by the id "a1".
    engine.storeAccount("a1", {{"tessaronMessagingUrl", root}, {"selector", "sel"}, {"password", "secret"}});
    agents.updateAgent(qor::string("a1"));
    ASSERT_NE(agents.findAgent("a1"), nullptr);
    // The engine runs before the condition is looked at, so a callback that arrives in a round is
    // seen in that same round.
    const auto waitFor = [&](const std::function<bool()>& condition) {
        return qor::test::pump_until([&] {
            engine.run();
            return condition();
        });
    };

    // A message to Bob.
    MessagePointer message(Event::create(EventType::message));
    message->direction = Direction::outgoing;
    message->accountId = "a1";
    message->streamKey = "single:sip:bob@example.com";
    message->addRemoteUser(Softphone::EventHistory::test::userAt("sip:bob@example.com"));
    message->attributes.setText("body", "hello");
    engine.context.history->saveEvent(*message);
    ASSERT_TRUE(agents.sendMessage(message));
    ASSERT_TRUE(waitFor([&] { return message->getMessageResult() == MessageResult::sent; }));
    // The sms_id of the scripted reply becomes the transportId of the message.
    EXPECT_EQ(text(message->attributes.text("transportId")), "srv-1");

    // A push: the fetch brings Carol's message, whose delivered notification goes at once.
    std::vector<bool> fetched;
    qor::auto_ptr<Softphone::Messaging::CancelableHandle> fetch = agents.fetchPushedMessages(
        "sel", [&](const Softphone::Messaging::IncomingTransport::FetchMessageCompletionInfo& info) {
            // A vector instead of a flag also records how often the callback came: a second call
            // by the time of the check, or a count other than 1, makes the comparison with {true}
            // fail.
            fetched.push_back(info.fetched && info.count == 1);
        });
    ASSERT_TRUE(fetch);
    ASSERT_TRUE(waitFor([&] { return !fetched.empty(); }));
    EXPECT_EQ(fetched, std::vector<bool>{true});

    // A group with Bob, then Dave added to it.
    Groups::Interface* groups = agents.getGroupManagementTransport("a1");
    ASSERT_NE(groups, nullptr);
    EXPECT_TRUE(groups->isGroupCreationAvailable());
    Groups::GroupChatMetadata metadata;
    metadata.members.push_back(partyAt("sip:bob@example.com"));
    metadata.properties.name = "Team";
    std::vector<std::string> done;
    std::string groupKey;
    groups->createGroupChat(std::move(metadata), [&](Groups::Interface&, bool succeeded, const qor::string& key) {
        // std::to_string turns the bool into 1 or 0, so a successful creation reads "create 1".
        done.push_back("create " + std::to_string(succeeded));
        groupKey = text(key);
    });
    ASSERT_TRUE(waitFor([&] { return !done.empty(); }));
    ASSERT_EQ(done, std::vector<std::string>{"create 1"});
    // The callback hands over only a key, while addMembers wants the stream itself, so the group
    // is looked up by that key.
    const StreamPointer group = EventStream::get(qor::array_const_ref<char>(groupKey.data(), int32_t(groupKey.size())));
    ASSERT_TRUE(group);
    qor::array<StreamParty> dave;
    dave.push_back(partyAt("sip:dave@example.com"));
    groups->addMembers(group, dave,
                       [&](Groups::Interface&, bool succeeded) { done.push_back("add " + std::to_string(succeeded)); });
    // The "create 1" entry is still in the list, so the answer to the addition is the second one.
    ASSERT_TRUE(waitFor([&] { return done.size() == 2; }));
    EXPECT_EQ(done.back(), "add 1");

    // Five calls are expected: two to send_message (Bob's message and the notification) and one
    // each to fetch_messages, create_stream and add_members. The checks search the lines by
    // content, so they do not depend on the order of the calls.
    const std::vector<std::string> lines = qor::test::access_log_lines(log, 5);
    // Over plain HTTP the web-service agent puts no secret in a request: the password goes masked.
    const std::string credentials = "username=alice&password=*****&host=example.com";
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    SCOPED_TRACE(all);
    EXPECT_NE(lineWith(lines, "send_message", {credentials, "to=sip:bob@example.com", "body=hello"}), "");
    EXPECT_NE(lineWith(lines, "fetch_messages", {credentials, "last_sent_msg_id=", "last_recv_msg_id="}), "");
    // Two lines belong to send_message. The header name and the id n1, taken from the fetched
    // message's "n1:positive-delivery", tell this one from Bob's, which has body=hello.
    EXPECT_NE(lineWith(lines, "send_message", {credentials, "x-zunt-disposition-notification", "n1"}), "")
        << "the delivered notification";
    EXPECT_NE(lineWith(lines, "create_stream", {"Team", "bob@example.com"}), "");
    // The id grp1 appears only in the reply to create_stream, so finding it here shows that the
    // agent kept it for the new group.
    EXPECT_NE(lineWith(lines, "add_members", {credentials, "stream_id=grp1", "dave@example.com"}), "");
    // The status follows the second space of a line. In "POST /api/send_message 200 ..." the
    // spaces are at 4 and 22, and " 200 " must first occur at 22. A " 200 " further on, inside a
    // body, does not make up for another status.
    for (const std::string& line : lines)
        EXPECT_EQ(line.find(" 200 "), line.find(' ', line.find(' ') + 1)) << line;
    // The selection is declared after the engine and is destroyed before it, so the context must
    // let go of the pointer first.
    engine.context.messaging->delegate = nullptr;
}
} // namespace
