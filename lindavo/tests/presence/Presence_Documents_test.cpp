/*
 * Feeds notification bodies of several content types to a Presence model and checks what it keeps.
 * setBody hands over an account, a type and a body; afterwards the tests look at the events
 * returned by take, at the stored presence documents and at the state of watchers. Small builders
 * assemble the XML and multipart texts, so a case can vary one attribute or header at a time. The
 * last two tests call the static helpers for lists, services and display names directly on XML
 * trees.
 */
#include "Presence_TestModel.h"

#include "presence/Presence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using PresenceTest::Events;
using PresenceTest::sample;
using PresenceTest::text;
using Watcher = Presence::Watcher;
using tree = qor::xml::tree;

const char* const listWithBob = "<resource-lists xmlns='urn:ietf:params:xml:ns:resource-lists'>"
                                "<list name='friends'><entry uri='sip:bob@example.com'/></list></resource-lists>";

// The values are pasted in without escaping, so callers must pass text that is valid inside XML.
std::string pidf(const std::string& entity, const std::string& basic)
{
    return "<presence xmlns='urn:ietf:params:xml:ns:pidf' entity='" + entity + "'><tuple id='t'><status><basic>" +
           basic + "</basic></status></tuple></presence>";
}

// Gives one part for the boundary b1. The closing --b1-- is left to the caller, which lets several
// parts be joined in any order.
std::string part(const std::string& type, const std::string& body)
{
    return "--b1\r\nContent-Type: " + type + "\r\n\r\n" + body + "\r\n";
}

// Version and state are plain strings so that tests can pass values that are no valid number or
// state.
std::string watcherInfo(const std::string& version, const std::string& state, const std::string& watchers)
{
    return "<watcherinfo xmlns='urn:ietf:params:xml:ns:watcherinfo' version='" + version + "' state='" + state +
           "'><watcher-list resource='sip:me@example.com' package='presence'>" + watchers +
           "</watcher-list></watcherinfo>";
}

std::string watcher(const std::string& id, const std::string& status, const std::string& uri,
                    const std::string& displayName = "")
{
    // An empty display name leaves the attribute out altogether instead of writing an empty one.
    return "<watcher id='" + id + "' status='" + status + "' event='subscribe'" +
           (displayName.empty() ? "" : " display-name='" + displayName + "'") + ">" + uri + "</watcher>";
}

using PresenceDocuments = PresenceTest::Model;

TEST_F(PresenceDocuments, EmptyBodiesRemoveListsOnlyForResourceLists)
{
    setBody("acc", "application/resource-lists+xml", listWithBob);
    // Takes away the events of loading the list, so that the checks below see just what the empty
    // bodies cause.
    take();
    setBody("acc", "application/pidf+xml", "");
    // An empty presence body causes no event, and the list with bob is still there for the next
    // step to remove.
    EXPECT_TRUE(take().empty());
    setBody("acc", "application/resource-lists+xml", "");
    // Dropping the list first ends the need for bob, who was on it, and then reports the deletion.
    EXPECT_EQ(take(), (Events{"not-needed: acc sip:bob@example.com", "deleted: /acc"}));
    EXPECT_TRUE(presence->lists().children.empty());
}

TEST_F(PresenceDocuments, ContentTypesRouteBodies)
{
    // The type is matched without regard to case, and a charset parameter does not matter.
    struct Case
    {
        const char* type;
        bool stored;
    };
    const Case cases[] = {
        {"application/pidf+xml", true},
        {"Application/PIDF+XML; charset=UTF-8", true},
        // Parsed for its suffix, then dropped for its type.
        {"text/pidf+xml", false},
        {"application/cpim-pidf+xml", false},
        {"application/pidf", false},
    };
    for (const Case& c : cases) {
        // A new model for each case; otherwise a document stored by an earlier row would make a
        // later one look stored.
        presence = std::make_unique<Presence>(qor::auto_ptr<qor::string>(new qor::string("p")), dispatcher);
        setBody("acc", c.type, pidf("sip:bob@example.com", "open"));
        EXPECT_EQ(presence->otherPresence("sip:bob@example.com") != nullptr, c.stored) << c.type;
    }
    // Broken XML is dropped.
    setBody("acc", "application/pidf+xml", "<presence");
    // The last row stored nothing, so a presence found here could come from the broken body alone.
    EXPECT_EQ(presence->otherPresence("sip:bob@example.com"), nullptr);
}

