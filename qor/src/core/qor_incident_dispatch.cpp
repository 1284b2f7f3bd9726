#include "core/qor_incident.h"

#include "core/qor_exception.h"
#include "core/qor_message_loop.h"
#include "core/qor_number_text.h"
#include "core/qor_thread_mutex.h"
#include "core/qor_time_platform.h"

#include <atomic>
#include <charconv>
#include <climits>
#include <cstring>
#include <utility>

namespace qor::incident::hidden
{
// Committing threads push into `incoming` under the lock; the loop thread drains `delivery` alone and
// takes the lock only to swap the two.
class entry_ring
{
public:
    uint32_t waiting() const noexcept { return m_write - m_read; }
    bool empty() const noexcept { return m_write == m_read; }

    // A full ring grows by one slot, inserted so that the entries keep their order.
    void push(auto_ptr<entry> e)
    {
        const uint32_t n = uint32_t(m_slots.size());
        if (m_write - m_read == n) {
            if (n == 0 || m_read % n == 0) {
                // The oldest entry is in the first slot, so the newest one goes after the last.
                m_read = 0;
                m_write = n;
                m_slots.push_back(std::move(e));
            } else {
                m_read %= n;
                m_write = m_read + n;
                m_slots.insert(int32_t(m_read), std::move(e));
                ++m_read;
                ++m_write;
            }
        } else {
            m_slots[int32_t(m_write % n)] = std::move(e);
        }
        ++m_write;
    }

    auto_ptr<entry> take() noexcept
    {
        if (empty())
            return auto_ptr<entry>();
        auto_ptr<entry> e = std::move(m_slots[int32_t(m_read % uint32_t(m_slots.size()))]);
        ++m_read;
        // Counting from 0 again keeps the counters far from wrapping, where the modulo would jump.
        if (m_read == m_write)
            m_read = m_write = 0;
        return e;
    }

    void swap(entry_ring& other) noexcept
    {
        std::swap(m_slots, other.m_slots);
        std::swap(m_read, other.m_read);
        std::swap(m_write, other.m_write);
    }

private:
    array<auto_ptr<entry>> m_slots;
    uint32_t m_read = 0;
    uint32_t m_write = 0;
};

// The current queue, one while any consumer exists. A builder that took a reference may still push
// into a queue that is no longer current; its entries go with the queue, undelivered.
class queue
{
public:
    shared_ptr<message::dispatcher::multi_thread_context> context;
    // Loop thread only.
    entry_ring delivery;
    // Holds the prepared run message. Loop thread only, and removed there with the last consumer, since
    // the queue itself may die on another thread, where the loop cannot be touched.
    auto_ptr<message::notifier> run_notifier;

    // Under the incident lock.
    int32_t references = 1;
    array<filter> filters;
    entry_ring incoming;
    // The summary of skipped entries, while one is pending.
    auto_ptr<entry> overflow;
};

namespace
{
constexpr uint32_t skipping_backlog = 1000;
constexpr uint32_t resuming_backlog = 500;
constexpr int64_t slice_milliseconds = 50;
constexpr int32_t longest_file_name = 255;

// Guards the current-queue pointer, each queue's incoming side and its reference count.
constinit thread::mutex incident_lock;
// Changed under the lock; read without it only to skip the lock while no consumer exists.
constinit std::atomic<queue*> current_queue{nullptr};
// Loop thread only.
constinit dispatcher* the_hub = nullptr;
constinit thread_local int32_t thread_depth = 0;

class depth_guard
{
public:
    depth_guard() noexcept { ++thread_depth; }
    depth_guard(const depth_guard&) = delete;
    depth_guard& operator=(const depth_guard&) = delete;
    ~depth_guard() { --thread_depth; }
};

// Under the lock.
void release_queue(queue* q) noexcept
{
    if (--q->references == 0)
        delete q;
}

bool holds(const array<filter>& filters, const filter& f) noexcept
{
    for (const filter& held : filters)
        if (held == f)
            return true;
    return false;
}

void remove(array<filter>& filters, const filter& f) noexcept
{
    for (int32_t i = 0; i < filters.size(); ++i)
        if (filters[i] == f) {
            filters.erase(i);
            return;
        }
}

filter_input input_of(const entry& e) noexcept
{
    return filter_input{e.origin, e.correlation_id, e.level, e.code};
}

auto_ptr<entry> make_overflow_entry()
{
    auto_ptr<entry> summary(new entry);
    summary->origin = QOR_LOCATION.to_string();
    summary->time = time::unix_microseconds_now();
    summary->level = level::warning;
    summary->message.assign("qor::incident::hidden::log::retain_if_exists\n"
                            "Skipping incident entries due to excessive reporting activity");
    return summary;
}

void count_skipped(entry& summary, array_const_ref<char> origin)
{
    small_string_map_entry& count = summary.attributes[origin];
    int64_t skipped = 0;
    if (!parse_signed_decimal(skipped, INT32_MIN, INT32_MAX, count.value))
        skipped = 0;
    count.assign(skipped + 1);
}

// Posted through the loop's thread-safe context by the commit that finds the incoming side empty.
void wake()
{
    queue* q;
    {
        thread::mutex::lock hold(incident_lock);
        q = current_queue.load(std::memory_order_relaxed);
        if (!q)
            return;
        ++q->references;
    }
    if (q->delivery.empty()) {
        thread::mutex::lock hold(incident_lock);
        q->delivery.swap(q->incoming);
    }
    if (!q->delivery.empty())
        q->run_notifier->notify();
    thread::mutex::lock hold(incident_lock);
    release_queue(q);
}
} // namespace

// The process's hub, from the first consumer to the last. Loop thread only.
class dispatcher
{
public:
    void run();

