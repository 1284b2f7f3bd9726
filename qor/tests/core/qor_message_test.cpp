/*
 * Exercises message creation, posting, cancelling and message memory, with the outcome read from a
 * log that probe messages write when they run and when they are deleted. Most posting tests
 * replace the platform loop with a recording dispatcher, whose queue can be inspected and run by
 * hand; the `PlatformLoop` tests post to the real loop and cancel before anything runs. Senders
 * and notifiers identify their messages by their own address, so destroying one removes what it
 * still has queued. Because deletion writes to the log, a test declares its log before the objects
 * that may hold probes. The last test checks reuse, alignment and integrity of message blocks
 * without any dispatcher.
 */
#include "core/qor_callback.h"
#include "core/qor_exception.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_string.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using qor::auto_ptr;
using qor::message;
using qor::shared_ptr;

using log_type = std::vector<std::string>;

// Logs its runs and its deletion.
struct probe : message
{
    // Keeps a pointer to the sink, not a copy, so the log has to outlive the probe: the destructor
    // still writes to it.
    probe(log_type& sink, std::string label) : log(&sink), name(std::move(label)) {}
    ~probe() override { log->push_back("~" + name); }
    void run() override { log->push_back("run " + name); }

    log_type* log;
    std::string name;
};

auto_ptr<message> make_probe(log_type& log, std::string name)
{
    return auto_ptr<message>(new probe(log, std::move(name)));
}

struct null_context : message::dispatcher::multi_thread_context
{
    // Takes ownership and drops it: the message is deleted unrun when the parameter goes away.
    void post(auto_ptr<message>) override {}
};

// Records what is posted and cancelled, and runs the queue when asked. The base class's
// post_background_work is left in place.
class recording_dispatcher : public message::dispatcher
{
public:
    struct posted
    {
        uint32_t id;
        auto_ptr<message> m;
        int32_t delay;
        int32_t mode;
        // Owner and tag are plain addresses used for comparison; they are not dereferenced, so
        // they may point at anything, even a local int.
        const void* owner;
        const void* tag;
    };

    uint32_t post(auto_ptr<message> m, int32_t delay, int32_t mode, const void* owner, const void* tag) override
    {
        // The entry stores the id before the increment below returns the same value, so the first
        // post records 1 and returns 1, and the next uses 2.
        queue.push_back(posted{m_next_id, std::move(m), delay, mode, owner, tag});
        return m_next_id++;
    }
    int32_t cancel(uint32_t id) override
    {
        // Gives 1 when the id is queued and 0 when it is unknown, already cancelled or already
        // run.
        return remove([id](const posted& p) { return p.id == id; });
    }
    void cancel_owner(const void* owner) override
    {
        // Recorded before the null check and whether or not anything matches, so tests can count
        // the cancel calls themselves.
        owner_cancels.push_back(owner);
        // A null owner means the message was posted without one. Matching on null would delete
        // every ownerless message.
        if (owner)
            remove([owner](const posted& p) { return p.owner == owner; });
    }
    void cancel_tag(const void* tag) override
    {
        if (tag)
            remove([tag](const posted& p) { return p.tag == tag; });
    }
    void cancel_owner_tag(const void* owner, const void* tag) override
    {
        // Both must be given and both must match; with either one null the call does nothing.
        if (owner && tag)
            remove([owner, tag](const posted& p) { return p.owner == owner && p.tag == tag; });
    }
    shared_ptr<multi_thread_context> context() override { return m_context; }

    // Runs the queue front to back once; repeating messages stay.
    void run_all()
    {
        // Works on a detached batch, so a message that posts while running cannot invalidate the
        // loop. What it posts waits for the next `run_all`, and a cancel made during the run does
        // not reach messages in the batch. Delays are ignored.
        std::vector<posted> batch = std::move(queue);
        queue.clear();
        for (posted& p : batch) {
            p.m->run();
            // A repeating message goes back after its run, behind anything that run posted. Any
            // other is deleted here, before the next one runs, which is why logs read "run work",
            // "~work", "run done".
            if (p.mode == repeating)
                queue.push_back(std::move(p));
            else
                p.m.reset();
        }
    }

