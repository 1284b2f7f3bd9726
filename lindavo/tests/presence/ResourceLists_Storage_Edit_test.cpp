/*
 * Edits the resource lists and presence rules held by a Storage and compares the XCAP requests
 * that result, read back as strings of method, selector, content type and body. Documents come in
 * through fromServer() and rulesFromServer(), after which nodes are located or built and passed to
 * the edit calls. A selector is a percent-encoded path naming one node, and most checks come down
 * to its exact text. List edits made before the first server document are dropped, so that
 * document has to come first.
 */
#include "presence/ResourceLists_Storage.h"

#include "Presence_TestModel.h"
#include "ResourceLists_TestXcap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace ResourceListsTest;
using ResourceLists::Storage;

// The entry stands before the external here, but after the merge the external comes first, because
// children are taken in by key and "http:" sorts before "sip:".
const char* const serverLists = "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\">"
                                "<list name=\"Buddies\"><entry uri=\"sip:bob@example.com\"/>"
                                "<external anchor=\"http://x/y\"/></list>"
                                "</resource-lists>";

// The first component is the account, which stands for the root of the document when findNode()
// walks the path.
Presence::ListEntry::Path pathOf(const std::vector<const char*>& components)
{
    Presence::ListEntry::Path out;
    for (const char* component : components)
        out.components.push_back(qor::string(component));
    return out;
}

struct RlEdit : ::testing::Test, OfflineStorage
{
    // The buddy list has the name used in serverLists, so merging those lists leaves nothing to
    // add and sends nothing.
    RlEdit() : OfflineStorage(0, true, "Buddies") {}

    // Decoded, this is /resource-lists/list[@name="Buddies"]: %5b and %5d are the brackets and %22
    // is the quote.
    const std::string listSelector = "/resource-lists/list%5b@name=%22Buddies%22%5d";
};

TEST_F(RlEdit, FindNodeWalksThePathIgnoringCaseAndKeepsTheStoredNames)
{
    fromServer(serverLists);
    struct Case
    {
        std::vector<const char*> components;
        // The number of leading components to walk. With 1, even a path of three components stops
        // at the root.
        int32_t depth;
        // Null marks a case in which nothing may be found.
        const char* element;
        int32_t index;
        // Carries the names as stored, not as asked for: BUDDIES gives Buddies. A slash inside a
        // key becomes %2F, as otherwise it would start a new step.
        std::string selector;
    };
    const Case cases[] = {
        {{"acc"}, 1, "resource-lists", 0, "/resource-lists"},
        {{"acc", "buddies", "sip:bob@example.com"}, 1, "resource-lists", 0, "/resource-lists"},
        {{"acc", "buddies"}, 2, "list", 0, listSelector},
        // Copied in from the server in the order of their keys.
        {{"acc", "BUDDIES", "SIP:Bob@Example.com"},
         3,
         "entry",
         1,
         listSelector + "/entry%5b@uri=%22sip:bob@example.com%22%5d"},
        {{"acc", "buddies", "http://x/y"},
         3,
         "external",
         0,
         listSelector + "/external%5b@anchor=%22http:%2F%2Fx%2Fy%22%5d"},
        {{"acc", "friends"}, 2, nullptr, 0, ""},
        {{"acc", "buddies", "sip:bob@example.com", "deeper"}, 4, nullptr, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector + " depth " + std::to_string(c.depth));
        const Storage::NodeLocation found = storage->findNode(pathOf(c.components), c.depth);
        if (!c.element) {
            // A miss gives an entirely empty location. That holds even for the path of depth 4,
            // where the list and the entry on the way do exist.
            EXPECT_EQ(found.node, nullptr);
            EXPECT_EQ(found.parent, nullptr);
            EXPECT_EQ(found.index, 0);
            EXPECT_TRUE(found.selector.empty());
            continue;
        }
        ASSERT_NE(found.node, nullptr);
        EXPECT_EQ(text(found.node->name), c.element);
        EXPECT_EQ(found.parent == nullptr, c.depth == 1);
        EXPECT_EQ(found.index, c.index);
        EXPECT_EQ(text(found.selector), c.selector);
    }
}

TEST_F(RlEdit, ListNameFromReferenceTakesTheLastListStep)
{
    // Quotes may be plain or percent-encoded, and the name is decoded twice: a%20b%26quot%3Bc
    // becomes a b&quot;c and then a b"c. A name that is empty, unquoted or not closed gives an
    // empty result.
    const std::pair<const char*, const char*> cases[] = {
        {"http://x/resource-lists/users/sip:a/index/~~/resource-lists/list%5B@name=%22buddies%22%5D", "buddies"},
        {"/~~/resource-lists/list[@name=\"outer\"]/list[@name=\"inner\"]", "inner"},
        {"/~~/resource-lists/list%5B@name=%22a%20b%26quot%3Bc%22%5D", "a b\"c"},
        {"/~~/resource-lists/list%5B@name=%22%22%5D", ""},
        {"/~~/resource-lists/list[@name=buddies]", ""},
        {"/~~/resource-lists/list[@name=\"open", ""},
        {"no list step at all", ""},
    };
    for (const auto& [reference, name] : cases)
        EXPECT_EQ(text(Storage::listNameFromReference(reference)), name) << reference;
}

