/*
 * Pins down the string class for narrow and UTF-16 text: growth, clamping of positions, searches,
 * comparison, take-over of blocks and what is left in memory afterwards. Many tests run a table of
 * cases and pass the result to holds, which checks the text together with its terminator and
 * capacity. Data pointers are recorded before an edit and compared after it, which shows whether a
 * block was kept, handed over or replaced. Expected texts are mostly built with the standard
 * strings, so the class is not checked against itself. Allocation hooks count allocations and
 * watch single blocks until they are freed.
 */
#include "core/qor_string.h"

#include "core/qor_block_cache.h"
#include "core/qor_exception.h"
#include "qor_test_allocations.h"
#include "qor_test_dead_storage.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace
{
using qor::npos;
using qor::string;
using qor::wstring;
using text_view = qor::array_const_ref<char>;
using wide_view = qor::array_const_ref<char16_t>;

// The size is that of the literal less its terminator, so embedded zeros stay part of the text:
// lit("----\0\0") has six characters.
template <size_t N>
constexpr text_view lit(const char (&text)[N])
{
    return text_view(text, int32_t(N - 1));
}

// Converts one char to one unit without decoding, so it suits ASCII only; a byte from 0x80 up may
// even be sign-extended.
std::u16string widen(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// The view does not own the text. A temporary passed in lives until the end of the full
// expression, so the view may be used in that expression but not stored beyond it.
template <typename Ch>
qor::array_const_ref<Ch> view_of(const std::basic_string<Ch>& text)
{
    return qor::array_const_ref<Ch>(text.data(), int32_t(text.size()));
}

// The text, its terminator and a capacity that holds it.
template <typename Ch>
::testing::AssertionResult holds(const qor::hidden::basic_string<Ch>& s, qor::array_const_ref<Ch> expected)
{
    // Equality goes by length and content, so an embedded zero does not end the comparison early.
    if (!(qor::array_const_ref<Ch>(s) == expected))
        return ::testing::AssertionFailure()
               << ::testing::PrintToString(s) << " is not " << ::testing::PrintToString(expected);
    // The terminator sits at index size(), one behind the counted text, and is checked even for an
    // empty string.
    if (s.data()[s.size()] != Ch(0))
        return ::testing::AssertionFailure() << "no terminator behind " << ::testing::PrintToString(s);
    if (s.size() > s.capacity())
        return ::testing::AssertionFailure() << "length " << s.size() << " above capacity " << s.capacity();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult holds(const string& s, const std::string& expected)
{
    return holds(s, view_of(expected));
}

::testing::AssertionResult holds(const wstring& s, const std::u16string& expected)
{
    return holds(s, view_of(expected));
}

// Reserving first makes the text land in a block of the wanted capacity. A capacity below the
// text's length does not hold: heap_string("abcdef", 0) ends with 6. A short text with a capacity
// of up to 3 would stay inline in spite of the name.
string heap_string(text_view text, int32_t capacity)
{
    string s;
    s.reserve(capacity);
    s.assign(text);
    return s;
}

namespace allocations = qor::test::allocations;

// --- Growth --------------------------------------------------------------------------------------

TEST(String, StartsInlineAndGrowsByHalfItsCapacity)
{
    string s;
    EXPECT_TRUE(s.is_inline());
    // Three characters and the terminator fit inside the object; for wide text it is one unit and
    // the terminator.
    EXPECT_EQ(s.capacity(), 3);
    EXPECT_TRUE(holds(s, ""));
    // length before a one-character append -> capacity after it
    const int32_t narrow[][2] = {{0, 3}, {2, 3}, {3, 4}, {4, 6}, {5, 6}, {6, 9}, {9, 13}, {13, 19}, {19, 28}};
    for (const auto& step : narrow) {
        // Refills to the wanted length within the capacity reached so far, so the append that
        // follows is what makes it grow.
        s.fill_assign('x', step[0]);
        s.push_back('y');
        EXPECT_EQ(s.capacity(), step[1]) << "after " << step[0];
        EXPECT_EQ(s.is_inline(), step[1] == 3);
    }
    EXPECT_TRUE(holds(s, std::string(19, 'x') + "y"));

    wstring w;
    EXPECT_TRUE(w.is_inline());
    EXPECT_EQ(w.capacity(), 1);
    // From the inline capacity of 1, half more rounds down to 1 again, so the need of 2 decides
    // the first step; after that 2 becomes 3, then 4, 6, 9 and 13.
    const int32_t wide[][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 6}, {6, 9}, {9, 13}};
    for (const auto& step : wide) {
        w.fill_assign(u'x', step[0]);
        w.push_back(u'y');
        EXPECT_EQ(w.capacity(), step[1]) << "after " << step[0];
        EXPECT_EQ(w.is_inline(), step[1] == 1);
    }
}

// The new capacity is the larger of the length needed and the old capacity plus half. With 4 held,
// one more needs 5 and gets 6, while three more need 7 and get 7. With 10 held, the two rules meet
// at 15.
TEST(String, TakesTheLargerOfTheNeedAndTheGrownCapacity)
{
    struct
    {
        int32_t before; // characters already held, in a string that grew to exactly this many
        int32_t appended;
        int32_t capacity;
    } const cases[] = {
        {0, 4, 4}, {0, 100, 100}, {0, 3, 3}, {4, 1, 6}, {4, 2, 6}, {4, 3, 7}, {10, 5, 15}, {10, 6, 16},
    };
    for (const auto& c : cases) {
        string s(std::string(size_t(c.before), 'a').c_str());
        // The rows rely on a string built from a text having no spare room beyond the inline
        // three, so this is checked before the append.
        ASSERT_EQ(s.capacity(), c.before < 3 ? 3 : c.before);
        s.append(view_of(std::string(size_t(c.appended), 'b')));
        EXPECT_EQ(s.capacity(), c.capacity) << c.before << " + " << c.appended;
        EXPECT_TRUE(holds(s, std::string(size_t(c.before), 'a') + std::string(size_t(c.appended), 'b')));
    }

    // Appending 4 characters to an empty string, then one more.
    string t;
    t.append("abcd");
    EXPECT_EQ(t.capacity(), 4);
    t.append("e");
    EXPECT_EQ(t.capacity(), 6);

    wstring w;
    w.append(u"ab");
    // The need of 2 is more than the inline 1. The next append needs 10, far above the 3 that
    // growth by half would give.
    EXPECT_EQ(w.capacity(), 2);
    w.append(u"cdefghij");
    EXPECT_EQ(w.capacity(), 10);
}

TEST(String, ReserveAndResizeCountNegativesAsZero)
{
    string s;
    s.reserve(-5);
    EXPECT_TRUE(s.is_inline());
    s.reserve(3);
    EXPECT_TRUE(s.is_inline());
    s.reserve(5);
    EXPECT_EQ(s.capacity(), 5);
    // A smaller reserve does not give memory back.
    s.reserve(2);
    EXPECT_EQ(s.capacity(), 5);

    string t("abcdefgh");
    const char* block = t.data();
    t.reserve(INT_MIN);
    t.resize(INT_MIN);
    EXPECT_TRUE(holds(t, ""));
    // The text is emptied, but the block stays and is used again by the two calls that follow.
    EXPECT_EQ(t.data(), block);
    t.resize(4, '-');
    // Without a fill character the new places are zeros. They count as text, so the expected value
    // needs lit to keep them.
    t.resize(6);
    EXPECT_TRUE(holds(t, lit("----\0\0")));
    EXPECT_EQ(t.data(), block);

    wstring w(u"abc");
    w.reserve(-1);
    w.resize(-1);
    EXPECT_TRUE(holds(w, u""));
    // The negative calls emptied the text without touching the capacity of 3 it was built with.
    EXPECT_EQ(w.capacity(), 3);
}

TEST(String, ShrinkingKeepsTheHeapBlock)
{
    // Edits that leave at most one character, which would fit inline. Moving back inside the
    // object would make pointers and capacity change on a shrinking edit, so the block has to stay
    // in use.
    const std::function<void(string&)> shrinks[] = {
        [](string& s) { s.erase(1, npos); },
        [](string& s) { s.resize(1); },
        [](string& s) { s.assign("x"); },
        [](string& s) { s.replace(0, npos, "x"); },
        [](string& s) { s.fill_assign('x', 1); },
        [](string& s) { s.replace_all("abcdefgh", "x"); },
        [](string& s) { s.clear(); },
    };
    for (size_t i = 0; i < std::size(shrinks); ++i) {
        // A fresh string for each edit: eight characters, so a heap block with a capacity of
        // exactly 8.
        string s("abcdefgh");
        const char* block = s.data();
        shrinks[i](s);
        EXPECT_FALSE(s.is_inline()) << i;
        EXPECT_EQ(s.data(), block) << i;
        EXPECT_EQ(s.capacity(), 8) << i;
        // At most one, because clear leaves none and the other edits leave one character.
        EXPECT_LE(s.size(), 1) << i;
        EXPECT_EQ(s.data()[s.size()], '\0') << i;
    }

    wstring w(u"abcdef");
    const char16_t* block = w.data();
    // Leaves "f", which is then replaced by a text of the same length, so neither edit has a
    // reason to leave the block.
    w.erase(0, 5);
    w.replace_all(u"f", u"g");
    EXPECT_TRUE(holds(w, u"g"));
    EXPECT_EQ(w.data(), block);
}

TEST(String, RaisesAtTheCapacityLimitAndStaysUnchanged)
{
    // The largest length accepted. The cases below ask for one more than this, or for this many on
    // top of text already held.
    static_assert(string::max_length == 0x7FFFFFF6);
    static_assert(wstring::max_length == 0x3FFFFFFA);
    // Never read: every limit check comes before the text is touched.
    static const char far_text[1] = {'x'};
    static const char16_t far_units[1] = {u'x'};
    // A view that claims the full limit over an array of one character. Reading it would run out
    // of bounds, so the edits must refuse on the length alone.
    const text_view huge(far_text, string::max_length);
    const wide_view huge_wide(far_units, wstring::max_length);

    // A request can pass the limit alone or only in sum: huge itself is allowed, but "ab" plus
    // huge is two too long, and replacing one character of "ab" by huge is one too long. With npos
    // the sum no longer fits int32_t, so adding up in that type would miss the excess.
    const std::function<void(string&)> narrow[] = {
        [](string& s) { s.reserve(0x7FFFFFF7); },
        [](string& s) { s.reserve(npos); },
        [](string& s) { s.resize(0x7FFFFFF7, 'x'); },
        [](string& s) { s.fill_assign('x', 0x7FFFFFF7); },
        [](string& s) { s.append('x', string::max_length); },
        [&](string& s) { s.append(huge); },
        [&](string& s) { s.append(huge, 0, npos); },
        [](string& s) { s.append(text_view(far_text, npos)); },
        [](string& s) { s.replace(0, 0, text_view(far_text, npos)); },
        [&](string& s) { s.insert(1, huge); },
        [](string& s) { s.insert(0, 'x', npos); },
        [&](string& s) { s.replace(0, 1, huge); },
        [](string& s) { s.replace(1, 1, 'x', npos); },
        [&](string& s) { s.assign(text_view(far_text, 0x7FFFFFF7)); },
    };
    for (size_t i = 0; i < std::size(narrow); ++i) {
        // Run once inline and once on a block with spare room, so that text, pointer and capacity
        // can each be seen to stay the same after the refusal.
        for (bool on_heap : {false, true}) {
            string s = on_heap ? heap_string("abcde", 20) : string("ab");
            const char* data = s.data();
            const int32_t capacity = s.capacity();
            try {
                narrow[i](s);
                ADD_FAILURE() << "no exception from case " << i;
            } catch (const qor::general_exception& e) {
                EXPECT_EQ(e.message(), "Requested capacity too large") << i;
                // The location is where the limit is checked, not the caller, so moving the check
                // to another source file changes this value.
                EXPECT_EQ(e.location.file_name(), "qor_string.cpp") << i;
            }
            EXPECT_TRUE(holds(s, on_heap ? "abcde" : "ab")) << i;
            EXPECT_EQ(s.data(), data) << i;
            EXPECT_EQ(s.capacity(), capacity) << i;
        }
    }

    // The wide limit is lower, and the same request kinds must stop at it: three units held plus
    // the full limit are three too many.
    const std::function<void(wstring&)> wide[] = {
        [](wstring& w) { w.reserve(0x3FFFFFFB); },
        [](wstring& w) { w.resize(0x3FFFFFFB, u'x'); },
        [](wstring& w) { w.fill_assign(u'x', 0x3FFFFFFB); },
        [&](wstring& w) { w.append(huge_wide); },
        [](wstring& w) { w.append(u'x', wstring::max_length); },
        [&](wstring& w) { w.replace(0, 0, huge_wide); },
    };
    for (size_t i = 0; i < std::size(wide); ++i) {
        wstring w(u"abc");
        try {
            wide[i](w);
            ADD_FAILURE() << "no exception from wide case " << i;
        } catch (const qor::general_exception& e) {
            EXPECT_EQ(e.message(), "Requested capacity too large") << i;
        }
        EXPECT_TRUE(holds(w, u"abc")) << i;
        EXPECT_EQ(w.capacity(), 3) << i;
    }
}

TEST(String, ShortTextsAndTakeOversNeverAllocate)
{
    REQUIRE_ALLOCATION_HOOKS();
    {
        allocations::counter none;
        // No text in this block gets longer than three narrow characters or one wide one, so
        // copies, moves, the swap and the append all stay inside their objects.
        string a("abc"), b(a), c;
        c = "xy";
        c.append("z");
        c.swap(a);
        string d(std::move(b));
        wstring w(u"a");
        w.fill_assign(u'b', 1);
        // Read into a local first, so that whatever the check itself does is not counted.
        const int64_t made = none.count();
        EXPECT_EQ(made, 0);
    }
    // Allocated before the counter starts; only what happens to the block afterwards is counted.
    string big("a text that lives on the heap"), other;
    {
        allocations::counter none;
        // The part "text" is taken along with the whole block. The swap and the move pass that
        // block on, and the later edits fit its capacity: "text" becomes "ext", "ex" and then
        // "xyx".
        other.assign(std::move(big), 2, 4);
        other.swap(big);
        string moved(std::move(big));
        moved.erase(0, 1);
        moved.resize(2);
        moved.replace(0, 1, "xy");
        const int64_t made = none.count();
        EXPECT_EQ(made, 0);
    }
    {
        allocations::counter one;
        string s;
        // The first three characters fit inline; the fourth needs a block, and that is the one
        // allocation.
        for (int i = 0; i < 4; ++i)
            s.push_back('a');
        const int64_t made = one.count();
        EXPECT_EQ(made, 1);
    }
}

// A carved text is a string like any other: it outlives its carver, moves without a copy, and goes to
// the heap when it grows.
TEST(String, CarvedTextsOutliveTheirCarverAndGrowOntoTheHeap)
{
    string small, carved, spare, moved;
    {
        // Lives only in this inner scope. The strings outside it are read, moved and grown after
        // it is gone, so their blocks must not depend on it.
        qor::block_carver carver;
        small.assign_carved("abc", carver);
        carved.assign_carved("a carved text", carver);
        spare.assign_carved("one that is reassigned", carver);
        // Text that fits the storage stays where it is.
        moved.assign("a heap string's own block");
        const char* own = moved.data();
        moved.assign_carved("fits", carver);
        EXPECT_EQ(moved.data(), own);
        // The source is itself a carved string. Its 13 characters fit the block that moved already
        // owns.
        moved.assign_carved(carved, carver);
    }
    EXPECT_TRUE(small.is_inline());
    EXPECT_TRUE(holds(small, "abc"));
    // A carved block has no spare room, so a text that grows at all must leave it.
    EXPECT_EQ(carved.capacity(), carved.size());
    EXPECT_TRUE(holds(carved, "a carved text"));
    EXPECT_TRUE(holds(moved, "a carved text"));

    const char* block = carved.data();
    string taken(std::move(carved));
    // A move hands the carved block over as it does a heap block, while the copy below gets
    // storage of its own.
    EXPECT_EQ(taken.data(), block);
    const string copy(taken);
    EXPECT_NE(copy.data(), block);
    taken.append(", grown");
    // The longer text goes to a new block, and the copy made before must not notice.
    EXPECT_NE(taken.data(), block);
    EXPECT_TRUE(holds(taken, "a carved text, grown"));
    EXPECT_TRUE(holds(copy, "a carved text"));

    // First a shorter text over a carved one, then a take-over that makes spare give up its carved
    // block.
    spare.assign("shorter");
    EXPECT_TRUE(holds(spare, "shorter"));
    spare = std::move(taken);
    EXPECT_TRUE(holds(spare, "a carved text, grown"));

    // A shorter text over one held inside, from its own units too, leaves nothing of what that held.
    string shortened("xyz");
    {
        qor::block_carver carver;
        // The source "y" lies in the middle of the storage being written, so it must not be
        // overwritten before it is read.
        shortened.assign_carved(string::view(shortened).slice(1, 1), carver);
    }
    EXPECT_TRUE(shortened.is_inline());
    EXPECT_TRUE(holds(shortened, "y"));
    // Both places behind the new text are zero: one is the terminator, the other held the "z" of
    // the longer text.
    EXPECT_EQ(shortened.data()[1], '\0');
    EXPECT_EQ(shortened.data()[2], '\0');
}

// Texts carved far into large slabs, narrow and wide: the capacity is the text's own whatever the block's place,
// shrinking edits keep the block, and growing moves the text to the heap, also after the carver is gone.
TEST(String, CarvedTextsKeepTheirCapacityAnywhereInTheirSlab)
{
    std::vector<string> narrow(3000);
    std::vector<wstring> wide(1000);
    // Lengths run from 4 to 303, always more than fits inline and never less than "four", which is
    // assigned below. The letter changes with the index, so a neighbour's text in the wrong place
    // would show.
    const auto text_of = [](size_t i) { return std::string(4 + (i * 7) % 300, char('a' + i % 26)); };
    {
        qor::block_carver carver;
        for (size_t i = 0; i < narrow.size(); ++i) {
            // For the first thousand indices narrow and wide texts alternate in one carver, so
            // wide blocks follow narrow ones of odd as well as even length. The alignment check
            // further down depends on that mix.
            narrow[i].assign_carved(view_of(text_of(i)), carver);
            if (i < wide.size())
                wide[i].assign_carved(view_of(widen(text_of(i))), carver);
        }
    }
    for (size_t i = 0; i < narrow.size(); ++i) {
        const std::string text = text_of(i);
        string& s = narrow[i];
        ASSERT_TRUE(holds(s, text)) << i;
        ASSERT_EQ(s.capacity(), s.size()) << i;
        const char* block = s.data();
        s.erase(0, 2);
        // Fits the capacity, which is still the length of the original text.
        s.assign(lit("four"));
        EXPECT_EQ(s.data(), block);
        EXPECT_EQ(s.capacity(), int32_t(text.size()));
        // Four characters held plus the full original length are four more than the block can
        // take.
        s.append(view_of(text));
        EXPECT_TRUE(holds(s, "four" + text)) << i;
        EXPECT_NE(s.data(), block);
    }
    for (size_t i = 0; i < wide.size(); ++i) {
        const std::u16string text = widen(text_of(i));
        wstring& s = wide[i];
        ASSERT_TRUE(holds(s, text)) << i;
        ASSERT_EQ(s.capacity(), s.size()) << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(s.data()) % alignof(char16_t), 0u);
        s.clear();
        EXPECT_EQ(s.capacity(), int32_t(text.size()));
        // Clearing kept the full capacity, so one unit fits again without growing.
        s.push_back(u'x');
        EXPECT_TRUE(holds(s, std::u16string(u"x")));
    }
}

// --- Clamping ------------------------------------------------------------------------------------

TEST(String, ClampsEveryStartAndCountToTheText)
{
    // The start is clamped to 0..7 first and the count then to what is left behind it. A negative
    // start does not use up the count: (-5, 2) gives "ab", not nothing. A negative count is zero,
    // and npos or INT_MAX means up to the end.
    struct
    {
        int32_t start;
        int32_t count;
        int32_t at;       // the clamped start
        const char* part; // the clamped part of "abcdefg"
    } const cases[] = {
        {1, 3, 1, "bcd"},     {-5, 2, 0, "ab"},          {2, -1, 2, ""},
        {5, 100, 5, "fg"},    {100, 1, 7, ""},           {INT_MIN, INT_MAX, 0, "abcdefg"},
        {3, npos, 3, "defg"}, {INT_MAX, INT_MAX, 7, ""}, {7, 0, 7, ""},
        {0, INT_MIN, 0, ""},  {6, npos, 6, "g"},
    };
    const std::string source = "abcdefg";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ", " + std::to_string(c.count));
        const std::string part = c.part;
        // The text is put together around the clamped part, so before + part + after is the source
        // again in each row.
        const std::string before = source.substr(0, size_t(c.at));
        const std::string after = source.substr(size_t(c.at) + part.size());

        EXPECT_TRUE(holds(string(view_of(source), c.start, c.count), part));
        string s("old text");
        EXPECT_TRUE(holds(s.assign(view_of(source), c.start, c.count), part));
        s = "<";
        EXPECT_TRUE(holds(s.append(view_of(source), c.start, c.count), "<" + part));
        string taken;
        // The same range through the take-over form, which cuts the part out of the source's own
        // block instead of copying it.
        EXPECT_TRUE(holds(taken.assign(string(view_of(source)), c.start, c.count), part));

        EXPECT_TRUE(holds(string(view_of(source)).erase(c.start, c.count), before + after));
        EXPECT_TRUE(holds(string(view_of(source)).replace(c.start, c.count, "XY"), before + "XY" + after));
        EXPECT_TRUE(holds(string(view_of(source)).replace(c.start, c.count, '*', 3), before + "***" + after));
        // A negative repeat count inserts nothing, so the replacement is a plain erase.
        EXPECT_TRUE(holds(string(view_of(source)).replace(c.start, c.count, '*', -3), before + after));
        // An insert uses the start alone, so everything from the clamped start on must follow the
        // new text.
        EXPECT_TRUE(holds(string(view_of(source)).insert(c.start, "XY"), before + "XY" + source.substr(size_t(c.at))));
        EXPECT_TRUE(
            holds(string(view_of(source)).insert(c.start, '*', 2), before + "**" + source.substr(size_t(c.at))));
        // The clamped range is compared with itself, so a result other than 0 means that the wrong
        // range was chosen.
        EXPECT_EQ(string(view_of(source)).compare_nocase(c.start, c.count, view_of(part)), 0);

        const std::u16string wide_source = widen(source);
        const std::u16string wide_part = widen(part);
        EXPECT_TRUE(holds(wstring(view_of(wide_source), c.start, c.count), wide_part));
        wstring w(u"old");
        EXPECT_TRUE(holds(w.assign(view_of(wide_source), c.start, c.count), wide_part));
        // Goes onto a string that already holds a text, which must be gone afterwards.
        EXPECT_TRUE(holds(w.assign(wstring(view_of(wide_source)), c.start, c.count), wide_part));
        EXPECT_TRUE(holds(wstring(view_of(wide_source)).erase(c.start, c.count), widen(before + after)));
        EXPECT_TRUE(
            holds(wstring(view_of(wide_source)).replace(c.start, c.count, u"XY"), widen(before + "XY" + after)));
    }
}

