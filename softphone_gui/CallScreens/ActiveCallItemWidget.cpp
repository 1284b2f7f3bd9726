// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Call/Call_State.h"
#include "Interface/Softphone_Implementation.h"
#include "Widgets/InitialsDisc.h"
#include "text/qor_dialable_address.h"

#include "CallScreens/ActiveCallItemWidget.h"

#include "CallScreens/ActiveCallsScreen.h"
#include "EngineBridge/ApplicationInterface.h"
#include "Storage/PreferenceStorage.h"
#include "Theme/Resources.h"
#include "Utils/CallUtils.h"
#include "Utils/ContactUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/GuiUtils.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"

#include "ui_ActiveCallItemWidget.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QStyle>
#include <QVariant>

namespace
{
const char* const onHoldIcon = ":/Images/Resources/Images/ActiveCalls/activeCallListCallOnHold.png";
const char* const activeIcon = ":/Images/Resources/Images/ActiveCalls/activeCallListActiveCall.png";
} // namespace

// Builds a row that is not yet bound to a call; setCallGroup() or setCallEvent() fills it later.
ActiveCallItemWidget::ActiveCallItemWidget(ActiveCallsScreen* screen, QWidget* parent)
    : QWidget(parent), ui(new Ui::ActiveCallItemWidget), mScreen(screen)
{
    ui->setupUi(this);
    // Makes Qt send the HoverEnter and HoverLeave events that event() turns into hoverDetected.
    setAttribute(Qt::WA_Hover);
    // A plain QWidget subclass does not draw a style sheet's background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    // Stays hidden until setCallEvent() shows a call that is not ringing.
    ui->returnToCallWidget->hide();

    ui->returnToCallNotif->setToolTip(GuiTranslate::translate("return_to_call"));
    ui->acceptCall->setToolTip(GuiTranslate::translate("answer"));
    ui->forwardCall->setToolTip(GuiTranslate::translate("action_forward_call"));
    ui->rejectCall->setToolTip(GuiTranslate::translate("reject"));
    // The icon-only buttons are named by their tool tips.
    ui->acceptCall->setAccessibleName(ui->acceptCall->toolTip());
    ui->forwardCall->setAccessibleName(ui->forwardCall->toolTip());
    ui->rejectCall->setAccessibleName(ui->rejectCall->toolTip());

    // The row filters its own events, so eventFilter() sees a change of the "selected" property
    // before event() does.
    installEventFilter(this);

    // Starts disabled, so that the container is drawn directly until the delegate finds the row
    // ringing.
    mOpacityEffect = new QGraphicsOpacityEffect(this);
    mOpacityEffect->setEnabled(false);
    ui->StreamDetailsContainerWidget->setGraphicsEffect(mOpacityEffect);

    mBlfStatusHandler.setIconOnly(true);
    // Only the indicator is handed over; the row has no widgets for the other four places.
    mBlfStatusHandler.attachWidgets(ui->blfStatusIndicator, nullptr, nullptr, nullptr, nullptr);

    connect(this, &ActiveCallItemWidget::isSelected, &mBlfStatusHandler, &BlfStatusHandler::onSelectedChanged);
    connect(this, &ActiveCallItemWidget::hoverDetected, &mBlfStatusHandler, &BlfStatusHandler::onHoverChanged);
    if (mScreen)
        connect(mScreen, &ActiveCallsScreen::blfStatusChanged, this, &ActiveCallItemWidget::onBlfStatusChanged);
}

ActiveCallItemWidget::~ActiveCallItemWidget()
{
    // Frees only the form object with its pointers; the child widgets go with QWidget's
    // destructor.
    delete ui;
}

// The id is stored first because refreshContact(), reached through setCallEvent(), derives a
// conference's initials from it.
void ActiveCallItemWidget::setCallGroup(const qor::string& callGroupId)
{
    mCallGroupId = callGroupId;
    setCallEvent(CallUtils::firstCallOfGroup(callGroupId));
}

