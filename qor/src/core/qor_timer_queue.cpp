#include "core/qor_timer_queue.h"

#include "core/qor_exception.h"
#include "core/qor_probe_table.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <new>
#include <utility>

namespace qor::hidden
{
namespace
{
constexpr int32_t smallest_area = 16;
constexpr int32_t smallest_index = 16;
constexpr int32_t largest_area = int32_t(1) << 30;
// Four siblings fill a cache line when the storage starts on one.
constexpr std::align_val_t heap_alignment{64};
constexpr int32_t heap_offset = 3;
// A direct slot that a held entry will move to, while the slots are rebuilt.
constexpr int32_t claimed = -3;

// Storage holding an eighth of its room or less goes down to twice what it holds, keeping the retained
// capacity.
bool sparse(int32_t used, int32_t capacity) noexcept
{
    return capacity > int32_t(retained_queue_capacity) && used <= capacity / 8;
}

int32_t power_of_two_from(int32_t least, int32_t floor) noexcept
{
    int32_t n = floor;
    while (n < least)
        n *= 2;
    return n;
}

void prefetch_line(const void* p) noexcept
{
    __builtin_prefetch(p);
}
} // namespace

// ---------------------------------------------------------------------------------------------------------
// Entries

timer_queue::slot timer_queue::insert(queued_message&& entry, int64_t due)
{
    // Every allocation first, so that nothing below can fail.
    make_heap_room();
    if (m_count + 1 > m_direct.capacity) {
        if (m_direct.capacity >= largest_area)
            raise_queue_too_large();
        if (!rebuild(m_direct.capacity < smallest_area ? smallest_area : m_direct.capacity * 2))
            throw_out_of_memory_exception(QOR_LOCATION);
    }
    const slot s = claim(entry.id);
    record_at(s) = record{entry.msg.release(), entry.id, entry.kind, disarmed, entry.delay};
    detail_at(s) = detail{entry.owner, entry.tag};
    ++m_count;
    arm(s, due);
    return s;
}

// The entry's direct slot when it is free, else a spill slot, which the index then finds.
timer_queue::slot timer_queue::claim(uint32_t id)
{
    if (id != 0) {
        const slot h = home(id);
        if (m_direct.records[h].position == vacant)
            return h;
    }
    make_spill_room();
    if (id != 0)
        make_index_room();
    const slot local = m_spill_free;
    m_spill_free = m_spill.records[local].kind;
    ++m_spill_used;
    const slot s = m_direct.capacity + local;
    if (id != 0)
        index_add(id, s);
    return s;
}

void timer_queue::arm(slot s, int64_t due) noexcept
{
    if (m_next_turn == UINT32_MAX)
        renumber_turns();
    const armed_entry e{due, m_next_turn++, s};
    int32_t p = position(s);
    if (p == disarmed)
        p = m_armed++;
    if (p > 0 && before(e, m_heap[(p - 1) / 4]))
        sift_up(p, e);
    else
        sift_down(p, e);
}

void timer_queue::disarm(slot s) noexcept
{
    if (position(s) >= 0)
        unheap(s);
}

timer_queue::slot timer_queue::find(uint32_t id) const noexcept
{
    if (id == 0)
        return none;
    if (m_direct.capacity != 0) {
        const slot h = home(id);
        if (m_direct.records[h].id == id)
            return h;
    }
    if (m_indexed == 0)
        return none;
    const uint32_t mask = uint32_t(m_index.size() - 1);
    for (uint32_t i = index_home(id);; i = (i + 1) & mask) {
        const index_entry& e = m_index[int32_t(i)];
        if (e.id == id)
            return e.place;
        if (e.id == 0)
            return none;
    }
}

void timer_queue::prefetch(uint32_t id, bool message) const noexcept
{
    if (id == 0 || m_direct.capacity == 0)
        return;
    const record& r = m_direct.records[home(id)];
    prefetch_line(&r);
    if (message && r.id == id)
        prefetch_line(r.msg);
}

void timer_queue::forget(slot s) noexcept
{
    record& r = record_at(s);
    if (r.id == 0)
        return;
    if (spilled(s))
        index_remove(r.id, s);
    r.id = 0;
}

auto_ptr<message> timer_queue::take(slot s) noexcept
{
    // The caller runs or destroys the message next; the heap's last entry fills the gap, and its record
    // learns its new position. The three lines are fetched together, not one after the other.
    const record& r = record_at(s);
    prefetch_line(r.msg);
    if (r.position >= 0 && m_armed > 1) {
        prefetch_line(m_heap + r.position);
        prefetch_line(&record_at(m_heap[m_armed - 1].place));
    }
    auto_ptr<message> taken(release(s));
    give_back();
    // A dispatcher that fires or drops the top goes on with the next one.
    if (m_armed > 0)
        prefetch_line(&record_at(top()));
    return taken;
}

queued_message timer_queue::take_entry(slot s) noexcept
{
    queued_message entry;
    entry.id = record_at(s).id;
    entry.kind = record_at(s).kind;
    entry.delay = record_at(s).delay;
    entry.owner = detail_at(s).owner;
    entry.tag = detail_at(s).tag;
    entry.msg = take(s);
    return entry;
}

message* timer_queue::release(slot s) noexcept
{
    record& r = record_at(s);
    message* const m = r.msg;
    if (position(s) >= 0)
        unheap(s);
    if (spilled(s)) {
        if (r.id != 0)
            index_remove(r.id, s);
        r.kind = m_spill_free;
        m_spill_free = s - m_direct.capacity;
        --m_spill_used;
    }
    r.msg = nullptr;
    r.id = 0;
    position(s) = vacant;
    --m_count;
    return m;
}

void timer_queue::clear() noexcept
{
    area direct = std::exchange(m_direct, area());
    area spill = std::exchange(m_spill, area());
    ::operator delete(m_heap_storage, heap_alignment);
    m_heap = nullptr;
    m_heap_storage = nullptr;
    m_heap_capacity = 0;
    m_armed = 0;
    m_index.clear();
    m_indexed = 0;
    m_index_bits = 0;
    m_spill_used = 0;
    m_spill_free = none;
    m_count = 0;
    for (const area* a : {&direct, &spill}) {
        for (int32_t i = 0; i < a->capacity; ++i)
            if (a->records[i].position != vacant)
                delete a->records[i].msg;
    }
    free_area(direct);
    free_area(spill);
}

// ---------------------------------------------------------------------------------------------------------
// Slots

// One block per area: the records, then the details; every slot vacant.
bool timer_queue::make_area(area& a, int32_t capacity) noexcept
{
    const size_t bytes = size_t(capacity) * (sizeof(record) + sizeof(detail));
    void* block = ::operator new(bytes, std::nothrow);
    if (!block)
        return false;
    a.records = static_cast<record*>(block);
    a.details = reinterpret_cast<detail*>(a.records + capacity);
    a.capacity = capacity;
    for (int32_t i = 0; i < capacity; ++i) {
        a.records[i] = record{nullptr, 0, 0, vacant, 0};
    }
    return true;
}

void timer_queue::free_area(area& a) noexcept
{
    ::operator delete(a.records);
    a = area();
}

// Doubles the spill area when no slot of it is free; the spill slots keep their numbers.
void timer_queue::make_spill_room()
{
    if (m_spill_free != none)
        return;
    if (m_spill.capacity >= largest_area)
        raise_queue_too_large();
    area grown;
    if (!make_area(grown, m_spill.capacity < smallest_area ? smallest_area : m_spill.capacity * 2))
        throw_out_of_memory_exception(QOR_LOCATION);
    std::copy_n(m_spill.records, m_spill.capacity, grown.records);
    std::copy_n(m_spill.details, m_spill.capacity, grown.details);
    for (int32_t i = m_spill.capacity; i < grown.capacity; ++i)
        grown.records[i].kind = i + 1 < grown.capacity ? i + 1 : none;
    m_spill_free = m_spill.capacity;
    free_area(m_spill);
    m_spill = grown;
}

// Places every held entry again over `direct_capacity` direct slots: the first entry of each direct slot, in
// slot order, gets it and the others spill. False, with nothing changed, without memory.
bool timer_queue::rebuild(int32_t direct_capacity) noexcept
{
    area direct;
    if (!make_area(direct, direct_capacity))
        return false;
    const uint32_t mask = uint32_t(direct_capacity - 1);
    const slot slots = m_direct.capacity + m_spill.capacity;
    int32_t spilling = 0;
    int32_t indexed = 0;
    for (slot s = 0; s < slots; ++s) {
        if (!held_at(s))
            continue;
        const uint32_t id = record_at(s).id;
        if (id != 0 && direct.records[id & mask].position == vacant) {
            direct.records[id & mask].position = claimed;
        } else {
            ++spilling;
            indexed += id != 0 ? 1 : 0;
        }
    }
    area spill;
    array<index_entry> index;
    if (spilling > 0 && !make_area(spill, power_of_two_from(spilling * 2, smallest_area))) {
        free_area(direct);
        return false;
    }
    if (indexed > 0) {
        try {
            index.resize(power_of_two_from(indexed * 4, smallest_index));
        } catch (...) {
            free_area(spill);
            free_area(direct);
            return false;
        }
    }
    m_index = std::move(index);
    m_indexed = 0;
    m_index_bits = 0;
    for (int32_t p = m_index.size(); p > 1; p /= 2)
        ++m_index_bits;

    int32_t spill_used = 0;
    for (slot s = 0; s < slots; ++s) {
        if (!held_at(s))
            continue;
        const record& r = record_at(s);
        area* target = &direct;
        slot local = slot(r.id & mask);
        if (r.id == 0 || direct.records[local].position != claimed) {
            target = &spill;
            local = spill_used++;
        }
        const slot to = target == &direct ? local : direct_capacity + local;
        target->records[local] = r;
        target->details[local] = detail_at(s);
        if (position(s) >= 0)
            m_heap[position(s)].place = to;
        if (target == &spill && r.id != 0)
            index_add(r.id, to);
    }
    for (int32_t i = spill_used; i < spill.capacity; ++i)
        spill.records[i].kind = i + 1 < spill.capacity ? i + 1 : none;
    free_area(m_direct);
    free_area(m_spill);
    m_direct = direct;
    m_spill = spill;
    m_spill_used = spill_used;
    m_spill_free = spill_used < spill.capacity ? spill_used : none;
    return true;
}

// Moves the spilled entries to the lowest slots of a smaller spill area; without memory they stay.
void timer_queue::compact_spill() noexcept
{
    area smaller;
    if (m_spill_used > 0 && !make_area(smaller, power_of_two_from(m_spill_used * 2, smallest_area)))
        return;
    int32_t used = 0;
    for (int32_t i = 0; i < m_spill.capacity; ++i) {
        if (m_spill.records[i].position == vacant)
            continue;
        const slot from = m_direct.capacity + i;
        const slot to = m_direct.capacity + used;
        smaller.records[used] = m_spill.records[i];
        smaller.details[used] = m_spill.details[i];
        moved(from, to);
        ++used;
    }
    for (int32_t i = used; i < smaller.capacity; ++i)
        smaller.records[i].kind = i + 1 < smaller.capacity ? i + 1 : none;
    free_area(m_spill);
    m_spill = smaller;
    m_spill_free = used < smaller.capacity ? used : none;
}

// The heap and the index follow a spilled entry that moved; its record is at `from` still.
void timer_queue::moved(slot from, slot to) noexcept
{
    const int32_t p = position(from);
    if (p >= 0)
        m_heap[p].place = to;
    if (record_at(from).id != 0)
        index_move(record_at(from).id, from, to);
}

// Storage that holds little goes down to a small size; without memory it stays as it is.
void timer_queue::give_back() noexcept
{
    if (sparse(m_count, m_direct.capacity)) {
        rebuild(power_of_two_from(m_count * 2, int32_t(retained_queue_capacity)));
    } else if (m_spill.capacity > smallest_area && m_spill_used <= m_spill.capacity / 8) {
        compact_spill();
    }
    // The heap keeps room for every held entry, disarmed ones included.
    if (sparse(m_count, m_heap_capacity))
        resize_heap(m_count * 2 > int32_t(retained_queue_capacity) ? m_count * 2 : int32_t(retained_queue_capacity));
    if (m_index.size() > smallest_index && m_indexed * 8 <= m_index.size()) {
        array<index_entry> smaller;
        try {
            smaller.resize(power_of_two_from(m_indexed * 4, smallest_index));
        } catch (...) {
            return;
        }
        reindex(std::move(smaller));
    }
}

// ---------------------------------------------------------------------------------------------------------
// The heap

// Room for every held entry and one more, so that arming never allocates.
void timer_queue::make_heap_room()
{
    if (m_heap_capacity > m_count)
        return;
    if (m_heap_capacity >= largest_area)
        raise_queue_too_large();
    if (!resize_heap(m_heap_capacity < smallest_area ? smallest_area : m_heap_capacity * 2))
        throw_out_of_memory_exception(QOR_LOCATION);
}

bool timer_queue::resize_heap(int32_t capacity) noexcept
{
    void* block = ::operator new(size_t(capacity + heap_offset) * sizeof(armed_entry), heap_alignment, std::nothrow);
    if (!block)
        return false;
    armed_entry* storage = static_cast<armed_entry*>(block);
    std::copy_n(m_heap, m_armed, storage + heap_offset);
    ::operator delete(m_heap_storage, heap_alignment);
    m_heap_storage = storage;
    m_heap = storage + heap_offset;
    m_heap_capacity = capacity;
    return true;
}

void timer_queue::place_in_heap(int32_t p, const armed_entry& e) noexcept
{
    m_heap[p] = e;
    position(e.place) = p;
}

void timer_queue::sift_up(int32_t p, armed_entry e) noexcept
{
    while (p > 0) {
        const int32_t parent = (p - 1) / 4;
        if (!before(e, m_heap[parent]))
            break;
        place_in_heap(p, m_heap[parent]);
        p = parent;
    }
    place_in_heap(p, e);
}

void timer_queue::sift_down(int32_t p, armed_entry e) noexcept
{
    for (;;) {
        const int32_t first = 4 * p + 1;
        if (first >= m_armed)
            break;
        // The children of these four siblings are the next four cache lines: fetched while these compare.
        if (16 * p + 5 < m_armed)
            for (int32_t line = 0; line < 4; ++line)
                prefetch_line(m_heap + 16 * p + 5 + 4 * line);
        const int32_t end = first + 4 < m_armed ? first + 4 : m_armed;
        int32_t best = first;
        for (int32_t c = first + 1; c < end; ++c)
            if (before(m_heap[c], m_heap[best]))
                best = c;
        if (!before(m_heap[best], e))
            break;
        place_in_heap(p, m_heap[best]);
        p = best;
    }
    place_in_heap(p, e);
}

// The last heap entry fills the gap and moves on from there.
void timer_queue::unheap(slot s) noexcept
{
    const int32_t p = position(s);
    position(s) = disarmed;
    const armed_entry last = m_heap[--m_armed];
    if (p == m_armed)
        return;
    if (p > 0 && before(last, m_heap[(p - 1) / 4]))
        sift_up(p, last);
    else
        sift_down(p, last);
}

// Before the turns wrap: sorted by (due time, turn) the heap is still a heap, and the turns start again
// from its positions.
void timer_queue::renumber_turns() noexcept
{
    std::sort(m_heap, m_heap + m_armed, before);
    for (int32_t p = 0; p < m_armed; ++p) {
        m_heap[p].turn = uint32_t(p);
        position(m_heap[p].place) = p;
    }
    m_next_turn = uint32_t(m_armed);
}

// ---------------------------------------------------------------------------------------------------------
// The index of spilled entries

// Fibonacci hashing: the ids that spill, which share their direct slot with others, spread over the whole
// index, so that the runs of used places stay short and a removal's shifting ends soon.
uint32_t timer_queue::index_home(uint32_t id) const noexcept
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
    uint32_t i = index_home(id);
    while (m_index[int32_t(i)].id != 0)
        i = (i + 1) & mask;
    m_index[int32_t(i)] = index_entry{id, s};
    ++m_indexed;
}

void timer_queue::index_remove(uint32_t id, slot s) noexcept
{
    const uint32_t mask = uint32_t(m_index.size() - 1);
    uint32_t gap = index_home(id);
    while (m_index[int32_t(gap)].id != id || m_index[int32_t(gap)].place != s)
        gap = (gap + 1) & mask;
    erase_probed(
        m_index, gap, [this](const index_entry& e) { return index_home(e.id); },
        [](const index_entry& e) { return e.id != 0; });
    --m_indexed;
}

void timer_queue::index_move(uint32_t id, slot from, slot to) noexcept
{
    const uint32_t mask = uint32_t(m_index.size() - 1);
    uint32_t i = index_home(id);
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
