/*
 * Checks multi-word unsigned arithmetic, with words stored most significant first, against
 * hand-written tables, 128-bit native integers, a small schoolbook multiply and Python integers.
 * Vectors are wrapped in views, so an operation writes its result straight into the vector that
 * the test then inspects. Operands come from a seeded generator that favours boundary words, along
 * with fixed cases for zero, empty, overlapping and oversized input. The division tests work on
 * copies, because the dividend, divisor or both are overwritten by results. The broadest test
 * first collects each operation's operands and results as text, then has one Python run judge them
 * all, matching verdicts to cases by position.
 */
#include "core/qor_unbounded_unsigned_integer.h"

#include "qor_test_child.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::array_ref;
using big = qor::math::unbounded_unsigned_integer;
using u128 = unsigned __int128;
using words = std::vector<uint32_t>;

// The view points into the vector's own storage, so it must not be used after the vector is
// resized or destroyed.
array_ref<uint32_t> view(words& w)
{
    return array_ref<uint32_t>(w.data(), int32_t(w.size()));
}

// Read-only counterpart of view. An empty vector gives a view of size 0, which several tests use
// as one spelling of the value zero.
array_const_ref<uint32_t> cview(const words& w)
{
    return array_const_ref<uint32_t>(w.data(), int32_t(w.size()));
}

// The value in `count` words, most significant first.
words to_words(u128 value, int count)
{
    words w(size_t(count), 0);
    // Filled from the low end, taking 32 bits per step, so unused high words stay zero and bits
    // beyond `count` words are dropped. 2^32 + 5 in three words becomes {0, 1, 5}.
    for (int i = count - 1; i >= 0; --i) {
        w[size_t(i)] = uint32_t(value);
        value >>= 32;
    }
    return w;
}

u128 from_words(const words& w)
{
    // Holds at most four significant words: with more, the top ones are shifted out of the 128
    // bits. {1, 5} gives 1 << 32 | 5, which is 2^32 + 5, and an empty vector gives 0.
    u128 value = 0;
    for (uint32_t word : w)
        value = value << 32 | word;
    return value;
}

// Number of words left after the leading zero words. A value of zero gives 0, whatever its length.
int32_t significant(const words& w)
{
    return int32_t(w.size()) - big::leading_zero_words(cview(w));
}

// Random words biased toward the values where carries, borrows and quotient estimates go wrong.
class word_source
{
public:
    uint32_t next()
    {
        static const uint32_t edges[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF};
        // Picks 0 to 7 select an edge value and 8 to 11 draw a fresh word, so about two words in
        // three are edges. The second draw happens only for the latter, so the engine advances by
        // one or two steps per call.
        const uint32_t pick = uint32_t(m_engine() % 12);
        return pick < 8 ? edges[pick] : uint32_t(m_engine());
    }
    // Returns `count` words of which exactly the lowest `significant_words` are significant. Needs
    // 0 <= significant_words <= count; with 0 the value is zero.
    words make(int count, int significant_words)
    {
        words w(size_t(count), 0);
        for (int i = count - significant_words; i < count; ++i)
            w[size_t(i)] = next();
        // The top significant word must not be zero, or the value would be shorter than asked for.
        // The replacement lies in 1 to 0xFFFFFFFE. The test for a positive count comes first
        // because with 0 the index would be one past the end.
        if (significant_words > 0 && w[size_t(count - significant_words)] == 0)
            w[size_t(count - significant_words)] = 1 + uint32_t(m_engine() % 0xFFFFFFFE);
        return w;
    }
    // Result is in 0 to n - 1, so n must not be 0.
    uint32_t below(uint32_t n) { return uint32_t(m_engine() % n); }

private:
    // The fixed seed makes each new source replay the same sequence, so a failing round number can
    // be reproduced.
    std::mt19937 m_engine{20240613};
};

// a × b + c over word vectors, most significant first; the test's own reference arithmetic.
words multiply_add(const words& a, const words& b, const words& c)
{
    // Little-endian while computing.
    std::vector<uint64_t> sum(a.size() + b.size() + c.size() + 1, 0);
    // Index 0 of `sum` is the lowest word, so the operands are read from their ends. Each 64-bit
    // product is split into 32-bit halves added to neighbouring columns. Carries are left to pile
    // up there, since a column receives far too few halves to overflow 64 bits at these sizes.
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j) {
            const uint64_t product = uint64_t(a[a.size() - 1 - i]) * b[b.size() - 1 - j];
            sum[i + j] += uint32_t(product);
            sum[i + j + 1] += product >> 32;
        }
    // c lines up with the lowest columns, as an addend of weight 1.
    for (size_t i = 0; i < c.size(); ++i)
        sum[i] += c[c.size() - 1 - i];
    words result(sum.size(), 0);
    uint64_t carry = 0;
    // Resolves the piled-up carries from the lowest column upwards and turns the order back to
    // most significant first. A column of 0x100000003 leaves 3 and passes 1 on. The result usually
    // has leading zero words, so it has to be compared by value and not by vector equality.
    for (size_t i = 0; i < sum.size(); ++i) {
        const uint64_t t = sum[i] + carry;
        result[result.size() - 1 - i] = uint32_t(t);
        carry = t >> 32;
    }
    return result;
}

