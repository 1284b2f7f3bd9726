/*
 * Exercises the POSIX side of a file system layer against real files in a temporary folder:
 * opening and sharing, whole-file and atomic writes, streams, copying, moving, listing and
 * recursive removal. Most tests plant their starting state with plain system calls, call the layer
 * once per row of a table, and then read the result back with plain system calls, so that the
 * layer is not checked by itself. A recorder shared through a file-level pointer collects what the
 * layer logs, and tests clear it before a step whose reports they count. Where limits, privileges,
 * signals or a second process matter, the work runs in a forked child that answers through its
 * exit status or a pipe.
 */
#include "files/qor_file_write_back.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"

#include "core/qor_exception.h"
#include "core/qor_posix_error.h"
#include "files/qor_stream.h"
#include "qor_test_folder.h"
#include "qor_test_fork.h"
#include "qor_test_incidents.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using qor::array;
using qor::array_const_ref;
using qor::auto_generic_handle;
using qor::string;
using qor::wstring;
using qor::filesystem2::path;
namespace fs2 = qor::filesystem2;
namespace file = qor::filesystem2::file;
namespace folder = qor::filesystem2::folder;
using file::mode;
using file::open_result;

using qor::test::skip_status;
// Owner that run_unprivileged hands the fixture root to, so that the child can still create files
// there after dropping root.
constexpr uid_t nobody = qor::test::unprivileged_user;

// Views the string without copying it, so the string must outlive the view. A temporary such as
// the result of at("new") lasts until the end of the full call expression, which is enough for an
// argument.
array_const_ref<char> chars(const std::string& text)
{
    // Passing the length keeps embedded NUL bytes in the view, which the tests for paths with a
    // NUL inside depend on. The cast limits texts to what an int32_t can count.
    return array_const_ref<char>(text.data(), int32_t(text.size()));
}

// Same borrowing rule as chars, for the functions that take file content as unsigned bytes.
array_const_ref<unsigned char> bytes_of(const std::string& text)
{
    return array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), int32_t(text.size()));
}

// A name with a number appended, for the entries of a table of cases.
std::string numbered(const char* prefix, int number)
{
    std::string name(prefix);
    name += std::to_string(number);
    return name;
}

// Builds the parsed form of a path for the overloads that take one. The text need not be a POSIX
// path: tests also pass drive paths such as "C:\\data" to see them refused later, by the call
// under test.
path path_of(const std::string& text)
{
    path p;
    p.parse_utf8(chars(text));
    return p;
}

// What the layer logs while a test of the fixture runs.
qor_test::incident_recorder* active_recorder = nullptr;

// Returns a vector by value, so a loop or index works on its own snapshot. The pointer is
// dereferenced unchecked, so this and its two neighbours may run only between SetUp and TearDown
// of the fixture.
std::vector<qor_test::logged_entry> reports()
{
    return active_recorder->entries();
}

// Called right before the step of interest, so that reports from preparing calls do not count
// towards it.
void clear_reports()
{
    active_recorder->clear();
}

// An expected count of 1 also proves that the list is not empty, which is why tests assert it
// before they use reports().back().
int count_reports(const std::string& text)
{
    return active_recorder->count(text);
}

using qor::test::remove_tree;

