// The Graph communicator over agents the test answers in any order: the node list, paging, the per-folder delta
// links, the start-over on changed folders or a rejected link, tenant errors, and the links it refuses to follow.
#include "Communication/Communication_Office365Communicator.h"

#include "Communication_TestContacts.h"
#include "Context/Softphone_SettingsProviders.h"
#include "OAuth/OAuth_Office365AccountManager.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Registrator_TestEngine.h"
#include "core/qor_time.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Registrator::test::ref;
using Registrator::test::text;
using Softphone::Communication::Office365Communicator;
using Softphone::Communication::test::Contacts;
using Softphone::Communication::test::folderList;
using Softphone::Communication::test::Receiver;
using Softphone::Communication::test::Wire;
using namespace std::chrono_literals;

// Each test drives a Contacts communicator whose requests land in a Wire instead of a network. A
// pass asks for the folder list first, then for one chain of pages per folder; wire.reply answers
// by exact address, and what the answer triggers can be read from wire.urls() right after. Results
// reach the Receiver as one line of text, while the delta links stay in the account manager from
// one pass to the next. After a pass has ended, the tests call engine.run() before they expect
// isBusy() to be false.
const std::string graph = "https://graph.test";
const std::string folders = graph + "/v1.0/me/contactFolders";
// The path has a small "f" in "contactfolders" where the folder list has "contactFolders". Wire
// compares addresses as plain strings, so the two spellings must stay apart here too.
std::string delta(const std::string& node)
{
    return graph + "/v1.0/me/contactfolders/" + node + "/contacts/delta";
}
// A page of the items; the last page carries the delta link, another the next link.
std::string page(const std::vector<std::string>& items, const std::string& next, bool last)
{
    // Ids and links go in unescaped, so they must hold no quotes or backslashes. page({"B"}, "x",
    // false) gives {"value":[{"id":"B"}],"@odata.nextLink":"x"}, a shape that serves for folder
    // lists as well as contacts.
    std::string out = "{\"value\":[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + std::string("{\"id\":\"") + items[i] + "\"}";
    out += "]";
    out += last ? ",\"@odata.deltaLink\":\"" + next + "\"" : ",\"@odata.nextLink\":\"" + next + "\"";
    return out + "}";
}

struct Graph : ::testing::Test
{
    Graph()
    {
        engine.context.createSettingsProviders();
        // The token is stored before reloadSettings() below; its "tok" is what the clone test
        // expects in the Authorization header.
        keys().office365.office365AccessToken.set(qor::string(R"({"token_type":"Bearer","access_token":"tok"})"));
        keys().office365.office365AccessTokenExpiry.set(qor::time::absolute_time::now() + 7200);
        manager = std::make_unique<Softphone::OAuth::Office365AccountManager>(
            engine.context, [this] { return engine.context.getSettingsProviders()->office365Settings(); }, nullptr,
            Softphone::OAuth::Office365Endpoints{"https://login.test", qor::string(ref(graph))});
        manager->reloadSettings();
        // Passing the wire makes createAgent return a WireAgent; with null the engine's own agents
        // would run.
        communicator = std::make_unique<Contacts>(*manager, receiver, &wire);
    }
    ~Graph() override
    {
        // The communicator goes first because its agents clear their entries in `wire` when
        // destroyed. The run after it lets work still queued in the engine finish while the other
        // members are alive.
        communicator.reset();
        engine.run();
    }
    PreferenceKeys::Keys& keys() { return *engine.context.getPreferenceKeys(); }
    std::string link(const std::string& node) { return text(manager->getContactsDeltaLinks().get(ref(node)).value); }
    void storeLinks(const std::vector<std::string>& nodes)
    {
        for (const std::string& node : nodes)
            manager->storeContactsDeltaLink(ref(node), Registrator::test::ref(graph + "/d/" + node + "?t=1"));
    }

    // Members are destroyed from the bottom up, so the engine, the wire and the receiver outlive
    // the manager and communicator that refer to them.
    Registrator::test::Engine engine;
    Wire wire;
    Receiver receiver;
    std::unique_ptr<Softphone::OAuth::Office365AccountManager> manager;
    std::unique_ptr<Contacts> communicator;
};

