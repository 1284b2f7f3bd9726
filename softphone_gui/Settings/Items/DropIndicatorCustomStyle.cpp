/*
 * Replaces one primitive and hands the others to the proxied style. The bar takes its position and
 * width from the rectangle the view passes but ignores its height, which is zero for a gap between
 * rows.
 */
#include "Settings/Items/DropIndicatorCustomStyle.h"

#include "Theme/Resources.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

void DropIndicatorCustomStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                             const QWidget* widget) const
{
    if (element != PE_IndicatorItemViewItemDrop) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const QColor color = Resources::instance().color(QStringLiteral("desktopth_color_bg_detail"));
    const QRect& at = option->rect;
    const QRectF area(at.x(), at.y(), at.width(), markerHeight);
    QPainterPath bar;
    bar.addRoundedRect(area, 5, 5);
    // The outline's pen runs inside the bar, so that it stays 4 pixels high.
    QPainterPath outline;
    // For a marker at y 10 the pen is centred on 10.5 and 13.5, so it covers 10 to 14.
    outline.addRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(bar, color);
    painter->setPen(color);
    painter->drawPath(outline);
    painter->restore();
}
