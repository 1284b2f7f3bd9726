// The HTTP outgoing transport through a test transport that names a scripted server and records each reply: the
// parameters of every kind of request, recipient groups one request after another, the single lane and its
// refused starts, typing indications, notification batches, delete requests, uploads and the request log.
#include "EventHistory_TestStorage.h"
#include "Messaging_TestTransport.h"
#include "Registrator_TestEngine.h"

#include "Messaging/Messaging_Http_Outgoing.h"
#include "qor_test_http_server.h"
#include "qor_test_incidents.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Softphone::EventHistory::DeliveryStatus;
using Softphone::EventHistory::Direction;
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventStream;
using Softphone::EventHistory::EventType;
using Softphone::EventHistory::MessageEvent;
using Softphone::EventHistory::MessageResult;
using Softphone::EventHistory::StreamPointer;
using Softphone::EventHistory::test::TestStorage;
using Softphone::EventHistory::test::userAt;
using Softphone::Messaging::HttpMessage;
using Softphone::Messaging::MessageDeletion;
using Softphone::Messaging::MessagePointer;
using Softphone::Messaging::OutboundComposingInfo;
using Softphone::Messaging::StreamDeletion;
using Softphone::Messaging::OutgoingTransport::Http;
using Softphone::Messaging::test::TestHost;
using Softphone::Messaging::test::text;
using Type = MessageEvent::DeliveryNotificationType;
using qor_test::script_server;
using view = qor::array_const_ref<char>;
using Form = std::map<std::string, std::string>;

constexpr char testKind[] = "httptest";
// Every parameter of the contract, under a short name of its own.
constexpr char formTemplate[] = "to=%sms_to%&smart=%smart%&stream=%stream_id%&type=%content_type%&body=%sms_body%&"
                                "dn=%disposition_notification%&das=%delete_after_sent%&dad=%delete_after_displayed%";

// The form's fields, percent escapes decoded; a "%" without two hex digits stays.
Form parseForm(const std::string& body)
{
    // Returns the fields by name; a repeated name keeps its last value. A "+" is not turned into a
    // space here, so a phone number's plus reads the same whether it came encoded or not.
    Form out;
    size_t start = 0;
    // Inclusive, so that an empty last piece is read as well. An empty body gives one entry with
    // an empty name, not an empty map.
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(start, end - start);
        const size_t equals = pair.find('=');
        std::string value;
        const std::string raw = equals == std::string::npos ? std::string() : pair.substr(equals + 1);
        for (size_t i = 0; i < raw.size(); ++i) {
            // The two digits must lie inside the text: "%2B" at the end passes (0 + 2 < 3) and
            // gives "+", a lone "%2" does not and stays. A parameter left unexpanded, such as
            // "%smart%", survives for the same reason.
            if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit((unsigned char)raw[i + 1]) &&
                std::isxdigit((unsigned char)raw[i + 2])) {
                value.push_back(char(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            } else {
                value.push_back(raw[i]);
            }
        }
        out[pair.substr(0, equals)] = value;
        start = end + 1;
    }
    return out;
}

// Names the scripted server, refuses the next `refusals` starts, and records "<kind> <status>" for each reply;
// notifications are settled by the reply's success.
class TestHttp final : public Http
{
public:
    TestHttp(Softphone::EventHistory::Storage* storage, const Registrator::Account& account, TestHost& host)
        : Http(testKind, storage, account)
    {
        setHost(&host);
    }

    using Http::sendComposing;
    using Http::sendDeleteMessages;
    using Http::sendDeleteStream;
    using Http::sendNotificationBody;

    // One recipient for each request unless a test raises it, so by default a message to two
    // people takes two requests.
    uint32_t maxRecipientCount() const override { return groupSize; }
    // Puts a message in place as the current one, without a request.
    void setCurrent(MessagePointer message) { mCurrentMessage = std::move(message); }