// Gives each test its own folder and its own recorder. GoogleTest constructs a new fixture object
// per test, so no file or report carries over from one test to the next.
class Filesystem : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no body runs with an unusable
    // root or a null recorder pointer.
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.valid());
        active_recorder = &m_recorder;
    }
    // Runs before the members are destroyed, so the file-level pointer does not outlast the
    // recorder it points to.
    void TearDown() override { active_recorder = nullptr; }

    // Joins text without normalising it. The name may hold slashes, "./" or a trailing part below
    // a file, and it reaches the layer exactly in that form.
    std::string at(const std::string& name) const { return m_root + "/" + name; }
    // Why `other` is no folder of a second file system beside the fixture's; empty when it is one.
    std::string not_another_file_system(const qor::test::temp_folder& other) const
    {
        // Checked first, because the stat below needs a folder that exists.
        if (!other.valid())
            return "no second file system at /dev/shm";
        struct stat here;
        struct stat there;
        if (::stat(m_root.c_str(), &here) != 0 || ::stat(other.root().c_str(), &there) != 0) {
            // Records a failure as well as returning a reason: the caller skips on a non-empty
            // reason, but the test still counts as failed.
            ADD_FAILURE() << "stat of " << m_root << " or " << other.root();
            return "no stat";
        }
        // Equal device numbers mean that a rename between the two folders would succeed directly,
        // and the copying path the callers want to reach would not run.
        if (here.st_dev == there.st_dev)
            return "/dev/shm is on the same file system as " + m_root;
        return {};
    }

    // Creates or replaces a file without the layer. The permissions apply only when the file is
    // created, and the umask reduces them. A failed assertion leaves this helper but not the test
    // that called it.
    static void write_file(const std::string& where, const std::string& content, mode_t permissions = 0644)
    {
        const int fd = ::open(where.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, permissions);
        ASSERT_GE(fd, 0) << where;
        // The whole content must go out in one call; a short count fails the assertion. The size
        // is cast to the signed type that write returns, to compare like with like.
        ASSERT_EQ(::write(fd, content.data(), content.size()), ssize_t(content.size()));
        ::close(fd);
    }
    // Returns the marker "<missing>" when the file cannot be opened, so tables can state an absent
    // file and an expected content in the same column. An existing empty file gives "" instead.
    static std::string read_file(const std::string& where)
    {
        std::string content;
        const int fd = ::open(where.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return "<missing>";
        char buffer[4096];
        ssize_t n;
        // Ends on 0 at the end of the file and on -1 for an error; what was read until then is
        // returned.
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            content.append(buffer, size_t(n));
        ::close(fd);
        return content;
    }
    // Uses lstat, so a symbolic link counts as existing even when its target does not. The tests
    // for links rely on this.
    static bool exists(const std::string& where)
    {
        struct stat info;
        return ::lstat(where.c_str(), &info) == 0;
    }
    // The mask keeps the nine permission bits plus setuid, setgid and sticky. Its largest value is
    // 0xFFF, so 0xFFFF cannot be mistaken for a real mode.
    static unsigned permissions_of(const std::string& where)
    {
        struct stat info;
        return ::lstat(where.c_str(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0xFFFFu;
    }
    static void make_folder(const std::string& where, mode_t permissions = 0755)
    {
        // The umask takes bits away from the mode given to mkdir, so the chmod that follows sets
        // the exact one.
        ASSERT_EQ(::mkdir(where.c_str(), permissions), 0) << where;
        ::chmod(where.c_str(), permissions);
    }

    // Runs the case in a child that has dropped root, so that permissions are enforced; the child's
    // exit status is the case's observed value. Items the case must be refused are made inaccessible
    // by the caller through their mode; the fixture root is handed to the unprivileged user.
    int run_unprivileged(const std::vector<std::string>& refused, const std::function<int()>& body)
    {
        // Only root can give the folder away. Without the change of owner, the child could not
        // create files in the root after the drop, and a refusal would say nothing about the item
        // being tested.
        if (::geteuid() == 0 && ::chown(m_root.c_str(), nobody, nobody) != 0)
            return skip_status;
        const pid_t child = ::fork();
        // The child leaves through _exit on each path, so it runs neither GoogleTest's end of run
        // nor the destructors of the fixture it shares by copy with the parent.
        if (child == 0) {
            if (!qor::test::drop_to_unprivileged_user())
                ::_exit(skip_status);
            // The root itself must be writable and searchable for the child, or every case would
            // fail for the wrong reason.
            if (::access(m_root.c_str(), W_OK | X_OK) != 0)
                ::_exit(skip_status);
            // Capabilities may survive the drop: then nothing is refused and the case cannot run.
            for (const auto& item : refused)
                if (::access(item.c_str(), R_OK) == 0 && ::access(item.c_str(), W_OK) == 0)
                    ::_exit(skip_status);
            ::_exit(body());
        }
        // Only the low 8 bits of the body's result arrive here, so a body that returns -1 is seen
        // as 255. A body must not return skip_status as a real observation, since the caller would
        // read it as a skip.
        int status = 0;
        // A failed fork, a failed wait and a child killed by a signal all give -1, a value no exit
        // status from 0 to 255 can equal.
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    // Must stay declared before m_root, because members are initialised in declaration order and
    // the root's text is taken from this folder.
    const qor::test::temp_folder m_folder;
    // The root as a std::string, kept so that paths can be joined with + and passed to system
    // calls.
    const std::string m_root = m_folder.root().string();
    // Reached by the free functions above through active_recorder, which SetUp points at this
    // member.
    qor_test::incident_recorder m_recorder;
};

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body. Used
// in a loop, it ends the whole test and not just the current round.
#define SKIP_IF_UNPRIVILEGED_IMPOSSIBLE(status)                                                                        \
    if ((status) == skip_status)                                                                                       \
    GTEST_SKIP() << "cannot run as an unprivileged user here: permissions would not be enforced"

// Restores the umask when a case has changed it.
struct scoped_umask
{
    // umask can only be read by setting it, so the old value is taken from the call that installs
    // the new one.
    explicit scoped_umask(mode_t mask) : previous(::umask(mask)) {}
    // Runs on early returns too, so a failed assertion does not leave a changed mask. The mask
    // belongs to the whole process and would affect later tests.
    ~scoped_umask() { ::umask(previous); }
    mode_t previous;
};

// Checks that the text lookup, the error domain and the formatted error agree on each code.
TEST(FileOpenResult, DomainNamesEveryCode)
{
    const struct
    {
        // Codes 0 to 6 have names; 7 and -1 stand just outside both ends and must give the
        // placeholder text instead of reading past a table.
        int32_t code;
        const char* text;
    } cases[] = {
        {0, "Success"},       {1, "General Error"},     {2, "Invalid Mode"}, {3, "Not Found"}, {4, "Already Exists"},
        {5, "Access Denied"}, {6, "Sharing Violation"}, {7, "!!!"},          {-1, "!!!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(open_result::text(c.code), array_const_ref<char>(c.text));
        string described;
        open_result::domain().append_message(described, c.code);
        EXPECT_EQ(described, c.text);
    }
    EXPECT_EQ(open_result::domain().name(), "FILE-OPEN");
    const qor::error_code error = open_result::make_error(open_result::not_found);
    // Compares addresses, so domain() has to return the same object at each call.
    EXPECT_EQ(error.domain, &open_result::domain());
    string text;
    error.format(text);
    EXPECT_EQ(text, "FILE-OPEN(3): Not Found");
}

// An undefined bit must be caught before any file is created, logged as a programming error, and
// raised when the caller passes no result slot.
TEST_F(Filesystem, ModesWithUndefinedBitsAreRefusedBeforeTheSystemIsAsked)
{
    const struct
    {
        // The message shows the undefined bits alone. The defined ones fill the low six bits, so
        // 64 | 22 reports 0x000040, and 0x1000 | 0x80 | 13 reports 0x001080. The last row sets the
        // sign bit, where all eight digits are needed.
        int32_t mode;
        const char* message;
    } cases[] = {
        {64, "Cannot open file. Unknown mode value: 0x000040."},
        {64 | 22, "Cannot open file. Unknown mode value: 0x000040."},
        {0x1000 | 0x80 | 13, "Cannot open file. Unknown mode value: 0x001080."},
        {int32_t(0x80000000u) | 1, "Cannot open file. Unknown mode value: 0x80000000."},
    };
    for (const auto& c : cases) {
        clear_reports();
        // Starts at a value the call must change; a slot left untouched would fail the check
        // below.
        open_result::value result = open_result::success;
        const auto_generic_handle handle = file::open(chars(at("new")), c.mode, &result);
        EXPECT_FALSE(handle.valid());
        EXPECT_EQ(result, open_result::invalid_mode);
        EXPECT_FALSE(exists(at("new")));
        ASSERT_EQ(reports().size(), 1u);
        EXPECT_EQ(reports()[0].level, qor::incident::level::bug);
        EXPECT_EQ(reports()[0].message, c.message);
        EXPECT_EQ(reports()[0].attribute("Path"), at("new"));

        // The same call without a slot has nowhere to put the result, so it must raise. Reaching
        // the line after it is the failure.
        try {
            file::open(chars(at("new")), c.mode);
            ADD_FAILURE() << "no exception";
        } catch (const qor::general_exception& e) {
            // This message ends with a full stop, unlike the one raised by the value() of a failed
            // size result further down; the two are compared exactly.
            EXPECT_EQ(e.message(), "Precondition violation.");
        }
    }

    // Every combination of the six defined bits is a valid mode.
    for (int32_t m = 0; m < 64; ++m) {
        open_result::value result = open_result::invalid_mode;
        // A fresh name for each mode, so a create-new mode does not find a file that an earlier
        // round made.
        const std::string name = at(numbered("mode", m));
        // With no file in place, opening an existing one is the only disposition that has to fail,
        // whatever the access and sharing bits say.
        const bool must_exist = (m & mode::disposition_mask) == mode::open_existing;
        auto_generic_handle handle = file::open(chars(name), m, &result);
        EXPECT_EQ(result, must_exist ? open_result::not_found : open_result::success) << m;
        EXPECT_EQ(handle.valid(), !must_exist) << m;
    }
}

// Runs each disposition with and without a file in place and checks three things together: the
// result code, whether a handle came back, and the content left behind.
TEST_F(Filesystem, DispositionsOnExistingAndMissingFiles)
{
    const struct
    {
        int32_t mode;
        bool existing;
        open_result::value result;
        // What read_file finds afterwards: "old" proves that nothing was truncated, "" that the
        // file was created or emptied. Create-always empties an existing file even when it asks
        // for read access only.
        const char* content_after;
    } cases[] = {
        {mode::create_new | mode::write, true, open_result::already_exists, "old"},
        {mode::create_new | mode::write, false, open_result::success, ""},
        {mode::create_always | mode::write, true, open_result::success, ""},
        {mode::create_always | mode::write, false, open_result::success, ""},
        {mode::create_always | mode::read, true, open_result::success, ""},
        {mode::open_existing | mode::read, true, open_result::success, "old"},
        {mode::open_existing | mode::read, false, open_result::not_found, "<missing>"},
        {mode::open_existing, true, open_result::success, "old"},
        {mode::open_always | mode::write, true, open_result::success, "old"},
        {mode::open_always | mode::read | mode::write, false, open_result::success, ""},
        {mode::create_new, false, open_result::success, ""},
    };
    int i = 0;
    for (const auto& c : cases) {
        // The index advances here, so the messages below print the case number counted from 1.
        const std::string name = at(numbered("f", i++));
        if (c.existing)
            write_file(name, "old");
        open_result::value result = open_result::general_error;
        auto_generic_handle handle = file::open(chars(name), c.mode, &result);
        EXPECT_EQ(result, c.result) << i;
        EXPECT_EQ(handle.valid(), c.result == open_result::success) << i;
        // Closing an empty handle returns 1, which is what the refused cases hold.
        EXPECT_EQ(file::close(handle), c.result == open_result::success ? 0 : 1);
        EXPECT_EQ(read_file(name), c.content_after) << i;
    }

    // A missing file in a missing folder, or below a file, is not found for every disposition.
    write_file(at("plain"), "x");
    // The system reports these two differently, ENOENT for the missing folder and ENOTDIR for the
    // path below a file. The layer maps both to not_found.
    for (const std::string& name : {at("no/such/file"), at("plain/below")})
        for (int32_t disposition = 0; disposition < 4; ++disposition) {
            open_result::value result = open_result::success;
            EXPECT_FALSE(file::open(chars(name), disposition | mode::write, &result).valid());
            EXPECT_EQ(result, open_result::not_found) << name << " " << disposition;
        }

    // Without a result slot a failure raises, after the "open()" report.
    clear_reports();
    try {
        file::open(chars(at("no/such/file")), mode::open_existing | mode::read);
        ADD_FAILURE() << "no exception";
    } catch (const qor::posix::platform_exception& e) {
        // The exception carries the raw system error and the name of the failed call, not the
        // open_result code that a slot would have received.
        EXPECT_EQ(e.code(), qor::posix::error::make(ENOENT));
        EXPECT_EQ(e.note(), "open()");
    }
    // Asserted, since back() on an empty vector is undefined.
    ASSERT_EQ(count_reports("open()"), 1);
    EXPECT_EQ(reports().back().attribute("Path"), at("no/such/file"));
    EXPECT_EQ(reports().back().attribute("System Error"), "POSIX(2): 0x00000002; No such file or directory");

    // A path with a NUL inside would name a shorter path; it is refused.
    write_file(at("cut"), "keep");
    // The NUL is added as a one-character string, because in a plain literal it would end the
    // text. Create-always makes the check sharp: a path cut at the NUL would name "cut" and empty
    // it.
    const std::string with_nul = at("cut") + std::string(1, '\0') + ".tmp";
    open_result::value result = open_result::success;
    EXPECT_FALSE(file::open(chars(with_nul), mode::create_always | mode::write, &result).valid());
    EXPECT_EQ(result, open_result::general_error);
    EXPECT_EQ(read_file(at("cut")), "keep");
}

// POSIX lets a folder be opened for reading, so the layer has to refuse folders itself, including
// for modes that ask for no write access.
TEST_F(Filesystem, FoldersAreRefusedAsFiles)
{
    make_folder(at("dir"));
    // The cast gives the lone enumerator the same type as the results of |, since all elements of
    // the list must agree for its type to be deduced.
    for (int32_t m : {mode::open_existing | mode::read | mode::share_read, int32_t(mode::open_existing),
                      mode::open_always | mode::read, mode::create_always | mode::write}) {
        open_result::value result = open_result::success;
        EXPECT_FALSE(file::open(chars(at("dir")), m, &result).valid()) << m;
        EXPECT_EQ(result, open_result::access_denied) << m;
    }
    // The size query refuses a folder with the same meaning, and leaves the size at 0.
    const file::size_result size = file::size_of(chars(at("dir")));
    EXPECT_EQ(size.code, file::size_result::access_denied);
    EXPECT_EQ(size.size, 0);
}

// Goes through each way the layer creates something and expects 0600 for files and 0700 for
// folders.
TEST_F(Filesystem, WhatTheLayerCreatesIsPrivateWhateverTheUmask)
{
    // The last mask takes away the owner's write bit as well. A plain create with 0600 would end
    // as 0400 and a folder with 0700 as 0500, so only an explicitly set mode passes all three
    // rounds.
    for (const mode_t mask : {mode_t(0), mode_t(022), mode_t(0277)}) {
        // Lives for one round, so the mask is put back before the next one is installed.
        const scoped_umask scoped(mask);
        // The mask is printed in decimal: 022 becomes "opened18" and 0277 becomes "opened191", so
        // the names of the rounds differ.
        const std::string opened = at(numbered("opened", int(mask)));
        EXPECT_TRUE(file::open(chars(opened), mode::create_new | mode::write).valid());
        EXPECT_EQ(permissions_of(opened), 0600u) << mask;

        const std::string written = at(numbered("written", int(mask)));
        ASSERT_TRUE(qor::file::write_all(chars(written), bytes_of("data")));
        EXPECT_EQ(permissions_of(written), 0600u) << mask;

        const std::string saved = at(numbered("saved", int(mask)));
        ASSERT_TRUE(file::save_atomically(chars(saved), bytes_of("data")));
        EXPECT_EQ(permissions_of(saved), 0600u) << mask;

        const std::string one = at(numbered("folder", int(mask)));
        fs2::create_folder(chars(one));
        EXPECT_EQ(permissions_of(one), 0700u) << mask;

        const std::string chain = at(numbered("chain", int(mask)));
        // Each created level must be private, not just the last one. Under 0277 a level left at
        // 0500 would also keep an ordinary user from creating the next one inside it.
        fs2::create_folders(path_of(chain + "/a/b"));
        for (const std::string& level : {chain, chain + "/a", chain + "/a/b"})
            EXPECT_EQ(permissions_of(level), 0700u) << level;

        const std::string copied = at(numbered("copied", int(mask)));
        fs2::copy(chars(written), chars(copied), 0);
        EXPECT_EQ(permissions_of(copied), 0600u) << mask;
    }

    // A file the layer did not create keeps its mode.
    write_file(at("shared"), "x", 0644);
    ::chmod(at("shared").c_str(), 0644);
    // Create-always empties the existing file in place, so its inode and mode stay as they were.
    EXPECT_TRUE(file::open(chars(at("shared")), mode::create_always | mode::write).valid());
    EXPECT_EQ(permissions_of(at("shared")), 0644u);
}

// A written-back file takes each write whole, in order, whatever its size; starting the write-back of a range is
// advisory, so a range past the end, a negative offset or an empty count changes nothing.
TEST_F(Filesystem, AWrittenBackFileKeepsEveryWriteWhole)
{
    std::string expected;
    {
        // The inner scope destroys the stream, and with it the file handle, before the content is
        // read back.
        file::written_back_serializer out(file::open(chars(at("back")), mode::create_new | mode::write));
        // This stream offers no seeking; its output can only be appended in order.
        EXPECT_EQ(out.seekable(), nullptr);
        // A large write between small ones, 304102 bytes in all, so that both sizes follow a
        // position left by the other.
        for (const size_t size : {size_t(5), size_t(300000), size_t(1), size_t(4096)}) {
            std::string piece(size, ' ');
            // The letter depends on the offset in the whole file, not in the piece. A lost,
            // repeated or swapped piece therefore changes the content even where the lengths still
            // add up.
            for (size_t i = 0; i < size; ++i)
                piece[i] = char('a' + (i + expected.size()) % 26);
            const array_const_ref<unsigned char> bytes(reinterpret_cast<const unsigned char*>(piece.data()),
                                                       int32_t(piece.size()));
            EXPECT_EQ(out.write(bytes), int32_t(size));
            expected += piece;
        }
    }
    EXPECT_EQ(read_file(at("back")), expected);
    const auto_generic_handle handle = file::open(chars(at("back")), mode::open_existing | mode::write);
    ASSERT_TRUE(handle.valid());
    // Spelling out the pair type once fixes the element type of the list, so the other entries can
    // be bare braces.
    for (const auto& [offset, count] :
         {std::pair<int64_t, int64_t>{0, 5}, {5, int64_t(1) << 40}, {int64_t(1) << 40, 10}, {-1, 5}, {0, 0}, {3, -2}})
        file::start_write_back(handle.get(), offset, count);
    // A range that begins far beyond the end must not have extended the file.
    EXPECT_EQ(file::get_size(handle.get()), int64_t(expected.size()));
    EXPECT_EQ(read_file(at("back")), expected);
}

// Follows one handle through a chain of position changes, then provokes failures on handles with
// the wrong access. Each expected position depends on the step before it, so the order of the
// lines matters.
TEST_F(Filesystem, HandleOperations)
{
    auto_generic_handle handle = file::open(chars(at("data")), mode::create_new | mode::read | mode::write);
    ASSERT_TRUE(handle.valid());
    const int h = handle.get();
    EXPECT_EQ(file::write(h, "hello world", 11), 11);
    EXPECT_EQ(file::get_position(h), 11);
    EXPECT_EQ(file::get_size(h), 11);
    // From position 6 of 11 only 5 bytes remain, so the read of 16 below returns 5 and the next
    // one returns 0 for the end of the file.
    EXPECT_EQ(file::set_position(h, 6), 6);
    char buffer[16] = {};
    EXPECT_EQ(file::read(h, buffer, 16), 5);
    EXPECT_EQ(std::string(buffer, 5), "world");
    EXPECT_EQ(file::read(h, buffer, 16), 0);
    // Counted from the size: 11 - 5 = 6. The relative step after it gives 6 - 1 = 5.
    EXPECT_EQ(file::seek_from_end(h, -5), 6);
    EXPECT_EQ(file::seek_from_current(h, -1), 5);
    EXPECT_EQ(file::seek_from_end(h, 0), 11);
    // Sets the place where the file is cut: set_end_of_file takes the current position as the new
    // size, so "hel" is left.
    EXPECT_EQ(file::set_position(h, 3), 3);
    file::set_end_of_file(h);
    file::flush(h);
    EXPECT_EQ(file::get_size(h), 3);
    EXPECT_EQ(file::close(handle), 0);
    EXPECT_FALSE(handle.valid());
    EXPECT_EQ(read_file(at("data")), "hel");

    const struct
    {
        // The note is the text of the failed system call as the layer spells it, so renaming a
        // variable inside the layer changes these strings too.
        std::function<void(int)> operation;
        int error;
        const char* note;
    } failures[] = {
        {[](int fd) { file::set_position(fd, -1); }, EINVAL, "::lseek(_h, offset, SEEK_SET)"},
        {[](int fd) { file::seek_from_current(fd, -100); }, EINVAL, "::lseek(_h, distance, SEEK_CUR)"},
        {[](int fd) { file::seek_from_end(fd, -100); }, EINVAL, "::lseek(_h, distance, SEEK_END)"},
        {[](int fd) {
             char b[4];
             file::read(fd, b, 4);
         },
         EBADF, "::read(_h, buf, size)"},
    };
    // Opened for writing only, which is what makes the read in the last row fail with EBADF. The
    // file has 3 bytes, so stepping back by 100 from either end is invalid.
    auto_generic_handle writer = file::open(chars(at("data")), mode::open_existing | mode::write | mode::share_read);
    for (const auto& f : failures) {
        clear_reports();
        try {
            f.operation(writer.get());
            ADD_FAILURE() << f.note;
        } catch (const qor::posix::platform_exception& e) {
            EXPECT_EQ(e.code(), qor::posix::error::make(f.error)) << f.note;
            EXPECT_EQ(e.note(), f.note);
        }
        // Handle operations report the failed call with its system error.
        ASSERT_EQ(count_reports(f.note), 1) << f.note;
    }
    // The writer is still open. It shares reading, and this reader must in turn share writing, or
    // the sharing rules would refuse it.
    auto_generic_handle reader =
        file::open(chars(at("data")), mode::open_existing | mode::read | mode::share_read | mode::share_write);
    EXPECT_THROW(file::write(reader.get(), "x", 1), qor::posix::platform_exception);
    EXPECT_THROW(file::get_size(-1), qor::posix::platform_exception);

    // A holder the system rejects still ends empty.
    auto_generic_handle bogus(1 << 20);
    // The descriptor 1 << 20 is far above those this test opens, so the system rejects the close
    // and the call returns 1. The holder must still be emptied, or its destructor would close the
    // same number again.
    EXPECT_EQ(file::close(bogus), 1);
    EXPECT_FALSE(bogus.valid());
    auto_generic_handle none;
    EXPECT_EQ(file::close(none), 1);
}

// Does nothing on purpose. An ignored signal would not interrupt a blocked read, while a signal
// with a handler does.
void ignore_signal(int) {}

// The child sends 3 bytes at once and 5 more after 150 ms, and a timer fires after 50 ms. One read
// of 8 therefore meets a short count and then an interruption, and has to carry on through both.
TEST_F(Filesystem, ReadsAndWritesLoopOverInterruptionsAndShortCounts)
{
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::close(pipe_ends[0]);
        ::write(pipe_ends[1], "abc", 3);
        ::usleep(150'000);
        ::write(pipe_ends[1], "defgh", 5);
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    // A timer without SA_RESTART interrupts the blocked read.
    struct sigaction action = {};
    // sa_flags stays 0, so SA_RESTART is off and the interrupted system call returns EINTR instead
    // of resuming by itself.
    action.sa_handler = ignore_signal;
    struct sigaction previous = {};
    ::sigaction(SIGALRM, &action, &previous);
    itimerval timer = {};
    // The repeat interval is left at 0, so the timer fires once, while the second part is still
    // awaited.
    timer.it_value.tv_usec = 50'000;
    ::setitimer(ITIMER_REAL, &timer, nullptr);

    char buffer[8] = {};
    const int32_t n = file::read(pipe_ends[0], buffer, 8);
    // An all-zero timer disarms it. This comes before the old handler is restored, because the
    // default action of a late SIGALRM would end the test process.
    const itimerval stopped = {};
    ::setitimer(ITIMER_REAL, &stopped, nullptr);
    ::sigaction(SIGALRM, &previous, nullptr);
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(writer, &status, 0);
    // Checked after the child is reaped and the signal state restored, so that a failure leaves
    // nothing behind.
    EXPECT_EQ(n, 8);
    EXPECT_EQ(std::string(buffer, 8), "abcdefgh");
}

// Compares the text and the parsed form of the path for the same entries, then the value()
// shortcut for one success and one failure.
TEST_F(Filesystem, SizeByPath)
{
    write_file(at("five"), "12345");
    make_folder(at("dir"));
    const struct
    {
        std::string where;
        int32_t code;
        int64_t size;
    } cases[] = {
        {at("five"), file::size_result::success, 5},
        {at("missing"), file::size_result::not_found, 0},
        {at("no/such/file"), file::size_result::not_found, 0},
        {at("dir"), file::size_result::access_denied, 0},
    };
    for (const auto& c : cases) {
        const file::size_result size = file::size_of(chars(c.where));
        EXPECT_EQ(size.code, c.code) << c.where;
        EXPECT_EQ(size.size, c.size) << c.where;
        const file::size_result by_path = file::size_of(path_of(c.where));
        EXPECT_EQ(by_path.code, c.code) << c.where;
    }
    EXPECT_EQ(file::size_of(chars(at("five"))).value(), 5);
    try {
        // value() gives the size only for a successful result; for any other code used here it
        // raises instead of returning the 0 that the size field holds.
        file::size_of(chars(at("missing"))).value();
        ADD_FAILURE() << "no exception";
    } catch (const qor::general_exception& e) {
        EXPECT_EQ(e.message(), "Precondition violation");
    }
    // A drive path cannot name anything on this system, so it counts as not found rather than as
    // an error of its own.
    EXPECT_EQ(file::size_of(path_of("C:\\five")).code, file::size_result::not_found);
}

// Two handles may coexist only if each shares the access that the other holds, so a conflict can
// come from either side.
TEST_F(Filesystem, SharingBetweenOwnHandlesFollowsTheModes)
{
    constexpr int32_t existing = mode::open_existing;
    const struct
    {
        int32_t first;
        int32_t second;
        // Two readers also need shared reading on both sides, so a first reader that shares
        // nothing blocks the second. An opener that asks for neither reading nor writing conflicts
        // with nobody, even beside a writer that shares nothing. A reader that shares both still
        // stops a writer that refuses reading.
        open_result::value result;
    } cases[] = {
        {existing | mode::write, existing | mode::read | mode::share_read, open_result::sharing_violation},
        {existing | mode::read | mode::share_read, existing | mode::read | mode::share_read, open_result::success},
        {existing | mode::read | mode::share_read, existing | mode::write, open_result::sharing_violation},
        {existing | mode::read | mode::share_read, existing | mode::write | mode::share_read,
         open_result::sharing_violation},
        {existing | mode::read | mode::share_read | mode::share_write, existing | mode::write | mode::share_read,
         open_result::success},
        {existing | mode::read | mode::share_read | mode::share_write, existing | mode::write,
         open_result::sharing_violation},
        {existing | mode::write | mode::share_write, existing | mode::write | mode::share_write, open_result::success},
        {existing | mode::write | mode::share_write, existing | mode::read | mode::share_read | mode::share_write,
         open_result::sharing_violation},
        {existing | mode::read, existing | mode::read | mode::share_read, open_result::sharing_violation},
        {existing | mode::write, existing, open_result::success},
        {existing | mode::read | mode::write | mode::share_read | mode::share_write,
         existing | mode::read | mode::write | mode::share_read | mode::share_write, open_result::success},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string name = at(numbered("s", i++));
        write_file(name, "content");
        auto_generic_handle first = file::open(chars(name), c.first);
        ASSERT_TRUE(first.valid());
        open_result::value result = open_result::general_error;
        auto_generic_handle second = file::open(chars(name), c.second, &result);
        EXPECT_EQ(result, c.result) << i;
        // Released first, so that closing the first handle leaves nobody on the file and the
        // second mode must then open, whatever its result was before.
        second.reset();
        // Closing the first handle ends its refusals.
        first.reset();
        EXPECT_TRUE(file::open(chars(name), c.second, &result).valid()) << i;
    }

    // Three writers that share writing take separate places; a fourth opener that refuses them fails.
    write_file(at("many"), "x");
    auto_generic_handle w1 = file::open(chars(at("many")), existing | mode::write | mode::share_write);
    auto_generic_handle w2 = file::open(chars(at("many")), existing | mode::write | mode::share_write);
    auto_generic_handle w3 = file::open(chars(at("many")), existing | mode::write | mode::share_write);
    ASSERT_TRUE(w1.valid() && w2.valid() && w3.valid());
    open_result::value result = open_result::success;
    // Its own access would be wanted for reading, which the writers do not share, and it does not
    // share writing either, so both directions refuse it.
    EXPECT_FALSE(file::open(chars(at("many")), existing | mode::read | mode::share_read, &result).valid());
    EXPECT_EQ(result, open_result::sharing_violation);

    // A refused create-always truncates nothing.
    write_file(at("kept"), "old content");
    auto_generic_handle reader = file::open(chars(at("kept")), existing | mode::read | mode::share_read);
    // Sharing must be settled before the content is cut. Truncating as part of the open itself
    // would empty the file even when the open is then refused.
    EXPECT_FALSE(file::open(chars(at("kept")), mode::create_always | mode::write, &result).valid());
    EXPECT_EQ(result, open_result::sharing_violation);
    EXPECT_EQ(read_file(at("kept")), "old content");
    // The whole-file write obeys the same rule: the reader above does not share writing, so it
    // returns false and leaves the content.
    EXPECT_FALSE(qor::file::write_all(chars(at("kept")), bytes_of("new")));
    EXPECT_EQ(read_file(at("kept")), "old content");
}

// Sharing must hold between processes too, so asking for the size is refused while another process
// has the file open without shared reading.
TEST_F(Filesystem, SizeOfAFileAnotherProcessHoldsWithoutReadSharing)
{
    write_file(at("held"), "12345");
    // Two pipes order the processes: the child reports on one that it holds the file, and waits on
    // the other until the parent has measured.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        auto_generic_handle handle = file::open(chars(at("held")), mode::open_existing | mode::write);
        const char flag = handle.valid() ? '1' : '0';
        ::write(ready[1], &flag, 1);
        char done;
        ::read(release[0], &done, 1);
        ::_exit(0);
    }
    char flag = 0;
    // Blocks until the child has opened the file. Measuring earlier could find the file free.
    ASSERT_EQ(::read(ready[0], &flag, 1), 1);
    EXPECT_EQ(flag, '1');
    // Taken while the child holds the file but checked only after it has been released and reaped,
    // so a wrong value does not leave the child waiting.
    const file::size_result held = file::size_of(chars(at("held")));
    ::write(release[1], "x", 1);
    int status = 0;
    ::waitpid(holder, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
    EXPECT_EQ(held.code, file::size_result::sharing_violation);
    EXPECT_EQ(held.size, 0);
    // The child left through _exit without destroying its handle, so its hold has to end when the
    // system closes the descriptors of the process.
    EXPECT_EQ(file::size_of(chars(at("held"))).code, file::size_result::success);
}

TEST_F(Filesystem, LastModifiedTimes)
{
    write_file(at("f"), "x");
    const struct
    {
        // Microseconds since 1970. The values check a single microsecond, which a conversion
        // through whole seconds would lose, and a moment 1.5 seconds before 1970, where rounding
        // goes the other way.
        int64_t microseconds;
    } cases[] = {{1'600'000'000'123'456}, {1}, {-1'500'000}};
    for (const auto& c : cases) {
        EXPECT_TRUE(fs2::set_last_modified(chars(at("f")), c.microseconds)) << c.microseconds;
        EXPECT_EQ(fs2::last_modified(chars(at("f"))), c.microseconds);
        EXPECT_EQ(fs2::last_modified(path_of(at("f"))), c.microseconds);
    }
    // Takes seconds, so the value read back is larger by a factor of one million.
    EXPECT_TRUE(file::set_last_modified_seconds(path_of(at("f")), 1'234'567'890));
    EXPECT_EQ(fs2::last_modified(chars(at("f"))), 1'234'567'890'000'000);

    clear_reports();
    EXPECT_TRUE(fs2::set_last_modified(path_of(at("f")), 5'000'000));
    ASSERT_EQ(count_reports("qor::filesystem2::set_last_modified"), 1);
    // FILETIME counts steps of 100 ns from 1601, and 1970 is 116444736000000000 of them. Five
    // seconds add 50000000, which gives the number shown; the second line is the same moment in
    // microseconds.
    EXPECT_EQ(reports().back().attribute("Desired Last Modified Time"),
              "            FILETIME: 116444736050000000\nUnix Micro Timestamp: 5000000");
    clear_reports();
    EXPECT_EQ(fs2::last_modified(chars(at("f"))), 5'000'000);
    ASSERT_EQ(count_reports("qor::filesystem2::last_modified"), 1);
    EXPECT_EQ(reports().back().attribute("Last Modified Time"),
              "            FILETIME: 116444736050000000\nUnix Micro Timestamp: 5000000");

    // A time before 1601 raises; the file keeps its time.
    EXPECT_THROW(fs2::set_last_modified(chars(at("f")), -11'644'473'600'000'001), qor::general_exception);
    // The refused value lay one microsecond before the start of 1601, which is -11644473600000000
    // in this scale. The time set earlier must still be there.
    EXPECT_EQ(fs2::last_modified(chars(at("f"))), 5'000'000);

    clear_reports();
    // A missing file gives 0 and a report instead of an exception, so a caller cannot tell it from
    // a file stamped exactly at the start of 1970.
    EXPECT_EQ(fs2::last_modified(chars(at("missing"))), 0);
    ASSERT_EQ(count_reports("qor::filesystem2::last_modified\nFailed to obtain file last modified time."), 1);
    EXPECT_EQ(reports().back().attribute("System Error"), "POSIX(2): 0x00000002; No such file or directory");
    EXPECT_FALSE(fs2::set_last_modified(chars(at("missing")), 5'000'000));
    EXPECT_EQ(count_reports("qor::filesystem2::set_last_modified\nFailed to open the file."), 1);
    // The time is far out of range as well, yet the call returns false instead of raising: for a
    // missing file, the failed open decides.
    EXPECT_FALSE(fs2::set_last_modified(chars(at("missing")), INT64_MIN));
}

// The caller keeps the last seen time and passes it in again; the call opens the file only when
// the time differs and then updates it.
TEST_F(Filesystem, OpenIfModifiedSkipsAnUnchangedFile)
{
    write_file(at("hosts"), "127.0.0.1 localhost");
    // Fixes the time explicitly, so the test does not depend on the clock or on the resolution of
    // file times.
    ASSERT_TRUE(fs2::set_last_modified(chars(at("hosts")), 1'000'000'000'000'000));
    const int32_t reading = mode::open_existing | mode::read | mode::share_read;

    int64_t remembered = 0;
    open_result::value result = open_result::general_error;
    EXPECT_TRUE(file::open_if_modified(chars(at("hosts")), reading, remembered, &result).valid());
    EXPECT_EQ(result, open_result::success);
    EXPECT_EQ(remembered, 1'000'000'000'000'000);

    result = open_result::general_error;
    // An unchanged file gives an empty handle together with success, so callers need the result as
    // well as the handle to tell it from a failure.
    EXPECT_FALSE(file::open_if_modified(chars(at("hosts")), reading, remembered, &result).valid());
    EXPECT_EQ(result, open_result::success);

    // One microsecond later is enough to count as modified.
    ASSERT_TRUE(fs2::set_last_modified(chars(at("hosts")), 1'000'000'000'000'001));
    EXPECT_TRUE(file::open_if_modified(chars(at("hosts")), reading, remembered, &result).valid());
    EXPECT_EQ(remembered, 1'000'000'000'000'001);

    // A remembered 0 always opens; a missing file keeps what was remembered.
    int64_t zero = 0;
    EXPECT_TRUE(file::open_if_modified(chars(at("hosts")), reading, zero, &result).valid());
    int64_t kept = 42;
    EXPECT_FALSE(file::open_if_modified(chars(at("missing")), reading, kept, &result).valid());
    EXPECT_EQ(result, open_result::not_found);
    EXPECT_EQ(kept, 42);
}

TEST_F(Filesystem, WholeFileReadsAndWrites)
{
    // The explicit length keeps the bytes after the NUL. The byte 0xFF is not valid UTF-8, so any
    // text conversion on the way would show.
    const std::string binary("a\0b\xff\n", 5);
    write_file(at("binary"), binary);
    write_file(at("empty"), "");
    make_folder(at("dir"));
    // The failure tells a missing file (a missing parent, or a file standing as one, too) from one that is there.
    const struct
    {
        std::string where;
        bool ok;
        std::string content;
        int error;
        // Expected from is_not_found for the reported error: true for ENOENT and ENOTDIR, false
        // for the folder's EISDIR and for success.
        bool missing;
    } cases[] = {
        {at("binary"), true, binary, 0, false},        {at("empty"), true, "", 0, false},
        {at("missing"), false, "", ENOENT, true},      {at("no/such/file"), false, "", ENOENT, true},
        {at("binary/file"), false, "", ENOTDIR, true}, {at("dir"), false, "", EISDIR, false},
    };
    for (const auto& c : cases) {
        array<unsigned char> bytes;
        // Leftover content shows that a read replaces the array instead of appending to it, and
        // that a failed read empties it.
        bytes.push_back('x');
        EXPECT_EQ(qor::file::read_all(chars(c.where), bytes), c.ok) << c.where;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.size())), c.content);
        bytes.push_back('x');
        // Starts as some unrelated error, so a success has to reset it and a failure has to
        // overwrite it.
        qor::error_code failure = qor::generic_error::make(qor::generic_error::syntax_error);
        EXPECT_EQ(qor::file::read_all(chars(c.where), bytes, failure), c.ok) << c.where;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.size())), c.content);
        EXPECT_EQ(failure, c.ok ? qor::error_code() : qor::posix::error::make(c.error)) << c.where;
        EXPECT_EQ(fs2::is_not_found(failure), c.missing) << c.where;
        string text("previous");
        EXPECT_EQ(qor::file::read_all(chars(c.where), text), c.ok) << c.where;
        EXPECT_EQ(std::string(text.data(), size_t(text.size())), c.content);
        // The terminator must be there after a failed read as well, when the text is empty.
        EXPECT_EQ(text.c_str()[text.size()], '\0');
    }

    // The old content is longer than the new one, so bytes left over at the end would show if the
    // file were not cut.
    write_file(at("longer"), "a much longer old content");
    EXPECT_TRUE(qor::file::write_all(chars(at("longer")), bytes_of("short")));
    EXPECT_EQ(read_file(at("longer")), "short");
    EXPECT_TRUE(qor::file::write_all(chars(at("fresh")), bytes_of("")));
    EXPECT_EQ(read_file(at("fresh")), "");
    // A missing parent folder is not created on the way; the call just returns false.
    EXPECT_FALSE(qor::file::write_all(chars(at("no/such/file")), bytes_of("x")));
    EXPECT_FALSE(qor::file::write_all(chars(at("dir")), bytes_of("x")));

    std::string big(3 << 20, '\0');
    // The product alone repeats every 256 bytes. The quotient shifts the pattern after each 4093
    // bytes, so blocks of a power-of-two size differ, and a repeated or misplaced one is found.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + i / 4093);
    EXPECT_TRUE(qor::file::write_all(chars(at("big")), bytes_of(big)));
    array<unsigned char> back;
    EXPECT_TRUE(qor::file::read_all(chars(at("big")), back));
    // One boolean check keeps 3 MiB from being printed on a mismatch, and the size comparison
    // comes first so that memcmp stays within both buffers.
    EXPECT_TRUE(back.size() == int32_t(big.size()) && std::memcmp(back.data(), big.data(), big.size()) == 0);
}

// The names in the folder but the given ones, sorted.
std::vector<std::string> names_beside(const std::string& folder, const std::vector<std::string>& known)
{
    std::vector<std::string> out;
    // A folder that cannot be opened gives an empty list, which looks the same as a folder with
    // nothing else in it.
    if (DIR* listing = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && std::find(known.begin(), known.end(), name) == known.end())
                out.push_back(name);
        }
        ::closedir(listing);
    }
    // The system returns entries in no fixed order, so sorting makes the lists comparable.
    std::sort(out.begin(), out.end());
    return out;
}

// A save must give the target its new content, create it when absent, and leave no other name
// behind, in the flushed and in the unflushed form.
TEST_F(Filesystem, AtomicSaveReplacesTheTarget)
{
    write_file(at("target"), "old");
    EXPECT_TRUE(file::save_atomically(chars(at("target")), bytes_of("new content")));
    EXPECT_EQ(read_file(at("target")), "new content");
    EXPECT_EQ(names_beside(m_root, {"target"}), std::vector<std::string>{}) << "no temporary file left";

    EXPECT_TRUE(file::save_atomically(chars(at("created")), bytes_of("x")));
    EXPECT_EQ(read_file(at("created")), "x");
    // The missing folder is not created, so there is no place for the new file and the save fails.
    EXPECT_FALSE(file::save_atomically(chars(at("no/such/target")), bytes_of("x")));

    // A temporary file that an ended process left is no other save's: it stays as it is.
    write_file(at("target.temp"), "stale stale stale");
    // Neither save may reuse or remove the leftover, although its name is the target's with
    // ".temp" added.
    EXPECT_TRUE(file::save_atomically(chars(at("target")), bytes_of("newest")));
    EXPECT_TRUE(file::save_atomically_unflushed(chars(at("target")), bytes_of("newer still")));
    EXPECT_EQ(read_file(at("target")), "newer still");
    EXPECT_EQ(read_file(at("target.temp")), "stale stale stale");
    EXPECT_EQ(names_beside(m_root, {"target", "target.temp", "created"}), std::vector<std::string>{});
}

// Places something under the name "target.temp" beside the target before each save. A save that
// opened that name would write into a file outside the folder, or create one there.
TEST_F(Filesystem, AtomicSaveNeverWritesThroughWhatStandsBesideTheTarget)
{
    make_folder(at("outside"));
    make_folder(at("box"));
    const std::string victim = at("outside/victim");
    const std::string planted = at("box/target.temp");
    const struct
    {
        const char* what;
        // Returns 0 when the entry was put in place, as the system calls do, so the test can
        // assert the preparation itself.
        std::function<int()> plant;
    } cases[] = {
        {"a link to a file outside", [&] { return ::symlink(victim.c_str(), planted.c_str()); }},
        {"a dangling link", [&] { return ::symlink(at("outside/missing").c_str(), planted.c_str()); }},
        {"a hard link to a file outside", [&] { return ::link(victim.c_str(), planted.c_str()); }},
        {"a folder", [&] { return ::mkdir(planted.c_str(), 0700); }},
    };
    for (const auto& c : cases) {
        // Rewritten in each round, so damage done in one case does not hide or cause a failure in
        // the next.
        write_file(victim, "precious");
        write_file(at("box/target"), "old");
        ASSERT_EQ(c.plant(), 0) << c.what;
        EXPECT_TRUE(file::save_atomically(chars(at("box/target")), bytes_of("new"))) << c.what;
        EXPECT_EQ(read_file(at("box/target")), "new") << c.what;
        struct stat info;
        ASSERT_EQ(::lstat(at("box/target").c_str(), &info), 0);
        // lstat looks at the target itself. Had the planted link been renamed onto it, the content
        // could still read correctly while the target had become a link.
        EXPECT_TRUE(S_ISREG(info.st_mode)) << c.what;
        EXPECT_EQ(read_file(victim), "precious") << c.what;
        // Creating a file through the dangling link would make its target appear, so its absence
        // shows that the link was not followed.
        EXPECT_FALSE(exists(at("outside/missing"))) << c.what;
        EXPECT_EQ(names_beside(at("box"), {"target", "target.temp"}), std::vector<std::string>{}) << c.what;
        // Clears the name, since planting the next entry under it would otherwise fail with
        // EEXIST.
        remove_tree(planted);
    }
}

// Forces a write to stop part-way and checks that the target keeps its old content and that no
// temporary file stays.
TEST_F(Filesystem, AtomicSaveKeepsTheOldContentWhenTheTemporaryFileCannotBeWritten)
{
    write_file(at("target"), "old content");
    const std::string data(64 * 1024, 'n');
    // The limit applies to the whole process, and an ordinary user cannot raise a lowered hard
    // limit again, so it is set in a child.
    const pid_t child = ::fork();
    if (child == 0) {
        // The file-size limit makes the write fail part-way, as a full disk would.
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the
        // child. The data has 65536 bytes, so the first 4096 can be written and the rest cannot.
        const rlimit limit = {4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(skip_status);
        const bool saved = file::save_atomically(chars(at("target")), bytes_of(data));
        const bool unflushed = file::save_atomically_unflushed(chars(at("target")), bytes_of(data));
        // The direct write goes to its own file, because it may leave a partial one; the check of
        // names at the end allows for "other".
        const bool written = qor::file::write_all(chars(at("other")), bytes_of(data));
        ::_exit(saved || unflushed || written ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == skip_status)
        GTEST_SKIP() << "cannot limit the file size";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(at("target")), "old content");
    EXPECT_EQ(names_beside(m_root, {"target", "other"}), std::vector<std::string>{}) << "the failed saves cleaned up";
}

// Two processes saving one file over and over, as two instances of the program would: every save succeeds and a
// reader only ever finds one of the two contents whole.
TEST_F(Filesystem, TwoProcessesSavingOneFileLeaveItWholeAtEveryMoment)
{
    constexpr int saves = 1000;
    const std::string target = at("shared");
    // Long enough that one write takes a while, and each writer's bytes its own.
    const std::string contents[] = {std::string(48 * 1024, 'a'), std::string(40 * 1024, 'b')};
    // The file exists with one of the two contents before the writers start, so the reader has no
    // moment when it is rightly missing.
    write_file(target, contents[0]);
    pid_t writers[2] = {};
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            // Counts failed saves over the whole run, so one lost save among the thousand already
            // makes the exit status 1.
            int failed = 0;
            for (int i = 0; i < saves; ++i)
                failed += file::save_atomically(chars(target), bytes_of(contents[w])) ? 0 : 1;
            ::_exit(failed == 0 ? 0 : 1);
        }
    }
    int reads = 0;
    int broken = 0;
    std::string example;
    for (int running = 2; running > 0;) {
        // An open descriptor stays with the file it was opened on, even when a save puts another
        // in its place, so a reader has to see one whole content.
        const std::string seen = read_file(target);
        ++reads;
        if (seen != contents[0] && seen != contents[1]) {
            // Keeps the first broken content alone, shortened to 32 characters and its length, so
            // that the failure message stays readable.
            if (broken++ == 0)
                example = seen.size() > 64 ? seen.substr(0, 32) + "…" + std::to_string(seen.size()) : seen;
        }
        for (pid_t& writer : writers) {
            int status = 0;
            // WNOHANG returns 0 at once while the writer runs, so the reading goes on. A reaped
            // writer is set to 0 and passed over, since waitpid with 0 would wait for any child of
            // the process group.
            if (writer != 0 && ::waitpid(writer, &status, WNOHANG) == writer) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";
                writer = 0;
                --running;
            }
        }
    }
    EXPECT_EQ(broken, 0) << "of " << reads << " reads, e.g. " << example;
    // One more read after both writers have ended, as the last save may have come after the final
    // read in the loop.
    const std::string last = read_file(target);
    EXPECT_TRUE(last == contents[0] || last == contents[1]);
    EXPECT_EQ(names_beside(m_root, {"shared"}), std::vector<std::string>{});
}

// Checks the file streams directly and through their owning wrappers, with attention to who closes
// the descriptor and how position, remaining bytes and seeking fit together.
TEST_F(Filesystem, FileStreams)
{
    write_file(at("stream"), "0123456789");
    {
        qor::auto_ptr<qor::deserializer> reader(new file::deserializer_(
            file::open(chars(at("stream")), mode::open_existing | mode::read | mode::share_read)));
        qor::seekable* seek = reader->seekable();
        ASSERT_NE(seek, nullptr);
        unsigned char buffer[4];
        // The array's length is the request: 4 of 10 bytes are read, so 6 remain. From position 8
        // the same buffer then gets 2, and after that 0.
        EXPECT_EQ(reader->read(buffer), 4);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "0123");
        EXPECT_EQ(reader->remaining(), 6);
        EXPECT_EQ(seek->seek(8), 8);
        EXPECT_EQ(reader->read(buffer), 2);
        EXPECT_EQ(reader->read(buffer), 0);
        EXPECT_EQ(seek->seek_from_end(-3), 7);
        EXPECT_EQ(seek->seek_relative(-2), 5);
        // Moving past the end is allowed. What remains is then 0 and not the negative difference
        // 10 - 20.
        EXPECT_EQ(seek->seek(20), 20);
        EXPECT_EQ(reader->remaining(), 0);
        EXPECT_THROW(seek->seek(-1), qor::posix::platform_exception);
    }
    {
        // Deleted through its seekable base, the whole stream goes, and its descriptor with it.
        auto_generic_handle handle = file::open(chars(at("stream")), mode::open_existing | mode::read);
        // The number is kept because the handle is moved into the stream, and the test has to ask
        // the system about it afterwards.
        const int fd = handle.get();
        // Deleting through this base type runs the whole destructor only because the base has a
        // virtual one; otherwise the descriptor would stay open.
        qor::auto_ptr<qor::seekable> seek(new file::deserializer_(std::move(handle)));
        EXPECT_EQ(seek->seek_from_end(0), 10);
        seek.reset();
        // The system answers -1 for a number that is no longer open.
        EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    }
    {
        // A borrowed descriptor stays open after the stream.
        auto_generic_handle handle = file::open(chars(at("stream")), mode::open_existing | mode::write);
        {
            // Built from a handle that is passed without a move, the stream borrows it, while the
            // stream above took ownership of a moved one.
            file::serializer_ writer(handle);
            // A file has no fixed capacity, so the largest value stands for no limit.
            EXPECT_EQ(writer.room(), INT64_MAX);
            EXPECT_EQ(writer.seekable(), static_cast<qor::seekable*>(&writer));
            EXPECT_EQ(writer.seek(2), 2);
            EXPECT_EQ(writer.write(bytes_of("ab")), 2);
            // A relative move of 0 reports the position: 2 from the seek plus 2 bytes written.
            EXPECT_EQ(writer.seek_relative(0), 4);
        }
        EXPECT_NE(::fcntl(handle.get(), F_GETFD), -1);
        EXPECT_EQ(read_file(at("stream")), "01ab456789");
    }
    {
        qor::deserializer2 owned = qor::deserializer2::make<file::deserializer_>(
            file::open(chars(at("stream")), mode::open_existing | mode::read | mode::share_read));
        EXPECT_EQ(owned.remaining(), 10);
        EXPECT_NE(owned.seekable(), nullptr);
        // Moving transfers the stream and leaves the source empty, so just one wrapper destroys
        // it.
        qor::deserializer2 moved = std::move(owned);
        EXPECT_TRUE(owned.empty());
        unsigned char buffer[16];
        EXPECT_EQ(moved.read(buffer), 10);

        // Refers to the same stream without owning it, so both wrappers share one position:
        // seeking to 4 through this one leaves 6 bytes for the other. The owner has to outlive it.
        qor::deserializer2 by_reference = qor::deserializer2::make_ref(*moved.get());
        EXPECT_EQ(by_reference.seekable()->seek(4), 4);
        EXPECT_EQ(moved.remaining(), 6);

        // A wrapper without a stream behaves like an exhausted one, so callers can use it without
        // a check for empty.
        const qor::deserializer2 empty;
        EXPECT_EQ(empty.read(buffer), 0);
        EXPECT_EQ(empty.remaining(), 0);
        EXPECT_EQ(empty.seekable(), nullptr);

        qor::serializer2 sink =
            qor::serializer2::make<file::serializer_>(file::open(chars(at("sink")), mode::create_new | mode::write));
        qor::serializer2 sink_ref = qor::serializer2::make_ref(*sink.get());
        EXPECT_EQ(sink_ref.write(bytes_of("xyz")), 3);
        EXPECT_EQ(sink.room(), INT64_MAX);
        const qor::serializer2 no_sink;
        // Nothing is taken, and the returned 0 is the only sign of it.
        EXPECT_EQ(no_sink.write(bytes_of("x")), 0);
        EXPECT_EQ(no_sink.seekable(), nullptr);
    }
    // Read after the scope has ended, when the wrapper that owns the stream has been destroyed.
    EXPECT_EQ(read_file(at("sink")), "xyz");
}

// The type is that of the target when the path is a link, so a link to a folder counts as a folder
// and a dangling one as not found. A path with a NUL inside gives error rather than an answer for
// the shortened name.
TEST_F(Filesystem, EntryTypes)
{
    write_file(at("file"), "x");
    make_folder(at("dir"));
    ASSERT_EQ(::symlink(at("dir").c_str(), at("link_to_dir").c_str()), 0);
    ASSERT_EQ(::symlink(at("gone").c_str(), at("dangling").c_str()), 0);
    const struct
    {
        std::string where;
        fs2::entry_type type;
    } cases[] = {
        {at("file"), fs2::entry_type::file},
        {at("dir"), fs2::entry_type::folder},
        {at("link_to_dir"), fs2::entry_type::folder},
        {at("dangling"), fs2::entry_type::not_found},
        {at("missing"), fs2::entry_type::not_found},
        {at("file/below"), fs2::entry_type::not_found},
        {at("x") + std::string(1, '\0'), fs2::entry_type::error},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fs2::get_entry_type(chars(c.where)), c.type) << c.where;
}

// Covers one folder, a chain of folders, and the parents of a path. The chain accepts levels that
// exist, while the single call reports them.
TEST_F(Filesystem, CreatingFolders)
{
    fs2::create_folder_result::value one = fs2::create_folder_result::general_error;
    fs2::create_folder(chars(at("a")), &one);
    EXPECT_EQ(one, fs2::create_folder_result::success);
    fs2::create_folder(chars(at("a")), &one);
    EXPECT_EQ(one, fs2::create_folder_result::already_exists);
    fs2::create_folder(chars(at("no/such")), &one);
    EXPECT_EQ(one, fs2::create_folder_result::not_found);
    write_file(at("file"), "x");
    fs2::create_folder(chars(at("file")), &one);
    // The code says that the name is taken, not by what: a file in the way gives the same result
    // as a folder.
    EXPECT_EQ(one, fs2::create_folder_result::already_exists);
    EXPECT_THROW(fs2::create_folder(chars(at("a"))), qor::posix::platform_exception);

    fs2::create_folders_result::value chain = fs2::create_folders_result::general_error;
    fs2::create_folders(path_of(at("a/b/c")), &chain);
    EXPECT_EQ(chain, fs2::create_folders_result::success);
    EXPECT_EQ(fs2::get_entry_type(chars(at("a/b/c"))), fs2::entry_type::folder);

    // Existing levels count as created, each still reported.
    const int32_t levels = path_of(at("a/b/c")).components.size();
    clear_reports();
    fs2::create_folders(path_of(at("a/b/c")), &chain);
    EXPECT_EQ(chain, fs2::create_folders_result::success);
    EXPECT_EQ(count_reports("mkdir()"), levels);

    // One component has no parent, so there is nothing to create and the call succeeds.
    fs2::create_parent_folders(path_of("single"), &chain);
    EXPECT_EQ(chain, fs2::create_folders_result::success);
    EXPECT_FALSE(exists("single"));
    fs2::create_parent_folders(path_of(at("p/q/file.txt")), &chain);
    EXPECT_EQ(chain, fs2::create_folders_result::success);
    EXPECT_EQ(fs2::get_entry_type(chars(at("p/q"))), fs2::entry_type::folder);
    EXPECT_FALSE(exists(at("p/q/file.txt")));

    // A chain through a file stops there; drive roots name no folder here.
    fs2::create_folders(path_of(at("file/x/y")), &chain);
    // An existing file counts as a taken name but cannot hold a folder, so the chain fails here
    // with the general code and creates nothing below.
    EXPECT_EQ(chain, fs2::create_folders_result::general_error);
    EXPECT_FALSE(exists(at("file/x")));
    EXPECT_THROW(fs2::create_folders(path_of(at("file/x/y"))), qor::posix::platform_exception);
    fs2::create_folders(path_of("C:\\data\\x"), &chain);
    EXPECT_EQ(chain, fs2::create_folders_result::general_error);
    // A drive path taken as plain text would have made a folder named "C:" in the working
    // directory.
    EXPECT_FALSE(exists("C:"));
}

// For a copy, any value but 0 allows replacing, so 2 and -1 act like 1.
TEST_F(Filesystem, CopyOverwriteRules)
{
    const struct
    {
        bool destination_exists;
        int32_t overwrite;
        fs2::transfer_result::value result;
        const char* destination_after;
    } cases[] = {
        {false, 0, fs2::transfer_result::success, "source"}, {true, 0, fs2::transfer_result::already_exists, "old"},
        {true, 1, fs2::transfer_result::success, "source"},  {true, 2, fs2::transfer_result::success, "source"},
        {true, -1, fs2::transfer_result::success, "source"}, {false, 1, fs2::transfer_result::success, "source"},
    };
    write_file(at("source"), "source");
    int i = 0;
    for (const auto& c : cases) {
        const std::string destination = at(numbered("copy", i++));
        if (c.destination_exists)
            write_file(destination, "old");
        fs2::transfer_result::value result = fs2::transfer_result::general_error;
        fs2::copy(chars(at("source")), chars(destination), c.overwrite, &result);
        // The index was advanced when the name was built, so case 0 prints as 1.
        EXPECT_EQ(result, c.result) << i;
        EXPECT_EQ(read_file(destination), c.destination_after) << i;
        EXPECT_EQ(read_file(at("source")), "source");
    }

    make_folder(at("dir"));
    const struct
    {
        // Rows that must be refused without harm. A folder is denied as source and as destination,
        // and a missing source gives the same code as a missing destination folder.
        std::string from;
        std::string to;
        int32_t overwrite;
        fs2::transfer_result::value result;
    } failures[] = {
        {at("missing"), at("x1"), 0, fs2::transfer_result::not_found},
        {at("source"), at("no/such/x"), 0, fs2::transfer_result::not_found},
        {at("dir"), at("x2"), 0, fs2::transfer_result::access_denied},
        {at("source"), at("dir"), 1, fs2::transfer_result::access_denied},
        // Copying a file onto itself would truncate it first.
        {at("source"), at("source"), 1, fs2::transfer_result::sharing_violation},
        {at("source"), at("./source"), 0, fs2::transfer_result::already_exists},
    };
    for (const auto& f : failures) {
        clear_reports();
        // Begins at success, so a call that returned without setting the slot would be noticed.
        fs2::transfer_result::value result = fs2::transfer_result::success;
        fs2::copy(chars(f.from), chars(f.to), f.overwrite, &result);
        EXPECT_EQ(result, f.result) << f.from << " -> " << f.to;
        ASSERT_FALSE(reports().empty());
        // The last report names both paths exactly as they were passed, not in a resolved form.
        EXPECT_EQ(reports().back().attribute("Existing Path"), f.from);
        EXPECT_EQ(reports().back().attribute("New Path"), f.to);
        EXPECT_EQ(reports().back().attribute("Overwrite"), f.overwrite != 0 ? "Yes" : "No");
    }
    // The attempts to copy the file onto itself must not have emptied it.
    EXPECT_EQ(read_file(at("source")), "source");
    EXPECT_FALSE(exists(at("x2")));
    EXPECT_THROW(fs2::copy(chars(at("missing")), chars(at("x3")), 0), qor::posix::platform_exception);

    // Larger than one round of copying.
    std::string big(600'000, '\0');
    // The period of 251 does not divide a power of two, so a block copied to the wrong place
    // changes the content.
    for (size_t k = 0; k < big.size(); ++k)
        big[k] = char(k % 251);
    write_file(at("big"), big);
    fs2::copy(chars(at("big")), chars(at("big.copy")), 0);
    EXPECT_EQ(read_file(at("big.copy")), big);
}

// Unlike a copy, a move replaces for the value 1 alone; 2 is treated like 0 and the destination
// stays.
TEST_F(Filesystem, MoveOverwriteRules)
{
    const struct
    {
        bool destination_exists;
        int32_t overwrite;
        fs2::transfer_result::value result;
        const char* destination_after;
        // A refused move must leave the source in place, and a successful one must remove it.
        bool source_after;
    } cases[] = {
        {false, 0, fs2::transfer_result::success, "source", false},
        {true, 0, fs2::transfer_result::already_exists, "old", true},
        // Only 1 replaces.
        {true, 2, fs2::transfer_result::already_exists, "old", true},
        {true, 1, fs2::transfer_result::success, "source", false},
        {false, 1, fs2::transfer_result::success, "source", false},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string source = at(numbered("m", i));
        // Both names use the same index, which advances only in the second.
        const std::string destination = at(numbered("moved", i++));
        write_file(source, "source");
        if (c.destination_exists)
            write_file(destination, "old");
        clear_reports();
        fs2::transfer_result::value result = fs2::transfer_result::general_error;
        fs2::move(chars(source), chars(destination), c.overwrite, &result);
        EXPECT_EQ(result, c.result) << i;
        EXPECT_EQ(read_file(destination), c.destination_after) << i;
        EXPECT_EQ(exists(source), c.source_after) << i;
        if (result != fs2::transfer_result::success) {
            ASSERT_FALSE(reports().empty());
            // The report shows how the value was understood, so 2 is logged as "No".
            EXPECT_EQ(reports().back().attribute("Overwrite"), c.overwrite == 1 ? "Yes" : "No");
        }
    }

    make_folder(at("tree"));
    write_file(at("tree/inside"), "x");
    make_folder(at("full"));
    // A folder with something in it cannot be replaced by a rename, so the move below is refused
    // even though overwriting is allowed.
    write_file(at("full/thing"), "y");
    fs2::transfer_result::value result = fs2::transfer_result::general_error;
    fs2::move(chars(at("tree")), chars(at("tree2")), 0, &result);
    EXPECT_EQ(result, fs2::transfer_result::success);
    // A folder moves as a whole within one file system, with its content still inside.
    EXPECT_EQ(read_file(at("tree2/inside")), "x");
    fs2::move(chars(at("tree2")), chars(at("full")), 1, &result);
    EXPECT_EQ(result, fs2::transfer_result::already_exists);
    fs2::move(chars(at("missing")), chars(at("y")), 1, &result);
    EXPECT_EQ(result, fs2::transfer_result::not_found);
    fs2::move(chars(at("tree2/inside")), chars(at("full")), 1, &result);
    EXPECT_EQ(result, fs2::transfer_result::access_denied);
    EXPECT_THROW(fs2::move(chars(at("missing")), chars(at("y")), 0), qor::posix::platform_exception);
}

// A rename cannot cross file systems, so the layer has to copy the file and then remove the
// source, while keeping the overwrite rules of a plain move.
TEST_F(Filesystem, MoveAcrossFileSystemsCopiesAndRemovesTheSource)
{
    const qor::test::temp_folder other_folder("/dev/shm");
    if (const std::string why = not_another_file_system(other_folder); !why.empty())
        GTEST_SKIP() << why;
    const std::string other = other_folder.root().string();

    const std::string content(300'000, 'q');
    write_file(other + "/file", content);
    fs2::transfer_result::value result = fs2::transfer_result::general_error;
    fs2::move(chars(other + "/file"), chars(at("file")), 0, &result);
    EXPECT_EQ(result, fs2::transfer_result::success);
    EXPECT_EQ(read_file(at("file")), content);
    EXPECT_FALSE(exists(other + "/file"));
    // The source was created with up to 0644. The destination is a new file made by the layer, so
    // it gets the private mode.
    EXPECT_EQ(permissions_of(at("file")), 0600u);

    write_file(other + "/second", "second");
    fs2::move(chars(other + "/second"), chars(at("file")), 0, &result);
    // The refusal must come before the source is removed; its content is checked right after.
    EXPECT_EQ(result, fs2::transfer_result::already_exists);
    EXPECT_EQ(read_file(other + "/second"), "second");
    fs2::move(chars(other + "/second"), chars(at("file")), 1, &result);
    EXPECT_EQ(result, fs2::transfer_result::success);
    EXPECT_EQ(read_file(at("file")), "second");
    EXPECT_FALSE(exists(other + "/second"));

    make_folder(other + "/folder");
    fs2::move(chars(other + "/folder"), chars(at("folder")), 0, &result);
    // Only files are carried across by copying. A folder is refused with the general code and
    // stays where it was.
    EXPECT_EQ(result, fs2::transfer_result::general_error);
    EXPECT_TRUE(exists(other + "/folder"));

    // Copying between the two takes the plain read and write path where the system refuses ranges.
    write_file(other + "/copied", content);
    fs2::copy(chars(other + "/copied"), chars(at("copied")), 0, &result);
    EXPECT_EQ(result, fs2::transfer_result::success);
    EXPECT_EQ(read_file(at("copied")), content);
}

// A move across file systems ended by SIGKILL at seeded moments: the destination is either missing or whole.
TEST_F(Filesystem, AKilledMoveAcrossFileSystemsLeavesNoPartialFile)
{
    const qor::test::temp_folder other_folder("/dev/shm");
    if (const std::string why = not_another_file_system(other_folder); !why.empty())
        GTEST_SKIP() << why;
    const std::string other = other_folder.root().string();

    // 48 MiB makes the copying last long enough for a random moment to fall inside it.
    const std::string content(48 << 20, 'm');
    // Returns an exit status, so the timed run and the killed runs execute the same code in a
    // child.
    const auto moveOnce = [&] {
        fs2::transfer_result::value result = fs2::transfer_result::general_error;
        fs2::move(chars(other + "/file"), chars(at("file")), 0, &result);
        return result == fs2::transfer_result::success ? 0 : 1;
    };
    write_file(other + "/file", content);
    const auto started = std::chrono::steady_clock::now();
    // One undisturbed run gives the time scale for the delays below, whatever the speed of the
    // machine.
    ASSERT_EQ(qor::test::in_child(moveOnce), 0);
    const auto whole =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    // The fixed seed repeats the same sequence of numbers in each run. A delay is the number
    // modulo 6/5 of the measured time plus 1: for 1000 microseconds it lies between 0 and 1200, so
    // some kills come after the move has finished. The added 1 also keeps the divisor from being
    // 0.
    std::mt19937 random(20261231);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ::unlink(at("file").c_str());
        // Written again in each round, because an earlier move may have completed and removed it.
        write_file(other + "/file", content);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ::_exit(moveOnce());
        ::usleep(useconds_t(uint32_t(random()) % uint32_t(whole.count() * 6 / 5 + 1)));
        ::kill(child, SIGKILL);
        int status = 0;
        // The status is not looked at, since the child may have been killed or may have finished.
        // Waiting makes sure that it no longer changes the files being checked.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (exists(at("file"))) {
            // The comparison is made outside the macro, so a mismatch does not print 48 MiB.
            ASSERT_TRUE(read_file(at("file")) == content);
        }
    }
}

// Files and folders have separate calls: removing a folder as a file is denied, and a folder with
// content is reported as not empty.
TEST_F(Filesystem, RemovingFilesAndFolders)
{
    write_file(at("file"), "x");
    write_file(at("target"), "kept");
    ASSERT_EQ(::symlink(at("target").c_str(), at("link").c_str()), 0);
    make_folder(at("empty"));
    make_folder(at("full"));
    write_file(at("full/x"), "x");

    const struct
    {
        // The rows run in order on one set of files: the second row for "file" finds it gone
        // because the first removed it.
        std::string where;
        fs2::remove_file_result::value result;
    } files[] = {
        {at("file"), fs2::remove_file_result::success},      {at("file"), fs2::remove_file_result::not_found},
        {at("no/such"), fs2::remove_file_result::not_found}, {at("empty"), fs2::remove_file_result::access_denied},
        {at("link"), fs2::remove_file_result::success},
    };
    for (const auto& c : files) {
        fs2::remove_file_result::value result = fs2::remove_file_result::general_error;
        fs2::remove_file(chars(c.where), &result);
        EXPECT_EQ(result, c.result) << c.where;
    }
    // Removing the link took away the link itself and left the file that it pointed to.
    EXPECT_EQ(read_file(at("target")), "kept");
    // Three of the five rows fail, and a success writes no report under this name.
    EXPECT_EQ(count_reports("unlink()"), 3);
    EXPECT_THROW(fs2::remove_file(chars(at("file"))), qor::posix::platform_exception);

    const struct
    {
        std::string where;
        fs2::remove_folder_result::value result;
    } folders[] = {
        {at("empty"), fs2::remove_folder_result::success},
        {at("empty"), fs2::remove_folder_result::not_found},
        {at("full"), fs2::remove_folder_result::not_empty},
    };
    for (const auto& c : folders) {
        fs2::remove_folder_result::value result = fs2::remove_folder_result::general_error;
        fs2::remove_folder(chars(c.where), &result);
        EXPECT_EQ(result, c.result) << c.where;
    }
    EXPECT_THROW(fs2::remove_folder(chars(at("full"))), qor::posix::platform_exception);
}

// Reduces a listing to sorted pairs of name and kind. Folder order is not fixed, and sizes are
// checked on their own.
std::vector<std::pair<std::u16string, int32_t>> names_and_kinds(const array<folder::entry>& entries)
{
    std::vector<std::pair<std::u16string, int32_t>> out;
    for (const folder::entry& e : entries)
        out.emplace_back(std::u16string(e.name.data(), size_t(e.name.size())), e.kind);
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(Filesystem, ListingsIncludeDotAndDotDot)
{
    make_folder(at("empty"));
    folder::list_result::value result = folder::list_result::general_error;
    // The empty filter accepts each entry, so even an empty folder lists "." and "..". Later tests
    // therefore expect 2 entries from a folder that has been emptied.
    const array<folder::entry> empty = folder::list(path_of(at("empty")), {}, &result);
    EXPECT_EQ(result, folder::list_result::success);
    EXPECT_EQ(names_and_kinds(empty), (std::vector<std::pair<std::u16string, int32_t>>{
                                          {u".", folder::entry::folder}, {u"..", folder::entry::folder}}));

    make_folder(at("full"));
    write_file(at("full/five"), "12345");
    make_folder(at("full/sub"));
    // In the listing a link counts as a file even when it points to a folder, unlike in
    // get_entry_type, which follows it. Code that walks listings thus has no reason to descend
    // through it.
    ASSERT_EQ(::symlink(at("full/sub").c_str(), at("full/link").c_str()), 0);
    // 0xFF is not valid UTF-8, so the UTF-16 name shows U+FFFD in its place. The listed name can
    // then no longer be turned back into the name on disk.
    write_file(at("full/bad\xff"), "");
    const array<folder::entry> all = folder::list(path_of(at("full")), {}, &result);
    EXPECT_EQ(result, folder::list_result::success);
    EXPECT_EQ(names_and_kinds(all),
              (std::vector<std::pair<std::u16string, int32_t>>{{u".", folder::entry::folder},
                                                               {u"..", folder::entry::folder},
                                                               {u"bad\uFFFD", folder::entry::file},
                                                               {u"five", folder::entry::file},
                                                               {u"link", folder::entry::file},
                                                               {u"sub", folder::entry::folder}}));
    // Folders and links report 0, although the system itself stores a size for them.
    for (const folder::entry& e : all)
        EXPECT_EQ(e.size, e.name == u"five" ? 5 : 0);

    const array<folder::entry> files =
        folder::list(path_of(at("full")), [](const folder::entry& e) { return e.kind == folder::entry::file; });
    // The three are "bad", "five" and the link; the folder and both dot entries are filtered out.
    EXPECT_EQ(files.size(), 3);

    const struct
    {
        std::string where;
        // Listing a file gives not_found, the same code as for a missing folder.
        folder::list_result::value result;
    } failures[] = {
        {at("missing"), folder::list_result::not_found},
        {at("full/five"), folder::list_result::not_found},
        {"C:\\Windows", folder::list_result::general_error},
    };
    for (const auto& f : failures) {
        EXPECT_EQ(folder::list(path_of(f.where), {}, &result).size(), 0) << f.where;
        EXPECT_EQ(result, f.result) << f.where;
    }
    EXPECT_THROW(folder::list(path_of(at("missing")), {}), qor::posix::platform_exception);
}

// A small tree: top/{a.txt, b.bin (3 bytes), d/{keep, drop, deep/{x}}}.
void plant_tree(const std::string& top)
{
    // Asserted to be new, so a tree left from an earlier round cannot mix with this one.
    ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
    ::mkdir((top + "/d").c_str(), 0755);
    ::mkdir((top + "/d/deep").c_str(), 0755);
    for (const std::string& f : {top + "/a.txt", top + "/d/keep", top + "/d/drop", top + "/d/deep/x"}) {
        const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // The only file with content, so that the callback's size can be checked against 3 here and 0
    // elsewhere.
    const int fd = ::open((top + "/b.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    ::close(fd);
}

// Plants the same tree for each case, lets the callback answer for each entry it is asked about,
// and compares the failure count and the names left over.
TEST_F(Filesystem, RemovalFollowsTheCallbackAnswers)
{
    const std::string top = at("top");
    using action = folder::remove_entry_action;
    const struct
    {
        const char* name;
        // Null means that no callback is passed at all, which removes everything below the top
        // folder.
        std::function<action(const std::string& relative, const folder::entry&)> decide;
        int32_t failures;
        std::vector<std::string> remaining;
    } cases[] = {
        {"everything", nullptr, 0, {}},
        {"keep all",
         [](const std::string&, const folder::entry&) { return folder::keep; },
         0,
         {"a.txt", "b.bin", "d", "d/deep", "d/deep/x", "d/drop", "d/keep"}},
        {"descend and remove around a kept file",
         [](const std::string& relative, const folder::entry& e) {
             // Traced: "d/deep" loses "x" and is removed, "d/drop" goes and "d/keep" stays. That
             // leaves "d" with content, so it stays too, and this does not count as a failure.
             if (e.kind == folder::entry::folder)
                 return folder::descend_and_remove;
             return relative == "d/keep" ? folder::keep : folder::remove;
         },
         0,
         {"d", "d/keep"}},
        {"descend keeps the folders",
         [](const std::string&, const folder::entry& e) {
             // descend works on the content but leaves the folder itself, even when that has
             // become empty.
             return e.kind == folder::entry::folder ? folder::descend : folder::remove;
         },
         0,
         {"d", "d/deep"}},
        {"a folder removed whole is not asked about",
         [](const std::string& relative, const folder::entry&) {
             // Once "d" is to be removed whole, its content must go without further questions.
             EXPECT_EQ(relative.find("d/"), std::string::npos) << relative;
             return relative == "d" ? folder::remove : folder::keep;
         },
         0,
         {"a.txt", "b.bin"}},
        {"descend for a file fails once and deletes nothing",
         [](const std::string& relative, const folder::entry&) {
             // A file has nothing to descend into, so the answer is counted as a failure and the
             // file is left alone.
             return relative == "a.txt" ? folder::descend : folder::keep;
         },
         1,
         {"a.txt", "b.bin", "d", "d/deep", "d/deep/x", "d/drop", "d/keep"}},
        {"descend and remove for a file fails once",
         [](const std::string& relative, const folder::entry&) {
             return relative == "b.bin" ? folder::descend_and_remove : folder::keep;
         },
         1,
         {"a.txt", "b.bin", "d", "d/deep", "d/deep/x", "d/drop", "d/keep"}},
        {"unknown answers fail once each",
         [](const std::string& relative, const folder::entry&) {
             // A value outside the known actions must lead to no deletion. It is given for one
             // folder and one file, which makes 2 failures.
             return relative == "d" || relative == "a.txt" ? action(7) : folder::keep;
         },
         2,
         {"a.txt", "b.bin", "d", "d/deep", "d/deep/x", "d/drop", "d/keep"}},
    };
    for (const auto& c : cases) {
        plant_tree(top);
        const path top_path = path_of(top);
        folder::remove_decision decide;
        // The wrapper is installed only for a real callback; calling a null std::function would
        // throw std::bad_function_call.
        if (c.decide)
            decide = [&](const path& where, const folder::entry& e) {
                // The callback sees the full path of the entry and the entry itself.
                const string native = where.to_native();
                EXPECT_EQ(std::string(native.data(), top.size() + 1), top + "/");
                // Skips the top path and one slash, so "<top>/d/keep" becomes "d/keep".
                std::string relative(native.data() + top.size() + 1, size_t(native.size()) - top.size() - 1);
                EXPECT_EQ(e.name, where.components.back());
                EXPECT_EQ(e.size, relative == "b.bin" ? 3 : 0) << relative;
                return c.decide(relative, e);
            };
        EXPECT_EQ(folder::remove_recursively(top_path, decide), c.failures) << c.name;
        std::vector<std::string> remaining;
        // Held in a std::function, so that the lambda can call itself by name for the folders
        // below.
        const std::function<void(const std::string&)> gather = [&](const std::string& relative) {
            DIR* d = ::opendir((top + relative).c_str());
            ASSERT_NE(d, nullptr);
            while (const dirent* e = ::readdir(d)) {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                    continue;
                const std::string child = relative + "/" + e->d_name;
                // Drops the leading slash, because the walk starts from an empty relative path.
                remaining.push_back(child.substr(1));
                if (e->d_type == DT_DIR)
                    gather(child);
            }
            ::closedir(d);
        };
        gather("");
        std::sort(remaining.begin(), remaining.end());
        EXPECT_EQ(remaining, c.remaining) << c.name;
        // The top folder stays in each case; only what lies below it is up for removal.
        EXPECT_TRUE(exists(top)) << c.name;
        remove_tree(top);
    }

    // A path that names no folder here is one failure, while a missing folder two lines down gives
    // 0, since nothing is left to remove.
    EXPECT_EQ(folder::remove_recursively(path(), {}), 1);
    EXPECT_EQ(folder::remove_recursively(path_of("C:\\data"), {}), 1);
    EXPECT_EQ(folder::remove_recursively(path_of(at("missing")), {}), 0);

    plant_tree(top);
    EXPECT_EQ(folder::remove_contents(path_of(top)), 0);
    EXPECT_EQ(folder::list(path_of(top), {}).size(), 2);
}

// Links inside the tree are removed as links, a link given as the tree is refused, and a folder
// replaced by a link during the walk is not entered. The file outside is read again after each
// stage.
TEST_F(Filesystem, RemovalNeverFollowsSymbolicLinks)
{
    const std::string outside = at("outside");
    make_folder(outside);
    write_file(outside + "/precious", "data");
    const std::string top = at("top");
    make_folder(top);
    ASSERT_EQ(::symlink(outside.c_str(), (top + "/escape").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/precious").c_str(), (top + "/file_link").c_str()), 0);
    write_file(top + "/bad\xff\xfe", "raw name");

    // Descending into a link, reported as a file, is one failure; the link stays.
    std::vector<int32_t> kinds;
    // Descending into the link is the one expected failure. The other entries are kept, so the
    // tree is unchanged for the next step.
    EXPECT_EQ(folder::remove_recursively(path_of(top),
                                         [&](const path&, const folder::entry& e) {
                                             if (e.name == u"escape") {
                                                 kinds.push_back(e.kind);
                                                 return folder::descend_and_remove;
                                             }
                                             return folder::keep;
                                         }),
              1);
    // One element shows that the callback was asked once about the link, and the kind shows that
    // it was presented as a file.
    EXPECT_EQ(kinds, std::vector<int32_t>{folder::entry::file});
    EXPECT_TRUE(exists(top + "/escape"));

    // Emptying removes the links themselves, and names that are not UTF-8.
    EXPECT_EQ(folder::remove_contents(path_of(top)), 0);
    EXPECT_FALSE(exists(top + "/escape"));
    EXPECT_FALSE(exists(top + "/file_link"));
    // Its listed name holds replacement characters, so the removal must have used the raw bytes
    // from the folder.
    EXPECT_FALSE(exists(top + "/bad\xff\xfe"));
    EXPECT_EQ(read_file(outside + "/precious"), "data");

    // Nor is the folder itself, as emptying a link would empty its target; a dangling link is refused too.
    for (const std::string& target : {outside, at("nowhere")}) {
        ASSERT_EQ(::symlink(target.c_str(), at("link").c_str()), 0);
        // A link whose target is missing still counts as one failure, unlike a path where nothing
        // exists, which gives 0.
        EXPECT_EQ(folder::remove_contents(path_of(at("link"))), 1) << target;
        EXPECT_EQ(folder::remove_recursively(path_of(at("link")), {}), 1) << target;
        EXPECT_TRUE(exists(at("link")));
        EXPECT_EQ(read_file(outside + "/precious"), "data");
        // Makes room for the next link of the same name.
        ASSERT_EQ(::unlink(at("link").c_str()), 0);
    }

    // A folder swapped for a link after it was listed is not entered.
    make_folder(top + "/sub");
    write_file(top + "/sub/x", "x");
    const int32_t failures = folder::remove_recursively(path_of(top), [&](const path&, const folder::entry& e) {
        if (e.name == u"sub") {
            // Runs after the entry was listed as a folder and before the answer is acted on.
            // Trusting the listed kind would now lead through the link into the outside folder.
            remove_tree(top + "/sub");
            EXPECT_EQ(::symlink(outside.c_str(), (top + "/sub").c_str()), 0);
        }
        return folder::remove;
    });
    // Only a lower bound is fixed; what matters is that the removal is not reported as complete
    // and that the outside file survives.
    EXPECT_GE(failures, 1);
    EXPECT_EQ(read_file(outside + "/precious"), "data");
}

// Nested folders named "d" below `top`, each holding a file "f"; the deepest folder's path.
std::string plant_chain(const std::string& top, int depth)
{
    // Works from an open folder with openat and mkdirat, because at this depth the whole path is
    // far too long for one system call: 30000 levels add 60000 characters.
    int at = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string deepest = top;
    for (int i = 0; i < depth && at >= 0; ++i) {
        // The file goes into the folder about to be left, so the top gets one and the last folder
        // made stays empty.
        const int file_fd = ::openat(at, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (file_fd >= 0)
            ::close(file_fd);
        // A failure gives -1, which ends the loop. The folder above is closed in each round, so
        // the number of open descriptors does not grow with the depth.
        const int next = ::mkdirat(at, "d", 0700) == 0 ? ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        ::close(at);
        at = next;
        deepest += "/d";
    }
    // Fails when the chain was cut short, since the callers' level counts depend on the full
    // depth.
    EXPECT_GE(at, 0);
    if (at >= 0)
        ::close(at);
    return deepest;
}

// Removes chains of nested folders under a low descriptor limit, with a callback, and with a part
// moved away in the middle of the walk.
TEST_F(Filesystem, RemovalOfAVeryDeepTreeTakesNeitherStackNorADescriptorPerLevel)
{
    const std::string top = at("top");
    make_folder(top);
    // As deep as the 60 KB entry name of a ZIP archive made it, under far fewer descriptors than levels.
    plant_chain(top, 30000);
    rlimit saved = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Lowers only the soft limit. The hard limit stays as it was, so the old value can be put back
    // afterwards.
    const rlimit few = {64, saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    const int32_t failures = folder::remove_contents(path_of(top));
    // Restored before the result is checked, so that a failure does not carry the limit into later
    // tests.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(folder::list(path_of(top), {}).size(), 2);

    // The callback is asked at every level with the entry's full path.
    plant_chain(top, 3000);
    int32_t deepest = 0;
    const int32_t top_depth = path_of(top).components.size();
    EXPECT_EQ(folder::remove_recursively(path_of(top),
                                         [&](const path& where, const folder::entry& e) {
                                             // Counts components below the top: "top/d" is 1, and
                                             // the last folder of the chain gives 3000.
                                             deepest = std::max(deepest, where.components.size() - top_depth);
                                             return e.kind == folder::entry::folder ? folder::descend_and_remove
                                                                                    : folder::remove;
                                         }),
              0);
    EXPECT_EQ(deepest, 3000);
    EXPECT_EQ(folder::list(path_of(top), {}).size(), 2);

    // A deep folder moved away while it is walked: the walk finds its way back by name to the folder above.
    const std::string deepest_path = plant_chain(top, 40);
    // Each level adds the two characters "/d", so this prefix names the folder 30 levels down.
    const std::string moving = deepest_path.substr(0, top.size() + 2 * 30);
    EXPECT_EQ(folder::remove_recursively(path_of(top),
                                         [&](const path& where, const folder::entry& e) {
                                             // The file "f" in that folder lies 31 components
                                             // below the top, so the rename happens while the walk
                                             // is inside the folder being moved.
                                             if (where.components.size() - top_depth == 31 && e.name == u"f") {
                                                 EXPECT_EQ(::rename(moving.c_str(), at("moved").c_str()), 0);
                                             }
                                             return e.kind == folder::entry::folder ? folder::descend_and_remove
                                                                                    : folder::remove;
                                         }),
              0);
    EXPECT_EQ(folder::list(path_of(top), {}).size(), 2);
    // Under its new name the folder lies outside the tree, so it must not be removed; the levels
    // above it are gone, as the listing has shown.
    EXPECT_TRUE(exists(at("moved")));
}

// Prepares three items with different restrictions and runs each operation in its own unprivileged
// child, comparing the code it reports.
TEST_F(Filesystem, AccessDeniedAsAnUnprivilegedUser)
{
    // Mode 0 at creation does not stop this first write, since the descriptor was opened for
    // writing before the mode matters.
    write_file(at("secret"), "s", 0);
    ::chmod(at("secret").c_str(), 0);
    // Open at first, so that a file can be put inside; the later 0555 still allows reading and
    // entering but no adding or removing of names.
    make_folder(at("locked"), 0755);
    write_file(at("locked/inside"), "i");
    ::chmod(at("locked").c_str(), 0555);
    make_folder(at("closed"), 0);
    // run_unprivileged skips when one of these is both readable and writable for the child.
    // "locked" stays readable, so testing for reading alone would skip each time.
    const std::vector<std::string> refused = {at("secret"), at("locked"), at("closed")};

    const struct
    {
        const char* name;
        std::function<int()> body;
        // Travels as an exit status, so the value must fit into 0 to 255.
        int expected;
    } cases[] = {
        {"open",
         [&] {
             open_result::value result = open_result::success;
             file::open(chars(at("secret")), mode::open_existing | mode::read | mode::share_read, &result);
             return int(result);
         },
         open_result::access_denied},
        {"create in a folder without write access",
         [&] {
             open_result::value result = open_result::success;
             file::open(chars(at("locked/new")), mode::create_new | mode::write, &result);
             return int(result);
         },
         open_result::access_denied},
        {"read_all",
         [&] {
             string text("x");
             // Gives 1 if the read succeeded or if the old text is still there, so the expected 0
             // proves both the refusal and the emptying.
             return qor::file::read_all(chars(at("secret")), text) || !text.empty() ? 1 : 0;
         },
         0},
        {"read_all's failure",
         [&] {
             array<unsigned char> bytes;
             qor::error_code failure;
             // A failure of the wrong sort leaves through -1, which arrives as 255 and does not
             // match the expected error number.
             if (qor::file::read_all(chars(at("secret")), bytes, failure) || fs2::is_not_found(failure) ||
                 failure.domain != &qor::posix::error::domain())
                 return -1;
             return int(failure.code);
         },
         EACCES},
        {"size_of", [&] { return int(file::size_of(chars(at("secret"))).code); }, file::size_result::access_denied},
        {"create_folder",
         [&] {
             fs2::create_folder_result::value result = fs2::create_folder_result::success;
             fs2::create_folder(chars(at("locked/sub")), &result);
             return int(result);
         },
         fs2::create_folder_result::access_denied},
        {"create_folders",
         [&] {
             fs2::create_folders_result::value result = fs2::create_folders_result::success;
             // "locked" exists and is accepted, then "sub" inside it is refused, so the chain
             // stops at its second-last level.
             fs2::create_folders(path_of(at("locked/sub/deeper")), &result);
             return int(result);
         },
         fs2::create_folders_result::access_denied},
        {"copy from",
         [&] {
             fs2::transfer_result::value result = fs2::transfer_result::success;
             fs2::copy(chars(at("secret")), chars(at("copy")), 0, &result);
             return int(result);
         },
         fs2::transfer_result::access_denied},
        {"move into",
         [&] {
             // Created by the child in the fixture root, which it may write to, so only the
             // destination folder can cause the refusal.
             write_file(at("mine"), "m");
             fs2::transfer_result::value result = fs2::transfer_result::success;
             fs2::move(chars(at("mine")), chars(at("locked/mine")), 0, &result);
             return int(result);
         },
         fs2::transfer_result::access_denied},
        {"remove_file",
         [&] {
             fs2::remove_file_result::value result = fs2::remove_file_result::success;
             // Removing a name needs write access to the folder that holds it, which is why the
             // mode of "locked" decides here and not that of the file.
             fs2::remove_file(chars(at("locked/inside")), &result);
             return int(result);
         },
         fs2::remove_file_result::access_denied},
        {"list",
         [&] {
             folder::list_result::value result = folder::list_result::success;
             folder::list(path_of(at("closed")), {}, &result);
             return int(result);
         },
         folder::list_result::access_denied},
        {"remove_recursively counts what stays",
         [&] { return int(folder::remove_recursively(path_of(at("locked")), {})); }, 1},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh child, because a process that has dropped its privileges cannot
        // take them back for the next one.
        const int status = run_unprivileged(refused, c.body);
        SKIP_IF_UNPRIVILEGED_IMPOSSIBLE(status);
        EXPECT_EQ(status, c.expected) << c.name;
    }
    // Neither the single removal nor the recursive one may have taken the file; the latter reports
    // it as its one failure.
    EXPECT_EQ(read_file(at("locked/inside")), "i");
}
} // namespace