TEST(String, RepeatedCharactersBelowOneAddNothing)
{
    string s("ab");
    s.append('x', 0);
    s.append('x', -1);
    s.append('x', INT_MIN);
    s.insert(1, 'x', -2);
    EXPECT_TRUE(holds(s, "ab"));
    s.append('x', 2);
    // The position is clamped to the end, so the "y" lands behind the two appended characters.
    s.insert(100, 'y', 1);
    EXPECT_TRUE(holds(s, "abxxy"));
    // Unlike an append, filling replaces the text, so a count of zero or less empties the string.
    EXPECT_TRUE(holds(s.fill_assign('z', 0), ""));
    EXPECT_TRUE(holds(s.fill_assign('z', -4), ""));
    EXPECT_TRUE(holds(s.fill_assign('z', 5), "zzzzz"));

    wstring w;
    w.append(u'x', -1);
    w.fill_assign(u'q', 3);
    w.append(u'r', 2);
    EXPECT_TRUE(holds(w, u"qqqrr"));
}

TEST(String, EraseAndInsertPastTheEnd)
{
    string s("abcdefg");
    s.erase(5, 100);
    EXPECT_TRUE(holds(s, "abcde"));
    s.insert(100, "XY");
    EXPECT_TRUE(holds(s, "abcdeXY"));
    // A position below zero means the front.
    s.insert(-3, "<");
    EXPECT_TRUE(holds(s, "<abcdeXY"));
    // Without a count everything from the start on goes: "<abcdeXY" keeps its first three
    // characters.
    s.erase(3);
    EXPECT_TRUE(holds(s, "<ab"));
}

