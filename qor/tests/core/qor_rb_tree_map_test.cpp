/*
 * Exercises the ordered containers: comparators first, then the sorted array map and set, the
 * small string map and the red-black tree map. Small tables of expected results cover the edge
 * cases, and long random sequences are replayed against std::map and std::set. For the tree,
 * validate checks the structural rules from the nodes themselves, while shape_of and keys_in_order
 * let two trees be compared. Instance counters in the value types reveal leaked or doubly
 * destroyed values; they are static and shared between tests, so a test must bring them back to
 * zero before it ends.
 */
#include "core/qor_array_map.h"
#include "core/qor_array_set.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_default_comparator.h"
#include "core/qor_exception.h"
#include "core/qor_rb_tree_map.h"
#include "core/qor_small_string_map.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::array_map;
using qor::array_set;
using qor::default_comparator;
using qor::nocase_comparator;
using qor::rb_tree_map;
using qor::small_string_map;
using qor::stable_string;
using qor::string;

using text = array_const_ref<char>;

// Fixed-width decimal keys, so that numeric and bytewise order agree.
string key_of(int n)
{
    // Sixteen bytes hold any int in this format: the longest, "k-2147483648", takes 12 characters
    // and the terminator. Without the padding "k10" would sort before "k9"; with it "k00009" comes
    // before "k00010".
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "k%05d", n);
    return string(buffer);
}

// Counts its live instances, so that tests see every destruction.
struct tracked
{
    // One counter for all instances. Both constructors raise it and the destructor lowers it;
    // assignment leaves it alone because no object comes or goes.
    static inline int live = 0;
    int value;

    tracked(int v = 0) : value(v) { ++live; }
    tracked(const tracked& other) : value(other.value) { ++live; }
    tracked& operator=(const tracked&) = default;
    virtual ~tracked() { --live; }
};

// ---- comparators

