// Queue pieces that the process loop and the socket groups' dispatchers share.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_background_work.h"
#include "core/qor_message.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_thread_mutex.h"

#include <concepts>
#include <cstdint>
#include <new>
#include <utility>

namespace qor::hidden
{
inline constexpr uint32_t initial_queue_capacity = 16;
inline constexpr uint32_t largest_queue_capacity = uint32_t(1) << 31;
// What a drained queue keeps of its storage, so that steady traffic does not reallocate.
inline constexpr uint32_t retained_queue_capacity = 1024;

[[noreturn]] void raise_queue_too_large();

template <typename T>
T* allocate_queue_slots(uint32_t count)
{
    T* slots = new (std::nothrow) T[count]();
    if (!slots)
        throw_out_of_memory_exception(QOR_LOCATION);
    return slots;
}

// The next id to hand out; 0 is skipped on wrap-around, so that no message ever gets the id that
// cancels nothing.
inline uint32_t take_message_id(uint32_t& next_id) noexcept
{
    const uint32_t id = next_id++;
    if (next_id == 0)
        next_id = 1;
    return id;
}

struct queued_message
{
    uint32_t id = 0;
    auto_ptr<message> msg;
    int32_t kind = message::dispatcher::immediate;
    // A timed entry's delay: the period that a periodic message is re-armed with.
    int32_t delay = 0;
    const void* owner = nullptr;
    const void* tag = nullptr;
};

// Free-running head and tail counters over power-of-two storage; the slot of counter c is c modulo
// the capacity, so the counters may wrap. It doubles when full and gives most of its storage back once
// it holds an eighth of it or less; an empty slot holds an entry with nothing to destroy, T() or one moved
// from.
template <typename T>
class ring
{
public:
    ring() : m_slots(allocate_queue_slots<T>(initial_queue_capacity)) {}
    ring(const ring&) = delete;
    ring& operator=(const ring&) = delete;
    ~ring()
    {
        clear();
        delete[] m_slots;
    }

    uint32_t size() const noexcept { return m_tail - m_head; }
    uint32_t capacity() const noexcept { return m_capacity; }
    bool empty() const noexcept { return m_tail == m_head; }
    uint32_t head() const noexcept { return m_head; }
    uint32_t tail() const noexcept { return m_tail; }
    T& at(uint32_t counter) noexcept { return m_slots[counter & (m_capacity - 1)]; }
    const T& at(uint32_t counter) const noexcept { return m_slots[counter & (m_capacity - 1)]; }
    // Whether the counter names an entry held now.
    bool holds(uint32_t counter) const noexcept { return counter - m_head < size(); }

    // Grows until `count` more entries fit, so that the pushes that follow cannot fail.
    void reserve_free(uint32_t count)
    {
        while (m_capacity - size() < count)
            grow();
    }
    void push(T&& entry)
    {
        reserve_free(1);
        at(m_tail) = std::move(entry);
        ++m_tail;
    }
    // Builds the new last entry over the empty slot, which is written without being read first.
    template <typename... A>
    void emplace_back(A&&... arguments)
    {
        reserve_free(1);
        ::new (static_cast<void*>(&at(m_tail))) T{std::forward<A>(arguments)...};
        ++m_tail;
    }
    void drop_back() noexcept
    {
        --m_tail;
        at(m_tail) = T();
    }
    T pop_front() noexcept
    {
        T entry = std::move(at(m_head));
        ++m_head;
        if (m_capacity > retained_queue_capacity) [[unlikely]]
            give_back();
        return entry;
    }

    // Moves the messages of the matching entries to `removed`, oldest first; the other entries close
    // up towards the head in their order.
    template <typename Match>
        requires std::same_as<T, queued_message>
    void remove_if(Match match, array<message*>& removed)
    {
        int32_t matching = 0;
        for (uint32_t c = m_head; c != m_tail; ++c)
            matching += match(at(c)) ? 1 : 0;
        if (matching == 0)
            return;
        removed.reserve_more(matching);
        uint32_t kept = m_head;
        for (uint32_t c = m_head; c != m_tail; ++c) {
            T& entry = at(c);
            if (match(entry)) {
                removed.push_back(entry.msg.release());
                entry = T();
            } else {
                if (kept != c)
                    at(kept) = std::move(entry);
                ++kept;
            }
        }
        for (uint32_t c = kept; c != m_tail; ++c)
            at(c) = T();
        m_tail = kept;
        give_back();
    }

    // The storage of both changes hands; no entry moves.
    void swap(ring& other) noexcept
    {
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_head, other.m_head);
        std::swap(m_tail, other.m_tail);
        std::swap(m_slots, other.m_slots);
    }

