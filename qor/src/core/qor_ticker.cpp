/*
 * Calls registered callbacks at multiples of 100 ms from one repeating message. The ticker sits in
 * the thread's registry under a reference count; entries and a run in progress hold references,
 * and the last release destroys it. A run turns the elapsed time into a tick number and works out
 * for each entry how many due ticks passed since the last run. Callbacks may create or destroy
 * entries, because the loop's cursor is a member that removal adjusts.
 */
#include "core/qor_ticker.h"

#include "core/qor_time_platform.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace qor
{
namespace
{
constexpr array_const_ref<char> registry_name = "qor::ticker";
// resolution() in the header returns the same number on its own, so the two must change together.
constexpr int32_t tick_milliseconds = 100;

// The ticks i with last < i <= now and (phase + i) mod period = 0.
int32_t periods_passed(int64_t last, int64_t now, uint32_t phase, uint32_t period) noexcept
{
    if (now <= last)
        return 0;
    // With last 3, now 12, phase 1 and period 5 this is 13 / 5 - 4 / 5 = 2, for ticks 4 and 9.
    const int64_t count = (now + phase) / period - (last + phase) / period;
    return int32_t(std::min<int64_t>(count, INT32_MAX));
}
} // namespace

struct ticker::holder
{
    int32_t count = 1;
    ticker value;
};

thread::local_registry* ticker::instance()
{
    thread::local_registry* registry = thread::local_registry::acquire();
    holder* shared = static_cast<holder*>(thread::local_registry::find(registry, registry_name));
    if (shared) {
        ++shared->count;
        return registry;
    }
    try {
        shared = new holder;
        thread::local_registry::set(registry, registry_name, shared);
    } catch (...) {
        // Still null when the construction threw; otherwise storing it failed and nothing else
        // owns it.
        delete shared;
        thread::local_registry::release(registry);
        throw;
    }
    return registry;
}

void ticker::release_instance(thread::local_registry* registry) noexcept
{
    holder* shared = static_cast<holder*>(thread::local_registry::find(registry, registry_name));
    if (shared && --shared->count == 0) {
        // Unregistered first, so that find gives null while the ticker is being destroyed.
        thread::local_registry::set(registry, registry_name, nullptr);
        delete shared;
    }
    thread::local_registry::release(registry);
}

ticker* ticker::find(const thread::local_registry* registry) noexcept
{
    holder* shared = static_cast<holder*>(thread::local_registry::find(registry, registry_name));
    return shared ? &shared->value : nullptr;
}

ticker::ticker() : m_start(time::performance_counter())
{
    m_sender.post_repeating(make_fun_message(QOR_LOCATION, callback<void()>(this, &ticker::run)), tick_milliseconds);
}

ticker::~ticker() = default;

auto_ptr<ticker::entry> ticker::create_entry(qor::location where, callback<void(int32_t)> function,
                                             int32_t milliseconds)
{
    // Rounds up: 250 ms gives 349 / 100 = 3 ticks, and 0 or less counts as 1 ms, so the period is
    // never the zero that would break the modulo below.
    const uint32_t period = (uint32_t(std::max(milliseconds, 1)) + tick_milliseconds - 1) / tick_milliseconds;
    const uint32_t sequence = m_next_id++;
    thread::local_registry* registry = instance();
    auto_ptr<entry> created;
    try {
        created.reset(new entry(where, std::move(function), sequence % period, period, registry));
    } catch (...) {
        // An entry whose constructor threw runs no destructor, so its reference is dropped here.
        release_instance(registry);
        throw;
    }
    m_entries.push_back(created.get());
    return created;
}

// A callback that pumps the loop may meet the tick again; that inner run leaves the ticks to this one.
void ticker::run()
{
    if (m_running)
        return;
    // Held for the run, so that a callback releasing the last other reference cannot destroy the ticker.
    thread::local_registry* const registry = instance();
    struct run_scope
    {
        ticker& owner;
        thread::local_registry* registry;
        ~run_scope()
        {
            // Written before the release, which may destroy the owner.
            owner.m_running = false;
            release_instance(registry);
        }
    } scope{*this, registry};
    m_running = true;

    // Counted from the clock, not from messages, so late messages lose no ticks: 1250 ms after the
    // start is tick 12.
    const int64_t tick = time::counter_to_milliseconds(time::performance_counter() - m_start) / tick_milliseconds;
    if (tick == m_last_tick)
        return;
    for (m_cursor = 0; m_cursor < m_entries.size(); ++m_cursor) {
        const entry& due = *m_entries[m_cursor];
        const int32_t n = periods_passed(m_last_tick, tick, due.m_phase, due.m_period);
        if (n > 0) {
            // The callback may destroy its own entry, so `due` is not read after the call.
            const shared_ptr<callback<void(int32_t)>> function = due.m_callback;
            (*function)(n);
        }
    }
    m_last_tick = tick;
}

// Later entries move down one place; the cursor follows, so a run in progress neither skips nor
// repeats an entry.
void ticker::remove(entry* registered) noexcept
{
    for (int32_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i] != registered)
            continue;
        m_entries.erase(i);
        // An entry at place 0 that removes itself leaves -1, and the loop's increment returns to
        // 0, where the next entry now is.
        if (m_cursor >= i)
            --m_cursor;
        return;
    }
}

ticker::entry::entry(qor::location where, callback<void(int32_t)>&& function, uint32_t phase, uint32_t period,
                     thread::local_registry* registry)
    : m_location(where),
      m_callback(make_shared<callback<void(int32_t)>>(std::move(function))),
      m_phase(phase),
      m_period(period),
      m_registry(registry)
{
}

ticker::entry::~entry()
{
    // Removed before the release, which may destroy the ticker and its list.
    if (ticker* owner = find(m_registry))
        owner->remove(this);
    release_instance(m_registry);
}
} // namespace qor
