// The contact store's refresh of a 10^5-contact test source in 4096 blocks: one refresh after one contact changed
// (the count, the checksums of every block, the one changed block stored and the indexes rebuilt) beside the same
// source's first full refresh into an empty storage. The test source's answers are made before each timed refresh:
// dividing its contacts is the source's work, not the store's.
#include "qor_bench_pair.h"

#include "Contacts/Contacts_PersistentStorage.h"
#include "Contacts_TestSource.h"
#include "Contacts_TestStore.h"
#include "PreferenceKeys_TestSettings.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

namespace
{
constexpr int32_t contactCount = 100000;

void drain()
{
    while (qor::message_loop::dispatch_one(0)) {
    }
}

// The source's contacts carry checksums whose leading digits spread them over the blocks, and the store holds them.
struct RefreshedSource
{
    RefreshedSource()
    {
        source = new Softphone::Contacts::test::TestSource("ws");
        for (int32_t i = 0; i < contactCount; ++i) {
            const uint64_t spread = uint64_t(i) * uint64_t(0x9E3779B97F4A7C15);
            source->contacts.push_back(qor::json::dict{{"contactId", qor::formatted("id%{}", i)},
                                                       {"fname", qor::formatted("First %{}", i)},
                                                       {"lname", qor::formatted("Last %{}", i)},
                                                       {"checksum", qor::formatted("%{016X}", spread)}});
        }
        Softphone::Contacts::Storage::Sources sources;
        sources.push_back(qor::auto_ptr<Softphone::Contacts::Source::Base>(source));
        store.reset(new Softphone::Contacts::PersistentStorage(std::move(sources), files.folder(), files.sortOrder,
                                                               files.storageLocale, nullptr, 25));
        drain();
        source->handOverPayloads = true;
    }

    // The answers of the next refresh, as a downloading source has them ready: every block that holds a contact.
    void prepareAnswers(bool withChecksums)
    {
        const Softphone::Contacts::ContactBlockIds all = Softphone::Contacts::ContactBlockId::allForBits(
            Softphone::Contacts::PersistentStorage::layoutBits(contactCount, 25));
        Softphone::Contacts::ContactBlockSet blocks = source->divide(all);
        if (withChecksums)
            source->checksumsPayload = blocks.checksums();
        source->blocksPayload = std::move(blocks);
    }

    // One contact's checksum moves in its last digit, so it stays in its block and only that block changes.
    void changeOneContact()
    {
        qor::json::dict& contact = source->contacts[4711];
        qor::string checksum = contact.get("checksum").get_string();
        checksum[15] = checksum[15] == '0' ? '1' : '0';
        contact["checksum"] = qor::json::value(checksum);
    }

    qor::message_loop loop;
    qor::test::temp_folder home{std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                          : std::filesystem::temp_directory_path()};
    Softphone::Contacts::test::StoreFiles files{PreferenceKeys::test::pathOf(home.root()) / u"contacts"};
    Softphone::Contacts::test::TestSource* source = nullptr;
    qor::auto_ptr<Softphone::Contacts::PersistentStorage> store;
};

double timedRefresh(RefreshedSource& refreshed)
{
    const auto start = std::chrono::steady_clock::now();
    refreshed.store->refreshSource("ws");
    drain();
    return qor_bench::nanoseconds_of_span(std::chrono::steady_clock::now() - start);
}

void OneChangedBlockRefresh_vs_first_full_refresh(benchmark::State& state)
{
    RefreshedSource refreshed;
    const auto [ours, anchor] = qor_bench::hidden::medians_in_turns(
        state,
        [&] {
            refreshed.changeOneContact();
            refreshed.prepareAnswers(true);
            return timedRefresh(refreshed);
        },
        [&] {
            // Logging out empties the storage, so that the refresh after it fetches and stores every block.
            refreshed.store->logoutSource("ws");
            refreshed.prepareAnswers(false);
            return timedRefresh(refreshed);
        });
    // At most a fifth of the full refresh's time.
    const double ratio = anchor / ours;
    qor_bench::hidden::report(state, "ours_ns", ours, "anchor_ns", anchor, ratio, "target", 5.0, ratio >= 5.0);
}
BENCHMARK(OneChangedBlockRefresh_vs_first_full_refresh)->Iterations(6)->Unit(benchmark::kMillisecond);
} // namespace
