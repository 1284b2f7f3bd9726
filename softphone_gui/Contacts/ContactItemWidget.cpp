// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Notification/Notification_Toast.h"
#include "Widgets/InitialsDisc.h"

#include "Contacts/ContactItemWidget.h"

#include "Contacts/ContactEntryActionsProcessor.h"

#include "Contacts/ContactsViewScreen.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/CallUtils.h"
#include "Utils/ContactUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"

#include "ui_ContactItemWidget.h"

#include <QEvent>
#include <QPointer>
#include <QStyle>
#include <QVariant>

namespace
{
// The bytes "pick up" and a zero read as a little-endian number: one pick-up notification at a time, a newer one
// replacing the one shown.
constexpr uintptr_t pickUpToastTag = 0x007075206B636970;
} // namespace

ContactItemWidget::ContactItemWidget(ContactsViewScreen* screen, QWidget* parent)
    : QWidget(parent), ui(new Ui::ContactItemWidget), mScreen(screen)
{
    ui->setupUi(this);
    ui->blfStatusIndicator->hide();
    ui->blfStatusContainer->hide();

    if (mScreen)
        connect(mScreen, &ContactsViewScreen::blfStatusChanged, this, &ContactItemWidget::onBlfStatusChanged);
    connect(this, &ContactItemWidget::isSelected, &mBlfStatusHandler, &BlfStatusHandler::onSelectedChanged);
    connect(this, &ContactItemWidget::hoverDetected, &mBlfStatusHandler, &BlfStatusHandler::onHoverChanged);

    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_Hover);
    installEventFilter(this);

    mBlfStatusHandler.attachWidgets(ui->blfStatusIndicator, ui->contactName, ui->blfStatusContainer,
                                    ui->blfStatusTextContainer, ui->blfStatusLabel);

    ui->callPickupContainerWidget->hide();
    ui->callPickupButton->setToolTip(GuiTranslate::translate("answer"));
    ui->callPickupButton->setAccessibleName(ui->callPickupButton->toolTip());
}

ContactItemWidget::~ContactItemWidget()
{
    delete ui;
}

void ContactItemWidget::setContact(const Contact& contact)
{
    mDisplayName = contact.displayName();
    ui->contactName->setText(mDisplayName);
    showPicture(contact);

    mBlfNumber = QtText::toUtf8(contact.text("uri"));
    if (mBlfNumber.empty()) {
        const QList<ContactEntry> numbers = contact.entriesOfType("tel");
        if (!numbers.isEmpty())
            mBlfNumber = QtText::toUtf8(numbers.first().uri);
    }
    showEntryButtons(contact);
    onBlfStatusChanged();
}

void ContactItemWidget::showPicture(const Contact& contact)
{
    const ContactUtils::ContactReference reference{QtText::toUtf8(contact.text("contactId")),
                                                   QtText::toUtf8(contact.text("src"))};
    if (ContactUtils::hasAvatar(reference)) {
        ui->contactInitialsContainerWidget->hide();
        ui->contactAvatar->show();
        WidgetUtils::setScaledPixmap(ui->contactAvatar, QtText::fromUtf8(contact.avatar.to_native()),
                                     Qt::KeepAspectRatioByExpanding);
    } else if (Utils::containsNonDigits(mDisplayName)) {
        ui->contactAvatar->hide();
        ui->contactInitialsContainerWidget->show();
        ui->contactInitialsLabel->setText(ContactUtils::initials(mDisplayName));
        const QPair<QString, QString> colours = ContactUtils::initialsColors(reference, mDisplayName);
        ui->contactInitialsLabel->setStyleSheet(InitialsDisc::labelStyle(17, colours.first, 20));
        ui->contactInitialsContainerWidget->setStyleSheet(InitialsDisc::discStyle(colours.second, 20));
    } else {
        ui->contactInitialsContainerWidget->hide();
        ui->contactAvatar->show();
        WidgetUtils::setScaledPixmap(ui->contactAvatar, Utils::customAvatarIcon(), Qt::KeepAspectRatioByExpanding);
    }
}

void ContactItemWidget::showEntryButtons(const Contact& contact)
{
    PreferenceStorage preferences;
    const qor::string actions = preferences.readString("contactListDialActions");
    const qor::string smartActions = preferences.readString("contactListDialActionsSmart");
    // The buttons belong to a contact of one entry only, and only when the provider lists actions for them.
    if (actions.empty() && smartActions.empty()) {
        ui->buttonContainerWidget->hide();
        return;
    }
    if (!mEntryActions)
        mEntryActions = std::make_unique<ContactEntryActionsProcessor>(ui->buttonContainerWidget, QSize(14, 14));
    const QList<ContactEntry> entries = contact.displayEntries();
    ui->buttonContainerWidget->setVisible(entries.size() == 1);
    if (entries.size() == 1)
        mEntryActions->setEntry(entries.front(), QtText::fromUtf8(actions), QtText::fromUtf8(smartActions));
}

void ContactItemWidget::onBlfStatusChanged()
{
    if (!BlfStatusHandler::isBlfEnabled())
        return;
    const BlfState state = BlfStatusHandler::lookUp(mBlfNumber);
    mBlfStatusHandler.setState(state);
    const bool canPickUp = state.kind == 4 && !state.text.isEmpty();
    ui->callPickupContainerWidget->setVisible(canPickUp);
    if (canPickUp && mLastBlfState != 4 && !CallUtils::hasActiveCall() && CallUtils::showsIncomingCallNotification())
        notifyRinging();
    mLastBlfState = state.kind;
}

void ContactItemWidget::notifyRinging()
{
    Notification::Toast toast;
    toast.title = GuiTranslate::translate("tessaron_call_state_ringing");
    toast.text = GuiTranslate::translate("tessaron_blf_notify_ringing", {mDisplayName});
    // The row may be recycled or gone by the time the user answers the notification.
    QPointer<ContactItemWidget> row(this);
    const qor::string number = mBlfNumber;
    toast.addAction(true, QStringLiteral("ANSWER"), GuiTranslate::translate("tessaron_blf_action_pickup"),
                    [row, number]() { CallUtils::pickUpBlfCall(number, row.data()); });
    toast.addDismissAction();
    toast.identity = pickUpToastTag;
    toast.category = QStringLiteral("GENERAL_OPEN_DISMISS");
    toast.showToast();
}

void ContactItemWidget::on_callPickupButton_clicked()
{
    CallUtils::pickUpBlfCall(mBlfNumber, this);
}

bool ContactItemWidget::event(QEvent* event)
{
    if (event->type() == QEvent::HoverEnter)
        emit hoverDetected(true);
    else if (event->type() == QEvent::HoverLeave)
        emit hoverDetected(property("selected").toBool());
    return QWidget::event(event);
}

bool ContactItemWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::DynamicPropertyChange) {
        if (static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "selected")
            for (QWidget* child : findChildren<QWidget*>())
                child->style()->polish(child);
        emit isSelected(property("selected").toBool());
    }
    return QWidget::eventFilter(watched, event);
}
