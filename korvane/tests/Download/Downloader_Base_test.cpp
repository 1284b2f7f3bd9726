/*
 * Runs the downloader against real local servers and checks what each download reports, what it
 * leaves on disk and when it may try again. One fixture drives an nginx peer for real connections,
 * file times and size limits, the other an in-process server whose scripted answers reach cases
 * nginx would not produce. In both, a fetch helper starts a download, pumps the message loop until
 * the completion adds a Response to a list, and the test then looks at the newest Response, the
 * downloader's members and the files. Completions need a running loop, so nothing can be checked
 * straight after a start except that it was accepted. Two tests stand apart from the fixtures: one
 * needs a whole engine to renew a token, the other a child process whose file size is limited.
 */
#include "Download/Downloader_Base.h"
#include "PreferenceKeys_TestSettings.h"
#include "Registrator_TestEngine.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_Platform.h"
#include "Sso_TestAgent.h"
#include "core/qor_message_loop.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_time.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_fork.h"
#include "qor_test_http.h"
#include "qor_test_http_server.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>

namespace
{
using PreferenceKeys::test::text;
using Softphone::Downloader::Base;
using Softphone::Downloader::Response;

// Serves as the modification time of a served file and, cast to int32_t, as the downloader's
// condition, so it has to fit 32 bits. It is the second Tue, 14 Nov 2023 22:13:20 GMT.
constexpr int64_t pictureTime = 1'700'000'000;

// nginx logs the status and the connection number of every request.
struct DownloaderOutcomePeers : ::testing::Test
{
    // Stays the first member: userData and the nginx configuration are built from its path, and
    // members are destroyed in reverse order, so the folder outlives everything that writes into
    // it.
    qor::test::temp_folder target;
    PreferenceKeys::test::UserDataFolder userData{target};
    qor::message_loop loop;
    qor::network::communicator2 communicator{{}, {}};
    // The log format and connections() belong together: three fields separated by spaces, with the
    // connection number last. A changed order, or a served name with a space in it, would make the
    // parser read the wrong field.
    qor::test::nginx_peer nginx{"    access_log " + target.path("access.log") + " numbered;\n",
                                {"127.0.0.1"},
                                false,
                                "  log_format numbered '$uri $status $connection';\n"};
    // Built without a cache, so conditional requests in this fixture come only from
    // mIfModifiedSince. It is declared after the communicator it uses and therefore destroyed
    // before it.
    Base downloader{communicator};
    std::vector<Response> responses;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(nginx.port()) + path; }
    // Nothing in the fixture creates the "files" folder. Its existence thus shows whether a
    // download got as far as saving something.
    qor::filesystem2::path destination(const std::string& name) const
    {
        return PreferenceKeys::test::pathOf(target / "files" / name);
    }
    // Starts, then waits for the one completion.
    ::testing::AssertionResult fetch(const std::string& path, const std::string& name)
    {
        // The list keeps growing over a test, so the wait is for one more entry than before, not
        // for a list that is not empty, which would hold at once from the second fetch on.
        const size_t before = responses.size();
        if (!downloader.startSimple(qor::array_const_ref<char>(url(path).c_str()), destination(name),
                                    [this](Base&, const Response& response) { responses.push_back(response); }))
            return ::testing::AssertionFailure() << "not started";
        if (!qor::test::pump_until([&] { return responses.size() > before; }))
            return ::testing::AssertionFailure() << "no completion";
        // The agent drops a finished client from a message of its own.
        qor::message_loop::run_for(10);
        return ::testing::AssertionSuccess();
    }
    // The connection number of each logged request, once `expected` are logged.
    std::vector<std::string> connections(size_t expected) const
    {
        std::vector<std::string> out;
        // A line such as "/a.png 200 7" yields "7". Order and duplicates are kept, because the
        // caller compares the number of requests with the number of distinct connections.
        for (const std::string& line : qor::test::access_log_lines(target / "access.log", expected)) {
            std::istringstream fields(line);
            std::string uri, status, number;
            fields >> uri >> status >> number;
            out.push_back(number);
        }
        return out;
    }
};

