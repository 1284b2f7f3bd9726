#include "QuickDial_TestStorage.h"

#include "Provisioning/Provisioning_ActionButtonsStorage.h"

#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using Softphone::ActionButtons::ProvisionedStorage;
using Softphone::QuickDial::test::item;
using Softphone::QuickDial::test::text;
using Softphone::QuickDial::test::value;

constexpr int64_t startTime = 1'800'000'000;

// The clock comes before the loop, which reads it.
struct ClockFirst
{
    qor::test::manual_clock clock;
};

// nginx logs one line per request: the URI and the status.
struct ActionButtonsPeers : ClockFirst, ::testing::Test
{
    PreferenceKeys::test::SettingsFolder data;
    PreferenceKeys::test::UserDataFolder userData{data.folder};
    qor::message_loop loop;
    qor::network::communicator2 communicator{{}, {}};
    qor::auto_ptr<PreferenceKeys::Settings> settings = data.make();
    PreferenceKeys::Keys keys{*settings};
    ::Storage::Base portraits{PreferenceKeys::test::pathOf(data.folder / "qdimages")};
    qor::auto_ptr<ProvisionedStorage> storage{new ProvisionedStorage(*settings, communicator, portraits)};
    qor::test::nginx_peer nginx{"    access_log " + data.folder.path("access.log") + " buttons;\n",
                                {"127.0.0.1"},
                                false,
                                "  log_format buttons '$uri $status';\n"};

    ActionButtonsPeers()
    {
        clock.set_wall_time(startTime * 1'000'000);
        EXPECT_TRUE(settings->load());
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(nginx.port()) + path; }
    void add(const std::string& id, const std::string& path)
    {
        ASSERT_TRUE(storage->update(
            item({{"id", id}, {"priority", "10"}, {"source", "provisioning"}}, {{"portraitUrl", url(path)}})));
    }
    const qor::xml::tree* find(const std::string& id) const
    {
        return storage->at(storage->indexOf(qor::array_const_ref<char>(id.c_str())));
    }
    // One tick of the context's timer, then the answer of what it started.
    void tick()
    {
        storage->downloadPortraits();
        ASSERT_TRUE(qor::test::pump_until([this] { return !storage->downloader().isBusy(); }));
        clock.run_ready();
    }
    std::vector<std::string> requests(size_t expected) const
    {
        return qor::test::access_log_lines(data.folder / "access.log", expected);
    }
    int count(const std::string& line, size_t expected) const
    {
        int n = 0;
        for (const std::string& logged : requests(expected))
            n += logged == line;
        return n;
    }
};

TEST_F(ActionButtonsPeers, APictureIsStoredUnderARandomNameAndTheNextItemFollows)
{
    nginx.serve("pics/a.png", "picture a");
    nginx.serve("pics/plain", "picture b");
    nginx.serve("a.b/c", "picture c");
    QOR_START_PEER(nginx.peer());
    int notified = 0;
    storage->addObserver(this, [&notified] { ++notified; });
    add("a", "/pics/a.png");
    add("b", "/pics/plain");
    add("c", "/a.b/c");

    storage->downloadPortraits();
    storage->downloadPortraits();
    tick();
    ASSERT_EQ(requests(1).size(), 1u) << "one start per tick";
    const qor::xml::tree* a = find("a");
    const std::filesystem::path file = value(a, "portrait");
    EXPECT_EQ(file.parent_path(), data.folder / "qdimages");
    EXPECT_EQ(file.stem().string().size(), 10u);
    EXPECT_EQ(file.extension(), ".png");
    EXPECT_EQ(qor::test::read_file(file), "picture a");
    EXPECT_EQ(value(a, "portraitExt"), "png");
    EXPECT_EQ(value(a, "downloadedPortrait"), file.string());
    EXPECT_EQ(value(a, "downloadedPortraitUrl"), url("/pics/a.png"));
    EXPECT_EQ(value(a, "downloadedPortraitExt"), "png");
    const std::map<std::string, std::string> sources = {{"portraitExt", "extProv"},
                                                        {"portrait", "extProv"},
                                                        {"downloadedPortrait", "system"},
                                                        {"downloadedPortraitUrl", "system"},
                                                        {"downloadedPortraitExt", "system"}};
    for (const auto& [name, source] : sources)
        EXPECT_EQ(text(a->children.get(name.c_str()).attributes.get("source").value), source) << name;
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(text(storage->itemsElement().children[0].children.get("portraitExt").text), "png") << "saved";

    clock.advance(5s);
    tick();
    EXPECT_EQ(std::filesystem::path(value(find("b"), "portrait")).extension(), ".jpg") << "a path without a dot";
    clock.advance(5s);
    tick();
    const std::filesystem::path c = value(find("c"), "portrait");
    EXPECT_EQ(c.extension(), ".jpg") << "the dot of a folder gives no extension";
    EXPECT_EQ(c.parent_path(), data.folder / "qdimages");
    EXPECT_EQ(qor::test::read_file(c), "picture c");
    clock.advance(5s);
    tick();
    EXPECT_EQ(requests(3).size(), 3u) << "every picture is there";
}

TEST_F(ActionButtonsPeers, AMissingPictureWaitsWithoutBlockingTheNextOne)
{
    nginx.serve("pics/b.png", "picture b");
    QOR_START_PEER(nginx.peer());
    add("a", "/pics/missing.png");
    add("b", "/pics/b.png");
    tick();
    EXPECT_EQ(value(find("a"), "portrait"), "");
    clock.advance(5s);
    tick();
    EXPECT_EQ(qor::test::read_file(value(find("b"), "portrait")), "picture b");

    const std::pair<std::chrono::seconds, int> steps[] = {{585s, 1}, {10s, 2}, {600s, 2}, {605s, 3}};
    for (const auto& [span, expected] : steps) {
        clock.advance(span);
        tick();
        EXPECT_EQ(count("/pics/missing.png 404", size_t(expected) + 1), expected) << span.count();
    }
    nginx.serve("pics/missing.png", "late");
    clock.advance(2400s);
    tick();
    EXPECT_EQ(qor::test::read_file(value(find("a"), "portrait")), "late");
}
} // namespace
