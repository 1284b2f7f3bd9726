/*
 * Drives the roster, subscription and presence code of an XMPP account against a scripted server
 * on a clock the tests move by hand. A test attaches the presence model, which makes the account
 * ask for the roster, answers that request, and then either feeds in server stanzas or edits the
 * lists through the model. What the account wrote, the lists and the presence documents are
 * flattened to short text and compared with the expected text. The fixture keeps the id of the
 * last roster request, so attach() has to run before answerRoster(). Reading the output with
 * take() before a step leaves just that step's stanzas for the next check.
 */
#include "Presence_TestModel.h"
#include "Xmpp_TestAccount.h"
#include "qor_test_incidents.h"

#include "xmpp/Xmpp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
using PresenceTest::Events;
using PresenceTest::path;
using PresenceTest::Recorder;
using Xmpp::Test::ScriptedAccount;
using Stanzas = std::vector<std::string>;
using qor_test::std_text;

// Identifier of the list that receives roster items without a group. Its display name is
// "Default", and it is present even when it has no entries.
constexpr char defaultList[] = "AFB03723-6EF7-4B44-913B-1CEA668F99A3";

// The stanzas of what the account wrote, each on one line without its indentation; request ids of iq
// stanzas and drawn presence ids are left out.
Stanzas stanzasOf(const std::string& written)
{
    Stanzas out;
    size_t at = 0;
    // Works line by line; a last line without a newline is taken up to the end of the text.
    while (at < written.size()) {
        size_t end = written.find('\n', at);
        if (end == std::string::npos)
            end = written.size();
        const std::string line = written.substr(at, end - at);
        at = end + 1;
        if (line.empty())
            continue;
        // A new stanza begins at an opening tag in the first column. Indented children and a
        // closing tag in the first column are joined to the stanza before them.
        if (line[0] == '<' && line.compare(0, 2, "</") != 0)
            out.emplace_back();
        // Lines ahead of the first opening tag belong to no stanza and are dropped.
        if (out.empty())
            continue;
        // Attributes wrapped onto lines of their own stay apart.
        if (!out.back().empty() && out.back().back() != '>')
            out.back() += ' ';
        out.back() += line.substr(line.find_first_not_of(' '));
    }
    // The value of a leading id attribute when every byte of it is one of the set and it has the size (0: any).
    const auto blank = [](std::string& stanza, const std::string& head, const char* set, size_t size,
                          const std::string& instead) {
        // The id has to be the very first attribute; a stanza that begins differently stays as it
        // is.
        if (stanza.compare(0, head.size(), head) != 0)
            return;
        // Without a closing quote, end is npos and substr just takes the rest; the npos test below
        // then prevents the replacement.
        const size_t end = stanza.find('"', head.size());
        const std::string value = stanza.substr(head.size(), end - head.size());
        if (end != std::string::npos && !value.empty() && value.find_first_not_of(set) == std::string::npos &&
            (size == 0 || value.size() == size))
            stanza.replace(0, end + 1, instead);
    };
    for (std::string& stanza : out) {
        // `<iq id="17" type="get">` becomes `<iq type="get">`. An id such as push1 would stay,
        // because p is not a digit.
        blank(stanza, "<iq id=\"", "0123456789", 0, "<iq");
        // Eight hex digits become `*`, so a test can tell a drawn id from one copied from a
        // request: "s-2" and an empty id do not match and remain visible.
        blank(stanza, "<presence id=\"", "0123456789ABCDEF", 8, "<presence id=\"*\"");
    }
    return out;
}

// Expected text of a roster set as stanzasOf() returns it, which is why it has no id. The item
// must use double quotes and the attribute order of the writer.
std::string rosterSet(const std::string& item)
{
    return "<iq type=\"set\"><query xmlns=\"jabber:iq:roster\">" + item + "</query></iq>";
}

// The test plays the user agent (it attaches the presence model, whose observer records what it hears) and the
// server.
class XmppContacts : public ::testing::Test
{
protected:
    // Each test begins logged in but with no model attached, so no roster has been asked for yet.
    void SetUp() override { ASSERT_TRUE(s->login()); }
    // Members are destroyed in reverse order, the model before the session. Detaching here keeps
    // the account from holding a pointer to a model that is gone.
    void TearDown() override { s->account->setPresence(nullptr); }