TEST_F(Graph, AClonePagesEveryFolderAndKeepsTheirDeltaLinks)
{
    communicator->clone();
    ASSERT_EQ(wire.urls(), std::vector<std::string>{folders});
    EXPECT_EQ(wire.sent[0].headers, "Accept:application/json\nAuthorization:Bearer tok");
    // The folder list is paged as well: B is on the first page and A on the second. No contacts
    // are asked for until both are in, and then A's request goes out before B's.
    wire.reply(folders, "200", page({"B"}, folders + "?$skip=1", false));
    wire.reply(folders + "?$skip=1", "200", folderList({"A"}));
    ASSERT_EQ(wire.urls(), (std::vector<std::string>{delta("A"), delta("B")}));
    // B answers first, over two pages; its items come first.
    wire.reply(delta("B"), "200", page({"b1", "b2"}, graph + "/p/B2", false));
    wire.reply(graph + "/p/B2", "200", page({"b3"}, graph + "/d/B?t=2", true));
    EXPECT_TRUE(receiver.events.empty());
    // The 7 is no object and is skipped, and the page has neither a next nor a delta link, which
    // ends the folder.
    wire.reply(delta("A"), "200", "{\"value\":[{\"id\":\"a1\"},7]}");
    EXPECT_EQ(receiver.events, std::vector<std::string>{"clone b1,b2,b3,a1"});
    EXPECT_EQ(link("B"), graph + "/d/B?t=2");
    EXPECT_EQ(link("A"), "") << "a last page without a delta link stores an empty one";
    // A's empty link still counts as an entry, so the stored folders match the listed ones.
    EXPECT_EQ(manager->getContactsDeltaLinks().size(), 2);
    engine.run();
    EXPECT_FALSE(communicator->isBusy());

    // The next pull starts from the stored links.
    storeLinks({"A"});
    communicator->pull();
    wire.reply(folders, "200", folderList({"A", "B"}));
    EXPECT_EQ(wire.urls(), (std::vector<std::string>{graph + "/d/A?t=1", graph + "/d/B?t=2"}));
}

TEST_F(Graph, NoFoldersEndAtOnceWithAnEmptyValue)
{
    communicator->pull();
    wire.reply(folders, "200", folderList({}));
    // With no folder to ask, the list's answer ends the pass; the text after "pull " is the empty
    // id list.
    EXPECT_EQ(receiver.events, std::vector<std::string>{"pull "});
}

TEST_F(Graph, ChangedFoldersStartOverWithAClone)
{
    // The first list adds a folder. The second has two entries like the stored links, but C in
    // place of B, so comparing counts alone would miss it.
    for (const std::vector<std::string>& listed : {std::vector<std::string>{"A", "B", "C"}, {"A", "C"}}) {
        storeLinks({"A", "B"});
        // Set to true so that the false below can only come from the pull noticing the change.
        keys().office365.office365IsCloned.set(true);
        communicator->pull();
        wire.reply(folders, "200", folderList(listed));
        EXPECT_FALSE(keys().office365.office365IsCloned.get());
        EXPECT_TRUE(wire.urls().empty());
        // The clone starts after a delay: nothing is sent at 249 ms, and the folder request is
        // there at 250 ms.
        engine.advance(249ms);
        EXPECT_TRUE(wire.urls().empty());
        engine.advance(1ms);
        ASSERT_EQ(wire.urls(), std::vector<std::string>{folders});
        EXPECT_EQ(manager->getContactsDeltaLinks().size(), 0) << "the clone forgets the links";
        EXPECT_TRUE(receiver.events.empty());
        // Drops the clone's open folder request so that the next list starts from an idle
        // communicator.
        communicator->resetState();
    }
}

