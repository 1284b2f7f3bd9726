#include "CallScreens/AttendedTransferWidget.h"

#include "ui_AttendedTransferWidget.h"

AttendedTransferWidget::AttendedTransferWidget(QWidget* parent) : QWidget(parent), ui(new Ui::AttendedTransferWidget)
{
    ui->setupUi(this);
}

AttendedTransferWidget::~AttendedTransferWidget()
{
    delete ui;
}

void AttendedTransferWidget::on_callAttendedTransferButton_clicked()
{
    emit attendedTransferWidgetOnDoAttendedTransfer();
}
