#include "Widgets/ComboBox.h"

#include <QApplication>
#include <QWheelEvent>

ComboBox::ComboBox(QWidget* parent) : QComboBox(parent)
{
    QApplication::setEffectEnabled(Qt::UI_AnimateCombo, false);
}

void ComboBox::wheelEvent(QWheelEvent* event)
{
    if (!wheelDisabled) {
        QComboBox::wheelEvent(event);
        return;
    }
    // Taken here, so that the page under the box does not scroll either.
    event->accept();
}
