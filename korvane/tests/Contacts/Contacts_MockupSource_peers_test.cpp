// The mock-up source's pictures from the python picture host on 127.0.0.1: both sizes, a failed one beside a good
// one, the size bound, and the whole chain through the real contact store, which stores each picture once.
#include "Contacts/Contacts_MockupSource.h"
#include "Contacts/Contacts_PersistentStorage.h"

#include "Contacts_TestStore.h"
#include "Registrator_TestPeerEngine.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "qor_test_peer.h"
#include "qor_test_repository.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::Contacts;
using Registrator::test::text;

bool await(const std::function<bool()>& done, int32_t seconds = 20)
{
    return qor::message_loop::run_until(qor::callback<bool()>([&done] { return done(); }), seconds * 1000);
}

// One avatar answer as the test reads it.
struct Answer
{
    int32_t code = 0;
    std::string contact;
    std::string small;
    std::string large;

    bool operator==(const Answer&) const = default;
};

std::string describe(const qor::auto_ptr<AvatarImage>& image)
{
    if (!image)
        return "";
    return text(image->name) +
           (image->type == AvatarImage::png    ? " png "
            : image->type == AvatarImage::jpeg ? " jpeg "
                                               : " unknown ") +
           std::to_string(image->data.size());
}

struct MockupPeers : ::testing::Test
{
    Registrator::test::PeerEngine engine;
    qor::test::peer pictures{
        {.command = {"python3",
                     std::string(qor::test::repository_root()) + "/korvane/tests/data/contacts/picture_server.py",
                     "{port}"},
         .package = "python3"}};
    std::vector<Answer> answers;

    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(pictures.port()) + path;
    }
    // The file's contact with its two picture addresses, where given.
    qor::json::value contact(const char* id, const std::string& small, const std::string& large) const
    {
        qor::json::dict out;
        out["contactId"] = id;
        out["fname"] = id;
        if (!small.empty())
            out["avatar"] = qor::string(url(small).c_str());
        if (!large.empty())
            out["largeAvatar"] = qor::string(url(large).c_str());
        return qor::json::value(std::move(out));
    }
    Source::Base::AvatarCallback keep()
    {
        return [this](Source::Base*, Source::RequestResult result, const qor::string& id,
                      qor::auto_ptr<AvatarImage> small, qor::auto_ptr<AvatarImage> large) {
            answers.push_back({result.code, text(id), describe(small), describe(large)});
        };
    }
    const qor::json::dict& answered(const Source::Mockup& source, int32_t i) const
    {
        return source.contacts()[i].get_dict();
    }
};

