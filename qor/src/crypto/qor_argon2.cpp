#include "crypto/qor_argon2.h"

#include "core/qor_background_work.h"
#include "core/qor_byte_order.h"
#include "core/qor_exception.h"
#include "core/qor_fixed_string.h"
#include "core/qor_wipe.h"

#include <atomic>
#include <cstring>
#include <new>

namespace qor::key_derivation_function
{
namespace
{
constexpr int32_t block_bytes = 1024;

inline uint64_t rotr(uint64_t x, int n) noexcept
{
    return (x >> n) | (x << (64 - n));
}

// The mixing of the permutation: the BLAKE2b mixing with a multiplication of the low halves added.
inline void mix(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d) noexcept
{
    a = a + b + 2 * (a & 0xFFFFFFFF) * (b & 0xFFFFFFFF);
    d = rotr(d ^ a, 32);
    c = c + d + 2 * (c & 0xFFFFFFFF) * (d & 0xFFFFFFFF);
    b = rotr(b ^ c, 24);
    a = a + b + 2 * (a & 0xFFFFFFFF) * (b & 0xFFFFFFFF);
    d = rotr(d ^ a, 16);
    c = c + d + 2 * (c & 0xFFFFFFFF) * (d & 0xFFFFFFFF);
    b = rotr(b ^ c, 63);
}

void feed_le32(hash::blake2b::computer& computer, uint32_t value) noexcept
{
    unsigned char bytes[4];
    byte_order::store_le<uint32_t>(bytes, value);
    computer.update(bytes);
    hidden::wipe(bytes, sizeof bytes);
}

void feed_with_length(hash::blake2b::computer& computer, array_const_ref<unsigned char> bytes) noexcept
{
    feed_le32(computer, uint32_t(bytes.size()));
    computer.update(bytes);
}

// The working memory: zero-filled when allocated, wiped before it is freed, also when a derivation raises.
class working_memory
{
public:
    explicit working_memory(size_t words) : m_words(words), m_data(new (std::nothrow) uint64_t[words])
    {
        if (!m_data)
            throw_out_of_memory_exception(QOR_LOCATION);
        std::memset(m_data, 0, words * sizeof(uint64_t));
    }
    working_memory(const working_memory&) = delete;
    working_memory& operator=(const working_memory&) = delete;
    ~working_memory()
    {
        hidden::wipe(m_data, m_words * sizeof(uint64_t));
        delete[] m_data;
    }

    uint64_t* data() noexcept { return m_data; }

private:
    size_t m_words;
    uint64_t* m_data;
};
} // namespace

argon2::argon2(int32_t lanes, int32_t memory, int32_t passes, int32_t type, int32_t version) noexcept
    : m_lanes(lanes), m_memory(memory), m_passes(passes), m_type(type), m_version(version)
{
}

void argon2::permute(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3, uint64_t& v4, uint64_t& v5, uint64_t& v6,
                     uint64_t& v7, uint64_t& v8, uint64_t& v9, uint64_t& v10, uint64_t& v11, uint64_t& v12,
                     uint64_t& v13, uint64_t& v14, uint64_t& v15) noexcept
{
    mix(v0, v4, v8, v12);
    mix(v1, v5, v9, v13);
    mix(v2, v6, v10, v14);
    mix(v3, v7, v11, v15);
    mix(v0, v5, v10, v15);
    mix(v1, v6, v11, v12);
    mix(v2, v7, v8, v13);
    mix(v3, v4, v9, v14);
}

void argon2::compress(block& current, const block& previous, const block& reference) noexcept
{
    block r;
    for (int i = 0; i < 128; ++i) {
        r.words[i] = previous.words[i] ^ reference.words[i];
        current.words[i] ^= r.words[i];
    }
    uint64_t* v = r.words;
    for (int k = 0; k < 8; ++k) {
        uint64_t* w = v + 16 * k;
        permute(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12], w[13], w[14], w[15]);
    }
    for (int c = 0; c < 8; ++c) {
        uint64_t* w = v + 2 * c;
        permute(w[0], w[1], w[16], w[17], w[32], w[33], w[48], w[49], w[64], w[65], w[80], w[81], w[96], w[97], w[112],
                w[113]);
    }
    for (int i = 0; i < 128; ++i)
        current.words[i] ^= r.words[i];
    hidden::wipe_1024_bytes(&r);
}

