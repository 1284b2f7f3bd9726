/*
 * Drives the RCS variant of the resource list storage through contact edits, watcher state changes
 * and the building of default documents. Most tests first load a complete set of lists from the
 * server, so that every request recorded afterwards comes from the calls under test. Those calls
 * change the lists in memory and send matching XCAP requests, or log a refusal and send nothing.
 * Contacts live in "rcs"; the blocked and revoked lists take those who are shut out, and the oma_
 * lists refer to them by anchor.
 */
#include "presence/ResourceLists_Storage_Rcs.h"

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

// Starts with a space so that it can follow an element name directly. Output is compared as text,
// so the order of the two declarations matters too.
const std::string declarations =
    " xmlns=\"urn:ietf:params:xml:ns:resource-lists\" xmlns:xd=\"urn:oma:xml:xdm:xcap-directory\"";
const std::string documentUrl = "http://xcap.example.com/xcap-root/resource-lists/users/sip:alice@example.com/index";

std::string anchor(const std::string& list)
{
    // The "/~~/" divides the document's address from the node selector inside it. Brackets are
    // upper-case %5B here but lower-case %5b in request selectors, so the two helpers cannot stand
    // in for each other in a text comparison.
    return documentUrl + "/~~/resource-lists/list%5B@name=%22" + list + "%22%5D";
}

std::string external(const std::string& list)
{
    return "<external anchor=\"" + anchor(list) + "\"/>";
}

std::string selectorOfList(const std::string& list)
{
    return "/resource-lists/list%5b@name=%22" + list + "%22%5d";
}

std::string entrySelector(const std::string& list, const std::string& uri)
{
    // Neither name nor uri is encoded here. Values like "sip:u@x" need no encoding; one with a
    // space or a quote would have to be passed already encoded.
    return selectorOfList(list) + "/entry%5b@uri=%22" + uri + "%22%5d";
}

// The key goes into uri for lists as well, so the refused sublist in the tests is an entry with
// uri "sub" and type List.
Presence::ListEntry listEntry(const char* key, const char* displayName, int32_t type = Presence::ListEntry::Entry)
{
    Presence::ListEntry entry;
    entry.uri = key;
    entry.displayName = displayName;
    entry.type = type;
    return entry;
}

// The eight lists of an empty document; "rcs" holds what is given.
std::string layout(const std::string& rcs = "")
{
    // The order is the one in which the variant creates the lists, and the first test compares it
    // literally. An empty "rcs" needs its own form because an element without children is printed
    // self-closed. The anchors make each oma_ list a view of others: oma_blockedcontacts covers
    // both the blocked and the revoked contacts.
    return "<list name=\"oma_buddylist\">" + external("rcs") + external("rcs_basic_spi_only") + "</list>" +
           "<list name=\"oma_grantedcontacts\">" + external("rcs") + "</list>" + "<list name=\"oma_blockedcontacts\">" +
           external("rcs_blockedcontacts") + external("rcs_revokedcontacts") + "</list>" +
           (rcs.empty() ? "<list name=\"rcs\"/>" : "<list name=\"rcs\">" + rcs + "</list>") +
           "<list name=\"rcs_basic_spi_only\"/>" + "<list name=\"rcs_basic_spi_only_grantedcontacts\">" +
           external("rcs_basic_spi_only") + "</list>" +
           "<list name=\"rcs_blockedcontacts\"/><list name=\"rcs_revokedcontacts\"/>";
}

// Base classes are constructed before members, so the storage already exists when the variant
// member binds to it.
struct RlRcs : ::testing::Test, OfflineStorage
{
    RlRcs() : OfflineStorage(1) {}

