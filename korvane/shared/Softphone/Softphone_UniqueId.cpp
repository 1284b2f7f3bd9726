#include "Softphone/Softphone_UniqueId.h"

#include "core/qor_base64.h"
#include "core/qor_convert_platform.h"
#include "core/qor_time_platform.h"
#include "crypto/qor_hash_sha1.h"
#include "crypto/qor_random_fortuna.h"

#include <atomic>

namespace Softphone
{
namespace
{
std::atomic<uint64_t> idCounter{0};

void appendLittleEndian(unsigned char* out, uint64_t value) noexcept
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}
} // namespace

qor::string makeUniqueId(int32_t maxLength)
{
    const uint64_t now = uint64_t(qor::time::unix_microseconds_now());
    unsigned char input[24];
    appendLittleEndian(input, now);
    appendLittleEndian(input + 8, idCounter.fetch_add(1, std::memory_order_relaxed));
    qor::random::fortuna::fill(qor::array_ref<unsigned char>(input + 16, 8));
    qor::hash::sha1::computer_optimized digest;
    digest.update(qor::array_const_ref<unsigned char>(input, int32_t(sizeof input)));
    qor::string id;
    qor::base64::append_encoded(id, digest.finish(), qor::base64::standard_alphabet);
    const int32_t shift = int32_t((now >> 8) & 0xF);
    qor::string out;
    for (int32_t i = 0; i < id.size() && i < maxLength; ++i) {
        const char c = id[i];
        out.push_back(c == '+' ? char('A' + shift) : c == '/' ? char('z' - shift) : c);
    }
    return out;
}

qor::wstring makeRandomFileName()
{
    qor::wstring name;
    return qor::convert::append_utf8_as_utf16(name, makeUniqueId(10));
}
} // namespace Softphone
