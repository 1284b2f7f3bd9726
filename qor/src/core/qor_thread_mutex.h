// The critical section of the base library and its scoped guard; a thread may re-enter it.
#pragma once

#include <mutex>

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
} // namespace qor::thread