    // The server holds the layout with Ulla in "rcs".
    void withServerLists()
    {
        // The document already has all eight lists, so the variant has nothing to add and no
        // request may go out. If one did, the request counts in the tests that use this would be
        // off.
        fromServer("<resource-lists" + declarations + ">" +
                   layout("<entry uri=\"sip:u@x\"><display-name>Ulla</display-name></entry>") + "</resource-lists>");
        ASSERT_TRUE(listRequests().empty()) << listRequests()[0];
    }
    // Gives access to the live document, so a test can plant an entry without causing a request.
    // The name must be one the document has, as the index is used unchecked.
    qor::xml::tree& list(const char* name)
    {
        qor::xml::tree& lists = storage->resourceListsDocument();
        return lists.children[Storage::findListIndex(lists, name)];
    }
    // Counts matching refusals instead of just finding one, so a test also notices a refusal
    // logged twice. The operation, message and reason must match exactly, while the path only has
    // to begin with "/acc/", which the rfind from position 0 checks.
    int refused(const std::string& operation, const std::string& message, const std::string& reason)
    {
        int n = 0;
        for (const qor_test::logged_entry& e : storageEntries(recorder))
            if (e.message == "ResourceLists::Storage::VariantRcs::" + operation + "\n" + message &&
                e.attribute("Reason") == reason && e.attribute("Entry Path").rfind("/acc/", 0) == 0)
                ++n;
        return n;
    }
    void watcher(const char* uri, const char* displayName, int32_t state)
    {
        // The watcher lives on the stack and is valid only during the call.
        const Presence::Watcher w{qor::string(uri), qor::string(displayName), state};
        variant.doPresenceWatcherChanged(&w);
    }

    Storage::VariantRcs variant{*storage};
};

TEST_F(RlRcs, TheLayoutIsCreatedOnlyWithResourceListsSettings)
{
    // No server document has been loaded here; setting up the storage alone has produced the
    // layout.
    EXPECT_EQ(lists(), "<resource-lists" + declarations + ">" + layout() + "</resource-lists>");

    qor::xml::tree upper;
    ASSERT_TRUE(upper.parse("<resource-lists><list name=\"RCS\"/><list name=\"oma_buddylist\"/></resource-lists>"));
    variant.completeResourceLists(upper);
    // Two lists were there and six are added. "RCS" counts as "rcs" because names are compared
    // ignoring case, so no second one appears.
    ASSERT_EQ(upper.children.size(), 8);
    EXPECT_EQ(text(upper.children[0].attributes.get("name").value), "RCS");
    // An existing list is left as it is: this one does not receive the anchors that a newly
    // created oma_buddylist gets. The missing lists follow behind in layout order, which puts
    // oma_grantedcontacts at index 2 and rcs_revokedcontacts at 7.
    EXPECT_EQ(text(upper.children[1].to_string(true)), "<list name=\"oma_buddylist\"/>");
    EXPECT_EQ(text(upper.children[2].attributes.get("name").value), "oma_grantedcontacts");
    EXPECT_EQ(text(upper.children[7].attributes.get("name").value), "rcs_revokedcontacts");

    // With false as the second argument the document stays a bare root, and both default builders
    // leave the pointer null instead of producing an empty document.
    OfflineStorage local(1, false);
    EXPECT_EQ(local.lists(), "<resource-lists" + declarations + "/>");
    Storage::VariantRcs withoutServer(*local.storage);
    qor::auto_ptr<qor::xml::tree> none;
    withoutServer.makeDefaultPresenceRules(none);
    withoutServer.makeDefaultRlsServices(none);
    EXPECT_FALSE(none);
    // Nowhere to move a watcher: nothing happens.
    const Presence::Watcher w{qor::string("sip:w@x"), qor::string("W"), Presence::Watcher::Blocked};
    withoutServer.doPresenceWatcherChanged(&w);
    EXPECT_EQ(local.lists(), "<resource-lists" + declarations + "/>");
}