    Xmpp::Contacts& contacts() { return s->account->mContacts; }
    // A new session and a new model, for the next row.
    bool restart()
    {
        // The account lets go of the model and is destroyed before the model is replaced, so it
        // never points at a dead one. The world and its clock carry on, and the new session starts
        // without a model, as after SetUp().
        s->account->setPresence(nullptr);
        s.reset();
        presence =
            std::make_unique<Presence>(qor::auto_ptr<qor::string>(new qor::string("tessaron")), world.dispatcher);
        recorder.attach(presence.get());
        s.emplace(world);
        return s->login();
    }
    void advance(int milliseconds) { world.clock.advance(std::chrono::milliseconds(milliseconds)); }
    // Attaches the model; the account's status turns open there and the roster is asked for.
    std::string attach()
    {
        // The model is passed as a raw pointer and stays owned by the fixture. The request goes
        // out when the ready work runs, so its id can be read only after run_ready().
        s->account->setPresence(presence.get());
        world.clock.run_ready();
        rosterRequest = s->lastId();
        return s->take();
    }
    void answerRoster(const std::string& items)
    {
        // The reply must carry the id of the request that attach() noted. An empty items string
        // gives an empty roster, which still counts as received.
        s->say("<iq type='result' id='" + rosterRequest + "'><query xmlns='jabber:iq:roster'>" + items +
               "</query></iq>");
    }
    void push(const std::string& item, const std::string& from = "")
    {
        // Ids run push1, push2 and so on, so a test can match answers to pushes. The from
        // attribute is left out when empty, and its text goes in unescaped, which lets a row pass
        // a character reference.
        s->say("<iq type='set' id='push" + std::to_string(++pushes) + "'" +
               (from.empty() ? "" : " from='" + from + "'") + "><query xmlns='jabber:iq:roster'>" + item +
               "</query></iq>");
    }
    // The account's lists document, "name=display[uri=display ...]" per list; empty when the model holds none.
    std::string lists()
    {
        // The model decides whether there is anything to show, but the text comes from a document
        // that the contacts build anew. After a reset the account is gone from the model and the
        // result is empty.
        std::string out;
        bool held = false;
        for (const qor::xml::tree& account : presence->lists().children)
            held |= Presence::identifier(account) == qor::array_const_ref<char>("account-1");
        if (!held)
            return out;
        const qor::auto_ptr<qor::xml::tree> document = contacts().makeResourceLists();
        {
            for (const qor::xml::tree& list : document->children) {
                // Children that are not lists are passed over, as are children of a list that are
                // not entries; a nested list would therefore not show up in the text.
                if (!Presence::isList(list))
                    continue;
                out += (out.empty() ? "" : " ") + std_text(Presence::identifier(list)) + "=" +
                       std_text(Presence::getDisplayName(list)) + "[";
                bool first = true;
                for (const qor::xml::tree& entry : list.children)
                    if (Presence::isEntry(entry)) {
                        out += (first ? "" : " ") + std_text(Presence::identifier(entry)) + "=" +
                               std_text(Presence::getDisplayName(entry));
                        first = false;
                    }
                out += "]";
            }
        }
        return out;
    }
    // The account's lists changed through the model, as the user's edit.
    void editLists(const std::function<void(qor::xml::tree&)>& edit)
    {
        // The edit starts from the contacts' current lists, not from a saved copy, so what the
        // model sees as changed is just what the callback did. The document then passes to the
        // model, and the test reads the resulting stanzas with take().
        qor::auto_ptr<qor::xml::tree> document = contacts().makeResourceLists();
        edit(*document);
        presence->setLists(qor::string("account-1"), std::move(document));
    }
    static qor::xml::tree& listNamed(qor::xml::tree& root, const char* name)
    {
        // Searches the direct children by identifier, such as "##1", not by display name. On a
        // miss the test is marked failed but goes on, and root is returned so that the caller
        // still has a valid reference.
        for (qor::xml::tree& list : root.children)
            if (Presence::identifier(list) == qor::array_const_ref<char>(name))
                return list;
        ADD_FAILURE() << "no list " << name;
        return root;
    }

    // Declared first because the session and the model are both built from it, and so destroyed
    // last.
    qor_test::sip::scripted_world world;
    std::optional<ScriptedAccount> s{std::in_place, world};
    std::unique_ptr<Presence> presence =
        std::make_unique<Presence>(qor::auto_ptr<qor::string>(new qor::string("tessaron")), world.dispatcher);
    Events events;
    Recorder recorder{events};
    // Id of the latest roster request, set by attach() and used by answerRoster().
    std::string rosterRequest;
    // Not set back by restart(), so push ids do not repeat within a test.
    int pushes = 0;
};

// Covers the three cases the tests need: a is in one group, b in none, and c in two, without a
// name and on another domain. Work becomes list ##1 and Family ##2.
const std::string abc = "<item jid='a@localhost' name='A'><group>Work</group></item>"
                        "<item jid='b@localhost' name='B'/>"
                        "<item jid='c@other.test'><group>Family</group><group>Work</group></item>";

