#include "NumberRewriting/NumberRewriting_Rewriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using NumberRewriting::Rewriter;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

Rewriter rulesOf(const std::string& xml)
{
    qor::xml::tree element;
    EXPECT_TRUE(element.parse(qor::array_const_ref<char>(xml.data(), int32_t(xml.size())))) << xml;
    Rewriter out;
    out.load(element);
    return out;
}

struct Situation final : NumberRewriting::Context
{
    qor::string wifiName;
    qor::string countryCode;
    int32_t network = 0;

    qor::string ssid() const override { return wifiName; }
    qor::string defaultCountryCode() const override { return countryCode; }
    int32_t recordingAllowed() const override { return 0; }
    int32_t networkType() const override { return network; }
};

std::string rule(const std::string& conditions, const std::string& actions)
{
    return "<rule><conditions>" + conditions + "</conditions><actions>" + actions + "</actions></rule>";
}

std::string condition(const std::string& type, const std::string& param)
{
    return "<condition type=\"" + type + "\" param=\"" + param + "\"/>";
}

std::string action(const std::string& type, const std::string& param)
{
    return "<action type=\"" + type + "\" param=\"" + param + "\"/>";
}

TEST(NumberRewriter, RulesRewriteTheNumber)
{
    Situation situation;
    situation.countryCode = "49";
    situation.network = 2;
    situation.wifiName = "Office";
    const struct
    {
        std::string rules;
        const char* input;
        const char* expected;
    } cases[] = {
        {"", "0049123", "0049123"},
        {rule(condition("startsWith", "00"), action("replace", "+")), "sip:0049123", "sip:+49123"},
        {rule(condition("doesntStartWith", "00"), action("replace", "+")), "123", "123"},
        {rule(condition("startsWith", ""), action("replace", "+")), "123", "123"},
        {rule(condition("numeric", ""), action("replace", "+")), "123", "123"},
        {rule("", action("prepend", "+%defaultCC%") + action("continue", "")) +
             rule(condition("startsWith", "+49"), action("append", "#")),
         "301234", "+49301234#"},
        {rule("", action("append", "1")) + rule("", action("append", "2")), "0", "01"},
        {rule(condition("lengthEquals", "10"), action("append", "!")), "0123456789", "0123456789!"},
        {rule(condition("lengthEquals", " 10"), action("append", "!")), "0123456789", "0123456789"},
        {rule(condition("networkType", "wifi") + condition("ssid", "OFFICE"), action("prepend", "8")), "1", "81"},
        {rule(condition("networkType", "none"), action("prepend", "8")), "1", "1"},
        {rule(condition("contains", "99"), action("replace", "-")), "1990", "1-0"},
        {rule(condition("7", "any") + condition("shorterThan", "3") + condition("longerThan", "0"),
              action("prepend", "x")),
         "12", "x12"},
        {rule(condition("unknown", ""), action("prepend", "x")), "12", "12"},
        {rule(condition("numeric", ""), action("prepend", "x")), "+1 (2)", "x+1 (2)"},
        {rule(condition("numeric", ""), action("prepend", "x")), "12a", "12a"},
    };
    for (const auto& c : cases) {
        const Rewriter rewriter = rulesOf("<rewriting>" + c.rules + "</rewriting>");
        EXPECT_EQ(text(rewriter.rewrite(c.input, situation).number), c.expected) << c.rules;
    }
}

