/*
 * Checks how a callback stores, copies, moves and destroys its target, and how the holders keyed
 * by owner or id treat the callbacks given to them. Many targets return the address of their own
 * state, which inside compares with the callback object to tell inline storage from the heap.
 * Others count their live copies or log their destruction, so a target lost or destroyed twice
 * shows in a number. The last tests cover a slot that remembers its owner and maps that keep their
 * entries in key order.
 */
#include "core/qor_callback.h"
#include "core/qor_exception.h"
#include "core/qor_owned_callback.h"
#include "core/qor_string.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace
{
using qor::callback;

// True when the address lies inside the callback object itself, i.e. the target is held inline.
template <typename Signature>
bool inside(const callback<Signature>& cb, const void* address)
{
    // Treats the callback as sizeof cb raw bytes and tests the address against that half-open
    // range.
    const auto* begin = reinterpret_cast<const unsigned char*>(&cb);
    const auto* p = static_cast<const unsigned char*>(address);
    return p >= begin && p < begin + sizeof cb;
}

// Counts live copies, so that a lost or doubled destruction shows.
struct live_counter
{
    explicit live_counter(int& live_count) : live(&live_count) { ++*live; }
    // Declaring this copy constructor suppresses the implicit move, so moving a live_counter
    // copies it. The source then still counts until its own destructor runs, and the sum stays
    // exact.
    live_counter(const live_counter& other) : live(other.live) { ++*live; }
    ~live_counter() { --*live; }

    // Points at the test's own variable, which must outlive every counter and every callback
    // holding one.
    int* live;
};

// With this base first, the base_b part of derived usually lies at an offset, so a call through a
// base_b member pointer has to adjust the object pointer.
struct base_a
{
    virtual ~base_a() = default;
    int a = 1;
};

struct base_b
{
    virtual ~base_b() = default;
    virtual int value(int x) { return b + x; }
    int peek() const { return b; }
    int b = 10;
};

// Multiple inheritance with a virtual function: the largest member pointers this ABI has.
struct derived : base_a, base_b
{
    // The result tells which function ran: for 5 this one gives 105, where base_b::value would
    // give 15.
    int value(int x) override { return 100 + x; }
};

// Checked at compile time: bound member functions stay within inline_limit, and a callback object
// is 48 bytes. Growing either stops the build here.
static_assert(sizeof(callback<void()>::member_fun<derived>) <= callback<void()>::inline_limit);
static_assert(sizeof(callback<int(int, int, int)>::member_fun<const derived>) <= callback<void()>::inline_limit);
static_assert(sizeof(callback<void()>) == 48);

TEST(Callback, CaptureSizeDecidesInlineOrHeap)
{
    // Each target reports the address of its own state; inline state lies inside the callback.
    std::array<char, 24> small{};
    std::array<char, 40> large{};
    std::array<char, 32> thirty_two{};
    // The arrays are captured by value, so data() names the copy within the lambda and not the
    // local array.
    callback<const void*()> small_cb([small] { return static_cast<const void*>(small.data()); });
    callback<const void*()> large_cb([large] { return static_cast<const void*>(large.data()); });
    callback<const void*()> boundary_cb([thirty_two] { return static_cast<const void*>(thirty_two.data()); });
    EXPECT_TRUE(inside(small_cb, small_cb()));
    EXPECT_FALSE(inside(large_cb, large_cb()));
    // 32 bytes of captures plus the table pointer no longer fit.
    EXPECT_FALSE(inside(boundary_cb, boundary_cb()));

    // At 16 bytes this is smaller than the 24 that stayed inline above, so it is the alignment
    // that sends it to the heap. There its address must still be a multiple of 16.
    struct alignas(16) wide
    {
        char bytes[16];
    };
    callback<const void*()> aligned_cb([w = wide{}] { return static_cast<const void*>(&w); });
    EXPECT_FALSE(inside(aligned_cb, aligned_cb()));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned_cb()) % 16, 0u);
}

TEST(Callback, CopiesAreIndependentAndMovesKeepHeapObject)
{
    for (bool heap : {false, true}) {
        SCOPED_TRACE(heap ? "heap" : "inline");
        // The 40 bytes force the heap. As padding[0] is 0, both lambdas count alike and the same
        // expectations serve both rounds.
        std::array<char, 40> padding{};
        callback<int()> counter;
        if (heap)
            counter = [n = 0, padding]() mutable { return ++n + padding[0]; };
        else
            counter = [n = 0]() mutable { return ++n; };
        EXPECT_EQ(counter(), 1);
        callback<int()> copy(counter);
        // The copy starts from the count it was made with, 1, and goes on to 3 by itself, while
        // the original's next call gives 2.
        EXPECT_EQ(copy(), 2);
        EXPECT_EQ(copy(), 3);
        EXPECT_EQ(counter(), 2);

        callback<int()> moved(std::move(counter));
        EXPECT_TRUE(counter.empty());
        // The count moves along with the target: it stood at 2, so the next call gives 3.
        EXPECT_EQ(moved(), 3);
    }

    std::array<char, 40> big{};
    callback<const void*()> heap_cb([big] { return static_cast<const void*>(big.data()); });
    // The address tells a copy from a move: copying a heap target makes a second object elsewhere,
    // moving hands over the same one.
    const void* before = heap_cb();
    callback<const void*()> heap_copy(heap_cb);
    EXPECT_NE(heap_copy(), before);
    callback<const void*()> heap_moved(std::move(heap_cb));
    EXPECT_EQ(heap_moved(), before);

    callback<const void*()> inline_cb([] { return static_cast<const void*>(nullptr); });
    callback<const void*()> inline_moved(std::move(inline_cb));
    EXPECT_TRUE(inline_cb.empty());
    EXPECT_FALSE(inline_moved.empty());
}

