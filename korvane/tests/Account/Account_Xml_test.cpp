/*
 * Checks how an account element turns its type, disabled and import attributes into typed answers
 * and writes them back, and how merging marks values with their source. The tests build an element
 * with the typed constructor, or through a helper that sets one attribute, and compare the raw
 * text with what the accessors report. An absent attribute is kept distinct from an empty one,
 * because clearing the import state removes the attribute while a new SIP element carries an empty
 * type.
 */
#include "Account/Account_Xml.h"
#include "Mergeable/Mergeable_Merge.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Softphone::Account::Type;
using Softphone::Account::Xml;

// A null value leaves the attribute out, while "" stores it with empty text, so the tables can
// test the two cases separately.
Xml withAttribute(const char* name, const char* value)
{
    Xml out;
    out.name = qor::stable_string::intern("account");
    if (value)
        out.attributes[name] = qor::stable_string::intern(value);
    return out;
}

std::string attribute(const qor::xml::tree& xml, const char* name)
{
    const qor::xml::attribute& entry = xml.attributes.get(name);
    return xml.attributes.find_index(name) < xml.attributes.size()
               ? std::string(entry.value.data(), size_t(entry.value.size()))
               : "<none>";
}

TEST(AccountXml, TypeFromTheTypeAttribute)
{
    // Matching is exact: "Sip" and "sip " with its trailing blank are unknown, while absent and
    // empty both mean SIP.
    const struct
    {
        const char* text;
        Type type;
    } cases[] = {
        {nullptr, Type::sip}, {"", Type::sip},    {"sip", Type::sip}, {"Sip", Type::unknown}, {"SIP", Type::unknown},
        {"xmpp", Type::xmpp}, {"gsm", Type::gsm}, {"gv", Type::gv},   {"?", Type::unknown},   {"sip ", Type::unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withAttribute("type", c.text).getType(), c.type) << (c.text ? c.text : "<none>");
}

TEST(AccountXml, NewElementsCarryTheTypeKey)
{
    // The written key does not always read back as the type given: gv is written as "?" and comes
    // back as unknown, although the text "gv" is itself read as gv.
    const struct
    {
        Type type;
        const char* key;
        Type readBack;
    } cases[] = {
        {Type::sip, "", Type::sip},     {Type::xmpp, "xmpp", Type::xmpp},    {Type::gsm, "gsm", Type::gsm},
        {Type::gv, "?", Type::unknown}, {Type::unknown, "?", Type::unknown},
    };
    for (const auto& c : cases) {
        const Xml xml(c.type);
        EXPECT_EQ(std::string(xml.name.data(), size_t(xml.name.size())), "account");
        EXPECT_TRUE(xml.children.empty());
        EXPECT_EQ(xml.attributes.size(), 1);
        EXPECT_EQ(attribute(xml, "type"), c.key);
        EXPECT_EQ(xml.getType(), c.readBack) << c.key;
    }
}

TEST(AccountXml, OnlyOneDisablesAndOnlyOneImports)
{
    // Texts other than exactly "1" count as not set, so " 1" and "11" leave the account enabled
    // and not imported.
    for (const char* text : {"0", "", "yes", "true", " 1", "11"}) {
        EXPECT_TRUE(withAttribute("disabled", text).isEnabled()) << text;
        EXPECT_FALSE(withAttribute("import", text).isImported()) << text;
    }
    EXPECT_FALSE(withAttribute("disabled", "1").isEnabled());
    EXPECT_TRUE(withAttribute("disabled", nullptr).isEnabled());
    EXPECT_TRUE(withAttribute("import", "1").isImported());
    EXPECT_FALSE(withAttribute("import", nullptr).isImported());
}

TEST(AccountXml, SettingTheStateWritesTheAttributes)
{
    Xml xml(Type::sip);
    xml.setEnabled(true);
    EXPECT_EQ(attribute(xml, "disabled"), "0");
    xml.setEnabled(false);
    EXPECT_EQ(attribute(xml, "disabled"), "1");
    EXPECT_FALSE(xml.isEnabled());

    // Clearing works differently for the two states: setEnabled(true) stores "0", whereas
    // setImported(false) removes the attribute. The snapshot shows that this changes nothing on an
    // element without it, and that it fully undoes setImported(true).
    const Xml before = xml;
    xml.setImported(false);
    EXPECT_EQ(xml, before);
    xml.setImported(true);
    EXPECT_TRUE(xml.isImported());
    EXPECT_EQ(attribute(xml, "import"), "1");
    xml.setImported(false);
    EXPECT_EQ(attribute(xml, "import"), "<none>");
    EXPECT_EQ(xml, before);
}

TEST(AccountXml, MergeSources)
{
    using Softphone::Mergeable::Source;
    const struct
    {
        Source source;
        const char* name;
        int32_t priority;
    } cases[] = {
        {Source::byDefault(), "default", 0},   {Source::legacy(), "legacy", 1},
        {Source::addonInit(), "addonInit", 5}, {Source::provisioning(), "provisioning", 10},
        {Source::extProv(), "extProv", 20},    {Source::gui(), "gui", 40},
        {Source::system(), "system", 100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(c.source.name.data(), size_t(c.source.name.size())), c.name);
        EXPECT_EQ(c.source.priority, c.priority) << c.name;
    }
    Xml values(Type::sip);
    values.children.add(qor::stable_string::intern("username"), qor::stable_string::intern("alice"));
    Xml tagged;
    // Tagging writes the source's name and its priority, as decimal text, onto the child that
    // holds the value.
    Softphone::Mergeable::assignTagged(tagged, values, Source::provisioning());
    EXPECT_EQ(tagged.getType(), Type::sip);
    EXPECT_EQ(attribute(tagged.children[0], "source"), "provisioning");
    EXPECT_EQ(attribute(tagged.children[0], "priority"), "10");
}
} // namespace
