#include "Context/Softphone_Context.h"
#include "Context/Softphone_SdkServiceHolder.h"
#include "Context_TestParts.h"
#include "Download/Downloader_CacheManager.h"
#include "EventHistory/EventHistory_Event.h"
#include "Messaging/Messaging_ActivationAgent.h"
#include "PreferenceKeys_TestSettings.h"
#include "Softphone/Softphone_ActionButtons.h"
#include "Softphone/Softphone_CallRecordingsUploader.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Softphone::EventHistory::EventType;
using Storage = Registrator::test::FakeEventHistory;

// Lists its orphan attachments in batches and notes the size of each.
struct OrphanHistory : Storage
{
    bool findOrphanAttachments(qor::array<Softphone::EventHistory::OrphanAttachment>& out, int32_t limit) override
    {
        for (int32_t index = 0; index < orphans && out.size() < limit; ++index)
            out.push_back({0, qor::string("gone.bin")});
        batches.push_back(out.size());
        return true;
    }
    bool deleteOrphanAttachment(int32_t, qor::array_const_ref<char>) override
    {
        --orphans;
        return true;
    }
    int32_t orphans = 0;
    std::vector<int32_t> batches;
};

struct CountingUploader : Softphone::CallRecordingsUploader
{
    explicit CountingUploader(int& turns) : mTurns(turns) {}
    void onPeriodicTimer() override { ++mTurns; }
    int& mTurns;
};

struct CountingButtons : Softphone::ActionButtons::Storage
{
    explicit CountingButtons(int& turns) : mTurns(turns) {}
    void refreshExpired() override { ++mTurns; }
    int& mTurns;
};

struct CountingActivation : Softphone::Messaging::ActivationAgent
{
    CountingActivation(qor::network::communicator2& network, PreferenceKeys::KeysBase& keys, int& turns)
        : ActivationAgent(network, keys, {}), mTurns(turns)
    {
    }
    void checkRefresh() override { ++mTurns; }
    int& mTurns;
};

class ChoreContext : public Softphone::Context
{
public:
    explicit ChoreContext(Parts parts) : Softphone::Context(qor::stable_string::intern("test.app"), std::move(parts)) {}
    void giveParts(int& uploads, int& buttons, int& activations)
    {
        mRecordingsUploader = qor::auto_ptr<Softphone::CallRecordingsUploader>(new CountingUploader(uploads));
        mActionButtonsStorage = qor::auto_ptr<Softphone::ActionButtons::Storage>(new CountingButtons(buttons));
        mMessagingActivationAgent = qor::auto_ptr<Softphone::Messaging::ActivationAgent>(
            new CountingActivation(getAgentContext(), *getPreferenceKeys(), activations));
    }
};

// 2001-01-01 plus this many seconds is the wall clock's time in these tests.
constexpr int64_t nowSince2001 = 700'000'000;

struct HousekeepingFixture : ::testing::Test
{
    qor::test::temp_folder home;
    qor::test::manual_clock clock;
    qor::message_loop loop;
    Registrator::test::EngineGround ground;
    OrphanHistory* history = nullptr;
    std::unique_ptr<ChoreContext> context;

    HousekeepingFixture()
    {
        Softphone::SdkServiceHolder::destroy();
        Softphone::Folders::overrideUserData(PreferenceKeys::test::pathOf(home.root()));
        Softphone::SdkServiceHolder::setApplication({qor::stable_string::intern("test.app"), {}, {}});
        clock.set_wall_time((978'307'200 + nowSince2001) * 1'000'000);
        Softphone::Context::Parts parts = ground.parts();
        // Made after the parts' own, so that it is the engine's storage that events write through.
        history = new OrphanHistory;
        parts.eventHistoryStorage = qor::auto_ptr<Softphone::EventHistory::Storage>(history);
        context = std::make_unique<ChoreContext>(std::move(parts));
        context->init();
    }
    ~HousekeepingFixture() override
    {
        context.reset();
        Softphone::SdkServiceHolder::destroy();
        Softphone::SdkServiceHolder::setApplication({});
        Softphone::Folders::overrideUserData({});
    }

