// The generic group-management transport: its seven requests read from the account's properties, and its replies
// applied to the group streams of a seeded history, each handler completing exactly once whatever the reply.
#include "EventHistory_TestStorage.h"
#include "Messaging_TestGeneric.h"
#include "Messaging_TestTransport.h"
#include "Registrator_TestEngine.h"

#include "EventHistory/EventHistory_ContactMatcher.h"
#include "Messaging/Messaging_Generic_Group.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
using Softphone::EventHistory::StreamParty;
using Softphone::EventHistory::test::TestStorage;
using Softphone::Messaging::test::fetchReply;
using Softphone::Messaging::test::TestHost;
using Softphone::Messaging::test::text;
using Softphone::WebService::Request;
using Softphone::WebService::Response;
namespace Groups = Softphone::Messaging::GroupManagementTransport;
using view = qor::array_const_ref<char>;

// The transport with its requests and reply readers open to the test.
class OpenGeneric final : public Groups::Generic
{
public:
    using Generic::addMembersRequest;
    using Generic::createGroupRequest;
    using Generic::fetchStreamInfoRequest;
    using Generic::Generic;
    using Generic::processAddMembersResponse;
    using Generic::processCreateGroupResponse;
    using Generic::processFetchStreamInfoResponse;
    using Generic::processRemoveMembersResponse;
    using Generic::processUpdateGroupResponse;
    using Generic::processUpdateMembersResponse;
    using Generic::processUploadAvatarResponse;
    using Generic::removeMembersRequest;
    using Generic::updateGroupRequest;
    using Generic::updateMembersRequest;
    using Generic::uploadAvatarRequest;
};

std::string attributeOf(const Softphone::EventHistory::AttributeMap& attributes, const char* key)
{
    const auto* found = attributes.find_entry(view(key));
    return found ? text(found->value.value) : "<none>";
}

// Sets up one account with group properties and one stored group. The history belongs to the
// engine and not to the transport, so a test may replace the transport and still see the streams
// earlier replies left.
struct GenericGroup : ::testing::Test
{
    GenericGroup()
    {
        // The matcher is put in place before the parties below go through matchContact.
        engine.context.setContactMatcher(
            qor::auto_ptr<Softphone::EventHistory::ContactMatcher>(new Softphone::EventHistory::ContactMatcher));
        host.agents.push_back("a1");
        // Each request has a property prefix of its own, followed by Url, PostData, Method or
        // ContentType. Only some are set, so that the defaults show as well: creation has post
        // data but no method, and just the addition names one.
        account = std::make_unique<Registrator::Account>(
            engine.account("a1", {{"genericCreateGroupUrl", "https://svc.example/create"},
                                  {"genericCreateGroupPostData", "members=%members%"},
                                  {"genericUpdateGroupUrl", "https://svc.example/update"},
                                  {"genericFetchStreamInfoUrl", "https://svc.example/info?ids=%stream_ids%"},
                                  {"genericAddMembersUrl", "https://svc.example/add"},
                                  {"genericAddMembersMethod", "put"},
                                  {"genericRemoveMembersUrl", "https://svc.example/remove"},
                                  {"genericUpdateMembersUrl", "https://svc.example/members"},
                                  {"genericUploadGroupChatAvatarUrl", "https://svc.example/avatar"},
                                  {"genericUploadGroupChatAvatarContentType", "multipart/form-data"}}));
        host.account = account.get();
        groups = std::make_unique<OpenGeneric>(engine.context.history, *account);
        groups->setHost(&host);
        // A stored group "g1" with the user and Bob.
        TestStorage::StreamRow row;
        // "id" is the name the service gives the stream, while "gen:g1" below is the key it is
        // stored under. Replies speak of the first, the history's map of the second.
        row.attributes.setText("id", "g1");
        row.attributes.setText("owningAccountId", "a1");
        row.attributes.setText("name", "Team");
        for (const char* uri : {"sip:bob@h", "sip:me@h"}) {
            StreamParty party;
            party.currentTransportUri = uri;
            StreamParty::matchContact(party, "a1");
            row.parties.push_back(party);
        }
        // The row is written straight into the storage, so the tests start with one stream that no
        // reply has made.
        history().putStream("gen:g1", row);
    }
    // A destructor's body runs before any member is destroyed, so what the engine still has to run
    // finds the transport, the account and the host alive.
    ~GenericGroup() override { engine.run(); }

