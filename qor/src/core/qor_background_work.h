// Work objects on the process's pool of worker threads: each submission runs the work's callback once.
#pragma once

#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"

#include <cstdint>

namespace qor::posix
{
// Submissions of one work may run at the same time on different pool threads, oldest first.
class thread_pool_work
{
public:
    // Null when the pool cannot start a thread.
    static auto_ptr<thread_pool_work> create(callback<void()> function);

    thread_pool_work(const thread_pool_work&) = delete;
    thread_pool_work& operator=(const thread_pool_work&) = delete;
    // Drops the submissions that have not started and waits for the running ones.
    ~thread_pool_work();

    void submit();
    // Waits until no callback of this work runs or waits to run; with `cancel_pending` the ones that
    // have not started are dropped first. Must not be called from the work's own callback.
    void wait_for_callbacks(bool cancel_pending);
    // Submissions that have not started yet.
    int32_t pending() const;

private:
    friend class thread_pool;
    explicit thread_pool_work(callback<void()> function) noexcept;

    callback<void()> m_function;
    // Both guarded by the pool.
    int32_t m_pending = 0;
    int32_t m_running = 0;
};

namespace hidden
{
// At least 4, else the number of cores.
int32_t thread_pool_limit() noexcept;
// While set, creating a work fails as if no thread could be started.
void fail_thread_pool_work_creation(bool fail) noexcept;
} // namespace hidden
} // namespace qor::posix
