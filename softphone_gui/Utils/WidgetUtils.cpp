#include "Utils/WidgetUtils.h"

#include <QGraphicsOpacityEffect>
#include <QStyle>
#include <QVariant>
#include <QWidget>

namespace WidgetUtils
{
void setBoolProperty(QWidget* widget, const char* name, bool value)
{
    if (!widget)
        return;
    widget->setProperty(name, value);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

void setStaysOnTop(QWidget* widget, bool onTop, bool show)
{
    if (!widget)
        return;
    widget->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (show)
        widget->show();
}

void setDimmedDisabled(QWidget* widget, bool dimmed)
{
    if (!widget)
        return;
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(dimmed ? 0.24 : 1.0);
    widget->setGraphicsEffect(effect);
    widget->setEnabled(!dimmed);
}
} // namespace WidgetUtils
