// The traffic-log files over a living platform context: the switch and the limit as the settings hold them, the
// numbered files with their header, a file that is gone or cannot be opened, and the clean-up asked for once.
#include "Context/Softphone_Context.h"
#include "Context_TestParts.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "PreferenceKeys_TestSettings.h"
#include "Softphone/Softphone_Folders.h"
#include "VoiceUnit_TestUnit.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "qor_test_fork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
const std::string separator = "\n\n" + std::string(60, '-') + "\n\n";
constexpr const char* applicationId = "logging.test";

// The days of every clean-up the handlers asked for in this process.
std::vector<int32_t>& cleanups()
{
    static std::vector<int32_t> days;
    return days;
}

std::string text(qor::array_const_ref<char> t)
{
    return std::string(t.data(), size_t(t.size()));
}

qor::incident::entry entryOf(const std::string& message)
{
    qor::incident::entry e;
    e.time = 1'800'000'000'000'000;
    e.message.assign(qor::array_const_ref<char>(message.data(), int32_t(message.size())));
    return e;
}

// The paragraph a file holds for the entry.
std::string paragraphOf(const std::string& message)
{
    return "~> " + text(Logging::formattedEntry(entryOf(message))) + "\n\n";
}

// A fresh file handler in the facility's place, over a platform context made by `start`.
struct DesktopLogHandlerFixture : ::testing::Test
{
    qor::test::temp_folder home;
    qor::message_loop loop;
    Registrator::test::EngineGround ground;
    VoiceUnit::test::DeviceLess deviceLess;
    const qor::shared_ptr<Logging::LogHandler> builtIn = Logging::findHandler("Windows_to_file");
    std::optional<Softphone::PlatformContext> context;

    DesktopLogHandlerFixture()
    {
        Softphone::Folders::overrideUserData(PreferenceKeys::test::pathOf(home.root()));
        Logging::setHandler("Windows_to_file",
                            qor::shared_ptr<Logging::LogHandler>(qor::make_shared<Logging::DesktopLogHandler>()));
        Logging::setDiagnosticsCleanup(this, [](int32_t days) { cleanups().push_back(days); });
    }
    ~DesktopLogHandlerFixture() override
    {
        context.reset();
        Logging::setEnabled(false);
        Logging::setFileLogging({});
        Logging::setDiagnosticsCleanup(this, {});
        Logging::setHandler("Windows_to_file", builtIn);
        Softphone::Folders::overrideUserData({});
    }

    void start()
    {
        context.emplace(qor::stable_string::intern(applicationId), ground.parts());
        ASSERT_TRUE(context->init());
        Logging::setEnabled(true);
    }
    // Sets the key and runs the commit it schedules.
    void commit(const char* key, const char* value)
    {
        ASSERT_TRUE(PreferenceKeys::setKeyValue(*context->getSettings(), key, value)) << key;
        while (qor::message_loop::dispatch_one(0)) {
        }
    }
    static void log(const std::string& message) { Logging::dispatch(entryOf(message)); }

    static std::filesystem::path logs() { return Softphone::Folders::logs(applicationId).to_native().c_str(); }
    static std::filesystem::path fileOf(int number)
    {
        return logs() / ("TrafficLog_" + std::to_string(::getpid()) + "_" + std::to_string(number) + ".txt");
    }
    // The traffic-log files' names in the logs folder.
    static std::vector<std::string> files()
    {
        std::vector<std::string> names;
        std::error_code missing;
        for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(logs(), missing))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string nameOf(int number) { return fileOf(number).filename().string(); }
    // What the file holds after its header.
    static std::string entriesOf(int number)
    {
        const std::string content = qor::test::read_file(fileOf(number));
        const size_t folders = content.find("Device non-context info");
        const size_t end = folders == std::string::npos ? folders : content.find(separator, folders);
        return end == std::string::npos ? "no header: " + content : content.substr(end + separator.size());
    }
};

