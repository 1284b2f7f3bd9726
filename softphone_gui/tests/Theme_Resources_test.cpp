// The theme resources over a data folder of the test's own and the embedded defaults: colours and references, the
// font, icon lookups and their cache, initials colours, the tones' prepared copies, settings forms, resource paths,
// custom colours, reloading, clearing and the sign-in look.
#include "Interface_TestEngine.h"
#include "TestPaths.h"

#include "Logging/Logging_Facility.h"
#include "Provisioning/Provisioning_InitialScreen.h"
#include "text/qor_xml_tree.h"

#include "Theme/Resources.h"

#include "SoftphoneGuiTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

std::string text(const QString& value)
{
    return value.toStdString();
}

std::string native(const qor::filesystem2::path& file)
{
    // The converted string is held in a local so that its characters stay alive while they are
    // copied. The copy goes by length and needs no terminating null.
    const qor::string text = file.to_native();
    return std::string(text.data(), size_t(text.size()));
}

std::string resourceBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Keeps a copy of each line, because the sink is handed a view of the characters and not a string
// of its own. The test reads the texts through a plain pointer while the logging holds the shared
// one.
class CollectingSink final : public Logging::Sink
{
public:
    void log(qor::array_const_ref<char> line) override { texts.emplace_back(line.data(), size_t(line.size())); }
    std::vector<std::string> texts;
};

// The offscreen session with the embedded defaults, the singleton emptied before and after.
class ResourcesTest : public ::testing::Test
{
protected:
    ResourcesTest()
    {
        resources.setThemeDefaultsDocument(QStringLiteral("://Resources/Json/themeDefaults.json"));
        resources.clear();
        // Clearing the resources leaves the application's style sheet as it is, so the sheet is
        // emptied separately. Otherwise a test could find the rules of an earlier one.
        qApp->setStyleSheet({});
    }
    ~ResourcesTest() override
    {
        // Some tests load another defaults document, so the embedded one is set again before the
        // singleton passes to the next test.
        resources.setThemeDefaultsDocument(QStringLiteral("://Resources/Json/themeDefaults.json"));
        resources.clear();
    }

    fs::path theme() const { return offscreen.session.data() / "theme"; }
    // A custom theme document in the theme folder.
    void writeTheme(const std::string& meta) const
    {
        fs::create_directories(theme());
        qor::test::write_file(theme() / "meta.json", meta);
    }

    // The application comes first, because the constructor's body uses qApp and the destructor's
    // body still needs the session.
    softphone_test::OffscreenApplication offscreen;
    Resources& resources = Resources::instance();
};

TEST_F(ResourcesTest, ColoursAreLiteralsReferencesOneLevelDeepOrKeysAndTransparentWhenAbsent)
{
    // The first key refers to the second, which makes a chain of two steps; the others hold a
    // colour with an alpha and a colour name.
    writeTheme(R"({"values": {"desktopth_color_test_first": "@desktopth_color_test_second",
                              "desktopth_color_test_second": "#111111",
                              "desktopth_color_test_alpha": "#7C4EDF80",
                              "desktopth_color_test_named": "transparent"}})");
    resources.reload();
    struct Row
    {
        const char* key;
        const char* value;
    };
    // An eight-digit colour is written with its alpha last and returned with it first, as Qt reads
    // it: #7C4EDF80 becomes #807C4EDF. A reference is followed once, so
    // @desktopth_color_test_first gives the text stored there, itself a reference. A lone @, an
    // empty key and an absent key all give the transparent colour.
    for (const Row& row : {Row{"#123456", "#123456"}, Row{"#60bc4eff", "#ff60bc4e"}, Row{"@", "#00000000"},
                           Row{"", "#00000000"}, Row{"@desktopth_color_test_first", "@desktopth_color_test_second"},
                           Row{"@desktopth_color_test_second", "#111111"}, Row{"desktopth_color_nothing", "#00000000"},
                           Row{"@desktopth_color_nothing", "#00000000"}, Row{"desktopth_color_bg_main", "#EAE3F6"},
                           Row{"desktopth_color_test_alpha", "#807C4EDF"},
                           Row{"desktopth_color_keypad_digits_border_hovered", "#00000000"}}) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(text(resources.colorValue(QString::fromLatin1(row.key))), row.value);
    }

    bool ok = false;
    EXPECT_EQ(resources.color("desktopth_color_base_primary", &ok), QColor(124, 78, 223, 255));
    EXPECT_TRUE(ok);
    // The alpha comes first in Qt's form; the colour is still the one written.
    EXPECT_EQ(resources.color("desktopth_color_test_alpha", &ok), QColor(124, 78, 223, 255));
    EXPECT_TRUE(ok);
    // The absent key has the value #00000000, but color() returns opaque black for it, just as it
    // returned the colour above without its alpha of 80.
    EXPECT_EQ(resources.color("desktopth_color_nothing", &ok), QColor(0, 0, 0, 255));
    // The key exists and Qt knows the name, yet a colour name does not count as a success here.
    resources.color("desktopth_color_test_named", &ok);
    EXPECT_FALSE(ok);
}

