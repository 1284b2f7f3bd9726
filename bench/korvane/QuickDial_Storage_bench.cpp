// Finding a quick-dial record by the suffix of a number among 500 records beside a plain loop of libstdc++
// std::string suffix compares over the same numbers.
#include "qor_bench_pair.h"

#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "QuickDial/QuickDial_Storage.h"
#include "core/qor_format.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
void FindRecordByNumber_vs_std_string_suffix(benchmark::State& state)
{
    qor::test::temp_folder folder;
    qor::filesystem2::path data;
    data.parse_utf8(folder.root().string().c_str());
    // The loop is not run here. Declared ahead of the settings, the communicator and the storage,
    // it outlives them all.
    qor::message_loop loop;
    PreferenceKeys::PlatformSettings settings(data, qor::stable_string::intern("bench.app"));
    // The keys are registered before load(), which fills in their defaults.
    PreferenceKeys::Keys keys(settings);
    settings.load();
    qor::network::communicator2 communicator{{}, {}};
    // The storage is built on the portraits, the communicator and the settings, so it is declared
    // last and destroyed first.
    const Softphone::QuickDial::PortraitStorage portraits(data);
    Softphone::QuickDial::Storage storage(settings, communicator, portraits, nullptr);
    std::vector<std::string> uris;
    for (int i = 0; i < 500; ++i) {
        // The largest value is 499 * 7 = 3493, so the digits never exceed the six places and the
        // padding count stays positive. Record 1 gets "00420601000007".
        const std::string digits = std::to_string(i * 7);
        uris.push_back("00420601" + std::string(6 - digits.size(), '0') + digits);
        qor::xml::tree record(qor::stable_string::intern("item"));
        record.attributes["id"] = qor::stable_string::intern(qor::formatted("id%{}", i));
        record.children.add(qor::stable_string::intern("uri"), qor::stable_string::intern(uris.back().c_str()));
        storage.applyRecord(record);
    }
    // The last record is the one found.
    const qor::dialable_address wanted = qor::dialable_address::parse("+420601003493");
    // The stored form is "00420601003493", so the two differ in their prefix and agree on the last
    // nine digits, "601003493". A comparison of the whole text would miss it.
    const std::string wantedText = "+420601003493";
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(storage.findRecordByNumber(wanted, true)); },
        [&] {
            // The suffix is cut inside the timed work, as a lookup starting from a full number
            // would have to do.
            const std::string suffix = wantedText.substr(wantedText.size() - 9);
            const std::string* found = nullptr;
            // The match is the last entry, so the loop goes through 499 misses first.
            for (const std::string& uri : uris)
                if (uri.size() >= 9 && uri.compare(uri.size() - 9, 9, suffix) == 0) {
                    found = &uri;
                    break;
                }
            // The result is handed over so that the compiler cannot drop the search.
            benchmark::DoNotOptimize(found);
        },
        0.5);
}
BENCHMARK(FindRecordByNumber_vs_std_string_suffix);
} // namespace
