/*
 * Runs the number rewriter through its public calls and compares what comes out with plain
 * strings. Small helpers paste rule XML together, rulesOf loads it, and the tests pass numbers to
 * rewrite, rewriteAll or the query methods with a Situation or an EmptyContext as the device's
 * state. Results come back through text, or through describe where a whole Result has to match.
 * The condition table and a few other cases build their rules in code with appendRule, and the
 * save tests follow rules from XML to memory and back.
 */
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "NumberRewriting_TestSituation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using NumberRewriting::Rewriter;
using NumberRewriting::test::Situation;

// Copies by pointer and length, so the view needs no closing null and the copy stays good after
// its source is gone. EXPECT_EQ then compares and prints ordinary strings.
std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// A parse error is reported with the XML but does not stop the test, so load still runs on
// whatever the tree holds. The name of the outer element plays no part in loading: callers pass
// "rewriting", "r" and "any".
Rewriter rulesOf(const std::string& xml)
{
    // The tree dies when this function returns, so the rewriter handed back must hold by itself
    // whatever it took from the tree.
    qor::xml::tree element;
    EXPECT_TRUE(element.parse(qor::array_const_ref<char>(xml.data(), int32_t(xml.size())))) << xml;
    Rewriter out;
    out.load(element);
    return out;
}

// Both containers are written even when a text is empty. A rule given no conditions is expected to
// fire on whatever number it gets, which the action tables use to test an action alone.
std::string rule(const std::string& conditions, const std::string& actions)
{
    return "<rule><conditions>" + conditions + "</conditions><actions>" + actions + "</actions></rule>";
}

// The param goes in unescaped, so it must not hold a quote, "&" or "<". The attribute is written
// even when empty; tests that need it missing spell the element out by hand.
std::string condition(const std::string& type, const std::string& param)
{
    return "<condition type=\"" + type + "\" param=\"" + param + "\"/>";
}

// Same unescaped pasting as condition. The difference between an empty and a missing param matters
// here: dialOut without one is expected to mean 1.
std::string action(const std::string& type, const std::string& param)
{
    return "<action type=\"" + type + "\" param=\"" + param + "\"/>";
}

// The number, then every field of the result that left its starting value.
std::string describe(const Rewriter::Result& result)
{
    // The parts are added in a fixed order whatever order the actions ran in, so an expected
    // string lists them in the order of the checks below.
    std::string out = text(result.number);
    // dialOutValue starts as true, so it says something only once dialOut is set. Both values are
    // printed to tell "dialOut=0" from no decision at all.
    if (result.dialOut)
        out += std::string(" dialOut=") + (result.dialOutValue ? "1" : "0");
    if (result.recordCall)
        out += " record";
    if (!result.dialAction.empty())
        out += " dialAction=" + text(result.dialAction);
    // Goes by the element's name, so an element that holds text but has no name would not show up
    // here.
    if (!result.dialActionElement.name.empty())
        out += " element=" + text(result.dialActionElement.to_string(true));
    for (const auto& header : result.headers)
        out += " header:" + text(header.key) + "=" + text(header.value);
    // Either half is enough to print the pair, so a param left behind by an earlier action would
    // be seen: forwardCall "200" followed by rejectCall must give "incoming=1:" and not
    // "incoming=1:200".
    if (result.incomingAction != 0 || !result.incomingActionParam.empty())
        out += " incoming=" + std::to_string(result.incomingAction) + ":" + text(result.incomingActionParam);
    if (!result.locationPolicy.empty())
        out += " policy=" + text(result.locationPolicy);
    if (!result.alert.empty())
        out += " alert=" + text(result.alert);
    return out;
}