TEST_F(XmppContacts, TheRosterIsAskedForWhenTheStatusOpensAndBecomesTheLists)
{
    const Stanzas written = stanzasOf(attach());
    // The status turned open: the roster request and no presence.
    EXPECT_EQ(written, (Stanzas{"<iq type=\"get\"><query xmlns=\"jabber:iq:roster\"/></iq>"}));
    // No time has to pass after the answer: the first roster reaches the model at once, unlike
    // later pushes, which are batched.
    answerRoster(abc);
    EXPECT_EQ(contacts().roster().state, Xmpp::Contacts::Roster::Received);
    Presence::ListEntry entry;
    // An entry is addressed by account, list identifier and URI. The item has no name and a
    // foreign domain, so its whole bare JID serves as display name.
    ASSERT_TRUE(presence->getListEntry(path({"account-1", "##2", "xmpp:c@other.test"}), entry));
    EXPECT_EQ(std_text(entry.displayName), "c@other.test");
    EXPECT_EQ(lists(), std::string(defaultList) + "=Default[xmpp:b@localhost=B] ##1=Work[xmpp:a@localhost=A "
                                                  "xmpp:c@other.test=c@other.test] ##2=Family[xmpp:c@other.test="
                                                  "c@other.test]");
}

// One roster and the text lists() must give for it; what labels the row when it fails.
struct ListsRow
{
    const char* what;
    std::string items;
    std::string lists;
};

TEST_F(XmppContacts, RosterItemsAsLists)
{
    // Common start of the expected texts; a row adds the entries of the default list, "[]" when it
    // has none, and then the other lists.
    const std::string d = std::string(defaultList) + "=Default";
    // A missing name is replaced by the local part on the account's own domain and by the bare JID
    // on another, while an empty name gives the whole URI. Group names are trimmed and compared
    // without case, so "Work" and " work " make one list, and a group of spaces counts as no
    // group. In the last row the groups written b, C, a get the ids ##3, ##2, ##1, and the lists
    // come out as C, b, a.
    const std::vector<ListsRow> rows = {
        {"groups equal but for case and spaces",
         "<item jid='a@localhost'><group>Work</group><group> work </group></item>",
         d + "[] ##1=Work[xmpp:a@localhost=a]"},
        {"a group of spaces", "<item jid='a@localhost'><group>   </group></item>", d + "[xmpp:a@localhost=a]"},
        {"an empty name", "<item jid='a@localhost' name=''/>", d + "[xmpp:a@localhost=xmpp:a@localhost]"},
        {"only ungrouped, another domain", "<item jid='z@other.test'/><item jid='y@localhost'/>",
         d + "[xmpp:z@other.test=z@other.test xmpp:y@localhost=y]"},
        {"groups in descending order",
         "<item jid='a@localhost'><group>b</group><group>C</group><group>a</group></item>",
         d + "[] ##2=C[xmpp:a@localhost=a] ##3=b[xmpp:a@localhost=a] ##1=a[xmpp:a@localhost=a]"},
    };
    for (const ListsRow& row : rows) {
        // A fresh session per row lets the group ids start at ##1 again.
        ASSERT_TRUE(restart());
        attach();
        answerRoster(row.items);
        EXPECT_EQ(lists(), row.lists) << row.what;
    }
}