    uint32_t groupSize = 1;
    std::string url;
    // Counts down with each start, whichever message it is for. A test must set it at the moment
    // when the start it wants refused is the next one.
    int refusals = 0;
    Softphone::WebService::LogLevel logging = Softphone::WebService::LogLevel::Debug;
    std::string postData = formTemplate;
    std::string customHeaders;
    std::vector<std::string> replies;

protected:
    Softphone::WebService::Request sendRequest() override
    {
        Softphone::WebService::Request request;
        // A refused start: the URL is a placeholder that expands to nothing for a request without a stream.
        request.url = refusals > 0 ? "%stream_id%" : url.c_str();
        // Lowered only while above zero, so it stops at 0 and later starts use the real URL.
        refusals -= refusals > 0 ? 1 : 0;
        request.postData = postData.c_str();
        request.customHeaders = customHeaders.c_str();
        request.logging = logging;
        request.complete();
        return request;
    }
    bool processSendResponse(Softphone::WebService::Response& response) override
    {
        // Needs an active message; a reply is processed only while its request is the one in
        // flight.
        const HttpMessage& active = *pendingMessage();
        // Recorded before the outcome is settled. In these tests kind 1 appears for messages and
        // delete requests, 2 for typing, 3 for a single delivery notification and 5 for a batch.
        replies.push_back(std::to_string(int(active.kind)) + " " + text(response.getStatusCode()));
        const bool succeeded = response.isSuccess();
        // A notification that goes alone is settled through the message's own event, while those
        // of a batch are listed in `notifications` and settled by the loop below.
        if (active.kind == HttpMessage::Kind::deliveryNotification)
            onNotificationSent(active.event, Type::delivered, succeeded);
        else if (active.kind == HttpMessage::Kind::displayNotification)
            onNotificationSent(active.event, Type::displayed, succeeded);
        for (const Softphone::Messaging::PendingNotification& notification : active.notifications)
            onNotificationSent(notification.event, notification.type, succeeded);
        // The error is taken from the reply while it is still at hand; after a success there is
        // none to keep.
        if (!succeeded)
            setError(response);
        return succeeded;
    }
};

// The service: every reply waits for the test to release it while `holding`; `status` is the next status line.
struct Service
{
    Service()
        : server([this](const script_server::request&) {
              script_server::reply reply;
              const std::string body = "{\"ok\":1}";
              // Status and holding flag are read when the request arrives. What a test sets
              // afterwards applies to the next request and not to a reply that is already waiting.
              reply.bytes = "HTTP/1.1 " + status.load() +
                            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body;
              reply.keep_open = true;
              reply.await_release = holding.load();
              return reply;
          })
    {
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(server.port()) + "/send"; }

    struct Status
    {
        // Holds only the pointer, so it must be given texts that live as long as the service, such
        // as literals.
        std::atomic<const char*> line{"200 OK"};
        std::string load() const { return line.load(); }
        // Lets a test write `service.status = "..."` while the server may be reading it.
        void operator=(const char* next) { line = next; }
    } status;
    std::atomic<bool> holding{false};
    // Last, so that the status and the flag its reply function reads are made before it and
    // destroyed after it.
    script_server server;
};

struct HttpOutgoing : ::testing::Test
{
    HttpOutgoing() { host.agents.push_back("a1"); }

