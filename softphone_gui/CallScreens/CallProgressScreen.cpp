// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Call/Call_RedirectionManager.h"
#include "Call/Call_Repository.h"
#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"

#include "CallScreens/CallProgressScreen.h"

#include "CallScreens/CallInfoDialog.h"
#include "CallScreens/CallParticipantWidget.h"
#include "CallScreens/ConferenceCallActionWidget.h"
#include "CallScreens/DtmfKeypad.h"
#include "Theme/Resources.h"
#include "Utils/AudioDeviceUtils.h"
#include "Utils/CallUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/WidgetUtils.h"

#include "ui_CallProgressScreen.h"

#include <QHideEvent>
#include <QKeyEvent>
#include <QScreen>

namespace
{
using Redirect = Call::Redirection::RedirectState;
using RedirectType = Call::Redirection::RedirectType;
using Capability = Call::Redirection::AttendedTransferCapability;

const char* const kRecordIcon = ":/Images/Resources/Images/CallProgress/Screen/callProgressScreenRecordCall.svg";
const char* const kRecordSelectedIcon =
    ":/Images/Resources/Images/CallProgress/Screen/callProgressScreenRecordCallSelected.svg";
const char* const kInfoIcon = ":/Images/Resources/Images/CallProgress/Screen/callInfoButton.svg";
const char* const kInfoFocusedIcon = ":/Images/Resources/Images/CallProgress/Screen/callInfoButtonFocused.svg";
const char* const kWarningStyle =
    "background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, stop:0 #F1D58D, stop:1 #F8EE8F); "
    "border-top-left-radius: 8px; border-top-right-radius: 8px; border-bottom-right-radius: 8px; "
    "border-bottom-left-radius: 8px;";

// Null unless the conferences exist too, so callers need only one test.
Softphone::Instance::Calls* sdkCalls()
{
    Softphone::Instance* sdk = Softphone::Implementation::instance();
    return sdk && sdk->calls && sdk->calls->conferences ? sdk->calls.get() : nullptr;
}

Call::Repository* repository()
{
    Softphone::Context* context = Softphone::Context::current();
    return context ? context->getCallRepository() : nullptr;
}

// A key that is not found counts as off. For "norec" that means recording stays allowed.
bool isPreferenceOn(const char* name)
{
    const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(qor::array_const_ref<char>(name));
    return key && PreferenceKeys::isKeyOn(*key);
}

QIcon themedIcon(const char* path)
{
    return QIcon(Resources::instance().iconPath(QString::fromLatin1(path)));
}
} // namespace

