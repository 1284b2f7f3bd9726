// Loading the Wycheproof vector files and decoding their hex fields.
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

// Parses the file into root; false (the caller skips) when the vectors are not there.
inline bool load_wycheproof(const char* file_name, qor::json::value& root)
{
    const std::string path = wycheproof_folder() + "/" + file_name;
    qor::string text;
    if (!qor::file::read_all(qor::array_const_ref<char>(path.c_str()), text))
        return false;
    EXPECT_TRUE(root.parse(text)) << path;
    return true;
}

// The bytes of a hex field of an object.
inline std::vector<unsigned char> decode_hex_field(const qor::json::value& object, const char* field)
{
    const qor::string& text = object.get_dict().get(qor::array_const_ref<char>(field)).get_string();
    qor::array<unsigned char> out;
    EXPECT_EQ(qor::append_hex_decoded(out, text), text.size()) << field;
    return std::vector<unsigned char>(out.begin(), out.end());
}
} // namespace qor::test
