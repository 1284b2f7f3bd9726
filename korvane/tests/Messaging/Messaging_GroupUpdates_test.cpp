// Group stream updates: stream-information objects applied to a seeded group stream, the system message each one
// leaves (text, key, parameters), the version sequence and its repairing fetch, members and their colours, creation,
// a one-to-one stream's promotion, hostile objects, and the move of a group stream to another account of the user.
#include "EventHistory_TestStorage.h"
#include "Messaging_TestGroups.h"
#include "Messaging_TestTransport.h"
#include "Registrator_TestEngine.h"
#include "qor_test_incidents.h"
#include "qor_test_sockets.h"

#include "EventHistory/EventHistory_ContactMatcher.h"
#include "Messaging/Messaging_GroupBase.h"
#include "Messaging/Messaging_GroupUpdates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Softphone::EventHistory::Direction;
using Softphone::EventHistory::Event;
using Softphone::EventHistory::EventStream;
using Softphone::EventHistory::EventType;
using Softphone::EventHistory::StreamParty;
using Softphone::EventHistory::StreamPointer;
using Softphone::EventHistory::test::TestStorage;
using Softphone::Messaging::MessagePointer;
using Softphone::Messaging::test::TestHost;
using Softphone::Messaging::test::text;
namespace Groups = Softphone::Messaging::GroupManagementTransport;
using view = qor::array_const_ref<char>;

// The base with nothing of its own but a count of its scheduled runs.
class CountingGroups final : public Softphone::Messaging::test::RefusingGroups<Groups::Base>
{
public:
    explicit CountingGroups(Softphone::EventHistory::Storage* storage) : RefusingGroups(kindToken, storage) {}

    bool fetchNewAvatars() override
    {
        ++avatarRuns;
        return false;
    }
    uint32_t fetchStreamInfo(Completion) override
    {
        ++streamInfoFetches;
        return 0;
    }

    int avatarRuns = 0;
    int streamInfoFetches = 0;
    static constexpr char kindToken[] = "counting";
};

qor::json::dict parsed(const std::string& json)
{
    qor::json::dict out;
    EXPECT_TRUE(out.parse(view(json.data(), int32_t(json.size())))) << json;
    return out;
}

std::string attributeOf(const Softphone::EventHistory::AttributeMap& attributes, const char* key)
{
    const auto* found = attributes.find_entry(view(key));
    return found ? text(found->value.value) : "<none>";
}

// The texts a system message carries: default text, key, parameters joined by "|", hidden flag.
std::string textsOf(const Softphone::EventHistory::AttributeMap& attributes, bool hidden)
{
    std::string parameters;
    for (int i = 0; i < 3; ++i) {
        const std::string value = attributeOf(attributes, ("localizedStringParameter" + std::to_string(i)).c_str());
        if (value != "<none>")
            parameters += (parameters.empty() ? "" : "|") + value;
    }
    return attributeOf(attributes, "localizedBodyKeyDefault") + " / " + attributeOf(attributes, "localizedBodyKey") +
           " / " + parameters + (hidden ? " / hidden" : "");
}

struct GroupUpdates : ::testing::Test
{
    GroupUpdates()
    {
        engine.context.setContactMatcher(
            qor::auto_ptr<Softphone::EventHistory::ContactMatcher>(new Softphone::EventHistory::ContactMatcher));
        host.agents.push_back("a1");
        account = std::make_unique<Registrator::Account>(engine.account("a1"));
        host.account = account.get();
        groups.setHost(&host);
        groups.setAccount(*account);
    }
    ~GroupUpdates() override { run(); }

