/*
 * Creates the provider, finds services by a linear scan over type keys, and starts them or tears
 * them down.
 */
#include "core/qor_service_provider.h"

namespace qor
{
service_base::~service_base() = default;

void service_base::acquire_dependencies(const service_provider&) {}

shared_ptr<service_provider> service_provider::create()
{
    shared_ptr<service_provider> provider = qor::make_shared<service_provider>(construction_key());
    // A weak link, so the provider does not keep itself alive; add() locks it to give each service
    // its strong link.
    provider->m_self = provider;
    return provider;
}

int32_t service_provider::find(const void* key) const noexcept
{
    for (int32_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].key == key)
            return i;
    }
    // The entry count means not found; add() then appends at exactly this index.
    return m_entries.size();
}

void service_provider::start()
{
    for (int32_t i = 0; i < m_entries.size(); ++i)
        m_entries[i].service->acquire_dependencies(*this);
}

void service_provider::clear() noexcept
{
    // A service's destruction may drop the last reference to this provider.
    const shared_ptr<service_provider> keep = m_self.lock();
    while (!m_entries.empty()) {
        // The entry is removed before its reference is dropped, so a destructor that looks up
        // services finds only the remaining ones.
        shared_ptr<service_base> service = std::move(m_entries.back().service);
        m_entries.pop_back();
        service.reset();
    }
}
} // namespace qor