TEST_F(PresenceDocuments, RlmiBodiesStoreEveryPresenceDocumentInAnyOrder)
{
    const std::string rlmi = part("application/rlmi+xml", "<list xmlns='urn:ietf:params:xml:ns:rlmi' uri='sip:l@x' "
                                                          "version='1' fullState='true'/>");
    const std::string bob = part("application/pidf+xml", pidf("sip:bob@example.com", "open"));
    const std::string carol = part("application/pidf+xml", pidf("sip:carol@example.com", "closed"));
    // The list document stands first, in the middle and last. The presence documents must be
    // stored wherever it comes.
    const std::vector<std::string> orders[] = {{rlmi, bob, carol}, {bob, rlmi, carol}, {carol, bob, rlmi}};
    for (const std::vector<std::string>& order : orders) {
        presence = std::make_unique<Presence>(qor::auto_ptr<qor::string>(new qor::string("p")), dispatcher);
        std::string body;
        for (const std::string& piece : order)
            body += piece;
        // Closes the multipart body, which the pieces from part leave open.
        body += "--b1--\r\n";
        // No part carries a Content-ID, so the start parameter names none of them, and the
        // documents are stored all the same.
        setBody("acc", "multipart/related; type=\"application/rlmi+xml\"; start=\"<x@y>\"; boundary=b1", body);
        EXPECT_NE(presence->otherPresence("sip:bob@example.com"), nullptr);
        EXPECT_NE(presence->otherPresence("sip:carol@example.com"), nullptr);
    }
}

TEST_F(PresenceDocuments, NestedMultipartCountsOnlyWithItsOwnRlmiType)
{
    // The inner body has its own boundary b2, so its delimiters are not taken for those of the
    // outer body.
    const std::string inner =
        "--b2\r\nContent-Type: application/pidf+xml\r\n\r\n" + pidf("sip:bob@example.com", "open") + "\r\n--b2--\r\n";
    // The inner type must be multipart/related, name the rlmi type and give a boundary. Each false
    // row breaks one of these three.
    struct Case
    {
        const char* innerType;
        bool stored;
    };
    const Case cases[] = {
        {"multipart/related; type=\"application/rlmi+xml\"; boundary=b2", true},
        {"multipart/related; type=\"application/pidf+xml\"; boundary=b2", false},
        {"multipart/related; type=\"application/rlmi+xml\"", false},
        {"multipart/mixed; type=\"application/rlmi+xml\"; boundary=b2", false},
    };
    for (const Case& c : cases) {
        presence = std::make_unique<Presence>(qor::auto_ptr<qor::string>(new qor::string("p")), dispatcher);
        // The outer type is good in each case, so a document that is not stored is down to the
        // inner type.
        setBody("acc", "multipart/related; type=\"application/rlmi+xml\"; boundary=b1",
                part(c.innerType, inner) + "--b1--\r\n");
        EXPECT_EQ(presence->otherPresence("sip:bob@example.com") != nullptr, c.stored) << c.innerType;
    }
}

TEST_F(PresenceDocuments, DeeplyNestedMultipartBodiesStopWithoutHarm)
{
    std::string body = pidf("sip:bob@example.com", "open");
    std::string type = "application/pidf+xml";
    // Wraps from the inside out: each pass turns the text so far into the one part of a new
    // multipart body, and type then describes that new body. Each level has its own boundary, n0
    // to n199.
    for (int level = 0; level < 200; ++level) {
        const std::string boundary = "n" + std::to_string(level);
        body = "--" + boundary + "\r\nContent-Type: " + type + "\r\n\r\n" + body + "\r\n--" + boundary + "--\r\n";
        type = "multipart/related; type=\"application/rlmi+xml\"; boundary=" + boundary;
    }
    setBody("acc", type.c_str(), body);
    // The innermost document is good and one level of nesting would store it. A null result means
    // that reading gave up on the way down, so the depth of a received body does not decide how
    // deep the model goes.
    EXPECT_EQ(presence->otherPresence("sip:bob@example.com"), nullptr);
}

