// The mock-up source without a network: the file it reads, the contacts it answers and their placement, and the
// questions it refuses while an answer is on its way.
#include "Contacts/Contacts_MockupSource.h"

#include "PreferenceKeys_TestSettings.h"
#include "Registrator_TestEngine.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_hex.h"
#include "core/qor_message_loop.h"
#include "crypto/qor_hash_sha2.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::Contacts;
using PreferenceKeys::test::pathOf;
using PreferenceKeys::test::text;

qor::json::array arrayOf(const char* json)
{
    qor::json::value parsed;
    EXPECT_TRUE(parsed.parse(json)) << json;
    return parsed.as_array();
}

// Runs the loop until nothing is left to run.
void settle()
{
    qor::message_loop::run_for(20);
}

struct MockupSource : ::testing::Test
{
    Registrator::test::Engine engine;
    qor::test::temp_folder folder;

    qor::optional<qor::json::array> read(const std::string& content)
    {
        folder.write("mockupContacts.json", content);
        return Source::Mockup::readContacts(pathOf(folder.root() / "mockupContacts.json"));
    }
    std::vector<int32_t> counts;
};

TEST_F(MockupSource, TheFileIsOneJsonArray)
{
    struct Case
    {
        const char* content;
        int32_t count;
    };
    const Case cases[] = {
        {"[{\"contactId\": \"a\"}, {\"contactId\": \"b\"}, {\"contactId\": \"c\"}]", 3},
        {"  [ ]\n", 0},
        {"[7]", 1},
        {"{\"contactId\": \"a\"}", -1},
        {"[{\"contactId\": \"a\"}] trailing", -1},
        {"[{\"contactId\": ", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        const qor::optional<qor::json::array> contacts = read(c.content);
        EXPECT_EQ(contacts ? int32_t(contacts->size()) : -1, c.count) << c.content;
    }
    EXPECT_FALSE(Source::Mockup::readContacts(pathOf(folder.root() / "none.json")));

    // Three objects count 3; the count arrives later, from the loop.
    Source::Mockup source(engine.context.getAgentContext(), *read(cases[0].content));
    EXPECT_EQ(text(source.name()), "mockup");
    ASSERT_TRUE(source.queryTotalContactCount({}, [this](Source::Base*, Source::RequestResult result, int32_t n) {
        counts.push_back(result.code == Source::RequestResult::success ? n : -1);
    }));
    EXPECT_TRUE(source.isRequestPending());
    EXPECT_TRUE(counts.empty());
    settle();
    EXPECT_EQ(counts, std::vector<int32_t>{3});
    EXPECT_FALSE(source.isRequestPending());
}

TEST_F(MockupSource, ContactsAreSaltedAndPlacedAfresh)
{
    const qor::json::array file = arrayOf("[{\"contactId\": \"c1\", \"src\": \"ws\", \"avatar\": \"http://p/1.png\","
                                          " \"largeAvatar\": \"http://p/1L.png\"}, 7, {\"contactId\": 12}]");
    Source::Mockup one(engine.context.getAgentContext(), file);
    Source::Mockup two(engine.context.getAgentContext(), file);
    EXPECT_EQ(one.instanceKey().size(), 36);
    EXPECT_NE(text(one.instanceKey()), text(two.instanceKey()));

    const qor::json::dict& first = one.contacts()[0].get_dict();
    qor::string salted("c1");
    salted.append(one.instanceKey());
    const auto digest = qor::hash::sha256::computer_optimized()
                            .update(qor::array_const_ref<unsigned char>(
                                reinterpret_cast<const unsigned char*>(salted.data()), salted.size()))
                            .finish();
    qor::string expected;
    qor::append_hex(expected, qor::array_const_ref<unsigned char>(digest.data(), digest.size()), false);
    EXPECT_EQ(text(first.get("checksum").get_string()), text(expected));
    EXPECT_NE(text(first.get("checksum").get_string()),
              text(two.contacts()[0].get_dict().get("checksum").get_string()));
    EXPECT_EQ(text(first.get("src").get_string()), "mockup");
    EXPECT_EQ(text(first.get("avatar_URL").get_string()), "http://p/1.png");
    EXPECT_EQ(first.get("avatar").get_string().size(), 40);
    EXPECT_EQ(text(first.get("largeAvatar_URL").get_string()), "http://p/1L.png");

    // A number element is a contact with an empty id; a numeric id reads as empty too. Without a picture address
    // the key is the SHA-1 of nothing and the address null.
    for (int i = 1; i < 3; ++i) {
        const qor::json::dict& bare = one.contacts()[i].get_dict();
        EXPECT_EQ(text(bare.get("contactId").get_string()), "") << i;
        EXPECT_EQ(bare.get("contactId").kind(), qor::json::value_kind::string) << i;
        EXPECT_EQ(text(bare.get("avatar").get_string()), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709") << i;
        ASSERT_NE(bare.find("avatar_URL"), nullptr) << i;
        EXPECT_EQ(bare.get("avatar_URL").kind(), qor::json::value_kind::null) << i;
    }

    // Ids of four bits answer for every block of that division, whatever was asked; no ids, nothing.
    qor::json::array many;
    for (int i = 0; i < 200; ++i) {
        qor::json::dict contact;
        contact["contactId"] = qor::string(("p" + std::to_string(i)).c_str());
        many.push_back(qor::json::value(std::move(contact)));
    }
    Source::Mockup big(engine.context.getAgentContext(), many);
    std::vector<std::pair<int32_t, int32_t>> answers;
    const auto keep = [&answers](Source::Base*, Source::RequestResult result,
                                 qor::auto_ptr<ContactBlockChecksums> checksums) {
        answers.push_back({result.code, checksums ? int32_t(checksums->size()) : -1});
    };
    ASSERT_TRUE(big.queryContactChecksums({}, {ContactBlockId{3, 4}}, keep));
    settle();
    ASSERT_TRUE(big.queryContactChecksums({}, {}, keep));
    settle();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].first, Source::RequestResult::success);
    EXPECT_GT(answers[0].second, 1);
    EXPECT_LE(answers[0].second, 16);
    EXPECT_EQ(answers[1], std::make_pair(int32_t(Source::RequestResult::success), 0));

    // Every contact is in the block of its salted checksum.
    int32_t placed = 0;
    std::set<std::string> ids;
    ASSERT_TRUE(big.queryContactBlocks({ContactBlockId{0, 4}}, [&](Source::Base*, Source::RequestResult,
                                                                   qor::auto_ptr<ContactBlockSet> blocks) {
        for (const auto& entry : *blocks)
            for (const qor::json::dict& contact : entry.value->contacts) {
                ++placed;
                ids.insert(text(contact.get("contactId").get_string()));
                EXPECT_EQ(ContactBlockId::fromHexKey(contact.get("checksum").get_string(), 4).value, entry.key.value);
            }
    }));
    settle();
    EXPECT_EQ(placed, 200);
    EXPECT_EQ(ids.size(), 200u);
}

