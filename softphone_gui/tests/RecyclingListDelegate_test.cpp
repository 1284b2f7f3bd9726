// The recycling delegate over a real list view, offscreen: rows shown as widgets, the pool per key as the list
// scrolls, the selected property, the once-measured row size, clearing, and the widgets' lifetime beside the view's.
#include "Widgets/RecyclingListDelegate.h"

#include "SoftphoneGuiTestSupport.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStringListModel>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
// Counts polishes, which the delegate asks for when a row's "selected" property changes.
class CountingStyle final : public QProxyStyle
{
public:
    using QProxyStyle::polish;
    void polish(QWidget* widget) override
    {
        ++polishes;
        QProxyStyle::polish(widget);
    }
    int polishes = 0;
};

// A row widget that counts how many were made and are alive, and remembers its row kind.
class RowWidget final : public QLabel
{
public:
    explicit RowWidget(QByteArray kind) : key(std::move(kind))
    {
        ++made;
        ++alive;
    }
    ~RowWidget() override { --alive; }

    QByteArray key;
    static inline int made = 0;
    static inline int alive = 0;
};

QByteArray keyOfRow(int row)
{
    return row % 2 ? "odd" : "even";
}

qor::string qorText(const QByteArray& text)
{
    return qor::string(qor::array_const_ref<char>(text.constData(), int32_t(text.size())));
}

// A key per row kind; widgets taken from the pool before new ones are made, each bound to its row's text.
class KindDelegate : public RecyclingListDelegate
{
public:
    explicit KindDelegate(QSize rowSize = QSize(100, 20)) : mRowSize(rowSize) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return mRowSize; }

    // The base measuring, for the rows on the row size.
    QSize baseSizeHint(const QModelIndex& index) const { return RecyclingListDelegate::sizeHint({}, index); }

    mutable std::vector<QWidget*> taken;
    mutable int creations = 0;

protected:
    KeyedWidget createWidget(const QModelIndex& index) const override
    {
        ++creations;
        const QByteArray kind = keyOfRow(index.row());
        WidgetPointer widget = takeRecycledWidget(qorText(kind));
        if (widget)
            taken.push_back(widget.get());
        else
            widget = WidgetPointer(new RowWidget(kind));
        static_cast<QLabel*>(widget.get())->setText(index.data().toString());
        return {qorText(kind), widget};
    }

private:
    QSize mRowSize;
};

// Another class that keeps the base measuring, with a widget of another size.
class OtherDelegate final : public RecyclingListDelegate
{
public:
    mutable int creations = 0;

protected:
    KeyedWidget createWidget(const QModelIndex&) const override
    {
        ++creations;
        auto* widget = new RowWidget("other");
        widget->setFixedSize(77, 33);
        return {qorText("other"), WidgetPointer(widget)};
    }
};

QStringList rowTexts(int count)
{
    QStringList texts;
    for (int row = 0; row < count; ++row)
        texts.push_back(QStringLiteral("row %1").arg(row));
    return texts;
}

class RecyclingListDelegateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RowWidget::made = 0;
        RowWidget::alive = 0;
    }

    // A view of `visibleRows` rows of 20 pixels over `rows` rows, shown and painted once.
    void show(int rows, int visibleRows)
    {
        model.setStringList(rowTexts(rows));
        view = std::make_unique<QListView>();
        view->setFrameShape(QFrame::NoFrame);
        view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setUniformItemSizes(true);
        view->setModel(&model);
        view->setItemDelegate(delegate.get());
        view->resize(140, 20 * visibleRows);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        paint();
    }
    void paint() { view->viewport()->repaint(); }
    void scrollTo(int value)
    {
        view->verticalScrollBar()->setValue(value);
        paint();
    }
    // The row widgets in the viewport, shown or hidden, in top-to-bottom order.
    std::vector<RowWidget*> rowWidgets(bool shown) const
    {
        std::vector<RowWidget*> found;
        for (RowWidget* widget : view->viewport()->findChildren<RowWidget*>(Qt::FindDirectChildrenOnly))
            if (widget->isVisible() == shown)
                found.push_back(widget);
        std::sort(found.begin(), found.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        return found;
    }
    // The shown widgets cover the visible rows, each over its own row's rectangle with that row's text.
    void expectShownWidgetsOverVisibleRows()
    {
        const std::vector<RowWidget*> shown = rowWidgets(true);
        ASSERT_FALSE(shown.empty());
        for (RowWidget* widget : shown) {
            const QModelIndex index = view->indexAt(widget->geometry().center());
            ASSERT_TRUE(index.isValid()) << widget->text().toStdString();
            EXPECT_EQ(widget->text(), index.data().toString());
            EXPECT_EQ(widget->geometry(), view->visualRect(index));
            EXPECT_EQ(widget->key, keyOfRow(index.row()));
        }
        const int firstRow = view->indexAt(QPoint(1, 0)).row();
        const int lastRow = view->indexAt(QPoint(1, view->viewport()->height() - 1)).row();
        EXPECT_EQ(int(shown.size()), lastRow - firstRow + 1);
    }

    softphone_test::OffscreenApplication offscreen;
    QStringListModel model;
    std::unique_ptr<KindDelegate> delegate = std::make_unique<KindDelegate>();
    // The view goes before the delegate only where a test says so; the delegate first is the owners' order.
    std::unique_ptr<QListView> view;

public:
    ~RecyclingListDelegateTest() override
    {
        delegate.reset();
        view.reset();
    }
};

