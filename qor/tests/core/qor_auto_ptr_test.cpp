/*
 * Runs GoogleTest cases over the qor owning types: unique, shared, weak and intrusive pointers,
 * file descriptors, optionals, pairs, a linked list and fixed byte buffers. Most of the helper
 * types append to a log or bump counters when they are destroyed, so a test can check when an
 * object dies and in what order. For state left behind by a destructor, a test builds the object
 * in a raw byte slot, destroys it by hand and then reads the bytes. Logs are declared before the
 * owners that write to them, because those owners may still add entries as they go out of scope.
 */
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_exception.h"
#include "core/qor_fixed_string.h"
#include "core/qor_optional.h"
#include "core/qor_pair.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{
using qor::string;

// Records construction and destruction by name into a shared log.
struct tracked
{
    tracked(std::vector<std::string>& sink, std::string label) : log(&sink), name(std::move(label)) {}
    // A copy shares the log and the name, so a temporary that is copied into place logs its own
    // entry when it dies.
    tracked(const tracked&) = default;
    // Virtual, so deleting through a tracked pointer also runs the derived destructor, whose entry
    // comes first.
    virtual ~tracked() { log->push_back("~" + name); }

    std::vector<std::string>* log;
    std::string name;
};

struct derived_tracked : tracked
{
    using tracked::tracked;
    ~derived_tracked() override { log->push_back("~derived " + name); }
};

// Copies the object representation into an integer, which works for class types that a cast could
// not convert. T must be exactly pointer-sized; any other size fails to compile.
template <typename T>
uintptr_t bits_of(const T& object)
{
    uintptr_t bits = 0;
    static_assert(sizeof(T) == sizeof bits);
    std::memcpy(&bits, &object, sizeof bits);
    return bits;
}

// Builds an object in raw storage so that its bytes can be read after its destructor ran.
template <typename T>
struct raw_slot
{
    // Plain bytes have no destructor of their own, so an object built here dies only when
    // destroy() is called, and its storage stays readable afterwards.
    alignas(T) unsigned char bytes[sizeof(T)];

    template <typename... Args>
    T& make(Args&&... args)
    {
        return *new (bytes) T(std::forward<Args>(args)...);
    }
    // The launder call yields a pointer to the object that placement new created, rather than to
    // the byte array it sits in.
    T& get() { return *std::launder(reinterpret_cast<T*>(bytes)); }
    void destroy() { get().~T(); }
};

// Fails if the action returns normally or raises a general_exception with another message. An
// exception of an unrelated type is not caught here and propagates to the calling test.
void expect_general_exception(const std::function<void()>& action, const char* message)
{
    try {
        action();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const qor::general_exception& e) {
        EXPECT_EQ(e.message(), message);
    }
}

TEST(AutoPtr, ResetHoldsNullAndDestructionHoldsAllOnes)
{
    std::vector<std::string> log;
    raw_slot<qor::auto_ptr<tracked>> slot;
    auto& p = slot.make(new tracked(log, "a"));
    p.reset();
    EXPECT_EQ(log, (std::vector<std::string>{"~a"}));
    EXPECT_EQ(p.get(), nullptr);

    p.reset(new tracked(log, "b"));
    slot.destroy();
    EXPECT_EQ(log, (std::vector<std::string>{"~a", "~b"}));
    // The owner is gone by now, but its slot is not, so the stored pointer can still be read. All
    // ones differs from the null left by reset(), which tells a destroyed owner from an empty one.
    EXPECT_EQ(bits_of(slot.get()), ~uintptr_t(0));
}