// Removes the six white-space characters of the C locale at the front only; the blank behind "ab
// c" stays. The byte 0xA0, a no-break space in Latin-1, is not white space here.
TEST(String, TrimLeftErasesLeadingWhiteSpaceInPlace)
{
    const struct
    {
        const char* input;
        const char* expected;
    } cases[] = {{" \t\r\n\v\fab c ", "ab c "}, {"abc", "abc"}, {"   ", ""}, {"", ""}, {"\xA0x", "\xA0x"}};
    for (const auto& c : cases) {
        string s(c.input);
        EXPECT_EQ(&s.trim_left(), &s);
        EXPECT_TRUE(holds(s, c.expected)) << c.input;
    }
}

// --- Views into the string itself ----------------------------------------------------------------

// Runs an edit once with a view into the string and once with a copy of that view's text: both
// must give the same string.
struct aliasing_case
{
    // Shown in the trace, and also compared in the test to pick out "replace all", so both places
    // have to change together.
    const char* name;
    // Takes its view from the string it is given, so the test can point it at either of its two
    // strings.
    text_view (*pick)(const string&);
    void (*edit)(string&, text_view);
};

// These edits read from storage that they shift, overwrite or give up. Inserting the tail "bc" at
// the front of "abc" moves the very characters being inserted, and the result must still be
// "bcabc". The part forms add a clamped range inside the view, and "plus" reads from a string that
// is being moved from.
const aliasing_case aliasing_cases[] = {
    {"append whole", [](const string& s) { return text_view(s); }, [](string& s, text_view v) { s.append(v); }},
    {"append tail", [](const string& s) { return text_view(s).slice(1); }, [](string& s, text_view v) { s.append(v); }},
    {"append part", [](const string& s) { return text_view(s); }, [](string& s, text_view v) { s.append(v, 1, 2); }},
    {"insert whole", [](const string& s) { return text_view(s); }, [](string& s, text_view v) { s.insert(1, v); }},
    {"insert tail at front", [](const string& s) { return text_view(s).slice(1); },
     [](string& s, text_view v) { s.insert(0, v); }},
    {"insert head at end", [](const string& s) { return text_view(s).slice(0, 2); },
     [](string& s, text_view v) { s.insert(npos, v); }},
    {"replace by whole", [](const string& s) { return text_view(s); },
     [](string& s, text_view v) { s.replace(1, 1, v); }},
    {"replace by overlap", [](const string& s) { return text_view(s).slice(1, 2); },
     [](string& s, text_view v) { s.replace(0, 2, v); }},
    {"assign tail", [](const string& s) { return text_view(s).slice(2); }, [](string& s, text_view v) { s.assign(v); }},
    {"assign part", [](const string& s) { return text_view(s); }, [](string& s, text_view v) { s.assign(v, 1, 2); }},
    {"assign whole", [](const string& s) { return text_view(s); }, [](string& s, text_view v) { s.assign(v); }},
    {"replace all", [](const string& s) { return text_view(s).slice(0, 1); },
     [](string& s, text_view v) { s.replace_all(v, text_view(s)); }},
    {"plus", [](const string& s) { return text_view(s); }, [](string& s, text_view v) { s = std::move(s) + v; }},
};

