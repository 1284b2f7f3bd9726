/*
 * Tests how SIP feature tags are parsed into typed items, matched, and written back as header
 * parameters. Small helpers turn pairs of strings into a parameter tree and back, and print a list
 * of items in a short notation, so that a whole result can be compared as text. The tests follow
 * the data: first the syntax of one value, then names and whole parameter lists, then matching,
 * writing, and reading back what was written. Many of them also check that refused input leaves
 * the earlier content in place. The last test takes the same path through a complete REGISTER
 * message.
 */
#include "sip/qor_net_sip_layer_feature_tags.h"

#include "qor_test_locale.h"
#include "qor_test_sip.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::network::sip::feature_comparison;
using qor::network::sip::feature_kind;
using qor::network::sip::feature_set;
using qor::network::sip::feature_value;
using qor::network::sip::feature_values;
using attributes = std::vector<std::pair<std::string, std::string>>;

// Copies by length, so the result no longer depends on the viewed memory and needs no terminator.
std::string str(array_const_ref<char> text)
{
    return std::string(text.data(), size_t(text.size()));
}

// A view into the string, which must outlive it.
array_const_ref<char> chars(const std::string& text)
{
    return array_const_ref<char>(text.data(), int32_t(text.size()));
}

// Named "Params" because that is the child read_params looks for, so the tree serves both as
// direct input to read_attributes and as a child of a header value.
qor::xml::tree params_of(const attributes& input)
{
    qor::xml::tree params(qor::stable_string::intern("Params"));
    for (const auto& [name, value] : input)
        params.attributes[chars(name)] = chars(value);
    return params;
}

// Keeps the order of the element's attributes, so comparing its result checks the order as well as
// the content.
attributes attributes_of(const qor::xml::tree& element)
{
    attributes out;
    for (const auto& entry : element.attributes)
        out.emplace_back(str(entry.key), str(entry.value));
    return out;
}

// Always six decimals, as in 1.250000, so a difference further down does not show. Tests that need
// the exact number compare the field itself.
std::string number_text(double value)
{
    return std::to_string(value);
}

// "tok:X", "!tok:X", "bool:1", "str:X", "num<=N", "num>=N", "num=N", "num:N:M", items joined with "|".
std::string describe(const feature_values& values)
{
    std::string out;
    for (const feature_value& item : values) {
        // The separator goes in before the sign, so a negated second item reads "a|!b" in form,
        // and an empty list gives an empty text.
        if (!out.empty())
            out += '|';
        if (!item.positive)
            out += '!';
        switch (item.kind) {
        case feature_kind::token:
            out += "tok:" + str(item.text);
            break;
        case feature_kind::boolean:
            out += item.boolean ? "bool:1" : "bool:0";
            break;
        case feature_kind::string:
            out += "str:" + str(item.text);
            break;
        case feature_kind::numeric:
            // A range is the one comparison that uses `upper`; the others are described by
            // `number` alone.
            switch (item.comparison) {
            case feature_comparison::at_most:
                out += "num<=" + number_text(item.number);
                break;
            case feature_comparison::at_least:
                out += "num>=" + number_text(item.number);
                break;
            case feature_comparison::equal:
                out += "num=" + number_text(item.number);
                break;
            case feature_comparison::range:
                out += "num:" + number_text(item.number) + ":" + number_text(item.upper);
                break;
            }
            break;
        }
    }
    return out;
}

// Parses into a fresh set, so cases cannot influence each other. "error" cannot be mistaken for a
// result, because an item of a known kind starts with its own prefix.
std::string parsed(const std::string& value)
{
    feature_set set;
    if (!set.parse_value("t", chars(value)))
        return "error";
    // After a successful parse the tag must be there, so the pointer from find is used without a
    // check.
    return describe(*set.find("t"));
}

