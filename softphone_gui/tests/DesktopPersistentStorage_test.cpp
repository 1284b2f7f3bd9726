/*
 * Checks that values written through DesktopPersistentStorage reach the settings file on the disk
 * and come back unchanged. A fixture gives each test a fresh configuration folder, and a helper
 * builds a new storage object for each access, so no test relies on a value kept inside one
 * object. The checks go from the raw file and an independent QSettings reader, over missing names
 * and UTF-8 text, up to PersistentStorageService, which stores a boolean through the same class.
 */
#include "DesktopPersistentStorage.h"
#include "PreferenceKeys/PreferenceKeys_PersistentStorage.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// Points the user's configuration folder at a fresh folder. Qt keeps the first folder it saw for the
// process, so the folder is also handed to Qt for tests that share one.
class DesktopStorageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so nothing is written outside the
        // temporary folder.
        ASSERT_TRUE(m_folder.valid());
        ::setenv("XDG_CONFIG_HOME", m_folder.root().c_str(), 1);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(m_folder.root()));
    }

    // On Unix, Qt's native format puts the organisation's name as a folder and the application's
    // name as the file with the ending .conf.
    std::filesystem::path file() const { return m_folder / "Tessaron Test" / "Softphone Test.conf"; }
    static DesktopPersistentStorage storage() { return DesktopPersistentStorage("Tessaron Test", "Softphone Test"); }

    qor::test::temp_folder m_folder;
};

TEST_F(DesktopStorageTest, AWrittenValueLandsInTheFileAndASecondReaderSeesIt)
{
    // The storage is a temporary that is gone at the end of this statement, so the value has to be
    // on the disk by then.
    storage().setValue("isTranslationsModeEnabled", "on");
    EXPECT_EQ(std::filesystem::path(storage().fileName().toStdString()), file());
    ASSERT_TRUE(std::filesystem::exists(file()));
    EXPECT_NE(qor::test::read_file(file()).find("isTranslationsModeEnabled=on"), std::string::npos);

    const QSettings reader(QSettings::NativeFormat, QSettings::UserScope, "Tessaron Test", "Softphone Test");
    EXPECT_EQ(reader.value("isTranslationsModeEnabled").toString().toStdString(), "on");
    EXPECT_EQ(text(storage().getValue("isTranslationsModeEnabled")), "on");
}

TEST_F(DesktopStorageTest, AMissingNameReadsEmptyAndUtf8RoundTrips)
{
    EXPECT_EQ(text(storage().getValue("neverWritten")), "");
    // The literal is split because a hex escape takes every hex digit that follows, and the "e" of
    // the next piece would be read as part of it.
    const std::string unicode = "Gr\xC3\xBC"
                                "ezi \xE2\x9C\x94\xEF\xB8\x8F \xF0\x9F\x93\x9E";
    // The length is passed along, so the value's bytes are counted and not characters.
    storage().setValue("greeting", qor::array_const_ref<char>(unicode.data(), int32_t(unicode.size())));
    EXPECT_EQ(text(storage().getValue("greeting")), unicode);
    EXPECT_EQ(text(storage().getValue("neverWritten")), "");
}

TEST_F(DesktopStorageTest, ThePersistentStorageServiceWritesItsKeyAsText)
{
    {
        // The block ends the first service before the second is built, which therefore has to find
        // the setting in the storage. The boolean true is kept as the text "on".
        Softphone::PersistentStorage::PersistentStorageService service(
            qor::auto_ptr<PreferenceKeys::KeyStorage>(new DesktopPersistentStorage("Tessaron Test", "Softphone Test")));
        EXPECT_FALSE(service.isTranslationsModeEnabled.get());
        service.isTranslationsModeEnabled.set(true);
    }
    EXPECT_EQ(text(storage().getValue("isTranslationsModeEnabled")), "on");
    Softphone::PersistentStorage::PersistentStorageService reopened(
        qor::auto_ptr<PreferenceKeys::KeyStorage>(new DesktopPersistentStorage("Tessaron Test", "Softphone Test")));
    EXPECT_TRUE(reopened.isTranslationsModeEnabled.get());
}
} // namespace
