/*
 * Runs procedures on POSIX threads and builds a semaphore and a resettable event on the system's
 * own primitives. try_begin passes a procedure to the new thread as a raw pointer, and
 * run_procedure takes ownership there, so the procedure dies on the thread that ran it. The handle
 * that comes back is given up once, through join or close. The event keeps its flag in a heap
 * record behind a mutex: set and reset change the flag under the lock, and wait_for sleeps on a
 * condition variable until it sees the flag raised or its deadline passes.
 */
#include "core/qor_thread.h"

#include "core/qor_exception.h"
#include "core/qor_posix_error.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace qor::thread
{
namespace
{
// The helpers below copy a pthread_t into raw storage bytes, so a platform where it does not fit
// must fail to compile rather than overrun them.
static_assert(sizeof(pthread_t) <= sizeof(hidden::thread_storage) &&
              alignof(pthread_t) <= alignof(hidden::thread_storage));
static_assert(sizeof(sem_t) <= sizeof(hidden::semaphore_storage) &&
              alignof(sem_t) <= alignof(hidden::semaphore_storage));

// While true, try_begin reports failure without asking the system for a thread. Relaxed order is
// enough because the flag publishes no other data.
std::atomic<bool> start_fails{false};

pthread_t native(const hidden::thread_storage& storage) noexcept
{
    pthread_t thread;
    std::memcpy(&thread, storage.bytes, sizeof thread);
    return thread;
}

void store(hidden::thread_storage& storage, pthread_t thread) noexcept
{
    std::memcpy(storage.bytes, &thread, sizeof thread);
}

// sem_init makes the record in place, and it never moves afterwards.
sem_t* native(hidden::semaphore_storage& storage) noexcept
{
    return reinterpret_cast<sem_t*>(storage.bytes);
}

// The alternate signal stack that `ensure_signal_stack` made for its thread: switched off and unmapped when the
// thread ends.
class signal_stack
{
public:
    signal_stack() noexcept = default;
    signal_stack(const signal_stack&) = delete;
    signal_stack& operator=(const signal_stack&) = delete;
    ~signal_stack()
    {
        // Null when make was not called or did not succeed, so a stack installed by someone else
        // is left alone.
        if (m_memory == nullptr)
            return;
        // Switched off before the memory goes: a signal arriving in between would otherwise run
        // its handler on unmapped pages.
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(m_memory, size_t(signal_stack_size));
    }

    bool make() noexcept
    {
        void* memory = ::mmap(nullptr, size_t(signal_stack_size), PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory == MAP_FAILED)
            return false;
        stack_t stack{};
        stack.ss_sp = memory;
        stack.ss_size = size_t(signal_stack_size);
        // On refusal the mapping is released here, because m_memory is still null and the
        // destructor would not free it.
        if (::sigaltstack(&stack, nullptr) != 0) {
            ::munmap(memory, size_t(signal_stack_size));
            return false;
        }
        m_memory = memory;
        return true;
    }

private:
    void* m_memory = nullptr;
};

thread_local signal_stack own_signal_stack;

// The thread's entry: runs the procedure, destroys it on this thread and ends with exit code 0.
void* run_procedure(void* argument)
{
    // Comes first so that the stack is in place while the procedure runs. The result is not
    // checked: the thread runs even without one.
    ensure_signal_stack();
    auto_ptr<procedure> proc(static_cast<procedure*>(argument));
    proc->run();
    proc.reset();
    return nullptr;
}
} // namespace

uint32_t thread_handle::join()
{
    // A null, joined or closed handle is refused here, before its stored id could reach
    // pthread_join.
    if (!m_held)
        posix::raise_platform_error(EINVAL, QOR_LOCATION, "::pthread_join(_thread, &result)", true);
    void* result = nullptr;
    const int failure = ::pthread_join(native(m_thread), &result);
    if (failure != 0)
        posix::raise_platform_error(failure, QOR_LOCATION, "::pthread_join(_thread, &result)", true);
    // Cleared only after a successful join, so after a failure the handle is still held and close
    // can detach the thread.
    m_held = false;
    return uint32_t(reinterpret_cast<uintptr_t>(result));
}

void thread_handle::close() noexcept
{
    if (!m_held)
        return;
    // The thread keeps running after this; detaching lets the system reclaim it when it ends, and
    // the handle can no longer be joined.
    m_held = false;
    ::pthread_detach(native(m_thread));
}

// Consumes the procedure whether or not the thread starts: on failure it is destroyed here, on the
// calling thread, and the returned handle is null.
thread_handle try_begin(auto_ptr<procedure>& proc) noexcept
{
    thread_handle started;
    if (!proc)
        return started;
    if (start_fails.load(std::memory_order_relaxed)) {
        proc.reset();
        return started;
    }
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, run_procedure, proc.get()) != 0) {
        proc.reset();
        return started;
    }
    // From here the new thread owns the procedure and may already have destroyed it, so proc must
    // let go of the pointer without touching what it points to.
    store(started.m_thread, thread);
    (void)proc.release();
    started.m_held = true;
    return started;
}

