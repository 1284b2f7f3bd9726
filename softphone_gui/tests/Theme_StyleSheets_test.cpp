// The embedded style sheets: each parses alone and joined, their placeholders name theme values, the pictures they
// name are embedded, the application sheet keeps the area order, and plain Qt widgets take the theme's colours from
// the global rules, also after a re-theme.
#include "Interface_TestEngine.h"

#include "MainWindow/MainApplicationScreen.h"
#include "MainWindow/ProvisioningScreens.h"
#include "MainWindow/ThemeUpdateProgressScreen.h"
#include "Provisioning/ClassicProvisioningScreen.h"
#include "Provisioning/Provisioning_InitialScreen.h"
#include "text/qor_xml_tree.h"

#include "Theme/Resources.h"

#include "SoftphoneGuiTestSupport.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_repository.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QProgressBar>
#include <QRegularExpression>
#include <QToolTip>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// The fourteen sheets: the thirteen of the application sheet in their order, then the sign-in sheet.
const std::array<const char*, 14> sheetNames = {
    "Styles/MainApplicationStyle.css",    "Styles/EULAStyles.css",
    "Styles/ConferencingStyles.css",      "Styles/ApplicationActionBar.css",
    "Styles/ApplicationUpdateStyles.css", "Styles/DialpadStyles.css",
    "Styles/EventStreamsStyles.css",      "Styles/StreamDetailsStyles.css",
    "Styles/ContactsStyle.css",           "Styles/CallProgressStyle.css",
    "Styles/ActiveCallsStyles.css",       "Styles/SettingsStyles.css",
    "Styles/GroupChatStyles.css",         "ProvisioningStyle.css",
};

// A file that cannot be opened gives a null string, which isEmpty() reports like an empty file, so
// callers that need the text must check it first.
QString resourceText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString sheetText(const char* name)
{
    return resourceText(QStringLiteral(":/Resources/") + QLatin1String(name));
}

// Collects Qt's warnings that a style sheet did not parse while it lives.
class ParseWarnings
{
public:
    // The handler is replaced for the whole process, so the previous one is kept and put back on
    // destruction. Messages that do not match are dropped meanwhile, not passed on.
    ParseWarnings() { mPrevious = qInstallMessageHandler(&ParseWarnings::handle); }
    ~ParseWarnings() { qInstallMessageHandler(mPrevious); }
    // Qt takes a plain function as its handler, so the texts cannot live in the object. They
    // outlast each instance, and parse() has to clear them before it collects.
    static std::vector<std::string>& texts()
    {
        static std::vector<std::string> collected;
        return collected;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (message.contains(QLatin1String("Could not parse")))
            texts().push_back(message.toStdString());
    }
    QtMessageHandler mPrevious = nullptr;
};

// Both the theme and the application's style sheet are shared by the whole process, so the fixture
// empties them before and after each test. A test that needs theme values must call reload()
// itself.
class StyleSheetsTest : public ::testing::Test
{
protected:
    StyleSheetsTest()
    {
        resources.setThemeDefaultsDocument(QStringLiteral("://Resources/Json/themeDefaults.json"));
        resources.clear();
        qApp->setStyleSheet({});
    }
    ~StyleSheetsTest() override
    {
        qApp->setStyleSheet({});
        resources.clear();
    }

    // The sheet with its placeholders filled from the loaded theme.
    QString filled(const QString& sheet) const
    {
        QString out = sheet;
        out.replace(QStringLiteral("%globalFont%"), resources.lookupValue(QStringLiteral("globalFont")));
        static const QRegularExpression placeholder(QStringLiteral("%(desktopth_[a-z0-9_]+)%"));
        // The matches run over the untouched sheet while the copy is changed. The first match of a
        // key replaces all its occurrences, so a later match of the same key finds nothing left to
        // replace.
        for (const QRegularExpressionMatch& match : placeholder.globalMatch(sheet))
            out.replace(match.captured(0), resources.colorValue(match.captured(1)));
        return out;
    }
    // Sets the sheet on the application and polishes a widget, which makes Qt parse it; the parse warnings.
    std::vector<std::string> parse(const QString& sheet) const
    {
        // The handler has to be in place before the sheet is set, or an early warning would be
        // missed. The result is returned by value, so the next call's clear() does not touch it.
        // The sheet stays on the application afterwards.
        ParseWarnings warnings;
        ParseWarnings::texts().clear();
        qApp->setStyleSheet(sheet);
        QWidget widget;
        widget.ensurePolished();
        return ParseWarnings::texts();
    }

