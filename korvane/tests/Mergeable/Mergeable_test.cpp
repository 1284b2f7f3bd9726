/*
 * Feeds small XML literals to the settings merge functions, the validators and the condition
 * matcher, and compares the results with literals. A merge changes its target tree in place, so
 * the merge tests carry one target through several calls and compare its one-line text in between;
 * the order of those calls matters. The validator and condition tests rest mainly on tables, one
 * row per rule or edge case, run in a loop that names the failing row.
 */
#include "Mergeable/Mergeable_Condition.h"
#include "Mergeable/Mergeable_Merge.h"
#include "Mergeable/Mergeable_Validator.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace Softphone::Mergeable;

// A parse failure is recorded together with the text but does not stop the test: the tree is
// returned in whatever state the parser left it, so later comparisons may fail as well.
qor::xml::tree parsed(const char* text)
{
    qor::xml::tree tree;
    EXPECT_TRUE(tree.parse(text)) << text;
    return tree;
}

// Attribute and child order show in the text, which makes that order part of what the merge tests
// check.
std::string compact(const qor::xml::tree& tree)
{
    const qor::string text = tree.to_string(true);
    return std::string(text.data(), size_t(text.size()));
}

// The expected texts show the tags these sources write: provisioning has priority 10 and gui
// priority 40, so gui wins where the generations are equal.
const Source provisioning = Source::provisioning();
const Source gui = Source::gui();
const Filter::AllAllowed all;

// Turns down nodes of one name and lets the others through. It keeps the pointer it is given, not
// a copy of the characters, so the text must outlive the filter and its clones; the tests pass
// string literals.
class RefuseKey final : public Filter::Base
{
public:
    explicit RefuseKey(const char* key) : mKey(key) {}
    qor::auto_ptr<Filter::Base> clone() const override { return qor::auto_ptr<Filter::Base>(new RefuseKey(mKey)); }
    bool allows(const qor::xml::tree& node) const override { return node.name.view() != mKey; }

private:
    const char* mKey;
};

TEST(MergeableMerge, PriorityAndGeneration)
{
    qor::xml::tree target = parsed("<a/>");
    EXPECT_TRUE(mergeValue(target, "k", "p", provisioning, all));
    EXPECT_TRUE(mergeValue(target, "k", "g", gui, all));
    // Priority 10 does not displace the 40 that gui has just written; the call returns false and
    // leaves the key as it was.
    EXPECT_FALSE(mergeValue(target, "k", "p2", provisioning, all));
    EXPECT_EQ(compact(target), R"(<a><k source="gui" priority="40">g</k></a>)");

    qor::xml::tree generation2(qor::stable_string::intern("k"), qor::stable_string::intern("p3"));
    generation2.attributes["generation"] = qor::array_const_ref<char>("2");
    // A newer generation outweighs priority: the key has none so far, so generation 2 gets in
    // although 10 is below 40.
    EXPECT_TRUE(mergeTree(target, generation2, provisioning, all));
    EXPECT_EQ(compact(target), R"(<a><k source="provisioning" priority="10" generation="2">p3</k></a>)");
    // Priority 40 beats 10 again. The plain value brings no generation, and the key keeps the 2 it
    // had, which is what makes the next merge a tie on generation.
    EXPECT_TRUE(mergeValue(target, "k", "g2", gui, all));
    EXPECT_FALSE(mergeTree(target, generation2, provisioning, all)) << "equal generation, lower priority";
    EXPECT_EQ(compact(target), R"(<a><k source="gui" priority="40" generation="2">g2</k></a>)");

    // The filter is consulted for a key that does not exist yet as well as for one that does;
    // neither call creates or changes anything.
    EXPECT_FALSE(mergeValue(target, "other", "x", gui, RefuseKey("other")));
    EXPECT_FALSE(mergeValue(target, "k", "x", Source::system(), RefuseKey("k")));
    EXPECT_EQ(compact(target), R"(<a><k source="gui" priority="40" generation="2">g2</k></a>)");
}

TEST(MergeableMerge, ChildrenReplacedOrUnited)
{
    qor::xml::tree target = parsed(R"(<a><l><i id="b"/><i id="c"/></l></a>)");
    // The union matches subnodes by the attribute that "key" names. Here "a" is new and goes to
    // the end, while "b" is already there and stays as it is, without the incoming text "n".
    mergeChildren(target, parsed(R"(<x><l operation="subnode-union" key="id"><i id="a"/><i id="b">n</i></l></x>)"),
                  all);
    // The operation and key attributes are instructions and do not reach the target. The incoming
    // list has no source or priority, which leaves both tags empty.
    EXPECT_EQ(compact(target), R"(<a><l priority="" source=""><i id="b"/><i id="c"/><i id="a"/></l></a>)");
    // Without an operation the incoming list replaces the old one whole: b, c and a give way to j.
    mergeChildren(target, parsed(R"(<x><l><j/></l></x>)"), all);
    EXPECT_EQ(compact(target), R"(<a><l priority="" source=""><j/></l></a>)");
}

