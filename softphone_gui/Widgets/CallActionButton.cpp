/*
 * Wraps a form's button and merges two inputs, the inner button's click and a left release on the
 * surrounding widget, into one signal.
 */
#include "Widgets/CallActionButton.h"

#include "Utils/WidgetUtils.h"
#include "ui_CallActionButton.h"

#include <QMouseEvent>

CallActionButton::CallActionButton(QWidget* parent) : QWidget(parent), ui(new Ui::CallActionButton)
{
    ui->setupUi(this);
}

CallActionButton::~CallActionButton()
{
    delete ui;
}

void CallActionButton::setActionEnabled(bool enabled)
{
    ui->actionButton->setEnabled(enabled);
}

void CallActionButton::setSelected(bool selected)
{
    WidgetUtils::setSelected(ui->actionButton, selected);
}

void CallActionButton::setActionToolTip(const QString& toolTip)
{
    ui->actionButton->setToolTip(toolTip);
}

// Connected by name through setupUi: renaming the slot or the form's actionButton breaks the link
// without a compile error.
void CallActionButton::on_actionButton_clicked()
{
    emit callActionButtonClicked();
}

void CallActionButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        emit callActionButtonClicked();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}
