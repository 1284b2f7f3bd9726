/*
 * Pins the exact texts of error codes, error stacks and flat error records. An error_code pairs a
 * number with the address of its domain; formatting writes the domain's name, the number in
 * parentheses and the domain's text. A stack entry adds the place and an optional note, and a
 * stack joins its entries with line breaks. Formatting appends to the string it is given, which
 * several tests show by starting from one that already holds text.
 */
#include "core/qor_error.h"

#include "core/qor_posix_error.h"
#include "files/qor_filesystem2_common.h"
#include "net/qor_net_socket_error.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <set>
#include <string>

namespace
{
using qor::error_code;
using qor::error_stack;
using qor::generic_error;
using qor::location;
using qor::string;

// Counts the path's length for the constructor, so the path must end in a null character.
constexpr location here(const char* path, int32_t line)
{
    return location(path, int32_t(std::char_traits<char>::length(path)), line);
}

// A domain of the kind other subsystems define, with its own fallback text.
class test_domain final : public qor::error_domain
{
public:
    // The same name as the library's own domain for file opening, yet a separate object. Codes are
    // told apart by the domain's address, so the shared name does not make them equal.
    qor::array_const_ref<char> name() const noexcept override { return "FILE-OPEN"; }
    void append_message(string& out, int32_t code) const override
    {
        // Gives only the part after the colon; the name and the number come from the base class.
        // Code 2 thus becomes "FILE-OPEN(2): File Not Found".
        out.append(code == 2 ? "File Not Found" : "Unknown");
    }
};

// An error_code keeps a pointer to its domain, so the domain must outlive the codes made from it.
// An object at namespace scope does.
const test_domain file_open;

// An empty note becomes an empty text, for which the entry prints no "Note:" line.
error_stack::entry make_entry(error_code error, location where, const char* note)
{
    return error_stack::entry{error, where, string(note)};
}

TEST(ErrorDomain, GenericCodesAndTheirFallback)
{
    struct
    {
        // Codes 0 to 5 have texts; 6 and -1 are the nearest codes outside them. INT32_MIN has no
        // positive counterpart in 32 bits, so a writer that simply negated the code before
        // printing it would overflow.
        int32_t code;
        const char* text;
    } const cases[] = {
        {0, "GENERIC(0): No Error"},
        {1, "GENERIC(1): Out of Memory"},
        {2, "GENERIC(2): Precondition Violation"},
        {3, "GENERIC(3): Subcomponent Failure"},
        {4, "GENERIC(4): Syntax Error"},
        {5, "GENERIC(5): Protocol Error"},
        {6, "GENERIC(6): !!!"},
        {-1, "GENERIC(-1): !!!"},
        {INT32_MAX, "GENERIC(2147483647): !!!"},
        {INT32_MIN, "GENERIC(-2147483648): !!!"},
    };
    for (const auto& c : cases) {
        string out("> ");
        generic_error::domain().format(out, c.code);
        EXPECT_EQ(out, string("> ").append(c.text)) << c.code;

        string alone;
        generic_error::make(c.code).format(alone);
        EXPECT_EQ(alone, c.text);
    }
    EXPECT_EQ(generic_error::domain().name(), "GENERIC");
    EXPECT_EQ(generic_error::syntax_error, 4);
    EXPECT_EQ(generic_error::protocol_error, 5);
}

string text_of(const error_code& error)
{
    string text;
    error.format(text);
    return text;
}

// The form that every domain takes: a table of texts, or a describer where the system gives the texts.
constexpr const char* sample_texts[] = {"Zero", "One"};
// A describer receives the code itself and answers for each value, so the "!!!" of the table form
// does not appear: -3 gives "negative" and 0 gives "other".
void describe_sample(string& out, int32_t code)
{
    out.append(code < 0 ? "negative" : "other");
}
// constinit makes the build fail if the constructor can no longer run at compile time. The domains
// are therefore ready before any dynamic initialiser that might format an error.
constinit const qor::table_error_domain sample_table("SAMPLE", sample_texts);
constinit const qor::table_error_domain sample_described("DESCRIBED", describe_sample);

TEST(ErrorDomain, TableFormGivesTheTextsOfItsCodesAndAFallback)
{
    EXPECT_EQ(sample_table.name(), "SAMPLE");
    EXPECT_EQ(sample_table.text(1), "One");
    // 2 is the first code past the two texts. The negative codes must be caught before the table
    // is indexed.
    for (int32_t code : {2, -1, INT32_MIN, INT32_MAX})
        EXPECT_EQ(sample_table.text(code), "!!!") << code;
    EXPECT_EQ(text_of(error_code(0, sample_table)), "SAMPLE(0): Zero");
    EXPECT_EQ(text_of(error_code(2, sample_table)), "SAMPLE(2): !!!");
    EXPECT_EQ(text_of(error_code(-3, sample_described)), "DESCRIBED(-3): negative");
    EXPECT_EQ(text_of(error_code(0, sample_described)), "DESCRIBED(0): other");
}

// The library's six domains: each its own object, under its name, with its texts; the QOR-SOCKET table whole.
TEST(ErrorDomain, EveryDomainOfTheLibraryKeepsItsNameAndTexts)
{
    using qor::filesystem2::file::open_result;
    using qor::network::socket_error;
    // The system domains put the code in hexadecimal before their text: EACCES is 13, hence
    // 0x0000000D. The COM code 0x80070005 is negative as an int32_t, 0x80070005 - 2^32 =
    // -2147024891, and its low 16 bits give the 5 in the text. The numbers 13 and 104 are those of
    // Linux.
    struct
    {
        error_code error;
        const char* text;
    } const cases[] = {
        {generic_error::make(generic_error::syntax_error), "GENERIC(4): Syntax Error"},
        {open_result::make_error(open_result::sharing_violation), "FILE-OPEN(6): Sharing Violation"},
        {socket_error::make(socket_error::general), "QOR-SOCKET(0): General"},
        {socket_error::make(socket_error::address_in_use), "QOR-SOCKET(1): Address In Use"},
        {socket_error::make(socket_error::address_not_available), "QOR-SOCKET(2): Address Not Available"},
        {socket_error::make(socket_error::bad_server_certificate), "QOR-SOCKET(3): Bad Server Certificate"},
        {socket_error::make(socket_error::cannot_connect), "QOR-SOCKET(4): Cannot Connect"},
        {socket_error::make(socket_error::connection_reset), "QOR-SOCKET(5): Connection Reset"},
        {socket_error::make(socket_error::host_name_not_found), "QOR-SOCKET(6): Host Name Not Found"},
        {socket_error::make(socket_error::host_unreachable), "QOR-SOCKET(7): Host Unreachable"},
        {socket_error::make(socket_error::network_unreachable), "QOR-SOCKET(8): Network Unreachable"},
        {socket_error::make(socket_error::unacceptable_security_level), "QOR-SOCKET(9): Unacceptable Security Level"},
        {socket_error::make(socket_error::unsatisfiable_interface_constraint),
         "QOR-SOCKET(10): Unsatisfiable Interface Constraint"},
        {socket_error::make(11), "QOR-SOCKET(11): !!!"},
        {socket_error::make(-1), "QOR-SOCKET(-1): !!!"},
        {qor::posix::error::make(EACCES), "POSIX(13): 0x0000000D; Permission denied"},
        {qor::posix::network::socket_error::make(ECONNRESET), "POSIX-SOCKET(104): Connection reset by peer"},
        {qor::posix::com::error::make(int32_t(0x80070005)), "COM(-2147024891): 0x80070005; ERROR, WIN32, 5 (0x0005)"},
    };
    // Collects addresses, not names. A domain function that returned a new object for each call
    // would raise the count above six and break the comparison of codes.
    std::set<const qor::error_domain*> domains;
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(c.error), c.text);
        domains.insert(c.error.domain);
    }
    EXPECT_EQ(domains.size(), 6u);
}

