// The growable array: {data, int32 size, int32 capacity}; freed storage is wiped, destroyed arrays are poisoned.
// Storage carved from a block carver is marked by the capacity's sign bit; the field then also holds the
// block's offset in its slab.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_block_cache.h"
#include "core/qor_byte_order.h"
#include "core/qor_location.h"
#include "core/qor_wipe.h"

#include <initializer_list>
#include <new>
#include <utility>

namespace qor
{
namespace hidden
{
// Raises the general exception "Requested capacity too large" at the given place.
[[noreturn]] void raise_requested_capacity_too_large(location where);

// The raise of a full fixed-capacity buffer.
[[noreturn]] inline void raise_fixed_capacity_exceeded()
{
    raise_requested_capacity_too_large(QOR_LOCATION);
}
} // namespace hidden

template <typename T>
class array
{
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    static constexpr bool trivial = std::is_trivially_copyable_v<T>;

public:
    // The element limit keeps the storage size within a signed 32-bit value.
    static constexpr int32_t max_size = int32_t(0x7FFFFFFF / sizeof(T));

    array() noexcept = default;
    array(const array& other) { append(other); }
    array(array_const_ref<T> items) { append(items); }
    array(std::initializer_list<T> items) { append(array_const_ref<T>(items.begin(), int32_t(items.size()))); }
    array(array&& other) noexcept : m_data(other.m_data), m_size(other.m_size), m_capacity(other.m_capacity)
    {
        other.m_data = nullptr;
        other.m_size = 0;
        other.m_capacity = 0;
    }
    ~array()
    {
        release_storage();
        hidden::poison(m_data, reinterpret_cast<T*>(~uintptr_t(0)));
        hidden::poison(m_size, int32_t(0x7FFFFFFF));
        hidden::poison(m_capacity, int32_t(0x3FFFFFFF));
    }

    array& operator=(const array& other)
    {
        if (this != &other)
            assign(other);
        return *this;
    }
    array& operator=(array&& other) noexcept
    {
        if (this != &other) {
            release_storage();
            m_data = other.m_data;
            m_size = other.m_size;
            m_capacity = other.m_capacity;
            other.m_data = nullptr;
            other.m_size = 0;
            other.m_capacity = 0;
        }
        return *this;
    }

    T* data() noexcept { return m_data; }
    const T* data() const noexcept { return m_data; }
    int32_t size() const noexcept { return m_size; }
    int32_t capacity() const noexcept { return room(); }
    bool empty() const noexcept { return m_size == 0; }
    T& operator[](int32_t index) noexcept { return m_data[index]; }
    const T& operator[](int32_t index) const noexcept { return m_data[index]; }
    T* begin() noexcept { return m_data; }
    T* end() noexcept { return m_data + m_size; }
    const T* begin() const noexcept { return m_data; }
    const T* end() const noexcept { return m_data + m_size; }
    T& back() noexcept { return m_data[m_size - 1]; }
    const T& back() const noexcept { return m_data[m_size - 1]; }
    operator array_const_ref<T>() const noexcept { return array_const_ref<T>(m_data, m_size); }
    operator array_ref<T>() noexcept { return array_ref<T>(m_data, m_size); }

    void push_back(const T& value) { insert(m_size, value); }
    void push_back(T&& value) { insert(m_size, std::move(value)); }
    template <typename... Args>
    T& emplace_back(Args&&... args)
    {
        // Built in its place when there is room; a full array builds the value first, as the arguments may be
        // its own elements.
        if (m_size == room()) {
            insert_moved(m_size, T(std::forward<Args>(args)...));
        } else {
            new (m_data + m_size) T(std::forward<Args>(args)...);
            ++m_size;
        }
        return back();
    }
    // The value is copied first, so an element of this array survives the shift.
    void insert(int32_t index, const T& value) { insert_moved(index, T(value)); }
    void insert(int32_t index, T&& value) { insert_moved(index, T(std::move(value))); }
    // Inserts a run; the run may lie inside this array.
    void insert(int32_t index, array_const_ref<T> items);
    void append(array_const_ref<T> items) { insert(m_size, items); }