    std::vector<posted> queue;
    std::vector<const void*> owner_cancels;

private:
    // Takes the matches out before deleting them, so that a destructor may post or cancel.
    template <typename Match>
    int32_t remove(Match match)
    {
        std::vector<posted> removed;
        for (auto it = queue.begin(); it != queue.end();) {
            if (match(*it)) {
                removed.push_back(std::move(*it));
                // `erase` returns the element after the gap, so the iterator must not be advanced
                // as well; the remaining entries keep their order.
                it = queue.erase(it);
            } else {
                ++it;
            }
        }
        // The count is taken first, then `removed` is destroyed on return and deletes the
        // messages, when the queue is no longer being walked.
        return int32_t(removed.size());
    }

    uint32_t m_next_id = 1;
    // One context for the life of the dispatcher, so repeated `context()` calls compare equal.
    shared_ptr<multi_thread_context> m_context = qor::make_shared<null_context>();
};

struct live_counter
{
    explicit live_counter(int& live_count) : live(&live_count) { ++*live; }
    // Declaring the copy constructor suppresses the implicit move, so a moved-from holder also
    // counts as a live object until it is destroyed.
    live_counter(const live_counter& other) : live(other.live) { ++*live; }
    ~live_counter() { --*live; }

    int* live;
};

TEST(MakeFunMessage, BindsCopiesAndReferences)
{
    log_type log;
    qor::callback<void(int, const qor::string&, int&)> record([&log](int n, const qor::string& text, int& counter) {
        log.push_back(std::to_string(n) + " " + std::string(text.data(), size_t(text.size())) + " " +
                      std::to_string(counter));
        ++counter;
    });
    qor::string text("copied");
    int counter = 10;
    const qor::location where = QOR_LOCATION;
    // The string is copied into the message now, while `ref_holder` keeps a reference to
    // `counter`. The changes below therefore show up in the number but not in the text.
    auto_ptr<message> m = qor::make_fun_message(where, record, 7, text, qor::ref_holder(counter));
    text = qor::string("changed");
    counter = 20;
    EXPECT_EQ(m->location.line, where.line);

    // Running again, as a repeating message does, passes the same stored values.
    m->run();
    // The first run logs 20 and raises the counter to 21; the second logs 21 and leaves 22.
    m->run();
    EXPECT_EQ(log, log_type({"7 copied 20", "7 copied 21"}));
    EXPECT_EQ(counter, 22);

    int calls = 0;
    auto_ptr<message> plain = qor::make_fun_message(qor::location(), qor::callback<void()>([&calls] { ++calls; }));
    plain->run();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(plain->location.line, 0);
    EXPECT_EQ(plain->location.file_name(), qor::array_const_ref<char>("<unknown>"));
}

TEST(MakeFunMessage, DeletingTheMessageDestroysCallbackAndArguments)
{
    int live = 0;
    {
        live_counter argument(live);
        auto_ptr<message> m = qor::make_fun_message(
            qor::location(),
            qor::callback<void(const live_counter&)>([held = live_counter(live)](const live_counter&) {}), argument);
        // Three objects: the local `argument`, the one captured by the callback, and the message's
        // stored copy of the argument. Deleting the message leaves the local one.
        EXPECT_EQ(live, 3);
        m.reset();
        EXPECT_EQ(live, 1);
    }
    EXPECT_EQ(live, 0);
}

// Lives at namespace scope because a plain function has no captures to count through; the test
// resets it so that it can be repeated in one process.
int plain_function_calls = 0;

void plain_function()
{
    ++plain_function_calls;
}

TEST(MakeFunMessage, FromAPlainFunction)
{
    plain_function_calls = 0;
    const qor::location where = QOR_LOCATION;
    auto_ptr<message> m = qor::make_fun_message(where, &plain_function);
    m->run();
    EXPECT_EQ(plain_function_calls, 1);
    EXPECT_EQ(m->location.line, where.line);

    void (*none)() = nullptr;
    // A null function is refused when the message is made, not later when it would run.
    EXPECT_THROW(qor::make_fun_message(where, none), qor::general_exception);
}