TEST(NumberRewriter, DecisionsOfTheActions)
{
    const NumberRewriting::EmptyContext nothing;
    const Rewriter::Result none = Rewriter().rewrite("1", nothing);
    EXPECT_FALSE(none.dialOut);
    EXPECT_TRUE(none.dialOutValue);
    EXPECT_EQ(none.incomingAction, 0);

    const Rewriter::Result result =
        rulesOf("<rewriting>" +
                rule("", "<action type=\"dialOut\"/>" + action("recordCall", "") +
                             action("overrideDialAction", "gsmCall") + action("overrideLocationPolicy", "never") +
                             action("setHeader", "X-A:1") + action("setHeader", "X-A:2") + action("setHeader", "X-B") +
                             action("setHeader", "X-C: v") + action("forwardCall", "200")) +
                "</rewriting>")
            .rewrite("1", nothing);
    EXPECT_TRUE(result.dialOut);
    EXPECT_TRUE(result.dialOutValue);
    EXPECT_TRUE(result.recordCall);
    EXPECT_EQ(text(result.dialAction), "gsmCall");
    EXPECT_EQ(text(result.locationPolicy), "never");
    EXPECT_EQ(result.headers.size(), 3);
    EXPECT_EQ(text(result.headers.get("X-A").value), "2");
    EXPECT_EQ(text(result.headers.get("X-B").value), "");
    EXPECT_EQ(text(result.headers.get("X-C").value), " v");
    EXPECT_EQ(result.incomingAction, 2);
    EXPECT_EQ(text(result.incomingActionParam), "200");
    EXPECT_EQ(text(result.dialActionElement.attributes.get("type").value), "overrideDialAction");

    EXPECT_FALSE(rulesOf("<r>" + rule("", action("dialOut", "0")) + "</r>").rewrite("1", nothing).dialOutValue);
}

TEST(NumberRewriter, SaveWritesWhatLoadReads)
{
    const Rewriter rewriter = rulesOf("<any>" +
                                      rule(condition("7", "wifi") + "<condition type=\"startsWith\"/>",
                                           "<action type=\"6\" extra=\"kept\"/>" + action("append", "1")) +
                                      rule("", "") + "<other/></any>");
    qor::xml::tree saved;
    rewriter.save(saved);
    EXPECT_EQ(text(saved.to_string(true)),
              "<rewriting><rule><conditions><condition type=\"networkType\" param=\"wifi\"/>"
              "<condition type=\"startsWith\"/></conditions><actions><action type=\"dialOut\" extra=\"kept\" "
              "param=\"1\"/><action type=\"append\" param=\"1\"/></actions></rule><rule><conditions/><actions/>"
              "</rule></rewriting>");
    Rewriter again;
    again.load(saved);
    qor::xml::tree resaved;
    again.save(resaved);
    EXPECT_EQ(saved, resaved);

    Rewriter built;
    Rewriter::Rule& added = built.appendRule();
    added.conditions.push_back({Rewriter::equals, "1"});
    added.actions.push_back({Rewriter::showAlert, "hi", {}});
    qor::xml::tree element(qor::stable_string::intern("rewriting"));
    built.save(element);
    EXPECT_EQ(text(element.to_string(true)),
              "<rewriting><rule><conditions><condition type=\"equals\" param=\"1\"/></conditions><actions>"
              "<action type=\"showAlert\" param=\"hi\"/></actions></rule></rewriting>");
}

TEST(NumberRewriter, RewriteAllListsWhatEachRuleMakes)
{
    Situation situation;
    situation.countryCode = "49";
    const std::string prependCountry = rule("", action("prepend", "+%defaultCC%") + action("continue", ""));
    const struct
    {
        std::string rules;
        const char* input;
        std::vector<std::string> expected;
    } cases[] = {
        {"", "123", {}},
        {rule(condition("equals", "9"), action("append", "!")), "123", {}},
        {prependCountry + rule(condition("startsWith", "+49"), action("append", "#")), "30", {"+4930#"}},
        // Each stopping rule starts again from the text after the prefix.
        {rule("", action("append", "1")) + rule("", action("append", "2")), "0", {"01", "02"}},
        {rule("", action("append", "1")) + rule("", action("append", "2")), "tel:0", {"01", "02"}},
        // Only "continue" rules fired: the changed number comes last, with its prefix.
        {prependCountry, "tel:30", {"tel:+4930"}},
        {rule("", action("append", "1")) + prependCountry, "5", {"51", "+495"}},
        {rule("", action("continue", "")), "5", {}},
    };
    for (const auto& c : cases) {
        const Rewriter rewriter = rulesOf("<rewriting>" + c.rules + "</rewriting>");
        std::vector<std::string> all;
        for (const qor::string& number : rewriter.rewriteAll(c.input, situation))
            all.push_back(text(number));
        EXPECT_EQ(all, c.expected) << c.rules << " over " << c.input;
    }
    // Both agree where the first rule only prepares the number.
    const Rewriter prepared =
        rulesOf("<r>" + prependCountry + rule(condition("startsWith", "+49"), action("append", "#")) + "</r>");
    EXPECT_EQ(text(prepared.rewrite("30", situation).number), "+4930#");
}

