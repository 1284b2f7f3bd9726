// The avatar fetcher against a python picture host on 127.0.0.1: both pictures in one answer, named and typed,
// failures, the size bound, the client pool (reuse, replacement of a failed client, growth) and an owner that
// drops the fetcher from its answer.
#include "Contacts/Contacts_HttpAvatarFetcher.h"
#include "qor_test_repository.h"

#include "PreferenceKeys_TestContainer.h"
#include "Softphone/Softphone_HttpClient.h"
#include "core/qor_message_loop.h"
#include "net/qor_http_client.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"
#include "tls/qor_net_tls_socket_impl2.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace Softphone::Contacts;
using PreferenceKeys::test::text;
using Source::HttpAvatarFetcher;

// Keeps one callback's arguments after the callback has returned. The pictures are moved in and
// owned here; an empty pointer means that the answer brought no picture of that size.
struct Answer
{
    int32_t result = 0;
    std::string contactId;
    qor::auto_ptr<AvatarImage> avatar;
    qor::auto_ptr<AvatarImage> large;
};

struct AvatarFetcherPeers : ::testing::Test
{
    // Declared before the communicator and the peer, so it is constructed before both and
    // destroyed after them.
    qor::message_loop loop;
    qor::network::communicator2 communicator{{.tls = qor::make_shared<qor::network::tlsimpl2::tls_socket_layer>()}, {}};
    qor::test::peer pictures{
        {.command = {"python3",
                     std::string(qor::test::repository_root()) + "/korvane/tests/data/contacts/picture_server.py",
                     "{port}"},
         .package = "python3"}};
    int32_t clientsMade = 0;
    std::vector<Answer> answers;

    // The returned function captures the fixture, so a fetcher built from it must be gone before
    // the fixture is. Counting in here lets the tests read the pool's reuse, replacement and
    // growth from clientsMade alone.
    Softphone::HttpClientFactory factory()
    {
        return [this] {
            ++clientsMade;
            return Softphone::createHttpClient(communicator, "AvatarFetcher");
        };
    }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(pictures.port()) + path;
    }
    // A contact with the two keys and, where a path is given, its address.
    qor::json::dict contact(const std::string& avatar, const std::string& large, const char* id = "c1") const
    {
        // Both keys are set even when an address is left out, so what a fetch asks for depends on
        // the two address entries. The keys also differ from the paths, which shows that a
        // picture's name comes from its key.
        qor::json::dict out;
        out["contactId"] = id;
        out["avatar"] = "AK";
        out["largeAvatar"] = "LK";
        if (!avatar.empty())
            out["avatar_URL"] = qor::string(url(avatar).c_str());
        if (!large.empty())
            out["largeAvatar_URL"] = qor::string(url(large).c_str());
        return out;
    }
    HttpAvatarFetcher::Callback recorder()
    {
        return [this](Source::RequestResult result, const qor::string& id, qor::auto_ptr<AvatarImage> avatar,
                      qor::auto_ptr<AvatarImage> large) {
            // Appends instead of overwriting, so a second answer to one fetch stays visible to
            // awaitAnswers. The id is copied to a std::string and the pictures are moved, because
            // the arguments end with the call.
            answers.push_back({result.code, text(id), std::move(avatar), std::move(large)});
        };
    }
    // Runs the loop until the number of answers is reached, then a little longer to show no other follows.
    ::testing::AssertionResult awaitAnswers(size_t count)
    {
        if (!qor::test::pump_until([&] { return answers.size() >= count; }))
            return ::testing::AssertionFailure() << answers.size() << " answers, waited for " << count;
        // With a count of 0 the wait above ends at once, so these twenty turns are what shows that
        // no answer comes.
        for (int32_t i = 0; i < 20; ++i)
            qor::message_loop::dispatch_one(5);
        if (answers.size() != count)
            return ::testing::AssertionFailure() << answers.size() << " answers, expected " << count;
        return ::testing::AssertionSuccess();
    }
};

