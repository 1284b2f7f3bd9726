// A value that may be absent, stored inline at byte alignment; reading an empty one raises.
#pragma once

#include "core/qor_exception.h"

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace qor
{
// Layout: a byte area of sizeof(T) + alignof(T) - 1 bytes, then a null flag (1 = empty). The value
// sits at the first suitably aligned address of the area, so the optional itself needs only byte
// alignment. The value's place depends on the object's address, so optionals are never copied bytewise.
template <typename T>
class optional
{
public:
    optional() noexcept = default;
    optional(const T& value) { construct(value); }
    optional(T&& value) { construct(std::move(value)); }
    template <typename... Args>
    explicit optional(std::in_place_t, Args&&... args)
    {
        construct(std::forward<Args>(args)...);
    }
    optional(const optional& other)
    {
        if (other.has_value())
            construct(*other.slot());
    }
    optional(optional&& other) noexcept(std::is_nothrow_move_constructible_v<T>)
    {
        if (other.has_value())
            construct(std::move(*other.slot()));
    }
    ~optional() { reset(); }

    optional& operator=(const optional& other)
    {
        if (this == &other)
            return *this;
        if (!other.has_value())
            reset();
        else if (!has_value())
            construct(*other.slot());
        else
            *slot() = *other.slot();
        return *this;
    }
    optional&
    operator=(optional&& other) noexcept(std::is_nothrow_move_constructible_v<T>&& std::is_nothrow_move_assignable_v<T>)
    {
        if (this == &other)
            return *this;
        if (!other.has_value())
            reset();
        else if (!has_value())
            construct(std::move(*other.slot()));
        else
            *slot() = std::move(*other.slot());
        return *this;
    }
    optional& operator=(const T& value)
    {
        if (has_value())
            *slot() = value;
        else
            construct(value);
        return *this;
    }
    optional& operator=(T&& value)
    {
        if (has_value())
            *slot() = std::move(value);
        else
            construct(std::move(value));
        return *this;
    }

    // Destroys any held value, then builds a new one; the optional stays empty if that raises.
    template <typename... Args>
    T& emplace(Args&&... args)
    {
        reset();
        construct(std::forward<Args>(args)...);
        return *slot();
    }
    void reset() noexcept
    {
        if (m_null)
            return;
        if constexpr (!std::is_trivially_destructible_v<T>)
            slot()->~T();
        m_null = 1;
    }

    bool has_value() const noexcept { return m_null == 0; }
    bool is_null() const noexcept { return m_null != 0; }
    explicit operator bool() const noexcept { return has_value(); }

    // Reading an empty optional raises "Optional value is null".
    T& value()
    {
        check();
        return *slot();
    }
    const T& value() const
    {
        check();
        return *slot();
    }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T value_or(T fallback) const { return has_value() ? *slot() : std::move(fallback); }

    friend bool operator==(const optional& a, const optional& b)
    {
        if (a.has_value() != b.has_value())
            return false;
        return !a.has_value() || *a.slot() == *b.slot();
    }

private:
    // The first address inside the area that is aligned for T.
    void* place() const noexcept
    {
        const uintptr_t address = reinterpret_cast<uintptr_t>(m_area);
        const uintptr_t aligned = (address + (alignof(T) - 1)) & ~uintptr_t(alignof(T) - 1);
        return const_cast<unsigned char*>(m_area) + (aligned - address);
    }
    T* slot() noexcept { return std::launder(static_cast<T*>(place())); }
    const T* slot() const noexcept { return std::launder(static_cast<const T*>(place())); }

    template <typename... Args>
    void construct(Args&&... args)
    {
        new (place()) T(std::forward<Args>(args)...);
        m_null = 0;
    }
    void check() const
    {
        if (m_null)
            throw_optional_is_null_exception(QOR_LOCATION);
    }

    unsigned char m_area[sizeof(T) + alignof(T) - 1];
    unsigned char m_null = 1;
};

static_assert(sizeof(optional<int>) == 8);
static_assert(alignof(optional<double>) == 1);
} // namespace qor
