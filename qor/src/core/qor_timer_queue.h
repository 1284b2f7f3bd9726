// The timers of a dispatcher: messages in order of due time, each found by its id in O(log n).
#pragma once

#include "core/qor_array.h"
#include "core/qor_message_loop_queue.h"

#include <cstdint>

namespace qor::hidden
{
// Entries are held in slots; the armed ones also sit in a binary min-heap on (due time, arming turn), so
// that equal due times fire in the order they were armed, and an index finds a slot by its entry's id.
// An entry whose id is 0 is held and armed but never found: the socket groups cancel by marking so.
// Due times are in whatever unit the dispatcher counts. Emptied, the queue gives most of its storage back.
class timer_queue
{
public:
    // An entry's place: valid until the next take, remove_if or clear, which may move the entries.
    using slot = int32_t;
    static constexpr slot none = -1;

    timer_queue() noexcept = default;
    timer_queue(const timer_queue&) = delete;
    timer_queue& operator=(const timer_queue&) = delete;
    ~timer_queue() { clear(); }

    // Entries held, armed or not.
    int32_t size() const noexcept { return m_count; }
    bool empty() const noexcept { return m_count == 0; }
    int32_t armed() const noexcept { return m_heap.size(); }
    // The first armed entry to fall due; only while one is armed.
    slot top() const noexcept { return m_heap[0].place; }
    int64_t top_due() const noexcept { return m_heap[0].due; }
    // The top entry's id, read without reaching the entry.
    uint32_t top_id() const noexcept { return m_heap[0].id; }

    // Holds the entry, armed to fall due at `due`. The entry stays with the caller when this raises.
    slot insert(queued_message&& entry, int64_t due);
    // Arms the entry, or arms it again, to fall due at `due` after every entry armed before for then.
    void arm(slot s, int64_t due) noexcept;
    // Takes the entry off the heap; it stays held and found.
    void disarm(slot s) noexcept;
    bool is_armed(slot s) const noexcept { return m_position[s] >= 0; }
    // A held entry with this id, or none; 0 finds nothing.
    slot find(uint32_t id) const noexcept;
    // Sets the entry's id to 0: it stays in its place but is never found again.
    void forget(slot s) noexcept;
    queued_message& at(slot s) noexcept { return m_slots[s].entry; }
    const queued_message& at(slot s) const noexcept { return m_slots[s].entry; }
    // Takes the entry out of the queue.
    queued_message take(slot s) noexcept;

    // Takes out the matching entries, in slot order, and moves their messages to `removed`; their number.
    template <typename Match>
    int32_t remove_if(Match match, array<message*>& removed);
    // Forgets the matching entries that can still be found; their number.
    template <typename Match>
    int32_t forget_if(Match match) noexcept;

    // Destroys every entry, once the queue is empty, so that a destructor finds it consistent.
    void clear() noexcept;

    // For tests: the entries that the storage of the slots, the heap and the index has room for.
    int32_t capacity() const noexcept { return m_slots.capacity() + m_heap.capacity() + m_index.capacity(); }

private:
    // The places of a slot besides heap positions.
    static constexpr int32_t disarmed = -1;
    static constexpr int32_t vacant = -2;

    struct held
    {
        queued_message entry;
        // The next free slot, while vacant.
        slot next_free = none;
    };
    // What the heap compares is kept apart from the entries, in small elements, so that the heap's walks
    // stay within few cache lines.
    struct armed_entry
    {
        int64_t due = 0;
        slot place = none;
        uint32_t id = 0;
    };
    struct index_entry
    {
        // 0 marks an empty place.
        uint32_t id = 0;
        slot place = none;
    };

    // Equal due times are ordered by the turns, which are read only then.
    bool before(const armed_entry& a, const armed_entry& b) const noexcept
    {
        return a.due != b.due ? a.due < b.due : m_turn[a.place] < m_turn[b.place];
    }
    bool held_at(slot s) const noexcept { return m_position[s] != vacant; }
    void place_in_heap(int32_t position, const armed_entry& e) noexcept;
    void restore(int32_t position) noexcept;
    void unheap(slot s) noexcept;
    queued_message release(slot s) noexcept;
    void give_back() noexcept;
    void compact() noexcept;

    uint32_t home(uint32_t id) const noexcept;
    void make_index_room();
    void index_add(uint32_t id, slot s) noexcept;
    void index_remove(uint32_t id, slot s) noexcept;
    void index_move(uint32_t id, slot from, slot to) noexcept;
    void reindex(array<index_entry>&& places) noexcept;

    // Per slot: the entry, its heap position (or disarmed, or vacant), its arming turn.
    array<held> m_slots;
    array<int32_t> m_position;
    array<uint64_t> m_turn;
    slot m_free = none;
    int32_t m_count = 0;
    array<armed_entry> m_heap;
    uint64_t m_next_turn = 0;
    // Open addressing with linear probing over a power-of-two number of places, at most half of them used.
    array<index_entry> m_index;
    int32_t m_indexed = 0;
    int32_t m_index_bits = 0;
};

template <typename Match>
int32_t timer_queue::remove_if(Match match, array<message*>& removed)
{
    int32_t matching = 0;
    for (slot s = 0; s < m_slots.size(); ++s)
        matching += held_at(s) && match(static_cast<const queued_message&>(m_slots[s].entry)) ? 1 : 0;
    if (matching == 0)
        return 0;
    removed.reserve_more(matching);
    for (slot s = 0; s < m_slots.size(); ++s)
        if (held_at(s) && match(static_cast<const queued_message&>(m_slots[s].entry)))
            removed.push_back(release(s).msg.release());
    give_back();
    return matching;
}

template <typename Match>
int32_t timer_queue::forget_if(Match match) noexcept
{
    int32_t forgotten = 0;
    for (slot s = 0; s < m_slots.size(); ++s) {
        if (held_at(s) && m_slots[s].entry.id != 0 && match(static_cast<const queued_message&>(m_slots[s].entry))) {
            forget(s);
            ++forgotten;
        }
    }
    return forgotten;
}
} // namespace qor::hidden
