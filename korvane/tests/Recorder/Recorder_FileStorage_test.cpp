// The recordings' storage: names made from call events, files created without replacing another, removal, and the
// call model's "recording" text that the platform context expands back to the file.
#include "Call_TestCalls.h"
#include "Context_TestParts.h"
#include "PreferenceKeys_TestContainer.h"
#include "PreferenceKeys_TestSettings.h"
#include "Recorder_TestFiles.h"
#include "Registrator_TestEngine.h"

#include "Context/Softphone_Context.h"
#include "Recorder/Recorder_FileStorage.h"
#include "Recorder/Recorder_StorageFactory.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_message_loop.h"
#include "core/qor_time.h"
#include "qor_test_fork.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace
{
using Call::test::chars;
using Call::test::text;
using Recorder::FileStorage;

qor::filesystem2::path pathOf(const std::filesystem::path& path)
{
    return PreferenceKeys::test::pathOf(path);
}

// 5 March 2024 07:08:09 UTC in seconds since 2001.
double march2024() noexcept
{
    // These parts give the stamp 240305_070809 that ends every expected name: two digits each for
    // year, month, day, hour, minute and second.
    qor::time::parts at;
    at.year = 2024;
    at.month = 3;
    at.day = 5;
    at.hour = 7;
    at.minute = 8;
    at.second = 9;
    return at.to_absolute_time();
}

// Builds an event with one remote party and a fixed time, so that names can be compared letter by
// letter. A null account leaves the account attribute unset, which is a different case from an
// empty text.
Call::CallEventPointer eventOf(const char* account, const std::string& displayName, const char* address)
{
    Call::CallEventPointer event = Call::test::makeEvent();
    if (account)
        event->attributes["accountName"].value = qor::string(account);
    // The display name is a std::string, since one case has a zero byte inside it that a plain C
    // string would end at.
    event->remoteUsers[0].displayName = qor::string(chars(displayName));
    event->remoteUsers[0].transportUri = qor::string(address);
    event->timestamp = march2024();
    return event;
}

// Tells whether a cut fell between characters. It steps from lead byte to lead byte and checks
// that the right number of continuation bytes follows each.
bool validUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const auto lead = uint8_t(text[i]);
        // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A
        // continuation byte in the lead's place, such as 0xA9, matches no row and gives 0, which
        // is refused.
        const size_t length = lead < 0x80           ? 1
                              : (lead >> 5) == 0x6  ? 2
                              : (lead >> 4) == 0xE  ? 3
                              : (lead >> 3) == 0x1E ? 4
                                                    : 0;
        // Also catches a character cut off at the end: a last byte of 0xC3 asks for two bytes
        // where one is left.
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((uint8_t(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

TEST(RecorderFileStorage, NamesFollowTheEventAndFitAFileName)
{
    qor::test::temp_folder folder;
    const FileStorage storage(pathOf(folder.root()));
    struct Case
    {
        const char* account;
        std::string displayName;
        const char* address;
        const char* expected;
    };
    const Case cases[] = {
        {"Work", "Bob", "sip:bob@example.com", "rec_Work_Bob_sip_bob@example.com@240305_070809"},
        {"a/b:c*d\\e,f", "x? y", "123", "rec_a_b_c_d_e_f_x? y_123@240305_070809"},
        {nullptr, "Bob", "5551234", "rec__Bob_5551234@240305_070809"},
        {"W", "", "+1 (555) 123-4567", "rec_W_+15551234567_+15551234567@240305_070809"},
        {"W", std::string("a\0b", 3), "1", "rec_W_a_b_1@240305_070809"},
        {"W", "a\nb\x7F", "1", "rec_W_a_b__1@240305_070809"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(text(storage.makeName(*eventOf(c.account, c.displayName, c.address))), c.expected);
    }

    // A display name of 300 bytes of two-byte characters: cut on a character, the name with ".wav" within 255 bytes.
    std::string long_;
    // Every character is two bytes long, so a cut at an arbitrary byte could leave half of one
    // behind.
    for (int i = 0; i < 150; ++i)
        long_ += "\xC3\xA9";
    const std::string name = text(storage.makeName(*eventOf("W", long_, "sip:bob@example.com")));
    EXPECT_LE(name.size() + 4, 255u);
    EXPECT_TRUE(validUtf8(name));
    EXPECT_EQ(name.substr(0, 6), "rec_W_");
    // The stamp is 14 characters long and has to stay whole, so the shortening must happen before
    // it.
    EXPECT_EQ(name.substr(name.size() - 14), "@240305_070809");
    qor::test::temp_folder files;
    FileStorage made(pathOf(files.root()));
    // Creating the file shows that the file system accepts the shortened name too.
    EXPECT_TRUE(made.createFile(chars(name), "wav").sink);
}

TEST(RecorderFileStorage, CreatesFoldersAndNeverReplacesAFile)
{
    qor::test::temp_folder folder;
    FileStorage storage(pathOf(folder / "a" / "b"));
    // Removed after the storage is made, so createFile() itself has to create both levels of
    // folders.
    std::filesystem::remove_all(folder / "a");

    FileStorage::CreatedFile first = storage.createFile("rec_x", "wav");
    ASSERT_TRUE(first.sink);
    EXPECT_EQ(text(first.name), "rec_x");
    const std::string bytes = "first";
    first.sink->write(qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                          int32_t(bytes.size())));
    // Dropping the sink closes the file, so its bytes can be compared after the later calls with
    // the same name.
    first.sink.reset();

    FileStorage::CreatedFile second = storage.createFile("rec_x", "wav");
    ASSERT_TRUE(second.sink);
    // The number goes before the extension, and the name handed back includes it, so the caller
    // learns which file it got.
    EXPECT_EQ(text(second.name), "rec_x-(1)");
    FileStorage::CreatedFile third = storage.createFile("rec_x", "wav");
    EXPECT_EQ(text(third.name), "rec_x-(2)");
    // Creating two more files under the same name has neither emptied nor changed the first.
    EXPECT_EQ(folder.read("a/b/rec_x.wav"), "first");
    EXPECT_TRUE(std::filesystem::exists(folder / "a" / "b" / "rec_x-(1).wav"));

    // A name that fills the file name keeps room for its number.
    const std::string full(251, 'n');
    EXPECT_EQ(text(storage.createFile(chars(full), "wav").name), full);
    const std::string numbered = text(storage.createFile(chars(full), "wav").name);
    // The number takes four characters, so four are cut from the end of the name: 247 + 4 = 251
    // again.
    EXPECT_EQ(numbered, std::string(247, 'n') + "-(1)");

    // A refused name shows as an empty sink. An empty name is refused, and so is one with a slash,
    // which would lead into another folder.
    EXPECT_FALSE(storage.createFile("", "wav").sink);
    EXPECT_FALSE(storage.createFile("x/y", "wav").sink);
}

TEST(RecorderFileStorage, RemovesFilesAndCountsAMissingOneAsGone)
{
    qor::test::temp_folder folder;
    FileStorage storage(pathOf(folder.root()));
    folder.write("gone.wav", "x");
    EXPECT_TRUE(storage.removeFile(pathOf(folder / "gone.wav")));
    EXPECT_FALSE(std::filesystem::exists(folder / "gone.wav"));
    // The file is already gone, which is what the caller wanted, so the answer is true, as for the
    // folder below that never existed.
    EXPECT_TRUE(storage.removeFile(pathOf(folder / "gone.wav")));
    EXPECT_TRUE(storage.removeFile(pathOf(folder / "nofolder" / "x.wav")));

    // A file in a folder the user may not write stays, and the answer says so.
    std::filesystem::create_directory(folder / "locked");
    folder.write("locked/kept.wav", "x");
    // The child runs as another user and has to be able to pass through the root folder; otherwise
    // it would fail there and not at the locked one.
    ASSERT_EQ(::chmod(folder.root().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((folder / "locked").c_str(), 0555), 0);
    // Run in a child process because it gives up its rights, which the test itself must keep, and
    // because the superuser could delete the file despite the folder's mode. Status 0 means that
    // removeFile() answered false.
    const int status = qor::test::in_child([&] {
        if (!qor::test::drop_to_unprivileged_user())
            return qor::test::skip_status;
        return storage.removeFile(pathOf(folder / "locked" / "kept.wav")) ? 1 : 0;
    });
    ::chmod((folder / "locked").c_str(), 0755);
    // The mode is put back before this check, which may leave the test early. A child that could
    // not change its user proves nothing, so it counts as a failure.
    ASSERT_NE(status, qor::test::skip_status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::filesystem::exists(folder / "locked" / "kept.wav"));
}

TEST(RecorderFileStorage, TheCallsRecordingTextLeadsBackToItsFile)
{
    qor::test::temp_folder home;
    Registrator::test::EngineUserData userData(home);
    qor::message_loop loop;
    Registrator::test::EngineGround ground;
    Softphone::PlatformContext context{qor::stable_string::intern("test.app"), ground.parts()};
    // Has to come before getRecorderStorage(), whose pointer is used for the rest of the test and
    // is checked first.
    context.createRecorderStorage();
    FileStorage* storage = context.getRecorderStorage();
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(text(storage->folder().to_native()), text(Softphone::Folders::shared("test.app").to_native()));

    // The engine's factory over the storage; the formats it records in are tested over the context.
    PreferenceKeys::test::TestContainer preferences;
    // The factory is given the very storage the context holds, so a file it creates lies where the
    // context looks when it expands the call's text.
    Recorder::StorageFactory factory(*storage, preferences);
    Call::test::TestEnvironment environment;
    environment.keys["recordingStorage"] = "%recording(external)%";
    struct Case
    {
        const char* format;
        const char* extension;
    };
    for (const Case c : {Case{"pcm16", "wav"}, Case{"opus", "ogg"}}) {
        SCOPED_TRACE(c.format);
        environment.keys["recordingFormat"] = c.format;
        // Two calls to one party in the same second: the second gets its own file.
        std::vector<std::string> files;
        for (int i = 0; i < 2; ++i) {
            // The event's time is fixed, so both rounds ask for the same name and the second can
            // only differ by its number.
            Call::test::TestCall call(eventOf("W", "Bob", "sip:bob@example.com"));
            ASSERT_TRUE(call.startRecording(factory, false, environment));
            const std::string stored = text(call.event()->attributes.text("recording"));
            // The attribute holds a placeholder text and not a path. It is expanded here before
            // the file is looked for.
            const std::string expanded = text(context.expandPathPlaceholders(chars(stored), 0x800));
            EXPECT_TRUE(std::filesystem::is_regular_file(expanded)) << stored << " -> " << expanded;
            files.push_back(std::filesystem::path(expanded).filename().string());
        }
        EXPECT_EQ(files[0], std::string("rec_W_Bob_sip_bob@example.com@240305_070809.") + c.extension);
        EXPECT_EQ(files[1], std::string("rec_W_Bob_sip_bob@example.com@240305_070809-(1).") + c.extension);
    }
    // The named form points at a WAV file only.
    EXPECT_EQ(text(context.expandPathPlaceholders("%recording(rec_n)%", 0x800)),
              text((storage->folder() / u"rec_n.wav").to_native()));
}
} // namespace
