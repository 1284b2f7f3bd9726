/*
 * Checks the account validators and the rule-based filter through small XML descriptions, the same
 * form in which templates and customisations supply them. Each validator is created from its
 * element and then given a single value, or a whole account where the rule spans two fields. The
 * tests look at the verdict and at the failure record, with its type, reason and message. The
 * filter tests combine a default with rules per key, conditions and negation.
 */
#include "Account/Account_Filter.h"
#include "Account/Account_Validators.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
using Softphone::Mergeable::Validator::Failure;

qor::xml::tree parsed(const char* text)
{
    qor::xml::tree tree;
    EXPECT_TRUE(tree.parse(text)) << text;
    return tree;
}

qor::xml::tree value(const char* key, const char* text)
{
    return qor::xml::tree(qor::stable_string::intern(key), qor::stable_string::intern(text));
}

std::string str(qor::array_const_ref<char> text)
{
    return std::string(text.data(), size_t(text.size()));
}

struct Case
{
    const char* text;
    bool accepted;
};

void expectCases(const char* element, std::initializer_list<Case> cases)
{
    // Creation gives a null pointer for an unknown type. The ASSERT then leaves just this helper,
    // and the calling test goes on with its next group.
    const auto validator = Softphone::Account::Validator::create(parsed(element));
    ASSERT_TRUE(validator) << element;
    for (const Case& c : cases) {
        Failure failure;
        // The second argument is the whole account. It is empty here, since these rules look at
        // the value alone.
        EXPECT_EQ(validator->validate(value("k", c.text), qor::xml::tree(), failure), c.accepted)
            << element << " " << c.text;
        // The record is new for each case, so a filled validator name can come just from this
        // call. It must stay empty when the value is accepted.
        EXPECT_EQ(failure.validator.empty(), c.accepted) << c.text;
    }
}

TEST(AccountValidators, PortsAndAddresses)
{
    // The range is 1 to 65535. A plus sign is accepted, but a leading blank or trailing letters
    // are not, and an empty text passes just with allowEmpty.
    expectCases(R"(<validator type="port"/>)", {{"", false},
                                                {"0", false},
                                                {"65536", false},
                                                {"80a", false},
                                                {" 80", false},
                                                {"+80", true},
                                                {"1", true},
                                                {"65535", true}});
    expectCases(R"(<validator type="port" allowEmpty="1"/>)", {{"", true}, {"0", false}});
    // Unlike a port, a bind port may be empty or 0. Other values have to lie above 1024, so 1024
    // itself fails and 1025 passes.
    expectCases(R"(<validator type="bindport"/>)", {{"", true},
                                                    {"0", true},
                                                    {"1025", true},
                                                    {"65535", true},
                                                    {"1", false},
                                                    {"1024", false},
                                                    {"-5", false},
                                                    {"x", false}});
    // The colon is what counts: the bracketed address names no port and is refused as well.
    expectCases(R"(<validator type="portNotAllowed"/>)", {{"host:5060", false}, {"[::1]", false}, {"host", true}});
}

TEST(AccountValidators, RtpRangeReadsTheWholeAccount)
{
    const auto validator = Softphone::Account::Validator::create(parsed(R"(<validator type="rtpRange"/>)"));
    // The end must be at least 2 above the start: 10002 passes for 10000 and 10001 does not. A
    // text that is no number does not fail as such. The start "x" passes with 65535, and an empty
    // end fails against 10000, just as 0 would in either place.
    const struct
    {
        const char* start;
        const char* end;
        bool accepted;
    } cases[] = {
        {"10000", "10002", true}, {"10000", "10001", false}, {"10000", "9000", false},
        {"x", "65535", true},     {"10000", "", false},
    };
    for (const auto& c : cases) {
        qor::xml::tree account(qor::stable_string::intern("account"));
        account.children.add(value("rtpPortRangeStart", c.start));
        account.children.add(value("rtpPortRangeEnd", c.end));
        Failure failure;
        EXPECT_EQ(validator->validate(qor::xml::tree(), account, failure), c.accepted) << c.start << " " << c.end;
    }
}

TEST(AccountValidators, FailureCarriesTypeReasonAndMessage)
{
    const struct
    {
        const char* element;
        const char* reason;
        const char* message;
    } cases[] = {
        {R"(<validator type="port"/>)", "invalidPort", "Invalid port."},
        {R"(<validator type="bindport"/>)", "invalidBindPort", "Invalid bind port."},
        {R"(<validator type="rtpRange"/>)", "wrongRtpRange", "Wrong RTP range."},
        {R"(<validator type="portNotAllowed"/>)", "wrongValue", "Port not allowed."},
    };
    for (const auto& c : cases) {
        const qor::xml::tree element = parsed(c.element);
        Failure failure;
        // "1:1" fails the first two as no number and the last for its colon. The range rule
        // ignores the value and fails because the account is empty and has no two ends to compare.
        ASSERT_FALSE(
            Softphone::Account::Validator::create(element)->validate(value("k", "1:1"), qor::xml::tree(), failure));
        EXPECT_EQ(str(failure.validator), str(element.attributes.get("type").value));
        EXPECT_EQ(str(failure.reason), c.reason);
        EXPECT_EQ(str(failure.message.text), c.message);
        EXPECT_TRUE(failure.message.localizable);
        // A single validator does not know its key. Mergeable::validate, which walks a list of
        // pairs, is what reports one.
        EXPECT_TRUE(failure.key.empty());
    }
}