TEST(Dispatcher, DefaultBackgroundWorkPostsWorkThenCompletionNow)
{
    log_type log;
    recording_dispatcher dispatcher;
    // Uses the base class's version, which ends up in the recorder's `post` twice.
    dispatcher.post_background_work(make_probe(log, "work"), make_probe(log, "done"));
    ASSERT_EQ(dispatcher.queue.size(), 2u);
    for (const auto& p : dispatcher.queue) {
        EXPECT_EQ(p.mode, message::dispatcher::immediate);
        EXPECT_EQ(p.delay, 0);
        EXPECT_EQ(p.owner, nullptr);
        EXPECT_EQ(p.tag, nullptr);
    }
    dispatcher.run_all();
    EXPECT_EQ(log, log_type({"run work", "~work", "run done", "~done"}));

    int owner = 0;
    int tag = 0;
    // This message is left in the queue and is deleted with the dispatcher, which goes before the
    // log.
    const uint32_t id = dispatcher.post_now(make_probe(log, "now"), &owner, &tag);
    ASSERT_EQ(dispatcher.queue.size(), 1u);
    EXPECT_EQ(dispatcher.queue[0].id, id);
    EXPECT_EQ(dispatcher.queue[0].mode, message::dispatcher::immediate);
    EXPECT_EQ(dispatcher.queue[0].owner, &owner);
    EXPECT_EQ(dispatcher.queue[0].tag, &tag);
}

TEST(Sender, PostsWithItsOwnAddressAsOwner)
{
    log_type log;
    auto dispatcher = qor::make_shared<recording_dispatcher>();
    const int tag = 0;
    struct expected
    {
        int32_t delay;
        int32_t mode;
        const void* tag;
    };
    // Expected delay, mode and tag for the four posting calls, in the order the loop below makes
    // them.
    const expected table[] = {
        {0, message::dispatcher::immediate, nullptr},
        {250, message::dispatcher::once, nullptr},
        {100, message::dispatcher::repeating, nullptr},
        {0, message::dispatcher::immediate, &tag},
    };
    {
        message::sender sender(dispatcher);
        std::vector<uint32_t> ids;
        for (int i = 0; i < 4; ++i) {
            auto_ptr<message> m = make_probe(log, std::to_string(i));
            switch (i) {
            case 0:
                ids.push_back(sender.post(std::move(m)));
                break;
            case 1:
                ids.push_back(sender.post_delayed(std::move(m), 250));
                break;
            case 2:
                ids.push_back(sender.post_repeating(std::move(m), 100));
                break;
            default:
                ids.push_back(sender.post_tagged(std::move(m), &tag));
                break;
            }
            // Posting takes the message over and leaves the caller's pointer empty.
            EXPECT_FALSE(m);
        }
        ASSERT_EQ(dispatcher->queue.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const auto& p = dispatcher->queue[size_t(i)];
            EXPECT_EQ(p.id, ids[size_t(i)]);
            EXPECT_EQ(p.delay, table[i].delay);
            EXPECT_EQ(p.mode, table[i].mode);
            EXPECT_EQ(p.owner, &sender);
            EXPECT_EQ(p.tag, table[i].tag);
        }
        EXPECT_EQ(sender.context(), dispatcher->context());
        EXPECT_TRUE(log.empty());
    }
    // Leaving the scope destroyed the sender, which cancelled its four messages. Four log entries
    // mean four deletions and no runs, since a message that had run and been deleted would add
    // two.
    EXPECT_EQ(dispatcher->queue.size(), 0u);
    EXPECT_EQ(log.size(), 4u);
}

TEST(Sender, CancelAllAndDestructionDeleteOnlyItsOwnMessagesUnrun)
{
    log_type log;
    auto dispatcher = qor::make_shared<recording_dispatcher>();
    message::sender other(dispatcher);
    other.post_delayed(make_probe(log, "other"), 10);
    // Kept as an integer because the address is compared after the sender itself is gone.
    uintptr_t doomed_address = 0;
    {
        message::sender doomed(dispatcher);
        doomed_address = reinterpret_cast<uintptr_t>(&doomed);
        doomed.post_delayed(make_probe(log, "a"), 100);
        doomed.post_repeating(make_probe(log, "b"), 100);
        doomed.cancel_all();
        EXPECT_EQ(log, log_type({"~a", "~b"}));
        // A sender stays usable after `cancel_all`; these two are left for its destructor to
        // remove.
        doomed.post_delayed(make_probe(log, "c"), 100);
        doomed.post(make_probe(log, "d"));
    }
    EXPECT_EQ(log, log_type({"~a", "~b", "~c", "~d"}));
    // One call from `cancel_all` and one from the destructor. The sender `other` is still alive
    // and has cancelled nothing.
    ASSERT_EQ(dispatcher->owner_cancels.size(), 2u);
    for (const void* owner : dispatcher->owner_cancels)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(owner), doomed_address);
    ASSERT_EQ(dispatcher->queue.size(), 1u);
    EXPECT_EQ(dispatcher->queue[0].owner, &other);
}

