// The contacts list model over 10^4 contacts of one source in the real store and index: every row read in order
// through the model's page window, beside one enumeration of the source by the store; and a two-word search through
// the model, beside the same query tree run on the contact index directly.
#include "ContactIndexTestSupport.h"
#include "qor_bench_pair.h"

#include "Index/Index_Query.h"

#include "Contacts/ContactViewModels.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <memory>

namespace
{
constexpr int contactCount = 10000;

// The scripted SDK over the indexed contacts, made once for the process.
struct Contacts
{
    Contacts() { indexed.open(sdk, softphone_test::people(contactCount, 5)); }

    softphone_test::IndexedContacts indexed;
    Softphone::test::SdkEngine sdk;
};

Contacts& contacts()
{
    static const std::unique_ptr<Contacts> made = std::make_unique<Contacts>();
    return *made;
}

void ReadEveryRow10000_vs_StoreEnumeration(benchmark::State& state)
{
    Softphone::Instance::Contacts& store = *contacts().sdk.root->contacts;
    ContactViewModel model("a");
    if (model.contactCount() != contactCount) {
        state.SkipWithError("the contacts were not stored");
        return;
    }
    qor_bench::compare_with_anchor(
        state,
        [&] {
            // A reset drops the window, as the screen's reload does.
            model.reload({});
            for (int row = 0; row < contactCount; ++row)
                benchmark::DoNotOptimize(model.item(row).data.size());
        },
        [&] {
            Softphone::Instance::Contacts::ContactRange range = store.sortedContactRange("a", 0, contactCount);
            for (; !range.begin.equals(range.end); range.begin.next())
                benchmark::DoNotOptimize(range.begin.current().size());
        },
        1.0 / 3);
}
BENCHMARK(ReadEveryRow10000_vs_StoreEnumeration)->Unit(benchmark::kMillisecond);

void SearchTwoWords10000_vs_IndexQuery(benchmark::State& state)
{
    Softphone::Instance::Contacts& store = *contacts().sdk.root->contacts;
    ContactViewModel model("a");
    const QString text = QStringLiteral("person 012");
    const qor::auto_ptr<Softphone::Index::Query> query = ContactViewModel::searchQuery("a", text);
    model.search(text);
    if (model.contactCount() == 0) {
        state.SkipWithError("the search found nothing");
        return;
    }
    qor_bench::compare_with_anchor(
        state, [&] { model.search(text); }, [&] { benchmark::DoNotOptimize(store.search(*query, 0, false).size()); },
        1.0 / 1.3);
}
BENCHMARK(SearchTwoWords10000_vs_IndexQuery)->Unit(benchmark::kMillisecond);
} // namespace
