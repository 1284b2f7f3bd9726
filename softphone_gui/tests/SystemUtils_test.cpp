// The shared system helpers: the system-details text from a test's kernel files, the embedded initial screen
// document, the tab order and the initial tab over the product's preferences, the theme archive's root, refusals
// and failures, and the style template's colours.
#include "EngineLogSink.h"
#include "Interface_TestEngine.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "TestPaths.h"
#include "Utils/SystemUtils.h"

#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <QSysInfo>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using Softphone::Provisioning::SignInOption;
using SystemUtils::TabId;

// The view's size sets the length, so the helper doesn't depend on a terminating zero.
std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

QString qtPath(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

// Empty parts are kept, so a blank line or a trailing line break in the text would raise the
// counts the tests check.
std::vector<std::string> lines(const QString& text)
{
    std::vector<std::string> out;
    for (const QString& line : text.split(QLatin1Char('\n')))
        out.push_back(line.toStdString());
    return out;
}

// A machine's kernel files in a test folder: the DMI table without "bios_date", a processor and the memory.
struct TestMachine
{
    // The files cover both ways a firmware value can be absent: "bios_date" is never written and
    // "product_sku" holds only a line break. Both are expected to show as 0.
    TestMachine()
    {
        const fs::path dmi = folder / "dmi";
        fs::create_directories(dmi);
        qor::test::write_file(dmi / "sys_vendor", "Maker Inc.\n");
        qor::test::write_file(dmi / "board_name", "Board 7\n");
        qor::test::write_file(dmi / "bios_vendor", "Firmware Co\n");
        qor::test::write_file(dmi / "product_name", "Laptop X\n");
        qor::test::write_file(dmi / "product_sku", "\n");
        // Two processors with different model names show that the first one is used. Its name also
        // has a middle part, "Name - ", which the shown line "Intel(R) X" drops.
        qor::test::write_file(folder / "cpuinfo", "processor\t: 0\nvendor_id\t: GenuineIntel\n"
                                                  "model name\t: Intel(R) Name - X\n\nprocessor\t: 1\n"
                                                  "model name\t: Second\n");
        // The figures divide evenly by 1024: 16314368 kB is 15932 MB and 8157184 kB is 7966 MB.
        // MemFree differs from MemAvailable, so reading the wrong line would show.
        qor::test::write_file(
            folder / "meminfo",
            "MemTotal:       16314368 kB\nMemFree:         1000000 kB\nMemAvailable:    8157184 kB\n");
    }
    SystemUtils::DetailSources sources(bool packaged) const
    {
        return {qtPath(folder / "dmi"), qtPath(folder / "cpuinfo"), qtPath(folder / "meminfo"), packaged};
    }

    qor::test::temp_folder folder;
};

TEST(SystemUtils, TheSystemDetailsListTheSystemThenFirmwareProcessorAndMemory)
{
    TestMachine machine;
    const std::vector<std::string> shown = lines(SystemUtils::systemDetails(machine.sources(false)));
    // Seven system lines and nine from the test's files make 16. The assertion stops the test here
    // because the checks below index into the list.
    ASSERT_EQ(shown.size(), 16u) << SystemUtils::systemDetails(machine.sources(false)).toStdString();
    // The values of these lines depend on the machine running the test, so only the labels and
    // their order are compared.
    const char* const names[] = {"Operating System: ", "OS Version: ",  "OS Detailed Version: ", "Product Name: ",
                                 "CPU Architecture: ", "Kernel Type: ", "Kernel Version: "};
    for (size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(shown[i].rfind(names[i], 0), 0u) << shown[i];
    EXPECT_NE(shown[0], "Operating System: ") << "Linux gets its product type";
    EXPECT_EQ(shown[5], "Kernel Type: " + QSysInfo::kernelType().toStdString());
    EXPECT_EQ(shown[6], "Kernel Version: " + QSysInfo::kernelVersion().toStdString());
    // The label has no dot, so two dots in the line mean a detailed version of three parts.
    EXPECT_EQ(std::count(shown[2].begin(), shown[2].end(), '.'), 2) << shown[2];
    EXPECT_EQ(std::vector<std::string>(shown.begin() + 7, shown.end()),
              (std::vector<std::string>{"System Manufacturer: Maker Inc.", "Base Product: Board 7",
                                        "BIOS Vendor: Firmware Co", "BIOS Release Date: 0", "Product Name: Laptop X",
                                        "System SKU: 0", "CPU Details: Intel(R) X", "Total RAM: 15932 MB",
                                        "Available RAM: 7966 MB"}));

    // Being packaged removes the six firmware lines, 16 - 6 = 10, and moves the processor line
    // from index 13 up to index 7.
    const std::vector<std::string> packaged = lines(SystemUtils::systemDetails(machine.sources(true)));
    ASSERT_EQ(packaged.size(), 10u);
    EXPECT_EQ(packaged[7], "CPU Details: Intel(R) X") << "no firmware lines for a packaged installation";

    // The two sources fail differently: without a model name the processor line disappears, while
    // a missing memory file still gives both memory lines with 0 MB.
    qor::test::write_file(machine.folder / "cpuinfo", "processor\t: 0\n");
    fs::remove(machine.folder / "meminfo");
    const std::vector<std::string> bare = lines(SystemUtils::systemDetails(machine.sources(true)));
    EXPECT_EQ(std::vector<std::string>(bare.begin() + 7, bare.end()),
              (std::vector<std::string>{"Total RAM: 0 MB", "Available RAM: 0 MB"}))
        << "no processor name leaves its line out";

    // The section is compared with the details from the same sources, so this checks just the
    // frame: a ruler of 60 dashes, the heading, the blank lines between and the closing ruler.
    const QString details = SystemUtils::systemDetails(machine.sources(true));
    const std::string ruler(60, '-');
    EXPECT_EQ(SystemUtils::systemDetailsSection(machine.sources(true)).toStdString(),
              ruler + "\n\nSystem Details\n\n" + details.toStdString() + "\n\n" + ruler + "\n\n");
}

TEST(SystemUtils, ThisMachinesDetailsNameItsProcessorAndMemory)
{
    // Called without sources, the function reads the running machine. The values can't be known
    // here, so the test asks only for the lines and for a total other than 0 MB.
    const QString details = SystemUtils::systemDetails();
    EXPECT_TRUE(details.contains(QLatin1String("\nTotal RAM: "))) << details.toStdString();
    EXPECT_FALSE(details.contains(QLatin1String("Total RAM: 0 MB"))) << details.toStdString();
    EXPECT_TRUE(details.contains(QLatin1String("\nSystem Manufacturer: "))) << "this test program is no package";
}

TEST(SystemUtils, TheEmbeddedInitialScreenGivesTheBuildsSignInSettings)
{
    const qor::xml::tree document = SystemUtils::readInitialScreenDocument();
    EXPECT_EQ(text(document.name), "initialScreen");
    const std::shared_ptr<const Softphone::Provisioning::InitialScreen> screen = SystemUtils::builtInInitialScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(text(screen->document.name), "initialScreen");
    EXPECT_EQ(text(screen->cloudId), "QOLMA_NORD");
    EXPECT_EQ(screen->signInOption, SignInOption::InputFields);
    EXPECT_EQ(screen->webPortalType, 1);
    EXPECT_FALSE(screen->useDnsProxies);
    EXPECT_TRUE(screen->cloudLinks.name.empty());
    EXPECT_TRUE(screen->translations.find("initial_screen_password"));
}

TEST(SystemUtils, AMissingOrUnparsableInitialScreenDocumentGivesNone)
{
    qor::test::temp_folder folder;
    // The "cloudId" element is never closed, so parsing fails. The failure shows as a tree with an
    // empty name, and builtInInitialScreen() then returns a null pointer.
    qor::test::write_file(folder / "broken.xml", "<initialScreen><cloudId>x</initialScreen>");
    qor::test::write_file(folder / "small.xml", "<initialScreen/>");
    EXPECT_TRUE(SystemUtils::readInitialScreenDocument(qtPath(folder / "broken.xml")).name.empty());
    EXPECT_FALSE(SystemUtils::builtInInitialScreen(QStringLiteral(":/Provisioning/Resources/Xml/none.xml")));
    EXPECT_FALSE(SystemUtils::builtInInitialScreen(qtPath(folder / "broken.xml")));
    EXPECT_TRUE(SystemUtils::builtInInitialScreen(qtPath(folder / "small.xml"))) << "a root with a name is a document";
}

// Collects the Qt debug lines about tab ids while it lives.
class TabIdLines
{
public:
    // Qt has one message handler for the whole process, so the previous one is remembered and put
    // back by the destructor.
    TabIdLines() { mPrevious = qInstallMessageHandler(&TabIdLines::handle); }
    ~TabIdLines()
    {
        qInstallMessageHandler(mPrevious);
        // The list is static and outlives the object. Clearing it lets the next TabIdLines start
        // empty; without this, the rows of a loop would see each other's lines.
        texts().clear();
    }
    // Qt takes a plain function as its handler, which has no object to write to, so the collected
    // lines live in a static. Two objects alive at once would share them.
    static std::vector<std::string>& texts()
    {
        static std::vector<std::string> collected;
        return collected;
    }

private:
    // Messages without "tab id" are dropped and not passed on to the previous handler.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (message.contains(QLatin1String("tab id")))
            texts().push_back(message.toStdString());
    }
    QtMessageHandler mPrevious = nullptr;
};

// The engine's preferences with "tabOrder2", and a "tabOrder" of the application's layer without its check, as a
// provisioned document may bring one.
class TabOrderTest : public ::testing::Test
{
protected:
    // The key needs the engine's settings, so it is made in the body, once "sdk" exists. Members
    // are destroyed in reverse order of declaration, so "sdk" goes first and the key after it;
    // swapping the two declarations would break that.
    TabOrderTest()
    {
        tabOrderKey = std::make_unique<PreferenceKeys::Key<qor::string>>(sdk.engine.settings(), "tabOrder",
                                                                         qor::string("keypad,history,contacts,custom"));
    }

    // The value is read back at once, so a name or value the preferences don't take is reported
    // here and not as a puzzling tab order later. A failed ASSERT leaves only this helper, not the
    // calling test.
    static void set(const char* key, const char* value)
    {
        PreferenceKeys::BasicKey* found = PreferenceKeys::findKeyByName(key);
        ASSERT_NE(found, nullptr) << key;
        PreferenceKeys::setKeyValue(*found, qor::array_const_ref<char>(value));
        ASSERT_EQ(text(PreferenceKeys::keyValue(*found)), value);
    }

    // It outlives the settings, which point at it.
    std::unique_ptr<PreferenceKeys::Key<qor::string>> tabOrderKey;
    Softphone::test::SdkEngine sdk;
};

TEST_F(TabOrderTest, TheTabOrderKeepsTheValidNamesWithTheirCaseAndLogsTheOthers)
{
    // A non-empty "tabOrder2" replaces "tabOrder" as a whole, even when nothing in it is valid:
    // "messages" with "qd" gives no tabs. The empty name in "keypad,,messages" is logged too,
    // hence the text ending in a blank. The "messages" column is apart from the order: for
    // "MESSAGES" it is true although the order is empty.
    const struct
    {
        const char* tabOrder;
        const char* tabOrder2;
        std::vector<TabId> order;
        std::vector<std::string> logged;
        bool messages;
    } rows[] = {
        {"keypad,history,contacts,custom",
         "",
         {TabId::Keypad, TabId::History, TabId::Contacts},
         {"Ignoring invalid tab id custom"},
         false},
        {"keypad,,messages", "", {TabId::Keypad, TabId::Messages}, {"Ignoring invalid tab id "}, true},
        {"Keypad,history", "", {TabId::History}, {"Ignoring invalid tab id Keypad"}, false},
        {"MESSAGES", "", {}, {"Ignoring invalid tab id MESSAGES"}, true},
        {"keypad", "browser3,conferencing,browser", {TabId::Browser3, TabId::Conferencing, TabId::Browser}, {}, false},
        {"messages", "qd", {}, {"Ignoring invalid tab id qd"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.tabOrder) + " / " + row.tabOrder2);
        set("tabOrder", row.tabOrder);
        set("tabOrder2", row.tabOrder2);
        // The collector must exist before tabOrder() runs. Its lines are compared straight after
        // that single call, so anything the later calls log doesn't count.
        TabIdLines logged;
        const QList<TabId> order = SystemUtils::tabOrder();
        EXPECT_EQ(std::vector<TabId>(order.begin(), order.end()), row.order);
        EXPECT_EQ(TabIdLines::texts(), row.logged);
        EXPECT_EQ(SystemUtils::isMessagesTabEnabled(), row.messages);
        // isTabEnabled() follows the filtered order exactly, so for the "MESSAGES" row it is false
        // for the messages tab while isMessagesTabEnabled() is true.
        for (const TabId tab : {TabId::Keypad, TabId::History, TabId::Messages})
            EXPECT_EQ(SystemUtils::isTabEnabled(tab), std::count(row.order.begin(), row.order.end(), tab) > 0);
    }
    // The last row's preferences are still set. The text comes back as stored, with the invalid
    // name that tabOrder() leaves out.
    EXPECT_EQ(SystemUtils::tabOrderText().toStdString(), "qd");
}

TEST(SystemUtils, TabNamesInitialTabsAndTheNarrowWidth)
{
    // The position of a name is its enum value, "browser" being 0 and "messages" 10, so this list
    // has to change together with the order of TabId.
    const char* const names[] = {"browser",      "browser0", "browser1", "browser2", "browser3", "browser4",
                                 "conferencing", "contacts", "keypad",   "history",  "messages"};
    for (int32_t i = 0; i < int32_t(std::size(names)); ++i)
        EXPECT_EQ(SystemUtils::tabIdFromText(QLatin1String(names[i])), TabId(i)) << names[i];
    // Names are matched exactly: a capital letter or a leading blank is enough to make one
    // invalid.
    for (const char* invalid : {"", "Keypad", "browser5", " keypad", "qd"})
        EXPECT_EQ(SystemUtils::tabIdFromText(QLatin1String(invalid)), TabId::Invalid) << invalid;

    // Unlike tabIdFromText(), the initial tab ignores letter case: "history" and "HISTORY" both
    // give page 5. The browser tabs share page 2, and a text that names no tab falls back to page
    // 0, the keypad's.
    const struct
    {
        const char* initialTab;
        int32_t page;
    } pages[] = {{"Keypad", 0},   {"history", 5},      {"HISTORY", 5},  {"Contacts", 4},
                 {"messages", 7}, {"Conferencing", 3}, {"Browser", 2},  {"Browser2", 2},
                 {"browser4", 2}, {"Browser5", 0},     {"Settings", 0}, {"", 0}};
    for (const auto& row : pages)
        EXPECT_EQ(SystemUtils::initialTabPage(QLatin1String(row.initialTab)), row.page) << row.initialTab;

    // The limit itself is not narrow: 749 is, 750 is not.
    EXPECT_TRUE(SystemUtils::isNarrowWidth(749));
    EXPECT_FALSE(SystemUtils::isNarrowWidth(750));
    EXPECT_TRUE(SystemUtils::isNarrowWidth(0));
}

qor::filesystem2::path pathOf(const fs::path& file)
{
    qor::filesystem2::path out;
    out.parse_utf8(file.string().c_str());
    return out;
}

// The files below the folder, relative to it, sorted.
std::vector<std::string> filesBelow(const fs::path& folder)
{
    std::vector<std::string> out;
    if (fs::exists(folder))
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
            if (!entry.is_directory())
                out.push_back(fs::relative(entry.path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SystemUtils, AThemeArchiveReplacesTheFolderOrLeavesItAsItWasOrEmpty)
{
    // A failed install has two outcomes. Most failing archives leave "old.json" in place, but
    // "clashing.zip" fails after the old content is gone and leaves the folder empty. The file
    // lists must be in sorted order, as filesBelow() sorts what it finds.
    const struct
    {
        const char* archive;
        bool installed;
        // What the folder holds afterwards, when it held "old.json" before.
        std::vector<std::string> files;
    } rows[] = {
        {"rooted.zip", true, {"colors.json", "meta.json"}},
        {"top.zip", true, {"avatar.svg", "meta.json", "tones/ring.wav"}},
        {"nested.zip", true, {"avatar.svg", "meta.json"}},
        {"none.zip", false, {"old.json"}},
        {"unsafe.zip", false, {"old.json"}},
        {"escaping.zip", false, {"old.json"}},
        {"absolute.zip", false, {"old.json"}},
        {"linked.zip", false, {"old.json"}},
        {"missing.zip", false, {"old.json"}},
        {"clashing.zip", false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.archive);
        qor::test::temp_folder folder;
        // The theme lies two levels down so that a file written beside it or beside "Data" still
        // falls under the folder that is searched below.
        const fs::path theme = folder / "Data" / "theme";
        fs::create_directories(theme / "old");
        qor::test::write_file(theme / "old.json", "{}");
        EXPECT_EQ(SystemUtils::unpackThemeArchive(pathOf(softphone_test::themeTestData() / row.archive), pathOf(theme)),
                  row.installed);
        std::vector<std::string> expected;
        for (const std::string& file : row.files)
            expected.push_back("Data/theme/" + file);
        EXPECT_EQ(filesBelow(folder.root()), expected) << "nothing else, and nothing outside the theme folder";
        // Even after a failure that empties the theme, the folder itself must remain; the file
        // list alone couldn't show that.
        EXPECT_TRUE(fs::is_directory(theme));
    }
}

TEST(SystemUtils, StyleTemplatesTakeTheColoursInQtsOrderAndMendOverLongOnes)
{
    Logging::setEnabled(true);
    // The shared pointer takes ownership of the sink. The raw pointer is kept to read the log and
    // is good only while the sink stays installed, so the check on it comes before the reset at
    // the end.
    auto* sink = new softphone_test::EngineLogSink;
    Logging::setCustomSink(qor::shared_ptr<Logging::Sink>(sink));
    StyleTemplate style(QStringLiteral("a{color:%c%} b{color:%desktopth_color_custom_json%} c{color:%short%} "
                                       "d{font:%font%} e{x:%font%%c%}"));
    // Parsing the text doesn't fill in keys for the placeholders; the caller supplies both maps
    // before filling the template.
    EXPECT_TRUE(style.colors.isEmpty());
    EXPECT_TRUE(style.values.isEmpty());
    // The same eight digits end up differently by key. For "c" the last two are cut, giving
    // #aabbcc and a log line; for "desktopth_color_custom_json" they move to the front, giving
    // #ddaabbcc. The four-digit #abce has its last digit moved, giving #eabc, without a log line.
    style.colors = {{"c", "#aabbccdd"}, {"desktopth_color_custom_json", "#aabbccdd"}, {"short", "#abce"}};
    // The value contains a placeholder itself to show that inserted text is not scanned again: its
    // "%c%" stays as it is, while the "%c%" that follows "%font%" in the template is replaced.
    style.values = {{"font", "#aabbccdd %c%"}};
    EXPECT_EQ(SystemUtils::fillStyleTemplate(style).toStdString(),
              "a{color:#aabbcc} b{color:#ddaabbcc} c{color:#eabc} d{font:#aabbccdd %c%} e{x:#aabbccdd %c%#aabbcc}");
    EXPECT_EQ(sink->logged("Invalid color value"),
              (std::vector<std::string>{"Invalid color value: #aabbccdd specified for key: c"}));
    EXPECT_EQ(SystemUtils::toQtColorOrder(QStringLiteral("#abce")).toStdString(), "#eabc");
    // The sink is set for the whole program, so it is removed here to keep later tests from
    // logging into it.
    Logging::setCustomSink({});
}
} // namespace
