// Keys of one width in ascending, shuffled or descending order, for containers built from hostile documents.
#pragma once

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace qor_bench
{
enum key_order
{
    ascending = 0,
    shuffled = 1,
    descending = 2,
};

// "k00000", "k00001", ...: byte order and number order agree.
inline std::vector<std::string> keys_in_order(int count, int order)
{
    std::vector<std::string> keys;
    char key[16];
    for (int i = 0; i < count; ++i) {
        std::snprintf(key, sizeof key, "k%05d", i);
        keys.push_back(key);
    }
    if (order == shuffled)
        std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    else if (order == descending)
        std::reverse(keys.begin(), keys.end());
    return keys;
}

inline const char* key_order_name(int order)
{
    return order == ascending ? "ascending" : order == shuffled ? "shuffled" : "descending";
}
} // namespace qor_bench