    void erase(int32_t index, int32_t count = 1) noexcept;
    // Destroys the last n elements from the back.
    void pop_back(int32_t n = 1) noexcept
    {
        if constexpr (std::is_trivially_destructible_v<T>) {
            if (n > 0)
                m_size -= n;
        } else {
            while (n-- > 0) {
                --m_size;
                m_data[m_size].~T();
            }
        }
    }
    // Destroys every element and releases the storage; the array stays usable.
    void clear() noexcept
    {
        release_storage();
        m_data = nullptr;
        m_size = 0;
        m_capacity = 0;
    }
    // Shortens, or grows with value-initialised elements, allocating exactly n places when needed.
    void resize(int32_t n)
    {
        if (n < 0)
            n = 0;
        if (n <= m_size) {
            pop_back(m_size - n);
            return;
        }
        reserve(n);
        if constexpr (std::is_nothrow_default_constructible_v<T>) {
            // Built through locals: stores through an element type that aliases the size (bytes) would
            // otherwise reload it for every element, and the loop could not become one fill.
            T* const end = m_data + n;
            for (T* p = m_data + m_size; p != end; ++p)
                new (p) T();
            m_size = n;
        } else {
            // The size counts every element built, so that a raise leaves the array whole.
            while (m_size < n) {
                new (m_data + m_size) T();
                ++m_size;
            }
        }
    }
    // Allocates exactly n places when the capacity is smaller.
    void reserve(int32_t n)
    {
        if (n > max_size)
            hidden::raise_requested_capacity_too_large(QOR_LOCATION);
        if (n > room())
            reallocate(n);
    }
    // For the many arrays of a tree built at once: an empty array without storage takes exactly n places
    // carved from the carver when they fit a carved block, else from the heap. The block goes back to its
    // slab when the array frees it, and the elements move to the heap once the array grows.
    void reserve_carved(int32_t n, block_carver& carver)
    {
        static_assert(alignof(T) <= 8);
        static_assert(block_carver::largest_carved_block <= size_t(carved_room_mask));
        static_assert(carved_room_bits + block_carver::slab_offset_bits < 31);
        if (m_data || n <= 0 || size_t(n) > block_carver::largest_carved_block / sizeof(T)) {
            reserve(n);
            return;
        }
        uint32_t offset = 0;
        m_data = static_cast<T*>(carver.carve_unlinked(size_t(n) * sizeof(T), alignof(T), offset));
        m_capacity = int32_t(0x80000000u | offset << carved_room_bits | uint32_t(n));
    }
    // As reserve_carved with the carver of the thread's carving scope when the array has no storage and a scope
    // is open, else as reserve.
    void reserve_scoped(int32_t n)
    {
        block_carver* carver = m_data ? nullptr : carving_scope::current();
        if (carver)
            reserve_carved(n, *carver);
        else
            reserve(n);
    }
    // Allocates exactly size + n places when the capacity is smaller.
    void reserve_more(int32_t n)
    {
        if (n > max_size - m_size)
            hidden::raise_requested_capacity_too_large(QOR_LOCATION);
        reserve(m_size + n);
    }
    void assign(array_const_ref<T> items);
    // Moves `count` elements of `source` from `start` to this array at `index` (at most the size), in the order a
    // memmove would take when `source` is this array. An overwritten element is move-assigned over, which deletes
    // what an owned pointer held; places past the end are added; the source keeps its size, its places moved from.
    void move_range(int32_t index, array& source, int32_t start, int32_t count);

    // Replaces `count` elements at `index` by n copies of the value.
    void replace(int32_t index, int32_t count, const T& value, int32_t n) requires std::is_trivially_copyable_v<T>;
    // Replaces `count` elements at `index` by a copy of the range, which may lie in the array itself.
    void replace(int32_t index, int32_t count, array_const_ref<T> items) requires std::is_trivially_copyable_v<T>;

    // Byte buffers: the integer appenders and the taking append, which empties the caller's view.
    array& append_uint16_be(uint16_t value) requires std::same_as<T, unsigned char>
    {
        unsigned char bytes[2];
        byte_order::store_be<uint16_t>(bytes, value);
        append(array_const_ref<unsigned char>(bytes, 2));
        return *this;
    }
    array& append_uint32_be(uint32_t value) requires std::same_as<T, unsigned char>
    {
        unsigned char bytes[4];
        byte_order::store_be<uint32_t>(bytes, value);
        append(array_const_ref<unsigned char>(bytes, 4));
        return *this;
    }
    array& append_uint32_le(uint32_t value) requires std::same_as<T, unsigned char> { return append_le(value, 4); }
    array& append_uint64_le(uint64_t value) requires std::same_as<T, unsigned char> { return append_le(value, 8); }
    void append_taking(array_const_ref<T>& items) requires std::same_as<T, unsigned char>
    {
        append(items);
        items = array_const_ref<T>(items.data(), 0);
    }

private:
    static constexpr int32_t carved_room_bits = 11;
    static constexpr int32_t carved_room_mask = (1 << carved_room_bits) - 1;

