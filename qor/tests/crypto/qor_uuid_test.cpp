/*
 * Checks UUID formatting, ordering and random generation. The fixed cases go through text_of,
 * which turns a value into a std::string for comparison; the generated values go to Python's uuid
 * module in a file, so an independent parser judges their format, version and variant.
 */
#include "crypto/qor_uuid.h"

#include "qor_test_child.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using qor::uuid;

std::string text_of(const uuid& value)
{
    qor::string out;
    // append_text hands back the string it appended to, so the call can be wrapped directly.
    return qor_test::std_text(uuid::append_text(value, out));
}

TEST(Uuid, TextIsCanonicalLowerCase)
{
    const uuid value{0x0000000A, 0xB, 0xC, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(text_of(value), "0000000a-000b-000c-0102-030405060708");
    const uuid high{0xDEADBEEF, 0xABCD, 0xEF01, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
    // The string already holds a prefix, which shows that the text is appended and does not
    // replace what is there.
    qor::string out("ID=");
    uuid::append_text(high, out);
    EXPECT_EQ(qor_test::std_text(out), "ID=deadbeef-abcd-ef01-fedc-ba9876543210");

    // The upper-case form prints the first field as one number, most significant byte first.
    qor::string upper("id=");
    uuid::append_text_upper(high, upper);
    EXPECT_EQ(qor_test::std_text(upper), "id=DEADBEEF-ABCD-EF01-FEDC-BA9876543210");
    upper.clear();
    EXPECT_EQ(qor_test::std_text(uuid::append_text_upper(value, upper)), "0000000A-000B-000C-0102-030405060708");
}

TEST(Uuid, OrdersFieldsAsUnsignedNumbers)
{
    struct row
    {
        uuid a, b;
        int sign;
    };
    // The pairs differ in a top bit where signed arithmetic would turn the result round:
    // 0x80000000 against 0x7FFFFFFF, or a last byte of 1 against 0xFF, which is -1 as a signed
    // char. The second row shows that an earlier field outweighs a later one.
    const row rows[] = {
        {{0x80000000, 0, 0, {}}, {0x7FFFFFFF, 0, 0, {}}, 1},
        {{1, 0xFFFF, 0, {}}, {2, 0, 0, {}}, -1},
        {{1, 2, 0x8000, {}}, {1, 2, 0x7FFF, {}}, 1},
        {{1, 2, 3, {0, 0, 0, 0, 0, 0, 0, 1}}, {1, 2, 3, {0, 0, 0, 0, 0, 0, 0, 0xFF}}, -1},
        {{1, 2, 3, {9}}, {1, 2, 3, {9}}, 0},
    };
    for (const row& r : rows) {
        const int c = uuid::compare(r.a, r.b);
        // Reduced to -1, 0 or 1, because just the sign of compare is relied on here.
        EXPECT_EQ((c > 0) - (c < 0), r.sign) << text_of(r.a) << " vs " << text_of(r.b);
        const int back = uuid::compare(r.b, r.a);
        EXPECT_EQ((back > 0) - (back < 0), -r.sign);
    }
}

TEST(Uuid, GeneratedValuesAreVersionFourPerPython)
{
    qor::test::temp_folder folder;
    ASSERT_TRUE(folder.valid());
    std::string lines;
    for (int i = 0; i < 10000; ++i)
        lines += text_of(uuid::generate()) + "\n";
    folder.write("uuids.txt", lines);
    // Comparing str(u) with the line rejects spellings that Python would parse but not print, such
    // as upper case. The set drops duplicates, so a count of 10000 also proves the values
    // distinct.
    const std::string script = "import sys, uuid\n"
                               "seen = set()\n"
                               "for line in open(sys.argv[1]):\n"
                               "    u = uuid.UUID(line.strip())\n"
                               "    assert str(u) == line.strip(), line\n"
                               "    assert u.version == 4 and u.variant == uuid.RFC_4122, line\n"
                               "    seen.add(u)\n"
                               "print(len(seen))\n";
    std::string output;
    ASSERT_TRUE(qor::test::run_python(output, script, {folder.path("uuids.txt")}, folder));
    EXPECT_EQ(output, "10000\n");
}
} // namespace
