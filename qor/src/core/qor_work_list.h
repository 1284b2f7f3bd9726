// A stack of work items whose first 16 need no heap block; deeper ones spill to an array.
#pragma once

#include "core/qor_array.h"

#include <cstdint>

namespace qor
{
// The pending items of an iterative walk or reader (a walk's usual levels fit inline). Owned by its walk, on
// that walk's thread; it does not own what its items point to.
template <typename T>
class work_list
{
public:
    bool empty() const noexcept { return m_size == 0; }
    T& operator[](int32_t i) noexcept { return i < inline_depth ? m_inline[i] : m_deep[i - inline_depth]; }
    T& back() noexcept { return (*this)[m_size - 1]; }
    void push_back(const T& item)
    {
        if (m_size < inline_depth)
            m_inline[m_size] = item;
        else
            m_deep.push_back(item);
        ++m_size;
    }
    void pop_back() noexcept
    {
        if (--m_size >= inline_depth)
            m_deep.pop_back();
    }

private:
    static constexpr int32_t inline_depth = 16;
    T m_inline[inline_depth];
    array<T> m_deep;
    int32_t m_size = 0;
};
} // namespace qor
