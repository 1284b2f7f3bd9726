#include "crypto/qor_random.h"

#include "core/qor_exception.h"
#include "core/qor_wipe.h"

#include <cstring>

namespace qor::random
{
strong_bytes::~strong_bytes()
{
    hidden::wipe(m_bytes, sizeof m_bytes);
}

void strong_bytes::take(array_ref<unsigned char> out)
{
    if (out.empty())
        return;
    if (out.size() > capacity) {
        generate(out);
        return;
    }
    const uint32_t forks = fortuna::forks();
    if (m_used + out.size() > capacity || forks != m_forks) {
        generate(array_ref<unsigned char>(m_bytes, capacity));
        m_used = 0;
        m_forks = forks;
    }
    std::memcpy(out.data(), m_bytes + m_used, size_t(out.size()));
    hidden::wipe(m_bytes + m_used, size_t(out.size()));
    m_used += out.size();
}

void fill_from_alphabet(string& out, int32_t count, array_const_ref<char> alphabet)
{
    const int32_t size = alphabet.size();
    if (size < 1 || size > 256)
        throw_general_exception("qor::random::fill_from_alphabet: The alphabet must hold 1 to 256 characters",
                                QOR_LOCATION);
    // The largest multiple of the size that a byte reaches: bytes at or above it would wrap onto the first ones.
    const int32_t limit = 256 - 256 % size;
    unsigned char pool[64];
    int32_t used = int32_t(sizeof pool);
    out.reserve(out.size() + count);
    for (int32_t made = 0; made < count;) {
        if (used == int32_t(sizeof pool)) {
            generate(array_ref<unsigned char>(pool, int32_t(sizeof pool)));
            used = 0;
        }
        const int32_t byte = pool[used++];
        if (byte < limit) {
            out.push_back(alphabet[byte % size]);
            ++made;
        }
    }
}
} // namespace qor::random

namespace qor::math::hidden
{
void fill_strong_random(array_ref<unsigned char> bytes)
{
    random::generate(bytes);
}

unbounded_unsigned_integer::byte_source strong_random_source()
{
    return unbounded_unsigned_integer::byte_source([](array_ref<unsigned char> bytes) { fill_strong_random(bytes); });
}
} // namespace qor::math::hidden
