/*
 * Pins down the exact text that error codes and platform exceptions produce, and how a raised
 * error reaches the log. The early tests turn numeric codes into error_code values and compare the
 * whole formatted string, so a change to a separator, a hexadecimal digit or a fallback message
 * shows up here. The exception tests then build on those texts, adding source location, note and
 * context. The last test raises real exceptions while a recorder collects the reports, which is
 * why its fixture also holds a message loop.
 */
#include "core/qor_posix_error.h"

#include "core/qor_message_loop.h"
#include "qor_test_incidents.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace
{
using qor::array_const_ref;
using qor::location;
using qor::string;
using qor::posix::platform_exception;

// The length is taken with char_traits because that can run in a constant expression, which keeps
// the helper constexpr.
constexpr location here(const char* path, int32_t line)
{
    return location(path, int32_t(std::char_traits<char>::length(path)), line);
}

string text_of(const qor::error_code& error)
{
    // Formatting starts from an empty string, so the result holds nothing but the entry itself.
    string text;
    error.format(text);
    return text;
}

TEST(PosixError, DescribesCodesWithTheSystemText)
{
    // The number appears in signed decimal and as its 32-bit pattern: 5000 is 0x1388, and -1
    // becomes 0xFFFFFFFF. Codes the system has no text for get the fallback sentence.
    struct
    {
        int32_t code;
        array_const_ref<char> text;
    } const cases[] = {
        {EACCES, "POSIX(13): 0x0000000D; Permission denied"},
        {0, "POSIX(0): 0x00000000; Success"},
        {ENOENT, "POSIX(2): 0x00000002; No such file or directory"},
        {5000, "POSIX(5000): 0x00001388; Cannot obtain error message."},
        {-1, "POSIX(-1): 0xFFFFFFFF; Cannot obtain error message."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(qor::posix::error::make(c.code)), c.text);
        // The prefix shows that append_text adds to the existing text instead of replacing it.
        string appended("x ");
        qor::posix::error::append_text(appended, c.code);
        EXPECT_EQ(appended, string("x ").append(c.text));
    }
    // Domains are compared by address, so make has to refer to the same object that domain()
    // returns.
    EXPECT_EQ(&qor::posix::error::domain(), qor::posix::error::make(1).domain);
}

TEST(PosixError, SocketErrorsHaveNoHexadecimalCodeAndWipeTheirBuffer)
{
    EXPECT_EQ(text_of(qor::posix::network::socket_error::make(ECONNRESET)),
              "POSIX-SOCKET(104): Connection reset by peer");
    EXPECT_EQ(text_of(qor::posix::network::socket_error::make(-7)), "POSIX-SOCKET(-7): Cannot obtain error message.");

    // One code with a system text and one without, since both paths have to wipe the buffer.
    for (int32_t code : {ECONNRESET, 5000}) {
        char buffer[512];
        // Filling with a non-zero byte first makes the later count meaningful: 512 zeros mean that
        // the part beyond the message was overwritten too.
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        string text;
        qor::posix::network::socket_error::append_message(text, code, buffer);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(std::count(std::begin(buffer), std::end(buffer), '\0'), 512) << code;
    }
}

TEST(PosixError, ComDescribesSeverityFacilityAndCode)
{
    // Bit 31 gives the severity, bits 16 to 28 the facility and the low 16 bits the code.
    // 0x80070005 thus splits into ERROR, facility 7 (WIN32) and 5. A facility without a name
    // prints as a question mark.
    struct
    {
        uint32_t hresult;
        array_const_ref<char> text;
    } const cases[] = {
        {0x00000000, "COM(0): 0x00000000; SUCCESS, NULL, 0 (0x0000)"},
        {0x80070005, "COM(-2147024891): 0x80070005; ERROR, WIN32, 5 (0x0005)"},
        {0x80050001, "COM(-2147155967): 0x80050001; ERROR, ?, 1 (0x0001)"},
        // Bits 29 and 30 are not part of the facility.
        {0x60070005, "COM(1611071493): 0x60070005; SUCCESS, WIN32, 5 (0x0005)"},
        {0xFFFFFFFF, "COM(-1): 0xFFFFFFFF; ERROR, ?, 65535 (0xFFFF)"},
        {0x80090308, "COM(-2146893048): 0x80090308; ERROR, SSPI/SECURITY, 776 (0x0308)"},
        {0x887A0005, "COM(-2005270523): 0x887A0005; ERROR, DXGI, 5 (0x0005)"},
        {0x8ABC00FF, "COM(-1967390465): 0x8ABC00FF; ERROR, PIX, 255 (0x00FF)"},
        {0x8ABD0000, "COM(-1967325184): 0x8ABD0000; ERROR, ?, 0 (0x0000)"},
        {0x01000001, "COM(16777217): 0x01000001; SUCCESS, SPP/RESTORE/DMSERVER, 1 (0x0001)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(qor::posix::com::error::make(int32_t(c.hresult))), c.text);
}

TEST(PlatformException, TextIsTheErrorEntry)
{
    // The directory part of the path is expected to vanish, leaving the file name and line.
    const platform_exception e(qor::posix::error::make(EACCES), here("/src/qor/src/linux/qor_msg_loop.cpp", 120),
                               "create_worker_window()");
    string text;
    e.append_message(text);
    EXPECT_EQ(text, "POSIX(13): 0x0000000D; Permission denied\nIn qor_msg_loop.cpp:120\nNote: create_worker_window()");
    // describe() repeats the location in brackets after the message.
    EXPECT_EQ(e.describe(), string(text).append(" [qor_msg_loop.cpp:120]"));
    EXPECT_EQ(e.code(), qor::posix::error::make(EACCES));

    // With an empty note the "Note:" line is left out altogether, not printed blank.
    const platform_exception bare(qor::posix::com::error::make(0), here("a.cpp", 3), "");
    string bare_text;
    bare.append_message(bare_text);
    EXPECT_EQ(bare_text, "COM(0): 0x00000000; SUCCESS, NULL, 0 (0x0000)\nIn a.cpp:3");
}

TEST(PlatformException, CopiesKeepTheNoteAfterTheOriginalIsGone)
{
    // Allocated on the heap so that it can be destroyed before the copies are read; a copy that
    // merely pointed at the original's note or context would then be caught.
    auto* original = new platform_exception(qor::posix::error::make(EBADF), here("f.cpp", 9), "::close(fd)");
    qor::exception::context_chain::add(original->context, here("g.cpp", 1), "closing the channel");
    platform_exception copy(*original);
    // Starts with a different code and note, so the assignment has to replace existing contents.
    platform_exception assigned(qor::posix::error::make(0), location(), "other");
    assigned = *original;
    delete original;

    for (const platform_exception* e : {&copy, &assigned}) {
        EXPECT_EQ(e->note(), "::close(fd)");
        EXPECT_EQ(e->code(), qor::posix::error::make(EBADF));
        EXPECT_EQ(e->describe(), "POSIX(9): 0x00000009; Bad file descriptor\nIn f.cpp:9\nNote: ::close(fd)"
                                 " [f.cpp:9]\n.. while closing the channel [g.cpp:1]");
    }
}

// Members are built in order of declaration and destroyed in reverse, so the loop exists for the
// recorder's whole lifetime.
class SystemErrorReport : public testing::Test
{
protected:
    qor::message_loop m_loop;
    qor_test::incident_recorder m_recorder;
};

TEST_F(SystemErrorReport, RaiseReportsTheCallFirstWhenAsked)
{
    const location where = here("/src/qor_sync.cpp", 77);
    // The exception must be the same for both values of log; the flag decides just whether a
    // report is recorded.
    for (bool log : {true, false}) {
        // Drops the previous pass's entries, so that the counts below belong to this pass.
        m_recorder.clear();
        try {
            qor::posix::raise_platform_error(EAGAIN, where, "::eventfd(0, EFD_SEMAPHORE)", log);
            ADD_FAILURE() << "nothing raised";
        } catch (const qor::exception& e) {
            // Caught through the base class, so the cast checks the dynamic type. The ASSERT
            // leaves the test on a null result before the pointer is used.
            const auto* platform = dynamic_cast<const platform_exception*>(&e);
            ASSERT_NE(platform, nullptr);
            EXPECT_EQ(platform->code(), qor::posix::error::make(EAGAIN));
            EXPECT_EQ(platform->note(), "::eventfd(0, EFD_SEMAPHORE)");
            EXPECT_EQ(platform->location.to_string(), "qor_sync.cpp:77");
        }
        const std::vector<qor_test::logged_entry> reports = m_recorder.entries();
        if (!log) {
            EXPECT_TRUE(reports.empty());
            continue;
        }
        ASSERT_EQ(reports.size(), 1u);
        const qor_test::logged_entry& r = reports[0];
        EXPECT_EQ(r.level, qor::incident::level::debug);
        EXPECT_EQ(r.origin, "qor_sync.cpp:77");
        EXPECT_EQ(r.message, "::eventfd(0, EFD_SEMAPHORE)");
        // The note is the message of the report, while the formatted code travels separately as
        // its one attribute.
        ASSERT_EQ(r.attributes.size(), 1u);
        EXPECT_EQ(r.attributes[0].first, "System Error");
        EXPECT_EQ(r.attributes[0].second, "POSIX(11): 0x0000000B; Resource temporarily unavailable");
    }
}
} // namespace
