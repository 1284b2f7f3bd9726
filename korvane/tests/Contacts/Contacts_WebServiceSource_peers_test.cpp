// The web-service source against real HTTP servers on 127.0.0.1: the store's whole chain over nginx's static lists
// (conditional requests, changed and removed contacts, 10^5 contacts), Basic authentication, and a python stand-in
// that records each request and misbehaves on cue; and a kill during the cache write.
#include "Contacts/Contacts_PersistentStorage.h"
#include "Contacts/Contacts_WebServiceSource.h"

#include "Contacts_TestScriptedAgent.h"
#include "Contacts_TestStore.h"
#include "EventHistory_TestKill.h"
#include "Registrator_TestPeerEngine.h"
#include "WebService/WebService_Agent.h"
#include "core/qor_message_loop.h"
#include "core/qor_time.h"
#include "core/qor_time_platform.h"
#include "files/qor_filesystem2_platform.h"
#include "net/qor_http_client.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_repository.h"
#include "text/qor_bson.h"
#include "text/qor_json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace Softphone::Contacts;
using Registrator::test::text;

// The result refers to characters that must still be there when it is used. A temporary such as
// view(listOf(...)) lasts to the end of the full expression that holds the call.
qor::array_const_ref<char> view(const std::string& s)
{
    return Registrator::test::ref(s);
}
using Settings = Source::WebService::Settings;

// The source "ws" over the engine's real agent, whose body limit a test may lower.
class PeerWs : public Source::WebService
{
public:
    // The base is built before mSettingsSource, so it gets a lambda that looks the member up
    // through this when called, instead of the function itself. The settings may therefore be
    // asked for only once this constructor is done.
    PeerWs(Softphone::Engine& engine, std::function<Settings()> settings)
        : WebService(engine, [this] { return mSettingsSource(); }), mSettingsSource(std::move(settings))
    {
    }
    // In bytes; 0 leaves the limit that the client's options already have.
    int64_t bodyLimit = 0;
    // The client sends Basic credentials over plain HTTP only when allowed; the loopback test allows it.
    bool basicOverHttp = false;

protected:
    // The base class makes the real agent, and the hook then adjusts the options of its HTTP
    // client. Both fields are copied into the hook here, so a test has to set them before the
    // first download; a later change does not reach an agent that already exists.
    qor::auto_ptr<Softphone::WebService::Agent> createAgent(const Softphone::WebService::Request& request,
                                                            qor::array_const_ref<char> accountId) override
    {
        qor::auto_ptr<Softphone::WebService::Agent> made = WebService::createAgent(request, accountId);
        made->mOptionsHook = [limit = bodyLimit, basic = basicOverHttp](qor::network::http::client_options& options) {
            if (limit > 0)
                options.max_body_size = limit;
            // The bit is added with an OR, so the methods that the options already allow stay
            // allowed.
            if (basic)
                options.authentication_methods |= 1;
        };
        return made;
    }

private:
    std::function<Settings()> mSettingsSource;
};

// Nothing is escaped, so id and name must not hold quotes or backslashes. The number is appended
// as plain digits: 7 gives the uri "+49307".
std::string contactJson(const std::string& id, const std::string& name, int32_t number)
{
    return "{\"contactId\":\"" + id + "\",\"displayName\":\"" + name + "\",\"contactEntries\":[{\"uri\":\"+4930" +
           std::to_string(number) + "\"}]}";
}

// Joins ready-made contact objects; an empty vector gives {"contacts":[]}, which is still a valid
// list.
std::string listOf(const std::vector<std::string>& contacts)
{
    std::string out = "{\"contacts\":[";
    for (size_t i = 0; i < contacts.size(); ++i)
        out += (i ? "," : "") + contacts[i];
    return out + "]}";
}

// Runs the loop until the condition holds or the seconds pass.
bool await(const std::function<bool()>& done, int32_t seconds = 20)
{
    // The wait is given in milliseconds: the default of 20 becomes 20,000. The condition is held
    // by reference, which is enough because it is used just while this call runs.
    return qor::message_loop::run_until(qor::callback<bool()>([&done] { return done(); }), seconds * 1000);
}

