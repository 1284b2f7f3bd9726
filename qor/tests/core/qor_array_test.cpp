/*
 * Exercises the owning array: how much it allocates, how it treats arguments that lie in its own
 * storage, what it leaves behind after a move, a raise or its destruction, and how it uses storage
 * carved from a shared block. Capacities are compared as exact numbers, so a change to the growth
 * rule shows up here at once. A helper element type records copies and destructions in static
 * members, which a test has to reset before it reads them. The ownership tests use it to show
 * which objects were deleted and in what order.
 */
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_exception.h"
#include "core/qor_string.h"
#include "qor_test_dead_storage.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

namespace
{
using qor::array;
using qor::array_const_ref;
using qor::string;

// Two arrays are compared through these views. A view borrows the block and is out of date once
// the array reallocates, except where it is the argument of the very call that does so.
template <typename T>
array_const_ref<T> view_of(const array<T>& a)
{
    return array_const_ref<T>(a);
}

// The new capacity is the size plus half of it, rounded down, and at least 4: 9 + 4 = 13, then 13
// + 6 = 19.
TEST(Array, GrowsFromItsSizeByHalfAtLeastFour)
{
    array<int> a;
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.capacity(), 0);
    // size before the push -> capacity after it, whenever the push had to grow
    const int32_t expected[][2] = {{0, 4}, {4, 6}, {6, 9}, {9, 13}, {13, 19}, {19, 28}, {28, 42}};
    int32_t next = 0;
    for (int i = 0; i < 42; ++i) {
        const int32_t before = a.capacity();
        a.push_back(i);
        // The index equals the size before the push, so a changed capacity at i means that the
        // array was full with i elements.
        if (a.capacity() != before) {
            ASSERT_LT(next, 7);
            EXPECT_EQ(expected[next][0], i);
            EXPECT_EQ(expected[next][1], a.capacity());
            ++next;
        }
    }
    // Shows that each expected step took place; without it, an array that grew too far too early
    // could pass.
    EXPECT_EQ(next, 7);
    for (int i = 0; i < 42; ++i)
        EXPECT_EQ(a[i], i);
}

TEST(Array, RunsTakeTheLargerOfTheNeedAndHalfTheSize)
{
    array<unsigned char> bytes;
    const unsigned char ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Ten elements are needed and an empty array has no half to add, so the need decides.
    bytes.append(array_const_ref<unsigned char>(ten, 10));
    EXPECT_EQ(bytes.capacity(), 10);
    // Eleven are needed, but 10 + 5 = 15 is larger and wins.
    bytes.append(array_const_ref<unsigned char>(ten, 1));
    EXPECT_EQ(bytes.capacity(), 15);

    const array<int> two{1, 2};
    // Two elements need only two places; the minimum of four applies to a copy as well.
    const array<int> copy(two);
    EXPECT_EQ(copy.capacity(), 4);
}

// The argument refers to an element that the insertion itself displaces. With room left the shift
// overwrites its place, and when full the old block goes away, so the value has to be secured
// before either.
TEST(Array, InsertsItsOwnElementAcrossTheShiftAndAReallocation)
{
    for (bool full : {false, true}) {
        array<string> a{"zero", "one", "two", "three"};
        // Four strings fill their four places exactly; the reserve makes the second case, where
        // the elements shift within the block.
        if (!full)
            a.reserve(8);
        ASSERT_EQ(a.capacity() == a.size(), full);
        a.insert(0, a[2]);
        ASSERT_EQ(a.size(), 5);
        EXPECT_EQ(a[0], "two");
        EXPECT_EQ(a[1], "zero");
        EXPECT_EQ(a[3], "two");
        EXPECT_EQ(a[4], "three");
    }
}