TEST_F(Graph, FailedAnswers)
{
    struct Case
    {
        const char* status;
        const char* body;
        std::vector<std::string> events;
        bool linksKept;
    };
    // The tenant error must stay the last row: it empties the token that the rows before it send.
    const Case cases[] = {
        {"410", "{}", {"failed"}, false},
        {"400", "{}", {"failed"}, false},
        {"500", "{}", {"failed"}, true},
        {"401", R"({"error":{"code":"InvalidAuthenticationToken"}})", {"failed 401"}, true},
        {"401", R"({"error":{"code":"OrganizationFromTenantGuidNotFound"}})", {}, false},
    };
    for (const Case& c : cases) {
        receiver.events.clear();
        // Earlier rows leave t=2 links or none, so each row puts back the t=1 addresses that the
        // replies below name.
        storeLinks({"A", "B", "C"});
        communicator->pull();
        wire.reply(folders, "200", folderList({"A", "B", "C"}));
        wire.reply(graph + "/d/A?t=1", "200", page({"a"}, graph + "/d/A?t=2", true));
        wire.reply(graph + "/d/B?t=1", c.status, c.body);
        // C is still open after B has failed, or this reply would record a failure. Its delta link
        // comes after the links were cleared, and the count of 0 below shows that it is not stored
        // then.
        wire.reply(graph + "/d/C?t=1", "200", page({"c"}, graph + "/d/C?t=2", true));
        EXPECT_EQ(receiver.events, c.events) << c.status << c.body;
        EXPECT_EQ(manager->getContactsDeltaLinks().size(), c.linksKept ? 3 : 0) << c.status << c.body;
        engine.run();
        EXPECT_FALSE(communicator->isBusy());
    }
    EXPECT_EQ(text(keys().office365.office365AccessToken.get()), "") << "the tenant error clears the token";
}

TEST_F(Graph, LinksThatWouldLeakTheTokenOrPageForEverFailThePass)
{
    const std::string self = graph + "/p/self";
    // The first column is the next link on A's first page, the second the next link on the page
    // after it. An empty second column means the first link must not be requested: plain http,
    // another host, a user name, another port, or the very page that named it. The last two rows
    // are followed at first, then p/2 names itself, or p/3 leads back to p/2.
    const std::string cases[][2] = {
        {"http://graph.test/p/2", ""},
        {"https://other.test/p/2", ""},
        {"https://user@graph.test/p/2", ""},
        {"https://graph.test:8443/p/2", ""},
        {delta("A"), ""},
        {graph + "/p/2", graph + "/p/2"},
        {graph + "/p/2", graph + "/p/3"},
    };
    for (const auto& [next, afterThat] : cases) {
        receiver.events.clear();
        communicator->pull();
        wire.reply(folders, "200", folderList({"A"}));
        wire.reply(delta("A"), "200", page({"a"}, next, false));
        if (!afterThat.empty()) {
            wire.reply(next, "200", page({"b"}, afterThat, false));
            // A page that names itself has already failed the pass, so only the loop of two has a
            // third page to answer.
            if (afterThat != next)
                wire.reply(afterThat, "200", page({"c"}, next, false));
        }
        EXPECT_EQ(receiver.events, std::vector<std::string>{"failed"}) << next << " " << afterThat;
        EXPECT_TRUE(wire.urls().empty()) << next;
        engine.run();
    }

    // A stored link to another host is not followed: the folder starts from its initial address.
    manager->storeContactsDeltaLink("A", "https://other.test/d/A");
    communicator->pull();
    wire.reply(folders, "200", folderList({"A"}));
    EXPECT_EQ(wire.urls(), std::vector<std::string>{delta("A")});
}

TEST_F(Graph, ARefusedRequestFailsThePassAndAResetDropsOne)
{
    // The agent's doStart returns false without recording a request or calling its completion, so
    // the failure is reported inside pull() itself.
    wire.refuse = true;
    communicator->pull();
    EXPECT_EQ(receiver.events, std::vector<std::string>{"failed"});
    engine.run();
    EXPECT_FALSE(communicator->isBusy());

    wire.refuse = false;
    receiver.events.clear();
    communicator->pull();
    wire.reply(folders, "200", folderList({"A", "B", "C"}));
    ASSERT_EQ(wire.urls().size(), 3u);
    communicator->resetState();
    // Unlike a pass that ends by itself, a reset leaves the communicator idle without a run of the
    // engine. The run below shows that nothing queued reports later.
    EXPECT_FALSE(communicator->isBusy());
    EXPECT_TRUE(wire.urls().empty());
    engine.run();
    EXPECT_TRUE(receiver.events.empty());

    // Destroyed with requests running and their stops logged.
    qor_test::incident_recorder recorder;
    communicator->pull();
    wire.reply(folders, "200", folderList({"A", "B"}));
    // Destroying the communicator destroys its two agents, and each empties its completion in the
    // wire; that is why no address is left open.
    communicator.reset();
    EXPECT_TRUE(wire.urls().empty());
    EXPECT_NE(Softphone::Contacts::test::loggedText(recorder).find("Stopping request..."), std::string::npos);
}
} // namespace