    int32_t room() const noexcept { return m_capacity >= 0 ? m_capacity : m_capacity & carved_room_mask; }

    static T* allocate(int32_t n) { return static_cast<T*>(::operator new(size_t(n) * sizeof(T))); }

    // The new capacity for `need` more elements: size + max(need, min(size / 2, room)), at least 4.
    int32_t grown_capacity(int32_t need) const
    {
        const int32_t room = max_size - m_size;
        if (need > room)
            hidden::raise_requested_capacity_too_large(QOR_LOCATION);
        const int32_t half = m_size / 2 < room ? m_size / 2 : room;
        const int32_t capacity = m_size + (need > half ? need : half);
        const int32_t least = max_size < 4 ? max_size : 4;
        return capacity < least ? least : capacity;
    }

    // Moves the elements into a new block of exactly n places and frees the old one.
    void reallocate(int32_t n)
    {
        T* block = allocate(n);
        if constexpr (trivial) {
            if (m_size)
                std::memcpy(static_cast<void*>(block), m_data, size_t(m_size) * sizeof(T));
        } else {
            for (int32_t i = 0; i < m_size; ++i)
                new (block + i) T(std::move(m_data[i]));
        }
        const int32_t size = m_size;
        release_storage();
        m_data = block;
        m_size = size;
        m_capacity = n;
    }

    // Destroys the elements from the back, then wipes and frees the block.
    void release_storage() noexcept
    {
        if constexpr (!std::is_trivially_destructible_v<T>)
            pop_back(m_size);
        m_size = 0;
        if (m_data) {
            const size_t bytes = size_t(room()) * sizeof(T);
            hidden::wipe(static_cast<void*>(m_data), bytes);
            if (m_capacity < 0)
                release_unlinked_block(m_data, uint32_t(m_capacity & 0x7FFFFFFF) >> carved_room_bits, bytes);
            else
                ::operator delete(static_cast<void*>(m_data));
        }
    }

    void insert_moved(int32_t index, T&& value)
    {
        if (m_size == room())
            reallocate(grown_capacity(1));
        T* d = m_data;
        if (index == m_size) {
            new (d + m_size) T(std::move(value));
        } else if constexpr (trivial) {
            std::memmove(static_cast<void*>(d + index + 1), d + index, size_t(m_size - index) * sizeof(T));
            new (d + index) T(std::move(value));
        } else {
            new (d + m_size) T(std::move(d[m_size - 1]));
            for (int32_t i = m_size - 1; i > index; --i)
                d[i] = std::move(d[i - 1]);
            d[index] = std::move(value);
        }
        ++m_size;
    }

    array& append_le(uint64_t value, int n)
    {
        unsigned char bytes[8];
        byte_order::store_le(bytes, value, n);
        append(array_const_ref<unsigned char>(bytes, n));
        return *this;
    }