TEST(DefaultComparator, OrdersTextsBytewiseThenShorterFirst)
{
    // Holds the expected answer of both comparators for the same pair. For "B" and "a" they
    // differ: as bytes 0x42 is below 0x61, but with case folded b follows a.
    struct row
    {
        const char* a;
        const char* b;
        bool less_default;
        bool less_nocase;
    };
    const row rows[] = {
        {"ab", "abc", true, true},
        {"abc", "abd", true, true},
        {"abc", "ab", false, false},
        {"", "a", true, true},
        {"a", "a", false, false},
        {"\xE9", "z", false, true}, // unsigned bytes: 0xE9 after 'z'; signed: before every ASCII byte
        {"z", "\xE9", true, false},
        {"B", "a", true, false},
        {"a", "B", false, true},
        {"VIA", "Via", true, false},
        {"Via", "VIA", false, false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(default_comparator::less(text(r.a), text(r.b)), r.less_default) << r.a << " < " << r.b;
        EXPECT_EQ(nocase_comparator::less(text(r.a), text(r.b)), r.less_nocase) << r.a << " <i " << r.b;
    }
    // A null text reads as empty.
    EXPECT_FALSE(default_comparator::less(text(nullptr), text("")));
    // A null pointer counts as empty even with a length of 5, so the length must not lead to a
    // read.
    EXPECT_TRUE(default_comparator::less(text(nullptr, 5), text("a")));
    EXPECT_TRUE(default_comparator::equal(text(nullptr), text("")));
    EXPECT_TRUE(nocase_comparator::equal(text("Content-Type"), text("content-type")));
    EXPECT_FALSE(default_comparator::equal(text("Content-Type"), text("content-type")));
    // Every text kind compares by the same rule.
    EXPECT_TRUE(default_comparator::less(string("ab"), stable_string(text("abc"))));
    EXPECT_TRUE(default_comparator::less("ab", string("abc")));
}

TEST(DefaultComparator, OrdersIntegersAndPointersByValue)
{
    EXPECT_TRUE(default_comparator::less(-1, 1));
    EXPECT_FALSE(default_comparator::less(0xFFFFFFFFu, 1u));
    EXPECT_TRUE(default_comparator::less(int64_t(-5), int64_t(-4)));
    // Mixed types compare by value rather than after a conversion that wraps.
    EXPECT_TRUE(default_comparator::less(-1, 0u));
    // The built-in == would convert -1 to unsigned and call these two equal.
    EXPECT_FALSE(default_comparator::equal(-1, 0xFFFFFFFFu));
    // Two elements of one array, so that the order of their addresses is defined by the language.
    // The operands also differ in type, const void* against int*.
    int cells[2];
    EXPECT_TRUE(default_comparator::less(static_cast<const void*>(&cells[0]), &cells[1]));
    EXPECT_TRUE(default_comparator::equal(static_cast<const void*>(&cells[1]), &cells[1]));
}

// ---- sorted array map and set

TEST(ArrayMap, KeepsKeysSortedAndUnique)
{
    array_map<string, int> m;
    // A missed index lookup answers with size(), which is 0 for the empty map; find answers with a
    // default value and find_entry with null.
    EXPECT_EQ(m.lower_bound("a"), 0);
    EXPECT_EQ(m.find_index("a"), 0);
    EXPECT_EQ(m.find("a"), 0);
    EXPECT_EQ(m.find_entry("a"), nullptr);

    // Set in descending order, so the second key has to be placed in front of the first.
    m.set("b", 2);
    m.set("a", 1);
    ASSERT_EQ(m.size(), 2);
    EXPECT_EQ(m.at(0).key, "a");
    EXPECT_EQ(m.at(1).key, "b");
    // Setting a present key replaces its value and leaves the size at 2.
    m.set("a", 3);
    ASSERT_EQ(m.size(), 2);
    EXPECT_EQ(m.find("a"), 3);
    EXPECT_EQ(m.find("b"), 2);

    // lower_bound and find for keys before, between, equal to and after the entries.
    struct row
    {
        const char* key;
        int32_t lower_bound;
        int32_t find_index;
    };
    // With "a" and "b" stored, "aa" would go in at 1 but is absent, so find_index gives the size,
    // 2. The byte 0xE9 sorts after "b" because the default order is unsigned.
    const row rows[] = {{"", 0, 2}, {"a", 0, 0}, {"aa", 1, 2}, {"b", 1, 1}, {"ba", 2, 2}, {"\xE9", 2, 2}};
    for (const row& r : rows) {
        EXPECT_EQ(m.lower_bound(r.key), r.lower_bound) << r.key;
        EXPECT_EQ(m.find_index(r.key), r.find_index) << r.key;
    }

    // Views, strings and interned texts find the same entry.
    EXPECT_EQ(m.find_index(string("b")), 1);
    EXPECT_EQ(m.find_index(stable_string(text("b"))), 1);
    // The view covers just the "b" of "bx", so the comparison has to stop at the length and not at
    // a terminator.
    EXPECT_EQ(m.find_index(text("bx", 1)), 1);

    // Unlike find, the subscript adds the missing key with a zero value, hence the size of 3 on
    // the next line.
    EXPECT_EQ(m["c"], 0);
    EXPECT_EQ(m.size(), 3);
    m["c"] = 7;
    EXPECT_EQ(m.find("c"), 7);
    EXPECT_TRUE(m.remove("b"));
    EXPECT_FALSE(m.remove("b"));
    ASSERT_EQ(m.size(), 2);
    EXPECT_EQ(m.at(1).key, "c");
}

TEST(ArrayMap, InsertListReplacesEarlierPairsOfAnEqualKey)
{
    // Four pairs give three entries: the second pair for key 1 overwrites "one" with "uno".
    const array_map<int, string> names{{3, "three"}, {1, "one"}, {2, "two"}, {1, "uno"}};
    ASSERT_EQ(names.size(), 3);
    const int keys[] = {1, 2, 3};
    const char* values[] = {"uno", "two", "three"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(names.at(i).key, keys[i]);
        EXPECT_EQ(names.at(i).value, values[i]);
    }
    EXPECT_EQ(names.find(4), "");
    // A negative lookup key in an unsigned map is absent, not a wrapped large key.
    array_map<unsigned int, int> ids{{0xFFFFFFFFu, 1}};
    EXPECT_EQ(ids.find(-1), 0);
    EXPECT_EQ(ids.find(0xFFFFFFFFu), 1);
}

TEST(ArrayMap, MovedValueKeepsItsBufferAndTheKeyIsCopied)
{
    array_map<string, string> m;
    // Both texts are long so that they live in heap buffers, whose addresses show whether a buffer
    // was handed over or copied.
    string key("a key long enough for the heap");
    string value("a value long enough for the heap");
    const char* buffer = value.data();
    m.set(key, std::move(value));
    EXPECT_EQ(m.at(0).value.data(), buffer);
    // The key is passed as an lvalue, so the map needs its own copy and the caller's stays intact.
    EXPECT_NE(m.at(0).key.data(), key.data());
    EXPECT_EQ(key, "a key long enough for the heap");

    // Replacing the value of a present key must take over the new buffer just as the first
    // insertion did.
    string replacement("another value long enough for the heap");
    buffer = replacement.data();
    m.set(key, std::move(replacement));
    ASSERT_EQ(m.size(), 1);
    EXPECT_EQ(m.at(0).value.data(), buffer);
}

TEST(ArrayMap, CaseInsensitiveMapKeepsItsOwnOrder)
{
    array_map<string, int, nocase_comparator> headers;
    headers.set("Via", 1);
    headers.set("\xE9tag", 2);
    headers.set("Content-Type", 3);
    EXPECT_EQ(headers.find("VIA"), 1);
    EXPECT_EQ(headers.find("content-type"), 3);
    // Equal apart from case, so this changes the value from 3 to 4 but keeps the spelling
    // "Content-Type" and the size.
    headers.set("CONTENT-TYPE", 4);
    EXPECT_EQ(headers.size(), 3);
    EXPECT_EQ(headers.at(0).key, "\xE9tag"); // signed bytes order before ASCII
    EXPECT_EQ(headers.at(1).key, "Content-Type");
    EXPECT_EQ(headers.at(1).value, 4);

    array_map<string, int> exact;
    // The default comparator puts 0xE9 after "zz", the reverse of its place in the
    // case-insensitive map above.
    exact.set("\xE9tag", 2);
    exact.set("zz", 1);
    EXPECT_EQ(exact.at(1).key, "\xE9tag");
    EXPECT_EQ(exact.find("ZZ"), 0);
}

TEST(ArrayMap, OwnedValuesAreDeletedWithTheMap)
{
    {
        array_map<int, qor::auto_ptr<tracked>> owned;
        // Keys arrive from 9 down to 0, so owned values are shifted on insertion; a shift that
        // duplicated or lost an owner would upset the count.
        for (int i = 0; i < 10; ++i)
            owned.set(9 - i, qor::auto_ptr<tracked>(new tracked(i)));
        // Key 3 held the value from i = 6. Replacing it must delete that object, so 10 stay alive
        // and not 11.
        owned.set(3, qor::auto_ptr<tracked>(new tracked(100)));
        EXPECT_EQ(tracked::live, 10);
        EXPECT_EQ(owned.find_entry(3)->value->value, 100);
        owned.erase(0);
        EXPECT_EQ(tracked::live, 9);
    }
    EXPECT_EQ(tracked::live, 0);
}

// A refused insertion still reports a position, that of the element already there: with 1, 5, 9
// stored, inserting 5 again gives 1.
TEST(ArraySet, InsertsOnceAndReportsThePosition)
{
    array_set<int> numbers;
    struct row
    {
        int value;
        bool inserted;
        int32_t position;
    };
    const row rows[] = {{5, true, 0}, {1, true, 0}, {9, true, 2}, {5, false, 1}, {7, true, 2}, {-3, true, 0}};
    for (const row& r : rows) {
        // Reset to an impossible index for each row, so an insert that fails to write the position
        // is noticed.
        int32_t position = -1;
        EXPECT_EQ(numbers.insert(r.value, &position), r.inserted) << r.value;
        EXPECT_EQ(position, r.position) << r.value;
    }
    const int sorted[] = {-3, 1, 5, 7, 9};
    ASSERT_EQ(numbers.size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(numbers[i], sorted[i]);
    EXPECT_TRUE(numbers.contains(7));
    EXPECT_FALSE(numbers.contains(8));

    // The repeated "abc" is stored once, giving three words, and the shorter "ab" sorts ahead of
    // it.
    array_set<string> words{"b", "abc", "ab", "abc"};
    ASSERT_EQ(words.size(), 3);
    EXPECT_EQ(words[0], "ab");
    EXPECT_EQ(words[1], "abc");
    EXPECT_EQ(words[2], "b");
    EXPECT_TRUE(words.contains(text("ab")));
    EXPECT_TRUE(words.remove("abc"));
    EXPECT_FALSE(words.contains("abc"));
}

// The sorted containers against the standard ones over a random sequence of operations.
TEST(ArrayMap, AgreesWithAReferenceMapOverRandomOperations)
{
    // The constant seed makes a failing sequence repeatable.
    std::mt19937 random(12345);
    array_map<string, int> m;
    array_set<int> s;
    std::map<std::string, int> reference;
    std::set<int> reference_set;
    for (int step = 0; step < 4000; ++step) {
        // Just 300 different keys over 4000 steps, so overwrites, removals of present keys and
        // successful lookups are frequent.
        const int n = int(random() % 300);
        const string key = key_of(n);
        // Two of the four cases insert against one that removes, so the containers stay well
        // filled while the queries run.
        switch (random() % 4) {
        case 0:
        case 1:
            m.set(key, step);
            reference[key.c_str()] = step;
            EXPECT_EQ(s.insert(n), reference_set.insert(n).second);
            break;
        case 2:
            EXPECT_EQ(m.remove(key), reference.erase(key.c_str()) == 1);
            EXPECT_EQ(s.remove(n), reference_set.erase(n) == 1);
            break;
        default: {
            auto found = reference.find(key.c_str());
            EXPECT_EQ(m.find(key), found == reference.end() ? 0 : found->second);
            EXPECT_EQ(s.contains(n), reference_set.count(n) == 1);
            // The reference has no indexes, so the expected position is counted as the distance
            // from its beginning.
            EXPECT_EQ(m.lower_bound(key),
                      int32_t(std::distance(reference.begin(), reference.lower_bound(key.c_str()))));
        }
        }
    }
    ASSERT_EQ(m.size(), int32_t(reference.size()));
    int32_t i = 0;
    // Walks the reference in its sorted order, which must match the map's positions one by one.
    for (const auto& [k, v] : reference) {
        EXPECT_EQ(m.at(i).key, text(k.c_str()));
        EXPECT_EQ(m.at(i).value, v);
        ++i;
    }
    ASSERT_EQ(s.size(), int32_t(reference_set.size()));
    i = 0;
    for (int v : reference_set)
        EXPECT_EQ(s[i++], v);
}

// ---- small string map

TEST(SmallStringMap, GetNeverInsertsAndSubscriptAppends)
{
    small_string_map<> m;
    // A miss returns a reference to an empty entry. The same address comes back for "y", so it is
    // shared between misses and not made for each call.
    const auto& missing = m.get("x");
    EXPECT_TRUE(missing.key.empty());
    EXPECT_TRUE(missing.value.empty());
    EXPECT_EQ(&m.get("y"), &missing);
    EXPECT_EQ(m.size(), 0);
    EXPECT_EQ(m.find_index("x"), 0);

    // The bare subscript is enough to add the key, with an empty value.
    m["x"];
    ASSERT_EQ(m.size(), 1);
    EXPECT_EQ(m.at(0).key, text("x"));
    EXPECT_TRUE(m.at(0).value.empty());

    // Entries keep the order of their first setting; a second setting replaces the value in place.
    m["c"] = text("3");
    // A number is stored as its decimal text, read back below as "42".
    m["a"].assign(42);
    m["b"] = text("2");
    m["c"] = text("three");
    // The expected order is x, c, a, b: neither sorted nor changed by the second write to "c".
    const char* keys[] = {"x", "c", "a", "b"};
    const char* values[] = {"", "three", "42", "2"};
    ASSERT_EQ(m.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m.at(i).key, text(keys[i]));
        EXPECT_EQ(m.at(i).value, text(values[i]));
        EXPECT_EQ(m.find_index(keys[i]), i);
        EXPECT_EQ(&m.get(keys[i]), &m.at(i));
    }
    // Lookup by default respects case and needs the whole key, so both of these miss and give the
    // size, 4.
    EXPECT_EQ(m.find_index("C"), 4);
    EXPECT_EQ(m.find_index("ab"), 4);
}

TEST(SmallStringMap, SetTakesTheCallersText)
{
    small_string_map<> m;
    stable_string value(text("taken"));
    // The address of the text's block is kept so that, after the move, it can be recognised inside
    // the entry.
    const char* block = value.data();
    auto& e = m.set("k", std::move(value));
    EXPECT_EQ(e.value.data(), block);
    EXPECT_TRUE(value.empty());
    // The second call meets a present key, yet the caller's text must be taken here as well and
    // left empty.
    stable_string second(text("second"));
    m.set("k", std::move(second));
    ASSERT_EQ(m.size(), 1);
    EXPECT_EQ(m.at(0).value, text("second"));
    EXPECT_TRUE(second.empty());
}

TEST(SmallStringMap, AppendAbsentTakesTheKeyAndValueAndGrowsPastTheFirstBlock)
{
    small_string_map<> m;
    // The keys k00000 to k00008 are all different, so no call passes a key that the map already
    // holds.
    for (int i = 0; i < 9; ++i) {
        stable_string key(text(key_of(i)));
        stable_string value(text(key_of(i * 10)));
        const char* block = value.data();
        auto& e = m.append_absent(std::move(key), std::move(value));
        EXPECT_EQ(e.value.data(), block);
        EXPECT_TRUE(key.empty());
        EXPECT_TRUE(value.empty());
    }
    ASSERT_EQ(m.size(), 9);
    // Reads everything again after the last append, since growth must carry the earlier entries
    // over intact.
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(m.at(i).key, text(key_of(i)));
        EXPECT_EQ(m.at(i).value, text(key_of(i * 10)));
    }
}

