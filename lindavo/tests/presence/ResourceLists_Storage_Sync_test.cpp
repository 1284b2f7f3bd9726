/*
 * Runs a Storage against a scripted HTTP server on the loopback interface and checks the requests,
 * channel states and log entries that follow. The fixture's make builds the Storage and binds it
 * to a Presence, setStatus opens or closes the account, and until pumps events while real network
 * traffic arrives; the retry delay moves with the manual clock instead. The resource lists are
 * fetched first, and the presence rules and rls services start once the lists are merged, so the
 * answers are scripted in the order of the expected requests. A few checks skip the network and
 * hand a document straight to the Storage.
 */
#include "presence/ResourceLists_Storage.h"
#include "presence/ResourceLists_XcapStorage.h"

#include "Presence_TestModel.h"
#include "ResourceLists_TestXcap.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace ResourceListsTest;
using ResourceLists::Storage;

// These are the document paths as they appear in a request line. A request for one node inside a
// document appends "/~~" and a node selector to the same path.
const std::string listsPath = "/xcap-root/resource-lists/users/sip:alice@example.com/index";
const std::string rulesPath = "/xcap-root/pres-rules/users/sip:alice@example.com/index";
const std::string servicesPath = "/xcap-root/rls-services/users/sip:alice@example.com/index";

const char* const serverLists = "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\">"
                                "<list name=\"friends\"><entry uri=\"sip:bob@example.com\"/></list>"
                                "</resource-lists>";

