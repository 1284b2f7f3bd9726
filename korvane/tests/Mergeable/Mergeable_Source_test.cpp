#include "Mergeable/Mergeable_Merge.h"
#include "Mergeable/Mergeable_Source.h"
#include "PreferenceKeys_TestContainer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Softphone::Mergeable;

using PreferenceKeys::test::text;

TEST(MergeableSource, TheFamilyRisesFromDefaultToSystem)
{
    const std::vector<std::pair<Source, std::pair<const char*, int>>> family = {
        {Source::byDefault(), {"default", 0}},   {Source::legacy(), {"legacy", 1}},
        {Source::addonInit(), {"addonInit", 5}}, {Source::provisioning(), {"provisioning", 10}},
        {Source::extProv(), {"extProv", 20}},    {Source::gui(), {"gui", 40}},
        {Source::system(), {"system", 100}}};
    for (const auto& [tag, expected] : family) {
        EXPECT_EQ(text(tag.name.view()), expected.first);
        EXPECT_EQ(tag.priority, expected.second) << expected.first;
    }
    EXPECT_EQ(Source::gui().name.view().data(), Source::gui().name.view().data()) << "one interned text";
}

// A value merged under one tag, then the same key under another: which text stays.
TEST(MergeableSource, TheLaterMergeWinsUnlessAStrongerTagHoldsTheKey)
{
    struct Case
    {
        const char* name;
        Source first;
        Source second;
        const char* secondGeneration;
        const char* kept;
    };
    const Case cases[] = {
        {"gui survives extProv", Source::gui(), Source::extProv(), nullptr, "first"},
        {"system survives gui", Source::system(), Source::gui(), nullptr, "first"},
        {"system survives extProv", Source::system(), Source::extProv(), nullptr, "first"},
        {"extProv replaced by gui", Source::extProv(), Source::gui(), nullptr, "second"},
        {"the same tag twice keeps the later", Source::gui(), Source::gui(), nullptr, "second"},
        {"provisioning replaced by extProv", Source::provisioning(), Source::extProv(), nullptr, "second"},
        {"extProv not replaced by provisioning", Source::extProv(), Source::provisioning(), nullptr, "first"},
        {"extProv with a generation replaces system", Source::system(), Source::extProv(), "1", "second"},
    };
    const Filter::AllAllowed all;
    for (const Case& c : cases) {
        qor::xml::tree account(qor::stable_string::intern("account"));
        ASSERT_TRUE(mergeValue(account, "title", "first", c.first, all)) << c.name;
        qor::xml::tree incoming(qor::stable_string::intern("title"), qor::stable_string::intern("second"));
        if (c.secondGeneration)
            incoming.attributes["generation"] = qor::array_const_ref<char>(c.secondGeneration);
        mergeTree(account, incoming, c.second, all);
        EXPECT_EQ(text(account.children.get("title").text.view()), c.kept) << c.name;
        EXPECT_EQ(account.children.size(), 1) << c.name;
    }
}
} // namespace
