// What the CardDAV tests share: the avatar and block key of a text, and the source's count and blocks questions asked
// and awaited.
#pragma once

#include "Contacts/Contacts_CardDavSource.h"
#include "core/qor_hex.h"
#include "crypto/qor_hash_sha1.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace Softphone::Contacts::test
{
// Runs the loop until the condition holds; false when it never did.
using Await = std::function<bool(const std::function<bool()>&)>;

// The first 16 upper-case hexadecimal digits of the text's SHA-1.
inline std::string sha1Key(const std::string& value)
{
    const qor::hash::sha1::digest digest =
        qor::hash::sha1::computer_optimized()
            .update(qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(value.data()),
                                                        int32_t(value.size())))
            .finish();
    const qor::string hex = qor::to_hex_string(qor::array_const_ref<unsigned char>(digest.data(), 8), false);
    return std::string(hex.data(), size_t(hex.size()));
}

// The result and the number of contacts.
inline std::pair<int32_t, int32_t> askCount(Source::CardDav& source, const Await& await)
{
    std::pair<int32_t, int32_t> got{0, -1};
    EXPECT_TRUE(source.queryTotalContactCount({}, [&got](Source::Base*, Source::RequestResult result, int32_t n) {
        got = {result.code, n};
    }));
    EXPECT_TRUE(await([&] { return got.first != 0; }));
    return got;
}

// The result and the blocks.
inline std::pair<int32_t, ContactBlockSet> askBlocks(Source::CardDav& source, const ContactBlockIds& ids,
                                                     const Await& await)
{
    std::pair<int32_t, ContactBlockSet> got;
    got.first = 0;
    EXPECT_TRUE(source.queryContactBlocks(
        ids, [&got](Source::Base*, Source::RequestResult result, qor::auto_ptr<ContactBlockSet> answer) {
            got.first = result.code;
            if (answer)
                got.second = std::move(*answer);
        }));
    EXPECT_TRUE(await([&] { return got.first != 0; }));
    return got;
}
} // namespace Softphone::Contacts::test
