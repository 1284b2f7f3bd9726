// A field written on one thread and read on others, where each reader needs the value alone and no
// ordering with other memory: relaxed atomic loads and stores behind plain value syntax.
#pragma once

#include <atomic>

namespace qor
{
// A value with relaxed atomic access; copying reads the source once. Any thread.
template <typename T>
class relaxed
{
public:
    constexpr relaxed() noexcept : m_value(T()) {}
    constexpr relaxed(T value) noexcept : m_value(value) {}
    relaxed(const relaxed& other) noexcept : m_value(other.load()) {}
    relaxed& operator=(const relaxed& other) noexcept
    {
        store(other.load());
        return *this;
    }
    relaxed& operator=(T value) noexcept
    {
        store(value);
        return *this;
    }

    T load() const noexcept { return m_value.load(std::memory_order_relaxed); }
    void store(T value) noexcept { m_value.store(value, std::memory_order_relaxed); }
    operator T() const noexcept { return load(); }
    // A counter that one thread alone changes, read by others: a load and a store, no locked instruction.
    // Returns the new value.
    T add(T delta) noexcept
    {
        const T next = T(load() + delta);
        store(next);
        return next;
    }

private:
    std::atomic<T> m_value;
};
} // namespace qor
