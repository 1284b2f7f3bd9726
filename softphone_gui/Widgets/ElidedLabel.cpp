/*
 * Keeps the full text apart from `QLabel`'s and decides at each paint how much of it fits.
 */
#include "Widgets/ElidedLabel.h"

#include <QFontMetrics>
#include <QPainter>

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
}

// `QLabel::setText` is not virtual: a call through a `QLabel` pointer bypasses this one and leaves
// `mFullText` unchanged.
void ElidedLabel::setText(const QString& text)
{
    setToolTip(text);
    mFullText = text;
    update();
}

void ElidedLabel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QFontMetrics metrics = painter.fontMetrics();
    const int leastWidth = 6 * metrics.averageCharWidth();
    if (minimumWidth() < leastWidth)
        setMinimumWidth(leastWidth);
    const QString shown = metrics.elidedText(mFullText, Qt::ElideRight, width());
    // The point given is the baseline, so the ascent puts the line's top at the widget's top edge.
    painter.drawText(0, metrics.ascent(), shown);
    setToolTip(shown != mFullText ? mFullText : QString());
}
