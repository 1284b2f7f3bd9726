// The contact sync's build of the local blocks on a pool thread while the main thread refreshes the store it reads:
// 10^5 stored contacts in 4096 blocks, one changed block stored per refresh.
#include "Contacts/Contacts_PersistentStorage.h"
#include "Contacts/Contacts_TessaronContactSync.h"

#include "Contacts_TestSource.h"
#include "Contacts_TestStore.h"
#include "PreferenceKeys_TestSettings.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using Softphone::Contacts::ContactBlockSet;
using Softphone::Contacts::PersistentStorage;
using Softphone::Contacts::Storage;
using Softphone::Contacts::TessaronContactSync;
using Softphone::Contacts::test::StoreFiles;
using Softphone::Contacts::test::TestSource;

// A builder thread counts the contacts it gets from the store's blocks while the main thread keeps
// changing one contact and refreshing. Refreshes alter names and checksums but not ids, so the
// built set and the store must both still hold every contact at the end.
constexpr int32_t contactCount = 100000;

// Handles what is ready, without waiting, until nothing is left.
void drain()
{
    while (qor::message_loop::dispatch_one(0)) {
    }
}

TEST(ContactSyncConcurrency, TheBuildReadsTheStoreWhileItRefreshes)
{
    qor::message_loop loop;
    qor::test::temp_folder home;
    StoreFiles files(PreferenceKeys::test::pathOf(home.root() / "contacts"));
    // The raw pointer stays usable after the store takes ownership, as the source is not removed
    // during the test. The multiplier for the checksums is odd, so the products differ for all
    // contacts even where they wrap at 64 bits.
    auto* source = new TestSource("ws");
    for (int32_t i = 0; i < contactCount; ++i)
        source->contacts.push_back(qor::json::dict{
            {"contactId", qor::json::value(qor::formatted("id%{}", i))},
            {"fname", qor::json::value(qor::formatted("First %{}", i))},
            {"checksum", qor::json::value(qor::formatted("%{016X}", uint64_t(i) * 0x9E3779B97F4A7C15u))}});
    Storage::Sources sources;
    sources.push_back(qor::auto_ptr<Softphone::Contacts::Source::Base>(source));
    PersistentStorage store(std::move(sources), files.folder(), files.sortOrder, files.storageLocale, nullptr, 25);
    drain();
    ASSERT_EQ(store.contactCount("ws"), contactCount);

    std::atomic<bool> built{false};
    std::atomic<int32_t> builtContacts{0};
    const qor::array<qor::string> ids{qor::string("ws")};
    std::thread builder([&] {
        // The first argument sets the layout: 2^12 is 4096 blocks, about 24 contacts in each.
        // Without a set the count stays 0 and the test fails below.
        const qor::auto_ptr<ContactBlockSet> set = TessaronContactSync::buildLocalBlocks(12, store, ids);
        int32_t n = 0;
        if (set)
            for (const auto& entry : *set)
                n += entry.value->contacts.size();
        builtContacts = n;
        built = true;
    });
    int refreshes = 0;
    // Refreshes go on for as long as the build takes, and at least one runs even if the build ends
    // first.
    while (!built || refreshes == 0) {
        // Refresh 0 changes id0, refresh 1 changes id1; the remainder starts over after the last
        // contact.
        qor::json::dict& contact = source->contacts[refreshes % contactCount];
        contact["fname"] = qor::json::value(qor::formatted("Changed %{}", refreshes));
        contact["checksum"] = qor::json::value("");
        store.refreshSource("ws");
        drain();
        ++refreshes;
    }
    builder.join();
    // Whole, as the layout stayed.
    EXPECT_EQ(builtContacts.load(), contactCount);
    EXPECT_EQ(store.contactCount("ws"), contactCount);
}
} // namespace
