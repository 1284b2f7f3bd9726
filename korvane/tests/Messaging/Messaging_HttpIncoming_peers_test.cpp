// The HTTP incoming transport and the group avatars against nginx on 127.0.0.1: replies chosen by the bookmark that
// each fetch carries, a 503, avatar files with 404 and 503; the access log shows the bookmark parameters of every
// fetch and that no two fetches overlap.
#include "EventHistory_TestStorage.h"
#include "Messaging_TestGroups.h"
#include "Messaging_TestHttpIncoming.h"
#include "Messaging_TestTransport.h"
#include "Registrator_TestEngine.h"

#include "Messaging/Messaging_GroupBase.h"
#include "qor_test_folder.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Softphone::EventHistory::EventStream;
using Softphone::EventHistory::StreamPointer;
using Softphone::EventHistory::test::TestStorage;
using Softphone::Messaging::CancelableHandle;
using Softphone::Messaging::IncomingTransport::FetchMessageCompletionInfo;
using Softphone::Messaging::test::JsonFetching;
using Softphone::Messaging::test::TestHost;
using Softphone::Messaging::test::text;
namespace Groups = Softphone::Messaging::GroupManagementTransport;

// The fetch parameters under their own names, so that nginx chooses the reply by "last_known_sms_id".
constexpr char fetchQuery[] =
    "?last_known_sms_id=%last_known_sms_id%&last_known_sending_date=%last_known_sending_date%&"
    "last_known_sent_sms_id=%last_known_sent_sms_id%&first_known_sent_sms_id=%first_known_sent_sms_id%&"
    "first_known_sms_id=%first_known_sms_id%";

// One access-log line "<request URI> <status> <end> <duration>" of a fetch, the query's arguments split.
struct Logged
{
    std::string uri;
    std::string status;
    double end = 0;
    double duration = 0;
    std::map<std::string, std::string> args;
};

// The fetches of the log: what nginx saw of the paths "/fetch" and "/down".
std::vector<Logged> readFetches(const std::vector<std::string>& lines)
{
    std::vector<Logged> out;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        Logged entry;
        std::string target;
        in >> target >> entry.status >> entry.end >> entry.duration;
        const size_t question = target.find('?');
        entry.uri = target.substr(0, question);
        if (entry.uri != "/fetch" && entry.uri != "/down")
            continue;
        std::istringstream fields(question == std::string::npos ? std::string() : target.substr(question + 1));
        for (std::string field; std::getline(fields, field, '&');) {
            const size_t equals = field.find('=');
            if (equals != std::string::npos)
                entry.args[field.substr(0, equals)] = field.substr(equals + 1);
        }
        out.push_back(entry);
    }
    return out;
}

// The group base with nothing of its own but its avatar downloads.
class AvatarGroups final : public Softphone::Messaging::test::RefusingGroups<Groups::Base>
{
public:
    explicit AvatarGroups(Softphone::EventHistory::Storage& storage) : RefusingGroups(kindToken, &storage) {}
    uint32_t fetchStreamInfo(Completion) override { return 0; }
    bool fetchNewAvatars() override
    {
        ++runs;
        return Base::fetchNewAvatars();
    }

    int runs = 0;
    static constexpr char kindToken[] = "avatars";
};

std::string attributeOf(const EventStream& stream, const char* key)
{
    const auto* found = stream.attributes.find_entry(qor::array_const_ref<char>(key));
    return found ? text(found->value.value) : "<none>";
}

struct HttpIncomingPeers : ::testing::Test
{
    HttpIncomingPeers()
    {
        host.agents.push_back("a1");
        account = std::make_unique<Registrator::Account>(engine.account("a1"));
        host.account = account.get();
        transport = std::make_unique<JsonFetching>(&storage, *account, host);
    }
    // A fetch whose completion records "<fetched> <count>".
    qor::auto_ptr<CancelableHandle> fetch()
    {
        return transport->fetch([this](const FetchMessageCompletionInfo& info) {
            done.push_back(std::to_string(info.fetched) + " " + std::to_string(info.count));
        });
    }
    bool waitFor(const std::function<bool()>& condition)
    {
        return qor::test::pump_until([&] {
            engine.run();
            return condition();
        });
    }
    std::string bookmarkText(const char* name)
    {
        return text((*transport->bookmark())[qor::array_const_ref<char>(name)].text);
    }

    Registrator::test::Engine engine;
    TestStorage storage;
    TestHost host;
    qor::test::temp_folder work;
    std::unique_ptr<Registrator::Account> account;
    std::unique_ptr<JsonFetching> transport;
    std::vector<std::string> done;
};

