// The recoloured icon copies over a data folder of the test's own: the keypad keys, the sign-in icons and the
// application icons of the recolour table, resolved and stored colours, the keypad's replacement order, and the
// copies that cannot be read or written.
#include "Theme/RecolourTable.h"
#include "Theme/Resources.h"

#include "SoftphoneGuiTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
namespace fs = std::filesystem;

std::string text(const QString& value)
{
    return value.toStdString();
}

// A resource that cannot be opened reads as an empty string, just like an empty one, so a caller
// that needs the picture to exist has to check for that itself.
std::string resourceText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// A missing file also reads as an empty string. A search for text that must be absent therefore
// passes on a missing file, and the file's existence needs a check of its own.
std::string fileText(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces from left to right and goes on behind the inserted text, so a replacement is not
// searched again. The match is case-sensitive. An empty replacement deletes the matches, but an
// empty search text must not be passed: it matches at every position and the loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Counts the .svg files directly in the folder. rfind with position 0 can match at the start of
// the name alone, so it is a prefix test, and an empty prefix counts all of them. The folder has
// to exist, because the iterator throws otherwise.
int countFiles(const fs::path& folder, const std::string& prefix)
{
    int count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".svg" && entry.path().filename().string().rfind(prefix, 0) == 0)
            ++count;
    return count;
}

// Resources is one object for the whole process, so whatever a test loads would reach the next
// one. The fixture therefore sets the embedded defaults document and clears the object both before
// and after each test.
class RecolouringTest : public ::testing::Test
{
protected:
    RecolouringTest()
    {
        resources.setThemeDefaultsDocument(QStringLiteral("://Resources/Json/themeDefaults.json"));
        resources.clear();
    }
    ~RecolouringTest() override
    {
        // The test of the absent key points the singleton at a defaults file in its own session
        // folder. The embedded document is put back here, so that no later test loads from that
        // path.
        resources.setThemeDefaultsDocument(QStringLiteral("://Resources/Json/themeDefaults.json"));
        resources.clear();
    }

    fs::path theme() const { return offscreen.session.data() / "theme"; }
    fs::path prepared() const { return theme() / "prepared"; }
    // A custom theme whose colour overrides are the JSON object given.
    void writeOverrides(const std::string& colours) const
    {
        fs::create_directories(theme());
        // The colours go in as a JSON object and not as a quoted string, so the caller passes text
        // such as {"key": "#123456"} with its own braces and quotes.
        qor::test::write_file(theme() / "meta.json", R"({"values": {"desktopth_color_custom_json": )" + colours + "}}");
    }

    // Members are built in this order and destroyed in reverse. The application and its session
    // folders thus exist before the singleton is fetched, and they are still there when the
    // destructor's body clears it.
    softphone_test::OffscreenApplication offscreen;
    Resources& resources = Resources::instance();
};