CallProgressScreen::CallProgressScreen(QTimer* refreshTimer, QWidget* parent)
    : CallProgressBase(refreshTimer, parent), ui(new Ui::CallProgressScreen)
{
    ui->setupUi(this);
    // These three stay hidden; the code below only dims or enables them.
    ui->addUserButton->hide();
    ui->videoCallButton->hide();
    ui->shareScreenButton->hide();
    // The leading dot limits the rule to plain QWidget objects, so buttons, labels and other
    // subclasses keep their own background.
    setStyleSheet(QStringLiteral(".QWidget { background-color: %1; }")
                      .arg(Resources::instance().colorValue(QStringLiteral("desktopth_color_bg_conferencing"))));

    // One row per action button: the caption and tooltip are translation keys, and the slot is
    // called on this screen.
    struct ActionButton
    {
        CallActionToolButton* button;
        const char* caption;
        const char* toolTip;
        void (CallProgressScreen::*slot)();
    };
    // Every button in this table also joins mActionButtons, the list that screen-height scaling
    // and panel collapsing walk through. A new action button belongs here, or it will miss both.
    for (const ActionButton& action : {
             ActionButton{ui->dtmfKeypadButton, "dtmf", "dtmf", &CallProgressScreen::onDtmfKeypadButtonClicked},
             ActionButton{ui->addToCallButton, "add_call", "add_call", &CallProgressScreen::onAddToCallButtonClicked},
             ActionButton{ui->attendedTransferCallButton, "attend", "attended_transfer",
                          &CallProgressScreen::onAttendedTransferCallButtonClicked},
             ActionButton{ui->transferCallButton, "blind", "blind_transfer",
                          &CallProgressScreen::onTransferCallButtonClicked},
             ActionButton{ui->joinCallButton, "merge", "merge_calls", &CallProgressScreen::onJoinCallButtonClicked},
             ActionButton{ui->splitCallButton, "split", "split_calls", &CallProgressScreen::onSplitCallButtonClicked},
             ActionButton{ui->completeAttendedTransferButton, "transfer", "transfer_call",
                          &CallProgressScreen::onCompleteAttendedTransferButtonClicked},
             ActionButton{ui->cancelRedirect, "cancel", "cancel", &CallProgressScreen::onCancelRedirectClicked},
             ActionButton{ui->acceptTransferButton, "accept", "transfer_call",
                          &CallProgressScreen::onAcceptTransferButtonClicked},
             ActionButton{ui->rejectTransferButton, "reject", "cancel",
                          &CallProgressScreen::onRejectTransferButtonClicked},
         }) {
        action.button->setText(GuiTranslate::translate(action.caption));
        action.button->setActionToolTip(GuiTranslate::translate(action.toolTip));
        connect(action.button, &CallActionToolButton::callActionToolButtonClicked, this, action.slot);
        mActionButtons.append(action.button);
    }

    ui->shareScreenButton->setToolTip(GuiTranslate::translate("share_screen"));
    ui->videoCallButton->setToolTip(GuiTranslate::translate("toggle_video"));
    ui->addUserButton->setToolTip(GuiTranslate::translate("add_call"));
    ui->recordCallButton->setToolTip(GuiTranslate::translate("record_call"));
    ui->switchToDialogLayoutButton->setToolTip(GuiTranslate::translate("switch_to_dialog"));

    ui->audioDeviceWarningContainerWidget->hide();
    ui->audioDeviceWarningWidget->setStyleSheet(QString::fromLatin1(kWarningStyle));
    ui->callInfoButton->show();

    // Loaded once here and then swapped by state, so a refresh tick doesn't have to load an icon
    // again.
    mRecordIcon = themedIcon(kRecordIcon);
    mRecordSelectedIcon = themedIcon(kRecordSelectedIcon);
    mInfoIcon = themedIcon(kInfoIcon);
    mInfoFocusedIcon = themedIcon(kInfoFocusedIcon);
    ui->recordCallButton->setIcon(mRecordIcon);
    ui->callInfoButton->setIcon(mInfoIcon);

    mDtmfKeypad = new DtmfKeypad(this);
    mDtmfKeypad->hide();
    // The plain widget flag embeds the keypad in this screen, so its position is in the screen's
    // own coordinates. The call info dialog below is a separate tool window and is placed in
    // global ones.
    mDtmfKeypad->setWindowFlags(Qt::Widget);
    // Following the visibility signal keeps the button right however the keypad was closed. Focus
    // returns to the screen so that further digit keys reach keyPressEvent.
    connect(mDtmfKeypad, &DtmfKeypad::visibilityChanged, this, [this](bool visible) {
        ui->dtmfKeypadButton->setSelected(visible);
        if (!visible)
            setFocus();
    });
    mCallInfoDialog = new CallInfoDialog(refreshTimer, this);
    mCallInfoDialog->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    connect(mCallInfoDialog, &CallInfoDialog::visibilityChanged, this, [this](bool visible) {
        mCallInfoDialogVisible = visible;
        ui->callInfoButton->setIcon(visible ? mInfoFocusedIcon : mInfoIcon);
    });
    // Comes last because it works on the widgets made above; it leaves the screen with no group
    // and all action bars hidden.
    clearScreen();
}

