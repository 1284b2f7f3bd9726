/*
 * Paints the text cut to the label's width when an elide mode is set, and otherwise leaves size
 * and painting to `QLabel`.
 */
#include "Widgets/ElideLabel.h"

#include <QFontMetrics>
#include <QPainter>

ElideLabel::ElideLabel(QWidget* parent) : QLabel(parent) {}

QSize ElideLabel::minimumSizeHint() const
{
    if (mElideMode == Qt::ElideNone)
        return QLabel::minimumSizeHint();
    const QFontMetrics metrics(font());
    // Room for the dots is enough, so a layout may shrink the label below its text's width.
    return {metrics.horizontalAdvance(QStringLiteral("...")), metrics.height()};
}

void ElideLabel::paintEvent(QPaintEvent* event)
{
    if (mElideMode == Qt::ElideNone) {
        QLabel::paintEvent(event);
        return;
    }
    // Draws the frame only; `QLabel`'s own painting would add the uncut text.
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.drawText(area, static_cast<int>(alignment()), fontMetrics().elidedText(text(), mElideMode, area.width()));
}
