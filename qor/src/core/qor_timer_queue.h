// The timers of a dispatcher: messages in order of due time, each found by its id in constant time.
#pragma once

#include "core/qor_array.h"
#include "core/qor_message_loop_queue.h"
#include "core/qor_thread_check.h"

#include <cstdint>

namespace qor::hidden
{
// Entries are held in slots; the armed ones also sit in a 4-ary min-heap on (due time, arming turn), so
// that equal due times fire in the order they were armed. A dispatcher's ids count up, so an entry is
// held in the slot its id names modulo a power of two; one whose slot is taken goes to a spill area, whose
// ids an index finds. An entry whose id is 0 is held and armed but never found: the socket groups cancel
// by marking so. Due times are in whatever unit the dispatcher counts. Emptied, the queue gives most of its
// storage back.
class timer_queue
{
public:
    // An entry's place: valid until the next insert, take, remove_if or clear, which may move the entries.
    using slot = int32_t;
    static constexpr slot none = -1;

    // What a match of remove_if or forget_if sees of an entry.
    struct fields
    {
        uint32_t id;
        const void* owner;
        const void* tag;
    };

    timer_queue() noexcept = default;
    timer_queue(const timer_queue&) = delete;
    timer_queue& operator=(const timer_queue&) = delete;
    ~timer_queue() { clear(); }

    // Entries held, armed or not.
    int32_t size() const noexcept { return m_count; }
    bool empty() const noexcept { return m_count == 0; }
    int32_t armed() const noexcept { return m_armed; }
    // The first armed entry to fall due; only while one is armed.
    slot top() const noexcept
    {
        QOR_ASSERT(m_armed > 0);
        return m_heap[0].place;
    }
    int64_t top_due() const noexcept
    {
        QOR_ASSERT(m_armed > 0);
        return m_heap[0].due;
    }
    uint32_t top_id() const noexcept { return record_at(top()).id; }

    // Holds the entry, armed to fall due at `due`. The entry stays with the caller when this raises.
    slot insert(queued_message&& entry, int64_t due);
    // Arms the entry, or arms it again, to fall due at `due` after every entry armed before for then.
    void arm(slot s, int64_t due) noexcept;
    // Takes the entry off the heap; it stays held and found.
    void disarm(slot s) noexcept;
    bool is_armed(slot s) const noexcept { return position(s) >= 0; }
    // A held entry with this id, or none; 0 finds nothing.
    slot find(uint32_t id) const noexcept;
    // Sets the entry's id to 0: it stays in its place but is never found again.
    void forget(slot s) noexcept;
    // Starts fetching the record of the entry with this id into the cache, and with `message` also its
    // message, when the record is there already: for a dispatcher that knows which ids it fires next.
    void prefetch(uint32_t id, bool message) const noexcept;

    uint32_t id(slot s) const noexcept { return record_at(s).id; }
    int32_t kind(slot s) const noexcept { return record_at(s).kind; }
    int32_t delay(slot s) const noexcept { return record_at(s).delay; }
    message* message_at(slot s) const noexcept { return record_at(s).msg; }
    const void* owner(slot s) const noexcept { return detail_at(s).owner; }
    // Takes the entry out of the queue; its message goes to the caller.
    auto_ptr<message> take(slot s) noexcept;
    // The same with every field, for an entry that is inserted again.
    queued_message take_entry(slot s) noexcept;

    // Takes out the matching entries, in slot order, and moves their messages to `removed`; their number.
    template <typename Match>
    int32_t remove_if(Match match, array<message*>& removed);
    // Forgets the matching entries that can still be found; their number.
    template <typename Match>
    int32_t forget_if(Match match) noexcept;

    // Destroys every entry, once the queue is empty, so that a destructor finds it consistent.
    void clear() noexcept;

    // For tests: the entries that the storage of the slots, the heap and the index has room for.
    int32_t capacity() const noexcept
    {
        return m_direct.capacity + m_spill.capacity + m_heap_capacity + m_index.capacity();
    }
    // For tests: the next arming turn, so that a test reaches the renumbering at its wrap.
    void set_next_turn(uint32_t turn) noexcept { m_next_turn = turn; }

private:
    // The places of a slot besides heap positions.
    static constexpr int32_t disarmed = -1;
    static constexpr int32_t vacant = -2;

    // What finding, firing and cancelling read, together so that one cache miss brings it; while a spill
    // slot is vacant, `kind` is the next vacant one.
    struct record
    {
        message* msg;
        uint32_t id;
        int32_t kind;
        // The heap position, or disarmed, or vacant.
        int32_t position;
        int32_t delay;
    };
    // What only matches and re-insertion read.
    struct detail
    {
        const void* owner;
        const void* tag;
    };
    // Per slot of an area: the record and the detail, in one block.
    struct area
    {
        record* records = nullptr;
        detail* details = nullptr;
        int32_t capacity = 0;
    };
    // What the heap compares is kept apart from the entries, so that four siblings share a cache line.
    struct armed_entry
    {
        int64_t due;
        uint32_t turn;
        slot place;
    };
    struct index_entry
    {
        // 0 marks an empty place.
        uint32_t id = 0;
        slot place = none;
    };