    TestStorage& history() const { return *engine.context.history; }
    // The stored row of the stream with the service id, or null.
    const TestStorage::StreamRow* streamWithId(const std::string& id) const
    {
        // Looks through the attributes instead of the map's keys, because the key of a newly
        // created stream is not known to the test in advance.
        for (const auto& [key, row] : history().streams)
            if (attributeOf(row.attributes, "id") == id)
                return &row;
        return nullptr;
    }

    // The addresses of the stored stream's members.
    std::set<std::string> membersOf(const std::string& id) const
    {
        // A set leaves the order of the parties out of the comparison. An unknown stream gives an
        // empty set, the same as a stream without members.
        std::set<std::string> out;
        if (const TestStorage::StreamRow* row = streamWithId(id))
            for (const StreamParty& party : row->parties)
                out.insert(text(party.currentTransportUri));
        return out;
    }

    // Members are destroyed from the bottom up: the transport goes first and the engine, which
    // holds the history, last.
    Registrator::test::Engine engine;
    TestHost host;
    std::unique_ptr<Registrator::Account> account;
    std::unique_ptr<OpenGeneric> groups;
};

// Reads all seven requests without sending any. The method follows from the properties: "put" is
// taken as named, creation becomes a POST as it has post data, and the other five, with neither,
// are GETs.
TEST_F(GenericGroup, EachRequestIsReadFromItsPrefixOfTheAccount)
{
    const struct
    {
        // Each request is built while the table is being filled, so all seven come from the same
        // transport and account.
        Request request;
        const char* url;
        Softphone::WebService::Method method;
    } cases[] = {
        {groups->createGroupRequest(), "https://svc.example/create", Softphone::WebService::Method::Post},
        {groups->updateGroupRequest(), "https://svc.example/update", Softphone::WebService::Method::Get},
        {groups->fetchStreamInfoRequest(), "https://svc.example/info?ids=%stream_ids%",
         Softphone::WebService::Method::Get},
        {groups->addMembersRequest(), "https://svc.example/add", Softphone::WebService::Method::Put},
        {groups->removeMembersRequest(), "https://svc.example/remove", Softphone::WebService::Method::Get},
        {groups->updateMembersRequest(), "https://svc.example/members", Softphone::WebService::Method::Get},
        {groups->uploadAvatarRequest(), "https://svc.example/avatar", Softphone::WebService::Method::Get},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_TRUE(c.request.valid);
        // The URL is compared as a template: "%stream_ids%" still stands in it, since building a
        // request does not fill in placeholders.
        EXPECT_EQ(text(c.request.url), c.url);
        EXPECT_EQ(c.request.method, c.method);
    }
    EXPECT_EQ(text(groups->createGroupRequest().postData), "members=%members%");
    // This account names a content type for the upload alone; the next line shows the one used
    // where none is named.
    EXPECT_EQ(text(groups->uploadAvatarRequest().contentType), "multipart/form-data");
    EXPECT_EQ(text(groups->addMembersRequest().contentType), "application/x-www-form-urlencoded");
    EXPECT_TRUE(groups->isGroupCreationAvailable());

    // An account without the properties has no requests and creates no groups.
    const Registrator::Account bare = engine.account("a2");
    // It gets no host, as reading the requests from the account does without one.
    OpenGeneric none(engine.context.history, bare);
    EXPECT_FALSE(none.createGroupRequest().valid);
    EXPECT_FALSE(none.isGroupCreationAvailable());
}