TEST(MergeableMerge, RemoveAndSetKeepingTags)
{
    qor::xml::tree target = parsed(
        R"(<a><k priority="10">1</k><o/><k priority="100">2</k><k priority="x">3</k><k priority="40">4</k></a>)");
    // Entries of the name go when their priority is not above the 40 of gui: 10, 40 and the
    // unreadable "x" are removed, 100 stays, and so does the node of another name.
    removeValue(target, "k", gui, all);
    EXPECT_EQ(compact(target), R"(<a><o/><k priority="100">2</k></a>)");

    qor::xml::tree account = parsed(R"(<a><k source="gui" priority="40" generation="3" extra="1">old<c/></k></a>)");
    // No priorities are compared here: the default source, at 0, replaces a value tagged 40.
    // Source, priority and generation survive from the old node; its other attribute and its child
    // are dropped.
    setValueKeepingTags(account, parsed(R"(<k other="2">new</k>)"), Source::byDefault());
    // With no old node there are no tags to keep, so the new one gets those of the source passed
    // in.
    setValueKeepingTags(account, parsed("<n>v</n>"), Source::byDefault());
    EXPECT_EQ(compact(account), R"(<a><k other="2" source="gui" priority="40" generation="3">new</k>)"
                                R"(<n source="default" priority="0">v</n></a>)");
}

