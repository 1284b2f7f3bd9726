// The translation service beside RapidJSON's parser for the baseline and an overlay rebuild, and beside the
// dictionary's own lookup.
#include "qor_bench_pair.h"

#include "PreferenceKeys/PreferenceKeys_PersistentStorage.h"
#include "PreferenceKeys_TestStorage.h"
#include "Softphone/Softphone_Resources.h"
#include "Translations/Translations_BuiltInStrings.h"
#include "Translations/Translations_Service.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <string>

namespace
{
using namespace Softphone::Translations;

qor::shared_ptr<IPluralProvider> plurals()
{
    return qor::shared_ptr<IPluralProvider>(new EmptyPluralProvider);
}

void AddBaseline_vs_rapidjson_parse(benchmark::State& state)
{
    qor_bench::compare_with_anchor(
        state,
        [&] {
            TranslationService service(Platform::desktop, plurals(), {}, {});
            service.addBaseline(builtInBaseline());
            benchmark::DoNotOptimize(service.activeProvider());
        },
        [&] {
            for (const qor::array_const_ref<char>& name : baselineTableNames()) {
                const qor::array_const_ref<char> bytes = Softphone::Resources::embedded(name);
                rapidjson::Document document;
                document.Parse(bytes.data(), size_t(bytes.size()));
                benchmark::DoNotOptimize(document.MemberCount());
            }
        },
        0.3);
}
BENCHMARK(AddBaseline_vs_rapidjson_parse);

void OverlayRebuild_vs_rapidjson_parse(benchmark::State& state)
{
    std::string json[2];
    qor::json::dict overlays[2];
    for (int variant = 0; variant < 2; ++variant) {
        json[variant] = "{";
        for (int i = 0; i < 200; ++i)
            json[variant] += (i ? ",\n\"" : "\n\"") + std::string("overlay_") + std::to_string(i) +
                             "\": {\"_default\": \"Overlay text " + std::to_string(i + variant) + "\"}";
        json[variant] += "\n}";
        overlays[variant].parse(qor::array_const_ref<char>(json[variant].data(), int32_t(json[variant].size())));
    }
    TranslationService service(Platform::desktop, plurals(), {}, {});
    service.addBaseline(builtInBaseline());
    int turn = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            // The texts alternate, so that every rebuild replaces the active dictionary.
            service.addOverlay(OverlayKind::Provisioning,
                               qor::array_const_ref<qor::json::dict>(&overlays[++turn & 1], 1));
        },
        [&] {
            rapidjson::Document document;
            document.Parse(json[0].data(), json[0].size());
            benchmark::DoNotOptimize(document.MemberCount());
        },
        0.3);
}
BENCHMARK(OverlayRebuild_vs_rapidjson_parse);

void ServiceTranslate_vs_dictionary_translate(benchmark::State& state)
{
    const qor::shared_ptr<qor::service_provider> provider = qor::service_provider::create();
    const qor::shared_ptr<TranslationService> service = provider->set<TranslationService>(
        Platform::desktop, plurals(), TranslationService::ChangeCallback(), TranslationService::ErrorCallback());
    provider->set<Softphone::PersistentStorage::PersistentStorageService>(
        qor::auto_ptr<PreferenceKeys::KeyStorage>(new PreferenceKeys::test::TestStorage));
    provider->start();
    service->addBaseline(builtInBaseline());
    Translation dictionary(qor::json::dict(), Platform::desktop, plurals());
    for (const qor::json::dict& table : builtInBaseline())
        dictionary.merge(table);
    const qor::string key("tessaron_call_state_incoming_ringing");
    const qor::array<qor::string> locales{qor::string("de-CH")};
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(service->translate(key, locales, {})); },
        [&] { benchmark::DoNotOptimize(dictionary.translate(key, locales, {})); }, 0.8);
    provider->clear();
}
BENCHMARK(ServiceTranslate_vs_dictionary_translate);
} // namespace