    // The transport of an account with these values besides the user and host.
    TestHttp& make(const Registrator::test::Values& values = {})
    {
        account = std::make_unique<Registrator::Account>(engine.account("a1", values));
        host.account = account.get();
        // A test may call make() twice. The second call destroys the earlier transport, so a
        // reference from the first call must not be used any more; the typing test keeps its first
        // one inside a block.
        transport = std::make_unique<TestHttp>(&storage, *account, host);
        transport->url = service.url();
        return *transport;
    }
    // The forms the service received, in order.
    std::vector<Form> forms() const
    {
        // Each call parses all requests received so far into a new list, so an index is the
        // request's position since the start of the test.
        std::vector<Form> out;
        for (const script_server::request& request : service.server.requests())
            out.push_back(parseForm(request.body));
        return out;
    }
    // Runs the engine and the loop until the condition holds.
    bool waitFor(const std::function<bool()>& done)
    {
        return qor::test::pump_until([&] {
            engine.run();
            return done();
        });
    }
    // Runs the engine and the loop for a while, for what must not happen.
    void runFor(std::chrono::milliseconds span)
    {
        // Measured in real time. The engine's own clock, which engine.advance() moves, plays no
        // part here.
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            engine.run();
            qor::message_loop::dispatch_one(5);
        }
    }
    bool waitForRequests(size_t count)
    {
        // Tells that a request reached the server, possibly with its reply still held back. Use
        // waitForReplies() when the transport must have dealt with the answer.
        return waitFor([&] { return service.server.requests().size() >= count; });
    }
    bool waitForReplies(size_t count)
    {
        // Counts what processSendResponse() recorded. The reply to an aborted request does not get
        // there, so this number can stay below the number of requests.
        return waitFor([&] { return transport->replies.size() >= count; });
    }
    StreamPointer stream(const char* key, const char* id, bool group = false)
    {
        StreamPointer made(new EventStream(key));
        // An empty id leaves the attribute unset, which is not the same as setting an empty one.
        // Such a stream has nothing to put into %stream_id%.
        if (*id)
            made->attributes.setText("id", id);
        if (group)
            made->attributes.setText("owningAccountId", "a1");
        // The fixture holds on to the stream until the test ends, and tests reach it by the order
        // of creation, as in streams[0].
        streams.push_back(made);
        return made;
    }
    MessagePointer message(const char* streamKey, std::vector<const char*> recipients, const char* body = "hi")
    {
        MessagePointer made(Event::create(EventType::message));
        made->direction = Direction::outgoing;
        made->accountId = "a1";
        made->streamKey = streamKey;
        for (const char* address : recipients)
            made->addRemoteUser(userAt(address));
        made->attributes.setText("body", body);
        // Saved before it is sent. Attachments that a test adds later change the event in memory
        // only, until something saves it again.
        storage.saveEvent(*made);
        return made;
    }
    MessagePointer received(const char* streamKey, const char* sender)
    {
        MessagePointer made(Event::create(EventType::message));
        made->direction = Direction::incoming;
        made->accountId = "a1";
        made->streamKey = streamKey;
        // The sender is set as the event's sender and as its remote user; a notification for this
        // message is addressed back to that party.
        made->sender = sender;
        made->addRemoteUser(userAt(sender));
        storage.saveEvent(*made);
        return made;
    }

    Registrator::test::Engine engine;
    TestStorage storage;
    TestHost host;
    Service service;
    // Declared before the upload agent, which is given its address and writes its calls there
    // under the prefix "up".
    Registrator::test::Journal journal;
    Registrator::test::FakeUploadAgent upload{&journal, "up"};
    std::vector<StreamPointer> streams;
    std::unique_ptr<Registrator::Account> account;
    std::unique_ptr<TestHttp> transport;
};