TEST_F(XmppContacts, PushesAreBatchedAndAnsweredEachOnce)
{
    // Created before the roster arrives, so the count includes the update made by the first
    // roster.
    qor_test::incident_recorder log;
    attach();
    answerRoster(abc);
    const auto changes = [&] {
        // One such log entry stands for one update of the model, which makes the batching
        // countable.
        return log.count("Xmpp::Contacts::rosterChanged\nPresence object updated with a new resource lists.");
    };
    EXPECT_EQ(changes(), 1);
    // Drops earlier output so that the later take() holds nothing but the answers to the pushes.
    s->take();
    push("<item jid='d@localhost' name='D'/>");
    advance(1000);
    push("<item jid='a@localhost' name='A2'><group>Work</group></item>");
    advance(1000);
    push("<item jid='b@localhost' subscription='remove'/>");
    // The pushes come at 0, 1000 and 2000 ms. At 3400 ms the model is still unchanged, and at 3600
    // ms it has changed once. A lone push, as at the end of this test, is through within 1600 ms,
    // so the wait starts over with each push.
    advance(1400);
    EXPECT_EQ(changes(), 1);
    advance(200);
    EXPECT_EQ(changes(), 2);
    EXPECT_EQ(lists(), std::string(defaultList) +
                           "=Default[xmpp:d@localhost=D] ##1=Work[xmpp:a@localhost=A2 xmpp:c@other.test=c@other.test] "
                           "##2=Family[xmpp:c@other.test=c@other.test]");
    // Answers do not wait for the batch to end: there is one per push, in the order of arrival and
    // with its id.
    const Stanzas answers = stanzasOf(s->take());
    ASSERT_EQ(answers.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(answers[size_t(i)],
                  "<iq from=\"alice@localhost/Tessaron\" id=\"push" + std::to_string(i + 1) + "\" type=\"result\"/>")
            << answers[size_t(i)];
    // Removing what is not there still opens a batch.
    push("<item jid='nobody@localhost' subscription='remove'/>");
    advance(1600);
    EXPECT_EQ(changes(), 3);
}

// A push and whether the roster takes it. An empty from means no such attribute, and query holds
// the items inside the query element.
struct PushRow
{
    const char* what;
    std::string from;
    std::string query;
    bool applied;
};

// A push changes the roster only if it holds exactly one item and comes either without a sender or
// from the account's own bare JID, compared without case. Any resource in the sender, even the
// account's own or an empty one, rules it out.
TEST_F(XmppContacts, WhichPushesCount)
{
    const std::string item = "<item jid='e@localhost'/>";
    const std::vector<PushRow> rows = {
        {"without from", "", item, true},
        {"from the own bare JID in other case", "ALICE@LocalHost", item, true},
        {"from another resource of the account", "alice@localhost/other", item, false},
        {"from the account's own full JID", "alice@localhost/Tessaron", item, false},
        {"from the bare JID with an empty resource", "alice@localhost/", item, false},
        {"from the domain", "localhost", item, false},
        {"from a contact", "mallory@localhost", item, false},
        // No JID holds a control character; the request is still answered.
        {"from a sender with a control character", "alice@localhost&#10;", item, false},
        {"two items", "", item + "<item jid='f@localhost'/>", false},
        {"no item", "", "", false},
    };
    for (const PushRow& row : rows) {
        ASSERT_TRUE(restart());
        attach();
        // Starting from an empty roster, the number of items afterwards shows directly whether the
        // push was applied.
        answerRoster("");
        s->take();
        push(row.query, row.from);
        advance(1600);
        EXPECT_EQ(contacts().roster().query.children.size(), row.applied ? 1 : 0) << row.what;
        // Every push is answered.
        const Stanzas answers = stanzasOf(s->take());
        ASSERT_EQ(answers.size(), 1u) << row.what;
        EXPECT_NE(answers[0].find("type=\"result\""), std::string::npos) << answers[0];
    }
    // A "set" of another namespace is left to the other services: here nobody takes it.
    s->say("<iq type='set' id='x1'><query xmlns='urn:other'/></iq>");
    const Stanzas refused = stanzasOf(s->take());
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("service-unavailable"), std::string::npos) << refused[0];
}

TEST_F(XmppContacts, RosterSetsCarryOnlyWhatTheUserOwns)
{
    // First the item handed in, then the item expected on the wire. Name and groups go through;
    // ask, approved and a subscription of "both" are dropped, since the server keeps those. The
    // subscription value "remove" stays because it is the request to delete the item.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"<item jid='a@localhost' name='A' subscription='both' ask='subscribe' approved='true'><group>W</group>"
         "</item>",
         "<item jid=\"a@localhost\" name=\"A\"><group>W</group></item>"},
        {"<item approved='true' jid='b@localhost' subscription='remove'/>",
         "<item jid=\"b@localhost\" subscription=\"remove\"/>"},
    };
    for (const auto& [item, sent] : rows) {
        const std::string text = "<query xmlns='jabber:iq:roster'>" + item + "</query>";
        qor::xml::tree query = PresenceTest::parsed(text);
        // The parsed text is brought to the library's own namespace prefixes before its item is
        // handed to the contacts.
        query.normalize_namespaces(Xmpp::namespacePrefixes());
        contacts().sendRosterSet(query.children[0]);
        EXPECT_EQ(stanzasOf(s->take()), Stanzas{rosterSet(sent)}) << item;
    }
}