TEST(Callback, AssignmentAndResetDestroyEachTargetOnce)
{
    int live = 0;
    {
        std::array<char, 40> padding{};
        callback<int()> small([c = live_counter(live)] { return 1; });
        callback<int()> big([c = live_counter(live), padding] { return 2 + padding[0]; });
        // The temporary lambdas are gone by now, so the count covers just the two stored targets.
        EXPECT_EQ(live, 2);

        // Self-assignment must not destroy the target before it has been copied.
        small = small;
        EXPECT_EQ(small(), 1);
        EXPECT_EQ(live, 2);

        // The old target of small dies and a copy of big's takes its place, so the count stays at
        // 2.
        small = big;
        EXPECT_EQ(small(), 2);
        EXPECT_EQ(live, 2);

        callback<int()> empty;
        big = empty;
        EXPECT_TRUE(big.empty());
        EXPECT_EQ(live, 1);

        // The target changes hands without a second one staying behind: the count is 1 before and
        // after.
        big = std::move(small);
        EXPECT_TRUE(small.empty());
        EXPECT_EQ(big(), 2);
        EXPECT_EQ(live, 1);

        big = nullptr;
        EXPECT_EQ(live, 0);
        big = [c = live_counter(live)] { return 3; };
        EXPECT_EQ(live, 1);
    }
    EXPECT_EQ(live, 0);
}

// A target that holds a callback of its own type and hands out its address.
using self_cb = callback<const void*(bool)>;
struct owns_inner
{
    self_cb inner;
    const void* operator()(bool expose) { return expose ? static_cast<const void*>(&inner) : nullptr; }
};

TEST(Callback, AssigningFromACallbackInsideTheTargetKeepsTheSourceAlive)
{
    static const int marker = 0;
    for (bool by_move : {false, true}) {
        SCOPED_TRACE(by_move ? "move" : "copy");
        self_cb outer(owns_inner{self_cb([](bool) { return static_cast<const void*>(&marker); })});
        // The target hands out a const void pointer, but inner is a non-const member, so it may be
        // moved from after the cast.
        self_cb& inner = *static_cast<self_cb*>(const_cast<void*>(outer(true)));
        // The source lies within the very target being replaced. If the old target were destroyed
        // first, inner would be gone before it was read.
        if (by_move)
            outer = std::move(inner);
        else
            outer = inner;
        // The former inner lambda returns the marker for either argument, while the replaced
        // target would return null for false.
        EXPECT_EQ(outer(false), &marker);
    }
}

TEST(Callback, MemberFunctionsCallTheRightObject)
{
    derived object;
    callback<int(int)> virtual_call(&object, &base_b::value);
    EXPECT_EQ(virtual_call(5), 105);
    const derived& constant = object;
    callback<int()> const_call(&constant, &base_b::peek);
    // Changed after binding: the call sees 42 and not 10, so the callback refers to the object and
    // holds no copy of it.
    object.b = 42;
    EXPECT_EQ(const_call(), 42);
    EXPECT_TRUE(inside(virtual_call, &virtual_call));

    callback<int(int)> copy(virtual_call);
    virtual_call.reset();
    EXPECT_EQ(copy(1), 101);
}

int triple(int x)
{
    return 3 * x;
}

TEST(Callback, ArgumentsResultsAndEmptiness)
{
    callback<void(int&, const qor::string&)> append([](int& total, const qor::string& text) { total += text.size(); });
    int total = 1;
    // The int goes through by reference, so the caller's total grows from 1 by the 4 characters of
    // the text.
    append(total, qor::string("abcd"));
    EXPECT_EQ(total, 5);

    // A non-void target behind a void signature: its result is dropped.
    callback<void()> drops([] { return 12; });
    drops();

    callback<int(int)> function(&triple);
    EXPECT_EQ(function(4), 12);
    int (*null_function)(int) = nullptr;
    // A null function pointer counts as no target at all, so the callback is empty and does not
    // call through null.
    callback<int(int)> from_null(null_function);
    EXPECT_TRUE(from_null.empty());
    EXPECT_FALSE(bool(from_null));

    callback<int(int)> empty;
    EXPECT_THROW(empty(1), qor::general_exception);
}