TEST_F(DownloaderOutcomePeers, OutcomesAndWhatTheyLeaveOnDisk)
{
    nginx.serve("a.png", "picture", pictureTime);
    nginx.serve("big.png", qor::test::random_bytes(70000, 3));
    QOR_START_PEER(nginx.peer());

    ASSERT_TRUE(fetch("/a.png", "a.png"));
    EXPECT_EQ(responses.back().result, Response::Result::Success);
    EXPECT_EQ(responses.back().status, 200);
    EXPECT_EQ(text(Softphone::Downloader::describe(responses.back())), "Success, http 200");
    EXPECT_EQ(qor::test::read_file(target / "files" / "a.png"), "picture");
    // The time comes from the Last-Modified header, which nginx derives from the served file's
    // modification time. The saved file gets the same time, as the next check shows, so the copy
    // can later be used to ask whether it is still current.
    EXPECT_EQ(downloader.mLastModified, pictureTime);
    EXPECT_EQ(std::filesystem::last_write_time(target / "files" / "a.png"),
              std::filesystem::last_write_time(nginx.served("a.png")));
    EXPECT_FALSE(downloader.isBusy());

    // Conditional on the copy's time: 304, the file untouched.
    downloader.mIfModifiedSince = int32_t(pictureTime);
    // A marker time that no download would set: had the 304 rewritten or touched the file, the
    // comparison below would no longer find it.
    std::filesystem::last_write_time(target / "files" / "a.png", std::filesystem::file_time_type());
    ASSERT_TRUE(fetch("/a.png", "a.png"));
    EXPECT_EQ(responses.back().result, Response::Result::Success);
    EXPECT_EQ(responses.back().status, 304);
    EXPECT_FALSE(responses.back().headers.empty());
    EXPECT_EQ(std::filesystem::last_write_time(target / "files" / "a.png"), std::filesystem::file_time_type());
    // Zero switches the condition off again, so the requests that follow are unconditional.
    downloader.mIfModifiedSince = 0;

    // An error answer leaves the destination alone and carries its headers.
    ASSERT_TRUE(fetch("/missing.png", "a.png"));
    EXPECT_EQ(responses.back().result, Response::Result::HttpError);
    EXPECT_EQ(responses.back().status, 404);
    EXPECT_EQ(text(Softphone::Downloader::describe(responses.back())), "Http Error, http 404");
    EXPECT_FALSE(responses.back().headers.empty());
    // The 404 was aimed at the same destination as the earlier success, so the old content still
    // being there shows that an error answer neither truncates nor replaces an existing file.
    EXPECT_EQ(qor::test::read_file(target / "files" / "a.png"), "picture");

    // A body beyond the limit is not saved, and nothing of it stays.
    downloader.mMaxBodySize = 65536;
    ASSERT_TRUE(fetch("/big.png", "big.png"));
    EXPECT_EQ(responses.back().result, Response::Result::SaveError);
    EXPECT_EQ(text(Softphone::Downloader::describe(responses.back())), "Save Error");
    downloader.mMaxBodySize = 70000;
    ASSERT_TRUE(fetch("/big.png", "big.png"));
    EXPECT_EQ(responses.back().result, Response::Result::Success);
    EXPECT_EQ(std::filesystem::file_size(target / "files" / "big.png"), 70000u);
    // Listing the whole folder, not just looking for big.png, would also reveal a partial file
    // left under some other name. The names are sorted because directory iteration has no defined
    // order.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(target / "files"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "big.png"}));

    // By default each request has a connection of its own.
    const std::vector<std::string> used = connections(5);
    ASSERT_EQ(used.size(), 5u);
    EXPECT_EQ(std::set<std::string>(used.begin(), used.end()).size(), 5u);
}

// Covers the ways a download can end without an answer: refused at the start, no listener at the
// other end, and the downloader destroyed halfway.
TEST_F(DownloaderOutcomePeers, StartsThatCannotRunAndAnUnreachableServer)
{
    const auto ignore = [](Base&, const Response&) {};
    // The empty destination is refused by the return value at once. The downloader does not become
    // busy, so it can be started again straight away.
    EXPECT_FALSE(downloader.startSimple("http://127.0.0.1:1/a", {}, ignore));
    EXPECT_FALSE(downloader.isBusy());

    const uint16_t closed = qor::test::free_port();
    ASSERT_TRUE(downloader.startSimple(
        qor::array_const_ref<char>(("http://127.0.0.1:" + std::to_string(closed) + "/a").c_str()), destination("a"),
        [this](Base&, const Response& r) { responses.push_back(r); }));
    EXPECT_TRUE(downloader.isBusy());
    // A running download makes a further start return false. The first one goes on and still
    // delivers its completion below.
    EXPECT_FALSE(downloader.startSimple("http://127.0.0.1:1/b", destination("b"), ignore));
    ASSERT_TRUE(qor::test::pump_until([&] { return !responses.empty(); }));
    EXPECT_EQ(responses.back().result, Response::Result::NetworkError);
    EXPECT_EQ(text(Softphone::Downloader::describe(responses.back())), "Network Error");
    // Not even the folder of the destination is made when no answer arrives, so a failed request
    // leaves no empty folders behind.
    EXPECT_FALSE(std::filesystem::exists(target / "files"));

    // A downloader that goes while its request runs calls nothing.
    nginx.serve("a.png", "picture");
    // The peer starts only now, as the first half of the test needs no answer from it.
    QOR_START_PEER(nginx.peer());
    {
        // The inner scope ends before the loop is pumped again, so the downloader is destroyed
        // with its request under way. Its completion would write into responses if it were still
        // called.
        Base shortLived(communicator);
        ASSERT_TRUE(shortLived.startSimple(qor::array_const_ref<char>(url("/a.png").c_str()), destination("c"),
                                           [this](Base&, const Response& r) { responses.push_back(r); }));
    }
    qor::message_loop::run_for(300);
    // The single entry is the network error from above; a late completion would have made it two.
    EXPECT_EQ(responses.size(), 1u);
}

// Answers scripted in-process, a cache of the test's own, and the engine's folders in the test's folder.
struct ScriptedDownloads : ::testing::Test
{
    // First for the same reason as in the other fixture: the user data and the cache lie inside
    // this folder and must be gone before it is removed.
    qor::test::temp_folder home;
    PreferenceKeys::test::UserDataFolder userData{home};
    qor::message_loop loop;
    qor::network::communicator2 communicator{{}, {}};
    // Only a path at this point; cached() creates the folder when a test plants an entry.
    std::filesystem::path cacheFolder = home / "cache";
    // Shared between the fixture and its downloaders, so a test can look up entries directly and
    // can give a second downloader the same cache.
    qor::shared_ptr<Softphone::Downloader::CacheManager> cache = qor::make_shared<Softphone::Downloader::CacheManager>(
        PreferenceKeys::test::pathOf(cacheFolder), PreferenceKeys::test::pathOf(cacheFolder / "index.xml"));
    Base downloader{communicator, cache};
    std::vector<Response> responses;