TEST(AccountValidators, MessageInTheCurrentLanguage)
{
    const char* saved = std::getenv("LC_MESSAGES");
    // Copied at once, because a later setenv may overwrite the storage that getenv points to.
    // Afterwards the pointer serves just to tell unset from set.
    const std::string old = saved ? saved : "";
    setenv("LC_MESSAGES", "de_DE.UTF-8", 1);
    const auto validator = Softphone::Account::Validator::create(parsed(
        R"(<validator type="port"><message>Bad port</message><message lang="de" context="c">Falscher Port</message></validator>)"));
    Failure failure;
    EXPECT_FALSE(validator->validate(value("k", "x"), qor::xml::tree(), failure));
    EXPECT_EQ(str(failure.message.text), "Falscher Port");
    // The message came from the element and is already in the user's language, so it must not be
    // translated again. The built-in messages above are marked localizable.
    EXPECT_FALSE(failure.message.localizable);
    EXPECT_EQ(str(failure.message.context), "c");
    setenv("LC_MESSAGES", "fr_FR", 1);
    // Cloned after the switch to French, so the German text shows that the clone takes over the
    // chosen message instead of choosing anew.
    const auto fallback = validator->clone();
    EXPECT_FALSE(fallback->validate(value("k", "x"), qor::xml::tree(), failure));
    EXPECT_EQ(str(failure.message.text), "Falscher Port") << "the message is chosen when the validator is made";
    // No ASSERT stands above, so this point is reached even after a failed check and the following
    // tests see the old environment.
    if (saved)
        setenv("LC_MESSAGES", old.c_str(), 1);
    else
        unsetenv("LC_MESSAGES");
}

TEST(AccountValidators, OtherTypesGoToTheGenericKinds)
{
    EXPECT_EQ(str(Softphone::Account::Validator::create(parsed(R"(<validator type="required"/>)"))->typeName()),
              "required");
    // Type names are case-sensitive, so "Port" is as unknown as "nothing" and gives a null
    // pointer.
    EXPECT_FALSE(Softphone::Account::Validator::create(parsed(R"(<validator type="Port"/>)")));
    EXPECT_FALSE(Softphone::Account::Validator::create(parsed(R"(<validator type="nothing"/>)")));
}

TEST(AccountFilter, RuleBased)
{
    // A rule decides for its key when its condition holds, and otherwise the filter's own allow
    // does, which is on when absent. With "starts:a" and allow 0, "abc" is refused while "xbc"
    // falls through to the default and passes. Negation turns the condition round, so there "xbc"
    // matches. The last row shows that "yes" does not negate: otherwise "abc" would miss the rule
    // and be allowed.
    const struct
    {
        const char* rules;
        const char* key;
        const char* text;
        bool allowed;
    } cases[] = {
        {"<filter/>", "host", "", true},
        {"<filter/>", "username", "x", true},
        {R"(<filter allow="0"><username/></filter>)", "username", "x", true},
        {R"(<filter allow="0"><username/></filter>)", "host", "x", false},
        {R"(<filter allow="0"><username allow="0"/></filter>)", "username", "x", false},
        {R"(<filter allow="0"><username allow="0"/></filter>)", "host", "x", false},
        {R"(<filter><host allow="0"/></filter>)", "host", "x", false},
        {R"(<filter><host condition="starts:a" allow="0"/></filter>)", "host", "abc", false},
        {R"(<filter><host condition="starts:a" allow="0"/></filter>)", "host", "xbc", true},
        {R"(<filter allow="0"><host condition="starts:a" negate="1"/></filter>)", "host", "xbc", true},
        {R"(<filter allow="0"><host condition="starts:a" negate="1"/></filter>)", "host", "abc", false},
        {R"(<filter allow="1"><host condition="starts:a" negate="yes" allow="0"/></filter>)", "host", "abc", false},
    };
    for (const auto& c : cases) {
        const Softphone::Account::Filter::RuleBased filter(parsed(c.rules));
        EXPECT_EQ(filter.allows(value(c.key, c.text)), c.allowed) << c.rules << " " << c.key << "=" << c.text;
        // The clone has to carry the rules, conditions and default along, so it is held to the
        // same answer.
        EXPECT_EQ(filter.clone()->allows(value(c.key, c.text)), c.allowed) << c.rules;
    }
}
} // namespace
