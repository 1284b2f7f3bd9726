/*
 * Merges pairs of local and server resource lists and checks the merged document, the XCAP
 * requests that go back to the server, and the log entries about renamed lists. The local document
 * must be in place before the server's text arrives, because that arrival starts the merge.
 * Results are compared as text, so spelling, child order and request order all count. Requests are
 * also resolved against the server document they were meant for, which catches an expected
 * selector that matches the output but names no real node. The encoding of single selector steps
 * is tested separately.
 */
#include "presence/ResourceLists_Storage.h"

#include "ResourceLists_TestXcap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace ResourceListsTest;
using ResourceLists::Storage;

const std::string rootTag = "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\">";
// An element sent on its own has to declare its namespaces, so expected PUT bodies carry both of
// these on their outermost element. The merged document keeps the root of the parsed local one,
// which is why rootTag has only the first.
const std::string declarations =
    " xmlns=\"urn:ietf:params:xml:ns:resource-lists\" xmlns:xd=\"urn:oma:xml:xdm:xcap-directory\"";

std::string document(const std::string& inner)
{
    return rootTag + inner + "</resource-lists>";
}

// GoogleTest builds a new fixture for each TEST_F, but the cases looped over inside one test share
// a single storage, so each case has to replace the documents of the one before it.
struct RlMerge : ::testing::Test, OfflineStorage
{
    RlMerge() : OfflineStorage(0, true, "") {}

    // Both arguments are inner text without the root element. The server text goes last because it
    // is merged into whatever the storage holds at that moment.
    void merge(const std::string& local, const std::string& server)
    {
        qor::xml::tree parsed;
        // A failed ASSERT returns from this helper only; the calling test goes on with its next
        // statement.
        ASSERT_TRUE(parsed.parse(of(document(local))));
        storage->resourceListsDocument() = std::move(parsed);
        fromServer(document(server));
    }

    // Every request names on the server the node the merge meant: an attribute PUT a list of the server's
    // document, an element PUT a child, of the element its body holds, of a node the server has.
    void expectAddressed(const std::string& server)
    {
        const std::vector<std::string> sent = listRequests();
        std::vector<std::pair<std::string, std::string>> cases;
        for (const std::string& request : sent) {
            // The content type separates the two kinds of PUT. With its surrounding spaces it
            // cannot match inside a selector, where a space is written as %20.
            const bool attribute = request.find(" application/xcap-att+xml ") != std::string::npos;
            const std::string selector = selectorOf(request);
            // An element may not exist on the server yet, so its last step is cut and the parent
            // is looked up instead: ".../list%5b@name=%22f%22%5d/entry%5b...%5d" becomes the path
            // of list "f". Searching for the last slash works because a slash inside a key is
            // written as %2F.
            cases.emplace_back(document(server), attribute ? selector : selector.substr(0, selector.rfind('/')));
            if (attribute)
                continue;
            qor::xml::tree body;
            // The body starts at the first "<" that follows a space. A "<" in a key cannot be
            // mistaken for it, since the selector holds it as %26lt%3B.
            ASSERT_TRUE(body.parse(of(request.substr(request.find(" <") + 1))));
            qor::string step;
            Storage::appendResourceListsStep(step, body);
            // The last step must be the one the body itself would get. A body with uri "sip:b@x"
            // under a selector for "sip:a@x" fails here even though the parent resolves.
            EXPECT_EQ(selector.substr(selector.rfind('/')), text(step)) << request;
        }
        // All selectors are resolved against the server document as it was before the merge, not
        // after the earlier requests. A path through a list's newly given name would therefore
        // find nothing, so cases that need one do not belong in this check.
        const std::vector<Addressed> found = addressed(cases);
        // The sizes must agree before the loop below uses one index for both vectors.
        ASSERT_EQ(found.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(sent[i]);
            EXPECT_EQ(found[i].count, 1);
            if (sent[i].find(" application/xcap-att+xml ") != std::string::npos) {
                EXPECT_TRUE(found[i].node.starts_with("list|") && found[i].node.ends_with("|@name")) << found[i].node;
            }
        }
    }
};