TEST(Notifier, PostsTheWaitingNotificationOnce)
{
    log_type log;
    auto dispatcher = qor::make_shared<recording_dispatcher>();
    message::notifier notifier(dispatcher);
    // With no message set, notifying posts nothing.
    notifier.notify();
    EXPECT_TRUE(dispatcher->queue.empty());

    notifier.set(make_probe(log, "first"));
    EXPECT_TRUE(notifier.waiting());
    notifier.notify();
    // The first call handed the message to the dispatcher, so this one finds nothing waiting and
    // the queue stays at one.
    notifier.notify();
    EXPECT_FALSE(notifier.waiting());
    ASSERT_EQ(dispatcher->queue.size(), 1u);
    EXPECT_EQ(dispatcher->queue[0].mode, message::dispatcher::immediate);
    EXPECT_EQ(dispatcher->queue[0].owner, &notifier);

    notifier.set(make_probe(log, "replaced"));
    // Replaces the waiting message, which is deleted unrun. The one already posted is untouched.
    notifier.set(make_probe(log, "second"));
    EXPECT_EQ(log, log_type({"~replaced"}));
    notifier.notify_after(50);
    notifier.notify_after(50);
    ASSERT_EQ(dispatcher->queue.size(), 2u);
    EXPECT_EQ(dispatcher->queue[1].mode, message::dispatcher::once);
    EXPECT_EQ(dispatcher->queue[1].delay, 50);
    EXPECT_EQ(dispatcher->queue[1].owner, &notifier);

    dispatcher->run_all();
    EXPECT_EQ(log, log_type({"~replaced", "run first", "~first", "run second", "~second"}));
}

TEST(Notifier, CancelAndDestructionDeleteTheWaitingAndThePosted)
{
    log_type log;
    auto dispatcher = qor::make_shared<recording_dispatcher>();
    {
        message::notifier notifier(dispatcher);
        notifier.set(make_probe(log, "posted"));
        notifier.notify();
        notifier.set(make_probe(log, "waiting"));
        notifier.cancel();
        EXPECT_FALSE(notifier.waiting());
        // `cancel` deletes the posted message before the waiting one; destruction, checked further
        // down, does it the other way round.
        EXPECT_EQ(log, log_type({"~posted", "~waiting"}));

        log.clear();
        notifier.set(make_probe(log, "posted"));
        notifier.notify_after(10);
        notifier.set(make_probe(log, "waiting"));
    }
    EXPECT_EQ(log, log_type({"~waiting", "~posted"}));
    EXPECT_TRUE(dispatcher->queue.empty());
}

// Without a dispatcher everything goes to the platform loop.
class PlatformLoop : public ::testing::Test
{
protected:
    // Acquire and release are paired around each test. The test body's locals are destroyed before
    // `TearDown`, so senders and notifiers can still cancel on the loop.
    void SetUp() override { qor::message_loop::acquire(); }
    void TearDown() override { qor::message_loop::release(); }
};

TEST_F(PlatformLoop, SenderAndNotifierWithoutDispatcherPostAndCancelThere)
{
    log_type log;
    {
        message::sender sender;
        // The long delay keeps the message from coming due while the test runs.
        const uint32_t id = sender.post_delayed(make_probe(log, "a"), 60000);
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(qor::message_loop::cancel(id), 1);
        // The id is already used up, so a second cancel finds nothing.
        EXPECT_EQ(qor::message_loop::cancel(id), 0);
        EXPECT_EQ(log, log_type({"~a"}));

        sender.post(make_probe(log, "b"));
        sender.post_repeating(make_probe(log, "c"), 1000);
        int tag = 0;
        sender.post_tagged(make_probe(log, "d"), &tag);
        sender.cancel_all();
        // "~a" from the cancel by id, plus one deletion each for b, c and d.
        EXPECT_EQ(log.size(), 4u);

        sender.post_delayed(make_probe(log, "e"), 60000);
        message::notifier notifier;
        notifier.set(make_probe(log, "f"));
        notifier.notify_after(60000);
        notifier.set(make_probe(log, "g"));
        // Nothing new is deleted yet: e and f are posted and g waits in the notifier.
        EXPECT_EQ(log.size(), 4u);

        const shared_ptr<message::dispatcher::multi_thread_context> context = sender.context();
        EXPECT_TRUE(context);
        // Without a dispatcher of its own, the sender gives out the loop's dispatcher object as
        // its context.
        EXPECT_EQ(context.get(), qor::message_loop::dispatcher().get());
    }
    // The order of deletion is not checked here, just that each message went once; the total of
    // seven leaves no room for a run.
    for (const char* name : {"~b", "~c", "~d", "~e", "~f", "~g"})
        EXPECT_EQ(std::count(log.begin(), log.end(), name), 1) << name;
    EXPECT_EQ(log.size(), 7u);
}

