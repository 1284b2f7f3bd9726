#include "Translations/Translations_PluralProvider.h"
#include "Translations/Translations_Translation.h"

#include <gtest/gtest.h>

#include <latch>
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
