/*
 * Tests the writer of gzipped tar archives, from the entries it accepts to the files it leaves
 * behind. A test adds inputs (a path, bytes, a string or a stream) to a tar::writer, and run then
 * writes the archive once and gathers the final state and the errors. Good archives are read back
 * by Python, by tar and byte by byte after gunzip. Failed runs must end with a closing error and
 * leave no archive of their own. Cases that change process limits or the user run in a child,
 * which reports by its status.
 */
#include "files/qor_file_archive.h"

#include "core/qor_exception.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "files/qor_zlib.h"
#include "qor_test_child.h"
#include "qor_test_fork.h"
#include "qor_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using qor::array;
using qor::array_const_ref;
using qor::array_ref;
using qor::error_stack;
using qor::filesystem2::path;
using qor::test::in_child;
using qor::test::random_bytes;
using qor::test::temp_folder;
namespace tar = qor::file_archive::tar;
namespace file = qor::filesystem2::file;

using qor::test::skip_status;
constexpr uid_t nobody = qor::test::unprivileged_user;

// Passes pointer and length, so zero bytes inside the text survive, as the random data needs.
array_const_ref<char> chars(const std::string& text)
{
    return array_const_ref<char>(text.data(), int32_t(text.size()));
}

// The text is UTF-8 and may use a backslash as separator: "a\\b.txt" ends up in the archive as
// a/b.txt.
path path_of(const std::string& text)
{
    path p;
    p.parse_utf8(chars(text));
    return p;
}

std::string text_of(const qor::string& s)
{
    return std::string(s.data(), size_t(s.size()));
}

// A stream that claims `claimed` bytes and delivers `delivered`, or raises on its first read.
class test_stream
{
public:
    // The claimed and the delivered length are separate so that a test can make the stream lie
    // about its size in either direction.
    test_stream(int64_t claimed, int64_t delivered, bool raises = false)
        : m_claimed(claimed), m_left(delivered), m_raises(raises)
    {
    }
    // Without a seekable interface the writer has to take the length from remaining().
    qor::seekable* seekable() { return nullptr; }
    int32_t read(array_ref<unsigned char> buffer)
    {
        if (m_raises)
            qor::throw_general_exception("The stream broke", QOR_LOCATION);
        const int32_t n = int32_t(std::min<int64_t>(buffer.size(), m_left));
        // Each byte depends on how many are left, not on the buffer size, so the content is the
        // same however it is read in pieces. Five bytes give 'a' + 5, 'a' + 4 and so on, which is
        // "fedcb".
        for (int32_t i = 0; i < n; ++i)
            buffer[i] = (unsigned char)('a' + (m_left - i) % 26);
        m_left -= n;
        // Once the delivered bytes are used up this returns 0, which marks the end, even if more
        // were claimed.
        return n;
    }
    // Stays at the claimed length and does not shrink as bytes are read.
    int64_t remaining() { return m_claimed; }

private:
    int64_t m_claimed;
    int64_t m_left;
    bool m_raises;
};

tar::writer_input stream_input(int64_t claimed, int64_t delivered, bool raises = false)
{
    return tar::writer_input(qor::deserializer2::make<test_stream>(claimed, delivered, raises));
}

tar::writer_input text_input(const std::string& text)
{
    return tar::writer_input(qor::string(chars(text)));
}

struct outcome
{
    int32_t state = 0;
    std::vector<std::pair<qor::error_code, std::string>> errors;
};

// Writes the archive and copies the outcome out of the writer. An empty output stands for no path
// at all and leaves the optional unset; overwrite is 0 unless an existing file may be replaced.
outcome run(tar::writer& w, const std::string& output, int32_t overwrite = 0)
{
    qor::optional<path> target;
    if (!output.empty())
        target = path_of(output);
    w.write(target, overwrite);
    outcome o;
    o.state = w.state();
    array<error_stack::entry> errors;
    w.append_errors(errors);
    for (const error_stack::entry& e : errors)
        o.errors.emplace_back(e.error, text_of(e.text));
    return o;
}

