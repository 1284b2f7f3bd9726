// Fuzzes the STUN codec on a received datagram: the quick test, the parse with both integrity checks, the
// readers over every attribute and the log text; a parsed message is written again, with and without
// integrity and fingerprint, and reads back the same, and an edited attribute keeps the section well formed.
#include "qor_fuzz_support.h"

#include "protocols/qor_net_stun.h"

#include <cstdint>
#include <cstring>

namespace
{
namespace stun = qor::network::stun;
using bytes = qor::array<unsigned char>;

bool same(qor::array_const_ref<unsigned char> a, qor::array_const_ref<unsigned char> b)
{
    return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), size_t(a.size())) == 0);
}

// Every attribute through every reader; the walk must end exactly at the end of the section.
void read_all(const bytes& attributes)
{
    qor::byte_reader r(attributes);
    while (!r.empty()) {
        stun::attribute_entry e;
        QOR_FUZZ_CHECK(stun::read_attribute(r, e) && e.padded);
        const int32_t offset = e.place.value_offset();
        const int32_t length = e.place.length;
        uint32_t u32 = 0;
        uint64_t u64 = 0;
        qor::network::address a;
        stun::error_info error;
        bytes value;
        qor::string text;
        QOR_FUZZ_CHECK(stun::read_uint32(attributes, offset, length, u32) == (length == 4));
        QOR_FUZZ_CHECK(stun::read_uint64(attributes, offset, length, u64) == (length == 8));
        if (stun::address_attribute::read(attributes, offset, length, a)) {
            // Its own inverse, but for an IPv6 value equal to the key: all zero, it then counts as IPv4.
            qor::network::address twice = a;
            stun::address_attribute::unxor(twice, stun::transaction_id());
            if (a.ipv6.is_zero() || !twice.ipv6.is_zero()) {
                stun::address_attribute::unxor(twice, stun::transaction_id());
                QOR_FUZZ_CHECK(twice == a);
            }
        }
        QOR_FUZZ_CHECK(stun::read_error_info(attributes, offset, length, error) == (length >= 4));
        QOR_FUZZ_CHECK(stun::read_bytes(attributes, offset, length, value) && value.size() == length);
        QOR_FUZZ_CHECK(stun::read_text(attributes, offset, length, text) && text.size() == length);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const qor::array_const_ref<unsigned char> datagram(data, int32_t(size));
    const bool looks_like = stun::looks_like_message(datagram);
    stun::message m;
    bytes covered;
    if (!m.parse(covered, datagram)) {
        QOR_FUZZ_CHECK(m.attributes.empty() && covered.empty());
        return 0;
    }
    const uint32_t method = uint32_t(m.method);
    QOR_FUZZ_CHECK(looks_like == ((method >= 1 && method <= 4) || (method >= 6 && method <= 12)));
    QOR_FUZZ_CHECK(covered.size() >= 20 && covered.size() <= int32_t(size));
    read_all(m.attributes);

    const int checked = m.check_integrity(covered, "example.test", "alice", "secret");
    QOR_FUZZ_CHECK(checked >= 0 && checked <= 3);
    const int short_term = m.check_short_term_integrity(covered, "secret");
    QOR_FUZZ_CHECK((short_term == 2) == (checked == 2));
    QOR_FUZZ_CHECK(!m.to_string().empty());

    // Written again without checks, the message reads back the same.
    bytes wire;
    m.write_without_integrity(wire, false);
    stun::message back;
    bytes back_covered;
    QOR_FUZZ_CHECK(back.parse(back_covered, wire));
    QOR_FUZZ_CHECK(back.kind == m.kind && back.method == m.method && back.id == m.id);
    QOR_FUZZ_CHECK(same(back.attributes, m.attributes));

    // Without any integrity of its own, a message written with ours checks out under the same key.
    if (m.find_attribute(stun::attribute_type::message_integrity).offset == m.attributes.size() &&
        m.attributes.size() <= stun::max_length - 32) {
        wire.clear();
        m.write_long_term(wire, "example.test", "alice", "secret", true);
        QOR_FUZZ_CHECK(back.parse(back_covered, wire));
        QOR_FUZZ_CHECK(back.check_integrity(back_covered, "example.test", "alice", "secret") == 1);
        QOR_FUZZ_CHECK(stun::looks_like_message(wire) == looks_like);
    }

    // Replacing a text value keeps the section walkable.
    const stun::attribute_ref user = stun::find_or_add_attribute(m.attributes, stun::attribute_type::username);
    const int32_t before = m.attributes.size();
    stun::set_text(m.attributes, user.value_offset(), user.length, qor_fuzz::as_text(data, size > 7 ? 7 : size));
    stun::finish_attribute(m.attributes, user, before);
    read_all(m.attributes);
    const stun::attribute_ref found = m.find_attribute(stun::attribute_type::username);
    QOR_FUZZ_CHECK(found.offset == user.offset && found.length == (size > 7 ? 7 : int32_t(size)));
    return 0;
}