    void setPreference(const char* name, const char* value)
    {
        qor::small_string_map<> values;
        values[qor::array_const_ref<char>(name)] = qor::array_const_ref<char>(value);
        context->applyPreferenceValues(values);
    }
    // A stored message with these attributes.
    uint32_t storeMessage(const std::map<std::string, std::string>& attributes)
    {
        Storage::EventRow row;
        row.type = EventType::message;
        row.timestamp = double(history->nextId);
        for (const auto& [key, value] : attributes)
            row.attributes.setText(Registrator::test::ref(key), Registrator::test::ref(value));
        const uint32_t id = history->nextId++;
        history->events[id] = row;
        return id;
    }
};

TEST_F(HousekeepingFixture, MessagesGoOnlyOnceTheirTimeToDeleteHasPassed)
{
    // The engine starts as if in the background.
    context->applicationWillEnterForeground();
    setPreference("messageAutoDeleteEnabled", "1");
    const std::string now = std::to_string(nowSince2001);
    const std::string earlier = std::to_string(nowSince2001 - 1);
    struct Case
    {
        std::map<std::string, std::string> attributes;
        bool deletedUnprotected;
        bool deletedProtected;
    };
    const Case cases[] = {
        {{{"timeToDelete", "0"}}, false, false},
        {{{"timeToDelete", "x"}}, false, false},
        {{{"timeToDelete", earlier + "x"}}, false, false},
        {{{"timeToDelete", now}}, false, false},
        {{{"timeToDelete", earlier}}, true, true},
        {{{"timeToDelete", earlier}, {"messageProtected", "1"}}, true, false},
        {{{"other", "1"}}, false, false},
    };
    for (const bool protection : {false, true}) {
        setPreference("messageProtectionEnabled", protection ? "1" : "0");
        std::vector<uint32_t> ids;
        for (const Case& c : cases)
            ids.push_back(storeMessage(c.attributes));
        context->onPeriodicTimer();
        for (size_t i = 0; i < ids.size(); ++i)
            EXPECT_EQ(history->events[ids[i]].hidden,
                      protection ? cases[i].deletedProtected : cases[i].deletedUnprotected)
                << "case " << i << (protection ? " with protection" : "");
    }
    EXPECT_EQ(*history->eventBounds.back().limit, 50);
    context->applicationDidEnterBackground();
    context->onPeriodicTimer();
    EXPECT_EQ(*history->eventBounds.back().limit, 200) << "a larger batch in the background";

    setPreference("messageAutoDeleteEnabled", "0");
    const uint32_t kept = storeMessage({{"timeToDelete", earlier}});
    context->onPeriodicTimer();
    EXPECT_FALSE(history->events[kept].hidden);
}

TEST_F(HousekeepingFixture, OrphanAttachmentsGoInBatchesUntilOneIsEmpty)
{
    clock.run_ready();
    history->batches.clear();
    history->orphans = 120;
    for (int run = 0; run < 5; ++run)
        context->onPeriodicTimer();
    EXPECT_EQ(history->batches, (std::vector<int32_t>{50, 50, 20, 0}));
    EXPECT_FALSE(context->isAttachmentCleanupPending());
    history->orphans = 3;
    context->applicationDidBecomeActive();
    context->onPeriodicTimer();
    EXPECT_EQ(history->batches.back(), 3);
}

TEST_F(HousekeepingFixture, EachRunSavesTheCacheIndexAndGivesEachPartOneTurn)
{
    int uploads = 0;
    int buttons = 0;
    int activations = 0;
    context->giveParts(uploads, buttons, activations);
    const std::filesystem::path index = home / "test.app.storage" / "Cache" / "cacheInfo.xml";
    Softphone::SdkServiceHolder::get<Softphone::Downloader::CacheManager>()->store("https://x/a.png", {});
    clock.advance(std::chrono::milliseconds(5000));
    EXPECT_EQ(std::vector<int>({uploads, buttons, activations}), std::vector<int>({1, 1, 1}));
    EXPECT_TRUE(std::filesystem::exists(index));
    Softphone::SdkServiceHolder::get<Softphone::Downloader::CacheManager>()->store("https://x/b.png", {});
    clock.advance(std::chrono::milliseconds(5000));
    EXPECT_EQ(std::vector<int>({uploads, buttons, activations}), std::vector<int>({2, 2, 2}));
    EXPECT_NE(qor::test::read_file(index).find("b.png"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(index.string() + ".tmp"));
}
} // namespace