TEST_F(HttpOutgoing, EachKindOfRequestCarriesTheContractsParameters)
{
    // With auto-deletion on, the two account values below reach the form: 30 as "das" and 60 as
    // "dad".
    engine.settings().setValue("messageAutoDeleteEnabled", "on");
    TestHttp& http = make({{"enableDispositionNotifications", "1"},
                           {"deleteAfterSent", "30"},
                           {"deleteAfterDisplayed", "60"},
                           {"isComposingRefreshInterval", "5"}});
    stream("single:bob", "s1");
    stream("gen:g", "g7", true);
    Softphone::EventHistory::StreamParty bob;
    bob.currentTransportUri = "sip:bob@example.com";
    bob.genericUri = "sip:bob@example.com";
    streams[0]->parties.push_back(bob);

    // A text message, its number through the rewriting; a group message; a file transfer.
    MessagePointer single = message("single:bob", {"+1 (555) 0100"});
    ASSERT_TRUE(http.sendMessage(single));
    // Each message is answered before the next is handed over, so the position of each form in the
    // list is fixed.
    ASSERT_TRUE(waitForReplies(1));
    MessagePointer group = message("gen:g", {"sip:ann@example.com"});
    ASSERT_TRUE(http.sendMessage(group));
    ASSERT_TRUE(waitForReplies(2));
    MessagePointer file = message("single:bob", {"sip:bob@example.com"}, "see this");
    qor::mime::content_type png;
    ASSERT_TRUE(png.parse("image/png"));
    Event::Attachment attachment = Event::Attachment::create(png);
    // Already uploaded and with a content URL, so the message can go at once; this test gives the
    // host no upload agent.
    attachment.status = Event::Attachment::uploaded;
    attachment.setContentUrl("https://files.example.com/x1.png");
    attachment.setOriginalFilename("a.png");
    attachment.setContentLength(3);
    file->addAttachment(attachment);
    ASSERT_TRUE(http.sendMessage(file));
    ASSERT_TRUE(waitForReplies(3));
    for (const MessagePointer& m : {single, group, file})
        EXPECT_EQ(m->getMessageResult(), MessageResult::sent);
    // The eight characters are the first half of the "dn" field checked below. The second half is
    // the recipient's own token, so that a notification can be matched to the message and to the
    // person.
    const std::string imdn = text(single->attributes.text("imdnId"));
    ASSERT_EQ(imdn.size(), 8u);
    const std::string token = text(single->remoteUsers[0].externalId);
    ASSERT_EQ(token.size(), 8u) << "the recipient keeps the notification token";

    // A typing indication, a delete request for a message and one for a whole stream.
    OutboundComposingInfo typing;
    typing.stream = streams[0];
    typing.address = qor::dialable_address::parse("sip:bob@example.com");
    typing.active = true;
    ASSERT_TRUE(http.sendComposing(typing));
    ASSERT_TRUE(waitForReplies(4));
    // Set by hand, because the replies here name no id and a delete request refers to a message by
    // the id the service knows it by.
    single->attributes.setText("transportId", "t1");
    qor::array<MessageDeletion> deletions;
    // The 0 stands for the whole message, where another value would be an attachment's id. The
    // false gives the scope "everywhere"; true, as for the stream below, gives "here".
    deletions.push_back(MessageDeletion{single, 0, false});
    ASSERT_TRUE(http.sendDeleteMessages(deletions));
    ASSERT_TRUE(waitForReplies(5));
    ASSERT_TRUE(http.sendDeleteStream(StreamDeletion{streams[0], true}));
    ASSERT_TRUE(waitForReplies(6));

    const std::vector<Form> sent = forms();
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0], (Form{{"to", "+15550100"},
                             {"smart", "0"},
                             {"stream", "s1"},
                             {"type", "text/plain"},
                             {"body", "hi"},
                             {"dn", imdn + "." + token + ":positive-delivery,display"},
                             {"das", "30"},
                             {"dad", "60"}}));
    EXPECT_EQ(sent[1].at("to"), "") << "a group conversation names no recipient";
    // Empty but replaced, since there is no recipient to give a flag for. The notification test
    // shows the other case, in which the parameter is left in the form as it stands.
    EXPECT_EQ(sent[1].at("smart"), "");
    EXPECT_EQ(sent[1].at("stream"), "g7");
    EXPECT_EQ(sent[2].at("type"), "application/x-zunt-filetransfer+json");
    EXPECT_NE(sent[2].at("body").find("x1.png"), std::string::npos) << sent[2].at("body");
    EXPECT_NE(sent[2].at("body").find("see this"), std::string::npos);
    EXPECT_EQ(sent[3].at("type"), "application/im-iscomposing+xml");
    EXPECT_EQ(sent[3].at("to"), "sip:bob@example.com");
    // One flag for each recipient; two recipients give "0,0".
    EXPECT_EQ(sent[3].at("smart"), "0");
    EXPECT_EQ(sent[3].at("stream"), "s1");
    EXPECT_NE(sent[3].at("body").find("<state>active</state>"), std::string::npos) << sent[3].at("body");
    EXPECT_NE(sent[3].at("body").find("<refresh>5</refresh>"), std::string::npos);
    // No delivery or display notification is asked for a typing indication.
    EXPECT_EQ(sent[3].at("dn"), "");
    EXPECT_EQ(sent[4].at("type"), "application/x-zunt-delete-message+json");
    EXPECT_EQ(sent[4].at("body"), R"([{"scope":"everywhere","sms_id":"t1"}])");
    EXPECT_EQ(sent[5].at("body"), R"([{"delete_everything":"1","scope":"here"}])");
    EXPECT_EQ(http.replies, (std::vector<std::string>{"1 200", "1 200", "1 200", "2 200", "1 200", "1 200"}));
    // The mark stays on the stream after the successful reply.
    EXPECT_FALSE(streams[0]->attributes.text("streamDeleteSending").empty());
}