// Puts one condition at a time into a fresh rewriter, so no row can be affected by another rule.
// The rule is built in code, which leaves XML loading out of the picture.
TEST(NumberRewriter, EachConditionHoldsAndMatchesAsItsTableSays)
{
    // The rule under test replaces the match with "_" and marks that it fired with "!": a number left as it was means
    // the condition failed, a "!" without "_" that it held with no match (or an empty one).
    const struct
    {
        // Goes through parseConditionType, so a row may hold a name or a code in digits. "0",
        // "99", "unknown" and the wrongly cased "StartsWith" all end in a condition that fails,
        // which keeps the rule from firing.
        const char* type;
        // Length params must be whole numbers without spaces: " 10" and "10 " fail on ten digits.
        // "4294967306" is 2^32 + 10 and would pass as 10 if it were cut to 32 bits, so its row
        // expects failure. Signs count: "longerThan" -1 holds for the empty number, as 0 > -1.
        const char* param;
        // The numeric rows hold raw UTF-8. Unicode spaces such as e3 80 80 are accepted beside
        // digits, while the zero-width space e2 80 8b, a cut-off sequence, and c0 b1, an overlong
        // form of "1", are refused. At least one digit is needed, so "+-()" fails.
        const char* number;
        // An unknown network name such as "WIFI" behaves like "none": it holds for 0 and fails for
        // 2.
        int32_t network;
        // For example "contains" 99 on "1990" matches two characters at offset 1, so replace gives
        // "1_0" and append makes it "1_0!". With 9 the first match wins and the result is "1_90!".
        const char* expected;
    } cases[] = {
        {"startsWith", "", "0049", 2, "0049!"},
        {"startsWith", "", "", 2, "!"},
        {"startsWith", "00", "0049123", 2, "_49123!"},
        {"startsWith", "00", "0", 2, "0"},
        {"startsWith", "0049", "0049", 2, "_!"},
        {"startsWith", "%defaultCC%", "4930", 2, "_30!"},
        {"doesntStartWith", "", "1", 2, "1"},
        {"doesntStartWith", "", "", 2, ""},
        {"doesntStartWith", "00", "0", 2, "0!"},
        {"doesntStartWith", "00", "123", 2, "123!"},
        {"doesntStartWith", "00", "0049", 2, "0049"},
        {"equals", "", "", 2, "!"},
        {"equals", "", "1", 2, "1"},
        {"equals", "12", "12", 2, "_!"},
        {"equals", "12", "123", 2, "123"},
        {"lengthEquals", "10", "0123456789", 2, "0123456789!"},
        {"lengthEquals", " 10", "0123456789", 2, "0123456789"},
        {"lengthEquals", "10 ", "0123456789", 2, "0123456789"},
        {"lengthEquals", "10", "012345678", 2, "012345678"},
        {"lengthEquals", "0", "", 2, "!"},
        {"lengthEquals", "x", "", 2, ""},
        {"lengthEquals", "4294967306", "0123456789", 2, "0123456789"},
        {"shorterThan", "3", "12", 2, "12!"},
        {"shorterThan", "3", "123", 2, "123"},
        {"shorterThan", "x", "1", 2, "1"},
        {"longerThan", "2", "123", 2, "123!"},
        {"longerThan", "2", "12", 2, "12"},
        {"longerThan", "-1", "", 2, "!"},
        {"longerThan", "x", "123", 2, "123"},
        {"networkType", "wifi", "1", 0, "1"},
        {"networkType", "wifi", "1", 1, "1"},
        {"networkType", "wifi", "1", 2, "1!"},
        {"networkType", "cellular", "1", 0, "1"},
        {"networkType", "cellular", "1", 1, "1!"},
        {"networkType", "cellular", "1", 2, "1"},
        {"networkType", "any", "1", 0, "1"},
        {"networkType", "any", "1", 1, "1!"},
        {"networkType", "any", "1", 2, "1!"},
        {"networkType", "none", "1", 0, "1!"},
        {"networkType", "none", "1", 1, "1"},
        {"networkType", "none", "1", 2, "1"},
        {"networkType", "WIFI", "1", 0, "1!"},
        {"networkType", "WIFI", "1", 2, "1"},
        {"ssid", "office", "1", 2, "1!"},
        {"ssid", "OFFICE", "1", 2, "1!"},
        {"ssid", "Offices", "1", 2, "1"},
        {"ssid", "", "1", 2, "1"},
        {"contains", "", "", 2, ""},
        {"contains", "", "1", 2, "1!"},
        {"contains", "99", "1990", 2, "1_0!"},
        {"contains", "9", "1990", 2, "1_90!"},
        {"contains", "5", "1990", 2, "1990"},
        {"contains", "12", "1", 2, "1"},
        {"numeric", "", "+49 (0) 89-1/2.3", 2, "+49 (0) 89-1/2.3!"},
        {"numeric", "", "*#,;1", 2, "*#,;1!"},
        {"numeric", "", "1\t\n\v\f\r", 2, "1\t\n\v\f\r!"},
        {"numeric", "", "1\xe3\x80\x80", 2, "1\xe3\x80\x80!"},
        {"numeric", "", "1\xc2\xa0\xc2\x85\xe1\x9a\x80\xe1\xa0\x8e", 2, "1\xc2\xa0\xc2\x85\xe1\x9a\x80\xe1\xa0\x8e!"},
        {"numeric", "", "1\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f", 2,
         "1\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f!"},
        {"numeric", "", "1\xe2\x80\x8b", 2, "1\xe2\x80\x8b"},
        {"numeric", "", "", 2, ""},
        {"numeric", "", "+-()", 2, "+-()"},
        {"numeric", "", "12a", 2, "12a"},
        {"numeric", "", "1\xff", 2, "1\xff"},
        {"numeric", "", "1\xc0\xb1", 2, "1\xc0\xb1"},
        {"numeric", "", "1\xe3\x80", 2, "1\xe3\x80"},
        {"0", "", "1", 2, "1"},
        {"99", "", "1", 2, "1"},
        {"unknown", "", "1", 2, "1"},
        {"StartsWith", "", "1", 2, "1"},
    };
    // Shared by all rows, with the network set anew for each. The country code turns the param
    // "%defaultCC%" into "49", so "4930" becomes "_30!". The network name is compared without
    // regard to case: "office" and "OFFICE" match "Office", but "Offices" does not.
    Situation situation;
    situation.countryCode = "49";
    situation.wifiName = "Office";
    for (const auto& c : cases) {
        situation.network = c.network;
        Rewriter rewriter;
        Rewriter::Rule& tested = rewriter.appendRule();
        // The param is stored as given; the placeholder in it can only be filled in during
        // rewrite, when the situation is known.
        tested.conditions.push_back({Rewriter::parseConditionType(c.type), c.param});
        tested.actions.push_back({Rewriter::replace, "_", {}});
        tested.actions.push_back({Rewriter::append, "!", {}});
        EXPECT_EQ(text(rewriter.rewrite(c.number, situation).number), c.expected)
            << c.type << " \"" << c.param << "\" on \"" << c.number << "\", network " << c.network;
    }
}