TEST(AutoPtr, ResetAndMoveDeleteThePreviousObjectUnlessItIsTheSame)
{
    std::vector<std::string> log;
    qor::auto_ptr<tracked> p(new tracked(log, "a"));
    tracked* a = p.get();
    // Resetting to the pointer already held must do nothing; deleting first would leave p holding
    // a dead object.
    p.reset(a);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(p.get(), a);

    p.reset(new tracked(log, "b"));
    EXPECT_EQ(log, (std::vector<std::string>{"~a"}));

    qor::auto_ptr<tracked> q(new tracked(log, "c"));
    tracked* c = q.get();
    // Deletes "b", takes over "c" and leaves q null, so "c" has one owner throughout.
    p = std::move(q);
    EXPECT_EQ(log, (std::vector<std::string>{"~a", "~b"}));
    EXPECT_EQ(p.get(), c);
    EXPECT_EQ(q.get(), nullptr);

    // The reference makes source and target the same owner. The object must survive, which the
    // unchanged log size of 2 confirms.
    auto& same = p;
    p = std::move(same);
    EXPECT_EQ(p.get(), c);
    EXPECT_EQ(log.size(), 2u);

    // After release() the owner is null and will not delete, so the test has to delete the object
    // itself.
    tracked* released = p.release();
    EXPECT_EQ(released, c);
    EXPECT_EQ(p, nullptr);
    delete released;
}

TEST(AutoPtr, DeletesThroughTheVirtualDestructor)
{
    std::vector<std::string> log;
    {
        // Ownership passes from an owner of the derived type to an owner of the base type, and the
        // emptied temporary deletes nothing.
        qor::auto_ptr<tracked> p(qor::auto_ptr<derived_tracked>(new derived_tracked(log, "d")));
    }
    EXPECT_EQ(log, (std::vector<std::string>{"~derived d", "~d"}));
}

TEST(AutoPtr, ArraysOfOwnersTakeTheCallersObjectAndKeepItThroughGrowth)
{
    std::vector<std::string> log;
    {
        qor::array<qor::auto_ptr<tracked>> owners;
        for (int i = 0; i < 20; ++i) {
            qor::auto_ptr<tracked> p(new tracked(log, std::to_string(i)));
            // The array takes the object out of p itself, which is why p is null right after.
            // Growing to 20 elements must relocate the owners without deleting what they hold, so
            // the log stays empty until the pop.
            owners.push_back(std::move(p));
            EXPECT_EQ(p.get(), nullptr);
        }
        EXPECT_TRUE(log.empty());
        // Removes two elements starting from the end, hence 19 before 18. The other 18 die with
        // the array, bringing the log to 20 entries.
        owners.pop_back(2);
        EXPECT_EQ(log, (std::vector<std::string>{"~19", "~18"}));
    }
    EXPECT_EQ(log.size(), 20u);
}

// An element that checks, while it is being deleted, that its place in the array is already null.
struct array_member
{
    // The position must equal the index at which the element is then pushed, since the destructor
    // looks itself up by it. The array and the deletions vector are held by reference and must
    // outlive the element.
    array_member(const qor::auto_ptr_array<array_member>& array, int32_t position, std::vector<int32_t>& deletions)
        : owner(array), index(position), order(deletions)
    {
    }
    ~array_member()
    {
        order.push_back(index);
        // Requires the array to null the place before it deletes the object, and to keep that
        // place readable meanwhile.
        EXPECT_EQ(owner[index], nullptr);
    }

    const qor::auto_ptr_array<array_member>& owner;
    int32_t index;
    std::vector<int32_t>& order;
};

TEST(AutoPtrArray, DeletesLastToFirstNullingEachPlace)
{
    std::vector<int32_t> order;
    {
        qor::auto_ptr_array<array_member> items;
        for (int32_t i = 0; i < 5; ++i) {
            qor::auto_ptr<array_member> item(new array_member(items, i, order));
            array_member* raw = item.get();
            EXPECT_EQ(items.push_back(std::move(item)), raw);
            EXPECT_EQ(item.get(), nullptr);
        }
        // The array of owners can be viewed as an array of raw pointers, without any transfer of
        // ownership.
        const qor::array_const_ref<array_member*> view = items;
        EXPECT_EQ(view.size(), 5);
        EXPECT_EQ(view[2]->index, 2);
    }
    EXPECT_EQ(order, (std::vector<int32_t>{4, 3, 2, 1, 0}));
}

