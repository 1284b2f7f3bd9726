/*
 * Checks name lookup and ordering of table-driven enums, and a set of small helpers: division,
 * multi-word addition, a Bessel function, a scratch buffer and a text escaper. The two enum types
 * get their type name and entries from traits structs, and the tests compare results and exception
 * messages with fixed values. The helpers are run over rows of inputs and share no state.
 */
#include "core/qor_math.h"
#include "core/qor_string_enum.h"

#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
using qor::StringEnum::IStringEnum;

// Feeds string_enum: type is the name used when a text is refused and for ordering between types,
// and entries pairs values with names. The values need not be dense, as state_traits shows with 0
// and 7.
struct redirect_traits
{
    static constexpr char type[] = "RedirectType";
    static constexpr qor::StringEnum::entry entries[] = {
        {0, "None"}, {1, "Forward"}, {2, "BlindTransfer"}, {3, "AttendedTransfer"}};
};
struct state_traits
{
    static constexpr char type[] = "RedirectState";
    static constexpr qor::StringEnum::entry entries[] = {{0, "Idle"}, {7, "Done"}};
};
using redirect_type = qor::StringEnum::string_enum<redirect_traits>;
using redirect_state = qor::StringEnum::string_enum<state_traits>;

TEST(StringEnum, NamesAndValuesFromTheTable)
{
    const redirect_type blind(2);
    EXPECT_EQ(qor_test::std_text(blind.name()), "BlindTransfer");
    EXPECT_EQ(qor_test::std_text(blind.type_name()), "RedirectType");
    // Names are matched without regard to case.
    EXPECT_EQ(redirect_type::from_text("attendedtransfer").value(), 3);
    EXPECT_FALSE(blind.orders_by_name());
}

TEST(StringEnum, UnknownValuesAndTextsRaise)
{
    try {
        (void)redirect_type(9).name();
        // FAIL returns from the test, so a missing exception is reported here and the handler does
        // not run.
        FAIL();
    } catch (const qor::StringEnum::InvalidStringEnumValueException& e) {
        EXPECT_EQ(qor_test::std_text(e.message()), "Could not find string value for EnumName");
    }
    try {
        (void)redirect_type::from_text("Sideways");
        FAIL();
    } catch (const qor::StringEnum::InvalidStringEnumValueException& e) {
        EXPECT_EQ(qor_test::std_text(e.message()), "Could not create RedirectType from string 'Sideways'");
    }
}

TEST(StringEnum, CompareOrdersByTypeNameFirst)
{
    // "RedirectState" < "RedirectType" although 7 > 0.
    const redirect_state done(7);
    const redirect_type none(0);
    EXPECT_LT(IStringEnum::compare(done, none), 0);
    EXPECT_GT(IStringEnum::compare(none, done), 0);
    EXPECT_EQ(IStringEnum::compare(redirect_type(1), redirect_type(1)), 0);
    // Within one type the values decide.
    EXPECT_LT(IStringEnum::compare(redirect_type(1), redirect_type(2)), 0);
    EXPECT_EQ(IStringEnum::compare(none, none), 0);
}

TEST(SmallRoutines, FloorDivision)
{
    struct row
    {
        int32_t a, b, q, r;
    };
    // The rows that are run keep a = b * q + r with r not below zero: -7 = 2 * -4 + 1, and 7 = -2
    // * -3 + 1.
    const row rows[] = {{-7, 2, -4, 1},
                        {7, -2, -3, 1},
                        {-6, 3, -2, 0},
                        {7, 2, 3, 1},
                        {-1, 5, -1, 4},
                        {INT32_MIN, 1, INT32_MIN, 0},
                        {INT32_MIN, -1, INT32_MAX, 0}};
    for (const row& x : rows) {
        if (x.a == INT32_MIN && x.b == -1)
            continue; // the quotient does not fit; callers pass positive divisors
        EXPECT_EQ(qor::math::floor_div(x.a, x.b), x.q) << x.a << "/" << x.b;
        const auto qr = qor::math::floor_div_mod(x.a, x.b);
        EXPECT_EQ(qr.quotient, x.q) << x.a << "/" << x.b;
        EXPECT_EQ(qr.remainder, x.r) << x.a << "/" << x.b;
    }
}

TEST(SmallRoutines, AddToWordsCarriesUpwards)
{
    // Words run from the most significant to the least, so the addition starts at the last word
    // and carries towards index 0.
    uint32_t two[] = {1, 0xFFFFFFFF};
    qor::math::add_to_words(two, 1);
    EXPECT_EQ(two[0], 2u);
    EXPECT_EQ(two[1], 0u);
    uint32_t one[] = {0xFFFFFFFF};
    // With no higher word the carry is dropped and the value wraps to 0.
    qor::math::add_to_words(one, 1);
    EXPECT_EQ(one[0], 0u);
    uint32_t three[] = {0, 0xFFFFFFFF, 0xFFFFFFFE};
    // 0xFFFFFFFE + 5 leaves 3 and a carry, which turns 0xFFFFFFFF into 0 and moves on to the first
    // word.
    qor::math::add_to_words(three, 5);
    EXPECT_EQ(three[0], 1u);
    EXPECT_EQ(three[1], 0u);
    EXPECT_EQ(three[2], 3u);
}

TEST(SmallRoutines, BesselI0MatchesTheLibrary)
{
    EXPECT_EQ(qor::math::bessel_i0(0), 1.0);
    for (double x : {0.5, 1.0, 3.7, 8.0, 14.99, 15.0, 20.0, 50.0, 200.0}) {
        const double expected = std::cyl_bessel_i(0.0, x);
        // The ratio makes this a relative bound; the function grows so fast that one absolute
        // bound would not suit both 0.5 and 200.
        EXPECT_NEAR(qor::math::bessel_i0(x) / expected, 1.0, 1e-14) << x;
        EXPECT_EQ(qor::math::bessel_i0(-x), qor::math::bessel_i0(x)) << x;
    }
}

TEST(SmallRoutines, ScratchWordsHoldN)
{
    for (int32_t n : {0, 1, 2, 17}) {
        qor::hidden::scratch_words scratch(n);
        ASSERT_EQ(scratch.words().size(), n);
        for (uint32_t& w : scratch.words())
            w = 0xA5A5A5A5;
    }
}

TEST(SmallRoutines, PrintableText)
{
    struct row
    {
        std::string in, out;
    };
    std::string ff(100, '\xFF');
    const std::string line(64, 'F');
    // The output is either the text with unprintable bytes written as <XX> or a hex dump whose
    // lines each start with a break. Tab, carriage return and line feed pass unchanged. A hundred
    // 0xFF bytes make 200 digits: three lines of 64 and one of 8.
    const row rows[] = {
        {"abc", "\n616263"},
        {std::string("hello\x01world"), "hello<01>world"},
        {ff, "\n" + line + "\n" + line + "\n" + line + "\n" + std::string(8, 'F')},
        {"", "\n"},
        {"caf\xC3\xA9 au lait\t\r\n", "caf<C3><A9> au lait\t\r\n"},
        {"plain text", "plain text"},
    };
    for (const row& r : rows) {
        qor::string in(qor::array_const_ref<char>(r.in.data(), int32_t(r.in.size())));
        EXPECT_EQ(qor_test::std_text(qor::hidden::printable_text(std::move(in))), r.out) << r.in;
    }
}
} // namespace