std::string gunzip(const std::string& gz)
{
    qor::zlib::inflater i;
    std::string out;
    array_const_ref<unsigned char> input(reinterpret_cast<const unsigned char*>(gz.data()), int32_t(gz.size()));
    unsigned char buffer[16384];
    // Each pass offers a fresh output buffer. inflate shortens output and input by what it used,
    // so the bytes gained are the buffer size less what remains of output.
    while (i.state() == qor::zlib::inflater::open) {
        array_ref<unsigned char> output(buffer, int32_t(sizeof buffer));
        const int32_t before = input.size();
        i.inflate(output, input);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - size_t(output.size()));
        // No input taken and no output made means that the data ends too early; without this break
        // the loop would never finish.
        if (before == input.size() && output.size() == int32_t(sizeof buffer))
            break;
    }
    // Also fails when the loop was left by the break, so cut-off data is noticed.
    EXPECT_EQ(i.state(), qor::zlib::inflater::stream_end);
    return out;
}

// A failed write ends with this code, after the entries that give the cause.
const qor::error_code closing_code = qor::generic_error::make(qor::generic_error::subcomponent_failure);

std::string closing(const std::string& output)
{
    return "Failed to create archive.\n" + output;
}

bool exists(const std::string& where)
{
    struct stat info;
    // lstat does not follow links, so a dangling symbolic link would count as a file left behind.
    return ::lstat(where.c_str(), &info) == 0;
}

// Prints one line per member, its fields parted by spaces. Name and content are in hex, so no byte
// in them can break the line, and the colon keeps the field present for an empty file. A missing
// owner prints as '-', because an empty field would shift the data into its place.
constexpr const char* tarfile_script = R"(import sys, tarfile
with tarfile.open(sys.argv[1], 'r:gz') as t:
    for m in t.getmembers():
        data = t.extractfile(m).read()
        print(':' + m.name.encode().hex(), oct(m.mode), m.uid, m.gid, m.size, m.type.decode(), m.uname or '-', ':' + data.hex())
)";

