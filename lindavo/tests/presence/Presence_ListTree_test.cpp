/*
 * Checks how the presence model merges resource-lists documents into its stored tree and which
 * notifications a merge sends. Small string builders make the XML, the fixture feeds it in as the
 * document of account acc, and take() then hands over the events since the last call for
 * comparison in exact order. Within a test the model keeps its tree, so an expected event list
 * holds just for the tree that the documents before it left. Setting a null document removes the
 * account.
 */
#include "Presence_TestModel.h"

#include "presence/Presence.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using PresenceTest::Events;
using PresenceTest::path;
using PresenceTest::sample;
using PresenceTest::text;

// Declares the rl prefix that entry() and list() use, so their output has to stand inside this
// root. Arguments are pasted in unescaped, here and in the other builders.
std::string lists(const std::string& content)
{
    return "<rl:resource-lists xmlns:rl='urn:ietf:params:xml:ns:resource-lists'>" + content + "</rl:resource-lists>";
}

std::string entry(const std::string& uri, const std::string& displayName = "")
{
    // An empty displayName yields an entry with no display-name element, not one with an empty
    // element.
    return displayName.empty()
               ? "<rl:entry uri='" + uri + "'/>"
               : "<rl:entry uri='" + uri + "'><rl:display-name>" + displayName + "</rl:display-name></rl:entry>";
}

// A uri makes this a served list, subscribed as a whole; without one its entries are subscribed
// one by one.
std::string list(const std::string& name, const std::string& content, const std::string& uri = "")
{
    return "<rl:list name='" + name + "'" + (uri.empty() ? "" : " uri='" + uri + "'") + ">" + content + "</rl:list>";
}

class PresenceListTree : public PresenceTest::Model
{
protected:
    void setLists(const std::string& body) { setBody("acc", "application/resource-lists+xml", body); }

    // Folds a failed lookup into the text "missing", so one comparison covers both whether the
    // path resolves and what name it has. An element without a stored display name answers with
    // its identifier.
    std::string displayName(std::initializer_list<const char*> components)
    {
        Presence::ListEntry found;
        return presence->getListEntry(path(components), found) ? text(found.displayName) : "missing";
    }
};

// Siblings are created in descending order ignoring case: Work comes before friends because w
// sorts after f, though a capital W has the smaller character code. In the same way bob comes
// before alice. The needed event of an entry follows its creation.
TEST_F(PresenceListTree, FirstDocumentCreatesEveryElementParentsFirstInDescendingOrder)
{
    // Bob's document is there before a list names him, so creating his entry also reports the
    // entity event, between created and needed. Alice and carol have no document and get none.
    presence->setPresentity(qor::string("acc"), qor::auto_ptr<qor::pidf::presence>([] {
                                auto* waiting = new qor::pidf::presence;
                                waiting->entity = "sip:bob@x";
                                return waiting;
                            }()));
    const std::string document = lists(list("friends", entry("sip:bob@x") + entry("sip:alice@x", "Alice")) +
                                       list("Work", entry("sip:carol@x")) + "<rl:external anchor='http://x/y'/>");
    setLists(document);
    // The parentheses around Events keep the preprocessor from splitting the macro argument at the
    // commas inside the braces.
    EXPECT_EQ(take(), (Events{"created: /acc", "created: /acc/Work", "created: /acc/Work/sip:carol@x",
                              "needed: acc sip:carol@x", "created: /acc/friends", "created: /acc/friends/sip:bob@x",
                              "entity: sip:bob@x", "needed: acc sip:bob@x", "created: /acc/friends/sip:alice@x",
                              "needed: acc sip:alice@x"}));
    setLists(document);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(displayName({"acc", "friends", "sip:alice@x"}), "Alice");
    // Lookup ignores case, and bob, who has no display name, shows the identifier as stored and
    // not as asked for.
    EXPECT_EQ(displayName({"ACC", "FRIENDS", "SIP:BOB@X"}), "sip:bob@x");
    // The external element is not stored, neither under the tail of its anchor nor under the whole
    // of it.
    EXPECT_EQ(displayName({"acc", "y"}), "missing");
    EXPECT_EQ(displayName({"acc", "http://x/y"}), "missing");
    Presence::ListEntry top;
    ASSERT_TRUE(presence->getListEntry(path({"acc"}), top));
    EXPECT_EQ(top.type, Presence::ListEntry::List);
    EXPECT_FALSE(presence->getListEntry(path({}), top));
}

