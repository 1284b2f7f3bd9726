#include "Mergeable/Mergeable_Merge.h"
#include "Mergeable_TestTrees.h"
#include "PreferenceKeys_TestContainer.h"
#include "qor_test_locale.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using PreferenceKeys::test::text;
using Softphone::Mergeable::test::compact;
using Softphone::Mergeable::test::parsed;
using namespace Softphone::Mergeable;

const Filter::AllAllowed all;

// Refuses every entry of one name.
class RefuseKey final : public Filter::Base
{
public:
    explicit RefuseKey(const char* key) : mKey(key) {}
    qor::auto_ptr<Filter::Base> clone() const override { return qor::auto_ptr<Filter::Base>(new RefuseKey(mKey)); }
    bool allows(const qor::xml::tree& node) const override { return node.name.view() != mKey; }

private:
    const char* mKey;
};
const RefuseKey refuseK("k");

// One incoming entry merged into a tree: what merge answers and the tree after it.
TEST(MergeableMerge, EachIncomingEntryAgainstTheEntryItMeets)
{
    const struct
    {
        const char* name;
        const char* target;
        const char* incoming;
        const Filter::Base* filter;
        bool taken;
        const char* after; // nullptr: the target unchanged
    } cases[] = {
        {"an empty tree takes the entry with every attribute", "<a/>",
         R"(<k source="gui" priority="40" operation="subnode-union" key="id" generation="1">v</k>)", &all, true,
         R"(<a><k source="gui" priority="40" operation="subnode-union" key="id" generation="1">v</k></a>)"},
        {"a tie goes to the later merge", R"(<a><k source="gui" priority="40">1</k></a>)",
         R"(<k source="gui" priority="40">2</k>)", &all, true, R"(<a><k source="gui" priority="40">2</k></a>)"},
        {"provisioning without generation cannot replace gui", R"(<a><k source="gui" priority="40">g</k></a>)",
         R"(<k source="provisioning" priority="10">p</k>)", &all, false, nullptr},
        {"generation 2 over no generation wins once", R"(<a><k source="gui" priority="40">g</k></a>)",
         R"(<k source="provisioning" priority="10" generation="2">p</k>)", &all, true,
         R"(<a><k source="provisioning" priority="10" generation="2">p</k></a>)"},
        {"gui again wins by priority and leaves the generation",
         R"(<a><k source="provisioning" priority="10" generation="2">p</k></a>)",
         R"(<k source="gui" priority="40">g</k>)", &all, true,
         R"(<a><k source="gui" priority="40" generation="2">g</k></a>)"},
        {"an equal generation of lower priority loses", R"(<a><k source="gui" priority="40" generation="2">g</k></a>)",
         R"(<k source="provisioning" priority="10" generation="2">p</k>)", &all, false, nullptr},
        {"generation 3 wins", R"(<a><k source="gui" priority="40" generation="2">g</k></a>)",
         R"(<k source="provisioning" priority="10" generation="3">p</k>)", &all, true,
         R"(<a><k source="provisioning" priority="10" generation="3">p</k></a>)"},
        {"a word as generation wins over none", R"(<a><k source="gui" priority="40">g</k></a>)",
         R"(<k source="provisioning" priority="10" generation="new">p</k>)", &all, true,
         R"(<a><k source="provisioning" priority="10" generation="new">p</k></a>)"},
        {"that word then counts 0 against generation 1",
         R"(<a><k source="gui" priority="40" generation="new">g</k></a>)",
         R"(<k source="provisioning" priority="10" generation="1">p</k>)", &all, true,
         R"(<a><k source="provisioning" priority="10" generation="1">p</k></a>)"},
        {"and equals generation 0", R"(<a><k source="gui" priority="40" generation="new">g</k></a>)",
         R"(<k source="provisioning" priority="10" generation="0">p</k>)", &all, false, nullptr},
        {"no priority loses against 1", R"(<a><k source="legacy" priority="1">o</k></a>)", R"(<k source="x">n</k>)",
         &all, false, nullptr},
        {"no priority wins against 0", R"(<a><k source="default" priority="0">o</k></a>)", R"(<k source="x">n</k>)",
         &all, true, R"(<a><k source="x" priority="">n</k></a>)"},
        {"no priority wins against -5", R"(<a><k source="y" priority="-5">o</k></a>)", R"(<k source="x">n</k>)", &all,
         true, R"(<a><k source="x" priority="">n</k></a>)"},
        {"an empty priority counts 0", R"(<a><k source="x" priority="">n</k></a>)",
         R"(<k source="legacy" priority="1">m</k>)", &all, true, R"(<a><k source="legacy" priority="1">m</k></a>)"},
        {"a malformed priority counts 0", R"(<a><k source="x" priority="50x">n</k></a>)",
         R"(<k source="legacy" priority="1">m</k>)", &all, true, R"(<a><k source="legacy" priority="1">m</k></a>)"},
        {"an untagged entry leaves both tags present and empty", R"(<a><k>o</k></a>)", "<k>n</k>", &all, true,
         R"(<a><k priority="" source="">n</k></a>)"},
        {"a refusing filter adds nothing", "<a/>", R"(<k source="system" priority="100">n</k>)", &refuseK, false,
         nullptr},
        {"a refusing filter changes nothing", R"(<a><k source="default" priority="0">o</k></a>)",
         R"(<k source="system" priority="100" generation="9">n</k>)", &refuseK, false, nullptr},
        {"a union by id adds the new ids after the old children",
         R"(<a><l source="p" priority="10"><i id="b"/><i id="c"/></l></a>)",
         R"(<l source="p" priority="10" operation="subnode-union" key="id"><i id="a"/><i id="b">n</i></l>)", &all, true,
         R"(<a><l source="p" priority="10"><i id="b"/><i id="c"/><i id="a"/></l></a>)"},
        {"a union by id adds one child without the id", R"(<a><l><i id="b"/></l></a>)",
         R"(<l operation="subnode-union" key="id"><i/><i>x</i></l>)", &all, true,
         R"(<a><l priority="" source=""><i id="b"/><i/></l></a>)"},
        {"a union without key compares texts", R"(<a><l><i>x</i></l></a>)",
         R"(<l operation="subnode-union"><i>x</i><i>y</i><j>y</j></l>)", &all, true,
         R"(<a><l priority="" source=""><i>x</i><i>y</i></l></a>)"},
        {"a union keyed by @ compares texts", R"(<a><l><i id="1">x</i></l></a>)",
         R"(<l operation="subnode-union" key="@"><i id="2">x</i><i id="1">z</i></l>)", &all, true,
         R"(<a><l priority="" source=""><i id="1">x</i><i id="1">z</i></l></a>)"},
        {"a union with an empty key adds nothing to a filled entry", R"(<a><l><i id="b"/></l></a>)",
         R"(<l operation="subnode-union" key=""><i id="a"/><i id="c"/></l>)", &all, true,
         R"(<a><l priority="" source=""><i id="b"/></l></a>)"},
        {"a union into an empty entry takes the first child only once", R"(<a><l/></a>)",
         R"(<l operation="subnode-union" key=""><i id="a"/><i id="c"/></l>)", &all, true,
         R"(<a><l priority="" source=""><i id="a"/></l></a>)"},
        {"without union the children are replaced", R"(<a><l><i/><i/></l></a>)", R"(<l><j/></l>)", &all, true,
         R"(<a><l priority="" source=""><j/></l></a>)"},
        {"an entry without children empties the old one", R"(<a><l><i/></l></a>)", "<l/>", &all, true,
         R"(<a><l priority="" source=""/></a>)"},
        {"the entry keeps its place and its own attributes",
         R"(<a><f/><k id="7" operation="x" source="gui" priority="40" generation="1">o</k><k>second</k><g/></a>)",
         R"(<k source="system" priority="100" id="8" extra="1" key="z">n<c/></k>)", &all, true,
         R"(<a><f/><k id="7" operation="x" source="system" priority="100" generation="1">n<c/></k><k>second</k><g/></a>)"},
    };
    for (const auto& c : cases) {
        qor::xml::tree target = parsed(c.target);
        EXPECT_EQ(merge(target, parsed(c.incoming), *c.filter), c.taken) << c.name;
        EXPECT_EQ(compact(target), c.after ? c.after : compact(parsed(c.target))) << c.name;
    }
}