TEST(String, EditsWithViewsOfItselfAsWithCopies)
{
    // The sources cover the possible places of a text: "abc" fills the inline storage, "ab" leaves
    // one place free, the third has a full block and must move to grow, and the last has room to
    // edit in place.
    struct
    {
        const char* name;
        string (*make)();
    } const sources[] = {
        {"inline", [] { return string("abc"); }},
        {"inline short", [] { return string("ab"); }},
        {"heap at capacity", [] { return string("abcdef"); }},
        {"heap with room", [] { return heap_string("abcdef", 40); }},
    };
    for (const auto& source : sources) {
        for (const aliasing_case& c : aliasing_cases) {
            SCOPED_TRACE(std::string(c.name) + " on " + source.name);
            string aliased = source.make();
            string separate = source.make();
            // Owns its characters, so the edit of the second string reads nothing that it changes.
            const std::string copy(c.pick(separate).begin(), c.pick(separate).end());
            c.edit(aliased, c.pick(aliased));
            if (std::strcmp(c.name, "replace all") == 0) {
                // The replacement text is the string itself too; give the copy the same.
                const std::string whole(separate.begin(), separate.end());
                separate.replace_all(view_of(copy), view_of(whole));
            } else {
                c.edit(separate, view_of(copy));
            }
            EXPECT_TRUE(holds(aliased, text_view(separate)));
        }
    }
}