TEST_F(RecolouringTest, AReloadWritesTheKeypadAndApplicationCopiesAndTheSignInLookTheSignInCopies)
{
    resources.reload();
    // The expected text is made from the embedded source, so the comparison covers the whole
    // picture: the placeholder has changed and nothing else has.
    EXPECT_EQ(fileText(prepared() / "call_icon_normal.svg"),
              replaced(resourceText(":/Images/Resources/Images/Icons/call_icon_normal.svg"), "#7A7C7E", "#F2EEFC"));
    const std::string key = fileText(prepared() / "desktopth_icon_keypad_key_7_hovered.svg");
    EXPECT_NE(key.find(R"(fill="#F7F2FF" stroke="#00000000")"), std::string::npos) << key;
    // The pattern runs on to the digit, which ties the colour to the 7 itself and not to another
    // shape of the key.
    EXPECT_NE(key.find(R"(fill="#362852">7<)"), std::string::npos) << key;
    EXPECT_NE(fileText(prepared() / "desktopth_icon_keypad_key_pound_selected.svg").find(R"(fill="#5D3BA7")"),
              std::string::npos);

    EXPECT_EQ(countFiles(prepared(), "desktopth_icon_keypad_key_"), 36);
    // The total is 183. Copies are named by the file name alone, so two sources with the same file
    // name would share one copy and lower this number.
    EXPECT_EQ(countFiles(prepared(), ""), 36 + 147);
    for (const RecolourTable::Row& row : RecolourTable::rows) {
        const fs::path copy = prepared() / fs::path(row.path).filename();
        SCOPED_TRACE(row.path);
        // This has to stop the test, since a missing copy would read as empty and pass the search
        // for the placeholder below.
        ASSERT_TRUE(fs::is_regular_file(copy)) << "the colon-prefixed rows find their sources as well";
        EXPECT_EQ(fileText(copy).find("#7A7C7E"), std::string::npos);
        EXPECT_EQ(text(resources.iconPath(QString::fromLatin1(row.path))), copy.string());
    }
    EXPECT_EQ(fileText(prepared() / "audio_input_0_bars.svg"),
              resourceText(":/Images/Resources/Images/CallProgress/EnergyBars/audio_input_0_bars.svg"))
        << "no placeholder, no change";

    // The sign-in look adds its seven copies to the same folder and leaves the earlier ones there,
    // which makes 190.
    resources.applyProvisioningStyle(*qApp, nullptr);
    EXPECT_EQ(countFiles(prepared(), ""), 36 + 147 + 7);
    struct Row
    {
        const char* name;
        const char* colour;
    };
    for (const Row& row : {Row{"user_icon.svg", "#9984C3"}, Row{"show_icon_hover.svg", "#48366E"},
                           Row{"close_icon.svg", "#828991"}, Row{"close_icon_hover.svg", "#5D636A"}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(fileText(prepared() / row.name),
                  replaced(resourceText(QStringLiteral(":/Images/Resources/Images/Icons/") + row.name), "#7A7C7E",
                           row.colour));
    }
}

TEST_F(RecolouringTest, ResolvedIconsFollowReferencesAndStoredOnesTakeTheTextAsWritten)
{
    struct Row
    {
        // The word override is an ordinary identifier here; C++ gives it a special meaning only in
        // member function and class declarations.
        const char* override;
        const char* resolved;
        const char* stored;
    };
    // Both icons take their colour from the one overridden key. A literal gives them the same
    // text. With a reference, the resolved icon gets #D33B58, while the stored one has the text
    // with its @ written into the picture.
    for (const Row& row : {Row{"#123456", "#123456", "#123456"},
                           Row{"@desktopth_color_base_error", "#D33B58", "@desktopth_color_base_error"}}) {
        SCOPED_TRACE(row.override);
        writeOverrides(std::string(R"({"desktopth_color_text_main_headings": ")") + row.override + "\"}");
        resources.reload();
        EXPECT_EQ(
            fileText(prepared() / "settingsAbout.svg"),
            replaced(resourceText(":/Images/Resources/Images/Settings/settingsAbout.svg"), "#7A7C7E", row.resolved));
        EXPECT_EQ(
            fileText(prepared() / "searchInContacts.svg"),
            replaced(resourceText(":/Images/Resources/Images/Contacts/searchInContacts.svg"), "#7A7C7E", row.stored));
    }

    // Two placeholders: the BLF dot and its ring against the list background behind it.
    resources.reload();
    const std::string dot = fileText(prepared() / "contactRingingHoverOrSelected.svg");
    EXPECT_NE(dot.find(R"(fill="#E8AF1B")"), std::string::npos) << dot;
    EXPECT_NE(dot.find(R"(stroke="#F7F2FF")"), std::string::npos) << dot;
}

TEST_F(RecolouringTest, AnAbsentKeyGivesAnEmptyStoredColourAndATransparentResolvedOne)
{
    std::string defaults = resourceText(":/Resources/Json/themeDefaults.json");
    // The quotes and the colon belong to the search text, so it finds the key itself and neither a
    // longer key nor a reference to it in a value.
    const std::string line = "\"desktopth_color_text_detail_hint\":";
    const size_t at = defaults.find(line);
    // Without a match, the replace below would be called with npos and throw.
    ASSERT_NE(at, std::string::npos);
    // Renaming the key makes it absent while the document stays valid JSON, with no comma to mend.
    defaults.replace(at, line.size(), "\"desktopth_color_text_detail_hint_gone\":");
    const fs::path document = offscreen.session.folder() / "defaults.json";
    qor::test::write_file(document, defaults);
    resources.setThemeDefaultsDocument(QString::fromStdString(document.string()));
    resources.reload();

    // The stored colour of an absent key is empty, so the placeholder is cut out and the attribute
    // keeps an empty value. The resolved icon below gets the transparent colour instead.
    EXPECT_EQ(
        fileText(prepared() / "contactEntryCopyActionButton.svg"),
        replaced(resourceText(":/Images/Resources/Images/Contacts/contactEntryCopyActionButton.svg"), "#7A7C7E", ""));
    EXPECT_EQ(fileText(prepared() / "switchOff.svg"),
              replaced(resourceText(":/Images/Resources/Images/Settings/switchOff.svg"), "#7A7C7E", "#00000000"));
}

TEST_F(RecolouringTest, TheKeypadReplacesFrameFaceDigitInThatOrderAndOnlyUpperCasePlaceholdersChange)
{
    const QString source = QStringLiteral(":/Images/Resources/Images/Keypad/desktopth_icon_keypad_key_3.svg");
    // The frame colour passed here is also the placeholder of the face. The frame goes from
    // #FF0000 to #00FF00 and then, with the face, to #ABCDEF. Were the face replaced first, the
    // frame would stay #00FF00.
    resources.recolorKeypadIcon(source, "key.svg", "#00FF00", "#ABCDEF", "#123456");
    EXPECT_EQ(fileText(prepared() / "key.svg"),
              replaced(replaced(replaced(resourceText(source), "#FF0000", "#ABCDEF"), "#00FF00", "#ABCDEF"), "#0000FF",
                       "#123456"));

    const fs::path lower = offscreen.session.folder() / "lower.svg";
    const std::string picture = R"(<svg xmlns="http://www.w3.org/2000/svg"><rect fill="#7a7c7e"/></svg>)";
    qor::test::write_file(lower, picture);
    // The placeholder in the picture is in lower case and does not match, yet the copy is still
    // written, byte for byte as the source.
    resources.recolorIcon(QString::fromStdString(lower.string()), "lower.svg", {{"#7A7C7E", "#111111"}});
    EXPECT_EQ(fileText(prepared() / "lower.svg"), picture);

    resources.recolorIcon(QString::fromStdString((offscreen.session.folder() / "missing.svg").string()), "missing.svg",
                          {{"#7A7C7E", "#111111"}});
    EXPECT_FALSE(fs::exists(prepared() / "missing.svg")) << "an unreadable source writes nothing";
}

TEST_F(RecolouringTest, APreparedFolderThatIsAFileTakesNoCopiesAndTheIconsComeFromTheResources)
{
    fs::create_directories(theme());
    // A plain file takes the name of the folder, so the folder cannot be created and no copy can
    // be written into it.
    qor::test::write_file(prepared(), "not a folder");
    resources.reload();
    resources.applyProvisioningStyle(*qApp, nullptr);
    EXPECT_TRUE(fs::is_regular_file(prepared()));
    EXPECT_EQ(fileText(prepared()), "not a folder");
    // With no prepared copy to find, the lookup hands back the resource path it was given, which
    // still names the embedded picture.
    EXPECT_EQ(text(resources.iconPath(":/Images/Resources/Images/Icons/call_icon_normal.svg")),
              ":/Images/Resources/Images/Icons/call_icon_normal.svg");
}

TEST(RecolourTable, EveryPathOfTheTableIsAnEmbeddedPictureWithItsPlaceholders)
{
    softphone_test::OffscreenApplication offscreen;
    Resources::instance();
    for (const RecolourTable::Row& row : RecolourTable::rows) {
        SCOPED_TRACE(row.path);
        const std::string picture = resourceText(QString::fromLatin1(row.path));
        ASSERT_FALSE(picture.empty()) << "missing picture " << row.path;
        const std::string name = fs::path(row.path).filename().string();
        const bool placeholder = picture.find("#7A7C7E") != std::string::npos;
        // The comparison works both ways: the two pictures without bars must not have the
        // placeholder, and all the others must have it.
        EXPECT_EQ(placeholder, name != "audio_input_0_bars.svg" && name != "audio_output_0_bars.svg");
        // A second placeholder in the picture and a second key in the row must come together. A
        // picture with one and no key would keep the raw #E2DAF4, and a key without one would
        // colour nothing.
        EXPECT_EQ(picture.find("#E2DAF4") != std::string::npos, row.secondKey != nullptr);
    }
}
} // namespace