TEST(Array, AppendsAViewOfItselfAlsoWhenItReallocates)
{
    array<string> strings{"a", "longer than inline", "c", "d"};
    ASSERT_EQ(strings.capacity(), strings.size());
    // The array is full, so it must reallocate while the view still points to the old block. The
    // old elements have to live until the copies are made.
    strings.append(view_of(strings));
    ASSERT_EQ(strings.size(), 8);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(strings[i + 4], strings[i]);

    array<int> ints{1, 2, 3};
    ints.reserve(10);
    ints.append(view_of(ints));
    // The run 3 1 2 lies behind the insertion point, so it moves up by three places before or
    // while it is copied. The array 1 2 3 1 2 3 becomes 1 3 1 2 2 3 1 2 3.
    ints.insert(1, view_of(ints).slice(2, 3));
    const array<int> expected{1, 3, 1, 2, 2, 3, 1, 2, 3};
    EXPECT_TRUE(view_of(ints) == view_of(expected));
}

// The source is split by the gap: b stays in place while c and d move up by three, so the two
// parts must be read from different places.
TEST(Array, InsertsARunThatStraddlesTheInsertionPoint)
{
    array<string> a{"a", "b", "c", "d", "e"};
    a.reserve(16);
    a.insert(2, view_of(a).slice(1, 3)); // b c d inserted before c
    const array<string> expected{"a", "b", "b", "c", "d", "c", "d", "e"};
    ASSERT_EQ(a.size(), expected.size());
    for (int i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i], expected[i]) << i;
}

TEST(Array, RaisesBeforeChangingAnythingAtItsLimit)
{
    // The limits keep the byte count of a block within a signed 32-bit number: for four-byte
    // elements 0x7FFFFFFF / 4 = 0x1FFFFFFF.
    static_assert(array<string>::max_size == 0x07FFFFFF);
    static_assert(array<unsigned char>::max_size == 0x7FFFFFFF);
    static_assert(array<int>::max_size == 0x1FFFFFFF);

    array<string> a{"kept"};
    const string* data = a.data();
    const string bogus[1];
    // The run is never read: the limit check comes first.
    auto too_many = array_const_ref<string>(bogus, array<string>::max_size);
    try {
        // One element is there already, so the run of max_size would make one too many.
        a.append(too_many);
        FAIL() << "no exception";
    } catch (const qor::general_exception& e) {
        EXPECT_EQ(e.message(), "Requested capacity too large");
        EXPECT_EQ(e.location.file_name(), "qor_array.h");
    }
    EXPECT_THROW(a.reserve(array<string>::max_size + 1), qor::general_exception);
    // Both refused calls must leave the block, the size and the content as they were.
    EXPECT_EQ(a.data(), data);
    EXPECT_EQ(a.size(), 1);
    EXPECT_EQ(a[0], "kept");
}

TEST(Array, DestroyedArrayIsPoisoned)
{
    // Raw storage outlives the object built in it, so its bytes can be looked at after the
    // destructor has run.
    alignas(array<string>) unsigned char storage[sizeof(array<string>)];
    auto* a = new (storage) array<string>{"x", "a string long enough to live on the heap"};
    a->~array();
    qor::test::read_back(storage);
    // Mirrors the order and the widths of the array's own members, and has to change along with
    // them.
    struct fields
    {
        uintptr_t data;
        int32_t size;
        int32_t capacity;
    } seen;
    std::memcpy(&seen, storage, sizeof seen);
    // The values left behind differ from those of an empty array, so a use after destruction is
    // not mistaken for one.
    EXPECT_EQ(seen.data, ~uintptr_t(0));
    EXPECT_EQ(seen.size, 0x7FFFFFFF);
    EXPECT_EQ(seen.capacity, 0x3FFFFFFF);
}

// An array that was moved from is a proper empty one, unlike a destroyed one: it may be read,
// filled again and destroyed.
TEST(Array, MovesLeaveTheSourceEmptyNotPoisoned)
{
    array<string> a{"one", "two"};
    array<string> b(std::move(a));
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.capacity(), 0);
    array<string> c{"old"};
    // The target already owns an element, which has to be released before or as it takes over the
    // block.
    c = std::move(b);
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b.capacity(), 0);
    ASSERT_EQ(c.size(), 2);
    EXPECT_EQ(c[1], "two");
    a.push_back("usable again");
    EXPECT_EQ(a.size(), 1);
}

// Records construction, copies and destruction order.
struct tracked
{
    // Shared by all objects of the type and carried over from test to test, so a test sets both
    // members back first.
    static inline int copies = 0;
    static inline string destroyed;

