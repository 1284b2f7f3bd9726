// The screen-share picker offscreen over scripted sources: the cells of screens and windows, the selection kept
// across refreshes and dropped with its source, Share following the shown tab, the choice handed to the capture
// hook, and the refresh timer running only while shown.
#include "Interface_TestEngine.h"

#include "Linux/DesktopSources.h"
#include "ScreenShare/DesktopPicker.h"
#include "ScreenShare/DesktopPickerTabView.h"
#include "ScreenShare/ScreenShare.h"
#include "SoftphoneGuiTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace
{
using ScreenShare::DesktopSource;
using softphone_test::waitFor;

QImage picture(int width, int height, Qt::GlobalColor color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

class DesktopPickerTest : public ::testing::Test
{
protected:
    // The lister copies the member lists afresh on each request, so a test changes what the picker
    // sees by editing them and refreshing. Both functions capture the fixture and have to be
    // removed before it goes.
    DesktopPickerTest()
    {
        screens = {{0, "Screen 1", picture(1920, 1080, Qt::red)},
                   {1, "Screen 2", picture(1280, 1024, Qt::green)},
                   {2, "Screen 3", picture(800, 600, Qt::blue)}};
        windows = {{0x1200001, "Editor", picture(32, 32, Qt::yellow)}, {0x1400001, "cancel", QImage()}};
        ScreenShare::setSourceLister(
            [this](int type, QList<DesktopSource>& sources) { sources = type == 0 ? screens : windows; });
        ScreenShare::setCaptureHook([this](int type, size_t id) { handed.emplace_back(type, id); });
    }
    // The picker goes first, while the lister and its lists are still there for it. If it has
    // already deleted itself on closing, the QPointer is null and the delete does nothing.
    ~DesktopPickerTest() override
    {
        delete picker.data();
        ScreenShare::setSourceLister({});
        ScreenShare::setCaptureHook({});
    }

    DesktopPicker& show()
    {
        // On the heap, because the picker deletes itself when it is closed.
        picker = new DesktopPicker(nullptr);
        picker->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(picker));
        return *picker;
    }
    // Needs show() to have been called and a button of that name to exist, since the result is
    // dereferenced unchecked.
    QPushButton& button(const char* name) { return *picker->findChild<QPushButton*>(QLatin1String(name)); }
    QTabWidget& tabs() { return *picker->findChild<QTabWidget*>(QStringLiteral("tabWidget")); }
    static void select(DesktopPickerTabView& view, int row, int column)
    {
        view.selectionModel()->setCurrentIndex(view.model()->index(row, column), QItemSelectionModel::ClearAndSelect);
    }

    // Declared first, so the application outlives the engine, the lists and the fixture's other
    // members.
    softphone_test::OffscreenApplication offscreen;
    Softphone::test::SdkEngine sdk;
    QList<DesktopSource> screens;
    QList<DesktopSource> windows;
    // The type and id of each source handed to the capture hook, in order.
    std::vector<std::pair<int, size_t>> handed;
    QPointer<DesktopPicker> picker;
};
} // namespace

TEST_F(DesktopPickerTest, ScreensFillTwoColumnsAndWindowsOneOfFortyPixelRows)
{
    DesktopPicker& dialog = show();
    EXPECT_EQ(dialog.size(), QSize(550, 450));
    EXPECT_EQ(tabs().count(), 2);
    EXPECT_EQ(tabs().tabText(0), QStringLiteral("Your Entire Screen"));
    EXPECT_EQ(tabs().tabText(1), QStringLiteral("Application Window"));
    EXPECT_FALSE(button("btnShare").isEnabled());
    EXPECT_EQ(button("btnShare").text(), QStringLiteral("Share"));
    EXPECT_EQ(button("btnCancel").text(), QStringLiteral("Cancel"));

    DesktopPickerTabView& screenTab = *dialog.tabView(0);
    const QAbstractItemModel& cells = *screenTab.model();
    // Three screens in two columns need two rows: the third lies at row 1, column 0, and the cell
    // beside it stays empty.
    EXPECT_EQ(cells.rowCount(), 2);
    EXPECT_EQ(cells.columnCount(), 2);
    EXPECT_EQ(cells.index(1, 0).data().toString(), QStringLiteral("Screen 3"));
    EXPECT_EQ(cells.index(1, 0).data(Qt::UserRole).toULongLong(), 2u);
    EXPECT_EQ(cells.index(0, 1).data(Qt::DecorationRole).value<QImage>().size(), QSize(1280, 1024))
        << "kept at full size";
    EXPECT_FALSE(cells.index(1, 1).data().isValid()) << "the fourth cell is empty";
    EXPECT_EQ(cells.flags(cells.index(1, 1)), Qt::NoItemFlags) << "and cannot be selected";
    // The attempt goes through the selection model directly, as a click might be filtered earlier;
    // the empty cell must still not count as a selection.
    select(screenTab, 1, 1);
    EXPECT_FALSE(screenTab.hasSelection());
    EXPECT_FALSE(button("btnShare").isEnabled());

    DesktopPickerTabView& windowTab = *dialog.tabView(1);
    EXPECT_EQ(windowTab.model()->columnCount(), 1);
    EXPECT_EQ(windowTab.model()->rowCount(), 2);
    EXPECT_EQ(windowTab.itemDelegate()->sizeHint(QStyleOptionViewItem(), windowTab.model()->index(0, 0)).height(), 40);
    EXPECT_EQ(windowTab.model()->index(1, 0).data().toString(), QStringLiteral("Cancel"))
        << "a title that is a translation key shows the translation";
    EXPECT_EQ(windowTab.model()->index(0, 0).data(Qt::UserRole).toULongLong(), 0x1200001u);
}

