// The side panel's tab button, offscreen, driven by Qt Test: clicks on its title, button, body and badge, the
// selection and its looks, the badge text, the image keys its style sets, the keypad tab's colours and height, a theme
// update, the web tab's address, the names of the kinds, and deferred deletion.
#include "Interface_TestEngine.h"

#include "EngineBridge/SoftphoneDelegate.h"
#include "SoftphoneGuiTestSupport.h"
#include "Theme/Resources.h"
#include "Widgets/TabButton.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <memory>

namespace
{
// Counts the style changes of a widget.
class StyleChanges : public QObject
{
public:
    // Watches the widget without becoming its child. Qt removes an event filter by itself when the
    // filter object is destroyed, so an instance may go out of scope before the widget does.
    explicit StyleChanges(QWidget* widget) { widget->installEventFilter(this); }
    // Returning false passes the event on, so the watched widget still restyles as usual. The
    // count is of StyleChange events, not of setStyleSheet calls, and one change of look may bring
    // several of them.
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::StyleChange ? 1 : 0;
        return false;
    }
    int count = 0;
};

// Reads the value at the time of the call, so an expectation built from it follows whatever theme
// is loaded at that moment.
QString colour(const char* key)
{
    return Resources::instance().colorValue(QLatin1String(key));
}

// The sheets are compared as whole strings, so the spelling matters down to the missing space
// after "color:".
QString titleSheet(const char* key)
{
    return QStringLiteral("QLabel {color:") + colour(key) + ";}";
}

// The offscreen session with the default theme loaded, and a shown history tab.
class TabButtonTest : public ::testing::Test
{
protected:
    // The members are built before this body runs, so the offscreen application already exists
    // when the theme is read.
    TabButtonTest() { Resources::instance().reload(); }
    ~TabButtonTest() override
    {
        // The tab goes first, so the reload happens with no tab alive. Resources is a singleton
        // that outlives the fixture, and reading it again keeps one test's theme out of the next.
        tab.reset();
        Resources::instance().reload();
    }