thread_handle begin(thread_handle& slot, qor::location where)
{
    // Thrown before the move, so a null slot is left as it was.
    throw_general_exception_if(slot.is_null(), "qor::thread::try_begin failed", where);
    return std::move(slot);
}

uint32_t current_id() noexcept
{
    return uint32_t(::gettid());
}

bool ensure_signal_stack() noexcept
{
    stack_t current{};
    // A stack already active on this thread is kept, whoever installed it, which makes repeated
    // calls harmless.
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return true;
    return own_signal_stack.make();
}

semaphore::semaphore(int32_t initial_count)
{
    // sem_init refuses counts above SEM_VALUE_MAX, which a negative count becomes.
    if (::sem_init(native(m_semaphore), 0, unsigned(initial_count)) != 0)
        posix::raise_platform_error(errno, QOR_LOCATION, "::sem_init(&_s, 0, initCount)", true);
}

semaphore::~semaphore()
{
    ::sem_destroy(native(m_semaphore));
}

void semaphore::post()
{
    if (::sem_post(native(m_semaphore)) != 0)
        posix::raise_platform_error(errno, QOR_LOCATION, "::sem_post(&_s)", true);
}

void semaphore::wait()
{
    // A signal handler can interrupt the wait with EINTR. Waiting again ensures that a normal
    // return has taken exactly one count.
    while (::sem_wait(native(m_semaphore)) != 0) {
        if (errno != EINTR)
            posix::raise_platform_error(errno, QOR_LOCATION, "::sem_wait(&_s)", true);
    }
}

void hidden::fail_thread_start(bool fail) noexcept
{
    start_fails.store(fail, std::memory_order_relaxed);
}
} // namespace qor::thread