    T* m_data = nullptr;
    int32_t m_size = 0;
    int32_t m_capacity = 0;
};

template <typename T>
void array<T>::insert(int32_t index, array_const_ref<T> items)
{
    const int32_t n = items.size();
    if (n <= 0)
        return;
    const T* run = items.data();
    const bool inside = m_data && run >= m_data && run < m_data + m_size;
    const int32_t offset = inside ? int32_t(run - m_data) : 0;
    if (n > room() - m_size) {
        reallocate(grown_capacity(n));
        if (inside)
            run = m_data + offset;
    }
    T* d = m_data;
    const int32_t size = m_size;
    // An element of the run that lay in the moved tail is read from its shifted place.
    auto source = [&](int32_t j) -> const T& {
        const T* p = run + j;
        return inside && p >= d + index ? p[n] : *p;
    };
    if constexpr (trivial) {
        std::memmove(static_cast<void*>(d + index + n), d + index, size_t(size - index) * sizeof(T));
        if (inside) {
            for (int32_t j = 0; j < n; ++j)
                d[index + j] = source(j);
        } else {
            std::memcpy(static_cast<void*>(d + index), run, size_t(n) * sizeof(T));
        }
    } else {
        for (int32_t i = size - 1; i >= index; --i) {
            if (i + n >= size)
                new (d + i + n) T(std::move(d[i]));
            else
                d[i + n] = std::move(d[i]);
        }
        for (int32_t j = 0; j < n; ++j) {
            if (index + j >= size)
                new (d + index + j) T(source(j));
            else
                d[index + j] = source(j);
        }
    }
    m_size = size + n;
}

template <typename T>
void array<T>::erase(int32_t index, int32_t count) noexcept
{
    if (count <= 0)
        return;
    if constexpr (trivial) {
        std::memmove(static_cast<void*>(m_data + index), m_data + index + count,
                     size_t(m_size - index - count) * sizeof(T));
        m_size -= count;
    } else {
        for (int32_t i = index; i + count < m_size; ++i)
            m_data[i] = std::move(m_data[i + count]);
        pop_back(count);
    }
}

template <typename T>
void array<T>::assign(array_const_ref<T> items)
{
    const int32_t count = items.size();
    const T* run = items.data();
    if constexpr (trivial) {
        // memmove: the items may be a part of this array.
        if (count <= room()) {
            if (count > 0)
                std::memmove(static_cast<void*>(m_data), run, size_t(count) * sizeof(T));
            m_size = count;
            return;
        }
    }
    if (m_size >= count) {
        for (int32_t i = 0; i < count; ++i)
            m_data[i] = run[i];
        pop_back(m_size - count);
    } else if (room() >= count) {
        for (int32_t i = 0; i < m_size; ++i)
            m_data[i] = run[i];
        for (int32_t i = m_size; i < count; ++i) {
            new (m_data + i) T(run[i]);
            ++m_size;
        }
    } else {
        if (count > max_size)
            hidden::raise_requested_capacity_too_large(QOR_LOCATION);
        T* block = allocate(count);
        int32_t built = 0;
        try {
            for (; built < count; ++built)
                new (block + built) T(run[built]);
        } catch (...) {
            while (built > 0)
                block[--built].~T();
            ::operator delete(static_cast<void*>(block));
            throw;
        }
        release_storage();
        m_data = block;
        m_size = count;
        m_capacity = count;
    }
}

template <typename T>
void array<T>::move_range(int32_t index, array& source, int32_t start, int32_t count)
{
    if (count <= 0 || (&source == this && index == start))
        return;
    const int32_t end = index + count;
    if (end > room())
        reallocate(grown_capacity(end - m_size));
    // Read after the reallocation: the source may be this array.
    T* const from = source.m_data + start;
    T* const to = m_data + index;
    const int32_t built = m_size - index;
    const auto place = [&](int32_t i) {
        if (i < built)
            to[i] = std::move(from[i]);
        else
            new (to + i) T(std::move(from[i]));
    };
    if (&source != this || index <= start) {
        for (int32_t i = 0; i < count; ++i)
            place(i);
    } else {
        for (int32_t i = count - 1; i >= 0; --i)
            place(i);
    }
    if (end > m_size)
        m_size = end;
}

template <typename T>
void array<T>::replace(int32_t index, int32_t count, const T& value, int32_t n) requires std::is_trivially_copyable_v<T>
{
    if (n < 0)
        n = 0;
    const T fill = value;
    if (n > count) {
        if (n - count > room() - m_size)
            reallocate(grown_capacity(n - count));
    }
    T* const d = m_data;
    std::memmove(static_cast<void*>(d + index + n), d + index + count, size_t(m_size - index - count) * sizeof(T));
    for (int32_t i = 0; i < n; ++i)
        d[index + i] = fill;
    m_size += n - count;
}

template <typename T>
void array<T>::replace(int32_t index, int32_t count, array_const_ref<T> items) requires std::is_trivially_copyable_v<T>
{
    const int32_t n = items.size();
    if (n > 0 && m_data && items.data() < m_data + room() && items.data() + n > m_data) {
        // The shift would move the range under itself: replace from a copy.
        const array copy(items);
        replace(index, count, copy);
        return;
    }
    if (n - count > room() - m_size)
        reallocate(grown_capacity(n - count));
    T* const d = m_data;
    if (d)
        std::memmove(static_cast<void*>(d + index + n), d + index + count, size_t(m_size - index - count) * sizeof(T));
    if (n > 0)
        std::memcpy(static_cast<void*>(d + index), items.data(), size_t(n) * sizeof(T));
    m_size += n - count;
}

static_assert(sizeof(array<int>) == 16);
} // namespace qor
