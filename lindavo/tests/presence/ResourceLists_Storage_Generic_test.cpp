/*
 * Checks how VariantGeneric carries changes of list entries and decisions about watchers into the
 * XCAP documents of a Storage, and which documents it makes by itself. Each test loads documents,
 * calls the variant, then compares both the requests sent and the document kept locally, as the
 * two have to agree. Refused edits send nothing and are recognised by their log entries. The last
 * test is a table of rules before, the state decided, the requests expected and the rules after.
 */
#include "presence/ResourceLists_Storage_Generic.h"

#include "Presence_TestModel.h"
#include "ResourceLists_TestXcap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace ResourceListsTest;
using PresenceTest::path;
using ResourceLists::Storage;

const std::string listsTag = "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\">";
// Added to the outermost element of each body sent to the lists. The leading blank lets it follow
// a tag name or an attribute directly.
const std::string declarations =
    " xmlns=\"urn:ietf:params:xml:ns:resource-lists\" xmlns:xd=\"urn:oma:xml:xdm:xcap-directory\"";
const std::string rulesTag = "<cp:ruleset xmlns:cp=\"urn:ietf:params:xml:ns:common-policy\" "
                             "xmlns:pr=\"urn:ietf:params:xml:ns:pres-rules\" "
                             "xmlns:ocp=\"urn:oma:xml:xdm:common-policy\">";
// Ends each request for the rules, binding the prefix cp used in the selector. The leading blank
// separates it from what comes before.
const std::string query = " ?xmlns(cp=urn:ietf:params:xml:ns:common-policy)";
const std::string buddies = "/resource-lists/list%5b@name=%22buddies%22%5d";

// The key goes into uri for a list too, where it is the name of the list, as with "work" below.
Presence::ListEntry listEntry(const char* key, const char* displayName, int32_t type = Presence::ListEntry::Entry)
{
    Presence::ListEntry entry;
    entry.uri = key;
    entry.displayName = displayName;
    entry.type = type;
    return entry;
}

// OfflineStorage is a base class, so its storage is there before the variant member is bound to
// it.
struct RlGeneric : ::testing::Test, OfflineStorage
{
    // The server's lists hold the buddy list with Bob and an external.
    void withServerLists()
    {
        fromServer(listsTag + "<list name=\"buddies\"><entry uri=\"sip:bob@x\"><display-name>Bob</display-name></entry>"
                              "<external anchor=\"http://x/l\"/></list></resource-lists>");
        // The buddy list is already among the server's lists, so the merge has nothing to send. A
        // failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(listRequests().empty());
    }
    std::string presenceLists()
    {
        qor::auto_ptr<qor::xml::tree> out;
        variant.makePresenceResourceLists(out);
        // The word "null" lets a document that was not made show up as a failed comparison instead
        // of a null access.
        return out ? text(out->to_string(true)) : "null";
    }
    void setServices(const std::string& services) { ASSERT_TRUE(storage->rlsServicesDocument().parse(of(services))); }
    // Counts over the whole log, so the numbers expected add up within a test: after a second
    // refusal of the same kind the answer is 2. An entry counts only if message, reason, account
    // and path all fit; rfind() with position 0 tests for the beginning of the path.
    int refused(const std::string& operation, const std::string& message, const std::string& reason)
    {
        int n = 0;
        for (const qor_test::logged_entry& e : storageEntries(recorder))
            if (e.message == "ResourceLists::Storage::VariantGeneric::" + operation + "\n" + message &&
                e.attribute("Reason") == reason && e.attribute("Account Id") == "acc" &&
                e.attribute("Entry Path").rfind("/acc/", 0) == 0)
                ++n;
        return n;
    }

    Storage::VariantGeneric variant{*storage};
};