TEST(AutoPtrArray, TakeHandsOverAndEraseDeletes)
{
    std::vector<std::string> log;
    qor::auto_ptr_array<tracked> items;
    for (const char* name : {"a", "b", "c"})
        items.push_back(qor::auto_ptr<tracked>(new tracked(log, name)));
    // Taking index 1 closes the gap and leaves a and c, so erase(0) deletes a and c moves to index
    // 0. The local owner keeps b alive to the end of the test, so "~b" is missing from the logs
    // compared below.
    qor::auto_ptr<tracked> b = items.take(1);
    EXPECT_EQ(b->name, "b");
    items.erase(0);
    EXPECT_EQ(log, (std::vector<std::string>{"~a"}));
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->name, "c");
    items.clear();
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(log, (std::vector<std::string>{"~a", "~c"}));
}

bool is_open(int fd)
{
    // F_GETFD fails with EBADF when the number is not an open descriptor; any other failure still
    // counts as open. errno is consulted only after fcntl has returned -1.
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

TEST(AutoGenericHandle, ClosesOnResetAndDestructionAndHoldsMinusOne)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    raw_slot<qor::auto_generic_handle> slot;
    auto& h = slot.make(fds[0]);
    EXPECT_TRUE(h.valid());
    // Passing the descriptor already held must not close it, or the handle would keep a closed
    // number.
    h.reset(fds[0]);
    EXPECT_TRUE(is_open(fds[0]));
    h.reset();
    EXPECT_FALSE(is_open(fds[0]));
    EXPECT_EQ(h.get(), -1);

    h.reset(fds[1]);
    // The move leaves h at -1, so destroying the slot below must not close the write end that
    // moved now owns.
    qor::auto_generic_handle moved(std::move(h));
    EXPECT_EQ(h.get(), -1);
    EXPECT_EQ(moved.get(), fds[1]);
    slot.destroy();
    EXPECT_TRUE(is_open(fds[1]));
    int destroyed = 0;
    // Reads the descriptor straight from the start of the slot, which relies on the handle storing
    // it at offset 0.
    std::memcpy(&destroyed, slot.bytes, sizeof destroyed);
    EXPECT_EQ(destroyed, -1);

    const int released = moved.release();
    EXPECT_EQ(released, fds[1]);
    EXPECT_TRUE(is_open(fds[1]));
    {
        // Takes the released descriptor back under ownership, so that leaving the block closes it.
        qor::auto_generic_handle last(released);
    }
    EXPECT_FALSE(is_open(fds[1]));
}

// An object that is its own control block; it reports disposal and the freeing of its block apart.
struct probe : qor::hidden::basic_shared_info
{
    explicit probe(std::vector<std::string>& sink) : log(sink) {}
    // Disposal only logs here, so the probe and its counts remain readable through a raw pointer
    // until the block is freed.
    void dispose() noexcept override { log.push_back("dispose"); }
    ~probe() override { log.push_back("free"); }

    std::vector<std::string>& log;
};