std::string bytesOf(const AvatarImage& image)
{
    return std::string(reinterpret_cast<const char*>(image.data.data()), size_t(image.data.size()));
}

TEST_F(AvatarFetcherPeers, PicturesNamedTypedAndFailures)
{
    QOR_START_PEER(pictures);
    HttpAvatarFetcher fetcher(factory());
    // The constructor itself makes two clients, enough for the two pictures of one fetch, before
    // anything is asked for.
    EXPECT_EQ(clientsMade, 2);
    EXPECT_FALSE(fetcher.isBusy());

    const struct
    {
        const char* name;
        std::string avatar;
        std::string large;
        // One picture that came is enough for success, even if the other request failed. The row
        // where both fail is the one that expects failure.
        int32_t result;
        // Type, or -1 for no image.
        int32_t avatarType;
        int32_t largeType;
    } cases[] = {
        {"both", "/png/a", "/jpeg/b", Source::RequestResult::success, AvatarImage::png, AvatarImage::jpeg},
        {"avatar only", "/jpeg/a", "", Source::RequestResult::success, AvatarImage::jpeg, -1},
        {"a 404 and a PNG", "/status/404", "/png/b", Source::RequestResult::success, -1, AvatarImage::png},
        {"a 500 and a slow one", "/slow/300", "/status/500", Source::RequestResult::success, AvatarImage::png, -1},
        {"both failing", "/status/404", "/status/500", Source::RequestResult::failure, -1, -1},
        {"a 2xx that is no picture", "/status/203", "", Source::RequestResult::success, AvatarImage::unknown, -1},
        {"4 MiB is a picture", "/size/4194304", "", Source::RequestResult::success, AvatarImage::png, -1},
        {"beyond 4 MiB none", "/size/5242880", "/png/b", Source::RequestResult::success, -1, AvatarImage::png},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // awaitAnswers compares the total, so the previous row's answer has to go before the next
        // fetch starts.
        answers.clear();
        ASSERT_TRUE(fetcher.fetch(contact(c.avatar, c.large), recorder()));
        // No loop turn has run since fetch returned, so the fetcher must still be waiting here:
        // the answer may not be given from inside fetch.
        EXPECT_TRUE(fetcher.isBusy());
        ASSERT_TRUE(awaitAnswers(1));
        EXPECT_FALSE(fetcher.isBusy());
        const Answer& a = answers[0];
        EXPECT_EQ(a.result, c.result);
        EXPECT_EQ(a.contactId, "c1");
        ASSERT_EQ(bool(a.avatar), c.avatarType >= 0);
        ASSERT_EQ(bool(a.large), c.largeType >= 0);
        if (a.avatar) {
            EXPECT_EQ(a.avatar->type, c.avatarType);
            EXPECT_EQ(text(a.avatar->name), "AK");
        }
        if (a.large) {
            EXPECT_EQ(a.large->type, c.largeType);
            EXPECT_EQ(text(a.large->name), "LK");
            // The large pictures in the table come from paths ending in "b" and the avatars from
            // other paths. A last byte of "b" therefore shows that the two pictures were not
            // exchanged.
            EXPECT_EQ(bytesOf(*a.large).substr(bytesOf(*a.large).size() - 1), "b");
        }
    }
    // The two clients served every fetch.
    EXPECT_EQ(clientsMade, 2);

    // Nothing to fetch, or nowhere to answer: false, and no answer follows.
    answers.clear();
    EXPECT_FALSE(fetcher.fetch(contact("", ""), recorder()));
    qor::json::dict numbers = contact("", "");
    // Stores an integer under the address key: an entry that exists but is no text counts as no
    // address.
    numbers["avatar_URL"].as_int64() = 5;
    EXPECT_FALSE(fetcher.fetch(numbers, recorder()));
    // Both addresses are good here; the empty callback alone makes fetch refuse, and no client may
    // stay busy.
    EXPECT_FALSE(fetcher.fetch(contact("/png/a", "/png/b"), HttpAvatarFetcher::Callback()));
    EXPECT_FALSE(fetcher.isBusy());
    EXPECT_TRUE(awaitAnswers(0));
}

