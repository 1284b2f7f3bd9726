#include "CallScreens/ConferenceCallParticipant.h"

#include "Theme/Resources.h"
#include "Utils/ContactUtils.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"

#include "ui_ConferenceCallParticipant.h"

namespace
{
QString labelStyle(int fontSize, const QString& colour)
{
    return QStringLiteral("font-family: %1; background-color: transparent; font-style: normal; font-weight: bold; "
                          "font-size: %2px; line-height: 25px; text-align: center; letter-spacing: 0.01em; color: %3;")
        .arg(Resources::instance().lookupValue(QStringLiteral("globalFont")))
        .arg(fontSize)
        .arg(colour);
}

QString discStyle(const QString& colour, int radius)
{
    return QStringLiteral("background-color: %1; color: %1; border-radius: %2px;").arg(colour).arg(radius);
}
} // namespace

ConferenceCallParticipant::ConferenceCallParticipant(Call::CallEventPointer callEvent, QWidget* parent)
    : QWidget(parent), ui(new Ui::ConferenceCallParticipant), mCallEvent(std::move(callEvent))
{
    ui->setupUi(this);
    Softphone::EventHistory::RemoteUser party;
    if (mCallEvent && !mCallEvent->remoteUsers.empty())
        party = mCallEvent->remoteUsers[0];
    const QString name = QtText::fromUtf8(party.displayName);

    mPicturePath = ContactUtils::remotePartyAvatarPath(party);
    if (!mPicturePath.isEmpty()) {
        ui->contactAvatar->show();
        ui->contactInitialsContainerWidget->hide();
    } else if (Utils::containsNonDigits(name)) {
        ui->contactAvatar->hide();
        ui->contactInitialsContainerWidget->show();
        ui->contactInitialsLabel->setText(ContactUtils::initials(name));
        const QPair<QString, QString> colours = ContactUtils::initialsColorsOfRemoteUser(party);
        mLargeLabelStyle = labelStyle(24, colours.first);
        mSmallLabelStyle = labelStyle(18, colours.first);
        mLargeDiscStyle = discStyle(colours.second, 32);
        mSmallDiscStyle = discStyle(colours.second, 20);
        ui->contactInitialsLabel->setStyleSheet(mSmallLabelStyle);
        ui->contactInitialsContainerWidget->setStyleSheet(mSmallDiscStyle);
    } else {
        mPicturePath = Utils::customAvatarIcon();
        ui->contactAvatar->show();
    }
}

ConferenceCallParticipant::~ConferenceCallParticipant()
{
    delete ui;
}

void ConferenceCallParticipant::setHighlighted(bool highlighted)
{
    mHighlighted = highlighted;
    const int frame = highlighted ? 66 : 42;
    const int disc = highlighted ? 64 : 40;
    ui->contactAvatarFrame->setFixedSize(frame, frame);
    ui->contactAvatarFrame->setStyleSheet(
        highlighted ? QStringLiteral("background-color: #1ABC87;color: #1ABC87;border-radius: 32px;") : QString());
    ui->contactAvatar->setFixedSize(disc, disc);
    ui->contactInitialsContainerWidget->setFixedSize(disc, disc);
    ui->contactInitialsLabel->setStyleSheet(highlighted ? mLargeLabelStyle : mSmallLabelStyle);
    ui->contactInitialsContainerWidget->setStyleSheet(highlighted ? mLargeDiscStyle : mSmallDiscStyle);
}

void ConferenceCallParticipant::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!mPicturePath.isEmpty())
        WidgetUtils::setScaledPixmap(ui->contactAvatar, mPicturePath, Qt::KeepAspectRatioByExpanding);
}