TEST(WeakPtr, LastStrongReleaseDisposesAndTheLastWeakFreesTheBlock)
{
    std::vector<std::string> log;
    auto strong = qor::make_shared_intrusive<probe>(log);
    probe* block = strong.get();
    EXPECT_EQ(block->use_count(), 1);
    // The strong references together hold one weak count, which keeps the block alive while any of
    // them exists.
    EXPECT_EQ(block->weak_count(), 1);

    // The temporary from to_shared() raises the strong count to 2 and drops it again by the end of
    // the statement, so only the weak count has grown.
    qor::weak_ptr<probe> weak(strong.to_shared());
    EXPECT_EQ(block->use_count(), 1);
    EXPECT_EQ(block->weak_count(), 2);
    {
        const qor::shared_ptr<probe> locked = weak.lock();
        EXPECT_EQ(locked.get(), block);
        EXPECT_EQ(block->use_count(), 2);
        EXPECT_EQ(block->weak_count(), 2);
    }

    // The strong count reaches 0, which disposes the object and gives back the weak count held for
    // the strong side: 2 becomes 1. The remaining weak pointer keeps the block readable.
    strong.reset();
    EXPECT_EQ(log, (std::vector<std::string>{"dispose"}));
    EXPECT_EQ(block->use_count(), 0);
    EXPECT_EQ(block->weak_count(), 1);
    EXPECT_TRUE(weak.expired());

    // Locking an expired pointer must return null without lifting the strong count from 0, since
    // the object has already been disposed.
    EXPECT_EQ(weak.lock(), nullptr);
    EXPECT_EQ(block->use_count(), 0);
    EXPECT_EQ(block->weak_count(), 1);

    // An expired weak pointer can still be copied, and the copy counts towards the block: 1
    // becomes 2. The two resets then bring it to 0 and free the block, after which only the log
    // may be read.
    qor::weak_ptr<probe> copy(weak);
    EXPECT_EQ(block->weak_count(), 2);
    copy.reset();
    weak.reset();
    EXPECT_EQ(log, (std::vector<std::string>{"dispose", "free"}));
}

TEST(SharedPtr, ObjectsDieWithTheLastStrongReferenceEvenWhileWeakOnesRemain)
{
    std::vector<std::string> log;
    qor::shared_ptr<tracked> in_place = qor::make_shared<tracked>(log, "in place");
    qor::shared_ptr<tracked> separate(new tracked(log, "separate"));
    qor::shared_ptr<tracked> derived(qor::auto_ptr<derived_tracked>(new derived_tracked(log, "derived")));
    // Runs the same steps over an object made in place, one adopted from a raw pointer and one
    // taken from an owner of a derived type.
    for (auto* p : {&in_place, &separate, &derived}) {
        qor::shared_ptr<tracked>& strong = *p;
        const std::string name = strong->name;
        qor::weak_ptr<tracked> weak = strong;
        qor::shared_ptr<tracked> copy = strong;
        EXPECT_EQ(strong.use_count(), 2);
        strong.reset();
        // A weak pointer reports the strong count, which is 1 here because copy is the last
        // holder.
        EXPECT_EQ(weak.use_count(), 1);
        EXPECT_EQ(weak.lock(), copy);
        copy = nullptr;
        EXPECT_EQ(log.back(), "~" + name);
        EXPECT_EQ(weak.lock(), nullptr);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"~in place", "~separate", "~derived derived", "~derived"}));
}

struct chain_node
{
    explicit chain_node(int number) : value(number) {}
    int value;
    qor::shared_ptr<chain_node> next;
};

TEST(SharedPtr, AssignmentTakesTheNewReferenceBeforeReleasingTheOld)
{
    // The only reference to the second node lives inside the first, which the assignment releases.
    qor::shared_ptr<chain_node> head = qor::make_shared<chain_node>(1);
    head->next = qor::make_shared<chain_node>(2);
    // The second node's count goes from 1 to 2 when head takes it, then back to 1 as the first
    // node dies with its next member. Releasing first would destroy both the node and the pointer
    // being read.
    head = head->next;
    ASSERT_TRUE(head);
    EXPECT_EQ(head->value, 2);
    EXPECT_EQ(head.use_count(), 1);

    auto& self = head;
    head = self;
    EXPECT_EQ(head->value, 2);
    EXPECT_EQ(head.use_count(), 1);

    qor::shared_ptr<chain_node> other = qor::make_shared<chain_node>(3);
    qor::shared_ptr<chain_node> keep = other;
    // A move transfers the reference without changing the count, so node 3 stays at 2, held by
    // head and keep.
    head = std::move(other);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(head->value, 3);
    EXPECT_EQ(keep.use_count(), 2);
}