TEST(String, AppendingItselfDoublesAlsoAcrossAReallocation)
{
    // Room for 0 or 6 leaves a full block of six, so doubling has to move to a new block while the
    // source is still in the old one. With 12 it is done in place. The capacity is 12 in each
    // case, as the need of 12 is above 6 plus half.
    for (int32_t room : {0, 6, 12}) {
        string s = heap_string("abcdef", room);
        ASSERT_EQ(s.capacity(), room < 6 ? 6 : room);
        s.append(s);
        EXPECT_TRUE(holds(s, "abcdefabcdef")) << room;
        EXPECT_EQ(s.capacity(), 12) << room;
    }
    string small("abc");
    // The first append is complete before the second argument is turned into a view, so that view
    // sees six characters and the length goes 3, 6, 12.
    small.append(small).append(small);
    EXPECT_TRUE(holds(small, "abcabcabcabc"));

    wstring w(u"a");
    w.append(w);
    w.append(w);
    // A part from the middle: four units plus two.
    w.append(wide_view(w).slice(1, 2));
    EXPECT_TRUE(holds(w, u"aaaaaa"));
    wstring v(u"xyz");
    // The kept part moves down over its own start, so source and target overlap.
    v.assign(wide_view(v).slice(1));
    EXPECT_TRUE(holds(v, u"yz"));
}

// --- Take-over and swap --------------------------------------------------------------------------

TEST(String, TakeOverAssignMovesTheBlockAndEmptiesTheSource)
{
    string target = heap_string("previous", 30);
    string source = heap_string("0123456789", 16);
    const char* block = source.data();
    // The target gives up its own block and takes the source's with its capacity of 16. The part
    // "3456" is moved to the start of that block, so no characters go to new memory, and the
    // source is left empty but usable.
    target.assign(std::move(source), 3, 4);
    EXPECT_TRUE(holds(target, "3456"));
    EXPECT_EQ(target.data(), block);
    EXPECT_EQ(target.capacity(), 16);
    EXPECT_TRUE(source.is_inline());
    EXPECT_TRUE(holds(source, ""));

    // An inline source is copied, and the target drops its block to become inline.
    string small("xyz");
    // An inline text has no block to hand over. The target could have kept its block of 16, but it
    // ends inline, and the source is emptied just as after a real take-over.
    target.assign(std::move(small), 1, npos);
    EXPECT_TRUE(target.is_inline());
    EXPECT_TRUE(holds(target, "yz"));
    EXPECT_TRUE(small.is_inline());
    EXPECT_TRUE(holds(small, ""));

    // Onto itself it only keeps the part.
    string self("keep only this");
    // Source and target are one object here, so emptying the source as usual would lose the
    // result; only the four characters from 5 on remain.
    self.assign(std::move(self), 5, 4);
    EXPECT_TRUE(holds(self, "only"));
    // An empty part does not give the block back either: the string is empty and still on the
    // heap.
    self.assign(std::move(self), -1, 0);
    EXPECT_TRUE(holds(self, ""));
    EXPECT_FALSE(self.is_inline());

    // (0, npos) is the move; the move constructor does the same.
    string moved(std::move(target));
    EXPECT_TRUE(holds(moved, "yz"));
    EXPECT_TRUE(holds(target, ""));
    string big("a text long enough for the heap");
    block = big.data();
    moved = std::move(big);
    EXPECT_EQ(moved.data(), block);
    EXPECT_TRUE(holds(big, ""));
    EXPECT_TRUE(big.is_inline());
    // A string that was moved from must work like a new one.
    big.append("usable again");
    EXPECT_TRUE(holds(big, "usable again"));

    wstring w(u"wide text");
    const char16_t* units = w.data();
    wstring x(u"q");
    // Units 5 and up of "wide text" move to the front of the block that x takes over.
    x.assign(std::move(w), 5, npos);
    EXPECT_TRUE(holds(x, u"text"));
    EXPECT_EQ(x.data(), units);
    EXPECT_TRUE(w.is_inline());
    EXPECT_TRUE(holds(w, u""));
    wstring one(u"z");
    // The heap block just received is dropped again in favour of the single inline unit.
    x.assign(std::move(one), 0, npos);
    EXPECT_TRUE(x.is_inline());
    EXPECT_TRUE(holds(x, u"z"));
}

TEST(String, SwapExchangesBlocksAndCopiesInlineTexts)
{
    struct
    {
        const char* a;
        const char* b;
    } const pairs[] = {
        {"ab", "xyz"},
        {"ab", "a long heap text"},
        {"a long heap text", ""},
        {"heap text one", "heap text two!"},
    };
    // Run both ways round, so that a mixed pair has its heap text once on the left and once on the
    // right of the call.
    for (const auto& p : pairs) {
        for (bool reversed : {false, true}) {
            string a(reversed ? p.b : p.a), b(reversed ? p.a : p.b);
            // Noted before the swap, because afterwards each string must show the other's state.
            const bool a_inline = a.is_inline(), b_inline = b.is_inline();
            const char* a_block = a.data();
            const char* b_block = b.data();
            a.swap(b);
            SCOPED_TRACE(::testing::PrintToString(a) + " <-> " + ::testing::PrintToString(b));
            EXPECT_TRUE(holds(a, reversed ? p.a : p.b));
            EXPECT_TRUE(holds(b, reversed ? p.b : p.a));
            EXPECT_EQ(a.is_inline(), b_inline);
            EXPECT_EQ(b.is_inline(), a_inline);
            // Blocks change hands without a copy. An inline text lies inside its own object, so
            // its address cannot move along and is not compared.
            if (!b_inline) {
                EXPECT_EQ(a.data(), b_block);
            }
            if (!a_inline) {
                EXPECT_EQ(b.data(), a_block);
            }
        }
    }
    string self("self swap on the heap");
    // Swapping a string with itself must leave text and block alone, although both sides are read
    // and written.
    self.swap(self);
    EXPECT_TRUE(holds(self, "self swap on the heap"));

    wstring w(u"x"), v(u"on the heap");
    w.swap(v);
    EXPECT_TRUE(holds(w, u"on the heap"));
    EXPECT_TRUE(holds(v, u"x"));
    EXPECT_TRUE(v.is_inline());
}