TEST_F(HttpOutgoing, NotificationsOfOneTurnGoTogetherByPartyAndWithinTheBodyLimit)
{
    // The limit splits the batch. Three bodies of 7 characters with two commas and the brackets
    // make 25; the fourth of 21 and its comma would make 47, which is over 40.
    TestHttp& http = make({{"maxMessageBodySize", "40"}});
    stream("single:carl", "s2");
    const std::vector<std::string> bodies = {R"({"n":1})", R"({"n":2})", R"({"n":3})", R"({"n":"a long one ok"})"};
    std::vector<MessagePointer> from;
    for (int i = 0; i < 3; ++i) {
        from.push_back(received("single:carl", "sip:carl@example.com"));
        http.sendNotificationBody(from.back(), Type::displayed, qor::string(bodies[size_t(i)].c_str()));
    }
    // Another sender's single notification, and one that no longer fits the first batch.
    MessagePointer other = received("single:dora", "sip:dora@example.com");
    http.sendNotificationBody(other, Type::delivered, qor::string(R"({"d":1})"));
    // Handed over after dora's but sent before hers, because the groups go by party and not by the
    // order of arrival.
    MessagePointer late = received("single:carl", "sip:carl@example.com");
    http.sendNotificationBody(late, Type::displayed, qor::string(bodies[3].c_str()));
    // Nothing has run the engine yet, so no request can have started.
    EXPECT_EQ(http.pendingNotifications().size(), 5) << "collected until the next turn";
    ASSERT_TRUE(waitForReplies(3));

    const std::vector<Form> sent = forms();
    ASSERT_EQ(sent.size(), 3u);
    // Groups in key order: carl's before dora's.
    EXPECT_EQ(sent[0].at("body"), R"([{"n":1},{"n":2},{"n":3}])");
    EXPECT_EQ(sent[0].at("to"), "sip:carl@example.com");
    EXPECT_EQ(sent[0].at("stream"), "s2");
    EXPECT_EQ(sent[0].at("type"), "application/x-zunt-disposition-notification");
    EXPECT_EQ(sent[0].at("smart"), "%smart%") << "notifications carry no smart flag";
    // A batch that holds a single notification is still written as an array. Dora's, which was
    // alone from the start, goes as the bare object below and as kind 3 instead of 5.
    EXPECT_EQ(sent[1].at("body"), R"([{"n":"a long one ok"}])");
    EXPECT_EQ(sent[2].at("body"), R"({"d":1})");
    EXPECT_EQ(http.replies, (std::vector<std::string>{"5 200", "5 200", "3 200"}));
}

TEST_F(HttpOutgoing, RecipientGroupsGoOneRequestAfterTheOtherAndTheLaneHoldsOne)
{
    TestHttp& http = make();
    // Set before the message is handed over: three recipients then make a group of two and a group
    // of one.
    http.groupSize = 2;
    service.holding = true;
    stream("single:x", "");
    MessagePointer three = message("single:x", {"sip:a@example.com", "sip:b@example.com", "sip:c@example.com"});
    MessagePointer next = message("single:x", {"sip:d@example.com"});
    ASSERT_TRUE(http.sendMessage(three));
    ASSERT_TRUE(http.sendMessage(next));
    // Only the second message counts as queued; the first one is current, even with its second
    // group still to go.
    EXPECT_EQ(http.queuedMessages().size(), 1);
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_TRUE(http.isBusy());
    // Nothing overtakes the request in flight.
    runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(service.server.requests().size(), 1u);
    // A reply is made as its request arrives: the second one's is a refusal.
    service.status = "503 Service Unavailable";
    // Lets the first reply go with the 200 it was made with. The request that follows gets the
    // 503.
    service.server.release();
    ASSERT_TRUE(waitForRequests(2));
    // The third request starts only after the second has its reply. With the status put back
    // before that release, the refusal hits the second group alone.
    service.status = "200 OK";
    service.server.release();
    ASSERT_TRUE(waitForRequests(3));
    service.server.release();
    ASSERT_TRUE(waitForReplies(3));

    const std::vector<Form> sent = forms();
    // The recipients are joined by spaces, their flags by commas.
    EXPECT_EQ(sent[0].at("to"), "sip:a@example.com sip:b@example.com");
    EXPECT_EQ(sent[0].at("smart"), "0,0");
    EXPECT_EQ(sent[1].at("to"), "sip:c@example.com");
    // A refused group does not stop the lane; the next message still goes.
    EXPECT_EQ(sent[2].at("to"), "sip:d@example.com");
    EXPECT_EQ(three->remoteUsers[0].status, DeliveryStatus::sent);
    EXPECT_EQ(three->remoteUsers[2].status, DeliveryStatus::failed);
    // One refused group is enough to fail the message, although the first two recipients keep
    // their status "sent".
    EXPECT_EQ(three->getMessageResult(), MessageResult::failed);
    EXPECT_EQ(next->getMessageResult(), MessageResult::sent);
    EXPECT_FALSE(http.isBusy());
}

