/*
 * Paints a codec row in three layers, the box, the name and the handle, from theme colours and the
 * model's display text. The dragging flag decides whether a row is dimmed. The slot stores it
 * without asking for a repaint, so a change shows when the views next draw.
 */
#include "Settings/Items/CodecsItemDelegate.h"

#include "Theme/Resources.h"

#include <QPainter>
#include <QPainterPath>

namespace
{
constexpr qreal dimmedOpacity = 0.4;

QColor themed(const char* key, bool dimmed)
{
    QColor color = Resources::instance().color(QLatin1String(key));
    if (dimmed)
        color.setAlphaF(float(dimmedOpacity));
    return color;
}
} // namespace

CodecsItemDelegate::CodecsItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent),
      mHandle(Resources::instance().iconPath(QStringLiteral(":/Images/Resources/Images/Settings/burgerMenu.svg")))
{
}

void CodecsItemDelegate::isDraggingChanged(bool dragging)
{
    mDragging = dragging;
}

QSize CodecsItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return QSize(320, rowHeight);
}

void CodecsItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QFont font(Resources::instance().lookupValue(QStringLiteral("globalFont")), 13);
    font.setWeight(QFont::Weight(440));
    font.setItalic(false);
    painter->setFont(font);

    // A drag takes the selected row, so selection marks the one row that keeps its full colour.
    const bool dimmed = mDragging && !(option.state & QStyle::State_Selected);
    const QRect row = option.rect;

    QPainterPath box;
    box.addRoundedRect(QRectF(row), 5, 5);
    const QColor background = themed("desktopth_color_bg_detail", dimmed);
    painter->setPen(background);
    painter->fillPath(box, background);
    painter->drawPath(box);

    painter->setPen(themed("desktopth_color_text_main_headings", dimmed));
    painter->drawText(row.adjusted(16, 9, 0, 0), index.data(Qt::DisplayRole).toString());

    // The pixmap has no colour to fade, so the painter's opacity dims it. Set earlier, it would
    // multiply with the alpha of the box and the text: 0.4 * 0.4 gives 0.16.
    painter->setOpacity(dimmed ? dimmedOpacity : 1.0);
    painter->drawPixmap(QPoint(row.right() - 40, row.top() + 9), mHandle);
    painter->restore();
}