TEST_F(MockupPeers, BothPicturesAFailedOneAndTheSizeBound)
{
    QOR_START_PEER(pictures);
    qor::json::array file;
    file.push_back(contact("both", "/png/small", "/jpeg/large"));
    file.push_back(contact("half", "/status/404", "/slow/300"));
    file.push_back(contact("huge", "/size/" + std::to_string(Source::Mockup::maxPictureBytes + 1), ""));
    file.push_back(contact("large only", "", "/png/L"));
    file.push_back(contact("late", "/size/" + std::to_string(Source::Mockup::maxPictureBytes * 4), "/png/L"));
    Source::Mockup source(engine.context.getAgentContext(), file);
    const std::string smallKey = text(answered(source, 0).get("avatar").get_string());
    const std::string largeKey = text(answered(source, 0).get("largeAvatar").get_string());

    // Both arrive in one answer, each named by its key and typed by its bytes.
    ASSERT_TRUE(source.queryAvatar(answered(source, 0), keep()));
    EXPECT_TRUE(source.isAvatarRequestPending());
    ASSERT_TRUE(await([&] { return !answers.empty() && !source.isAvatarRequestPending(); }));
    EXPECT_EQ(answers, (std::vector<Answer>{{1, "both", smallKey + " png 13", largeKey + " jpeg 9"}}));

    // A failed small picture is answered at once; the large one follows in its own answer.
    answers.clear();
    ASSERT_TRUE(source.queryAvatar(answered(source, 1), keep()));
    ASSERT_TRUE(await([&] { return answers.size() == 2; }));
    const std::string halfLarge = text(answered(source, 1).get("largeAvatar").get_string());
    EXPECT_EQ(answers, (std::vector<Answer>{{3, "half", "", ""}, {1, "half", "", halfLarge + " png 12"}}));

    // A large picture that arrives before the small one fails follows the failure.
    answers.clear();
    ASSERT_TRUE(source.queryAvatar(answered(source, 4), keep()));
    ASSERT_TRUE(await([&] { return answers.size() == 2; }));
    const std::string lateLarge = text(answered(source, 4).get("largeAvatar").get_string());
    EXPECT_EQ(answers, (std::vector<Answer>{{3, "late", "", ""}, {1, "late", "", lateLarge + " png 9"}}));

    // A picture past the bound is not kept.
    answers.clear();
    ASSERT_TRUE(source.queryAvatar(answered(source, 2), keep()));
    ASSERT_TRUE(await([&] { return !answers.empty() && !source.isAvatarRequestPending(); }));
    EXPECT_EQ(answers, (std::vector<Answer>{{3, "huge", "", ""}}));

    // A new contact's question ends the downloads of the one before; its pictures never reach the new answer.
    answers.clear();
    ASSERT_TRUE(source.queryAvatar(answered(source, 1), keep()));
    ASSERT_TRUE(source.queryAvatar(answered(source, 3), keep()));
    ASSERT_TRUE(await([&] { return !answers.empty() && !source.isAvatarRequestPending(); }));
    qor::message_loop::run_for(400);
    const std::string onlyLarge = text(answered(source, 3).get("largeAvatar").get_string());
    EXPECT_EQ(answers, (std::vector<Answer>{{1, "large only", "", onlyLarge + " png 9"}}));

    // Cancelled, nothing comes.
    answers.clear();
    ASSERT_TRUE(source.queryAvatar(answered(source, 0), keep()));
    source.cancelAvatarRequests();
    EXPECT_FALSE(source.isAvatarRequestPending());
    qor::message_loop::run_for(300);
    EXPECT_TRUE(answers.empty());
}

TEST_F(MockupPeers, TheStoreKeepsEachPictureOnce)
{
    QOR_START_PEER(pictures);
    qor::json::array file;
    file.push_back(contact("both", "/png/small", "/jpeg/large"));
    file.push_back(contact("half", "/status/500", "/png/big"));
    file.push_back(contact("none", "", ""));
    auto* source = new Source::Mockup(engine.context.getAgentContext(), file);
    const qor::json::array prepared = source->contacts();

    qor::test::temp_folder work;
    test::StoreFiles files(PreferenceKeys::test::pathOf(work.root() / "contacts"));
    Softphone::Contacts::Storage::Sources sources;
    sources.push_back(qor::auto_ptr<Source::Base>(source));
    PersistentStorage store(std::move(sources), files.folder(), files.sortOrder, files.storageLocale, nullptr, 25);
    std::map<std::string, int> told;
    store.addAvatarListener(&told,
                            [&told](const qor::string& id, const qor::string& contactId, const qor::string& key) {
                                ++told[text(id) + "/" + text(contactId) + "/" + text(key)];
                            });
    store.refreshSource("mockup");
    ASSERT_TRUE(await([&] { return store.contactCount("mockup") == 3 && told.size() == 3; }))
        << store.contactCount("mockup") << " contacts, " << told.size() << " pictures told";
    qor::message_loop::run_for(500);

    const auto key = [&prepared](int32_t i, const char* name) { return prepared[i].get_dict().get(name).get_string(); };
    EXPECT_EQ(told, (std::map<std::string, int>{{"mockup/both/" + text(key(0, "avatar")), 1},
                                                {"mockup/both/" + text(key(0, "largeAvatar")), 1},
                                                {"mockup/half/" + text(key(1, "largeAvatar")), 1}}));
    const AvatarImage small = store.avatar("mockup", key(0, "avatar"));
    EXPECT_EQ(small.type, AvatarImage::png);
    EXPECT_EQ(small.data.size(), 13);
    EXPECT_EQ(store.avatar("mockup", key(0, "largeAvatar")).type, AvatarImage::jpeg);
    EXPECT_EQ(store.avatar("mockup", key(1, "largeAvatar")).type, AvatarImage::png);
    EXPECT_EQ(store.avatar("mockup", key(1, "avatar")).type, AvatarImage::unknown);
}
} // namespace