TEST(SmallStringMap, CaseInsensitiveSearchesKeepTheFirstSpelling)
{
    small_string_map<> m;
    m["Content-Type"] = text("text/plain");
    EXPECT_EQ(m.index_of_nocase("content-type"), 0);
    // A key that is a mere prefix of a stored one must not match; the miss gives the size, 1.
    EXPECT_EQ(m.index_of_nocase("content-typ"), 1);
    EXPECT_EQ(&m.get_or_insert_nocase("CONTENT-TYPE"), &m.at(0));
    // No spelling of this key is present, so the call appends an entry and the value is written
    // through the returned reference.
    m.get_or_insert_nocase("Charset").value = text("utf-8");
    ASSERT_EQ(m.size(), 2);
    EXPECT_EQ(m.at(0).key, text("Content-Type"));

    // With the comparator as template argument, the plain subscript and get ignore case themselves
    // and no _nocase call is needed.
    small_string_map<nocase_comparator> parameters;
    parameters["Boundary"] = text("x");
    parameters["BOUNDARY"] = text("y");
    ASSERT_EQ(parameters.size(), 1);
    EXPECT_EQ(parameters.at(0).key, text("Boundary"));
    EXPECT_EQ(parameters.get("boundary").value, text("y"));
}

TEST(SmallStringMap, CopiesCompareByPositionAndAreIndependent)
{
    small_string_map<> a;
    a["k1"] = text("v1");
    a["k2"] = text("v2");
    small_string_map<> copy(a);
    EXPECT_TRUE(copy == a);
    EXPECT_EQ(copy.at(0).key.data(), a.at(0).key.data()); // texts are shared, not copied
    // Although the texts are shared, writing a value in the copy must leave the source's entry as
    // it was.
    copy["k2"] = text("changed");
    EXPECT_FALSE(copy == a);
    EXPECT_EQ(a.at(1).value, text("v2"));

    // The same pairs in another order compare unequal, since entries are matched position by
    // position.
    small_string_map<> swapped;
    swapped["k2"] = text("v2");
    swapped["k1"] = text("v1");
    EXPECT_FALSE(swapped == a);
    // A strict prefix of the other map, compared both ways round so that a length check on one
    // side alone would be caught.
    small_string_map<> shorter;
    shorter["k1"] = text("v1");
    EXPECT_FALSE(shorter == a);
    EXPECT_FALSE(a == shorter);

    small_string_map<> assigned;
    // This earlier entry must be gone after the assignment, or the comparison below fails.
    assigned["old"] = text("gone");
    assigned = a;
    EXPECT_TRUE(assigned == a);

    // erase takes a position and closes the gap, so "k2" moves to 0; remove takes a key and tells
    // whether it was there.
    a.erase(0);
    ASSERT_EQ(a.size(), 1);
    EXPECT_EQ(a.at(0).key, text("k2"));
    EXPECT_TRUE(a.remove("k2"));
    EXPECT_FALSE(a.remove("k2"));
    copy.clear();
    EXPECT_EQ(copy.size(), 0);
    copy["again"] = text("1");
    EXPECT_EQ(copy.size(), 1);
}

