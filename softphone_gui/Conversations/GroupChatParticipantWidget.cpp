/*
 * Fills one tile from its own copy of a party and switches it between a picture, an initials disc
 * and the empty slot. The constructor runs refresh(), which picks the look and stores a picture
 * path; the path becomes pixels only when the tile is shown. setEmptySlot() then overrides that
 * result, and its flag keeps the hover handlers and the delete click from acting. A delete click
 * changes the shared selection in GroupChatModel, not the tile itself, so redrawing the row is
 * left to the listeners of that model.
 */
#include "Conversations/GroupChatParticipantWidget.h"

#include "Conversations/GroupChatModel.h"
#include "Theme/Resources.h"
#include "Utils/ContactUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/InitialsDisc.h"
#include "text/qor_dialable_address.h"
#include "ui_GroupChatParticipantWidget.h"

#include <QEnterEvent>
#include <QIcon>

namespace
{
const char emptySlotPicture[] = ":/Images/Resources/Images/GroupChat/NoGroupParticipant.png";
} // namespace

GroupChatParticipantWidget::GroupChatParticipantWidget(const StreamParty& party, QWidget* parent)
    : QWidget(parent), ui(new Ui::GroupChatParticipantWidget), mParty(party)
{
    ui->setupUi(this);
    ui->contactTitleLabel->setElideMode(Qt::ElideRight);
    refresh();
    // refresh() does not touch the cross, so it is hidden here once and afterwards follows the
    // mouse.
    ui->deleteParticipantContainer->hide();
    ui->deleteParticipantButton->setIcon(
        QIcon(Resources::instance().iconPath(QStringLiteral(":Images/Resources/Images/Icons/delete_cross.svg"))));
    ui->deleteParticipantButton->setToolTip(GuiTranslate::translate("delete"));
    ui->deleteParticipantButton->setAccessibleName(ui->deleteParticipantButton->toolTip());
    setMouseTracking(true);
}

GroupChatParticipantWidget::~GroupChatParticipantWidget()
{
    delete ui;
}

void GroupChatParticipantWidget::refresh()
{
    // Also turns an empty slot back into a party tile, with its cross and delete click working
    // again.
    mEmptySlot = false;
    const QString name = QtText::fromUtf8(mParty.displayName);
    ui->contactTitleLabel->setText(name);
    ui->contactNumberLabel->setText(QtText::fromUtf8(qor::dialable_address::parse(mParty.genericUri).text()));
    mPicturePath = ContactUtils::contactAvatarPath({mParty.contactId, mParty.contactSource});
    // A picture counts only for a party linked to a contact; a path found without a contact id is
    // passed over.
    if (!mParty.contactId.empty() && !mPicturePath.isEmpty()) {
        ui->contactAvatar->show();
        ui->contactInitialsContainerWidget->hide();
    } else if (Utils::containsNonDigits(name)) {
        // Such a passed-over path may still be set; clearing it keeps showEvent() from loading a
        // picture into the hidden label.
        mPicturePath.clear();
        ui->contactAvatar->hide();
        ui->contactInitialsContainerWidget->show();
        ui->contactInitialsLabel->setText(ContactUtils::initials(name));
        const QPair<QString, QString> colours = ContactUtils::initialsColorsOfParty(mParty);
        ui->contactInitialsLabel->setStyleSheet(InitialsDisc::labelStyle(64, colours.first));
        ui->contactInitialsContainerWidget->setStyleSheet(InitialsDisc::discStyle(colours.second, 60));
    } else {
        // A name that is empty or all digits, such as "1001", gives no useful initials, so the
        // general avatar stands in.
        ui->contactAvatar->show();
        ui->contactInitialsContainerWidget->hide();
        mPicturePath = Utils::customAvatarIcon();
    }
}

void GroupChatParticipantWidget::setEmptySlot()
{
    mEmptySlot = true;
    mPicturePath = QString::fromLatin1(emptySlotPicture);
    ui->contactAvatar->show();
    ui->contactInitialsContainerWidget->hide();
    ui->contactTitleLabel->clear();
    ui->contactNumberLabel->clear();
    ui->deleteParticipantContainer->hide();
}

void GroupChatParticipantWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The only place where the stored path reaches the label, so a path has to be set before the
    // tile is shown.
    if (!mPicturePath.isEmpty())
        WidgetUtils::setScaledPixmap(ui->contactAvatar, mPicturePath, Qt::KeepAspectRatioByExpanding);
}

void GroupChatParticipantWidget::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    if (!mEmptySlot)
        ui->deleteParticipantContainer->show();
}

void GroupChatParticipantWidget::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (!mEmptySlot)
        ui->deleteParticipantContainer->hide();
}

void GroupChatParticipantWidget::on_deleteParticipantButton_clicked()
{
    // The removal signals the selection's change before it returns, and the row is rebuilt during
    // this click. Passing a temporary copy keeps the argument independent of the tile.
    if (!mEmptySlot)
        GroupChatModel::instance()->removeMember(StreamParty(mParty));
}
