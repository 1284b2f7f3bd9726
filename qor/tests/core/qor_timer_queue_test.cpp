#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_timer_queue.h"
#include "qor_net_socket_group_platform.h"
#include "qor_test_dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;
using qor::auto_ptr;
using qor::message;
using qor::message_loop;
using qor::hidden::queued_message;
using qor::hidden::timer_queue;
using log_type = std::vector<std::string>;
using group_dispatcher = qor::network::low_latency::platform::socket_group_manager::shared::message_dispatcher;

constexpr int32_t once = message::dispatcher::once;
constexpr int32_t repeating = message::dispatcher::repeating;

// Counts its destructions, so that a test sees every message go exactly once.
struct counted final : message
{
    explicit counted(int& destroy_count, int* run_count = nullptr) : destroyed(&destroy_count), ran(run_count) {}
    ~counted() override { ++*destroyed; }
    void run() override
    {
        if (ran)
            ++*ran;
    }
    int* destroyed;
    int* ran;
};

queued_message entry_of(uint32_t id, message* m = nullptr)
{
    queued_message e;
    e.id = id;
    e.msg.reset(m);
    return e;
}

// ---------------------------------------------------------------------------------------------------------
// The queue itself

// Random inserts, re-arms, disarms, forgets and removals against a model ordered by (due, arming turn), in
// bursts and drains, so that the storage grows and shrinks while entries whose slots collide are held; once
// from the first turn and once across the wrap of the queue's turns.
class TimerQueueModel : public testing::TestWithParam<uint32_t>
{};

TEST_P(TimerQueueModel, KeepsTheOrderOfAModelThroughEveryOperation)
{
    std::mt19937 random(20240611);
    timer_queue queue;
    queue.set_next_turn(GetParam());
    // (due, turn) -> id of the armed entries; id -> whether held.
    std::map<std::pair<int64_t, uint64_t>, uint32_t> armed;
    std::map<uint32_t, std::pair<int64_t, uint64_t>> key_of;
    std::vector<uint32_t> held;
    uint64_t turn = 0;
    uint32_t next_id = 1;
    const auto arm_model = [&](uint32_t id, int64_t due) {
        if (key_of.count(id))
            armed.erase(key_of[id]);
        key_of[id] = {due, turn++};
        armed[key_of[id]] = id;
    };
    const auto disarm_model = [&](uint32_t id) {
        if (key_of.count(id)) {
            armed.erase(key_of[id]);
            key_of.erase(id);
        }
    };
    int32_t peak_capacity = 0;
    for (int step = 0; step < 24000; ++step) {
        const bool bursting = step / 6000 % 2 == 0;
        const int operation =
            bursting ? (random() % 10 < 4 ? 0 : int(random() % 10)) : (held.empty() ? 0 : int(4 + random() % 6));
        // Few distinct due times, so that equal ones are common.
        const int64_t due = int64_t(random() % 50);
        const size_t pick = held.empty() ? 0 : random() % held.size();
        const uint32_t some = held.empty() ? 0 : held[pick];
        const auto let_go = [&](uint32_t id) {
            held.erase(std::find(held.begin(), held.end(), id));
            disarm_model(id);
        };
        if (operation < 4 || held.empty()) {
            const uint32_t id = next_id++;
            queue.insert(entry_of(id), due);
            held.push_back(id);
            arm_model(id, due);
        } else if (operation == 4) {
            queue.arm(queue.find(some), due);
            arm_model(some, due);
        } else if (operation == 5) {
            queue.disarm(queue.find(some));
            disarm_model(some);
        } else if (operation < 8) {
            const queued_message taken = queue.take_entry(queue.find(some));
            EXPECT_EQ(taken.id, some);
            let_go(some);
        } else if (!armed.empty()) {
            const uint32_t first = armed.begin()->second;
            ASSERT_EQ(queue.top_id(), first) << step;
            (void)queue.take(queue.top());
            let_go(first);
        }
        ASSERT_EQ(queue.size(), int32_t(held.size())) << step;
        ASSERT_EQ(queue.armed(), int32_t(armed.size())) << step;
        if (!armed.empty()) {
            ASSERT_EQ(queue.id(queue.top()), armed.begin()->second) << step;
            ASSERT_EQ(queue.top_due(), armed.begin()->first.first) << step;
        }
        ASSERT_EQ(queue.find(some) != timer_queue::none, std::count(held.begin(), held.end(), some) == 1) << step;
        peak_capacity = std::max(peak_capacity, queue.capacity());
    }
    // The bursts outgrew the storage that an emptied queue keeps, and the last drain gave it back.
    EXPECT_GT(peak_capacity, 4 * int32_t(qor::hidden::retained_queue_capacity));
    EXPECT_LT(queue.capacity() * 2, peak_capacity);
}
INSTANTIATE_TEST_SUITE_P(TimerQueue, TimerQueueModel, testing::Values(0u, UINT32_MAX - 2000));