// The contact is refreshed before the busy-lamp state, which is looked up by the address found
// there. The ringing flag and the choice between buttons and call details change only here; a
// timer tick leaves them alone.
void ActiveCallItemWidget::setCallEvent(const CallEventPointer& event)
{
    if (!event)
        return;
    mCallEvent = event;
    refreshContact();

    if (CallUtils::callState(mCallEvent) == Call::State::IncomingRinging) {
        mIsRinging = true;
        ui->CallDetailsContainerWidget->hide();
        ui->CallActionButtonsContainerWidget->show();
        // The preference is read again each time a ringing call is bound, so a change shows at the
        // next binding.
        ui->forwardCall->setVisible(GuiUtils::isOnText(PreferenceStorage().readString("adhocForwarding")));
        ui->acceptCall->show();
        ui->rejectCall->show();
    } else {
        mIsRinging = false;
        ui->CallDetailsContainerWidget->show();
        ui->CallActionButtonsContainerWidget->hide();
        ui->returnToCallWidget->show();
    }
    ui->callStateOrDuration->setText(CallUtils::callStatusText(mCallEvent));
    refreshStateIcon();
    onBlfStatusChanged();
}

// Needs mCallEvent to be set, which both callers in this class check first. Decides between three
// looks: the party's own picture, coloured initials, or the stock picture.
void ActiveCallItemWidget::refreshContact()
{
    Softphone::Instance* root = Softphone::Implementation::instance();
    // With no engine, call list or conference list the group id stays empty.
    const qor::string group =
        root && root->calls && root->calls->conferences ? root->calls->conferences->groupOf(mCallEvent) : qor::string();
    const bool conference = CallUtils::isConference(group);

    const Softphone::EventHistory::RemoteUser* user = mCallEvent->firstRemoteUser();
    // Stands in for a call without a remote user; declared at this level so that the reference
    // `party` stays valid to the end of the method.
    const Softphone::EventHistory::RemoteUser noUser;
    const Softphone::EventHistory::RemoteUser& party = user ? *user : noUser;
    // Kept in a member because onBlfStatusChanged() looks the state up again on each tick without
    // parsing the address anew.
    mBlfAddress = qor::dialable_address::parse(party.genericUri).text();

    const QString title =
        conference ? GuiTranslate::translate("conference_title") : QtText::fromUtf8(party.displayName);
    ui->conferenceCallIndicator->setVisible(conference);
    ui->contactName->setText(title);

    // Only the path is kept here; showEvent() loads and scales the picture.
    mAvatarPath = ContactUtils::remotePartyAvatarPath(party);
    if (mAvatarPath.isEmpty()) {
        // Initials are used only for a title that passes this test; any other falls through to the
        // stock picture.
        if (Utils::containsNonDigits(title)) {
            ui->contactAvatar->hide();
            ui->contactInitialsContainerWidget->show();
            QString initials;
            Resources::ColorPair colors;
            // A conference takes its initials from the group id, not from the translated title,
            // and its colours from those initials; a single party's colours come from the remote
            // user.
            if (conference) {
                initials = CallUtils::callGroupInitials(mCallGroupId);
                colors = Resources::instance().initialsColors(Utils::toQorString(initials));
            } else {
                initials = ContactUtils::initials(title);
                colors = ContactUtils::initialsColorsOfRemoteUser(party);
            }
            ui->contactInitialsLabel->setText(initials);
            ui->contactInitialsLabel->setStyleSheet(InitialsDisc::labelStyle(17, colors.first, 20));
            ui->contactInitialsContainerWidget->setStyleSheet(InitialsDisc::discStyle(colors.second, 20));
            // Leaves mAvatarPath empty, which tells showEvent() that there is no picture to load.
            return;
        }
        mAvatarPath = Utils::customAvatarIcon();
    }
    // Reached with the party's own picture as well as the stock one; undoes the hiding done by an
    // earlier pass that showed initials.
    ui->contactAvatar->show();
    ui->contactInitialsContainerWidget->hide();
}

