// Something a test thread blocks on, with a time limit so that a fault fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qor::test
{
class gate
{
public:
    void open()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    // Generous by default: 15 sanitized test programs share the machine.
    bool wait(std::chrono::milliseconds patience = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, patience, [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};
} // namespace qor::test