    // A second call builds the new tab before it deletes the old one, and pointers obtained from
    // part() for the old tab dangle afterwards. The name and title stay "history" whatever the
    // kind, so an object name such as "keypadTab" can come from the kind alone.
    TabButton& make(int kind = 9)
    {
        tab = std::make_unique<TabButton>(kind, QStringLiteral("history"), QStringLiteral("History"), nullptr);
        tab->show();
        return *tab;
    }
    // Matches on both type and object name, so a child of another type counts as missing too. The
    // check is an EXPECT because gtest's ASSERT macros need a function returning void; a failure
    // is recorded under the name and null is returned.
    template <typename T = QWidget>
    T* part(const char* name) const
    {
        T* found = tab->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString titleStyle() const { return part("title")->styleSheet(); }

    // Declared before the tab so that it is destroyed after it: a widget must not outlive the
    // application object.
    softphone_test::OffscreenApplication offscreen;
    std::unique_ptr<TabButton> tab;
};

// The spy's count adds up over the whole test, so an expected number is the previous one plus the
// clicks of the latest step: 1 for the title, still 1 after the right button, 2 after the button.
TEST_F(TabButtonTest, ALeftReleaseOnAnUnselectedTabAndAClickOnItsButtonAreClicks)
{
    make();
    QSignalSpy clicks(tab.get(), &TabButton::buttonClicked);
    QTest::mouseClick(part("title"), Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1) << "the title's click, on its release";
    QTest::mouseClick(part("title"), Qt::RightButton);
    EXPECT_EQ(clicks.count(), 1) << "a right button is no click";
    QTest::mouseClick(part("button"), Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 2) << "the button's own click, once";

    tab->setSelected(true);
    // Without a position QTest aims at the widget's centre; (2, 2) lies near the top left corner
    // instead.
    QTest::mouseClick(tab.get(), Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseClick(part("title"), Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 2) << "a selected tab's body does not click";
    QTest::mouseClick(part("button"), Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 3) << "its button does";
}

TEST_F(TabButtonTest, SelectionHoverAndLeaveSetTheLooksAndASecondSelectChangesNothing)
{
    make();
    EXPECT_EQ(tab->objectName(), QStringLiteral("historyTab"));
    EXPECT_EQ(titleStyle(), titleSheet("desktopth_color_side_panel_tab_other_default"));
    EXPECT_EQ(tab->styleSheet(), QStringLiteral("QWidget {border-radius: 8px; background-color: transparent;}"));
    EXPECT_EQ(part("notificationsCountLabel")->styleSheet(),
              QStringLiteral("QLabel {background-color:") + colour("desktopth_color_badge_count_bg") +
                  "; border-radius: 12px; min-height: 24px; min-width: 24px;}");

    // sendEvent delivers before it returns, so the sheets can be read on the next line without
    // running the event loop.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(tab.get(), &enter);
    EXPECT_EQ(titleStyle(), titleSheet("desktopth_color_side_panel_tab_other_hovered"));
    // Hovering recolours the title alone; the background stays transparent until the tab is
    // selected.
    EXPECT_EQ(tab->styleSheet(), QStringLiteral("QWidget {border-radius: 8px; background-color: transparent;}"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(tab.get(), &leave);
    EXPECT_EQ(titleStyle(), titleSheet("desktopth_color_side_panel_tab_other_default"));

    // Installed after the hover and leave steps, so their style changes are not in the count.
    StyleChanges changes(part("title"));
    tab->setSelected(true);
    // How many events one selection causes is left open. The number is kept as a baseline, and the
    // repeated selection below must add nothing to it.
    const int once = changes.count;
    EXPECT_GT(once, 0);
    EXPECT_EQ(titleStyle(), titleSheet("desktopth_color_side_panel_tab_other_selected"));
    EXPECT_EQ(tab->styleSheet(), QStringLiteral("QWidget {border-radius: 8px; background-color:") +
                                     colour("desktopth_color_side_panel_tab_other_highlight") + ";}");
    // A property that was not set reads as an invalid QVariant, whose toBool is false, so this
    // also fails if the button never received it.
    EXPECT_TRUE(part("button")->property("selected").toBool());
    tab->setSelected(true);
    EXPECT_EQ(changes.count, once) << "the look changes once";

    // Hover and leave leave a selected tab as it is.
    QApplication::sendEvent(tab.get(), &enter);
    QApplication::sendEvent(tab.get(), &leave);
    EXPECT_EQ(titleStyle(), titleSheet("desktopth_color_side_panel_tab_other_selected"));
    tab->setSelected(false);
    EXPECT_EQ(titleStyle(), titleSheet("desktopth_color_side_panel_tab_other_default"));
}

// Emptiness of the text decides whether the badge shows, not its value as a number: "0" is
// displayed, an empty string hides it.
TEST_F(TabButtonTest, TheBadgeShowsAnyTextButTheEmptyOneAndAPressOnItIsAClick)
{
    make();
    auto* badge = part<QLabel>("notificationsCountLabel");
    EXPECT_FALSE(badge->isVisible());
    tab->setNotificationText(QStringLiteral("0"));
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->text(), QStringLiteral("0"));
    tab->setNotificationText(QString());
    EXPECT_FALSE(badge->isVisible());
    tab->setNotificationText(QStringLiteral("3"));
    // With the tab selected, a release on its body is no click, so the one counted below can come
    // only from the press on the badge.
    tab->setSelected(true);
    QSignalSpy clicks(tab.get(), &TabButton::buttonClicked);
    QTest::mousePress(badge, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
    QTest::mouseRelease(badge, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);

    // On a tab not selected, the badge's release reaches the tab, which counts releases as clicks: still one click.
    tab->setSelected(false);
    // The press makes the count 2. The release that follows reaches the unselected tab and must
    // not make it 3.
    QTest::mouseClick(badge, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 2);
    // Goes from 2 to 3, which shows that passing over the badge's release does not leave the tab
    // ignoring the next one.
    QTest::mouseClick(tab.get(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(clicks.count(), 3) << "a release elsewhere on the tab is a click";
}

TEST_F(TabButtonTest, TheImagesComeFromAllThreeKeysAndTwoKeepThePreviousOnes)
{
    // A tab that the application's style gives no picture keys.
    make(11);
    // Properties are found by name at run time, as style sheet rules do it. A misspelt name would
    // still compile and merely add a dynamic property to the tab.
    tab->setProperty("imageWidth", 40);
    tab->setProperty("imageHeight", 36);
    EXPECT_EQ(part("button")->size(), QSize(40, 36));
    tab->setProperty("defaultImageKey", QStringLiteral("desktopth_icon_side_panel_tab_recents_default"));
    tab->setProperty("hoverImageKey", QStringLiteral("desktopth_icon_side_panel_tab_recents_hovered"));
    EXPECT_FALSE(part("button")->styleSheet().contains(QStringLiteral("recents"))) << "two keys: no images yet";
    tab->setProperty("selectedImageKey", QStringLiteral("desktopth_icon_side_panel_tab_recents_selected"));
    // The expected address comes from the same resources the tab uses. The check for "url(" after
    // it makes sure the key was found, so the comparison below cannot pass on an empty picture.
    const QString recents =
        Resources::instance().iconUrl(QStringLiteral("desktopth_icon_side_panel_tab_recents_default"), QString());
    ASSERT_TRUE(recents.startsWith(QStringLiteral("url(")));
    // Hiding and showing puts the tab through a new round of events, so the sheet is read after
    // the tab has had the chance to restyle itself.
    tab->hide();
    tab->show();
    // Compared as std::string because gtest prints that as readable text when the two differ.
    EXPECT_EQ(part("button")->styleSheet().toStdString(), ("QPushButton {image: " + recents + ";}").toStdString());

    // One key emptied, then another changed: the earlier pictures stay.
    tab->setProperty("selectedImageKey", QString());
    // The set is incomplete while the selected key is empty, so the new default key must not take
    // effect. If it did, the sheet would name the messages picture after the next show.
    tab->setProperty("defaultImageKey", QStringLiteral("desktopth_icon_side_panel_tab_messages_default"));
    tab->hide();
    tab->show();
    EXPECT_EQ(part("button")->styleSheet().toStdString(), ("QPushButton {image: " + recents + ";}").toStdString());
}

// Two differences set this tab apart from the history tab: the dialpad family of colour keys and
// 16 more pixels of height, 97 against 81 for the tab and 62 against 46 for the button's
// container.
TEST_F(TabButtonTest, TheKeypadTabHasTheDialPadColoursAndItsOwnHeight)
{
    make(8);
    EXPECT_EQ(tab->objectName(), QStringLiteral("keypadTab"));
    EXPECT_EQ(titleStyle(), titleSheet("desktopth_color_side_panel_tab_dialpad_default"));
    tab->setSelected(true);
    EXPECT_EQ(titleStyle(), titleSheet("desktopth_color_side_panel_tab_dialpad_selected"));
    EXPECT_EQ(tab->styleSheet(), QStringLiteral("QWidget {border-radius: 8px; background-color:") +
                                     colour("desktopth_color_side_panel_tab_dialpad_highlight") + ";}");
    // Equal minimum and maximum fix the height at 97.
    EXPECT_EQ(tab->minimumHeight(), 97);
    EXPECT_EQ(tab->maximumHeight(), 97);
    EXPECT_EQ(part("buttonContainer")->minimumHeight(), 62);
    EXPECT_EQ(part("buttonAndNotificationCountContainer")->maximumHeight(), 62);

    make(9);
    EXPECT_EQ(tab->minimumSize(), QSize(96, 81));
    // QWIDGETSIZE_MAX is Qt's default maximum, so the history tab's height has no upper limit
    // while its width stays between 96 and 112.
    EXPECT_EQ(tab->maximumSize(), QSize(112, QWIDGETSIZE_MAX));
    EXPECT_EQ(part("buttonContainer")->maximumHeight(), 46);
}

TEST_F(TabButtonTest, AThemeUpdateRecoloursTheTitleInItsCurrentState)
{
    make();
    tab->setSelected(true);
    // The session's data directory is where the reload picks up a theme, so the file has to be
    // written before reload() is called.
    const std::filesystem::path theme = offscreen.session.data() / "theme";
    std::filesystem::create_directories(theme);
    qor::test::write_file(theme / "meta.json",
                          "{\"values\": {\"desktopth_color_side_panel_tab_other_selected\": \"#123456\"}}");
    Resources::instance().reload();
    // The reload changes the stored values but not the sheets already set on widgets. The colour
    // is spelled out because titleSheet() would read the new value at once and could not tell the
    // two moments apart.
    EXPECT_NE(titleStyle(), QStringLiteral("QLabel {color:#123456;}")) << "not before the update's notice";
    SoftphoneDelegate::instance().onApplicationThemeUpdated();
    EXPECT_EQ(titleStyle(), QStringLiteral("QLabel {color:#123456;}"));
    tab->setSelected(false);
    EXPECT_EQ(titleStyle(), titleSheet("desktopth_color_side_panel_tab_other_default"));
    // Has to happen before the fixture's destructor reloads the resources, or the override would
    // be read again and stay for later tests.
    std::filesystem::remove_all(theme);
}

// The same tab is asked three times, without an engine, with an engine but no account, and with an
// account. The answers differ, so the address is worked out at each call and not fixed at
// construction.
TEST_F(TabButtonTest, TheWebTabsAddressIsExpandedForTheActiveAccountOnly)
{
    // The percent sign before the ampersand starts no valid escape, hence the tolerant parsing of
    // the expected addresses.
    const QString address = QStringLiteral("https://portal.example/home?u=%account[username]%&n=1");
    TabButton web(3, QStringLiteral("browser3"), QStringLiteral("Portal"), address, nullptr);
    EXPECT_EQ(web.objectName(), QStringLiteral("browser3Tab"));
    // The 3 passed in does not come back here: a tab built with an address reports kind 0. Its
    // object name is taken from its name, "browser3", and not from the kind.
    EXPECT_EQ(web.kind(), 0);
    EXPECT_EQ(web.name(), QStringLiteral("browser3"));
    EXPECT_EQ(web.title(), QStringLiteral("Portal"));
    EXPECT_EQ(web.url(), QUrl(address, QUrl::TolerantMode)) << "no engine: the template";
    {
        Softphone::test::SdkEngine sdk;
        EXPECT_EQ(web.url(), QUrl(address, QUrl::TolerantMode)) << "no active account: the template";
        // The space and the ampersand test the escaping. They must arrive as %20 and %26; a bare
        // ampersand would end the value of u and start another parameter.
        sdk.addAccount("a1", {{"username", "al ice&x"}});
        EXPECT_EQ(web.url().toString(QUrl::FullyEncoded).toStdString(),
                  "https://portal.example/home?u=al%20ice%26x&n=1");
    }
}

TEST_F(TabButtonTest, KindsAreNamedAndADeferredDeletionDeletesTheTab)
{
    // The rows include the numbers next to the named kinds, -1 and 11, as well as 0 and 5, which
    // share one name.
    const struct
    {
        int kind;
        const char* name;
    } rows[] = {{0, "browser"}, {5, "browser"},   {6, "conferencing"}, {7, "contacts"}, {8, "keypad"},
                {9, "history"}, {10, "messages"}, {11, "invalid"},     {-1, "invalid"}};
    for (const auto& row : rows)
        EXPECT_EQ(tabKindName(row.kind), QLatin1String(row.name)) << row.kind;
    // For an invalid kind the given name "x" is left out of the object name.
    TabButton invalid(11, QStringLiteral("x"), QString(), nullptr);
    EXPECT_EQ(invalid.objectName(), QStringLiteral("invalidTab"));
    TabButton browser(2, QStringLiteral("browser"), QString(), nullptr);
    EXPECT_EQ(browser.objectName(), QStringLiteral("browserTab"));

    // A QPointer turns null when its object is destroyed, so it can be asked after the deletion.
    // The tab has no other owner here, since deleteLater is what frees it.
    QPointer<TabButton> deleted = new TabButton(7, QStringLiteral("contacts"), QStringLiteral("Contacts"), nullptr);
    deleted->show();
    deleted->deleteLater();
    // deleteLater merely posts an event, and no event loop runs in this test. Sending the posted
    // events of this type delivers it; processEvents would leave it in the queue.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(deleted.isNull()) << "the tab hands the deferred deletion to its base";
}
} // namespace