TEST_F(HttpIncomingPeers, NginxChoosesRepliesByTheBookmarkAndServesAvatars)
{
    ASSERT_TRUE(work.valid());
    const std::string log = work.path("access.log");
    qor::test::nginx_peer nginx("    access_log " + log +
                                    " fetches;\n"
                                    "    location = /fetch { default_type application/json;\n"
                                    "      try_files /replies/$arg_last_known_sms_id.json /replies/empty.json; }\n"
                                    "    location /replies/ { default_type application/json; }\n"
                                    "    location = /down { return 503; }\n"
                                    "    location = /gone { return 404; }\n"
                                    "    location = /busy { return 503; }\n",
                                {"127.0.0.1"}, false,
                                "  log_format fetches '$request_uri $status $msec $request_time';\n");
    // The first fetch knows nothing; each reply names the newest message, which selects the next reply.
    nginx.serve("replies/.json", R"({"last":"m1","first":"m0","lastSent":"s1","firstSent":"s0","count":2,)"
                                 R"("date":662785445})");
    nginx.serve("replies/m1.json", R"({"last":"m2","count":1,"date":662785500})");
    nginx.serve("replies/empty.json", R"({"count":0})");
    nginx.serve("avatars/a.png", "picture");
    QOR_START_PEER(nginx.peer());
    const std::string root = "http://127.0.0.1:" + std::to_string(nginx.port());

    // Three fetches: the first runs, the other two wait and are served together by the second.
    transport->url = root + "/fetch" + fetchQuery;
    qor::auto_ptr<CancelableHandle> first = fetch();
    qor::auto_ptr<CancelableHandle> second = fetch();
    qor::auto_ptr<CancelableHandle> third = fetch();
    ASSERT_TRUE(first && second && third);
    ASSERT_TRUE(waitFor([&] { return done.size() == 3 && !transport->isFetchPending(); }));
    EXPECT_EQ(done, (std::vector<std::string>{"1 2", "1 1", "1 1"}));
    // Then one more, which the newest id sends to the empty reply, and one against a service that is down.
    qor::auto_ptr<CancelableHandle> fourth = fetch();
    ASSERT_TRUE(waitFor([&] { return done.size() == 4; }));
    EXPECT_EQ(done.back(), "1 0");
    transport->url = root + "/down" + fetchQuery;
    qor::auto_ptr<CancelableHandle> fifth = fetch();
    ASSERT_TRUE(waitFor([&] { return done.size() == 5; }));
    EXPECT_EQ(done.back(), "0 0");
    EXPECT_EQ(bookmarkText("last_known_sms_id"), "m2");
    EXPECT_EQ(bookmarkText("first_known_sms_id"), "m0");
    EXPECT_EQ(bookmarkText("last_known_sent_sms_id"), "s1");
    EXPECT_EQ(bookmarkText("last_known_sending_date"), "2022-01-02T03:05:00.000Z");

    const std::vector<Logged> logged = readFetches(qor::test::access_log_lines(log, 4));
    std::vector<std::string> seen;
    for (const Logged& entry : logged) {
        const auto arg = [&](const char* name) {
            const auto found = entry.args.find(name);
            return found == entry.args.end() ? std::string("<none>") : found->second;
        };
        seen.push_back(entry.uri + " " + entry.status + " " + arg("last_known_sms_id") + " " +
                       arg("first_known_sms_id") + " " + arg("last_known_sent_sms_id") + " " +
                       arg("first_known_sent_sms_id") + " " + arg("last_known_sending_date"));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "/fetch 200     ",
                        "/fetch 200 m1 m0 s1 s0 2022-01-02T03:04:05.000Z",
                        "/fetch 200 m2 m0 s1 s0 2022-01-02T03:05:00.000Z",
                        "/down 503 m2 m0 s1 s0 2022-01-02T03:05:00.000Z",
                    }));
    // Each fetch began once the one before had its answer.
    for (size_t i = 1; i < logged.size(); ++i)
        EXPECT_GE(logged[i].end - logged[i].duration, logged[i - 1].end - 0.002) << seen[i];

    // The group avatars: one arrives, one is gone for good, one waits for its retry.
    AvatarGroups groups(storage);
    const struct
    {
        const char* key;
        const char* path;
    } avatars[] = {{"gen:a", "/avatars/a.png"}, {"gen:gone", "/gone"}, {"gen:busy", "/busy"}};
    for (const auto& avatar : avatars) {
        TestStorage::StreamRow row;
        row.attributes.setText("avatarUrlToDownload", (root + avatar.path).c_str());
        row.attributes.setText("avatarContentType", "image/png");
        storage.putStream(qor::array_const_ref<char>(avatar.key), row);
    }
    ASSERT_TRUE(groups.fetchNewAvatars());
    // Three downloads one after another, then a run that finds nothing due.
    ASSERT_TRUE(waitFor([&] { return groups.runs >= 4 && groups.queuedAvatarCount() == 0; }));
    const auto live = [](const char* key) { return EventStream::get(qor::array_const_ref<char>(key)); };
    const StreamPointer arrived = live("gen:a");
    const StreamPointer gone = live("gen:gone");
    const StreamPointer busy = live("gen:busy");
    ASSERT_TRUE(arrived && gone && busy);
    EXPECT_EQ(attributeOf(*arrived, "avatarUrl"), root + "/avatars/a.png");
    const auto* path = arrived->attributes.find_entry(qor::array_const_ref<char>("avatarPath"));
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(
        qor::test::read_file(text(Softphone::EventHistory::Event::Attachment::pathFromValue(path->value).to_native())),
        "picture");
    EXPECT_EQ(attributeOf(*gone, "avatarUrlToDownload"), "<none>");
    EXPECT_EQ(attributeOf(*busy, "avatarUrlToDownload"), root + "/busy");
    // The failed one keeps its retry time although nothing else holds its stream.
    EXPECT_FALSE(groups.fetchNewAvatars()) << "nothing more is due";
}
} // namespace