TEST(ErrorCode, ComparesByCodeAndDomainAddress)
{
    const error_code none;
    // A default code means success in the generic domain, not a code without a domain, so it can
    // be formatted like the others.
    EXPECT_EQ(none.code, generic_error::no_error);
    EXPECT_EQ(none.domain, &generic_error::domain());
    EXPECT_EQ(&generic_error::domain(), &generic_error::domain());

    EXPECT_EQ(generic_error::make(3), error_code(generic_error::subcomponent_failure, generic_error::domain()));
    EXPECT_FALSE(generic_error::make(3) == generic_error::make(4));
    // Both codes are 2; only the domain differs.
    EXPECT_FALSE(error_code(2, file_open) == generic_error::make(2));

    string text;
    error_code(2, file_open).format(text);
    EXPECT_EQ(text, "FILE-OPEN(2): File Not Found");
}

TEST(ErrorStack, EntryTextHasTwoOrThreeLines)
{
    // The cases cover a path cut to its file name at a backslash and at a slash, an empty note
    // that drops the third line, a note that begins with a line break and is kept as it is, and a
    // default location, which prints as "<unknown>:0".
    struct
    {
        error_code error;
        location where;
        const char* note;
        const char* expected;
    } const cases[] = {
        {generic_error::make(3), here("C:\\src\\qor\\qor_file_archive.cpp", 212), "/tmp/report.tar",
         "GENERIC(3): Subcomponent Failure\nIn qor_file_archive.cpp:212\nNote: /tmp/report.tar"},
        {generic_error::make(4), here("src/qor_zlib.cpp", 7), "", "GENERIC(4): Syntax Error\nIn qor_zlib.cpp:7"},
        {error_code(9, file_open), here("a.cpp", -3), "\nsecond line",
         "FILE-OPEN(9): Unknown\nIn a.cpp:-3\nNote: \nsecond line"},
        {error_code(), location(), "x", "GENERIC(0): No Error\nIn <unknown>:0\nNote: x"},
    };
    for (const auto& c : cases) {
        string out("old|");
        make_entry(c.error, c.where, c.note).format(out);
        EXPECT_EQ(out, string("old|").append(c.expected));
    }
}

