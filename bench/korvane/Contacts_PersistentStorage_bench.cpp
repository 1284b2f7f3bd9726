// The contact store over 10^5 stored contacts: a lookup by contact id (the direct index and a cached block) beside a
// std::map lookup of the same ids, a filtered count over the sort-key index beside a plain loop over the same
// entries in a vector, a whole walk of the sort-key order beside copying the same records out of a vector (a reported
// figure, beside its floor: as many reads of the block files as the walk makes loads), and the alphabet sections
// beside one collation pass over adjacent first letters.
#include "qor_bench_pair.h"

#include "Contacts/Contacts_PersistentStorage.h"
#include "Contacts_BenchStore.h"
#include "PreferenceKeys_TestSettings.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <benchmark/benchmark.h>
#include <unicode/ucol.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace
{
using Softphone::Contacts::bench::contactCount;
using Softphone::Contacts::bench::StoredContacts;

StoredContacts& stored()
{
    static StoredContacts made;
    return made;
}

void ContactById_vs_std_map_find(benchmark::State& state)
{
    Softphone::Contacts::PersistentStorage& store = *stored().store;
    // The ids of one block, which stays cached; the map holds every id.
    const qor::auto_ptr<Softphone::Contacts::ContactBlock> block = store.copyBlock("ws", {0, 12});
    std::vector<std::string> ids;
    for (const qor::json::dict& contact : block->contacts)
        ids.push_back(contact.get("contactId").get_string().c_str());
    std::map<std::string, size_t> anchor;
    for (int32_t i = 0; i < contactCount; ++i)
        anchor.emplace("id" + std::to_string(i), size_t(i));
    size_t next = 0;
    size_t other = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            const qor::json::dict* found = store.contactById("ws", ids[next++ % ids.size()].c_str());
            benchmark::DoNotOptimize(found);
        },
        [&] {
            const auto found = anchor.find(ids[other++ % ids.size()]);
            benchmark::DoNotOptimize(found);
        },
        1.0 / 3.0);
}
BENCHMARK(ContactById_vs_std_map_find)->Unit(benchmark::kNanosecond)->Iterations(15);

void CountContactsFiltered_vs_vector_loop(benchmark::State& state)
{
    Softphone::Contacts::PersistentStorage& store = *stored().store;
    struct Entry
    {
        std::string contactId;
        std::string sortKey;
        uint64_t flags;
    };
    // The same entries in the same order, read through the store.
    std::vector<Entry> entries;
    for (int32_t i = 0; i < store.contactCount("ws"); ++i) {
        const qor::json::dict& contact = *store.contactAt("ws", i);
        const qor::json::value& entry = contact.get("contactEntries").get_array()[0];
        const bool tel = entry.get_dict().get("type").get_string() == "tel";
        entries.push_back(Entry{contact.get("contactId").get_string().c_str(),
                                contact.get("sortKey").get_string().c_str(), tel ? 1u : 0u});
    }
    qor_bench::compare_with_anchor(
        state,
        [&] {
            benchmark::DoNotOptimize(
                store.countContacts("ws", [](auto, auto, uint64_t flags) { return (flags & 1) != 0; }));
        },
        [&] {
            int32_t count = 0;
            for (const Entry& entry : entries)
                if ((entry.flags & 1) != 0)
                    ++count;
            benchmark::DoNotOptimize(count);
        },
        1.0 / 1.5);
}
BENCHMARK(CountContactsFiltered_vs_vector_loop)->Unit(benchmark::kNanosecond)->Iterations(15);

// The records of the sort-key order, in memory; the anchor of the walk hands out copies of them as the pages do.
class SortedCopies
{
public:
    explicit SortedCopies(Softphone::Contacts::PersistentStorage& store)
    {
        Softphone::Contacts::ContactRange range = store.sortedContacts("ws", 0, -1);
        for (; !range.begin.equals(range.end); range.begin.next())
            mRecords.push_back(range.begin.current());
    }
    void operator()() const
    {
        std::vector<qor::json::dict> page(100);
        int64_t seen = 0;
        for (size_t i = 0; i < mRecords.size(); ++i) {
            page[i % 100] = mRecords[i];
            seen += page[i % 100].size();
        }
        benchmark::DoNotOptimize(seen);
    }

private:
    std::vector<qor::json::dict> mRecords;
};

void SortedContactsWalk_vs_vector_copies(benchmark::State& state)
{
    Softphone::Contacts::PersistentStorage& store = *stored().store;
    const SortedCopies copies(store);
    qor_bench::compare_with_anchor(
        state,
        [&] {
            Softphone::Contacts::ContactRange range = store.sortedContacts("ws", 0, -1);
            int64_t seen = 0;
            for (; !range.begin.equals(range.end); range.begin.next())
                seen += range.begin.current().size();
            benchmark::DoNotOptimize(seen);
        },
        copies, 0);
}
BENCHMARK(SortedContactsWalk_vs_vector_copies)->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor of the walk: 10^5 reads of whole block files in a scattered order, one for each block the sort-key order
// loads, beside the same copies.
void SortedContactsWalkFloor_vs_vector_copies(benchmark::State& state)
{
    const SortedCopies copies(*stored().store);
    std::vector<std::string> blocks;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(stored().home.root()))
        if (entry.path().extension() == ".block")
            blocks.push_back(entry.path().string());
    if (blocks.empty()) {
        state.SkipWithError("no block files");
        return;
    }
    std::vector<char> buffer(size_t(1) << 20);
    qor_bench::compare_with_anchor(
        state,
        [&] {
            int64_t read = 0;
            for (size_t i = 0; i < size_t(contactCount); ++i) {
                std::FILE* file = std::fopen(blocks[(i * 2654435761u) % blocks.size()].c_str(), "rb");
                read += int64_t(std::fread(buffer.data(), 1, buffer.size(), file));
                std::fclose(file);
            }
            benchmark::DoNotOptimize(read);
        },
        copies, 0);
}
BENCHMARK(SortedContactsWalkFloor_vs_vector_copies)->Unit(benchmark::kMillisecond)->Iterations(5);

void Sections_vs_ucol_strcoll_pass(benchmark::State& state)
{
    Softphone::Contacts::PersistentStorage& store = *stored().store;
    // The first character of every sort key in index order, compared with its neighbour as the sections compare
    // section texts, under the same collation.
    std::vector<UChar> letters;
    for (const Softphone::Contacts::FilesystemStorage::IndexEntry& entry :
         store.blockStorage("ws")->alphabeticalIndex())
        letters.push_back(entry.sortKey.empty() ? UChar('#') : UChar(entry.sortKey[0]));
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open("en_US", &status);
    ucol_setStrength(collator, UCOL_SECONDARY);
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(store.sections("ws").size()); },
        [&] {
            int32_t runs = 0;
            for (size_t i = 1; i < letters.size(); ++i)
                runs += ucol_strcoll(collator, &letters[i - 1], 1, &letters[i], 1) != UCOL_EQUAL ? 1 : 0;
            benchmark::DoNotOptimize(runs);
        },
        1.0 / 2.0);
    ucol_close(collator);
}
BENCHMARK(Sections_vs_ucol_strcoll_pass)->Unit(benchmark::kMicrosecond)->Iterations(9);
} // namespace