    static std::string folderOf(const qor::filesystem2::path& path) { return text(path.to_native()); }
    std::filesystem::path temporaryFolder() const
    {
        return folderOf(Softphone::Folders::temp(Softphone::Platform::applicationId()));
    }
    static std::string url(const qor_test::script_server& server, const std::string& path = "/f")
    {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }
    // The returned function refers to the fixture by pointer, so it may be used only by
    // downloaders that do not outlive it.
    Base::Completion recorder()
    {
        return [this](Base&, const Response& response) { responses.push_back(response); };
    }
    ::testing::AssertionResult fetch(const std::string& from, const std::filesystem::path& to)
    {
        const size_t before = responses.size();
        if (!downloader.startSimple(qor::array_const_ref<char>(from.c_str()), PreferenceKeys::test::pathOf(to),
                                    recorder()))
            return ::testing::AssertionFailure() << "not started";
        if (!qor::test::pump_until([&] { return responses.size() > before; }))
            return ::testing::AssertionFailure() << "no completion";
        // The loop runs on after the first completion so that a wrong second one has time to
        // arrive. The count must then be exactly one higher, which makes each fetch also a check
        // that a download ends once.
        qor::message_loop::run_for(20);
        if (responses.size() != before + 1)
            return ::testing::AssertionFailure() << responses.size() - before << " completions";
        return ::testing::AssertionSuccess();
    }
    // A cached copy of the URL with these validators.
    void cached(const std::string& from, const std::string& content, const std::string& etag = "\"v1\"",
                int32_t modified = 1'600'000'000, int32_t ia = 0)
    {
        std::filesystem::create_directories(cacheFolder);
        // The name is numbered by the cache's current size, so an empty cache gives "copy0" and
        // entries added one after another get separate files.
        const std::filesystem::path copy = cacheFolder / ("copy" + std::to_string(cache->size()));
        qor::test::write_file(copy, content);
        Softphone::Downloader::CacheEntry entry;
        entry.etag = qor::array_const_ref<char>(etag.c_str());
        entry.lm = modified;
        entry.ia = ia;
        // The stored headers are what a completion served from the entry reports, so tests look
        // for this ETag in the Response.
        entry.headers.push_back({"ETag", entry.etag});
        entry.path = PreferenceKeys::test::pathOf(copy);
        cache->store(qor::array_const_ref<char>(from.c_str()), entry);
    }
};

// Each line in headers must bring its own "\r\n", since the pieces are simply joined; an empty
// string adds none. The length is counted from the body, so answer("204 No Content", "", "")
// announces zero bytes.
std::string answer(const std::string& statusLine, const std::string& headers, const std::string& body)
{
    return "HTTP/1.1 " + statusLine + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers +
           "Connection: close\r\n\r\n" + body;
}

// Compares the name exactly, upper and lower case included, so the caller has to give it as the
// server or the cache entry wrote it.
bool hasHeader(const Response& response, const std::string& name)
{
    for (const auto& header : response.headers)
        if (text(header.first) == name)
            return true;
    return false;
}

// Each row one scripted answer: the outcome and what it leaves at the destination.
TEST_F(ScriptedDownloads, EachOutcomeCarriesItsResultStatusAndHeaders)
{
    // The same second as 1'700'000'000, which the "200 saved" row expects in mLastModified at the
    // end of the loop.
    const std::string lastModified = "Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT\r\n";
    // The state to prepare before the fetch. Each value except plain has its own block in the
    // loop, and temporaryUnwritable also needs one afterwards to undo it.
    enum Setup
    {
        plain,
        entryWithCopy,
        entryUndeliverable,
        destinationIsFolder,
        temporaryUnwritable,
    };
    const struct
    {
        const char* name;
        std::string bytes;
        Setup setup;
        Response::Result result;
        int32_t status;
        bool headers;
        std::string left;
    } rows[] = {
        {"200 saved", answer("200 OK", lastModified, "body"), plain, Response::Result::Success, 200, false, "body"},
        {"200 without body", answer("200 OK", "", ""), plain, Response::Result::HttpError, 200, false, "<none>"},
        {"204", answer("204 No Content", "", ""), plain, Response::Result::HttpError, 204, false, "<none>"},
        {"move fails", answer("200 OK", "", "body"), destinationIsFolder, Response::Result::SaveError, 0, false,
         "<folder>"},
        {"304 without entry", answer("304 Not Modified", "ETag: \"v2\"\r\n", ""), plain, Response::Result::Success, 304,
         true, "<none>"},
        {"304 with entry", answer("304 Not Modified", "ETag: \"v2\"\r\n", ""), entryWithCopy, Response::Result::Success,
         200, true, "cached"},
        {"304 undeliverable", answer("304 Not Modified", "", ""), entryUndeliverable, Response::Result::SaveError, 0,
         false, "<none>"},
        {"500", answer("500 Oops", "X-Reason: broken\r\n", "no"), plain, Response::Result::HttpError, 500, true,
         "<none>"},
        {"status beyond 32 bits", answer("99999999999 Odd", "", "x"), plain, Response::Result::HttpError, 0, true,
         "<none>"},
        // The client refuses a status with letters in it: no answer came.
        {"status 2oo", answer("2oo OK", "", "x"), plain, Response::Result::NetworkError, 0, false, "<none>"},
        {"connection reset", "", plain, Response::Result::NetworkError, 0, false, "<none>"},
        {"temporary folder unwritable", answer("200 OK", "", "body"), temporaryUnwritable, Response::Result::SaveError,
         0, false, "<none>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        qor_test::script_server server([&row](const qor_test::script_server::request&) {
            qor_test::script_server::reply reply{row.bytes};
            // Empty bytes stand for a server that drops the connection instead of answering, which
            // is how the "connection reset" row gets its network error.
            reply.reset = row.bytes.empty();
            return reply;
        });
        // The row's index becomes the path, "/0" for the first. The cache lives through all rows,
        // so each needs a URL of its own or it would meet an entry left by an earlier one.
        const std::string from = url(server, std::string("/") + std::to_string(&row - rows));
        std::filesystem::path to = home / "out" / "file";
        // Removes whatever the previous row left, be it a file, a folder at the destination or the
        // plain file put in place of "out".
        std::filesystem::remove_all(home / "out");
        // Answers are stored and validators sent, but no entry is served without asking, so every
        // row does reach its server.
        downloader.setCaching(true, false);
        if (row.setup == entryWithCopy)
            cached(from, "cached");
        if (row.setup == entryUndeliverable) {
            // The copy is there, but the destination's folder cannot be made.
            cached(from, "cached");
            qor::test::write_file(home / "out", "a file where the folder goes");
        }
        // A file cannot be moved onto a folder, so the body arrives completely and only the last
        // step fails.
        if (row.setup == destinationIsFolder)
            std::filesystem::create_directories(to / "inside");
        if (row.setup == temporaryUnwritable) {
            // With a regular file in place of the folder no temporary file can be created inside
            // it. Unlike permission bits, this also stops a test that runs as root.
            const std::filesystem::path temporary = temporaryFolder();
            std::filesystem::remove_all(temporary);
            qor::test::write_file(temporary, "a file where the folder goes");
        }
        ASSERT_TRUE(fetch(from, to));
        const Response& r = responses.back();
        EXPECT_EQ(r.result, row.result);
        // Zero means that no status is reported. That covers save errors too, where the server did
        // answer 200 or 304, and a status number too large for 32 bits.
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(!r.headers.empty(), row.headers);
        const std::string left = std::filesystem::is_directory(to)      ? "<folder>"
                                 : std::filesystem::is_regular_file(to) ? qor::test::read_file(to)
                                                                        : "<none>";
        EXPECT_EQ(left, row.left);
        if (row.setup == entryWithCopy) {
            EXPECT_TRUE(hasHeader(r, "ETag"));
            // The 304 brought a new ETag, so the entry must have moved from "v1" to "v2";
            // otherwise the next request would ask with an outdated validator.
            ASSERT_TRUE(cache->find(qor::array_const_ref<char>(from.c_str())));
            EXPECT_EQ(text(cache->find(qor::array_const_ref<char>(from.c_str()))->etag), "\"v2\"");
            // Sent with the entry's validators.
            ASSERT_EQ(server.requests().size(), 1u);
            EXPECT_EQ(server.requests()[0].header("If-None-Match"), "\"v1\"");
            // This is the 1'600'000'000 that cached() stores by default, written as an HTTP date.
            EXPECT_EQ(server.requests()[0].header("If-Modified-Since"), "Sun, 13 Sep 2020 12:26:40 GMT");
        }
        if (row.setup == entryUndeliverable) {
            // An entry whose copy could not be delivered is dropped from the cache, even though
            // the copy itself was readable.
            EXPECT_FALSE(cache->find(qor::array_const_ref<char>(from.c_str())));
        }
        // The folder has to be back before the check at the end of the loop: is_empty() on a
        // regular file looks at its size, and the placeholder holds text.
        if (row.setup == temporaryUnwritable) {
            const std::filesystem::path temporary = temporaryFolder();
            std::filesystem::remove(temporary);
            std::filesystem::create_directories(temporary);
        }
        // Matches just the "200 saved" row, the one successful answer in the table that carries a
        // Last-Modified header.
        if (row.setup == plain && row.result == Response::Result::Success && row.status == 200) {
            EXPECT_EQ(downloader.mLastModified, 1'700'000'000);
        }
        EXPECT_FALSE(downloader.isBusy());
        // Nothing of the body stays in the temporary folder.
        EXPECT_TRUE(std::filesystem::is_empty(temporaryFolder()));
    }
}

// An error status keeps the start of its answer, where the server may say why it refused, within a bound; no other
// outcome carries a body, and nothing of it stays in the temporary folder.
TEST_F(ScriptedDownloads, AnErrorStatusKeepsTheStartOfItsAnswer)
{
    // A thousand bytes more than the bound, so the expected text is a true prefix and not the
    // whole answer.
    const std::string large(Base::maxErrorBodySize + 1000, 'e');
    const struct
    {
        const char* name;
        std::string bytes;
        Response::Result result;
        std::string body;
    } rows[] = {
        {"404 with a message", answer("404 Not Found", "", "<error><message>gone</message></error>"),
         Response::Result::HttpError, "<error><message>gone</message></error>"},
        {"404 without a body", answer("404 Not Found", "", ""), Response::Result::HttpError, ""},
        {"a larger answer is cut at the bound", answer("503 Busy", "", large), Response::Result::HttpError,
         large.substr(0, Base::maxErrorBodySize)},
        {"a success leaves its body in the file", answer("200 OK", "", "body"), Response::Result::Success, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        qor_test::script_server server(
            [&row](const qor_test::script_server::request&) { return qor_test::script_server::reply{row.bytes}; });
        std::filesystem::remove_all(home / "out");
        ASSERT_TRUE(fetch(url(server), home / "out" / "file"));
        EXPECT_EQ(responses.back().result, row.result);
        // All rows use one downloader, so the empty expectations also show that the text kept from
        // the previous error is cleared by the next download.
        EXPECT_EQ(text(downloader.mErrorBody), row.body);
        EXPECT_TRUE(std::filesystem::is_empty(temporaryFolder()));
    }
}

// A body without end and a gzip bomb (1 MiB inflating to 1 GiB) stop at the default bound: SaveError, and nothing is
// saved, cached or left in the temporary folder.
TEST_F(ScriptedDownloads, ABodyWithoutEndAndAGzipBombStopAtTheBound)
{
    EXPECT_EQ(downloader.mMaxBodySize, Base::defaultMaxBodySize);
    // Caching is on and both answers allow ten minutes of it, so the empty cache at the end is due
    // to the failed save and not to the headers.
    downloader.setCaching(true, false);
    qor_test::script_server::reply endless{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                                           "Cache-Control: max-age=600\r\nConnection: close\r\n\r\n"};
    // The chunk size is hexadecimal: 10000 is 65536, the length of the string behind it. The two
    // must change together or the chunked body becomes malformed. No chunk of size zero ever
    // follows, so the body has no end.
    endless.repeated = "10000\r\n" + std::string(65536, 'e') + "\r\n";
    // Large enough that the server cannot run out of data first; only the downloader's own bound
    // can end the transfer.
    endless.repeated_bytes = INT64_MAX;
    const std::string bomb = qor::test::gzip_of_zeros(int64_t(1) << 30);
    // Guards the premise of the test: less than 2 MiB travels over the wire for 1 GiB of content,
    // so the inflated size is what has to be limited.
    ASSERT_LT(bomb.size(), size_t(2) << 20);
    const qor_test::script_server::reply bombed{
        answer("200 OK", "Content-Encoding: gzip\r\nCache-Control: max-age=600\r\n", bomb)};
    // The replies are given out in the order of this list, so the names in the loop must keep the
    // same order.
    qor_test::script_server server({endless, bombed});
    for (const char* name : {"endless", "bomb"}) {
        SCOPED_TRACE(name);
        const std::string from = url(server, std::string("/") + name);
        ASSERT_TRUE(fetch(from, home / "out" / name));
        EXPECT_EQ(responses.back().result, Response::Result::SaveError);
        EXPECT_FALSE(std::filesystem::exists(home / "out" / name));
        EXPECT_TRUE(std::filesystem::is_empty(temporaryFolder()));
        EXPECT_EQ(cache->find(qor::array_const_ref<char>(from.c_str())), nullptr);
        EXPECT_EQ(cache->size(), 0);
    }
}

TEST_F(ScriptedDownloads, AFreshEntryIsServedWithoutARequestAndAnExpiredOneAsksConditionally)
{
    // The server has nothing but an empty 304 to offer. Whenever "cached" appears at the
    // destination, it can only have come from the cache's copy.
    qor_test::script_server server([](const qor_test::script_server::request&) {
        return qor_test::script_server::reply{answer("304 NM", "", "")};
    });
    const std::string from = url(server);
    const std::filesystem::path to = home / "out" / "picture.png";
    // The entry is still fresh when serving is switched off further down, so the conditional
    // request there results from setCaching(true, false) and not from expiry.
    cached(from, "cached", "\"v1\"", 1'600'000'000, int32_t(std::time(nullptr)) + 3600);

    // Fresh, destination present: 304 with the entry's headers, posted, nothing asked.
    std::filesystem::create_directories(to.parent_path());
    qor::test::write_file(to, "at hand");
    downloader.setCaching(true, true);
    ASSERT_TRUE(
        downloader.startSimple(qor::array_const_ref<char>(from.c_str()), PreferenceKeys::test::pathOf(to), recorder()));
    // The completion is not called from inside startSimple, even though no request is needed.
    // Callers can rely on the start returning first, and the downloader counts as busy until then.
    EXPECT_TRUE(responses.empty());
    EXPECT_TRUE(downloader.isBusy());
    // A start while the posted completion waits changes nothing.
    EXPECT_FALSE(downloader.startSimple("http://127.0.0.1:1/x", PreferenceKeys::test::pathOf(home / "other"), {}));
    ASSERT_TRUE(qor::test::pump_until([&] { return !responses.empty(); }));
    EXPECT_EQ(responses.back().status, 304);
    EXPECT_TRUE(hasHeader(responses.back(), "ETag"));
    // The refused start named another destination; the one of the accepted start must still be in
    // place.
    EXPECT_EQ(text(downloader.mDestination.to_native()), to.string());
    EXPECT_TRUE(server.requests().empty());

    // Fresh, destination missing: the copy is delivered, still without a request.
    std::filesystem::remove(to);
    ASSERT_TRUE(fetch(from, to));
    // The status is 200 without any answer from a server: it tells the caller that the file was
    // written, where 304 means the existing one was left as it is.
    EXPECT_EQ(responses.back().status, 200);
    EXPECT_EQ(qor::test::read_file(to), "cached");
    EXPECT_EQ(downloader.mRetryDelay, 0);
    EXPECT_TRUE(server.requests().empty());

    // Serving off: asked with the validators; the 304 copies to the missing destination.
    std::filesystem::remove(to);
    downloader.setCaching(true, false);
    ASSERT_TRUE(fetch(from, to));
    EXPECT_EQ(responses.back().result, Response::Result::Success);
    EXPECT_EQ(responses.back().status, 200);
    EXPECT_EQ(qor::test::read_file(to), "cached");
    // The server counts over the whole test, so one request here also confirms that the two
    // deliveries before it made none.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("If-None-Match"), "\"v1\"");
    EXPECT_EQ(server.requests()[0].header("If-Modified-Since"), "Sun, 13 Sep 2020 12:26:40 GMT");

    // A downloader that goes before its posted completion runs calls nothing.
    {
        Base shortLived(communicator, cache);
        shortLived.setCaching(true, true);
        ASSERT_TRUE(shortLived.startSimple(qor::array_const_ref<char>(from.c_str()), PreferenceKeys::test::pathOf(to),
                                           recorder()));
    }
    // Taken after the downloader is gone but before the loop runs again, so any completion still
    // waiting would raise the count.
    const size_t seen = responses.size();
    qor::message_loop::run_for(50);
    EXPECT_EQ(responses.size(), seen);
}

TEST_F(ScriptedDownloads, AnswersAreCachedByTheirCacheControlAndRelativeDestinationsLandInTheData)
{
    // The handler reads this string by reference for every request, so it may change only between
    // fetches. A value must be empty or end with "\r\n", because the ETag line follows directly.
    std::string control;
    qor_test::script_server server([&control](const qor_test::script_server::request&) {
        return qor_test::script_server::reply{answer("200 OK", control + "ETag: \"e\"\r\n", "body")};
    });
    // Fixes how Cache-Control is read. no-cache keeps the answer out of the cache even with a
    // max-age beside it, and so does no-store. A max-age is found after a comma without a space,
    // while "max-age = 60" with spaces is not taken as one, though the answer is still stored.
    const struct
    {
        const char* control;
        bool stored;
        bool ia;
    } rows[] = {
        {"", true, false},
        {"Cache-Control: no-cache, max-age=60\r\n", false, false},
        {"Cache-Control: no-store\r\n", false, false},
        {"Cache-Control: max-age=60\r\n", true, true},
        {"Cache-Control: private,max-age=60\r\n", true, true},
        {"Cache-Control: max-age = 60\r\n", true, false},
    };
    downloader.setCaching(true, false);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.control);
        control = row.control;
        const std::string from = url(server, "/" + std::to_string(&row - rows));
        // The clock may move on during the fetch, so the expected time is a range: from 60 seconds
        // after this moment to 60 seconds after the check.
        const int32_t before = int32_t(std::time(nullptr));
        ASSERT_TRUE(fetch(from, home / "out" / "f"));
        EXPECT_EQ(responses.back().result, Response::Result::Success);
        const Softphone::Downloader::CacheEntry* entry = cache->find(qor::array_const_ref<char>(from.c_str()));
        ASSERT_EQ(entry != nullptr, row.stored);
        if (!entry)
            continue;
        EXPECT_EQ(text(entry->etag), "\"e\"");
        // The entry points to a copy in the cache's own folder and not to the destination, which
        // the next row overwrites.
        EXPECT_TRUE(cache->isInside(entry->path));
        EXPECT_EQ(qor::test::read_file(folderOf(entry->path)), "body");
        if (row.ia) {
            EXPECT_GE(entry->ia, before + 60);
            EXPECT_LE(entry->ia, int32_t(std::time(nullptr)) + 60);
        } else {
            EXPECT_EQ(entry->ia, 0);
        }
    }

    // A relative destination lies in the data folder, its components as folders and name.
    control.clear();
    qor::filesystem2::path relative;
    relative.parse_utf8("pictures/a.png");
    ASSERT_TRUE(downloader.startSimple(qor::array_const_ref<char>(url(server, "/rel").c_str()), relative, recorder()));
    // Counting after the start misses nothing, because the completion is delivered by the loop
    // that the next line pumps.
    const size_t before = responses.size();
    ASSERT_TRUE(qor::test::pump_until([&] { return responses.size() > before; }));
    const std::filesystem::path data = folderOf(Softphone::Folders::data(Softphone::Platform::applicationId()));
    EXPECT_EQ(qor::test::read_file(data / "pictures" / "a.png"), "body");
    // After the start mDestination holds the full path, not the relative one that was passed in,
    // so callers can find the file there.
    EXPECT_EQ(text(downloader.mDestination.to_native()), (data / "pictures" / "a.png").string());
    EXPECT_TRUE(downloader.removeDestination());
    EXPECT_FALSE(std::filesystem::exists(data / "pictures" / "a.png"));

    // Into a new name of the temporary folder.
    Softphone::WebService::Request request;
    request.url = qor::array_const_ref<char>(url(server, "/temporary").c_str());
    request.method = Softphone::WebService::Method::Get;
    request.valid = true;
    ASSERT_TRUE(downloader.startToTemporaryFile(request, recorder()));
    // The count dates from before the relative download finished. That one made it before + 1, so
    // this wait needs one more.
    ASSERT_TRUE(qor::test::pump_until([&] { return responses.size() > before + 1; }));
    // The caller learns the generated name only from mDestination. The file lies directly in the
    // temporary folder, and it stays there until removeDestination() takes it away.
    const std::filesystem::path temporary = folderOf(downloader.mDestination);
    EXPECT_EQ(temporary.parent_path(), temporaryFolder());
    EXPECT_EQ(qor::test::read_file(temporary), "body");
    EXPECT_TRUE(downloader.removeDestination());
    // The file is already gone, so a second removal reports false.
    EXPECT_FALSE(downloader.removeDestination());
}

// The same server and its body of 100000 bytes serve both halves: first well below the default
// bound, then far above one of 4096.
TEST_F(ScriptedDownloads, ASecondStartWhileBusyChangesNothingAndABodyBeyondTheBoundEndsOnce)
{
    qor_test::script_server server([](const qor_test::script_server::request&) {
        qor_test::script_server::reply reply{answer("200 OK", "", std::string(100000, 'b'))};
        return reply;
    });
    const std::filesystem::path first = home / "out" / "first";
    // Separate counters tell whose completion ran, which the shared list of responses could not
    // show.
    int firstCalls = 0;
    ASSERT_TRUE(downloader.startSimple(qor::array_const_ref<char>(url(server).c_str()),
                                       PreferenceKeys::test::pathOf(first),
                                       [&firstCalls](Base&, const Response&) { ++firstCalls; }));
    int secondCalls = 0;
    EXPECT_FALSE(downloader.startSimple(qor::array_const_ref<char>(url(server, "/other").c_str()),
                                        PreferenceKeys::test::pathOf(home / "out" / "second"),
                                        [&secondCalls](Base&, const Response&) { ++secondCalls; }));
    EXPECT_EQ(text(downloader.mDestination.to_native()), first.string());
    ASSERT_TRUE(qor::test::pump_until([&] { return firstCalls > 0; }));
    // Gives a repeated first completion, or one from the refused start, time to show up before the
    // counters are compared.
    qor::message_loop::run_for(20);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
    EXPECT_EQ(std::filesystem::file_size(first), 100000u);
    EXPECT_FALSE(std::filesystem::exists(home / "out" / "second"));
    // The refused start never reached the server, not even with a request that was dropped later.
    ASSERT_EQ(server.requests().size(), 1u);

    // A refused write ends the download once, with SaveError, and nothing of the body stays.
    downloader.mMaxBodySize = 4096;
    ASSERT_TRUE(fetch(url(server), home / "out" / "third"));
    EXPECT_EQ(responses.back().result, Response::Result::SaveError);
    EXPECT_FALSE(std::filesystem::exists(home / "out" / "third"));
    EXPECT_TRUE(std::filesystem::is_empty(temporaryFolder()));
    // A save error counts as a failure like a network error does. The first delay is 15 plus at
    // most a tenth, and 15 / 10 is 1 in whole numbers, hence 15 to 16.
    EXPECT_EQ(downloader.mFailures, 1);
    EXPECT_GE(downloader.mRetryDelay, 15);
    EXPECT_LE(downloader.mRetryDelay, 16);
}

TEST_F(ScriptedDownloads, TheRetryDelayFollowsTheFailuresAndTheServersRetryAfter)
{
    // The back-off itself, with the spread at both ends.
    const struct
    {
        const char* name;
        Response response;
        int32_t failuresBefore;
        // Runs from 0 to 100 and scales an addition of up to a tenth: at 100, 1200 becomes 1320
        // and 15 becomes 16. The cap comes after it, so 7200 stays 7200.
        uint32_t spread;
        int32_t delay;
        int32_t failuresAfter;
    } rows[] = {
        {"success", {Response::Result::Success, 200, {}}, 5, 100, 0, 0},
        {"first network failure", {Response::Result::NetworkError, 0, {}}, 0, 0, 15, 1},
        {"first network failure, spread", {Response::Result::NetworkError, 0, {}}, 0, 100, 16, 1},
        {"third server failure", {Response::Result::HttpError, 503, {}}, 2, 0, 1200, 3},
        {"third server failure, spread", {Response::Result::HttpError, 503, {}}, 2, 100, 1320, 3},
        {"Retry-After", {Response::Result::HttpError, 503, {{"Retry-After", "120"}}}, 2, 100, 120, 0},
        {"Retry-After beyond the cap", {Response::Result::HttpError, 429, {{"retry-after", "86400"}}}, 0, 0, 86400, 0},
        {"negative Retry-After", {Response::Result::HttpError, 503, {{"Retry-After", "-5"}}}, 0, 0, 300, 1},
        {"Retry-After as a date",
         {Response::Result::HttpError, 503, {{"Retry-After", "Fri, 31 Dec 1999 23:59:59 GMT"}}},
         0,
         0,
         300,
         1},
        {"Retry-After outside 4xx and 5xx", {Response::Result::HttpError, 302, {{"Retry-After", "120"}}}, 0, 0, 15, 1},
        {"capped", {Response::Result::HttpError, 500, {}}, 40, 100, 7200, 41},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // nextRetryDelay both reads and updates the count, so each row works on a copy of its
        // starting value.
        int32_t failures = row.failuresBefore;
        EXPECT_EQ(Softphone::Downloader::nextRetryDelay(row.response, failures, 7200, row.spread), row.delay);
        EXPECT_EQ(failures, row.failuresAfter);
    }

    // Ten network failures in a row: 15, 30, 60 ... with at most a tenth more, 7200 from the tenth.
    qor_test::script_server refusing([](const qor_test::script_server::request&) {
        qor_test::script_server::reply reply;
        reply.reset = true;
        return reply;
    });
    for (int attempt = 0; attempt < 10; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(fetch(url(refusing), home / "out" / "f"));
        EXPECT_EQ(responses.back().result, Response::Result::NetworkError);
        // The tenth attempt has index 9: 15 * 512 = 7680 is beyond the cap and becomes 7200, while
        // the ninth still has 3840 and may be spread up to 4224.
        const int64_t base = std::min<int64_t>(int64_t(15) << attempt, 7200);
        EXPECT_GE(downloader.mRetryDelay, base);
        EXPECT_LE(downloader.mRetryDelay, std::min<int64_t>(base + base / 10, 7200));
        EXPECT_EQ(downloader.mFailures, attempt + 1);
    }
    // An exact value despite the random spread, because the cap is applied to the sum.
    EXPECT_EQ(downloader.mRetryDelay, 7200);

    // A 503 asking for two minutes: exactly that, and the count starts again.
    qor_test::script_server busy([](const qor_test::script_server::request&) {
        return qor_test::script_server::reply{answer("503 Busy", "Retry-After: 120\r\n", "")};
    });
    // The same downloader comes here with ten failures behind it, so both the short delay and the
    // zero count must be due to the header.
    ASSERT_TRUE(fetch(url(busy), home / "out" / "f"));
    EXPECT_EQ(responses.back().status, 503);
    EXPECT_EQ(downloader.mRetryDelay, 120);
    EXPECT_EQ(downloader.mFailures, 0);
}

// Empty downloader values leave the agent's own: a URL that takes "%ssoToken%" gets the engine's token, and a
// refusal renews it once with the download repeated.
TEST(DownloaderSsoPeers, AUrlThatTakesTheTokenGetsItAndARefusalRenewsIt)
{
    Registrator::test::Engine engine;
    // Accepts whatever chain is presented, so the handshake with the local front does not depend
    // on the machine's trusted roots.
    engine.sip.communicator.certificate_verifier = qor::network::communicator2::verifier_callback(
        [](const qor::network::address&, const qor::network::communicator2::certificate_chain&) { return true; });
    // Given out in order: the request with the old token is refused and the repeated one succeeds.
    // A third request is not provided for.
    qor_test::script_server server({qor_test::script_server::reply{answer("401 Unauthorized", "", "")},
                                    qor_test::script_server::reply{answer("200 OK", "", "with token")}});
    // The scripted server speaks plain HTTP and the front ends TLS before it, so the request lines
    // can be recorded and compared as text.
    qor_test::tls_front front(server.port());
    QOR_START_TLS_FRONT(front);
    // The context takes ownership through the auto_ptr. The raw pointer is kept only to set the
    // tokens and read the request count, and is valid as long as the engine is.
    auto* sso = new Softphone::Sso::test::ScriptedAgent;
    engine.context.setSsoAgent(qor::auto_ptr<Softphone::Sso::AgentBase>(sso));
    // The first request uses this last known token without asking the agent; only the 401 makes
    // the agent hand out "new".
    engine.settings().setValue("lastKnownSsoToken", "old");
    sso->tokens = {"new"};
    qor::test::temp_folder out;
    Base downloader(engine.context.getAgentContext(), {});
    std::vector<Response> seen;
    const std::string url = "https://127.0.0.1:" + std::to_string(front.port()) + "/a?t=%ssoToken%";
    ASSERT_TRUE(downloader.startSimple(qor::array_const_ref<char>(url.c_str()), PreferenceKeys::test::pathOf(out / "f"),
                                       [&seen](Base&, const Response& r) { seen.push_back(r); }));
    // The engine's own work is driven from inside the condition, next to the message loop, so that
    // the token renewal can make progress while the test waits.
    ASSERT_TRUE(qor::test::pump_until([&] {
        engine.run();
        return !seen.empty();
    }));
    // The wait ends with the first completion, so finding Success here shows that the 401 in
    // between was not reported to the caller.
    EXPECT_EQ(seen.back().result, Response::Result::Success);
    EXPECT_EQ(qor::test::read_file(out / "f"), "with token");
    EXPECT_EQ(sso->requests, 1);
    std::vector<std::string> lines;
    for (const auto& request : server.requests())
        lines.push_back(request.line);
    // Compares whole request lines in order: the placeholder is replaced each time the request is
    // sent, not fixed at the first attempt.
    EXPECT_EQ(lines, (std::vector<std::string>{"GET /a?t=old HTTP/1.1", "GET /a?t=new HTTP/1.1"}));
}

// A full disk: the write that fails ends the download once with SaveError, and its partial file goes.
TEST(DownloaderFullDisk, AFailingWriteEndsTheDownloadOnceAndLeavesNothing)
{
    qor::test::temp_folder home;
    // The server's thread starts in the child: a thread of the parent could hold the allocator's lock at the fork.
    const int outcome = qor::test::in_child([&] {
        qor_test::script_server server([](const qor_test::script_server::request&) {
            return qor_test::script_server::reply{answer("200 OK", "", std::string(100000, 'b'))};
        });
        const std::string from = "http://127.0.0.1:" + std::to_string(server.port()) + "/f";
        const PreferenceKeys::test::UserDataFolder userData(home);
        qor::message_loop loop;
        qor::network::communicator2 communicator{{}, {}};
        const std::filesystem::path temporary =
            text(Softphone::Folders::temp(Softphone::Platform::applicationId()).to_native());
        // Files stop growing at 8 KiB, as on a full disk.
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are the same. With SIGXFSZ ignored, a write past 8192 bytes fails
        // with an error instead of ending the process, and the body of 100000 bytes is sure to get
        // there.
        const rlimit limit{8192, 8192};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Base downloader(communicator, {});
        int calls = 0;
        Response last;
        if (!downloader.startSimple(qor::array_const_ref<char>(from.c_str()),
                                    PreferenceKeys::test::pathOf(home / "out" / "f"), [&](Base&, const Response& r) {
                                        ++calls;
                                        last = r;
                                    }))
            return 1;
        if (!qor::test::pump_until([&] { return calls > 0; }))
            return 2;
        // Runs on after the first completion, so that a second one, or a downloader that stays
        // busy, is caught by the next check.
        qor::message_loop::run_for(50);
        if (calls != 1 || downloader.isBusy())
            return 3;
        if (last.result != Response::Result::SaveError)
            return 4;
        // Looks in both places where bytes could remain: the destination and the folder in which
        // the body is collected first.
        if (std::filesystem::exists(home / "out" / "f") || !std::filesystem::is_empty(temporary))
            return 5;
        return 0;
    });
    // A failure prints the number of the step that went wrong, for example 4 when the result was
    // something other than SaveError.
    EXPECT_EQ(outcome, 0);
}
} // namespace
