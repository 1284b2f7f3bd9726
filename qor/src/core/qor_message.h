// Units of asynchronous work and the dispatchers that run them on their own thread.
#pragma once

#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_location.h"
#include "core/qor_shared_ptr.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

namespace qor
{
// A heap object with one `run`; owned by its poster until posted, then by the dispatcher.
class message
{
public:
    explicit message(qor::location where = qor::location()) noexcept : location(where) {}
    message(const message&) = delete;
    message& operator=(const message&) = delete;
    virtual ~message() = default;
    virtual void run() = 0;

    // Messages are made and destroyed at a high rate: small blocks go back to a cache of the thread that
    // destroys them, for the next message made there. Over-aligned messages take the global heap.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size) noexcept;
    static void* operator new(size_t size, std::align_val_t alignment) { return ::operator new(size, alignment); }
    static void operator delete(void* block, std::align_val_t alignment) noexcept
    {
        ::operator delete(block, alignment);
    }

    // Where the message was made; slow runs are reported with it.
    qor::location location;

    class dispatcher;
    class sender;
    class notifier;

    // Posts straight to the platform loop to run now.
    static uint32_t post_to_message_loop(auto_ptr<message> m, const void* owner, const void* tag);
};

class message::dispatcher
{
public:
    // Posting modes.
    static constexpr int32_t immediate = 0;
    static constexpr int32_t once = 1;
    static constexpr int32_t repeating = 2;

    // The thread-safe way into a dispatcher: the message runs there as an immediate one.
    class multi_thread_context
    {
    public:
        virtual ~multi_thread_context() = default;
        virtual void post(auto_ptr<message> m) = 0;
    };

    virtual ~dispatcher() = default;
    // Takes the message over; returns its id. Owner and tag only serve cancelling.
    virtual uint32_t post(auto_ptr<message> m, int32_t delay, int32_t mode, const void* owner, const void* tag) = 0;
    virtual int32_t cancel(uint32_t id) = 0;
    virtual void cancel_owner(const void* owner) = 0;
    virtual void cancel_tag(const void* tag) = 0;
    virtual void cancel_owner_tag(const void* owner, const void* tag) = 0;
    virtual shared_ptr<multi_thread_context> context() = 0;
    // Runs the work away from this thread, then the completion here. This default runs both here, work first.
    virtual void post_background_work(auto_ptr<message> work, auto_ptr<message> completion);

    uint32_t post_now(auto_ptr<message> m, const void* owner, const void* tag)
    {
        return post(std::move(m), 0, immediate, owner, tag);
    }

    // On the target, or on the platform loop for a null one, as the senders post.
    static uint32_t post_on(dispatcher* target, auto_ptr<message> m, int32_t delay, int32_t mode, const void* owner,
                            const void* tag);
    static int32_t cancel_on(dispatcher* target, uint32_t id);
};

// The posting member of an object: everything goes out with the member's own address as owner, to its
// dispatcher or, when it has none, to the platform loop. Destroying it cancels everything it posted.
class message::sender
{
public:
    sender() noexcept = default;
    explicit sender(shared_ptr<dispatcher> target) noexcept : m_dispatcher(std::move(target)) {}
    sender(const sender&) = delete;
    sender& operator=(const sender&) = delete;
    ~sender();

    uint32_t post(auto_ptr<message> m);
    uint32_t post_delayed(auto_ptr<message> m, int32_t milliseconds);
    // Runs every `milliseconds` until cancelled.
    uint32_t post_repeating(auto_ptr<message> m, int32_t milliseconds);
    uint32_t post_tagged(auto_ptr<message> m, const void* tag);
    void cancel_all();
    // The way in for other threads.
    shared_ptr<dispatcher::multi_thread_context> context() const;

private:
    shared_ptr<dispatcher> m_dispatcher;
};

// The notifying member of an object: the owner stores the notification in advance and the notifier
// posts it at most once, with the member's own address as owner.
class message::notifier
{
public:
    notifier() noexcept = default;
    explicit notifier(shared_ptr<dispatcher> target) noexcept : m_dispatcher(std::move(target)) {}
    notifier(const notifier&) = delete;
    notifier& operator=(const notifier&) = delete;
    ~notifier();