// A port on 127.0.0.1 where nothing listens.
int closedPort()
{
    // The port in address stays 0, so bind lets the system pick a free one and getsockname reads
    // back which. The socket is closed without ever listening, so a connection to that port finds
    // no server.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Fixture for the single account "acc". A test scripts its server, calls make, then setStatus(0)
// to let the first GET go out; make alone sends nothing.
struct XcapSync : ::testing::Test
{
    // The recorded calls are reached through a static function and outlive a single test, so each
    // test has to start by emptying them.
    XcapSync() { RecordingVariant::calls().clear(); }

    // The account "acc" on a local file, synchronising the documents named; a null factory selects the
    // built-in layout of the kind.
    void make(const std::string& root, bool rules = true, bool services = true,
              Storage::VariantFactory factory = &RecordingVariant::make, int32_t kind = 0)
    {
        qor::auto_ptr<Storage::Config> config(new Storage::Config);
        config->accountId = "acc";
        config->variantKind = kind;
        config->localFile = filePath(folder.path("acc.xml"));
        // The lists are always synchronised because the other two documents wait for them. With
        // both flags off only one channel sends requests, so a test can compare the whole request
        // sequence in a fixed order.
        config->resourceListsXcap.reset(new Storage::XcapSettings(xcapSettings(root)));
        if (rules)
            config->presenceRulesXcap.reset(new Storage::XcapSettings(xcapSettings(root, "pres-rules")));
        if (services)
            config->rlsServicesXcap.reset(new Storage::XcapSettings(xcapSettings(root, "rls-services")));
        // The Storage must be bound before the status changes, since the tests expect setStatus to
        // start it. With all three documents configured, the binding itself logs one shutdown
        // entry per document, which later expectations have to count in.
        storage = std::make_unique<Storage>(&net.communicator, config, "Test", factory);
        storage->setPresence(presence.get());
    }

    // Status 0 opens the channels and 1 closes them. Running the ready work before returning means
    // that the effect of a close can be checked at once, without pumping.
    void setStatus(int32_t status)
    {
        presence->setMyServiceStatus(qor::string("acc"), status, qor::string("sip:acc@192.0.2.1"));
        clock.run_ready();
    }

    // Answers travel over real sockets, so a test has to wait for a state here and cannot reach it
    // by advancing the manual clock.
    bool until(const std::function<bool()>& done) { return qor::test::pump_until(done); }
    int count(const std::string& operation, const std::string& message) const
    {
        return logged(recorder, operation, message);
    }
    // The Application attribute of each entry with this text, in order.
    std::vector<std::string> applications(const std::string& message) const
    {
        // A logged message carries the method name and a line break before its text, so the text
        // is compared with the end of the message. The size check comes first because the unsigned
        // subtraction would wrap for a message shorter than the text. An element of the result
        // looks like "Resource Lists 1": the application, then the number of pending requests.
        std::vector<std::string> out;
        for (const qor_test::logged_entry& e : storageEntries(recorder))
            if (e.message.size() >= message.size() &&
                e.message.compare(e.message.size() - message.size(), message.size(), message) == 0)
                out.push_back(e.attribute("Application") + " " + e.attribute("Pending Request Count"));
        return out;
    }
    // What the Storage logged and the server saw, for a failure's message.
    std::string trail(const script_server& server) const
    {
        std::string out;
        for (const qor_test::logged_entry& e : storageEntries(recorder))
            out += e.message + " (" + e.attribute("Application") + ")\n";
        for (const std::string& line : lines(server))
            out += line + "\n";
        return out;
    }
    static std::vector<std::string> lines(const script_server& server)
    {
        std::vector<std::string> out;
        // The 9 characters cut off are the space and "HTTP/1.1": "GET /a HTTP/1.1" has 15
        // characters and leaves the 6 of "GET /a". Tests that compare r.line itself must include
        // that ending.
        for (const script_server::request& r : server.requests())
            out.push_back(r.line.substr(0, r.line.size() - 9));
        return out;
    }

    // The order of the members matters, as they are destroyed from last to first. The Storage goes
    // first: its destructor may still write a pending save into the folder and takes its lists out
    // of the Presence, so both must outlive it, as must the network objects it was given.
    qor::test::manual_clock clock;
    Network net;
    qor::test::temp_folder folder;
    qor_test::incident_recorder recorder;
    std::unique_ptr<Presence> presence =
        std::make_unique<Presence>(qor::auto_ptr<qor::string>(new qor::string("tessaron")), net.dispatcher);
    std::unique_ptr<Storage> storage;
};

// The 404 to the first GET leads to a PUT of a blank document and a second GET, whose answer is
// merged; only then do the other two channels start. Four answers cover five requests, so the
// closing 500 has to serve both the rules and the services.
TEST_F(XcapSync, AMissingDocumentIsCreatedFetchedMergedAndTheOtherTwoStart)
{
    script_server server(
        {answer("404 Not Found"), answer("200 OK"), answer("200 OK", serverLists), answer("500 Server Error")});
    make(rootOf(server));
    setStatus(0);
    // Counting requests alone would stop too early, as the server sees a request before the
    // Storage has handled its answer. The two channels losing their clients shows that both 500
    // answers were processed.
    ASSERT_TRUE(until([&] {
        return server.requests().size() == 5 && !storage->rlsServicesChannel().client &&
               !storage->presenceRulesChannel().client;
    }));

    const std::vector<std::string> seen = lines(server);
    EXPECT_EQ(seen[0], "GET " + listsPath);
    EXPECT_EQ(seen[1], "PUT " + listsPath);
    EXPECT_EQ(seen[2], "GET " + listsPath);
    // The rules and the services use separate channels, so their GETs may arrive in either order
    // and are compared as a set.
    EXPECT_EQ(std::set<std::string>(seen.begin() + 3, seen.end()),
              (std::set<std::string>{"GET " + rulesPath, "GET " + servicesPath}));
    const script_server::request put = server.requests()[1];
    EXPECT_EQ(put.header("Content-Type"), "application/resource-lists+xml");
    // The whole document goes in the indented form with empty elements as start and end tags.
    EXPECT_EQ(put.body, "<resource-lists\n  xmlns=\"urn:ietf:params:xml:ns:resource-lists\"\n"
                        "  xmlns:xd=\"urn:oma:xml:xdm:xcap-directory\"></resource-lists>\n");
    EXPECT_EQ(count("xcapResourceListsDone", "Going to create a new blank XCAP storage."), 1);
    EXPECT_EQ(count("processResourceListsFromXcapStorage", "Merge complete."), 1);
    EXPECT_EQ(storage->resourceListsSource(), Storage::SourceXcapStorage);
    Presence::ListEntry entry;
    EXPECT_TRUE(presence->getListEntry(PresenceTest::path({"acc", "friends", "sip:bob@example.com"}), entry));
    // The rls services stayed local while the lists came from the server: nothing is saved.
    clock.run_ready();
    EXPECT_EQ(count("save", "Didn't save resource lists to local storage."), 1);
}

// An error status other than 404 is final for the channel: there is no retry, the local lists stay
// in force, and the rules and services, which wait for the merge, are never requested.
TEST_F(XcapSync, AnErrorToTheFirstGetShutsTheChannelDownAndStartsNoOther)
{
    script_server server({answer("500 Server Error")});
    make(rootOf(server));
    setStatus(0);
    ASSERT_TRUE(until([&] { return !storage->resourceListsChannel().client; }));
    clock.run_ready();
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(storage->resourceListsSource(), Storage::SourceLocalStorage);
    // The first three entries come from the binding in make, when nothing was pending. The fourth
    // is the failure, logged while the failed GET still counts as pending, hence the 1.
    EXPECT_EQ(applications("Shutting down XCAP storage."),
              (std::vector<std::string>{"Resource Lists 0", "Presence Rules 0", "Rls Services 0", "Resource Lists 1"}));
    const std::vector<qor_test::logged_entry> entries = storageEntries(recorder);
    const auto error = std::find_if(entries.begin(), entries.end(), [](const qor_test::logged_entry& e) {
        return e.message.find("ended with error response.") != std::string::npos;
    });
    ASSERT_NE(error, entries.end());
    EXPECT_EQ(error->attribute("Status Line"), "500 Server Error");
}

// A failed connection, unlike an error response, keeps the request and tries again after a delay.
TEST_F(XcapSync, AnUnreachableServerIsTriedAgainEveryTenSeconds)
{
    make("http://127.0.0.1:" + std::to_string(closedPort()) + "/xcap-root", false, false);
    setStatus(0);
    const std::string retry = "XCAP storage request didn't go through. Waiting for next attempt...";
    ASSERT_TRUE(until([&] { return count("xcapResourceListsDone", retry) == 1; }));
    for (int attempt = 2; attempt <= 3; ++attempt) {
        // This pins the delay to exactly 10000 ms: after 9999 ms the count is still that of the
        // previous attempt, and the last millisecond triggers the next. The clock moves only after
        // the previous failure was logged, so the delay is measured from there.
        clock.advance(std::chrono::milliseconds(9999));
        EXPECT_EQ(count("xcapResourceListsDone", retry), attempt - 1);
        clock.advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(until([&] { return count("xcapResourceListsDone", retry) == attempt; }));
    }
    // The pending count stays 1 over all three failures, so a retry reuses the waiting request and
    // does not queue another.
    EXPECT_EQ(applications(retry), std::vector<std::string>(3, "Resource Lists 1"));
}

// A 404 means "create the document" only as the answer to the GET of the whole document. For an
// element PUT it ends the channel; creating a blank document here would replace the lists already
// on the server.
TEST_F(XcapSync, A404ToAnElementPutShutsDown)
{
    script_server server({answer("200 OK", serverLists), answer("404 Not Found")});
    make(rootOf(server), false, false);
    setStatus(0);
    ASSERT_TRUE(until([&] { return count("xcapResourceListsDone", "XCAP storage request succeeded.") == 1; }));
    clock.run_ready();
    // The selector is passed already percent-encoded: %5b and %5d are the square brackets and %22
    // is the quotation mark around friends.
    storage->queueResourceListsRequest(Storage::XcapRequest::put(
        "/resource-lists/list%5b@name=%22friends%22%5d", "application/xcap-el+xml", "<list name=\"friends\"/>", ""));
    ASSERT_TRUE(until([&] { return !storage->resourceListsChannel().client; }));
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(count("xcapResourceListsDone", "Going to create a new blank XCAP storage."), 0);
}

// The blank document is created at most once per start. If the GET after the PUT still answers
// 404, the channel closes; otherwise PUT and GET could alternate without end.
TEST_F(XcapSync, A404AfterTheDocumentWasCreatedEndsTheChannel)
{
    script_server server({answer("404 Not Found"), answer("201 Created"), answer("404 Not Found")});
    make(rootOf(server), false, false);
    setStatus(0);
    ASSERT_TRUE(until([&] { return !storage->resourceListsChannel().client; })) << trail(server);
    // Twenty seconds is twice the retry delay, so a retry timer left behind by the closed channel
    // would have fired by now.
    clock.advance(std::chrono::seconds(20));
    EXPECT_EQ(lines(server), (std::vector<std::string>{"GET " + listsPath, "PUT " + listsPath, "GET " + listsPath}));
}

// The server holds its answer back so that the status can change while the GET is in flight.
TEST_F(XcapSync, ClosingLosesTheRequestInFlightAndReopeningStartsWithAGet)
{
    reply held = answer("200 OK", serverLists);
    held.await_release = true;
    script_server server({held});
    make(rootOf(server), false, false);
    setStatus(0);
    ASSERT_TRUE(until([&] { return server.requests().size() == 1; }));
    setStatus(1);
    // The client must be gone right after setStatus, before the held answer is released, so that
    // answer can no longer reach the Storage.
    EXPECT_FALSE(storage->resourceListsChannel().client);
    server.release();
    setStatus(0);
    ASSERT_TRUE(until([&] { return server.requests().size() == 2; }));
    // The one scripted answer also serves the second GET and is held again, so it needs a release
    // of its own. The source changes to the server only through this second answer.
    server.release();
    ASSERT_TRUE(until([&] { return storage->resourceListsSource() == Storage::SourceXcapStorage; }));
    EXPECT_EQ(lines(server), (std::vector<std::string>{"GET " + listsPath, "GET " + listsPath}));
}

// No status is set here: binding the Presence in make is enough to log a shutdown for all three
// documents, with nothing pending, and no request goes out.
TEST_F(XcapSync, AClosedStatusShutsAllThreeDownEvenWhenNoneRuns)
{
    script_server server({answer("200 OK")});
    make(rootOf(server));
    EXPECT_EQ(applications("Shutting down XCAP storage."),
              (std::vector<std::string>{"Resource Lists 0", "Presence Rules 0", "Rls Services 0"}));
    EXPECT_TRUE(server.requests().empty());
}

// Three kinds of bad input are covered: text that is not XML, XML nested too deeply, and a
// well-formed document with the wrong root. None of them may change the source of the lists.
TEST_F(XcapSync, ReceivedDocumentsThatCannotServeAreLoggedAndIgnored)
{
    script_server server({answer("200 OK")});
    make(rootOf(server), false, false);
    std::string deep;
    // The result is well-formed, with 300 lists inside the root making 301 levels. Its refusal
    // therefore shows a limit on nesting, not a syntax error.
    for (int i = 0; i < 300; ++i)
        deep += "<list name=\"l" + std::to_string(i) + "\">";
    for (int i = 0; i < 300; ++i)
        deep += "</list>";
    deep = "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\">" + deep + "</resource-lists>";
    struct Case
    {
        std::string body;
        const char* message;
    };
    const Case cases[] = {
        {"not xml at all", "Failed to parse received document from XCAP storage."},
        {deep, "Failed to parse received document from XCAP storage."},
        {"<rls-services xmlns=\"urn:ietf:params:xml:ns:rls-services\"/>",
         "Received unusable document from XCAP storage."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 40));
        // Clearing the log for each case lets the first two, which share a message, both expect a
        // count of 1.
        recorder.clear();
        storage->processResourceListsFromXcapStorage(of(c.body));
        EXPECT_EQ(count("processResourceListsFromXcapStorage", c.message), 1);
        EXPECT_EQ(storage->resourceListsSource(), Storage::SourceLocalStorage);
    }

    const std::string rules = "<cp:ruleset xmlns:cp=\"urn:ietf:params:xml:ns:common-policy\">"
                              "<cp:rule id=\"a\"/></cp:ruleset>";
    storage->processPresenceRulesFromXcapStorage(of(rules));
    // This is a copy, so the comparison at the end would notice a change made by the refused
    // document.
    const qor::xml::tree kept = storage->presenceRules();
    EXPECT_EQ(text(kept.name), "cp:ruleset");
    // This root also has the local name ruleset but lies in another namespace, so the name alone
    // must not be enough to replace the rules in use.
    storage->processPresenceRulesFromXcapStorage("<ruleset xmlns=\"urn:example:other\"/>");
    EXPECT_EQ(count("processPresenceRulesFromXcapStorage", "Received unusable document from XCAP storage."), 1);
    EXPECT_TRUE(storage->presenceRules() == kept);
}

