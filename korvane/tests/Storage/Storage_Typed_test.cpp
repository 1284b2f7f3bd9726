// The engine's stores: one XML document in one file, plain or encrypted, a folder of named files, and the buddy
// assets. What they write is read back by openssl; what they load never costs the user's file.
#include "Context/Softphone_BuddyAssets.h"
#include "PreferenceKeys_TestContainer.h"
#include "PreferenceKeys_TestSettings.h"
#include "Storage/Storage_FileStorage.h"
#include "Storage/Storage_Typed.h"
#include "core/qor_hex.h"
#include "qor_test_child.h"
#include "qor_test_dispatcher.h"
#include "qor_test_fork.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using PreferenceKeys::test::pathOf;
using PreferenceKeys::test::text;

constexpr const char* keyHex = "000102030405060708090a0b0c0d0e0f";

// A store that records what it was told of its loads.
class Recording : public Storage::Typed<qor::xml::tree>
{
public:
    explicit Recording(const fs::path& file) : Typed(pathOf(file), qor::stable_string::intern("d")) {}
    void onLoaded(bool existed) override { told.push_back(existed); }

    std::vector<bool> told;
};

class Encrypted : public Storage::Aes::Typed<qor::xml::tree>
{
public:
    explicit Encrypted(const fs::path& file) : Typed(pathOf(file), qor::stable_string::intern("d")) {}
    qor::fixed_bytes<16> key() const override
    {
        qor::array<unsigned char> bytes;
        qor::append_hex_decoded(bytes, keyHex);
        return qor::fixed_bytes<16>(bytes);
    }
};

// Runs openssl's AES-128-ECB without padding over a file of the folder.
::testing::AssertionResult openssl(const char* direction, const qor::test::temp_folder& folder, const char* in,
                                   const char* out)
{
    const qor::test::child_result result =
        qor::test::run_child({"openssl", "enc", direction, "-aes-128-ecb", "-nopad", "-K", keyHex, "-in",
                              folder.path(in), "-out", folder.path(out)},
                             folder);
    if (result.exit_code != 0)
        return ::testing::AssertionFailure() << "openssl " << direction << ": " << result.errors;
    return ::testing::AssertionSuccess();
}

// The document "<d>…</d>" whose compact text has the length.
std::string documentOf(size_t length)
{
    return "<d>" + std::string(length - 7, 'x') + "</d>";
}

TEST(EncryptedStore, PadsWithSpacesToWholeBlocksAsOpensslReadsThem)
{
    const struct
    {
        size_t document;
        size_t file;
    } cases[] = {{16, 16}, {31, 32}, {32, 32}, {33, 48}, {47, 48}, {48, 48}, {4097, 4112}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        qor::test::temp_folder folder;
        Encrypted store(folder / "store.sxml");
        const std::string document = documentOf(c.document);
        ASSERT_TRUE(store.getTree().parse(qor::array_const_ref<char>(document.c_str())));
        ASSERT_TRUE(store.save());
        EXPECT_EQ(fs::file_size(folder / "store.sxml"), c.file);
        ASSERT_TRUE(openssl("-d", folder, "store.sxml", "plain.xml"));
        EXPECT_EQ(folder.read("plain.xml"), document + std::string(c.file - c.document, ' '));
    }
}