CallProgressScreen::~CallProgressScreen()
{
    // Frees only the struct of pointers; the widgets belong to Qt's parent tree.
    delete ui;
}

void CallProgressScreen::configureForCallGroup(const qor::string& callGroupId)
{
    // The callers may pass this screen's own id, which clearing empties.
    const qor::string id = callGroupId;
    // Clearing first removes both party widgets, so the early returns in the two view builders
    // can't keep an old view on this path.
    clearScreen();
    if (mDtmfKeypad->isVisible())
        mDtmfKeypad->hide();
    if (mCallInfoDialog->isVisible())
        mCallInfoDialog->hide();
    // The base stores the id, calls back into configureForSingleCall or configureForConference,
    // and then refreshes. For a group without calls the screen stays cleared.
    CallProgressBase::configureForCallGroup(id);
    emit onConfiguredForCallGroup();
}

void CallProgressScreen::clearScreen()
{
    // Calls the base version by name, because this class's own override calls clearScreen and
    // would recurse. The empty id also resets the visible group held by the call manager.
    CallProgressBase::configureForCallGroup({});
    mTransferOffered = {};
    ui->redirectInProgressActionBar->hide();
    ui->callProgressActionBar->hide();
    ui->transferOfferedActionBar->hide();
    ui->conferencingActionBar->hide();
    // Undoes the dimming that a refresh without a call applies.
    for (QWidget* button : {static_cast<QWidget*>(ui->videoCallButton), static_cast<QWidget*>(ui->addUserButton),
                            static_cast<QWidget*>(ui->shareScreenButton), static_cast<QWidget*>(ui->recordCallButton)})
        WidgetUtils::setDimmedDisabled(button, false);
    removePartyWidgets();
}

// At most one of the two party widgets is normally present. Their null pointers tell the other
// methods which view is up, so each is reset as soon as its widget is deleted.
void CallProgressScreen::removePartyWidgets()
{
    QLayout* area = ui->callParticipantsContainerWidget->layout();
    if (mParticipantWidget) {
        area->removeWidget(mParticipantWidget);
        delete mParticipantWidget;
        mParticipantWidget = nullptr;
        // Cleared together with its widget, since the refresh reads the call's state whenever the
        // widget exists.
        mSingleCall = {};
    }
    if (mConferenceWidget) {
        area->removeWidget(mConferenceWidget);
        delete mConferenceWidget;
        mConferenceWidget = nullptr;
    }
}

void CallProgressScreen::adaptToScreenHeight(int screenHeight)
{
    if (mParticipantWidget)
        mParticipantWidget->applyScreenHeight(screenHeight);
    if (mConferenceWidget)
        mConferenceWidget->applyScreenHeight(screenHeight);
    for (CallActionToolButton* button : mActionButtons)
        button->applyScreenHeight(screenHeight);
}

void CallProgressScreen::configureForSingleCall(CallEventPointer call)
{
    // Keeps the existing widget when it already shows the same call, compared by event id. A null
    // call always leads to a rebuild.
    if (mParticipantWidget && call && mSingleCall && mSingleCall->eventId() == call->eventId())
        return;
    removePartyWidgets();
    mSingleCall = call;
    // Created without a parent; adding it to the container's layout below gives it one.
    mParticipantWidget = new CallParticipantWidget(call);
    connect(mParticipantWidget, &CallParticipantWidget::callParticipantOnEndCall, this,
            &CallProgressScreen::callParticipantOnEndCall);
    connect(mParticipantWidget, &CallParticipantWidget::callParticipantOnSplitCall, this,
            &CallProgressScreen::callParticipantOnSplitCall);
    connect(mParticipantWidget, &CallParticipantWidget::callParticipantOnHoldCall, this,
            &CallProgressScreen::callParticipantOnHoldCall);
    ui->callParticipantsContainerWidget->layout()->addWidget(mParticipantWidget);
}

