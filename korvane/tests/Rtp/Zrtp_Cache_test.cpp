// The ZRTP cache file: its first start, what it writes for each operation (read back by Python's AES-GCM), the
// entries it refuses to return, damaged files kept aside, and a writer killed at any moment.
#include "Rtp_TestZrtpCache.h"
#include "qor_test_base64.h"
#include "qor_test_dispatcher.h"

#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
using Cache = Rtp::Bridge::Zrtp::Platform::Cache;
using Entry = Rtp::Bridge::Zrtp::ICache::Entry;
using Rtp::Test::FixedStorageKey;
using Rtp::Test::TestZid;

std::string zidOf(Cache& cache)
{
    Rtp::Bridge::Zrtp::Zid zid;
    cache.localZid(zid);
    return std::string(reinterpret_cast<const char*>(zid), 12);
}

using qor::test::base64;

// An entry whose secrets are filled with 1, 2, 3 and 4.
Entry entryWith(uint32_t flags, const char* name = "Bob")
{
    Entry entry;
    entry.expiresUnixTimestamp = 1900000000;
    entry.createdUnixTimestamp = -5;
    entry.flags = flags;
    entry.name = name;
    std::memset(entry.rs1, 1, 32);
    std::memset(entry.rs2, 2, 32);
    std::memset(entry.aux, 3, 32);
    std::memset(entry.pbx, 4, 32);
    return entry;
}

const std::string ones = base64(std::string(32, '\x01'));
const std::string threes = base64(std::string(32, '\x03'));
const std::string fours = base64(std::string(32, '\x04'));
// TestZid(0xAA).
const std::string peerText = "qqqqqqqqqqqqqqqq";

class ZrtpCache : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.valid());
        clock.set_wall_time(1'800'000'000'000'000);
    }

    std::filesystem::path file() const { return folder / "zrtpCache.sxml"; }
    std::unique_ptr<Cache> open() { return std::make_unique<Cache>(Rtp::Test::qorPath(file()), key); }
    std::string bytes() const { return std::filesystem::exists(file()) ? folder.read("zrtpCache.sxml") : "<none>"; }
    std::string plain() const { return Rtp::Test::pythonDecrypt(file(), key.hex()); }
    // The names in the folder besides the cache file.
    std::vector<std::string> others() const
    {
        std::vector<std::string> names;
        for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(folder.root()))
            if (e.path().filename() != "zrtpCache.sxml")
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    qor::test::temp_folder folder;
    qor::test::manual_clock clock;
    FixedStorageKey key;
};

// The first start writes the file at once, under the key derived for "ZrtpCache"; a restart keeps the ZID.
TEST_F(ZrtpCache, TheFirstStartWritesTheFileAndARestartKeepsItsZid)
{
    std::string zid;
    {
        auto cache = open();
        zid = zidOf(*cache);
        EXPECT_NE(zid, std::string(12, '\0'));
        EXPECT_EQ(plain(), "<ZrtpCache Zid=\"" + base64(zid) + "\"/>\n");
    }
    EXPECT_EQ(zidOf(*open()), zid);
    EXPECT_EQ(key.labels, (std::vector<std::string>{"ZrtpCache", "ZrtpCache"})) << "a save, then a load";
    EXPECT_TRUE(others().empty());
}