namespace qor::posix
{
// Lives on the heap because a mutex and a condition variable must stay at one address; moving an
// event hands over only the pointer. `signalled` is guarded by `lock` once the event exists, while
// `manual` is fixed at creation.
struct event::state
{
    pthread_mutex_t lock;
    pthread_cond_t changed;
    bool manual;
    bool signalled;
};

namespace
{
void lock(pthread_mutex_t& section, array_const_ref<char> call)
{
    // The pthread functions return their error code instead of setting errno.
    const int failure = ::pthread_mutex_lock(&section);
    if (failure != 0)
        raise_platform_error(failure, QOR_LOCATION, call, true);
}

// Leaves the section on every way out of a wait.
class unlock_on_exit
{
public:
    // Expects a section that the caller has already locked; it only unlocks.
    explicit unlock_on_exit(pthread_mutex_t& section) noexcept : m_section(section) {}
    unlock_on_exit(const unlock_on_exit&) = delete;
    unlock_on_exit& operator=(const unlock_on_exit&) = delete;
    ~unlock_on_exit() { ::pthread_mutex_unlock(&m_section); }

private:
    pthread_mutex_t& m_section;
};
} // namespace

event::event(int32_t reset_kind, int32_t initial_state)
{
    int failure = 0;
    const char* call = "";
    m_state = create(reset_kind, initial_state, failure, call);
    if (!m_state)
        raise_platform_error(failure, QOR_LOCATION, call, true);
}

event& event::operator=(event&& other) noexcept
{
    // Without this test, self-assignment would close the event and leave it null.
    if (this != &other) {
        close();
        m_state = other.m_state;
        other.m_state = nullptr;
    }
    return *this;
}

event::~event()
{
    close();
}

bool event::try_create(int32_t reset_kind, int32_t initial_state) noexcept
{
    // The old event goes first, so a failed creation leaves this one null.
    close();
    int failure = 0;
    const char* call = "";
    m_state = create(reset_kind, initial_state, failure, call);
    return m_state != nullptr;
}

// `call` is set ahead of each step, so on failure it names the one that failed and `failure` holds
// its code. Every failing path undoes what was made before it; on success the caller owns the
// record.
event::state* event::create(int32_t reset_kind, int32_t initial_state, int& failure, const char*& call) noexcept
{
    call = "new event::state";
    state* s = new (std::nothrow) state;
    if (!s) {
        failure = ENOMEM;
        return nullptr;
    }
    // Any other reset kind gives an auto-reset event, and any other initial state an unsignalled
    // one.
    s->manual = reset_kind == manual_reset;
    s->signalled = initial_state == signalled;
    call = "::pthread_mutex_init(&_h->lock, nullptr)";
    failure = ::pthread_mutex_init(&s->lock, nullptr);
    if (failure != 0) {
        delete s;
        return nullptr;
    }
    // Timed waits measure on the monotonic clock, so that wall-clock changes do not stretch them.
    pthread_condattr_t attributes;
    call = "::pthread_condattr_init(&attributes)";
    failure = ::pthread_condattr_init(&attributes);
    if (failure == 0) {
        call = "::pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC)";
        failure = ::pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
        if (failure == 0) {
            call = "::pthread_cond_init(&_h->changed, &attributes)";
            failure = ::pthread_cond_init(&s->changed, &attributes);
        }
        ::pthread_condattr_destroy(&attributes);
    }
    if (failure != 0) {
        ::pthread_mutex_destroy(&s->lock);
        delete s;
        return nullptr;
    }
    return s;
}

void event::close() noexcept
{
    state* s = m_state;
    // Cleared first, so a second close does nothing. No thread may still be waiting, since
    // destroying a condition variable in use is undefined.
    m_state = nullptr;
    if (!s)
        return;
    ::pthread_cond_destroy(&s->changed);
    ::pthread_mutex_destroy(&s->lock);
    delete s;
}

// A null event is refused as the system refuses an invalid handle.
event::state* event::checked(array_const_ref<char> call) const
{
    if (!m_state)
        raise_platform_error(EBADF, QOR_LOCATION, call, true);
    return m_state;
}

void event::set()
{
    state* s = checked("::pthread_mutex_lock(&_h->lock)");
    lock(s->lock, "::pthread_mutex_lock(&_h->lock)");
    unlock_on_exit hold(s->lock);
    s->signalled = true;
    // A manual event stays signalled, so all waiters can pass. An automatic one lets a single
    // waiter through, so waking one is enough; setting it twice before a wait still releases only
    // one.
    if (s->manual) {
        const int failure = ::pthread_cond_broadcast(&s->changed);
        if (failure != 0)
            raise_platform_error(failure, QOR_LOCATION, "::pthread_cond_broadcast(&_h->changed)", true);
    } else {
        const int failure = ::pthread_cond_signal(&s->changed);
        if (failure != 0)
            raise_platform_error(failure, QOR_LOCATION, "::pthread_cond_signal(&_h->changed)", true);
    }
}

void event::reset()
{
    state* s = checked("::pthread_mutex_lock(&_h->lock)");
    lock(s->lock, "::pthread_mutex_lock(&_h->lock)");
    unlock_on_exit hold(s->lock);
    s->signalled = false;
}

void event::wait()
{
    wait_for(-1);
}

bool event::wait_for(int32_t timeout_ms)
{
    state* s = checked("::pthread_cond_timedwait(&_h->changed, &_h->lock, &deadline)");
    timespec deadline = {};
    // The deadline is fixed once, before locking, so neither a contended lock nor repeated
    // wake-ups extend it. Nanoseconds must stay below one second: 2500 ms from 10.7 s gives 12 s
    // and 1'200'000'000 ns, carried to 13.2 s. One carry suffices, as both parts are below a
    // second.
    if (timeout_ms >= 0) {
        ::clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeout_ms / 1000;
        deadline.tv_nsec += long(timeout_ms % 1000) * 1'000'000;
        if (deadline.tv_nsec >= 1'000'000'000) {
            deadline.tv_nsec -= 1'000'000'000;
            ++deadline.tv_sec;
        }
    }
    lock(s->lock, "::pthread_mutex_lock(&_h->lock)");
    unlock_on_exit hold(s->lock);
    // Wake-ups can be spurious, and another waiter may have taken an automatic event first, so the
    // flag decides. If it is already raised, even a zero timeout succeeds.
    while (!s->signalled) {
        const int failure = timeout_ms < 0 ? ::pthread_cond_wait(&s->changed, &s->lock)
                                           : ::pthread_cond_timedwait(&s->changed, &s->lock, &deadline);
        // The event may have been set between the timeout and regaining the lock; that counts as
        // success.
        if (failure == ETIMEDOUT) {
            if (!s->signalled)
                return false;
            break;
        }
        if (failure != 0)
            raise_platform_error(failure, QOR_LOCATION, "::pthread_cond_timedwait(&_h->changed, &_h->lock, &deadline)",
                                 true);
    }
    // Still under the lock, so one set of an automatic event satisfies only one waiter.
    if (!s->manual)
        s->signalled = false;
    return true;
}
} // namespace qor::posix