TEST_F(RlEdit, ResourceListsEditsWaitForTheFirstMergeAndCarryTheNamespaces)
{
    const qor::xml::tree entry = element("entry", "uri", "sip:carol@example.com");
    const qor::string selector = qtext(listSelector + "/entry%5b@uri=%22sip:carol@example.com%22%5d");
    storage->putResourceListsElement(selector, entry);
    storage->putResourceListsAttribute(selector, "x");
    storage->deleteResourceListsNode(selector);
    EXPECT_TRUE(listRequests().empty());

    fromServer(serverLists);
    // The three early edits were dropped, not queued: the merge does not send them afterwards.
    ASSERT_TRUE(listRequests().empty());
    storage->putResourceListsElement(selector, entry);
    storage->deleteResourceListsNode(selector);
    // The element sent gets the namespace declarations, since it travels without the root that
    // declares them. A deletion has only its selector.
    EXPECT_EQ(listRequests(),
              (std::vector<std::string>{"PUT " + text(selector) +
                                            " application/xcap-el+xml <entry uri=\"sip:carol@example.com\" "
                                            "xmlns=\"urn:ietf:params:xml:ns:resource-lists\" "
                                            "xmlns:xd=\"urn:oma:xml:xdm:xcap-directory\"></entry>",
                                        "DELETE " + text(selector)}));
}

TEST_F(RlEdit, PresenceRulesEditsAddAndRemoveWithTheirSelectors)
{
    rulesFromServer("<cp:ruleset xmlns:cp=\"urn:ietf:params:xml:ns:common-policy\">"
                    "<cp:rule id=\"r\"><cp:conditions><cp:identity>"
                    "<cp:one id=\"sip:a@x\"/><cp:one id=\"sip:b@x\"/><cp:one id=\"sip:c@x\"/>"
                    "</cp:identity></cp:conditions></cp:rule></cp:ruleset>");
    // Goes down from the ruleset through the rule and its conditions to the identity.
    qor::xml::tree& identity = storage->presenceRulesDocument().children[0].children[0].children[0];
    const std::string identitySelector = "/cp:ruleset/cp:rule%5b@id=%22r%22%5d/cp:conditions/cp:identity";
    // Selectors into the rules use the prefix cp, and this query part binds it to its namespace.
    const std::string query = " ?xmlns(cp=urn:ietf:params:xml:ns:common-policy)";

    Storage::NodeLocations added;
    // The new child goes below the node given here, so adding works with a null parent and index
    // 0.
    added.push_back(Storage::NodeLocation{&identity, nullptr, 0, qtext(identitySelector)});
    storage->addWatcherToRules(added, "sip:d@x");
    ASSERT_EQ(identity.children.size(), 4);

    Storage::NodeLocations marks;
    // The positions are taken before anything is removed, so removal has to run from the last to
    // the first. With a, b, c, d, taking out a first would move c to index 1, and index 2 would
    // then hit d.
    for (int32_t i : {0, 2})
        marks.push_back(Storage::NodeLocation{&identity.children[i], &identity, i,
                                              qtext(identitySelector + "/cp:one%5b@id=%22" +
                                                    text(identity.children[i].attributes.get("id").value) + "%22%5d")});
    storage->removePresenceRulesNodes(marks);
    EXPECT_EQ(ruleRequests(),
              (std::vector<std::string>{"PUT " + identitySelector +
                                            "/cp:one%5b@id=%22sip:d@x%22%5d application/xcap-el+xml "
                                            "<cp:one id=\"sip:d@x\" xmlns:cp=\"urn:ietf:params:xml:ns:common-policy\" "
                                            "xmlns:pr=\"urn:ietf:params:xml:ns:pres-rules\" "
                                            "xmlns:ocp=\"urn:oma:xml:xdm:common-policy\"></cp:one>" +
                                            query,
                                        "DELETE " + identitySelector + "/cp:one%5b@id=%22sip:c@x%22%5d" + query,
                                        "DELETE " + identitySelector + "/cp:one%5b@id=%22sip:a@x%22%5d" + query}));
    ASSERT_EQ(identity.children.size(), 2);
    EXPECT_EQ(text(identity.children[0].attributes.get("id").value), "sip:b@x");
    EXPECT_EQ(text(identity.children[1].attributes.get("id").value), "sip:d@x");
}

TEST_F(RlEdit, AKeyWithAControlCharacterIsNotSent)
{
    fromServer(serverLists);
    // Each hex escape ends at the "@", which is not a hex digit.
    for (const char* uri : {"sip:a\x01@x", "sip:a\x7f@x", "sip:a\n@x"}) {
        const qor::xml::tree entry = element("entry", "uri", uri);
        qor::string selector = qtext(listSelector);
        Storage::appendResourceListsStep(selector, entry);
        storage->putResourceListsElement(selector, entry);
        storage->deleteResourceListsNode(selector);
    }
    EXPECT_TRUE(listRequests().empty());
    // Three addresses with one put and one delete each make six refusals.
    EXPECT_EQ(logged(recorder, "sendable", "Change not sent to XCAP storage."), 6);
    // An encoded percent sign is no control character.
    const qor::xml::tree entry = element("entry", "uri", "sip:%01@x");
    qor::string selector = qtext(listSelector);
    Storage::appendResourceListsStep(selector, entry);
    storage->deleteResourceListsNode(selector);
    // The key holds the three characters %01. Its percent sign is encoded as %25, so the selector
    // carries %2501 and the deletion goes out.
    EXPECT_EQ(listRequests().size(), 1u);
}
} // namespace