TEST(TimerQueue, EqualDueTimesComeInArmingOrder)
{
    timer_queue queue;
    for (uint32_t id = 1; id <= 40; ++id)
        queue.insert(entry_of(id), id % 2 ? 7 : 3);
    // Arming again puts an entry behind the others of its due time.
    queue.arm(queue.find(2), 3);
    std::vector<uint32_t> order;
    while (queue.armed() > 0)
        order.push_back(queue.take_entry(queue.top()).id);
    std::vector<uint32_t> expected;
    for (uint32_t id = 4; id <= 40; id += 2)
        expected.push_back(id);
    expected.push_back(2);
    for (uint32_t id = 1; id <= 40; id += 2)
        expected.push_back(id);
    EXPECT_EQ(order, expected);
}

TEST(TimerQueue, ForgottenAndDisarmedEntries)
{
    timer_queue queue;
    queue.insert(entry_of(5), 10);
    queue.insert(entry_of(6), 20);
    EXPECT_EQ(queue.find(0), timer_queue::none);
    // A forgotten entry keeps its place in the heap and is found no more.
    queue.forget(queue.find(5));
    EXPECT_EQ(queue.find(5), timer_queue::none);
    EXPECT_EQ(queue.armed(), 2);
    EXPECT_EQ(queue.top_id(), 0u);
    (void)queue.take(queue.top());
    // A disarmed entry leaves the heap and is still found.
    queue.disarm(queue.find(6));
    EXPECT_EQ(queue.armed(), 0);
    EXPECT_EQ(queue.size(), 1);
    EXPECT_FALSE(queue.is_armed(queue.find(6)));
    // Ids that came round again are found one after the other.
    queue.insert(entry_of(6), 30);
    EXPECT_EQ(queue.forget_if([](const timer_queue::fields& e) { return e.id == 6; }), 2);
    EXPECT_EQ(queue.find(6), timer_queue::none);
}

// In random order, taken out or removed by match; the storage goes back down.
TEST(TimerQueue, HundredThousandEntriesLeaveEmptyAndGiveTheirStorageBack)
{
    for (const bool by_match : {false, true}) {
        SCOPED_TRACE(by_match ? "removed by match" : "taken one by one");
        timer_queue queue;
        const int32_t empty_capacity = queue.capacity();
        int destroyed = 0;
        constexpr uint32_t count = 100000;
        std::vector<uint32_t> ids;
        std::mt19937 random(7);
        for (uint32_t id = 1; id <= count; ++id) {
            queue.insert(entry_of(id, new counted(destroyed)), int64_t(random() % 1000));
            ids.push_back(id);
        }
        const int32_t full_capacity = queue.capacity();
        EXPECT_GE(full_capacity, int32_t(count));
        std::shuffle(ids.begin(), ids.end(), random);
        if (by_match) {
            qor::array<message*> removed;
            EXPECT_EQ(queue.remove_if([](const timer_queue::fields& e) { return e.id % 3 != 0; }, removed),
                      int32_t(count - count / 3));
            for (message* m : removed)
                delete m;
        }
        for (const uint32_t id : ids)
            if (const timer_queue::slot s = queue.find(id); s != timer_queue::none)
                (void)queue.take(s);
        EXPECT_TRUE(queue.empty());
        EXPECT_EQ(queue.armed(), 0);
        EXPECT_EQ(destroyed, int(count));
        EXPECT_LE(queue.capacity(), empty_capacity + 4096);
        EXPECT_LT(queue.capacity() * 50, full_capacity);
    }
}

