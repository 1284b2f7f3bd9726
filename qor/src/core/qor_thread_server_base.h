// A worker thread fed through a semaphore that reports back on its owner's message loop.
#pragma once

#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_thread.h"
#include "core/qor_thread_mutex.h"

namespace qor::thread
{
// Made on the owner's thread, the thread of the process's message loop. n calls of notify_owner give
// n calls of on_owner_notify, each run by a message of that loop; once the worker is stopped they do
// nothing. A derived class calls stop_worker_thread before it is destroyed.
class server_base
{
public:
    server_base(const server_base&) = delete;
    server_base& operator=(const server_base&) = delete;

    // Raises "qor::thread::try_begin failed" when the thread cannot start; closes a thread held before.
    void start_worker_thread();
    // One on_worker_signal per call, unless the worker is stopping by then. Any thread.
    void signal_worker();
    // Any thread.
    void notify_owner();
    // Any thread.
    bool is_stopping() const;
    // Owner's thread: signals still pending are not handled; waits for the worker to end.
    void stop_worker_thread();

protected:
    server_base();
    virtual ~server_base();

    // On the worker thread, before its first wait.
    virtual void on_worker_start();
    // On the worker thread, once per signal taken while not stopping.
    virtual void on_worker_signal();
    // On the worker thread, after its loop has ended.
    virtual void on_worker_stop();
    // On the owner's thread, once per notification.
    virtual void on_owner_notify();

private:
    // The server as the owner's notifications find it; cleared when the worker stops. Read and
    // written on the owner's thread only; other threads only add references.
    struct owner_link
    {
        server_base* target;
    };
    class owner_notification;

    void run_worker();

    message_loop m_loop;
    const shared_ptr<message::dispatcher::multi_thread_context> m_owner;
    const shared_ptr<owner_link> m_link;
    mutable mutex m_stop_lock;
    bool m_stopping = false;
    semaphore m_signals{0};
    thread_handle m_worker;
};
} // namespace qor::thread