// The tests hand their source a lambda that reads the member settings. Changing that member does
// nothing by itself; it takes effect when the test calls settingsChanged(). The sources are locals
// of the test bodies, so they are gone before the engine is.
struct WsPeers : ::testing::Test
{
    // complete() comes after the URL because it works on the fields set so far; a test that
    // changes the request's method or post data calls it again. The refresh of an hour is longer
    // than the waits here, so tests call onRefreshTimer() themselves when they want a tick.
    Settings settingsFor(const std::string& url)
    {
        Settings out;
        out.request.url = qor::string(url.c_str());
        out.request.complete();
        out.refresh = 3600;
        return out;
    }
    // The messages are joined without separators, so one search covers everything recorded, which
    // is what the checks for absent secrets need.
    std::string log() const
    {
        std::string out;
        for (const qor_test::logged_entry& entry : recorder.entries())
            out += entry.message;
        return out;
    }
    // The count question's answer, once it came.
    std::pair<int32_t, int32_t> count(Source::WebService& source)
    {
        // Code 0 stands for "no answer yet", and the wait below ends as soon as it changes. If
        // nothing comes, the pair stays {0, -1}, which matches none of the results the tests
        // expect. Each call costs a request, since the count question goes to the server even when
        // a cache file exists.
        std::pair<int32_t, int32_t> got{0, -1};
        EXPECT_TRUE(source.queryTotalContactCount({}, [&got](Source::Base*, Source::RequestResult result, int32_t n) {
            got = {result.code, n};
        }));
        EXPECT_TRUE(await([&] { return got.first != 0; }));
        return got;
    }

    Registrator::test::PeerEngine engine;
    qor_test::incident_recorder recorder;
    Settings settings;
};

