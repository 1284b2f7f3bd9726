/*
 * Checks the hosts file parser and the reader that loads a file into an array the caller owns. The
 * parser tests turn text into "name address" strings, so expectations are plain lists in file
 * order. The reload tests share a fixture: they write a file with a chosen modification time,
 * reload it, then look at both the array and the log entries a recorder collected. The last test
 * takes the names and addresses found for one hosts file and asks glibc for the same names.
 */
#include "net/qor_net_hosts_file_reader.h"

#include "files/qor_filesystem2_platform.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_netns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using qor::network::address;
using qor::network::hosts_file_reader;

// These are only the beginnings of the logged messages. logged() compares them as prefixes, so a
// message may go on with a detail such as "File too large.".
const std::string failed = "qor::network::hosts_file_reader::reload\nCannot load hosts file.";
const std::string loaded = "qor::network::hosts_file_reader::reload\nLoaded hosts file.";

// "name address" of each entry, the address as the address text gives it.
std::vector<std::string> lines_of(const qor::array<address>& entries)
{
    std::vector<std::string> out;
    for (const address& e : entries) {
        // The entry is const, so a copy gives up its host. The text then comes from the numeric
        // address alone, and the name is put in front separately.
        address plain = e;
        plain.host.clear();
        out.push_back(qor_test::std_text(e.host) + " " + qor_test::std_text(plain.text()));
        // Checked here so that every test that goes through this helper also verifies that entries
        // carry no port and no second text.
        EXPECT_EQ(e.port, 0);
        EXPECT_TRUE(e.second_text.empty());
    }
    return out;
}

std::vector<std::string> parsed(const std::string& text)
{
    qor::array<address> entries;
    // The parser gets a pointer and a length, so the end of the text is given by the count and not
    // by a terminating zero.
    qor::network::parse_hosts_file(qor::array_const_ref<char>(text.data(), int32_t(text.size())), entries);
    return lines_of(entries);
}

std::vector<qor_test::logged_entry> logged(const qor_test::incident_recorder& recorder, const std::string& message)
{
    std::vector<qor_test::logged_entry> out;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    for (const qor_test::logged_entry& e : recorder.entries())
        if (e.message.rfind(message, 0) == 0)
            out.push_back(e);
    return out;
}

TEST(HostsFile, LineEndsAllParseAlike)
{
    const std::vector<std::string> want = {"one 192.0.2.1", "two 192.0.2.2", "last 192.0.2.3"};
    // The end is written twice after the first line, so each style also has to pass over a blank
    // line. The last line has no end at all and must still give its entry.
    for (const char* end : {"\n", "\r", "\r\n", "\n\r"}) {
        const std::string e = end;
        EXPECT_EQ(parsed("192.0.2.1 one" + e + e + "192.0.2.2 two" + e + "192.0.2.3 last"), want)
            << "line end of " << e.size() << " bytes";
    }
    EXPECT_EQ(parsed("192.0.2.1 one\n\n\r192.0.2.2 two\n"),
              (std::vector<std::string>{"one 192.0.2.1", "two 192.0.2.2"}))
        << "\"\\n\\n\\r\": one end, then a pair";
}