// ---- red-black tree map

using tree = rb_tree_map<string, int>;

// Walks the tree: root black, no red node with a red child, equal black heights, keys ascending
// in order. Gives the first violation, or an empty text.
template <typename K, typename V, typename C>
std::string validate(const rb_tree_map<K, V, C>& map)
{
    using node = typename rb_tree_map<K, V, C>::node;
    // Keeps the last key seen, the node count and any fault across the recursion, so the whole
    // tree is checked in one pass.
    struct walker
    {
        std::string fault;
        const node* previous = nullptr;
        int32_t count = 0;

        // Gives the number of black nodes on the way down to a null link, which itself counts as
        // one: a red leaf gives 1, a black leaf 2. The parent's colour is handed down because a
        // node is judged together with it.
        int black_height(const qor::hidden::rb_node* n, bool parent_red)
        {
            if (!n)
                return 1;
            const bool red = n->colour == qor::hidden::rb_red;
            if (n->colour != qor::hidden::rb_red && n->colour != qor::hidden::rb_black)
                fault = "bad colour";
            if (red && parent_red)
                fault = "red node with a red child";
            // The left subtree has to be walked before this node and the right one after it;
            // previous holds the preceding key only in that order.
            const int left = black_height(n->left, red);
            const node* here = static_cast<const node*>(n);
            // The comparison is strict, so two equal keys are a fault as well.
            if (previous && !C::less(previous->key, here->key))
                fault = "keys out of order";
            previous = here;
            ++count;
            const int right = black_height(n->right, red);
            if (left != right)
                fault = "unequal black heights";
            return left + (red ? 0 : 1);
        }
    } w;
    // Tested apart from the walk, which starts as if below a black parent and would accept a red
    // root.
    if (map.root() && map.root()->colour != qor::hidden::rb_black)
        return "red root";
    w.black_height(map.root(), false);
    // The recorded size is compared once the structure itself has passed, so a structural fault is
    // not hidden by a wrong count.
    if (w.fault.empty() && w.count != map.size())
        return "count " + std::to_string(map.size()) + " but " + std::to_string(w.count) + " nodes";
    return w.fault;
}

