/*
 * Checks the application's folder tree on a real file system: the paths and which calls create
 * them, the lookup of named folders and provisioned files, and what a platform reset leaves
 * behind. The fixture points the user data at a temporary folder before a test body runs, and the
 * tests use the application id "A", so everything under test lies in "A.storage". Expected paths
 * are built with std::filesystem and compared as text with those of Softphone::Folders.
 */
#include "Softphone/Softphone_Folders.h"
#include "qor_test_folder.h"
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace
{
namespace fs = std::filesystem;

std::string text(qor::array_const_ref<char> t)
{
    return std::string(t.data(), size_t(t.size()));
}

std::string native(const qor::filesystem2::path& path)
{
    return text(path.to_native());
}

// The per-user data folder in a temporary folder for the test's span.
class Folders : public ::testing::Test
{
protected:
    Folders()
    {
        qor::filesystem2::path base;
        base.parse_utf8(qor::array_const_ref<char>(home.root().c_str()));
        Softphone::Folders::overrideUserData(base);
    }
    // The override is not part of the fixture object and would outlive it, so it is reset here.
    // This body runs before home is destroyed, so the override never names a folder that is
    // already gone.
    ~Folders() override { Softphone::Folders::overrideUserData({}); }

    fs::path root() const { return home.root() / "A.storage"; }
    // Lists the tree as paths relative to the root, such as "Data/theme", in a set because the
    // iteration order is unspecified. A missing root gives an empty set, where the iterator would
    // throw. Links to folders are listed but not entered.
    std::set<std::string> tree() const
    {
        std::set<std::string> found;
        if (fs::exists(root()))
            for (const fs::directory_entry& e : fs::recursive_directory_iterator(root()))
                found.insert(fs::relative(e.path(), root()).string());
        return found;
    }

    qor::test::temp_folder home;
};

TEST_F(Folders, TheTreeLiesUnderTheApplicationsStorageRoot)
{
    EXPECT_EQ(native(Softphone::Folders::storageRoot("A")), root().string());
    // The field made tells whether asking for the path also creates the folder. It is false for
    // shared, which only names its path, and for the persistent storage, which is a file.
    struct Case
    {
        const char* name;
        qor::filesystem2::path (*accessor)(qor::array_const_ref<char>);
        const char* relative;
        bool made;
    };
    const Case cases[] = {
        {"data", &Softphone::Folders::data, "Data", true},
        {"shared", &Softphone::Folders::shared, "Data/Shared", false},
        {"cache", &Softphone::Folders::cache, "Cache", true},
        {"temp", &Softphone::Folders::temp, "Temp", true},
        {"attachments", &Softphone::Folders::attachments, "Data/Attachments", true},
        {"troubleshoot", &Softphone::Folders::troubleshoot, "Troubleshoot", true},
        {"logs", &Softphone::Folders::logs, "Troubleshoot/Logs", true},
        {"persistent storage", &Softphone::Folders::persistentStorageFile, "Data/persistentStorage.ini", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a tree, so a folder found afterwards was created by this one
        // call and not by an earlier accessor.
        fs::remove_all(root());
        EXPECT_EQ(native(c.accessor("A")), (root() / c.relative).string());
        EXPECT_EQ(fs::is_directory(root() / c.relative), c.made);
        if (c.made) {
            // The mask keeps the nine permission bits for owner, group and others. The result must
            // be 0700: full access for the owner and none for anyone else.
            EXPECT_EQ(fs::status(root() / c.relative).permissions() & fs::perms::all, fs::perms::owner_all);
        }
    }
}

TEST_F(Folders, NamedFoldersAndProvisionedFiles)
{
    const std::string shared = (root() / "Data" / "Shared").string();
    // For "recording" the third argument decides the kind of result: "external" gives the shared
    // folder itself, while another name becomes a file in it, so "x" gives Data/Shared/x.wav.
    EXPECT_EQ(text(Softphone::Folders::folderName("A", "recording", "external")), shared);
    EXPECT_EQ(text(Softphone::Folders::folderName("A", "recording", "x")), shared + "/x.wav");
    EXPECT_EQ(text(Softphone::Folders::folderName("A", "shared", {})), shared);
    EXPECT_EQ(text(Softphone::Folders::folderName("A", "downloads", {})), (root() / "Data" / "Attachments").string());
    EXPECT_EQ(text(Softphone::Folders::folderName("A", "data", {})), "") << "left to the engine's own table";

    fs::create_directories(root() / "Data" / "provisioned" / "scripts");
    qor::test::write_file(root() / "Data" / "provisioned" / "scripts" / "call.lua", "return 1");
    // This file really exists, one level above the provisioned folder. The refusal of
    // "../outside.txt" below therefore comes from where it lies and not from a missing file.
    qor::test::write_file(root() / "Data" / "outside.txt", "secret");
    qor::string read;
    EXPECT_TRUE(Softphone::Folders::readTextFile("A", "scripts/call.lua", read));
    EXPECT_EQ(text(read), "return 1");
    EXPECT_FALSE(Softphone::Folders::readTextFile("A", "missing.lua", read));
    EXPECT_TRUE(Softphone::Folders::provisionedFilePath("A", "scripts").empty()) << "a folder is no file";
    EXPECT_TRUE(Softphone::Folders::provisionedFilePath("A", "../outside.txt").empty()) << "no climbing out";
    EXPECT_TRUE(Softphone::Folders::provisionedFilePath("A", "/etc/passwd").empty());
}

TEST_F(Folders, ThePlatformResetKeepsThemesIdentityAndThePersistentStore)
{
    // Holds the targets of the two links made below. The reset has to remove the links themselves
    // without following them into this folder.
    qor::test::temp_folder outside;
    qor::test::write_file(outside.root() / "target.txt", "untouched");
    fs::create_directories(outside.root() / "folder");
    qor::test::write_file(outside.root() / "folder" / "inside.txt", "untouched");
    const fs::path data = root() / "Data";
    // A folder named "theme" is kept with its contents at any depth, as the one under Cache/deep
    // shows, but the name is case-sensitive and "Theme" goes. Having both side by side needs a
    // file system that tells case apart.
    fs::create_directories(data / "theme" / "images");
    fs::create_directories(data / "Theme");
    fs::create_directories(root() / "Cache" / "deep" / "theme");
    fs::create_directories(root() / "Troubleshoot" / "Logs");
    fs::create_directories(root() / "Temp" / "empty");
    qor::test::write_file(data / "theme" / "images" / "logo.png", "png");
    qor::test::write_file(data / "Theme" / "old.css", "css");
    qor::test::write_file(root() / "Cache" / "deep" / "theme" / "kept.css", "css");
    qor::test::write_file(data / "installationID.json", "{}");
    qor::test::write_file(root() / "Cache" / "installationID.json", "{}");
    // Unlike the theme folder, the persistent store is recognised in any case: Folders itself
    // spells the name persistentStorage.ini, and this upper-case file must still survive.
    qor::test::write_file(data / "PERSISTENTSTORAGE.INI", "kept");
    qor::test::write_file(data / "settings.sxml", "gone");
    qor::test::write_file(data / "masterKey", "gone");
    qor::test::write_file(root() / "Troubleshoot" / "Logs" / "application.log", "gone");
    fs::create_symlink(outside.root() / "target.txt", data / "link.txt");
    fs::create_directory_symlink(outside.root() / "folder", root() / "Cache" / "linked");

    Softphone::Folders::doPlatformReset("A");

    // Parents stay as long as they hold something kept, which is why Data, Cache and Cache/deep
    // are listed. Temp and Troubleshoot hold nothing of the kind and disappear as folders too, as
    // do both links.
    const std::set<std::string> expected = {"Data",
                                            "Data/theme",
                                            "Data/theme/images",
                                            "Data/theme/images/logo.png",
                                            "Cache",
                                            "Cache/deep",
                                            "Cache/deep/theme",
                                            "Cache/deep/theme/kept.css",
                                            "Data/installationID.json",
                                            "Cache/installationID.json",
                                            "Data/PERSISTENTSTORAGE.INI"};
    EXPECT_EQ(tree(), expected);
    EXPECT_EQ(qor::test::read_file(outside.root() / "target.txt"), "untouched");
    EXPECT_EQ(qor::test::read_file(outside.root() / "folder" / "inside.txt"), "untouched");

    // Takes away everything the first reset kept. Only the empty Data folder is left under the
    // root, and the second reset has to remove both.
    fs::remove_all(data / "theme");
    fs::remove_all(root() / "Cache");
    fs::remove(data / "installationID.json");
    fs::remove(data / "PERSISTENTSTORAGE.INI");
    Softphone::Folders::doPlatformReset("A");
    EXPECT_FALSE(fs::exists(root())) << "an emptied root goes too";
}
} // namespace