TEST(SharedPtr, BaseReferencesDestroyTheObjectAsItWasMade)
{
    // There is no virtual destructor here, so the shared pointer has to remember the type it was
    // created with. Destroying the object as a plain_base would skip the member, and its entry
    // would be missing from the log.
    struct plain_base
    {
        int id = 7;
    };
    struct plain_derived : plain_base
    {
        explicit plain_derived(std::vector<std::string>& log) : member(log, "member") {}
        tracked member;
    };
    std::vector<std::string> log;
    {
        qor::shared_ptr<plain_base> base(qor::auto_ptr<plain_derived>(new plain_derived(log)));
        qor::shared_ptr<plain_base> from_make(qor::make_shared<plain_derived>(log));
        EXPECT_EQ(base->id + from_make->id, 14);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"~member", "~member"}));
}

TEST(SharedPtr, ArraysRelocateWithoutCountChangesAndDroppedWeakOnesRelease)
{
    std::vector<std::string> log;
    auto owner = qor::make_shared_intrusive<probe>(log);
    const qor::shared_ptr<probe> strong = owner.to_shared();
    qor::array<qor::shared_ptr<probe>> strongs;
    qor::array<qor::weak_ptr<probe>> weaks;
    for (int i = 0; i < 50; ++i) {
        strongs.push_back(strong);
        weaks.push_back(qor::weak_ptr<probe>(strong));
    }
    // 50 array elements plus owner and strong make 52. The weak count is 50 elements plus the one
    // held for the strong side, making 51. Both would drift if growing the arrays added or lost
    // references.
    EXPECT_EQ(owner->use_count(), 52);
    EXPECT_EQ(owner->weak_count(), 51);
    weaks.pop_back(20);
    EXPECT_EQ(owner->weak_count(), 31);
    strongs.clear();
    EXPECT_EQ(owner->use_count(), 2);
}

TEST(SharedPtrIntrusive, CopiesShareTheObjectsOwnCounts)
{
    std::vector<std::string> log;
    auto first = qor::make_shared_intrusive<probe>(log);
    probe* raw = first.get();
    {
        // The counts live in the object, so a second pointer built from the raw address joins them
        // instead of starting its own: first, again and copy make 3.
        qor::shared_ptr_intrusive<probe> again(raw);
        qor::shared_ptr_intrusive<probe> copy = again;
        EXPECT_EQ(raw->use_count(), 3);
        copy = first;
        EXPECT_EQ(raw->use_count(), 3);
        qor::shared_ptr_intrusive<probe> moved(std::move(copy));
        EXPECT_EQ(copy, nullptr);
        EXPECT_EQ(raw->use_count(), 3);
    }
    EXPECT_EQ(raw->use_count(), 1);
    EXPECT_TRUE(log.empty());
    // A reference added by hand keeps the probe alive after first lets go, and must be matched by
    // release(). That call drops the last one, and with no weak pointers left, disposal and
    // freeing follow at once.
    raw->add_reference();
    first.reset();
    EXPECT_TRUE(log.empty());
    raw->release();
    EXPECT_EQ(log, (std::vector<std::string>{"dispose", "free"}));
}

TEST(Optional, AnIntTakesEightBytesAndReadingAnEmptyOneRaises)
{
    static_assert(sizeof(qor::optional<int>) == 8);
    qor::optional<int> o = 5;
    EXPECT_TRUE(o.has_value());
    EXPECT_EQ(*o, 5);
    o.reset();
    EXPECT_FALSE(o.has_value());
    EXPECT_EQ(o.value_or(9), 9);
    try {
        (void)o.value();
        ADD_FAILURE() << "no exception";
    } catch (const qor::optional_is_null_exception& e) {
        string text;
        e.append_message(text);
        EXPECT_EQ(text, "Optional value is null");
    }
}

