/*
 * Runs one key of the storage service over a counting back end, so the tests can tell a cached
 * answer from a real read or write. A changed value reaches the back end once and every live
 * subscriber once, while an equal value reaches neither. The fixture keeps a reference to the back
 * end it hands over, both to read its counters and to switch failures on. A subscription lasts
 * only while its returned handle is held, so the tests keep the handles in locals.
 */
#include "PreferenceKeys/PreferenceKeys_PersistentStorage.h"
#include "PreferenceKeys_TestContainer.h"
#include "PreferenceKeys_TestStorage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using PreferenceKeys::test::failureOf;
using PreferenceKeys::test::text;
using Softphone::PersistentStorage::PersistentStorageService;

struct StorageFixture
{
    // Owned by the service.
    PreferenceKeys::test::TestStorage& counts = *new PreferenceKeys::test::TestStorage;
    // Members are initialised in declaration order, so the back end must stay declared above the
    // service that takes it over.
    PersistentStorageService service{qor::auto_ptr<PreferenceKeys::KeyStorage>(&counts)};

    // The callback keeps a reference to the vector, so the vector has to outlive the writes made
    // while the handle is held.
    PersistentStorageService::Subscription record(std::vector<std::string>& calls, const std::string& name)
    {
        return service.subscribe(
            [](PersistentStorageService& s) -> PreferenceKeys::BasicKey& { return s.isTranslationsModeEnabled; },
            [&calls, name](const PreferenceKeys::BasicKey& key) {
                // The suffix records the key's state during the call: still changed here, although
                // it is no longer changed once set() has returned.
                calls.push_back(name + ":" + text(key.getName()) + (key.isChanged() ? ":changed" : ""));
            });
    }
};

TEST(PersistentStorage, AWriteStoresOnceAndCallsEachLiveSubscriberOnce)
{
    StorageFixture f;
    std::vector<std::string> calls;
    const auto first = f.record(calls, "first");
    const auto second = f.record(calls, "second");

    f.service.isTranslationsModeEnabled.set(true);
    EXPECT_EQ(f.counts.written, std::vector<std::string>({"isTranslationsModeEnabled=on"}));
    EXPECT_EQ(calls, std::vector<std::string>(
                         {"first:isTranslationsModeEnabled:changed", "second:isTranslationsModeEnabled:changed"}));
    EXPECT_FALSE(f.service.isTranslationsModeEnabled.isChanged());
    EXPECT_TRUE(f.service.isTranslationsModeEnabled.get());

    // The same value again reaches neither the back end nor the subscribers.
    f.service.isTranslationsModeEnabled.set(true);
    f.service.isTranslationsModeEnabled.setString("on");
    EXPECT_EQ(f.counts.writes, 1);
    EXPECT_EQ(calls.size(), 2u);
}

TEST(PersistentStorage, AReleasedSubscriptionIsPrunedAndTheOthersKeepTheirOrder)
{
    StorageFixture f;
    std::vector<std::string> calls;
    const auto first = f.record(calls, "first");
    auto middle = f.record(calls, "middle");
    const auto last = f.record(calls, "last");
    // The weak pointer expires on reset() only if the service holds no owning reference of its
    // own.
    const qor::weak_ptr<PersistentStorageService::Subscriber> watch(middle);
    middle.reset();
    EXPECT_TRUE(watch.expired());

    f.service.isTranslationsModeEnabled.set(true);
    EXPECT_EQ(calls, std::vector<std::string>(
                         {"first:isTranslationsModeEnabled:changed", "last:isTranslationsModeEnabled:changed"}));
    f.service.isTranslationsModeEnabled.set(false);
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2].substr(0, 6), "first:");
    EXPECT_EQ(calls[3].substr(0, 5), "last:");
}

TEST(PersistentStorage, ReadsAreCachedAndAMissingValueReadsAsTheDefault)
{
    StorageFixture f;
    EXPECT_FALSE(f.service.isTranslationsModeEnabled.get());
    EXPECT_EQ(text(f.service.isTranslationsModeEnabled.getString()), "");
    // One read serves both calls, so a missing value is cached too.
    EXPECT_EQ(f.counts.reads, 1);
    EXPECT_EQ(f.counts.writes, 0);
    EXPECT_EQ(text(f.service.isTranslationsModeEnabled.getDefault()), "off");
}

TEST(PersistentStorage, ABackEndFailureCarriesTheKeysNoteAndLeavesTheCacheAsStored)
{
    StorageFixture f;
    f.counts.fail = true;
    EXPECT_NE(failureOf([&] {
                  f.service.isTranslationsModeEnabled.getString();
              }).find("getting value of key isTranslationsModeEnabled"),
              std::string::npos);

    f.counts.fail = false;
    // This successful read fills the cache, so the failure below comes from the write.
    EXPECT_EQ(text(f.service.isTranslationsModeEnabled.getString()), "");
    f.counts.fail = true;
    const std::string failure = failureOf([&] { f.service.isTranslationsModeEnabled.set(true); });
    EXPECT_NE(failure.find("Settings store read-only"), std::string::npos) << failure;
    EXPECT_NE(failure.find("setting value of key isTranslationsModeEnabled"), std::string::npos) << failure;

    // The failed write is not taken for stored: a retry reaches the back end.
    f.counts.fail = false;
    // Still the default, since the failed write left no value in the cache.
    EXPECT_FALSE(f.service.isTranslationsModeEnabled.get());
    f.service.isTranslationsModeEnabled.set(true);
    EXPECT_EQ(f.counts.written, std::vector<std::string>({"isTranslationsModeEnabled=on"}));
}
} // namespace
