// Remote transport addresses marked when their channel failed, remembered for ten minutes, so that the
// transport can avoid what failed recently.
#pragma once

#include "core/qor_array.h"
#include "net/qor_net_address.h"

#include <cstdint>

namespace qor::network::sip::layer
{
// Times are milliseconds of one monotonic clock that never goes back between calls. Expired entries stay
// and are reused, so the array never shrinks; the SIP layer's thread only.
class address_marks
{
public:
    static constexpr int64_t lifetime_ms = 600000;

    struct entry
    {
        network::address address;
        int64_t time = 0;
    };

    void mark(const network::address& address, int64_t now);
    // True with a live mark, and its age through `age_ms` when given; false leaves `age_ms` alone.
    bool age(const network::address& address, int64_t now, int64_t* age_ms = nullptr) const noexcept;

    const array<entry>& entries() const noexcept { return m_entries; }

private:
    array<entry> m_entries;
};
} // namespace qor::network::sip::layer
