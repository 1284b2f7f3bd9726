#include "Download/Downloader_Base.h"
#include "PreferenceKeys_TestSettings.h"
#include "core/qor_message_loop.h"
#include "core/qor_time.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using PreferenceKeys::test::text;
using Softphone::Downloader::Base;
using Softphone::Downloader::Response;

constexpr int64_t pictureTime = 1'700'000'000;

// nginx logs the status and the connection number of every request.
struct Downloader : ::testing::Test
{
    qor::test::temp_folder target;
    qor::message_loop loop;
    qor::network::communicator2 communicator{{}, {}};
    qor::test::nginx_peer nginx{"    access_log " + target.path("access.log") + " numbered;\n",
                                {"127.0.0.1"},
                                false,
                                "  log_format numbered '$uri $status $connection';\n"};
    Base downloader{communicator};
    std::vector<Response> responses;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(nginx.port()) + path; }
    qor::filesystem2::path destination(const std::string& name) const
    {
        return PreferenceKeys::test::pathOf(target / "files" / name);
    }
    // Starts, then waits for the one completion.
    ::testing::AssertionResult fetch(const std::string& path, const std::string& name)
    {
        const size_t before = responses.size();
        if (!downloader.startSimple(qor::array_const_ref<char>(url(path).c_str()), destination(name),
                                    [this](Base&, const Response& response) { responses.push_back(response); }))
            return ::testing::AssertionFailure() << "not started";
        if (!qor::test::pump_until([&] { return responses.size() > before; }))
            return ::testing::AssertionFailure() << "no completion";
        return ::testing::AssertionSuccess();
    }
    // The connection number of each logged request, once `expected` are logged.
    std::vector<std::string> connections(size_t expected) const
    {
        std::vector<std::string> out;
        for (const std::string& line : qor::test::access_log_lines(target / "access.log", expected)) {
            std::istringstream fields(line);
            std::string uri, status, number;
            fields >> uri >> status >> number;
            out.push_back(number);
        }
        return out;
    }
};

TEST_F(Downloader, OutcomesAndWhatTheyLeaveOnDisk)
{
    nginx.serve("a.png", "picture", pictureTime);
    nginx.serve("big.png", qor::test::random_bytes(70000, 3));
    QOR_START_PEER(nginx.peer());

    ASSERT_TRUE(fetch("/a.png", "a.png"));
    EXPECT_EQ(responses.back().result, Response::Result::Success);
    EXPECT_EQ(responses.back().status, 200);
    EXPECT_EQ(text(Softphone::Downloader::describe(responses.back())), "Success, http 200");
    EXPECT_EQ(qor::test::read_file(target / "files" / "a.png"), "picture");
    EXPECT_EQ(downloader.mLastModified, pictureTime);
    EXPECT_EQ(std::filesystem::last_write_time(target / "files" / "a.png"),
              std::filesystem::last_write_time(nginx.served("a.png")));
    EXPECT_FALSE(downloader.isBusy());

    // Conditional on the copy's time: 304, the file untouched.
    downloader.mIfModifiedSince = int32_t(pictureTime);
    std::filesystem::last_write_time(target / "files" / "a.png", std::filesystem::file_time_type());
    ASSERT_TRUE(fetch("/a.png", "a.png"));
    EXPECT_EQ(responses.back().result, Response::Result::Success);
    EXPECT_EQ(responses.back().status, 304);
    EXPECT_FALSE(responses.back().headers.empty());
    EXPECT_EQ(std::filesystem::last_write_time(target / "files" / "a.png"), std::filesystem::file_time_type());
    downloader.mIfModifiedSince = 0;

    // An error answer leaves the destination alone and carries its headers.
    ASSERT_TRUE(fetch("/missing.png", "a.png"));
    EXPECT_EQ(responses.back().result, Response::Result::HttpError);
    EXPECT_EQ(responses.back().status, 404);
    EXPECT_EQ(text(Softphone::Downloader::describe(responses.back())), "Http Error, http 404");
    EXPECT_FALSE(responses.back().headers.empty());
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

TEST_F(Downloader, StartsThatCannotRunAndAnUnreachableServer)
{
    const auto ignore = [](Base&, const Response&) {};
    EXPECT_FALSE(downloader.startSimple("http://127.0.0.1:1/a", {}, ignore));
    EXPECT_FALSE(downloader.isBusy());

    const uint16_t closed = qor::test::free_port();
    ASSERT_TRUE(downloader.startSimple(
        qor::array_const_ref<char>(("http://127.0.0.1:" + std::to_string(closed) + "/a").c_str()), destination("a"),
        [this](Base&, const Response& r) { responses.push_back(r); }));
    EXPECT_TRUE(downloader.isBusy());
    EXPECT_FALSE(downloader.startSimple("http://127.0.0.1:1/b", destination("b"), ignore));
    ASSERT_TRUE(qor::test::pump_until([&] { return !responses.empty(); }));
    EXPECT_EQ(responses.back().result, Response::Result::NetworkError);
    EXPECT_EQ(text(Softphone::Downloader::describe(responses.back())), "Network Error");
    EXPECT_FALSE(std::filesystem::exists(target / "files"));

    // A downloader that goes while its request runs calls nothing.
    nginx.serve("a.png", "picture");
    QOR_START_PEER(nginx.peer());
    {
        Base shortLived(communicator);
        ASSERT_TRUE(shortLived.startSimple(qor::array_const_ref<char>(url("/a.png").c_str()), destination("c"),
                                           [this](Base&, const Response& r) { responses.push_back(r); }));
    }
    qor::message_loop::run_for(300);
    EXPECT_EQ(responses.size(), 1u);
}
} // namespace