// Checks the three step builders on their own, without any merge. Each appends to the string it is
// given, so a whole selector is built by calling them in turn from the root down.
TEST_F(RlMerge, StepsEncodeTheirKeysAsAttributeValues)
{
    struct Case
    {
        const char* name;
        const char* attribute;
        const char* value;
        const char* step;
    };
    // Keys are escaped twice, first as XML and then as a URL: a double quote becomes &quot; and
    // then %26quot%3B. The predicate's own brackets are lower-case %5b and %5d, while a bracket
    // from the key becomes %5D, as in the uri with "]/x". A display-name is addressed by position
    // 1 whatever its attributes are, and elements without a key, such as resource-lists, get just
    // their name.
    const Case cases[] = {
        {"resource-lists", "name", "x", "/resource-lists"},
        {"list", "name", "Friends", "/list%5b@name=%22Friends%22%5d"},
        {"entry", "uri", "sip:a b@x", "/entry%5b@uri=%22sip:a%20b@x%22%5d"},
        {"entry", "uri", "sip:a\"]/x&y<z@x", "/entry%5b@uri=%22sip:a%26quot%3B%5D%2Fx%26amp%3By%26lt%3Bz@x%22%5d"},
        {"entry", "uri", "sip:o'b-(x)!~*_.@x", "/entry%5b@uri=%22sip:o'b-(x)!~*_.@x%22%5d"},
        {"external", "anchor", "http://h/p?q#f", "/external%5b@anchor=%22http:%2F%2Fh%2Fp%3Fq%23f%22%5d"},
        {"display-name", "lang", "en", "/display-name%5b1%5d"},
        {"other", "name", "x", "/other"},
    };
    for (const Case& c : cases) {
        qor::string selector;
        Storage::appendResourceListsStep(selector, element(c.name, c.attribute, c.value));
        EXPECT_EQ(text(selector), c.step) << c.value;
    }
    // In presence rules the key is the id of rule, one and except. The identity element gets a
    // bare step even though the test gives it an id as well.
    const std::pair<const char*, const char*> rules[] = {
        {"cp:rule", "/cp:rule%5b@id=%22a%26quot%3Bb%22%5d"},
        {"cp:one", "/cp:one%5b@id=%22a%26quot%3Bb%22%5d"},
        {"cp:except", "/cp:except%5b@id=%22a%26quot%3Bb%22%5d"},
        {"cp:identity", "/cp:identity"},
    };
    for (const auto& [name, step] : rules) {
        qor::string selector;
        Storage::appendPresenceRulesStep(selector, element(name, "id", "a\"b"));
        EXPECT_EQ(text(selector), step);
    }
    qor::string selector("/resource-lists");
    Storage::appendPositionalStep(selector, 12);
    EXPECT_EQ(text(selector), "/resource-lists/*%5b12%5d");
}

