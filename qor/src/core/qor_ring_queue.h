// The growable FIFO ring: elements in the slots of an array, addressed by two free-running counters.
#pragma once

#include "core/qor_array.h"

#include <cstdint>
#include <utility>

namespace qor
{
// An element lives in slot (counter modulo slot count); the queue holds write - read elements. A full
// ring grows by one slot inserted at the read position, so the slot count need not be a power of two.
template <typename T>
class ring_queue
{
public:
    ring_queue() noexcept = default;
    ring_queue(const ring_queue&) = delete;
    ring_queue& operator=(const ring_queue&) = delete;
    ring_queue(ring_queue&&) noexcept = default;
    ring_queue& operator=(ring_queue&&) noexcept = default;

    bool empty() const noexcept { return m_read == m_write; }
    int32_t size() const noexcept { return int32_t(m_write - m_read); }
    int32_t slot_count() const noexcept { return m_slots.size(); }
    uint32_t read_counter() const noexcept { return m_read; }
    uint32_t write_counter() const noexcept { return m_write; }

    // The oldest element; the queue must not be empty.
    T& front() noexcept { return m_slots[slot(m_read)]; }
    const T& front() const noexcept { return m_slots[slot(m_read)]; }
    // The newest element; the queue must not be empty.
    T& back() noexcept { return m_slots[slot(m_write - 1)]; }
    const T& back() const noexcept { return m_slots[slot(m_write - 1)]; }

    void push(T&& element)
    {
        const int32_t slots = m_slots.size();
        if (int64_t(m_write - m_read) < slots) {
            // Assigning replaces (and so deletes) an owned element left in the slot.
            m_slots[slot(m_write)] = std::move(element);
        } else if (slots == 0) {
            m_slots.push_back(std::move(element));
        } else {
            m_read %= uint32_t(slots);
            m_write = uint32_t(slots) + m_read;
            m_slots.insert(int32_t(m_read), std::move(element));
            ++m_read;
            ++m_write;
        }
        ++m_write;
    }

    // Moves the oldest element out; the queue must not be empty. Emptying the queue returns both
    // counters to 0, so they never wrap onto an unread slot.
    T take() noexcept
    {
        T element = std::move(m_slots[slot(m_read)]);
        if (++m_read == m_write) {
            m_read = 0;
            m_write = 0;
        }
        return element;
    }

    // Drops every element, keeping the slots.
    void clear() noexcept
    {
        while (!empty())
            take();
    }

private:
    int32_t slot(uint32_t counter) const noexcept { return int32_t(counter % uint32_t(m_slots.size())); }

    array<T> m_slots;
    uint32_t m_read = 0;
    uint32_t m_write = 0;
};
} // namespace qor
