#include "core/qor_message.h"

#include "core/qor_message_loop.h"

#include <cstddef>
#include <new>

#include <sanitizer/asan_interface.h>

namespace qor
{
namespace
{
// Blocks of up to 256 bytes, in steps of 16; a thread keeps at most 128 KiB of them.
constexpr size_t block_step = 16;
constexpr size_t largest_kept_block = 256;
constexpr size_t kept_bytes_limit = 128 * 1024;

constexpr size_t step_count(size_t size) noexcept
{
    return (size + block_step - 1) / block_step;
}

// Each size keeps a list of free blocks, linked through their last word. The rest of a kept block is
// poisoned for the address sanitizer, so that a message used after its destruction is still caught there,
// and the links stay visible to its leak checker.
class block_cache
{
public:
    constexpr block_cache() noexcept = default;
    block_cache(const block_cache&) = delete;
    block_cache& operator=(const block_cache&) = delete;
    ~block_cache();

    // A kept block of `steps` steps, or null.
    void* take(size_t steps) noexcept
    {
        unsigned char* b = m_heads[steps - 1];
        if (!b)
            return nullptr;
        m_heads[steps - 1] = link(b, steps);
        m_kept -= steps * block_step;
        ASAN_UNPOISON_MEMORY_REGION(b, steps * block_step);
        return b;
    }
    // False when the thread keeps enough already.
    bool keep(void* block, size_t steps) noexcept
    {
        if (m_kept + steps * block_step > kept_bytes_limit)
            return false;
        unsigned char* b = static_cast<unsigned char*>(block);
        link(b, steps) = m_heads[steps - 1];
        m_heads[steps - 1] = b;
        m_kept += steps * block_step;
        ASAN_POISON_MEMORY_REGION(b, steps * block_step - sizeof(unsigned char*));
        return true;
    }

private:
    static unsigned char*& link(unsigned char* block, size_t steps) noexcept
    {
        return *reinterpret_cast<unsigned char**>(block + steps * block_step - sizeof(unsigned char*));
    }

    unsigned char* m_heads[largest_kept_block / block_step] = {};
    size_t m_kept = 0;
};

// Set once the thread's cache is destroyed: messages destroyed later in the thread's exit go to the heap.
constinit thread_local bool cache_gone = false;
constinit thread_local block_cache cache;

block_cache::~block_cache()
{
    cache_gone = true;
    for (size_t steps = 1; steps <= largest_kept_block / block_step; ++steps)
        while (void* b = take(steps))
            ::operator delete(b);
}

// A null dispatcher stands for the platform loop.
uint32_t post_to(const shared_ptr<message::dispatcher>& target, auto_ptr<message> m, int32_t delay, int32_t mode,
                 const void* owner, const void* tag)
{
    if (target)
        return target->post(std::move(m), delay, mode, owner, tag);
    return message_loop::post(std::move(m), delay, mode, owner, tag);
}

void cancel_owner_of(const shared_ptr<message::dispatcher>& target, const void* owner)
{
    if (target)
        target->cancel_owner(owner);
    else
        message_loop::cancel_all_for(owner);
}
} // namespace

void* message::operator new(size_t size)
{
    const size_t steps = step_count(size);
    if (steps * block_step > largest_kept_block || cache_gone)
        return ::operator new(size);
    if (void* b = cache.take(steps))
        return b;
    // The whole step, so that the block serves any message of its size later.
    const size_t rounded = steps * block_step;
    return ::operator new(rounded);
}

void message::operator delete(void* block, size_t size) noexcept
{
    const size_t steps = step_count(size);
    if (steps * block_step > largest_kept_block || cache_gone || !cache.keep(block, steps))
        ::operator delete(block);
}

void message::dispatcher::post_background_work(auto_ptr<message> work, auto_ptr<message> completion)
{
    post_now(std::move(work), nullptr, nullptr);
    post_now(std::move(completion), nullptr, nullptr);
}

uint32_t message::post_to_message_loop(auto_ptr<message> m, const void* owner, const void* tag)
{
    return message_loop::post(std::move(m), 0, dispatcher::immediate, owner, tag);
}

message::sender::~sender()
{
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
    m_pending.reset();
    cancel_owner_of(m_dispatcher, this);
}

void message::notifier::notify()
{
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
    cancel_owner_of(m_dispatcher, this);
    m_pending.reset();
}

uint32_t message_loop::post_callback(callback<void()> function, const void* owner, const void* tag)
{
    return post(make_fun_message(qor::location(), std::move(function)), 0, message::dispatcher::immediate, owner, tag);
}
} // namespace qor