// Logs its id when destroyed, unless it was moved from.
struct destroy_recorder
{
    destroy_recorder(std::vector<int>& sink, int number) : log(&sink), id(number) {}
    destroy_recorder(const destroy_recorder&) = default;
    // Disarming the source makes a chain of moves log once, when the last holder dies. A copy
    // leaves both sides armed, so each logs.
    destroy_recorder(destroy_recorder&& other) noexcept : log(other.log), id(other.id) { other.armed = false; }
    ~destroy_recorder()
    {
        if (armed)
            log->push_back(id);
    }

    std::vector<int>* log;
    int id;
    bool armed = true;
};

// The slot's callback is the latest owner's; another owner's empty callback leaves it, the owner's own empties it.
TEST(OwnedCallback, OnlyTheOwnerEmptiesTheSlot)
{
    qor::owned_callback<int()> slot;
    int older = 0, newer = 0;
    EXPECT_TRUE(slot.get().empty());
    slot.set(&older, [] { return 1; });
    // The newer owner takes the slot over without the older one giving it up, so the older one's
    // empty callback on the next line has no effect.
    slot.set(&newer, [] { return 2; });
    slot.set(&older, {});
    ASSERT_FALSE(slot.get().empty());
    EXPECT_EQ(slot.get()(), 2);
    slot.set(&newer, {});
    EXPECT_TRUE(slot.get().empty());
    slot.set(&older, [] { return 3; });
    // Null is treated as one more owner that does not hold the slot, so the callback returning 3
    // stays.
    slot.set(nullptr, {});
    EXPECT_EQ(slot.get()(), 3);
    slot.set(&older, {});
    EXPECT_TRUE(slot.get().empty());
}

TEST(CallbackMap, SetReplacesAndKeepsTheStoredTarget)
{
    qor::owner_callback_map<int()> map;
    int owners[3] = {};
    // Set in the order 2, 0, 1 but read back by rising key. Addresses within one array rise with
    // the index, so entry i belongs to owners[i].
    map.set(&owners[2], [] { return 2; });
    map.set(&owners[0], [] { return 0; });
    map.set(&owners[1], [] { return 1; });
    ASSERT_EQ(map.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(map.begin()[i].key, &owners[i]);
        EXPECT_EQ(map.begin()[i].value(), i);
    }

    map.set(&owners[1], [] { return 11; });
    EXPECT_EQ(map.size(), 3);
    EXPECT_EQ((*map.find(&owners[1]))(), 11);

    // Storing the callback that is already there keeps the very same target object.
    std::array<char, 40> padding{};
    map.set(&owners[0], [padding] { return 100 + padding[0]; });
    callback<int()>& stored = map[&owners[0]];
    // The argument is a reference to the map's own entry, so set must not destroy that entry's
    // target while taking the new value from it.
    map.set(&owners[0], stored);
    EXPECT_EQ(stored(), 100);
    EXPECT_EQ(&map[&owners[0]], &stored);

    // The caller keeps its own callback.
    callback<int()> mine([] { return 7; });
    map.set(&owners[2], mine);
    EXPECT_EQ(mine(), 7);
    EXPECT_EQ((*map.find(&owners[2]))(), 7);
}

TEST(CallbackMap, EraseAndAccessOfAbsentKeys)
{
    qor::id_callback_map<int(int)> map;
    map.set(7u, [](int x) { return x + 7; });
    map.set(3u, [](int x) { return x + 3; });

    EXPECT_FALSE(map.erase(5u));
    EXPECT_EQ(map.size(), 2);
    EXPECT_EQ(map.find(5u), nullptr);
    EXPECT_FALSE(map.contains(5u));

    // Access by index to an absent key adds an empty callback in key order: 5 lands between 3 and
    // 7, at index 1.
    callback<int(int)>& added = map[5u];
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(map.size(), 3);
    EXPECT_EQ(map.begin()[1].key, 5u);
    added = [](int x) { return x + 5; };
    EXPECT_EQ((*map.find(5u))(1), 6);

    EXPECT_TRUE(map.erase(3u));
    ASSERT_EQ(map.size(), 2);
    EXPECT_EQ(map.begin()[0].key, 5u);
    EXPECT_EQ(map.begin()[1].value(1), 8);
}

TEST(CallbackMap, EraseDestroysOneCallbackAndTheMapDestroysTheRestLastFirst)
{
    std::vector<int> log;
    {
        qor::owner_callback_map<void()> map;
        int owners[3] = {};
        // The recorders go in as 1, 0, 2, but the entries lie in key order 0, 1, 2. With 1 erased,
        // destruction from the last entry back logs 2 and then 0.
        for (int i : {1, 0, 2})
            map.set(&owners[i], [recorder = destroy_recorder(log, i)] {});
        // Drops whatever was logged while the map was filled, so that the next check sees the
        // erase alone.
        log.clear();
        EXPECT_TRUE(map.erase(&owners[1]));
        EXPECT_EQ(log, std::vector<int>({1}));
        log.clear();
    }
    EXPECT_EQ(log, std::vector<int>({2, 0}));
}
} // namespace