TEST_F(RlRcs, OnlyEntriesOfRcsCanBeEdited)
{
    withServerLists();
    // The parent is valid here, so it is the type alone that causes the refusal.
    variant.doPresenceListEntryCreated(path({"acc", "rcs", "sub"}), listEntry("sub", "", Presence::ListEntry::List));
    EXPECT_EQ(refused("doPresenceListEntryCreated", "Entry not saved.", "Entry type not supported (RCS constraint)."),
              1);
    variant.doPresenceListEntryCreated(path({"acc", "oma_buddylist", "sip:v@x"}), listEntry("sip:v@x", ""));
    variant.doPresenceListEntryCreated(path({"acc", "sip:v@x"}), listEntry("sip:v@x", ""));
    // Two refusals: one for a list other than "rcs", one for an entry directly under the account
    // with no list at all.
    EXPECT_EQ(refused("doPresenceListEntryCreated", "Entry not saved.", "Invalid parent list."), 2);
    list("rcs_blockedcontacts").children.add(element("entry", "uri", "sip:b@x"));
    variant.doPresenceListEntryChanged(path({"acc", "rcs_blockedcontacts", "sip:b@x"}), listEntry("sip:b@x", "B"));
    variant.doPresenceListEntryDeleted(path({"acc", "rcs_blockedcontacts", "sip:b@x"}));
    variant.doPresenceListEntryDeleted(path({"acc", "rcs", "sip:nobody@x"}));
    EXPECT_EQ(refused("doPresenceListEntryChanged", "Entry changes not saved.", "Invalid or read-only entry."), 1);
    // A contact that sits in a read-only list and one that does not exist are refused with the
    // same reason, hence two.
    EXPECT_EQ(refused("doPresenceListEntryDeleted", "Entry deletion not saved.", "Invalid or read-only entry."), 2);
    EXPECT_TRUE(listRequests().empty());

    // A new contact leaves the blocked lists.
    list("rcs_revokedcontacts").children.add(element("entry", "uri", "sip:V@x"));
    // Both lookups ignore case: the path says "RCS" and the revoked entry is spelled "sip:V@x".
    // The DELETE uses the stored spelling, the PUT the new one. The contact leaves the revoked
    // list before it enters "rcs".
    variant.doPresenceListEntryCreated(path({"acc", "RCS", "sip:v@x"}), listEntry("sip:v@x", "Vera"));
    // An empty display name removes the element, so this becomes a DELETE of display-name rather
    // than a PUT of an empty one.
    variant.doPresenceListEntryChanged(path({"acc", "rcs", "sip:u@x"}), listEntry("sip:u@x", ""));
    EXPECT_EQ(listRequests(),
              (std::vector<std::string>{
                  "DELETE " + entrySelector("rcs_revokedcontacts", "sip:V@x"),
                  "PUT " + entrySelector("rcs", "sip:v@x") + " application/xcap-el+xml <entry uri=\"sip:v@x\"" +
                      declarations + "><display-name>Vera</display-name></entry>",
                  "DELETE " + entrySelector("rcs", "sip:u@x") + "/display-name%5b1%5d",
              }));
}

// Deleting a contact moves its uri to the revoked list with a time stamp. If the uri is there
// already, only the removal from "rcs" remains to be done.
TEST_F(RlRcs, ADeletedContactIsRevokedOnce)
{
    withServerLists();
    variant.doPresenceListEntryDeleted(path({"acc", "rcs", "sip:u@x"}));
    const std::vector<std::string> sent = listRequests();
    ASSERT_EQ(sent.size(), 2u);
    // Ends where the time stamp begins, since its value differs on each run.
    const std::string put = "PUT " + entrySelector("rcs_revokedcontacts", "sip:u@x") +
                            " application/xcap-el+xml <entry uri=\"sip:u@x\" xd:last-modified=\"";
    EXPECT_EQ(sent[0].substr(0, put.size()), put);
    // The entry is added to the revoked list before it leaves "rcs", so at no point between the
    // two requests is the contact in neither list.
    EXPECT_EQ(sent[1], "DELETE " + entrySelector("rcs", "sip:u@x"));
    EXPECT_TRUE(list("rcs").children.empty());
    const qor::xml::tree& revoked = list("rcs_revokedcontacts");
    ASSERT_EQ(revoked.children.size(), 1);
    // The display name is not carried over; the revoked entry has no children.
    EXPECT_TRUE(revoked.children[0].children.empty());
    const std::string stamp = text(revoked.children[0].attributes.get("xd:last-modified").value);
    // Python parses the stamp independently. The three printed values say that the offset is zero,
    // that the time lies within ten minutes of now, and that nothing finer than milliseconds is
    // given.
    const std::vector<std::vector<std::string>> read = qor::test::run_python_over(
        "import sys, datetime\n"
        "for line in open(sys.argv[1]):\n"
        "    t = datetime.datetime.fromisoformat(bytes.fromhex(line.strip()).decode())\n"
        "    now = datetime.datetime.now(datetime.timezone.utc)\n"
        "    print(t.utcoffset().total_seconds(), abs((now - t).total_seconds()) < 600, t.microsecond % 1000)\n",
        {stamp});
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], (std::vector<std::string>{"0.0", "True", "0"})) << stamp;
    // Pins the form with milliseconds and a final Z, as in 2024-01-02T03:04:05.678Z: 10 characters
    // of date, the T, 12 of time and the Z. An offset written as +00:00 would parse equally well
    // but be longer.
    EXPECT_EQ(stamp.size(), 24u) << stamp;

    list("rcs").children.add(element("entry", "uri", "sip:u@x"));
    variant.doPresenceListEntryDeleted(path({"acc", "rcs", "sip:u@x"}));
    // Requests add up within the test: two from the first deletion and one from this.
    EXPECT_EQ(listRequests().size(), 3u);
    EXPECT_EQ(listRequests()[2], "DELETE " + entrySelector("rcs", "sip:u@x"));
    EXPECT_EQ(list("rcs_revokedcontacts").children.size(), 1);
}

