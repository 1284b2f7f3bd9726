// The resource-list storage in step with kamailio's XCAP server on 127.0.0.1.
#include "presence/ResourceLists_Storage.h"
#include "presence/ResourceLists_XcapStorage.h"

#include "Presence_TestModel.h"
#include "ResourceLists_TestXcap.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace
{
using namespace ResourceListsTest;
using ResourceLists::Storage;

// The server configuration gets this realm and password, and make() uses the same password unless
// a test passes another.
const char* const realm = "xcap.example.com";
const char* const password = "Xc4p-pass";

// Runs a Storage against a real server. Each test first requires the program, writes the
// configuration and starts the server, and only then calls make(), since the Storage begins to
// synchronise from there. Progress is read from the log entries the recorder collects, and results
// are compared with what curl fetches from the server.
struct XcapPeer : ::testing::Test
{
    // The recorded calls are static and would otherwise carry over from the test before.
    XcapPeer() { RecordingVariant::calls().clear(); }

    // Starts the server with its configuration, or skips (fails under CI) without its modules.
    bool writeConfig()
    {
        // Must come before QOR_START_PEER, which needs the files in serverFolder. On false the
        // caller skips the test.
        if (qor::test::write_kamailio_xcap_config(serverFolder, kamailio.port(), realm, "alice", password))
            return true;
        // The failure added here outweighs the caller's skip, so under CI the test counts as
        // failed.
        if (qor::test::under_ci())
            ADD_FAILURE() << qor::test::kamailio_presence_missing;
        return false;
    }

    // The account "acc" of alice, or of `xui`, with the password given, synchronising all three documents; a
    // null factory selects the built-in layout of the kind.
    void make(const char* secret = password, const char* xui = "sip:alice@example.com",
              Storage::VariantFactory factory = &RecordingVariant::make, int32_t kind = 0)
    {
        const std::string root = "http://127.0.0.1:" + std::to_string(kamailio.port()) + "/xcap-root";
        qor::auto_ptr<Storage::Config> config(new Storage::Config);
        config->accountId = "acc";
        // Every Storage of a test uses the same local file, so a second make() starts from what
        // the first one left there unless the test removes it.
        config->localFile = filePath(folder.path("acc.xml"));
        config->variantKind = kind;
        config->buddyListName = "friends";
        config->rlsUri = "sip:alice-buddies@example.com";
        // The loop goes over pointers to the three settings members, so the channels differ only
        // in the document kind they address.
        for (auto [slot, auid] : {std::pair{&Storage::Config::resourceListsXcap, "resource-lists"},
                                  std::pair{&Storage::Config::presenceRulesXcap, "pres-rules"},
                                  std::pair{&Storage::Config::rlsServicesXcap, "rls-services"}}) {
            ((*config).*slot).reset(new Storage::XcapSettings(xcapSettings(root, auid)));
            ((*config).*slot)->password = secret;
            ((*config).*slot)->xui = xui;
        }
        // The new Storage is built before the assignment destroys an old one. Tests that call
        // make() twice therefore reset storage first, so that two never work on the same file and
        // server documents.
        storage = std::make_unique<Storage>(&net.communicator, config, "Test", factory);
        storage->setPresence(presence.get());
        presence->setMyServiceStatus(qor::string("acc"), 0, qor::string("sip:acc@192.0.2.1"));
    }

    // Counts everything since the recorder was last cleared, so a test with several passes clears
    // it before each.
    int count(const std::string& operation, const std::string& message) const
    {
        return logged(recorder, operation, message);
    }
    // What the Storage logged, for a failure's message.
    std::string trail() const
    {
        std::string out;
        for (const qor_test::logged_entry& e : storageEntries(recorder))
            out += e.message + " (" + e.attribute("Application") + " " + e.attribute("Status Line") + " " +
                   e.attribute("Node Selector") + ")\n";
        return out;
    }

    // Names alice's document whatever user make() was given.
    std::string documentUrl(const char* auid) const
    {
        return "http://127.0.0.1:" + std::to_string(kamailio.port()) + "/xcap-root/" + auid +
               "/users/sip:alice@example.com/index";
    }
    // Stores a whole document on the server with curl.
    void putDocument(const char* auid, const char* type, const std::string& body)
    {
        folder.write("put.xml", body);
        // With -f curl exits with an error when the server refuses the document, which the check
        // below relies on; --data-binary sends the file without touching its line breaks.
        const qor::test::child_result put = qor::test::run_child(
            {"curl", "-s", "-f", "--digest", "-u", std::string("alice:") + password, "-X", "PUT", "-H",
             std::string("Content-Type: ") + type, "--data-binary", "@" + folder.path("put.xml"), documentUrl(auid)},
            folder);
        ASSERT_EQ(put.exit_code, 0) << put.errors << kamailio.output();
    }
    // Successful resource-lists requests so far.
    int listsDone() const { return count("xcapResourceListsDone", "XCAP storage request succeeded."); }
    // Waits until the resource-lists channel has sent everything it queued.
    bool listsSent(int requests)
    {
        // Both conditions are needed: the queue can be empty before a change has been queued, and
        // the count can be reached while further requests still wait.
        return qor::test::pump_until(
            [&] { return listsDone() >= requests && storage->resourceListsChannel().pending() == 0; });
    }

    // The server's copy of a document, fetched with curl, in canonical form.
    std::string serverDocument(const char* auid)
    {
        const std::string url = documentUrl(auid);
        // The answer goes to a file of its own, since canonical() reads files.
        const qor::test::child_result fetched = qor::test::run_child(
            {"curl", "-s", "--digest", "-u", std::string("alice:") + password, "-o", folder.path("fetched.xml"), url},
            folder);
        EXPECT_EQ(fetched.exit_code, 0) << fetched.errors;
        return canonical(folder.path("fetched.xml"));
    }
    std::string canonical(const std::string& file)
    {
        // Dropping blank nodes and canonicalising removes differences in indentation, attribute
        // order and the short form of empty elements, so two documents compare equal when their
        // content does.
        const qor::test::tool_result c14n = qor::test::run_tool({"xmllint", "--noblanks", "--c14n", file}, folder);
        // Without xmllint both sides of a comparison become empty and match; only checks that
        // search the text notice.
        if (c14n.missing)
            return {};
        EXPECT_EQ(c14n.exit_code, 0) << c14n.errors;
        return c14n.output;
    }
    std::string canonicalOf(const qor::xml::tree& document)
    {
        // Not the file serverDocument() uses, so both can be evaluated in one EXPECT_EQ in either
        // order.
        folder.write("ours.xml", text(document.to_pretty_string(2, 0, false)));
        return canonical(folder.path("ours.xml"));
    }
    std::string canonicalOf(const std::string& document)
    {
        folder.write("ours.xml", document);
        return canonical(folder.path("ours.xml"));
    }

    // The server's resource lists with one list.
    std::string listOf(const char* name, const std::string& entries)
    {
        // The list has no uri attribute, so a comparison with it also shows that none was stored
        // on the server.
        return canonicalOf(rootTag + "<list name=\"" + name + "\">" + entries + "</list></resource-lists>");
    }

    // Canonical form keeps namespace declarations that nothing uses, so the xd prefix must be
    // declared here for the comparison with the server's copy to hold.
    const std::string rootTag = "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\" "
                                "xmlns:xd=\"urn:oma:xml:xdm:xcap-directory\">";
    // The name is what the merge makes of a local "Bob" and the server's "Robert".
    const std::string bob = "<entry uri=\"sip:bob@example.com\"><display-name>Bob (Robert)</display-name></entry>";
    const std::string carol = "<entry uri=\"sip:carol@example.com\"><display-name>Carol</display-name></entry>";
    // Members are destroyed from the last to the first: the server goes before the folder it runs
    // in, and the Storage before the presence model and the network it holds pointers to.
    qor::test::manual_clock clock;
    Network net;
    qor::test::temp_folder folder;
    qor::test::temp_folder serverFolder;
    qor_test::incident_recorder recorder;
    std::unique_ptr<Presence> presence =
        std::make_unique<Presence>(qor::auto_ptr<qor::string>(new qor::string("tessaron")), net.dispatcher);
    std::unique_ptr<Storage> storage;
    qor::test::peer kamailio{qor::test::kamailio_peer(serverFolder)};
};

TEST_F(XcapPeer, AFreshAccountCreatesItsThreeDocumentsOnTheServer)
{
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    if (!writeConfig())
        GTEST_SKIP() << qor::test::kamailio_presence_missing;
    QOR_START_PEER(kamailio);
    make();
    // Waits for exactly two successes on each channel; a count that had already passed 2 would let
    // the wait run out.
    ASSERT_TRUE(qor::test::pump_until([&] {
        return count("xcapRlsServicesDone", "XCAP storage request succeeded.") == 2 &&
               count("xcapPresenceRulesDone", "XCAP storage request succeeded.") == 2;
    })) << kamailio.output();
    // The server starts without documents, and the blank one must be created once, not again for
    // each answer.
    EXPECT_EQ(count("xcapResourceListsDone", "Going to create a new blank XCAP storage."), 1);
    EXPECT_EQ(storage->resourceListsSource(), Storage::SourceXcapStorage);
    EXPECT_EQ(storage->rlsServicesSource(), Storage::SourceXcapStorage);

    Storage& s = *storage;
    // What the Storage holds in memory and what the server stored must be the same document, for
    // each of the three kinds.
    EXPECT_EQ(serverDocument("resource-lists"), canonicalOf(s.resourceListsDocument()));
    EXPECT_EQ(serverDocument("rls-services"), canonicalOf(s.rlsServicesDocument()));
    EXPECT_EQ(serverDocument("pres-rules"), canonicalOf(s.presenceRules()));
}

TEST_F(XcapPeer, AWrongPasswordOrAnotherUsersDocumentShutsDown)
{
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    if (!writeConfig())
        GTEST_SKIP() << qor::test::kamailio_presence_missing;
    QOR_START_PEER(kamailio);
    struct Case
    {
        const char* secret;
        const char* xui;
        const char* status;
    };
    // The first case fails on the password and gets 401; the second logs in correctly but asks for
    // the document of another user and gets 403.
    for (const Case& c :
         {Case{"wrong", "sip:alice@example.com", "401"}, Case{password, "sip:bob@example.com", "403"}}) {
        SCOPED_TRACE(c.status);
        recorder.clear();
        make(c.secret, c.xui);
        // The error is logged before the channel is necessarily gone, so the wait also asks for
        // its client to be released.
        ASSERT_TRUE(qor::test::pump_until([&] {
            return count("xcapResourceListsDone", "XCAP storage request ended with error response.") == 1 &&
                   !storage->resourceListsChannel().client;
        })) << kamailio.output();
        const std::vector<qor_test::logged_entry> entries = storageEntries(recorder);
        // Counts the error over all three kinds, while the wait looked at resource-lists only: a
        // total of 1 shows that the other two documents were not tried after the refusal.
        int errors = 0;
        for (const qor_test::logged_entry& e : entries)
            if (e.message.find("ended with error response.") != std::string::npos) {
                ++errors;
                // The status line begins with the three digits of the code.
                EXPECT_EQ(e.attribute("Status Line").substr(0, 3), c.status);
            }
        EXPECT_EQ(errors, 1);
        // With no document received, the local data stays in charge.
        EXPECT_EQ(storage->resourceListsSource(), Storage::SourceLocalStorage);
        storage.reset();
    }
}

TEST_F(XcapPeer, AStoppedServerIsTriedOncePerTenSeconds)
{
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    if (!writeConfig())
        GTEST_SKIP() << qor::test::kamailio_presence_missing;
    QOR_START_PEER(kamailio);
    // Stopped before make(), so already the first attempt finds nobody listening on the port.
    kamailio.stop();
    make();
    const std::string retry = "XCAP storage request didn't go through. Waiting for next attempt...";
    ASSERT_TRUE(qor::test::pump_until([&] { return count("xcapResourceListsDone", retry) == 1; }));
    // The first attempt is already counted, so step 2 is reached after 10 seconds and step 3 after
    // 20.
    for (int step = 2; step <= 3; ++step) {
        clock.advance(std::chrono::milliseconds(10000));
        ASSERT_TRUE(qor::test::pump_until([&] { return count("xcapResourceListsDone", retry) == step; }));
        // Runs whatever else is due at this moment, so that a second attempt within the same
        // interval would show in the count.
        clock.run_ready();
        EXPECT_EQ(count("xcapResourceListsDone", retry), step);
    }
}

TEST_F(XcapPeer, EachLayoutCreatesItsDefaultDocuments)
{
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    if (!writeConfig())
        GTEST_SKIP() << qor::test::kamailio_presence_missing;
    QOR_START_PEER(kamailio);
    for (const int32_t kind : {0, 1}) {
        SCOPED_TRACE(kind);
        // The server outlives the passes, so the documents of the first layout must go before the
        // second can create its own. Without -f curl also exits with 0 when there is nothing to
        // delete, as in the first pass.
        for (const char* auid : {"resource-lists", "pres-rules", "rls-services"}) {
            const qor::test::child_result removed = qor::test::run_child(
                {"curl", "-s", "--digest", "-u", std::string("alice:") + password, "-X", "DELETE", documentUrl(auid)},
                folder);
            ASSERT_EQ(removed.exit_code, 0) << removed.errors;
        }
        // The local copy has to go too, or the second layout would start from the lists of the
        // first. Removing an absent file is no error.
        std::filesystem::remove(folder.path("acc.xml"));
        recorder.clear();
        // The null factory makes the kind choose the layout.
        make(password, "sip:alice@example.com", nullptr, kind);
        ASSERT_TRUE(qor::test::pump_until([&] {
            return count("xcapRlsServicesDone", "XCAP storage request succeeded.") == 2 &&
                   count("xcapPresenceRulesDone", "XCAP storage request succeeded.") == 2 &&
                   storage->resourceListsChannel().pending() == 0;
        })) << kamailio.output()
            << trail();
        Storage& s = *storage;
        EXPECT_EQ(serverDocument("resource-lists"), canonicalOf(s.resourceListsDocument()));
        EXPECT_EQ(serverDocument("rls-services"), canonicalOf(s.rlsServicesDocument()));
        EXPECT_EQ(serverDocument("pres-rules"), canonicalOf(s.presenceRules()));
        const std::string rules = serverDocument("pres-rules");
        EXPECT_NE(rules.find(kind == 0 ? "zunt_whitelist" : "wp_prs_grantedcontacts"), std::string::npos) << rules;
        // One layout starts with a single list, the other with eight, which is why the wait also
        // requires an empty queue.
        EXPECT_EQ(s.resourceListsDocument().children.size(), kind == 0 ? 1 : 8);
        storage.reset();
    }
}

TEST_F(XcapPeer, TheMergeGivesTheServerWhatItLacksOnce)
{
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    if (!writeConfig())
        GTEST_SKIP() << qor::test::kamailio_presence_missing;
    QOR_START_PEER(kamailio);
    putDocument("resource-lists", "application/resource-lists+xml",
                rootTag + "<list name=\"Friends\"><entry uri=\"sip:bob@example.com\"><display-name>Robert"
                          "</display-name></entry></list></resource-lists>");
    // Written before make(), so the Storage finds it at its start. It differs from the server in
    // the case of the list name, in Bob's display name and in having Carol.
    folder.write("acc.xml", "<ResourceListsData>" + rootTag +
                                "<list name=\"friends\"><entry uri=\"sip:bob@example.com\"><display-name>Bob"
                                "</display-name></entry><entry uri=\"sip:carol@example.com\"><display-name>Carol"
                                "</display-name></entry></list></resource-lists>"
                                "<rls-services xmlns=\"urn:ietf:params:xml:ns:rls-services\"/></ResourceListsData>");
    make(password, "sip:alice@example.com", nullptr);
    // The GET, the joined display name and Carol, addressed by the server's spelling of the list.
    ASSERT_TRUE(listsSent(3)) << kamailio.output() << trail();
    // The server's spelling "Friends" stays, no second list appears, and Bob keeps both names.
    EXPECT_EQ(serverDocument("resource-lists"), listOf("Friends", bob + carol));
    // Lets the first synchronisation get as far as rls-services before the Storage is destroyed.
    ASSERT_TRUE(qor::test::pump_until([&] { return storage->rlsServicesSource() == Storage::SourceXcapStorage; }));
    storage.reset();

    recorder.clear();
    // Starts from the merged local file and the merged server document, so there is nothing left
    // to exchange.
    make(password, "sip:alice@example.com", nullptr);
    ASSERT_TRUE(qor::test::pump_until([&] { return storage->rlsServicesSource() == Storage::SourceXcapStorage; }));
    clock.run_ready();
    // The single success is the fetch; a second merge that sent anything would raise the count.
    EXPECT_EQ(listsDone(), 1) << trail();
    EXPECT_EQ(serverDocument("resource-lists"), listOf("Friends", bob + carol));
}

TEST_F(XcapPeer, EditsInThePresenceModelReachTheServer)
{
    QOR_REQUIRE_PEER_PROGRAM(kamailio);
    if (!writeConfig())
        GTEST_SKIP() << qor::test::kamailio_presence_missing;
    QOR_START_PEER(kamailio);
    putDocument("resource-lists", "application/resource-lists+xml",
                rootTag + "<list name=\"friends\">" + bob + carol + "</list></resource-lists>");
    make(password, "sip:alice@example.com", nullptr);
    // One success is the fetch alone: the server already has both entries and there is no local
    // file to merge.
    ASSERT_TRUE(listsSent(1)) << kamailio.output() << trail();
    ASSERT_TRUE(qor::test::pump_until([&] { return storage->rlsServicesSource() == Storage::SourceXcapStorage; }));
    clock.run_ready();
    Presence::ListEntry shown;
    // The model must show the fetched list before it is edited, or the edits would not start from
    // the server's state.
    ASSERT_TRUE(presence->getListEntry(PresenceTest::path({"acc", "friends", "sip:carol@example.com"}), shown));

    // The user's edits: Dave added, Carol renamed, her name removed, then Bob removed.
    const qor::mime::content_type type = PresenceTest::contentType("application/resource-lists+xml");
    const std::string dave = "<entry uri=\"sip:dave@example.com\"><display-name>Dave</display-name></entry>";
    const std::string renamed = "<entry uri=\"sip:carol@example.com\"><display-name>Caro</display-name></entry>";
    const std::string plainCarol = "<entry uri=\"sip:carol@example.com\"/>";
    // Each step differs from the one before in a single point, beginning with Bob and Carol on the
    // server.
    for (const std::string& step :
         {bob + carol + dave, bob + renamed + dave, bob + plainCarol + dave, plainCarol + dave}) {
        SCOPED_TRACE(step);
        // Read before the edit, so that only a request caused by this edit can satisfy the wait
        // for one more.
        const int sent = listsDone();
        // The model's list carries a uri, but the expected server copy has none: that attribute
        // must not be uploaded.
        presence->setDocument(qor::string("acc"), type,
                              of(rootTag + "<list name=\"friends\" uri=\"sip:alice-buddies@example.com\">" + step +
                                 "</list></resource-lists>"));
        ASSERT_TRUE(listsSent(sent + 1)) << kamailio.output() << trail();
        EXPECT_EQ(serverDocument("resource-lists"), listOf("friends", step));
    }
    // Each edit has to be addressed so that the server accepts it at the first try.
    EXPECT_EQ(count("xcapResourceListsDone", "XCAP storage request ended with error response."), 0);
}
} // namespace
