// The notification bar on its real widgets offscreen (the buttons and the text's alignment of each request, the
// timeout, a click without a callback, the preferred width in Arial) and the main window's bar over the scripted SDK
// (placement, the calls' rules, the categories, and a callback that shows the next bar from the bar being deleted).
#include "Interface_TestEngine.h"

#include "EngineBridge/ApplicationInterface.h"
#include "EngineBridge/SoftphoneDelegate.h"

#include "MainWindow/MainApplicationScreen.h"
#include "SoftphoneGuiTestSupport.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/ElideLabel.h"
#include "Widgets/NotificationBar.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace
{
using Request = NotificationBar::Request;
namespace State = Call::State;

// Searches the bar's whole widget tree and yields null for an unknown name; the callers
// dereference the result unchecked, so the names must match the widgets' object names.
QPushButton* button(NotificationBar& bar, const char* name)
{
    return bar.findChild<QPushButton*>(QString::fromLatin1(name));
}

ElideLabel* message(NotificationBar& bar)
{
    return bar.findChild<ElideLabel*>(QStringLiteral("notificationMessage"));
}

// The tests measure with the face fontconfig gives "Arial"; without the metric-compatible one the widths differ.
bool arialIsLiberationSans()
{
    // QFontInfo tells the font that was really matched, whereas QFont::family() would just repeat
    // the requested "Arial".
    return QFontInfo(QFont(QStringLiteral("Arial"), 15)).family() == QStringLiteral("Liberation Sans");
}

// Each row pairs the titles and the icon flag with the visibility and alignment they must lead to.
// Without the icon the text is centred, or set left as soon as one action has a title; with the
// icon the label keeps its own alignment.
TEST(NotificationBar, EachRequestShowsTheButtonsOfItsTitledActionsAndAlignsItsTextByThem)
{
    softphone_test::OffscreenApplication offscreen;
    struct Row
    {
        const char* name;
        QString actionTitle;
        QString skipTitle;
        bool showIcon;
        // From here on the fields hold what is expected, not what is put into the request.
        bool action;
        bool skip;
        Qt::Alignment alignment;
    };
    // A fresh label supplies the default alignment, so the rows with the icon state "left
    // untouched" without naming a value.
    const Qt::Alignment label = QLabel().alignment();
    const std::vector<Row> rows = {
        {"no titles, no icon", "", "", false, false, false, Qt::AlignCenter},
        {"no titles, the icon", "", "", true, false, false, label},
        {"a first action, no icon", "Download", "", false, true, false, Qt::AlignLeft},
        {"a second action, no icon", "", "Skip", false, false, true, Qt::AlignLeft},
        {"both, the icon", "Download", "Skip", true, true, true, label},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Request request(QStringLiteral("A message"));
        // Both actions are set in each row, with an identifier even where the title is empty, so
        // it is the title that decides whether a button shows.
        request.setAction(QStringLiteral("Main"), row.actionTitle).setSkipAction(QStringLiteral("Skip"), row.skipTitle);
        request.showIcon = row.showIcon;
        QWidget window;
        // The bar is built before the window is shown, because a child added to a visible parent
        // stays hidden until shown itself. It is also declared after the window, so it is
        // destroyed first; otherwise the parent would try to delete an object on the stack.
        NotificationBar bar(request, &window);
        window.show();
        EXPECT_EQ(bar.objectName(), QStringLiteral("NotificationBar"));
        EXPECT_EQ(message(bar)->text(), QStringLiteral("A message"));
        EXPECT_EQ(message(bar)->elideMode(), Qt::ElideRight);
        EXPECT_EQ(button(bar, "actionButton")->isVisible(), row.action);
        EXPECT_EQ(button(bar, "skipButton")->isVisible(), row.skip);
        // The container goes with its buttons: it is visible when at least one of them is, and
        // hidden in the rows without titles.
        EXPECT_EQ(bar.findChild<QWidget*>(QStringLiteral("actionButtonsContainer"))->isVisible(),
                  row.action || row.skip);
        EXPECT_EQ(bar.findChild<QLabel*>(QStringLiteral("companyAvatar"))->isVisible(), row.showIcon);
        EXPECT_EQ(message(bar)->alignment(), row.alignment);
        if (row.action) {
            EXPECT_EQ(button(bar, "actionButton")->text(), row.actionTitle);
        }
        if (row.skip) {
            EXPECT_EQ(button(bar, "skipButton")->text(), row.skipTitle);
        }
        // The placement test below counts on this height of 70 when it works out the y of a bar at
        // the bottom.
        EXPECT_EQ(bar.height(), 70);
    }
}

TEST(NotificationBar, ATimeoutClosesTheBarAndAClickClosesItAndRunsOnlyThatActionsCallback)
{
    softphone_test::OffscreenApplication offscreen;
    QWidget window;
    window.show();
    // 5000 ms: closed after five seconds, not before four.
    {
        Request timed(QStringLiteral("Mic muted"));
        timed.timeout = 5000;
        NotificationBar closing(timed, &window);
        closing.show();
        QTest::qWait(4000);
        EXPECT_TRUE(closing.isVisible()) << "before its time";
        // Together with the wait of 4000 ms this accepts a close between about 4 and 5.5 seconds
        // after showing, leaving some 500 ms of slack for a slow machine.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !closing.isVisible(); }, 1500));
    }
    // -1: stays until a click.
    std::vector<std::string> journal;
    Request request(QStringLiteral("A new version is available"));
    request.setAction(QStringLiteral("Download"), QStringLiteral("Download"),
                      [&journal] { journal.push_back("download"); });
    request.setSkipAction(QStringLiteral("Skip"), QStringLiteral("Skip"));
    NotificationBar staying(request, &window);
    staying.show();
    QTest::qWait(300);
    EXPECT_TRUE(staying.isVisible());
    // A titled action without a callback only closes the bar.
    QTest::mouseClick(button(staying, "skipButton"), Qt::LeftButton);
    EXPECT_FALSE(staying.isVisible());
    EXPECT_TRUE(journal.empty());
    // A click closes the bar but does not delete it, so the same object can be shown again for the
    // second button.
    staying.show();
    QTest::mouseClick(button(staying, "actionButton"), Qt::LeftButton);
    EXPECT_FALSE(staying.isVisible());
    // Exactly one entry proves both that the skip click did not run the other action's callback
    // and that the main click ran its own once.
    EXPECT_EQ(journal, std::vector<std::string>{"download"});
}

TEST(NotificationBar, ThePreferredWidthAddsTheMarginsTheIconAndEachTitledActionToTheTextInArial)
{
    softphone_test::OffscreenApplication offscreen;
    if (!arialIsLiberationSans())
        GTEST_SKIP() << "\"Arial\" is not Liberation Sans here: install fonts-liberation2 (scripts/install-deps)";
    // The measuring font has to be the one the bar uses for its text and buttons, or the sums
    // below would not match.
    const QFont arial(QStringLiteral("Arial"), 15);
    const QString text = QStringLiteral("Pick a contact or use dialpad");
    const int textWidth = WidgetUtils::textWidth(text, arial);
    // Guards the sums: with a text width near zero they would say little about the text's share.
    ASSERT_GT(textWidth, 100);

    Request plain(text);
    plain.showIcon = false;
    // The 40 is made of the two outer margins of 10 and the 20 added to the text, the same parts
    // as in the longer sum below.
    EXPECT_EQ(NotificationBar(plain, nullptr).preferredWidth(), 40 + textWidth);

    Request full(text);
    full.setAction(QStringLiteral("Download"), QStringLiteral("Download"));
    full.setSkipAction(QStringLiteral("Skip"), QStringLiteral("Skip"));
    // In order: left margin, icon with its gap, text with 20 extra, each button with a gap of 10
    // and 20 around its title, right margin. The fixed parts add up to 10 + 60 + 20 + 30 + 30 + 10
    // = 160, to which the three text widths are added. The icon counts because showIcon is left at
    // its default.
    const int expected = 10 + (50 + 10) + (textWidth + 20) + (10 + WidgetUtils::textWidth("Download", arial) + 20) +
                         (10 + WidgetUtils::textWidth("Skip", arial) + 20) + 10;
    EXPECT_EQ(NotificationBar(full, nullptr).preferredWidth(), expected);
}

// The main window over the scripted SDK with account a1, shown 1000 by 600 (at least its minimum height); its content
// is the part right of the side panel.
class MainWindowBarTest : public ::testing::Test
{
protected:
    MainWindowBarTest()
    {
        sdk.addAccount("a1");
        window.resize(1000, 600);
        window.show();
    }
    // The returned pointer lets a test change the call's state later and take its event for the
    // delegate.
    Call::test::ScriptedCall* call(State::Type state)
    {
        return sdk.hold(new Call::test::ScriptedCall(Softphone::test::callEvent("sip:bob@example.com"), "a1", state));
    }
    // Covers both ways of having no bar on screen: none was made, or one was made and has been
    // closed. isHidden() asks for the bar's own state and does not depend on the window being
    // shown.
    bool visible() const { return window.notificationBar() && !window.notificationBar()->isHidden(); }

    // The application object comes first because the window's widgets need it, and it is destroyed
    // last.
    softphone_test::OffscreenApplication offscreen;
    Softphone::test::SdkEngine sdk;
    MainApplicationScreen window;
};

TEST_F(MainWindowBarTest, TheBarSitsByItsRequestOverTheContentAtItsPreferredWidthCappedAt95Percent)
{
    struct Row
    {
        const char* name;
        QString text;
        bool atBottom;
        int placement;
        bool capped;
    };
    // 400 wide letters exceed 95 % of the content, which is what the capped rows rely on.
    const QString longText(400, QLatin1Char('w'));
    const std::vector<Row> rows = {
        {"at the bottom, centred", "Mic muted", true, 0, false},
        {"at the top, centred", "Mic muted", false, 0, false},
        {"beside the side panel", "Mic muted", true, 1, false},
        {"a long text", longText, false, 0, true},
        {"a long text beside the side panel", longText, false, 1, true},
    };
    const QRect content = window.centralWidget()->geometry();
    // With content starting at 0, positions relative to the window and to the content would be the
    // same, and a mix-up would go unseen.
    ASSERT_GT(content.left(), 0) << "right of the side panel";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Request request(row.text);
        request.atBottom = row.atBottom;
        request.besideSidePanel = row.placement;
        ASSERT_TRUE(window.showNotificationBar(request));
        NotificationBar* bar = window.notificationBar();
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->parentWidget(), &window);
        EXPECT_TRUE(bar->isVisible());
        // The cap is cut to whole pixels: a content width of 701 gives 665.95 and so 665. It is
        // taken from the full content width, also beside the side panel.
        const int width = row.capped ? int(content.width() * 0.95) : bar->preferredWidth();
        EXPECT_EQ(bar->width(), width);
        // QRect::bottom() is the last row inside, hence the + 1. With content from 0 and 600 high,
        // a bar at the bottom gets 599 + 1 - 20 - 70 = 510; at the top it gets 20.
        EXPECT_EQ(bar->y(), row.atBottom ? content.bottom() + 1 - 20 - 70 : content.top() + 20);
        // Placement 1 moves the left edge by 320 before centring. For content from 300 to 1000 and
        // a bar 200 wide, x is 300 + (700 - 200) / 2 = 550 when centred and 620 + (380 - 200) / 2
        // = 710 beside the panel.
        const int left = content.left() + (row.placement == 1 ? 320 : 0);
        EXPECT_EQ(bar->x(), left + (content.right() + 1 - left - width) / 2);
    }
    // A resize places the bar again.
    window.resize(800, 500);
    QApplication::processEvents();
    // The bar is still that of the last row, a long text at the top, so the capped width and the
    // upper y are expected.
    EXPECT_EQ(window.notificationBar()->width(), int(window.centralWidget()->width() * 0.95));
    EXPECT_EQ(window.notificationBar()->y(), window.centralWidget()->geometry().top() + 20);
}

