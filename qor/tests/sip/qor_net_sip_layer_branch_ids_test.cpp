#include "sip/qor_net_sip_layer_branch_ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace
{
using qor::network::sip::layer::branch_ids;

std::vector<int32_t> idsOf(const branch_ids& table, const std::string& branch)
{
    std::vector<int32_t> ids;
    table.visit(qor::array_const_ref<char>(branch.data(), int32_t(branch.size())),
                [&](int32_t id) { ids.push_back(id); });
    std::sort(ids.begin(), ids.end());
    return ids;
}

qor::array_const_ref<char> view(const std::string& text)
{
    return qor::array_const_ref<char>(text.data(), int32_t(text.size()));
}

// Growing past several tables and dropping every third entry leaves each branch with exactly its live ids,
// which the backward shift of a removal must keep reachable.
TEST(SipBranchIds, KeepsEveryLiveIdReachableThroughGrowthAndRemovals)
{
    branch_ids table;
    std::map<std::string, std::vector<int32_t>> expected;
    for (int32_t id = 1; id <= 1000; ++id) {
        // A CANCEL shares its INVITE's branch: every tenth branch has two ids.
        const std::string branch = "z9hG4bK" + std::to_string(id % 10 == 0 ? id - 1 : id);
        table.add(view(branch), id);
        expected[branch].push_back(id);
    }
    for (auto& [branch, ids] : expected) {
        for (size_t i = 0; i < ids.size();) {
            if (ids[i] % 3 == 0) {
                table.remove(view(branch), ids[i]);
                ids.erase(ids.begin() + long(i));
            } else {
                ++i;
            }
        }
    }
    int32_t live = 0;
    for (const auto& [branch, ids] : expected) {
        // Another branch of the same hash would show here too; none of these collide.
        EXPECT_EQ(idsOf(table, branch), ids) << branch;
        live += int32_t(ids.size());
    }
    EXPECT_EQ(table.size(), live);
    EXPECT_TRUE(idsOf(table, "z9hG4bKunknown").empty());
    // Removing what is not there changes nothing.
    table.remove(view("z9hG4bK1"), 5);
    EXPECT_EQ(table.size(), live);
}

// A burst that ends shrinks the table step by step; the few transactions left stay reachable throughout.
TEST(SipBranchIds, KeepsTheSurvivorsOfABurstReachableAsItShrinks)
{
    branch_ids table;
    constexpr int32_t burst = 20000;
    for (int32_t id = 1; id <= burst; ++id)
        table.add(view("z9hG4bK" + std::to_string(id)), id);
    for (int32_t id = 1; id <= burst; ++id) {
        if (id % 1000 != 0)
            table.remove(view("z9hG4bK" + std::to_string(id)), id);
    }
    EXPECT_EQ(table.size(), burst / 1000);
    for (int32_t id = 1000; id <= burst; id += 1000)
        EXPECT_EQ(idsOf(table, "z9hG4bK" + std::to_string(id)), std::vector<int32_t>{id}) << id;
    for (int32_t id = 1000; id <= burst; id += 1000)
        table.remove(view("z9hG4bK" + std::to_string(id)), id);
    EXPECT_EQ(table.size(), 0);
    table.add(view("z9hG4bKagain"), burst + 1);
    EXPECT_EQ(idsOf(table, "z9hG4bKagain"), std::vector<int32_t>{burst + 1});
}
} // namespace