    // A member as the matcher leaves it.
    static StreamParty member(const char* uri, const char* name, const char* rights, const char* color, bool me)
    {
        StreamParty party;
        party.currentTransportUri = uri;
        party.displayName = name;
        StreamParty::matchContact(party, "a1");
        if (rights)
            party.attributes.setText("rights", rights);
        if (color)
            party.attributes.setText("colorIndex", color);
        if (me)
            party.attributes.setText("isMe", "1");
        return party;
    }
    // A stored group "Team" ("Desc") of the id at version 3: the user (admin), Bob (colour 4), Carol (admin,
    // colour 2) and Dan.
    void seed(const std::string& id, const char* key = nullptr)
    {
        TestStorage::StreamRow row;
        row.attributes.setText("id", id.c_str());
        row.attributes.setText("owningAccountId", "a1");
        row.attributes.setText("name", "Team");
        row.attributes.setText("description", "Desc");
        row.attributes.setText("metadataVersion", "3");
        for (const StreamParty& party :
             {member("sip:me@h", "Me", "1", nullptr, true), member("sip:bob@h", "Bob", "0", "4", false),
              member("sip:carol@h", "Carol", "1", "2", false), member("sip:dan@h", "Dan", nullptr, "1", false)})
            row.parties.push_back(party);
        // In the stream's own order, by generic URI, which its lookups rely on.
        std::sort(row.parties.begin(), row.parties.end(),
                  [](const StreamParty& a, const StreamParty& b) { return text(a.genericUri) < text(b.genericUri); });
        const std::string streamKey = key ? key : "gen:" + id;
        history().putStream(view(streamKey.data(), int32_t(streamKey.size())), row);
    }
    // An incoming stream-update message from the address in the stream.
    static MessagePointer carrier(const char* from, const char* streamKey)
    {
        MessagePointer made(Event::create(EventType::message));
        made->direction = Direction::incoming;
        made->accountId = "a1";
        made->streamKey = streamKey;
        made->sender = from;
        made->addRemoteUser(Softphone::EventHistory::test::userAt(view(from)));
        return made;
    }
    StreamPointer apply(const std::string& json, MessagePointer message = {}, const char* defaultId = "")
    {
        return Groups::applyStreamInfo(groups, host, parsed(json), "a1", defaultId, std::move(message));
    }
    // The newest event of the history.
    const TestStorage::EventRow* newestEvent() const
    {
        return history().events.empty() ? nullptr : &history().events.rbegin()->second;
    }
    void run()
    {
        for (int i = 0; i < 3; ++i)
            engine.run();
    }
    bool fetched(int count)
    {
        return qor::test::pump_until([&] {
            engine.run();
            return groups.streamInfoFetches >= count;
        });
    }
    TestStorage& history() const { return *engine.context.history; }
    std::vector<std::string> partiesOf(const EventStream& stream) const
    {
        std::vector<std::string> out;
        for (const StreamParty& party : stream.parties)
            out.push_back(text(party.displayName) + ":" + attributeOf(party.attributes, "colorIndex") + ":" +
                          attributeOf(party.attributes, "rights") + ":" + attributeOf(party.attributes, "isMe"));
        return out;
    }

    Registrator::test::Engine engine;
    TestHost host;
    std::unique_ptr<Registrator::Account> account;
    CountingGroups groups{engine.context.history};
};

