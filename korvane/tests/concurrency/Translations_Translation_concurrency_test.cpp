#include "Translations/Translations_PluralProvider.h"
#include "Translations/Translations_Translation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace Softphone::Translations;

// The first lookups of a new dictionary, on several threads at once, all find their texts.
TEST(TranslationConcurrency, FirstLookupsOnManyThreads)
{
    std::string json = "{";
    for (int i = 0; i < 200; ++i)
        json += (i ? ", \"key_" : "\"key_") + std::to_string(i) + "\": {\"_default\": \"Text " + std::to_string(i) +
                "\", \"de\": \"Text de " + std::to_string(i) + "\"}";
    json += "}";
    qor::json::dict table;
    ASSERT_TRUE(table.parse(qor::array_const_ref<char>(json.data(), int32_t(json.size()))));
    constexpr int threads = 6;
    for (int round = 0; round < 20; ++round) {
        const Translation dictionary(table, Platform::desktop,
                                     qor::shared_ptr<IPluralProvider>(new EmptyPluralProvider));
        std::latch start(threads);
        std::vector<int> wrong(threads, 0);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                qor::array<qor::string> locales;
                locales.push_back(qor::string(t % 2 ? "de-CH" : "fr"));
                start.arrive_and_wait();
                for (int i = t; i < 200; i += 7) {
                    const std::string key = "key_" + std::to_string(i);
                    const qor::auto_ptr<qor::string> text = dictionary.translate(
                        qor::string(qor::array_const_ref<char>(key.data(), int32_t(key.size()))), locales, {});
                    const std::string expected = (t % 2 ? "Text de " : "Text ") + std::to_string(i);
                    if (!text || std::string(text->data(), size_t(text->size())) != expected)
                        ++wrong[size_t(t)];
                }
            });
        }
        for (std::thread& worker : workers)
            worker.join();
        for (int t = 0; t < threads; ++t)
            EXPECT_EQ(wrong[size_t(t)], 0) << t;
    }
}
} // namespace

namespace
{
qor::json::dict tableOf(const std::string& json)
{
    qor::json::dict table;
    EXPECT_TRUE(table.parse(qor::array_const_ref<char>(json.data(), int32_t(json.size()))));
    return table;
}

std::string stdText(const qor::auto_ptr<qor::string>& text)
{
    return text ? std::string(text->data(), size_t(text->size())) : "<none>";
}

qor::string keyOf(int i)
{
    const std::string key = "key_" + std::to_string(i);
    return qor::string(qor::array_const_ref<char>(key.data(), int32_t(key.size())));
}

// Readers translate from the dictionary published last while a writer copies the baseline, merges an
// overlay into the copy and publishes it, as the service's rebuild does; the copies share the baseline's
// entries, and a replaced dictionary dies on whichever thread lets go of it last.
TEST(TranslationConcurrency, ReadersWhileCopiesAreMergedAndReplaced)
{
    constexpr int keys = 120;
    std::string baseline = "{\"name\": {\"_default\": \"Name\", \"de\": \"Name de\"}";
    for (int i = 0; i < keys; ++i)
        baseline += ", \"key_" + std::to_string(i) + "\": {\"one\": \"One @{name}\", \"other\": {\"_default\": \"" +
                    std::to_string(i) + " @{name|singular}\", \"de\": \"" + std::to_string(i) +
                    " de @{name|singular}\"}}";
    baseline += "}";
    const qor::json::dict baseTable = tableOf(baseline);
    const Translation base(baseTable, Platform::desktop, qor::shared_ptr<IPluralProvider>(new EmptyPluralProvider));

    std::mutex lock;
    qor::shared_ptr<Translation> published = qor::make_shared<Translation>(base);
    std::atomic<bool> done{false};
    constexpr int readers = 4;
    constexpr int versions = 40;
    std::latch start(readers + 1);
    std::vector<std::string> failures(readers);
    std::vector<std::thread> workers;
    for (int t = 0; t < readers; ++t) {
        workers.emplace_back([&, t] {
            const qor::array<qor::string> locales = [t] {
                qor::array<qor::string> list;
                list.push_back(qor::string(t % 2 ? "de-CH" : "fr"));
                return list;
            }();
            start.arrive_and_wait();
            for (int round = 0; !done.load() || round < 2; ++round) {
                qor::shared_ptr<Translation> dictionary;
                {
                    std::lock_guard guard(lock);
                    dictionary = published;
                }
                // Every fourth round reads the baseline, which the writer copies meanwhile.
                const Translation& source = round % 4 == 3 ? base : *dictionary;
                // Within one dictionary every overlaid key carries the same version.
                std::string version;
                for (int i = (t + round) % 3; i < keys; i += 3) {
                    const std::string text = stdText(source.translate(keyOf(i), locales, 5));
                    const bool overlaid = text.rfind("v", 0) == 0;
                    std::string expected = std::to_string(i) + (t % 2 ? " de Name de" : " Name");
                    if (overlaid) {
                        const std::string mark = text.substr(0, text.find(' '));
                        if (version.empty())
                            version = mark;
                        expected = mark + " " + std::to_string(i);
                        if (mark != version)
                            failures[size_t(t)] = "mixed versions: " + version + " and " + text;
                    }
                    if (text != expected && failures[size_t(t)].empty())
                        failures[size_t(t)] = "key_" + std::to_string(i) + ": " + text;
                }
            }
        });
    }
    start.arrive_and_wait();
    for (int v = 1; v <= versions; ++v) {
        std::string overlay = "{";
        for (int i = v % 2; i < keys; i += 2)
            overlay += (overlay.size() > 1 ? ", \"key_" : "\"key_") + std::to_string(i) +
                       "\": {\"other\": {\"_default\": \"v" + std::to_string(v) + " " + std::to_string(i) +
                       "\", \"de\": \"v" + std::to_string(v) + " " + std::to_string(i) + "\"}}";
        overlay += "}";
        auto rebuilt = qor::make_shared<Translation>(base);
        rebuilt->merge(tableOf(overlay));
        EXPECT_FALSE(rebuilt->equals(base));
        std::lock_guard guard(lock);
        published = std::move(rebuilt);
    }
    done.store(true);
    for (std::thread& worker : workers)
        worker.join();
    for (int t = 0; t < readers; ++t)
        EXPECT_EQ(failures[size_t(t)], "") << t;
    // The baseline's own texts are untouched by the copies' merges.
    EXPECT_EQ(stdText(base.translate(keyOf(7), qor::array<qor::string>(), 5)), "7 Name");
}
} // namespace
