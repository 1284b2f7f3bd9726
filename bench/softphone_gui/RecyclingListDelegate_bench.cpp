// Showing 10 000 rows of a three-label row widget in a 20-row view, offscreen: the recycling delegate, which builds
// only the widgets of the rows in sight, beside Qt's own way, a list widget whose every item holds its own widget
// (`setItemWidget`, the items added while the list is hidden).
#include "SoftphoneGuiBench.h"
#include "qor_bench_pair.h"

#include "Widgets/RecyclingListDelegate.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QScrollBar>
#include <QStringListModel>

#include <chrono>
#include <memory>

namespace
{
using softphone_gui_bench::application;

constexpr int rowCount = 10000;
constexpr int rowHeight = 24;
constexpr int visibleRows = 20;

// A row as the lists show one: a name, a detail and a time.
class RowWidget final : public QWidget
{
public:
    RowWidget()
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(4, 0, 4, 0);
        for (QLabel*& label : labels) {
            label = new QLabel(this);
            layout->addWidget(label);
        }
    }
    void bind(const QString& text)
    {
        labels[0]->setText(text);
        labels[1]->setText(QStringLiteral("detail"));
        labels[2]->setText(QStringLiteral("12:34"));
    }
    QSize sizeHint() const override { return QSize(320, rowHeight); }

    QLabel* labels[3] = {};
};

class RowDelegate final : public RecyclingListDelegate
{
public:
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(320, rowHeight); }

protected:
    KeyedWidget createWidget(const QModelIndex& index) const override
    {
        static const qor::string key("RowWidget");
        WidgetPointer widget = takeRecycledWidget(key);
        if (!widget)
            widget = WidgetPointer(new RowWidget);
        static_cast<RowWidget*>(widget.get())->bind(index.data().toString());
        return {key, widget};
    }
};

QStringList rowTexts()
{
    QStringList texts;
    for (int row = 0; row < rowCount; ++row)
        texts.push_back(QStringLiteral("row %1").arg(row));
    return texts;
}

void prepare(QListView& view)
{
    view.setFrameShape(QFrame::NoFrame);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.setUniformItemSizes(true);
    view.resize(340, rowHeight * visibleRows);
}

// The delegate's list: an empty view first; the model set, the view shown and painted.
struct DelegateList
{
    DelegateList() { prepare(view); }
    ~DelegateList()
    {
        // The delegate goes first, with its widgets, as the screens' owners do.
        delegate.reset();
    }
    void fill()
    {
        view.setModel(&model);
        view.setItemDelegate(delegate.get());
        view.show();
        view.viewport()->repaint();
    }

    QStringListModel model{rowTexts()};
    std::unique_ptr<RowDelegate> delegate = std::make_unique<RowDelegate>();
    QListView view;
};

// Qt's way: a widget per item, the items added while the list is hidden.
struct ItemWidgetList
{
    ItemWidgetList() { prepare(view); }
    void fill()
    {
        for (const QString& text : texts) {
            auto* item = new QListWidgetItem(&view);
            item->setSizeHint(QSize(320, rowHeight));
            auto* widget = new RowWidget;
            widget->bind(text);
            view.setItemWidget(item, widget);
        }
        view.show();
        view.viewport()->repaint();
    }

    QStringList texts = rowTexts();
    QListWidget view;
};

template <typename List>
double firstShowRound()
{
    auto list = std::make_unique<List>();
    const auto start = std::chrono::steady_clock::now();
    list->fill();
    QApplication::processEvents();
    const double nanoseconds = qor_bench::nanoseconds_of_span(std::chrono::steady_clock::now() - start);
    list.reset();
    QApplication::processEvents();
    return nanoseconds;
}

// One page further down, back to the top after the end, and painted.
void scrollStep(QListView& view)
{
    QScrollBar* bar = view.verticalScrollBar();
    const int next = bar->value() + rowHeight * visibleRows;
    bar->setValue(next > bar->maximum() ? 0 : next);
    view.viewport()->repaint();
}

void FirstShow10000_vs_setItemWidget(benchmark::State& state)
{
    application();
    const auto [ours, anchor] =
        qor_bench::hidden::medians_in_turns(state, firstShowRound<DelegateList>, firstShowRound<ItemWidgetList>);
    const double ratio = anchor / ours;
    qor_bench::hidden::report(state, "ours_ns", ours, "anchor_ns", anchor, ratio, "target", 10, ratio >= 10);
}
BENCHMARK(FirstShow10000_vs_setItemWidget)->Iterations(6)->Unit(benchmark::kMillisecond);

void ScrollStep10000_vs_setItemWidget(benchmark::State& state)
{
    application();
    DelegateList delegateList;
    delegateList.fill();
    ItemWidgetList itemWidgetList;
    itemWidgetList.fill();
    QApplication::processEvents();
    qor_bench::compare_with_anchor(
        state, [&] { scrollStep(delegateList.view); }, [&] { scrollStep(itemWidgetList.view); }, 2);
}
BENCHMARK(ScrollStep10000_vs_setItemWidget)->Unit(benchmark::kMillisecond);
} // namespace