// Lists are matched by name and entries by uri, both ignoring case. A local "f" and a server "F"
// become one list that stays "f" locally, while requests for it use "F", the spelling that the
// server can resolve.
TEST_F(RlMerge, ListsAndEntriesOfBothSidesAreKeptAndTheServerGetsWhatItLacks)
{
    struct Case
    {
        const char* what;
        std::string local;
        // Kept without its root, because expectAddressed() wraps it again.
        std::string server;
        // Local children come first in their own order, followed by those taken from the server.
        // Joined display names put the local one first, so "Bob" and "Robert" give "Bob (Robert)".
        std::string merged;
        // Compared in order. In the clash case the renames of server lists come first, then list-4
        // before list-3, then the entry.
        std::vector<std::string> requests;
    };
    const std::string friendsThere = "/resource-lists/list%5b@name=%22Friends%22%5d";
    const std::string f = "/resource-lists/list%5b@name=%22f%22%5d";
    // Positions count the server's children as they arrived, dropped ones included. In the list
    // "s" the nameless list is the eighth child and is renamed through *[8], although only four
    // children survive the cleaning. The clash case numbers across both sides: the server's two
    // "sip:c@y" lists become list-1 and list-2, then the local "sip:b@y" and "sip:a@y" become
    // list-3 and list-4 in document order.
    const Case cases[] = {
        {"names compare ignoring case",
         "<list name=\"friends\"><entry uri=\"sip:carol@x\"/></list>",
         "<list name=\"Friends\"><entry uri=\"sip:bob@x\"/></list>",
         "<list name=\"friends\"><entry uri=\"sip:carol@x\"/><entry uri=\"sip:bob@x\"/></list>",
         {"PUT " + friendsThere +
          "/entry%5b@uri=%22sip:carol@x%22%5d application/xcap-el+xml <entry uri=\"sip:carol@x\"" + declarations +
          "></entry>"}},
        {"the server's spelling addresses its nodes",
         "<list name=\"f\"><entry uri=\"sip:bob@x\"><display-name>Bob</display-name></entry></list>",
         "<list name=\"F\"><entry uri=\"SIP:BOB@x\"/></list>",
         "<list name=\"f\"><entry uri=\"sip:bob@x\"><display-name>Bob</display-name></entry></list>",
         {"PUT /resource-lists/list%5b@name=%22F%22%5d/entry%5b@uri=%22SIP:BOB@x%22%5d/display-name%5b1%5d "
          "application/xcap-el+xml <display-name" +
          declarations + ">Bob</display-name>"}},
        {"differing display names are joined",
         "<list name=\"f\"><entry uri=\"sip:bob@x\"><display-name>Bob</display-name></entry></list>",
         "<list name=\"f\"><entry uri=\"sip:bob@x\"><display-name>Robert</display-name></entry></list>",
         "<list name=\"f\"><entry uri=\"sip:bob@x\"><display-name>Bob (Robert)</display-name></entry></list>",
         {"PUT " + f + "/entry%5b@uri=%22sip:bob@x%22%5d/display-name%5b1%5d application/xcap-el+xml <display-name" +
          declarations + ">Bob (Robert)</display-name>"}},
        {"a display name only the server has is taken silently",
         "<list name=\"f\"/>",
         "<list name=\"f\"><display-name>Family</display-name></list>",
         "<list name=\"f\"><display-name>Family</display-name></list>",
         {}},
        {"a nameless server list gets a fresh name there",
         "",
         "<list name=\"a\"/><list name=\"b\"/><list><entry uri=\"sip:c@x\"/></list>",
         "<list name=\"a\"/><list name=\"b\"/><list name=\"list-1\"><entry uri=\"sip:c@x\"/></list>",
         {"PUT /resource-lists/*%5b3%5d/@name application/xcap-att+xml \"list-1\""}},
        {"a server list named like a local entry is renamed on the server",
         "<list name=\"f\"><entry uri=\"sip:x@y\"/></list>",
         "<list name=\"f\"><list name=\"sip:x@y\"><entry uri=\"sip:z@y\"/></list></list>",
         "<list name=\"f\"><entry uri=\"sip:x@y\"/><list name=\"list-1\"><entry uri=\"sip:z@y\"/></list></list>",
         {"PUT " + f + "/*%5b1%5d/@name application/xcap-att+xml \"list-1\"",
          "PUT " + f + "/entry%5b@uri=%22sip:x@y%22%5d application/xcap-el+xml <entry uri=\"sip:x@y\"" + declarations +
              "></entry>"}},
        {"a local list named like a server entry is renamed here",
         "<list name=\"f\"><list name=\"sip:x@y\"><entry uri=\"sip:z@y\"/></list></list>",
         "<list name=\"f\"><entry uri=\"sip:x@y\"/></list>",
         "<list name=\"f\"><list name=\"list-1\"><entry uri=\"sip:z@y\"/></list></list>",
         {"PUT " + f + "/list%5b@name=%22list-1%22%5d application/xcap-el+xml <list name=\"list-1\"" + declarations +
          "><entry uri=\"sip:z@y\"></entry></list>"}},
        {"clashing lists are named first come first named",
         "<list name=\"f\"><list name=\"sip:b@y\"/><list name=\"sip:a@y\"/><entry uri=\"sip:c@y\"/></list>",
         "<list name=\"f\"><entry uri=\"sip:a@y\"/><entry uri=\"sip:b@y\"/><list name=\"sip:c@y\"/>"
         "<list name=\"sip:c@y\"/></list>",
         "<list name=\"f\"><list name=\"list-3\"/><list name=\"list-4\"/><entry uri=\"sip:c@y\"/>"
         "<list name=\"list-1\"/><list name=\"list-2\"/></list>",
         {"PUT " + f + "/*%5b3%5d/@name application/xcap-att+xml \"list-1\"",
          "PUT " + f + "/*%5b4%5d/@name application/xcap-att+xml \"list-2\"",
          "PUT " + f + "/list%5b@name=%22list-4%22%5d application/xcap-el+xml <list name=\"list-4\"" + declarations +
              "></list>",
          "PUT " + f + "/list%5b@name=%22list-3%22%5d application/xcap-el+xml <list name=\"list-3\"" + declarations +
              "></list>",
          "PUT " + f + "/entry%5b@uri=%22sip:c@y%22%5d application/xcap-el+xml <entry uri=\"sip:c@y\"" + declarations +
              "></entry>"}},
        {"a space in a uri is encoded inside the predicate",
         "<list name=\"f\"><entry uri=\"sip:a b@x\"/></list>",
         "<list name=\"f\"/>",
         "<list name=\"f\"><entry uri=\"sip:a b@x\"/></list>",
         {"PUT " + f + "/entry%5b@uri=%22sip:a%20b@x%22%5d application/xcap-el+xml <entry uri=\"sip:a b@x\"" +
          declarations + "></entry>"}},
        {"quotes and ampersands are written as references",
         "<list name=\"f\"><entry uri=\"sip:a&quot;]b&amp;c@x\"/></list>",
         "<list name=\"f\"/>",
         "<list name=\"f\"><entry uri=\"sip:a&quot;]b&amp;c@x\"/></list>",
         {"PUT " + f +
          "/entry%5b@uri=%22sip:a%26quot%3B%5Db%26amp%3Bc@x%22%5d application/xcap-el+xml "
          "<entry uri=\"sip:a&quot;]b&amp;c@x\"" +
          declarations + "></entry>"}},
        {"a server list is cleaned before it is taken",
         "",
         "<list name=\"s\"><display-name>S</display-name><entry/><display-name>again</display-name><foo/>"
         "<entry uri=\"sip:k@x\"/><external/><external anchor=\"http://a\"/><list><entry uri=\"\"/></list></list>",
         "<list name=\"s\"><display-name>S</display-name><entry uri=\"sip:k@x\"/><external anchor=\"http://a\"/>"
         "<list name=\"list-1\"/></list>",
         {"PUT /resource-lists/list%5b@name=%22s%22%5d/*%5b8%5d/@name application/xcap-att+xml \"list-1\""}},
        {"equal documents send nothing",
         "<list name=\"f\"><display-name>F</display-name><entry uri=\"sip:a@x\"><display-name>A</display-name>"
         "</entry><external anchor=\"http://a\"/><list name=\"g\"/></list>",
         "<list name=\"f\"><display-name>F</display-name><entry uri=\"sip:a@x\"><display-name>A</display-name>"
         "</entry><external anchor=\"http://a\"/><list name=\"g\"/></list>",
         "<list name=\"f\"><display-name>F</display-name><entry uri=\"sip:a@x\"><display-name>A</display-name>"
         "</entry><external anchor=\"http://a\"/><list name=\"g\"/></list>",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        merge(c.local, c.server);
        EXPECT_EQ(lists(), document(c.merged));
        EXPECT_EQ(listRequests(), c.requests);
        // Must run before the second fromServer() below, while the recorded requests still belong
        // to this case.
        expectAddressed(c.server);
        // The merged lists are what the server holds once it took the requests: a second merge sends nothing.
        const std::string merged = lists();
        // The text from lists() already has its root, so it goes in without document(). Names such
        // as list-1 must survive this round unchanged; a merge that renamed them again would send
        // requests every time.
        fromServer(merged);
        EXPECT_EQ(lists(), merged);
        EXPECT_TRUE(listRequests().empty());
    }
}

TEST_F(RlMerge, EachFixIsLogged)
{
    // Three repairs in one merge: the local list inside "f" clashes with an entry's uri, the
    // second server list has no name, and neither has the list inside it. The first two both
    // become list-1, which is no conflict because they have different parents.
    merge("<list name=\"f\"><list name=\"sip:x@y\"/></list>",
          "<list name=\"f\"><entry uri=\"sip:x@y\"/></list><list><list/></list>");
    // Returns the first match only. With no match it yields an empty entry and lets the test run
    // on.
    const auto entry = [&](const char* operation, const char* message) {
        for (const qor_test::logged_entry& e : storageEntries(recorder))
            if (e.message == std::string("ResourceLists::Storage::") + operation + "\n" + message)
                return e;
        return qor_test::logged_entry{};
    };
    const qor_test::logged_entry fixed =
        entry("mergeInListFromXcapStorage", "Fixing nameless or incompatible list entry in XCAP storage.");
    // Log attributes show selectors in readable form, with plain brackets and quotes, unlike the
    // encoded ones in requests.
    EXPECT_EQ(fixed.attribute("Node Selector"), "/resource-lists/*[2]/@name");
    EXPECT_EQ(fixed.attribute("New List Name"), "list-1");
    const qor_test::logged_entry local = entry("mergeInListFromXcapStorage", "Fixing incompatible local list.");
    EXPECT_EQ(local.attribute("Current List Name"), "sip:x@y");
    EXPECT_EQ(local.attribute("New List Name"), "list-1");
    const qor_test::logged_entry nested =
        entry("sanitizeListFromXcapStorage", "Fixing nameless list entry in XCAP storage.");
    // The outer list already appears under its new name while the inner one is still addressed by
    // position, so the parent has to be renamed before its children are cleaned.
    EXPECT_EQ(nested.attribute("Node Selector"), "/resource-lists/list[@name=\"list-1\"]/*[1]/@name");
    EXPECT_EQ(entry("copyInEntryFromXcapStorage", "Copying entry to local storage (after sanitization).")
                  .attribute("Node Selector"),
              "/resource-lists/list[@name=\"list-1\"]");
    // The local list is sent under the name it was just given, not under "sip:x@y", which the
    // server already uses for an entry.
    EXPECT_EQ(entry("mergeInListFromXcapStorage", "Copying entry to XCAP storage.").attribute("Node Selector"),
              "/resource-lists/list[@name=\"f\"]/list[@name=\"list-1\"]");
}
} // namespace