    // Declared first, so the session exists before the constructor's body uses qApp and is still
    // there when the destructor's body resets the style sheet.
    softphone_test::OffscreenApplication offscreen;
    Resources& resources = Resources::instance();
};

TEST_F(StyleSheetsTest, EverySheetParsesAloneAndJoinedAndSvgPicturesCanBeRead)
{
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("svg")) << "the SVG image-format plugin is missing";
    // If the handler missed Qt's warning or its wording differed, every comparison with an empty
    // list below would pass without proving anything.
    EXPECT_FALSE(parse(QStringLiteral("QWidget { color: ; ")).empty()) << "the check sees a broken sheet";

    resources.reload();
    QString joined;
    for (const char* name : sheetNames) {
        SCOPED_TRACE(name);
        const QString sheet = sheetText(name);
        // An empty text would parse without a warning, so a sheet that is not embedded has to stop
        // the test here.
        ASSERT_FALSE(sheet.isEmpty());
        EXPECT_EQ(parse(filled(sheet)), std::vector<std::string>());
        // The raw text is joined and filled only afterwards. Parsing the whole shows trouble that
        // arises where one sheet's end meets the next one's start.
        joined += sheet;
    }
    EXPECT_EQ(parse(filled(joined)), std::vector<std::string>());

    // The parse() calls above have overwritten the application's sheet, so another reload puts the
    // real one back before it is read.
    resources.reload();
    EXPECT_EQ(parse(qApp->styleSheet()), std::vector<std::string>()) << "the application sheet as reload sets it";
}

TEST_F(StyleSheetsTest, PlaceholdersNameThemeValuesAndPicturesAreEmbedded)
{
    const QJsonObject values = QJsonDocument::fromJson(resourceText(":/Resources/Json/themeDefaults.json").toUtf8())
                                   .object()
                                   .value(QStringLiteral("values"))
                                   .toObject();
    ASSERT_FALSE(values.isEmpty());
    resources.reload();
    const fs::path prepared = offscreen.session.data() / "theme" / "prepared";
    // Wider than the pattern in filled(), so that a key in upper case or with a misspelt prefix is
    // reported, not skipped. Excluding white space keeps plain percentages apart: in "width: 50%;
    // height: 20%" the text between the two signs holds spaces and is no match.
    static const QRegularExpression placeholder(QStringLiteral("%([^%\\s]*)%"));
    static const QRegularExpression picture(QStringLiteral(":/Images/Resources/[^\"\\)\\s]+"));
    static const QRegularExpression keypadKey(QStringLiteral("desktopth_icon_keypad_key_[a-z0-9]+_[a-z]+\\.svg"));
    for (const char* name : sheetNames) {
        SCOPED_TRACE(name);
        const QString sheet = sheetText(name);
        for (const QRegularExpressionMatch& match : placeholder.globalMatch(sheet)) {
            const QString key = match.captured(1);
            EXPECT_TRUE(key == QLatin1String("globalFont") || values.contains(key)) << key.toStdString();
        }
        for (const QRegularExpressionMatch& match : picture.globalMatch(sheet))
            EXPECT_TRUE(QFile::exists(match.captured(0))) << match.captured(0).toStdString();
        // Keypad pictures are looked up as files in the session's prepared folder, not among the
        // embedded resources, hence the reload before the loop.
        for (const QRegularExpressionMatch& match : keypadKey.globalMatch(sheet))
            EXPECT_TRUE(fs::is_regular_file(prepared / match.captured(0).toStdString()))
                << match.captured(0).toStdString();
        // The search is for bare text, so even a mention of one of these words in a sheet's
        // comment fails the test.
        EXPECT_FALSE(sheet.contains(QLatin1String("text-transform")) || sheet.contains(QLatin1String("line-height")) ||
                     sheet.contains(QLatin1String("letter-spacing")))
            << "declarations Qt ignores";
    }
}

