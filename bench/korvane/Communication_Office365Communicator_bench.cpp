// A first clone of a large directory: 50 Graph pages of 200 contacts read and merged into the pass's message,
// beside RapidJSON reading the same pages and appending their "value" arrays into one document.
#include "qor_bench_pair.h"

#include "Communication/Communication_Office365Communicator.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

namespace
{
constexpr int32_t pageCount = 50;
constexpr int32_t perPage = 200;

// Builds the page texts once, before any timing, so that both sides read identical bytes and
// neither pays for making them.
std::vector<std::string> pages()
{
    std::vector<std::string> out;
    for (int32_t p = 0; p < pageCount; ++p) {
        std::string page =
            R"x({"@odata.context":"https://graph.microsoft.com/v1.0/$metadata#Collection(contact)","value":[)x";
        for (int32_t i = 0; i < perPage; ++i) {
            // The number runs on across pages, so no two contacts share an id: page 3, item 5
            // gives 3 * 200 + 5 = 605.
            const std::string n = std::to_string(p * perPage + i);
            // The comma goes before every contact but the page's first, which leaves no trailing
            // comma for a strict parser to reject.
            page += std::string(i ? "," : "") + R"({"id":"AAMkAGI2TG93AAA)" + n +
                    R"(=","lastModifiedDateTime":"2026-11-02T10:11:12Z","givenName":"First)" + n +
                    R"(","surname":"Last)" + n + R"(","companyName":"Example Works","jobTitle":"Engineer",)" +
                    R"("emailAddresses":[{"name":"p)" + n + R"(","address":"p)" + n +
                    R"(@example.com"}],"businessPhones":["+4930)" + n + R"("],"mobilePhone":"0170)" + n + R"("})";
        }
        // Pages 0 to 48 end with a next link and page 49 with a delta link, as a Graph delta query
        // marks its last page.
        page += p + 1 < pageCount ? R"(],"@odata.nextLink":"https://graph.microsoft.com/v1.0/next"})"
                                  : R"(],"@odata.deltaLink":"https://graph.microsoft.com/v1.0/delta"})";
        out.push_back(std::move(page));
    }
    return out;
}

void Office365Communicator_merge_50x200_vs_rapidjson(benchmark::State& state)
{
    const std::vector<std::string> bodies = pages();
    // Starts from an empty message on every run, so contacts do not pile up between iterations.
    // The returned count serves both the check below and the optimiser barrier.
    const auto merge = [&bodies] {
        Softphone::Communication::Office365Communicator::ResponseMessage message;
        for (const std::string& body : bodies) {
            qor::json::dict page;
            page.parse(qor::array_const_ref<char>(body.data(), int32_t(body.size())));
            message.append(page);
        }
        return message.data.get("value").get_array().size();
    };
    // An untimed trial run: 50 pages of 200 must give 10000 contacts, or the benchmark would time
    // a merge that drops some.
    if (merge() != pageCount * perPage) {
        state.SkipWithError("the pages did not merge");
        return;
    }
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(merge()); },
        [&] {
            rapidjson::Document merged;
            merged.SetObject();
            rapidjson::Value all(rapidjson::kArrayType);
            for (const std::string& body : bodies) {
                rapidjson::Document page;
                page.Parse(body.data(), body.size());
                // The page's allocator dies with the page at the end of this round, so each
                // contact is copied into the merged document's allocator; merely moving it would
                // leave dangling pointers.
                for (rapidjson::Value& item : page["value"].GetArray())
                    all.PushBack(rapidjson::Value(item, merged.GetAllocator()), merged.GetAllocator());
            }
            // AddMember moves the array and leaves `all` null, so the size has to be read back
            // through the merged document.
            merged.AddMember("value", all, merged.GetAllocator());
            benchmark::DoNotOptimize(merged["value"].Size());
        },
        0.5);
}
BENCHMARK(Office365Communicator_merge_50x200_vs_rapidjson)->Unit(benchmark::kMillisecond);
} // namespace