TEST_F(GroupUpdates, EachChangeLeavesItsSystemMessage)
{
    struct Case
    {
        const char* name;
        // The sender of the carrying message; none: the user's own operation, with a message made here.
        const char* from;
        std::string json;
        const char* expected;
    };
    const Case cases[] = {
        {"the actor removes himself", "sip:bob@h",
         R"({"action":"members_removed","sender":"Bob","parties":[{"uri":"sip:bob@h"}]})",
         "Bob left the group. / GROUP_SOMEBODY_LEFT / Bob|Bob"},
        {"two removed by another", "sip:carol@h",
         R"({"action":"members_removed","parties":[{"uri":"sip:bob@h"},{"uri":"sip:dan@h"}]})",
         "Carol removed Bob and Dan from the group. / GROUP_SOMEBODY_REMOVED_MEMBERS / Carol|Bob|Dan"},
        {"one of the two removed is the user", "sip:carol@h",
         R"({"action":"members_removed","parties":[{"uri":"sip:bob@h"},{"uri":"sip:me@h"}]})",
         "Carol removed you from the group. / GROUP_SOMEBODY_SELF_REMOVED_MEMBER / Carol|Me"},
        {"the user removes self and another", nullptr,
         R"({"action":"members_removed","parties":[{"uri":"sip:bob@h"},{"uri":"sip:me@h"}]})",
         "You removed you to the group. / GROUP_YOU_REMOVED_MEMBERS / Bob|Me"},
        {"two added by the user", nullptr,
         R"({"action":"members_added","parties":[{"uri":"sip:eve@h","display_name":"Eve"},)"
         R"({"uri":"sip:fay@h","display_name":"Fay"},{"uri":"sip:gil@h","display_name":"Gil"}]})",
         "You added Eve, Fay and Gil to the group. / GROUP_YOU_ADDED_MEMBERS / Eve, Fay|Gil"},
        {"the user added by another", "sip:carol@h",
         R"({"action":"members_added","parties":[{"uri":"sip:me2@h","display_name":"Me too","self":true},)"
         R"({"uri":"sip:eve@h","display_name":"Eve"}]})",
         "Carol added you to the group. / GROUP_SOMEBODY_SELF_ADDED_MEMBER / Carol|Eve"},
        {"one made admin", "sip:carol@h",
         R"({"action":"members_updated","parties":[{"uri":"sip:bob@h","display_name":"Bob","rights":1}]})",
         "Carol made Bob the admin of the group. / GROUP_SOMEBODY_SET_ADMIN / Carol|Bob"},
        {"two made admins by the user", nullptr,
         R"({"action":"members_updated","parties":[{"uri":"sip:bob@h","display_name":"Bob","rights":1},)"
         R"({"uri":"sip:dan@h","display_name":"Dan","rights":3}]})",
         "You made Bob and Dan the admins of the group. / GROUP_YOU_SET_ADMINS / Bob|Dan"},
        {"the user's rights taken away", "sip:carol@h",
         R"({"action":"members_updated","parties":[{"uri":"sip:me@h","display_name":"Me","self":"1","rights":0}]})",
         "Carol took away admin rights from you. / GROUP_SOMEBODY_SELF_UNSET_ADMIN / Carol|Me"},
        {"two lose their rights", "sip:bob@h",
         R"({"action":"members_updated","parties":[{"uri":"sip:carol@h","display_name":"Carol","rights":0},)"
         R"({"uri":"sip:me@h","display_name":"Me","rights":2}]})",
         "Bob took away admin rights from Carol and Me. / GROUP_SOMEBODY_UNSET_ADMINS / Bob|Carol|Me"},
        {"rights changed without the admin bit", "sip:bob@h",
         R"({"action":"members_updated","parties":[{"uri":"sip:dan@h","display_name":"Dan","rights":4}]})",
         "Bob updated rights of Dan. / GROUP_SOMEBODY_UPDATED_MEMBER / Bob|Dan"},
        {"an update of nobody", "sip:bob@h", R"({"action":"members_updated","parties":[]})",
         "<none> / <none> /  / hidden"},
        {"name alone", "sip:carol@h", R"({"action":"properties_updated","name":"Crew","description":"Desc"})",
         "Carol changed the group name to Crew / GROUP_SOMEBODY_CHANGED_NAME / Carol|Crew"},
        {"description alone", "sip:carol@h", R"({"action":"properties_updated","name":"Team","description":"New"})",
         "Carol changed the group description to New / GROUP_SOMEBODY_CHANGED_DESC / Carol|New"},
        {"avatar alone", "sip:carol@h",
         R"({"action":"properties_updated","name":"Team","description":"Desc","avatar_url":"https://a/1"})",
         "Carol changed the group avatar / GROUP_SOMEBODY_CHANGED_AVATAR / Carol"},
        {"name and description", "sip:carol@h", R"({"action":"properties_updated","name":"A","description":"B"})",
         "Carol changed the group properties / GROUP_SOMEBODY_CHANGED_PROPS / Carol"},
        {"the user's own change", nullptr, R"({"action":"properties_updated","name":"A","description":"B"})",
         "You changed the group properties / GROUP_YOU_CHANGED_PROPS / "},
        {"creation with the user added", "sip:carol@h",
         R"({"action":"stream_created","name":"Team","description":"Desc","parties":[)"
         R"({"uri":"sip:carol@h","display_name":"Carol"},{"uri":"sip:me@h","display_name":"Me","self":true}]})",
         "Carol added you to the group. / GROUP_SOMEBODY_SELF_ADDED_MEMBER / Carol / hidden"},
        {"any other action", "sip:carol@h", R"({"action":"renamed","name":"Other","parties":[{"uri":"sip:x@h"}]})",
         "<none> / <none> /  / hidden"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "c" + std::to_string(index++);
        seed(id);
        const std::string key = "gen:" + id;
        MessagePointer message = c.from ? carrier(c.from, key.c_str()) : MessagePointer();
        const StreamPointer stream = apply(c.json, message, id.c_str());
        ASSERT_TRUE(stream);
        EXPECT_EQ(text(stream->streamKey()), key);
        if (c.from) {
            EXPECT_EQ(textsOf(message->attributes, message->hidden), c.expected);
            EXPECT_NE(message->storageState(), Softphone::EventHistory::StorageState::newRecord)
                << "the carrier is written";
            continue;
        }
        // The user's own change: a message of its own, outgoing, with the object as its body.
        const TestStorage::EventRow* made = newestEvent();
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(text(made->streamKey), key);
        EXPECT_EQ(made->direction, Direction::outgoing);
        EXPECT_EQ(attributeOf(made->attributes, "contentType"), "application/x-zunt-streamupdate");
        EXPECT_EQ(attributeOf(made->attributes, "messageResult"), "8");
        EXPECT_EQ(attributeOf(made->attributes, "body"), text(qor::json::writer(parsed(c.json), {}).text()));
        EXPECT_EQ(textsOf(made->attributes, made->hidden), c.expected);
        EXPECT_EQ(attributeOf(made->attributes, "systemMessage"), text(parsed(c.json).get("action").to_string()));
    }
}

TEST_F(GroupUpdates, TheVersionSequenceIsCheckedAndAFetchRepairsIt)
{
    qor_test::incident_recorder incidents;
    seed("v1");
    // A gap: applied, marked, kept at 3, a fetch scheduled.
    StreamPointer stream = apply(R"({"stream_id":"v1","action":"properties_updated","name":"Gap","version":5})");
    ASSERT_TRUE(stream);
    EXPECT_EQ(attributeOf(stream->attributes, "name"), "Gap");
    EXPECT_EQ(attributeOf(stream->attributes, "metadataVersion"), "3");
    EXPECT_EQ(attributeOf(stream->attributes, "needsFetchStreamInfo"), "1");
    EXPECT_EQ(incidents.count("Sequence broken in stream update 5 vs current 3"), 1);
    ASSERT_TRUE(fetched(1));
    // The fetch's full information stores the server's version and lifts the mark.
    stream = apply(R"({"stream_id":"v1","name":"Team","version":5,"parties":[{"uri":"sip:bob@h"}]})");
    EXPECT_EQ(attributeOf(stream->attributes, "metadataVersion"), "5");
    EXPECT_EQ(attributeOf(stream->attributes, "needsFetchStreamInfo"), "<none>");
    EXPECT_EQ(attributeOf(history().streams["gen:v1"].attributes, "metadataVersion"), "5") << "written";
    // The next version is stored as it comes.
    stream = apply(R"({"stream_id":"v1","action":"members_added","version":"6","parties":[]})");
    EXPECT_EQ(attributeOf(stream->attributes, "metadataVersion"), "6");

    // Old or repeated: applied, warned, a fetch scheduled, no mark.
    seed("v2");
    stream = apply(R"({"stream_id":"v2","action":"properties_updated","name":"Again","version":3})");
    EXPECT_EQ(attributeOf(stream->attributes, "name"), "Again");
    EXPECT_EQ(attributeOf(stream->attributes, "metadataVersion"), "3");
    EXPECT_EQ(attributeOf(stream->attributes, "needsFetchStreamInfo"), "<none>");
    EXPECT_EQ(incidents.count("Old stream update 3 vs current 3"), 1);
    ASSERT_TRUE(fetched(2));
    // Any other action is compared too; full information with 0 stores "0".
    stream = apply(R"({"stream_id":"v2","action":"odd","version":9})");
    EXPECT_EQ(attributeOf(stream->attributes, "needsFetchStreamInfo"), "1");
    stream = apply(R"({"stream_id":"v2","version":0})");
    EXPECT_EQ(attributeOf(stream->attributes, "metadataVersion"), "0");
    EXPECT_EQ(attributeOf(stream->attributes, "needsFetchStreamInfo"), "<none>");
    // Several scheduling calls before the loop runs give one fetch.
    apply(R"({"stream_id":"v2","action":"odd","version":7})");
    apply(R"({"stream_id":"v2","action":"odd","version":8})");
    ASSERT_TRUE(fetched(3));
    run();
    EXPECT_EQ(groups.streamInfoFetches, 3);
}

TEST_F(GroupUpdates, MembersTheirColoursAndTheStreamsTheyLandIn)
{
    qor_test::incident_recorder incidents;
    seed("m1");
    // Three new members after the highest colour 4, one of them the user; an empty address is skipped.
    StreamPointer stream = apply(R"({"stream_id":"m1","action":"members_added","version":4,"parties":[)"
                                 R"({"uri":"sip:eve@h","display_name":"Eve"},{"uri":""},)"
                                 R"({"uri":"sip:me2@h","display_name":"Me2","self":true},)"
                                 R"({"uri":"sip:fay@h","display_name":"Fay","rights":1},)"
                                 R"({"uri":"sip:gil@h","display_name":"Gil"}]})");
    ASSERT_TRUE(stream);
    EXPECT_EQ(incidents.count("Empty uri"), 1);
    std::vector<std::string> colours;
    for (const std::string& party : partiesOf(*stream))
        colours.push_back(party);
    const std::vector<std::string> expected = {"Me:<none>:1:1",       "Bob:4:0:<none>",      "Carol:2:1:<none>",
                                               "Dan:1:<none>:<none>", "Eve:5:<none>:<none>", "Me2:<none>:<none>:1",
                                               "Fay:6:1:<none>",      "Gil:7:<none>:<none>"};
    std::vector<std::string> sorted = colours;
    std::vector<std::string> want = expected;
    std::sort(sorted.begin(), sorted.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sorted, want);

    // An unknown stream that is not being created is dropped.
    EXPECT_FALSE(apply(R"({"stream_id":"nobody","action":"members_added","parties":[{"uri":"sip:x@h"}]})"));
    EXPECT_FALSE(apply(R"({"action":"members_added"})")) << "no id at all";

    // A creation makes the group stream, owned by the account and its user.
    stream = apply(R"({"stream_id":"new1","action":"stream_created","name":"Fresh","version":1,"parties":[)"
                   R"({"uri":"sip:me@h","self":1,"rights":1},{"uri":"sip:bob@h","display_name":"Bob"}]})");
    ASSERT_TRUE(stream);
    EXPECT_EQ(text(stream->streamKey()).rfind("gen:", 0), 0u);
    EXPECT_EQ(attributeOf(stream->attributes, "id"), "new1");
    EXPECT_EQ(attributeOf(stream->attributes, "owningAccountId"), "a1");
    EXPECT_EQ(attributeOf(stream->attributes, "owningUser"), text(account->username));
    EXPECT_EQ(attributeOf(stream->attributes, "name"), "Fresh");
    EXPECT_EQ(attributeOf(stream->attributes, "metadataVersion"), "1");
    EXPECT_EQ(stream->parties.size(), 2);
    EXPECT_EQ(history().streams.count(text(stream->streamKey())), 1u) << "written";

    // A one-to-one stream receiving full information becomes a group stream of its own.
    seed("o1", "single:nx:bob");
    stream = apply(R"({"stream_id":"o1","name":"Pair","parties":[{"uri":"sip:bob@h","display_name":"Bob"}]})");
    ASSERT_TRUE(stream);
    EXPECT_EQ(text(stream->streamKey()).rfind("gen:", 0), 0u);
    ASSERT_EQ(history().renames.size(), 1u);
    EXPECT_EQ(history().renames[0], "single:nx:bob>" + text(stream->streamKey()));
    EXPECT_EQ(partiesOf(*stream), (std::vector<std::string>{"Bob:0:<none>:<none>"}));

    // A member named twice in one object joins once, and its second mention updates it.
    seed("d1");
    stream = apply(R"({"stream_id":"d1","action":"members_added","version":4,"parties":[)"
                   R"({"uri":"sip:zed@h","display_name":"Zed","rights":0},{"uri":"sip:yan@h","display_name":"Yan"},)"
                   R"({"uri":"sip:zed@h","display_name":"Zed2","rights":1}]})");
    ASSERT_TRUE(stream);
    sorted = partiesOf(*stream);
    want = {"Me:<none>:1:1",       "Bob:4:0:<none>",  "Carol:2:1:<none>",
            "Dan:1:<none>:<none>", "Zed2:5:1:<none>", "Yan:6:<none>:<none>"};
    std::sort(sorted.begin(), sorted.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sorted, want);
    for (int32_t i = 1; i < stream->parties.size(); ++i)
        EXPECT_LT(text(stream->parties[i - 1].genericUri), text(stream->parties[i].genericUri)) << "sorted, unique";
}

TEST_F(GroupUpdates, FullInformationLeavesThePartiesAStreamWithoutPartiesWouldGet)
{
    // Each member list replaces the one before on a seeded stream and is compared whole with the same list on a
    // stream made for it: nothing of a replaced party stays. Fewer members than parties (with a repeated member and
    // an empty address), then more, then none.
    const char* const lists[] = {
        R"([{"uri":"sip:dan@h","display_name":"D"},{"uri":""},{"uri":"sip:zed@h","rights":1},)"
        R"({"uri":"sip:dan@h","display_name":"D2","self":true}])",
        R"([{"uri":"sip:a@h"},{"uri":"sip:bob@h","display_name":"Bob","rights":0},)"
        R"({"uri":"sip:me@h","self":true,"rights":1},{"uri":"sip:c@h"},{"uri":"sip:d@h","display_name":"Dee"},)"
        R"({"uri":"sip:e@h","rights":"1"}])",
        "[]"};
    seed("r1");
    int made = 0;
    for (const char* list : lists) {
        const StreamPointer replaced = apply(R"({"stream_id":"r1","name":"Team","parties":)" + std::string(list) + "}");
        const StreamPointer fresh = apply(R"({"stream_id":"fresh)" + std::to_string(++made) +
                                          R"(","action":"stream_created","parties":)" + list + "}");
        ASSERT_TRUE(replaced && fresh) << list;
        ASSERT_EQ(replaced->parties.size(), fresh->parties.size()) << list;
        for (int32_t i = 0; i < fresh->parties.size(); ++i)
            EXPECT_TRUE(replaced->parties[i] == fresh->parties[i]) << list << " party " << i;
        const auto& stored = history().streams.at(text(replaced->streamKey())).parties;
        ASSERT_EQ(stored.size(), fresh->parties.size()) << "written as it stands";
        for (int32_t i = 0; i < stored.size(); ++i)
            EXPECT_TRUE(stored[i] == fresh->parties[i]) << list << " stored party " << i;
    }
}