TEST(HostsFile, LinesTokensBracketsAndComments)
{
    // Each row lists every entry its text must give, in order; an empty list means the line is
    // dropped. A '#' ends the line even inside a token, so "Name#comment" gives Name. Brackets may
    // enclose either address family but must be closed. In "127.1" the last number fills the
    // remaining three bytes, which gives 127.0.0.1. A repeated name keeps both its entries.
    const struct
    {
        const char* text;
        std::vector<std::string> entries;
    } cases[] = {
        {"127.0.0.1\tlocalhost loopback # the machine", {"localhost 127.0.0.1", "loopback 127.0.0.1"}},
        {"::1 localhost", {"localhost [0:0:0:0:0:0:0:1]"}},
        {"[::1] localhost", {"localhost [0:0:0:0:0:0:0:1]"}},
        {"[1.2.3.4] four", {"four 1.2.3.4"}},
        {"192.0.2.1 Name#comment", {"Name 192.0.2.1"}},
        {"  \t192.0.2.1 \t  spaced\t \v", {"spaced 192.0.2.1"}},
        // Any white space separates, as at the line's ends: a name reads the same in the middle and at the end.
        {"192.0.2.1 one\ftwo\vthree\f", {"one 192.0.2.1", "two 192.0.2.1", "three 192.0.2.1"}},
        {"192.0.2.1", {}},
        {"192.0.2.1   ", {}},
        {"# 192.0.2.1 commented", {}},
        {"", {}},
        {"name 192.0.2.1", {}},
        {"[192.0.2.1 open", {}},
        {"192.0.2.300 wrong", {}},
        {"127.1 short", {"short 127.0.0.1"}},
        {"192.0.2.1 a\n192.0.2.2 a", {"a 192.0.2.1", "a 192.0.2.2"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsed(c.text), c.entries) << c.text;
}

TEST(HostsFile, AliasesAreFoundAndTheFirstLineWins)
{
    qor::array<address> entries;
    // Each name on a line becomes its own entry, so the array holds a, b, b and B, in that order.
    qor::network::parse_hosts_file("10.0.0.1 a b\n10.0.0.2 b\n::2 B\n", entries);
    ASSERT_EQ(entries.size(), 4);
    const address* b = hosts_file_reader::find(entries, "B", false);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->ipv4, 0x0A000001u) << "an alias of an earlier line";
    const address* b6 = hosts_file_reader::find(entries, "b", true);
    ASSERT_NE(b6, nullptr);
    // The 2 of ::2 lies in the last of the eight groups.
    EXPECT_EQ(b6->ipv6.groups[7], 2);
    EXPECT_EQ(hosts_file_reader::find(entries, "c", false), nullptr);
    EXPECT_EQ(hosts_file_reader::find(entries, "a", true), nullptr) << "no IPv6 entry for a";
}

// Google Test builds a new fixture for each test, so no file, entry or remembered time carries
// over from one test to another.
struct HostsReader : ::testing::Test
{
    qor::test::temp_folder folder;
    hosts_file_reader reader;
    qor::array<address> entries;
    // The last time given to the file. write() moves it in steps of 1'000'000, which leaves stamp
    // + 1 free as a time that no later write() repeats.
    int64_t stamp = 1'600'000'000'000'000;

    // Rewrites the file with a modification time distinct from every earlier one.
    void write(const std::string& content)
    {
        folder.write("hosts", content);
        stamp += 1'000'000;
        // The time is set after the content, because writing the file changes its modification
        // time. A failed ASSERT leaves only this method; the calling test runs on.
        ASSERT_TRUE(qor::filesystem2::set_last_modified(path(), stamp));
    }
    qor::string path() const { return qor::string(folder.path("hosts").c_str()); }
    // The same array goes in each time, since a reload that finds no change leaves it as it is.
    void reload() { reader.reload(entries, path()); }
};

TEST_F(HostsReader, ReadsOnlyWhenTheFileChanged)
{
    write("192.0.2.1 one\n");
    qor_test::incident_recorder recorder;
    reload();
    reload();
    EXPECT_EQ(lines_of(entries), std::vector<std::string>{"one 192.0.2.1"});
    const std::vector<qor_test::logged_entry> once = logged(recorder, loaded);
    ASSERT_EQ(once.size(), 1u) << "an unchanged file is not read again";
    EXPECT_EQ(once[0].level, qor::incident::level::debug);
    EXPECT_EQ(once[0].attribute("File Path"), folder.path("hosts"));
    EXPECT_EQ(once[0].attribute("Loaded Entry Count"), "1");

    // Within the same second, but another time: read again.
    folder.write("hosts", "192.0.2.1 one two\n");
    ASSERT_TRUE(qor::filesystem2::set_last_modified(path(), stamp + 1));
    reload();
    EXPECT_EQ(lines_of(entries), (std::vector<std::string>{"one 192.0.2.1", "two 192.0.2.1"}));
    EXPECT_EQ(logged(recorder, loaded).back().attribute("Loaded Entry Count"), "2") << "aliases count";

    // An empty file counts as a successful load: the old entries go and a count of 0 is logged,
    // unlike a missing file, which keeps them.
    write("");
    reload();
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(logged(recorder, loaded).back().attribute("Loaded Entry Count"), "0");

    write("192.0.2.9 nine\n");
    recorder.clear();
    reader.reload(entries, {});
    EXPECT_TRUE(entries.empty()) << "an empty path empties the entries";
    EXPECT_TRUE(logged(recorder, "qor::network::hosts_file_reader").empty()) << "and logs nothing";
    reload();
    EXPECT_EQ(lines_of(entries), std::vector<std::string>{"nine 192.0.2.9"}) << "a new path forgets the time";
}

TEST_F(HostsReader, ADeletedFileKeepsItsEntriesAndIsReportedAtEveryLookup)
{
    write("192.0.2.1 one\n");
    reload();
    ASSERT_EQ(entries.size(), 1);
    std::filesystem::remove(folder / "hosts");
    // Created after the first load, so the check at the end proves that neither later reload
    // logged a load.
    qor_test::incident_recorder recorder;
    reload();
    reload();
    EXPECT_EQ(lines_of(entries), std::vector<std::string>{"one 192.0.2.1"});
    const std::vector<qor_test::logged_entry> failures = logged(recorder, failed);
    // Two reloads give two errors: a missing file is reported each time, unlike one refused for
    // its size.
    ASSERT_EQ(failures.size(), 2u);
    for (const qor_test::logged_entry& e : failures) {
        EXPECT_EQ(e.level, qor::incident::level::error);
        EXPECT_EQ(e.attribute("Reason"), "Not Found");
        EXPECT_EQ(e.attribute("File Path"), folder.path("hosts"));
    }
    EXPECT_TRUE(logged(recorder, loaded).empty());
}

TEST_F(HostsReader, TheSizeLimitIsTenMebibytes)
{
    write("192.0.2.1 small\n");
    reload();
    // A valid line padded with comment bytes to the size.
    const auto sized = [](const std::string& line, size_t size) {
        std::string text = line + "#";
        text.resize(size, 'x');
        return text;
    };
    qor_test::incident_recorder recorder;
    // 10 * 1024 * 1024 = 10'485'760 bytes is the smallest size refused; the file one byte shorter
    // further down is read. The entry "small" stays because a refused file leaves the array alone.
    write(sized("192.0.2.2 big\n", 10'485'760));
    reload();
    EXPECT_EQ(lines_of(entries), std::vector<std::string>{"small 192.0.2.1"});
    const std::vector<qor_test::logged_entry> refused = logged(recorder, failed);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].level, qor::incident::level::error);
    EXPECT_NE(refused[0].message.find("File too large."), std::string::npos) << refused[0].message;
    EXPECT_EQ(refused[0].attribute("File Path"), folder.path("hosts"));
    reload();
    EXPECT_EQ(logged(recorder, failed).size(), 1u) << "a file refused after its open waits for a change";

    // write() also sets a new time, and without that change the reader would not look at the file
    // again after the refusal.
    write(sized("192.0.2.2 big\n", 10'485'759));
    reload();
    EXPECT_EQ(lines_of(entries), std::vector<std::string>{"big 192.0.2.2"});
}