TEST_F(MockupSource, OneAnswerAtATime)
{
    Source::Mockup source(engine.context.getAgentContext(), arrayOf("[{\"contactId\": \"a\"}]"));
    std::vector<std::string> calls;
    ASSERT_TRUE(
        source.queryContactChecksums({}, {ContactBlockId{0, 0}},
                                     [&calls](Source::Base*, Source::RequestResult,
                                              qor::auto_ptr<ContactBlockChecksums>) { calls.push_back("checksums"); }));
    // Refused while the checksums are on their way: its callback never runs.
    EXPECT_FALSE(source.queryTotalContactCount(
        {}, [&calls](Source::Base*, Source::RequestResult, int32_t) { calls.push_back("count"); }));
    EXPECT_FALSE(source.queryContactBlocks(
        {ContactBlockId{0, 0}},
        [&calls](Source::Base*, Source::RequestResult, qor::auto_ptr<ContactBlockSet>) { calls.push_back("blocks"); }));
    settle();
    EXPECT_EQ(calls, std::vector<std::string>{"checksums"});

    // A cancelled answer never comes, and the next question is taken.
    ASSERT_TRUE(source.queryTotalContactCount(
        {}, [&calls](Source::Base*, Source::RequestResult, int32_t) { calls.push_back("cancelled"); }));
    source.cancelRequest();
    EXPECT_FALSE(source.isRequestPending());
    settle();
    EXPECT_EQ(calls.size(), 1u);

    // Nor does one whose source went.
    {
        Source::Mockup gone(engine.context.getAgentContext(), arrayOf("[]"));
        ASSERT_TRUE(gone.queryTotalContactCount(
            {}, [&calls](Source::Base*, Source::RequestResult, int32_t) { calls.push_back("gone"); }));
    }
    settle();
    EXPECT_EQ(calls.size(), 1u);

    // A contact without picture addresses, without an id or without a callback starts nothing.
    const Source::Base::AvatarCallback avatar = [&calls](Source::Base*, Source::RequestResult, const qor::string&,
                                                         qor::auto_ptr<AvatarImage>,
                                                         qor::auto_ptr<AvatarImage>) { calls.push_back("avatar"); };
    EXPECT_FALSE(source.queryAvatar(source.contacts()[0].get_dict(), avatar));
    qor::json::dict noId;
    noId["avatar_URL"] = "http://127.0.0.1:1/png/x";
    EXPECT_FALSE(source.queryAvatar(noId, avatar));
    qor::json::dict withId(noId);
    withId["contactId"] = "a";
    EXPECT_FALSE(source.queryAvatar(withId, {}));
    EXPECT_FALSE(source.isAvatarRequestPending());
    settle();
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(MockupSource, TheContextMakesItFromTheInstallationFolder)
{
    Softphone::Folders::overrideBundle(pathOf(folder.root()));
    EXPECT_FALSE(engine.context.createContactSource("mockup"));
    folder.write("mockupContacts.json", "[{\"contactId\": \"a\"}");
    EXPECT_FALSE(engine.context.createContactSource("mockup"));
    folder.write("mockupContacts.json", "[{\"contactId\": \"a\"}, {\"contactId\": \"b\"}]");
    const qor::auto_ptr<Source::Base> made = engine.context.createContactSource("mockup");
    Softphone::Folders::overrideBundle({});
    ASSERT_TRUE(made);
    EXPECT_EQ(text(made->name()), "mockup");
    ASSERT_TRUE(made->queryTotalContactCount(
        {}, [this](Source::Base*, Source::RequestResult, int32_t n) { counts.push_back(n); }));
    settle();
    EXPECT_EQ(counts, std::vector<int32_t>{2});
}
} // namespace
