#include "text/qor_json.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int thread_count = 4;

// The strings of one read share slabs; values handed to other threads and released there, while the
// reading thread reads on, free each slab once, after its last string.
TEST(JsonConcurrency, ValuesOfOneReadReleasedOnManyThreads)
{
    std::string text = "[";
    for (int i = 0; i < 4000; ++i)
        text += (i ? ",{" : "{") + std::string("\"name\":\"contact number ") + std::to_string(i) +
                "\",\"mail\":\"someone" + std::to_string(i) + "@example.org\"}";
    text += "]";
    for (int round = 0; round < 4; ++round) {
        std::vector<qor::json::array> shares(thread_count);
        {
            qor::json::value document;
            ASSERT_TRUE(document.parse(qor::array_const_ref<char>(text.data(), int32_t(text.size()))));
            qor::json::array& contacts = document.as_array();
            for (int32_t i = 0; i < contacts.size(); ++i)
                shares[size_t(i % thread_count)].push_back(std::move(contacts[i]));
        }
        std::vector<std::thread> threads;
        for (qor::json::array& share : shares)
            threads.emplace_back([taken = std::move(share)]() mutable {
                for (const qor::json::value& contact : taken)
                    EXPECT_GE(contact.get_dict().get("mail").get_string().size(), 20);
                taken.clear();
            });
        qor::json::value again;
        EXPECT_TRUE(again.parse(qor::array_const_ref<char>(text.data(), int32_t(text.size()))));
        for (std::thread& t : threads)
            t.join();
    }
}
} // namespace
