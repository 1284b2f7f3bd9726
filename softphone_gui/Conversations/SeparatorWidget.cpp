#include "Conversations/SeparatorWidget.h"

#include "ui_SeparatorWidget.h"

SeparatorWidget::SeparatorWidget(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::SeparatorWidget>())
{
    ui->setupUi(this);
    // The conversation style sheet gives it its background.
    setAttribute(Qt::WA_StyledBackground);
}

SeparatorWidget::~SeparatorWidget() = default;

void SeparatorWidget::setText(const QString& text)
{
    ui->dateLabel->setText(text);
}
