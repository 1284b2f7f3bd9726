// Settings trees for the tests: a tree from XML text and its compact text.
#pragma once

#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace Softphone::Mergeable::test
{
// The root element of the text; a test failure when it does not parse.
inline qor::xml::tree parsed(const char* text)
{
    qor::xml::tree tree;
    EXPECT_TRUE(tree.parse(text)) << text;
    return tree;
}

// The tree as XML without indentation.
inline std::string compact(const qor::xml::tree& tree)
{
    const qor::string text = tree.to_string(true);
    return std::string(text.data(), size_t(text.size()));
}
} // namespace Softphone::Mergeable::test
