/*
 * Runs the same checks over two block types, the portable one and byte_scan::block, so that both
 * must mark the same bytes. A block is loaded from block_size bytes, and an operation on it yields
 * a mask in which bit i stands for byte i. A table of marked and unmarked bytes drives the checks
 * of the operations, first_of_in is tried at every length and position up to a limit, and a seeded
 * random run compares the two forms with each other and with a plain loop.
 */
#include "core/qor_byte_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{
namespace byte_scan = qor::byte_scan;

// Marked by none of the operations below.
constexpr char filler = '#';

// The values count up from 0, so operation_count can bound the loop of the random test. A new
// operation goes before it and needs its own case in bits_of, where the default branch takes
// whatever has no label.
enum operation : int32_t
{
    line_ends,
    colon_or_semicolon_at_run_time,
    above_ascii,
    letter_or_digit,
    line_feed_in_both,
    operation_count
};

// Loads one block from the start of the string and returns the mask of one operation. The string
// must hold at least block_size bytes, since load is given a pointer and no length.
template <typename Block>
uint32_t bits_of(const std::string& bytes, int32_t operation)
{
    const Block block = Block::load(bytes.data());
    // Passed as function arguments, these take the other overload of any_of, not the one with its
    // bytes as template arguments.
    const char first = ':';
    const char second = ';';
    switch (operation) {
    case line_ends:
        return block.template any_of<'\r', '\n'>().bits();
    case colon_or_semicolon_at_run_time:
        return block.any_of(first, second).bits();
    case above_ascii:
        return block.high().bits();
    case letter_or_digit:
        return (block.template within<'a', 'z'>() | block.template within<'0', '9'>()).bits();
    default:
        // The two sets share just the line feed, so '\r' and 'x', each in one set, must drop out
        // of the mask.
        return (block.template any_of<'\r', '\n'>() & block.template any_of<'\n', 'x'>()).bits();
    }
}

struct operation_case
{
    int32_t operation;
    std::string marked;   // each of these bytes alone is marked
    std::string unmarked; // each of these is not, though near a marked one
};

// Unmarked bytes sit where a comparison could slip: '`' and '{' are the neighbours of 'a' and 'z',
// '/' and ':' those of '0' and '9', and 0xE1 is 'a' with the top bit set.
const operation_case operations[] = {
    {line_ends, "\r\n", "\t\v\f:"},
    {colon_or_semicolon_at_run_time, ":;", "9<\r"},
    {above_ascii, "\x80\xC3\xFF", "\x7F\x01"},
    {letter_or_digit, "az09m5", "`{/:A\x80\xE1\xFF"},
    {line_feed_in_both, "\n", "\rx"},
};

template <typename Block>
void expect_operations_table()
{
    for (const operation_case& c : operations) {
        SCOPED_TRACE(c.operation);
        const std::string none(byte_scan::block_size, filler);
        EXPECT_EQ(bits_of<Block>(none, c.operation), 0u);
        for (int32_t at = 0; at < byte_scan::block_size; ++at) {
            SCOPED_TRACE(at);
            for (const char m : c.marked) {
                std::string bytes = none;
                bytes[size_t(at)] = m;
                EXPECT_EQ(bits_of<Block>(bytes, c.operation), 1u << at) << int(static_cast<unsigned char>(m));
            }
            // The longest unmarked list has 8 bytes, so repeating it over the block places each of
            // its bytes at least once.
            std::string unmarked = none;
            for (size_t i = 0; i < unmarked.size(); ++i)
                unmarked[i] = c.unmarked[i % c.unmarked.size()];
            EXPECT_EQ(bits_of<Block>(unmarked, c.operation), 0u);
        }
        // Several at once: every other byte, then all of them.
        std::string alternate = none;
        uint32_t expected = 0;
        // Sets bits 0, 2 and so on up to 14, which makes expected 0x5555, while at / 2 steps
        // through the marked bytes in turn.
        for (int32_t at = 0; at < byte_scan::block_size; at += 2) {
            alternate[size_t(at)] = c.marked[size_t(at / 2) % c.marked.size()];
            expected |= 1u << at;
        }
        EXPECT_EQ(bits_of<Block>(alternate, c.operation), expected);
        const std::string all(byte_scan::block_size, c.marked[0]);
        EXPECT_EQ(bits_of<Block>(all, c.operation), 0xFFFFu);
    }
}