TEST(TarWriter, ArchivesListAndExtractWithTarAndPython)
{
    temp_folder folder;
    // 99 bytes is the longest name accepted; the failure cases below try 100.
    const std::string name99 = std::string(95, 'n') + ".txt";
    ASSERT_EQ(name99.size(), 99u);
    const std::string big = random_bytes(70000, 7);
    folder.write("input.bin", big);
    // The sizes surround the 512-byte block: empty, exactly one block, one byte more, and 70000
    // bytes. The order must match the add_entry calls below, since members are compared by
    // position.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"input.bin", big},        {"a/b.txt", std::string(513, 'b')},
        {"empty.txt", ""},         {"block.txt", std::string(512, 'k')},
        {"streamed.txt", "fedcb"}, {"\xC3\xBCml\xC3\xA4ut.txt", "umlaut"},
        {name99, "long name"}};

    tar::writer w;
    w.add_entry(path_of("input.bin"), tar::writer_input(path_of(folder.path("input.bin"))));
    w.add_entry(path_of("a\\b.txt"), tar::writer_input(array<unsigned char>(array_const_ref<unsigned char>(
                                         (const unsigned char*)expected[1].second.data(), 513))));
    w.add_entry(path_of("empty.txt"), text_input(""));
    w.add_entry(path_of("block.txt"), text_input(expected[3].second));
    w.add_entry(path_of("streamed.txt"), stream_input(5, 5));
    w.add_entry(path_of(expected[5].first), text_input("umlaut"));
    w.add_entry(path_of(name99), text_input("long name"));
    const outcome o = run(w, folder.path("out.tar.gz"));
    // Report the writer's own errors before the assertion ends the test, so that a failure shows
    // its cause.
    for (const auto& e : o.errors)
        ADD_FAILURE() << e.second;
    ASSERT_EQ(o.state, tar::writer::done);

    // Python's tarfile sees regular files of mode 0600 owned by 0:0 with the content given.
    std::string listing;
    ASSERT_TRUE(qor::test::run_python(listing, tarfile_script, {folder.path("out.tar.gz")}, folder));
    std::istringstream lines(listing);
    size_t index = 0;
    for (std::string line; std::getline(lines, line); ++index) {
        ASSERT_LT(index, expected.size());
        std::istringstream fields(line);
        std::string name, mode, uid, gid, size, type, owner, data;
        fields >> name >> mode >> uid >> gid >> size >> type >> owner >> data;
        EXPECT_EQ(qor::test::from_hex(name), expected[index].first);
        EXPECT_EQ(mode, "0o600");
        EXPECT_EQ(uid + "/" + gid, "0/0");
        EXPECT_EQ(size, std::to_string(expected[index].second.size()));
        EXPECT_EQ(type, "0");
        EXPECT_EQ(qor::test::from_hex(data), expected[index].second) << expected[index].first;
    }
    // Catches missing members, which the loop alone would not notice.
    EXPECT_EQ(index, expected.size());

    // GNU tar lists and extracts it too.
    const auto listed = qor::test::run_child({"tar", "-tvzf", folder.path("out.tar.gz")}, folder);
    ASSERT_EQ(listed.exit_code, 0) << listed.errors;
    EXPECT_EQ(listed.errors, "");
    std::istringstream tar_lines(listed.output);
    index = 0;
    for (std::string line; std::getline(tar_lines, line); ++index) {
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(line.rfind("-rw------- 0/0", 0), 0u) << line;
        EXPECT_TRUE(line.ends_with(" " + expected[index].first)) << line;
    }
    EXPECT_EQ(index, expected.size());
    ASSERT_EQ(::mkdir(folder.path("x").c_str(), 0700), 0);
    ASSERT_EQ(qor::test::run_program({"tar", "-xzf", folder.path("out.tar.gz"), "-C", folder.path("x")}), 0);
    for (const auto& [name, content] : expected)
        EXPECT_EQ(folder.read("x/" + name), content) << name;

    // The layout: each header, the data, zeros to the next block; two zero blocks and nothing after.
    const std::string raw = gunzip(folder.read("out.tar.gz"));
    // Tracks the offset in the unpacked archive. After each entry it is a multiple of 512, where
    // the next header must start.
    size_t at = 0;
    for (const auto& [name, content] : expected) {
        ASSERT_LE(at + 512, raw.size());
        EXPECT_EQ(raw.substr(at, name.size()), name);
        // The mode field starts at offset 100 and takes 8 bytes. The explicit length keeps the
        // closing zero byte in the expected string.
        EXPECT_EQ(raw.substr(at + 100, 8), std::string("0000600\0", 8));
        EXPECT_EQ(raw.substr(at + 257, 255), std::string(255, '\0')) << "no ustar fields";
        at += 512;
        EXPECT_EQ(raw.substr(at, content.size()), content);
        at += content.size();
        // A size of 513 needs 511 zeros. The outer modulo turns the 512 found for sizes such as 0
        // or 512 into 0, so no extra block is expected.
        const size_t padding = (512 - content.size() % 512) % 512;
        EXPECT_EQ(raw.substr(at, padding), std::string(padding, '\0'));
        at += padding;
    }
    // The end mark is two blocks of 512 bytes.
    EXPECT_EQ(raw.size(), at + 1024);
    EXPECT_EQ(raw.substr(at), std::string(1024, '\0'));
}