TEST_F(PresenceDocuments, StandardRlmiNotificationFeedsTheListedPresentities)
{
    setBody("acc",
            "multipart/related;type=\"application/rlmi+xml\";start=\"<nXYxAE@pres.vancouver.example.com>\";"
            "boundary=\"50UBfW7LSCVLtggUPe5z\"",
            sample("rfc4662-rlmi-notify.txt"));
    // Both addresses come from presence documents inside the one notification, not from the
    // account name passed to setBody.
    const qor::pidf::presence* bob = presence->otherPresence("sip:bob@vancouver.example.com");
    const qor::pidf::presence* dave = presence->otherPresence("sip:dave@vancouver.example.com");
    // ASSERT stops the test here, because the lines below follow the pointers.
    ASSERT_NE(bob, nullptr);
    ASSERT_NE(dave, nullptr);
    EXPECT_EQ(text(bob->tuples[0]->status.basic), "open");
    EXPECT_EQ(text(bob->tuples[0]->contact.uri), "sip:bob@vancouver.example.com");
    EXPECT_EQ(text(dave->tuples[0]->status.basic), "closed");
    EXPECT_EQ(presence->otherPresence("sip:ed@dallas.example.net"), nullptr);
}

TEST_F(PresenceDocuments, WatcherInformationMovesOnlyPendingAndWaitingWatchers)
{
    setBody("acc", "application/watcherinfo+xml",
            watcherInfo("3", "full",
                        watcher("1", "pending", "sip:a@x", "Anne") + watcher("2", "waiting", "sip:b@x") +
                            watcher("3", "active", "sip:c@x") + watcher("4", "terminated", "sip:d@x")));
    // Two watchers were added, but the document as a whole gives one event.
    EXPECT_EQ(take(), (Events{"watchers: acc"}));
    EXPECT_EQ(state("sip:a@x"), "Pending");
    EXPECT_EQ(state("sip:b@x"), "Pending");
    // Active and terminated watchers need no decision, so the model does not list them.
    EXPECT_EQ(state("sip:c@x"), "none");
    EXPECT_EQ(state("sip:d@x"), "none");
    EXPECT_EQ(text(Presence::findWatcher(presence->watchers(qor::string("acc")), "sip:a@x")->displayName), "Anne");

    // A partial document of the stored version changes no list, but resets the stored pending watchers.
    presence->decideWatcher(qor::string("acc"), qor::string("sip:a@x"), Watcher::Allowed);
    // Removes any event of the decision itself, so that the next check sees the document's effect
    // alone.
    take();
    setBody("acc", "application/watcherinfo+xml",
            watcherInfo("3", "partial", watcher("1", "active", "sip:a@x") + watcher("9", "pending", "sip:z@x", "Zed")));
    EXPECT_EQ(take(), (Events{"watchers: acc"}));
    // The document calls this watcher active, but it is not applied. The list kept from version 3
    // still has the watcher as pending, and that undoes the decision to allow it.
    EXPECT_EQ(state("sip:a@x"), "Pending");
    EXPECT_EQ(state("sip:z@x"), "none");

    // A full document of a lower version applies: the list now holds only the active watcher.
    setBody("acc", "application/watcherinfo+xml", watcherInfo("1", "full", watcher("1", "active", "sip:a@x", "Other")));
    // With no pending or waiting watcher in the new list there is nothing to report.
    EXPECT_TRUE(take().empty());
    setBody("acc", "application/watcherinfo+xml",
            watcherInfo("2", "partial", watcher("5", "pending", "sip:a@x", "Other")));
    // The full document set the stored version to 1, so this partial one with version 2 follows on
    // and is applied.
    EXPECT_EQ(take(), (Events{"watchers: acc"}));
    // The display name taken from the first document stays.
    EXPECT_EQ(text(Presence::findWatcher(presence->watchers(qor::string("acc")), "sip:a@x")->displayName), "Anne");
}