// The shape and colours as text, for comparing two trees.
std::string shape_of(const qor::hidden::rb_node* n)
{
    // The dot marks a null link, so a left child and a right child give different texts: black b
    // with a red left child a reads "((.aR.)bB.)".
    if (!n)
        return ".";
    const auto* entry = static_cast<const tree::node*>(n);
    return "(" + shape_of(n->left) + entry->key.c_str() + (n->colour ? "B" : "R") + shape_of(n->right) + ")";
}

// Goes through the map's iterators, whereas validate follows the node links, so the two check
// iteration and structure separately.
std::vector<std::string> keys_in_order(const tree& t)
{
    std::vector<std::string> keys;
    for (const auto& entry : t)
        keys.push_back(entry.key.c_str());
    return keys;
}

TEST(RbTreeMap, StaysValidForEveryInsertionOrder)
{
    struct order
    {
        const char* name;
        int (*key)(int i, int n);
    };
    // For n = 1000 zigzag yields 0, 999, 1, 998, closing in from both ends, and strided yields 0,
    // 389, 778, 167. As 389 and 1000 share no factor, the strided order also meets each key
    // exactly once.
    const order orders[] = {
        {"ascending", [](int i, int) { return i; }},
        {"descending", [](int i, int n) { return n - 1 - i; }},
        {"zigzag", [](int i, int n) { return i % 2 ? n - 1 - i / 2 : i / 2; }},
        {"strided", [](int i, int n) { return int((int64_t(i) * 389) % n); }},
    };
    const int n = 1000;
    for (const order& o : orders) {
        tree t;
        for (int i = 0; i < n; ++i) {
            t[key_of(o.key(i, n))] = i;
            // validate visits the whole tree, so it runs after each of the first 20 insertions and
            // from then on at multiples of 97.
            if (i < 20 || i % 97 == 0) {
                ASSERT_EQ(validate(t), "") << o.name << " after " << i + 1;
            }
        }
        EXPECT_EQ(validate(t), "") << o.name;
        EXPECT_EQ(t.size(), n) << o.name;
        std::vector<std::string> keys = keys_in_order(t);
        ASSERT_EQ(keys.size(), size_t(n)) << o.name;
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(keys[size_t(i)], key_of(i).c_str()) << o.name;
    }
}

