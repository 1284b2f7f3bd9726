#include "core/qor_timer_queue.h"

#include <new>
#include <utility>

namespace qor::hidden
{
namespace
{
constexpr int32_t smallest_index = 16;

// Doubles the storage when it lacks room for `needed` elements, so that a run of inserts moves each
// element a bounded number of times.
template <typename T>
void make_room(array<T>& storage, int32_t needed)
{
    if (storage.capacity() >= needed)
        return;
    const int32_t doubled = storage.capacity() > array<T>::max_size / 2 ? array<T>::max_size : storage.capacity() * 2;
    storage.reserve(doubled < needed ? needed : doubled < 16 ? 16 : doubled);
}

// Storage holding an eighth of its room or less goes down to twice what it holds, keeping the retained
// capacity.
bool sparse(int32_t used, int32_t capacity) noexcept
{
    return capacity > int32_t(retained_queue_capacity) && used <= capacity / 8;
}

int32_t smaller_capacity(int32_t used) noexcept
{
    return used * 2 > int32_t(retained_queue_capacity) ? used * 2 : int32_t(retained_queue_capacity);
}

// Empty storage of the capacity, or none without memory for it.
template <typename T>
bool reserve_new(array<T>& storage, int32_t capacity) noexcept
{
    try {
        storage.reserve(capacity);
    } catch (...) {
        return false;
    }
    return true;
}
} // namespace

timer_queue::slot timer_queue::insert(queued_message&& entry, int64_t due)
{
    // Every allocation first, so that nothing below can fail. The heap has room for every held entry.
    make_room(m_heap, m_count + 1);
    if (entry.id != 0)
        make_index_room();
    if (m_free == none) {
        const int32_t slots = m_slots.size() + 1;
        make_room(m_slots, slots);
        make_room(m_position, slots);
        make_room(m_turn, slots);
        m_slots.push_back(held());
        m_position.push_back(vacant);
        m_turn.push_back(0);
        m_free = m_slots.size() - 1;
    }
    const slot s = m_free;
    held& h = m_slots[s];
    m_free = h.next_free;
    h.entry = std::move(entry);
    h.next_free = none;
    m_position[s] = disarmed;
    ++m_count;
    if (h.entry.id != 0)
        index_add(h.entry.id, s);
    arm(s, due);
    return s;
}

void timer_queue::arm(slot s, int64_t due) noexcept
{
    m_turn[s] = m_next_turn++;
    int32_t position = m_position[s];
    if (position == disarmed) {
        m_heap.push_back(armed_entry{due, s, m_slots[s].entry.id});
        position = m_heap.size() - 1;
        m_position[s] = position;
    } else {
        m_heap[position].due = due;
    }
    restore(position);
}

void timer_queue::disarm(slot s) noexcept
{
    if (m_position[s] >= 0)
        unheap(s);
}

timer_queue::slot timer_queue::find(uint32_t id) const noexcept
{
    if (id == 0 || m_indexed == 0)
        return none;
    const uint32_t mask = uint32_t(m_index.size() - 1);
    for (uint32_t i = home(id);; i = (i + 1) & mask) {
        const index_entry& e = m_index[int32_t(i)];
        if (e.id == id)
            return e.place;
        if (e.id == 0)
            return none;
    }
}

void timer_queue::forget(slot s) noexcept
{
    queued_message& entry = m_slots[s].entry;
    if (entry.id == 0)
        return;
    index_remove(entry.id, s);
    entry.id = 0;
    if (m_position[s] >= 0)
        m_heap[m_position[s]].id = 0;
}

queued_message timer_queue::take(slot s) noexcept
{
    queued_message entry = release(s);
    give_back();
    return entry;
}

void timer_queue::clear() noexcept
{
    array<held> left = std::move(m_slots);
    m_position.clear();
    m_turn.clear();
    m_heap.clear();
    m_index.clear();
    m_free = none;
    m_count = 0;
    m_indexed = 0;
    m_index_bits = 0;
    for (held& h : left)
        h.entry = queued_message();
}

void timer_queue::place_in_heap(int32_t position, const armed_entry& e) noexcept
{
    m_heap[position] = e;
    m_position[e.place] = position;
}

// Moves the entry at the position up while it comes before its parent, else down while a child comes before
// it; after a move up no child can, since each comes after the parent that moved down.
void timer_queue::restore(int32_t position) noexcept
{
    const armed_entry e = m_heap[position];
    while (position > 0 && before(e, m_heap[(position - 1) / 2])) {
        place_in_heap(position, m_heap[(position - 1) / 2]);
        position = (position - 1) / 2;
    }
    const int32_t count = m_heap.size();
    for (int32_t child = 2 * position + 1; child < count; child = 2 * position + 1) {
        if (child + 1 < count && before(m_heap[child + 1], m_heap[child]))
            ++child;
        if (!before(m_heap[child], e))
            break;
        place_in_heap(position, m_heap[child]);
        position = child;
    }
    place_in_heap(position, e);
}

// The last heap entry fills the gap and moves on from there.
void timer_queue::unheap(slot s) noexcept
{
    const int32_t position = m_position[s];
    m_position[s] = disarmed;
    const armed_entry last = m_heap.back();
    m_heap.pop_back();
    if (position == m_heap.size())
        return;
    m_heap[position] = last;
    restore(position);
}

queued_message timer_queue::release(slot s) noexcept
{
    disarm(s);
    held& h = m_slots[s];
    if (h.entry.id != 0)
        index_remove(h.entry.id, s);
    queued_message entry = std::move(h.entry);
    h.entry = queued_message();
    h.next_free = m_free;
    m_position[s] = vacant;
    m_free = s;
    --m_count;
    return entry;
}

// Storage that holds little goes down to a small size; without memory it stays as it is.
void timer_queue::give_back() noexcept
{
    if (m_count == 0 && m_slots.size() > 0) {
        // Nothing is held: no slot number survives.
        m_slots.pop_back(m_slots.size());
        m_position.pop_back(m_position.size());
        m_turn.pop_back(m_turn.size());
        m_free = none;
    }
    if (sparse(m_slots.size(), m_slots.capacity()) || sparse(m_count, m_slots.size()))
        compact();
    // The heap keeps room for every held entry, disarmed ones included.
    if (sparse(m_count, m_heap.capacity())) {
        array<armed_entry> smaller;
        if (reserve_new(smaller, smaller_capacity(m_count))) {
            smaller.append(m_heap);
            m_heap = std::move(smaller);
        }
    }
    if (m_index.size() > smallest_index && m_indexed * 8 <= m_index.size()) {
        int32_t places = smallest_index;
        while (places < m_indexed * 4)
            places *= 2;
        array<index_entry> smaller;
        try {
            smaller.resize(places);
        } catch (...) {
            return;
        }
        reindex(std::move(smaller));
    }
}

// Moves the held entries to the lowest slots, keeping their order, in smaller storage; the heap and the
// index follow them.
void timer_queue::compact() noexcept
{
    const int32_t capacity = smaller_capacity(m_count);
    array<held> slots;
    array<int32_t> positions;
    array<uint64_t> turns;
    if (!reserve_new(slots, capacity) || !reserve_new(positions, capacity) || !reserve_new(turns, capacity))
        return;
    for (slot s = 0; s < m_slots.size(); ++s) {
        if (!held_at(s))
            continue;
        const slot moved = slots.size();
        if (m_position[s] >= 0)
            m_heap[m_position[s]].place = moved;
        if (m_slots[s].entry.id != 0)
            index_move(m_slots[s].entry.id, s, moved);
        slots.push_back(std::move(m_slots[s]));
        positions.push_back(m_position[s]);
        turns.push_back(m_turn[s]);
    }
    m_slots = std::move(slots);
    m_position = std::move(positions);
    m_turn = std::move(turns);
    m_free = none;
}

// Fibonacci hashing: the counted-up ids of a dispatcher spread over the whole index, so that the runs
// of used places stay short and a removal's shifting ends soon.
uint32_t timer_queue::home(uint32_t id) const noexcept
{
    return (id * 2654435769u) >> (32 - m_index_bits);
}

void timer_queue::make_index_room()
{
    if ((m_indexed + 1) * 2 <= m_index.size())
        return;
    array<index_entry> grown;
    grown.resize(m_index.size() < smallest_index ? smallest_index : m_index.size() * 2);
    reindex(std::move(grown));
}

void timer_queue::index_add(uint32_t id, slot s) noexcept
{
    const uint32_t mask = uint32_t(m_index.size() - 1);
    uint32_t i = home(id);
    while (m_index[int32_t(i)].id != 0)
        i = (i + 1) & mask;
    m_index[int32_t(i)] = index_entry{id, s};
    ++m_indexed;
}

// Backward-shift deletion: the entries after the gap move up while that brings them no further from home.
void timer_queue::index_remove(uint32_t id, slot s) noexcept
{
    const uint32_t mask = uint32_t(m_index.size() - 1);
    uint32_t gap = home(id);
    while (m_index[int32_t(gap)].id != id || m_index[int32_t(gap)].place != s)
        gap = (gap + 1) & mask;
    for (uint32_t next = (gap + 1) & mask; m_index[int32_t(next)].id != 0; next = (next + 1) & mask) {
        // The entry may fill the gap when the gap lies between its home and its place.
        const uint32_t wanted = home(m_index[int32_t(next)].id);
        if (((next - wanted) & mask) >= ((next - gap) & mask)) {
            m_index[int32_t(gap)] = m_index[int32_t(next)];
            gap = next;
        }
    }
    m_index[int32_t(gap)] = index_entry();
    --m_indexed;
}

void timer_queue::index_move(uint32_t id, slot from, slot to) noexcept
{
    const uint32_t mask = uint32_t(m_index.size() - 1);
    uint32_t i = home(id);
    while (m_index[int32_t(i)].id != id || m_index[int32_t(i)].place != from)
        i = (i + 1) & mask;
    m_index[int32_t(i)].place = to;
}

// Takes the new places, whose number is a power of two, and indexes every entry there again.
void timer_queue::reindex(array<index_entry>&& places) noexcept
{
    array<index_entry> old = std::move(m_index);
    m_index = std::move(places);
    m_index_bits = 0;
    for (int32_t p = m_index.size(); p > 1; p /= 2)
        ++m_index_bits;
    m_indexed = 0;
    for (const index_entry& e : old)
        if (e.id != 0)
            index_add(e.id, e.place);
}
} // namespace qor::hidden
