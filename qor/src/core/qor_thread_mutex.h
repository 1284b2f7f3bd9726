// The critical section of the base library, its scoped guard, and a value kept under a section of its own;
// a thread may re-enter a section. In the checked builds a section knows its holder and its place in a lock order.
// Under clang the section is a capability that -Wthread-safety follows through the annotations below.
#pragma once

#include "core/qor_thread_check.h"

#include <cstdint>
#include <mutex>
#include <utility>

#if defined(__clang__)
#define QOR_THREAD_ANNOTATION(attribute) __attribute__((attribute))
#else
#define QOR_THREAD_ANNOTATION(attribute)
#endif
// A member reached only while the section is held, and a function that its caller calls with the sections held.
#define QOR_GUARDED_BY(section) QOR_THREAD_ANNOTATION(guarded_by(section))
#define QOR_REQUIRES(...) QOR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that takes or leaves the sections, one whose caller must not hold them, and one the analysis skips.
#define QOR_ACQUIRE(...) QOR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QOR_RELEASE(...) QOR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QOR_EXCLUDES(...) QOR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QOR_NO_THREAD_SAFETY_ANALYSIS QOR_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace qor::thread
{
class QOR_THREAD_ANNOTATION(capability("mutex")) mutex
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
    void enter() QOR_ACQUIRE() QOR_NO_THREAD_SAFETY_ANALYSIS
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
    void leave() noexcept QOR_RELEASE() QOR_NO_THREAD_SAFETY_ANALYSIS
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
    void enter() QOR_ACQUIRE() QOR_NO_THREAD_SAFETY_ANALYSIS
    {
        m_section.lock();
    }
    void leave() noexcept QOR_RELEASE() QOR_NO_THREAD_SAFETY_ANALYSIS
    {
        m_section.unlock();
    }
#endif
    // States that the calling thread holds the section: checked in the checked builds, and from here on taken
    // as held by the analysis.
    void assert_held() const noexcept QOR_THREAD_ANNOTATION(assert_capability(this))
    {
#if QOR_THREAD_CHECKS
        QOR_ASSERT(held_here());
#endif
    }

    // Holds the section from construction to destruction.
    class QOR_THREAD_ANNOTATION(scoped_lockable) lock
    {
    public:
        explicit lock(mutex& section) QOR_ACQUIRE(section) : m_section(&section) { section.enter(); }
        lock(const lock&) = delete;
        lock& operator=(const lock&) = delete;
        ~lock() QOR_RELEASE()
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
        // The section is held by m_hold, a member, where the analysis does not look.
        explicit access(guarded& owner) QOR_NO_THREAD_SAFETY_ANALYSIS : m_hold(owner.m_section), m_value(owner.m_value)
        {
        }
        T& operator*() const noexcept { return m_value; }
        T* operator->() const noexcept { return &m_value; }

    private:
        mutex::lock m_hold;
        T& m_value;
    };

    access lock() { return access(*this); }

private:
    mutex m_section;
    T m_value QOR_GUARDED_BY(m_section);
};
} // namespace qor::thread
