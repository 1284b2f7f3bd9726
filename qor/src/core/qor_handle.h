// Registration tokens: the owned handle, the shared handle2 and the base that keeps handle2 tokens.
#pragma once

#include "core/qor_array.h"
#include "core/qor_shared_ptr.h"

#include <cstdint>
#include <utility>

namespace qor
{
// An owned token: registering operations hand one out in an auto_ptr, and deleting it unregisters.
class handle
{
public:
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    virtual ~handle();

protected:
    handle() noexcept = default;
};

// A shared token over the issuer's registration record; the last strong reference disposes of it.
class handle2
{
public:
    handle2() noexcept = default;
    template <typename T>
    handle2(const shared_ptr<T>& registration) noexcept : m_object(registration.m_object), m_info(registration.m_info)
    {
        if (m_info)
            m_info->add_reference();
    }
    template <typename T>
    handle2(shared_ptr<T>&& registration) noexcept : m_object(registration.m_object), m_info(registration.m_info)
    {
        registration.forget();
    }
    handle2(const handle2& other) noexcept : m_object(other.m_object), m_info(other.m_info)
    {
        if (m_info)
            m_info->add_reference();
    }
    handle2(handle2&& other) noexcept : m_object(other.m_object), m_info(other.m_info) { other.forget(); }
    ~handle2() { reset(); }

    handle2& operator=(const handle2& other) noexcept
    {
        handle2 copy(other);
        swap(copy);
        return *this;
    }
    handle2& operator=(handle2&& other) noexcept
    {
        handle2 moved(std::move(other));
        swap(moved);
        return *this;
    }

    void reset() noexcept
    {
        hidden::basic_shared_info* info = m_info;
        forget();
        if (info)
            info->release();
    }
    void swap(handle2& other) noexcept
    {
        std::swap(m_object, other.m_object);
        std::swap(m_info, other.m_info);
    }

    explicit operator bool() const noexcept { return m_object != nullptr; }
    int32_t use_count() const noexcept { return m_info ? m_info->use_count() : 0; }

private:
    friend class enable_handle2_disposer;

    void forget() noexcept
    {
        m_object = nullptr;
        m_info = nullptr;
    }

    const void* m_object = nullptr;
    hidden::basic_shared_info* m_info = nullptr;
};

// The base of objects that keep the handle2 tokens they are given until they are destroyed.
class enable_handle2_disposer
{
public:
    enable_handle2_disposer(const enable_handle2_disposer&) = delete;
    enable_handle2_disposer& operator=(const enable_handle2_disposer&) = delete;
    // Releases the kept tokens, the last kept first.
    virtual ~enable_handle2_disposer();

    // Takes over the token's reference; the token is left empty. An empty token is ignored.
    void collect(handle2&& token);

protected:
    enable_handle2_disposer() noexcept = default;

private:
    array<hidden::basic_shared_info*> m_handles;
};
} // namespace qor