TEST_F(StyleSheetsTest, TheApplicationSheetJoinsTheAreasInTheirOrder)
{
    resources.reload();
    const QString application = qApp->styleSheet();
    // Starting at -1 lets the first marker stand at position 0. A marker that is absent also gives
    // -1, which is never greater than the previous position, so one comparison covers both absence
    // and wrong order.
    qsizetype previous = -1;
    // Stops one short of the end: indexes 0 to 12 are the application's areas, and 13 is the
    // sign-in sheet, which must be absent.
    for (size_t index = 0; index + 1 < sheetNames.size(); ++index) {
        const QString sheet = sheetText(sheetNames[index]);
        // The first comment names the area: "/* <area>: ...".
        const QString marker = sheet.left(sheet.indexOf(u':') + 1);
        SCOPED_TRACE(marker.toStdString());
        // Without a colon indexOf gives -1, the marker becomes left(0), an empty text, and this
        // check stops the test before a search that would mean nothing.
        ASSERT_TRUE(marker.startsWith(QLatin1String("/* ")));
        const qsizetype at = application.indexOf(marker);
        EXPECT_GT(at, previous);
        previous = at;
    }
    EXPECT_EQ(application.indexOf(QLatin1String("/* ProvisioningStyle:")), -1);
}

// A rule "Class#name" applies only to a widget of that class: every one whose name a form gives a widget names the
// form's class or one of its bases (rules for a tool button on a push button left pictures and frames unset).
TEST(StyleSheetSelectors, EveryRuleForAFormsWidgetNamesItsClassOrABase)
{
    const qor::test::temp_folder folder;
    const std::string root = qor::test::repository_root();
    const qor::test::child_result listed =
        qor::test::run_child({qor::test::python, root + "/softphone_gui/tests/data/style_selectors.py", root}, folder);
    // The exit code comes first, since a script that failed early could print nothing and look
    // like a clean result.
    ASSERT_EQ(listed.exit_code, 0) << listed.errors;
    EXPECT_EQ(listed.output, "") << "rules that never apply (sheet, selector, the form's classes)";
}

// The forms' pictures and icons are embedded: a missing one leaves its label or button blank without a warning.
TEST(FormPictures, EveryPictureAFormNamesIsEmbedded)
{
    const std::filesystem::path forms = std::filesystem::path(qor::test::repository_root()) / "softphone_gui";
    // Takes element text that starts with ":/", so "<normaloff>:/a.svg</normaloff>" yields
    // ":/a.svg". Paths inside attributes are not matched.
    const QRegularExpression picture(QStringLiteral(">(:/[^<]+)<"));
    int named = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(forms)) {
        if (entry.path().extension() != ".ui" || entry.path().string().find("/tests/") != std::string::npos)
            continue;
        QFile form(QString::fromStdString(entry.path().string()));
        ASSERT_TRUE(form.open(QIODevice::ReadOnly)) << entry.path();
        const QString text = QString::fromUtf8(form.readAll());
        for (const QRegularExpressionMatch& match : picture.globalMatch(text)) {
            ++named;
            EXPECT_TRUE(QFile::exists(match.captured(1)))
                << entry.path().filename() << " names " << match.captured(1).toStdString();
        }
    }
    // Guards against a scan that finds no forms or no matches, which would pass silently.
    // References are counted, so a picture named twice counts twice.
    EXPECT_GE(named, 10) << "the forms name pictures";
}

// The colour at the point of the widget's picture as drawn now.
QColor pixel(QWidget& widget, QPoint at)
{
    // grab() renders the widget without it having to be shown. The point is in the image's pixels,
    // which equal widget coordinates only at a device pixel ratio of 1.
    return widget.grab().toImage().pixelColor(at);
}

