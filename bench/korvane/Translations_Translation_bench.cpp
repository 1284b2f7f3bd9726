// The translation dictionary beside glibc's gettext for lookups, RapidJSON's parser for merging tables, and a
// raw ICU rule set for plural categories.
#include "qor_bench_pair.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_locale.h"

#include "Translations/Translations_PluralProvider.h"
#include "Translations/Translations_Translation.h"

#include <benchmark/benchmark.h>
#include <libintl.h>
#include <rapidjson/document.h>
#include <unicode/upluralrules.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace
{
using namespace Softphone::Translations;

// English and German texts of `count` keys, as a string table and as a gettext catalogue of the German ones.
struct Texts
{
    std::string json;
    std::string po;
    std::string plainKey;
    std::string placeholderKey;

    explicit Texts(int count)
    {
        json = "{";
        po = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
        for (int i = 0; i < count; ++i) {
            const std::string n = std::to_string(i);
            json += (i ? ",\n" : "\n") + std::string("\"text_") + n + "\": {\"_default\": \"Text number " + n +
                    "\", \"de\": \"Text Nummer " + n + "\"}";
            po += "msgid \"Text number " + n + "\"\nmsgstr \"Text Nummer " + n + "\"\n\n";
        }
        json += ",\n\"with_placeholder\": {\"_default\": \"Open @{text_7}\", \"de\": \"Öffne @{text_7}\"}";
        po += "msgid \"Open Text number 7\"\nmsgstr \"Öffne Text Nummer 7\"\n\n";
        json += "\n}";
        plainKey = "text_" + std::to_string(count / 2);
        placeholderKey = "with_placeholder";
    }
};

// The catalogue of the texts, bound for the domain "bench", with German messages in force.
class Catalogue
{
public:
    explicit Catalogue(const Texts& texts)
    {
        const std::string messages = m_folder.path("de/LC_MESSAGES");
        std::filesystem::create_directories(messages);
        m_folder.write("bench.po", texts.po);
        m_ready = qor::test::run_program({"msgfmt", "-o", messages + "/bench.mo", m_folder.path("bench.po")}) == 0 &&
                  m_locale.activate("de_DE.UTF-8");
        bindtextdomain("bench", m_folder.root().c_str());
        bind_textdomain_codeset("bench", "UTF-8");
    }

    bool ready() const { return m_ready; }

private:
    qor::test::temp_folder m_folder;
    qor::test::scoped_locale m_locale;
    bool m_ready = false;
};

qor::json::dict tableOf(const std::string& json)
{
    qor::json::dict table;
    table.parse(qor::array_const_ref<char>(json.data(), int32_t(json.size())));
    return table;
}

void translateBesideGettext(benchmark::State& state, bool placeholder)
{
    const Texts texts(400);
    Catalogue catalogue(texts);
    if (!catalogue.ready()) {
        state.SkipWithError("no gettext catalogue");
        return;
    }
    const Translation dictionary(tableOf(texts.json), Platform::desktop,
                                 qor::shared_ptr<IPluralProvider>(new EmptyPluralProvider));
    // "de-CH", "de", "fr", "_default": the German text is the chain's second.
    const qor::array<qor::string> locales{qor::string("de-CH"), qor::string("fr")};
    const qor::string key(placeholder ? texts.placeholderKey.c_str() : texts.plainKey.c_str());
    const std::string english = placeholder ? "Open Text number 7" : "Text number " + std::to_string(400 / 2);
    if (std::string(dcgettext("bench", english.c_str(), LC_MESSAGES)) == english) {
        state.SkipWithError("gettext finds no German text");
        return;
    }
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(dictionary.translate(key, locales, {})); },
        [&] {
            // gettext hands back its own text; a copy makes it an owned result as translate's is.
            std::string text(dcgettext("bench", english.c_str(), LC_MESSAGES));
            benchmark::DoNotOptimize(text);
        },
        0.5);
}

void Translate_plain_key_vs_dcgettext(benchmark::State& state)
{
    translateBesideGettext(state, false);
}
BENCHMARK(Translate_plain_key_vs_dcgettext);

void Translate_placeholder_key_vs_dcgettext(benchmark::State& state)
{
    translateBesideGettext(state, true);
}
BENCHMARK(Translate_placeholder_key_vs_dcgettext);

void Merge_tables_vs_rapidjson_parse(benchmark::State& state)
{
    const Texts texts(2000);
    const qor::shared_ptr<IPluralProvider> plurals(new EmptyPluralProvider);
    const qor::array_const_ref<char> bytes(texts.json.data(), int32_t(texts.json.size()));
    qor_bench::compare_with_anchor(
        state,
        [&] {
            qor::json::dict table;
            table.parse(bytes);
            Translation dictionary(qor::json::dict(), Platform::desktop, plurals);
            dictionary.merge(table);
            benchmark::DoNotOptimize(dictionary.texts().size());
        },
        [&] {
            rapidjson::Document document;
            document.Parse(texts.json.data(), texts.json.size());
            benchmark::DoNotOptimize(document.MemberCount());
        },
        0.3);
}
BENCHMARK(Merge_tables_vs_rapidjson_parse);

void PluralCategory_vs_uplrules_select(benchmark::State& state)
{
    IcuPluralProvider provider;
    UErrorCode status = U_ZERO_ERROR;
    UPluralRules* rules = uplrules_open("pl", &status);
    int32_t count = 0;
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(provider.pluralCategory("pl", count++ & 127)); },
        [&] {
            UChar keyword[8];
            UErrorCode code = U_ZERO_ERROR;
            benchmark::DoNotOptimize(uplrules_select(rules, double(count++ & 127), keyword, 8, &code));
        },
        0.8);
    uplrules_close(rules);
}
BENCHMARK(PluralCategory_vs_uplrules_select);
} // namespace