TEST_F(HttpOutgoing, ARequestThatCannotStartEndsAtOnceAndReleasesTheNext)
{
    TestHttp& http = make();
    stream("single:e", "");

    // No description: the message fails, saved, and the lane stays free.
    http.url.clear();
    MessagePointer lost = message("single:e", {"sip:e@example.com"});
    const int32_t writes = storage.eventWrites;
    EXPECT_FALSE(http.sendMessage(lost));
    EXPECT_EQ(lost->getMessageResult(), MessageResult::failed);
    // The write count must have grown, which shows that the failure was stored and not just set on
    // the event in memory.
    EXPECT_GT(storage.eventWrites, writes);
    EXPECT_FALSE(http.currentMessage());
    http.url = service.url();

    // A refused start: the notification is kept for another time and reported; the next waiting one goes.
    service.holding = true;
    std::vector<std::string> failures;
    http.mNotificationFailedCallback = [&](Softphone::Messaging::OutgoingTransport::Base&, MessagePointer m,
                                           const Type&) { failures.push_back(text(m->sender)); };
    // Three different senders make three separate requests. With a single sender they would merge
    // into one batch, and there would be nothing waiting to be refused.
    MessagePointer first = received("single:f", "sip:f@example.com");
    MessagePointer second = received("single:g", "sip:g@example.com");
    MessagePointer third = received("single:h", "sip:h@example.com");
    // Stands for the information kept with the message until its notification has gone; a refused
    // start must leave it there.
    second->attributes.setText("pendingDeliveredDnInfo", "{}");
    for (const MessagePointer& m : {first, second, third})
        http.sendNotificationBody(m, Type::delivered, qor::string("{}"));
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(http.waitingCount(), 2);
    // Set while the first request is in flight, so the start it refuses is that of the second
    // notification.
    http.refusals = 1;
    service.server.release();
    // The refused notification never reached the server, so its second request is already the one
    // for the third sender.
    ASSERT_TRUE(waitForRequests(2)) << "the one after the refused one goes at once";
    service.server.release();
    ASSERT_TRUE(waitForReplies(2));
    EXPECT_EQ(failures, (std::vector<std::string>{"sip:g@example.com"}));
    EXPECT_EQ(forms()[1].at("to"), "sip:h@example.com");
    EXPECT_EQ(text(second->attributes.text("pendingDeliveredDnInfo")), "{}") << "kept to go again";

    // Without a request in flight there is nothing to finish.
    MessagePointer idle = message("single:e", {"sip:e@example.com"});
    http.setCurrent(idle);
    // Returns false and leaves the message current, since no request is there to abort.
    EXPECT_FALSE(http.finishCurrentMessage());
    EXPECT_EQ(http.currentMessage().get(), idle.get());
}

TEST_F(HttpOutgoing, FinishingTheMessageInFlightAbortsItAndFreesTheLane)
{
    TestHttp& http = make();
    service.holding = true;
    stream("single:k", "");
    // With one recipient for each request, the second one has not been asked for when the message
    // is aborted. The count of three further down (k, m and n) shows that no request for "l" ever
    // followed.
    MessagePointer aborted = message("single:k", {"sip:k@example.com", "sip:l@example.com"});
    ASSERT_TRUE(http.sendMessage(aborted));
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_TRUE(http.finishCurrentMessage());
    EXPECT_FALSE(http.activeMessage()) << "an aborted request is never answered";
    EXPECT_EQ(aborted->getMessageResult(), MessageResult::failed);
    // Cleared before the release: the aborted request's reply still occupies the server, and the
    // replies after it should go without being released one by one.
    service.holding = false;
    service.server.release();
    MessagePointer after = message("single:k", {"sip:m@example.com"});
    ASSERT_TRUE(http.sendMessage(after));
    ASSERT_TRUE(waitFor([&] { return after->getMessageResult() == MessageResult::sent; }));

    // Cancelling everything ends the message in flight and every queued one at once.
    service.holding = true;
    MessagePointer going = message("single:k", {"sip:n@example.com"});
    MessagePointer queued = message("single:k", {"sip:o@example.com"});
    ASSERT_TRUE(http.sendMessage(going));
    ASSERT_TRUE(http.sendMessage(queued));
    ASSERT_TRUE(waitForRequests(3));
    // Everything below is checked without running the loop, so both messages must have ended
    // inside this call, the queued one without any request of its own.
    EXPECT_TRUE(http.cancelAll());
    EXPECT_FALSE(http.currentMessage());
    EXPECT_TRUE(http.queuedMessages().empty());
    EXPECT_EQ(going->getMessageResult(), MessageResult::failed);
    EXPECT_EQ(queued->getMessageResult(), MessageResult::failed);
    service.holding = false;
    // Lets the held reply go before the fixture is taken down.
    service.server.release();
}

