/*
 * Wraps the generated form of a section header, whose label itself stores the title; deleting the
 * form frees only its pointers, Qt deletes the child widgets.
 */
#include "Conversations/ComposeChatHeaderWidget.h"

#include "ui_ComposeChatHeaderWidget.h"

ComposeChatHeaderWidget::ComposeChatHeaderWidget(QWidget* parent) : QWidget(parent), ui(new Ui::ComposeChatHeaderWidget)
{
    ui->setupUi(this);
}

ComposeChatHeaderWidget::~ComposeChatHeaderWidget()
{
    delete ui;
}

void ComposeChatHeaderWidget::setTitle(const QString& title)
{
    ui->headerTitle->setText(title);
}

QString ComposeChatHeaderWidget::title() const
{
    return ui->headerTitle->text();
}