TEST(qor_byte_scan, each_operation_marks_the_bytes_it_names_at_every_position)
{
    expect_operations_table<byte_scan::portable::block>();
    expect_operations_table<byte_scan::block>();
}

// The plain byte loop the scan stands for.
const char* first_by_hand(const char* at, const char* end)
{
    // The end is compared before the byte is read, so an empty range reads nothing and a range
    // without a line end gives back end.
    while (at != end && *at != '\r' && *at != '\n')
        ++at;
    return at;
}

template <typename Block>
void expect_first_of_every_length_and_position()
{
    // Runs shorter than a block, one block, and a block and a tail; a byte past the end is never found.
    for (int32_t length = 0; length <= 3 * byte_scan::block_size + 3; ++length) {
        SCOPED_TRACE(length);
        std::string bytes(size_t(length) + 1, filler);
        bytes[size_t(length)] = '\n';
        const char* const begin = bytes.data();
        const char* const end = begin + length;
        EXPECT_EQ((byte_scan::first_of_in<Block, '\r', '\n'>(begin, end)), end);
        for (int32_t at = 0; at < length; ++at) {
            // Alternating the two wanted bytes tries both in whole blocks and in the tail.
            bytes[size_t(at)] = at % 2 == 0 ? '\r' : '\n';
            EXPECT_EQ((byte_scan::first_of_in<Block, '\r', '\n'>(begin, end)), begin + at) << at;
            // A later one behind it changes nothing.
            if (at + 1 < length) {
                bytes[size_t(length - 1)] = '\r';
                EXPECT_EQ((byte_scan::first_of_in<Block, '\r', '\n'>(begin, end)), begin + at) << at;
                bytes[size_t(length - 1)] = filler;
            }
            // Back to filler, so that the next position again starts with no wanted byte in the
            // range.
            bytes[size_t(at)] = filler;
        }
    }
}

TEST(qor_byte_scan, first_of_finds_the_first_wanted_byte_before_the_end)
{
    expect_first_of_every_length_and_position<byte_scan::portable::block>();
    expect_first_of_every_length_and_position<byte_scan::block>();
    const char bytes[] = "a:b\xC3\xA9\r\n";
    // The colon is at index 1 and '\r' at 5, which wins over '\n' at 6 whatever the order of the
    // template arguments. The last range stops before index 6, so its result is the end.
    EXPECT_EQ((byte_scan::first_of<':'>(bytes, bytes + 7)), bytes + 1);
    EXPECT_EQ((byte_scan::first_of<'\n', '\r'>(bytes, bytes + 7)), bytes + 5);
    EXPECT_EQ((byte_scan::first_of<'\n'>(bytes, bytes + 6)), bytes + 6);
}

// Bytes drawn from all 256 values, and from the few the operations name, give the same marks in both forms.
TEST(qor_byte_scan, portable_and_processor_forms_agree)
{
    // The fixed seed gives the same bytes in each run, so a failing round can be repeated.
    std::mt19937 random(20270102);
    const std::string named = "\r\n:;az09`{/\x7F\x80\xFF\n\n  \t#";
    for (int32_t round = 0; round < 20000; ++round) {
        std::string bytes(byte_scan::block_size + 1, '\0');
        for (char& b : bytes)
            b = round % 2 == 0 ? char(random() & 0xFF) : named[random() % named.size()];
        for (int32_t operation = 0; operation < operation_count; ++operation) {
            ASSERT_EQ(bits_of<byte_scan::portable::block>(bytes, operation),
                      bits_of<byte_scan::block>(bytes, operation))
                << round << ' ' << operation;
        }
        // The string has 17 bytes, so the ranges go from 0 to 16 bytes: from empty to exactly one
        // block.
        const char* const end = bytes.data() + round % int32_t(bytes.size());
        ASSERT_EQ((byte_scan::first_of_in<byte_scan::portable::block, '\r', '\n'>(bytes.data(), end)),
                  first_by_hand(bytes.data(), end));
        ASSERT_EQ((byte_scan::first_of<'\r', '\n'>(bytes.data(), end)), first_by_hand(bytes.data(), end));
    }
}
} // namespace