TEST_F(XmppContacts, SubscriptionRequestsBecomePendingWatchersAndDecisionsAnswerThem)
{
    attach();
    answerRoster("");
    s->say("<presence type='subscribe' from='bob@localhost' id='s-1'/>");
    // The version counts changes of the pending set: 1 after bob, still 1 when his request is
    // replaced, 2 after carol.
    EXPECT_EQ(contacts().watcherInfoVersion(), 1);
    // The same JID in other case replaces the request.
    s->say("<presence type='subscribe' from='BOB@localhost/x' id='s-2'/>");
    EXPECT_EQ(contacts().watcherInfoVersion(), 1);
    s->say("<presence type='subscribe' from='carol@other.test'/>");
    EXPECT_EQ(contacts().watcherInfoVersion(), 2);
    // The newest request comes first. Bob appears once, in lower case and without a resource,
    // although his second request was written differently. The display name follows the rule for
    // roster items: local part on the own domain, bare JID elsewhere.
    const std::string info = std_text(contacts().makePendingWatcherInfo(2)->to_string(true));
    EXPECT_EQ(info, "<watcherinfo xmlns=\"urn:ietf:params:xml:ns:watcherinfo\" version=\"2\" state=\"full\">"
                    "<watcher-list resource=\"xmpp:alice@localhost/Tessaron\" package=\"presence\">"
                    "<watcher status=\"pending\" event=\"subscribe\" id=\"carol@other.test\" "
                    "display-name=\"carol@other.test\">xmpp:carol@other.test</watcher>"
                    "<watcher status=\"pending\" event=\"subscribe\" id=\"bob@localhost\" display-name=\"bob\">"
                    "xmpp:bob@localhost</watcher></watcher-list></watcherinfo>");
    const Presence::WatcherMap& watchers = presence->watchers(qor::string("account-1"));
    ASSERT_TRUE(Presence::findWatcher(watchers, "xmpp:bob@localhost"));
    EXPECT_EQ(Presence::findWatcher(watchers, "xmpp:carol@other.test")->state, Presence::Watcher::Pending);
    // Clears the output so that the next check sees only what the decisions write.
    s->take();

    qor_test::incident_recorder log;
    const qor::string account("account-1");
    presence->decideWatcher(account, qor::string("xmpp:bob@localhost"), Presence::Watcher::Allowed);
    presence->decideWatcher(account, qor::string("xmpp:carol@other.test"), Presence::Watcher::Blocked);
    presence->decideWatcher(account, qor::string("xmpp:dave@localhost/phone"), Presence::Watcher::Allowed);
    // Allowed is answered with "subscribed" and Blocked with "unsubscribed". The answer repeats
    // the id of the request, for bob the one that replaced the first, s-2; carol sent none, so
    // hers is empty. The URI with a resource yields no stanza.
    EXPECT_EQ(stanzasOf(s->take()), (Stanzas{"<presence id=\"s-2\" to=\"bob@localhost\" type=\"subscribed\"/>",
                                             "<presence id=\"\" to=\"carol@other.test\" type=\"unsubscribed\"/>"}));
    // Each of the two answered requests leaves the pending set and adds one to the version, 2 to
    // 4; the refused decision adds nothing.
    EXPECT_EQ(contacts().watcherInfoVersion(), 4);
    bool refused = false;
    for (const qor_test::logged_entry& e : log.entries())
        refused |= e.attribute("Reason") == "The watchers's URI is not bare JID." &&
                   e.attribute("Entity") == "xmpp:dave@localhost/phone";
    EXPECT_TRUE(refused);
    // Answered once: a second decision finds nothing pending.
    presence->decideWatcher(account, qor::string("xmpp:bob@localhost"), Presence::Watcher::Blocked);
    EXPECT_EQ(s->take(), "");
}

TEST_F(XmppContacts, AClosedStatusResetsAndTheNextOpenAsksAgain)
{
    attach();
    answerRoster(abc);
    const qor::string account("account-1");
    // Status 1 closes and 0 opens. The change takes effect when the ready work runs, so
    // run_ready() has to follow before anything is checked.
    presence->setMyServiceStatus(account, 1, qor::string("xmpp:alice@localhost/Tessaron"));
    world.clock.run_ready();
    EXPECT_EQ(contacts().roster().state, Xmpp::Contacts::Roster::None);
    EXPECT_EQ(lists(), "");
    s->take();
    push("<item jid='e@localhost'/>");
    advance(1600);
    // While closed, a push is still answered but not stored: the roster stays empty even after the
    // batch time has passed.
    EXPECT_EQ(contacts().roster().query.children.size(), 0);
    EXPECT_EQ(stanzasOf(s->take()).size(), 1u);
    presence->setMyServiceStatus(account, 0, qor::string("xmpp:alice@localhost/Tessaron"));
    world.clock.run_ready();
    EXPECT_EQ(stanzasOf(s->take()), (Stanzas{"<iq type=\"get\"><query xmlns=\"jabber:iq:roster\"/></iq>"}));
    // The earlier roster is not reused; the state stays at Requested until the server answers the
    // new request.
    EXPECT_EQ(contacts().roster().state, Xmpp::Contacts::Roster::Requested);
}

// ---- List edits