void CallProgressScreen::configureForConference()
{
    // Compares only the group id, so a change of members does not rebuild the widget here;
    // stateChangedForCall rebuilds the participants when a call ends.
    if (mConferenceWidget && mConferenceWidget->callGroupId() == callGroupId())
        return;
    removePartyWidgets();
    mConferenceWidget = new ConferenceCallActionWidget(callGroupId());
    connect(mConferenceWidget, &ConferenceCallActionWidget::conferenceCallActionWidgetOnEndCall, this,
            &CallProgressScreen::conferenceCallActionWidgetOnEndCall);
    connect(mConferenceWidget, &ConferenceCallActionWidget::conferenceCallActionWidgetOnHoldCall, this,
            &CallProgressScreen::conferenceCallActionWidgetOnHoldCall);
    ui->callParticipantsContainerWidget->layout()->addWidget(mConferenceWidget);
}

void CallProgressScreen::setMuted(bool muted)
{
    if (Softphone::Instance* sdk = Softphone::Implementation::instance(); sdk && sdk->audio)
        sdk->audio->setMute(Softphone::Microphone::Type(2), muted);
}

void CallProgressScreen::updateAudioDeviceWarning()
{
    // An empty device list shows the bar. This runs on configuration and on device changes, not on
    // every tick.
    if (!AudioDeviceUtils::audioDevices(0).empty()) {
        ui->audioDeviceWarningContainerWidget->hide();
        return;
    }
    ui->audioDeviceWarningLabel->setText(GuiTranslate::translate("outgoing_audio_will_not_work_as_we_are_a"));
    ui->audioDeviceWarningContainerWidget->show();
}

