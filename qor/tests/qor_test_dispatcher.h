// The runtime's clock moved by hand, and the dispatcher for code under test, both on the process loop.
#pragma once

#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_time_platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qor::test
{
// While it lives, every timed part of the runtime reads this clock instead of the system's: the loop's
// timers and run-time reports, the ticker, stopwatches and the socket groups' dispatchers. It starts at
// the system clock's reading and moves only when the test moves it. One at a time; made before the loop
// and the dispatchers that read it, and destroyed after them. The wall clock follows it too: it reads the
// system's wall time at the start plus the elapsed time, until `set_wall_time` places it elsewhere.
class manual_clock
{
public:
    manual_clock() : m_origin(qor::time::system_counter()), m_counter(m_origin)
    {
        m_wall.unix_nanoseconds.store(qor::time::unix_microseconds_now() * 1000);
        m_wall.counter.store(m_origin);
        m_previous = qor::hidden::install_test_clock(&m_counter);
        m_previous_wall = qor::hidden::install_test_wall_clock(&m_wall);
    }
    manual_clock(const manual_clock&) = delete;
    manual_clock& operator=(const manual_clock&) = delete;
    ~manual_clock()
    {
        qor::hidden::install_test_wall_clock(m_previous_wall);
        qor::hidden::install_test_clock(m_previous);
    }

    // The wall clock reads this Unix time now and moves on with the clock.
    void set_wall_time(int64_t unix_microseconds) noexcept
    {
        m_wall.counter.store(counter());
        m_wall.unix_nanoseconds.store(unix_microseconds * 1000);
    }

    // The reading, in performance-counter units.
    int64_t counter() const noexcept { return m_counter.load(); }
    std::chrono::nanoseconds elapsed() const noexcept { return std::chrono::nanoseconds(counter() - m_origin); }

    // Moves the clock on and runs, on the process loop, what falls due on the way: each timer at its own
    // due time and in the order of those times, then what is ready at the end, messages from other
    // threads included. Called on the loop's thread; without a loop only the clock moves.
    void advance(std::chrono::nanoseconds span)
    {
        const int64_t end = counter() + span.count();
        for (;;) {
            while (qor::message_loop::dispatch_one(0)) {
            }
            const int64_t next = qor::hidden::inspect_message_loop().next_due;
            if (next >= 0 && next <= end) {
                if (next > counter())
                    m_counter.store(next);
                continue;
            }
            // A run may have passed the end already.
            if (counter() >= end)
                return;
            m_counter.store(end);
        }
    }
    // Runs what is ready now, without moving the clock.
    void run_ready() { advance(std::chrono::nanoseconds(0)); }
    // A suspend and resume: the clock and the wall time jump by the span at once, nothing runs on the way,
    // then what fell due runs at the wake time, each timer once (a repeating one re-arms from the wake).
    void sleep(std::chrono::nanoseconds span)
    {
        pass(span);
        run_ready();
    }
    // Moves the clock and runs nothing, as a message whose run takes that long does; a negative span turns
    // the clock back.
    void pass(std::chrono::nanoseconds span) noexcept { m_counter.fetch_add(span.count()); }

private:
    const int64_t m_origin;
    std::atomic<int64_t> m_counter;
    const std::atomic<int64_t>* m_previous = nullptr;
    qor::hidden::test_wall_clock m_wall;
    const qor::hidden::test_wall_clock* m_previous_wall = nullptr;
};

// A dispatcher for code under test that takes one: it hands every message to the process loop, which it
// keeps alive, and notes the delay of each post by its mode. Its context is the loop's, so that any thread
// may post to it (network threads post their notifications so). Background work goes to the pool, or
// with `inline_work` runs at once on the posting thread, its completion then queued on the loop; with
// `kept_work` each pair waits in `pairs` for the test to run it, in the order and on the thread it picks.
class test_dispatcher final : public qor::message::dispatcher
{
public:
    enum work_mode
    {
        pool_work,
        inline_work,
        kept_work,
    };
    struct pair
    {
        qor::auto_ptr<qor::message> work;
        qor::auto_ptr<qor::message> completion;

        // The work here, then its completion queued on the loop.
        void complete()
        {
            work->run();
            work.reset();
            qor::message_loop::post(std::move(completion), 0, immediate, nullptr, nullptr);
        }
    };

    explicit test_dispatcher(bool run_inline = false) noexcept : m_mode(run_inline ? inline_work : pool_work) {}
    explicit test_dispatcher(work_mode mode) noexcept : m_mode(mode) {}

    uint32_t post(qor::auto_ptr<qor::message> m, int32_t delay, int32_t mode, const void* owner,
                  const void* tag) override
    {
        if (!keeps_records)
            return qor::message_loop::post(std::move(m), delay, mode, owner, tag);
        m_delays[mode].push_back(delay);
        const qor::array_const_ref<char> file = m->location.file_name();
        std::string source(file.data(), size_t(file.size()));
        m_sources[mode].emplace_back(delay, source);
        if (mode == once)
            m = qor::auto_ptr<qor::message>(new counted(std::move(m), m_waiting, owner, std::move(source)));
        return qor::message_loop::post(std::move(m), delay, mode, owner, tag);
    }
    int32_t cancel(uint32_t id) override { return qor::message_loop::cancel(id); }
    void cancel_owner(const void* owner) override { qor::message_loop::cancel_all_for(owner); }
    // The loop cancels by owner alone.
    void cancel_tag(const void*) override { ADD_FAILURE() << "the process loop cannot cancel by tag"; }
    void cancel_owner_tag(const void*, const void*) override
    {
        ADD_FAILURE() << "the process loop cannot cancel by tag";
    }
    qor::shared_ptr<multi_thread_context> context() override { return qor::message_loop::dispatcher(); }
    void post_background_work(qor::auto_ptr<qor::message> work, qor::auto_ptr<qor::message> completion) override
    {
        pair posted{std::move(work), std::move(completion)};
        switch (m_mode) {
        case pool_work:
            qor::message_loop::post_background_work(std::move(posted.work), std::move(posted.completion));
            return;
        case inline_work:
            posted.complete();
            return;
        case kept_work:
            pairs.push_back(std::move(posted));
            return;
        }
    }
    // Completes the oldest kept pair; false when none waits.
    bool complete_oldest()
    {
        if (pairs.empty())
            return false;
        pair next = std::move(pairs.front());
        pairs.erase(pairs.begin());
        next.complete();
        return true;
    }

    // The delays of the posts made in the mode, oldest first.
    const std::vector<int32_t>& delays(int32_t mode) { return m_delays[mode]; }
    // The same for the messages made in one source file (named without its folders).
    std::vector<int32_t> delays_from(int32_t mode, const std::string& file)
    {
        std::vector<int32_t> out;
        for (const auto& [delay, source] : m_sources[mode])
            if (source == file)
                out.push_back(delay);
        return out;
    }
    // For each owner, the delayed messages made in the source file that have neither run nor been
    // cancelled yet: a timer whose restart forgot to cancel its earlier run shows more than one.
    std::map<const void*, int32_t> waiting_delayed_from(const std::string& file) const
    {
        std::map<const void*, int32_t> out;
        const std::lock_guard<std::mutex> lock(m_waiting->mutex);
        for (const auto& [key, count] : m_waiting->counts)
            if (key.second == file && count > 0)
                out[key.first] = count;
        return out;
    }
    void forget_posts() noexcept
    {
        m_delays.clear();
        m_sources.clear();
    }

    // The kept pairs, oldest first.
    std::vector<pair> pairs;
    // Off for benchmarks: posts then go straight to the loop, uncounted, as over the process dispatcher.
    bool keeps_records = true;

private:
    struct waiting
    {
        std::mutex mutex;
        std::map<std::pair<const void*, std::string>, int32_t> counts;
    };
    // Counts itself waiting from its post until the loop destroys it, run or cancelled.
    class counted final : public qor::message
    {
    public:
        counted(qor::auto_ptr<qor::message> inner, std::shared_ptr<waiting> counts, const void* owner,
                std::string source)
            : qor::message(inner->location),
              m_inner(std::move(inner)),
              m_counts(std::move(counts)),
              m_key(owner, std::move(source))
        {
            const std::lock_guard<std::mutex> lock(m_counts->mutex);
            ++m_counts->counts[m_key];
        }
        ~counted() override
        {
            const std::lock_guard<std::mutex> lock(m_counts->mutex);
            --m_counts->counts[m_key];
        }
        void run() override { m_inner->run(); }

    private:
        qor::auto_ptr<qor::message> m_inner;
        std::shared_ptr<waiting> m_counts;
        std::pair<const void*, std::string> m_key;
    };

    qor::message_loop m_loop;
    const work_mode m_mode;
    std::shared_ptr<waiting> m_waiting = std::make_shared<waiting>();
    std::map<int32_t, std::vector<int32_t>> m_delays;
    std::map<int32_t, std::vector<std::pair<int32_t, std::string>>> m_sources;
};
} // namespace qor::test