TEST_F(XmppContacts, RenamingAListRewritesItsMembers)
{
    attach();
    answerRoster(abc);
    s->take();
    editLists([](qor::xml::tree& root) { Presence::setDisplayNameCopy(listNamed(root, "##1"), "work"); });
    // A roster has no list object to rename, so every member is sent again with the new group
    // name, and c keeps its other group. A change of case alone, Work to work, is enough to be
    // sent.
    EXPECT_EQ(stanzasOf(s->take()),
              (Stanzas{rosterSet("<item jid=\"c@other.test\"><group>Family</group><group>work</group></item>"),
                       rosterSet("<item jid=\"a@localhost\" name=\"A\"><group>work</group></item>")}));
    // The list keeps its identifier; only the name behind it changes, so paths that use ##1 remain
    // valid.
    EXPECT_EQ(std_text(contacts().roster().groupIds.find(qor::string("##1"))), "work");
}

TEST_F(XmppContacts, CreatingContacts)
{
    attach();
    answerRoster(abc);
    s->take();
    editLists([](qor::xml::tree& root) {
        qor::xml::tree& entry = listNamed(root, "##2").children.add();
        Presence::makeEntry(entry, "xmpp:d@localhost");
        Presence::setDisplayNameCopy(entry, "Dee");
    });
    // The subscription request goes out ahead of the roster set. The group in the item is the
    // display name of the list the entry was added to, here Family for ##2.
    EXPECT_EQ(stanzasOf(s->take()),
              (Stanzas{"<presence id=\"*\" to=\"d@localhost\" type=\"subscribe\"/>",
                       rosterSet("<item jid=\"d@localhost\" name=\"Dee\"><group>Family</group></item>")}));
    editLists([](qor::xml::tree& root) {
        qor::xml::tree& entry = listNamed(root, defaultList).children.add();
        Presence::makeEntry(entry, "xmpp:e@localhost");
    });
    // An entry in the default list gets no group element, and one without a display name gets no
    // name attribute. The edit concerns e alone, so d from the step before is not sent again.
    EXPECT_EQ(stanzasOf(s->take()), (Stanzas{"<presence id=\"*\" to=\"e@localhost\" type=\"subscribe\"/>",
                                             rosterSet("<item jid=\"e@localhost\"/>")}));
}

// An edit of the lists and the Reason that must be logged when it is refused.
struct RefusedEdit
{
    const char* what;
    std::function<void(qor::xml::tree&)> edit;
    std::string reason;
};

TEST_F(XmppContacts, EditsTheRosterCannotHold)
{
    const std::vector<RefusedEdit> rows = {
        {"a nested list",
         [](qor::xml::tree& root) {
             qor::xml::tree& sub = listNamed(root, "##1").children.add();
             Presence::makeList(sub, "sub");
             Presence::makeEntry(sub.children.add(), "xmpp:n@localhost");
         },
         "XMPP roster doesn't support group nesting."},
        {"another scheme",
         [](qor::xml::tree& root) { Presence::makeEntry(listNamed(root, "##1").children.add(), "sip:x@localhost"); },
         "The contact's URI doesn't start with 'xmpp:' scheme."},
        {"a full JID",
         [](qor::xml::tree& root) { Presence::makeEntry(listNamed(root, "##1").children.add(), "xmpp:x@localhost/r"); },
         "The contact's URI is not bare JID."},
    };
    for (const RefusedEdit& row : rows) {
        ASSERT_TRUE(restart());
        attach();
        answerRoster(abc);
        s->take();
        // Created after the roster is in place, so it holds just the entries caused by the edit.
        qor_test::incident_recorder log;
        editLists(row.edit);
        std::string reason;
        for (const qor_test::logged_entry& e : log.entries())
            if (e.attribute("Reason") != "<none>")
                reason = e.attribute("Reason");
        EXPECT_EQ(reason, row.reason) << row.what;
        EXPECT_EQ(s->take().find("<iq"), std::string::npos) << row.what;
    }
}