// ---------------------------------------------------------------------------------------------------------
// The queue under both dispatchers, on the manual clock

// A dispatcher under test, driven the same way for the process loop and for a socket group's dispatcher.
class dispatcher_driver
{
public:
    virtual ~dispatcher_driver() = default;
    virtual uint32_t post(auto_ptr<message> m, int32_t delay, int32_t mode) = 0;
    virtual int32_t cancel(uint32_t id) = 0;
    // Runs what falls due up to the time, in milliseconds since the driver was made.
    virtual void run_to(int64_t milliseconds) = 0;
    // Timers held, cancelled ones that still wait included.
    virtual int32_t timers() = 0;

    int64_t now_ms() const { return std::chrono::duration_cast<std::chrono::milliseconds>(clock.elapsed()).count(); }

    qor::test::manual_clock clock;
};

class loop_driver final : public dispatcher_driver
{
public:
    uint32_t post(auto_ptr<message> m, int32_t delay, int32_t mode) override
    {
        return message_loop::post(std::move(m), delay, mode, nullptr, nullptr);
    }
    int32_t cancel(uint32_t id) override { return message_loop::cancel(id); }
    void run_to(int64_t milliseconds) override
    {
        clock.advance(std::chrono::milliseconds(milliseconds) - clock.elapsed());
    }
    int32_t timers() override { return qor::hidden::inspect_message_loop().timed; }

private:
    message_loop m_loop;
};

class group_driver final : public dispatcher_driver
{
public:
    group_driver() : m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), m_dispatcher(new group_dispatcher(::dup(m_wake)))
    {
    }
    ~group_driver() override
    {
        m_dispatcher.reset();
        ::close(m_wake);
    }
    uint32_t post(auto_ptr<message> m, int32_t delay, int32_t mode) override
    {
        return m_dispatcher->post(std::move(m), delay, mode, nullptr, nullptr);
    }
    int32_t cancel(uint32_t id) override { return m_dispatcher->cancel(id); }
    // As the network thread would: one step after the other, each waiting for the time-out it was given.
    void run_to(int64_t milliseconds) override
    {
        for (;;) {
            const uint64_t wait = m_dispatcher->dispatch();
            if (wait == 0)
                continue;
            if (now_ms() + int64_t(wait) > milliseconds)
                break;
            clock.pass(std::chrono::milliseconds(wait));
        }
        clock.pass(std::chrono::milliseconds(milliseconds) - clock.elapsed());
        while (m_dispatcher->dispatch() == 0) {
        }
    }
    int32_t timers() override { return m_dispatcher->timers(); }

private:
    int m_wake;
    auto_ptr<group_dispatcher> m_dispatcher;
};

std::unique_ptr<dispatcher_driver> make_driver(bool group)
{
    if (group)
        return std::make_unique<group_driver>();
    return std::make_unique<loop_driver>();
}

// Logs "name@t" when it runs and "~name@t" when it is destroyed, t in milliseconds; on its run numbered
// `cancel_on_run` it cancels the message `cancels` and logs "name cancels other@t" after the cancel.
struct step final : message
{
    step(dispatcher_driver& on, log_type& sink, std::string label) : driver(&on), log(&sink), name(std::move(label)) {}
    ~step() override { log->push_back("~" + name + at()); }
    void run() override
    {
        log->push_back(name + at());
        if (++runs != cancel_on_run || !cancels)
            return;
        EXPECT_EQ(driver->cancel(*cancels), 1) << name;
        log->push_back(name + " cancels " + cancelled_name + at());
    }
    std::string at() const { return "@" + std::to_string(driver->now_ms()); }