// glibc's view of the same file: its "getent ahosts" inside a namespace whose /etc/hosts is the file.
TEST(HostsFileNamespace, NamesAndAddressesAgreeWithGlibc)
{
    qor_test::test_namespace ns;
    QOR_REQUIRE_NAMESPACE(ns);
    // LF ends, plain dotted IPv4 or standard IPv6 text, each name once.
    const std::string hosts = "127.0.0.1\tlocalhost\n"
                              "::1 ip6-localhost ip6-loopback # loopback\n"
                              "192.0.2.10 gateway.qor.test gateway\n"
                              "  198.51.100.7   mail.qor.test\tmx   \n"
                              "# a comment line\n"
                              "\n"
                              "2001:db8::20 v6only.qor.test\n"
                              "fd00:0:0:0:0:0:0:9 longform.qor.test\n"
                              "203.0.113.5 Mixed.Case.qor.test\n"
                              "0.0.0.0 blocked.qor.test\n"
                              "bad-address skipped.qor.test\n";
    ns.write_etc("hosts", hosts);
    qor::test::temp_folder folder;
    const std::string ours = ns.probe("hosts", "", folder);
    std::vector<std::string> lines;
    std::istringstream in(ours);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    // Lines of 0.0.0.0 are ours alone: glibc answers those names with its own loopback rules.
    const std::set<std::string> not_glibc = {"blocked.qor.test"};
    int compared = 0;
    for (const std::string& line : lines) {
        // Each probe line is split at its first space into name and address.
        const std::string name = line.substr(0, line.find(' '));
        const std::string ip = line.substr(line.find(' ') + 1);
        if (not_glibc.count(name))
            continue;
        ASSERT_TRUE(ns.run({"getent", "ahosts", name}, folder / "getent.txt")) << name;
        // getent ahosts prints an address once for each socket type, and the set folds these lines
        // into one. The comparison is by text, so both sides must spell an address alike: glibc
        // gives fd00:0:0:0:0:0:0:9 as fd00::9.
        std::set<std::string> glibc;
        std::istringstream answers(qor::test::read_file(folder / "getent.txt"));
        for (std::string answer; std::getline(answers, answer);)
            glibc.insert(answer.substr(0, answer.find(' ')));
        EXPECT_EQ(glibc, std::set<std::string>{ip}) << name;
        ++compared;
    }
    // Guards against names that are missing from the output and so never compared. The file has 11
    // names with a valid address, and blocked.qor.test is left out, which leaves 10.
    EXPECT_EQ(compared, 10);
}
} // namespace
