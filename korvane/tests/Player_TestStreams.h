// What the player tests share: byte streams over texts handed to the sources, files built chunk by chunk, and a
// sample view of a byte filter.
#pragma once

#include "Player/Player_DataFilter.h"
#include "Player/Player_SampleFilter.h"
#include "core/qor_shared_ptr.h"

#include "qor_test_streams.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Player::test
{
// A stream over bytes that it keeps.
class OwnedSource final : public qor::deserializer, public qor::seekable
{
public:
    explicit OwnedSource(std::string bytes, bool seekable = true) : mBytes(std::move(bytes)), mSeekable(seekable) {}

    // The seek methods exist either way. Returning null here is what makes the stream unseekable
    // to its users.
    qor::seekable* seekable() override { return mSeekable ? this : nullptr; }
    int32_t read(qor::array_ref<unsigned char> buffer) override
    {
        // A seek may leave mAt past the end. Clamping it keeps the subtraction below from
        // wrapping, and such a read returns 0 and moves mAt back to the end.
        const size_t at = std::min(mAt, mBytes.size());
        const size_t n = std::min(size_t(buffer.size()), mBytes.size() - at);
        std::copy_n(mBytes.data() + at, n, reinterpret_cast<char*>(buffer.data()));
        mAt = at + n;
        return int32_t(n);
    }
    // The comparison comes first because the difference is unsigned and would wrap for a position
    // past the end.
    int64_t remaining() override { return mAt < mBytes.size() ? int64_t(mBytes.size() - mAt) : 0; }
    // Negative positions become 0, but positions past the end are kept, as with a file. The new
    // position is returned, so seek_relative(0) serves to ask for it.
    int64_t seek(int64_t position) override { return int64_t(mAt = size_t(std::max<int64_t>(position, 0))); }
    int64_t seek_relative(int64_t offset) override { return seek(int64_t(mAt) + offset); }
    int64_t seek_from_end(int64_t offset) override { return seek(int64_t(mBytes.size()) + offset); }

private:
    std::string mBytes;
    bool mSeekable;
    size_t mAt = 0;
};

inline qor::shared_ptr<qor::deserializer> stream(std::string bytes, bool seekable = true)
{
    // The shared pointer takes over the new object, which owns its bytes, so a temporary string
    // may be passed in.
    return qor::shared_ptr<qor::deserializer>(new OwnedSource(std::move(bytes), seekable));
}

// Lowest byte first: le(5000, 4) gives 88 13 00 00 in hex. Bits above `width` bytes are dropped,
// and `width` must not exceed 8.
inline std::string le(uint64_t value, int width)
{
    std::string out;
    for (int i = 0; i < width; ++i)
        out.push_back(char(value >> (8 * i)));
    return out;
}

// The same with the highest byte first: be(5000, 4) gives 00 00 13 88.
inline std::string be(uint64_t value, int width)
{
    std::string out;
    for (int i = width - 1; i >= 0; --i)
        out.push_back(char(value >> (8 * i)));
    return out;
}

// A RIFF chunk: identifier, size and bytes, with the pad byte after an odd size.
inline std::string riffChunk(const std::string& id, const std::string& bytes)
{
    return id + le(bytes.size(), 4) + bytes + (bytes.size() % 2 ? std::string(1, '\0') : "");
}

inline std::string wavFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits)
{
    // Bytes in one frame of all channels: 1 * 16 / 8 = 2, which at 16000 Hz gives a byte rate of
    // 32000.
    const uint32_t align = uint32_t(channels) * bits / 8;
    return riffChunk("fmt ",
                     le(tag, 2) + le(channels, 2) + le(rate, 4) + le(rate * align, 4) + le(align, 2) + le(bits, 2));
}

inline std::string riffFile(const std::string& chunks)
{
    // The size counts the "WAVE" word and the chunks, but not the 8 bytes before them.
    return "RIFF" + le(4 + chunks.size(), 4) + "WAVE" + chunks;
}

// A CAF chunk with a size that may lie.
inline std::string cafChunk(const std::string& type, const std::string& bytes, int64_t size)
{
    return type + be(uint64_t(size), 8) + bytes;
}

// The rate is fixed at 8000 and stored as the bits of a double, copied with memcpy so that be()
// can put them in big-endian order. The fields add up to 8 + 6 * 4 = 32 bytes.
inline std::string cafDescription(const char* format, uint32_t bytesPerPacket, uint32_t framesPerPacket,
                                  uint32_t channels, uint32_t bits)
{
    const double rate = 8000;
    uint64_t rateBits = 0;
    std::memcpy(&rateBits, &rate, 8);
    const std::string desc = be(rateBits, 8) + std::string(format, 4) + be(0, 4) + be(bytesPerPacket, 4) +
                             be(framesPerPacket, 4) + be(channels, 4) + be(bits, 4);
    return cafChunk("desc", desc, 32);
}

// Everything a byte filter delivers in reads of `step` bytes, up to `limit` bytes.
inline std::string drain(DataFilter& filter, int32_t step = 4096, size_t limit = size_t(1) << 26)
{
    std::string out;
    std::vector<unsigned char> buffer(static_cast<size_t>(step));
    // The limit is checked before a read, not within it, so the result may exceed it by up to step
    // - 1 bytes. An end and an error both stop the loop and look the same to the caller.
    for (int32_t n; out.size() < limit && (n = filter.read(buffer.data(), step)) > 0;)
        out.append(reinterpret_cast<const char*>(buffer.data()), size_t(n));
    return out;
}

// A byte filter of 16-bit little-endian samples read as samples; positions in samples.
class SamplesOf final : public SampleFilter
{
public:
    // Only a reference is kept, so the byte filter must outlive this object.
    explicit SamplesOf(DataFilter& bytes) : mBytes(bytes) {}

    int32_t read(int16_t* buffer, int32_t count) override
    {
        mScratch.resize(size_t(count) * 2);
        // Bytes are twice the samples. A negative result is handed on as it is, and an odd last
        // byte is dropped: 5 bytes give 2 samples.
        const int32_t got = mBytes.read(mScratch.data(), count * 2);
        if (got < 0)
            return got;
        for (int32_t i = 0; i < got / 2; ++i)
            buffer[i] = int16_t(uint16_t(mScratch[size_t(2 * i)]) | uint16_t(mScratch[size_t(2 * i + 1)]) << 8);
        return got / 2;
    }
    int32_t seek(int32_t position) override { return mBytes.seek(position * 2) / 2; }
    int32_t position() override { return mBytes.position() / 2; }
    int32_t length() override { return mBytes.length() / 2; }
    Duration duration() override { return mBytes.duration(); }

private:
    DataFilter& mBytes;
    std::vector<unsigned char> mScratch;
};
} // namespace Player::test