// The rules follow the same path as the lists, GET, PUT, GET, but start from a default document
// instead of a blank one. The two successes awaited are the PUT and the second GET, since the 404
// is logged as the creation instead.
TEST_F(XcapSync, ADefaultPresenceRulesDocumentIsCreatedOnTheServer)
{
    script_server server({answer("200 OK", serverLists), answer("404 Not Found"), answer("200 OK"),
                          answer("200 OK", "<cp:ruleset xmlns:cp=\"urn:ietf:params:xml:ns:common-policy\"/>")});
    make(rootOf(server), true, false);
    setStatus(0);
    ASSERT_TRUE(until([&] { return count("xcapPresenceRulesDone", "XCAP storage request succeeded.") == 2; }));
    EXPECT_EQ(lines(server), (std::vector<std::string>{"GET " + listsPath, "GET " + rulesPath, "PUT " + rulesPath,
                                                       "GET " + rulesPath}));
    EXPECT_EQ(server.requests()[2].header("Content-Type"), "application/auth-policy+xml");
    EXPECT_EQ(count("xcapPresenceRulesDone", "Going to create a default presence rules document in XCAP storage."), 1);
    EXPECT_EQ(text(storage->presenceRules().name), "cp:ruleset");
}

// The server's list has no name, so the built-in layout, chosen by the null factory, names it
// list-1 during the merge and sends that name back.
TEST_F(XcapSync, TheMergesAttributePutGoesOutWithItsSelectorAndQuotedValue)
{
    script_server server({answer("200 OK", "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\">"
                                           "<list><entry uri=\"sip:bob@example.com\"/></list></resource-lists>"),
                          answer("200 OK")});
    make(rootOf(server), false, false, nullptr);
    setStatus(0);
    ASSERT_TRUE(until([&] { return count("xcapResourceListsDone", "XCAP storage request succeeded.") == 2; }))
        << trail(server);
    const script_server::request put = server.requests()[1];
    // A list without a name cannot be selected by one, so the selector uses its position: *%5b1%5d
    // is *[1], the first child of the root. The attribute value travels with its quotation marks
    // in the body.
    EXPECT_EQ(put.line, "PUT " + listsPath + "/~~/resource-lists/*%5b1%5d/@name HTTP/1.1");
    EXPECT_EQ(put.header("Content-Type"), "application/xcap-att+xml");
    EXPECT_EQ(put.body, "\"list-1\"");
}