TEST_F(StyleSheetsTest, PlainWidgetsTakeTheGlobalRulesColoursAndFollowARetheme)
{
    // Only the primary colour is a parameter: the font size and the #EAE3F6 background must be the
    // same under both themes.
    const auto check = [](const QColor& primary) {
        QMenu menu;
        menu.addAction(QStringLiteral("x"));
        menu.ensurePolished();
        EXPECT_EQ(menu.font().pixelSize(), 15);
        menu.resize(120, 60);
        // At x = 100 of 120 the point lies well to the right of the single letter, so it shows
        // background, not text.
        EXPECT_EQ(pixel(menu, QPoint(100, menu.height() / 2)), QColor("#EAE3F6"));

        QProgressBar bar;
        bar.setTextVisible(false);
        bar.setRange(0, 100);
        bar.setValue(100);
        bar.resize(200, 20);
        bar.ensurePolished();
        // With the text hidden and the value at its maximum, the filled part covers the bar's
        // middle, (100, 10) of 200 by 20.
        EXPECT_EQ(pixel(bar, QPoint(100, 10)), primary);

        QWidget anchor;
        anchor.resize(100, 100);
        anchor.show();
        QToolTip::showText(anchor.mapToGlobal(QPoint(10, 10)), QStringLiteral("tip"), &anchor);
        QWidget* tip = nullptr;
        // QToolTip does not hand out its label, so it is found among the top-level widgets by Qt's
        // internal class name.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->inherits("QTipLabel") && widget->isVisible())
                tip = widget;
        // A failure here leaves only the lambda, not the test, so the code after the call still
        // runs.
        ASSERT_NE(tip, nullptr);
        EXPECT_EQ(tip->palette().color(QPalette::WindowText), primary);
        EXPECT_EQ(pixel(*tip, QPoint(1, 1)), QColor("#EAE3F6"));
        QToolTip::hideText();
    };
    resources.reload();
    {
        SCOPED_TRACE("defaults");
        check(QColor("#7C4EDF"));
    }

    fs::create_directories(offscreen.session.data() / "theme");
    // Overrides a single value. The other colours still have to come from the defaults, which the
    // unchanged background checks confirm.
    qor::test::write_file(offscreen.session.data() / "theme" / "meta.json",
                          R"({"values": {"desktopth_color_base_primary": "#1A2B3C"}})");
    resources.reload();
    {
        SCOPED_TRACE("a theme with another primary colour");
        check(QColor("#1A2B3C"));
    }
}
TEST_F(StyleSheetsTest, TheSignInScreenAndTheMainWindowPaintTheThemesMainBackground)
{
    // Centred only across the width: the point is 4 pixels above the bottom edge, for example
    // (200, 296) in the 400 by 300 window below.
    const auto centre = [](QWidget& widget) {
        widget.ensurePolished();
        return pixel(widget, QPoint(widget.width() / 2, widget.height() - 4));
    };
    resources.applyProvisioningStyle(*qApp, nullptr);
    {
        ClassicProvisioningScreen screen(nullptr);
        EXPECT_EQ(centre(screen), QColor("#EAE3F6"));
    }
    qor::xml::tree document;
    // The element carries the theme key's own name, and its colour differs from the default, so
    // the check below can tell the two sources apart.
    ASSERT_TRUE(document.parse("<initialScreen><desktopth_color_bg_main>#204060</desktopth_color_bg_main>"
                               "</initialScreen>"));
    const Softphone::Provisioning::InitialScreen initialScreen(document);
    resources.applyProvisioningStyle(*qApp, &initialScreen);
    {
        ThemeUpdateProgressScreen screen(nullptr);
        EXPECT_EQ(centre(screen), QColor("#204060")) << "the initial screen's colour";
    }

    // Declared before the window, so the engine outlives it when the test ends.
    Softphone::test::SdkEngine sdk;
    // Replaces the sign-in style. The default background expected below also shows that the
    // initial screen's #204060 does not carry over to the main window.
    resources.reload();
    MainApplicationScreen window;
    window.resize(400, 300);
    EXPECT_EQ(centre(window), QColor("#EAE3F6"));
}
} // namespace