TEST(NumberRewriter, QueriesOfTheResult)
{
    const NumberRewriting::EmptyContext nothing;
    const Rewriter empty;
    bool value = false;
    EXPECT_FALSE(empty.shouldDialOut("1", nothing, value));
    EXPECT_TRUE(value);
    qor::string out = "kept";
    EXPECT_FALSE(empty.dialActionOverride("1", out, nothing));
    EXPECT_FALSE(empty.locationPolicyOverride("1", out, nothing));
    EXPECT_EQ(text(out), "kept");
    EXPECT_FALSE(empty.shouldRecordCall("1", nothing));
    EXPECT_FALSE(empty.hasLocationPolicyOverride());

    const Rewriter rules =
        rulesOf("<r>" +
                rule(condition("equals", "1"), action("dialOut", "0") + action("callThrough", "") +
                                                   action("recordCall", "") + action("overrideLocationPolicy", "gps")) +
                "</r>");
    EXPECT_TRUE(rules.shouldDialOut("1", nothing, value));
    EXPECT_FALSE(value);
    EXPECT_TRUE(rules.dialActionOverride("1", out, nothing));
    EXPECT_EQ(text(out), "callThrough");
    EXPECT_TRUE(rules.locationPolicyOverride("1", out, nothing));
    EXPECT_EQ(text(out), "gps");
    EXPECT_TRUE(rules.shouldRecordCall("1", nothing));
    EXPECT_FALSE(rules.shouldRecordCall("2", nothing)) << "the rule does not fire";
    EXPECT_TRUE(rules.hasLocationPolicyOverride());

    // Only the first policy action of each rule counts.
    const struct
    {
        std::string actions;
        bool expected;
    } policies[] = {
        {action("overrideLocationPolicy", "none"), false},
        {action("overrideLocationPolicy", "none") + action("overrideLocationPolicy", "gps"), false},
        {action("append", "1") + action("overrideLocationPolicy", ""), true},
        {action("append", "1"), false},
    };
    for (const auto& c : policies)
        EXPECT_EQ(rulesOf("<r>" + rule(condition("equals", "never"), c.actions) + "</r>").hasLocationPolicyOverride(),
                  c.expected)
            << c.actions;
}

TEST(NumberRewriter, IncomingCallActionNames)
{
    const struct
    {
        const char* name;
        int32_t code;
        const char* written;
    } cases[] = {
        {"none", 0, "none"},
        {"rejectCall", 1, "rejectCall"},
        {"forwardCall", 2, "forwardCall"},
        {"answerImmediately", 3, "answerImmediately"},
        {"RejectCall", 0, "none"},
        {"", 0, "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Rewriter::parseIncomingCallAction(c.name), c.code) << c.name;
        EXPECT_EQ(text(Rewriter::incomingCallActionName(Rewriter::parseIncomingCallAction(c.name))), c.written);
    }
    EXPECT_EQ(text(Rewriter::incomingCallActionName(4)), "none");
    EXPECT_EQ(text(Rewriter::incomingCallActionName(-1)), "none");
}
} // namespace
