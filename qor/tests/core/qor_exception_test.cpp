/*
 * Pins the text that describe() builds for an exception: the message, the location in brackets,
 * the notes added on the way up and then the stack frames. Notes live in a chain that an exception
 * shares with its copies, so a note added through one is seen through the other. The tests also
 * check that the throw routines raise the right types, that a rethrown exception keeps its notes,
 * and that describe() itself lets no exception out.
 */
#include "core/qor_exception.h"

#include "qor_test_support.h"

#include <gtest/gtest.h>

namespace
{
using qor::location;
using qor::string;

constexpr location here(const char* path, int32_t line)
{
    return location(path, int32_t(std::char_traits<char>::length(path)), line);
}

// The address is only printed, never read through, so any number will do.
const void* frame(uintptr_t address)
{
    return reinterpret_cast<const void*>(address);
}

TEST(Location, FileNameIsThePartAfterTheLastSeparator)
{
    // Both kinds of slash separate, also mixed in one path, because the last of either decides. A
    // path that ends in a separator has an empty file name.
    struct
    {
        const char* path;
        const char* name;
    } const cases[] = {
        {"C:\\src/qor\\sub/qor_file.cpp", "qor_file.cpp"},
        {"/home/x/qor_a.h", "qor_a.h"},
        {"d:\\a\\b.cpp", "b.cpp"},
        {"plain.cpp", "plain.cpp"},
        {"ends/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(here(c.path, 1).file_name(), c.name) << c.path;
    EXPECT_EQ(location().to_string(), "<unknown>:0");
    EXPECT_EQ(here("x/y.cpp", -12).to_string(), "y.cpp:-12");
    EXPECT_EQ(qor::hidden::unknown_name(), "<unknown>");
}

TEST(Exception, DescribesMessageLocationAndNotesInOrder)
{
    qor::general_exception e("Something broke");
    EXPECT_EQ(e.describe(), "Something broke [<unknown>:0]");
    qor::general_exception::set_location(e, here("/src/qor_thing.cpp", 42));
    qor::exception::context_chain::add(e.context, here("a\\first.cpp", 7), "creating key A");
    const qor::general_exception early_copy(e);
    qor::exception::context_chain::add(e.context, here("second.cpp", 8), "setting value of key B");
    const string expected = "Something broke [qor_thing.cpp:42]"
                            "\n.. while creating key A [first.cpp:7]"
                            "\n.. while setting value of key B [second.cpp:8]";
    EXPECT_EQ(e.describe(), expected);
    // The chain is shared: a copy made before the second note shows it too.
    EXPECT_EQ(early_copy.describe(), expected);
}

TEST(Exception, FramesPrintRunsOnceWithTheirLength)
{
    const uintptr_t p = 0x7FF6A0001234, q = 0x1F;
    const string p_line = "\n.. from @0x00007FF6A0001234", q_line = "\n.. from @0x000000000000001F";
    struct
    {
        // Equal neighbours fold into one line with their count, and a run of one carries no count.
        // A null frame ends the trace: in {p, 0, q} the q is not printed. Each case uses a new
        // exception, so no frame of an earlier case is left in the slots.
        std::initializer_list<uintptr_t> frames;
        string tail;
    } const cases[] = {
        {{p, p, p, q}, string(p_line).append(" (3 recursions)").append(q_line)},
        {{p, q, q}, string(p_line).append(q_line).append(" (2 recursions)")},
        {{p}, p_line},
        {{p, 0, q}, p_line},
        {{}, ""},
    };
    for (const auto& c : cases) {
        qor::general_exception e("m");
        int i = 0;
        for (uintptr_t f : c.frames)
            e.backtrace.frames[i++] = frame(f);
        EXPECT_EQ(e.describe(), string("m [<unknown>:0]").append(c.tail));
    }

    // All slots hold different addresses, so nothing folds and no null slot ends the trace early.
    // The last of the 25 frames is 0x1000 + 24 = 0x1018.
    qor::general_exception full("m");
    for (int i = 0; i < qor::backtrace::storage::slot_count; ++i)
        full.backtrace.frames[i] = frame(0x1000 + uintptr_t(i));
    const string text = full.describe();
    int lines = 0;
    // The search goes on one character after the last match, so each line is counted once.
    for (int32_t at = text.find("\n.. from "); at != qor::npos; at = text.find("\n.. from ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 25);
    const qor::array<string> texts = full.backtrace.frames_as_text();
    ASSERT_EQ(texts.size(), 25);
    EXPECT_EQ(texts[0], "@0x0000000000001000");
    EXPECT_EQ(texts[24], "@0x0000000000001018");
}

TEST(Exception, ThrowRoutinesRaiseTheirKindsWithTheLocation)
{
    EXPECT_NO_THROW(qor::throw_general_exception_if(false, "never", QOR_LOCATION));
    try {
        qor::throw_general_exception_if(true, "Precondition", here("x/qor_y.cpp", 3));
        // Reached only if nothing was thrown; FAIL() then records the failure and leaves the test.
        FAIL();
    } catch (const qor::exception& e) {
        EXPECT_EQ(e.describe(), "Precondition [qor_y.cpp:3]");
    }
    try {
        qor::throw_out_of_memory_exception(here("m.cpp", 1));
        FAIL();
    } catch (const qor::out_of_memory_exception& e) {
        EXPECT_EQ(e.describe(), "Out of memory [m.cpp:1]");
    }
    try {
        qor::throw_optional_is_null_exception(here("o.cpp", 2));
        FAIL();
    } catch (const qor::optional_is_null_exception& e) {
        EXPECT_EQ(e.describe(), "Optional value is null [o.cpp:2]");
    }
}

TEST(Exception, CatchSitesAddNotesAndRaiseTheSameException)
{
    try {
        try {
            qor::throw_general_exception("Deep failure", here("deep.cpp", 10));
        } catch (qor::exception& e) {
            // Caught by non-const reference, so the note goes into the exception in flight. The
            // bare throw raises that same object again, with its type intact for the outer
            // handler.
            qor::exception::context_chain::add(e.context, here("outer.cpp", 20), "handling registration error");
            throw;
        }
    } catch (const qor::general_exception& e) {
        EXPECT_EQ(e.describe(), "Deep failure [deep.cpp:10]\n.. while handling registration error [outer.cpp:20]");
    }
}

TEST(Exception, CopiesShareTheMessageAfterTheOriginalIsGone)
{
    // On the heap, so that its life can end before the copy's. The copy must then keep both the
    // message and the note alive by itself.
    auto* original = new qor::general_exception("shared text");
    qor::exception::context_chain::add(original->context, here("n.cpp", 5), "note");
    const qor::general_exception copy(*original);
    delete original;
    EXPECT_EQ(copy.describe(), "shared text [<unknown>:0]\n.. while note [n.cpp:5]");
}

class failing_message : public qor::exception
{
public:
    // Raises while the text is being built, which describe() must catch and answer with a fixed
    // text.
    void append_message(string&) const override { qor::throw_general_exception("inner", QOR_LOCATION); }
};

TEST(Exception, DescribeNeverRaises)
{
    EXPECT_EQ(failing_message().describe(), "<exception while getting description>");
}
} // namespace