// The cases share one history and run in the order of the table, so each starts from what the
// earlier ones left. Bob is already removed when "members updated" names him, and that reply still
// has to succeed. Moving a case can change the result of later ones.
TEST_F(GenericGroup, RepliesUpdateTheGroupStreamsAndEveryHandlerCompletesOnce)
{
    // Selects the reply reader in the switch below, and with it which kind of completion is
    // passed.
    enum class Handler
    {
        create,
        update,
        fetch,
        add,
        remove,
        members,
        avatar
    };
    const struct Case
    {
        const char* name;
        Handler handler;
        const char* status;
        std::string body;
        // The value the completion has to report, which need not follow the status: an avatar
        // reply of 200 without a URL is a failure.
        bool succeeded;
        // The text of a creation or an upload: "<key>" stands for a key of a new group stream.
        const char* given;
        // Not simply the opposite of succeeded: a refused status leaves a last error, whereas a
        // 200 reply that lacks an id, or names an unknown stream, fails with the error left empty.
        bool errorSet;
    } cases[] = {
        {"a created group", Handler::create, "200",
         R"({"stream_id":"new1","action":"stream_created","name":"Fresh","parties":[)"
         R"({"uri":"sip:me@h","self":1,"rights":1},{"uri":"sip:bob@h"}]})",
         true, "<key>", false},
        {"a creation without an id", Handler::create, "200", R"({"action":"stream_created"})", false, "", false},
        {"a refused creation", Handler::create, "500", "{}", false, "", true},
        {"members added to the request's stream", Handler::add, "200",
         R"({"action":"members_added","parties":[{"uri":"sip:eve@h","display_name":"Eve"}]})", true, "", false},
        {"a refused addition", Handler::add, "403", "{}", false, "", true},
        {"an update of the request's stream", Handler::update, "200",
         R"({"action":"properties_updated","name":"Renamed"})", true, "", false},
        {"an update of an unknown stream", Handler::update, "200",
         R"({"stream_id":"nobody","action":"properties_updated","name":"X"})", false, "", false},
        {"members removed", Handler::remove, "200", R"({"action":"members_removed","parties":[{"uri":"sip:bob@h"}]})",
         true, "", false},
        {"a refused removal", Handler::remove, "404", "{}", false, "", true},
        {"members updated", Handler::members, "200",
         R"({"action":"members_updated","parties":[{"uri":"sip:bob@h","rights":1}]})", true, "", false},
        {"a failed member update", Handler::members, "503", "{}", false, "", true},
        {"an empty stream list", Handler::fetch, "200", R"({"stream_infos":[]})", true, "", false},
        {"no stream list", Handler::fetch, "200", "{}", true, "", false},
        {"a stream list that is no list", Handler::fetch, "200", R"({"stream_infos":"g1"})", true, "", false},
        {"streams of which one is unknown", Handler::fetch, "200",
         R"({"stream_infos":[{"stream_id":"nobody","name":"X"},{"stream_id":"g1","name":"Fetched"}]})", true, "",
         false},
        {"a refused fetch", Handler::fetch, "500", "{}", false, "", true},
        {"an avatar URL", Handler::avatar, "200", R"({"avatar_url":"https://cdn.example/a.png"})", true,
         "https://cdn.example/a.png", false},
        {"an empty avatar URL", Handler::avatar, "200", R"({"avatar_url":""})", false, "", false},
        {"a number for a URL", Handler::avatar, "200", R"({"avatar_url":5})", true, "5", false},
        {"a boolean for a URL", Handler::avatar, "200", R"({"avatar_url":true})", true, "1", false},
        {"no avatar URL", Handler::avatar, "200", "{}", false, "", false},
        {"a refused upload", Handler::avatar, "502", "{}", false, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted anew for each case, because a stream created by an earlier case stays in the
        // history.
        const size_t streamsBefore = history().streams.size();
        Response response = fetchReply(c.body, c.status);
        // The stream the request was made for. It applies when the reply names none; a "stream_id"
        // in the reply comes first, so the update naming "nobody" fails although g1 exists.
        const qor::string streamId("g1");
        int completions = 0;
        // Starts as the opposite of what is expected, so that a handler which never completes
        // cannot pass by chance. The text below starts with a marker for the same reason.
        bool outcome = !c.succeeded;
        std::string given = "<not given>";
        const Groups::Interface::Completion done = [&](Groups::Interface& transport, bool succeeded) {
            // groups is read when the completion runs, not when the lambda is made, so this
            // compares with the new transport created further down.
            EXPECT_EQ(&transport, groups.get());
            ++completions;
            outcome = succeeded;
        };
        // Creation and upload report a text besides the outcome: the key of the new stream, or the
        // URL of the avatar.
        const Groups::Interface::CreationCompletion doneWithText = [&](Groups::Interface& transport, bool succeeded,
                                                                       const qor::string& textGiven) {
            EXPECT_EQ(&transport, groups.get());
            ++completions;
            outcome = succeeded;
            given = text(textGiven);
        };
        // A fresh transport for each case: its last error is the case's own.
        groups = std::make_unique<OpenGeneric>(engine.context.history, *account);
        // The host set in the fixture's constructor went with the old transport, so the new one
        // needs it again.
        groups->setHost(&host);
        // Only update, add, remove and members are given the request's stream. A creation has none
        // yet, and each entry of a fetched list names its own.
        switch (c.handler) {
        case Handler::create:
            groups->processCreateGroupResponse(response, doneWithText);
            break;
        case Handler::update:
            groups->processUpdateGroupResponse(response, streamId, done);
            break;
        case Handler::fetch:
            groups->processFetchStreamInfoResponse(response, done);
            break;
        case Handler::add:
            groups->processAddMembersResponse(response, streamId, done);
            break;
        case Handler::remove:
            groups->processRemoveMembersResponse(response, streamId, done);
            break;
        case Handler::members:
            groups->processUpdateMembersResponse(response, streamId, done);
            break;
        case Handler::avatar:
            groups->processUploadAvatarResponse(response, doneWithText);
            break;
        }
        // Checked right after the call with no turn of the loop, so a handler has to complete
        // before it returns. Exactly one rules out a missing completion as well as a second.
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(outcome, c.succeeded);
        EXPECT_EQ(!groups->getLastError().empty(), c.errorSet);
        if (c.handler == Handler::create || c.handler == Handler::avatar) {
            // c.given is a plain pointer; wrapped in a string, it is compared by its characters
            // and not by its address.
            if (std::string(c.given) == "<key>") {
                ASSERT_NE(streamWithId("new1"), nullptr);
                // The key is made by the transport, so only its "gen:" beginning is fixed. The
                // next check shows that it really leads to a stored stream.
                EXPECT_EQ(given.rfind("gen:", 0), 0u) << given;
                EXPECT_EQ(history().streams.count(given), 1u);
                EXPECT_EQ(history().streams.size(), streamsBefore + 1);
            } else {
                // Failures hand over an empty text. A URL that is no string is converted: the
                // number 5 arrives as "5" and true as "1".
                EXPECT_EQ(given, c.given);
            }
        }
        // An unknown stream in an update or a fetched list must not be created on the way; only a
        // creation may add one.
        if (c.handler != Handler::create) {
            EXPECT_EQ(history().streams.size(), streamsBefore) << "no stream made";
        }
        // The reply to this request names no stream, so Eve can only have reached g1 through the
        // id passed in.
        if (c.handler == Handler::add && c.succeeded) {
            EXPECT_EQ(membersOf("g1").count("sip:eve@h"), 1u) << "added to the request's stream";
        }
        if (c.handler == Handler::remove && c.succeeded) {
            EXPECT_EQ(membersOf("g1").count("sip:bob@h"), 0u);
        }
    }

    // What the stream-information fetch left on the seeded group.
    const TestStorage::StreamRow* group = streamWithId("g1");
    ASSERT_NE(group, nullptr);
    // The name went from "Team" to "Renamed" by the update and then to "Fetched"; the refused
    // fetch that followed left it alone.
    EXPECT_EQ(attributeOf(group->attributes, "name"), "Fetched");
    // The unknown entry stood before g1 in the list, so it was passed over without ending the run.
    EXPECT_EQ(streamWithId("nobody"), nullptr);
}
} // namespace