TEST(TarWriter, AnEmptyArchiveIsOneGzipMemberOfTwoZeroBlocks)
{
    temp_folder folder;
    tar::writer w;
    EXPECT_EQ(run(w, folder.path("empty.tar.gz")).state, tar::writer::done);
    const std::string gz = folder.read("empty.tar.gz");
    ASSERT_GE(gz.size(), 2u);
    // These two bytes identify gzip data.
    EXPECT_EQ(gz.substr(0, 2), "\x1F\x8B");
    EXPECT_EQ(gunzip(gz), std::string(1024, '\0'));

    // A writer is used once: later entries and a second write are ignored.
    w.add_entry(path_of("late.txt"), text_input("late"));
    // The state still says done from the first write, so the file missing on the next line is what
    // shows that the second write did nothing.
    EXPECT_EQ(run(w, folder.path("second.tar.gz")).state, tar::writer::done);
    EXPECT_FALSE(exists(folder.path("second.tar.gz")));
}

// One failing setup: prepare adds the entries to a new writer, and the test then runs it against a
// common output path.
struct failure_case
{
    const char* what;
    std::function<void(tar::writer&, const temp_folder&)> prepare;
    // The errors before the closing entry, as code and text; "*" ends a text that is only a prefix.
    std::vector<std::pair<qor::error_code, std::string>> errors;
};

void expect_errors(const outcome& o, const std::vector<std::pair<qor::error_code, std::string>>& expected,
                   const std::string& output, const char* what)
{
    EXPECT_EQ(o.state, tar::writer::failed) << what;
    // The closing entry is not listed in expected, hence the one extra. The assertion also guards
    // the indexing below.
    ASSERT_EQ(o.errors.size(), expected.size() + 1) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(o.errors[i].first, expected[i].first) << what;
        const std::string& text = expected[i].second;
        if (text.ends_with("*"))
            EXPECT_NE(o.errors[i].second.find(text.substr(0, text.size() - 1)), std::string::npos)
                << what << ": " << o.errors[i].second;
        else
            EXPECT_EQ(o.errors[i].second, text) << what;
    }
    EXPECT_EQ(o.errors.back().first, closing_code) << what;
    // The closing text names the output on a second line, or has no second line when no path was
    // given.
    EXPECT_EQ(o.errors.back().second, output.empty() ? "Failed to create archive." : closing(output)) << what;
}

// An allocation function for zlib that always fails.
void* refuse(void*, unsigned, unsigned)
{
    return nullptr;
}