// Each damaged or foreign file gives a new identity with no entries, and is kept aside under its time; only the
// newest such copy stays, and files of other names stay too.
TEST_F(ZrtpCache, AnUnusableFileGivesANewZidAndIsKeptAside)
{
    std::string good;
    std::string oldZid;
    {
        auto cache = open();
        cache->store(entryWith(1), TestZid(0xAA).bytes, false);
        oldZid = zidOf(*cache);
        good = bytes();
    }
    const auto flipped = [&good](size_t at) {
        std::string damaged = good;
        damaged[at] = char(damaged[at] ^ 0x20);
        return damaged;
    };
    FixedStorageKey otherKey(0x40);
    const auto sealed = [this](const std::string& text, const FixedStorageKey& under) {
        Rtp::Test::pythonEncrypt(folder / "sealed", text, under.hex());
        return folder.read("sealed");
    };
    const std::string entry = "\n  <Entry Zid=\"" + peerText +
                              "\" Name=\"\" ExpiresUnixTimestamp=\"1\" Flags=\"0\" CreatedUnixTimestamp=\"0\"/>\n";
    const struct
    {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"the first byte flipped", flipped(0)},
        {"a byte of the text flipped", flipped(good.size() / 2)},
        {"a byte of the tag flipped", flipped(good.size() - 20)},
        {"the last byte of the nonce flipped", flipped(good.size() - 1)},
        {"27 bytes", good.substr(0, 27)},
        {"empty", ""},
        {"cut short", good.substr(0, good.size() - 1)},
        {"another key", sealed("<ZrtpCache Zid=\"" + base64(oldZid) + "\">" + entry + "</ZrtpCache>", otherKey)},
        {"another root", sealed("<Cache Zid=\"" + base64(oldZid) + "\">" + entry + "</Cache>", key)},
        {"a Zid of 11 bytes",
         sealed("<ZrtpCache Zid=\"" + base64(oldZid.substr(0, 11)) + "\">" + entry + "</ZrtpCache>", key)},
        {"a Zid with text after it",
         sealed("<ZrtpCache Zid=\"" + base64(oldZid) + "A\">" + entry + "</ZrtpCache>", key)},
        {"no XML", sealed("ZrtpCache", key)},
        {"no root end", sealed("<ZrtpCache Zid=\"" + base64(oldZid) + "\">" + entry, key)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        clock.set_wall_time(1'800'000'100'000'000);
        folder.write("zrtpCache.sxml.corrupt-1700000000", "an older copy");
        folder.write("other.sxml.corrupt-1700000000", "not ours");
        folder.write("zrtpCache.sxml", row.bytes);
        auto cache = open();
        const std::string zid = zidOf(*cache);
        EXPECT_NE(zid, oldZid);
        Entry found;
        EXPECT_FALSE(cache->lookup(found, TestZid(0xAA).bytes));
        EXPECT_EQ(plain(), "<ZrtpCache Zid=\"" + base64(zid) + "\"/>\n");
        EXPECT_EQ(others(), (std::vector<std::string>{"other.sxml.corrupt-1700000000", "sealed",
                                                      "zrtpCache.sxml.corrupt-1800000100"}));
        EXPECT_EQ(folder.read("zrtpCache.sxml.corrupt-1800000100"), row.bytes);
        std::filesystem::remove(folder / "zrtpCache.sxml.corrupt-1800000100");
    }
    // Python writes what the cache reads.
    folder.write("zrtpCache.sxml", sealed("<ZrtpCache Zid=\"" + base64(oldZid) + "\">" + entry + "</ZrtpCache>", key));
    auto cache = open();
    EXPECT_EQ(zidOf(*cache), oldZid);
    Entry found;
    EXPECT_TRUE(cache->lookup(found, TestZid(0xAA).bytes));
    EXPECT_EQ(found.expiresUnixTimestamp, 1);
}

// A missing file is a first start: nothing is kept aside.
TEST_F(ZrtpCache, AMissingFileIsAFirstStart)
{
    open();
    EXPECT_TRUE(others().empty());
}

// A damaged file that cannot be moved aside is never written over; the cache then serves from memory.
TEST_F(ZrtpCache, ADamagedFileThatCannotBeMovedAsideStaysAsItIs)
{
    folder.write("zrtpCache.sxml", "damaged");
    std::filesystem::create_directories(folder / "zrtpCache.sxml.corrupt-1800000000" / "in the way");
    auto cache = open();
    cache->store(entryWith(1), TestZid(0xAA).bytes, false);
    EXPECT_EQ(bytes(), "damaged");
    Entry found;
    EXPECT_TRUE(cache->lookup(found, TestZid(0xAA).bytes));
    cache->reset();
    EXPECT_NE(bytes(), "damaged") << "a reset forgets the damaged file";
}

// A pending entry is invisible and unsaved until committed; a commit without one writes nothing.
TEST_F(ZrtpCache, PendingEntriesWaitForTheirCommit)
{
    auto cache = open();
    const std::string empty = bytes();
    cache->store(entryWith(0x05), TestZid(0xAA).bytes, true);
    Entry found;
    EXPECT_FALSE(cache->lookup(found, TestZid(0xAA).bytes));
    EXPECT_EQ(bytes(), empty);
    cache->commit(TestZid(0xBB).bytes);
    EXPECT_EQ(bytes(), empty) << "no pending entry for that ZID";
    cache->commit(TestZid(0xAA).bytes);
    ASSERT_TRUE(cache->lookup(found, TestZid(0xAA).bytes));
    EXPECT_EQ(found.flags, 0x05u);
    EXPECT_EQ(std::string(found.name.data(), size_t(found.name.size())), "Bob");
    EXPECT_EQ(found.rs1[31], 1);
    EXPECT_EQ(found.rs2[0], 0) << "bit 1 is clear";
    EXPECT_EQ(found.aux[0], 3);
    const std::string committed = bytes();
    cache->commit(TestZid(0xAA).bytes);
    EXPECT_EQ(bytes(), committed) << "committed once only";
    // The new pending entry replaces the persisted one in its place.
    cache->store(entryWith(0x01, "Other"), TestZid(0xCC).bytes, false);
    cache->store(entryWith(0x08, "Again"), TestZid(0xAA).bytes, true);
    cache->commit(TestZid(0xAA).bytes);
    const std::string text = plain();
    EXPECT_LT(text.find("Name=\"Again\""), text.find("Name=\"Other\""));
    EXPECT_EQ(text.find("Name=\"Bob\""), std::string::npos);
}

// New entries write their attributes in the table's order and only the flagged secrets; an update keeps the places
// of what stays, appends what is new and drops the secrets whose bits are clear.
TEST_F(ZrtpCache, TheFileHoldsThePrettyDocumentOfTheFlaggedSecrets)
{
    auto cache = open();
    const std::string root = "<ZrtpCache Zid=\"" + base64(zidOf(*cache)) + "\">\n  <Entry\n";
    const std::string head =
        "    Zid=\"" + peerText + "\"\n    Name=\"Bob\"\n    ExpiresUnixTimestamp=\"1900000000\"\n";
    const std::string created = "    CreatedUnixTimestamp=\"-5\"\n";
    const std::string end = "/>\n</ZrtpCache>\n";
    cache->store(entryWith(0x05), TestZid(0xAA).bytes, false);
    EXPECT_EQ(plain(), root + head + "    Flags=\"5\"\n" + created + "    Rs1=\"" + ones + "\"\n    Aux=\"" + threes +
                           "\"" + end);
    cache->store(entryWith(0x01), TestZid(0xAA).bytes, false);
    EXPECT_EQ(plain(), root + head + "    Flags=\"1\"\n" + created + "    Rs1=\"" + ones + "\"" + end);
    cache->store(entryWith(0x3C), TestZid(0xAA).bytes, false);
    EXPECT_EQ(plain(), root + head + "    Flags=\"60\"\n" + created + "    Aux=\"" + threes + "\"\n    Pbx=\"" + fours +
                           "\"" + end);
    Entry found;
    ASSERT_TRUE(cache->lookup(found, TestZid(0xAA).bytes));
    EXPECT_EQ(found.flags, 0x3Cu) << "bits beyond the secrets are kept";
    EXPECT_EQ(found.pbx[0], 4);
    EXPECT_EQ(found.rs1[0], 0);
}

// Two saves of the same document differ in their nonce and so in every byte of the text.
TEST_F(ZrtpCache, EverySaveHasANewNonce)
{
    auto cache = open();
    cache->store(entryWith(0x01), TestZid(0xAA).bytes, false);
    const std::string first = bytes();
    const std::string firstPlain = plain();
    cache->store(entryWith(0x01), TestZid(0xAA).bytes, false);
    EXPECT_EQ(plain(), firstPlain);
    EXPECT_EQ(bytes().size(), first.size());
    EXPECT_NE(bytes().substr(first.size() - 12), first.substr(first.size() - 12));
    EXPECT_NE(bytes().substr(0, 16), first.substr(0, 16));
}

// A lookup answers only for an entry it can read whole; it judges no expiry, and a refused entry stays in the file.
TEST_F(ZrtpCache, ALookupRefusesEntriesItCannotReadWhole)
{
    const struct
    {
        const char* name;
        std::string attributes;
        bool found;
    } rows[] = {
        {"whole", "Name=\"N\" ExpiresUnixTimestamp=\"5\" Flags=\"1\" CreatedUnixTimestamp=\"7\" Rs1=\"" + ones + "\"",
         true},
        {"expired long ago, no name", "ExpiresUnixTimestamp=\"1\" Flags=\"0\" CreatedUnixTimestamp=\"0\"", true},
        {"bit 1 without Rs2", "ExpiresUnixTimestamp=\"1\" Flags=\"3\" CreatedUnixTimestamp=\"0\" Rs1=\"" + ones + "\"",
         false},
        {"a flag number with a letter after it", "ExpiresUnixTimestamp=\"1\" Flags=\"0x\" CreatedUnixTimestamp=\"0\"",
         false},
        {"an expiry beyond 32 bits", "ExpiresUnixTimestamp=\"2147483648\" Flags=\"0\" CreatedUnixTimestamp=\"0\"",
         false},
        {"a negative flag number", "ExpiresUnixTimestamp=\"1\" Flags=\"-1\" CreatedUnixTimestamp=\"0\"", false},
        {"no creation time", "ExpiresUnixTimestamp=\"1\" Flags=\"0\"", false},
        {"a secret of 31 bytes",
         "ExpiresUnixTimestamp=\"1\" Flags=\"4\" CreatedUnixTimestamp=\"0\" Aux=\"" + base64(std::string(31, '\x03')) +
             "\"",
         false},
        {"a secret with a stray character",
         "ExpiresUnixTimestamp=\"1\" Flags=\"1\" CreatedUnixTimestamp=\"0\" Rs1=\"" + ones + "!\"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string zid;
        {
            auto cache = open();
            zid = base64(zidOf(*cache));
        }
        // Any element name will do.
        const std::string document = "<ZrtpCache Zid=\"" + zid + "\">\n  <Peer Zid=\"" + peerText + "\" " +
                                     row.attributes + "/>\n</ZrtpCache>\n";
        Rtp::Test::pythonEncrypt(file(), document, key.hex());
        auto cache = open();
        Entry found;
        EXPECT_EQ(cache->lookup(found, TestZid(0xAA).bytes), row.found);
        if (row.found && row.attributes.find("Rs1") != std::string::npos) {
            EXPECT_EQ(found.expiresUnixTimestamp, 5);
            EXPECT_EQ(found.createdUnixTimestamp, 7);
            EXPECT_EQ(found.rs1[0], 1);
            EXPECT_EQ(std::string(found.name.data(), size_t(found.name.size())), "N");
        } else if (row.found) {
            EXPECT_EQ(found.expiresUnixTimestamp, 1) << "returned as it stands";
            EXPECT_TRUE(found.name.empty());
        }
        cache->store(entryWith(0x08, "Other"), TestZid(0xBB).bytes, false);
        qor::xml::tree written;
        qor::xml::tree original;
        const std::string text = plain();
        ASSERT_TRUE(written.parse(qor::array_const_ref<char>(text.data(), int32_t(text.size()))));
        ASSERT_TRUE(original.parse(qor::array_const_ref<char>(document.data(), int32_t(document.size()))));
        ASSERT_EQ(written.children.size(), 2);
        EXPECT_EQ(written.children[0], original.children[0]) << "left as it was, in its place";
        std::filesystem::remove(file());
    }
}

// Remove takes the pending and the persisted entry; it saves only when a persisted one went.
TEST_F(ZrtpCache, RemoveSavesOnlyForAPersistedEntry)
{
    auto cache = open();
    cache->store(entryWith(1), TestZid(0xBB).bytes, true);
    const std::string before = bytes();
    cache->remove(TestZid(0xBB).bytes);
    EXPECT_EQ(bytes(), before);
    cache->commit(TestZid(0xBB).bytes);
    EXPECT_EQ(bytes(), before) << "the pending entry went with the remove";
    cache->store(entryWith(1), TestZid(0xAA).bytes, false);
    cache->remove(TestZid(0xAA).bytes);
    Entry found;
    EXPECT_FALSE(cache->lookup(found, TestZid(0xAA).bytes));
    EXPECT_EQ(plain(), "<ZrtpCache Zid=\"" + base64(zidOf(*cache)) + "\"/>\n");
}

// Reset forgets everything, pending entries too, and leaves a file with a new ZID and only the root.
TEST_F(ZrtpCache, ResetStartsANewIdentity)
{
    auto cache = open();
    const std::string before = zidOf(*cache);
    cache->store(entryWith(1), TestZid(0xAA).bytes, false);
    cache->store(entryWith(1), TestZid(0xBB).bytes, true);
    cache->reset();
    const std::string after = zidOf(*cache);
    EXPECT_NE(after, before);
    EXPECT_EQ(plain(), "<ZrtpCache Zid=\"" + base64(after) + "\"/>\n");
    cache->commit(TestZid(0xBB).bytes);
    Entry found;
    EXPECT_FALSE(cache->lookup(found, TestZid(0xAA).bytes));
    EXPECT_FALSE(cache->lookup(found, TestZid(0xBB).bytes));
    EXPECT_EQ(zidOf(*open()), after);
    EXPECT_TRUE(others().empty());
}

// A child stores entries one after the other and reports each store that returned; killed at a seeded moment, it
// leaves a file that authenticates and holds every entry reported, 200 times over.
TEST_F(ZrtpCache, AWriterKilledAtAnyMomentLeavesEveryReturnedStore)
{
    std::string zid;
    {
        auto cache = open();
        zid = zidOf(*cache);
    }
    std::mt19937 random(20260714);
    constexpr uint32_t opened = UINT32_MAX;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const std::string name = "round " + std::to_string(round);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(report[0]);
            auto cache = open();
            (void)!::write(report[1], &opened, sizeof opened);
            for (uint32_t i = 0;; ++i) {
                Rtp::Bridge::Zrtp::Zid peer = {};
                std::memcpy(peer, &i, sizeof i);
                cache->store(entryWith(0x01, name.c_str()), peer, false);
                (void)!::write(report[1], &i, sizeof i);
            }
        }
        ::close(report[1]);
        // A moment counts from the child's cache being open and from a seeded number of returned stores (none
        // to three), so that a loaded machine still sees kills inside later saves.
        uint32_t i = 0;
        ASSERT_EQ(::read(report[0], &i, sizeof i), ssize_t(sizeof i));
        ASSERT_EQ(i, opened);
        int64_t returned = -1;
        for (int64_t stores = int64_t(random() % 4); returned + 1 < stores;) {
            ASSERT_EQ(::read(report[0], &i, sizeof i), ssize_t(sizeof i));
            returned = i;
        }
        ::usleep(useconds_t(random() % 10000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        while (::read(report[0], &i, sizeof i) == sizeof i)
            returned = i;
        ::close(report[0]);
        auto cache = open();
        ASSERT_EQ(zidOf(*cache), zid) << "the file did not authenticate";
        for (uint32_t peerIndex = 0; int64_t(peerIndex) <= returned; ++peerIndex) {
            Rtp::Bridge::Zrtp::Zid peer = {};
            std::memcpy(peer, &peerIndex, sizeof peerIndex);
            Entry found;
            ASSERT_TRUE(cache->lookup(found, peer)) << "entry " << peerIndex << " of " << returned;
            ASSERT_EQ(std::string(found.name.data(), size_t(found.name.size())), name);
        }
    }
    // Nothing but the temporary files of saves that a kill cut short.
    for (const std::string& left : others())
        EXPECT_TRUE(left.starts_with("zrtpCache.sxml.") && left.ends_with(".temp")) << left;
}
} // namespace
