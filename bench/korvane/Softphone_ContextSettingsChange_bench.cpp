// One settings commit after 20 changed keys beside saving the document alone with the same keys changed.
#include "qor_bench_pair.h"

#include "Registrator_TestEngine.h"

#include "PreferenceKeys/PreferenceKeys_BasicKey.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"

#include <benchmark/benchmark.h>

#include <array>
#include <utility>

namespace
{
// Keys the user changes in the settings screens: most reach no engine part, some re-configure one.
constexpr std::array<std::pair<const char*, std::array<const char*, 2>>, 20> changes = {{
    {"recordAllCalls", {"on", "off"}},
    {"recordWarningBeep", {"off", "on"}},
    {"echoSuppressionEnabled", {"on", "off"}},
    {"autoSearchContacts", {"on", "off"}},
    {"showContactsWithoutNumber", {"off", "on"}},
    {"supportBluetooth", {"off", "on"}},
    {"showGSMButton", {"on", "off"}},
    {"lastDialedUri", {"sip:bob@example.com", "sip:carol@example.com"}},
    {"countryCode", {"CZ", "DE"}},
    {"areaCode", {"2", "30"}},
    {"ringTone", {"classic", "bells"}},
    {"nrTestingNumber", {"+420123456789", "+49301234567"}},
    {"webAccessPIN", {"1234", "4321"}},
    {"locationPermissionText", {"For emergency calls", "For your location"}},
    {"icm", {"auto", "push"}},
    {"sipMessageCapture", {"on", "off"}},
    {"minTlsVersion", {"1.2", "1.0"}},
    {"sipTosByte", {"184", "0"}},
    {"contactMatchOrder", {"contacts,qd", "contacts,smartContacts,buddies,qd,displayName"}},
    {"sipTrafficLogging", {"on", "off"}},
}};

void SettingsCommitOf20Keys_vs_Save(benchmark::State& state)
{
    Registrator::test::Engine engine;
    PreferenceKeys::Settings& settings = engine.settings();
    for (const auto& [name, values] : changes)
        if (!settings.findKey(qor::array_const_ref<char>(name))) {
            state.SkipWithError(name);
            return;
        }
    // Both sides turn the same keys, so that every call changes all 20.
    unsigned turn = 0;
    const auto commit = [&] {
        const unsigned side = turn++ % 2;
        for (const auto& [name, values] : changes)
            PreferenceKeys::setKeyValue(settings, name, values[side]);
        engine.run();
    };
    const int saves = engine.context.settingsSaves();
    commit();
    if (engine.context.settingsSaves() != saves + 1) {
        state.SkipWithError("the changes made no single commit");
        return;
    }
    qor_bench::compare_with_anchor(
        state, commit,
        [&] {
            const unsigned side = turn++ % 2;
            for (const auto& [name, values] : changes)
                settings.findKey(qor::array_const_ref<char>(name))->setString(values[side]);
            settings.save();
        },
        0.7);
}
BENCHMARK(SettingsCommitOf20Keys_vs_Save)->Unit(benchmark::kMicrosecond);
} // namespace