TEST(TarWriter, EveryFailureLeavesNoArchive)
{
    temp_folder folder;
    const auto syntax = qor::generic_error::make(qor::generic_error::syntax_error);
    const auto subcomponent = qor::generic_error::make(qor::generic_error::subcomponent_failure);
    const std::string name100 = std::string(96, 'n') + ".txt";
    // 50 characters of two bytes each, 100 bytes in UTF-8. It must be refused although it has
    // fewer than 99 characters, because the limit counts bytes.
    std::string wide_name;
    for (int i = 0; i < 50; ++i)
        wide_name += "\xC3\xA9";
    folder.write("input.txt", "input");
    const std::string input = folder.path("input.txt");
    const std::string output = folder.path("out.tar.gz");
    // An empty error list means that just the closing entry is expected, as for a missing file or
    // an empty input. The length limit of 8589934591 is 2^33 - 1, the largest number that eleven
    // octal digits hold, and 0x200000000 is one more.
    const failure_case cases[] = {
        {"missing input",
         [&](tar::writer& w, const temp_folder& f) {
             w.add_entry(path_of("a.txt"), text_input("a"));
             // A good entry comes first, so the failure must discard the whole archive and not
             // just the entry concerned.
             w.add_entry(path_of("m.txt"), tar::writer_input(path_of(f.path("missing.txt"))));
         },
         {}},
        {"held input",
         [&](tar::writer& w, const temp_folder&) {
             w.add_entry(path_of("held.txt"), tar::writer_input(path_of(input)));
         },
         {{file::open_result::make_error(file::open_result::sharing_violation), input}}},
        {"entry too long",
         [&](tar::writer& w, const temp_folder&) { w.add_entry(path_of("huge.bin"), stream_input(0x200000000, 0)); },
         {{syntax, "huge.bin\nThe archive entry is too long (8589934592 bytes; the limit is 8589934591 bytes)"}}},
        {"name too long",
         [&](tar::writer& w, const temp_folder&) {
             w.add_entry(path_of("a.txt"), text_input("a"));
             w.add_entry(path_of(name100), text_input("b"));
         },
         {{syntax, name100 + "\nThe archive entry name is too long  (100 bytes; the limit is 99 bytes)"}}},
        {"wide name too long",
         [&](tar::writer& w, const temp_folder&) { w.add_entry(path_of(wide_name), text_input("b")); },
         {{syntax, wide_name + "\nThe archive entry name is too long  (100 bytes; the limit is 99 bytes)"}}},
        {"fewer bytes",
         [&](tar::writer& w, const temp_folder&) { w.add_entry(path_of("s.txt"), stream_input(10, 5)); },
         {{subcomponent, "s.txt\nInput data size mismatch."}}},
        {"more bytes",
         [&](tar::writer& w, const temp_folder&) { w.add_entry(path_of("s.txt"), stream_input(5, 1 << 30)); },
         {{subcomponent, "s.txt\nInput data size mismatch."}}},
        {"read raises",
         [&](tar::writer& w, const temp_folder&) { w.add_entry(path_of("s.txt"), stream_input(5, 5, true)); },
         {{subcomponent, "The stream broke*"}}},
        {"empty input",
         [&](tar::writer& w, const temp_folder&) { w.add_entry(path_of("e.txt"), tar::writer_input()); },
         {}},
    };
    for (const failure_case& c : cases) {
        // Declared outside the if so that the handle stays open through the run; it is released at
        // the end of each pass.
        qor::auto_generic_handle held;
        if (std::string(c.what) == "held input")
            held = file::open(chars(input), file::mode::open_existing | file::mode::write | file::mode::share_read |
                                                file::mode::share_write);
        tar::writer w;
        c.prepare(w, folder);
        expect_errors(run(w, output), c.errors, output, c.what);
        // The path is shared by the cases, and run does not overwrite by default, so a file left
        // here would also make the next case fail with another error.
        EXPECT_FALSE(exists(output)) << c.what;
    }

    // No output path.
    tar::writer nowhere;
    expect_errors(run(nowhere, ""), {}, "", "no output path");

    // An existing archive is left alone unless it may be replaced.
    folder.write("old.tar.gz", "old");
    tar::writer keep;
    keep.add_entry(path_of("a.txt"), text_input("a"));
    // Overwriting is off, so the existing file causes the error and must keep its content.
    expect_errors(run(keep, folder.path("old.tar.gz")),
                  {{file::open_result::make_error(file::open_result::already_exists), folder.path("old.tar.gz")}},
                  folder.path("old.tar.gz"), "existing output");
    EXPECT_EQ(folder.read("old.tar.gz"), "old");
    tar::writer replace;
    replace.add_entry(path_of("a.txt"), text_input("a"));
    EXPECT_EQ(run(replace, folder.path("old.tar.gz"), 1).state, tar::writer::done);
    EXPECT_NE(folder.read("old.tar.gz"), "old");
    // A replacing run that fails deletes the file it truncated.
    tar::writer replace_failing;
    // The stream delivers 5 of 10 claimed bytes, which shows up while the entry is being read.
    replace_failing.add_entry(path_of("s.txt"), stream_input(10, 5));
    EXPECT_EQ(run(replace_failing, folder.path("old.tar.gz"), 1).state, tar::writer::failed);
    EXPECT_FALSE(exists(folder.path("old.tar.gz")));

    // zlib failing, through its allocator.
    const auto previous = qor::zlib::hidden::set_allocator({refuse, nullptr, nullptr});
    tar::writer broken;
    broken.add_entry(path_of("a.txt"), text_input("a"));
    const outcome o = run(broken, output);
    // Restored right after the run and before the checks, so that later uses of zlib get their
    // normal allocator back. The -4 in the expected text is zlib's code for lack of memory.
    qor::zlib::hidden::set_allocator(previous);
    expect_errors(o, {{subcomponent, "ZLIB(-4): deflateInit2"}}, output, "zlib failure");
    EXPECT_FALSE(exists(output));
}

