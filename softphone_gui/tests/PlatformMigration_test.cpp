// What a provisioned start does to an older installation's storage, one row per state of the files: the answer, the
// files left and the incidents.
#include "Linux/PlatformMigration.h"
#include "PreferenceKeys_TestSettings.h"
#include "Softphone/Softphone_Folders.h"
#include "qor_test_fork.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using PreferenceKeys::test::pathOf;

// data() and temp() spell this id out again in the name of the storage folder, so the three places
// change together.
constexpr char applicationId[] = "zorpa.morvik.winx";
// The document, 66 bytes: its last two are a partial block, which the stores keep as they are.
constexpr char document[] = "<settings><preferences><volume>9</volume></preferences></settings>";

// What one run reported, as separate bits that add up to one int. 0 means the answer was false and
// nothing listed here was recorded. The tests compare the whole sum, so an expected couldNotParse
// also proves that the answer was false and the other two incidents stayed away.
enum Reported
{
    answeredTrue = 1,
    unableToLoad = 2,
    couldNotParse = 4,
    couldNotSave = 8,
};

// Each test gets a fixture object of its own, and with it an empty home. The test writes the files
// in its own process, runs the migration in a child and then looks at what is left on disk.
class PlatformMigration : public ::testing::Test
{
protected:
    fs::path data() const { return home / "zorpa.morvik.winx.storage" / "Data"; }
    fs::path temp() const { return home / "zorpa.morvik.winx.storage" / "Temp"; }
    std::string settingsFile() const { return (data() / "settings.sxml").string(); }

    // Runs the migration in a child, after `prepare` there (false: the row cannot be made here); the answer and the
    // incidents as `Reported` bits, or skip_status.
    int migrate(const std::function<bool()>& prepare = {}) const
    {
        return qor::test::in_child([&] {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            // Set in the child only, so the override, like any limit or user change made by
            // `prepare`, ends with that child.
            Softphone::Folders::overrideUserData(pathOf(home.root()));
            if (prepare && !prepare())
                return qor::test::skip_status;
            // Has to exist before the migration runs, since the counts below are read from it
            // afterwards.
            qor_test::incident_recorder incidents;
            int bits = migratePlatformData() ? answeredTrue : 0;
            bits |= incidents.count("Unable to load settings") > 0 ? unableToLoad : 0;
            bits |= incidents.count("Could not parse legacy settings!") > 0 ? couldNotParse : 0;
            bits |= incidents.count("Could not save migrated settings!") > 0 ? couldNotSave : 0;
            return bits;
        });
    }

