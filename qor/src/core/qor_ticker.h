// One shared 100 ms tick per thread that calls each registered entry every n ticks.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_handle.h"
#include "core/qor_location.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_thread_local_registry.h"

#include <cstdint>

namespace qor
{
// Lives in the thread's registry under "qor::ticker" and runs on the platform message loop's thread.
// Users hold the registry reference from instance(), find the ticker there and create entries on it.
// An entry's callback gets the number of its periods that passed since its previous call, which is
// more than 1 when the loop was kept busy.
class ticker
{
public:
    class entry;

    ticker(const ticker&) = delete;
    ticker& operator=(const ticker&) = delete;

    // Takes a reference on the thread's registry and one on its ticker, creating the ticker when absent.
    static thread::local_registry* instance();
    // Drops both references; the last ticker reference destroys the ticker.
    static void release_instance(thread::local_registry* registry) noexcept;
    // The ticker of the registry, or null.
    static ticker* find(const thread::local_registry* registry) noexcept;

    // The tick length in milliseconds.
    static int32_t resolution() noexcept { return 100; }

    // Calls the callback every `milliseconds`, rounded up to whole ticks and at least one tick. Entries
    // of equal periods are spread over different ticks. Destroying the entry unregisters it.
    auto_ptr<entry> create_entry(qor::location where, callback<void(int32_t)> function, int32_t milliseconds);

private:
    struct holder;

    ticker();
    ~ticker();

    void run();
    void remove(entry* registered) noexcept;

    message_loop m_loop;
    message::sender m_sender;
    int64_t m_start;
    // Registration order; not owned.
    array<entry*> m_entries;
    uint32_t m_next_id = 0;
    int64_t m_last_tick = 0;
    // The entry being handled during a run.
    int32_t m_cursor = 0;
    bool m_running = false;
};

class ticker::entry final : public handle
{
public:
    ~entry() override;

    const qor::location& location() const noexcept { return m_location; }
    // In ticks.
    uint32_t period() const noexcept { return m_period; }
    uint32_t phase() const noexcept { return m_phase; }

private:
    friend class ticker;
    entry(qor::location where, callback<void(int32_t)>&& function, uint32_t phase, uint32_t period,
          thread::local_registry* registry);

    const qor::location m_location;
    // Its own control block, so that a run keeps the callback alive while the entry goes.
    const shared_ptr<callback<void(int32_t)>> m_callback;
    const uint32_t m_phase;
    const uint32_t m_period;
    // The entry's ticker reference.
    thread::local_registry* const m_registry;
};
} // namespace qor