    char name;
    explicit tracked(char n = '?') : name(n) {}
    tracked(const tracked& other) : name(other.name) { ++copies; }
    // The source is marked with '-', and the destructor does not log that name. So each object is
    // logged once, by its last holder, however often it was relocated.
    tracked(tracked&& other) noexcept : name(other.name) { other.name = '-'; }
    // The overwritten name is not logged; the log lists destructor runs only.
    tracked& operator=(const tracked& other)
    {
        name = other.name;
        ++copies;
        return *this;
    }
    tracked& operator=(tracked&& other) noexcept
    {
        name = other.name;
        other.name = '-';
        return *this;
    }
    ~tracked()
    {
        if (name != '-')
            destroyed.append(name, 1);
    }
};

// Seven elements make the array grow several times, and neither that nor the insertion or the
// erasure may copy.
TEST(Array, RelocatesWithoutCopiesAndDestroysFromTheBack)
{
    tracked::copies = 0;
    tracked::destroyed.clear();
    {
        array<tracked> a;
        for (char c : {'a', 'b', 'c', 'd', 'e', 'f', 'g'})
            a.emplace_back(c);
        EXPECT_EQ(tracked::copies, 0);
        a.insert(1, tracked('x'));
        // Before this the order is a x b c d e f g. The tail is moved over c and d, so the places
        // destroyed at the end are marked '-' and nothing is logged.
        a.erase(3, 2); // removes b's neighbours c and d
        EXPECT_EQ(tracked::copies, 0);
        EXPECT_EQ(tracked::destroyed, "");
        // Removes g, then f. The four left go in the same manner at the end of the scope, back to
        // front: e b x a.
        a.pop_back(2);
        EXPECT_EQ(tracked::destroyed, "gf");
        ASSERT_EQ(a.size(), 4);
        EXPECT_EQ(a[0].name, 'a');
        EXPECT_EQ(a[1].name, 'x');
        EXPECT_EQ(a[2].name, 'b');
        EXPECT_EQ(a[3].name, 'e');
    }
    EXPECT_EQ(tracked::destroyed, "gfebxa");
}

TEST(Array, EmplaceBuildsInPlaceAndCopiesItsOwnElementAlsoWhenFull)
{
    // Room left: the element is built where it goes, and an own element passed in is read before it moves.
    // Full: the value is made before the reallocation frees the element it copies.
    for (const int32_t reserved : {8, 4}) {
        array<string> a;
        // Four elements fit in both rounds; the fifth finds room with 8 and forces a reallocation
        // with 4.
        a.reserve(reserved);
        for (const char* text : {"one", "two", "three", "four"})
            a.emplace_back(text);
        a.emplace_back(a[0]);
        ASSERT_EQ(a.size(), 5);
        EXPECT_EQ(a[4], "one");
        EXPECT_EQ(a[0], "one");
    }
    tracked::copies = 0;
    tracked::destroyed.clear();
    {
        array<tracked> a;
        a.reserve(2);
        a.emplace_back('a');
        a.emplace_back('b');
        EXPECT_EQ(tracked::destroyed, "");
    }
    EXPECT_EQ(tracked::copies, 0);
    // One entry for each element, the last one first, and no copies: the elements were built from
    // the character directly.
    EXPECT_EQ(tracked::destroyed, "ba");
}

TEST(Array, AssignReusesOrAllocatesExactly)
{
    array<string> target{"1", "2", "3", "4"};
    const array<string> two{"a", "b"};
    // Two and then three elements fit into the four places, so the capacity stays 4 in both cases.
    target.assign(two);
    EXPECT_EQ(target.size(), 2);
    EXPECT_EQ(target.capacity(), 4);
    const array<string> three{"x", "y", "z"};
    target.assign(three);
    EXPECT_EQ(target.size(), 3);
    EXPECT_EQ(target.capacity(), 4);
    const array<string> seven{"1", "2", "3", "4", "5", "6", "7"};
    target.assign(seven);
    EXPECT_EQ(target.capacity(), 7);
    EXPECT_EQ(target[6], "7");
    // The source is part of the target. Writing 3 to the front overwrites the old first element,
    // which is not part of the source and so may go.
    target.assign(view_of(target).slice(2, 3));
    ASSERT_EQ(target.size(), 3);
    EXPECT_EQ(target[0], "3");
    EXPECT_EQ(target[2], "5");
}

