#include "Widgets/PullDownAndRefreshWidget.h"

#include "Utils/GuiTranslate.h"

#include "ui_PullDownAndRefreshWidget.h"

#include <QPainter>
#include <QStyleOption>

PullDownAndRefreshWidget::PullDownAndRefreshWidget(QWidget* parent)
    : QWidget(parent), ui(new Ui::PullDownAndRefreshWidget)
{
    ui->setupUi(this);
    ui->pullDownAndUpdateLabel->setText(GuiTranslate::translate("start_chat"));
    ui->refreshImage->setPixmap(QPixmap(mDownArrow));
    ui->progressBar->hide();
}

PullDownAndRefreshWidget::~PullDownAndRefreshWidget()
{
    delete ui;
}

void PullDownAndRefreshWidget::setState(int state)
{
    if (state == mState)
        return;
    mState = state;
    switch (state) {
    case PullToUpdate:
        ui->refreshImage->show();
        ui->refreshImage->setPixmap(QPixmap(mDownArrow));
        ui->pullDownAndUpdateLabel->setText(QStringLiteral("Pull down to update"));
        break;
    case ReleaseToUpdate:
        setMinimumHeight(height());
        ui->refreshImage->setPixmap(QPixmap(mUpArrow));
        ui->pullDownAndUpdateLabel->setText(QStringLiteral("Release to update"));
        break;
    case Updating:
        setMinimumHeight(56);
        ui->progressBar->show();
        ui->refreshImage->hide();
        ui->pullDownAndUpdateLabel->setText(QStringLiteral("Updating"));
        break;
    case Idle:
        setMinimumHeight(0);
        ui->progressBar->hide();
        break;
    default:
        break;
    }
}

QSize PullDownAndRefreshWidget::sizeHint() const
{
    return QSize(320, 0);
}

QSize PullDownAndRefreshWidget::minimumSizeHint() const
{
    return QSize(135, 0);
}

void PullDownAndRefreshWidget::paintEvent(QPaintEvent*)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
