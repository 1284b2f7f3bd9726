// The rows of a key table as the tests state them, and the check of each row against the running settings.
#pragma once

#include "PreferenceKeys_TestContainer.h"

#include "PreferenceKeys/PreferenceKeys_Container.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"

#include <gtest/gtest.h>

#include <vector>

namespace Product::test
{
struct KeyRow
{
    const char* name;
    bool readOnly;
    const char* type;
    const char* defaultText;
    // A value provisioning may give it, unlike the default.
    const char* provisioned;
};

// Each row's key is found by name, here and in the running engine's settings, with its kind, type and default; the
// application's write takes on the read-write keys only.
inline void expectKeys(PreferenceKeys::Container& settings, const std::vector<KeyRow>& rows)
{
    using PreferenceKeys::test::text;
    for (const KeyRow& row : rows) {
        SCOPED_TRACE(row.name);
        PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(settings, row.name);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(PreferenceKeys::findKeyByName(row.name), key) << "in the running engine's settings";
        EXPECT_EQ(key->isReadOnly(), row.readOnly);
        EXPECT_EQ(text(key->getType()), row.type);
        EXPECT_EQ(text(key->getDefault()), row.defaultText);
        EXPECT_EQ(text(key->getString()), row.defaultText);
        key->setString(qor::array_const_ref<char>(row.provisioned));
        EXPECT_EQ(text(key->getString()), row.readOnly ? row.defaultText : row.provisioned)
            << "the application writes only read-write keys";
    }
}
} // namespace Product::test
