/*
 * Decides once, at construction, how a party is shown: by picture, by initials or by the custom
 * avatar. For initials it also prepares the style sheets of both sizes, and setHighlighted() then
 * only switches between them, which is cheap enough for a caller that repeats it several times a
 * second. A picture is merely remembered as a path until showEvent() loads it.
 */
#include "CallScreens/ConferenceCallParticipant.h"

#include "Theme/Resources.h"
#include "Utils/ContactUtils.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/InitialsDisc.h"

#include "ui_ConferenceCallParticipant.h"

ConferenceCallParticipant::ConferenceCallParticipant(Call::CallEventPointer callEvent, QWidget* parent)
    : QWidget(parent), ui(new Ui::ConferenceCallParticipant), mCallEvent(std::move(callEvent))
{
    ui->setupUi(this);
    // Stays default-constructed when there is no event or it names no remote user, so the first
    // element is read only if it exists.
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
        mLargeLabelStyle = InitialsDisc::labelStyle(24, colours.first);
        mSmallLabelStyle = InitialsDisc::labelStyle(18, colours.first);
        // The radius is half the disc's width in setHighlighted(): 32 for 64 pixels, 20 for 40.
        // The numbers must change together.
        mLargeDiscStyle = InitialsDisc::discStyle(colours.second, 32);
        mSmallDiscStyle = InitialsDisc::discStyle(colours.second, 20);
        ui->contactInitialsLabel->setStyleSheet(mSmallLabelStyle);
        ui->contactInitialsContainerWidget->setStyleSheet(mSmallDiscStyle);
    } else {
        // Storing the path lets showEvent() load the custom avatar just like a party's own
        // picture.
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
    // The frame is two pixels larger than the disc, which leaves one pixel on each side for the
    // ring's colour.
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
    // The path is empty exactly when initials are shown, unless no avatar file was found, so there
    // is nothing to load then.
    if (!mPicturePath.isEmpty())
        WidgetUtils::setScaledPixmap(ui->contactAvatar, mPicturePath, Qt::KeepAspectRatioByExpanding);
}
