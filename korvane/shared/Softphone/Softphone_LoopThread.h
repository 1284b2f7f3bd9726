// The engine's loop-thread contract of an object: the thread that made it, and the check of its entries.
#pragma once

#include "core/qor_thread_check.h"

namespace Softphone
{
// Ends the process in the checked builds when an entry of its owner runs off the thread that made the owner. Runs on
// the engine's loop thread; a member of the object whose entries it checks.
class LoopThread
{
public:
    void check([[maybe_unused]] const char* call) const noexcept
    {
        QOR_THREAD_CHECK(mThread.here(), call, "the engine's loop thread");
    }

private:
    qor::thread::affinity mThread;
};
} // namespace Softphone