TEST_F(PresenceListTree, ChangesNotifyExactlyWhatChanged)
{
    setLists(lists(list("friends", entry("sip:bob@x") + entry("sip:alice@x")) + list("work", entry("sip:carol@x"))));
    take();
    struct Step
    {
        std::string document;
        Events expected;
    };
    // Each step is a difference to the tree the step above left, so reordering or dropping one
    // changes what later ones must expect. The entry work, for instance, is a plain creation
    // because the list of that name went a step earlier; the next step swaps this entry for a
    // list, and there deletion and creation come together.
    const Step steps[] = {
        // A new display name.
        {lists(list("friends", entry("sip:bob@x", "Bob") + entry("sip:alice@x")) + list("work", entry("sip:carol@x"))),
         {"changing: /acc/friends/sip:bob@x", "changed: /acc/friends/sip:bob@x"}},
        // A new uri: the old entry goes, a new one comes.
        {lists(list("friends", entry("sip:bob@x", "Bob") + entry("sip:alicia@x")) + list("work", entry("sip:carol@x"))),
         {"not-needed: acc sip:alice@x", "deleted: /acc/friends/sip:alice@x", "created: /acc/friends/sip:alicia@x",
          "needed: acc sip:alicia@x"}},
        // A removed list: one deletion for the list.
        {lists(list("friends", entry("sip:bob@x", "Bob") + entry("sip:alicia@x"))),
         {"not-needed: acc sip:carol@x", "deleted: /acc/work"}},
        // A list turned entry under the same identifier is deleted and made again.
        {lists(list("friends", entry("sip:bob@x", "Bob") + entry("sip:alicia@x")) + entry("work")),
         {"created: /acc/work", "needed: acc work"}},
        {lists(list("friends", entry("sip:bob@x", "Bob") + entry("sip:alicia@x")) + list("work", "")),
         {"not-needed: acc work", "deleted: /acc/work", "created: /acc/work"}},
        // Identifiers differing in case match; the stored case stays in the paths.
        {lists(list("FRIENDS", entry("SIP:BOB@X", "Bob") + entry("sip:alicia@x")) + list("work", "")),
         {"changing: /acc/friends", "changed: /acc/friends"}},
        // Of duplicate identifiers only the first merges.
        {lists(list("FRIENDS", entry("sip:bob@x", "Bob") + entry("sip:alicia@x") + entry("SIP:ALICIA@X", "Twin")) +
               list("work", "") + entry("WORK")),
         {}},
        // A display name equal to the identifier takes the stored one away.
        {lists(list("FRIENDS", entry("sip:bob@x", "sip:bob@x") + entry("sip:alicia@x")) + list("work", "")),
         {"changing: /acc/friends/sip:bob@x", "changed: /acc/friends/sip:bob@x"}},
    };
    for (const Step& step : steps) {
        setLists(step.document);
        EXPECT_EQ(take(), step.expected) << step.document;
    }
    // The display name follows the latest spelling in the document, while the stored name
    // attribute keeps the first one.
    EXPECT_EQ(displayName({"acc", "friends"}), "FRIENDS");
    EXPECT_EQ(displayName({"acc", "friends", "sip:alicia@x"}), "sip:alicia@x");
    // friends lies at index 0 because work, created before it, was deleted by a later step and
    // created again behind it.
    const qor::xml::tree& account = presence->lists().children[0];
    EXPECT_EQ(text(qor::string(account.children[0].attributes.get("name").value)), "friends");
    EXPECT_EQ(displayName({"acc", "friends", "sip:bob@x"}), "sip:bob@x");
    // The name falls back to the uri because the display-name child is gone, not because it holds
    // the same text.
    EXPECT_TRUE(account.children[0].children.find_with_attribute("entry", "uri", "sip:bob@x")->children.empty());
}

TEST_F(PresenceListTree, SubscriptionsFollowTheDirectlyListedUris)
{
    struct Step
    {
        std::string document;
        Events expected;
    };
    // With bob in both a and b, dropping b reports the deletion alone; emptying a then gives him
    // up, as no direct listing is left. For the served list the needed uri is sip:rls@x, and dave
    // gets no event of his own.
    const Step steps[] = {
        {lists(list("a", entry("sip:bob@x"))),
         {"created: /acc", "created: /acc/a", "created: /acc/a/sip:bob@x", "needed: acc sip:bob@x"}},
        // The same URI in a second list is needed again.
        {lists(list("b", entry("sip:bob@x")) + list("a", entry("sip:bob@x"))),
         {"created: /acc/b", "created: /acc/b/sip:bob@x", "needed: acc sip:bob@x"}},
        {lists(list("a", entry("sip:bob@x"))), {"deleted: /acc/b"}},
        {lists(list("a", "")), {"not-needed: acc sip:bob@x", "deleted: /acc/a/sip:bob@x"}},
        // Entries of a served list are subscribed through the list, and never given up one by one.
        {lists(list("a", "") + list("served", entry("sip:dave@x"), "sip:rls@x")),
         {"created: /acc/served", "created: /acc/served/sip:dave@x", "needed: acc sip:rls@x"}},
        {lists(list("a", "")), {"deleted: /acc/served"}},
    };
    for (const Step& step : steps) {
        setLists(step.document);
        EXPECT_EQ(take(), step.expected) << step.document;
    }
    EXPECT_TRUE(presence->entries().empty());
}

