/*
 * Builds the row from its generated form and hands the section's title to the form's label
 * unchanged.
 */
#include "CallScreens/ActiveCallHeaderWidget.h"

#include "ui_ActiveCallHeaderWidget.h"

ActiveCallHeaderWidget::ActiveCallHeaderWidget(QWidget* parent) : QWidget(parent), ui(new Ui::ActiveCallHeaderWidget)
{
    ui->setupUi(this);
}

ActiveCallHeaderWidget::~ActiveCallHeaderWidget()
{
    delete ui;
}

void ActiveCallHeaderWidget::setTitle(QString title)
{
    ui->headerTitle->setText(title);
}