TEST_F(HttpOutgoing, TypingIndicationsFollowTheRefreshInterval)
{
    stream("single:t", "s9");
    OutboundComposingInfo typing;
    typing.stream = streams[0];
    typing.address = qor::dialable_address::parse("sip:t@example.com");
    typing.active = true;
    {
        TestHttp& off = make();
        // The account has no refresh interval set, which counts as 0, and then typing is not sent
        // at all.
        EXPECT_FALSE(off.sendComposing(typing)) << "interval 0: no typing over HTTP";
    }
    TestHttp& http = make({{"isComposingRefreshInterval", "5"}});
    // The first indication goes at once; there is no earlier one to keep a distance from.
    EXPECT_TRUE(http.sendComposing(typing));
    ASSERT_TRUE(waitForReplies(1));
    typing.lastActivity = qor::time::absolute_time::now();
    // Two seconds are within the interval of five, so the next call sends nothing. The four
    // seconds added later make six in total, and the indication goes again.
    engine.advance(std::chrono::seconds(2));
    EXPECT_FALSE(http.sendComposing(typing)) << "within the interval";
    engine.advance(std::chrono::seconds(4));
    // Activity is set anew after the clock has moved, because the interval alone is not enough:
    // the user must also have typed since.
    typing.lastActivity = qor::time::absolute_time::now();
    EXPECT_TRUE(http.sendComposing(typing)) << "the interval passed and the user typed";
    ASSERT_TRUE(waitForReplies(2));
    EXPECT_EQ(service.server.requests().size(), 2u);
}

TEST_F(HttpOutgoing, DeleteRequestsMarkWhatTheyDeleteAndKeepWhatDidNotFit)
{
    // Too small for even one entry: the body for one message has 32 characters. The first entry
    // goes all the same, since otherwise a low limit would block deletion for good, and the limit
    // only stops further ones.
    TestHttp& http = make({{"maxMessageBodySize", "10"}});
    stream("single:del", "");
    MessagePointer a = message("single:del", {"sip:p@example.com"});
    MessagePointer b = message("single:del", {"sip:p@example.com"});
    a->attributes.setText("transportId", "ta");
    b->attributes.setText("transportId", "tb");
    qor::array<MessageDeletion> deletions;
    deletions.push_back(MessageDeletion{a, 0, true});
    deletions.push_back(MessageDeletion{b, 0, true});
    // The list is both input and output. Entries are taken from its end, so b goes and a is left
    // for the caller to hand over again.
    MessagePointer request = http.sendDeleteMessages(deletions);
    ASSERT_TRUE(request);
    ASSERT_EQ(deletions.size(), 1) << "the body limit keeps the rest";
    EXPECT_EQ(deletions[0].event.get(), a.get());
    // The mark holds the event id of the delete request, which ties the message to the request
    // that is deleting it.
    EXPECT_EQ(text(b->attributes.text("msgDeleteSending")), std::to_string(request->eventId()));
    EXPECT_TRUE(b->hidden);
    EXPECT_TRUE(request->hidden);

    // Asked again while its request is on the way: nothing goes.
    qor::array<MessageDeletion> again;
    again.push_back(MessageDeletion{b, 0, true});
    EXPECT_FALSE(http.sendDeleteMessages(again));
    // An entry whose deletion is already on the way is taken off the list although nothing is
    // sent, so a caller that repeats until the list is empty comes to an end.
    EXPECT_TRUE(again.empty());
    ASSERT_TRUE(waitFor([&] { return request->getMessageResult() == MessageResult::sent; }));
    EXPECT_EQ(forms()[0].at("body"), R"([{"scope":"here","sms_id":"tb"}])");

    // The only attachment of a message: the whole message is marked, the request names the attachment.
    MessagePointer withFile = message("single:del", {"sip:p@example.com"});
    qor::mime::content_type png;
    ASSERT_TRUE(png.parse("image/png"));
    Event::Attachment only = Event::Attachment::create(png);
    only.setContentUrl("https://files.example.com/only.png");
    only.id = 5;
    withFile->addAttachment(only);
    withFile->attributes.setText("transportId", "tf");
    qor::array<MessageDeletion> one;
    // The 5 is the id given to the attachment above. As it is the only one, the mark goes on the
    // message and the attachment's own mark stays empty.
    one.push_back(MessageDeletion{withFile, 5, false});
    MessagePointer fileRequest = http.sendDeleteMessages(one);
    ASSERT_TRUE(fileRequest);
    EXPECT_EQ(text(withFile->attributes.text("msgDeleteSending")), std::to_string(fileRequest->eventId()));
    EXPECT_TRUE(withFile->attachments[0].attributes.text("msgAttachmentDeleteSending").empty());
    EXPECT_NE(text(fileRequest->attributes.text("body")).find("only.png"), std::string::npos)
        << text(fileRequest->attributes.text("body"));
}