TEST(Array, AssignOfPlainElementsKeepsTheBlockAndReadsItsOwnParts)
{
    array<int32_t> target{1, 2, 3, 4, 5, 6, 7};
    const int32_t* block = target.data();
    // Source and target overlap: four values move down by two places within the same block, so the
    // copy must not spoil what it has yet to read.
    target.assign(view_of(target).slice(2, 4));
    EXPECT_EQ(target.data(), block);
    EXPECT_EQ(target.capacity(), 7);
    EXPECT_TRUE(view_of(target) == view_of(array<int32_t>{3, 4, 5, 6}));
    target.assign(view_of(target));
    EXPECT_TRUE(view_of(target) == view_of(array<int32_t>{3, 4, 5, 6}));
    // Assigning nothing empties the array but keeps its block, while clear() gives the block back.
    target.assign(qor::array_const_ref<int32_t>());
    EXPECT_TRUE(target.empty());
    EXPECT_EQ(target.capacity(), 7);
    const array<int32_t> nine{9, 8, 7, 6, 5, 4, 3, 2, 1};
    target.assign(nine);
    EXPECT_EQ(target.capacity(), 9);
    EXPECT_TRUE(view_of(target) == view_of(nine));
}

TEST(Array, ResizeAndReserveAllocateExactly)
{
    array<unsigned char> bytes{7};
    // The capacity is exactly the size asked for.
    bytes.resize(9);
    EXPECT_EQ(bytes.capacity(), 9);
    EXPECT_EQ(bytes[0], 7);
    for (int i = 1; i < 9; ++i)
        EXPECT_EQ(bytes[i], 0);
    bytes.resize(2);
    EXPECT_EQ(bytes.capacity(), 9);
    // Counts from the size, not from the capacity: 2 + 20 = 22.
    bytes.reserve_more(20);
    EXPECT_EQ(bytes.capacity(), 22);

    array<string> strings{"a"};
    // The minimum of four places covers a size of 3; the size of 6 after it is above the minimum
    // and is taken as it is.
    strings.resize(3);
    EXPECT_EQ(strings.capacity(), 4);
    strings.resize(6);
    EXPECT_EQ(strings.capacity(), 6);
    EXPECT_EQ(strings[0], "a");
    EXPECT_EQ(strings[5], "");
    // A negative size is taken as 0.
    strings.resize(-1);
    EXPECT_EQ(strings.size(), 0);
}

// Raises once the given number of elements has been built.
struct raising_element
{
    static inline int budget = 0;
    int value = 7;
    raising_element()
    {
        // The old value is tested and the count goes down either way. With a budget of 3 three
        // elements are built and the fourth raises, leaving -1, so the budget has to be set again
        // before the next use.
        if (budget-- <= 0)
            throw std::bad_alloc();
    }
};

// Without a constructor or initialisers its members are zero only if the element is
// value-initialised, which is what resize has to do.
struct plain_fields
{
    uint16_t a;
    uint8_t b;
    int32_t c;
};

TEST(Array, ResizeValueInitialisesAndKeepsWhatWasBuiltWhenAConstructorRaises)
{
    // Grown over storage that held other bytes, the new elements are zeros.
    array<unsigned char> bytes;
    bytes.resize(64);
    for (unsigned char& b : bytes)
        b = 0xAA;
    // Shrinking keeps the block, so the bytes behind the third still hold 0xAA when the array
    // grows again. The unchanged capacity below shows that it is the same amount of storage.
    bytes.resize(3);
    bytes.resize(64);
    EXPECT_EQ(bytes.capacity(), 64);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(bytes[i], i < 3 ? 0xAA : 0) << i;

    array<plain_fields> fields;
    fields.resize(5);
    for (const plain_fields& f : fields)
        EXPECT_TRUE(f.a == 0 && f.b == 0 && f.c == 0);
    // A null pointer to member is not all zero bits.
    array<int plain_fields::*> members;
    members.resize(4);
    for (int plain_fields::*m : members)
        EXPECT_EQ(m, nullptr);

    array<raising_element> raising;
    raising_element::budget = 3;
    EXPECT_THROW(raising.resize(10), std::bad_alloc);
    // The elements built before the raise stay and are counted, so the array can be destroyed or
    // resized further from there.
    ASSERT_EQ(raising.size(), 3);
    EXPECT_EQ(raising[2].value, 7);
    raising_element::budget = 100;
    raising.resize(10);
    EXPECT_EQ(raising.size(), 10);
}

