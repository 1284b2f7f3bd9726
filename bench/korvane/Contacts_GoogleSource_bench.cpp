// A parsed People API page of 2000 persons converted into contact records, beside qor reading the same body.
#include "qor_bench_pair.h"

#include "Contacts/Contacts_GoogleSource.h"
#include "OAuth/OAuth_GoogleAccountManager.h"
#include "Registrator_TestEngine.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
constexpr int32_t personCount = 2000;

// Persons as the People API sends them: names, an id, two numbers, a mail, an organization and a photo.
std::string pageBody()
{
    std::string out = R"({"connections":[)";
    for (int32_t i = 0; i < personCount; ++i) {
        const std::string n = std::to_string(i);
        // The comma goes before each person but the first, which keeps the array valid JSON.
        // Person 7 becomes people/c7 with the numbers +49307 and 01707.
        out += std::string(i ? "," : "") + R"({"resourceName":"people/c)" + n +
               R"(","etag":"%EgkBAj0DBAUGNy4aBAECBQc=",)" + R"("metadata":{"sources":[{"type":"CONTACT","id":")" + n +
               R"("}]},"names":[{"givenName":"First)" + n + R"(","familyName":"Last)" + n +
               R"("}],"phoneNumbers":[{"value":"+4930)" + n + R"(","type":"work"},{"value":"0170)" + n +
               R"(","type":"mobile"}],"emailAddresses":[{"value":"p)" + n +
               R"(@example.com"}],"organizations":[{"name":"Example Works"}],"photos":[{"url":"https://p.example/)" +
               n + R"("}]})";
    }
    return out + R"(],"nextPageToken":"next"})";
}

void GoogleSource_processConnections_2000_vs_qor_json_parse(benchmark::State& state)
{
    Registrator::test::Engine engine;
    // The callback supplies a fixed token, and the page is already in memory. The manager is
    // declared before the source that is built on it, so it outlives it.
    Softphone::OAuth::GoogleAccountManager manager(
        engine.context,
        [] {
            Softphone::OAuth::AccountSettings settings;
            settings.accessToken = "token";
            return settings;
        },
        nullptr);
    Softphone::Contacts::Source::Google source(manager);
    const std::string body = pageBody();
    const qor::array_const_ref<char> text(body.data(), int32_t(body.size()));
    qor::json::dict page;
    // The comma operator makes the conversion run before the accumulated contacts are counted, and
    // a failed parse skips both. One pass over the page must yield 2000 records.
    if (!page.parse(text) ||
        (source.processConnections(page), source.accumulated().get("contacts").get_array().size()) != personCount) {
        state.SkipWithError("the page did not convert");
        return;
    }
    qor_bench::compare_with_anchor(
        state,
        [&] {
            // The source gathers contacts across pages, and the check above already left 2000
            // there. Without the reset the list would grow by another 2000 in each round.
            source.resetAccumulated();
            benchmark::DoNotOptimize(source.processConnections(page).size());
        },
        [&] {
            // A new value each round, so the parse starts from nothing.
            qor::json::value parsed;
            benchmark::DoNotOptimize(parsed.parse(text));
        },
        0.25);
}
BENCHMARK(GoogleSource_processConnections_2000_vs_qor_json_parse)->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace
