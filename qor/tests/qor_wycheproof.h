// Reading the Wycheproof vector files kept in the tests' data folder.
#pragma once

#include "core/qor_hex.h"
#include "files/qor_filesystem2_common.h"
#include "qor_test_repository.h"
#include "text/qor_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor::test
{
inline std::string wycheproof_folder()
{
    return std::string(qor::test::repository_root()) + "/qor/tests/data/wycheproof";
}

// Parses the file into root; a missing or unreadable file fails the test and gives false.
inline bool load_wycheproof(const char* file_name, qor::json::value& root)
{
    const std::string path = wycheproof_folder() + "/" + file_name;
    qor::string text;
    if (!qor::file::read_all(qor::array_const_ref<char>(path.c_str()), text)) {
        ADD_FAILURE() << "cannot read the vectors at " << path;
        return false;
    }
    EXPECT_TRUE(root.parse(text)) << path;
    return true;
}

// A hex field of a test case as bytes.
inline std::vector<unsigned char> wycheproof_bytes(const qor::json::value& test, const char* field)
{
    const qor::string& text = test.get_dict().get(qor::array_const_ref<char>(field)).get_string();
    qor::array<unsigned char> out;
    EXPECT_EQ(qor::append_hex_decoded(out, text), text.size()) << field;
    return std::vector<unsigned char>(out.begin(), out.end());
}

// "valid" true, "invalid" false; anything else fails the test.
inline bool wycheproof_expects_valid(const qor::json::value& test)
{
    const qor::string& result = test.get_dict().get("result").get_string();
    const bool valid = result == qor::array_const_ref<char>("valid");
    EXPECT_TRUE(valid || result == qor::array_const_ref<char>("invalid"))
        << "tcId " << test.get_dict().get("tcId").get_int64();
    return valid;
}
} // namespace qor::test