// --- Replace all ---------------------------------------------------------------------------------

TEST(String, ReplaceAllResumesBehindTheInsertedText)
{
    // The search goes on behind the text just put in, never inside it: "aXa" with "a" replaced by
    // "aXa" gives "aXaXaXa" and ends. Matches are taken from the left without overlap, so "aa" in
    // "aaa" is found once. An empty search text changes nothing, and the rows cover results that
    // are shorter, equally long and longer.
    struct
    {
        const char* text;
        const char* from;
        const char* to;
        const char* result;
    } const cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},
        {"aXa", "a", "aXa", "aXaXaXa"},
        {"abab", "ab", "b", "bb"},
        {"aaaa", "aa", "a", "aa"},
        {"aaa", "aa", "b", "ba"},
        {"a.b.c", ".", "", "abc"},
        {"xyz", "", "Q", "xyz"},
        {"", "a", "b", ""},
        {"abc", "abcd", "x", "abc"},
        {"abc", "abc", "", ""},
        {"one two one", "one", "three", "three two three"},
    };
    for (const auto& c : cases) {
        string s(c.text);
        EXPECT_TRUE(holds(s.replace_all(c.from, c.to), c.result)) << c.text << " " << c.from << " " << c.to;
        wstring w(view_of(widen(c.text)));
        EXPECT_TRUE(holds(w.replace_all(view_of(widen(c.from)), view_of(widen(c.to))), widen(c.result)));
    }
    string zeros(lit("a\0b\0"));
    // A zero is an ordinary character both in the text and in the search text, also as the last
    // one in front of the terminator.
    zeros.replace_all(lit("\0"), "0");
    EXPECT_TRUE(holds(zeros, "a0b0"));
}

TEST(String, CaseInsensitiveMembers)
{
    // Only ASCII letters are matched regardless of case. 0xC9 and 0xE9 are capital and small forms
    // of one letter in Latin-1, yet only the exact byte is replaced. The replacement is put in as
    // given: "ABAB" becomes "aBaB".
    struct
    {
        const char* text;
        const char* from;
        const char* to;
        const char* result;
    } const replacements[] = {
        {"Hello HELLO hello", "hello", "bye", "bye bye bye"},
        {"ABAB", "ab", "aB", "aBaB"},
        {"aAa", "A", "aa", "aaaaaa"},
        {"x", "", "y", "x"},
        {"", "x", "y", ""},
        {"\xC9t\xE9", "\xE9", "e", "\xC9te"},
    };
    for (const auto& c : replacements) {
        string s(c.text);
        EXPECT_TRUE(holds(s.replace_all_nocase(c.from, c.to), c.result)) << c.text;
    }
    wstring w(u"ABab");
    EXPECT_TRUE(holds(w.replace_all_nocase(u"aB", u"x"), u"xx"));

    const string s("abcABCabc");
    // Each pattern is searched forwards and backwards from the same position. From 2, "BC" is
    // found at 4 going forwards and at 1 going backwards. The start may also be below zero or
    // npos, which are clamped to the text.
    struct
    {
        const char* pattern;
        int32_t from;
        int32_t find;
        int32_t rfind;
    } const searches[] = {
        {"BC", 0, 1, npos}, {"BC", 2, 4, 1},     {"Bc", npos, npos, 7},         {"ABCA", -3, 0, 0},
        {"", 2, 2, 1},      {"", npos, npos, 8}, {"abcabcabcx", 0, npos, npos}, {"CAB", 3, 5, 2},
    };
    for (const auto& c : searches) {
        EXPECT_EQ(s.find_nocase(c.pattern, c.from), c.find) << c.pattern << " from " << c.from;
        EXPECT_EQ(s.rfind_nocase(c.pattern, c.from), c.rfind) << c.pattern << " from " << c.from;
    }
    EXPECT_EQ(string().find_nocase("a"), npos);
    // There is no position in an empty string, so even the empty pattern is not found.
    EXPECT_EQ(string().rfind_nocase(""), npos);

    const string hello("Hello World");
    // The range is clamped first and then compared; a range that is a prefix of the text sorts
    // before it, so "Wor" against "worl" gives -1. The results are exactly -1, 0 and 1, not just
    // any number of that sign.
    struct
    {
        int32_t start;
        int32_t count;
        const char* text;
        int result;
    } const comparisons[] = {
        {6, npos, "WORLD", 0}, {6, 3, "wor", 0},    {6, 3, "worl", -1}, {-3, 5, "HELLO", 0},
        {100, 5, "", 0},       {0, 5, "hellp", -1}, {0, 5, "HELL", 1},  {0, -1, "", 0},
    };
    for (const auto& c : comparisons)
        EXPECT_EQ(hello.compare_nocase(c.start, c.count, c.text), c.result) << c.start << ", " << c.count;
}

// --- Searches ------------------------------------------------------------------------------------

