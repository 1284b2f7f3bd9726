/*
 * Launches background works that return owned objects and destroys their handles at different
 * moments, to check that every result is freed and that an abandoned handle's continuation does
 * not run. The works count live results and released arguments in atomics, while continuations run
 * on the loop's thread and write plain integers. Both tests wait for the works to let go of their
 * arguments before they judge the rest, because the works refer to local variables of the test.
 */
#include "core/qor_background_work_launcher.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using qor::auto_ptr;
using qor::background_work_handle;
using qor::message;
using qor::message_loop;
using qor::hidden::background_work_launcher;
using namespace std::chrono_literals;

// Generous: the sanitized test programs share the machine.
constexpr int32_t patience_ms = 60000;
// Showing that something does not happen needs a pause: the loop is pumped this much longer, so
// that a late or second continuation would still be counted.
constexpr int32_t settle_ms = 50;

struct tracked
{
    tracked(std::atomic<int>& counter, int number) : live(&counter), value(number) { live->fetch_add(1); }
    tracked(const tracked&) = delete;
    tracked& operator=(const tracked&) = delete;
    ~tracked() { live->fetch_sub(1); }

    std::atomic<int>* live;
    int value;
};

// Counts the work messages that have let go of their arguments, whether they computed or not.
struct finished_mark
{
    explicit finished_mark(std::atomic<int>& finish_count) : finished(&finish_count) {}
    // The source is left with null, so the mark counts once however often the lambda holding it is
    // moved: after two moves there are three objects but one count.
    finished_mark(finished_mark&& other) noexcept : finished(std::exchange(other.finished, nullptr)) {}
    finished_mark(const finished_mark&) = delete;
    finished_mark& operator=(const finished_mark&) = delete;
    ~finished_mark()
    {
        if (finished)
            finished->fetch_add(1);
    }

    std::atomic<int>* finished;
};

struct action_message final : message
{
    explicit action_message(std::function<void()> work) : action(std::move(work)) {}
    void run() override { action(); }

    std::function<void()> action;
};

auto_ptr<message> make_action(std::function<void()> action)
{
    return auto_ptr<message>(new action_message(std::move(action)));
}

bool pump_until(std::function<bool()> done)
{
    return message_loop::run_until(qor::callback<bool()>(std::move(done)), patience_ms);
}

using handle_type = background_work_handle<auto_ptr<tracked>>;

TEST(BackgroundWorkLauncherConcurrency, HandlesDestroyedAtEveryStageLeaveNothingBehind)
{
    constexpr int launches = 400;
    const message_loop loop;
    std::atomic<int> live{0};
    std::atomic<int> finished{0};
    std::vector<auto_ptr<handle_type>> handles(launches);
    std::vector<int> continued(launches, 0);
    std::vector<int> delivered(launches, -1);

    for (int i = 0; i < launches; ++i) {
        handles[size_t(i)] = background_work_launcher::launch(QOR_LOCATION, [&live, i, mark = finished_mark(finished)] {
            // Uneven durations, so that destruction meets works queued, running and done.
            std::this_thread::sleep_for(std::chrono::microseconds((i % 5) * 100));
            return auto_ptr<tracked>(new tracked(live, i));
        });
        // The slot is read when the continuation runs, not when it is set. In delivered, -1 means
        // that it never ran and -2 that it ran without a result. The taken result dies with this
        // call and lowers the live count.
        handles[size_t(i)]->set_continuation(make_action([&, i] {
            ++continued[size_t(i)];
            const auto_ptr<tracked> result = handles[size_t(i)]->take_result();
            delivered[size_t(i)] = result ? result->value : -2;
        }));
        // Every third is abandoned at once, every third a few launches later, the rest kept.
        if (i % 3 == 0)
            handles[size_t(i)].reset();
        // At i = 8 this drops handle 1, so the handles with i % 3 == 1 go seven launches after
        // their start and those with i % 3 == 2 stay.
        if (i % 3 == 2 && i >= 7)
            handles[size_t(i - 7)].reset();
        // Running at most one message per launch lets some continuations come in while later works
        // are still being started.
        message_loop::dispatch_one(0);
    }
    // The loop above reaches back seven, so its last drop is 391, made at i = 398. Handles 394 and
    // 397 are left for this one.
    for (int i = launches - 7; i < launches; ++i)
        if (i % 3 == 1)
            handles[size_t(i)].reset();

    ASSERT_TRUE(pump_until([&] { return finished.load() == launches; }));
    // Only kept handles are waited for; an abandoned one never continues and would hold the wait
    // until it times out.
    ASSERT_TRUE(pump_until([&] {
        for (int i = 0; i < launches; ++i)
            if (handles[size_t(i)] && continued[size_t(i)] == 0)
                return false;
        return true;
    }));
    message_loop::run_for(settle_ms);
    for (int i = 0; i < launches; ++i) {
        if (handles[size_t(i)]) {
            EXPECT_EQ(continued[size_t(i)], 1) << "kept " << i;
            EXPECT_EQ(delivered[size_t(i)], i) << "kept " << i;
        } else if (i % 3 == 0) {
            // Handles dropped a few launches later are not checked, since their continuation may
            // or may not have run before the drop.
            EXPECT_EQ(continued[size_t(i)], 0) << "abandoned " << i;
        }
    }
    for (auto_ptr<handle_type>& handle : handles)
        handle.reset();
    // A dropped result goes just after its work let go of the arguments.
    EXPECT_TRUE(pump_until([&] { return live.load() == 0; }));
}

TEST(BackgroundWorkLauncherConcurrency, DestroyingTheHandleRacesTheStoreOfTheResult)
{
    constexpr int rounds = 300;
    const message_loop loop;
    std::atomic<int> live{0};
    std::atomic<int> finished{0};
    int continued = 0;
    for (int round = 0; round < rounds; ++round) {
        std::atomic<bool> go{false};
        std::atomic<bool> started{false};
        auto_ptr<handle_type> handle =
            background_work_launcher::launch(QOR_LOCATION, [&, round, mark = finished_mark(finished)] {
                started = true;
                // The work is held here so that its result is not stored before the handle is
                // about to go.
                while (!go.load())
                    std::this_thread::yield();
                return auto_ptr<tracked>(new tracked(live, round));
            });
        handle->set_continuation(make_action([&] { ++continued; }));
        // Without this wait the handle could be destroyed while the work is still queued, which is
        // a different case from the one meant here.
        while (!started.load())
            std::this_thread::yield();
        // From here the work returns its result on its own thread while this thread destroys the
        // handle, and either may come first.
        go = true;
        handle.reset();
        // The work still reads the flags of this round.
        ASSERT_TRUE(pump_until([&] { return finished.load() == round + 1; }));
    }
    message_loop::run_for(settle_ms);
    // The loop is not pumped between a launch and the reset of its handle, so no continuation had
    // a chance to run in time.
    EXPECT_EQ(continued, 0);
    EXPECT_TRUE(pump_until([&] { return live.load() == 0; }));
}
} // namespace