TEST_F(DesktopPickerTest, TheSelectionOutlivesARefreshUntilItsSourceGoes)
{
    DesktopPicker& dialog = show();
    DesktopPickerTabView& screenTab = *dialog.tabView(0);
    select(screenTab, 0, 1);
    EXPECT_TRUE(button("btnShare").isEnabled());
    screenTab.refresh();
    EXPECT_TRUE(screenTab.hasSelection());
    // The tab's own idea of the selected cell and the view's selection model are checked
    // separately, as a refresh could leave them out of step.
    EXPECT_EQ(screenTab.selectedCell(), screenTab.model()->index(0, 1));
    EXPECT_TRUE(screenTab.selectionModel()->isSelected(screenTab.model()->index(0, 1)));
    EXPECT_TRUE(button("btnShare").isEnabled());

    // The source moves to another cell: the selection follows its id.
    screens.removeFirst();
    screenTab.refresh();
    // Without the first screen, "Screen 2" with id 1 moves from column 1 to column 0 of the first
    // row. A selection kept by position would now point at "Screen 3".
    EXPECT_EQ(screenTab.selectedCell(), screenTab.model()->index(0, 0));
    EXPECT_TRUE(button("btnShare").isEnabled());

    // Now the selected screen itself goes. "Screen 3" takes its cell but must not inherit the
    // selection, so Share is disabled again.
    screens.removeFirst();
    screenTab.refresh();
    EXPECT_FALSE(screenTab.hasSelection());
    EXPECT_FALSE(button("btnShare").isEnabled());
}

TEST_F(DesktopPickerTest, ShareFollowsTheShownTabAndHandsItsSourceToTheHook)
{
    DesktopPicker& dialog = show();
    // Made while the screens' tab is shown, so Share has to wait until the user can see what would
    // be shared.
    select(*dialog.tabView(1), 0, 0);
    EXPECT_FALSE(button("btnShare").isEnabled()) << "a selection on the hidden tab";
    tabs().setCurrentIndex(1);
    EXPECT_TRUE(button("btnShare").isEnabled());
    tabs().setCurrentIndex(0);
    EXPECT_FALSE(button("btnShare").isEnabled());
    tabs().setCurrentIndex(1);

    bool accepted = false;
    QObject::connect(&dialog, &QDialog::accepted, [&accepted] { accepted = true; });
    QTest::mouseClick(&button("btnShare"), Qt::LeftButton);
    EXPECT_TRUE(accepted);
    // Type 1 is a window, and the id is that of the window in row 0.
    EXPECT_EQ(handed, (std::vector<std::pair<int, size_t>>{{1, size_t(0x1200001)}}));
    // The deletion happens in the event loop after the click has returned, hence the wait; the
    // dialog reference must not be used from here on.
    EXPECT_TRUE(waitFor([this] { return picker.isNull(); })) << "deleted when closed";
}

