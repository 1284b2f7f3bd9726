// The critical section of the base library, its scoped guard, and a value kept under a section of its own;
// a thread may re-enter a section.
#pragma once

#include <mutex>
#include <utility>

namespace qor::thread
{
class mutex
{
public:
    mutex() = default;
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;

    void enter() { m_section.lock(); }
    void leave() noexcept { m_section.unlock(); }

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
