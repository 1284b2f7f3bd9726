// Reading the Wycheproof vector files that lie beside the repository.
#pragma once

#include "qor_filesystem2_common.h"
#include "qor_hex.h"
#include "qor_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor::test
{
inline std::string wycheproof_folder()
{
    return std::string(QOR_TEST_REPOSITORY_ROOT) + "/../shared/vectors/wycheproof";
}

// Parses the named file into root; false when the file is missing (the caller skips). A file that
// does not parse fails the test.
inline bool load_wycheproof(const char* file_name, qor::json::value& root)
{
    const std::string path = wycheproof_folder() + "/" + file_name;
    qor::string text;
    if (!qor::file::read_all(qor::array_const_ref<char>(path.c_str()), text))
        return false;
    EXPECT_TRUE(root.parse(text)) << path;
    return true;
}

// A hexadecimal field of a test case.
inline std::vector<unsigned char> wycheproof_hex(const qor::json::value& test, const char* field)
{
    const qor::string& text = test.get_dict().get(qor::array_const_ref<char>(field)).get_string();
    qor::array<unsigned char> out;
    EXPECT_EQ(qor::append_hex_decoded(out, text), text.size()) << field;
    return std::vector<unsigned char>(out.begin(), out.end());
}

// Whether the case expects success; "acceptable" counts as valid.
inline bool wycheproof_valid(const qor::json::value& test)
{
    const qor::string& result = test.get_dict().get("result").get_string();
    EXPECT_TRUE(result == qor::array_const_ref<char>("valid") || result == qor::array_const_ref<char>("invalid") ||
                result == qor::array_const_ref<char>("acceptable"))
        << test.get_dict().get("tcId").get_int64();
    return result != qor::array_const_ref<char>("invalid");
}

// Calls check(group, test) for every case of every group.
template <typename F>
void for_each_wycheproof_case(const qor::json::value& root, F check)
{
    for (const qor::json::value& group : root.get_dict().get("testGroups").get_array())
        for (const qor::json::value& test : group.get_dict().get("tests").get_array())
            check(group, test);
}
} // namespace qor::test
