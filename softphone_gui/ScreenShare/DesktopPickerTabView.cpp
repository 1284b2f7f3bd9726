/*
 * Shows capture sources in a table whose cells are painted by a delegate of fixed cell size. The
 * constructor derives the cell size from the tab widget, fills the model once and connects the
 * selection; after that a timer, running just while the view is shown, calls refresh. Each refresh
 * resets the model, which wipes the table's selection, so the selected source is found again by
 * its id. mCurrentIndex mirrors the selection for the picker and changes together with the
 * currentItemUpdated signal.
 */
#include "ScreenShare/DesktopPickerTabView.h"

#include "ScreenShare/ScreenShare.h"
#include "Theme/Resources.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>

namespace
{
// The painted parts of a cell.
struct CellLayout
{
    QRect cell;
    QRect picture;
    QRect text;
};

// Places picture and text inside a cell with 10-pixel side margins. A window cell 40 high has a 30
// by 30 icon at x 10 and y 5, and its text starts at x 50 and ends 10 before the right edge. A
// screen cell of 260 by 200 has a 240 by 150 picture at 10, 10 and a 20-pixel text line starting
// at y 170.
CellLayout layoutOf(DesktopPickerTabView::DesktopType type, const QRect& option, int cellWidth, int cellHeight)
{
    CellLayout layout;
    layout.cell = QRect(option.x(), option.y(), cellWidth, cellHeight);
    if (type == DesktopPickerTabView::Windows) {
        const int side = cellHeight - 10;
        layout.picture = QRect(option.x() + 10, option.y() + 5, side, side);
        // right() is the last pixel inside the rectangle, so 1 is added before the gap of 10;
        // bottom() below works the same way.
        layout.text = QRect(layout.picture.right() + 1 + 10, layout.picture.y(), cellWidth - side - 30, side);
    } else {
        layout.picture = QRect(option.x() + 10, option.y() + 10, cellWidth - 20, cellHeight - 50);
        layout.text = QRect(layout.picture.x(), layout.picture.bottom() + 1 + 10, cellWidth - 20, 20);
    }
    return layout;
}
} // namespace

DesktopPickerTabView::StyledItemDelegate::StyledItemDelegate(DesktopType type, int cellWidth, int cellHeight,
                                                             QObject* parent)
    : QStyledItemDelegate(parent), mType(type), mCellWidth(cellWidth), mCellHeight(cellHeight)
{
}

QSize DesktopPickerTabView::StyledItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return QSize(mCellWidth, mCellHeight);
}

void DesktopPickerTabView::StyledItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                                     const QModelIndex& index) const
{
    // Cells behind the last source, such as the fourth cell for three screens in two columns, stay
    // blank. The return comes before save(), which keeps save and restore paired.
    if (!index.model() || index.model()->flags(index) == Qt::NoItemFlags)
        return;
    painter->save();
    const CellLayout layout = layoutOf(mType, option.rect, mCellWidth, mCellHeight);
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    if (selected) {
        painter->fillRect(layout.cell,
                          QColor(Resources::instance().colorValue(QStringLiteral("desktopth_color_bg_main"))));
        QPen frame(QColor(Resources::instance().colorValue(QStringLiteral("main-background-shade"))));
        frame.setWidth(2);
        painter->setPen(frame);
        // The pen is 2 wide and centred on the outline, so moving the outline in by 1 keeps the
        // frame within the cell.
        painter->drawRect(layout.cell.adjusted(1, 1, -1, -1));
    }
    const QPixmap picture = QPixmap::fromImage(index.data(Qt::DecorationRole).value<QImage>());
    if (!picture.isNull()) {
        const QPixmap scaled = picture.scaled(layout.picture.size(), Qt::KeepAspectRatio, Qt::FastTransformation);
        // The scaled picture keeps its proportions and may be smaller than its area in one
        // direction, so it is centred there.
        QRect placed(QPoint(0, 0), scaled.size());
        placed.moveCenter(layout.picture.center());
        painter->drawPixmap(placed, scaled);
    } else if (!selected) {
        // A source without a picture gets a grey area, except when selected, where the selection
        // colour stays visible.
        painter->fillRect(layout.picture, QColor(0xF0F0F0));
    }
    QFont font = option.font;
    font.setBold(selected);
    painter->setFont(font);
    painter->setPen(Qt::black);
    // Measured with the font just chosen, because bold text is wider and has to be cut earlier.
    const QString text =
        QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, layout.text.width());
    painter->drawText(layout.text, mType == Windows ? int(Qt::AlignLeft | Qt::AlignVCenter) : int(Qt::AlignCenter),
                      text);
    painter->restore();
}