TEST_F(PlatformLoop, PostToMessageLoopAndPostCallbackUseOwnerForCancelling)
{
    log_type log;
    int owner = 0;
    int live = 0;
    const uint32_t first = message::post_to_message_loop(make_probe(log, "message"), &owner, nullptr);
    const uint32_t second =
        qor::message_loop::post_callback(qor::callback<void()>([held = live_counter(live)] {}), &owner, nullptr);
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    EXPECT_NE(first, second);
    // The one live object is held by the queued callback, so the count falls to 0 when cancelling
    // deletes it.
    EXPECT_EQ(live, 1);
    EXPECT_TRUE(log.empty());
    qor::message_loop::cancel_all_for(&owner);
    EXPECT_EQ(log, log_type({"~message"}));
    EXPECT_EQ(live, 0);
}

// A message of a chosen size and alignment that checks its own bytes when it goes.
template <size_t Size, size_t Alignment = alignof(std::max_align_t)>
struct sized_message : message
{
    explicit sized_message(unsigned char pattern) noexcept : fill(pattern) { std::memset(bytes, fill, sizeof bytes); }
    ~sized_message() override
    {
        // The result goes to a static because the object cannot be read after deletion.
        intact = std::all_of(bytes, bytes + sizeof bytes, [&](unsigned char b) { return b == fill; });
    }
    void run() override {}

    // Separate for each size and alignment, and overwritten by each destruction, so it describes
    // the message deleted last.
    static inline bool intact = false;
    unsigned char fill;
    alignas(Alignment) unsigned char bytes[Size];
};

TEST(MessageBlocks, SmallBlocksComeBackToTheThreadThatFreedThem)
{
    // A block goes back to the cache of its size and is the next one made there.
    auto* first = new sized_message<40>(1);
    void* const place = first;
    delete first;
    auto* second = new sized_message<40>(2);
    EXPECT_EQ(static_cast<void*>(second), place);
    delete second;
    EXPECT_TRUE(sized_message<40>::intact);
    // Another size takes another block.
    auto* other = new sized_message<120>(3);
    // The block of 40 bytes has just been freed, yet the larger message must not be placed in it.
    EXPECT_NE(static_cast<void*>(other), place);
    delete other;
    EXPECT_TRUE(sized_message<120>::intact);

    // Large and over-aligned messages take the heap, with their alignment.
    for (int i = 0; i < 3; ++i) {
        auto* large = new sized_message<1000>(4);
        delete large;
        EXPECT_TRUE(sized_message<1000>::intact);
        auto* aligned = new sized_message<64, 64>(5);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 64, 0u);
        delete aligned;
        EXPECT_TRUE((sized_message<64, 64>::intact));
    }

    // Made on one thread, destroyed on another, many at once: each stays whole, past the cache's limit.
    std::vector<message*> made;
    // Joined before `made` is read, so the vector needs no lock.
    std::thread([&] {
        // The pattern wraps at 256, so message 256 is filled with 0 again, but neighbours differ
        // and an overlap between them would show.
        for (int i = 0; i < 5000; ++i)
            made.push_back(new sized_message<200>(uint8_t(i)));
    }).join();
    for (message* m : made) {
        delete m;
        ASSERT_TRUE(sized_message<200>::intact);
    }
    std::vector<message*> again;
    // Allocates the same size again after those frees, with the pattern shifted by one from the
    // first round.
    for (int i = 0; i < 5000; ++i)
        again.push_back(new sized_message<200>(uint8_t(i + 1)));
    for (message* m : again)
        delete m;
    EXPECT_TRUE(sized_message<200>::intact);
}
} // namespace