TEST_F(RlRcs, WatchersMoveBetweenTheLists)
{
    withServerLists();
    list("rcs_revokedcontacts").children.add(element("entry", "uri", "sip:r@x"));
    list("rcs_blockedcontacts").children.add(element("entry", "uri", "sip:u@x"));
    // Rita leaves the revoked list and is added to "rcs". Ulla is in "rcs" already, so allowing
    // her only takes her off the blocked list.
    watcher("sip:r@x", "Rita", Presence::Watcher::Allowed);
    watcher("sip:u@x", "Ulla", Presence::Watcher::Allowed);
    watcher("sip:b@x", "Ben", Presence::Watcher::Blocked);
    // The repeat finds Ben blocked already and sends nothing.
    watcher("sip:b@x", "Ben", Presence::Watcher::Blocked);
    // Rita is a contact by now, so blocking her moves her to the revoked list, whereas Ben, who
    // was not one, went to the blocked list.
    watcher("sip:r@x", "Rita", Presence::Watcher::Blocked);
    watcher("sip:p@x", "Pat", Presence::Watcher::Pending);
    // Neither Pending nor Revoked moves a watcher who is in none of the lists.
    watcher("sip:p@x", "Pat", Presence::Watcher::Revoked);
    // The fifth request carries a time stamp, so it is compared with itself here to keep the count
    // and order exact; its beginning is checked separately below.
    EXPECT_EQ(listRequests(),
              (std::vector<std::string>{
                  "DELETE " + entrySelector("rcs_revokedcontacts", "sip:r@x"),
                  "PUT " + entrySelector("rcs", "sip:r@x") + " application/xcap-el+xml <entry uri=\"sip:r@x\"" +
                      declarations + "><display-name>Rita</display-name></entry>",
                  "DELETE " + entrySelector("rcs_blockedcontacts", "sip:u@x"),
                  "PUT " + entrySelector("rcs_blockedcontacts", "sip:b@x") +
                      " application/xcap-el+xml "
                      "<entry uri=\"sip:b@x\"" +
                      declarations + "><display-name>Ben</display-name></entry>",
                  listRequests().size() > 4 ? listRequests()[4] : "",
                  "DELETE " + entrySelector("rcs", "sip:r@x"),
              }));
    EXPECT_EQ(listRequests()[4].substr(0, 4 + entrySelector("rcs_revokedcontacts", "sip:r@x").size()),
              "PUT " + entrySelector("rcs_revokedcontacts", "sip:r@x"));
    EXPECT_EQ(text(list("rcs").to_string(true)),
              "<list name=\"rcs\"><entry uri=\"sip:u@x\"><display-name>Ulla</display-name></entry></list>");
    EXPECT_EQ(list("rcs_blockedcontacts").children.size(), 1);
    EXPECT_EQ(list("rcs_revokedcontacts").children.size(), 1);
    // Blocking changes list membership only. The rules refer to the lists by anchor and need no
    // update.
    EXPECT_TRUE(ruleRequests().empty());
}