TEST_F(PresenceDocuments, BadWatcherDocumentsAreDropped)
{
    const std::string pending = watcher("1", "pending", "sip:a@x");
    // Versions must be plain decimal numbers below 4294967296, and the state must be exactly full
    // or partial in lower case. Other entries lack the namespace or the resource or name another
    // package. In the last one the first watcher has no id and the second has no address.
    const std::string documents[] = {
        watcherInfo("4294967296", "full", pending),
        watcherInfo("-1", "full", pending),
        watcherInfo("1x", "full", pending),
        watcherInfo("1", "Full", pending),
        watcherInfo("1", "", pending),
        "<watcherinfo xmlns='urn:ietf:params:xml:ns:watcherinfo' version='0' state='full'><watcher-list "
        "resource='sip:me@x' package='dialog'>" +
            pending + "</watcher-list></watcherinfo>",
        "<watcherinfo xmlns='urn:ietf:params:xml:ns:watcherinfo' version='0' state='full'><watcher-list "
        "package='presence'>" +
            pending + "</watcher-list></watcherinfo>",
        "<watcherinfo version='0' state='full'><watcher-list resource='sip:me@x' package='presence'>" + pending +
            "</watcher-list></watcherinfo>",
        watcherInfo("1", "full", "<watcher status='pending'>sip:a@x</watcher><watcher id='2' status='pending'/>"),
    };
    // The same model takes the documents one after the other, so none of them may leave anything
    // behind.
    for (const std::string& document : documents) {
        setBody("acc", "application/watcherinfo+xml", document);
        EXPECT_TRUE(take().empty()) << document;
        EXPECT_EQ(state("sip:a@x"), "none") << document;
    }
    // The highest version that fits in 32 bits is accepted. It carries the same watcher as most
    // rows above, which shows that those were dropped for their own faults and not because of the
    // watcher.
    setBody("acc", "application/watcherinfo+xml", watcherInfo("4294967295", "full", pending));
    EXPECT_EQ(state("sip:a@x"), "Pending");
}

TEST_F(PresenceDocuments, OfTwoWatchersWithOneIdTheFirstStays)
{
    // Both watchers are pending and have different addresses, so the shared id is the one reason
    // to leave the second out.
    setBody("acc", "application/watcherinfo+xml",
            watcherInfo("1", "full", watcher("7", "pending", "sip:first@x") + watcher("7", "pending", "sip:second@x")));
    EXPECT_EQ(state("sip:first@x"), "Pending");
    EXPECT_EQ(state("sip:second@x"), "none");
}

TEST_F(PresenceDocuments, StandardWatcherDocumentsReadToTheirPendingWatchers)
{
    setBody("acc", "application/watcherinfo+xml", sample("rfc3858-watcherinfo.xml"));
    EXPECT_EQ(state("sip:userA@example.net"), "none");
    EXPECT_EQ(state("sip:userB@example.org"), "Pending");
    // The display name in the document is kept along with the watcher's state.
    EXPECT_EQ(text(Presence::findWatcher(presence->watchers(qor::string("acc")), "sip:userB@example.org")->displayName),
              "Mr. Subscriber");
    setBody("acc", "application/watcherinfo+xml", sample("rfc3857-watcherinfo-partial.xml"));
    // The partial document arrives second on the same account, and its pending watcher is still
    // taken in.
    EXPECT_EQ(state("sip:A@example.com"), "Pending");
}