TEST_F(DesktopLogHandlerFixture, TheFileBeginsWithTheDeviceAndTheFoldersThenTheEntries)
{
    // In a child: traffic logging reads the device's description, which obtains the installation's identifier.
    qor::test::expect_in_child([&] {
        log("before any context");
        start();
        log("traffic logging off");
        EXPECT_EQ(files(), std::vector<std::string>{}) << "no file while the switch is off";

        commit("sipTrafficLogging", "1");
        log("first");
        log("second");
        ASSERT_EQ(files(), std::vector<std::string>{nameOf(1)});
        const std::string content = qor::test::read_file(fileOf(1));
        // The device's description between separators, one "name: value" line each.
        ASSERT_EQ(content.rfind(separator + "appid: ", 0), 0u) << content;
        const size_t device = content.find(separator, separator.size());
        ASSERT_NE(device, std::string::npos);
        EXPECT_NE(content.substr(0, device).find("\nversion: "), std::string::npos);
        // Then the folders' entry without its time, and a separator.
        const std::string folders =
            content.substr(device + separator.size(), content.find(separator, device + 1) - device - separator.size());
        EXPECT_EQ(folders.rfind("Info\n\nDevice non-context info\n", 0), 0u) << folders;
        size_t at = 0;
        for (const char* name : {"Data", "Bundle", "Temp", "Cache"}) {
            SCOPED_TRACE(name);
            const size_t found = folders.find(std::string(name) + ": ", at);
            ASSERT_NE(found, std::string::npos) << content;
            at = found;
        }
        EXPECT_NE(folders.find(home.root().string()), std::string::npos);
        EXPECT_EQ(entriesOf(1), paragraphOf("first") + paragraphOf("second"));
        EXPECT_EQ(std::filesystem::status(fileOf(1)).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

        context.reset();
        log("the context gone");
        EXPECT_EQ(entriesOf(1), paragraphOf("first") + paragraphOf("second")) << "nothing without a context";
    });
}

// The switch is on for "on" in any letter case and "1", and for nothing else.
TEST_F(DesktopLogHandlerFixture, TheSwitchTakesOnInAnyCaseAndOne)
{
    // In a child: traffic logging reads the device's description, which obtains the installation's identifier.
    qor::test::expect_in_child([&] {
        start();
        struct Case
        {
            const char* value;
            bool on;
        };
        const Case cases[] = {{"ON", true}, {"true", false}, {"On", true}, {"0", false}, {"1", true}, {"yes", false}};
        std::string expected;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.value);
            commit("sipTrafficLogging", c.value);
            log(std::string("switch ") + c.value);
            if (c.on)
                expected += paragraphOf(std::string("switch ") + c.value);
            EXPECT_EQ(entriesOf(1), expected);
        }
    });
}

// Where each entry goes under the limit: the entry that finds the limit reached opens the next number, a long entry
// stays whole, and a limit that is no number opens a file per entry.
TEST_F(DesktopLogHandlerFixture, TheLimitOpensTheNextNumber)
{
    // In a child: traffic logging reads the device's description, which obtains the installation's identifier.
    qor::test::expect_in_child([&] {
        start();
        commit("sipTrafficLogging", "on");
        const std::string shortText(20, 's');
        const int32_t paragraph = int32_t(paragraphOf(shortText).size());
        ASSERT_LT(paragraph, 100);
        ASSERT_GE(2 * paragraph, 100);
        struct Case
        {
            const char* name;
            const char* limit;
            std::vector<std::string> messages;
            // The entries of each file, from number `first` on.
            std::vector<std::vector<std::string>> expected;
        };
        const std::string longText(500, 'l');
        const Case cases[] = {
            {"two short entries reach 100 and the third opens the next file",
             "100",
             {shortText, shortText, shortText},
             {{shortText, shortText}, {shortText}}},
            {"a long entry stays whole in one file", "100", {longText, shortText}, {{longText}, {shortText}}},
            {"a limit that is no number opens a file per entry", "abc", {"a", "b"}, {{"a"}, {"b"}}},
        };
        int first = 1;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            commit("maxApplicationLogSize", c.limit);
            // Each case starts in a file of its own.
            if (first > 1)
                std::filesystem::remove(fileOf(first - 1));
            for (const std::string& message : c.messages)
                log(message);
            for (size_t file = 0; file < c.expected.size(); ++file) {
                std::string expected;
                for (const std::string& message : c.expected[file])
                    expected += paragraphOf(message);
                EXPECT_EQ(entriesOf(first + int(file)), expected) << "file " << first + int(file);
            }
            first += int(c.expected.size());
            EXPECT_FALSE(std::filesystem::exists(fileOf(first))) << "no file beyond";
        }
        EXPECT_GT(std::filesystem::file_size(fileOf(3)), 500u) << "the long entry's file is beyond the limit";
    });
}

// A file that is gone is not made again: the next entry opens the next number. A file that cannot be opened drops the
// entry, and the one after tries the number after.
TEST_F(DesktopLogHandlerFixture, AFileGoneOrUnopenableMovesToTheNextNumber)
{
    // In a child: traffic logging reads the device's description, which obtains the installation's identifier.
    qor::test::expect_in_child([&] {
        start();
        commit("sipTrafficLogging", "on");
        log("into one");
        std::filesystem::remove(fileOf(1));
        log("into two");
        EXPECT_FALSE(std::filesystem::exists(fileOf(1)));
        EXPECT_EQ(entriesOf(2), paragraphOf("into two"));

        // A folder in the place of the third file: it cannot be opened, whoever runs the test.
        std::filesystem::remove(fileOf(2));
        std::filesystem::create_directory(fileOf(3));
        log("dropped");
        log("into four");
        EXPECT_TRUE(std::filesystem::is_directory(fileOf(3)));
        EXPECT_EQ(entriesOf(4), paragraphOf("into four"));
        EXPECT_EQ(files(), (std::vector<std::string>{nameOf(3), nameOf(4)}));
    });
}

// The clean-up of old diagnostic files runs once in the process, with 5 days, however many files open.
TEST_F(DesktopLogHandlerFixture, TheCleanUpIsAskedForOncePerProcess)
{
    // In a child: traffic logging reads the device's description, which obtains the installation's identifier.
    qor::test::expect_in_child([&] {
        start();
        commit("sipTrafficLogging", "on");
        commit("maxApplicationLogSize", "0");
        log("one");
        log("two");
        ASSERT_TRUE(std::filesystem::exists(fileOf(2)));
        EXPECT_EQ(cleanups(), std::vector<int32_t>{5});
    });
}
} // namespace