// Each row loads one rule from XML and runs it over "123", then compares the whole Result. An
// action that touches a field it should leave alone therefore fails its row too.
TEST(NumberRewriter, EachActionDoesWhatItsTableSays)
{
    // On "123" this leaves a match of length 2 at offset 0, the starting point for the replace
    // rows.
    const std::string startsWith12 = condition("startsWith", "12");
    const struct
    {
        // With several conditions the last one that found a match decides what replace works on:
        // "startsWith" 1 then "contains" 3 gives "12x". A condition that holds without a match,
        // such as "doesntStartWith", leaves the earlier match in place, hence "x3".
        std::string conditions;
        // Actions run in order on the changing number while the match keeps its offset and length.
        // After prepend "9" the number is "9123" and the match at 0, length 2, now covers "91",
        // giving "x23". When the number has shrunk to "3", the same match is cut to the one
        // character left and gives "x".
        std::string actions;
        // The placeholder is filled in for replace, prepend, append, setHeader and forwardCall,
        // but stays as written for the dial action, the location policy and the alert. Its
        // spelling is case-sensitive, so "%defaultcc%" stays too. setHeader splits at the first
        // colon: "X-D:a:b" gives the value "a:b".
        const char* expected;
    } cases[] = {
        // "replace" needs a match longer than nothing.
        {condition("doesntStartWith", "9"), action("replace", "x"), "123"},
        {condition("networkType", "none"), action("replace", "x"), "123"},
        {condition("numeric", ""), action("replace", "x"), "123"},
        {condition("startsWith", ""), action("replace", "x"), "123"},
        {"", action("replace", "x"), "123"},
        {startsWith12, action("replace", "x%defaultCC%"), "x493"},
        {condition("contains", "2"), action("replace", "-"), "1-3"},
        {startsWith12 + condition("doesntStartWith", "9"), action("replace", "x"), "x3"},
        {condition("startsWith", "1") + condition("contains", "3"), action("replace", "x"), "12x"},
        // The match stays where the condition found it while the number changes under it.
        {startsWith12, action("prepend", "9") + action("replace", "x"), "x23"},
        {startsWith12, action("replace", "") + action("replace", "x"), "x"},
        {condition("equals", "123"), action("replace", "") + action("replace", "x"), "x"},
        {condition("contains", "3"), action("replace", "") + action("replace", "x"), "12x"},
        {"", action("prepend", "+%defaultCC%"), "+49123"},
        {"", action("append", "%defaultCC%%defaultCC%"), "1234949"},
        {"", action("append", "%defaultcc%"), "123%defaultcc%"},
        {"", action("continue", ""), "123"},
        {"", action("callThrough", "x"), "123 dialAction=callThrough"},
        {"", "<action type=\"dialOut\"/>", "123 dialOut=1"},
        {"", action("dialOut", "1"), "123 dialOut=1"},
        {"", action("dialOut", "0"), "123 dialOut=0"},
        {"", action("dialOut", "true"), "123 dialOut=0"},
        {"", action("recordCall", ""), "123 record"},
        {"", action("overrideDialAction", "%defaultCC%"),
         "123 dialAction=%defaultCC% element=<action type=\"overrideDialAction\" param=\"%defaultCC%\"/>"},
        {"", "<action type=\"overrideDialAction\" param=\"gsm\" label=\"GSM\"><icon/></action>",
         "123 dialAction=gsm element=<action type=\"overrideDialAction\" param=\"gsm\" label=\"GSM\"><icon/></action>"},
        {"", action("callThrough", "") + action("overrideDialAction", "gsm") + action("callThrough", ""),
         "123 dialAction=callThrough element=<action type=\"overrideDialAction\" param=\"gsm\"/>"},
        {"", action("setHeader", "X-A:1") + action("setHeader", "X-A:2"), "123 header:X-A=2"},
        {"", action("setHeader", "X-B"), "123 header:X-B="},
        {"", action("setHeader", "X-C: v"), "123 header:X-C= v"},
        {"", action("setHeader", "X-D:a:b"), "123 header:X-D=a:b"},
        {"", action("setHeader", "X-%defaultCC%:+%defaultCC%"), "123 header:X-49=+49"},
        {"", action("rejectCall", "x"), "123 incoming=1:"},
        {"", action("forwardCall", "+%defaultCC%1"), "123 incoming=2:+491"},
        {"", action("answerImmediately", "x"), "123 incoming=3:"},
        {"", action("forwardCall", "200") + action("rejectCall", ""), "123 incoming=1:"},
        {"", action("overrideLocationPolicy", "%defaultCC%"), "123 policy=%defaultCC%"},
        {"", action("showAlert", "%defaultCC%"), "123 alert=%defaultCC%"},
        {"", action("0", "x") + action("99", "x") + action("bogus", "x"), "123"},
    };
    // The network keeps its starting value 0, which is what lets the "networkType" none row hold.
    Situation situation;
    situation.countryCode = "49";
    for (const auto& c : cases) {
        const Rewriter rewriter = rulesOf("<rewriting>" + rule(c.conditions, c.actions) + "</rewriting>");
        EXPECT_EQ(describe(rewriter.rewrite("123", situation)), c.expected) << c.conditions << c.actions;
    }
    // An element made in code that holds only text is no empty element: the dial action takes it.
    Rewriter built;
    // Has no name and no attributes, so a check that looked at those alone would take it for
    // empty.
    qor::xml::tree textOnly;
    textOnly.text = qor::stable_string::intern("gsm");
    built.appendRule().actions.push_back({Rewriter::overrideDialAction, "x", textOnly});
    // Read directly because describe looks at the element's name, which is empty here.
    EXPECT_EQ(text(built.rewrite("1", situation).dialActionElement.text), "gsm");
}

