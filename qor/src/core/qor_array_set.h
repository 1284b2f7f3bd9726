// The sorted array set: unique values in ascending order in one qor::array, found by bisection.
#pragma once

#include "core/qor_array_map.h"

#include <initializer_list>
#include <utility>

namespace qor
{
// Elements are read-only through the set, so its order cannot be broken from outside.
template <typename T, typename C = default_comparator>
class array_set
{
public:
    array_set() noexcept = default;
    array_set(std::initializer_list<T> values)
    {
        for (const T& value : values)
            insert(value);
    }

    int32_t size() const noexcept { return m_values.size(); }
    bool empty() const noexcept { return m_values.empty(); }
    const T& operator[](int32_t index) const noexcept { return m_values[index]; }
    const T* begin() const noexcept { return m_values.begin(); }
    const T* end() const noexcept { return m_values.end(); }
    operator array_const_ref<T>() const noexcept { return m_values; }

    template <typename Q>
    int32_t lower_bound(const Q& value) const noexcept
    {
        return hidden::sorted_lower_bound<C>(m_values, value, [](const T& v) -> const T& { return v; });
    }
    // The index of the value, or the size when it is absent.
    template <typename Q>
    int32_t find_index(const Q& value) const noexcept
    {
        const int32_t index = lower_bound(value);
        return index < size() && !C::less(value, m_values[index]) ? index : size();
    }
    template <typename Q>
    bool contains(const Q& value) const noexcept
    {
        return find_index(value) < size();
    }

    // Inserts when absent and reports whether it did; `index`, when given, receives the value's position.
    bool insert(const T& value, int32_t* index = nullptr) { return insert_value(value, index); }
    bool insert(T&& value, int32_t* index = nullptr) { return insert_value(std::move(value), index); }

    void erase(int32_t index, int32_t count = 1) noexcept { m_values.erase(index, count); }
    // Removes the value; false when it was absent.
    template <typename Q>
    bool remove(const Q& value) noexcept
    {
        const int32_t index = find_index(value);
        if (index == size())
            return false;
        m_values.erase(index);
        return true;
    }
    void clear() noexcept { m_values.clear(); }
    void reserve(int32_t n) { m_values.reserve(n); }

private:
    template <typename U>
    bool insert_value(U&& value, int32_t* index)
    {
        const int32_t position = lower_bound(value);
        const bool absent = position == size() || C::less(value, m_values[position]);
        if (absent)
            m_values.insert(position, std::forward<U>(value));
        if (index)
            *index = position;
        return absent;
    }

    array<T> m_values;
};
} // namespace qor