TEST_F(RlRcs, ThePresenceListsAreRcsUnderTheBuddyListService)
{
    const std::string rootTag = "<resource-lists" + declarations;
    withServerLists();
    qor::auto_ptr<qor::xml::tree> out;
    variant.makePresenceResourceLists(out);
    // Of the eight lists only "rcs" is passed on. The root's uri falls back to the address that
    // the default service document also uses.
    EXPECT_EQ(text(out->to_string(true)),
              rootTag + " uri=\"sip:rls@example.com\"><list name=\"rcs\"><entry uri=\"sip:u@x\"><display-name>Ulla"
                        "</display-name></entry></list></resource-lists>");

    // The first service refers to "rcs" and must be passed over. The second is chosen for the list
    // name oma_buddylist at the end of its address, although the host differs from this account's.
    const std::string services = "<rls-services><service uri=\"sip:other@rls\"><resource-list>" + anchor("rcs") +
                                 "</resource-list></service><service uri=\"sip:buddies@rls\"><resource-list>"
                                 "http://elsewhere/list%5B@name=%22oma_buddylist%22%5D</resource-list></service>"
                                 "</rls-services>";
    ASSERT_TRUE(storage->rlsServicesDocument().parse(of(services)));
    // Even with no lists left, an empty "rcs" is expected. The same pointer is passed again, so
    // the second result has to replace the first.
    storage->resourceListsDocument().children.clear();
    variant.makePresenceResourceLists(out);
    EXPECT_EQ(text(out->to_string(true)), rootTag + " uri=\"sip:buddies@rls\"><list name=\"rcs\"/></resource-lists>");
}

TEST_F(RlRcs, TheDefaultDocumentsGrantAndBlockTheLists)
{
    qor::auto_ptr<qor::xml::tree> services;
    variant.makeDefaultRlsServices(services);
    ASSERT_TRUE(services);
    EXPECT_EQ(text(services->to_string(true)),
              "<rls-services xmlns=\"urn:ietf:params:xml:ns:rls-services\"><service uri=\"sip:rls@example.com\">"
              "<resource-list>" +
                  anchor("oma_buddylist") +
                  "</resource-list><packages><package>presence</package>"
                  "</packages></service></rls-services>");

    qor::auto_ptr<qor::xml::tree> rules;
    variant.makeDefaultPresenceRules(rules);
    ASSERT_TRUE(rules);
    // Used by the rules for the user and for granted contacts. The anonymous rule lacks persons
    // and devices, and the confirm and block rules have no transformations at all.
    const std::string full = "<cp:transformations><pr:provide-services><pr:all-services/></pr:provide-services>"
                             "<pr:provide-persons><pr:all-persons/></pr:provide-persons><pr:provide-devices>"
                             "<pr:all-devices/></pr:provide-devices><pr:provide-all-attributes/></cp:transformations>";
    const auto actions = [](const char* handling) {
        return std::string("<cp:actions><pr:sub-handling>") + handling + "</pr:sub-handling></cp:actions>";
    };
    // The contact rules name the oma_ lists, not the rcs ones behind them. A contact moved to
    // rcs_revokedcontacts is thus covered by the block rule through oma_blockedcontacts.
    EXPECT_EQ(
        text(rules->to_string(true)),
        "<cp:ruleset xmlns:cp=\"urn:ietf:params:xml:ns:common-policy\" "
        "xmlns:pr=\"urn:ietf:params:xml:ns:pres-rules\" xmlns:ocp=\"urn:oma:xml:xdm:common-policy\">"
        "<cp:rule id=\"wp_prs_allow_own\"><cp:conditions><cp:identity><cp:one id=\"sip:alice@example.com\"/>"
        "</cp:identity></cp:conditions>" +
            actions("allow") + full +
            "</cp:rule>"
            "<cp:rule id=\"rcs_allow_services_anonymous\"><cp:conditions><ocp:anonymous-request/></cp:conditions>" +
            actions("allow") +
            "<cp:transformations><pr:provide-services><pr:all-services/></pr:provide-services>"
            "<pr:provide-all-attributes/></cp:transformations></cp:rule>"
            "<cp:rule id=\"wp_prs_unlisted\"><cp:conditions><ocp:other-identity/></cp:conditions>" +
            actions("confirm") +
            "</cp:rule><cp:rule id=\"wp_prs_grantedcontacts\"><cp:conditions>"
            "<ocp:external-list><ocp:entry anc=\"" +
            anchor("oma_grantedcontacts") + "\"/></ocp:external-list></cp:conditions>" + actions("allow") + full +
            "</cp:rule>"
            "<cp:rule id=\"wp_prs_blockedcontacts\"><cp:conditions><ocp:external-list><ocp:entry anc=\"" +
            anchor("oma_blockedcontacts") + "\"/></ocp:external-list></cp:conditions>" + actions("block") +
            "</cp:rule></cp:ruleset>");
}
} // namespace