TEST(UnboundedUnsignedInteger, CompareIgnoresLeadingZeroWords)
{
    // Length must not decide the order: {0, 0, 1, 0} is 2^32 and lies below the two-word
    // {0xFFFFFFFF, 0xFFFFFFFF}, although it has more words.
    struct
    {
        words a;
        words b;
        int32_t expected;
    } const cases[] = {
        {{0, 5}, {5}, 0},
        {{}, {}, 0},
        {{}, {0, 0, 0}, 0},
        {{0}, {1}, -1},
        {{1, 0}, {0xFFFFFFFF}, 1},
        {{0, 0, 1, 0}, {0xFFFFFFFF, 0xFFFFFFFF}, -1},
        {{7, 1}, {7, 2}, -1},
        {{8, 0}, {0, 7, 0xFFFFFFFF}, 1},
        {{0x80000000, 0}, {0, 0x80000000, 0}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(big::compare(cview(c.a), cview(c.b)), c.expected);
        // Swapping the operands must flip the sign, which also checks that the result is exactly
        // -1, 0 or 1.
        EXPECT_EQ(big::compare(cview(c.b), cview(c.a)), -c.expected);
    }

    word_source source;
    for (int round = 0; round < 2000; ++round) {
        const words a = source.make(4, int(source.below(5)));
        const words b = source.make(4, int(source.below(5)));
        const u128 x = from_words(a);
        const u128 y = from_words(b);
        // Padding one side with zero words changes nothing.
        words padded(source.below(4), 0);
        // Puts zero to three zero words in front of b, so the two lengths differ by up to three
        // while y still describes the value.
        padded.insert(padded.end(), b.begin(), b.end());
        EXPECT_EQ(big::compare(cview(a), cview(padded)), x < y ? -1 : (x > y ? 1 : 0));
    }
}

TEST(UnboundedUnsignedInteger, LeadingZeroWords)
{
    // Counting stops at the first non-zero word: {0, 0, 1, 0} gives 2, not 3. An all-zero value
    // gives its full length and an empty one gives 0.
    struct
    {
        words w;
        int32_t expected;
    } const cases[] = {
        {{}, 0}, {{0}, 1}, {{0, 0, 0}, 3}, {{1}, 0}, {{0, 0, 1, 0}, 2}, {{0x80000000, 0}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(big::leading_zero_words(cview(c.w)), c.expected);
}

TEST(UnboundedUnsignedInteger, ShiftLeftIsAFixedWidthShift)
{
    word_source source;
    for (int round = 0; round < 3000; ++round) {
        words w = source.make(4, 4);
        const u128 x = from_words(w);
        // Ranges from 0 to 139, so some shifts reach or pass the 128-bit width.
        const int32_t bits = int32_t(source.below(140));
        big::shift_left(view(w), bits);
        // Shifting a 128-bit integer by 128 or more is undefined in C++, so the expected zero is
        // chosen explicitly for those counts.
        EXPECT_TRUE(from_words(w) == (bits >= 128 ? u128(0) : x << bits)) << "bits " << bits;
    }

    words w = {0x12345678, 0x9ABCDEF0};
    big::shift_left(view(w), 0);
    // A zero or negative count leaves the words as they are; it is not a right shift.
    big::shift_left(view(w), -5);
    EXPECT_EQ(w, (words{0x12345678, 0x9ABCDEF0}));
    // A count far beyond the width clears the value, and must not be used as an index or a shift
    // amount directly.
    big::shift_left(view(w), 0x7FFFFFFF);
    EXPECT_EQ(w, (words{0, 0}));

    // 0x80000001 shifted by one is 0x100000002. The top bit leaves the single word and 2 remains,
    // since the storage does not grow.
    words one = {0x80000001};
    big::shift_left(view(one), 1);
    EXPECT_EQ(one, (words{2}));
    words none;
    big::shift_left(view(none), 3);
    EXPECT_TRUE(none.empty());
}

TEST(UnboundedUnsignedInteger, DivideByWordReturnsTheRemainder)
{
    word_source source;
    for (int round = 0; round < 3000; ++round) {
        words w = source.make(4, int(source.below(5)));
        const u128 x = from_words(w);
        uint32_t d = source.next();
        // Zero is replaced because x % 0 is undefined for the native reference; division by zero
        // is checked after the loop.
        if (d == 0)
            d = 3;
        // Must come before divide_by_word, which overwrites w with the quotient.
        EXPECT_EQ(big::remainder_by_word(cview(w), d), uint32_t(x % d));
        EXPECT_EQ(big::divide_by_word(view(w), d), uint32_t(x % d));
        EXPECT_TRUE(from_words(w) == x / d);
    }

    words w = {5, 6};
    // A zero divisor is a defined case: the remainder is 0 and the value itself is cleared, where
    // {5, 6} might be expected to stay.
    EXPECT_EQ(big::divide_by_word(view(w), 0), 0u);
    EXPECT_EQ(w, (words{0, 0}));
}

TEST(UnboundedUnsignedInteger, AssignRightAligns)
{
    // What counts is the number of significant words, not the source length. {0, 0, 1, 2} fits two
    // words, while {0, 3, 1, 2} needs three, so the call returns false and the destination keeps
    // {9, 9}. An empty destination can take nothing but zero.
    struct
    {
        words destination;
        words source;
        bool fits;
        words expected;
    } const cases[] = {
        {{9, 9, 9, 9}, {1, 2}, true, {0, 0, 1, 2}},
        {{9, 9}, {1, 2}, true, {1, 2}},
        {{9, 9}, {0, 0, 1, 2}, true, {1, 2}},
        {{9, 9}, {}, true, {0, 0}},
        {{9, 9}, {0, 3, 1, 2}, false, {9, 9}},
        {{}, {0}, true, {}},
        {{}, {4}, false, {}},
    };
    for (const auto& c : cases) {
        words destination = c.destination;
        EXPECT_EQ(big::assign(view(destination), cview(c.source)), c.fits);
        EXPECT_EQ(destination, c.expected);
    }

    // A value moved within its own storage.
    words shared = {0, 0, 7, 8, 9};
    // The source already sits where right alignment puts it, so the copy maps the words onto
    // themselves and clearing the upper words must not touch them.
    EXPECT_TRUE(big::assign(array_ref<uint32_t>(shared.data(), 5), array_const_ref<uint32_t>(shared.data() + 2, 3)));
    EXPECT_EQ(shared, (words{0, 0, 7, 8, 9}));
    shared = {7, 8, 9, 0, 0};
    // Source words 0 to 2 move to places 2 to 4. Copying from the front would write 7 over the 9
    // before it is read, so the order of the copy matters. Word 0 lies outside the destination and
    // keeps its 7.
    EXPECT_TRUE(big::assign(array_ref<uint32_t>(shared.data() + 1, 4), array_const_ref<uint32_t>(shared.data(), 3)));
    EXPECT_EQ(shared, (words{7, 0, 7, 8, 9}));
}

// divide_quick returns true when it has settled the division, with the quotient in the dividend's
// storage and the remainder in the divisor's. When it returns false both operands must be
// unchanged, so that a long division can still use them.
TEST(UnboundedUnsignedInteger, DivideInPlaceSettlesTheQuickCases)
{
    struct
    {
        const char* name;
        words dividend;
        words divisor;
        // Passed to the call as stated. It may exceed the real number of significant words, as in
        // the second case, where 2 is stated for a divisor of zero.
        int32_t divisor_significant;
        bool settled;
        words quotient;
        words remainder;
    } const cases[] = {
        {"zero divisor", {1, 2, 3}, {0, 0}, 0, true, {0, 0, 0}, {0, 0}},
        {"stated count above a zero divisor", {1, 2, 3}, {0, 0}, 2, true, {0, 0, 0}, {0, 0}},
        {"one word", {1, 0, 5}, {0, 0, 0x10}, 1, true, {0, 0x10000000, 0}, {0, 0, 5}},
        {"one word, the dividend smaller", {0, 3}, {0, 7}, 1, true, {0, 0}, {0, 3}},
        {"smaller dividend", {0, 0, 1, 2}, {1, 0, 0}, 3, true, {0, 0, 0, 0}, {0, 1, 2}},
        {"smaller by the low word", {0, 5, 6}, {5, 7}, 2, true, {0, 0, 0}, {5, 6}},
        {"equal values", {0, 0, 4, 9}, {4, 9}, 2, true, {0, 0, 0, 1}, {0, 0}},
        {"equal, divisor padded", {4, 9}, {0, 4, 9}, 2, true, {0, 1}, {0, 0, 0}},
        {"long division needed", {1, 0, 0}, {1, 1}, 2, false, {1, 0, 0}, {1, 1}},
        {"greater by the low word", {5, 8}, {5, 7}, 2, false, {5, 8}, {5, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        words dividend = c.dividend;
        words divisor = c.divisor;
        EXPECT_EQ(big::divide_quick(view(dividend), view(divisor), c.divisor_significant), c.settled);
        EXPECT_EQ(dividend, c.quotient);
        EXPECT_EQ(divisor, c.remainder);
    }

    word_source source;
    for (int round = 0; round < 3000; ++round) {
        words dividend = source.make(4, int(source.below(5)));
        words divisor = source.make(4, int(source.below(5)));
        const u128 x = from_words(dividend);
        const u128 y = from_words(divisor);
        // The operands are overwritten on success, so the expected results come from x and y,
        // saved beforehand.
        if (big::divide_quick(view(dividend), view(divisor), significant(divisor))) {
            EXPECT_TRUE(from_words(dividend) == (y == 0 ? 0 : x / y));
            EXPECT_TRUE(from_words(divisor) == (y == 0 ? 0 : x % y));
        } else {
            // Division is left unsettled just when the divisor needs more than one word and the
            // dividend is strictly greater.
            EXPECT_TRUE(y > 0xFFFFFFFF && x > y);
            EXPECT_TRUE(from_words(dividend) == x && from_words(divisor) == y);
        }
    }
}

// Results of long_divide. The remainder keeps the word count of the divisor passed in, with
// leading zeros.
struct division
{
    words quotient;
    words remainder;
};

// Runs the long division on copies, with a quotient of exactly the needed size.
division long_divide(words dividend, words divisor)
{
    // Quotient of an m-word by an n-word value needs at most m - n + 1 words; a shorter dividend
    // still gets one word to hold the 0. For m = 3 and n = 2 that is two words.
    const int32_t m = significant(dividend);
    const int32_t n = significant(divisor);
    // The non-zero fill exposes a quotient word that the division fails to write, including a
    // leading zero.
    words quotient(size_t(m >= n ? m - n + 1 : 1), 0xDEADBEEF);
    // The remainder is delivered in the divisor's storage, which is why `divisor` is returned as
    // the remainder. Both parameters are taken by value, so the caller's operands survive for
    // later checks.
    big::divide_knuth(view(quotient), view(divisor), view(dividend), m, n);
    return {quotient, divisor};
}

TEST(UnboundedUnsignedInteger, DivideMatchesWideArithmetic)
{
    word_source source;
    for (int round = 0; round < 20000; ++round) {
        const int n = 1 + int(source.below(4));
        // Keeps n <= m <= 4: the draw is from 0 to 4 - n, and its argument is at least 1 because n
        // is at most 4.
        const int m = n + int(source.below(uint32_t(5 - n)));
        const words divisor = source.make(4, n);
        const u128 y = from_words(divisor);
        words dividend = source.make(4, m);
        // Just below a multiple of the divisor the quotient estimate is most often too large.
        if (round % 2 == 1 && n >= 2 && n <= 3) {
            // With at most three divisor words, y is below 2^96, so its product with one word fits
            // 128 bits without wrapping.
            const u128 multiple = y * source.next();
            // One to four is subtracted below, so the guard prevents wrapping under zero. When the
            // random factor is 0 the ordinary random dividend is kept.
            if (multiple > 4)
                dividend = to_words(multiple - source.below(4) - 1, 4);
        }
        const u128 x = from_words(dividend);
        const division result = long_divide(dividend, divisor);
        ASSERT_TRUE(from_words(result.quotient) == x / y) << "round " << round;
        ASSERT_TRUE(from_words(result.remainder) == x % y) << "round " << round;
        ASSERT_EQ(result.remainder.size(), 4u);
    }
}

TEST(UnboundedUnsignedInteger, DivideEdgeCases)
{
    // In the case where the subtraction goes negative, the leading words suggest a quotient of 4,
    // but 4 times the divisor is {0x80000000, 0, 4}, one more than the dividend. The digit must
    // drop to 3, which leaves {0x20000000, 0, 0}. Such corrections are rare with random operands,
    // hence the fixed cases.
    struct
    {
        const char* name;
        words dividend;
        words divisor;
        words quotient;
        words remainder;
    } const cases[] = {
        {"2^64 + 5 by 2^32", {1, 0, 5}, {1, 0}, {1, 0}, {0, 5}},
        {"a value by itself", {0x12345678, 0x9ABCDEF0}, {0x12345678, 0x9ABCDEF0}, {1}, {0, 0}},
        {"a normalised divisor",
         {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
         {0x80000000, 0},
         {1, 0xFFFFFFFF},
         {0x7FFFFFFF, 0xFFFFFFFF}},
        {"top dividend bit set, no spare word",
         {0x80000000, 0, 0, 0},
         {0, 3, 1},
         {0x2AAAAAAA, 0x9C71C71C, 0x7684BDA1},
         {0, 0, 0x897B425F}},
        {"the subtraction goes negative", {0x80000000, 0, 3}, {0x20000000, 0, 1}, {3}, {0x20000000, 0, 0}},
        {"negative again, two quotient words",
         {0x638EBFDF, 0xCCDB94FF, 0x34BA06AE, 0xFF8C4F5C},
         {0x6AC1F425, 0xFF4780EB, 0xB8672F8C},
         {0, 0xEEBC1447},
         {0x6AC1F425, 0xFF4780EB, 0xB8672F88}},
        {"the estimate corrected twice",
         {0xFFFFFFFF, 1, 0xFFFFFFFF, 0xA84B54DB},
         {0x5ECF5413, 0x75871E04},
         {2, 0xB33C6A8E, 0xE69135B7},
         {0x3A759A0A, 0x133A0BFF}},
        {"one significant divisor word", {0, 7, 0xFFFFFFFF}, {0, 0, 0x10}, {0, 0x7FFFFFFF}, {0, 0, 0xF}},
        {"dividend below the divisor", {0, 1, 2}, {0, 1, 3}, {0}, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const division result = long_divide(c.dividend, c.divisor);
        EXPECT_EQ(result.quotient, c.quotient);
        EXPECT_EQ(result.remainder, c.remainder);
    }

    // A zero divisor gives quotient 0 and remainder 0.
    words dividend = {3, 4};
    words divisor = {0, 0};
    words quotient = {9, 9};
    big::divide_knuth(view(quotient), view(divisor), view(dividend), 2, 2);
    EXPECT_EQ(divisor, (words{0, 0}));
    EXPECT_EQ(quotient, (words{0, 0}));

    // A stated divisor count that includes a zero word divides by the real significant words.
    dividend = {0, 0, 1, 0, 5};
    divisor = {0, 1, 0};
    quotient = words(4, 9);
    // The stated count of 3 covers the low dividend words {1, 0, 5}, or 2^64 + 5, and a divisor of
    // 2^32 with a zero word on top. The quotient storage is wider than needed and prefilled with
    // 9, so its upper words must be cleared too.
    big::divide_knuth(view(quotient), view(divisor), view(dividend), 3, 3);
    EXPECT_EQ(quotient, (words{0, 0, 1, 0}));
    EXPECT_EQ(divisor, (words{0, 0, 5}));

    // Words above the stated dividend count are not part of the dividend.
    dividend = {5, 0, 1, 7, 9};
    divisor = {1, 0};
    quotient = words(2, 9);
    // Just {1, 7, 9} is divided, by 2^32: the quotient is {1, 7} and the remainder 9. If the
    // leading 5 were read, the quotient would not fit the two words.
    big::divide_knuth(view(quotient), view(divisor), view(dividend), 3, 2);
    EXPECT_EQ(quotient, (words{1, 7}));
    EXPECT_EQ(divisor, (words{0, 9}));
}

TEST(UnboundedUnsignedInteger, DivideLongNumbersSatisfiesTheDivisionIdentity)
{
    word_source source;
    for (int round = 0; round < 400; ++round) {
        // Divisors have 2 to 21 words and dividends up to 19 more, beyond what the 128-bit
        // reference can hold.
        const int n = 2 + int(source.below(20));
        const int m = n + int(source.below(20));
        const int pad = int(source.below(3));
        const words dividend = source.make(m + pad, m);
        const words divisor = source.make(n + pad, n);
        const division result = long_divide(dividend, divisor);
        // Both checks are needed: quotient × divisor + remainder = dividend also holds for a
        // quotient that is too small, unless the remainder is known to be below the divisor.
        ASSERT_EQ(big::compare(cview(result.remainder), cview(divisor)), -1) << "round " << round;
        const words recombined = multiply_add(result.quotient, divisor, result.remainder);
        ASSERT_EQ(big::compare(cview(recombined), cview(dividend)), 0) << "round " << round;
    }
}
} // namespace

namespace
{
using integer = qor::math::unbounded_unsigned_integer;

// "count:hex" of a value in its storage, the form the Python oracle reads.
std::string field(array_const_ref<uint32_t> w)
{
    static const char digits[] = "0123456789abcdef";
    std::string text = std::to_string(w.size()) + ":";
    for (uint32_t word : w)
        for (int shift = 28; shift >= 0; shift -= 4)
            text.push_back(digits[word >> shift & 15]);
    // Without a digit after the colon Python's int(h, 16) would raise an error, so an empty value
    // is written as "0:0".
    if (w.empty())
        text += "0";
    return text;
}

std::string field(const integer& value)
{
    return field(value.words());
}

// Scalars carry the count 0 and a signed hex number, so -1 becomes "0:-1". Small integer arguments
// such as comparison results and bit counts convert to this overload.
std::string field(int64_t value)
{
    return "0:" + (value < 0 ? std::string("-") : std::string()) + [](uint64_t v) {
        char buffer[24];
        std::snprintf(buffer, sizeof buffer, "%llx", (unsigned long long)v);
        return std::string(buffer);
    }(uint64_t(value < 0 ? -value : value));
}

integer make_integer(word_source& source, int count, int significant_words)
{
    const words w = source.make(count, significant_words);
    return integer(cview(w));
}

// Reads one hex-encoded line per case, holding an operation name and its fields, operands before
// results, and prints ok or bad for each. Add and multiply are compared exactly, so the result
// must have grown enough; sub, neg and shl are taken modulo 2^(32 × count) of the first operand,
// since they keep its width. Conventions it fixes: division by zero gives 0 and 0, a missing
// inverse is 0, and trailing zero bits of 0 are -1. An unknown name counts as bad.
const char* const integer_oracle = R"PY(
import sys, math
def num(t):
    c, h = t.split(':')
    return int(c), int(h, 16)
def check(op, v):
    (ca, a) = v[0]
    m = lambda c: 1 << (32 * c)
    if op == 'add': return v[2][1] == a + v[1][1]
    if op == 'mulw': return v[2][1] == a * v[1][1]
    if op == 'mul': return v[2][1] == a * v[1][1]
    if op == 'sqr': return v[1][1] == a * a
    if op == 'div':
        b = v[1][1]
        return (v[2][1], v[3][1]) == ((a // b, a % b) if b else (0, 0))
    if op == 'cmp': return v[2][1] == (a > v[1][1]) - (a < v[1][1])
    if op == 'shl': return v[2][1] == (a << v[1][1]) % m(ca)
    if op == 'shr': return v[2][1] == a >> v[1][1]
    if op == 'sub': return v[2][1] == (a - v[1][1]) % m(ca)
    if op == 'neg': return v[1][1] == (-a) % m(ca)
    if op == 'divw':
        b = v[1][1]
        return (v[2][1], v[3][1]) == ((a // b, a % b) if b else (0, 0))
    if op == 'remw': return v[2][1] == (a % v[1][1] if v[1][1] else 0)
    if op == 'bits': return v[1][1] == a.bit_length()
    if op == 'tz': return v[1][1] == ((a & -a).bit_length() - 1 if a else -1)
    if op == 'lzw': return v[1][1] == ca - (a.bit_length() + 31) // 32
    if op == 'gcd': return v[2][1] == math.gcd(a, v[1][1])
    if op == 'reduce': return v[2][1] == a % v[1][1]
    if op == 'mulmod': return v[3][1] == a * v[1][1] % v[2][1]
    if op == 'powmod': return v[3][1] == pow(a, v[1][1], v[2][1])
    if op == 'inv':
        mod = v[1][1]
        return v[2][1] == (pow(a, -1, mod) if math.gcd(a, mod) == 1 else 0)
    if op == 'tobytes':
        fits = a.bit_length() <= 8 * v[1][1]
        return v[2][1] == fits and (not fits or v[3][1] == a)
    if op == 'frombytes':
        fits = a.bit_length() <= 32 * v[1][1]
        return v[2][1] == fits and (not fits or v[3][1] == a)
    if op == 'assign':
        fits = a.bit_length() <= 32 * v[1][1]
        return v[2][1] == fits and v[3][1] == (a if fits else v[4][1])
    if op == 'bytebits': return v[1][1] == a.bit_length() and v[2][1] == ca - (a.bit_length() + 7) // 8
    if op == 'quick':
        b = v[1][1]
        settled = v[2][1]
        if not settled: return b > 0xFFFFFFFF and a > b and v[3][1] == a and v[4][1] == b
        return (v[3][1], v[4][1]) == ((a // b, a % b) if b else (0, 0))
    return False
def signed(t):
    c, h = t.split(':')
    return int(c), int(h, 16)
for line in open(sys.argv[1]):
    f = bytes.fromhex(line.strip()).decode().split()
    print('ok' if check(f[0], [signed(x) for x in f[1:]]) else 'bad')
)PY";
} // namespace

TEST(UnboundedUnsignedInteger, EveryOperationAgreesWithPythonIntegers)
{
    word_source source;
    std::vector<std::string> cases;
    // The fields are already text when they are stored, so the test can go on reusing and changing
    // the same objects. A name passed here must match one in the Python script.
    auto record = [&](std::initializer_list<std::string> fields) {
        std::string line;
        for (const std::string& f : fields)
            line += (line.empty() ? "" : " ") + f;
        cases.push_back(line);
    };
    for (int round = 0; round < 300; ++round) {
        // Sizes of 1 to 20 words with zero and short values among them.
        const int ca = 1 + int(source.below(20));
        const int cb = 1 + int(source.below(20));
        // Every tenth round makes a zero, and every thirteenth makes b zero unless b is copied
        // from a.
        const int sa = round % 10 == 0 ? 0 : 1 + int(source.below(uint32_t(ca)));
        const int sb = round % 13 == 0 ? 0 : 1 + int(source.below(uint32_t(cb)));
        const integer a = make_integer(source, ca, sa);
        // Equal operands are very unlikely by chance, so every seventh round forces them to reach
        // the paths for equal comparison and quotient 1.
        const integer b = round % 7 == 0 ? a : make_integer(source, cb, sb);
        const uint32_t w = source.next();

        integer x(a);
        x.add(b.words());
        record({"add", field(a), field(b), field(x)});
        x = a;
        // The operand is a view of x's own words, so the call must give a + a even though it
        // changes, and may have to enlarge, the storage it is reading.
        x.add(x.words());
        record({"add", field(a), field(a), field(x)});
        x = a;
        x.add_word(w);
        record({"add", field(a), field(w), field(x)});
        x = a;
        x.multiply_by_word(w);
        record({"mulw", field(a), field(w), field(x)});
        x = a;
        x.multiply(b.words());
        record({"mul", field(a), field(b), field(x)});
        x = a;
        x.multiply(x.words());
        record({"mul", field(a), field(a), field(x)});
        x = a;
        x.square();
        record({"sqr", field(a), field(x)});
        x = a;
        integer remainder(b);
        // divide leaves the quotient in x and writes the remainder over the operand's words, so it
        // is given a copy and b stays intact for later cases.
        x.divide(remainder.words());
        record({"div", field(a), field(b), field(x), field(remainder)});
        record({"cmp", field(a), field(b), field(big::compare(a.words(), b.words()))});

        // Goes up to 39 bits past the width of a, so shifts that clear the whole value are
        // included.
        const int32_t bits = int32_t(source.below(uint32_t(32 * ca + 40)));
        x = a;
        big::shift_left(x.words(), bits);
        record({"shl", field(a), field(bits), field(x)});
        x = a;
        big::shift_right(x.words(), bits);
        record({"shr", field(a), field(bits), field(x)});
        // The subtrahend may be larger in value but not longer in words. When it is larger the
        // result wraps: in one word, 3 - 5 gives 0xFFFFFFFE, which the script gets from its
        // modulo.
        if (b.word_count() <= a.word_count()) {
            x = a;
            big::subtract(x.words(), b.words());
            record({"sub", field(a), field(b), field(x)});
        }
        x = a;
        big::subtract(x.words(), x.words());
        record({"sub", field(a), field(a), field(x)});
        x = a;
        big::subtract_word(x.words(), w);
        record({"sub", field(a), field(w), field(x)});
        x = a;
        big::negate(x.words());
        record({"neg", field(a), field(x)});
        x = a;
        const uint32_t rw = big::divide_by_word(x.words(), w);
        record({"divw", field(a), field(w), field(x), field(rw)});
        record({"remw", field(a), field(w), field(big::remainder_by_word(a.words(), w))});
        record({"bits", field(a), field(big::bit_length(a.words()))});
        record({"tz", field(a), field(big::trailing_zero_bits(a.words()))});
        record({"lzw", field(a), field(big::leading_zero_words(a.words()))});

        x = a;
        integer y(b);
        // Both arguments are working storage, and the result is read from the second, so copies
        // are passed.
        big::gcd(x, y);
        record({"gcd", field(a), field(b), field(y)});

        x = a;
        integer q(b);
        // Passes the full word count of b, leading zero words included, in place of its
        // significant count.
        const bool settled = big::divide_quick(x.words(), q.words(), b.word_count());
        record({"quick", field(a), field(b), field(int64_t(settled)), field(x), field(q)});

        // Bytes both ways, with destinations that are sometimes too short.
        std::vector<unsigned char> bytes(size_t(source.below(uint32_t(4 * ca + 6))));
        const bool fits =
            big::to_big_endian_bytes(qor::array_ref<unsigned char>(bytes.data(), int32_t(bytes.size())), a.words());
        words back(size_t(ca), 0);
        big::from_big_endian_bytes(view(back), array_const_ref<unsigned char>(bytes.data(), int32_t(bytes.size())));
        // When the value did not fit, a's own words fill the last field; the script does not look
        // at it in that case and checks just the returned flag.
        record({"tobytes", field(a), field(int64_t(bytes.size())), field(int64_t(fits)),
                field(fits ? cview(back) : a.words())});
        words narrow(size_t(1 + source.below(uint32_t(ca))), 0);
        std::vector<unsigned char> full(size_t(4 * ca));
        // Four bytes per word always suffice, so `full` holds the complete value and a failure to
        // fit can come only from `narrow`.
        big::to_big_endian_bytes(qor::array_ref<unsigned char>(full.data(), int32_t(full.size())), a.words());
        const bool read = big::from_big_endian_bytes(view(narrow), array_const_ref<unsigned char>(full.data(), 4 * ca));
        record({"frombytes", field(a), field(int64_t(narrow.size())), field(int64_t(read)), field(cview(narrow))});

        // Into a destination of another size, which keeps its value when the source does not fit.
        words destination = source.make(1 + int(source.below(uint32_t(ca + 2))), 1);
        // Saved so that the script can check that a refused assignment left the old value in
        // place.
        const words before = destination;
        const bool assigned = big::assign(view(destination), a.words());
        record({"assign", field(a), field(int64_t(destination.size())), field(int64_t(assigned)),
                field(cview(destination)), field(cview(before))});
        std::vector<unsigned char> as_bytes(size_t(4 * ca));
        big::to_big_endian_bytes(qor::array_ref<unsigned char>(as_bytes.data(), 4 * ca), a.words());
        const qor::array_const_ref<unsigned char> byte_view(as_bytes.data(), 4 * ca);
        // The count in front is replaced by the number of bytes, because the script subtracts the
        // value's byte length from it to get the leading zero bytes. The hex digits stay the same.
        record({"bytebits", std::to_string(4 * ca) + ":" + field(a).substr(field(a).find(':') + 1),
                field(big::bit_length_of_bytes(byte_view)), field(big::leading_zero_bytes(byte_view))});

        // A modulus must not be zero, so these operations are skipped for such rounds.
        if (!b.is_zero()) {
            x = a;
            x.reduce(b);
            record({"reduce", field(a), field(b), field(x)});
            integer m(b);
            // Adds 1 in odd rounds and another 1 when b is 1, which keeps the modulus at 2 or
            // more. For b = 1 an even round gives 2 and an odd round 3. The bit length is
            // evaluated before add_word changes m.
            m.add_word(uint32_t(round % 2 + (big::bit_length(m.words()) <= 1 ? 1 : 0)));
            integer base(a);
            // The products, powers and inverses below are tested with operands already reduced
            // below m.
            base.reduce(m);
            integer product(base);
            // `product` is both factors and the result, so this squares base modulo m while
            // writing over its own input.
            big::multiply_mod(m, product, product.words());
            record({"mulmod", field(base), field(base), field(m), field(product)});
            if (round % 3 == 0) {
                const int count = 1 + int(source.below(4));
                // Zero to `count` significant words, so exponent 0 and exponents with leading zero
                // words occur.
                const integer exponent = make_integer(source, count, int(source.below(uint32_t(count + 1))));
                integer power(base);
                big::power_mod(m, power, exponent.words());
                record({"powmod", field(base), field(exponent), field(m), field(power)});
            }
            integer inverse(base);
            inverse.inverse_mod(m.words());
            record({"inv", field(base), field(m), field(inverse)});
        }
    }
    const auto results = qor::test::run_python_over(integer_oracle, cases);
    // Has to stop the test on a mismatch, since the loop below indexes `results` by case number.
    // An empty result row is turned into an empty string there, so it counts as a failure and is
    // not read out of range.
    ASSERT_EQ(results.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(results[i].empty() ? std::string() : results[i][0], "ok") << cases[i];
}

TEST(UnboundedUnsignedInteger, ObjectEdgeCases)
{
    integer x;
    EXPECT_EQ(x.word_count(), 1);
    x.set(7);
    EXPECT_EQ(x.low_word(), 7u);
    // The second argument is a bit count: 65 bits need three 32-bit words, though the value 5
    // would fit in one.
    x.set(5, 65);
    EXPECT_EQ(x.word_count(), 3);
    EXPECT_EQ(field(x), "3:000000000000000000000005");
    integer y;
    y.set(9);
    // The word counts travel with the values, so x drops to one word and y takes over the three.
    x.swap(y);
    EXPECT_EQ(field(x), "1:00000009");
    EXPECT_EQ(field(y), "3:000000000000000000000005");
    y.swap(x);
    EXPECT_EQ(field(y), "1:00000009");
    const uint32_t wide[] = {1, 0, 5};
    x.assign_view(wide);
    // The source is the last two words, {0, 5}, of x itself, so the old contents must be read
    // before they are overwritten. The leading 1 must not remain.
    x.assign_view(array_const_ref<uint32_t>(x.words().data() + 1, 2), 32);
    EXPECT_EQ(field(x), "3:000000000000000000000005");
    // 2^64 + 5 divided by 2^32.
    x.assign_view(wide);
    words divisor = {1, 0};
    // The quotient 2^32 stays in three words, {0, 1, 0}, and the caller's divisor vector receives
    // the remainder 5.
    x.divide(view(divisor));
    EXPECT_EQ(field(x), "3:000000000000000100000000");
    EXPECT_EQ(divisor, (words{0, 5}));
    integer a;
    a.set(12);
    integer b;
    b.set(18);
    big::gcd(a, b);
    EXPECT_EQ(b.low_word(), 6u);

    const unsigned char padded[] = {0, 0, 0, 0, 1};
    const unsigned char wide_bytes[] = {1, 0, 0, 0, 0};
    uint32_t one_word = 9;
    // Five bytes fit one word here because the leading ones are zero; the starting value 9 shows
    // that the word really is written.
    EXPECT_TRUE(big::from_big_endian_bytes(array_ref<uint32_t>(&one_word, 1), padded));
    EXPECT_EQ(one_word, 1u);
    // These bytes are 2^32, which needs 33 bits, so the call fails and the word keeps the 1 from
    // the previous call.
    EXPECT_FALSE(big::from_big_endian_bytes(array_ref<uint32_t>(&one_word, 1), wide_bytes));
    EXPECT_EQ(one_word, 1u);
    const uint32_t value = 0x0102;
    unsigned char four[4];
    // The value needs two bytes and is right-aligned in four, so the two in front must be set to
    // zero; `four` starts uninitialised.
    EXPECT_TRUE(big::to_big_endian_bytes(four, array_const_ref<uint32_t>(&value, 1)));
    EXPECT_EQ(std::vector<unsigned char>(four, four + 4), (std::vector<unsigned char>{0, 0, 1, 2}));
    unsigned char one_byte[1] = {7};
    // 0x0102 does not fit one byte. The call must refuse without storing a truncated 2, leaving
    // the 7.
    EXPECT_FALSE(big::to_big_endian_bytes(one_byte, array_const_ref<uint32_t>(&value, 1)));
    EXPECT_EQ(one_byte[0], 7);
    const unsigned char zeros[] = {0, 0, 0};
    EXPECT_EQ(big::leading_zero_bytes(zeros), 3);
    EXPECT_EQ(big::bit_length_of_bytes(padded), 1);
    EXPECT_EQ(big::bit_length_of_bytes(zeros), 0);
}
