// The registry through which long-lived services are found by type.
#pragma once

#include "core/qor_array.h"
#include "core/qor_shared_ptr.h"

#include <cstdint>
#include <type_traits>
#include <utility>

namespace qor
{
class service_provider;

// The base of every registered service.
class service_base
{
public:
    service_base(const service_base&) = delete;
    service_base& operator=(const service_base&) = delete;
    virtual ~service_base();

    // Looks up the services this one uses; nothing by default.
    virtual void acquire_dependencies(const service_provider& provider);

    // The provider this service is registered in; empty while the service is being constructed.
    const shared_ptr<service_provider>& provider() const noexcept { return m_provider; }

protected:
    service_base() noexcept = default;

private:
    friend class service_provider;

    shared_ptr<service_provider> m_provider;
};

namespace hidden
{
// One static object per service type; its address is the type's key.
template <typename T>
struct service_type_key
{
    static constexpr char id = 0;
};
} // namespace hidden

// Services by type, one per type, in registration order. Used on its owner's thread only.
class service_provider
{
    struct construction_key
    {
        explicit construction_key() = default;
    };

public:
    // A provider is always held by shared_ptr: its services hold it the same way.
    static shared_ptr<service_provider> create();
    explicit service_provider(construction_key) noexcept {}
    service_provider(const service_provider&) = delete;
    service_provider& operator=(const service_provider&) = delete;

    // Builds the service in place and registers it, replacing the previous service of that type.
    template <typename T, typename... Args>
    shared_ptr<T> set(Args&&... args)
    {
        return add<T>(qor::make_shared<T>(std::forward<Args>(args)...));
    }
    // Registers a service under the type, which may be an interface the service implements, replacing the
    // previous service of that type; the service gets its link to this provider here.
    template <typename T>
    shared_ptr<T> add(shared_ptr<T> service)
    {
        static_assert(std::is_base_of_v<service_base, T>);
        const void* key = &hidden::service_type_key<T>::id;
        const int32_t index = find(key);
        if (index == m_entries.size())
            m_entries.push_back(entry{key, nullptr});
        static_cast<service_base&>(*service).m_provider = m_self.lock();
        m_entries[index].service = service;
        return service;
    }

    // The service registered for the type, or an empty pointer.
    template <typename T>
    shared_ptr<T> get() const noexcept
    {
        const int32_t index = find(&hidden::service_type_key<T>::id);
        if (index == m_entries.size())
            return shared_ptr<T>();
        return static_pointer_cast<T>(m_entries[index].service);
    }
    // The same service without a reference, for a caller that uses it only while the provider holds it.
    template <typename T>
    T* peek() const noexcept
    {
        const int32_t index = find(&hidden::service_type_key<T>::id);
        return index == m_entries.size() ? nullptr : static_cast<T*>(m_entries[index].service.get());
    }

    // The type's place in registration order, from 0; -1 when the type has no service.
    template <typename T>
    int32_t position() const noexcept
    {
        const int32_t index = find(&hidden::service_type_key<T>::id);
        return index == m_entries.size() ? -1 : index;
    }

    // Calls every service's acquire_dependencies once, in registration order.
    void start();

    // Releases every service, the last registered first. Services hold their provider, so a provider
    // with services is only freed once this has run.
    void clear() noexcept;

private:
    struct entry
    {
        const void* key;
        shared_ptr<service_base> service;
    };

    int32_t find(const void* key) const noexcept;

    weak_ptr<service_provider> m_self;
    array<entry> m_entries;
};

// The lookup over the engine's two providers: the one held second first, then the first.
// Either provider may be empty.
template <typename T>
shared_ptr<T> get_service_from_pair(const shared_ptr<service_provider>& first,
                                    const shared_ptr<service_provider>& second) noexcept
{
    if (second) {
        shared_ptr<T> service = second->get<T>();
        if (service)
            return service;
    }
    return first ? first->get<T>() : shared_ptr<T>();
}
} // namespace qor