// Picks the action bars by priority: conference, no call, offered transfer, redirect being set up,
// redirect in progress, ordinary call. Each case but the last returns early, so moving one changes
// which state wins.
void CallProgressScreen::refreshTimerTicked()
{
    Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
    CallEventPointer current = activeCallEvent();
    const Call::Redirection::RedirectCapabilities options = redirection.getCapabilities(current);
    const bool recordingAllowed = !isPreferenceOn("norec");
    ui->recordCallButton->setVisible(recordingAllowed);

    const qor::string group = callGroupId();
    // A conference has no blind transfer, and the attended one appears only when the capabilities
    // offer it. Returning here also skips the single-call checks below.
    if (CallUtils::isConference(group)) {
        if (mConferenceWidget)
            mConferenceWidget->refresh();
        ui->transferCallButton->hide();
        ui->attendedTransferCallButton->setVisible(!(options.attendedTransfer == Capability::NotAvailable));
        ui->redirectInProgressActionBar->hide();
        ui->callProgressActionBar->show();
        updateConferencingBar(true);
        return;
    }

    current = activeCallEvent();
    Softphone::Instance::Calls* calls = sdkCalls();
    // With nothing to act on, every bar is hidden and the top buttons are dimmed; clearScreen
    // enables them again.
    if (!current || !calls) {
        ui->redirectInProgressActionBar->hide();
        ui->callProgressActionBar->hide();
        ui->transferOfferedActionBar->hide();
        ui->conferencingActionBar->hide();
        for (QWidget* button :
             {static_cast<QWidget*>(ui->videoCallButton), static_cast<QWidget*>(ui->addUserButton),
              static_cast<QWidget*>(ui->shareScreenButton), static_cast<QWidget*>(ui->recordCallButton)})
            WidgetUtils::setDimmedDisabled(button, true);
        return;
    }

    if (mParticipantWidget) {
        mParticipantWidget->refresh();
        const Call::State::Type state = calls->state(mSingleCall);
        // An incoming call not yet answered can't take tones, be recorded or move to the compact
        // window, so those controls are hidden. Hiding the keypad's container also stops digit
        // keys in keyPressEvent.
        const bool unanswered = state == Call::State::IncomingTrying || state == Call::State::IncomingRinging ||
                                state == Call::State::IncomingIgnored;
        ui->dtmfButtonContainer->setVisible(!unanswered);
        ui->switchToDialogLayoutButton->setVisible(!unanswered);
        ui->recordCallButton->setVisible(!unanswered && recordingAllowed);
    }
    showRecordingState(current);

    const Redirect redirectState = redirection.getState();
    // An offer on the shown call is tested before the redirect state, so its bar wins even while a
    // redirect is under way.
    if (mTransferOffered && mTransferOffered == current) {
        ui->transferOfferedActionBar->show();
        return;
    }
    if (redirectState == Redirect::SourceAssigned || redirectState == Redirect::TargetAssigned) {
        // Completing needs an attended transfer that already has its target: with SourceAssigned
        // the button stays hidden, with TargetAssigned it appears. A blind transfer never shows
        // it.
        ui->completeAttendedTransferButton->setVisible(redirection.getType() == RedirectType::AttendedTransfer &&
                                                       redirectState == Redirect::TargetAssigned);
        ui->dtmfButtonContainer->show();
        ui->redirectInProgressActionBar->show();
        ui->callProgressActionBar->hide();
        updateConferencingBar(true);
        return;
    }
    // The transfer is now running, so no action is offered until the state changes.
    if (redirectState == Redirect::InProgress) {
        ui->completeAttendedTransferButton->hide();
        ui->dtmfButtonContainer->hide();
        ui->redirectInProgressActionBar->hide();
        ui->callProgressActionBar->hide();
        ui->conferencingActionBar->hide();
        return;
    }
    Call::Repository* calls2 = repository();
    if (calls2 && calls2->groupHasEstablishedCall(group)) {
        current = activeCallEvent();
        if (!current)
            return;
        ui->transferCallButton->setVisible(options.canBlindTransfer);
        // The attended transfer needs both the manager's canCancel() and a capability other than
        // NotAvailable.
        ui->attendedTransferCallButton->setVisible(redirection.canCancel() &&
                                                   !(options.attendedTransfer == Capability::NotAvailable));
        ui->addToCallButton->show();
        updateConferencingBar(true);
    } else {
        ui->transferCallButton->hide();
        ui->attendedTransferCallButton->hide();
        ui->addToCallButton->hide();
        // Without an established call in this group, joining is still offered if the repository
        // reports a ringing or established call.
        updateConferencingBar(calls2 && calls2->existsCallInStates({Call::State::Ringing, Call::State::Established}));
    }
    ui->callProgressActionBar->show();
    ui->redirectInProgressActionBar->hide();
}

void CallProgressScreen::updateConferencingBar(bool show)
{
    if (!show) {
        ui->conferencingActionBar->hide();
        return;
    }
    const qor::string group = callGroupId();
    // Two groups is also the minimum that joinCallsIntoConference accepts. Two single calls show
    // join without split; one conference of three shows split without join; one lone call hides
    // the bar.
    ui->joinCallButton->setVisible(CallUtils::activeCallGroupCount() >= 2);
    ui->splitCallButton->setVisible(CallUtils::isConference(group) && CallUtils::activeCallCountInGroup(group) > 1);
    // Asks isHidden() and not isVisible(): children of a hidden bar are never visible, so with
    // isVisible() a bar once hidden could not come back.
    ui->conferencingActionBar->setVisible(!ui->joinCallButton->isHidden() || !ui->splitCallButton->isHidden());
}

void CallProgressScreen::showRecordingState(const CallEventPointer& call)
{
    Softphone::Instance::Calls* calls = sdkCalls();
    // The same test as in toggleRecording, so the icon and the next click agree. A missing call or
    // engine shows as not recording.
    const bool recording = calls && call && calls->recordingStatus(call).state == 1;
    WidgetUtils::setSelected(ui->recordCallButton, recording);
    ui->recordCallButton->setIcon(recording ? mRecordSelectedIcon : mRecordIcon);
}