// Whole blocks are decrypted and a shorter tail reaches the parser as it is: a tail of plain XML still loads,
// one that is not ends the document badly and makes the store corrupt.
TEST(EncryptedStore, LoadsWhatOpensslEncryptedAndKeepsAShortTail)
{
    const std::string body = "<d><entry>openssl's</entry>   </d>";
    ASSERT_EQ(body.size() % 16, 2u);
    const std::string whole = body.substr(0, body.size() - 2);
    const struct
    {
        std::string tail;
        bool loads;
    } cases[] = {{"", false}, {"d>", true}, {"d>  \n", true}, {"x>", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        qor::test::temp_folder folder;
        folder.write("plain.xml", whole);
        ASSERT_TRUE(openssl("-e", folder, "plain.xml", "store.sxml"));
        folder.write("store.sxml", folder.read("store.sxml") + c.tail);
        Encrypted store(folder / "store.sxml");
        EXPECT_EQ(store.load(), c.loads);
        EXPECT_EQ(store.isCorrupt(), !c.loads);
        if (c.loads) {
            EXPECT_EQ(text(store.getTree().children.get("entry").text), "openssl's");
        }
    }
}

enum class AtTheName
{
    nothing,
    document,
    notXml,
    folder,
    underAFile,
};

// What a load finds at the file's name: loaded, fresh, corrupt, and what onLoaded heard.
TEST(TypedStore, ALoadIsFreshOnlyWhereNothingIs)
{
    const struct
    {
        const char* name;
        AtTheName at;
        bool loaded;
        bool fresh;
        bool corrupt;
        std::vector<bool> told;
    } cases[] = {
        {"no file", AtTheName::nothing, true, true, false, {false}},
        {"a document", AtTheName::document, true, false, false, {true}},
        {"no XML", AtTheName::notXml, false, false, true, {}},
        // The read fails with EISDIR, for root too.
        {"a folder", AtTheName::folder, false, false, true, {}},
        // ENOTDIR: nothing can be at the name.
        {"a file as its folder", AtTheName::underAFile, true, true, false, {false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qor::test::temp_folder folder;
        fs::path file = folder / "store.xml";
        if (c.at == AtTheName::document)
            folder.write("store.xml", "<d><entry>kept</entry></d>");
        if (c.at == AtTheName::notXml)
            folder.write("store.xml", "<d><entry>");
        if (c.at == AtTheName::folder)
            fs::create_directory(file);
        if (c.at == AtTheName::underAFile) {
            folder.write("plain", "");
            file = folder / "plain" / "store.xml";
        }
        Recording store(file);
        EXPECT_EQ(store.load(), c.loaded);
        EXPECT_EQ(store.isLoaded(), c.loaded);
        EXPECT_EQ(store.isNewDocument(), c.fresh);
        EXPECT_EQ(store.isCorrupt(), c.corrupt);
        EXPECT_EQ(store.hasReadFailed(), c.at == AtTheName::folder);
        EXPECT_EQ(store.loadFailure().empty(), !c.corrupt);
        EXPECT_EQ(store.told, c.told);
    }
}

// A corrupt file found after a good load leaves the document and the loaded flag as they were.
TEST(TypedStore, ACorruptReloadKeepsTheLoadedDocument)
{
    qor::test::temp_folder folder;
    folder.write("store.xml", "<d><entry>first</entry></d>");
    Recording store(folder / "store.xml");
    ASSERT_TRUE(store.load());
    folder.write("store.xml", "<d><entry>");
    EXPECT_FALSE(store.load());
    EXPECT_TRUE(store.isLoaded());
    EXPECT_TRUE(store.isCorrupt());
    EXPECT_EQ(text(store.getTree().children.get("entry").text), "first");
    EXPECT_EQ(store.told, std::vector<bool>{true});
}

// The names beside the store's file, and the bytes of each file among them ("<folder>" for a folder).
std::set<std::pair<std::string, std::string>> filesIn(const fs::path& folder)
{
    std::set<std::pair<std::string, std::string>> out;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        out.emplace(entry.path().filename().string(),
                    entry.is_directory() ? "<folder>" : qor::test::read_file(entry.path()));
    return out;
}

// Before a save writes over a file that its load could not use, the file is moved aside once, and what earlier
// keep-asides left goes, so that one copy stays per store; other stores' copies stay.
TEST(TypedStore, ASaveOverACorruptFileKeepsItAsideOnce)
{
    qor::test::manual_clock clock;
    const std::string saved = "<d><entry>new</entry></d>";
    const struct
    {
        const char* name;
        AtTheName at;
    } cases[] = {{"no XML", AtTheName::notXml}, {"a folder", AtTheName::folder}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock.set_wall_time(1'900'000'000'000'000);
        qor::test::temp_folder folder;
        folder.write("store.xml.corrupt-1700000000", "older");
        fs::create_directory(folder / "store.xml.corrupt-1700000001");
        folder.write("other.xml.corrupt-1700000000", "another store's");
        folder.write("store.xml.corrupted", "not a keep-aside");
        if (c.at == AtTheName::notXml)
            folder.write("store.xml", "<d><entry>");
        else
            fs::create_directory(folder / "store.xml");
        if (c.at == AtTheName::folder)
            folder.write("store.xml/inside", "the user's");
        Recording store(folder / "store.xml");
        ASSERT_FALSE(store.load());
        store.getTree()["entry"].text = qor::array_const_ref<char>("new");
        ASSERT_TRUE(store.save());
        const std::string keptBytes = c.at == AtTheName::notXml ? "<d><entry>" : "<folder>";
        const std::set<std::pair<std::string, std::string>> expected = {
            {"store.xml", saved},
            {"store.xml.corrupt-1900000000", keptBytes},
            {"other.xml.corrupt-1700000000", "another store's"},
            {"store.xml.corrupted", "not a keep-aside"}};
        EXPECT_EQ(filesIn(folder.root()), expected);
        if (c.at == AtTheName::folder) {
            EXPECT_EQ(folder.read("store.xml.corrupt-1900000000/inside"), "the user's");
        }
        // Later saves write over the store's own document.
        clock.set_wall_time(1'900'000'100'000'000);
        store.getTree()["entry"].text = qor::array_const_ref<char>("newer");
        ASSERT_TRUE(store.save());
        EXPECT_FALSE(fs::exists(folder / "store.xml.corrupt-1900000100"));
        EXPECT_TRUE(fs::exists(folder / "store.xml.corrupt-1900000000"));
    }
}

// A damaged file that the user removed before the save leaves nothing to keep aside: the save writes the document,
// and so do the later ones.
TEST(TypedStore, ADamagedFileRemovedBeforeTheSaveLeavesNothingToKeep)
{
    qor::test::temp_folder folder;
    folder.write("store.xml", "<d><entry>");
    Recording store(folder / "store.xml");
    ASSERT_FALSE(store.load());
    fs::remove(folder / "store.xml");
    store.getTree()["entry"].text = qor::array_const_ref<char>("new");
    EXPECT_TRUE(store.save());
    store.getTree()["entry"].text = qor::array_const_ref<char>("newer");
    EXPECT_TRUE(store.save());
    const std::set<std::pair<std::string, std::string>> expected = {{"store.xml", "<d><entry>newer</entry></d>"}};
    EXPECT_EQ(filesIn(folder.root()), expected) << "nothing kept aside, no temporary left";
}

// A file that cannot be moved aside is not written over.
TEST(TypedStore, ASaveThatCannotKeepTheFileAsideWritesNothing)
{
    qor::test::temp_folder folder;
    folder.write("store.xml", "<d><entry>");
    const int status = qor::test::in_child([&] {
        Recording store(folder / "store.xml");
        if (store.load())
            return 1;
        // The folder stays readable, so that the store could read the file, but takes no new names.
        if (::chmod(folder.root().c_str(), 0500) != 0)
            return 2;
        if (::geteuid() == 0 && ::chown(folder.root().c_str(), qor::test::unprivileged_user, 0) != 0)
            return 3;
        if (!qor::test::drop_to_unprivileged_user() || ::access(folder.root().c_str(), W_OK) == 0)
            return qor::test::skip_status;
        return store.save() ? 4 : 0;
    });
    ::chmod(folder.root().c_str(), 0700);
    if (status == qor::test::skip_status)
        GTEST_SKIP() << "cannot take write access away here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(folder.read("store.xml"), "<d><entry>");
}

std::string roundOf(const fs::path& file)
{
    Encrypted store(file);
    return store.load() ? text(store.getTree().attributes.get("round").value) : "<no document>";
}

qor::xml::tree roundDocument(const char* name, int entries)
{
    qor::xml::tree document(qor::stable_string::intern("d"));
    document.attributes["round"] = qor::array_const_ref<char>(name);
    for (int i = 0; i < entries; ++i)
        document.children.add(qor::stable_string::intern("entry"), qor::stable_string::intern("some text"));
    return document;
}

// A saver killed at any moment leaves the one document or the other, never a mix or nothing; a write cut short
// by the file-size limit answers false and leaves the old file.
TEST(EncryptedStore, PowerLossLeavesOneWholeDocument)
{
    qor::test::temp_folder folder;
    const fs::path file = folder / "store.sxml";
    {
        Encrypted store(file);
        store.replaceContent(roundDocument("A", 40));
        ASSERT_TRUE(store.save());
    }
    std::mt19937 random(20261231);
    for (int round = 0; round < 200; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Encrypted store(file);
            for (;;) {
                store.replaceContent(roundDocument("A", 40));
                store.save();
                store.replaceContent(roundDocument("B", 600));
                store.save();
            }
        }
        ::usleep(useconds_t(random() % 3000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const std::string name = roundOf(file);
        ASSERT_TRUE(name == "A" || name == "B") << "round " << round << ": " << name;
    }

    const std::string before = qor::test::read_file(file);
    const int status = qor::test::in_child([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{rlim_t(before.size()), rlim_t(before.size())};
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0)
            return qor::test::skip_status;
        Encrypted store(file);
        store.replaceContent(roundDocument("C", 2000));
        return store.save() ? 1 : 0;
    });
    if (status == qor::test::skip_status)
        GTEST_SKIP() << "cannot limit the file size here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(qor::test::read_file(file), before);
}

TEST(FileStorage, FilesByNameAndExtension)
{
    qor::test::temp_folder folder;
    FileStorage::Storage storage(pathOf(folder / "images"));
    {
        qor::serializer2 writer = storage.openWriter("portrait", "png");
        ASSERT_FALSE(writer.empty());
        const unsigned char bytes[] = {'p', 'n', 'g'};
        EXPECT_EQ(writer.write(bytes), 3);
    }
    EXPECT_EQ(folder.read("images/portrait.png"), "png");
    const qor::filesystem2::path png = storage.pathFor("portrait", "png");
    const FileStorage::FileInfo info = storage.fileInfo(png);
    EXPECT_EQ(info.type, qor::filesystem2::entry_type::file);
    EXPECT_EQ(info.size, 3);
    EXPECT_GT(info.lastModified, 0);
    EXPECT_EQ(storage.fileInfo(storage.pathFor("other", "png")).type, qor::filesystem2::entry_type::not_found);

    // Names that would leave the folder, or make no file name, open nothing.
    const std::pair<const char*, const char*> unfit[] = {{"../escape", "png"}, {"", "png"}, {"a/b", "png"}, {".", ""}};
    for (const auto& [name, extension] : unfit) {
        EXPECT_FALSE(storage.createFile(name, extension)) << name << "." << extension;
        EXPECT_TRUE(storage.openWriter(name, extension).empty()) << name << "." << extension;
    }
    EXPECT_FALSE(fs::exists(folder / "escape.png"));

    // Without `create` only an existing file opens; with it, missing folders are made and the file truncated.
    const qor::filesystem2::path nested = pathOf(folder / "images" / "sub" / "x.wav");
    EXPECT_FALSE(storage.openFile(nested, false));
    EXPECT_TRUE(storage.openFile(nested, true));
    EXPECT_TRUE(storage.openFile(nested, false));
    EXPECT_TRUE(storage.openFileWriter(png, true).room() > 0);
    EXPECT_EQ(folder.read("images/portrait.png"), "");
    struct stat mode
    {};
    ASSERT_EQ(::stat((folder / "images" / "sub" / "x.wav").c_str(), &mode), 0);
    EXPECT_EQ(mode.st_mode & 0777, 0600u);

    EXPECT_TRUE(storage.removeFile(png));
    EXPECT_FALSE(fs::exists(folder / "images" / "portrait.png"));
    EXPECT_TRUE(storage.removeFile(png));
    Recording store(folder / "none.xml");
    EXPECT_TRUE(store.remove());
}

TEST(BuddyAssets, ElementsByUriTheLaterOneKept)
{
    qor::test::temp_folder folder;
    folder.write("buddyassets.xml", "<assets><asset uri=\"sip:b@x\" n=\"1\"/><asset n=\"2\"/>"
                                    "<asset uri=\"sip:a@x\" n=\"3\"/><asset uri=\"sip:b@x\" n=\"4\"/>"
                                    "<asset uri=\"sip:a\" n=\"5\"/></assets>");
    Softphone::BuddyAssets assets;
    ASSERT_TRUE(assets.load(pathOf(folder / "buddyassets.xml")));
    std::vector<std::pair<std::string, std::string>> stored;
    for (const auto& entry : assets.entries())
        stored.emplace_back(text(entry.key), text(entry.value.attributes.get("n").value));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"", "2"}, {"sip:a", "5"}, {"sip:a@x", "3"}, {"sip:b@x", "4"}};
    EXPECT_EQ(stored, expected);
    ASSERT_NE(assets.find(""), nullptr);
    EXPECT_EQ(assets.find("")->attributes.find_index("uri") >= 0, true);
    EXPECT_EQ(assets.find("sip:c@x"), nullptr);

    // A file that does not read or parse leaves the map as it was.
    folder.write("broken.xml", "<assets><asset uri=\"sip:c@x\"/>");
    EXPECT_FALSE(assets.load(pathOf(folder / "broken.xml")));
    EXPECT_FALSE(assets.load(pathOf(folder / "missing.xml")));
    EXPECT_EQ(assets.size(), 4);
}
} // namespace
