#include "Mergeable/Mergeable_Validator.h"
#include "Mergeable_TestTrees.h"
#include "PreferenceKeys_TestContainer.h"
#include "qor_test_locale.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace
{
using PreferenceKeys::test::text;
using Softphone::Mergeable::test::parsed;
using namespace Softphone::Mergeable;

struct Row
{
    const char* value;
    const char* reason; // empty: accepted
};

// Each value through the validator made of the description and through its clone, within a tree whose "password"
// is "secret".
void expectRows(const char* description, std::initializer_list<Row> rows)
{
    const qor::shared_ptr<Validator::Base> validator = Validator::create(parsed(description));
    ASSERT_TRUE(validator) << description;
    const qor::auto_ptr<Validator::Base> clone = validator->clone();
    const qor::xml::tree whole = parsed("<account><password>secret</password></account>");
    for (const Row& row : rows) {
        const qor::xml::tree node(qor::stable_string::intern("k"), qor::stable_string::intern(row.value));
        for (const Validator::Base* checked : {validator.get(), clone.get()}) {
            Validator::Failure failure;
            const bool accepted = checked->validate(node, whole, failure);
            EXPECT_EQ(accepted, *row.reason == 0) << description << " '" << row.value << "'";
            EXPECT_EQ(text(failure.reason), row.reason) << description << " '" << row.value << "'";
            EXPECT_EQ(text(failure.validator), accepted ? "" : text(validator->typeName())) << description;
            EXPECT_EQ(text(failure.key), "") << "the key is validate's to fill";
        }
    }
}

TEST(MergeableValidator, CreateKnowsTheKindsByTheirExactNames)
{
    const struct
    {
        const char* description;
        const char* typeName; // nullptr: none made
    } cases[] = {
        {R"(<v type="required"/>)", "required"},
        {R"(<v type="numeric"/>)", "numeric"},
        {R"(<v type="host"/>)", "host"},
        {R"(<v type="email"/>)", "email"},
        {R"(<v type="endsWith"/>)", "endsWith"},
        {R"(<v type="oneOf"/>)", "oneOf"},
        {R"(<v type="sameAs"/>)", "sameAs"},
        {R"(<v type="length"/>)", "length"},
        {R"(<v type="hostOneOf"/>)", "hostOneOf"},
        {R"(<v type="hostEndsWith"/>)", "hostEndsWith"},
        {R"(<v type="Required"/>)", nullptr},
        {R"(<v type="port"/>)", nullptr},
        {"<v/>", nullptr},
        {R"(<v type=""/>)", nullptr},
    };
    for (const auto& c : cases) {
        const qor::shared_ptr<Validator::Base> validator = Validator::create(parsed(c.description));
        ASSERT_EQ(bool(validator), c.typeName != nullptr) << c.description;
        if (validator) {
            EXPECT_EQ(text(validator->typeName()), c.typeName);
        }
    }
}

TEST(MergeableValidator, Required)
{
    expectRows(R"(<v type="required"/>)", {{"", "valueMissing"}, {"   ", ""}, {"a", ""}});
    expectRows(R"(<v type="required" allowWhitespace="0"/>)",
               {{"", "valueMissing"}, {"   ", "valueMissing"}, {"\t\n", "valueMissing"}, {" a ", ""}});
    expectRows(R"(<v type="required" allowWhitespace="no"/>)", {{"   ", ""}});
}

TEST(MergeableValidator, Numeric)
{
    expectRows(R"(<v type="numeric" min="1" max="10"/>)", {{"", ""},
                                                           {"0", "tooLow"},
                                                           {"1", ""},
                                                           {"10", ""},
                                                           {"11", "tooHigh"},
                                                           {"+5", ""},
                                                           {"5a", "notANumber"},
                                                           {"-3", "notANumber"},
                                                           {" 5", "notANumber"},
                                                           {"2147483648", "notANumber"}});
    expectRows(R"(<v type="numeric" min="x" max="10"/>)", {{"0", ""}, {"11", "tooHigh"}});
    expectRows(R"(<v type="numeric" min="" max="10 "/>)", {{"0", ""}, {"2147483647", ""}});
}

TEST(MergeableValidator, Host)
{
    expectRows(R"(<v type="host"/>)", {{"", ""},
                                       {"example.com:5060", ""},
                                       {"192.0.2.1", ""},
                                       {"[2001:db8::1]:5061", ""},
                                       {"[::]:5060", "wrongHost"}});
}

TEST(MergeableValidator, Email)
{
    expectRows(R"(<v type="email"/>)", {{"a@b.cd", ""},
                                        {"a@b.com", ""},
                                        {"a@bc", "wrongEmail"},
                                        {"@bc.de", "wrongEmail"},
                                        {"a.b@cd", "wrongEmail"},
                                        {"a@.bcd", "wrongEmail"},
                                        {"a@.b.cd", ""},
                                        {"a@bcde", "wrongEmail"},
                                        {"a@bcd.e", "wrongEmail"},
                                        {"a@bcd.", "wrongEmail"},
                                        {"", "wrongEmail"},
                                        {"a.b@cde", ""},
                                        {"a@b@c.de", ""}});
}

TEST(MergeableValidator, EndsWith)
{
    expectRows(R"(<v type="endsWith" text=".org"/>)", {{"x.org", ""}, {"X.ORG", "wrongValue"}, {"", "wrongValue"}});
    expectRows(R"(<v type="endsWith" text=".org" ignoreCase="1" allowEmpty="1"/>)",
               {{"X.ORG", ""}, {"", ""}, {"org", "wrongValue"}});
    expectRows(R"(<v type="endsWith" text=".org" ignoreCase="true" allowEmpty="yes"/>)",
               {{"X.ORG", "wrongValue"}, {"", "wrongValue"}});
}

TEST(MergeableValidator, OneOf)
{
    expectRows(R"(<v type="oneOf" list=" udp , tcp ,tls "/>)",
               {{"tcp", ""}, {"tls", ""}, {"TCP", "wrongValue"}, {" tcp", "wrongValue"}, {"", "wrongValue"}});
    expectRows(R"(<v type="oneOf" list=" udp , tcp ,tls " ignoreCase="1"/>)", {{"TCP", ""}, {"Udp", ""}});
    expectRows(R"(<v type="oneOf" list="http://*,*.org,*mid*"/>)",
               {{"http://x", ""}, {"a.org", ""}, {"amidst", ""}, {"mid", ""}, {"ftp://x", "wrongValue"}});
    // A lone star and a pair of stars match every value; the empty item matches nothing.
    expectRows(R"(<v type="oneOf" list="*"/>)", {{"anything", ""}, {"", ""}});
    expectRows(R"(<v type="oneOf" list="**"/>)", {{"anything", ""}, {"", ""}});
    expectRows(R"(<v type="oneOf" list=""/>)", {{"", "wrongValue"}, {"x", "wrongValue"}});
    expectRows(R"(<v type="oneOf" list="a,,b" allowEmpty="1"/>)", {{"", ""}, {"b", ""}, {"c", "wrongValue"}});
}

TEST(MergeableValidator, SameAsOther)
{
    expectRows(R"(<v type="sameAs" prop="password"/>)", {{"secret", ""}, {"Secret", "wrongValue"}, {"", "wrongValue"}});
    expectRows(R"(<v type="sameAs" prop="missing"/>)", {{"", ""}, {"a", "wrongValue"}});
}

TEST(MergeableValidator, Length)
{
    expectRows(R"(<v type="length" max="3"/>)", {{"abc", ""}, {"\xc3\xa9\xc3\xa9", "tooHigh"}, {"", ""}});
    expectRows(R"(<v type="length" min="2" max="3"/>)",
               {{"", "tooLow"}, {"a", "tooLow"}, {"ab", ""}, {"abcd", "tooHigh"}});
    expectRows(R"(<v type="length" min="4" max="2"/>)", {{"abc", "tooLow"}});
}

TEST(MergeableValidator, HostOneOf)
{
    expectRows(R"(<v type="hostOneOf" list="*.example.org, sip.example.net"/>)", {{"a.example.org:5060", ""},
                                                                                  {"a.EXAMPLE.org:5060", ""},
                                                                                  {"SIP.example.net", ""},
                                                                                  {"example.org", "wrongValue"},
                                                                                  {"192.0.2.1", "wrongValue"},
                                                                                  {"[2001:db8::1]", "wrongValue"},
                                                                                  {"", "wrongValue"}});
    expectRows(R"(<v type="hostOneOf" list="*" allowEmpty="1"/>)", {{"", ""}, {"anything.example", ""}});
}

TEST(MergeableValidator, HostEndsWith)
{
    expectRows(R"(<v type="hostEndsWith" text="example.org:5061"/>)", {{"sip.example.org", ""},
                                                                       {"sip.EXAMPLE.org:5061", ""},
                                                                       {":5061", "wrongValue"},
                                                                       {"sip.example.com", "wrongValue"},
                                                                       {"", "wrongValue"}});
    expectRows(R"(<v type="hostEndsWith" text="example.org" allowEmpty="1"/>)", {{"", ""}, {"example.org", ""}});
}

TEST(MergeableValidator, MessagesComeInTheUsersLanguage)
{
    const char* description = R"(<v type="hostEndsWith" text="example.org"><message lang="de">Falscher Host</message>)"
                              R"(<message lang="pt" localizable="1" context="hosts">Host errado</message>)"
                              R"(<message>Wrong provider</message></v>)";
    const struct
    {
        const char* locale;
        const char* description;
        const char* text;
        bool localizable;
        const char* context;
    } cases[] = {
        {"de_DE.UTF-8", description, "Falscher Host", false, ""},
        {"pt_BR.UTF-8", description, "Host errado", true, "hosts"},
        {"fr_FR.UTF-8", description, "Wrong provider", true, ""},
        {"de_DE.UTF-8", R"(<v type="hostEndsWith" text="example.org"/>)", "Wrong ending of host.", true, ""},
    };
    for (const auto& c : cases) {
        qor::test::scoped_environment environment;
        environment.set("LC_MESSAGES", c.locale);
        const qor::shared_ptr<Validator::Base> validator = Validator::create(parsed(c.description));
        ASSERT_TRUE(validator);
        Validator::Failure failure;
        ASSERT_FALSE(validator->validate(parsed("<host>sip.example.com</host>"), parsed("<a/>"), failure));
        EXPECT_EQ(text(failure.validator), "hostEndsWith");
        EXPECT_EQ(text(failure.reason), "wrongValue");
        EXPECT_EQ(text(failure.message.text.view()), c.text) << c.locale;
        EXPECT_EQ(failure.message.localizable, c.localizable) << c.locale;
        EXPECT_EQ(text(failure.message.context.view()), c.context) << c.locale;
    }
}

TEST(MergeableValidator, ValidateStopsAtTheFirstRefusal)
{
    ValidatorList list;
    list.push_back({"a", Validator::create(parsed(R"(<v type="required"/>)"))});
    list.push_back({"b", Validator::create(parsed(R"(<v type="required"><message>Need b</message></v>)"))});
    list.push_back({"c", Validator::create(parsed(R"(<v type="required"/>)"))});
    Validator::Failure failure;
    failure.key = "untouched";
    EXPECT_TRUE(validate(parsed("<x/>"), {}, failure));
    EXPECT_TRUE(validate(parsed("<x><a>1</a><b>2</b><c>3</c></x>"), list, failure));
    EXPECT_EQ(text(failure.key), "untouched");
    EXPECT_EQ(text(failure.reason), "");
    EXPECT_FALSE(validate(parsed("<x><a>1</a><b/><b>2</b></x>"), list, failure)) << "the first b counts";
    EXPECT_EQ(text(failure.key), "b");
    EXPECT_EQ(text(failure.validator), "required");
    EXPECT_EQ(text(failure.message.text.view()), "Need b");
}
} // namespace
