#include "EventHistory/EventHistory_EventStream.h"
#include "text/qor_dialable_address.h"

#include "Conversations/EventStreamWidget.h"

#include "Conversations/EventStreamsListViewScreen.h"
#include "Utils/ContactUtils.h"
#include "Widgets/InitialsDisc.h"
#include "ui_EventStreamWidget.h"

#include <QEvent>
#include <QPixmap>
#include <QStyle>

EventStreamWidget::EventStreamWidget(EventStreamsListViewScreen* screen, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::EventStreamWidget>()), mScreen(screen)
{
    ui->setupUi(this);
    ui->notificationsCounter->hide();
    ui->blfStatusViewContainer->hide();
    if (mScreen)
        connect(mScreen, &EventStreamsListViewScreen::blfStatusChanged, this, &EventStreamWidget::updateBlfStatus);
    connect(this, &EventStreamWidget::isSelected, &mBlfHandler, &BlfStatusHandler::onSelectedChanged);
    connect(this, &EventStreamWidget::hoverDetected, &mBlfHandler, &BlfStatusHandler::onHoverChanged);
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_Hover);
    installEventFilter(this);
    mBlfHandler.attachWidgets(ui->blfStatusIndicator, ui->eventStreamDetailsWidget, ui->blfStatusViewContainer,
                              ui->blfStatusTextContainer, ui->blfStatusLabel);
    ui->eventStreamTitleLabel->setElideMode(Qt::ElideRight);
    ui->lastEventDetailsLabel->setElideMode(Qt::ElideRight);
}

EventStreamWidget::~EventStreamWidget() = default;

void EventStreamWidget::setEventStream(const EventStream& entry)
{
    mBoundStreamKey = entry.stream ? entry.stream->streamKey() : qor::string();
    ui->groupStreamIndicator->hide();
    ui->attatchmentIndicatorPin->hide();
    ui->eventStreamTitleLabel->setText(entry.displayName());
    EventStreamUtils::showPicture(entry, *ui->contactAvatar, *ui->contactInitialsContainerWidget,
                                  *ui->contactInitialsLabel);
    ui->lastEventTimestampLabel->setText(entry.lastEventTimeText());
    ui->lastEventDetailsLabel->setText(entry.lastEventText());
    if (const QString icon = entry.callIndicatorImage(); !icon.isEmpty()) {
        ui->lastEventTypeIndicator->show();
        ui->lastEventTypeIndicator->setPixmap(
            QPixmap(icon).scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        ui->lastEventTypeIndicator->hide();
    }
    // Only a one-party conversation has a number to watch; any other clears the number a recycled row had.
    if (entry.stream && entry.stream->parties.size() == 1)
        mBlfNumber = qor::dialable_address::parse(entry.stream->parties[0].currentTransportUri).text();
    else
        mBlfNumber = qor::string();
    updateBlfStatus();
    const int unread = entry.stream && mScreen ? EventStreamUtils::unreadCount(entry.stream, mScreen->streamType()) : 0;
    ui->notificationsCounter->setText(QString::number(unread));
    ui->notificationsCounter->setVisible(unread != 0);
}

void EventStreamWidget::updateBlfStatus()
{
    if (!BlfStatusHandler::isBlfEnabled())
        return;
    const BlfState state = BlfStatusHandler::lookUp(mBlfNumber);
    mBlfHandler.setState(state);
    ui->lastEventDetailsContainer->setVisible(!BlfStatusHandler::showsBadge(state));
}

bool EventStreamWidget::event(QEvent* event)
{
    if (event->type() == QEvent::HoverEnter)
        emit hoverDetected(true);
    else if (event->type() == QEvent::HoverLeave)
        emit hoverDetected(property("selected").toBool());
    return QWidget::event(event);
}

bool EventStreamWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::DynamicPropertyChange) {
        if (static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "selected")
            for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                child->style()->polish(child);
        emit isSelected(property("selected").toBool());
    }
    return QWidget::eventFilter(watched, event);
}

void EventStreamUtils::showPicture(const EventStream& entry, PortraitLabel& avatar, QWidget& disc, QLabel& initials)
{
    if (const QString path = entry.avatarPath(); !path.isEmpty()) {
        disc.hide();
        avatar.show();
        WidgetUtils::setScaledPixmap(&avatar, path, Qt::KeepAspectRatioByExpanding);
    } else if (entry.hasNameText()) {
        disc.show();
        avatar.hide();
        initials.setText(entry.initials());
        const QPair<QString, QString> colours = entry.initialsColors();
        initials.setStyleSheet(InitialsDisc::labelStyle(17, colours.first, 20));
        disc.setStyleSheet(InitialsDisc::discStyle(colours.second, 20));
    } else {
        disc.hide();
        avatar.show();
        WidgetUtils::setScaledPixmap(&avatar, Utils::customAvatarIcon(), Qt::KeepAspectRatioByExpanding);
    }
}