// Counts how a value came to be so that the assignment rules can be seen.
struct counted
{
    // The counters are shared by all instances, so a test must zero them before it starts. Copy
    // construction counts as constructed, not as assigned, and since no move operations are
    // declared, moves count as copies.
    static inline int constructed = 0, assigned = 0, destroyed = 0;
    explicit counted(int v) : value(v) { ++constructed; }
    counted(const counted& o) : value(o.value) { ++constructed; }
    counted& operator=(const counted& o)
    {
        value = o.value;
        ++assigned;
        return *this;
    }
    ~counted() { ++destroyed; }
    int value;
};

TEST(Optional, AssignmentResetsConstructsOrAssignsByWhatEachSideHolds)
{
    counted::constructed = counted::assigned = counted::destroyed = 0;
    qor::optional<counted> empty, a(std::in_place, 1), b(std::in_place, 2);
    // Both sides hold a value, so the existing one is assigned to and nothing is constructed or
    // destroyed.
    a = b;
    EXPECT_EQ(a->value, 2);
    EXPECT_EQ(counted::assigned, 1);
    EXPECT_EQ(counted::constructed, 2);

    // The target is empty, so there is nothing to assign to and a copy is constructed in it.
    empty = a;
    EXPECT_EQ(empty->value, 2);
    EXPECT_EQ(counted::constructed, 3);
    EXPECT_EQ(counted::assigned, 1);

    // An empty source destroys the target's value. Repeating it below finds nothing left to
    // destroy, so the count stays at 1.
    a = qor::optional<counted>();
    EXPECT_FALSE(a.has_value());
    EXPECT_EQ(counted::destroyed, 1);
    a = qor::optional<counted>();
    EXPECT_EQ(counted::destroyed, 1);

    // Destroys the old value before building the new one in its place, which takes the destroyed
    // count to 2. The reset of empty makes it 3 and the assignment from it 4.
    b.emplace(8);
    EXPECT_EQ(b->value, 8);
    EXPECT_EQ(counted::destroyed, 2);
    empty.reset();
    b = empty;
    EXPECT_EQ(counted::destroyed, 4);
    EXPECT_FALSE(b.has_value());
    EXPECT_EQ(qor::optional<int>(3), qor::optional<int>(3));
    EXPECT_FALSE(qor::optional<int>(3) == qor::optional<int>());
}

TEST(Optional, ValuesSitAlignedAtAnyAddressAndSurviveRelocation)
{
    struct packed
    {
        char tag;
        qor::optional<double> number;
        qor::optional<string> text;
    };
    // The optionals impose no alignment on their container, so after the one-byte tag they can
    // start at any address. The value itself must still be aligned, so its place inside the
    // optional depends on where the optional lies, and relocation has to allow for that.
    static_assert(alignof(packed) == 1);
    qor::array<packed> items;
    for (int i = 0; i < 40; ++i) {
        items.push_back(packed{char(i), 0.5 + i, string("text number ").append(std::to_string(i).c_str())});
        const double& number = *items.back().number;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(&number) % alignof(double), 0u);
    }
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(*items[i].number, 0.5 + i);
        EXPECT_EQ(*items[i].text, string("text number ").append(std::to_string(i).c_str()));
    }
}

TEST(Pair, DestroysSecondFirstAndComparesBothMembers)
{
    std::vector<std::string> log;
    {
        qor::pair<tracked, tracked> p{tracked(log, "first"), tracked(log, "second")};
        // The two temporaries have already logged their own destruction by now; clearing leaves
        // just the entries of the pair's members.
        log.clear();
    }
    EXPECT_EQ(log, (std::vector<std::string>{"~second", "~first"}));

    const qor::string_pair a{"k", "v"};
    EXPECT_EQ(a, (qor::string_pair{"k", "v"}));
    EXPECT_FALSE(a == (qor::string_pair{"k", "w"}));
    EXPECT_FALSE(a == (qor::string_pair{"j", "v"}));
    const qor::string_triple t{"host", "10.0.0.1", "5060"};
    EXPECT_EQ(t, (qor::string_triple{"host", "10.0.0.1", "5060"}));
    EXPECT_FALSE(t == (qor::string_triple{"host", "10.0.0.1", "5061"}));
}

