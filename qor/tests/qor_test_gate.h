// What a test's threads wait on: a gate that a thread blocks on, with a time limit so that a fault fails the
// test instead of hanging it, and the way another thread wakes the loop's wait for what it did.
#pragma once

#include "core/qor_message.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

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

// Runs the action on the loop behind the context; any thread may call it. A wait on the loop (run_until)
// checks its condition only after the loop has woken, so a thread changes what the condition reads through
// here, or calls this after the change: otherwise the loop may sleep through it until the wait runs out.
inline void run_on_loop(
    const qor::shared_ptr<qor::message::dispatcher::multi_thread_context>& loop, std::function<void()> action = [] {})
{
    loop->post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(std::move(action))));
}
} // namespace qor::test
