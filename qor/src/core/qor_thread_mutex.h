// The critical section of the base library, its scoped guard, and a value kept under a section of its own;
// a thread may re-enter a section. In the checked builds a section knows its holder and its place in a lock order.
#pragma once

#include "core/qor_thread_check.h"

#include <cstdint>
#include <mutex>
#include <utility>

namespace qor::thread
{
class mutex
{
public:
    mutex() = default;
    // A section with a place in a lock order, rank above 0: in the checked builds a thread that holds a section
    // of this rank or a higher one and enters this one ends the process, before it could deadlock.
    explicit mutex(int32_t rank) noexcept
#if QOR_THREAD_CHECKS
        : m_rank(rank)
#endif
    {
        (void)rank;
    }
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;

#if QOR_THREAD_CHECKS
    void enter()
    {
        const void* me = hidden::current_thread_token();
        if (m_holder.load(std::memory_order_relaxed) == me) {
            m_section.lock();
            ++m_depth;
            return;
        }
        if (m_rank > 0)
            hidden::lock_order_entering(this, m_rank);
        m_section.lock();
        m_holder.store(me, std::memory_order_relaxed);
        m_depth = 1;
    }
    void leave() noexcept
    {
        if (--m_depth == 0) {
            m_holder.store(nullptr, std::memory_order_relaxed);
            if (m_rank > 0)
                hidden::lock_order_left(this);
        }
        m_section.unlock();
    }
    // Whether the calling thread holds the section, for the held-lock assertions of the checked builds.
    bool held_here() const noexcept
    {
        return m_holder.load(std::memory_order_relaxed) == hidden::current_thread_token();
    }
#else
    void enter()
    {
        m_section.lock();
    }
    void leave() noexcept
    {
        m_section.unlock();
    }
#endif

    // Holds the section from construction to destruction.
    class lock
    {
    public:
        explicit lock(mutex& section) : m_section(&section) { section.enter(); }
        lock(const lock&) = delete;
        lock& operator=(const lock&) = delete;
        ~lock()
        {
            if (m_section)
                m_section->leave();
        }

    private:
        mutex* m_section;
    };

private:
    std::recursive_mutex m_section;
#if QOR_THREAD_CHECKS
    int32_t m_rank = 0;
    std::atomic<const void*> m_holder{nullptr};
    // Changed by the holder alone.
    int32_t m_depth = 0;
#endif
};

// A value that is only reached while its section is held.
template <typename T>
class guarded
{
public:
    template <typename... Args>
    explicit guarded(Args&&... args) : m_value(std::forward<Args>(args)...)
    {
    }
    guarded(const guarded&) = delete;
    guarded& operator=(const guarded&) = delete;

    // The value while the section is held, from construction to destruction.
    class access
    {
    public:
        explicit access(guarded& owner) : m_hold(owner.m_section), m_value(owner.m_value) {}
        T& operator*() const noexcept { return m_value; }
        T* operator->() const noexcept { return &m_value; }

    private:
        mutex::lock m_hold;
        T& m_value;
    };

    access lock() { return access(*this); }

private:
    mutex m_section;
    T m_value;
};
} // namespace qor::thread