TEST_F(HttpOutgoing, AMessageWaitsForItsUploadAndAFailedUploadFailsIt)
{
    host.upload = &upload;
    TestHttp& http = make();
    stream("single:u", "");
    qor::mime::content_type png;
    ASSERT_TRUE(png.parse("image/png"));
    MessagePointer first = message("single:u", {"sip:u@example.com"});
    MessagePointer second = message("single:u", {"sip:u@example.com"});
    for (const MessagePointer& m : {first, second})
        m->addAttachment(Event::Attachment::create(png));
    // Accepted although nothing can go yet: true means that the message was taken, not that a
    // request has started.
    EXPECT_TRUE(http.sendMessage(first));
    EXPECT_TRUE(http.sendMessage(second));
    EXPECT_EQ(journal, (std::vector<std::string>{"up upload single:u"})) << "one upload at a time";
    // Both count as queued, because a message whose upload is still running has not become the
    // current one.
    EXPECT_EQ(http.queuedMessages().size(), 2);
    EXPECT_EQ(first->getMessageResult(), MessageResult::sending);

    Event::AttachmentsStatusInfo failed;
    failed.event = Softphone::EventHistory::EventPointer<Event>(first);
    failed.failed.push_back(1);
    first->attachments[0].status = Event::Attachment::uploadFailed;
    // A copy, because the call drops the first upload's handle and starts the second upload, which
    // may change the list the function is stored in.
    const auto completion = upload.completions[0];
    completion(failed);
    EXPECT_EQ(first->getMessageResult(), MessageResult::failed);
    // The order matters: the finished upload's handle is let go before the next upload begins.
    EXPECT_EQ(journal, (std::vector<std::string>{"up upload single:u", "up handle dropped", "up upload single:u"}))
        << "the next message's upload starts";
    EXPECT_EQ(http.queuedMessages().size(), 1);
    // The failed message must not be sent without its file, and the second one is still uploading.
    EXPECT_TRUE(service.server.requests().empty());
}

TEST_F(HttpOutgoing, TheFullRequestLogHoldsNoSecret)
{
    // Created before the transport, so that entries written while it is set up are recorded as
    // well.
    qor_test::incident_recorder incidents;
    TestHttp& http = make({{"password", "s3cretPass"}, {"genericSmsSendLogging", "1"}});
    http.logging = Softphone::WebService::LogLevel::Full;
    // Covers each place a credential can be in: the form here, the headers and the URL's query
    // below, some through an account placeholder and some as plain text.
    http.postData = std::string(formTemplate) + "&pwd=%account[password]%&hash=5f4dcc3b&token=tk-42";
    http.customHeaders = "Authorization: Bearer tk-42\nX-Pass: %account[password]%";
    http.url = service.url() + "?user=alice&password=%account[password]%";
    stream("single:z", "");
    MessagePointer m = message("single:z", {"sip:z@example.com"});
    ASSERT_TRUE(http.sendMessage(m));
    ASSERT_TRUE(waitForReplies(1));

    // The wire is unchanged; over plain http the account's password never goes.
    const script_server::request sent = service.server.requests().at(0);
    // Masking must touch the log only. The server still has to get the literal fields and the
    // header exactly as they were given.
    EXPECT_NE(sent.body.find("hash=5f4dcc3b&token=tk-42"), std::string::npos) << sent.body;
    EXPECT_EQ(sent.header("Authorization"), "Bearer tk-42");
    bool sawHeaders = false;
    for (const qor_test::logged_entry& entry : incidents.entries()) {
        for (const char* secret : {"s3cretPass", "tk-42", "5f4dcc3b"})
            EXPECT_EQ(entry.message.find(secret), std::string::npos) << entry.message;
        // Without this flag the test would also pass with an empty log. It proves that the full
        // log, headers included, was written and searched.
        sawHeaders = sawHeaders || entry.message.find("Request headers") != std::string::npos;
    }
    EXPECT_TRUE(sawHeaders);
}
} // namespace