TEST_F(DesktopPickerTest, PickSourceRunsThePickerModallyOnlyWithAHook)
{
    const struct
    {
        const char* button;
        bool shared;
    } cases[] = {{"btnShare", true}, {"btnCancel", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        handed.clear();
        // Queued beforehand, because pickSource() blocks in the picker's modal loop and the click
        // can only be made from inside it. The captured case outlives the call, as the loop does
        // not move on until pickSource() returns.
        QTimer::singleShot(0, [&c] {
            auto* shown = qobject_cast<DesktopPicker*>(QApplication::activeModalWidget());
            ASSERT_NE(shown, nullptr);
            DesktopPickerTabView& screenTab = *shown->tabView(0);
            // Selected in both cases, so cancelling is shown to hand over nothing even when a
            // source was chosen.
            select(screenTab, 0, 1);
            QTest::mouseClick(shown->findChild<QPushButton*>(QLatin1String(c.button)), Qt::LeftButton);
        });
        EXPECT_EQ(ScreenShare::pickSource(), c.shared);
        EXPECT_EQ(handed.size(), c.shared ? 1u : 0u);
        if (c.shared) {
            // The second screen: type 0 with id 1.
            EXPECT_EQ(handed[0], (std::pair<int, size_t>{0, 1}));
        }
    }

    // The web engine of this machine exports no hook: nothing is shown and the answer is no.
    ScreenShare::setCaptureHook({});
    EXPECT_FALSE(ScreenShare::setCaptureDevice(-1, 0));
    EXPECT_FALSE(ScreenShare::setCaptureDevice(0, 0));
    bool shown = false;
    // No modal loop runs without a hook, so this timer fires only in the qWait below, and it would
    // find a picker that had been left open.
    QTimer::singleShot(0, [&shown] { shown = QApplication::activeModalWidget() != nullptr; });
    EXPECT_FALSE(ScreenShare::pickSource());
    QTest::qWait(10);
    EXPECT_FALSE(shown);
}

TEST_F(DesktopPickerTest, TheListsRefreshTwiceASecondOnlyWhileShown)
{
    DesktopPicker& dialog = show();
    DesktopPickerTabView& screenTab = *dialog.tabView(0);
    DesktopPickerTabView& windowTab = *dialog.tabView(1);
    EXPECT_EQ(DesktopPickerTabView::refreshInterval, 500);
    EXPECT_TRUE(screenTab.isRefreshing());
    EXPECT_FALSE(windowTab.isRefreshing()) << "the hidden tab";
    // Nobody calls refresh() here: only the timer can bring the fourth screen into the empty cell.
    // The 2000 ms allow for four intervals.
    screens.append({3, "Screen 4", picture(640, 480, Qt::gray)});
    EXPECT_TRUE(waitFor([&] { return screenTab.model()->index(1, 1).data().isValid(); }, 2000));
    // Changing the tab hands the timer over: the tab that is left stops and the one that is shown
    // starts.
    tabs().setCurrentIndex(1);
    EXPECT_FALSE(screenTab.isRefreshing());
    EXPECT_TRUE(windowTab.isRefreshing());
    dialog.hide();
    EXPECT_FALSE(windowTab.isRefreshing());
}

TEST(DesktopSources, TheIconIsTheWholeSizeNearestThirtyTwoPixelsAndNothingPastThePropertyIsRead)
{
    // The length passed on counts 32-bit values, not bytes.
    const auto icon = [](std::vector<uint32_t> values) {
        // Exactly the values, so that a read past them is one past the block.
        const std::unique_ptr<uint32_t[]> copy(new uint32_t[values.size() + 1]);
        std::copy(values.begin(), values.end(), copy.get());
        return DesktopSources::iconFromNetWmIcon(copy.get(), values.size());
    };
    // One icon as the property holds it: width, height, then the pixels row by row. A 16 x 16 icon
    // is 2 + 256 = 258 values.
    const auto sized = [](uint32_t width, uint32_t height, uint32_t pixel) {
        std::vector<uint32_t> values{width, height};
        // The width is widened before the multiplication, so the product is not formed in 32 bits.
        values.resize(2 + size_t(width) * height, pixel);
        return values;
    };
    std::vector<uint32_t> both = sized(16, 16, 0xFF00FF00);
    const std::vector<uint32_t> big = sized(32, 32, 0xFFFF0000);
    // A property may hold several sizes one after another: 258 values for the first and 1026 for
    // the second. The second is found only if the first is skipped by its exact length.
    both.insert(both.end(), big.begin(), big.end());
    QImage chosen = icon(both);
    EXPECT_EQ(chosen.size(), QSize(32, 32));
    // The last pixel shows that the picture was read to its end and from the right offset.
    EXPECT_EQ(chosen.pixel(31, 31), 0xFFFF0000u);
    chosen = icon(sized(48, 24, 0x80112233));
    EXPECT_EQ(chosen.size(), QSize(48, 24));
    EXPECT_EQ(chosen.pixel(0, 0), 0x80112233u) << "the alpha is kept";

    // Each entry announces more than it holds, or nothing usable, and must give a null image. 1000
    // x 1000 promises a million pixels where four follow. 65536 x 65536 is 2 to the power of 32,
    // which wraps to 0 in 32 bits and would then seem to fit.
    const struct
    {
        const char* name;
        std::vector<uint32_t> values;
    } hostile[] = {
        {"1000 x 1000 with four values", {1000, 1000, 1, 2, 3, 4}},
        {"0 x 0", {0, 0, 1, 2}},
        {"65536 x 65536, a product past 32 bits", {65536, 65536, 1, 2}},
        {"a width alone", {16}},
        {"nothing", {}},
    };
    for (const auto& c : hostile)
        EXPECT_TRUE(icon(c.values).isNull()) << c.name;
    // A whole first size before a broken second one is still shown.
    std::vector<uint32_t> broken = sized(16, 16, 0xFF0000FF);
    // The second header promises 64 x 64 = 4096 pixels, but a single value follows.
    broken.insert(broken.end(), {64, 64, 1});
    EXPECT_EQ(icon(broken).size(), QSize(16, 16));
}