    void register_consumer(consumer* c);
    // Undoes a registration that failed half-way.
    void withdraw(consumer* c) noexcept;
    void unregister(consumer* c) noexcept;
    void release() noexcept
    {
        if (--references != 0)
            return;
        the_hub = nullptr;
        delete this;
    }

    int32_t references = 0;
    message_loop loop;
    message::sender sender;
    incident::hidden::queue* queue = nullptr;
    array<consumer*> consumers;
    array<filter> filters;

private:
    auto_ptr<message> run_message() { return make_fun_message(QOR_LOCATION, callback<void()>(this, &dispatcher::run)); }
    // Each filter object once, from the last consumer to the first.
    void rebuild_filters();
    // Rebuilds the list and hands a copy to the queue.
    void refresh_filters();
    void deliver(const shared_ptr<const entry>& e);
};

void dispatcher::rebuild_filters()
{
    filters.clear();
    for (int32_t i = consumers.size(); i-- > 0;)
        if (!holds(filters, consumers[i]->m_filter))
            filters.push_back(consumers[i]->m_filter);
}

void dispatcher::refresh_filters()
{
    rebuild_filters();
    array<filter> copy(filters);
    thread::mutex::lock hold(incident_lock);
    std::swap(queue->filters, copy);
}

void dispatcher::register_consumer(consumer* c)
{
    bool listed = false;
    for (consumer* held : consumers)
        listed = listed || held == c;
    if (!listed)
        consumers.push_back(c);
    if (queue) {
        refresh_filters();
        return;
    }
    rebuild_filters();
    auto_ptr<incident::hidden::queue> created(new incident::hidden::queue);
    created->context = message_loop::dispatcher();
    created->run_notifier.reset(new message::notifier());
    created->filters = filters;
    {
        thread::mutex::lock hold(incident_lock);
        current_queue.store(created.get(), std::memory_order_relaxed);
    }
    queue = created.release();
    run();
}

void dispatcher::withdraw(consumer* c) noexcept
{
    for (int32_t i = 0; i < consumers.size(); ++i)
        if (consumers[i] == c) {
            consumers.erase(i);
            break;
        }
    if (consumers.empty() || !queue) {
        unregister(c);
        return;
    }
    try {
        refresh_filters();
    } catch (...) {
        // The queue keeps the lists it had; the consumer's filter may stay in them until the next change.
    }
}

void dispatcher::unregister(consumer* c) noexcept
{
    for (int32_t i = 0; i < consumers.size(); ++i)
        if (consumers[i] == c) {
            consumers.erase(i);
            break;
        }
    if (consumers.empty()) {
        incident::hidden::queue* gone = queue;
        queue = nullptr;
        filters.clear();
        if (!gone)
            return;
        {
            thread::mutex::lock hold(incident_lock);
            current_queue.store(nullptr, std::memory_order_relaxed);
        }
        gone->run_notifier.reset();
        thread::mutex::lock hold(incident_lock);
        release_queue(gone);
        return;
    }
    for (consumer* other : consumers)
        if (other->m_filter == c->m_filter)
            return;
    // Removed, exchanged and removed again, so that nothing is allocated on the way out.
    remove(filters, c->m_filter);
    if (queue) {
        thread::mutex::lock hold(incident_lock);
        std::swap(queue->filters, filters);
    }
    remove(filters, c->m_filter);
}

void dispatcher::deliver(const shared_ptr<const entry>& e)
{
    const filter_input input = input_of(*e);
    for (int32_t i = consumers.size(); i-- > 0;) {
        // A consumer may remove others while it consumes.
        if (i >= consumers.size())
            continue;
        consumer* c = consumers[i];
        const depth_guard inside;
        if ((*c->m_filter)(input) != not_wanted)
            c->consume(e);
    }
}

// One delivery slice: at most 50 ms, then a pause as long as the slice before the next one.
void dispatcher::run()
{
    struct hold_hub
    {
        dispatcher* hub;
        ~hold_hub() { hub->release(); }
    };
    ++references;
    const hold_hub held{this};
    const int64_t start = time::performance_counter();
    while (queue) {
        auto_ptr<entry> next = queue->delivery.take();
        if (!next) {
            queue->run_notifier->set(run_message());
            if (queue->delivery.empty()) {
                thread::mutex::lock hold(incident_lock);
                queue->delivery.swap(queue->incoming);
            }
            if (!queue->delivery.empty())
                queue->run_notifier->notify();
            return;
        }
        deliver(shared_ptr<const entry>(std::move(next)));
        const int64_t elapsed = time::counter_to_milliseconds(time::performance_counter() - start);
        if (elapsed >= slice_milliseconds) {
            sender.post_delayed(run_message(), elapsed > INT32_MAX ? INT32_MAX : int32_t(elapsed));
            return;
        }
    }
}

incident::hidden::queue* log::retain_if_exists(int32_t& bits, const filter_input& input) noexcept
{
    bits = not_wanted;
    if (thread_depth > 0 || !current_queue.load(std::memory_order_relaxed))
        return nullptr;
    try {
        thread::mutex::lock hold(incident_lock);
        incident::hidden::queue* q = current_queue.load(std::memory_order_relaxed);
        if (!q)
            return nullptr;
        for (int32_t i = q->filters.size(); i-- > 0;)
            bits |= (*q->filters[i])(input);
        if (bits == not_wanted)
            return nullptr;
        const uint32_t backlog = q->incoming.waiting();
        if (backlog >= skipping_backlog && !q->overflow)
            q->overflow = make_overflow_entry();
        if (backlog < resuming_backlog || !q->overflow) {
            ++q->references;
            return q;
        }
        bits = not_wanted;
        count_skipped(*q->overflow, input.origin);
    } catch (...) {
        // Without memory for the summary or its counts this statement is skipped uncounted.
        bits = not_wanted;
    }
    return nullptr;
}

log::log(incident::level level, qor::location where, array_const_ref<char> correlation_id, incident::code code) noexcept
{
    // The gate's own first answers, before the origin text is made.
    if (thread_depth > 0 || !current_queue.load(std::memory_order_relaxed))
        return;
    char origin[longest_file_name + 16];
    const array_const_ref<char> name = where.file_name().slice(0, longest_file_name);
    int32_t n = name.size();
    std::memcpy(origin, name.data(), size_t(n));
    origin[n++] = ':';
    n = int32_t(std::to_chars(origin + n, origin + sizeof origin, where.line).ptr - origin);
    const array_const_ref<char> origin_text(origin, n);

    queue = retain_if_exists(filter_bits, filter_input{origin_text, correlation_id, level, code});
    if (!queue)
        return;
    try {
        entry.reset(new incident::entry);
        entry->origin.assign(origin_text);
        entry->correlation_id.assign(correlation_id);
        entry->time = time::unix_microseconds_now();
        entry->level = level;
        entry->code = code;
    } catch (...) {
        // An entry that cannot be made is dropped without a word.
        entry.reset();
    }
}

log::~log()
{
    if (!queue)
        return;
    if (entry) {
        const depth_guard inside;
        try {
            log_hook(*entry);
        } catch (...) {
            // A failing log handler must not cost the consumers the entry.
        }
        if ((filter_bits & 3) != wanted_for_log) {
            try {
                thread::mutex::lock hold(incident_lock);
                const bool was_empty = queue->incoming.empty();
                if (queue->overflow)
                    queue->incoming.push(std::move(queue->overflow));
                queue->incoming.push(std::move(entry));
                if (was_empty)
                    queue->context->post(make_fun_message(QOR_LOCATION, &wake));
            } catch (...) {
                // Out of memory: the entry is lost, as one the gate skipped would be.
            }
        }
    }
    thread::mutex::lock hold(incident_lock);
    release_queue(queue);
}

void log::dismiss() noexcept
{
    entry.reset();
    if (!queue)
        return;
    thread::mutex::lock hold(incident_lock);
    release_queue(queue);
    queue = nullptr;
}

int32_t depth() noexcept
{
    return thread_depth;
}
} // namespace qor::incident::hidden

namespace qor::incident
{
consumer::consumer(filter wanted) : m_hub(nullptr), m_filter(std::move(wanted))
{
    throw_general_exception_if(!m_filter, "Empty incident filter", QOR_LOCATION);
    if (!hidden::the_hub)
        hidden::the_hub = new hidden::dispatcher;
    m_hub = hidden::the_hub;
    ++m_hub->references;
    try {
        m_hub->register_consumer(this);
    } catch (...) {
        m_hub->withdraw(this);
        m_hub->release();
        throw;
    }
}

consumer::~consumer()
{
    m_hub->unregister(this);
    flushed.cancel();
    m_filter = nullptr;
    m_hub->release();
}

void consumer::flush()
{
    flushed.notify();
}

void consumer::set_filter(filter wanted)
{
    throw_general_exception_if(!wanted, "Empty incident filter", QOR_LOCATION);
    filter previous = std::move(m_filter);
    m_filter = std::move(wanted);
    try {
        m_hub->register_consumer(this);
    } catch (...) {
        m_filter = std::move(previous);
        m_hub->register_consumer(this);
        throw;
    }
}
} // namespace qor::incident