TEST_F(RlGeneric, TheBuddyListIsAddedUnlessAListOfItsNameInAnyCaseExists)
{
    // The second case shows that a list named "Buddies" is good enough and keeps its spelling. In
    // the third, an entry whose key is "buddies" does not count as the list, so one is appended
    // after it.
    const std::pair<std::string, std::string> cases[] = {
        {"", "<list name=\"buddies\"/>"},
        {"<list name=\"Buddies\"/>", "<list name=\"Buddies\"/>"},
        {"<entry uri=\"buddies\"/>", "<entry uri=\"buddies\"/><list name=\"buddies\"/>"},
    };
    for (const auto& [before, after] : cases) {
        qor::xml::tree lists;
        ASSERT_TRUE(lists.parse(of(listsTag + before + "</resource-lists>")));
        variant.completeResourceLists(lists);
        EXPECT_EQ(text(lists.to_string(true)), listsTag + after + "</resource-lists>");
    }
}

TEST_F(RlGeneric, CreatingChangingAndDeletingEntriesEditsTheListsAndTheServer)
{
    withServerLists();
    // The path has no list between the account and the entry. An entry needs a list as its parent,
    // while a list may stand directly below the account, as "work" does further down.
    variant.doPresenceListEntryCreated(path({"acc", "sip:carol@x"}), listEntry("sip:carol@x", "Carol"));
    EXPECT_EQ(refused("doPresenceListEntryCreated", "Entry not saved.", "Invalid parent list."), 1);
    variant.doPresenceListEntryCreated(path({"acc", "nowhere", "sip:carol@x"}), listEntry("sip:carol@x", ""));
    EXPECT_EQ(refused("doPresenceListEntryCreated", "Entry not saved.", "Invalid parent list."), 2);
    // Externals can be neither changed nor deleted here.
    variant.doPresenceListEntryChanged(path({"acc", "buddies", "http://x/l"}), listEntry("http://x/l", "L"));
    variant.doPresenceListEntryDeleted(path({"acc", "buddies", "http://x/l"}));
    variant.doPresenceListEntryDeleted(path({"acc", "buddies", "sip:nobody@x"}));
    EXPECT_EQ(refused("doPresenceListEntryChanged", "Entry changes not saved.", "Invalid or read-only entry."), 1);
    // Two refusals: the external and the entry that does not exist.
    EXPECT_EQ(refused("doPresenceListEntryDeleted", "Entry deletion not saved.", "Invalid or read-only entry."), 2);
    EXPECT_TRUE(listRequests().empty());

    variant.doPresenceListEntryCreated(path({"acc", "work"}), listEntry("work", "Work", Presence::ListEntry::List));
    // A display name equal to the key is not stored, so the entry is sent without a display-name
    // element.
    variant.doPresenceListEntryCreated(path({"acc", "buddies", "sip:carol@x"}),
                                       listEntry("sip:carol@x", "sip:carol@x"));
    variant.doPresenceListEntryChanged(path({"acc", "buddies", "sip:carol@x"}), listEntry("sip:carol@x", "Carol"));
    // List and entry are found in spite of the different case, and the request uses the stored
    // spelling. As the new name equals the key, the existing display-name is deleted.
    variant.doPresenceListEntryChanged(path({"acc", "Buddies", "SIP:Bob@x"}), listEntry("sip:bob@x", "sip:bob@x"));
    // An empty display name also removes the element.
    variant.doPresenceListEntryChanged(path({"acc", "work"}), listEntry("work", ""));
    variant.doPresenceListEntryDeleted(path({"acc", "buddies", "sip:carol@x"}));
    const std::string carol = buddies + "/entry%5b@uri=%22sip:carol@x%22%5d";
    EXPECT_EQ(listRequests(),
              (std::vector<std::string>{
                  "PUT /resource-lists/list%5b@name=%22work%22%5d application/xcap-el+xml <list name=\"work\"" +
                      declarations + "><display-name>Work</display-name></list>",
                  "PUT " + carol + " application/xcap-el+xml <entry uri=\"sip:carol@x\"" + declarations + "></entry>",
                  "PUT " + carol + "/display-name%5b1%5d application/xcap-el+xml <display-name" + declarations +
                      ">Carol</display-name>",
                  "DELETE " + buddies + "/entry%5b@uri=%22sip:bob@x%22%5d/display-name%5b1%5d",
                  "DELETE /resource-lists/list%5b@name=%22work%22%5d/display-name%5b1%5d",
                  "DELETE " + carol,
              }));
    // The server's children came in in the order of their keys.
    EXPECT_EQ(lists(), "<resource-lists" + declarations +
                           "><list name=\"buddies\"><external anchor=\"http://x/l\"/><entry uri=\"sip:bob@x\"/>"
                           "</list><list name=\"work\"/></resource-lists>");
}

