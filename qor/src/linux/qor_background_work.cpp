#include "core/qor_background_work.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>

namespace qor::posix
{
namespace
{
std::atomic<bool> creation_fails{false};
} // namespace

// The threads live as long as the process, like the system pool they stand in for: the pool is never
// destroyed, so nothing depends on the order of static destruction.
class thread_pool
{
public:
    static thread_pool& instance()
    {
        static thread_pool* const pool = new thread_pool;
        return *pool;
    }

    const int32_t limit = int32_t(std::max(4u, std::thread::hardware_concurrency()));

    // False when there is no thread and none can be started.
    bool ensure_thread()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_threads > 0 || start_thread();
    }

    void submit(thread_pool_work& work)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_queue.push_back(&work);
        ++work.m_pending;
        // A thread that was woken but has not taken its entry yet still counts as idle.
        if (int32_t(m_queue.size()) > m_idle && m_threads < limit)
            start_thread();
        m_work_ready.notify_one();
    }

    void wait(thread_pool_work& work, bool cancel_pending)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        if (cancel_pending && work.m_pending > 0) {
            std::erase(m_queue, &work);
            work.m_pending = 0;
        }
        m_work_done.wait(hold, [&] { return work.m_running == 0 && work.m_pending == 0; });
    }

    int32_t pending(const thread_pool_work& work)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return work.m_pending;
    }

private:
    thread_pool() = default;

    // Called with the lock held. A thread that cannot be started leaves the entry to the others.
    bool start_thread()
    {
        try {
            std::thread(&thread_pool::serve, this).detach();
        } catch (const std::system_error&) {
            return false;
        }
        ++m_threads;
        return true;
    }

    void serve()
    {
        pthread_setname_np(pthread_self(), "qor-pool");
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;) {
            ++m_idle;
            m_work_ready.wait(hold, [this] { return !m_queue.empty(); });
            --m_idle;
            thread_pool_work* work = m_queue.front();
            m_queue.pop_front();
            --work->m_pending;
            ++work->m_running;
            hold.unlock();
            work->m_function();
            hold.lock();
            --work->m_running;
            m_work_done.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_work_ready;
    std::condition_variable m_work_done;
    // One entry per submission, oldest first.
    std::deque<thread_pool_work*> m_queue;
    int32_t m_threads = 0;
    int32_t m_idle = 0;
};

auto_ptr<thread_pool_work> thread_pool_work::create(callback<void()> function)
{
    if (creation_fails.load(std::memory_order_relaxed) || !thread_pool::instance().ensure_thread())
        return auto_ptr<thread_pool_work>();
    return auto_ptr<thread_pool_work>(new thread_pool_work(std::move(function)));
}

thread_pool_work::thread_pool_work(callback<void()> function) noexcept : m_function(std::move(function)) {}

thread_pool_work::~thread_pool_work()
{
    wait_for_callbacks(true);
}

void thread_pool_work::submit()
{
    thread_pool::instance().submit(*this);
}

void thread_pool_work::wait_for_callbacks(bool cancel_pending)
{
    thread_pool::instance().wait(*this, cancel_pending);
}

int32_t thread_pool_work::pending() const
{
    return thread_pool::instance().pending(*this);
}

int32_t hidden::thread_pool_limit() noexcept
{
    return thread_pool::instance().limit;
}

void hidden::fail_thread_pool_work_creation(bool fail) noexcept
{
    creation_fails.store(fail, std::memory_order_relaxed);
}
} // namespace qor::posix