// Checks how whole rule lists work on a number. A rule that fires ends the run unless it has a
// "continue" action, which hands the changed number to the next rule.
TEST(NumberRewriter, RulesRewriteTheNumber)
{
    Situation situation;
    // Trace for the two-rule row: "301234" becomes "+49301234" under the first rule, "continue"
    // lets the second one look at it, its "+49" condition now holds, and the result is
    // "+49301234#".
    situation.countryCode = "49";
    // Wi-Fi and the name below are both needed by the row that joins "networkType" with "ssid":
    // the conditions of a rule must all hold before its actions run.
    situation.network = 2;
    situation.wifiName = "Office";
    const struct
    {
        // Rules are joined in the order they are tried. Without "continue" the first to fire wins,
        // so append "1" followed by append "2" turns "0" into "01", not "012".
        std::string rules;
        // A scheme prefix is set aside while the rules run and put back afterwards: "sip:0049123"
        // is matched as "0049123" and comes out as "sip:+49123".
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

// Reads the fields of Result one by one, both untouched and after a rule that carries many
// decisions, so that a failure names the field.
TEST(NumberRewriter, DecisionsOfTheActions)
{
    const NumberRewriting::EmptyContext nothing;
    // The rewriter is a temporary that is gone after this statement, so the Result must stand on
    // its own. The same goes for the larger one below.
    const Rewriter::Result none = Rewriter().rewrite("1", nothing);
    EXPECT_FALSE(none.dialOut);
    // The value is true even though no rule decided anything, so callers have to look at dialOut
    // before they use it.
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
    // Four setHeader actions leave three headers, since the second "X-A" overwrites the first.
    EXPECT_EQ(result.headers.size(), 3);
    EXPECT_EQ(text(result.headers.get("X-A").value), "2");
    EXPECT_EQ(text(result.headers.get("X-B").value), "");
    // The space after the colon belongs to the value; nothing is trimmed.
    EXPECT_EQ(text(result.headers.get("X-C").value), " v");
    EXPECT_EQ(result.incomingAction, 2);
    EXPECT_EQ(text(result.incomingActionParam), "200");
    // The element kept is the action's own element with its attributes, so a caller can read more
    // from it than the param.
    EXPECT_EQ(text(result.dialActionElement.attributes.get("type").value), "overrideDialAction");

    EXPECT_FALSE(rulesOf("<r>" + rule("", action("dialOut", "0")) + "</r>").rewrite("1", nothing).dialOutValue);
}

// Saving is compared as exact text, which pins down the order of attributes as well as their
// values.
TEST(NumberRewriter, SaveWritesWhatLoadReads)
{
    // Mixes what load accepts: codes in digits, a missing param, an unknown attribute and a
    // foreign element. On saving, "7" and "6" become "networkType" and "dialOut", the missing
    // param of "startsWith" stays missing, and that of dialOut is written out as "1". The extra
    // attribute is kept and "other" is dropped.
    const Rewriter rewriter = rulesOf("<any>" +
                                      rule(condition("7", "wifi") + "<condition type=\"startsWith\"/>",
                                           "<action type=\"6\" extra=\"kept\"/>" + action("append", "1")) +
                                      rule("", "") + "<other/></any>");
    // Starts without a name, so save gives it the name "rewriting" rather than the "any" it was
    // loaded from.
    qor::xml::tree saved;
    rewriter.save(saved);
    EXPECT_EQ(text(saved.to_string(true)),
              "<rewriting><rule><conditions><condition type=\"networkType\" param=\"wifi\"/>"
              "<condition type=\"startsWith\"/></conditions><actions><action type=\"dialOut\" extra=\"kept\" "
              "param=\"1\"/><action type=\"append\" param=\"1\"/></actions></rule><rule><conditions/><actions/>"
              "</rule></rewriting>");
    // The second round must change nothing: names read back as the same codes and the filled-in
    // dialOut param is now there to be read.
    Rewriter again;
    again.load(saved);
    qor::xml::tree resaved;
    again.save(resaved);
    EXPECT_EQ(saved, resaved);

    Rewriter built;
    Rewriter::Rule& added = built.appendRule();
    added.conditions.push_back({Rewriter::equals, "1"});
    // The third member is the action's source element, empty because this action never came from
    // XML. save then has to write the attributes from the type and param alone.
    added.actions.push_back({Rewriter::showAlert, "hi", {}});
    qor::xml::tree element(qor::stable_string::intern("rewriting"));
    built.save(element);
    EXPECT_EQ(text(element.to_string(true)),
              "<rewriting><rule><conditions><condition type=\"equals\" param=\"1\"/></conditions><actions>"
              "<action type=\"showAlert\" param=\"hi\"/></actions></rule></rewriting>");
}

// rewriteAll goes on where rewrite would stop and collects one number for each stopping rule that
// fires. Rules that "continue" add no entry themselves but change the number for those after them.
TEST(NumberRewriter, RewriteAllListsWhatEachRuleMakes)
{
    Situation situation;
    situation.countryCode = "49";
    // The placeholder becomes "49", so this turns "30" into "+4930" and lets the next rule see it.
    const std::string prependCountry = rule("", action("prepend", "+%defaultCC%") + action("continue", ""));
    const struct
    {
        std::string rules;
        const char* input;
        // Trace of append "1" followed by prependCountry on "5": the first rule stops with "51",
        // the number goes back to "5", and the second makes "+495", which is added at the end
        // because it differs from the input. A lone "continue" changes nothing, so its list stays
        // empty.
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
        // Order counts: the comparison below is element by element, so the numbers must come in
        // the order of their rules.
        for (const qor::string& number : rewriter.rewriteAll(c.input, situation))
            all.push_back(text(number));
        EXPECT_EQ(all, c.expected) << c.rules << " over " << c.input;
    }
    // Both agree where the first rule only prepares the number.
    const Rewriter prepared =
        rulesOf("<r>" + prependCountry + rule(condition("startsWith", "+49"), action("append", "#")) + "</r>");
    EXPECT_EQ(text(prepared.rewrite("30", situation).number), "+4930#");
}

// Checks the shortcut queries, which answer one question each about a number. Their return value
// says whether a rule decided, and the answer itself comes through the reference argument.
TEST(NumberRewriter, QueriesOfTheResult)
{
    const NumberRewriting::EmptyContext nothing;
    const Rewriter empty;
    // Starts as the opposite of the expected default, which proves that shouldDialOut writes true
    // even when it returns false.
    bool value = false;
    EXPECT_FALSE(empty.shouldDialOut("1", nothing, value));
    EXPECT_TRUE(value);
    // Shows that, unlike shouldDialOut, the two string queries leave their output alone when no
    // rule decides.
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
    // The return value and the output differ here: a rule did decide, and what it decided is not
    // to dial out.
    EXPECT_FALSE(value);
    EXPECT_TRUE(rules.dialActionOverride("1", out, nothing));
    // callThrough counts as a dial action override, with its own name as the action.
    EXPECT_EQ(text(out), "callThrough");
    EXPECT_TRUE(rules.locationPolicyOverride("1", out, nothing));
    EXPECT_EQ(text(out), "gps");
    EXPECT_TRUE(rules.shouldRecordCall("1", nothing));
    EXPECT_FALSE(rules.shouldRecordCall("2", nothing)) << "the rule does not fire";
    // Takes no number: it asks whether some rule could set a policy, not whether one fires.
    EXPECT_TRUE(rules.hasLocationPolicyOverride());

    // Only the first policy action of each rule counts.
    const struct
    {
        // "none" as the first policy action means no override, and a later "gps" in the same rule
        // does not change that. An empty param does count as one.
        std::string actions;
        bool expected;
    } policies[] = {
        {action("overrideLocationPolicy", "none"), false},
        {action("overrideLocationPolicy", "none") + action("overrideLocationPolicy", "gps"), false},
        {action("append", "1") + action("overrideLocationPolicy", ""), true},
        {action("append", "1"), false},
    };
    // The condition is beside the point: no number is rewritten here, so the answer comes from the
    // actions in the rules alone.
    for (const auto& c : policies)
        EXPECT_EQ(rulesOf("<r>" + rule(condition("equals", "never"), c.actions) + "</r>").hasLocationPolicyOverride(),
                  c.expected)
            << c.actions;
}

// Conditions and actions have separate name tables, so a name from one reads as 0 in the other:
// "startsWith" is condition 1 and action 0.
TEST(NumberRewriter, TypeNamesAndCodes)
{
    const struct
    {
        const char* text;
        // Text made of digits is taken as the code even when no name belongs to it, so "99" and
        // "-3" pass through. Anything else gives 0, including " 1" with its space and
        // "4294967297", which is 2^32 + 1 and must not wrap round to 1.
        int32_t condition;
        int32_t action;
    } cases[] = {
        {"startsWith", 1, 0}, {"numeric", 10, 0},   {"replace", 0, 1},  {"showAlert", 0, 14}, {"7", 7, 7},
        {"99", 99, 99},       {"-3", -3, -3},       {"0", 0, 0},        {"abc", 0, 0},        {"", 0, 0},
        {" 1", 0, 0},         {"StartsWith", 0, 0}, {"continue", 0, 4}, {"ssid", 8, 0},       {"4294967297", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Rewriter::parseConditionType(c.text), c.condition) << c.text;
        EXPECT_EQ(Rewriter::parseActionType(c.text), c.action) << c.text;
    }
    EXPECT_EQ(text(Rewriter::conditionTypeName(7)), "networkType");
    EXPECT_EQ(text(Rewriter::actionTypeName(9)), "setHeader");
    // Just past both ends of the condition codes, 1 to 10. An empty name is what save then writes
    // for such a code.
    for (const int32_t outside : {0, -1, 11, 99})
        EXPECT_EQ(text(Rewriter::conditionTypeName(outside)), "") << outside;
    // The action codes end at 14, so 15 is the first one without a name.
    for (const int32_t outside : {0, -1, 15, 99})
        EXPECT_EQ(text(Rewriter::actionTypeName(outside)), "") << outside;
}

// Follows odd input through load, memory and save. What the rules cannot interpret is kept in
// part, and the expected text shows which parts are lost.
TEST(NumberRewriter, UnknownCodesAndWhatTheRulesDoNotReadSurviveASave)
{
    const Rewriter rewriter = rulesOf(
        "<rewriting kept=\"no\">text<rule id=\"r1\"><conditions><condition type=\"0\"/><condition type=\"abc\" "
        "param=\"p\"/><condition type=\"99\"/><other/></conditions><actions><action type=\"99\" param=\"x\"/>"
        "<action type=\"setHeader\" param=\"X-A:1\" note=\"n\">body<sub a=\"1\"/></action><action/>"
        "<other type=\"append\"/></actions><actions><action type=\"append\"/></actions></rule><rule/></rewriting>");
    // ASSERT rather than EXPECT, because the lines below index into the rules and would read past
    // the end if one were missing. The size checks on conditions and actions do the same job.
    ASSERT_EQ(rewriter.rules().size(), 2);
    const Rewriter::Rule& first = rewriter.rules()[0];
    ASSERT_EQ(first.conditions.size(), 3);
    // A written "0" and the unreadable "abc" end up as the same code, so saving cannot tell them
    // apart and writes an empty type for both.
    EXPECT_EQ(first.conditions[0].type, 0);
    EXPECT_EQ(first.conditions[1].type, 0);
    EXPECT_EQ(text(first.conditions[1].param), "p");
    // The code 99 is kept in memory but has no name, so it is lost on saving: type="" is written
    // and reads back as 0.
    EXPECT_EQ(first.conditions[2].type, 99);
    ASSERT_EQ(first.actions.size(), 3) << "only the first \"actions\" is read";
    EXPECT_EQ(first.actions[0].type, 99);
    // This is the bare action element without a type. The "other" element after it is skipped by
    // its name even though it has type "append".
    EXPECT_EQ(first.actions[2].type, 0);
    // Both containers are missing from the second rule, which loads as an empty rule and is saved
    // with both written out.
    EXPECT_EQ(rewriter.rules()[1].conditions.size() + rewriter.rules()[1].actions.size(), 0);

    qor::xml::tree saved;
    rewriter.save(saved);
    // The setHeader action keeps its note, body text and child. The attribute and text of the
    // outer element, the id of the rule and the second "actions" are gone.
    EXPECT_EQ(text(saved.to_string(true)),
              "<rewriting><rule><conditions><condition type=\"\"/><condition type=\"\" param=\"p\"/><condition "
              "type=\"\"/></conditions><actions><action type=\"\" param=\"x\"/><action type=\"setHeader\" "
              "param=\"X-A:1\" note=\"n\">body<sub a=\"1\"/></action><action type=\"\"/></actions></rule><rule>"
              "<conditions/><actions/></rule></rewriting>");
    // The written names read back as code 0, so a second round changes nothing more.
    Rewriter again;
    again.load(saved);
    qor::xml::tree resaved;
    again.save(resaved);
    EXPECT_EQ(saved, resaved);

    // An element that has a name keeps it; whatever it held goes.
    qor::xml::tree named;
    ASSERT_TRUE(named.parse("<dialPlan a=\"1\">old<rule/></dialPlan>"));
    // With no rules to write, all that can remain is the name: the attribute, the text and the
    // child are cleared.
    Rewriter().save(named);
    EXPECT_EQ(text(named.to_string(true)), "<dialPlan/>");
}

// Goes from name to code and back. Names are case-sensitive, and an unknown or empty one falls
// back to 0, which is written as "none".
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
    // Codes outside 0 to 3 also give "none", unlike the condition and action type names, which are
    // empty for unknown codes.
    EXPECT_EQ(text(Rewriter::incomingCallActionName(4)), "none");
    EXPECT_EQ(text(Rewriter::incomingCallActionName(-1)), "none");
}
} // namespace
