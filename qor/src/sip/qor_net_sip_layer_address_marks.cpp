/*
 * Keeps one entry per address with the time of its latest mark, which mark writes and age reads.
 */
#include "sip/qor_net_sip_layer_address_marks.h"

namespace qor::network::sip::layer
{
void address_marks::mark(const network::address& address, int64_t now)
{
    entry* target = nullptr;
    entry* reusable = nullptr;
    for (entry& candidate : m_entries) {
        if (candidate.address == address) {
            target = &candidate;
            break;
        }
        // The last expired entry is the one reused.
        if (now - candidate.time >= lifetime_ms)
            reusable = &candidate;
    }
    // The address's own entry wins even when an expired one was seen earlier, so no address gets
    // two.
    if (!target)
        target = reusable ? reusable : &m_entries.emplace_back();
    target->address = address;
    target->time = now;
}

bool address_marks::age(const network::address& address, int64_t now, int64_t* age_ms) const noexcept
{
    for (int32_t index = m_entries.size() - 1; index >= 0; --index) {
        const entry& candidate = m_entries[index];
        // The limit itself is expired: a mark aged 599999 ms counts, one aged 600000 does not.
        if (now - candidate.time >= lifetime_ms || !(candidate.address == address))
            continue;
        if (age_ms)
            *age_ms = now - candidate.time;
        return true;
    }
    return false;
}
} // namespace qor::network::sip::layer