TEST(MergeableValidator, GenericKinds)
{
    // Rules that are easy to miss in the rows: numeric accepts an empty text, takes no sign ("-5"
    // is not a number rather than too low) and does not apply a bound it cannot read. Length
    // counts bytes, so two letters of two UTF-8 bytes each make 4 and exceed a maximum of 3. The
    // host kinds leave the port out of the comparison, on either side.
    const struct
    {
        const char* element;
        const char* text;
        const char* reason; // empty: accepted
    } cases[] = {
        {R"(<v type="required"/>)", "", "valueMissing"},
        {R"(<v type="required"/>)", "   ", ""},
        {R"(<v type="required" allowWhitespace="0"/>)", "   ", "valueMissing"},
        {R"(<v type="required" allowWhitespace="0"/>)", " a ", ""},
        {R"(<v type="numeric" min="1" max="10"/>)", "", ""},
        {R"(<v type="numeric" min="1" max="10"/>)", "0", "tooLow"},
        {R"(<v type="numeric" min="1" max="10"/>)", "11", "tooHigh"},
        {R"(<v type="numeric" min="1" max="10"/>)", "10", ""},
        {R"(<v type="numeric" min="1" max="10"/>)", "5a", "notANumber"},
        {R"(<v type="numeric" min="1" max="10"/>)", "-5", "notANumber"},
        {R"(<v type="numeric" min="x"/>)", "0", ""},
        {R"(<v type="host"/>)", "", ""},
        {R"(<v type="host"/>)", "example.com:5060", ""},
        {R"(<v type="host"/>)", "192.0.2.1", ""},
        {R"(<v type="host"/>)", "[::]:5060", "wrongHost"},
        {R"(<v type="email"/>)", "a@b.com", ""},
        {R"(<v type="email"/>)", "@bc.com", "wrongEmail"},
        {R"(<v type="email"/>)", "a@bc", "wrongEmail"},
        {R"(<v type="email"/>)", "a@.bcd", "wrongEmail"},
        {R"(<v type="email"/>)", "a@bcde", "wrongEmail"},
        {R"(<v type="email"/>)", "a@bcd.e", "wrongEmail"},
        {R"(<v type="email"/>)", "", "wrongEmail"},
        {R"(<v type="email"/>)", "a.b@cde", ""},
        {R"(<v type="endsWith" text=".org" ignoreCase="1"/>)", "X.ORG", ""},
        {R"(<v type="endsWith" text=".org"/>)", "X.ORG", "wrongValue"},
        {R"(<v type="endsWith" text=".org" allowEmpty="1"/>)", "", ""},
        {R"(<v type="oneOf" list=" udp , tcp ,tls "/>)", "tcp", ""},
        {R"(<v type="oneOf" list=" udp , tcp ,tls "/>)", "TCP", "wrongValue"},
        {R"(<v type="oneOf" list=" udp , tcp ,tls " ignoreCase="1"/>)", "TCP", ""},
        {R"(<v type="oneOf" list="http://*,*.org,*mid*"/>)", "http://x", ""},
        {R"(<v type="oneOf" list="http://*,*.org,*mid*"/>)", "a.org", ""},
        {R"(<v type="oneOf" list="http://*,*.org,*mid*"/>)", "amidst", ""},
        {R"(<v type="oneOf" list="http://*,*.org,*mid*"/>)", "ftp://x", "wrongValue"},
        {R"(<v type="sameAs" prop="missing"/>)", "", ""},
        {R"(<v type="sameAs" prop="missing"/>)", "a", "wrongValue"},
        {R"(<v type="length" max="3"/>)", "\xc3\xa4\xc3\xa4", "tooHigh"},
        {R"(<v type="length" min="2"/>)", "", "tooLow"},
        {R"(<v type="hostOneOf" list="*.example.com"/>)", "sip.EXAMPLE.com:5060", ""},
        {R"(<v type="hostOneOf" list="*.example.com"/>)", "192.0.2.1", "wrongValue"},
        {R"(<v type="hostEndsWith" text="example.com:5060"/>)", "sip.example.com", ""},
        {R"(<v type="hostEndsWith" text="example.com:5060"/>)", "sip.example.org", "wrongValue"},
    };
    for (const auto& c : cases) {
        const auto validator = Validator::create(parsed(c.element));
        // Ends the test instead of going on to the next row, because the pointer is used right
        // below.
        ASSERT_TRUE(validator) << c.element;
        const qor::xml::tree node(qor::stable_string::intern("k"), qor::stable_string::intern(c.text));
        Validator::Failure failure;
        // The second tree is where a validator looks up other keys. It is empty here, so sameAs
        // compares with a missing key, which counts as empty text: "" passes and "a" does not.
        const bool accepted = validator->validate(node, parsed("<a/>"), failure);
        EXPECT_EQ(accepted, *c.reason == 0) << c.element << " '" << c.text << "'";
        EXPECT_EQ(std::string(failure.reason.data(), size_t(failure.reason.size())), c.reason) << c.element;
    }
    // The type name is matched with its case: "Required" makes no validator at all, where
    // "required" does.
    EXPECT_FALSE(Validator::create(parsed(R"(<v type="Required"/>)")));
}

TEST(MergeableValidator, ValidateStopsAtTheFirstRefusal)
{
    ValidatorList list;
    list.push_back({"a", Validator::create(parsed(R"(<v type="required"/>)"))});
    list.push_back({"b", Validator::create(parsed(R"(<v type="required"><message>Need b</message></v>)"))});
    list.push_back({"c", Validator::create(parsed(R"(<v type="required"/>)"))});
    Validator::Failure failure;
    // An empty list has nothing to refuse with, so any tree passes.
    EXPECT_TRUE(validate(parsed("<x/>"), {}, failure));
    // Both b and c are missing, and a missing key counts as empty for "required". Only b is
    // reported, since the list is walked in order and left at the first refusal.
    EXPECT_FALSE(validate(parsed("<x><a>1</a></x>"), list, failure));
    EXPECT_EQ(std::string(failure.key.data(), size_t(failure.key.size())), "b");
    EXPECT_EQ(std::string(failure.message.text.data(), size_t(failure.message.text.size())), "Need b");
}

TEST(MergeableCondition, Table)
{
    // In the conditions "&" binds tighter than "|": "a&starts:a|x" holds on "x" through its second
    // half alone. "has:" compares whole comma-separated items with the blanks around them trimmed,
    // so "b" is not found in "bc". A host with an unusable port fails hostEndsWith both plain and
    // negated, and a kind that is not known holds.
    const struct
    {
        const char* condition;
        const char* value;
        bool holds;
    } cases[] = {
        {"", "", true},
        {"", "x", true},
        {"a", "a", true},
        {"a", "ab", false},
        {"empty:", "", true},
        {"empty:", "a", false},
        {"!empty:", "a", true},
        {"starts:x", "xy", true},
        {"starts:x", "yx", false},
        {"!ends:y", "xy", false},
        {"!ends:y", "yx", true},
        {"has:b", "a, b ,c", true},
        {"has:b", "a,b,c", true},
        {"has:b", "bc", false},
        {"contains:", "", false},
        {"contains:", "a", true},
        {"a&starts:a|x", "a", true},
        {"a&starts:a|x", "x", true},
        {"a&starts:a|x", "ab", false},
        {"starts:a & !ends:z", "abc", true},
        {"starts:a & !ends:z", "abz", false},
        {"hash:A9993E364706816ABA3E25717850C26C9CD0D89D", "abc", true},
        {"hash:a9993e364706816aba3e25717850c26c9cd0d89d", "abd", false},
        {"hostEndsWith:.com", "x.com:5060", true},
        {"hostEndsWith:.com", "x.com", true},
        {"hostEndsWith:.com", "x.com:70000", false},
        {"!hostEndsWith:.com", "x.com:word", false},
        {"unknown:x", "y", true},
        {"!:a", "b", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchCondition(c.condition, c.value), c.holds) << "'" << c.condition << "' on '" << c.value << "'";
}
} // namespace
