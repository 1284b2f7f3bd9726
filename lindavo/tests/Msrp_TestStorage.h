// Memory storages for incoming and outgoing MSRP transfers, and a factory that hands them out.
#pragma once

#include "msrp/Msrp_BinaryMessage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace Msrp::Test
{
// Bytes in memory; reads can be made to stop short or fail.
class MemoryStorage final : public BinaryMessage::Storage
{
public:
    // Writes may arrive in any order. One that starts past the current end first grows the buffer,
    // and the gap reads as zero bytes: 5 bytes at offset 10 of an empty storage give a size of 15,
    // the first ten zero. One inside the existing bytes overwrites them and never shrinks the
    // storage.
    bool write(int64_t offset, const void* data, int32_t length) override
    {
        // The bound is on the start offset, not on the end of the write. A refused write leaves
        // both the bytes and the write count as they were.
        if (offset < 0 || offset > (1 << 24))
            return false;
        if (bytes.size() < size_t(offset + length))
            bytes.resize(size_t(offset + length), '\0');
        std::memcpy(bytes.data() + offset, data, size_t(length));
        ++writes;
        return true;
    }
    int32_t read(int64_t offset, void* buffer, int32_t length) override
    {
        if (failReads)
            return -1;
        // Whichever ends first limits the read, so lowering readableEnd cuts it short without
        // touching the stored bytes. With 10 bytes stored and readableEnd 6, reading 8 bytes at
        // offset 4 returns 2, and at offset 6 returns 0, which stays distinct from the -1 of
        // failReads.
        const int64_t end = std::min<int64_t>(readableEnd, int64_t(bytes.size()));
        if (offset >= end)
            return 0;
        const int32_t n = int32_t(std::min<int64_t>(length, end - offset));
        std::memcpy(buffer, bytes.data() + offset, size_t(n));
        return n;
    }
    int64_t size() override { return int64_t(bytes.size()); }
    void keep() override { kept = true; }

    std::string bytes;
    int64_t readableEnd = INT64_MAX;
    bool failReads = false;
    bool kept = false;
    int writes = 0;
};

// Hands out memory storages it keeps watching, or none.
struct Factory final : BinaryMessage::StorageFactory
{
    qor::auto_ptr<BinaryMessage::Storage> createStorage(BinaryMessage::Info&, const qor::mime::content_type& type,
                                                        const qor::mime::content_disposition* disposition,
                                                        std::optional<int64_t> expectedSize) override
    {
        ++calls;
        typeSeen = std::string(type.type.data(), size_t(type.type.size()));
        hadDisposition = disposition != nullptr;
        expected = expectedSize;
        // The call is recorded before this check, so a refused request still counts, while `last`
        // keeps pointing at the storage handed out earlier, if there was one.
        if (refuse)
            return {};
        // The returned pointer owns the storage and `last` only watches it, so read through `last`
        // only while the receiver still holds the storage.
        last = new MemoryStorage;
        return qor::auto_ptr<BinaryMessage::Storage>(last);
    }
    bool refuse = false;
    int calls = 0;
    std::string typeSeen;
    bool hadDisposition = false;
    std::optional<int64_t> expected;
    MemoryStorage* last = nullptr;
};
} // namespace Msrp::Test
