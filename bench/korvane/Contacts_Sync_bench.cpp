// The contact sync's rebuild of 10^5 stored contacts in the service's 4096-block layout (every block copied, every
// contact's checksum recomputed, the new blocks' checksums set) beside copying the same stored blocks with
// `copyBlock` alone.
#include "qor_bench_pair.h"

#include "Contacts/Contacts_PersistentStorage.h"
#include "Contacts/Contacts_TessaronContactSync.h"
#include "Contacts_BenchStore.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
constexpr int32_t layoutBits = 12;

void BuildLocalBlocks_vs_copyBlock_alone(benchmark::State& state)
{
    Softphone::Contacts::bench::StoredContacts stored;
    Softphone::Contacts::PersistentStorage& store = *stored.store;
    const qor::array<qor::string> sources{qor::string("ws")};
    qor_bench::compare_rounds_with_anchor(
        state,
        [&] {
            const auto start = std::chrono::steady_clock::now();
            {
                // Freed within the time, as the copies are.
                const qor::auto_ptr<Softphone::Contacts::ContactBlockSet> built =
                    Softphone::Contacts::TessaronContactSync::buildLocalBlocks(layoutBits, store, sources);
                benchmark::DoNotOptimize(built.get());
            }
            return qor_bench::nanoseconds_of_span(std::chrono::steady_clock::now() - start);
        },
        [&] {
            int64_t contacts = 0;
            for (const Softphone::Contacts::ContactBlockId& id :
                 Softphone::Contacts::ContactBlockId::allForBits(store.blockBits("ws")))
                if (const qor::auto_ptr<Softphone::Contacts::ContactBlock> block = store.copyBlock("ws", id))
                    contacts += block->contacts.size();
            benchmark::DoNotOptimize(contacts);
        },
        // At most twice the copies' time.
        0.5);
}
BENCHMARK(BuildLocalBlocks_vs_copyBlock_alone)->Iterations(6)->Unit(benchmark::kMillisecond);
} // namespace