void argon2::next_addresses(block& addresses) noexcept
{
    static const block zero = {};
    block once = {};
    compress(once, zero, addresses);
    std::memset(&addresses, 0, sizeof addresses);
    compress(addresses, zero, once);
    hidden::wipe_1024_bytes(&once);
}

argon2::position argon2::reference_position(uint32_t p, uint32_t q, uint32_t lane, uint32_t column, uint32_t pass,
                                            uint32_t j1, uint32_t j2) const noexcept
{
    const uint32_t segment = q / 4;
    const uint32_t slice = column / segment;
    const uint32_t index = column % segment;
    const uint32_t ref_lane = (pass == 0 && slice == 0) ? lane : j2 % p;
    const bool same_lane = ref_lane == lane;
    const uint32_t finished = pass == 0 ? slice * segment : 3 * segment;
    const uint32_t area = same_lane ? finished + index - 1 : finished - (index == 0 ? 1 : 0);
    const uint64_t x = (uint64_t(j1) * j1) >> 32;
    const uint64_t y = (uint64_t(area) * x) >> 32;
    const uint32_t start = (pass != 0 && slice < 3) ? (slice + 1) * segment : 0;
    return {ref_lane, uint32_t((uint64_t(start) + area - 1 - y) % q)};
}

argon2::position argon2::independent_reference(block& addresses, uint32_t p, uint32_t q, uint32_t lane, uint32_t column,
                                               uint32_t pass) const noexcept
{
    const uint32_t segment = q / 4;
    const uint32_t slice = column / segment;
    const uint32_t index = column % segment;
    const uint32_t first = (pass == 0 && slice == 0) ? 2 : 0;
    if (index == first || index % 128 == 0) {
        std::memset(&addresses, 0, sizeof addresses);
        uint64_t* z = addresses.words;
        z[0] = pass;
        z[1] = lane;
        z[2] = slice;
        z[3] = uint64_t(p) * q;
        z[4] = uint64_t(m_passes);
        z[5] = uint64_t(m_type);
        z[6] = index / 128 + 1;
        next_addresses(addresses);
    }
    const uint64_t word = addresses.words[index % 128];
    return reference_position(p, q, lane, column, pass, uint32_t(word), uint32_t(word >> 32));
}

void argon2::fill_segment(block* blocks, uint32_t p, uint32_t q, uint32_t pass, uint32_t slice,
                          uint32_t lane) const noexcept
{
    const uint32_t segment = q / 4;
    block* row = blocks + size_t(lane) * q;
    block addresses;
    if (m_type == type_argon2i)
        std::memset(&addresses, 0, sizeof addresses);
    for (uint32_t index = (pass == 0 && slice == 0) ? 2 : 0; index < segment; ++index) {
        const uint32_t column = slice * segment + index;
        const block& previous = row[column == 0 ? q - 1 : column - 1];
        const position ref = m_type == type_argon2i
                                 ? independent_reference(addresses, p, q, lane, column, pass)
                                 : reference_position(p, q, lane, column, pass, uint32_t(previous.words[0]),
                                                      uint32_t(previous.words[0] >> 32));
        compress(row[column], previous, blocks[size_t(ref.lane) * q + ref.column]);
    }
    if (m_type == type_argon2i)
        hidden::wipe_1024_bytes(&addresses);
}

void argon2::variable_length_hash(hash::blake2b::computer& computer, array_ref<unsigned char> output)
{
    const int32_t length = output.size();
    fixed_bytes<64> v;
    computer.finish(v);
    feed_le32(computer, uint32_t(length));
    if (length <= 64) {
        std::memcpy(output.data(), v.data(), size_t(v.size()));
        return;
    }
    std::memcpy(output.data(), v.data(), 32);
    int32_t done = 32;
    while (length - done > 64) {
        hash::blake2b::computer next(64, {});
        next.update(v).finish(v);
        std::memcpy(output.data() + done, v.data(), 32);
        done += 32;
    }
    hash::blake2b::computer last(length - done, {});
    last.update(v).finish(v);
    std::memcpy(output.data() + done, v.data(), size_t(v.size()));
}