TEST_F(RlGeneric, ThePresenceListsAreTheListsOfThePresenceServices)
{
    withServerLists();
    qor::xml::tree& lists = storage->resourceListsDocument();
    // Added straight to the local document, so there is a second list for services to refer to.
    lists.children.add(element("list", "name", "work"));
    const std::string reference = "http://xcap/rls/~~/resource-lists/list%5B@name=%22";
    const auto service = [&](const char* uri, const char* list, const char* package) {
        // The package name has blanks around it on purpose; they are ignored when it is compared,
        // and so is its case.
        return std::string("<service uri=\"") + uri + "\"><resource-list>" + reference + list +
               "%22%5D</resource-list><packages><package> " + package + " </package></packages></service>";
    };
    const std::string servicesTag = "<rls-services xmlns=\"urn:ietf:params:xml:ns:rls-services\">";
    // The placeholder %s is replaced by withUri() with the address expected for the list.
    const std::string buddyList = "<list name=\"buddies\" uri=\"%s\"><external anchor=\"http://x/l\"/>"
                                  "<entry uri=\"sip:bob@x\"><display-name>Bob</display-name></entry></list>";
    const auto withUri = [&](const std::string& uri) {
        std::string out = buddyList;
        return out.replace(out.find("%s"), 2, uri);
    };
    const std::string rootTag = "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\" "
                                "xmlns:xd=\"urn:oma:xml:xdm:xcap-directory\"";
    const std::pair<std::string, std::string> cases[] = {
        {service("sip:a@rls", "Work", "PRESENCE") + service("sip:b@rls", "buddies", "presence"),
         rootTag + "><list name=\"work\" uri=\"sip:a@rls\"/>" + withUri("sip:b@rls") + "</resource-lists>"},
        {service("sip:a@rls", "work", "message-summary"),
         rootTag + ">" + withUri("sip:rls@example.com") + "</resource-lists>"},
        {service("", "work", "presence") + service("sip:c@rls", "missing", "presence"),
         rootTag + ">" + withUri("sip:rls@example.com") + "</resource-lists>"},
    };
    for (const auto& [services, expected] : cases) {
        setServices(servicesTag + services + "</rls-services>");
        EXPECT_EQ(presenceLists(), expected) << services;
    }
    // Without any list there is nothing to fall back on either, but a document with an empty root
    // is still made.
    lists.children.clear();
    EXPECT_EQ(presenceLists(), rootTag + "/>");
}