TEST_F(GroupUpdates, HostileObjectsReadAsEmptyAndNamesStayText)
{
    seed("h1");
    // Every member of the wrong kind: the name and flag become empty, false and 0.
    StreamPointer stream = apply(R"({"stream_id":"h1","action":["x"],"version":{"a":1},"name":[1],)"
                                 R"("props_editable_by_admins_only":"1","parties":"none"})");
    ASSERT_TRUE(stream);
    EXPECT_EQ(attributeOf(stream->attributes, "name"), "");
    EXPECT_EQ(attributeOf(stream->attributes, "propertiesEditableByAdminsOnly"), "<none>");
    EXPECT_EQ(stream->parties.size(), 0) << "full information without members leaves none";
    EXPECT_EQ(attributeOf(stream->attributes, "metadataVersion"), "0");

    // A name with placeholders and control characters is text, never a format.
    seed("h2");
    MessagePointer message = carrier("sip:carol@h", "gen:h2");
    stream = apply(R"({"stream_id":"h2","action":"properties_updated","name":"%{} %s\u0001\n","description":"Desc"})",
                   message);
    EXPECT_EQ(attributeOf(stream->attributes, "name"), "%{} %s\x01\n");
    EXPECT_EQ(textsOf(message->attributes, message->hidden),
              "Carol changed the group name to %{} %s\x01\n / GROUP_SOMEBODY_CHANGED_NAME / "
              "Carol|%{} %s\x01\n");

    // Ten thousand members in one object.
    std::string many = R"({"stream_id":"h3","action":"members_added","parties":[)";
    for (int i = 0; i < 10000; ++i)
        many += (i ? "," : "") + std::string(R"({"uri":"sip:u)") + std::to_string(i) + R"(@h"})";
    many += "]}";
    seed("h3");
    stream = apply(many);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->parties.size(), 10004);
    ASSERT_NE(newestEvent(), nullptr);
    EXPECT_EQ(attributeOf(newestEvent()->attributes, "localizedBodyKeyDefault").rfind("You added ", 0), 0u);
}

