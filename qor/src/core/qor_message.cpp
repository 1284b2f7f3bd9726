/*
 * Routes messages either to a given dispatcher or, when there is none, to the platform loop.
 * Senders and notifiers post with their own address as the owner, and cancel by that address, so
 * one call withdraws what they have queued. A sender posts each message at once or with a delay; a
 * notifier holds one prepared message until it is told to post it.
 */
#include "core/qor_message.h"

#include "core/qor_block_cache.h"
#include "core/qor_message_loop.h"

#include <cstddef>
#include <new>

namespace qor
{
namespace
{
uint32_t post_to(const shared_ptr<message::dispatcher>& target, auto_ptr<message> m, int32_t delay, int32_t mode,
                 const void* owner, const void* tag)
{
    return message::dispatcher::post_on(target.get(), std::move(m), delay, mode, owner, tag);
}

void cancel_owner_of(const shared_ptr<message::dispatcher>& target, const void* owner)
{
    // Makes the same choice as post_on, so the cancel reaches the loop that took the messages,
    // provided the target has not changed in between.
    if (target)
        target->cancel_owner(owner);
    else
        message_loop::cancel_all_for(owner);
}
} // namespace

void* message::operator new(size_t size)
{
    return allocate_cached_block(size);
}

// The size must match the one allocated, so deleting a derived message through a `message` pointer
// relies on a virtual destructor.
void message::operator delete(void* block, size_t size) noexcept
{
    release_cached_block(block, size);
}

// A null dispatcher stands for the platform loop.
uint32_t message::dispatcher::post_on(dispatcher* target, auto_ptr<message> m, int32_t delay, int32_t mode,
                                      const void* owner, const void* tag)
{
    if (target)
        return target->post(std::move(m), delay, mode, owner, tag);
    return message_loop::post(std::move(m), delay, mode, owner, tag);
}

int32_t message::dispatcher::cancel_on(dispatcher* target, uint32_t id)
{
    // The target must be the one given to post_on, since the id came from there.
    return target ? target->cancel(id) : message_loop::cancel(id);
}

void message::dispatcher::post_background_work(auto_ptr<message> work, auto_ptr<message> completion)
{
    // Both messages go to this same dispatcher, so the completion follows the work only as far as
    // messages run in posting order.
    post_now(std::move(work), nullptr, nullptr);
    post_now(std::move(completion), nullptr, nullptr);
}

uint32_t message::post_to_message_loop(auto_ptr<message> m, const void* owner, const void* tag)
{
    return message_loop::post(std::move(m), 0, dispatcher::immediate, owner, tag);
}

message::sender::~sender()
{
    // Queued messages name this object by address, so they are withdrawn before another object can
    // take that address.
    cancel_all();
}

uint32_t message::sender::post(auto_ptr<message> m)
{
    return post_to(m_dispatcher, std::move(m), 0, dispatcher::immediate, this, nullptr);
}

uint32_t message::sender::post_delayed(auto_ptr<message> m, int32_t milliseconds)
{
    return post_to(m_dispatcher, std::move(m), milliseconds, dispatcher::once, this, nullptr);
}

uint32_t message::sender::post_repeating(auto_ptr<message> m, int32_t milliseconds)
{
    return post_to(m_dispatcher, std::move(m), milliseconds, dispatcher::repeating, this, nullptr);
}

uint32_t message::sender::post_tagged(auto_ptr<message> m, const void* tag)
{
    return post_to(m_dispatcher, std::move(m), 0, dispatcher::immediate, this, tag);
}

void message::sender::cancel_all()
{
    cancel_owner_of(m_dispatcher, this);
}

shared_ptr<message::dispatcher::multi_thread_context> message::sender::context() const
{
    return m_dispatcher ? m_dispatcher->context() : message_loop::dispatcher();
}

message::notifier::~notifier()
{
    // With the held message gone first, a notify() set off during the cancel would find nothing to
    // post.
    m_pending.reset();
    cancel_owner_of(m_dispatcher, this);
}

void message::notifier::notify()
{
    // Posting moves the message out, so further calls do nothing until a new one is set.
    if (m_pending)
        post_to(m_dispatcher, std::move(m_pending), 0, dispatcher::immediate, this, nullptr);
}

void message::notifier::notify_after(int32_t milliseconds)
{
    if (m_pending)
        post_to(m_dispatcher, std::move(m_pending), milliseconds, dispatcher::once, this, nullptr);
}

void message::notifier::cancel()
{
    // Covers both states of the message, already posted or still held.
    cancel_owner_of(m_dispatcher, this);
    m_pending.reset();
}

uint32_t message_loop::post_callback(callback<void()> function, const void* owner, const void* tag)
{
    return post(make_fun_message(qor::location(), std::move(function)), 0, message::dispatcher::immediate, owner, tag);
}
} // namespace qor
