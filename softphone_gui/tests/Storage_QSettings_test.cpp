/*
 * Tests the two ini files behind QSettingsStorage: the flag true picks the shared file and false
 * the application's own. Values go in through the storage and are checked both through it and
 * through a fresh QSettings on the same path, which shows what reached the disk. Further tests
 * cover file permissions, a reset of one file beside the other, and the field errors that a
 * storage collects. The session supplies the data folder, so it must exist before a storage is
 * made.
 */
#include "SoftphoneGuiTestSupport.h"
#include "Storage/QSettingsStorage.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>

namespace
{
std::string text(const qor::string& value)
{
    return std::string(value.data(), size_t(value.size()));
}

mode_t modeOf(const std::filesystem::path& file)
{
    // Zeroed so that a failed stat, which is reported without ending the test, yields mode 0 and
    // not stray memory.
    struct stat status = {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
    // The mask drops the file type bits: a regular file of 0100600 gives 0600.
    return status.st_mode & 0777;
}

// The storages over a session's own per-user folder.
struct QSettingsStorageTest : ::testing::Test
{
    softphone_test::Session session;

    std::filesystem::path applicationFile() const { return session.data() / "applicationSettings.ini"; }
    std::filesystem::path sharedFile() const { return session.data() / "persistentStorage.ini"; }
    // A second reader of the file, as another process sees it.
    static QVariant reread(const std::filesystem::path& file, const char* key)
    {
        // A key the file lacks gives an invalid QVariant, which the removal checks rely on.
        return QSettings(QString::fromStdString(file.string()), QSettings::IniFormat).value(key);
    }
};

TEST_F(QSettingsStorageTest, ValuesRoundTripThroughTheFileAndReadAsTheirVariantConversions)
{
    QSettingsStorage storage(false);
    EXPECT_EQ(std::filesystem::path(storage.fileName().toStdString()), applicationFile());
    const QDateTime when(QDate(2026, 3, 14), QTime(15, 9, 26), Qt::UTC);
    const QMap<QString, QVariant> map{{"one", 1}, {"two", QStringLiteral("zwei")}};
    // The length is explicit because the data starts with a NUL, at which a plain C string would
    // end: 3 escaped bytes and the 5 of "bytes" make 8. The literal is split so that the b is not
    // taken into the \xff escape.
    const QByteArray bytes("\x00\x01\xff"
                           "bytes",
                           8);
    // The rows share one storage and run in order, so some build on earlier ones: "count" holds 42
    // before "abc" replaces it, and "name" is written before it is removed.
    const struct
    {
        const char* name;
        std::function<void()> write;
        std::function<void()> check;
    } cases[] = {
        {"bool read as text", [&] { storage.writeBool("flag", true); },
         [&] { EXPECT_EQ(text(storage.readString("flag")), "true"); }},
        {"a text that looks like a date is no date", [&] { storage.writeString("when", "2026-03-14T15:09:26Z"); },
         [&] {
             EXPECT_TRUE(storage.contains("when"));
             // The text is stored under the key but keeps its string type; a date is recognised by
             // how it was written, not by its look.
             EXPECT_FALSE(storage.holdsDateTime("when"));
         }},
        {"date and time", [&] { storage.writeDateTime("stamp", when); },
         [&] {
             EXPECT_TRUE(storage.holdsDateTime("stamp"));
             EXPECT_EQ(storage.readDateTime("stamp"), when);
             EXPECT_EQ(reread(applicationFile(), "stamp").toDateTime(), when);
         }},
        {"map", [&] { storage.writeMap("map", map); },
         [&] {
             EXPECT_EQ(storage.readMap("map"), map);
             EXPECT_EQ(reread(applicationFile(), "map").toMap(), map);
         }},
        {"bytes", [&] { storage.writeByteArray("bytes", bytes); },
         [&] { EXPECT_EQ(reread(applicationFile(), "bytes").toByteArray(), bytes); }},
        {"int", [&] { storage.writeInt("count", 42); },
         [&] {
             EXPECT_EQ(storage.readInt("count"), 42);
             EXPECT_EQ(reread(applicationFile(), "count").toInt(), 42);
         }},
        {"a text that is no number reads 0", [&] { storage.writeString("count", "abc"); },
         [&] { EXPECT_EQ(storage.readInt("count"), 0); }},
        {"UTF-8 text", [&] { storage.writeString("name", "Gr\xC3\xBC\xC3\x9F \xE2\x98\x8E"); },
         [&] {
             EXPECT_EQ(text(storage.readString("name")), "Gr\xC3\xBC\xC3\x9F \xE2\x98\x8E");
             EXPECT_EQ(reread(applicationFile(), "name").toString(),
                       QString::fromUtf8("Gr\xC3\xBC\xC3\x9F \xE2\x98\x8E"));
         }},
        {"removed", [&] { storage.remove("name"); },
         [&] {
             EXPECT_FALSE(storage.contains("name"));
             EXPECT_FALSE(reread(applicationFile(), "name").isValid());
         }},
        {"missing", [] {},
         [&] {
             EXPECT_FALSE(storage.readValue("absent").isValid());
             EXPECT_EQ(text(storage.readString("absent")), "");
             EXPECT_FALSE(storage.readBool("absent"));
             EXPECT_EQ(storage.readInt("absent"), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.write();
        c.check();
    }
}

TEST_F(QSettingsStorageTest, TheFilesAreTheirUsersAloneAfterEveryWrite)
{
    // Under 022 a file asked for as 0666 would come out as 0644, so the 0600 expected below cannot
    // come from the mask. The mask belongs to the whole process and is put back before the checks.
    const mode_t mask = ::umask(022);
    QSettingsStorageService service;
    service.storage(true).writeString("shared", "1");
    service.storage(false).writeBool("flag", true);
    ::umask(mask);
    EXPECT_EQ(modeOf(sharedFile()), 0600u);
    EXPECT_EQ(modeOf(applicationFile()), 0600u);
    EXPECT_EQ(modeOf(session.data()), 0700u);

    // A file widened meanwhile is narrowed again by the next write.
    ::chmod(applicationFile().c_str(), 0644);
    service.storage(false).writeInt("count", 1);
    EXPECT_EQ(modeOf(applicationFile()), 0600u);
}

TEST_F(QSettingsStorageTest, ResetEmptiesOnlyItsOwnFile)
{
    QSettingsStorageService service;
    service.storage(true).writeString("kept", "yes");
    service.storage(false).writeString("gone", "yes");
    service.storage(false).reset();
    // Saved before the file is read again, since the second reader sees the disk and not the
    // storage's memory.
    service.storage(false).save();
    EXPECT_FALSE(service.storage(false).contains("gone"));
    EXPECT_FALSE(reread(applicationFile(), "gone").isValid());
    EXPECT_EQ(reread(sharedFile(), "kept").toString(), "yes");
}

TEST(ConfigurationStorage, AFieldKeepsItsFirstErrorUntilItIsValid)
{
    softphone_test::Session session;
    QSettingsStorage storage(false);
    // Marking a field valid that has no error adds no entry, whatever the text.
    storage.setFieldError("port", true, "nothing to remove");
    EXPECT_TRUE(storage.isValid());
    EXPECT_TRUE(storage.fieldErrors().isEmpty());
    storage.setFieldError("port", false, "A");
    storage.setFieldError("port", false, "B");
    storage.setFieldError("host", false, "C");
    // The first error stays: "A" is not replaced by the later "B".
    EXPECT_EQ(storage.fieldErrors().value("port").toString(), "A");
    storage.setFieldError("host", true, "");
    // One field's recovery is not enough, as the error of "port" still stands.
    EXPECT_FALSE(storage.isValid());
    storage.setFieldError("port", true, "");
    EXPECT_TRUE(storage.isValid());
    storage.setFieldError("port", false, "B");
    // Clearing the field also forgets "A", so the next error is again the first and is kept.
    EXPECT_EQ(storage.fieldErrors().value("port").toString(), "B");
}
} // namespace