TEST_F(RlGeneric, TheDefaultDocumentsNameTheBuddyListEncoded)
{
    qor::auto_ptr<qor::xml::tree> rules;
    variant.makeDefaultPresenceRules(rules);
    ASSERT_TRUE(rules);
    // Neither rule has conditions, so there is no identity in them to which a watcher could be
    // added.
    EXPECT_EQ(text(rules->to_string(true)),
              rulesTag +
                  "<cp:rule id=\"zunt_whitelist\"><cp:actions><pr:sub-handling>allow</pr:sub-handling></cp:actions>"
                  "<cp:transformations><pr:provide-services><pr:all-services/></pr:provide-services>"
                  "<pr:provide-persons><pr:all-persons/></pr:provide-persons><pr:provide-devices><pr:all-devices/>"
                  "</pr:provide-devices><pr:provide-all-attributes/></cp:transformations></cp:rule>"
                  "<cp:rule id=\"zunt_blacklist\"><cp:actions><pr:sub-handling>block</pr:sub-handling></cp:actions>"
                  "</cp:rule></cp:ruleset>");

    const std::string documentUrl =
        "http://xcap.example.com/xcap-root/resource-lists/users/sip:alice@example.com/index";
    // A quote is first written as &quot; and then percent-encoded, so a b"c becomes
    // a%20b%26quot%3Bc. "#" and "%" turn into %23 and %25; left plain, they would be read as part
    // of the URL syntax.
    for (const auto& [name, encoded] :
         {std::pair{"buddies", "buddies"}, std::pair{"a b\"c", "a%20b%26quot%3Bc"}, std::pair{"x#y%z", "x%23y%25z"}}) {
        // The name of the buddy list is given on construction, so each name needs a storage of its
        // own.
        OfflineStorage other(0, true, name);
        Storage::VariantGeneric generic(*other.storage);
        qor::auto_ptr<qor::xml::tree> services;
        generic.makeDefaultRlsServices(services);
        ASSERT_TRUE(services);
        const std::string reference = documentUrl + "/~~/resource-lists/list%5B@name=%22" + encoded + "%22%5D";
        EXPECT_EQ(text(services->to_string(true)),
                  "<rls-services xmlns=\"urn:ietf:params:xml:ns:rls-services\"><service uri=\"sip:rls@example.com\">"
                  "<resource-list>" +
                      reference +
                      "</resource-list><packages><package>presence</package>"
                      "</packages></service></rls-services>");
        // The way back: reading the name out of the reference has to undo both encodings.
        EXPECT_EQ(text(Storage::listNameFromReference(of(reference))), name);
    }

    // Built with false as its second argument, this storage gets no default documents: both calls
    // leave the pointer null.
    OfflineStorage local(0, false);
    Storage::VariantGeneric withoutServer(*local.storage);
    qor::auto_ptr<qor::xml::tree> none;
    withoutServer.makeDefaultPresenceRules(none);
    withoutServer.makeDefaultRlsServices(none);
    EXPECT_FALSE(none);
}

// One row of the table below: the rules to start from, the decision, and what has to come of it.
struct WatcherCase
{
    const char* what;
    // Only the rules themselves; the loop puts the ruleset element around them.
    std::string rules;
    int32_t state;
    // Compared in order. An empty list means that the decision already holds and nothing may be
    // sent.
    std::vector<std::string> requests;
    // Left empty where the resulting document is not compared.
    std::string after;
};