// 0 when the run failed with exactly the expected errors and left no archive, else 1.
int check_failure(tar::writer& w, const std::string& output,
                  const std::vector<std::pair<qor::error_code, std::string>>& expected)
{
    // Gives its verdict as a number instead of using expectations, because in_child hands just a
    // status back to the test.
    const outcome o = run(w, output);
    // The size is compared before errors.back() is used: a matching size is at least 1, so back()
    // has an element.
    if (o.state != tar::writer::failed || o.errors.size() != expected.size() + 1 || exists(output) ||
        o.errors.back().second != closing(output))
        return 1;
    for (size_t i = 0; i < expected.size(); ++i)
        if (o.errors[i] != expected[i])
            return 1;
    return 0;
}

TEST(TarWriter, AFullDiskGivesThePartialWriteError)
{
    temp_folder folder;
    const std::string output = folder.path("out.tar.gz");
    // The file size limit and the ignored signal apply to the whole process, so they are set in a
    // child and end with it.
    const int status = in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // Beyond 8192 bytes a write fails. SIGXFSZ, ignored above, would otherwise end the process
        // before the writer could report anything.
        const rlimit limit = {8192, 8192};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return skip_status;
        tar::writer w;
        // Random bytes hardly compress, so the archive is sure to pass the limit; 200000 equal
        // bytes might fit below it.
        w.add_entry(path_of("noise.bin"), tar::writer_input(qor::string(chars(random_bytes(200000, 3)))));
        return check_failure(w, output,
                             {{qor::generic_error::make(qor::generic_error::subcomponent_failure),
                               output + "\nPartial write; possibly out of disk space."}});
    });
    if (status == skip_status)
        GTEST_SKIP() << "cannot limit the file size";
    EXPECT_EQ(status, 0);
}

TEST(TarWriter, UnreadableInputsAndOutputFoldersAsAnUnprivilegedUser)
{
    temp_folder folder;
    folder.write("secret.txt", "secret");
    ASSERT_EQ(::chmod(folder.path("secret.txt").c_str(), 0), 0);
    // Mode 0500 lets the owner enter and list the folder but not create a file in it.
    ASSERT_EQ(::mkdir(folder.path("locked").c_str(), 0500), 0);
    // When run as root, the folders must belong to the unprivileged user, so that the first
    // failure comes from the secret file and the second from the mode of "locked", not from the
    // parent folder. The secret file is not handed over.
    if (::geteuid() == 0 && (::chown(folder.path("").c_str(), nobody, nobody) != 0 ||
                             ::chown(folder.path("locked").c_str(), nobody, nobody) != 0))
        GTEST_SKIP() << "cannot hand the folder to the unprivileged user";
    const int status = in_child([&] {
        if (!qor::test::drop_to_unprivileged_user())
            return skip_status;
        // Some environments grant access in spite of the mode, and the case could not fail as
        // expected there.
        if (::access(folder.path("secret.txt").c_str(), R_OK) == 0)
            return skip_status;
        // The size of an unreadable input cannot be determined: only the closing entry.
        tar::writer unreadable;
        unreadable.add_entry(path_of("secret.txt"), tar::writer_input(path_of(folder.path("secret.txt"))));
        // Status 1 stands for a failure with the unreadable input and 2 for one with the locked
        // folder, so the number tells which half went wrong.
        if (check_failure(unreadable, folder.path("out.tar.gz"), {}) != 0)
            return 1;
        tar::writer locked;
        locked.add_entry(path_of("a.txt"), text_input("a"));
        const std::string output = folder.path("locked/out.tar.gz");
        return check_failure(locked, output,
                             {{file::open_result::make_error(file::open_result::access_denied), output}}) == 0
                   ? 0
                   : 2;
    });
    if (status == skip_status)
        GTEST_SKIP() << "cannot drop to an unprivileged user";
    EXPECT_EQ(status, 0);
}
} // namespace