TEST(SipFeatureTags, ValueSyntax)
{
    // Each row pairs a raw value with describe's notation, or with "error" where the parser must
    // refuse it. One bad item refuses the whole list: "#1:3,#3:1" fails because 3 is above 1 in
    // its second range. "#=- 5" gives -5, since one space may follow the sign, while two are
    // refused.
    const struct
    {
        std::string value;
        std::string items;
    } cases[] = {
        // One space or tab after a comma and after a token, never more, never before the first item.
        {"INVITE, MESSAGE", "tok:INVITE|tok:MESSAGE"},
        {"INVITE,\tMESSAGE", "tok:INVITE|tok:MESSAGE"},
        {"INVITE ,MESSAGE", "tok:INVITE|tok:MESSAGE"},
        {"INVITE,  MESSAGE", "error"},
        {" INVITE", "error"},
        {"INVITE ", "tok:INVITE"},
        {"INVITE  ", "error"},
        {"a,,b", "error"},
        {"a,", "error"},
        {"", "error"},
        {"a b", "error"},
        {"a.b-c%d*e_f+g`h'i~j9", "tok:a.b-c%d*e_f+g`h'i~j9"},
        {"a@b", "error"},
        // Booleans in any case.
        {"TRUE", "bool:1"},
        {"true", "bool:1"},
        {"True", "bool:1"},
        {"fAlSe", "bool:0"},
        {"tRUE,video", "bool:1|tok:video"},
        {"truex", "tok:truex"},
        // Negation.
        {"!MESSAGE", "!tok:MESSAGE"},
        {"! MESSAGE", "!tok:MESSAGE"},
        {"!  MESSAGE", "error"},
        {"!!MESSAGE", "error"},
        {"!FALSE,!#=1", "!bool:0|!num=1.000000"},
        {"!<a>", "error"},
        // Numerics.
        {"#>=2", "num>=2.000000"},
        {"# >= 2", "num>=2.000000"},
        {"# >= 2 ", "num>=2.000000"},
        {"#  >=2", "error"},
        {"#>=  2", "error"},
        {"#<=1.25", "num<=1.250000"},
        {"#=5.", "num=5.000000"},
        {"#=.5", "error"},
        {"#=+5", "num=5.000000"},
        {"#=-0.5", "num=-0.500000"},
        {"#=- 5", "num=-5.000000"},
        {"#=-  5", "error"},
        {"#5", "error"},
        {"#", "error"},
        {"#=", "error"},
        {"#=1e5", "error"},
        {"#1:3", "num:1.000000:3.000000"},
        {"#1 : 3", "num:1.000000:3.000000"},
        {"#-3:-1", "num:-3.000000:-1.000000"},
        {"#2:2", "num:2.000000:2.000000"},
        {"#3:1", "error"},
        {"#1:3,#3:1", "error"},
        {"#>2", "error"},
        {"#=1,x", "num=1.000000|tok:x"},
        // Strings: the whole value, escapes removed.
        {"<a\\>b>", "str:a>b"},
        {"<>", "str:"},
        {"<urn:uuid:1>", "str:urn:uuid:1"},
        {"<a\\\"b\\\\c\\<>", "str:a\"b\\c<"},
        {"<a\tb c>", "str:a\tb c"},
        {"<\xC3\xA4>", "str:\xC3\xA4"},
        {"<a>b", "error"},
        {"<a", "error"},
        {"<a\"b>", "error"},
        {"<a<b>", "error"},
        {"<a\x01>", "error"},
        {"<a\x7F>", "error"},
        {"<a\\\r>", "error"},
        {"<a\\\xC3\xA4>", "error"},
        {"<a\\>", "error"},
        {"INVITE,<a>", "error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsed(c.value), c.items) << c.value;
}

// Parsing must finish before the set is changed, so a caller can keep using the old value after an
// error.
TEST(SipFeatureTags, AFailedValueLeavesTheTagAsItWas)
{
    feature_set set;
    ASSERT_TRUE(set.parse_value("sip.methods", "INVITE"));
    // "INVITE,#3:1" starts with a good item, which would be left behind if items were stored as
    // they are read. The tag is spelled in another case to reach the same entry.
    for (const char* bad : {"#3:1", "INVITE,#3:1", "<a", "INVITE,  MESSAGE"})
        EXPECT_FALSE(set.parse_value("SIP.Methods", bad)) << bad;
    EXPECT_EQ(describe(*set.find("sip.methods")), "tok:INVITE");
    EXPECT_EQ(set.size(), 1);
    // For a tag not yet in the set, a failure must not leave an empty entry either.
    EXPECT_FALSE(set.parse_value("sip.video", "<a"));
    EXPECT_EQ(set.find("sip.video"), nullptr);
}

TEST(SipFeatureTags, TagNamesAndParameterNames)
{
    qor::string out;
    // Base tags such as sip.audio lose their prefix. All others keep the full name behind a "+",
    // including sip.instance, although it starts with "sip." too. The letter case after the prefix
    // is kept.
    const std::pair<const char*, const char*> to_parameter[] = {
        {"sip.audio", "audio"},
        {"SIP.Video", "Video"},
        {"sip.extensions", "extensions"},
        {"sip.instance", "+sip.instance"},
        {"g.3gpp.smsip", "+g.3gpp.smsip"},
        {"sip.", "+sip."},
        {"audio", "+audio"},
    };
    for (const auto& [tag, parameter] : to_parameter) {
        qor::network::sip::feature_tag_to_parameter(out, tag);
        EXPECT_EQ(str(out), parameter) << tag;
    }

    // A null tag marks names that are no feature parameter, such as expires. "audio" and
    // "+sip.audio" lead to the same tag, so a parameter name need not survive being read and
    // written.
    const std::pair<const char*, const char*> to_tag[] = {
        {"audio", "sip.audio"},
        {"VIDEO", "sip.VIDEO"},
        {"+sip.instance", "sip.instance"},
        {"+g.3gpp.smsip", "g.3gpp.smsip"},
        {"+sip.audio", "sip.audio"},
        {"expires", nullptr},
        {"+", nullptr},
        {"", nullptr},
        {"sip.audio", nullptr},
    };
    for (const auto& [parameter, tag] : to_tag) {
        // Filled beforehand to show that a refused name leaves the output string as it was.
        out = "kept";
        EXPECT_EQ(qor::network::sip::parameter_to_feature_tag(out, parameter), tag != nullptr) << parameter;
        EXPECT_EQ(str(out), tag ? tag : "kept") << parameter;
    }

    // Tags are one whatever their case; the first spelling stays.
    feature_set set;
    ASSERT_TRUE(set.parse_value("sip.VIDEO", "TRUE"));
    // Replaces the value stored under the other spelling instead of adding a second entry.
    ASSERT_TRUE(set.parse_value("Sip.Video", "FALSE"));
    ASSERT_EQ(set.size(), 1);
    EXPECT_EQ(str(set.tags().at(0).key), "sip.VIDEO");
    EXPECT_EQ(describe(*set.find("sip.video")), "bool:0");
}

TEST(SipFeatureTags, ReadingParameters)
{
    feature_set set;
    // A tag from before the read; it must be gone afterwards, because reading replaces the content
    // of the set rather than adding to it.
    ASSERT_TRUE(set.parse_value("old", "x"));
    // An empty value and an empty quoted one both mean TRUE, and single quotes work like double
    // ones. A lone quote, quotes that do not match, an empty name after "+" and a bad list each
    // lose just their own parameter; the rest are still read.
    set.read_attributes(params_of({{"audio", ""},
                                   {"+sip.instance", "\"<urn:uuid:1>\""},
                                   {"expires", "3600"},
                                   {"methods", "'INVITE, MESSAGE'"},
                                   {"+g.3gpp.smsip", "\"\""},
                                   {"video", "\""},
                                   {"VIDEO", "FALSE"},
                                   {"+", "x"},
                                   {"+bad", "\"a,,b\""},
                                   {"automata", "'TRUE\""}}));
    attributes tags;
    for (const auto& entry : set.tags())
        tags.emplace_back(str(entry.key), describe(entry.value));
    // The order is by tag without regard to case, not by input order: compared byte by byte,
    // sip.VIDEO would come before sip.audio.
    EXPECT_EQ(tags, (attributes{{"g.3gpp.smsip", "bool:1"},
                                {"sip.audio", "bool:1"},
                                {"sip.instance", "str:urn:uuid:1"},
                                {"sip.methods", "tok:INVITE|tok:MESSAGE"},
                                {"sip.VIDEO", "bool:0"}}));

    // The "Params" child of a header value; without one the set empties.
    qor::xml::tree contact(qor::stable_string::intern("Contact"));
    contact.children.add(params_of({{"+sip.instance", "\"<urn:uuid:2>\""}}));
    // Also replaces: the five tags read above give way to the single one in this contact.
    set.read_params(contact);
    ASSERT_EQ(set.size(), 1);
    EXPECT_EQ(describe(*set.find("SIP.INSTANCE")), "str:urn:uuid:2");
    set.read_params(qor::xml::tree(qor::stable_string::intern("Contact")));
    EXPECT_TRUE(set.empty());
}

TEST(SipFeatureTags, Matching)
{
    feature_set set;
    ASSERT_TRUE(set.parse_value("sip.methods", "MESSAGE"));
    ASSERT_TRUE(set.parse_value("sip.events", "!MESSAGE"));
    ASSERT_TRUE(set.parse_value("sip.video", "TRUE"));
    ASSERT_TRUE(set.parse_value("sip.audio", "!FALSE"));
    ASSERT_TRUE(set.parse_value("sip.instance", "<urn:uuid:1>"));
    // Items are alternatives, so one match is enough: true passes "!FALSE" and false passes
    // "!TRUE", and this list admits both.
    ASSERT_TRUE(set.parse_value("sip.text", "!TRUE,!FALSE"));

    EXPECT_TRUE(set.admits_text("SIP.METHODS", "MESSAGE"));
    // Tags ignore case, but token values do not.
    EXPECT_FALSE(set.admits_text("sip.methods", "message"));
    EXPECT_FALSE(set.admits_text("sip.methods", "INFO"));
    // A negated item admits whatever differs from it, so INFO passes "!MESSAGE".
    EXPECT_TRUE(set.admits_text("sip.events", "INFO"));
    EXPECT_FALSE(set.admits_text("sip.events", "MESSAGE"));
    // The text is compared with the content of the string, without its angle brackets.
    EXPECT_TRUE(set.admits_text("sip.instance", "urn:uuid:1"));
    // "TRUE" was parsed as a boolean, not as a token, so a question about text does not match it,
    // even with the same spelling.
    EXPECT_FALSE(set.admits_text("sip.video", "TRUE"));
    EXPECT_FALSE(set.admits_text("sip.missing", "x"));

    EXPECT_TRUE(set.admits_boolean("sip.video", true));
    EXPECT_FALSE(set.admits_boolean("sip.video", false));
    EXPECT_TRUE(set.admits_boolean("sip.audio", true));
    EXPECT_FALSE(set.admits_boolean("sip.audio", false));
    EXPECT_TRUE(set.admits_boolean("sip.text", true));
    EXPECT_TRUE(set.admits_boolean("sip.text", false));
    EXPECT_FALSE(set.admits_boolean("sip.methods", true));
    // A tag that is not in the set admits nothing; absence is not taken as false or as a wildcard.
    EXPECT_FALSE(set.admits_boolean("sip.missing", true));
}

TEST(SipFeatureTags, WritingParameters)
{
    feature_set set;
    ASSERT_TRUE(set.parse_value("sip.methods", "INVITE,MESSAGE"));
    ASSERT_TRUE(set.parse_value("sip.instance", "<urn:uuid:X>"));
    ASSERT_TRUE(set.parse_value("sip.audio", "TRUE"));

    qor::xml::tree contact(qor::stable_string::intern("Contact"));
    // The contact has no "Params" child yet, so writing has to create it. The attributes come out
    // in tag order, not in the order they were parsed, and a plain TRUE becomes an empty value.
    set.write_params(contact);
    EXPECT_EQ(attributes_of(contact.children.get("Params")),
              (attributes{{"audio", ""}, {"+sip.instance", "\"<urn:uuid:X>\""}, {"methods", "\"INVITE,MESSAGE\""}}));

    // Into an existing "Params": an attribute of the same name is replaced, the others stay.
    qor::xml::tree other(qor::stable_string::intern("Contact"));
    other.children.add(params_of({{"expires", "3600"}, {"methods", "REGISTER"}}));
    set.write_params(other);
    // The replaced "methods" keeps its place after "expires", and the new attributes follow at the
    // end.
    EXPECT_EQ(attributes_of(other.children.get("Params")), (attributes{{"expires", "3600"},
                                                                       {"methods", "\"INVITE,MESSAGE\""},
                                                                       {"audio", ""},
                                                                       {"+sip.instance", "\"<urn:uuid:X>\""}}));
    // Writing must reuse the child that is there; a second "Params" would split the parameters.
    EXPECT_EQ(other.children.size(), 1);

    // Without quoting, as for logging.
    qor::xml::tree plain;
    // The false argument drops the outer double quotes. The angle brackets stay, since they mark
    // the value as a string.
    set.write_attributes(plain, false);
    EXPECT_EQ(attributes_of(plain),
              (attributes{{"audio", ""}, {"+sip.instance", "<urn:uuid:X>"}, {"methods", "INVITE,MESSAGE"}}));
}

TEST(SipFeatureTags, WhatTheWriterMakesOfEachList)
{
    // Each row gives a value to parse, the parameter name expected and the text written without
    // quotes; a null text means no attribute at all. A single "!FALSE" is written like TRUE, as an
    // empty value, but "!TRUE" stays as it is. The last number has 24 digits, and with the point
    // and six decimals it is exactly 31 characters, so it still fits.
    const struct
    {
        const char* tag;
        std::string value;
        const char* parameter;
        const char* written;
    } cases[] = {
        {"SIP.Video", "TRUE", "Video", ""},
        {"sip.video", "!FALSE", "video", ""},
        {"sip.video", "FALSE", "video", "FALSE"},
        {"sip.video", "!TRUE", "video", "!TRUE"},
        {"sip.video", "true,video", "video", "TRUE,video"},
        {"sip.priority", "#>=2", "priority", "#>=2.000000"},
        {"sip.priority", "# <= -1", "priority", "#<=-1.000000"},
        {"sip.priority", "#=1.2345678", "priority", "#=1.234568"},
        {"sip.priority", "#1:3", "priority", "#1.000000:3.000000"},
        {"sip.priority", "!#=0", "priority", "!#=0.000000"},
        {"x", "<a\\>b>", "+x", "<a\\>b>"},
        {"x", "<a\"b>", "+x", nullptr},
        // Past 31 characters a number is left out with its separator; with nothing left, so is the tag.
        {"x", "a,#=1000000000000000000000000000000,b", "+x", "a,b"},
        {"x", "#=1000000000000000000000000000000,b", "+x", "b"},
        {"x", "#=1000000000000000000000000000000", "+x", nullptr},
        {"x", "#=999999999999999983222784", "+x", "#=999999999999999983222784.000000"},
    };
    for (const auto& c : cases) {
        feature_set set;
        // A value the parser refuses leaves nothing to write, so such a row must expect null.
        // `<a"b>` is one, because its quote is not escaped.
        if (!set.parse_value(c.tag, chars(c.value))) {
            EXPECT_EQ(c.written, nullptr) << c.value;
            continue;
        }
        qor::xml::tree element;
        set.write_attributes(element, false);
        // Null is checked as a missing attribute rather than an empty one, since an empty value
        // would read back as TRUE.
        if (c.written)
            EXPECT_EQ(attributes_of(element), (attributes{{c.parameter, c.written}})) << c.value;
        else
            EXPECT_TRUE(attributes_of(element).empty()) << c.value;
    }
}

TEST(SipFeatureTags, ItemsThatCannotBeWrittenAreLeftOut)
{
    // Sets the fields directly and so gets past the parser, which would refuse several of these
    // values.
    const auto item = [](feature_kind kind, const char* text, bool positive = true) {
        feature_value value;
        value.kind = kind;
        value.text = text;
        value.positive = positive;
        return value;
    };
    feature_value unknown_comparison;
    unknown_comparison.kind = feature_kind::numeric;
    // A value outside the named comparisons, to check that the writer refuses it rather than
    // writing a number without an operator.
    unknown_comparison.comparison = feature_comparison(9);
    // Written as they are, these would not read back as the same item: "a,b" would become two
    // tokens, a negated string has no syntax, and a line break would end the header line.
    const feature_value unwritable[] = {
        item(feature_kind::token, ""),
        item(feature_kind::token, "a,b"),
        item(feature_kind::token, "a\"b"),
        item(feature_kind::string, "x", false),
        item(feature_kind::string, "a\r\nb"),
        item(feature_kind(7), "x"),
        unknown_comparison,
    };
    for (const feature_value& value : unwritable) {
        // A refused item must leave nothing half written, so the text already in the buffer has to
        // be unchanged.
        qor::string out("kept");
        EXPECT_FALSE(value.append_text(out)) << str(value.text);
        EXPECT_EQ(str(out), "kept");

        // The bad item sits between two good ones to show that its comma goes with it: the result
        // is "a,b", not "a,,b", which the parser would refuse.
        feature_values list;
        list.push_back(item(feature_kind::token, "a"));
        list.push_back(value);
        list.push_back(item(feature_kind::token, "b"));
        feature_set set;
        set.set("x", std::move(list));
        qor::xml::tree element;
        set.write_attributes(element, true);
        EXPECT_EQ(attributes_of(element), (attributes{{"+x", "\"a,b\""}})) << str(value.text);
    }
}

// Read, write, read and write again: the attributes are the same both times, and so are the sets.
void expect_fixed_point(const attributes& input)
{
    // The input itself is not compared, because the first write may change the spelling: 1.2345678
    // is written as 1.234568. From then on nothing may change.
    feature_set first;
    first.read_attributes(params_of(input));
    qor::xml::tree written;
    first.write_attributes(written, true);
    feature_set second;
    second.read_attributes(written);
    qor::xml::tree again;
    second.write_attributes(again, true);
    EXPECT_EQ(attributes_of(written), attributes_of(again));
    feature_set third;
    third.read_attributes(again);
    // Compared with the second set, not the first, which can still hold a more exact number than
    // the written text carries.
    EXPECT_TRUE(second == third);
}

TEST(SipFeatureTags, WritingThenReadingIsAFixedPointAfterOneCycle)
{
    // Covers values that change in the first cycle: "!FALSE" becomes an empty value, the huge
    // number is dropped from its list, and 123456789012345678901 is rounded to the nearest double
    // when read. The escaped string and the empty one must come through with their content intact.
    expect_fixed_point({{"audio", ""},
                        {"VIDEO", "!FALSE"},
                        {"+sip.instance", "\"<urn:uuid:00000000-0000-1000-8000-000A95A0E128>\""},
                        {"methods", "\"INVITE, MESSAGE,!INFO\""},
                        {"priority", "\"#=1.2345678,#>=-0,#1:2.5,#=1000000000000000000000000000000\""},
                        {"+u.x", "'#=123456789012345678901'"},
                        {"+u.s", "\"<a\\\"b\\<c\\>d\\\\e\xC3\xA4\tf>\""},
                        {"+u.empty", "<>"},
                        {"description", "\"<>\""},
                        {"+u.bool", "\"TRUE,!true,False\""}});
    // With no input the sets stay empty and nothing is written.
    expect_fixed_point({});
}

TEST(SipFeatureTags, StringsWithQuotesBracketsAndBackslashesReadBack)
{
    // The parser refuses bare quotes, brackets and control characters inside a string, as the
    // syntax test shows, so these texts can come back only if the writer escapes them. The text
    // ending in a backslash checks that it does not swallow the closing bracket.
    for (const char* text : {"a\"b", "<x>", "back\\slash\\", "\"<>\\", "", "tab\there", "\x01\x1F\x7F"}) {
        feature_values list;
        feature_value value;
        value.kind = feature_kind::string;
        value.text = text;
        list.push_back(value);
        feature_set set;
        set.set("sip.description", std::move(list));

        qor::xml::tree contact;
        set.write_params(contact);
        feature_set back;
        back.read_params(contact);
        // Equality covers the tag and the item, and the next line checks that the original text,
        // without escapes, is what matches.
        EXPECT_TRUE(back == set) << text;
        EXPECT_TRUE(back.admits_text("sip.description", text)) << text;
    }
}

TEST(SipFeatureTags, NumbersIgnoreADecimalCommaLocale)
{
    qor::test::scoped_locale german;
    // The test needs this locale on the machine and fails without it, since the checks below would
    // prove nothing under a locale with a decimal point.
    ASSERT_TRUE(german.activate("de_DE.UTF-8"));
    char printed[32];
    // Confirms that the locale really governs number formatting before relying on it.
    std::snprintf(printed, sizeof printed, "%f", 2.5);
    ASSERT_STREQ(printed, "2,500000");

    feature_set set;
    ASSERT_TRUE(set.parse_value("sip.priority", "#>=2.5,#0.25:1"));
    // Exact comparison is fine here, because 2.5 and 0.25 have exact binary forms.
    EXPECT_EQ((*set.find("sip.priority"))[0].number, 2.5);
    EXPECT_EQ((*set.find("sip.priority"))[1].number, 0.25);
    qor::xml::tree element;
    set.write_attributes(element, true);
    // A decimal comma would do more than look wrong: the comma separates items, so "#>=2,5" would
    // read as two of them.
    EXPECT_EQ(attributes_of(element), (attributes{{"priority", "\"#>=2.500000,#0.250000:1.000000\""}}));
}
} // namespace

// Through the SIP reader and writer: the Contact of a REGISTER read into a set, and a set written into it.
TEST(SipFeatureTags, ContactOfAMessage)
{
    const std::string wire = "REGISTER sip:example.test SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1\r\n"
                             "From: <sip:alice@example.test>;tag=1\r\n"
                             "To: <sip:alice@example.test>\r\n"
                             "Call-ID: a1\r\n"
                             "CSeq: 1 REGISTER\r\n"
                             "Contact: <sip:alice@192.0.2.1>;audio;+sip.instance=\"<urn:uuid:1>\";"
                             "methods=\"INVITE, MESSAGE\";Video;expires=60\r\n"
                             "Content-Length: 0\r\n\r\n";
    qor::auto_ptr<qor::xml::tree> message = qor_test::sip::parse_datagram(wire);
    ASSERT_TRUE(message);
    // Points into the message tree, so the message must stay alive while it is used, and changes
    // made through it show up when the message is written.
    qor::xml::tree* contact = message->children.find_path("Headers", "Contact-List", "Contact");
    ASSERT_NE(contact, nullptr);
    feature_set set;
    set.read_params(*contact);
    EXPECT_TRUE(set.admits_boolean("sip.audio", true));
    EXPECT_TRUE(set.admits_boolean("sip.video", true));
    EXPECT_TRUE(set.admits_text("sip.methods", "MESSAGE"));
    EXPECT_TRUE(set.admits_text("sip.instance", "urn:uuid:1"));
    // Four tags from five parameters, because expires is not a feature tag.
    EXPECT_EQ(set.size(), 4);

    // Without this, writing would keep the parameters it does not replace, and expires and Video
    // would still appear in the header line.
    contact->children.erase_by_name("Params");
    feature_set ours;
    ASSERT_TRUE(ours.parse_value("sip.audio", "TRUE"));
    ASSERT_TRUE(ours.parse_value("sip.instance", "<urn:uuid:X>"));
    ASSERT_TRUE(ours.parse_value("sip.methods", "INVITE,MESSAGE"));
    ours.write_params(*contact);
    const std::string text = qor_test::sip::written(*message);
    // The line breaks on both sides pin the complete header line, so an extra parameter or a
    // different order would fail the search.
    EXPECT_NE(text.find("\r\nContact: <sip:alice@192.0.2.1>;audio;+sip.instance=\"<urn:uuid:X>\";"
                        "methods=\"INVITE,MESSAGE\"\r\n"),
              std::string::npos)
        << text;
}