// A list value whose destructor checks that the head has already moved past its node.
struct list_value
{
    const qor::singly_linked_list<list_value>* list;
    int id;
    std::vector<int>* order;
    ~list_value()
    {
        // A null order mutes the temporaries that are copied into the list; the test sets the
        // pointer afterwards on the stored element.
        if (!order)
            return;
        order->push_back(id);
        const auto* head = list->head();
        // Ids fall by one from the head, so while 3 is being destroyed the head must already be 2,
        // and for 0 it must be null.
        EXPECT_TRUE(head == nullptr || head->value.id == id - 1);
    }
};

TEST(SinglyLinkedList, ClearFreesFromTheHeadAdvancingItFirst)
{
    std::vector<int> order;
    qor::singly_linked_list<list_value> list;
    for (int i = 0; i < 4; ++i)
        list.push_front(list_value{&list, i, nullptr}).order = &order;
    EXPECT_EQ(list.front().id, 3);
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 0}));
}

TEST(FixedBytes, SwapPadsTheShorterWithZerosAndExchangesCounts)
{
    const unsigned char three[] = {1, 2, 3}, five[] = {9, 8, 7, 6, 5};
    qor::fixed_bytes<8> a(qor::array_const_ref<unsigned char>(three, 3));
    qor::fixed_bytes<8> b(qor::array_const_ref<unsigned char>(five, 5));
    a.swap(b);
    EXPECT_EQ(a.view(), qor::array_const_ref<unsigned char>(five, 5));
    EXPECT_EQ(b.view(), qor::array_const_ref<unsigned char>(three, 3));
    // Positions 3 and 4 held 6 and 5 before the swap. They must read as zero now, so no old
    // content remains beyond the shorter count.
    EXPECT_EQ(b.data()[3], 0);
    EXPECT_EQ(b.data()[4], 0);
    // Swaps back with the shorter content on the other side, so the padding is checked in both
    // directions.
    b.swap(a);
    EXPECT_EQ(a.view(), qor::array_const_ref<unsigned char>(three, 3));
    EXPECT_EQ(a.data()[3], 0);
}

TEST(FixedBytes, OverflowRaisesAndLeavesTheContentAndDestructionWipes)
{
    raw_slot<qor::fixed_bytes<4>> slot;
    auto& bytes = slot.make();
    const unsigned char data[] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    bytes.append(qor::array_const_ref<unsigned char>(data, 3));
    // 3 + 2 exceeds the capacity of 4, so the append must raise before it changes anything, and
    // the size stays 3.
    expect_general_exception([&] { bytes.append(qor::array_const_ref<unsigned char>(data, 2)); },
                             "Requested capacity too large");
    EXPECT_EQ(bytes.size(), 3);
    bytes.append(0xDD);
    expect_general_exception([&] { bytes.append(0xEE); }, "Requested capacity too large");
    expect_general_exception([&] { bytes.resize(5); }, "Requested capacity too large");
    // Shrinking zeroes the dropped bytes, so growing back to 3 yields 0xAA, 0, 0 rather than the
    // earlier 0xBB and 0xCC.
    bytes.resize(1);
    EXPECT_EQ(bytes.data()[1], 0);
    bytes.resize(3);
    const unsigned char regrown[] = {0xAA, 0, 0};
    EXPECT_EQ(bytes.view(), qor::array_const_ref<unsigned char>(regrown, 3));
    bytes.append(0x11);
    slot.destroy();
    // The count is read from the start of the slot, which relies on it being the first member.
    // After destruction it holds 0x7FFFFFFF, and every byte behind it must be zero.
    int32_t count = 0;
    std::memcpy(&count, slot.bytes, sizeof count);
    EXPECT_EQ(count, 0x7FFFFFFF);
    for (size_t i = sizeof count; i < sizeof slot.bytes; ++i)
        EXPECT_EQ(slot.bytes[i], 0) << i;
}
} // namespace