TEST(RbTreeMap, InsertLeavesAPresentKeyAlone)
{
    tree t;
    const auto first = t.insert(string("a"), 1);
    EXPECT_EQ(first.inserted, 1);
    EXPECT_EQ(first.where->value, 1);
    // insert never overwrites: it reports 0, points at the entry already there and leaves its
    // value at 1.
    const auto again = t.insert(string("a"), 2);
    EXPECT_EQ(again.inserted, 0);
    EXPECT_EQ(again.where, first.where);
    EXPECT_EQ(again.where->value, 1);
    EXPECT_EQ(t.size(), 1);

    // The subscript adds a missing key with value 0, while set, used below, overwrites a present
    // one.
    EXPECT_EQ(t["b"], 0);
    EXPECT_EQ(t.size(), 2);
    t["b"] = 5;
    t.set("a", 9);
    EXPECT_EQ(*t.find("a"), 9);
    EXPECT_EQ(*t.find(string("b")), 5);
    EXPECT_EQ(t.find("c"), nullptr);
    EXPECT_TRUE(t.contains(stable_string(text("b"))));

    // lower_bound gives the first entry whose key is not less than the one asked for: "a" itself,
    // "b" for "aa", and end() past the last key.
    EXPECT_EQ(t.lower_bound("a")->key, "a");
    EXPECT_EQ(t.lower_bound("aa")->key, "b");
    EXPECT_TRUE(t.lower_bound("c") == t.end());
    const tree::const_iterator second = t.lower_bound("aa");
    EXPECT_EQ(second->value, 5);
    // The two iterators come from two separate empty maps, so begin and end of an empty map must
    // not depend on which map it is.
    EXPECT_TRUE(tree().begin() == tree().end());
}

