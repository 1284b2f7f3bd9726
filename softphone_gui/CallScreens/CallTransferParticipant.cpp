#include "CallScreens/CallTransferParticipant.h"

#include "Widgets/InitialsDisc.h"
#include "text/qor_dialable_address.h"

#include "Theme/Resources.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "ui_CallTransferParticipant.h"

#include <QResizeEvent>

CallTransferParticipant::CallTransferParticipant(QWidget* parent) : QWidget(parent), ui(new Ui::CallTransferParticipant)
{
    ui->setupUi(this);
    ui->contactTitleLabel->setElideMode(Qt::ElideRight);
    ui->contactNumberLabel->setElideMode(Qt::ElideRight);
    ui->contactAvatar->show();
    ui->contactInitialsContainerWidget->hide();
    mPicturePath = Utils::customAvatarIcon();
    loadPicture();
}

CallTransferParticipant::~CallTransferParticipant()
{
    delete ui;
}

void CallTransferParticipant::setRemoteUser(const Softphone::EventHistory::RemoteUser& user)
{
    mName = QtText::fromUtf8(user.displayName);
    mNumber = QtText::fromUtf8(qor::dialable_address::parse(user.genericUri).text());
    mContact = {user.contactId, user.contactSource};
    updateView();
}

void CallTransferParticipant::updateView()
{
    ui->contactTitleLabel->setText(mName);
    ui->contactNumberLabel->setText(mNumber);
    if (!mContact.contactId.empty() && ContactUtils::hasAvatar(mContact)) {
        ui->contactAvatar->show();
        ui->contactInitialsContainerWidget->hide();
        mPicturePath = ContactUtils::contactAvatarPath(mContact);
    } else if (Utils::containsNonDigits(mName)) {
        ui->contactAvatar->hide();
        ui->contactInitialsContainerWidget->show();
        ui->contactInitialsLabel->setText(ContactUtils::initials(mName));
        const QPair<QString, QString> colors = initialsColors();
        ui->contactInitialsLabel->setStyleSheet(InitialsDisc::labelStyle(50, colors.first));
        applyDiscStyle(colors.second);
    } else {
        ui->contactAvatar->show();
        ui->contactInitialsContainerWidget->hide();
        mPicturePath = Utils::customAvatarIcon();
    }
}

QPair<QString, QString> CallTransferParticipant::initialsColors() const
{
    return ContactUtils::initialsColors(mContact, mName);
}

void CallTransferParticipant::applyDiscStyle(const QString& background)
{
    ui->contactInitialsContainerWidget->setStyleSheet(InitialsDisc::discStyle(background, int(width() * 0.8) / 2));
}

void CallTransferParticipant::loadPicture()
{
    if (!mPicturePath.isEmpty())
        WidgetUtils::setScaledPixmap(ui->contactAvatar, mPicturePath, Qt::KeepAspectRatioByExpanding);
}

void CallTransferParticipant::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    loadPicture();
}

void CallTransferParticipant::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int width = event->size().width();
    ui->callTransferParticipantContainer->setFixedWidth(width);
    const int side = int(width * 0.8);
    ui->avatarAndInitialsFrame->setFixedSize(side, side);
    ui->contactAvatar->setFixedSize(side, side);
    ui->contactInitialsContainerWidget->setFixedSize(side, side);
    applyDiscStyle(initialsColors().second);
}