TEST_F(XmppContacts, DeletingEntriesAndLists)
{
    attach();
    answerRoster(abc);
    s->take();
    // B from the default list: unsubscribed and removed.
    editLists([](qor::xml::tree& root) { listNamed(root, defaultList).children.extract(1); });
    // Index 1 is the first entry of a list, here b. It was in no other list, so the contact goes
    // altogether: first the unsubscribe, then the item with subscription "remove".
    EXPECT_EQ(stanzasOf(s->take()),
              (Stanzas{"<presence id=\"*\" to=\"b@localhost\" type=\"unsubscribe\"/>",
                       rosterSet("<item jid=\"b@localhost\" name=\"B\" subscription=\"remove\"/>")}));
    // C from Work keeps Family.
    editLists([](qor::xml::tree& root) { listNamed(root, "##1").children.extract(2); });
    // Index 2 is the second entry of Work. Since c is still in Family, it gets a plain set with
    // the remaining group and no unsubscribe.
    EXPECT_EQ(stanzasOf(s->take()), Stanzas{rosterSet("<item jid=\"c@other.test\"><group>Family</group></item>")});
    // A is in Work: deleting it from the default list does nothing.
    qor_test::incident_recorder log;
    // Called directly because no edit can produce this path: the default list has no entry for a.
    // The call must neither write a stanza nor log a reason.
    contacts().presenceListEntryDeleted(path({"account-1", defaultList, "xmpp:a@localhost"}));
    EXPECT_EQ(s->take(), "");
    for (const qor_test::logged_entry& e : log.entries())
        EXPECT_EQ(e.attribute("Reason"), "<none>");
    // The Family list: one set for C, who stays.
    editLists([](qor::xml::tree& root) { root.children.extract(root.children.size() - 1); });
    // Having left Work above, c loses its last group here. Deleting a list does not delete its
    // members, so c is sent without any group and belongs to the default list from then on.
    EXPECT_EQ(stanzasOf(s->take()), Stanzas{rosterSet("<item jid=\"c@other.test\"/>")});
    // At least a and c must remain; whether the removed b is still held is left open.
    EXPECT_GE(contacts().roster().query.children.size(), 2);
}

// ---- Presence

std::string describe(const qor::pidf::presence* document)
{
    // Gives "none" for a contact without a document, which differs from a document without tuples,
    // where the entity alone is returned.
    if (!document)
        return "none";
    std::string out = std_text(document->entity);
    for (const auto& t : document->tuples)
        out += " tuple " + std_text(t->id) + " " + std_text(t->status.basic) + " " + std_text(t->contact.uri);
    // The persons follow all tuples. Activities are shown by element name, such as rpid:busy, and
    // an empty note leaves no text.
    for (const auto& p : document->persons) {
        out += " person " + std_text(p->id);
        for (const auto& a : p->activities)
            for (const qor::xml::tree& v : a->values)
                out += " " + std_text(v.name);
        const qor::string note = qor::pidf::get_note(p->notes, "");
        if (!note.empty())
            out += " note:" + std_text(note);
    }
    return out;
}

TEST_F(XmppContacts, ContactPresenceAsDocuments)
{
    attach();
    answerRoster("");
    // Fetches the document anew for each check, so no pointer is kept across a stanza that may
    // change it.
    const auto bob = [&] { return describe(presence->otherPresence("xmpp:bob@localhost")); };
    s->say("<presence from='bob@localhost/desk'><show>dnd</show><status>in a call</status></presence>");
    s->say("<presence from='bob@localhost/phone'/>");
    // Each resource gives one tuple and one person with the resource as id. The show value dnd
    // becomes the activity busy and the status text becomes the note; a resource without show has
    // a person with no activity.
    EXPECT_EQ(bob(), "xmpp:bob@localhost tuple desk open xmpp:bob@localhost/desk tuple phone open "
                     "xmpp:bob@localhost/phone person desk rpid:busy note:in a call person phone");
    s->say("<presence from='bob@localhost/desk' type='unavailable'/>");
    // Going unavailable closes the tuple but does not remove it, and takes the activity and the
    // note away.
    EXPECT_EQ(bob(), "xmpp:bob@localhost tuple desk closed xmpp:bob@localhost/desk tuple phone open "
                     "xmpp:bob@localhost/phone person desk person phone");
    // Another case of the local part: its own stanza, the same tuple.
    s->say("<presence from='BOB@localhost/phone'><show>away</show></presence>");
    EXPECT_EQ(bob(), "xmpp:bob@localhost tuple desk closed xmpp:bob@localhost/desk tuple phone open "
                     "xmpp:BOB@localhost/phone person desk person phone rpid:away");
    // A bare sender is kept but has no tuple; errors and stanzas without a sender are dropped.
    s->say("<presence from='carol@localhost'/>");
    EXPECT_EQ(describe(presence->otherPresence("xmpp:carol@localhost")), "xmpp:carol@localhost");
    s->say("<presence from='dave@localhost/x' type='error'/><presence><show>dnd</show></presence>");
    EXPECT_EQ(describe(presence->otherPresence("xmpp:dave@localhost")), "none");
}