TEST(ErrorStack, FormatsOldestFirstOrNewestFirst)
{
    // An empty stack adds nothing in either order, not even a line break. The break stands between
    // entries, so a single entry ends without one.
    error_stack stack;
    string out("kept");
    stack.format(out);
    stack.format_reversed(out);
    EXPECT_EQ(out, "kept");

    stack.entries.push_back(make_entry(generic_error::make(1), here("a.cpp", 1), "A"));
    out.clear();
    stack.format(out);
    EXPECT_EQ(out, "GENERIC(1): Out of Memory\nIn a.cpp:1\nNote: A");
    out.clear();
    stack.format_reversed(out);
    EXPECT_EQ(out, "GENERIC(1): Out of Memory\nIn a.cpp:1\nNote: A");

    stack.entries.push_back(make_entry(generic_error::make(2), here("b.cpp", 2), ""));
    stack.entries.push_back(make_entry(error_code(2, file_open), here("c.cpp", 3), "C"));
    const char* a = "GENERIC(1): Out of Memory\nIn a.cpp:1\nNote: A";
    const char* b = "GENERIC(2): Precondition Violation\nIn b.cpp:2";
    const char* c = "FILE-OPEN(2): File Not Found\nIn c.cpp:3\nNote: C";
    out.clear();
    stack.format(out);
    EXPECT_EQ(out, string(a).append("\n").append(b).append("\n").append(c));
    out.clear();
    // Only the entries change their order; the lines within an entry stay as they are. The middle
    // entry has no note and so takes two lines, which shows that the joining does not depend on a
    // fixed number of lines.
    stack.format_reversed(out);
    EXPECT_EQ(out, string(c).append("\n").append(b).append("\n").append(a));
}

TEST(ErrorStack, EntriesCarryTheirNotesAcrossCopiesAndMoves)
{
    // A note too long for inline storage, so that the copies must own their text.
    const std::string long_note(100, 'n');
    qor::array<error_stack::entry> collected;
    collected.push_back(make_entry(generic_error::make(3), here("w.cpp", 5), long_note.c_str()));
    // Taken before the array is moved into the stack, because the moved-from array can no longer
    // be relied on for its entries.
    const error_stack::entry copy = collected[0];

    const error_stack stack(std::move(collected));
    ASSERT_EQ(stack.entries.size(), 1);
    EXPECT_EQ(stack.entries[0].text, copy.text);
    EXPECT_EQ(stack.entries[0].error, copy.error);
    EXPECT_EQ(stack.entries[0].location.line, 5);
    // Equal text at different addresses: the copy has its own buffer and does not point into that
    // of the stack's entry.
    EXPECT_NE(stack.entries[0].text.data(), copy.text.data());
}

TEST(Error, FlatRecordShowsOnlyItsNonEmptyTexts)
{
    // The kind does not appear in the text, as the 7 in the first case shows. An empty message or
    // details takes its line break with it, so details can follow the code directly. The domain is
    // written even when empty, which gives ":0".
    struct
    {
        const char* domain;
        int32_t kind;
        int32_t code;
        const char* message;
        const char* details;
        const char* expected;
    } const cases[] = {
        {"SIP", 7, 403, "Forbidden", "Rejected by proxy", "SIP:403\nForbidden\nRejected by proxy"},
        {"SIP", 7, 403, "", "", "SIP:403"},
        {"SIP", 0, 408, "", "Connection failure.", "SIP:408\nConnection failure."},
        {"GENERIC", 1, 3, "Subcomponent Failure", "", "GENERIC:3\nSubcomponent Failure"},
        {"X", 0, -1, "", "", "X:-1"},
        {"", 0, 0, "", "", ":0"},
    };
    for (const auto& c : cases) {
        qor::error e;
        e.domain = c.domain;
        e.kind = c.kind;
        e.code = c.code;
        e.message = c.message;
        e.details = c.details;
        EXPECT_EQ(e.format(), c.expected);
    }
}
} // namespace