    // The document under the key of the store, each whole block encrypted on its own and the partial one as it is.
    void writeUnder(const PreferenceKeys::Settings& store) const
    {
        fs::create_directories(data());
        const std::string plain(document);
        std::string file = plain;
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        int written = 0;
        // Rounded down to whole 16-byte blocks: 66 / 16 * 16 = 64, which leaves 2 bytes over.
        const size_t whole = plain.size() / 16 * 16;
        // ECB takes no IV, hence the last nullptr, and AES-128 reads 16 bytes from the key
        // pointer. ASSERT_EQ returns from the function it stands in, which is why this helper
        // returns void.
        ASSERT_EQ(EVP_EncryptInit_ex(context, EVP_aes_128_ecb(), nullptr, store.key().view().data(), nullptr), 1);
        EVP_CIPHER_CTX_set_padding(context, 0);
        // Only the first 64 bytes are overwritten. `file` began as a copy of the plain text, so
        // its last 2 bytes are already right, and with whole blocks and no padding there is
        // nothing left for a final call to write.
        ASSERT_EQ(EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(file.data()), &written,
                                    reinterpret_cast<const unsigned char*>(plain.data()), int(whole)),
                  1);
        EVP_CIPHER_CTX_free(context);
        qor::test::write_file(data() / "settings.sxml", file);
    }
    void writeCurrent() const
    {
        // The store is built only to supply its key; it neither loads nor saves here.
        writeUnder(PreferenceKeys::PlatformSettings(pathOf(data()), qor::stable_string::intern(applicationId)));
    }
    void writePrevious() const
    {
        writeUnder(PreferenceKeys::test::OlderBuildSettings(pathOf(data()), qor::stable_string::intern(applicationId)));
    }
    void writeKeyFiles() const
    {
        // The contents are arbitrary, as the tests only ask whether these two files still exist.
        qor::test::write_file(data() / "masterKey", "older master key");
        qor::test::write_file(data() / "zrtpCache.sxml", "older cache");
    }
    // Whether the current key opens the file as the document, its partial block included.
    bool opensUnderCurrentKey() const
    {
        return qor::test::in_child([&] {
                   Softphone::Folders::overrideUserData(pathOf(home.root()));
                   PreferenceKeys::PlatformSettings settings(pathOf(data()), qor::stable_string::intern(applicationId));
                   // A successful load is not enough: a file under an older key could be converted
                   // while loading, so the conversion must be `none` as well. 0 stands for yes
                   // here, the reverse of the bits in migrate().
                   return settings.load() &&
                                  settings.lastConversion() == PreferenceKeys::PlatformSettings::Conversion::none &&
                                  PreferenceKeys::test::text(settings.getValue("volume")) == "9"
                              ? 0
                              : 1;
               }) == 0;
    }
    bool keptAside() const
    {
        // The iterator throws when the folder is missing, so a test calls this only after creating
        // data().
        for (const fs::directory_entry& entry : fs::directory_iterator(data()))
            if (entry.path().filename().string().starts_with("settings.sxml.corrupt-"))
                return true;
        return false;
    }

    qor::test::temp_folder home;
};

TEST_F(PlatformMigration, ACurrentFileIsUsedAndTheOlderLayoutsFoldersGo)
{
    writeCurrent();
    writeKeyFiles();
    const std::string written = qor::test::read_file(settingsFile());
    // "Logs" holds a link to a folder outside, which stays with its file; the other two are plain folders.
    qor::test::temp_folder outside;
    outside.write("kept", "outside");
    fs::create_directories(temp() / "Logs");
    fs::create_directory_symlink(outside.root(), temp() / "Logs" / "link");
    fs::create_directories(temp() / "DiagnosticData" / "inner");
    qor::test::write_file(temp() / "DiagnosticData" / "inner" / "a", "x");
    fs::create_directories(temp() / "ProblemReports");
    EXPECT_EQ(migrate(), answeredTrue);
    // Identical bytes show that a file already under the current key is not written again.
    EXPECT_EQ(qor::test::read_file(settingsFile()), written);
    EXPECT_TRUE(fs::exists(data() / "masterKey"));
    EXPECT_TRUE(fs::exists(data() / "zrtpCache.sxml"));
    // symlink_status does not follow links, so even a dangling link left under one of these names
    // would count as existing.
    for (const char* folder : {"Logs", "DiagnosticData", "ProblemReports"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(temp() / folder))) << folder;
    EXPECT_EQ(outside.read("kept"), "outside");
}

TEST_F(PlatformMigration, LogsAsAFileStays)
{
    writeCurrent();
    fs::create_directories(temp());
    qor::test::write_file(temp() / "Logs", "a file");
    EXPECT_EQ(migrate(), answeredTrue);
    EXPECT_EQ(qor::test::read_file(temp() / "Logs"), "a file");
}