TEST_F(WsPeers, TheStoresWholeChainOverNginx)
{
    // Declared before the server whose log lies in it, so that it is removed after the server has
    // gone.
    qor::test::temp_folder work;
    // The content type decides how the source reads a body: anything but JSON is taken as XML. The
    // default type makes nginx announce this list as JSON.
    qor::test::nginx_peer nginx("    default_type application/json;\n    access_log " + work.path("access.log") +
                                ";\n");
    QOR_REQUIRE_PEER_PROGRAM(nginx.peer());
    // nginx sends a static file's modification time as Last-Modified. The later versions of the
    // list get t0 + 100, + 200 and + 300, so that they differ in whole seconds, the resolution of
    // an HTTP date, and a conditional request brings the new body.
    const int64_t t0 = 1'700'000'000;
    settings = settingsFor("http://127.0.0.1:" + std::to_string(nginx.port()) + "/list.json");
    // The store takes ownership further down; the raw pointer stays for ticks and questions put
    // straight to the source, and is valid as long as the store lives.
    auto* source = new PeerWs(engine.context, [this] { return settings; });

    // 50 contacts in the block 0 of a division by one bit and one in the block 1, by the checksums the source gives.
    std::vector<std::string> first;
    std::vector<std::string> second;
    std::vector<std::string> ids0;
    std::string lone;
    // The block of a contact in a division by one bit, from the checksum the source's conversion gives it.
    const auto blockOf = [source](const std::string& json) {
        // The contact is wrapped in a list of its own and sent through the source's own
        // conversion, then the checksum is read back from the BSON. That way the test needs no
        // second copy of the checksum rule; with one bit the result is 0 or 1.
        qor::json::dict root;
        root.parse(view(listOf({json})));
        qor::json::value document;
        qor::bson::decode(source->bsonFromResponse(root), document);
        const qor::json::dict& contact = document.get_dict().get("contacts").get_array()[0].get_dict();
        return ContactBlockId::fromHexKey(contact.get("checksum").get_string(), 1).value;
    };
    // Tries candidates c0, c1 and so on until the block 0 has 50 contacts and the block 1 has one.
    // The cap of 1000 ends the loop if the checksums never fall that way, and the assertions after
    // it report that.
    for (int32_t i = 0; (first.size() < 50 || second.empty()) && i < 1000; ++i) {
        const std::string id = "c" + std::to_string(i);
        const std::string json = contactJson(id, "Name " + std::to_string(i), i);
        const uint32_t block = blockOf(json);
        if (block == 0 && first.size() < 50) {
            first.push_back(json);
            ids0.push_back(id);
        } else if (block == 1 && second.empty()) {
            // Further contacts of the block 1 are passed over, so that removing this single one
            // later empties the block.
            second.push_back(json);
            lone = id;
        }
    }
    ASSERT_EQ(first.size(), 50u);
    ASSERT_FALSE(lone.empty());
    std::vector<std::string> all = first;
    all.push_back(second[0]);
    // The list is in place before the server starts, so the first download finds it.
    nginx.serve("list.json", listOf(all), t0);
    QOR_START_PEER(nginx.peer());

    test::StoreFiles files(PreferenceKeys::test::pathOf(work.root() / "contacts"));
    Softphone::Contacts::Storage::Sources sources;
    sources.push_back(qor::auto_ptr<Source::Base>(source));
    PersistentStorage store(std::move(sources), files.folder(), files.sortOrder, files.storageLocale, nullptr, 25);
    // The settings arrive with the first change: a forced download, then the store's refresh stores every block.
    store.settingsChanged();
    // Waiting for the contacts alone would not do: a tick that comes while a download still runs
    // sends nothing, and the next step would then wait in vain.
    ASSERT_TRUE(await([&] { return store.contactCount("ws") == 51 && !source->isRequestPending(); }));
    EXPECT_EQ(store.blockBits("ws"), 1);
    // File times are in microseconds and HTTP dates in seconds, hence the division. Equality with
    // t0 shows that the cache file carries the server's time, not the time of writing.
    EXPECT_EQ(qor::filesystem2::last_modified(source->cacheFilePath()) / 1'000'000, t0);

    // One contact changes: the next tick brings one changed block.
    const auto blockChecksums = [&store] {
        // Gives one entry for each block of the division, with an empty string where the store has
        // no block, so an index means the same block before and after a change: with one bit, [0]
        // and [1].
        std::vector<std::string> out;
        for (const ContactBlockId& id : ContactBlockId::allForBits(store.blockBits("ws"))) {
            const qor::auto_ptr<ContactBlock> block = store.copyBlock("ws", id);
            out.push_back(block ? text(block->checksum) : std::string());
        }
        return out;
    };
    const std::vector<std::string> checksumsBefore = blockChecksums();
    std::string renamed;
    // A new name gives a new checksum and could move the contact to the block 1, which would
    // change both blocks. Names are tried until it stays in the block 0. The test for an empty
    // name forces the first round, because the old contact already lies in the block 0 and would
    // end the loop at once.
    for (int32_t n = 0; renamed.empty() || blockOf(all[3]) != 0; ++n) {
        renamed = "Renamed " + std::to_string(n);
        all[3] = contactJson(ids0[3], renamed, 3);
    }
    nginx.serve("list.json", listOf(all), t0 + 100);
    // Stands in for the timer, whose interval is an hour here.
    source->onRefreshTimer();
    ASSERT_TRUE(await([&] {
        const qor::json::dict* found = store.contactById("ws", view(ids0[3]));
        return found && text(found->get("displayName").get_string()) == renamed && !source->isRequestPending();
    }));
    const std::vector<std::string> checksumsAfter = blockChecksums();
    ASSERT_EQ(checksumsAfter.size(), 2u);
    // The renamed contact's block has another checksum while its neighbour keeps the old one: a
    // change in one contact is confined to its block.
    EXPECT_NE(checksumsAfter[0], checksumsBefore[0]);
    EXPECT_EQ(checksumsAfter[1], checksumsBefore[1]);
    EXPECT_EQ(store.contactCount("ws"), 51);

    // The last contact of the block 1 goes: the block is emptied, the division stays.
    all.pop_back();
    nginx.serve("list.json", listOf(all), t0 + 200);
    source->onRefreshTimer();
    ASSERT_TRUE(await([&] { return store.contactCount("ws") == 50 && !source->isRequestPending(); }));
    EXPECT_EQ(store.contactById("ws", view(lone)), nullptr);
    EXPECT_EQ(store.blockBits("ws"), 1);

    // 10^5 contacts in one answer are all stored; the next tick's 304 costs one request and nothing else.
    std::vector<std::string> many;
    many.reserve(100'000);
    for (int32_t i = 0; i < 100'000; ++i)
        many.push_back(contactJson("m" + std::to_string(i), "Person " + std::to_string(i), i));
    nginx.serve("list.json", listOf(many), t0 + 300);
    source->onRefreshTimer();
    // The longer limit of 240 seconds allows for downloading, converting and storing the whole
    // list.
    ASSERT_TRUE(await([&] { return store.contactCount("ws") == 100'000 && !source->isRequestPending(); }, 240));
    // Twelve bits make 4096 blocks, so the division grows from one bit once the list is this long.
    EXPECT_EQ(store.blockBits("ws"), 12);
    // Taken when the big download is finished, so that the line added after it belongs to the next
    // tick.
    const size_t before = qor::test::access_log_lines(work.path("access.log"), 0).size();
    source->onRefreshTimer();
    ASSERT_TRUE(await([&] { return !source->isRequestPending(); }));
    // Gives a surplus request time to reach the log; without the pause, the check for exactly one
    // new line could pass too early.
    qor::message_loop::run_for(200);
    const std::vector<std::string> lines = qor::test::access_log_lines(work.path("access.log"), before + 1);
    ASSERT_EQ(lines.size(), before + 1);
    // In nginx's standard log format the status follows the closing quote of the request line, so
    // this pattern cannot match a size or a time that happens to hold 304.
    EXPECT_NE(lines.back().find("\" 304 "), std::string::npos) << lines.back();
    EXPECT_EQ(store.contactCount("ws"), 100'000);
}

TEST_F(WsPeers, BasicAuthenticationAndAnXmlListOverNginx)
{
    qor::test::temp_folder work;
    const std::string users = work.path("htpasswd");
    // The options take the password from the command line, create the file and store an MD5-based
    // hash.
    const qor::test::child_result made =
        qor::test::run_child({"htpasswd", "-b", "-c", "-m", users, "carol", "s3cret-pass"}, work);
    // Where htpasswd is missing or fails, the same file is written by hand. nginx accepts the
    // {PLAIN} scheme, so the test does not depend on that tool.
    if (made.exit_code != 0)
        work.write("htpasswd", "carol:{PLAIN}s3cret-pass\n");
    qor::test::nginx_peer nginx(
        "    location /private/ {\n      auth_basic \"contacts\";\n      auth_basic_user_file " + users + ";\n    }\n");
    QOR_REQUIRE_PEER_PROGRAM(nginx.peer());
    // The element "other" stands beside the contacts to show that it is not counted: the expected
    // number is 2.
    nginx.serve("private/list.xml", "<?xml version=\"1.0\"?><directory><people>"
                                    "<contact><displayName>Ann</displayName><phone>100</phone></contact>"
                                    "<contact><displayName>Bob</displayName></contact><other/></people></directory>");
    QOR_START_PEER(nginx.peer());
    settings = settingsFor("http://127.0.0.1:" + std::to_string(nginx.port()) + "/private/list.xml");
    // The path starts below the document element, so "directory" is not part of it.
    settings.xPath = "people";
    settings.debugLogging = true;
    settings.request.authUsername = "carol";
    settings.request.authPassword = "wrong";
    PeerWs source(engine.context, [this] { return settings; });
    // Has to be set before settingsChanged(), which starts the first download and with it makes
    // the agent.
    source.basicOverHttp = true;

    source.settingsChanged();
    ASSERT_TRUE(await([&] { return !source.isRequestPending(); }));
    // The download begun by settingsChanged() already failed with nobody waiting, so the count
    // asks again and gets its own 401. A refusal by the server leaves the state done, not failed.
    EXPECT_EQ(count(source), (std::pair<int32_t, int32_t>{Source::RequestResult::unauthorized, 0}));
    EXPECT_EQ(source.state(), Source::done);

    // A new password is a real change of settings, so the next call applies it and downloads
    // again.
    settings.request.authPassword = "s3cret-pass";
    source.settingsChanged();
    ASSERT_TRUE(await([&] { return !source.isRequestPending(); }));
    EXPECT_EQ(count(source), (std::pair<int32_t, int32_t>{Source::RequestResult::success, 2}));
    EXPECT_EQ(log().find("s3cret-pass"), std::string::npos) << "not even with the debug lines";
    EXPECT_NE(log().find("[WSCONTACT_DEBUG] Fetch Contacts Response <?xml"), std::string::npos);
}

// The client's own body limit (256 MiB) guards an answer of 400 MB: the download fails and the cache stays as it was.
// The answer outgrows the limit by more than the socket buffers hold (loopback may tune them to 36 MB), so the
// server cannot have handed all of it to the kernel when the client goes.
TEST_F(WsPeers, AnXmlAnswerPastTheBodyLimitFailsAndKeepsTheCache)
{
    qor::test::temp_folder work;
    // nginx accepts log_format just in its http block, so it is passed apart from the server's own
    // lines. The format is cut to the status and the number of body bytes sent, which the end of
    // the test reads.
    qor::test::nginx_peer nginx("    access_log " + work.path("access.log") + " bytes;\n", {"127.0.0.1"}, false,
                                "  log_format bytes '$status $body_bytes_sent';\n");
    QOR_REQUIRE_PEER_PROGRAM(nginx.peer());
    const int64_t t0 = 1'700'000'000;
    const std::string head = "<?xml version=\"1.0\"?><directory><people>";
    nginx.serve("list.xml", head + "<contact><displayName>Ann</displayName></contact></people></directory>", t0);
    QOR_START_PEER(nginx.peer());
    settings = settingsFor("http://127.0.0.1:" + std::to_string(nginx.port()) + "/list.xml");
    settings.xPath = "people";
    PeerWs source(engine.context, [this] { return settings; });
    source.settingsChanged();
    ASSERT_TRUE(await([&] { return !source.isRequestPending(); }));
    const std::filesystem::path cache(text(source.cacheFilePath().to_native()));
    const std::string good = qor::test::read_file(cache);
    ASSERT_FALSE(good.empty());
    // Kept in full microseconds: together with the bytes it shows that the file was not even
    // rewritten with the same content.
    const int64_t cachedAt = qor::filesystem2::last_modified(source.cacheFilePath());

    // Sparse past the head: the 400 MB cost no disk.
    constexpr uintmax_t size = uintmax_t(400'000'000);
    // The head goes in first, so the answer starts like a proper list. The file's time no longer
    // equals t0, so the conditional request gets the body and not a 304.
    nginx.serve("list.xml", head, t0 + 100);
    // The limit of 256 MiB is 268,435,456 bytes, so about 131.5 million bytes lie beyond it, well
    // over the 36 MB that the sockets may hold.
    std::filesystem::resize_file(nginx.served("list.xml"), size);
    EXPECT_EQ(count(source), (std::pair<int32_t, int32_t>{Source::RequestResult::failure, 0}));
    EXPECT_EQ(source.state(), Source::done);
    EXPECT_EQ(qor::test::read_file(cache), good);
    EXPECT_EQ(qor::filesystem2::last_modified(source.cacheFilePath()), cachedAt);
    // Abandoned at the limit, not read to its end: nginx logs the answer once the client has gone.
    std::vector<std::string> lines;
    // The line is written when nginx has finished with the request, which may be after the client
    // has reported its failure, so the log is polled. Two lines are due: the good download and the
    // abandoned one.
    EXPECT_TRUE(await([&] {
        lines = qor::test::access_log_lines(work.path("access.log"), 0);
        return lines.size() == 2;
    }));
    ASSERT_EQ(lines.size(), 2u);
    // A line such as "200 270000000" is cut after the space to get the bytes sent, which must be
    // fewer than the file's 400,000,000.
    EXPECT_LT(std::stoull(lines[1].substr(lines[1].find(' ') + 1)), size) << lines[1];
}

// Test and server talk through one folder: script() writes the answer for a name as a JSON file,
// the URL of the same name asks for it, and the server adds each request to requests.jsonl.
struct WsStandInPeers : WsPeers
{
    // Must stay above service, whose command line uses this folder while the members are being
    // initialized in order.
    qor::test::temp_folder scripts;
    qor::test::peer service{
        {.command = {"python3",
                     std::string(qor::test::repository_root()) + "/korvane/tests/data/contacts/ws_contacts.py",
                     "{port}", scripts.root().string()},
         .package = "python3"}};

    std::string url(const std::string& name) const
    {
        return "http://127.0.0.1:" + std::to_string(service.port()) + "/" + name;
    }
    // A second call with the same name replaces the answer for the requests that follow, so a test
    // can change the server's behaviour while it runs.
    void script(const std::string& name, qor::json::dict answer)
    {
        scripts.write(name + ".json", text(qor::json::writer(answer, "").text()));
    }
    // Answers as JSON unless other headers are given. Passing headers replaces the default list as
    // a whole, so the content type has to be given again.
    void script(const std::string& name, int32_t status, const std::string& body,
                std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}})
    {
        qor::json::dict answer;
        answer["status"].as_int64() = status;
        answer["body"] = qor::string(body.c_str());
        for (const auto& [key, value] : headers)
            answer["headers"].as_dict()[view(key)] = qor::string(value.c_str());
        script(name, std::move(answer));
    }
    // The requests recorded so far.
    std::vector<qor::json::dict> requests() const
    {
        // The file is read anew on each call and keeps growing, so back() is the latest request
        // and the size is the total since the start.
        return Softphone::Contacts::test::jsonLines(scripts.read("requests.jsonl"));
    }
    // Compares without regard to case, as HTTP header names require. An absent header gives an
    // empty string, which is how the tests check that none was sent.
    static std::string header(const qor::json::dict& request, const std::string& name)
    {
        for (const qor::json::dict::entry& entry : request.get("headers").get_dict())
            if (qor::array_const_ref<char>::equals_nocase(entry.key, view(name)))
                return text(entry.value.get_string());
        return {};
    }
    static std::string cacheBytes(const Source::WebService& source)
    {
        return qor::test::read_file(std::filesystem::path(text(source.cacheFilePath().to_native())));
    }
    static qor::json::dict document(const qor::filesystem2::path& file)
    {
        qor::json::value read;
        EXPECT_TRUE(qor::bson::load_file(file, read));
        return read.get_dict();
    }
};

TEST_F(WsStandInPeers, TheRequestAsSentAndConditional)
{
    QOR_START_PEER(service);
    const std::string lastModified = text(qor::time::parts::from_unix_seconds(1'700'000'000).to_rfc1123_string());
    script("list", 200, listOf({contactJson("a", "Ann", 1)}),
           {{"Content-Type", "application/json"}, {"Last-Modified", lastModified}});
    settings = settingsFor(url("list"));
    // settingsFor() has already completed the request without post data. Resetting the method to
    // Invalid lets the second complete() choose again, which gives POST and the form content type.
    settings.request.postData = "user=me&list=all";
    settings.request.method = Softphone::WebService::Method::Invalid;
    settings.request.complete();
    // One string holds both headers, separated by a line break.
    settings.request.customHeaders = "X-Api-Key: k-1\nX-Other: two";
    PeerWs source(engine.context, [this] { return settings; });
    source.settingsChanged();
    ASSERT_TRUE(await([&] { return !source.isRequestPending(); }));
    EXPECT_EQ(count(source), (std::pair<int32_t, int32_t>{Source::RequestResult::success, 1}));

    const std::vector<qor::json::dict> sent = requests();
    // One request comes from settingsChanged() and one from the count. The first is forced and has
    // no date; the second repeats the date the server gave.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(text(sent[0].get("method").get_string()), "POST");
    EXPECT_EQ(text(sent[0].get("body").get_string()), "user=me&list=all");
    EXPECT_EQ(header(sent[0], "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(header(sent[0], "X-Api-Key"), "k-1");
    EXPECT_EQ(header(sent[0], "X-Other"), "two");
    EXPECT_EQ(header(sent[0], "If-Modified-Since"), "") << "forced";
    EXPECT_EQ(header(sent[1], "If-Modified-Since"), lastModified);
    EXPECT_EQ(log().find("k-1"), std::string::npos);

    // A Last-Modified in the future is taken as it stands, and sent back.
    const int64_t future = qor::time::unix_seconds_now() + 10 * 365 * 86'400;
    const std::string later = text(qor::time::parts::from_unix_seconds(future).to_rfc1123_string());
    script("list", 200, listOf({contactJson("b", "Bob", 2)}),
           {{"Content-Type", "application/json"}, {"Last-Modified", later}});
    EXPECT_EQ(count(source).second, 1);
    EXPECT_EQ(qor::filesystem2::last_modified(source.cacheFilePath()) / 1'000'000, future);
    EXPECT_EQ(count(source).second, 1);
    EXPECT_EQ(header(requests().back(), "If-Modified-Since"), later);
}

TEST_F(WsStandInPeers, HostileAnswers)
{
    QOR_START_PEER(service);
    script("list", 200, listOf({contactJson("a", "Ann", 1), contactJson("b", "Bob", 2)}));
    settings = settingsFor(url("list"));
    // One second keeps the stalled requests short, well within the 20 seconds that the waits
    // allow.
    settings.request.timeout = 1;
    PeerWs source(engine.context, [this] { return settings; });
    // 1,048,576 bytes: room enough for the small lists here, and soon reached by the endless body.
    source.bodyLimit = int64_t(1) << 20;
    source.settingsChanged();
    ASSERT_TRUE(await([&] { return !source.isRequestPending(); }));
    const std::string good = cacheBytes(source);
    ASSERT_FALSE(good.empty());

    // A body that never ends stops at the client's limit: a failure, the cache kept.
    qor::json::dict endless;
    endless["mode"] = "endless";
    endless["headers"].as_dict()["Content-Type"] = "application/json";
    script("list", std::move(endless));
    EXPECT_EQ(count(source), (std::pair<int32_t, int32_t>{Source::RequestResult::failure, 0}));
    EXPECT_EQ(cacheBytes(source), good);

    // A server that accepts and stalls: the agent's time-out, the state done, and the next question works.
    qor::json::dict stall;
    stall["mode"] = "stall";
    script("list", std::move(stall));
    EXPECT_EQ(count(source), (std::pair<int32_t, int32_t>{Source::RequestResult::failure, 0}));
    EXPECT_EQ(source.state(), Source::done);
    // Cancelled while it stalls: no answer ever, and the next question still works.
    bool answered = false;
    ASSERT_TRUE(
        source.queryTotalContactCount({}, [&](Source::Base*, Source::RequestResult, int32_t) { answered = true; }));
    source.cancelRequest();
    EXPECT_FALSE(source.isRequestPending());
    // Runs past the agent's time-out of one second, so a late report of the cancelled request
    // would have shown itself.
    qor::message_loop::run_for(1500);
    EXPECT_FALSE(answered);
    script("list", 200, listOf({contactJson("a", "Ann", 1), contactJson("b", "Bob", 2)}));
    EXPECT_EQ(count(source), (std::pair<int32_t, int32_t>{Source::RequestResult::success, 2}));

    // JSON announced, XML sent: no contacts, compared and cached like any answer.
    script("list", 200, "<contacts><contact><displayName>x</displayName></contact></contacts>");
    EXPECT_EQ(count(source), (std::pair<int32_t, int32_t>{Source::RequestResult::success, 0}));
    EXPECT_EQ(document(source.cacheFilePath()).get("contacts").get_array().size(), 0);
}

TEST_F(WsStandInPeers, PicturesComeThroughTheSource)
{
    QOR_START_PEER(service);
    script("pic", 200, "picture bytes", {{"Content-Type", "image/png"}});
    // No settings are applied and they hold no URL: a picture's address comes from the contact, so
    // it needs no list download first.
    PeerWs source(engine.context, [this] { return settings; });
    qor::json::dict contact;
    contact["contactId"] = "c1";
    contact["avatar"] = "AK";
    contact["avatar_URL"] = qor::string(url("pic").c_str());
    // Without a callback there is nobody to answer, and the question is refused.
    EXPECT_FALSE(source.queryAvatar(contact, {}));
    Source::Base* from = nullptr;
    int32_t result = 0;
    std::string named;
    // Several conditions are folded into one string: it becomes "AK" if there is a picture, no
    // large one, and the id is that of the contact; otherwise it stays empty and the comparison
    // below fails.
    ASSERT_TRUE(source.queryAvatar(contact, [&](Source::Base* base, Source::RequestResult r, const qor::string& id,
                                                qor::auto_ptr<AvatarImage> avatar, qor::auto_ptr<AvatarImage> large) {
        from = base;
        result = r.code;
        named = avatar && !large && text(id) == "c1" ? text(avatar->name) : "";
    }));
    EXPECT_TRUE(source.isAvatarRequestPending());
    ASSERT_TRUE(await([&] { return result != 0; }));
    EXPECT_EQ(from, &source);
    EXPECT_EQ(result, Source::RequestResult::success);
    EXPECT_EQ(named, "AK");
    EXPECT_FALSE(source.isAvatarRequestPending());
}

TEST(WsCacheFile, AKillDuringTheWriteLeavesAWholeFile)
{
    qor::test::temp_folder folder(Softphone::EventHistory::test::memoryFolder());
    const qor::filesystem2::path file = PreferenceKeys::test::pathOf(folder.root() / "webServiceContacts.bson");
    // Two documents of a few MiB that tell each other apart.
    std::vector<qor::array<unsigned char>> versions;
    // Both versions have the same 20,000 ids and differ in the display name, so a single contact
    // tells which version it came from.
    for (const char* name : {"old", "new"}) {
        qor::json::dict document;
        qor::json::array& contacts = document["contacts"].as_array();
        for (int32_t i = 0; i < 20'000; ++i) {
            qor::json::dict contact;
            contact["displayName"] = qor::string(name);
            contact["contactId"] = qor::string(std::to_string(i).c_str());
            contacts.push_back(qor::json::value(std::move(contact)));
        }
        qor::array<unsigned char> bytes;
        ASSERT_TRUE(qor::bson::encode(bytes, qor::json::value(std::move(document))));
        versions.push_back(std::move(bytes));
    }
    // Ensures that a whole file exists before the first kill, which may come before the child has
    // written anything.
    ASSERT_TRUE(Source::WebService::saveCacheFile(file, versions[0], {}));
    for (const int64_t delay : {0, 300, 1000, 3000, 10'000, 30'000}) {
        // The child's loop has no end of its own; the kill stops it. The growing delays move that
        // moment to different places in the writing, and each round starts from the file the
        // previous one left.
        Softphone::EventHistory::test::killedAfter(delay, [&](int out) {
            Softphone::EventHistory::test::say(out, "ready");
            // Even rounds write the old version and odd ones the new, so successive writes replace
            // the content with a different one.
            for (int32_t round = 0;; ++round)
                Source::WebService::saveCacheFile(file, versions[size_t(round % 2)], 1'700'000'000);
        });
        qor::json::value read;
        ASSERT_TRUE(qor::bson::load_file(file, read)) << delay;
        const qor::json::array& contacts = read.get_dict().get("contacts").get_array();
        ASSERT_EQ(contacts.size(), 20'000) << delay;
        const std::string name = text(contacts[0].get_dict().get("displayName").get_string());
        EXPECT_TRUE(name == "old" || name == "new") << delay;
        // The first and the last contact must agree: a file put together from both versions would
        // begin with one name and end with the other.
        EXPECT_EQ(text(contacts[19'999].get_dict().get("displayName").get_string()), name) << delay;
    }
}
} // namespace
