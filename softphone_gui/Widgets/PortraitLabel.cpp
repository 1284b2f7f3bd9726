#include "Widgets/PortraitLabel.h"

#include <QBrush>
#include <QPainter>

namespace
{
// The picture's centred square (whole when it is within a pixel of square) painted as an ellipse on transparent
// corners; a null picture stays null.
QPixmap circular(const QPixmap& picture)
{
    if (picture.isNull())
        return picture;
    const int width = picture.width();
    const int height = picture.height();
    const int excess = (width - height) / 2;
    QRect source = picture.rect();
    if (excess > 0)
        source = QRect(excess, 0, height, height);
    else if (excess < 0)
        source = QRect(0, -excess, width, width);
    const QPixmap part = picture.copy(source);

    QPixmap round(part.size());
    round.fill(Qt::transparent);
    QPainter painter(&round);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(QBrush(part));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(round.rect());
    return round;
}
} // namespace

PortraitLabel::PortraitLabel(QWidget* parent) : QLabel(parent) {}

void PortraitLabel::setPixmap(const QPixmap& pm)
{
    QLabel::setPixmap(circular(pm));
}