TEST_F(RlGeneric, AWatchersDecisionIsWrittenIntoThePresenceRules)
{
    // Written with a capital W, while the rules below have a small one. So a new mark shows the
    // watcher's own spelling, and a deletion the spelling stored in the rules.
    const std::string u = "sip:W@x";
    const std::string ruleset = "/cp:ruleset";
    const auto rule = [](const char* id, const char* handling, const std::string& identity) {
        // An identity without content is written as an empty element, the form in which an emptied
        // one comes back, so that the texts can be compared.
        return std::string("<cp:rule id=\"") + id + "\"><cp:conditions>" +
               (identity.empty() ? "<cp:identity/>" : "<cp:identity>" + identity + "</cp:identity>") +
               "</cp:conditions><cp:actions><pr:sub-handling>" + handling + "</pr:sub-handling></cp:actions></cp:rule>";
    };
    const auto identityOf = [&](const char* id) {
        return ruleset + "/cp:rule%5b@id=%22" + id + "%22%5d/cp:conditions/cp:identity";
    };
    // A rule without conditions, like the default ones: with no identity to add to, a decision has
    // to make a rule of its own.
    const std::string defaults = "<cp:rule id=\"zunt_whitelist\"><cp:actions><pr:sub-handling>allow</pr:sub-handling>"
                                 "</cp:actions></cp:rule>";
    const std::string one = "<cp:one id=\"sip:w@x\"/>";
    const std::string other = "<cp:one id=\"sip:o@x\"/>";
    // Matches everyone but this watcher. So in an allowing rule it blocks the watcher, and in a
    // blocking rule it allows the watcher.
    const std::string except = "<cp:many><cp:except id=\"sip:w@x\"/></cp:many>";
    // New marks are put before old ones are deleted, and rules with "confirm" are left alone. An
    // exception is addressed by the position of its parent, as cp:many has no id: behind one
    // cp:one it is *[2]. The last case removes the allowing marks first, b's exception and then
    // a's cp:one, followed by the blocking marks, c's exception and then b's cp:one. While b's
    // exception is being deleted, the cp:one before it is still there, so *[2] is right.
    const WatcherCase cases[] = {
        {"allowing with only the default rules makes a rule",
         defaults,
         Presence::Watcher::Allowed,
         {"PUT " + ruleset +
          "/cp:rule%5b@id=%22tessaron_allow_rule_1%22%5d application/xcap-el+xml "
          "<cp:rule id=\"tessaron_allow_rule_1\" xmlns:cp=\"urn:ietf:params:xml:ns:common-policy\" "
          "xmlns:pr=\"urn:ietf:params:xml:ns:pres-rules\" xmlns:ocp=\"urn:oma:xml:xdm:common-policy\">"
          "<cp:conditions><cp:identity><cp:one id=\"sip:W@x\"></cp:one></cp:identity></cp:conditions><cp:actions>"
          "<pr:sub-handling>allow</pr:sub-handling></cp:actions><cp:transformations><pr:provide-all-attributes>"
          "</pr:provide-all-attributes></cp:transformations></cp:rule>" +
          query},
         ""},
        {"blocking with only the default rules makes a polite-block rule",
         defaults,
         Presence::Watcher::Blocked,
         {"PUT " + ruleset +
          "/cp:rule%5b@id=%22tessaron_block_rule_1%22%5d application/xcap-el+xml "
          "<cp:rule id=\"tessaron_block_rule_1\" xmlns:cp=\"urn:ietf:params:xml:ns:common-policy\" "
          "xmlns:pr=\"urn:ietf:params:xml:ns:pres-rules\" xmlns:ocp=\"urn:oma:xml:xdm:common-policy\">"
          "<cp:conditions><cp:identity><cp:one id=\"sip:W@x\"></cp:one></cp:identity></cp:conditions><cp:actions>"
          "<pr:sub-handling>polite-block</pr:sub-handling></cp:actions><cp:transformations></cp:transformations>"
          "</cp:rule>" +
          query},
         ""},
        {"allowed and blocked stays allowed",
         rule("a", "allow", one) + rule("b", "block", one),
         Presence::Watcher::Allowed,
         {},
         ""},
        {"excepted from an allowing many is blocked already",
         rule("a", "allow", other + except),
         Presence::Watcher::Blocked,
         {},
         ""},
        {"allowing adds to every allowing identity and drops the exception",
         rule("a", "allow", other + except) + rule("c", "confirm", "") + rule("b", "allow", ""),
         Presence::Watcher::Allowed,
         {"PUT " + identityOf("a") +
              "/cp:one%5b@id=%22sip:W@x%22%5d application/xcap-el+xml <cp:one id=\"sip:W@x\" "
              "xmlns:cp=\"urn:ietf:params:xml:ns:common-policy\" xmlns:pr=\"urn:ietf:params:xml:ns:pres-rules\" "
              "xmlns:ocp=\"urn:oma:xml:xdm:common-policy\"></cp:one>" +
              query,
          "PUT " + identityOf("b") +
              "/cp:one%5b@id=%22sip:W@x%22%5d application/xcap-el+xml <cp:one id=\"sip:W@x\" "
              "xmlns:cp=\"urn:ietf:params:xml:ns:common-policy\" xmlns:pr=\"urn:ietf:params:xml:ns:pres-rules\" "
              "xmlns:ocp=\"urn:oma:xml:xdm:common-policy\"></cp:one>" +
              query,
          "DELETE " + identityOf("a") + "/*%5b2%5d/cp:except%5b@id=%22sip:w@x%22%5d" + query},
         rule("a", "allow", other + "<cp:many/><cp:one id=\"sip:W@x\"/>") + rule("c", "confirm", "") +
             rule("b", "allow", "<cp:one id=\"sip:W@x\"/>")},
        {"blocking adds to the blocking identity and drops the allowing marks",
         rule("a", "allow", one + other) + rule("b", "polite-block", other) + rule("d", "allow", one),
         Presence::Watcher::Blocked,
         {"PUT " + identityOf("b") +
              "/cp:one%5b@id=%22sip:W@x%22%5d application/xcap-el+xml <cp:one id=\"sip:W@x\" "
              "xmlns:cp=\"urn:ietf:params:xml:ns:common-policy\" xmlns:pr=\"urn:ietf:params:xml:ns:pres-rules\" "
              "xmlns:ocp=\"urn:oma:xml:xdm:common-policy\"></cp:one>" +
              query,
          "DELETE " + identityOf("d") + "/cp:one%5b@id=%22sip:w@x%22%5d" + query,
          "DELETE " + identityOf("a") + "/cp:one%5b@id=%22sip:w@x%22%5d" + query},
         rule("a", "allow", other) + rule("b", "polite-block", other + "<cp:one id=\"sip:W@x\"/>") +
             rule("d", "allow", "")},
        {"withdrawing removes every mark",
         rule("a", "allow", one) + rule("b", "block", one + except) + rule("c", "allow", except),
         Presence::Watcher::Revoked,
         // The allowing marks first, each kind from the last to the first.
         {"DELETE " + identityOf("b") + "/*%5b2%5d/cp:except%5b@id=%22sip:w@x%22%5d" + query,
          "DELETE " + identityOf("a") + "/cp:one%5b@id=%22sip:w@x%22%5d" + query,
          "DELETE " + identityOf("c") + "/*%5b1%5d/cp:except%5b@id=%22sip:w@x%22%5d" + query,
          "DELETE " + identityOf("b") + "/cp:one%5b@id=%22sip:w@x%22%5d" + query},
         rule("a", "allow", "") + rule("b", "block", "<cp:many/>") + rule("c", "allow", "<cp:many/>")},
    };
    for (const WatcherCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = rulesTag + c.rules + "</cp:ruleset>";
        // Loaded afresh for each case, so no case sees the edits of the one before.
        rulesFromServer(before);
        // Loading the rules sends nothing, so the requests compared below come from the decision
        // alone.
        ASSERT_TRUE(ruleRequests().empty());
        const Presence::Watcher watcher{qtext(u), qtext(u), c.state};
        variant.doPresenceWatcherChanged(&watcher);
        EXPECT_EQ(ruleRequests(), c.requests);
        if (!c.after.empty()) {
            EXPECT_EQ(text(storage->presenceRules().to_string(true)), rulesTag + c.after + "</cp:ruleset>");
        }
        // Every removal names one node naming the watcher in the rules as they were.
        std::vector<std::pair<std::string, std::string>> removals;
        // The selectors are tried on the rules as loaded, before the edits, where each has to
        // match.
        for (const std::string& request : c.requests)
            if (request.rfind("DELETE ", 0) == 0)
                removals.emplace_back(before, selectorOf(request));
        for (const Addressed& found : addressed(removals)) {
            // With a count of 0 the deletion would miss its mark; with more than 1 it would be
            // ambiguous.
            EXPECT_EQ(found.count, 1);
            EXPECT_TRUE(found.node == "one|sip:w@x|" || found.node == "except|sip:w@x|") << found.node;
        }
    }
    // Nothing without a watcher record, without a ruleset, or for a pending watcher.
    rulesFromServer(rulesTag + defaults + "</cp:ruleset>");
    // With these same rules an Allowed watcher gets a new rule, as the first case shows; a Pending
    // one changes nothing.
    const Presence::Watcher pending{qtext(u), qtext(u), Presence::Watcher::Pending};
    variant.doPresenceWatcherChanged(&pending);
    variant.doPresenceWatcherChanged(nullptr);
    // Covers both calls above, the pending watcher and the null pointer.
    EXPECT_TRUE(ruleRequests().empty());
}
} // namespace
