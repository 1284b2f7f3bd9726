// The library's threads, counting semaphores and events; the platform layer implements them.
#pragma once

#include "core/qor_auto_ptr.h"
#include "core/qor_location.h"

#include <cstdint>
#include <type_traits>
#include <utility>

namespace qor::thread
{
namespace hidden
{
// The platform's thread and semaphore records, kept inside the objects without exposing the platform's
// headers; the platform layer checks that its records fit.
struct alignas(8) thread_storage
{
    unsigned char bytes[8];
};
struct alignas(8) semaphore_storage
{
    unsigned char bytes[32];
};
} // namespace hidden

// What a started thread runs; the thread owns it and destroys it after `run` returns. `run` must not
// let an exception escape.
class procedure
{
public:
    procedure() noexcept = default;
    procedure(const procedure&) = delete;
    procedure& operator=(const procedure&) = delete;
    virtual ~procedure() = default;
    virtual void run() = 0;
};

// An owned thread, or none. Closing it lets the thread run on unobserved.
class thread_handle
{
public:
    thread_handle() noexcept = default;
    thread_handle(const thread_handle&) = delete;
    thread_handle& operator=(const thread_handle&) = delete;
    thread_handle(thread_handle&& other) noexcept : m_thread(other.m_thread), m_held(other.m_held)
    {
        other.m_held = false;
    }
    // Closes a thread held before.
    thread_handle& operator=(thread_handle&& other) noexcept
    {
        if (this != &other) {
            close();
            m_thread = other.m_thread;
            m_held = other.m_held;
            other.m_held = false;
        }
        return *this;
    }
    ~thread_handle() { close(); }

    bool is_null() const noexcept { return !m_held; }
    explicit operator bool() const noexcept { return m_held; }

    // Waits without time-out for the thread to end, closes the handle and returns the exit code.
    uint32_t join();
    void close() noexcept;

private:
    friend thread_handle try_begin(auto_ptr<procedure>& proc) noexcept;

    hidden::thread_storage m_thread{};
    bool m_held = false;
};

// Starts a thread that runs the procedure. On success the thread owns it and `proc` is left empty;
// on failure, or for an empty `proc`, the handle is null and the procedure is destroyed at once.
thread_handle try_begin(auto_ptr<procedure>& proc) noexcept;

// Starts a thread that calls the callable once; a null handle when the thread could not start.
template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, auto_ptr<procedure>>)
thread_handle try_begin(F&& function)
noexcept
{
    class proc final : public procedure
    {
    public:
        explicit proc(F&& f) : m_function(std::forward<F>(f)) {}
        void run() override { m_function(); }

    private:
        std::decay_t<F> m_function;
    };
    auto_ptr<procedure> started;
    try {
        started.reset(new proc(std::forward<F>(function)));
    } catch (...) {
        return thread_handle();
    }
    return try_begin(started);
}

// The handle taken out of the slot; a null one raises "qor::thread::try_begin failed" at `where`.
thread_handle begin(thread_handle& slot, qor::location where);
inline thread_handle begin(thread_handle&& slot, qor::location where)
{
    return begin(slot, where);
}

// The calling thread's system-wide id.
uint32_t current_id() noexcept;

// The size of the alternate signal stacks below.
inline constexpr int32_t signal_stack_size = 65536;
// Gives the calling thread an alternate signal stack of `signal_stack_size` bytes for the rest of its life, unless it
// has one: a handler installed to run on it then runs also after the thread's own stack overflowed. Threads started
// here get one each; false when none could be made.
bool ensure_signal_stack() noexcept;

// A counting semaphore; waits take one count each.
class semaphore
{
public:
    static constexpr int32_t maximum_count = 0x7FFFFFFF;

    // Raises for a count outside 0 to maximum_count.
    explicit semaphore(int32_t initial_count);
    semaphore(const semaphore&) = delete;
    semaphore& operator=(const semaphore&) = delete;
    ~semaphore();

    // Adds one count; raises when the count is at its maximum already.
    void post();
    // Waits without time-out for a count and takes it.
    void wait();

private:
    hidden::semaphore_storage m_semaphore;
};

namespace hidden
{
// While set, every thread start fails as if the system had no room for another thread.
void fail_thread_start(bool fail) noexcept;
} // namespace hidden
} // namespace qor::thread

namespace qor::posix
{
// A manual- or automatic-reset event. A set automatic one releases one waiter and resets itself; a
// manual one releases every waiter until it is reset.
class event
{
public:
    static constexpr int32_t automatic_reset = 0;
    static constexpr int32_t manual_reset = 1;
    // The initial state as the system's callers pass it: 0 creates the event signalled.
    static constexpr int32_t signalled = 0;
    static constexpr int32_t not_signalled = 1;

    // A null event, which try_create can fill.
    event() noexcept = default;
    // Manual reset for kind 1, automatic otherwise; raises when the event cannot be made.
    event(int32_t reset_kind, int32_t initial_state);
    event(const event&) = delete;
    event& operator=(const event&) = delete;
    event(event&& other) noexcept : m_state(other.m_state) { other.m_state = nullptr; }
    event& operator=(event&& other) noexcept;
    ~event();

    // Makes a new event in place of the held one; on failure the event is null and false returned.
    bool try_create(int32_t reset_kind, int32_t initial_state) noexcept;
    bool is_null() const noexcept { return m_state == nullptr; }

    void set();
    void reset();
    // Waits without time-out until the event is signalled.
    void wait();
    // False when `timeout_ms` passed first; a negative time-out waits without limit.
    bool wait_for(int32_t timeout_ms);

private:
    struct state;
    static state* create(int32_t reset_kind, int32_t initial_state, int& failure, const char*& call) noexcept;
    state* checked(array_const_ref<char> call) const;
    void close() noexcept;

    state* m_state = nullptr;
};
} // namespace qor::posix