TEST_F(XmppContacts, FindsTheResourceThatTakesVoice)
{
    s->say("<presence from='bob@localhost/video'><c xmlns='http://jabber.org/protocol/caps' node='n' ver='1' "
           "ext='video-v1'/></presence>");
    // Passed twice below: as the contact to search for and as the place for the result, which
    // becomes the full JID of the matching resource. No model is attached, so the search works
    // from the received stanzas alone.
    Xmpp::Jid jid = Xmpp::Jid::parse("bob@localhost");
    EXPECT_FALSE(contacts().findResourceWithFeature(jid, jid, "voice-v1"));
    s->say("<presence from='bob@localhost/phone'><c xmlns='http://jabber.org/protocol/caps' node='n' ver='1' "
           "ext='voice-v1 video-v1'/></presence>");
    // The ext attribute is a list separated by spaces; phone is found because voice-v1 is one of
    // its words, while video offers only video-v1.
    ASSERT_TRUE(contacts().findResourceWithFeature(jid, jid, "voice-v1"));
    EXPECT_EQ(std_text(jid.full()), "bob@localhost/phone");
}

// The activities and note set by the user, and what is expected between the opening presence tag
// and the capabilities.
struct OwnRow
{
    std::vector<qor::pidf::activity> activities;
    const char* note;
    std::string sent;
};

TEST_F(XmppContacts, OwnPresenceFromTheModel)
{
    // The writer puts namespace declarations after the other attributes.
    const std::string caps = "<c node=\"" + std::string(Xmpp::Contacts::capsNode) +
                             "\" ver=\"1.1\" ext=\"voice-v1 video-v1\" xmlns=\"http://jabber.org/protocol/caps\"/>";
    // No model: the capabilities alone.
    s->say("<presence type='probe' from='bob@localhost/x'/>");
    // A probe is enough to make the account send its presence, even without a model.
    EXPECT_EQ(stanzasOf(s->take()), Stanzas{"<presence>" + caps + "</presence>"});
    attach();
    answerRoster("");
    using A = qor::pidf::activity;
    // Busy wins over away and, with no note, supplies the status text "Busy". A note replaces such
    // a text, as "at lunch" does for meeting. Away alone sends no status, and lunch alone sends
    // neither show nor status. Worship has no effect beside on_the_phone.
    const std::vector<OwnRow> rows = {
        {{A::busy, A::away}, "", "<show>dnd</show><status>Busy</status>"},
        {{A::away}, "", "<show>away</show>"},
        {{A::meeting}, "at lunch", "<show>dnd</show><status>at lunch</status>"},
        {{A::worship, A::on_the_phone}, "", "<show>dnd</show><status>On the phone</status>"},
        {{A::lunch}, "", ""},
    };
    for (const OwnRow& row : rows) {
        std::vector<int32_t> codes;
        for (A a : row.activities)
            codes.push_back(int32_t(a));
        // Both values are set for every row, so the note "at lunch" does not carry over into the
        // next one.
        presence->setMyActivities(qor::array_const_ref<int32_t>(codes.data(), int32_t(codes.size())));
        presence->setMyNote(row.note);
        world.clock.run_ready();
        // Activities and note change one after the other, yet a single presence is expected, since
        // it is written when the ready work runs.
        EXPECT_EQ(stanzasOf(s->take()), Stanzas{"<presence>" + row.sent + caps + "</presence>"}) << row.sent;
    }
}

// ---- Hostile input

TEST_F(XmppContacts, LargeRosterAndManyResources)
{
    // A roster of 20,000 items, 1.1 MB, is more than the default bound of a stanza: this account takes 4 MiB.
    s->account->setPresence(nullptr);
    // The bound is given when the session is made, so the one from the fixture has to be replaced.
    // The model was detached first and is used again.
    s.reset();
    s.emplace(world, "account-1", "alice", 4 << 20);
    ASSERT_TRUE(s->login());
    attach();
    std::string items;
    for (int i = 0; i < 20000; ++i)
        items +=
            "<item jid='u" + std::to_string(i) + "@localhost'><group>g" + std::to_string(i % 30) + "</group></item>";
    answerRoster(items);
    // Every item must be held, and the 20,000 items share just 30 groups because their numbers are
    // taken modulo 30.
    EXPECT_EQ(contacts().roster().query.children.size(), 20000);
    EXPECT_EQ(contacts().roster().groupIds.size(), 30);
    std::string burst;
    for (int i = 0; i < 1000; ++i)
        burst += "<presence from='bob@localhost/r" + std::to_string(i) + "'><show>dnd</show></presence>";
    // All 1000 stanzas arrive in one piece of input; as each names another resource, each must end
    // up as a tuple of its own.
    s->say(burst);
    const qor::pidf::presence* bob = presence->otherPresence("xmpp:bob@localhost");
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->tuples.size(), 1000);
}
} // namespace