TEST(RbTreeMap, ClearFreesEveryNodeAndTheMapStaysUsable)
{
    {
        rb_tree_map<string, tracked> t;
        for (int i = 0; i < 1000; ++i)
            t.insert(key_of(i), tracked(i));
        // One live object per node: the temporaries passed to insert are already gone.
        EXPECT_EQ(tracked::live, 1000);
        t.clear();
        EXPECT_EQ(tracked::live, 0);
        EXPECT_EQ(t.size(), 0);
        // An insertion follows, so clear has to reset the root and not just free the nodes.
        EXPECT_EQ(t.root(), nullptr);
        EXPECT_TRUE(t.begin() == t.end());
        t.insert(string("again"), tracked(1));
        EXPECT_EQ(validate(t), "");
    }
    EXPECT_EQ(tracked::live, 0);
}

TEST(RbTreeMap, CopyKeepsShapeColoursAndOrderAndIsIndependent)
{
    tree t;
    // 7 and 300 share no factor, so each of the 300 keys is written once, in scattered order.
    for (int i = 0; i < 300; ++i)
        t[key_of(int((int64_t(i) * 7) % 300))] = i;
    const tree copy(t);
    EXPECT_EQ(validate(copy), "");
    EXPECT_EQ(copy.size(), t.size());
    // Stricter than equal contents: a copy made by inserting the keys again in sorted order could
    // hold the same entries in another shape.
    EXPECT_EQ(shape_of(copy.root()), shape_of(t.root()));
    EXPECT_EQ(keys_in_order(copy), keys_in_order(t));
    for (const auto& entry : t)
        EXPECT_EQ(*copy.find(entry.key), entry.value);

    // The source is changed and then emptied, so a node shared with the copy would show in the two
    // checks that follow.
    t["k00001"] = -1;
    t.clear();
    EXPECT_EQ(copy.size(), 300);
    EXPECT_EQ(*copy.find("k00001"), 43); // 43 * 7 = 301

    tree assigned;
    // This entry has to disappear in the assignment; a leftover would change the shape compared
    // below.
    assigned["x"] = 1;
    assigned = copy;
    EXPECT_EQ(shape_of(assigned.root()), shape_of(copy.root()));
    // Moving takes all 300 entries and leaves the source with a size of 0.
    tree moved(std::move(assigned));
    EXPECT_EQ(moved.size(), 300);
    EXPECT_EQ(assigned.size(), 0);
}

// A value whose copies fail after a set number, to break a tree copy half-way.
struct fragile
{
    // Copying fails when this is exactly 0. Counting down from -1 moves further away from 0, so a
    // negative value means no limit.
    static inline int copies_left = -1;
    static inline int live = 0;

    fragile() { ++live; }
    // Moves count the new object but use up no copies, so the limit is spent on real copies alone.
    fragile(fragile&&) noexcept { ++live; }
    fragile(const fragile&)
    {
        // Throws before live is raised: the destructor does not run for an object whose
        // constructor failed, so counting it would leave the total one too high.
        if (copies_left == 0)
            throw std::runtime_error("copy failed");
        --copies_left;
        ++live;
    }
    fragile& operator=(const fragile&) = default;
    ~fragile() { --live; }
};

TEST(RbTreeMap, FailedCopyFreesThePartialTree)
{
    rb_tree_map<string, fragile> t;
    for (int i = 0; i < 100; ++i)
        t[key_of(i)];
    ASSERT_EQ(fragile::live, 100);
    // Forty copies succeed and the next one throws, leaving a partly built tree behind.
    fragile::copies_left = 40;
    using fragile_tree = rb_tree_map<string, fragile>;
    // The destructor of a map whose constructor throws is not run, so the copying code has to free
    // its forty values itself. The alias keeps the comma of the template arguments out of the
    // macro, which would take it as a separator.
    EXPECT_THROW(fragile_tree copy(t), std::runtime_error);
    EXPECT_EQ(fragile::live, 100);

    rb_tree_map<string, fragile> target;
    target["kept"];
    // The assignment fails after ten copies and must leave the target as it was: one entry, still
    // valid, and 100 + 1 live values.
    fragile::copies_left = 10;
    EXPECT_THROW(target = t, std::runtime_error);
    fragile::copies_left = -1;
    EXPECT_EQ(fragile::live, 101);
    EXPECT_EQ(target.size(), 1);
    EXPECT_EQ(validate(target), "");
}

// Restores the insertion path limit however the test ends.
struct path_limit_guard
{
    // The limit is global to the process, so it affects all trees until the guard is destroyed.
    explicit path_limit_guard(int32_t limit) { qor::hidden::set_rb_tree_path_limit(limit); }
    // Goes back to the full capacity and not to the value found before, so guards are not meant to
    // be nested.
    ~path_limit_guard() { qor::hidden::set_rb_tree_path_limit(qor::hidden::rb_path_capacity); }
};