TEST_F(ResourcesTest, TheFontIsThisSystemsKeyOfTheDefaultsAndNoCustomThemeChangesIt)
{
    // Nothing is loaded yet, so this is the built-in fallback and not a value from the defaults
    // document.
    EXPECT_EQ(text(resources.lookupValue("globalFont")), "Arial") << "before the first load";
    resources.reload();
    EXPECT_EQ(text(resources.lookupValue("globalFont")), "Roboto");
    EXPECT_NE(text(qApp->styleSheet()).find("font-family: \"Roboto\";"), std::string::npos);

    // Both font keys are overridden, so the lookup below would change on either system if the
    // custom theme's fonts were used.
    writeTheme(R"({"fonts": {"desktopth_font_linux": "Comic", "desktopth_font_windows": "Comic"}})");
    resources.reload();
    EXPECT_EQ(text(resources.lookupValue("globalFont")), "Roboto");

    resources.setThemeDefaultsDocument(
        QString::fromStdString((softphone_test::themeTestData() / "themeDefaultsWithoutLinuxFont.json").string()));
    resources.reload();
    // Without this system's key, the lookup falls back to Arial, while the sheet below is filled
    // with an empty family name. The two do not share the fallback.
    EXPECT_EQ(text(resources.lookupValue("globalFont")), "Arial");
    EXPECT_NE(text(qApp->styleSheet()).find("font-family: \"\";"), std::string::npos);
}

