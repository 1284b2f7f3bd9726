// A GLib main context with a thread of its own running its loop.
#pragma once

#include <glib.h>

#include <functional>
#include <thread>
#include <utility>

namespace Softphone
{
// GDBus answers and signals come on the thread-default context of the thread that asked, so whatever is run here
// hears its answers here. Made and ended on one thread; `run` may be called from any thread while it runs.
class GLibThread
{
public:
    GLibThread() : mContext(g_main_context_new()), mLoop(g_main_loop_new(mContext, FALSE))
    {
        mThread = std::thread([this] {
            g_main_context_push_thread_default(mContext);
            g_main_loop_run(mLoop);
            g_main_context_pop_thread_default(mContext);
        });
    }
    GLibThread(const GLibThread&) = delete;
    GLibThread& operator=(const GLibThread&) = delete;
    ~GLibThread()
    {
        finish({});
        g_main_loop_unref(mLoop);
        g_main_context_unref(mContext);
    }

    // Runs the work on the thread.
    void run(std::function<void()> work)
    {
        g_main_context_invoke_full(
            mContext, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(work)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    // Runs the last work on the thread, then ends its loop and waits for it; once only.
    void finish(std::function<void()> last)
    {
        if (!mThread.joinable())
            return;
        run([this, last = std::move(last)] {
            if (last)
                last();
            g_main_loop_quit(mLoop);
        });
        mThread.join();
    }

    // After `finish`, on the calling thread: dispatches what the context still holds while sources are pending or
    // `more` answers true (waiting for them then).
    void drain(const std::function<bool()>& more)
    {
        g_main_context_push_thread_default(mContext);
        while (g_main_context_pending(mContext) || (more && more()))
            g_main_context_iteration(mContext, TRUE);
        g_main_context_pop_thread_default(mContext);
    }

private:
    GMainContext* const mContext;
    GMainLoop* const mLoop;
    std::thread mThread;
};
} // namespace Softphone
