// BLAKE2b digests of 1 to 64 bytes, optionally keyed; the computer restarts after each digest.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_fixed_string.h"

#include <cstdint>

namespace qor::hash::blake2b
{
class computer
{
public:
    // The key holds at most 64 bytes; the output length is 1..64 (longer raises from finish).
    computer(int32_t output_length, array_const_ref<unsigned char> key);
    computer(const computer&) noexcept = default;
    computer& operator=(const computer&) noexcept = default;
    ~computer();

    computer& update(array_const_ref<unsigned char> bytes) noexcept;
    // Empties the output, writes the digest into it and starts over.
    void finish(fixed_bytes<64>& output);
    void reset() noexcept;

private:
    // work: 16 words of scratch that the caller wipes.
    void compress(bool final_block, uint64_t* work) noexcept;

    uint64_t m_counter = 0;
    uint64_t m_block[16] = {};
    uint64_t m_chain[8] = {};
    uint64_t m_start_counter = 0;
    uint64_t m_parameter = 0;
    unsigned char m_key_block[128] = {};
    int32_t m_output_length = 0;
};
} // namespace qor::hash::blake2b