TEST_F(AvatarFetcherPeers, ThePoolReplacesFailedClientsAndGrows)
{
    QOR_START_PEER(pictures);
    HttpAvatarFetcher fetcher(factory());

    ASSERT_TRUE(fetcher.fetch(contact("/png/a", ""), recorder()));
    ASSERT_TRUE(awaitAnswers(1));
    EXPECT_EQ(clientsMade, 2);

    // A client whose request failed (its body outgrew the bound) goes back failed; the next fetch takes a new one
    // in its place and keeps the other.
    answers.clear();
    // 5242880 bytes are 5 MiB, one more than the largest picture the table above accepts.
    ASSERT_TRUE(fetcher.fetch(contact("/size/5242880", ""), recorder()));
    ASSERT_TRUE(awaitAnswers(1));
    EXPECT_EQ(answers[0].result, Source::RequestResult::failure);
    answers.clear();
    ASSERT_TRUE(fetcher.fetch(contact("/png/a", "/png/b"), recorder()));
    // Two clients from the constructor and one replacement make 3. The count is read before the
    // loop runs, so the replacement has to happen inside fetch.
    EXPECT_EQ(clientsMade, 3);
    ASSERT_TRUE(awaitAnswers(1));
    EXPECT_TRUE(answers[0].avatar && answers[0].large);

    // A second fetch while both clients are busy takes new ones; the first fetch's requests end unanswered.
    answers.clear();
    ASSERT_TRUE(fetcher.fetch(contact("/stall", "/stall", "first"), recorder()));
    EXPECT_EQ(clientsMade, 3);
    ASSERT_TRUE(fetcher.fetch(contact("/png/a", "/jpeg/b", "second"), recorder()));
    // Both clients still hold the stalled requests of "first", so two more are made: 3 + 2 = 5.
    EXPECT_EQ(clientsMade, 5);
    ASSERT_TRUE(awaitAnswers(1));
    EXPECT_EQ(answers[0].contactId, "second");
    EXPECT_EQ(answers[0].result, Source::RequestResult::success);
}

TEST_F(AvatarFetcherPeers, TheOwnerMayDropTheFetcherFromItsAnswer)
{
    QOR_START_PEER(pictures);
    auto fetcher = std::make_unique<HttpAvatarFetcher>(factory());
    std::optional<int32_t> result;
    ASSERT_TRUE(fetcher->fetch(contact("/png/a", "/status/404"),
                               [&](Source::RequestResult r, const qor::string& id, qor::auto_ptr<AvatarImage> avatar,
                                   qor::auto_ptr<AvatarImage>) {
                                   // Destroys the fetcher while it is calling this function. The
                                   // lines below still use the captures, so the callable has to
                                   // outlive the fetcher, and the fetcher may not touch its own
                                   // members once the callback has run.
                                   fetcher.reset();
                                   result = r.code;
                                   EXPECT_EQ(text(id), "c1");
                                   EXPECT_TRUE(avatar);
                               }));
    ASSERT_TRUE(qor::test::pump_until([&] { return result.has_value(); }));
    EXPECT_EQ(*result, Source::RequestResult::success);
    EXPECT_FALSE(fetcher);

    // Destroyed while both requests run: no answer ever comes.
    fetcher = std::make_unique<HttpAvatarFetcher>(factory());
    ASSERT_TRUE(fetcher->fetch(contact("/slow/100", "/stall"), recorder()));
    // No loop turn lies between fetch and this reset, so both requests are cut off before either
    // reply could be delivered.
    fetcher.reset();
    EXPECT_TRUE(awaitAnswers(0));
}
} // namespace