TEST_F(GroupUpdates, AGroupStreamMovesToAnotherAccountOfTheSameUser)
{
    host.agents = {"a2"};
    const Registrator::Account other = engine.account("a2");
    host.account = &other;
    const struct
    {
        const char* owner;
        const char* user;
        const char* usedBy;
        bool moves;
    } cases[] = {
        {"gone", "alice", "a2", true}, {"gone", "bob", "a2", false},   {"a2", "alice", "a2", false},
        {"", "alice", "a2", false},    {"gone", "alice", "a3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.owner) + " " + c.user + " " + c.usedBy);
        StreamPointer stream(new EventStream("gen:rehome"));
        stream->attributes.setText("owningAccountId", c.owner);
        stream->attributes.setText("owningUser", c.user);
        stream->markStored();
        history().streams.clear();
        EXPECT_EQ(Groups::rehomeGroupStream(stream, c.usedBy, host), c.moves);
        EXPECT_EQ(attributeOf(stream->attributes, "owningAccountId"), c.moves ? c.usedBy : c.owner);
        EXPECT_EQ(history().streams.count("gen:rehome"), c.moves ? 1u : 0u) << "a moved stream is written";
        stream->markRemoved(true);
    }

    // The outgoing base moves the stream of a message it finished, on an account that has a group transport.
    for (const bool withGroups : {false, true}) {
        SCOPED_TRACE(withGroups ? "with a group transport" : "without one");
        host.groups = withGroups ? &groups : nullptr;
        StreamPointer stream(new EventStream("gen:used"));
        stream->attributes.setText("owningAccountId", "gone");
        stream->attributes.setText("owningUser", "alice");
        stream->markStored();
        history().streams.clear();
        Softphone::Messaging::test::TestTransport transport(engine.context.history, &host);
        transport.setAccount(other);
        MessagePointer message(Event::create(EventType::message));
        message->streamKey = "gen:used";
        message->direction = Direction::outgoing;
        message->addRemoteUser(Softphone::EventHistory::test::userAt("1001"));
        ASSERT_TRUE(transport.sendMessage(message));
        transport.answer(true);
        EXPECT_EQ(transport.journal.back(), "finished gen:used 1");
        EXPECT_EQ(attributeOf(stream->attributes, "owningAccountId"), withGroups ? "a2" : "gone");
        EXPECT_EQ(history().streams.count("gen:used"), withGroups ? 1u : 0u);
        stream->markRemoved(true);
    }
}
} // namespace