    dispatcher_driver* driver;
    log_type* log;
    std::string name;
    int runs = 0;
    int cancel_on_run = 0;
    const uint32_t* cancels = nullptr;
    std::string cancelled_name;
};

struct planned_post
{
    const char* name;
    int32_t delay;
    int32_t mode = once;
    // The message that this one cancels on its run numbered `on_run`.
    const char* cancels = nullptr;
    int on_run = 1;
};

struct timer_case
{
    const char* what;
    std::vector<planned_post> posts;
    // Cancelled right after the posts, before the clock moves.
    std::vector<const char*> cancelled;
    // Runs and destructions in order: the loop destroys a cancelled message at once, the group when its
    // entry reaches the top of the heap.
    log_type loop_log;
    log_type group_log;
};

const timer_case timer_cases[] = {
    {"cancel of the head",
     {{"a", 10}, {"b", 20}, {"c", 30}},
     {"a"},
     {"~a@0", "b@20", "~b@20", "c@30", "~c@30"},
     {"~a@0", "b@20", "~b@20", "c@30", "~c@30"}},
    {"cancel of the middle",
     {{"a", 10}, {"b", 20}, {"c", 30}},
     {"b"},
     {"~b@0", "a@10", "~a@10", "c@30", "~c@30"},
     {"~b@10", "a@10", "~a@10", "c@30", "~c@30"}},
    {"cancel of the last",
     {{"a", 10}, {"b", 20}, {"c", 30}},
     {"c"},
     {"~c@0", "a@10", "~a@10", "b@20", "~b@20"},
     {"a@10", "~a@10", "~c@20", "b@20", "~b@20"}},
    {"cancel from inside a running message",
     {{"a", 10, once, "c"}, {"b", 20}, {"c", 30}},
     {},
     {"a@10", "~c@10", "a cancels c@10", "~a@10", "b@20", "~b@20"},
     {"a@10", "a cancels c@10", "~a@10", "~c@20", "b@20", "~b@20"}},
    {"a periodic message that cancels itself",
     {{"p", 10, repeating, "p", 2}},
     {},
     {"p@10", "p@20", "p cancels p@20", "~p@20"},
     {"p@10", "p@20", "p cancels p@20", "~p@20"}},
    {"a periodic message that cancels itself below another timer",
     {{"p", 10, repeating, "p", 2}, {"q", 25}},
     {},
     {"p@10", "p@20", "p cancels p@20", "~p@20", "q@25", "~q@25"},
     {"p@10", "p@20", "p cancels p@20", "~p@25", "q@25", "~q@25"}},
    {"equal due times fire in posting order",
     {{"x", 10}, {"y", 10}, {"w", 5}, {"z", 10}},
     {},
     {"w@5", "~w@5", "x@10", "~x@10", "y@10", "~y@10", "z@10", "~z@10"},
     {"w@5", "~w@5", "x@10", "~x@10", "y@10", "~y@10", "z@10", "~z@10"}},
};

class TimerQueueUnder : public ::testing::TestWithParam<bool>
{};

