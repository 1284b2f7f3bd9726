// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Call/Call_RedirectionManager.h"
#include "Context/Softphone_Context.h"

#include "CallScreens/CallTransferredScreen.h"

#include "CallScreens/CallTransferParticipant.h"
#include "Theme/Resources.h"
#include "ui_CallTransferredScreen.h"

#include <QResizeEvent>

namespace
{
const int closeDelay = 3000;
// Below this width the parties take 40 % of it each.
const int narrowWidth = 600;
const int partyWidth = 240;
} // namespace

CallTransferredScreen::CallTransferredScreen(QWidget* parent) : QWidget(parent), ui(new Ui::CallTransferredScreen)
{
    ui->setupUi(this);
    // Below 600 pixels the parties narrow with the screen: their present widths set no minimum for it.
    setMinimumWidth(1);
    setStyleSheet(QStringLiteral("background-color: ") +
                  Resources::instance().colorValue(QStringLiteral("desktopth_color_bg_conferencing")) +
                  QStringLiteral(";"));
    // A coarse timer may fire 5 % early; the parties stay their full three seconds.
    mCloseTimer.setTimerType(Qt::PreciseTimer);
    mCloseTimer.setInterval(closeDelay);
    connect(&mCloseTimer, &QTimer::timeout, this, [this] {
        emit callTransferredScreenOnClose();
        mCloseTimer.stop();
    });
}

CallTransferredScreen::~CallTransferredScreen()
{
    mCloseTimer.stop();
    delete ui;
}

void CallTransferredScreen::loadTransferParties()
{
    const Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
    const Call::CallEventPointer source = redirection.getSource();
    const Call::CallEventPointer target = redirection.getTarget();
    if (!source || !target || source->remoteUsers.empty() || target->remoteUsers.empty())
        return;
    ui->callToBeTransferredWidget->setRemoteUser(source->remoteUsers[0]);
    ui->callTransferredToWidget->setRemoteUser(target->remoteUsers[0]);
    mCloseTimer.start();
}

CallTransferParticipant* CallTransferredScreen::transferredParticipant() const
{
    return ui->callToBeTransferredWidget;
}

CallTransferParticipant* CallTransferredScreen::targetParticipant() const
{
    return ui->callTransferredToWidget;
}

void CallTransferredScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int width = event->size().width() < narrowWidth ? int(event->size().width() * 0.4) : partyWidth;
    ui->callToBeTransferredWidget->setFixedWidth(width);
    ui->callTransferredToWidget->setFixedWidth(width);
}
