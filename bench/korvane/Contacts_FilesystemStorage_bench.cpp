// A source's block files with 10^5 contacts in 4096 blocks: the end of an update that changed one block beside
// std::sort of the same entries by their ICU sort keys, the heap sort over sort keys (made beforehand, as the storage
// keeps them) beside the same heap sort calling ICU's comparison, and opening the indexes beside a plain read of their
// bytes. The folder is memory-backed where /dev/shm exists, so that the rows time the work rather than the disk.
#include "qor_bench_pair.h"

#include "Contacts/Contacts_FilesystemStorage.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys_TestContainer.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "files/qor_filesystem2_common.h"
#include "qor_test_folder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace
{
using Softphone::Contacts::ContactBlock;
using Softphone::Contacts::ContactBlockId;
using Softphone::Contacts::FilesystemStorage;

constexpr int32_t contactCount = 100000;
// Twelve bits number 4096 blocks, the count that the fixture's loop and the division in
// blockNumber spell out; the three must change together.
constexpr int32_t blockBits = 12;

const char* const givenNames[] = {"Anna", "Björn",  "Chloé", "David",  "Émile", "Fatima", "Gustav", "Hana",
                                  "Ivan", "Jürgen", "Karin", "Łukasz", "Maria", "Nils",   "Olga",   "Päivi"};
const char* const familyNames[] = {"Andersson", "Åberg",  "Berg",      "Öström",  "Castro",    "Dvořák",   "Eriksson",
                                   "Fischer",   "García", "Håkansson", "Ivanova", "Johansson", "Kowalski", "Lindqvist"};

// The remainders 14 and 16 are the lengths of the two name tables and must follow them. Number 15
// gives Åberg Björn 15. The 224 name pairs repeat, but the number at the end keeps the keys
// distinct.
std::string sortKeyOf(int32_t n)
{
    return std::string(qor::formatted("%{} %{} %{}", familyNames[n % 14], givenNames[(n / 14) % 16], n).c_str());
}

// The contact ids depend on the block alone, while the variant shifts the sort keys. In block 7,
// contact c175 is Fischer Maria 175 under variant 0 and García Maria 176 under variant 1, so it
// moves in the order without changing its id.
ContactBlock blockNumber(uint32_t block, int32_t variant)
{
    ContactBlock out;
    // Rounded up: 104095 / 4096 gives 25 contacts a block. Blocks 0 to 3999 then hold all 100000,
    // and the remaining 96 are stored empty, which the break below takes care of.
    const int32_t perBlock = (contactCount + 4095) / 4096;
    for (int32_t i = 0; i < perBlock; ++i) {
        const int32_t n = int32_t(block) * perBlock + i;
        if (n >= contactCount)
            break;
        const qor::string id = qor::formatted("c%{}", n);
        const std::string key = sortKeyOf(n + variant);
        out.contacts.push_back(qor::json::dict{{"contactId", id}, {"sortKey", key.c_str()}});
    }
    // Comes after the loop because the checksum belongs to the finished contents.
    out.computeChecksum(false);
    return out;
}

std::filesystem::path memoryBase()
{
    return std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                     : std::filesystem::temp_directory_path();
}

// The order of the members matters: the locale key borrows the container, and the folder path is
// filled from the temporary folder in the constructor's body.
struct Fixture
{
    qor::message_loop loop;
    qor::test::temp_folder temp{memoryBase()};
    PreferenceKeys::test::TestContainer container;
    PreferenceKeys::Key<qor::string> locale{container, "contactStorageLocale", ""};
    qor::filesystem2::path folder;

    Fixture()
    {
        folder.parse_utf8((temp.root() / "ws").c_str());
        // This storage lives for the constructor alone. What stays behind is the files, which the
        // benchmarks open again through storages of their own.
        FilesystemStorage storage(folder, locale, "en-US");
        // Held from the beginning of the update to its end, and released before the storage goes,
        // since it is declared after it.
        qor::thread::mutex::lock hold(storage.updateLock());
        storage.beginUpdate();
        for (uint32_t b = 0; b < 4096; ++b)
            storage.storeBlock(ContactBlockId{b, blockBits}, blockNumber(b, 0));
        storage.endUpdate();
    }
};

Fixture& fixture()
{
    // Built by the first benchmark that asks and shared by the others. The update benchmark leaves
    // block 7 changed on disk, but with the same number of contacts, so the size check of the
    // opening benchmark still holds.
    static Fixture shared;
    return shared;
}

void EndUpdateOneBlock_vs_std_sort_keys(benchmark::State& state)
{
    Fixture& f = fixture();
    FilesystemStorage storage(f.folder, f.locale, "en-US");
    // The first update after opening makes every entry's sort key; the rounds time the steady state.
    int32_t variant = 0;
    // Making and storing the block happens before the clock starts, so the span returned covers
    // endUpdate alone.
    const auto round = [&] {
        qor::thread::mutex::lock hold(storage.updateLock());
        storage.beginUpdate();
        // The variant alternates 1, 0, 1, 0, starting from the 0 that the fixture stored, so each
        // round brings a block that differs from the one in place.
        storage.storeBlock(ContactBlockId{7, blockBits}, blockNumber(7, ++variant % 2));
        const auto start = std::chrono::steady_clock::now();
        storage.endUpdate();
        return qor_bench::nanoseconds_of_span(std::chrono::steady_clock::now() - start);
    };
    round();
    std::vector<std::string> keys;
    // The key bytes are copied out, so the anchor does not depend on the index entries that later
    // rounds rebuild.
    for (const FilesystemStorage::IndexEntry& entry : storage.alphabeticalIndex())
        keys.push_back(std::string(entry.collationKey.data(), size_t(entry.collationKey.size())));
    std::vector<const std::string*> order;
    std::mt19937 shuffle(7);
    qor_bench::compare_rounds_with_anchor(
        state, round,
        [&] {
            order.clear();
            for (const std::string& key : keys)
                order.push_back(&key);
            // The keys were read in index order, and the previous round left the pointers sorted,
            // so each round starts from a new shuffle. The fixed seed repeats the same sequence of
            // shuffles in every run.
            std::shuffle(order.begin(), order.end(), shuffle);
            std::sort(order.begin(), order.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
            benchmark::DoNotOptimize(order.data());
        },
        1.0 / 3);
}
BENCHMARK(EndUpdateOneBlock_vs_std_sort_keys)->Iterations(8)->Unit(benchmark::kMillisecond);

void SortKeyHeapSort_vs_strcoll_heap_sort(benchmark::State& state)
{
    Softphone::Contacts::LocaleCompare collation("en-US");
    std::vector<std::string> texts;
    // 7919 shares no factor with 100000, so the products' remainders reach each number once in
    // scattered order: 0, 7919, 15838 and so on. The largest product is about 792 million and fits
    // 32 bits.
    for (int32_t n = 0; n < contactCount; ++n)
        texts.push_back(sortKeyOf((n * 7919) % contactCount));
    // The text pointer leads into texts, which must not grow while entries exist; the key is the
    // entry's own.
    struct Entry
    {
        const std::string* text;
        qor::string key;
    };
    qor_bench::compare_rounds_with_anchor(
        state,
        [&] {
            // Filled anew in each round, because a sort leaves its input in order and the next
            // round would sort sorted entries.
            qor::array<Entry> entries;
            for (const std::string& text : texts)
                entries.push_back(
                    Entry{&text, collation.sortKey(qor::array_const_ref<char>(text.data(), int32_t(text.size())))});
            // The storage keeps each entry's key between sorts: the round times the sort.
            const auto start = std::chrono::steady_clock::now();
            // The return type is spelled out so that the function yields a view of the key; a
            // deduced one would copy the string at each call.
            Softphone::Contacts::heapSortByKey(entries,
                                               [](const Entry& e) -> qor::array_const_ref<char> { return e.key; });
            return qor_bench::nanoseconds_of_span(std::chrono::steady_clock::now() - start);
        },
        [&] {
            std::vector<const std::string*> entries;
            for (const std::string& text : texts)
                entries.push_back(&text);
            // Sorts pointers to the same texts in the same starting order, with the collation
            // called at each comparison instead of once for each entry.
            Softphone::Contacts::heapSort(
                entries.data(), int32_t(entries.size()), [&](const std::string* a, const std::string* b) {
                    return collation.compare(qor::array_const_ref<char>(a->data(), int32_t(a->size())),
                                             qor::array_const_ref<char>(b->data(), int32_t(b->size()))) < 0;
                });
            benchmark::DoNotOptimize(entries.data());
        },
        5);
}
BENCHMARK(SortKeyHeapSort_vs_strcoll_heap_sort)->Iterations(3)->Unit(benchmark::kMillisecond);

void OpenIndexes_vs_plain_read(benchmark::State& state)
{
    // Fetched first, since this is what writes the two index files named below.
    Fixture& f = fixture();
    const std::string alpha = (f.temp.root() / "ws" / "alpha.idx").string();
    const std::string direct = (f.temp.root() / "ws" / "direct.idx").string();
    qor_bench::compare_rounds_with_anchor(
        state,
        [&] {
            const auto start = std::chrono::steady_clock::now();
            FilesystemStorage storage(f.folder, f.locale, "en-US");
            // The span is taken before the size check and before the storage is destroyed, so
            // neither counts.
            const double ns = qor_bench::nanoseconds_of_span(std::chrono::steady_clock::now() - start);
            if (storage.directAccessSize() != contactCount)
                state.SkipWithError("the indexes did not load");
            return ns;
        },
        [&] {
            qor::array<unsigned char> bytes;
            qor::file::read_all(qor::array_const_ref<char>(alpha.c_str()), bytes);
            benchmark::DoNotOptimize(bytes.data());
            qor::file::read_all(qor::array_const_ref<char>(direct.c_str()), bytes);
            benchmark::DoNotOptimize(bytes.data());
        },
        0.25);
}
BENCHMARK(OpenIndexes_vs_plain_read)->Iterations(10)->Unit(benchmark::kMillisecond);
} // namespace