TEST(MergeableMerge, ValuesAndTreesAreTaggedBeforeTheyMerge)
{
    qor::xml::tree target = parsed("<a/>");
    EXPECT_TRUE(mergeValue(target, "k", "p", Source::provisioning(), all));
    EXPECT_TRUE(mergeSharedValue(target, "k", qor::stable_string::intern("g"), Source::gui(), all));
    EXPECT_FALSE(mergeValue(target, "k", "e", Source::extProv(), all));
    qor::xml::tree entry = parsed(R"(<k priority="200">t</k>)");
    EXPECT_TRUE(mergeTree(target, entry, Source::legacy(), all)) << "its own priority is kept";
    EXPECT_EQ(compact(target), R"(<a><k source="legacy" priority="200">t</k></a>)");
    EXPECT_EQ(compact(entry), R"(<k priority="200">t</k>)") << "the caller's tree is copied";

    mergeChildren(target, target, all);
    EXPECT_EQ(compact(target), R"(<a><k source="legacy" priority="200">t</k></a>)") << "merged with itself";
}

TEST(MergeableMerge, AssignTaggedKeepsPresentTagsAndDropsTheRootText)
{
    qor::xml::tree tagged = parsed("<old>x<o/></old>");
    assignTagged(tagged,
                 parsed(R"(<account id="1">text<a>1</a><b source="gui">2</b><c priority="">3</c>)"
                        R"(<d priority="7" source="system"><e/></d></account>)"),
                 Source::provisioning());
    EXPECT_EQ(compact(tagged), R"(<account id="1"><a source="provisioning" priority="10">1</a>)"
                               R"(<b source="gui" priority="10">2</b><c priority="" source="provisioning">3</c>)"
                               R"(<d priority="7" source="system"><e/></d></account>)");
}