    // Stores the next notification, deleting one that still waits.
    void set(auto_ptr<message> notification) noexcept { m_pending = std::move(notification); }
    bool waiting() const noexcept { return bool(m_pending); }

    // Post the waiting notification, if any, now or after the delay; the slot is empty afterwards.
    void notify();
    void notify_after(int32_t milliseconds);
    // Cancels what this notifier posted and deletes the waiting notification.
    void cancel();

private:
    shared_ptr<dispatcher> m_dispatcher;
    auto_ptr<message> m_pending;
};

// A bound argument that a message keeps and passes on as a reference; the object must outlive the message.
template <typename T>
class ref_holder
{
public:
    explicit ref_holder(T& object) noexcept : m_object(&object) {}
    T& get() const noexcept { return *m_object; }

private:
    T* m_object;
};

namespace hidden
{
template <typename T>
T& bound_argument(T& value) noexcept
{
    return value;
}
template <typename T>
T& bound_argument(ref_holder<T>& holder) noexcept
{
    return holder.get();
}

// A callback with its bound arguments; a repeating message passes the same stored values on every run.
template <typename Signature, typename... Bound>
class fun_message final : public message
{
public:
    template <typename... A>
    fun_message(qor::location where, callback<Signature>&& function, A&&... arguments)
        : message(where), m_function(std::move(function)), m_arguments(std::forward<A>(arguments)...)
    {
    }

    void run() override
    {
        std::apply([this](Bound&... arguments) { m_function(bound_argument(arguments)...); }, m_arguments);
    }

private:
    callback<Signature> m_function;
    [[no_unique_address]] std::tuple<Bound...> m_arguments;
};

// A callback with arguments that it takes over when it runs, once: owning pointers and other move-only values.
template <typename Signature, typename... Bound>
class handing_message final : public message
{
public:
    template <typename... A>
    handing_message(qor::location where, callback<Signature>&& function, A&&... arguments)
        : message(where), m_function(std::move(function)), m_arguments(std::forward<A>(arguments)...)
    {
    }

    void run() override
    {
        std::apply([this](Bound&... arguments) { m_function(std::move(arguments)...); }, m_arguments);
    }

private:
    callback<Signature> m_function;
    std::tuple<Bound...> m_arguments;
};

class function_message final : public message
{
public:
    function_message(qor::location where, void (*function)()) noexcept : message(where), m_function(function) {}

    void run() override { m_function(); }

private:
    void (*m_function)();
};
} // namespace hidden

// A message that calls the callback with copies of the arguments (references for ref_holder).
template <typename R, typename... Params, typename... Bound>
    requires(sizeof...(Params) == sizeof...(Bound))
auto_ptr<message> make_fun_message(qor::location where, callback<R(Params...)> function, Bound&&... arguments)
{
    return auto_ptr<message>(new hidden::fun_message<R(Params...), std::decay_t<Bound>...>(
        where, std::move(function), std::forward<Bound>(arguments)...));
}

// A message, to be posted once, that hands the arguments over to the callback, moved.
template <typename R, typename... Params, typename... Bound>
    requires(sizeof...(Params) == sizeof...(Bound))
auto_ptr<message> make_handing_message(qor::location where, callback<R(Params...)> function, Bound&&... arguments)
{
    return auto_ptr<message>(new hidden::handing_message<R(Params...), std::decay_t<Bound>...>(
        where, std::move(function), std::forward<Bound>(arguments)...));
}

// A message that calls a plain function; a null function raises here rather than when the message runs.
inline auto_ptr<message> make_fun_message(qor::location where, void (*function)())
{
    throw_general_exception_if(function == nullptr, "Empty callback", where);
    return auto_ptr<message>(new hidden::function_message(where, function));
}
} // namespace qor