TEST_F(RecyclingListDelegateTest, ALongListShowsOnlyTheVisibleRowsAndPoolsAtMostTenWidgetsPerKey)
{
    show(200, 10);
    expectShownWidgetsOverVisibleRows();
    EXPECT_EQ(RowWidget::made, 10);

    // Page by page to the end: the rows that left are pooled and reused.
    for (int value = 0; value <= view->verticalScrollBar()->maximum(); value += 200)
        scrollTo(value);
    scrollTo(view->verticalScrollBar()->maximum());
    expectShownWidgetsOverVisibleRows();
    EXPECT_EQ(view->indexAt(QPoint(1, 199)).row(), 199);
    const std::vector<RowWidget*> hidden = rowWidgets(false);
    for (const char* key : {"even", "odd"})
        EXPECT_LE(std::count_if(hidden.begin(), hidden.end(), [&](RowWidget* w) { return w->key == key; }), 10) << key;
    EXPECT_EQ(RowWidget::alive, int(rowWidgets(true).size() + hidden.size()));
    const int made = RowWidget::made;
    EXPECT_LE(made, 20);

    // Straight back to the top: the first row taken for each key is the last one pooled under it, and nothing new
    // is made.
    delegate->taken.clear();
    scrollTo(0);
    expectShownWidgetsOverVisibleRows();
    EXPECT_EQ(RowWidget::made, made);
    ASSERT_GE(delegate->taken.size(), 2u);
    // The rows at the end went to the pool in row order: the last even row pooled was 198, the last odd one 199, and
    // rows 0 and 1 took them.
    const std::vector<RowWidget*> shown = rowWidgets(true);
    EXPECT_EQ(shown[0], delegate->taken[0]);
    EXPECT_EQ(shown[1], delegate->taken[1]);
}

TEST_F(RecyclingListDelegateTest, ScrollingScrollsTheLastRecycledWidgetOfItsKeyBackIn)
{
    show(200, 10);
    scrollTo(view->verticalScrollBar()->maximum());
    // The widget of row 198 (even), now shown at the bottom, goes to the pool last among the even ones when the
    // list jumps back; row 0 takes it.
    RowWidget* row198 = nullptr;
    for (RowWidget* widget : rowWidgets(true))
        if (widget->text() == QStringLiteral("row 198"))
            row198 = widget;
    ASSERT_NE(row198, nullptr);
    scrollTo(0);
    EXPECT_EQ(rowWidgets(true)[0], row198);
    EXPECT_EQ(row198->text(), QStringLiteral("row 0"));
}

TEST_F(RecyclingListDelegateTest, TheSelectedPropertyFollowsTheSelectionAndOnlyAChangePolishesAgain)
{
    show(20, 10);
    RowWidget* row3 = rowWidgets(true)[3];
    CountingStyle style;
    row3->setStyle(&style);
    int propertyChanges = 0;
    struct Filter final : QObject
    {
        int* changes;
        explicit Filter(int* counter) : changes(counter) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::DynamicPropertyChange)
                ++*changes;
            return false;
        }
    } filter(&propertyChanges);
    row3->installEventFilter(&filter);
    const int polishesBefore = style.polishes;

    view->selectionModel()->select(model.index(3), QItemSelectionModel::ClearAndSelect);
    paint();
    EXPECT_TRUE(row3->property("selected").toBool());
    EXPECT_EQ(propertyChanges, 1);
    EXPECT_EQ(style.polishes, polishesBefore + 1);
    for (int i = 0; i < 3; ++i)
        paint();
    EXPECT_EQ(propertyChanges, 1) << "unchanged state, no new property";
    EXPECT_EQ(style.polishes, polishesBefore + 1) << "unchanged state, no new polish";
    // The other rows never had the property set.
    EXPECT_FALSE(rowWidgets(true)[2]->property("selected").isValid());

    view->selectionModel()->clearSelection();
    paint();
    EXPECT_FALSE(row3->property("selected").toBool());
    EXPECT_EQ(propertyChanges, 2);
    EXPECT_EQ(style.polishes, polishesBefore + 2);
    row3->setStyle(nullptr);
    row3->removeEventFilter(&filter);
}