TEST(MergeableMerge, RemoveTakesWhatTheSourceMayTake)
{
    const struct
    {
        const char* name;
        const Source source;
        const Filter::Base* filter;
        const char* after;
    } cases[] = {
        {"gui keeps only the system entry", Source::gui(), &all, R"(<a><o/><k priority="100">2</k></a>)"},
        {"the default source takes 0 and below", Source::byDefault(), &all,
         R"(<a><k priority="10">1</k><o/><k priority="100">2</k><k priority="40">4</k><k priority="1"/></a>)"},
        {"the filter keeps all", Source::system(), &refuseK, nullptr},
    };
    const char* before = R"(<a><k priority="10">1</k><o/><k priority="100">2</k><k priority="x">3</k>)"
                         R"(<k priority="40">4</k><k>x</k><k priority="-1"/><k priority="1"/></a>)";
    for (const auto& c : cases) {
        qor::xml::tree target = parsed(before);
        remove(target, "k", c.source, *c.filter);
        EXPECT_EQ(compact(target), c.after ? c.after : compact(parsed(before))) << c.name;
    }
}

TEST(MergeableMerge, ReplaceValueKeepsTheTagsOfWhoeverSetTheEntry)
{
    const struct
    {
        const char* target;
        const char* node;
        const char* after;
    } cases[] = {
        {R"(<a><k source="gui" priority="40" generation="3" extra="1">old<c/></k><k>2</k></a>)",
         R"(<k other="2" priority="1">new</k>)",
         R"(<a><k other="2" priority="40" source="gui" generation="3">new</k><k>2</k></a>)"},
        {R"(<a><k generation="">old</k></a>)", R"(<k generation="5"><c/></k>)",
         R"(<a><k generation="5" source="" priority=""><c/></k></a>)"},
        {R"(<a><o/></a>)", "<k>v</k>", R"(<a><o/><k source="default" priority="0">v</k></a>)"},
    };
    for (const auto& c : cases) {
        qor::xml::tree target = parsed(c.target);
        replaceValue(target, parsed(c.node), Source::byDefault());
        EXPECT_EQ(compact(target), c.after) << c.target;
    }
}

TEST(MergeableMerge, SourceOfReadsTheEntrysTags)
{
    const struct
    {
        const char* key;
        const char* source;
        int32_t priority;
    } cases[] = {
        {"a", "gui", 40},
        {"b", "extProv", 0},
        {"c", "", -3},
        {"missing", "default", 0},
    };
    const qor::xml::tree tree = parsed(R"(<t><a source="gui" priority="40"/><b source="extProv" priority="12ab"/>)"
                                       R"(<c priority="-3"/><a source="system" priority="100"/></t>)");
    for (const auto& c : cases) {
        const Source found = sourceOf(tree, c.key, Source::byDefault());
        EXPECT_EQ(text(found.name.view()), c.source) << c.key;
        EXPECT_EQ(found.priority, c.priority) << c.key;
    }
}

TEST(MergeableMerge, NodeIdIsTheIdAttribute)
{
    qor::xml::tree entry = parsed(R"(<action source="gui"/>)");
    EXPECT_EQ(text(nodeId(entry)), "");
    setNodeId(entry, qor::stable_string::intern("7"));
    setNodeId(entry, qor::stable_string::intern("8"));
    EXPECT_EQ(compact(entry), R"(<action source="gui" id="8"/>)");
    EXPECT_EQ(text(nodeId(entry)), "8");
}

TEST(MergeableMerge, LocalizedTextPicksTheValueOfTheLanguage)
{
    const qor::xml::tree tree =
        parsed(R"(<t><title>Plain<value lang="de">Titel</value><value lang="fr">Titre</value></title>)"
               R"(<other>Only</other><named><value>Default</value><value lang="de">Name</value></named></t>)");
    const struct
    {
        const char* locale;
        const char* key;
        const char* text;
    } cases[] = {
        {"de_AT.UTF-8", "title", "Titel"}, {"it_IT.UTF-8", "title", "Plain"}, {"de_DE", "other", "Only"},
        {"it_IT", "named", "Default"},     {"de_DE", "named", "Name"},        {"de_DE", "missing", ""},
    };
    for (const auto& c : cases) {
        qor::test::scoped_environment environment;
        environment.set("LC_MESSAGES", c.locale);
        EXPECT_EQ(text(localizedText(tree, c.key)), c.text) << c.locale << " " << c.key;
    }
}
} // namespace
