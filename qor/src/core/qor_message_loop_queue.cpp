#include "core/qor_message_loop_queue.h"

#include "core/qor_exception.h"

namespace qor::hidden
{
namespace
{
// Runs a background pair on a pool thread; the completion goes back through the context.
void run_background_pair(const weak_ptr<posting_context>& weak)
{
    const shared_ptr<posting_context> context = weak.lock();
    if (!context)
        return;
    queued_message work;
    queued_message completion;
    {
        thread::mutex::lock hold(context->section);
        if (context->closed || context->background.size() < 2)
            return;
        work = context->background.pop_front();
        completion = context->background.pop_front();
    }
    work.msg->run();
    context->post(std::move(completion.msg));
}
} // namespace

void raise_queue_too_large()
{
    throw_general_exception("Message queue too large", QOR_LOCATION);
}

void posting_context::post(auto_ptr<message> m)
{
    // Before the lock: a refused message is destroyed once the section is left, so that its destructor
    // may post again.
    queued_message entry;
    entry.msg = std::move(m);
    thread::mutex::lock hold(section);
    if (closed)
        return;
    posting.push(std::move(entry));
    if (posting.size() == 1)
        wake();
}

void posting_context::close() noexcept
{
    {
        thread::mutex::lock hold(section);
        closed = true;
    }
    // Outside the section: the messages' destructors may post here, which now destroys at once.
    posting.clear();
    spare.clear();
    background.clear();
}

message_ring& posting_context::swap_posted()
{
    thread::mutex::lock hold(section);
    posting.swap(spare);
    return spare;
}

bool posting_context::submit_background(auto_ptr<posix::thread_pool_work>& work,
                                        const shared_ptr<posting_context>& context, auto_ptr<message>& work_message,
                                        auto_ptr<message>& completion)
{
    if (!work)
        work = posix::thread_pool_work::create(
            callback<void()>([weak = weak_ptr<posting_context>(context)] { run_background_pair(weak); }));
    if (!work)
        return false;
    queued_message first;
    first.msg = std::move(work_message);
    queued_message second;
    second.msg = std::move(completion);
    {
        thread::mutex::lock hold(context->section);
        // Room for both first: a pair is never split.
        context->background.reserve_free(2);
        context->background.push(std::move(first));
        context->background.push(std::move(second));
    }
    work->submit();
    return true;
}
} // namespace qor::hidden