array_ref<unsigned char> argon2::derive(array_ref<unsigned char> output, array_const_ref<unsigned char> password,
                                        array_const_ref<unsigned char> salt, array_const_ref<unsigned char> secret,
                                        array_const_ref<unsigned char> associated_data)
{
    const uint32_t p = uint32_t(m_lanes);
    const uint32_t q = uint32_t(m_memory) / (4 * p) * 4;
    const int32_t tag_length = output.size();

    fixed_bytes<64> h0;
    {
        hash::blake2b::computer initial(64, {});
        feed_le32(initial, uint32_t(m_lanes));
        feed_le32(initial, uint32_t(tag_length));
        feed_le32(initial, uint32_t(m_memory));
        feed_le32(initial, uint32_t(m_passes));
        feed_le32(initial, uint32_t(m_version));
        feed_le32(initial, uint32_t(m_type));
        feed_with_length(initial, password);
        feed_with_length(initial, salt);
        feed_with_length(initial, secret);
        feed_with_length(initial, associated_data);
        initial.finish(h0);
    }

    working_memory memory(size_t(p) * q * 128);
    block* blocks = reinterpret_cast<block*>(memory.data());
    unsigned char bytes[block_bytes];
    struct bytes_wiper
    {
        unsigned char* bytes;
        ~bytes_wiper() { hidden::wipe_1024_bytes(bytes); }
    } wipe_bytes{bytes};

    const auto load_block = [&](block& target) noexcept { byte_order::load_le_words(target.words, bytes, 128); };
    hash::blake2b::computer expand(64, {});
    feed_le32(expand, block_bytes);
    for (uint32_t lane = 0; lane < p; ++lane) {
        for (uint32_t column = 0; column < 2; ++column) {
            expand.update(h0);
            feed_le32(expand, column);
            feed_le32(expand, lane);
            variable_length_hash(expand, array_ref<unsigned char>(bytes, block_bytes));
            load_block(blocks[size_t(lane) * q + column]);
        }
    }

    // Within a slice the lanes are independent: each lane's segment goes to whichever thread takes it
    // first, the caller's among them, and the slice ends when all are done. Without a pool thread the
    // caller takes them all.
    struct slice_job
    {
        const argon2* self;
        block* blocks;
        uint32_t p, q, pass, slice;
        std::atomic<uint32_t> next_lane{0};

        void run() noexcept
        {
            for (uint32_t lane = next_lane.fetch_add(1); lane < p; lane = next_lane.fetch_add(1))
                self->fill_segment(blocks, p, q, pass, slice, lane);
        }
    } job{this, blocks, p, q, 0, 0};
    auto_ptr<posix::thread_pool_work> helpers;
    if (p > 1)
        helpers = posix::thread_pool_work::create(callback<void()>([&job] { job.run(); }));
    for (uint32_t pass = 0; pass < uint32_t(m_passes); ++pass) {
        for (uint32_t slice = 0; slice < 4; ++slice) {
            job.pass = pass;
            job.slice = slice;
            job.next_lane.store(0);
            if (helpers)
                for (uint32_t i = 1; i < p; ++i)
                    helpers->submit();
            job.run();
            if (helpers)
                helpers->wait_for_callbacks(true);
        }
    }

    block& final_block = blocks[q - 1];
    for (uint32_t lane = 1; lane < p; ++lane)
        for (int i = 0; i < 128; ++i)
            final_block.words[i] ^= blocks[size_t(lane) * q + q - 1].words[i];
    byte_order::store_le_words(bytes, final_block.words, 128);

    hash::blake2b::computer tag(tag_length < 64 ? tag_length : 64, {});
    feed_le32(tag, uint32_t(tag_length));
    tag.update(array_const_ref<unsigned char>(bytes, block_bytes));
    variable_length_hash(tag, output);
    return output;
}
} // namespace qor::key_derivation_function