TEST_F(ResourcesTest, IconsComeFromTheCustomThemeThenTheDefaultThemeThenThePreparedCopiesAndAreCached)
{
    const fs::path prepared = theme() / "prepared";
    fs::create_directories(prepared);
    // The avatar and the dialpad icon get a prepared copy too, although an earlier source has
    // them. Their rows below thus prove the order of the sources and not just that a file was
    // found.
    for (const char* name : {"desktopth_icon_custom_avatar.svg", "desktopth_icon_side_panel_btn_settings_default.svg",
                             "desktopth_icon_side_panel_tab_dialpad_default.svg", "call_icon_normal.svg",
                             "plain_icon.svg", "desktopth_icon_keypad_key_5.svg"})
        qor::test::write_file(prepared / name, "<svg/>");
    // One entry names a file that will exist, one leads out of the theme folder and one names a
    // file that is not there.
    writeTheme(R"({"files": {"desktopth_icon_custom_avatar": "avatar.svg",
                             "desktopth_icon_side_panel_btn_dnd_selected": "../../x.svg",
                             "desktopth_icon_side_panel_btn_settings_default": "missing.svg"}})");
    fs::copy_file(softphone_test::themeTestData() / "avatar.svg", theme() / "avatar.svg");
    // These two files lie outside the theme folder, so a lookup that followed the ../../ of the
    // theme's entry could find a picture and the row for it would fail.
    qor::test::write_file(offscreen.session.data() / "x.svg", "<svg/>");
    qor::test::write_file(offscreen.session.storage() / "x.svg", "<svg/>");
    resources.reload();

    struct Row
    {
        const char* key;
        std::string path;
    };
    // The rows go through the sources in order: the theme's file, the embedded default picture,
    // the prepared copy and finally the key itself when none of them has it.
    const std::vector<Row> rows = {
        {"desktopth_icon_custom_avatar", (theme() / "avatar.svg").string()},
        {"desktopth_icon_side_panel_tab_dialpad_default",
         ":/Resources/DefaultTheme/desktopth_icon_side_panel_tab_dialpad_default.svg"},
        // Neither the theme's file nor a default picture of that name: the prepared copy of the key.
        {"desktopth_icon_side_panel_btn_settings_default",
         (prepared / "desktopth_icon_side_panel_btn_settings_default.svg").string()},
        {":/Images/Resources/Images/Icons/call_icon_normal.svg", (prepared / "call_icon_normal.svg").string()},
        {"desktopth_icon_keypad_key_5", (prepared / "desktopth_icon_keypad_key_5.svg").string()},
        {"desktopth_icon_keypad_key_6", "desktopth_icon_keypad_key_6"},
        // Only "x.svg" inside the theme folder counts, which is not there.
        {"desktopth_icon_side_panel_btn_dnd_selected", "desktopth_icon_side_panel_btn_dnd_selected"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        // The counter is compared with its value before the lookup, so the rows do not depend on
        // one another. A key listed twice would fail, as its second row would be served from the
        // cache.
        const int before = resources.iconResolutions();
        EXPECT_EQ(text(resources.iconPath(row.key)), row.path);
        EXPECT_EQ(resources.iconResolutions(), before + 1);
        EXPECT_EQ(text(resources.iconPath(row.key)), row.path) << "the cache";
        EXPECT_EQ(resources.iconResolutions(), before + 1) << "the file system is not asked again";
    }

    // Text already in the form url(...) passes through unchanged, and a found file is wrapped and
    // quoted. A key without a picture gives the fallback, or the wrapped key itself if the
    // fallback is empty.
    EXPECT_EQ(text(resources.iconUrl("url(x)", "fallback")), "url(x)");
    EXPECT_EQ(text(resources.iconUrl("desktopth_icon_custom_avatar", "fallback")),
              "url(\"" + (theme() / "avatar.svg").string() + "\")");
    EXPECT_EQ(text(resources.iconUrl("desktopth_icon_keypad_key_6", "fallback")), "fallback");
    EXPECT_EQ(text(resources.iconUrl("desktopth_icon_keypad_key_6", "")), "url(\"desktopth_icon_keypad_key_6\")");

    // The first lookup stores the path in the cache. The file is then removed, and the same path
    // still comes back, because a cached path is not checked against the disk.
    resources.iconPath(":/Images/Resources/Images/Icons/plain_icon.svg");
    fs::remove(prepared / "plain_icon.svg");
    EXPECT_EQ(text(resources.iconPath(":/Images/Resources/Images/Icons/plain_icon.svg")),
              (prepared / "plain_icon.svg").string())
        << "cached until the next reload";
    // The count is taken before the reload, so the single step expected below also shows that the
    // reload itself resolves no icon through this counter.
    const int before = resources.iconResolutions();
    resources.reload();
    EXPECT_EQ(text(resources.iconPath(":/Images/Resources/Images/Icons/plain_icon.svg")),
              ":/Images/Resources/Images/Icons/plain_icon.svg")
        << "the reload emptied the cache, and the copy is gone (no recolouring writes this one)";
    EXPECT_EQ(resources.iconResolutions(), before + 1);
}

