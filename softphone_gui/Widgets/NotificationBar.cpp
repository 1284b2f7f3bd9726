#include "Widgets/NotificationBar.h"

#include "Utils/WidgetUtils.h"
#include "ui_NotificationBar.h"

#include <QFont>

#include <utility>

NotificationBar::NotificationBar(Request request, QWidget* parent)
    : QWidget(parent), ui(new Ui::NotificationBar), mRequest(std::move(request))
{
    ui->setupUi(this);
    applyRequest();
    ui->notificationMessage->setElideMode(Qt::ElideRight);
    connect(&mAutoCloseTimer, &QTimer::timeout, this, &QWidget::close);
}

NotificationBar::~NotificationBar()
{
    mAutoCloseTimer.stop();
    delete ui;
}

void NotificationBar::applyRequest()
{
    ui->notificationMessage->setText(mRequest.text);
    const bool hasSkip = !mRequest.skipAction.title.isEmpty();
    const bool hasAction = !mRequest.action.title.isEmpty();
    ui->skipButton->setText(mRequest.skipAction.title);
    ui->skipButton->setVisible(hasSkip);
    ui->actionButton->setText(mRequest.action.title);
    ui->actionButton->setVisible(hasAction);
    ui->actionButtonsContainer->setVisible(hasSkip || hasAction);

    mAutoCloseTimer.stop();
    if (mRequest.timeout != -1)
        mAutoCloseTimer.start(mRequest.timeout);

    if (mRequest.showIcon) {
        ui->companyAvatar->show();
    } else {
        ui->companyAvatar->hide();
        ui->notificationMessage->setAlignment(hasSkip || hasAction ? Qt::AlignLeft : Qt::AlignCenter);
    }

    const QFont font(QStringLiteral("Arial"), 15);
    int width = 10;
    if (mRequest.showIcon)
        width += ui->companyAvatar->width() + 10;
    width += WidgetUtils::textWidth(mRequest.text, font) + 20;
    if (hasAction)
        width += 10 + WidgetUtils::textWidth(mRequest.action.title, font) + 20;
    if (hasSkip)
        width += 10 + WidgetUtils::textWidth(mRequest.skipAction.title, font) + 20;
    mPreferredWidth = width + 10;
}

void NotificationBar::closeAndRun(const Request::Action& action)
{
    const qor::callback<void()> callback = action.callback;
    close();
    if (callback)
        callback();
}

void NotificationBar::on_skipButton_clicked()
{
    closeAndRun(mRequest.skipAction);
}

void NotificationBar::on_actionButton_clicked()
{
    closeAndRun(mRequest.action);
}