TEST(Array, ReplaceServesInsertionFillAndShrinking)
{
    array<uint32_t> a{1, 2, 3};
    // The arguments are position, number of elements removed, value and number of copies. Removing
    // none makes it an insertion.
    a.replace(1, 0, 9u, 2);
    EXPECT_TRUE(view_of(a) == view_of(array<uint32_t>{1, 9, 9, 2, 3}));
    // Four elements give way to one, so the tail moves down: 1 9 9 2 3 becomes 5 3.
    a.replace(0, 4, 5u, 1);
    EXPECT_TRUE(view_of(a) == view_of(array<uint32_t>{5, 3}));
    // The position equals the size, so this appends. The need of 12 exceeds 2 + 1, and the
    // capacity is exactly that.
    a.replace(2, 0, 8u, 10);
    EXPECT_EQ(a.size(), 12);
    EXPECT_EQ(a.capacity(), 12);
    // A value taken from the array itself is the value it held when passed.
    array<uint64_t> b{10, 20, 30};
    // The value is passed by reference to an element that moves up by one; reading it after the
    // shift would give 10.
    b.replace(0, 0, b[1], 1);
    EXPECT_TRUE(view_of(b) == view_of(array<uint64_t>{20, 10, 20, 30}));
}

TEST(Array, ReplaceByRange)
{
    const uint32_t other[] = {7, 8, 9};
    array<uint32_t> a{1, 2, 3, 4};
    // Three elements replace two, so the 4 behind them moves up by one place.
    a.replace(1, 2, array_const_ref<uint32_t>(other, 3));
    EXPECT_TRUE(view_of(a) == view_of(array<uint32_t>{1, 7, 8, 9, 4}));
    a.replace(0, 4, array_const_ref<uint32_t>(other, 1));
    EXPECT_TRUE(view_of(a) == view_of(array<uint32_t>{7, 4}));
    // An empty range makes the call a plain erasure.
    a.replace(1, 1, array_const_ref<uint32_t>());
    EXPECT_TRUE(view_of(a) == view_of(array<uint32_t>{7}));
    array<uint32_t> empty;
    empty.replace(0, 0, array_const_ref<uint32_t>(other, 3));
    EXPECT_TRUE(view_of(empty) == view_of(array<uint32_t>{7, 8, 9}));

    // A range from the array itself, overlapping the replaced part and the moved tail, with and without growth.
    array<uint32_t> self{1, 2, 3, 4, 5};
    self.reserve(20);
    // The source 3 4 5 is also the tail, which moves up by two places, from index 2 to index 4.
    // The result is 1 3 4 5 3 4 5.
    self.replace(1, 1, array_const_ref<uint32_t>(self).slice(2, 3));
    EXPECT_TRUE(view_of(self) == view_of(array<uint32_t>{1, 3, 4, 5, 3, 4, 5}));
    array<uint32_t> tight;
    tight.reserve(3);
    tight.append(array_const_ref<uint32_t>(other, 3));
    ASSERT_EQ(tight.capacity(), 3);
    // The array is full and is its own source. The 7 is both replaced and copied, so the old block
    // must stay readable until the new one is filled.
    tight.replace(0, 1, tight);
    EXPECT_TRUE(view_of(tight) == view_of(array<uint32_t>{7, 8, 9, 8, 9}));
}