void CallProgressScreen::stateChangedForCall(Call::State::Type state, const CallEventPointer& call)
{
    // The base refreshes first for any state; the rest deals only with an ended call of the shown
    // group.
    CallProgressBase::stateChangedForCall(state, call);
    const qor::string group = callGroupId();
    if (group.empty() || CallUtils::callGroupIdOf(call) != group || !Call::State::isTerminal(state))
        return;
    // When a conference of three loses one call, its participants are rebuilt. When one of two is
    // left, the screen is configured again and becomes a single-call view.
    if (CallUtils::isConference(group)) {
        if (mConferenceWidget)
            mConferenceWidget->rebuildParticipants();
        if (CallUtils::callsInGroup(group).size() == 1)
            configureForCallGroup(group);
    }
    // Clearing comes before the signal, so listeners get a screen that no longer names the ended
    // group.
    if (!CallUtils::hasActiveCallInGroup(group)) {
        clearScreen();
        emit callProgressScreenOnClose(this);
    }
}

void CallProgressScreen::onTransferOffered(CallEventPointer call)
{
    // Offers for other groups are ignored. The stored call is compared with the shown one in the
    // refresh, which brings up the bar.
    if (call && CallUtils::callGroupIdOf(call) == callGroupId()) {
        mTransferOffered = std::move(call);
        refreshTimerTicked();
    }
}

void CallProgressScreen::onApplicationWindowMoved()
{
    if (mDtmfKeypad->isVisible())
        positionDtmfKeypad();
    if (mCallInfoDialog->isVisible())
        positionCallInfoDialog();
}

void CallProgressScreen::onDtmfKeypadButtonClicked()
{
    if (mDtmfKeypad->isVisible()) {
        mDtmfKeypad->hide();
        return;
    }
    // Digits and position are set before showing, so the keypad doesn't appear with another
    // group's digits or in an old place.
    mDtmfKeypad->loadCallGroupDigits(callGroupId());
    positionDtmfKeypad();
    mDtmfKeypad->show();
}

void CallProgressScreen::positionDtmfKeypad()
{
    const QScreen* current = screen();
    // Applied before the width and height are read below, so the placement uses the keypad's size
    // for this screen. Without a screen the height passed is 0.
    mDtmfKeypad->applyScreenHeight(current ? current->geometry().height() : 0);
    // Centred but never left of the edge. In a screen 800 wide the centre is 399: a keypad of 300
    // starts at 249, while one of 900 would start at -51 and is moved to 0.
    const int x = std::max(0, rect().center().x() - mDtmfKeypad->width() / 2);
    // Leaves 5 pixels above the button: with its top at 600 and a keypad 320 high, y is 275.
    const int y = ui->dtmfKeypadButton->mapTo(this, QPoint(0, 0)).y() - mDtmfKeypad->height() - 5;
    mDtmfKeypad->move(x, y);
}

void CallProgressScreen::on_callInfoButton_clicked()
{
    if (mCallInfoDialog->isVisible()) {
        mCallInfoDialog->hide();
        return;
    }
    mCallInfoDialog->configureForCallGroup(callGroupId());
    positionCallInfoDialog();
    mCallInfoDialog->show();
}

void CallProgressScreen::positionCallInfoDialog()
{
    // The button's own corner: the banner that holds it moves down while the microphone warning shows.
    QPoint corner = ui->callInfoButton->mapToGlobal(ui->callInfoButton->rect().bottomRight());
    // Lines the dialog's right side up with the button's and drops it 5 pixels below. A corner at
    // (1000, 80) and a width of 300 put its top left at (700, 85).
    corner.rx() -= mCallInfoDialog->width();
    corner.ry() += 5;
    mCallInfoDialog->setGeometry(QRect(corner, mCallInfoDialog->size()));
}