TEST_F(MainWindowBarTest, ANewBarReplacesAndDeletesTheOldAndCategoriesCloseTheirOwnOrAny)
{
    ASSERT_TRUE(window.showNotificationBar(Request(QStringLiteral("first"))));
    QPointer<NotificationBar> first = window.notificationBar();
    ASSERT_TRUE(window.showNotificationBar(Request(QStringLiteral("second"))));
    // QPointer turns null when its object is destroyed. No events are processed in between, so the
    // deletion has to happen at once and not be put off to the event loop.
    EXPECT_TRUE(first.isNull()) << "the old bar is deleted";
    Request grouped(QStringLiteral("grouped"));
    grouped.group = 2;
    ASSERT_TRUE(window.showNotificationBar(grouped));
    window.closeNotificationBarOfKind(1);
    EXPECT_TRUE(visible()) << "another category";
    window.closeNotificationBarOfKind(2);
    EXPECT_FALSE(visible());
    ASSERT_TRUE(window.showNotificationBar(grouped));
    window.closeNotificationBarOfKind(4);
    EXPECT_FALSE(visible()) << "category 4 closes any";
    // The record holds the category of the bar that was closed, not the one asked for: asking for
    // 1 closed nothing and left no entry, and asking for 4 closed the bar of group 2 and is listed
    // as 2.
    EXPECT_EQ(window.requests.filter(QStringLiteral("closeNotificationBarOfKind")),
              (QStringList{"closeNotificationBarOfKind 2", "closeNotificationBarOfKind 2"}));
}

