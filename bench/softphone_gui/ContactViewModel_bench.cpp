// The contacts list model over 10^4 contacts of one source in the real store and index: every row read in order
// through the model's page window, beside one enumeration of the source by the store; and a two-word search through
// the model, beside the same query tree run on the contact index directly.
#include "ContactIndexTestSupport.h"
#include "qor_bench_pair.h"

#include "Index/Index_Query.h"

#include "Contacts/ContactViewModels.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <algorithm>
#include <memory>
#include <vector>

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

// Every row of the model read in order, after a reset that drops the window as the screen's reload does.
void readEveryRow(ContactViewModel& model)
{
    model.reload({});
    for (int row = 0; row < contactCount; ++row)
        benchmark::DoNotOptimize(model.item(row).data.size());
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
        state, [&] { readEveryRow(model); },
        [&] {
            Softphone::Instance::Contacts::ContactRange range = store.sortedContactRange("a", 0, contactCount);
            for (; !range.begin.equals(range.end); range.begin.next())
                benchmark::DoNotOptimize(range.begin.current().size());
        },
        1.0 / 3);
}
BENCHMARK(ReadEveryRow10000_vs_StoreEnumeration)->Unit(benchmark::kMillisecond);

// The floor of that read: the model's window fetches the 100 contacts around each row it lacks, 50 of them before it,
// so every contact is enumerated and copied twice, and each row is handed out as a third copy with its two pictures
// looked up. The model beside that work done straight on the store.
void ReadEveryRow10000_vs_TheWindowsEnumerationsAndCopies(benchmark::State& state)
{
    Softphone::Instance::Contacts& store = *contacts().sdk.root->contacts;
    ContactViewModel model("a");
    if (model.contactCount() != contactCount) {
        state.SkipWithError("the contacts were not stored");
        return;
    }
    const auto picture = [&](const qor::json::dict& record, const char* key) {
        const qor::string& name = record.get(key).get_string();
        return name.empty() ? qor::filesystem2::path() : store.avatarPath("a", name);
    };
    qor_bench::compare_with_anchor(
        state, [&] { readEveryRow(model); },
        [&] {
            std::vector<qor::json::dict> window;
            int32_t first = 0;
            for (int32_t row = 0; row < contactCount; ++row) {
                if (window.empty() || row >= first + int32_t(window.size())) {
                    window.clear();
                    first = std::max(0, row - ContactViewModel::windowLead);
                    const int32_t end = std::min(contactCount, first + ContactViewModel::windowSize);
                    Softphone::Instance::Contacts::ContactRange range =
                        store.sortedContactRange("a", first, end - first);
                    window.reserve(size_t(end - first));
                    for (; !range.begin.equals(range.end); range.begin.next())
                        window.emplace_back(range.begin.current());
                }
                Contact contact;
                contact.data = window[size_t(row - first)];
                contact.avatar = picture(contact.data, "avatar");
                contact.largeAvatar = picture(contact.data, "largeAvatar");
                benchmark::DoNotOptimize(contact.data.size());
            }
        },
        0.8);
}
BENCHMARK(ReadEveryRow10000_vs_TheWindowsEnumerationsAndCopies)->Unit(benchmark::kMillisecond);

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
