// The crash handler in a probe that crashes on purpose: the report files, the record for the next start, the stack
// trace's text and a core that gdb reads, holding the crashed thread's stack alone.
#include "CrashReportTestSupport.h"
#include "Linux/CrashHandler.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{
namespace fs = std::filesystem;
using softphone_test::CrashReport;

// One way to crash the probe and what the trace must say about it.
struct CrashRow
{
    // Passed to the probe as its argument; it selects the crash there.
    const char* kind;
    bool mainThread;
    // The signal number as eight hexadecimal digits: 0x0000000b is 11, SIGSEGV, and 0x00000006 is
    // SIGABRT.
    const char* code;
    // The trace names the probe's crashing function; else it ends at once with "<no symbols>".
    bool named;
};

// Runs the probe once per kind and follows the output from the record to the files it names: first
// their names and rights, then the trace, then the log.
TEST(CrashHandler, EachCrashLeavesThreeFilesARecordAndATraceAndEndsWithOne)
{
    // "thread" is the null write on a second thread. "jump0" calls a null function pointer, so the
    // faulting address lies in no module and there is no symbol to name.
    const CrashRow rows[] = {
        {"null", true, "0x0000000b", true},
        {"thread", false, "0x0000000b", true},
        {"abort", true, "0x00000006", true},
        {"jump0", true, "0x0000000b", false},
    };
    for (const CrashRow& row : rows) {
        SCOPED_TRACE(row.kind);
        // A session per kind, so the file count below covers one crash.
        softphone_test::CrashSession session;
        // Exit status 1 means the handler ended the process itself; a probe that didn't crash
        // would return 0.
        EXPECT_EQ(session.crash(row.kind), 1) << session.errors();
        const CrashReport report = session.report();
        // A valid report has exactly three files, which the indexes below rely on.
        ASSERT_TRUE(report.valid) << report.record;
        // Files and labels share their order: 0 is the core, 1 the trace and 2 the log.
        EXPECT_EQ(report.labels, (std::vector<std::string>{"Core.dmp", "StackTrace.txt", "TrafficLog.txt"}));
        for (const fs::path& file : report.files) {
            EXPECT_EQ(file.parent_path(), session.pending());
            EXPECT_TRUE(file.filename().string().starts_with("tvq")) << file;
            EXPECT_EQ(file.extension(), ".tmp");
            struct stat status
            {};
            ASSERT_EQ(::stat(file.c_str(), &status), 0) << file;
            // The mask removes the file type bits; what remains must be read and write for the
            // owner alone.
            EXPECT_EQ(status.st_mode & 0777, 0600u) << file;
        }
        EXPECT_EQ(session.pendingFiles().size(), 4u) << "three files and the record";
        // A started uploader writes its arguments to this file, so its absence shows that none
        // ran.
        EXPECT_FALSE(fs::exists(session.uploaderRecord())) << "the handler starts no process";

        const std::string trace = qor::test::read_file(report.files[1]);
        const std::vector<std::string> lines = softphone_test::lines(trace);
        ASSERT_GE(lines.size(), 4u) << trace;
        EXPECT_TRUE(softphone_test::isTraceHeader(lines[0], row.mainThread, row.code)) << lines[0];
        EXPECT_EQ(lines[1], "");
        EXPECT_EQ(lines[2], "Stack trace:");
        if (row.named) {
            EXPECT_NE(trace.find("  crash_probe  crashHere"), std::string::npos) << trace;
        } else {
            // The spelling "unknoun" is part of the text the handler writes and must be matched as
            // it stands.
            EXPECT_NE(lines[0].find("in module <unknoun module>."), std::string::npos) << lines[0];
            EXPECT_EQ(lines[3], "<no symbols>");
            EXPECT_EQ(lines[4], "End of stack trace.");
        }
        EXPECT_NE(trace.find("End of stack trace.\n\nModules:\n    @0x"), std::string::npos) << trace;

        const std::string log = qor::test::read_file(report.files[2]);
        // The probe logs a SIP request before it crashes, and its digest response must turn up in
        // the copied log.
        if (row.mainThread)
            EXPECT_NE(log.find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos) << log;
        else
            EXPECT_EQ(log, "") << "only the main thread's crash copies the log";
    }
}