DesktopPickerTabView::DesktopPickerTabView(DesktopType type, QTabWidget* parent) : QTableView(parent), mType(type)
{
    setStyleSheet(QStringLiteral("QTableView {border-style: none; background-color:") +
                  Resources::instance().colorValue(QStringLiteral("desktopth_color_bg_main")) + QStringLiteral(";}"));
    setFixedWidth(parent->width() - 5);
    setFixedHeight(parent->height() - parent->tabBar()->height());
    setShowGrid(false);
    for (QHeaderView* header : {horizontalHeader(), verticalHeader()}) {
        // The headers are hidden but still size rows and columns: they ask the delegate's
        // sizeHint, and the minimum of 1 keeps them from enforcing a larger size.
        header->hide();
        header->setMinimumSectionSize(1);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
    }
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setAutoScroll(false);
    // Room for the vertical scroll bar is set aside beforehand, so its appearance does not force a
    // horizontal one. A view 500 wide with a 14-pixel bar gives screen cells of 243 and window
    // cells of 486.
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int columns = type == Screens ? 2 : 1;
    const int cellWidth = type == Screens ? (width() - scrollBar) / 2 : width() - scrollBar;
    const int cellHeight = type == Screens ? height() / 2 : 40;
    setItemDelegate(new StyledItemDelegate(type, cellWidth, cellHeight, this));
    mModel = new ScreenShare::Model(columns, this);
    setModel(mModel);
    QList<ScreenShare::DesktopSource> sources;
    ScreenShare::enumerateSources(type, &sources);
    mModel->setSources(sources);
    resizeColumnsToContents();
    // setModel installed a new selection model, so this connection has to come after it. An
    // emptied selection is ignored here; refresh reports a vanished source itself.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this](const QItemSelection& selected) {
        if (selected.isEmpty() || selected.indexes().isEmpty())
            return;
        mCurrentIndex = selected.indexes().first();
        emit currentItemUpdated();
    });
    mTimer.setInterval(refreshInterval);
    connect(&mTimer, &QTimer::timeout, this, &DesktopPickerTabView::refresh);
}

DesktopPickerTabView::~DesktopPickerTabView()
{
    mTimer.stop();
}

bool DesktopPickerTabView::hasSelection() const
{
    return mCurrentIndex.isValid() && mCurrentIndex.row() >= 0 && mCurrentIndex.column() >= 0 && model();
}

void DesktopPickerTabView::refresh()
{
    // Both are read before setSources, since the model reset clears selection and current index
    // without a selectionChanged signal.
    const bool wasSelected = selectionModel()->hasSelection();
    const QVariant selectedId = selectionModel()->currentIndex().data(Qt::UserRole);
    QList<ScreenShare::DesktopSource> sources;
    ScreenShare::enumerateSources(mType, &sources);
    mModel->setSources(sources);
    if (!wasSelected)
        return;
    const int columns = mModel->columnCount();
    for (qsizetype at = 0; at < sources.size(); ++at) {
        // Sources are matched by id, not by cell, because windows may have moved in the list.
        // Position 3 in two columns is row 1, column 1. Selecting it triggers selectionChanged,
        // which renews mCurrentIndex.
        if (selectedId.isValid() && sources[at].id == selectedId.toULongLong()) {
            const int row = int(at / columns);
            const int column = int(at % columns);
            if (mModel->isValidCell(row, column)) {
                selectionModel()->setCurrentIndex(mModel->index(row, column), QItemSelectionModel::ClearAndSelect);
                return;
            }
        }
    }
    // The selected source is gone: the old index would point into the replaced list, and the
    // signal lets the picker disable Share.
    mCurrentIndex = QModelIndex();
    emit currentItemUpdated();
}

void DesktopPickerTabView::showEvent(QShowEvent* event)
{
    QTableView::showEvent(event);
    // The first timeout comes one interval later; until then the list of the last refresh is
    // shown.
    mTimer.start();
}

void DesktopPickerTabView::hideEvent(QHideEvent* event)
{
    QTableView::hideEvent(event);
    mTimer.stop();
}