TEST(Array, ByteAppenders)
{
    array<unsigned char> bytes;
    // Each call returns the array, so the calls chain. The suffix gives the byte order: 0x0A0B0C0D
    // goes in highest byte first, 0xA1B2C3D4 lowest first.
    bytes.append_uint16_be(0x1234)
        .append_uint32_be(0x0A0B0C0D)
        .append_uint32_le(0xA1B2C3D4)
        .append_uint64_le(0x0102030405060708);
    const array<unsigned char> expected{0x12, 0x34, 0x0A, 0x0B, 0x0C, 0x0D, 0xD4, 0xC3, 0xB2,
                                        0xA1, 8,    7,    6,    5,    4,    3,    2,    1};
    EXPECT_TRUE(view_of(bytes) == view_of(expected));

    const unsigned char more[] = {0xEE, 0xFF};
    array_const_ref<unsigned char> pending(more, 2);
    // The view passed in is emptied, which marks its bytes as consumed; the bytes it referred to
    // are not changed. 18 bytes plus 2 make 20.
    bytes.append_taking(pending);
    EXPECT_EQ(pending.size(), 0);
    EXPECT_EQ(bytes.size(), 20);
    EXPECT_EQ(bytes.back(), 0xFF);
}

TEST(Array, ClearReleasesTheStorageAndStaysUsable)
{
    array<string> a{"a", "b"};
    a.clear();
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.capacity(), 0);
    a.push_back("c");
    EXPECT_EQ(a.size(), 1);
}

// Carved storage holds exactly what was asked and behaves as the heap's: it grows onto the heap, moves
// with its array and outlives the carver. Too large a request, or an array that has storage, takes the heap.
TEST(Array, CarvedStorageServesAsTheHeapsDoes)
{
    // Declared outside the inner scope so that they outlive the carver and are used and destroyed
    // after it.
    array<string> grown;
    array<string> moved;
    array<int64_t> large;
    array<int64_t> had_storage{1, 2};
    {
        qor::block_carver carver;
        // Carving gives exactly three places; the minimum of four does not apply here.
        grown.reserve_carved(3, carver);
        EXPECT_EQ(grown.capacity(), 3);
        grown.resize(3);
        grown[0] = "first";
        // The first push finds the carved places full, so the elements move to the heap and
        // "first" has to survive that.
        for (int i = 0; i < 20; ++i)
            grown.push_back(string("element"));
        EXPECT_EQ(grown.size(), 23);
        EXPECT_EQ(grown[0], "first");

        array<string> carved;
        carved.reserve_carved(2, carver);
        carved.push_back("a");
        carved.push_back("b");
        // The block changes hands together with the array, so the moved array still has two places
        // after the carver is gone.
        moved = std::move(carved);
        EXPECT_EQ(carved.capacity(), 0);

        // 1000 elements of eight bytes are too large a request, and the heap provides the same
        // capacity.
        large.reserve_carved(1000, carver);
        EXPECT_EQ(large.capacity(), 1000);
        // The two elements already there have to be carried over to the new storage; the last one
        // is checked below.
        had_storage.reserve_carved(8, carver);
        EXPECT_EQ(had_storage.capacity(), 8);
    }
    EXPECT_EQ(moved.capacity(), 2);
    // Both places are taken, so the array leaves its carved block after the carver has ended. The
    // order is then c a b.
    moved.insert(0, string("c"));
    EXPECT_EQ(moved.size(), 3);
    EXPECT_EQ(moved[1], "a");
    EXPECT_EQ(had_storage[1], 2);
    const array<string> copy(moved);
    EXPECT_EQ(copy[2], "b");
    moved.clear();
    EXPECT_EQ(moved.capacity(), 0);
}