TEST_F(MainWindowBarTest, DuringACallOnlyRequestsThatMayShowThenAppearAndACallBarGoesWithTheLastCall)
{
    Call::test::ScriptedCall* live = call(State::Established);
    Request quiet(QStringLiteral("quiet"));
    EXPECT_FALSE(window.showNotificationBar(quiet)) << "may not show during a call";
    // A refusal comes before a bar is made, so the pointer is still null.
    EXPECT_EQ(window.notificationBar(), nullptr);
    Request muted(QStringLiteral("Mic muted"));
    muted.showDuringCall = true;
    // Group 1 is what ties this bar to the calls; the bar shown later keeps the default group and
    // outlives them.
    muted.group = 1;
    EXPECT_TRUE(window.showNotificationBar(muted));
    EXPECT_TRUE(visible());
    // A state change that leaves a call keeps it; the last call's end closes it.
    SoftphoneDelegate::instance().onCallStateChanged(live->event(), State::Established);
    EXPECT_TRUE(visible());
    // The call's own state is changed before the delegate is told, so that the call already reads
    // as ended when the delegate reacts.
    live->current = State::Terminated;
    SoftphoneDelegate::instance().onCallStateChanged(live->event(), State::Terminated);
    EXPECT_FALSE(visible());
    // A bar of another category stays without calls.
    Request other(QStringLiteral("other"));
    // This request lacks showDuringCall and is still accepted, so a call that is terminated no
    // longer counts as running.
    EXPECT_TRUE(window.showNotificationBar(other));
    SoftphoneDelegate::instance().onCallRepositoryChanged();
    EXPECT_TRUE(visible());
    // The application interface hands the main window's answer on.
    call(State::Established);
    // quiet is refused again because a new call is established, and false has to come through the
    // interface unchanged.
    EXPECT_FALSE(Softphone::ApplicationInterface::instance()->showNotificationBarRequest(quiet));
}