TEST_F(XcapSync, AnRcsWatcherMoveSendsItsRequestsInTurn)
{
    script_server server({answer("200 OK", "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\">"
                                           "<list name=\"rcs\"><entry uri=\"sip:u@example.com\"/></list>"
                                           "<list name=\"rcs_revokedcontacts\"/></resource-lists>"),
                          answer("201 Created"), answer("200 OK")});
    make(rootOf(server), false, false, nullptr, 1);
    // Emptying the local document leaves the merge nothing of its own to send, so the one success
    // awaited below is the GET. Going from the last index down keeps the remaining indexes valid
    // during extraction, and an empty document skips the loop.
    qor::xml::tree& lists = storage->resourceListsDocument();
    for (int32_t i = lists.children.size() - 1; i >= 0; --i)
        lists.children.extract(i);
    setStatus(0);
    ASSERT_TRUE(until([&] { return count("xcapResourceListsDone", "XCAP storage request succeeded.") == 1; }));
    presence->decideWatcher(qor::string("acc"), qor::string("sip:u@example.com"), Presence::Watcher::Blocked);
    // Three successes are the GET, the PUT and the DELETE. The entry is added to the revoked list
    // before it is removed from the other, so between the two requests the server holds it twice
    // rather than not at all.
    ASSERT_TRUE(until([&] { return count("xcapResourceListsDone", "XCAP storage request succeeded.") == 3; }))
        << trail(server);
    const std::vector<std::string> seen = lines(server);
    const std::string entry = "/entry%5b@uri=%22sip:u@example.com%22%5d";
    EXPECT_EQ(seen[1], "PUT " + listsPath + "/~~/resource-lists/list%5b@name=%22rcs_revokedcontacts%22%5d" + entry);
    EXPECT_EQ(seen[2], "DELETE " + listsPath + "/~~/resource-lists/list%5b@name=%22rcs%22%5d" + entry);
    const std::string body = server.requests()[1].body;
    // Only the start of the body is compared, because the value of last-modified is not fixed by
    // the test.
    EXPECT_EQ(body.rfind("<entry uri=\"sip:u@example.com\" xd:last-modified=\"", 0), 0u) << body;
    EXPECT_EQ(server.requests()[1].header("Content-Type"), "application/xcap-el+xml");
}