TEST(RbTreeMap, PathPastTheLimitRaisesAndChangesNothing)
{
    // Checks the normal limit before it is lowered; a limit left behind by another test would show
    // here.
    EXPECT_EQ(qor::hidden::rb_tree_path_limit(), 62);
    rb_tree_map<string, tracked> t;
    {
        // With 3 entries a path holds the leading null and two nodes: 1..4 fit, 5 would be third below the root.
        path_limit_guard guard(3);
        // After 1 to 3, key 2 is the root. The path for 4 is null, 2, 3, which just fits; the one
        // for 5 would be null, 2, 3, 4. Key 0 needs null, 2, 1 and so still fits afterwards.
        for (int i = 1; i <= 4; ++i)
            t.insert(key_of(i), tracked(i));
        const std::string before = validate(t);
        try {
            t.insert(key_of(5), tracked(5));
            FAIL() << "no exception";
        } catch (const qor::general_exception& e) {
            EXPECT_EQ(e.message(), "Requested capacity too large");
        }
        EXPECT_EQ(before, "");
        // The refused insertion must leave no trace: same size, valid structure, key absent, and
        // four live values, so neither the temporary nor a half-made node survives.
        EXPECT_EQ(validate(t), "");
        EXPECT_EQ(t.size(), 4);
        EXPECT_EQ(t.find(key_of(5)), nullptr);
        EXPECT_EQ(tracked::live, 4);
        // A key that needs no deeper path still goes in.
        t.insert(key_of(0), tracked(0));
        EXPECT_EQ(t.size(), 5);
    }
    // The guard is gone, so the very key that was refused now goes in.
    t.insert(key_of(5), tracked(5));
    EXPECT_EQ(validate(t), "");
    EXPECT_EQ(t.size(), 6);
}

TEST(RbTreeMap, EraseKeepsTheInvariantsAgainstAReferenceSet)
{
    std::mt19937 random(777);
    rb_tree_map<string, tracked> t;
    std::set<std::string> reference;
    for (int step = 0; step < 6000; ++step) {
        // 500 possible keys over 6000 steps, so both insertions and removals often meet a present
        // key.
        const string key = key_of(int(random() % 500));
        // Two steps in three insert on average; the rest are shared between removal by key and
        // removal at a found position.
        if (random() % 3) {
            EXPECT_EQ(t.insert(key, tracked(step)).inserted, reference.insert(key.c_str()).second ? 1 : 0);
        } else if (random() % 2) {
            EXPECT_EQ(t.erase(key), reference.erase(key.c_str()) == 1);
        } else {
            // The found position is removed without a second descent.
            const auto at = t.lower_bound(key);
            // lower_bound stops at the next greater key when the wanted one is absent, so the key
            // must be compared before removal. The result is kept in a variable because the
            // position is no longer usable after erase_at.
            const bool present = at != t.end() && at->key == key;
            if (present)
                t.erase_at(at);
            EXPECT_EQ(present, reference.erase(key.c_str()) == 1);
        }
        if (step % 211 == 0) {
            ASSERT_EQ(validate(t), "") << "step " << step;
        }
    }
    EXPECT_EQ(validate(t), "");
    ASSERT_EQ(t.size(), int32_t(reference.size()));
    // One live value per entry: an erased node that was not destroyed would raise the count.
    EXPECT_EQ(tracked::live, t.size());

    // Erasing through iterators walks on to each successor.
    auto expected = reference.begin();
    int visited = 0;
    // The loop header has no step, because the body moves on either through the result of erase or
    // by ++.
    for (auto it = t.begin(); it != t.end();) {
        ASSERT_TRUE(expected != reference.end());
        EXPECT_EQ(it->key, text(expected->c_str()));
        // Removes the first entry, keeps the second and so on, so erasing and plain stepping
        // alternate. The reference iterator makes the same moves.
        if (visited++ % 2 == 0) {
            it = t.erase(it);
            expected = reference.erase(expected);
        } else {
            ++it;
            ++expected;
        }
    }
    EXPECT_TRUE(expected == reference.end());
    EXPECT_EQ(validate(t), "");
    EXPECT_EQ(t.size(), int32_t(reference.size()));
    // Removing the smallest entry until none is left takes the tree down to a null root, with all
    // values destroyed.
    while (!t.empty())
        t.erase(t.begin());
    EXPECT_EQ(t.root(), nullptr);
    EXPECT_EQ(tracked::live, 0);
}
} // namespace