TEST_F(MainWindowBarTest, ACallbackThatShowsTheNextBarRunsSafelyWhileItsOwnBarIsDeleted)
{
    // The callback's captured text lives in the bar's request: reading it after the next bar is shown needs the
    // bar's action copied before it runs.
    std::vector<std::string> journal;
    // 64 characters are more than common std::string implementations keep inside the object, so
    // the captured copy lies in heap memory, and reading it after its release can be caught by a
    // memory checker.
    const std::string label(64, 'd');
    Request request(QStringLiteral("A new version is available"));
    request.setAction(QStringLiteral("Download"), QStringLiteral("Download"), [this, &journal, label] {
        // Showing the next bar deletes the one whose click is being handled, together with the
        // request that holds this closure; label is read after that on purpose.
        Softphone::ApplicationInterface::instance()->showNotificationBarRequest(Request(QStringLiteral("Downloading")));
        journal.push_back(label);
    });
    ASSERT_TRUE(window.showNotificationBar(request));
    QPointer<NotificationBar> first = window.notificationBar();
    QTest::mouseClick(first->findChild<QPushButton*>(QStringLiteral("actionButton")), Qt::LeftButton);
    // The click is delivered synchronously, so by now the callback has run and its bar is gone.
    EXPECT_TRUE(first.isNull());
    ASSERT_TRUE(window.notificationBar());
    EXPECT_EQ(message(*window.notificationBar())->text(), QStringLiteral("Downloading"));
    EXPECT_TRUE(visible());
    EXPECT_EQ(journal, std::vector<std::string>{label});
}
} // namespace