TEST_F(XcapSync, AWatcherAllowedGoesOutAsAPresenceRulesPutWithItsQuery)
{
    script_server server({answer("200 OK", serverLists),
                          answer("200 OK", "<cp:ruleset xmlns:cp=\"urn:ietf:params:xml:ns:common-policy\"/>"),
                          answer("200 OK")});
    make(rootOf(server), true, false, nullptr);
    setStatus(0);
    ASSERT_TRUE(until([&] { return count("xcapPresenceRulesDone", "XCAP storage request succeeded.") == 1; }))
        << trail(server);
    presence->decideWatcher(qor::string("acc"), qor::string("sip:w@example.com"), Presence::Watcher::Allowed);
    ASSERT_TRUE(until([&] { return count("xcapPresenceRulesDone", "XCAP storage request succeeded.") == 2; }))
        << trail(server);
    // Requests 0 and 1 are the GETs of the lists and the rules, so the watcher's PUT has index 2.
    const script_server::request put = server.requests()[2];
    // The selector uses the prefix cp, which means nothing in a URL by itself; the xmlns query
    // after it binds the prefix to its namespace.
    EXPECT_EQ(put.line, "PUT " + rulesPath +
                            "/~~/cp:ruleset/cp:rule%5b@id=%22tessaron_allow_rule_1%22%5d"
                            "?xmlns(cp=urn:ietf:params:xml:ns:common-policy) HTTP/1.1");
    EXPECT_EQ(put.header("Content-Type"), "application/xcap-el+xml");
    EXPECT_NE(put.body.find("<cp:one id=\"sip:w@example.com\"></cp:one>"), std::string::npos) << put.body;
}
} // namespace
