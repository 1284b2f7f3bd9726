/*
 * Starts a complete platform context once for each storage type and judges the event history it
 * opened by its class and by the files in the data folder. The type travels in the document given
 * to init(), so the storage is asked for only after that call. Each round has its own temporary
 * home, message loop and engine ground, which keeps the files of one case out of the next.
 */
#include "Context_TestParts.h"
#include "PreferenceKeys_TestContainer.h"
#include "Registrator_TestEngine.h"
#include "VoiceUnit_TestUnit.h"

#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_EmptyStorage.h"
#include "EventHistory/EventHistory_SqlStorage.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_message_loop.h"
#include "text/qor_xml_tree.h"

#include <sqlite3.h>

#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace
{
// What a case should end with: a plain database in eventHistory.db, an encrypted one in
// eventHistory.sdb, or a storage without a database.
enum class Made
{
    plain,
    encrypted,
    empty,
};

// The first bytes of the file, as far as they go.
std::string headOf(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // Sixteen bytes is the length of SQLite's file header text with its closing zero. A shorter
    // file fails the read, but gcount() still tells how much arrived, and a missing file gives an
    // empty string.
    std::string head(16, '\0');
    in.read(head.data(), std::streamsize(head.size()));
    head.resize(size_t(in.gcount()));
    return head;
}

TEST(PlatformEventHistoryStorage, TheStorageTypeChoosesTheDatabase)
{
    struct Case
    {
        const char* type;
        Made made;
    };
    // Without a type the plain database is used, just as for "sql". The names are case-sensitive:
    // "SQL" is not "sql" and ends with the empty storage.
    const Case cases[] = {
        {nullptr, Made::plain}, {"sql", Made::plain},   {"confidentialsql", Made::encrypted},
        {"SQL", Made::empty},   {"empty", Made::empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type ? c.type : "absent");
        // The context is declared after everything it runs on, so at the end of a round it is
        // destroyed first, while the loop, the folders and the ground still exist.
        qor::message_loop loop;
        qor::test::temp_folder home;
        Registrator::test::EngineUserData userData{home};
        Registrator::test::EngineGround ground;
        VoiceUnit::test::SystemConfigScope config;
        VoiceUnitBase::systemConfig().AbstractMode = true;
        Softphone::PlatformContext context(qor::stable_string::intern("history.test"), ground.parts());
        const std::filesystem::path data =
            PreferenceKeys::test::text(Softphone::Folders::data(context.getApplicationId()).to_native());
        // A plain database of an earlier start, which the encrypted history does not keep.
        std::filesystem::create_directories(data);
        // The file has no bytes, which SQLite accepts as a new database. The header found later in
        // the plain cases was therefore written during this start. The temporary stream closes at
        // the end of the statement, before the context opens anything.
        std::ofstream(data / "eventHistory.db") << "";
        qor::xml::tree document;
        // A null type leaves prefKeys empty, so the key is absent and not merely blank.
        const std::string keys =
            c.type ? std::string("<historyStorageType>") + c.type + "</historyStorageType>" : std::string();
        ASSERT_TRUE(document.parse(
            Registrator::test::ref("<doc><modifications><prefKeys>" + keys + "</prefKeys></modifications></doc>")));
        ASSERT_TRUE(context.init(document));

        Softphone::EventHistory::Storage* storage = context.getEventHistoryStorage();
        ASSERT_NE(storage, nullptr);
        EXPECT_EQ(Softphone::EventHistory::Storage::engine(), storage) << "the events write through the chosen one";
        EXPECT_EQ(storage->getSettings(), context.getSettings());
        EXPECT_TRUE(storage->incomingRewriting) << "the incoming-call rules judge the new events";
        const std::string temporary =
            PreferenceKeys::test::text(Softphone::Folders::temp(context.getApplicationId()).to_native());
        switch (c.made) {
        case Made::plain:
            // The assertion leaves the test function when the class is wrong, so the static_cast
            // below is reached only with a SqlStorage. It also ends the remaining cases.
            ASSERT_NE(dynamic_cast<Softphone::EventHistory::SqlStorage*>(storage), nullptr);
            EXPECT_TRUE(static_cast<Softphone::EventHistory::SqlStorage*>(storage)->hasDatabase());
            // The length is given because a string made from the literal alone would stop before
            // the zero that belongs to the header.
            EXPECT_EQ(headOf(data / "eventHistory.db"), std::string("SQLite format 3\0", 16));
            EXPECT_FALSE(std::filesystem::exists(data / "eventHistory.sdb"));
            // A global pointer of SQLite itself, checked for null before a string is made from it.
            ASSERT_NE(sqlite3_temp_directory, nullptr);
            EXPECT_EQ(std::string(sqlite3_temp_directory), temporary) << "SQLite's temporary files";
            break;
        case Made::encrypted:
            ASSERT_NE(dynamic_cast<Softphone::EventHistory::SqlStorage*>(storage), nullptr);
            EXPECT_TRUE(static_cast<Softphone::EventHistory::SqlStorage*>(storage)->hasDatabase());
            EXPECT_FALSE(std::filesystem::exists(data / "eventHistory.db")) << "the plain database goes";
            ASSERT_TRUE(std::filesystem::exists(data / "eventHistory.sdb"));
            EXPECT_NE(headOf(data / "eventHistory.sdb"), std::string("SQLite format 3\0", 16))
                << "no SQLite reads it without the key";
            break;
        case Made::empty:
            EXPECT_NE(dynamic_cast<Softphone::EventHistory::EmptyStorage*>(storage), nullptr);
            EXPECT_FALSE(std::filesystem::exists(data / "eventHistory.sdb"));
            break;
        }
    }
}
} // namespace