TEST_F(PresenceListTree, RemovingAnAccountGivesUpItsDirectSubscriptionsThenDeletesItOnce)
{
    setLists(
        lists(list("a", entry("sip:bob@x") + entry("sip:carol@x")) + list("served", entry("sip:dave@x"), "sip:rls@x")));
    setBody("other", "application/resource-lists+xml", lists(entry("sip:bob@x")));
    take();
    // Giving up is decided per account: bob is reported for acc though other still lists him.
    // Dave, listed through the served list, is not reported, and the single deletion of /acc
    // stands for everything below it.
    presence->setLists(qor::string("acc"), nullptr);
    // Stored children lie in the order they were created: descending identifiers.
    EXPECT_EQ(take(), (Events{"not-needed: acc sip:carol@x", "not-needed: acc sip:bob@x", "deleted: /acc"}));
    presence->setLists(qor::string("acc"), nullptr);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(presence->subscriptionUri(path({"other", "sip:bob@x"})), qor::string("sip:bob@x"));
    // Carol and dave lose their records with acc, while bob's stays with one path, the one in
    // other. The ASSERT stops the test before begin() of an empty map is dereferenced.
    ASSERT_EQ(presence->entries().size(), 1);
    EXPECT_EQ(presence->entries().begin()->value->paths.size(), 1);
}

TEST_F(PresenceListTree, DocumentsWithAnotherRootAreDropped)
{
    setLists(lists(entry("sip:bob@x")));
    take();
    // The first document has the right local name in a foreign namespace, the second the right
    // namespace with another root name. Were either merged, bob would be deleted as absent from
    // it.
    setLists("<x:resource-lists xmlns:x='urn:example:other'><x:entry uri='sip:carol@x'/></x:resource-lists>");
    setLists("<list xmlns='urn:ietf:params:xml:ns:resource-lists' name='x'/>");
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(displayName({"acc", "sip:bob@x"}), "sip:bob@x");
}

// Nests depth lists named l0, l1 and so on around one entry, with a default namespace in place of
// the rl prefix. The closing tags are all alike, so one loop can collect both halves.
std::string nestedLists(int depth)
{
    std::string open;
    std::string close;
    for (int level = 0; level < depth; ++level) {
        open += "<list name='l" + std::to_string(level) + "'>";
        close += "</list>";
    }
    return "<resource-lists xmlns='urn:ietf:params:xml:ns:resource-lists'>" + open + "<entry uri='sip:deep@x'/>" +
           close + "</resource-lists>";
}

TEST_F(PresenceListTree, DeepTreesMergeAndDeleteAndTooDeepOnesAreRefused)
{
    setLists(nestedLists(200));
    const Events created = take();
    // 1 account, 200 lists, 1 entry and 1 needed event make 203. The ASSERT also guards back(),
    // which is undefined on an empty container.
    ASSERT_EQ(created.size(), 203u);
    EXPECT_EQ(created.back(), "needed: acc sip:deep@x");
    setLists(nestedLists(200));
    EXPECT_TRUE(take().empty());

    // The limit lies between 200 and 300 levels. A refused document leaves the stored tree as it
    // was: the removal below still gives up sip:deep@x.
    setLists(nestedLists(300));
    EXPECT_TRUE(take().empty());

    presence->setLists(qor::string("acc"), nullptr);
    EXPECT_EQ(take(), (Events{"not-needed: acc sip:deep@x", "deleted: /acc"}));
}

TEST_F(PresenceListTree, StandardResourceListsReadToTheExpectedTree)
{
    setLists(sample("rfc4826-resource-lists.xml"));
    EXPECT_EQ(take(),
              (Events{"created: /acc", "created: /acc/friends", "created: /acc/friends/sip:bill@example.com",
                      "needed: acc sip:bill@example.com", "created: /acc/friends/close-friends",
                      "created: /acc/friends/close-friends/sip:nancy@example.com", "needed: acc sip:nancy@example.com",
                      "created: /acc/friends/close-friends/sip:joe@example.com", "needed: acc sip:joe@example.com"}));
    EXPECT_EQ(displayName({"acc", "friends", "sip:bill@example.com"}), "Bill Doe");
    EXPECT_EQ(displayName({"acc", "friends", "close-friends"}), "Close Friends");
    EXPECT_EQ(displayName({"acc", "friends", "close-friends", "sip:joe@example.com"}), "Joe Smith");
    // Neither the entry reference nor the external list is taken over.
    const qor::xml::tree& friends = presence->lists().children[0].children[0];
    // Bill's entry and close-friends make two; close-friends holds its display-name and two
    // entries, three in all.
    EXPECT_EQ(friends.children.size(), 2);
    EXPECT_EQ(friends.children[1].children.size(), 3);
    EXPECT_EQ(text(qor::string(friends.children[1].children[0].name)), "display-name");
}
} // namespace
