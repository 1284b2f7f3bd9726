#include "PreferenceKeys/PreferenceKeys_ProvisionedValue.h"

#include "PreferenceKeys_TestContainer.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using PreferenceKeys::test::text;

qor::xml::tree parsed(const std::string& xml)
{
    qor::xml::tree document;
    EXPECT_TRUE(document.parse(qor::array_const_ref<char>(xml.data(), int32_t(xml.size())))) << xml;
    return document;
}

// Each place a provisioning document gives a key's value in, the order between them, and what gives none.
TEST(PreferenceKeysProvisionedValue, ModificationsThenThePropsDefault)
{
    const struct
    {
        const char* document;
        bool found;
        const char* value;
    } rows[] = {
        // The modification the provider (or the product, keeping the portal) writes.
        {"<p><modifications><prefKeys><vqWebPortalType>beta</vqWebPortalType></prefKeys></modifications></p>", true,
         "beta"},
        // The key's declaration with its default.
        {"<p><prefKeys><prop name='vqWebPortalType' default='alpha'/></prefKeys></p>", true, "alpha"},
        // A modification stands over the default, wherever either sits in the document.
        {"<p><prefKeys><prop name='vqWebPortalType' default='alpha'/></prefKeys>"
         "<modifications><prefKeys><vqWebPortalType>beta</vqWebPortalType></prefKeys></modifications></p>",
         true, "beta"},
        // An empty modification is a value: the empty text, not the default.
        {"<p><prefKeys><prop name='vqWebPortalType' default='alpha'/></prefKeys>"
         "<modifications><prefKeys><vqWebPortalType/></prefKeys></modifications></p>",
         true, ""},
        // The first "prop" of the name decides; without "default" it gives none.
        {"<p><prefKeys><prop name='other' default='x'/><prop name='vqWebPortalType'/>"
         "<prop name='vqWebPortalType' default='alpha'/></prefKeys></p>",
         false, "unchanged"},
        // Other keys, other elements and an element outside "prefKeys" are not the key's value.
        {"<p><modifications><vqWebPortalType>beta</vqWebPortalType><prefKeys><other>1</other></prefKeys>"
         "</modifications><prefKeys><vqWebPortalType>gamma</vqWebPortalType><prop name='other' default='2'/>"
         "<item name='vqWebPortalType' default='delta'/></prefKeys></p>",
         false, "unchanged"},
        {"<p/>", false, "unchanged"},
    };
    for (const auto& row : rows) {
        qor::string value("unchanged");
        EXPECT_EQ(PreferenceKeys::readProvisionedValue(parsed(row.document), "vqWebPortalType", value), row.found)
            << row.document;
        EXPECT_EQ(text(value), row.value) << row.document;
    }
}
} // namespace