void CallProgressScreen::onCollapsedPanel(TabView::Panel panel)
{
    QSpacerItem* bottom = ui->bottomSpacer;
    // The list-only layout drops captions and spacing to save room, and details-only restores
    // them. Any other panel value changes nothing.
    if (panel == TabView::ListOnly) {
        for (CallActionToolButton* button : mActionButtons)
            button->hideText();
        ui->callProgressActionBar->layout()->setSpacing(0);
        bottom->changeSize(0, 0, QSizePolicy::Ignored, QSizePolicy::Minimum);
        ui->widget_9->hide();
        ui->widget_10->hide();
    } else if (panel == TabView::DetailsOnly) {
        for (CallActionToolButton* button : mActionButtons)
            button->showText();
        ui->callProgressActionBar->layout()->setSpacing(5);
        bottom->changeSize(0, 0, QSizePolicy::Ignored, QSizePolicy::Expanding);
        ui->widget_9->show();
        ui->widget_10->show();
    } else {
        return;
    }
    // Qt's layout doesn't notice changeSize() on a spacer it already holds, so it has to be
    // invalidated for the new policy to take effect.
    ui->verticalLayout_31->invalidate();
}

void CallProgressScreen::mouseReleaseEvent(QMouseEvent* event)
{
    CallProgressBase::mouseReleaseEvent(event);
    // A click that reaches the screen dismisses the info dialog, and the keypad too unless the
    // pointer is over it.
    if (mCallInfoDialog->isVisible())
        mCallInfoDialog->hide();
    if (mDtmfKeypad->isVisible() && !mDtmfKeypad->underMouse())
        mDtmfKeypad->hide();
}

void CallProgressScreen::keyPressEvent(QKeyEvent* event)
{
    // Keys dial only while the keypad's button container is visible, so they do nothing special
    // before an incoming call is answered.
    if (!Utils::isDtmfKey(event->key()) || !ui->dtmfButtonContainer->isVisible()) {
        CallProgressBase::keyPressEvent(event);
        return;
    }
    // Marks the press as handled here, so that its release goes to the keypad too, even if the
    // container is hidden in the meantime.
    mDtmfKeyHeld = true;
    mDtmfKeypad->loadCallGroupDigits(callGroupId());
    positionDtmfKeypad();
    mDtmfKeypad->handleKeyPress(event);
    mDtmfKeypad->show();
}

void CallProgressScreen::keyReleaseEvent(QKeyEvent* event)
{
    // A release whose press was not taken here gets the default handling, so the keypad doesn't
    // see a release without its press.
    if (!Utils::isDtmfKey(event->key()) || !mDtmfKeyHeld) {
        CallProgressBase::keyReleaseEvent(event);
        return;
    }
    mDtmfKeypad->handleKeyRelease(event);
    mDtmfKeyHeld = false;
}

void CallProgressScreen::resizeEvent(QResizeEvent* event)
{
    CallProgressBase::resizeEvent(event);
    // The keypad's place is worked out from the screen's width and the button's position, and both
    // can change with the size.
    if (mDtmfKeypad->isVisible())
        positionDtmfKeypad();
    else if (mCallInfoDialog->isVisible())
        positionCallInfoDialog();
}

void CallProgressScreen::showEvent(QShowEvent* event)
{
    CallProgressBase::showEvent(event);
    if (mDtmfKeypad->isVisible())
        positionDtmfKeypad();
    else
        setFocus();
}

void CallProgressScreen::hideEvent(QHideEvent* event)
{
    if (mDtmfKeypad->isVisible())
        mDtmfKeypad->hide();
    // Needs an explicit hide: the dialog is a window of its own, and Qt doesn't hide child windows
    // along with their parent.
    if (mCallInfoDialog->isVisible())
        mCallInfoDialog->hide();
    emit callScreenHidden();
    CallProgressBase::hideEvent(event);
}