// The value is visible only while the effect is enabled.
void ActiveCallItemWidget::setOpacity(double opacity)
{
    mOpacityEffect->setOpacity(opacity);
}

void ActiveCallItemWidget::setOpacityEffectEnabled(bool enabled)
{
    mOpacityEffect->setEnabled(enabled);
}

// Refreshes the name and picture only when the shown call is among the changed events; the stream
// keys play no part. State and duration follow the ticks instead.
void ActiveCallItemWidget::onEventsChanged(const qor::array_set<uint32_t>& eventIds, const qor::array_set<qor::string>&)
{
    if (!mCallEvent)
        return;
    for (uint32_t id : eventIds)
        if (id == mCallEvent->eventId())
            refreshContact();
}

// Serves both the refresh timer and the screen's refreshCalls signal. The name and picture are not
// read again here.
void ActiveCallItemWidget::refreshTimerTicked()
{
    if (!mCallEvent)
        return;
    ui->callStateOrDuration->setText(CallUtils::callStatusText(mCallEvent));
    refreshStateIcon();
    onBlfStatusChanged();
}

void ActiveCallItemWidget::refreshStateIcon()
{
    // Hold counts only on an established call; in every other state, ringing included, the row
    // gets the active icon.
    const bool held =
        CallUtils::callState(mCallEvent) == Call::State::Established && CallUtils::isCallOnHold(mCallEvent);
    ui->callStateAvatar->setPixmap(QPixmap(QString::fromLatin1(held ? onHoldIcon : activeIcon)));
}

// Qt connects this slot by its name when the form is set up, so renaming the button or the slot
// would detach them without a compile error.
void ActiveCallItemWidget::on_acceptCall_clicked()
{
    if (Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance())
        application->answerCall(mCallEvent);
}

void ActiveCallItemWidget::on_rejectCall_clicked()
{
    if (Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance())
        application->rejectIncomingCall(mCallEvent, "Rejected by user from Active Call Item Widget");
}

void ActiveCallItemWidget::on_forwardCall_clicked()
{
    if (Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance())
        application->forwardCall(mCallEvent);
}

// With the busy-lamp feature off, the indicator keeps its last state.
void ActiveCallItemWidget::onBlfStatusChanged()
{
    if (!BlfStatusHandler::isBlfEnabled())
        return;
    mBlfStatusHandler.setState(BlfStatusHandler::lookUp(mBlfAddress));
}

bool ActiveCallItemWidget::event(QEvent* event)
{
    if (event->type() == QEvent::HoverEnter)
        emit hoverDetected(true);
    else if (event->type() == QEvent::HoverLeave)
        emit hoverDetected(property("selected").toBool());
    // The event still goes to QWidget, so Qt's own hover handling goes on as usual.
    return QWidget::event(event);
}

bool ActiveCallItemWidget::eventFilter(QObject* watched, QEvent* event)
{
    // A dynamic property has no setter to override; this event is how Qt announces that its value
    // was set.
    if (watched == this && event->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "selected") {
        // Qt does not apply style sheet rules again when a property changes, so the direct
        // children are polished by hand; deeper descendants are not visited.
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            child->style()->polish(child);
        const bool selected = WidgetUtils::isSelected(this);
        // The selected row needs no hint to return to its call.
        ui->returnToCallNotif->setVisible(!selected);
        emit isSelected(selected);
    }
    // False lets the event travel on to the row itself.
    return false;
}

// An empty path means that initials are shown, so there is nothing to load.
void ActiveCallItemWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!mAvatarPath.isEmpty())
        WidgetUtils::setScaledPixmap(ui->contactAvatar, mAvatarPath, Qt::KeepAspectRatioByExpanding);
}