TEST_P(TimerQueueUnder, CancelAndFireTable)
{
    for (const timer_case& c : timer_cases) {
        SCOPED_TRACE(c.what);
        log_type log;
        {
            const std::unique_ptr<dispatcher_driver> driver = make_driver(GetParam());
            std::map<std::string, uint32_t> ids;
            std::vector<step*> steps;
            for (const planned_post& p : c.posts) {
                auto* m = new step(*driver, log, p.name);
                steps.push_back(m);
                m->cancel_on_run = p.on_run;
                ids[p.name] = driver->post(auto_ptr<message>(m), p.delay, p.mode);
            }
            for (size_t i = 0; i < c.posts.size(); ++i) {
                if (c.posts[i].cancels) {
                    steps[i]->cancels = &ids[c.posts[i].cancels];
                    steps[i]->cancelled_name = c.posts[i].cancels;
                }
            }
            for (const char* name : c.cancelled)
                EXPECT_EQ(driver->cancel(ids[name]), 1) << name;
            driver->run_to(100);
            EXPECT_EQ(driver->timers(), 0);
            EXPECT_EQ(log, GetParam() ? c.group_log : c.loop_log);
        }
    }
}

// Cancelled in random order: no live timer is left, and every message is destroyed, unrun, once the last
// due time has passed.
TEST_P(TimerQueueUnder, HundredThousandTimersCancelledInRandomOrder)
{
    constexpr int count = 100000;
    int destroyed = 0;
    int ran = 0;
    const std::unique_ptr<dispatcher_driver> driver = make_driver(GetParam());
    std::vector<uint32_t> ids;
    std::mt19937 random(99);
    for (int i = 0; i < count; ++i)
        ids.push_back(driver->post(auto_ptr<message>(new counted(destroyed, &ran)), 1 + int32_t(random() % 60000),
                                   i % 3 ? once : repeating));
    EXPECT_EQ(driver->timers(), count);
    std::shuffle(ids.begin(), ids.end(), random);
    for (const uint32_t id : ids)
        ASSERT_EQ(driver->cancel(id), 1);
    for (const uint32_t id : ids)
        ASSERT_EQ(driver->cancel(id), 0);
    driver->run_to(60001);
    EXPECT_EQ(driver->timers(), 0);
    EXPECT_EQ(destroyed, count);
    EXPECT_EQ(ran, 0);
}

INSTANTIATE_TEST_SUITE_P(Dispatchers, TimerQueueUnder, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& instance) {
                             return instance.param ? "SocketGroup" : "MessageLoop";
                         });

// A burst of due timers and one of cancelled ones: the loop's queues, the window messages of the firings
// among them, go back to a small size.
TEST(TimerQueueLoop, BurstsOfTimersGiveTheLoopsStorageBack)
{
    qor::test::manual_clock clock;
    const message_loop loop;
    const int64_t idle = qor::hidden::inspect_message_loop().queue_capacity;
    constexpr int count = 100000;
    int destroyed = 0;
    int ran = 0;
    std::vector<uint32_t> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(message_loop::post(auto_ptr<message>(new counted(destroyed, &ran)), i % 100,
                                         message::dispatcher::once, nullptr, nullptr));
    const int64_t pending = qor::hidden::inspect_message_loop().queue_capacity;
    EXPECT_GE(pending, count);
    // Every one falls due in the same step, which queues a window message for each.
    clock.pass(100ms);
    ASSERT_TRUE(message_loop::dispatch_one(0));
    EXPECT_EQ(qor::hidden::inspect_message_loop().timer_fired, count - 1);
    clock.run_ready();
    EXPECT_EQ(ran, count);
    EXPECT_EQ(destroyed, count);
    const int64_t fired = qor::hidden::inspect_message_loop().queue_capacity;
    EXPECT_LE(fired, idle + 4096);

    ids.clear();
    for (int i = 0; i < count; ++i)
        ids.push_back(message_loop::post(auto_ptr<message>(new counted(destroyed)), 1000 + i, message::dispatcher::once,
                                         nullptr, nullptr));
    for (const uint32_t id : ids)
        message_loop::cancel(id);
    EXPECT_EQ(qor::hidden::inspect_message_loop().timed, 0);
    EXPECT_LE(qor::hidden::inspect_message_loop().queue_capacity, idle + 4096);
    EXPECT_LT(qor::hidden::inspect_message_loop().queue_capacity * 20, pending);
}
} // namespace