    // Destroys the entries oldest first; each leaves the ring before its message is destroyed.
    void clear() noexcept
    {
        while (!empty())
            pop_front();
    }

private:
    void grow()
    {
        if (m_capacity >= largest_queue_capacity)
            raise_queue_too_large();
        move_to(allocate_queue_slots<T>(m_capacity * 2), m_capacity * 2);
    }
    // Down to twice the entries left, but no less than the retained capacity; without memory the ring
    // keeps what it has.
    [[gnu::noinline]] void give_back() noexcept
    {
        if (m_capacity <= retained_queue_capacity || size() > m_capacity / 8)
            return;
        uint32_t capacity = retained_queue_capacity;
        while (capacity < size() * 2)
            capacity *= 2;
        if (T* slots = new (std::nothrow) T[capacity]())
            move_to(slots, capacity);
    }
    // Every entry keeps its counter.
    void move_to(T* slots, uint32_t capacity) noexcept
    {
        for (uint32_t c = m_head; c != m_tail; ++c)
            slots[c & (capacity - 1)] = std::move(at(c));
        delete[] m_slots;
        m_slots = slots;
        m_capacity = capacity;
    }

    uint32_t m_capacity = initial_queue_capacity;
    uint32_t m_head = 0;
    uint32_t m_tail = 0;
    T* m_slots;
};

using message_ring = ring<queued_message>;

// The periodic messages running on one thread. A periodic message stays queued while it runs; one that
// is cancelled meanwhile is handed to its outermost run and destroyed once that run has returned, so that
// a run never outlives its own object.
class running_messages
{
public:
    class frame
    {
    public:
        frame(running_messages& runs, message* running) noexcept
            : m_runs(&runs), m_outer(runs.m_innermost), msg(running)
        {
            runs.m_innermost = this;
        }
        frame(const frame&) = delete;
        frame& operator=(const frame&) = delete;
        ~frame()
        {
            if (m_runs)
                m_runs->m_innermost = m_outer;
        }

    private:
        friend class running_messages;
        running_messages* m_runs;
        frame* m_outer;

    public:
        message* const msg;
        auto_ptr<message> cancelled;
    };

    running_messages() noexcept = default;
    running_messages(const running_messages&) = delete;
    running_messages& operator=(const running_messages&) = delete;
    ~running_messages() { abandon(); }

    // Destroys the message now, or when its outermost run returns.
    void destroy(message* m) noexcept
    {
        frame* outermost = nullptr;
        for (frame* f = m_innermost; f; f = f->m_outer)
            if (f->msg == m)
                outermost = f;
        if (outermost)
            outermost->cancelled.reset(m);
        else
            delete m;
    }
    // Destroys the removed messages last first.
    void destroy(array<message*>& removed) noexcept
    {
        while (!removed.empty()) {
            message* m = removed.back();
            removed.pop_back();
            destroy(m);
        }
    }
    // The owner goes while runs are under way: their frames no longer refer to it.
    void abandon() noexcept
    {
        for (frame* f = m_innermost; f; f = f->m_outer)
            f->m_runs = nullptr;
        m_innermost = nullptr;
    }

private:
    frame* m_innermost = nullptr;
};

// The way in for other threads: they append to the posting ring, which the owning thread swaps out whole;
// and the pairs of background work waiting for a pool thread. It may outlive its dispatcher, which closes
// it on its way out: a queued message may hold the context itself, and would keep both alive.
class posting_context : public message::dispatcher::multi_thread_context
{
public:
    // Wakes the owner on the empty to non-empty transition only; a closed context destroys the message.
    void post(auto_ptr<message> m) override;

    // The posted messages, moved to `spare` for the owning thread to take over.
    message_ring& swap_posted();

    // Hands the pair to a pool thread through the work object, which is made on first use; with none the
    // messages are left to the caller, which runs them on its own thread.
    static bool submit_background(auto_ptr<posix::thread_pool_work>& work, const shared_ptr<posting_context>& context,
                                  auto_ptr<message>& work_message, auto_ptr<message>& completion);

    // On the owning thread as it ends, once no background pair runs any more: destroys what still waits,
    // and every later post at once.
    void close() noexcept;

    message_ring spare;
    // Guards the posting and background rings, and the spare one while the owner swaps it in.
    thread::mutex section;
    message_ring posting;
    // Pairs of a work message and its completion message.
    message_ring background;
    // Under the section; once set, only the owning thread touches the rings.
    bool closed = false;

protected:
    // Called under the section.
    virtual void wake() = 0;
};
} // namespace qor::hidden