TEST_F(ResourcesTest, InitialsColoursArePickedByTheSeedsDigestFromTheThemesList)
{
    // The first hexadecimal digits of the seeds' SHA-1 digests: 0, 9, A and F.
    struct Row
    {
        const char* seed;
        const char* textColor;
        const char* background;
    };
    // The character code of the digest's first digit, modulo the length of the list, picks the
    // entry. The digit 0 has the code 48, 9 has 57, A has 65 and F has 70.
    const std::vector<Row> defaults = {{"seed2", "#A4346A", "#F8DAE8"},
                                       {"seed23", "#543695", "#E2DAF4"},
                                       {"seed9", "#7A7C7E", "#B5B7B9"},
                                       {"seed7", "#515354", "#DADBDC"}};
    EXPECT_EQ(resources.initialsColors("seed2"), Resources::ColorPair("#515354", "#DADBDC")) << "before the first load";
    // The second load must replace the list. If it appended to it, the length would double and
    // with it the divisor that picks the entry.
    for (int load = 0; load < 2; ++load) {
        resources.reload();
        for (const Row& row : defaults) {
            SCOPED_TRACE(row.seed);
            for (int call = 0; call < 2; ++call)
                EXPECT_EQ(resources.initialsColors(row.seed), Resources::ColorPair(row.textColor, row.background));
        }
    }

    // An entry is written as background:text, while the returned pair has the text colour first.
    // The malformed entry is dropped before the counting, which leaves two.
    writeTheme(R"({"values": {"desktopth_color_contact_initials": "[#DADBDC:#515354],[bad],[#A3E4CF:#0D5E44]"}})");
    resources.reload();
    // 48 % 2 is 0, the first entry. Its pair equals the fallback, so it is the next check, with 57
    // % 2 = 1, that shows the theme's list in use.
    EXPECT_EQ(resources.initialsColors("seed2"), Resources::ColorPair("#515354", "#DADBDC")) << "48 % 2";
    EXPECT_EQ(resources.initialsColors("seed23"), Resources::ColorPair("#0D5E44", "#A3E4CF")) << "57 % 2";

    // Neither value holds a usable entry: one is a JSON string without a pair, the other a JSON
    // number. Both must lead to the fallback pair and not to a division by a length of zero.
    for (const char* list : {R"("")", "12"}) {
        SCOPED_TRACE(list);
        writeTheme(std::string(R"({"values": {"desktopth_color_contact_initials": )") + list + "}}");
        resources.reload();
        EXPECT_EQ(resources.initialsColors("seed23"), Resources::ColorPair("#515354", "#DADBDC"));
    }
}

TEST_F(ResourcesTest, TonesAreFreshCopiesOfTheChoiceTheThemeOrTheEmbeddedSound)
{
    // The engine's test kit keeps the per-user folders in a folder of its own.
    Softphone::test::SdkEngine sdk;
    resources.reload();
    // These locals hide the fixture's theme() and the lambda below hides its writeTheme(), since
    // the resources now use the folders of the engine and not those of the session.
    const fs::path theme = native(resources.themeFolder());
    const fs::path prepared = native(resources.preparedFolder());
    const auto writeTheme = [&theme](const std::string& meta) { qor::test::write_file(theme / "meta.json", meta); };
    EXPECT_EQ(native(resources.ringtonePath()), (prepared / "defaultRingtone.wav").string());
    // The returned path alone does not prove that the copy was made, so its bytes are compared
    // with the embedded sound.
    EXPECT_EQ(qor::test::read_file(prepared / "defaultRingtone.wav"),
              resourceBytes(":/Sounds/Resources/Sounds/defaultRingtone.wav"));
    EXPECT_EQ(native(resources.textTonePath()), (prepared / "messageSend.wav").string());
    EXPECT_EQ(qor::test::read_file(prepared / "messageSend.wav"),
              resourceBytes(":/Sounds/Resources/Sounds/messageSend.wav"));

    // A theme file of the same stem in another format wins, and each call copies it afresh.
    fs::copy_file(softphone_test::themeTestData() / "defaultRingtone.ogg", theme / "defaultRingtone.ogg");
    // The copy keeps the name ending in .wav although its bytes are now those of the .ogg file.
    // The match goes by the stem, defaultRingtone.
    EXPECT_EQ(native(resources.ringtonePath()), (prepared / "defaultRingtone.wav").string());
    EXPECT_EQ(qor::test::read_file(prepared / "defaultRingtone.wav"),
              qor::test::read_file(softphone_test::themeTestData() / "defaultRingtone.ogg"));
    qor::test::write_file(theme / "defaultRingtone.ogg", "changed");
    // Called for its effect alone: with no reload in between, the call has to overwrite the copy
    // with the changed file.
    resources.ringtonePath();
    EXPECT_EQ(qor::test::read_file(prepared / "defaultRingtone.wav"), "changed");

    // The user's choice, reduced to its file name; one that names nothing gives a path without a file.
    sdk.root->settings->setSpecificValue("TessaronDesktop", "callRingtone",
                                         qor::stable_string::intern("sub/dir/ring.wav"));
    // Of sub/dir/ring.wav only the last part is kept, so the path stays directly in the prepared
    // folder. It is returned even though no such tone exists yet.
    EXPECT_EQ(native(resources.ringtonePath()), (prepared / "ring.wav").string());
    EXPECT_FALSE(fs::exists(prepared / "ring.wav"));
    // The stem ring now matches a file in the theme folder. Its bytes are copied under the name
    // from the setting, ring.wav.
    qor::test::write_file(theme / "ring.mp3", "mp3");
    resources.ringtonePath();
    EXPECT_EQ(qor::test::read_file(prepared / "ring.wav"), "mp3");

    // The theme's own tone file.
    writeTheme(R"({"files": {"desktopth_tone_text": "blip.wav"}})");
    qor::test::write_file(theme / "blip.wav", "blip");
    // A changed theme document takes effect with a reload, unlike the tone files above, which are
    // read again at each call.
    resources.reload();
    EXPECT_EQ(native(resources.textTonePath()), (prepared / "blip.wav").string());
    EXPECT_EQ(qor::test::read_file(prepared / "blip.wav"), "blip");
}

TEST_F(ResourcesTest, FormsResourcePathsAndTheCustomThemeMark)
{
    EXPECT_EQ(text(resources.settingsFormPath("sound")), ":/Settings/Resources/Settings/sound.json");
    const fs::path forms = offscreen.session.data() / "provisioned" / "forms";
    fs::create_directories(forms);
    // The provisioned form takes the place of the embedded one as soon as the file exists; no
    // reload is needed.
    qor::test::write_file(forms / "sound.json", "{}");
    EXPECT_EQ(text(resources.settingsFormPath("sound")), (forms / "sound.json").string());

    struct Row
    {
        std::string path;
        bool resource;
    };
    // The prefixes are compared with their case, so :/images is not :/Images. The form
    // ://Resources counts as a resource path, while :/Resources with a single slash does not.
    const std::vector<Row> rows = {
        {"://Resources/Json/themeDefaults.json", true},
        {":/Images/Resources/Images/x.svg", true},
        {":/Provisioning/Resources/Xml/x.xml", true},
        {":/Flags/Resources/x.png", true},
        {":/Sounds/Resources/Sounds/x.wav", true},
        {":/Settings/Resources/Settings/x.json", true},
        {":/Schemes/Resources/x.xml", true},
        {":/Resources/x", false},
        {(forms / "sound.json").string(), false},
        {":/images/Resources/x", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(Resources::isResourcePath(QString::fromStdString(row.path)), row.resource);
    }

    EXPECT_FALSE(resources.hasCustomTheme());
    fs::create_directories(theme() / "meta.json");
    EXPECT_FALSE(resources.hasCustomTheme()) << "a folder of that name";
    // The folder has to go before a file of the same name can be written, and fs::remove can
    // delete it because it is empty.
    fs::remove(theme() / "meta.json");
    // An empty object is enough: the mark asks for a regular file of that name and not for any
    // values in it, and it needs no reload.
    writeTheme("{}");
    EXPECT_TRUE(resources.hasCustomTheme());
}

TEST_F(ResourcesTest, CustomColoursOverrideEveryOtherSourceAndOutliveLaterThemes)
{
    Logging::setEnabled(true);
    // The shared pointer owns the sink, and this plain one just reads from it. It must not be used
    // after the logging lets go of the sink at the end of the test.
    auto* sink = new CollectingSink;
    Logging::setCustomSink(qor::shared_ptr<Logging::Sink>(sink));
    // Here the custom colours are a JSON string that itself holds JSON, with its quotes and line
    // break escaped. They win over the plain value of the same key, #202020 over #101010.
    writeTheme(R"({"values": {"desktopth_color_badge_count_bg": "#101010",
                              "desktopth_color_custom_json": "{ \"desktopth_color_badge_count_bg\":\n  \"#202020\" }"}})");
    resources.reload();
    EXPECT_EQ(text(resources.colorValue("desktopth_color_badge_count_bg")), "#202020");
    // The new document has no custom colours, yet those of the earlier one stay in force and hide
    // its #303030.
    writeTheme(R"({"values": {"desktopth_color_badge_count_bg": "#303030"}})");
    resources.reload();
    EXPECT_EQ(text(resources.colorValue("desktopth_color_badge_count_bg")), "#202020") << "kept from the earlier theme";

    // Drops the lines of the earlier loads, so the message found below can only come from the
    // broken document.
    sink->texts.clear();
    // The document as a whole is valid and just the text inside the custom colours is broken, so
    // its other values must still load.
    writeTheme(
        R"({"values": {"desktopth_color_custom_json": "{ not json", "desktopth_color_badge_count_text": "#404040"}})");
    resources.reload();
    EXPECT_EQ(text(resources.colorValue("desktopth_color_badge_count_text")), "#404040");
    bool logged = false;
    for (const std::string& line : sink->texts)
        logged |= line.find("Resources::loadThemeColors - Unable to parse the Custom Theme Json i.e. "
                            "desktopth_color_custom_json, No colors will be overridden.") != std::string::npos;
    EXPECT_TRUE(logged);
    Logging::setCustomSink({});
}

TEST_F(ResourcesTest, AReloadRebuildsEverythingTheSameAndAClearFallsBackKeepingTheStyleSheet)
{
    writeTheme(R"({"values": {"desktopth_color_bg_main": "#123456"}})");
    resources.reload();
    // The main window's background rule, filled.
    const std::string sheet = text(qApp->styleSheet());
    // The line break and the indentation are part of the match, which ties the colour to this
    // window's own rule.
    EXPECT_NE(sheet.find("MainApplicationScreen {\n    background-color: #123456;"), std::string::npos);
    // The sheet uses no percent sign of its own, so any that is left would be an unfilled
    // placeholder.
    EXPECT_EQ(sheet.find('%'), std::string::npos) << "every placeholder filled";
    // Takes one value from each kind of lookup, so that the state before and after the second
    // reload can be compared in one step.
    const auto lookups = [this] {
        return std::vector<std::string>{
            text(resources.colorValue("desktopth_color_bg_main")),
            text(resources.colorValue("desktopth_color_base_primary")), text(resources.lookupValue("globalFont")),
            text(resources.iconPath("desktopth_icon_custom_avatar")), text(resources.initialsColors("seed2").first)};
    };
    const std::vector<std::string> once = lookups();
    resources.reload();
    EXPECT_EQ(lookups(), once);
    EXPECT_EQ(text(qApp->styleSheet()), sheet);
    EXPECT_TRUE(fs::is_directory(theme() / "prepared"));

    // The theme's #123456 was loaded before. A document that does not parse must not leave it
    // behind, so the embedded default comes back.
    writeTheme("{ not json");
    resources.reload();
    EXPECT_EQ(text(resources.colorValue("desktopth_color_bg_main")), "#EAE3F6") << "the defaults alone";

    // Clearing drops the defaults as well, not just the custom theme: the colour turns
    // transparent, the font falls back to Arial and the icon lookup returns its key.
    resources.clear();
    EXPECT_EQ(text(resources.colorValue("desktopth_color_bg_main")), "#00000000");
    EXPECT_EQ(text(resources.lookupValue("globalFont")), "Arial");
    EXPECT_EQ(text(resources.iconPath("desktopth_icon_custom_avatar")), "desktopth_icon_custom_avatar");
    EXPECT_EQ(resources.initialsColors("seed23"), Resources::ColorPair("#515354", "#DADBDC"));
    // This colour was filled in by the last reload. Clearing does not touch the sheet, which is
    // why the fixture empties it by hand.
    EXPECT_NE(text(qApp->styleSheet()).find("#EAE3F6"), std::string::npos) << "the sheet stays";
}

TEST_F(ResourcesTest, TheSignInLookTakesTheInitialScreensColours)
{
    qor::xml::tree document;
    // One element has a colour and the other is empty, so the two cases, overriding and leaving
    // the default alone, are seen in a single document.
    ASSERT_TRUE(document.parse("<initialScreen><desktopth_color_base_primary>#d20d54</desktopth_color_base_primary>"
                               "<desktopth_color_bg_main></desktopth_color_bg_main></initialScreen>"));
    const Softphone::Provisioning::InitialScreen initialScreen(document);
    // No reload has run since the fixture's clear, so this call has to load the defaults by itself
    // for the background to be found below.
    resources.applyProvisioningStyle(*qApp, &initialScreen);
    EXPECT_EQ(text(resources.colorValue("desktopth_color_base_primary")), "#d20d54");
    EXPECT_EQ(text(resources.colorValue("desktopth_color_bg_main")), "#EAE3F6") << "an empty element overrides nothing";
    EXPECT_NE(text(qApp->styleSheet()).find("#centralwidget {\n    background-color: #EAE3F6;"), std::string::npos);

    // Empties the singleton, colours of the initial screen included, so the look without a
    // document starts from the defaults again.
    resources.clear();
    resources.applyProvisioningStyle(*qApp, nullptr);
    EXPECT_EQ(text(resources.colorValue("desktopth_color_base_primary")), "#7C4EDF");
}
} // namespace