TEST(String, SearchesClampFromAndReportAbsence)
{
    // Selects the member that the row calls, so that all searches share one table and one check.
    enum op
    {
        find_char,
        find_text,
        first_of,
        first_not_of,
        rfind_char,
        rfind_text
    };
    struct
    {
        const char* text;
        op kind;
        text_view arg; // one byte for the character searches
        // The backward searches take it as the last position where a match may start: "bc" from 4
        // is found at 4, from 3 at 1. The empty text is the exception: backwards it is found one
        // before the clamped start, so from 2 at 1 and from 0 not at all; forwards it is found at
        // the start itself, as long as that lies inside the text.
        int32_t from;
        int32_t result;
    } const cases[] = {
        {"abcabc", find_char, "b", 0, 1},
        {"abcabc", find_char, "b", 2, 4},
        {"abcabc", find_char, "b", -5, 1},
        {"abcabc", find_char, "b", 5, npos},
        {"abcabc", find_char, "b", 100, npos},
        {"abcabc", find_char, "z", 0, npos},
        {"", find_char, "a", 0, npos},
        {"abcabc", find_text, "bc", 0, 1},
        {"abcabc", find_text, "bc", 2, 4},
        {"abcabc", find_text, "bc", 5, npos},
        {"abcabc", find_text, "cab", 0, 2},
        {"abcabc", find_text, "abcabc", 0, 0},
        {"abcabc", find_text, "abcabca", 0, npos},
        {"abcabc", find_text, "", 0, 0},
        {"abcabc", find_text, "", 3, 3},
        {"abcabc", find_text, "", -3, 0},
        {"abcabc", find_text, "", 6, npos},
        {"abcabc", find_text, "", 100, npos},
        {"", find_text, "", 0, npos},
        {"", find_text, "a", 0, npos},
        {"abcabc", first_of, "cb", 0, 1},
        {"abcabc", first_of, "cb", 3, 4},
        {"abcabc", first_of, "xyz", 0, npos},
        {"abcabc", first_of, "", 0, npos},
        {"", first_of, "a", 0, npos},
        {"abcabc", first_not_of, "ab", 0, 2},
        {"abcabc", first_not_of, "ab", -1, 2},
        {"abcabc", first_not_of, "abc", 0, npos},
        {"abcabc", first_not_of, "", 2, 2},
        {"abcabc", first_not_of, "", 6, npos},
        {"abcabc", rfind_char, "b", npos, 4},
        {"abcabc", rfind_char, "b", 3, 1},
        {"abcabc", rfind_char, "b", 1, 1},
        {"abcabc", rfind_char, "b", 0, npos},
        {"abcabc", rfind_char, "b", -1, npos},
        {"abcabc", rfind_char, "a", -1, 0},
        {"abcabc", rfind_char, "c", 6, 5},
        {"", rfind_char, "a", npos, npos},
        {"abc", rfind_char, lit("\0"), npos, npos},
        {"abc", find_char, lit("\0"), 0, npos},
        {"", rfind_char, "a", 0, npos},
        {"abcabc", rfind_text, "bc", npos, 4},
        {"abcabc", rfind_text, "bc", 4, 4},
        {"abcabc", rfind_text, "bc", 3, 1},
        {"abcabc", rfind_text, "bc", 0, npos},
        {"abcabc", rfind_text, "ab", 0, 0},
        {"abcabc", rfind_text, "abcabc", 0, 0},
        {"abcabc", rfind_text, "abcabca", npos, npos},
        {"abc", rfind_text, "", npos, 2},
        {"abc", rfind_text, "", 0, npos},
        {"abc", rfind_text, "", 2, 1},
        {"abc", rfind_text, "", -2, npos},
        {"", rfind_text, "", npos, npos},
        {"", rfind_text, "a", npos, npos},
    };
    for (const auto& c : cases) {
        const string s(c.text);
        // No row expects -1, so a kind without a branch in the switch would fail and not pass by
        // chance.
        int32_t found = -1;
        switch (c.kind) {
        case find_char:
            found = s.find(c.arg[0], c.from);
            break;
        case find_text:
            found = s.find(c.arg, c.from);
            break;
        case first_of:
            found = s.find_first_of(c.arg, c.from);
            break;
        case first_not_of:
            found = s.find_first_not_of(c.arg, c.from);
            break;
        case rfind_char:
            found = s.rfind(c.arg[0], c.from);
            break;
        case rfind_text:
            found = s.rfind(c.arg, c.from);
            break;
        }
        EXPECT_EQ(found, c.result) << "'" << c.text << "' op " << int(c.kind) << " '" << c.arg.data() << "' from "
                                   << c.from;
    }
    // The largest int32_t, used both as "not found" and as a count or start that reaches to the
    // end. No text can be that long, as the length limit is lower.
    static_assert(npos == 0x7FFFFFFF);

    // Embedded zeros and bytes above 0x7F are ordinary bytes.
    const string bytes(lit("a\0b\xE9\0"));
    // Index 4 is the text's own last zero. The terminator behind it is not searched, which is why
    // the rows above find no zero in "abc".
    EXPECT_EQ(bytes.find('\0', 2), 4);
    EXPECT_EQ(bytes.find(lit("\0b")), 1);
    EXPECT_EQ(bytes.rfind('\xE9'), 3);
    // The set holds a zero as well, so its length must come from the view and not from the first
    // zero.
    EXPECT_EQ(bytes.find_first_of(lit("\xE9\0"), 2), 3);
    EXPECT_EQ(bytes.find_first_not_of(lit("ab\0")), 3);

    const wstring w(u"abcab");
    EXPECT_EQ(w.find(u'b', 2), 4);
    EXPECT_EQ(w.find(u"ca"), 2);
    EXPECT_EQ(w.rfind(u"ab"), 3);
    EXPECT_EQ(w.rfind(u'c', 1), npos);
}

// --- Comparison ----------------------------------------------------------------------------------

TEST(String, EqualityIsLengthAndBytes)
{
    const string with_zero(lit("a\0b"));
    EXPECT_EQ(with_zero.size(), 3);
    EXPECT_TRUE(with_zero == lit("a\0b"));
    // Stopping at the first zero would make these two equal.
    EXPECT_FALSE(with_zero == "a");
    EXPECT_FALSE(with_zero == lit("a\0c"));
    EXPECT_FALSE(with_zero == lit("a\0"));
    EXPECT_TRUE(with_zero == string(lit("a\0b")));
    EXPECT_TRUE(lit("a\0b") == with_zero);
    EXPECT_FALSE(string("abc") == string("abd"));

    const char* null_text = nullptr;
    // A null pointer counts as the empty text, both when building a string and when comparing with
    // one.
    const string from_null(null_text);
    EXPECT_TRUE(holds(from_null, ""));
    EXPECT_TRUE(from_null == null_text);
    // With a null pointer the given length is ignored: the view is empty and points to a real,
    // non-null place.
    EXPECT_TRUE(from_null == text_view(nullptr, 5));
    EXPECT_NE(text_view(nullptr, 5).data(), nullptr);
    EXPECT_TRUE(string(text_view(nullptr, 3)).empty());

    EXPECT_TRUE(wstring(u"ab") == u"ab");
    EXPECT_FALSE(wstring(u"ab") == u"abc");

    // Bytes are compared as unsigned values, so 0x80 sorts above 0x7F even where char is signed.
    // If one text is the start of the other, the longer one is greater, and a zero at the end
    // counts for the length.
    struct
    {
        text_view a;
        text_view b;
        int order;
    } const orders[] = {
        {"abc", "abc", 0}, {"ab", "abc", -1}, {"abd", "abc", 1},    {"\x80", "\x7F", 1},
        {"", "", 0},       {"", "a", -1},     {lit("a\0"), "a", 1},
    };
    for (const auto& o : orders) {
        EXPECT_EQ(text_view::compare(o.a, o.b), o.order) << o.a.data() << " vs " << o.b.data();
        // Swapping the sides must turn the sign around and leave 0 as it is.
        EXPECT_EQ(text_view::compare(o.b, o.a), -o.order);
    }
}