TEST_F(PresenceDocuments, ListNamesAndPackages)
{
    tree list;
    Presence::makeList(list, "friends");
    Presence::makeList(list.children.add(), "list-1");
    Presence::makeList(list.children.add(), "list-2");
    // Names are tried as list-1, list-2 and so on until one is free; here the first two are taken
    // by child lists.
    EXPECT_EQ(text(Presence::uniqueListName(list)), "list-3");
    tree entries;
    Presence::makeList(entries, "friends");
    Presence::makeEntry(entries.children.add(), "LIST-1");
    // An entry's address blocks a name just as a list's name does, and case is ignored: LIST-1
    // rules out list-1.
    EXPECT_EQ(text(Presence::uniqueListName(entries)), "list-2");
    // An empty name never counts as free, although no child bears it.
    EXPECT_FALSE(Presence::nameIsFree(entries, ""));
    qor::array_map<qor::string, int, qor::nocase_comparator> taken{{qor::string("LIST-1"), 0}};
    // The overload for a map gives the same answer because the map's keys also compare without
    // regard to case.
    EXPECT_EQ(text(Presence::uniqueListName(taken)), "list-2");

    tree service;
    Presence::makeService(service, "sip:buddies@example.com");
    Presence::makePackage(service.children.add(), "dialog");
    service.children.add(qor::stable_string::intern("package"), qor::stable_string::intern(" Presence "));
    // Blanks around the package name and its case are ignored, so the text " Presence " at index 1
    // matches.
    EXPECT_EQ(Presence::indexOfPackage(service, "presence"), 1);
    // A package that is not there gives 2, one past the last index, so callers must compare the
    // result with the number of children before using it.
    EXPECT_EQ(Presence::indexOfPackage(service, "message-summary"), 2);

    tree rls = PresenceTest::parsed(sample("rfc4826-rls-services.xml"));
    Presence::normalizeRlsServices(rls);
    // Stops here if the root is not the expected one, since the next lines reach into its children
    // by position.
    ASSERT_EQ(text(qor::string(rls.name)), "rls-services");
    const tree& marketing = rls.children[1];
    EXPECT_EQ(text(qor::string(Presence::subscriptionAttributeValue(marketing))), "");
    EXPECT_EQ(text(qor::string(marketing.attributes.get("uri").value)), "sip:marketing@example.com");
    EXPECT_EQ(Presence::indexOfPackage(marketing.children.get("packages"), "PRESENCE"), 0);
}

TEST_F(PresenceDocuments, DisplayNamesLeadTheElement)
{
    tree entry;
    Presence::makeEntry(entry, "sip:bob@x");
    // Without a display name the entry's address stands in for it.
    EXPECT_EQ(text(qor::string(Presence::getDisplayName(entry))), "sip:bob@x");
    entry.children.add(qor::stable_string::intern("other"));
    Presence::setDisplayNameCopy(entry, "Bob");
    ASSERT_EQ(entry.children.size(), 2);
    EXPECT_EQ(text(qor::string(Presence::getDisplayName(entry))), "Bob");
    Presence::setDisplayNameCopy(entry, "Robert");
    // The element already there gets the new text; a second one would make the count 3.
    EXPECT_EQ(entry.children.size(), 2);
    EXPECT_EQ(text(qor::string(Presence::getDisplayName(entry))), "Robert");
    // The identifier as display name removes the element.
    Presence::setDisplayNameCopy(entry, "sip:bob@x");
    // The address would be shown anyway, so storing it as a name is needless; only the unrelated
    // child remains.
    EXPECT_EQ(entry.children.size(), 1);
    Presence::setDisplayNameCopy(entry, "");
    // An empty name adds no element either.
    EXPECT_EQ(entry.children.size(), 1);

    tree external;
    Presence::makeExternal(external, "http://x/y");
    // An external list is identified by its anchor attribute, so asking for its uri attribute
    // gives an empty text.
    EXPECT_EQ(text(qor::string(Presence::identifierAttribute(external))), "anchor");
    EXPECT_EQ(text(qor::string(Presence::uriAttribute(external))), "");
    Presence::setUriCopy(entry, "");
    // An empty address removes the attribute. find_index reports a missing name as the number of
    // attributes, so equality with size means that it is gone.
    EXPECT_EQ(entry.attributes.find_index("uri"), entry.attributes.size());
}
} // namespace
