// Building the preference key catalogue over a loaded settings document beside building a std::map of the same
// names and defaults, and reading one boolean key beside a std::map lookup.
#include "qor_bench_pair.h"

#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "qor_test_folder.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{
std::string textOf(qor::array_const_ref<char> text)
{
    return std::string(text.data(), size_t(text.size()));
}

// A document that the load filled with every key's default, with the names and defaults as std::strings.
struct LoadedCatalogue
{
    qor::test::temp_folder folder;
    PreferenceKeys::PlatformSettings settings;
    qor::auto_ptr<PreferenceKeys::Keys> keys;
    std::vector<std::pair<std::string, std::string>> defaults;

    LoadedCatalogue()
        : settings(
              [this] {
                  qor::filesystem2::path out;
                  out.parse_utf8(folder.root().string().c_str());
                  return out;
              }(),
              qor::stable_string::intern("bench.app")),
          keys(new PreferenceKeys::Keys(settings))
    {
        settings.load();
        settings.forEachKey([this](PreferenceKeys::BasicKey& key) {
            defaults.emplace_back(textOf(key.getName()), textOf(key.getDefault()));
        });
    }
};

void KeyCatalogueBuild_vs_std_map(benchmark::State& state)
{
    LoadedCatalogue loaded;
    // Each build registers anew under the same names; the earlier catalogue is gone by then.
    loaded.keys = nullptr;
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(PreferenceKeys::Keys(loaded.settings).isReady()); },
        [&] {
            std::map<std::string, std::string> map;
            for (const auto& [name, text] : loaded.defaults)
                map.emplace(name, text);
            benchmark::DoNotOptimize(map);
        },
        0.3);
}
BENCHMARK(KeyCatalogueBuild_vs_std_map);

void KeyCatalogueBoolRead_vs_std_map(benchmark::State& state)
{
    LoadedCatalogue loaded;
    // The boolean key whose element stands last under "preferences".
    const qor::xml::tree& preferences = loaded.settings.getTree().children.get("preferences");
    PreferenceKeys::Key<bool>* key = nullptr;
    for (int32_t i = preferences.children.size() - 1; i >= 0 && !key; --i)
        key = dynamic_cast<PreferenceKeys::Key<bool>*>(loaded.settings.findKey(preferences.children[i].name));
    if (!key) {
        state.SkipWithError("no boolean key in the document");
        return;
    }
    const std::map<std::string, std::string> map(loaded.defaults.begin(), loaded.defaults.end());
    const std::string name = textOf(key->getName());
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(key->get()); },
        [&] {
            const auto found = map.find(name);
            benchmark::DoNotOptimize(found != map.end() && found->second == "on");
        },
        0.5);
}
BENCHMARK(KeyCatalogueBoolRead_vs_std_map);
} // namespace