TEST(TextView, NeverHoldsNullButPointerPairsDo)
{
    text_view a("abc");
    const text_view b(std::move(a));
    EXPECT_EQ(b, "abc");
    EXPECT_EQ(a.size(), 0);
    // A moved-from view falls back to the shared empty text, so its pointer can still be read as a
    // terminated text.
    EXPECT_EQ(a.data(), qor::hidden::empty_text<char>);
    a = "xy";
    text_view c;
    c = std::move(a);
    EXPECT_EQ(c, "xy");
    EXPECT_EQ(a.data(), qor::hidden::empty_text<char>);
    EXPECT_EQ(text_view().data(), qor::hidden::empty_text<char>);
    EXPECT_EQ(wide_view(nullptr, 4).data(), qor::hidden::empty_text<char16_t>);
    EXPECT_EQ(wide_view(nullptr, 4).size(), 0);

    qor::array_const_ptr<char> p(b);
    qor::array_const_ptr<char> q(std::move(p));
    EXPECT_EQ(q.data(), b.data());
    // The pointer pair has no such fallback: moving from it or resetting it leaves null and 0.
    EXPECT_EQ(p.data(), nullptr);
    EXPECT_EQ(p.size(), 0);
    q.reset();
    EXPECT_EQ(q.data(), nullptr);
    EXPECT_EQ(q.size(), 0);

    char buffer[4] = {};
    qor::array_ref<char> writable(buffer);
    // The size is that of the whole array, zeros included.
    EXPECT_EQ(writable.size(), 4);
    writable.reset();
    EXPECT_EQ(writable.data(), nullptr);
    EXPECT_EQ(writable.size(), 0);

    const string s("a string");
    EXPECT_EQ(text_view(s).data(), s.data());
    // Slices clamp like the string members: -4 counts as 0 with the count kept, npos stops at the
    // end, and a start behind the eight characters gives an empty view.
    EXPECT_EQ(text_view(s).slice(-4, 3), "a s");
    EXPECT_EQ(text_view(s).slice(6, npos), "ng");
    EXPECT_EQ(text_view(s).slice(9, 1).size(), 0);
}

// --- Wide conversions and concatenation ----------------------------------------------------------

TEST(String, WideFromUtf8ReplacesMalformedBytes)
{
    EXPECT_TRUE(holds(wstring::from_utf8("h\xC3\xA9!"), u"h\u00E9!"));
    // The literal is split because "b" is a hex digit and would otherwise become part of the \xFF
    // escape. The byte 0xFF cannot occur in UTF-8 and is replaced by one U+FFFD, while the letters
    // around it are kept.
    EXPECT_TRUE(holds(wstring::from_utf8("a\xFF"
                                         "b"),
                      u"a\uFFFDb"));
    EXPECT_TRUE(holds(wstring::from_utf8(""), u""));
    // Four bytes decode to one character above U+FFFF, which takes two UTF-16 units, a surrogate
    // pair.
    EXPECT_TRUE(holds(wstring::from_utf8("\xF0\x9F\x98\x80"), u"\U0001F600"));
}

TEST(String, PlusAppendsToTheMovedString)
{
    string left = heap_string("ab", 10);
    const char* block = left.data();
    // The operator appends to the string moved in, and its capacity of 10 has room, so the result
    // keeps that block and the source ends empty.
    const string joined = std::move(left) + "cd";
    EXPECT_TRUE(holds(joined, "abcd"));
    EXPECT_EQ(joined.data(), block);
    EXPECT_TRUE(holds(left, ""));
    EXPECT_TRUE(holds(string("x") + "yz" + "w", "xyzw"));
    EXPECT_TRUE(holds(wstring(u"x") + u"y", u"xy"));
}

// --- Destruction ---------------------------------------------------------------------------------

struct poisoned_fields
{
    // Copies of the first 16 bytes of a string object: eight bytes of text storage, the length at
    // offset 8 and the capacity at 12. A change to the layout of the string class has to be
    // followed here and in the copies below.
    unsigned char data[8];
    int32_t length;
    int32_t capacity;
};

// Builds the string in a raw buffer and calls the destructor by hand, so the memory is still there
// to be looked at once the object is gone. The bytes are copied out with memcpy because there is
// no longer an object whose members could be read.
template <typename Str, typename Make>
poisoned_fields destroy_in_place(Make make)
{
    alignas(Str) unsigned char storage[sizeof(Str)];
    // The buffer has the size and alignment of the string itself, so placement new needs no other
    // memory for the object.
    Str* s = new (storage) Str(make());
    s->~Str();
    qor::test::read_back(storage);
    poisoned_fields fields;
    std::memcpy(fields.data, storage, 8);
    std::memcpy(&fields.length, storage + 8, 4);
    std::memcpy(&fields.capacity, storage + 12, 4);
    return fields;
}

TEST(String, DestroyedStringsArePoisoned)
{
    // Short, empty and heap texts of both widths must leave the same pattern, so nothing in the
    // object tells which kind it was.
    const poisoned_fields results[] = {
        destroy_in_place<string>([] { return string("ab"); }),
        destroy_in_place<string>([] { return string(); }),
        destroy_in_place<string>([] { return string("on the heap for a while"); }),
        destroy_in_place<wstring>([] { return wstring(u"a"); }),
        destroy_in_place<wstring>([] { return wstring(u"on the heap"); }),
    };
    for (size_t i = 0; i < std::size(results); ++i) {
        for (unsigned char byte : results[i].data)
            EXPECT_EQ(byte, 0xFF) << i;
        // This is above the length limit of both string types, so no live string has it.
        EXPECT_EQ(results[i].length, 0x7FFFFFFE) << i;
        EXPECT_EQ(results[i].capacity, 0x3FFFFFFF) << i;
    }
}

TEST(String, BlocksAreWipedBeforeTheyAreFreed)
{
    REQUIRE_ALLOCATION_HOOKS();
    // Set by each scenario to the handle of the block it watches. The lambdas hold it by
    // reference, so the loop can ask for the outcome after the scenario has returned.
    int watched = -1;
    const std::function<void()> scenarios[] = {
        [&watched] {
            auto* s = new string("secret text on the heap");
            // Watching has to start while the string still owns the block; the delete then frees
            // it.
            watched = allocations::watch(*s);
            delete s;
        },
        [&watched] {
            string s = heap_string("secret", 6);
            watched = allocations::watch(s);
            // The block holds exactly six characters, so the append must move the text and free
            // the old block while the string lives on.
            s.append(" grows");
        },
        [&watched] {
            string s("secret text on the heap");
            watched = allocations::watch(s);
            // Here the block is not outgrown but replaced: the target frees its own to take over
            // the one of the temporary.
            s.assign(string("other text on the heap"), 0, npos);
        },
        [&watched] {
            string s("secret text on the heap");
            watched = allocations::watch(s);
            // The result has 23 - 6 + 30 = 47 characters and the block room for 23, so the text
            // moves to a new one.
            s.replace_all("secret", "a much longer replacement text");
        },
        [&watched] {
            auto* w = new wstring(u"secret wide text");
            watched = allocations::watch(*w);
            delete w;
        },
        [&watched] {
            wstring w(u"secret");
            // Asks for no more than the text already has, so the block stays full and the append
            // has to leave it.
            w.reserve(6);
            watched = allocations::watch(w);
            w.append(u" grows");
        },
    };
    for (size_t i = 0; i < std::size(scenarios); ++i) {
        // Strings local to a scenario are destroyed by the time it returns, so the outcome is read
        // when the block has been freed.
        scenarios[i]();
        EXPECT_EQ(allocations::outcome(watched), allocations::freed_wiped) << "scenario " << i;
        // Ends the watch before the next scenario starts one of its own.
        allocations::stop_watching();
    }
}
} // namespace
