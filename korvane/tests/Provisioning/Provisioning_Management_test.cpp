// Provisioning links against a scripted web server on 127.0.0.1, and the names of the downloaders' states.
#include "Provisioning/Provisioning_Management.h"

#include "Registrator_TestEngine.h"

#include "Context/Softphone_Context.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "PreferenceKeys_TestSettings.h"
#include "Softphone/Softphone_Folders.h"
#include "qor_test_http_server.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
using qor_test::script_server;
using Registrator::test::Engine;
using Registrator::test::text;

// The length is counted from the body, so an answer without one says 0 and the client does not
// wait for more.
script_server::reply answer(const std::string& status, const std::string& body = "")
{
    return script_server::reply{"HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body};
}

TEST(ProvlinkManagement, ALinkNamesItsAddress)
{
    struct Case
    {
        const char* link;
        bool secure;
        bool taken;
        const char* address;
    };
    const Case cases[] = {
        {"x://host/path", true, true, "https://host/path"},
        {"x:host/path", true, true, "https://host/path"},
        {"x://host/path", false, true, "http://host/path"},
        {"x:/", true, true, "https:///"},
        {"x:", false, true, "http://"},
        {"hostpath", true, false, ""},
    };
    for (const Case& c : cases) {
        qor::string address;
        EXPECT_EQ(ProvlinkManagement::linkAddress(c.link, c.secure, address), c.taken) << c.link;
        EXPECT_EQ(text(address), c.address) << c.link;
    }
}

TEST(ProvlinkManagement, StateNamesFollowTheTable)
{
    using Softphone::Provisioning::downloaderStateName;
    // States 0 to 9 have names; a number on either side of that range gives three exclamation
    // marks instead of reading past the table.
    EXPECT_EQ(text(downloaderStateName(0)), "Initial");
    EXPECT_EQ(text(downloaderStateName(6)), "AppliedWithErrors");
    EXPECT_EQ(text(downloaderStateName(8)), "Busy");
    EXPECT_EQ(text(downloaderStateName(9)), "NotYet");
    EXPECT_EQ(text(downloaderStateName(10)), "!!!");
    EXPECT_EQ(text(downloaderStateName(-1)), "!!!");

    // The entries are inserted out of order, while the JSON text lists its keys alphabetically. An
    // unknown state such as 42 does not drop its entry.
    qor::array_map<qor::string, int32_t> results;
    results["theme"] = 3;
    results["provisioning"] = 4;
    results["global-external-provisioning"] = 42;
    EXPECT_EQ(text(qor::json::writer(Softphone::Provisioning::resultsToJson(results), {}).text()),
              R"({"global-external-provisioning":"!!!","provisioning":"Success","theme":"NotModified"})");
}

TEST(ProvisioningManagement, ResultsAreNamedByTheirEnumerators)
{
    using Softphone::Provisioning::Result;
    // The enumeration and the state table order the last two differently: the names follow the enumerators.
    EXPECT_EQ(text(Softphone::Provisioning::resultName(Result::NotYet)), "NotYet");
    EXPECT_EQ(text(Softphone::Provisioning::resultName(Result::Busy)), "Busy");
    qor::array_map<qor::string, Result> results;
    results["theme"] = Result::NotYet;
    results["provisioning"] = Result::Busy;
    results["global-external-provisioning"] = Result::AppliedWithErrors;
    EXPECT_EQ(text(qor::json::writer(Softphone::Provisioning::resultsToJson(results), {}).text()),
              R"({"global-external-provisioning":"AppliedWithErrors","provisioning":"Busy","theme":"NotYet"})");
}

// Gives each test its own engine and link handler. The callback only records the ids it gets, so a
// test can tell how often it was called and with what.
struct Links : ::testing::Test
{
    Links()
    {
        engine.context.createSipinfoManagement();
        links.accountProvisioned = [this](qor::array_const_ref<char> id) { provisioned.push_back(text(id)); };
    }
    // Where the downloaded record is kept until it is read. It lies in the application's data
    // folder, and the tests check that it is gone afterwards.
    std::filesystem::path file() const
    {
        return std::filesystem::path(text(Softphone::Folders::data(engine.context.getApplicationId()).to_native())) /
               "extprov.xml";
    }
    // Starts the download of the server's path through a link.
    bool start(const script_server& server, const std::string& path)
    {
        const std::string link = "prov://127.0.0.1:" + std::to_string(server.port()) + path;
        // False asks for plain http, which is what the scripted server speaks.
        return links.start(Registrator::test::ref(link), false);
    }
    // Waits for two things, as neither is enough alone: the server has seen the requests, and the
    // handler has finished with the answer. The engine has to run on each turn for the work to go
    // on.
    void settle(const script_server& server, size_t requests)
    {
        ASSERT_TRUE(qor::test::pump_until([&] {
            engine.run();
            return server.requests().size() >= requests && !links.isBusy();
        }));
    }

    Engine engine;
    ProvlinkManagement::Default links;
    std::vector<std::string> provisioned;
};

TEST_F(Links, TheDownloadedRecordBecomesAnAccountAndItsFileGoes)
{
    script_server server({answer("200 OK", "<account><username>ann</username><host>sip.example.com</host></account>")});
    ASSERT_TRUE(start(server, "/links/ann.xml"));
    // The start only sets the download going, so the handler is busy until the loop has run.
    EXPECT_TRUE(links.isBusy());
    settle(server, 1);
    EXPECT_EQ(server.requests().at(0).line, "GET /links/ann.xml HTTP/1.1");
    ASSERT_EQ(engine.settings().getAccountCount(), 1);
    EXPECT_EQ(text(engine.settings().getAccount(0)->children.get("username").text), "ann");
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_TRUE(engine.context.messagesShown.empty());
    // A text without a colon is refused at once, before any download begins.
    EXPECT_FALSE(links.start("no colon", false));
}

// A failed download, or a downloaded file that cannot be read, tells the user and the engine, and leaves no file.
TEST_F(Links, AFailureIsShownAndLeavesNoFile)
{
    script_server server({answer("404 Not Found")});
    ASSERT_TRUE(start(server, "/missing.xml"));
    settle(server, 1);
    const std::vector<std::string> failed = {"Provisioning: Failed to download the provisioning data"};
    EXPECT_EQ(engine.context.messagesShown, failed);
    // A failure calls the callback once with an empty id.
    EXPECT_EQ(provisioned, std::vector<std::string>({""}));
    EXPECT_FALSE(std::filesystem::exists(file()));

    // A file that cannot be read after a download that went well: a folder in its place.
    std::filesystem::create_directories(file());
    // Called directly with a successful download, so only the reading can go wrong. The message
    // and the empty id are each added a second time, as the totals below show.
    ProvlinkManagement::finishDownload(engine.context, PreferenceKeys::test::pathOf(file()), true,
                                       links.accountProvisioned);
    EXPECT_EQ(engine.settings().getAccountCount(), 0);
    EXPECT_EQ(engine.context.messagesShown.size(), 2u);
    EXPECT_EQ(provisioned, std::vector<std::string>({"", ""}));
}

// A second start replaces the running download, whose completion never comes.
TEST_F(Links, ASecondStartReplacesTheRunningDownload)
{
    script_server::reply slow = answer("200 OK", "<account><username>old</username><host>a.example</host></account>");
    // Holds the answer back, so the first download is still open when the second one starts.
    slow.await_release = true;
    script_server first({slow});
    script_server second({answer("200 OK", "<account><username>new</username><host>b.example</host></account>")});
    ASSERT_TRUE(start(first, "/old.xml"));
    // Waits until the first server has the request; without this the second start might replace a
    // download that had not reached the network.
    ASSERT_TRUE(qor::test::pump_until([&] {
        engine.run();
        return first.requests().size() == 1;
    }));
    ASSERT_TRUE(start(second, "/new.xml"));
    // Only the second server's requests are counted, since the first one never answers.
    settle(second, 1);
    // Gives the loop some more time, so that a late completion of the replaced download would show
    // in the checks below.
    qor::message_loop::run_for(50);
    // One account, from the second server. The replaced download adds no record and does not count
    // as a failure either, so no message is shown.
    ASSERT_EQ(engine.settings().getAccountCount(), 1);
    EXPECT_EQ(text(engine.settings().getAccount(0)->children.get("username").text), "new");
    EXPECT_TRUE(engine.context.messagesShown.empty());
}
} // namespace