TEST_F(PlatformMigration, APreviousKeysFileIsRewrittenAndOnlyThenTheKeyFilesGo)
{
    writePrevious();
    writeKeyFiles();
    const std::string written = qor::test::read_file(settingsFile());
    // Guards the row's premise: 66 % 16 = 2, so the file really ends in a partial block.
    ASSERT_EQ(written.size() % 16, 2u);
    EXPECT_EQ(migrate(), answeredTrue);
    EXPECT_NE(qor::test::read_file(settingsFile()), written);
    EXPECT_TRUE(opensUnderCurrentKey()) << "rewritten under the current key, the partial block's text kept";
    EXPECT_FALSE(fs::exists(data() / "masterKey"));
    EXPECT_FALSE(fs::exists(data() / "zrtpCache.sxml"));
    const std::string converted = qor::test::read_file(settingsFile());
    // By now the key files are gone, so this start has to manage with the settings file alone.
    EXPECT_EQ(migrate(), answeredTrue) << "the second start opens it at once";
    EXPECT_EQ(qor::test::read_file(settingsFile()), converted);
}

TEST_F(PlatformMigration, AFileNoKeyOpensIsKeptAsideAndNothingIsDeleted)
{
    fs::create_directories(data());
    qor::test::write_file(data() / "settings.sxml", std::string(64, '\x5a'));
    writeKeyFiles();
    EXPECT_EQ(migrate(), couldNotParse);
    EXPECT_TRUE(keptAside());
    // Together with keptAside() this shows that the file set aside is a copy and the original
    // stays in place.
    EXPECT_EQ(qor::test::read_file(settingsFile()), std::string(64, '\x5a'));
    EXPECT_TRUE(fs::exists(data() / "masterKey"));
    EXPECT_TRUE(fs::exists(data() / "zrtpCache.sxml"));
}

TEST_F(PlatformMigration, AConversionThatCannotBeWrittenKeepsTheOldFileAndTheKeyFiles)
{
    writePrevious();
    writeKeyFiles();
    const std::string written = qor::test::read_file(settingsFile());
    const int bits = migrate([] {
        ::signal(SIGXFSZ, SIG_IGN);
        // 16 bytes is less than the 66-byte document, so saving it fails partway. With SIGXFSZ
        // ignored the write returns an error instead of killing the child.
        const rlimit limit = {16, 16};
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    });
    if (bits == qor::test::skip_status)
        GTEST_SKIP() << "the file size cannot be limited here";
    EXPECT_EQ(bits, couldNotSave);
    EXPECT_EQ(qor::test::read_file(settingsFile()), written);
    EXPECT_TRUE(fs::exists(data() / "masterKey"));
    EXPECT_TRUE(fs::exists(data() / "zrtpCache.sxml"));
}

TEST_F(PlatformMigration, NoFileIsNotUsableWithoutAnIncident)
{
    // Nothing was written to home, so even the Data folder is absent.
    EXPECT_EQ(migrate(), 0);
}

TEST_F(PlatformMigration, AnUnreadableFileIsReportedAndNothingIsDeleted)
{
    writePrevious();
    writeKeyFiles();
    // The unprivileged user owns the tree, and the file's mode lets nobody read it.
    ::chmod(settingsFile().c_str(), 0);
    // Root reads files whatever their mode, so the child must give up root, and the tree is handed
    // to the user it becomes.
    if (::geteuid() == 0) {
        // The recursive iterator does not yield the root folder itself, which is why that gets a
        // chown of its own below.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(home.root())) {
            ASSERT_EQ(::lchown(entry.path().c_str(), qor::test::unprivileged_user, qor::test::unprivileged_user), 0);
        }
    }
    ::chown(home.root().c_str(), qor::test::unprivileged_user, qor::test::unprivileged_user);
    // The access check confirms that the mode really blocks reading; otherwise the row is skipped
    // rather than passed or failed for the wrong reason.
    const int bits =
        migrate([&] { return qor::test::drop_to_unprivileged_user() && ::access(settingsFile().c_str(), R_OK) != 0; });
    if (bits == qor::test::skip_status)
        GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(bits, unableToLoad);
    ::chmod(settingsFile().c_str(), 0600);
    EXPECT_TRUE(fs::exists(data() / "masterKey"));
    EXPECT_TRUE(fs::exists(data() / "zrtpCache.sxml"));
    // A file that could not be read is not treated as a corrupt one.
    EXPECT_FALSE(keptAside());
}
} // namespace