    static bool before(const armed_entry& a, const armed_entry& b) noexcept
    {
        return a.due != b.due ? a.due < b.due : a.turn < b.turn;
    }

    // Direct slots come first, the spill area's follow.
    bool spilled(slot s) const noexcept { return s >= m_direct.capacity; }
    record& record_at(slot s) noexcept
    {
        return spilled(s) ? m_spill.records[s - m_direct.capacity] : m_direct.records[s];
    }
    const record& record_at(slot s) const noexcept
    {
        return spilled(s) ? m_spill.records[s - m_direct.capacity] : m_direct.records[s];
    }
    detail& detail_at(slot s) noexcept
    {
        return spilled(s) ? m_spill.details[s - m_direct.capacity] : m_direct.details[s];
    }
    const detail& detail_at(slot s) const noexcept
    {
        return spilled(s) ? m_spill.details[s - m_direct.capacity] : m_direct.details[s];
    }
    int32_t& position(slot s) noexcept { return record_at(s).position; }
    int32_t position(slot s) const noexcept { return record_at(s).position; }
    bool held_at(slot s) const noexcept { return position(s) != vacant; }
    slot home(uint32_t id) const noexcept { return slot(id & uint32_t(m_direct.capacity - 1)); }

    static bool make_area(area& a, int32_t capacity) noexcept;
    static void free_area(area& a) noexcept;
    slot claim(uint32_t id);
    void make_spill_room();
    bool rebuild(int32_t direct_capacity) noexcept;
    void compact_spill() noexcept;
    void moved(slot from, slot to) noexcept;

    void make_heap_room();
    bool resize_heap(int32_t capacity) noexcept;
    void place_in_heap(int32_t position, const armed_entry& e) noexcept;
    void sift_up(int32_t position, armed_entry e) noexcept;
    void sift_down(int32_t position, armed_entry e) noexcept;
    void unheap(slot s) noexcept;
    void renumber_turns() noexcept;

    message* release(slot s) noexcept;
    void give_back() noexcept;

    uint32_t index_home(uint32_t id) const noexcept;
    void make_index_room();
    void index_add(uint32_t id, slot s) noexcept;
    void index_remove(uint32_t id, slot s) noexcept;
    void index_move(uint32_t id, slot from, slot to) noexcept;
    void reindex(array<index_entry>&& places) noexcept;

    // The direct slots, a power of two of them, at least as many as the held entries.
    area m_direct;
    // Entries whose direct slot was taken, in the lowest free slots.
    area m_spill;
    int32_t m_spill_used = 0;
    slot m_spill_free = none;
    int32_t m_count = 0;
    // Position p is element p + 3, so that the four children of a position start a cache line.
    armed_entry* m_heap = nullptr;
    armed_entry* m_heap_storage = nullptr;
    int32_t m_heap_capacity = 0;
    int32_t m_armed = 0;
    uint32_t m_next_turn = 0;
    // The spilled entries by id: open addressing with linear probing over a power-of-two number of places,
    // at most half of them used.
    array<index_entry> m_index;
    int32_t m_indexed = 0;
    int32_t m_index_bits = 0;
};

template <typename Match>
int32_t timer_queue::remove_if(Match match, array<message*>& removed)
{
    const slot slots = m_direct.capacity + m_spill.capacity;
    const auto matches = [&](slot s) {
        if (!held_at(s))
            return false;
        const detail& d = detail_at(s);
        return bool(match(fields{record_at(s).id, d.owner, d.tag}));
    };
    int32_t matching = 0;
    for (slot s = 0; s < slots; ++s)
        matching += matches(s) ? 1 : 0;
    if (matching == 0)
        return 0;
    removed.reserve_more(matching);
    for (slot s = 0; s < slots; ++s)
        if (matches(s))
            removed.push_back(release(s));
    give_back();
    return matching;
}

template <typename Match>
int32_t timer_queue::forget_if(Match match) noexcept
{
    const slot slots = m_direct.capacity + m_spill.capacity;
    int32_t forgotten = 0;
    for (slot s = 0; s < slots; ++s) {
        if (!held_at(s) || record_at(s).id == 0)
            continue;
        const detail& d = detail_at(s);
        if (match(fields{record_at(s).id, d.owner, d.tag})) {
            forget(s);
            ++forgotten;
        }
    }
    return forgotten;
}
} // namespace qor::hidden