// Checks the core three ways: by markers the probe left in memory, by its ELF headers and by
// letting gdb read it.
TEST(CrashHandler, TheCoreIsARealCoreOfTheCrashedStackAlone)
{
    softphone_test::CrashSession session;
    ASSERT_EQ(session.crash("null"), 1) << session.errors();
    const CrashReport report = session.report();
    ASSERT_TRUE(report.valid) << report.record;
    const std::string core = qor::test::read_file(report.files[0]);
    // The probe puts one marker on the crashing stack, one on the heap and one on a waiting
    // thread's stack. Finding just the first shows which memory was written.
    EXPECT_NE(core.find("crash-probe-marker-on-the-crashed-stack"), std::string::npos);
    EXPECT_EQ(core.find("crash-probe-marker-on-the-heap"), std::string::npos);
    EXPECT_EQ(core.find("crash-probe-marker-on-another-stack"), std::string::npos);

    // One note segment and one stack segment, within the limit, ending the file.
    ASSERT_GE(core.size(), sizeof(Elf64_Ehdr));
    // Copied out instead of cast, because the string's bytes needn't be aligned for the ELF
    // structures.
    Elf64_Ehdr header;
    std::memcpy(&header, core.data(), sizeof header);
    EXPECT_EQ(header.e_type, ET_CORE);
    // Must hold before the copy below, which fills an array of two.
    ASSERT_EQ(header.e_phnum, 2);
    Elf64_Phdr segments[2];
    std::memcpy(segments, core.data() + header.e_phoff, sizeof segments);
    EXPECT_EQ(segments[0].p_type, uint32_t(PT_NOTE));
    EXPECT_EQ(segments[1].p_type, uint32_t(PT_LOAD));
    EXPECT_GT(segments[1].p_filesz, 0u);
    EXPECT_LE(segments[1].p_filesz, CrashHandler::coreStackLimit);
    // The stack segment ends exactly where the file does, so the core is neither cut short nor
    // followed by other data.
    EXPECT_EQ(core.size(), segments[1].p_offset + segments[1].p_filesz);

    std::string output;
    // With -nx gdb ignores the user's start-up files, and -batch makes it exit after the
    // backtrace.
    const int gdb = qor::test::run_program(
        {"gdb", "-nx", "-batch", "-ex", "bt", softphone_test::crashProbePath(), report.files[0].string()},
        session.folder() / "gdb.out", session.folder() / "gdb.err");
    output = session.folder().read("gdb.out");
    EXPECT_EQ(gdb, 0) << session.folder().read("gdb.err");
    // crashHere has C linkage and is never inlined, so its plain name has a frame of its own in
    // the backtrace.
    EXPECT_NE(output.find("crashHere"), std::string::npos) << output << session.folder().read("gdb.err");
}

// The probe takes the write right from the folder and drops its privileges before crashing, since
// root would ignore the folder's mode.
TEST(CrashHandler, AnUnwritablePendingFolderLeavesNothingAndStillEndsWithOne)
{
    softphone_test::CrashSession session;
    // The status is kept while the folder's rights are restored, so the folder can be listed and
    // removed whatever the result. A status of 77 would mean the probe couldn't set up the case.
    const int status = session.crash("unwritable");
    ::chmod(session.pending().c_str(), 0700);
    EXPECT_EQ(status, 1) << session.errors();
    EXPECT_TRUE(session.pendingFiles().empty());
}

// Both crashes share one session and so one pending folder.
TEST(CrashHandler, ALaterCrashReplacesTheOlderRecordAndItsFiles)
{
    softphone_test::CrashSession session;
    ASSERT_EQ(session.crash("null"), 1) << session.errors();
    // Read before the second crash, since the record is replaced and the old paths would be lost
    // with it.
    const CrashReport first = session.report();
    ASSERT_TRUE(first.valid);
    ASSERT_EQ(session.crash("abort"), 1) << session.errors();
    const CrashReport second = session.report();
    ASSERT_TRUE(second.valid);
    for (const fs::path& file : first.files)
        EXPECT_FALSE(fs::exists(file)) << file;
    for (const fs::path& file : second.files)
        EXPECT_TRUE(fs::exists(file)) << file;
    // Three new files and one record; leftovers of the first crash would raise the number.
    EXPECT_EQ(session.pendingFiles().size(), 4u);
    // The abort's code proves that the remaining trace belongs to the second crash.
    EXPECT_NE(qor::test::read_file(second.files[1]).find("0x00000006"), std::string::npos);
}
} // namespace