// Arrays of any alignment carved far into large slabs keep exactly their capacity wherever their block lies:
// shrinking and refilling stays in the block, growing leaves it.
TEST(Array, CarvedStorageKeepsItsCapacityAnywhereInTheSlab)
{
    std::vector<array<unsigned char>> bytes(2000);
    std::vector<array<int64_t>> numbers(2000);
    std::vector<array<string>> texts(500);
    // Capacities run from 1 to 100 and start over, so that blocks of many sizes follow one
    // another.
    const auto count_of = [](size_t i) { return int32_t(1 + i % 100); };
    {
        qor::block_carver carver;
        // Bytes, eight-byte integers and strings take turns. Odd byte counts leave the carver at
        // addresses that do not suit the next type, so it has to align each block.
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i].reserve_carved(count_of(i), carver);
            numbers[i].reserve_carved(count_of(i), carver);
            if (i < texts.size())
                texts[i].reserve_carved(count_of(i), carver);
        }
    }
    const auto check = [&](auto& a, size_t i, auto item) {
        const int32_t n = count_of(i);
        // A failed ASSERT leaves only this lambda, so the loop goes on with the other arrays.
        ASSERT_EQ(a.capacity(), n) << i;
        for (int32_t k = 0; k < n; ++k)
            a.push_back(item);
        const auto* block = a.data();
        // Going one below the capacity and back must not reallocate, which the address and the
        // capacity confirm.
        a.pop_back();
        a.push_back(item);
        EXPECT_EQ(a.data(), block) << i;
        EXPECT_EQ(a.capacity(), n) << i;
        // One element beyond the capacity has to move the array to another block, with the new
        // element at index n.
        a.push_back(item);
        EXPECT_NE(a.data(), block) << i;
        EXPECT_EQ(a.size(), n + 1);
        EXPECT_TRUE(a[n] == item);
    };
    for (size_t i = 0; i < bytes.size(); ++i) {
        check(bytes[i], i, static_cast<unsigned char>(i));
        check(numbers[i], i, int64_t(i) * 1000003);
        if (i < texts.size())
            check(texts[i], i, string("a text of its own"));
    }
}

// Owned pointers move between arrays and within one as memmove would; an overwritten pointer's object is deleted.
TEST(Array, MoveRangeOfOwnedPointers)
{
    using owned = array<qor::auto_ptr<tracked>>;
    // Shows a null pointer as '0', so that the places that have been moved from can be seen in the
    // text.
    const auto names = [](const owned& a) {
        string text;
        for (const auto& p : a)
            text.append(p ? p->name : '0', 1);
        return text;
    };
    // Each letter becomes an object owned by the array; returning the array hands on the pointers.
    const auto make = [](const char* letters) {
        owned a;
        for (const char* c = letters; *c; ++c)
            a.emplace_back(new tracked(*c));
        return a;
    };
    tracked::destroyed.clear();
    {
        owned queue = make("abcdef");
        owned spare = make("xy");
        // Appended at the end, then over two elements.
        spare.move_range(spare.size(), queue, 0, 1);
        // The arguments are the target position, the source array, its first position and the
        // count. d and e replace x and y, which are deleted in that order, and leave two nulls in
        // the queue.
        spare.move_range(0, queue, 3, 2);
        EXPECT_EQ(tracked::destroyed, "xy");
        EXPECT_EQ(names(spare), "dea");
        EXPECT_EQ(names(queue), "0bc00f");

        // Within one array, down and up over an overlap.
        owned row = make("pqrst");
        // q r s move down by one. Only p is deleted, because the other overwritten places have
        // been moved from by then; the place of s is left null.
        row.move_range(0, row, 1, 3);
        EXPECT_EQ(tracked::destroyed, "xyp");
        EXPECT_EQ(names(row), "qrs0t");
        // q r s move up by two places, over s itself, so the move has to go from the back. Only t
        // is overwritten while it still owns an object.
        row.move_range(2, row, 0, 3);
        EXPECT_EQ(tracked::destroyed, "xypt");
        EXPECT_EQ(names(row), "00qrs");
        // Past the end of its own storage: the array grows and the source places are read after it moved.
        owned full = make("uvw");
        // The target ends at 2 + 3 = 5, past the three elements, so the array grows to five and
        // its first two places are left null.
        full.move_range(2, full, 0, 3);
        EXPECT_EQ(names(full), "00uvw");
        EXPECT_GE(full.capacity(), 5);
        const int32_t size = spare.size();
        // A range moved onto itself must not delete or null its own objects, and a count of 0 must
        // do nothing.
        spare.move_range(0, spare, 0, size);
        spare.move_range(0, queue, 0, 0);
        EXPECT_EQ(names(spare), "dea");
    }
}

} // namespace