TEST_F(RecyclingListDelegateTest, TheBaseRowSizeIsMeasuredOnceForEveryDelegateThatKeepsIt)
{
    model.setStringList(rowTexts(3));
    OtherDelegate first;
    const QSize size = first.sizeHint({}, model.index(0));
    // Unless an earlier test of this program measured the row size already, this first call measured a widget and
    // left it in the pool.
    if (first.creations == 1) {
        EXPECT_EQ(size, QSize(77, 33));
        EXPECT_EQ(RowWidget::alive, 1);
        EXPECT_TRUE(first.takeRecycledWidget(qorText("other")));
        EXPECT_EQ(RowWidget::alive, 0) << "the pooled widget was its only reference";
    } else {
        EXPECT_EQ(first.creations, 0);
    }
    EXPECT_TRUE(size.isValid());
    EXPECT_EQ(first.sizeHint({}, model.index(2)), size);
    EXPECT_EQ(delegate->baseSizeHint(model.index(1)), size) << "another class, the same cached size";
    EXPECT_EQ(delegate->creations, 0) << "without measuring";
    EXPECT_LE(first.creations, 1);
}

TEST_F(RecyclingListDelegateTest, ANeverPooledKeyHasNoRecycledWidgetAndClearingDropsEveryWidget)
{
    EXPECT_FALSE(delegate->takeRecycledWidget(qorText("never")));
    show(200, 10);
    scrollTo(400);
    // A shorter view leaves the lower rows' widgets in the pool.
    view->resize(140, 100);
    paint();
    ASSERT_FALSE(rowWidgets(false).empty());
    EXPECT_FALSE(delegate->takeRecycledWidget(qorText("never")));
    EXPECT_FALSE(delegate->takeRecycledWidget(qorText("")));

    // A widget held elsewhere survives the clearing, all others go.
    RecyclingListDelegate::WidgetPointer kept = delegate->activeWidgetsForKey(qorText("even"))[0];
    delegate->clearWidgets();
    EXPECT_EQ(RowWidget::alive, 1);
    for (const char* key : {"even", "odd"}) {
        EXPECT_TRUE(delegate->activeWidgetsForKey(qorText(key)).empty()) << key;
        EXPECT_FALSE(delegate->takeRecycledWidget(qorText(key))) << key;
    }
    kept = nullptr;
    EXPECT_EQ(RowWidget::alive, 0);

    // The next paint builds the rows afresh.
    paint();
    expectShownWidgetsOverVisibleRows();
}

TEST_F(RecyclingListDelegateTest, ActiveWidgetsOfAKeyComeInRowOrderAndRemovedRowsKeepTheirsUntilSeenOutOfSight)
{
    show(20, 10);
    const std::vector<RowWidget*> shown = rowWidgets(true);
    ASSERT_EQ(shown.size(), 10u);
    const qor::array<RecyclingListDelegate::WidgetPointer> odd = delegate->activeWidgetsForKey(qorText("odd"));
    ASSERT_EQ(odd.size(), 5);
    for (int32_t i = 0; i < odd.size(); ++i)
        EXPECT_EQ(odd[i].get(), shown[size_t(2 * i + 1)]) << i;
    EXPECT_TRUE(delegate->activeWidgetsForKey(qorText("Odd")).empty()) << "keys are compared byte for byte";

    // Rows 4 and on go without clearing: their widgets stay active where they were.
    model.removeRows(4, 16);
    paint();
    EXPECT_EQ(delegate->activeWidgetsForKey(qorText("even")).size() +
                  delegate->activeWidgetsForKey(qorText("odd")).size(),
              10);
    // Seen out of sight (a rectangle of two rows), they go to the pool, hidden.
    delegate->recycleInvisibleWidgets(QRect(0, 0, 140, 40));
    EXPECT_EQ(delegate->activeWidgetsForKey(qorText("even")).size(), 1);
    EXPECT_EQ(delegate->activeWidgetsForKey(qorText("odd")).size(), 1);
    EXPECT_EQ(rowWidgets(true).size(), 2u);
    EXPECT_EQ(RowWidget::alive, 10);
}

TEST_F(RecyclingListDelegateTest, TenThousandRowsScrolledEndToEndMakeAtMostFortyWidgets)
{
    show(10000, 20);
    const int maximum = view->verticalScrollBar()->maximum();
    for (int value = 0; value < maximum; value += 400)
        scrollTo(value);
    scrollTo(maximum);
    expectShownWidgetsOverVisibleRows();
    EXPECT_LE(RowWidget::made, 40);
    EXPECT_LE(RowWidget::alive, 40);
}

TEST_F(RecyclingListDelegateTest, TheDelegateGoesFirstAndTakesItsWidgetsWhileTheViewStillStands)
{
    show(200, 10);
    scrollTo(300);
    ASSERT_GT(RowWidget::alive, 0);
    const QPointer<QWidget> viewport = view->viewport();
    delegate.reset();
    EXPECT_EQ(RowWidget::alive, 0) << "deleted by the delegate's references";
    EXPECT_TRUE(viewport->findChildren<RowWidget*>().isEmpty());
    // The view then deletes nothing of the delegate's (a double deletion would be the sanitizer's report).
    view.reset();
    EXPECT_TRUE(viewport.isNull());
}
} // namespace
