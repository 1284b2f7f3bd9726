// The call screen's handlers: ending, holding and recording the group, the transfers and the redirect flow, merging
// and splitting, adding a call, the offered transfers and the switch to the compact window.
// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Call/Call_RedirectionManager.h"
#include "Context/Softphone_Context.h"
#include "Interface/Softphone_Implementation.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"

#include "EngineBridge/ApplicationInterface.h"

#include "CallScreens/CallProgressScreen.h"

#include "EngineBridge/SoftphoneDelegate.h"
#include "Utils/CallUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"

#include "ui_CallProgressScreen.h"

#include <QAction>
#include <QMenu>

namespace
{
using Capability = Call::Redirection::AttendedTransferCapability;
using Redirect = Call::Redirection::RedirectState;

Softphone::Instance::Calls* sdkCalls()
{
    Softphone::Instance* sdk = Softphone::Implementation::instance();
    return sdk && sdk->calls && sdk->calls->conferences ? sdk->calls.get() : nullptr;
}

// A menu under the button of an entry per call: the party's name, the call's event id as decimal text.
void popUpCallMenu(QWidget* button, const qor::array<Call::CallEventPointer>& calls, QObject* receiver,
                   void (CallProgressScreen::*slot)(QAction*))
{
    auto* menu = new QMenu(button);
    for (const Call::CallEventPointer& call : calls) {
        const QString name = call->remoteUsers.empty() ? QString() : QtText::fromUtf8(call->remoteUsers[0].displayName);
        QAction* action = menu->addAction(name);
        action->setData(QString::number(call->eventId()));
    }
    QObject::connect(menu, &QMenu::triggered, static_cast<CallProgressScreen*>(receiver), slot);
    menu->popup(button->parentWidget()->mapToGlobal(button->pos() + QPoint(0, button->height())));
}

// The live call whose event id the menu entry carries; null when it has ended.
Call::CallEventPointer menuCall(const QAction* action)
{
    bool number = false;
    const uint eventId = action ? action->data().toString().toUInt(&number, 10) : 0;
    return number ? CallUtils::activeCallById(int32_t(eventId)) : Call::CallEventPointer();
}
} // namespace

void CallProgressScreen::on_switchToDialogLayoutButton_clicked()
{
    emit callProgressSwitchToDialogLayout(this, callGroupId());
}

void CallProgressScreen::on_showOrHideMessageStreamForActiveCallButton_clicked()
{
    emit callProgressShowOrHideMessageStreamForActiveCall(this);
}

void CallProgressScreen::callParticipantOnEndCall(CallEventPointer)
{
    Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance();
    Softphone::Instance::Calls* calls = sdkCalls();
    if (application && calls)
        for (const CallEventPointer& call : CallUtils::callsInGroup(callGroupId())) {
            if (!calls->exists(call))
                continue;
            const Call::State::Type state = CallUtils::callState(call);
            if (state == Call::State::IncomingTrying || state == Call::State::IncomingRinging) {
                const qor::string reason("CallProgressScreen reject button pressed");
                // A call the rejection refuses (one still trying) is ended all the same: no screen is left for it.
                if (!application->rejectIncomingCall(call, reason))
                    application->hangUpCall(call, reason);
            } else {
                application->hangUpCall(call, qor::string("CallProgressScreen hangup button pressed"));
            }
        }
    clearScreen();
    emit callProgressScreenOnClose(this);
}

void CallProgressScreen::conferenceCallActionWidgetOnEndCall(qor::string group)
{
    Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance();
    Softphone::Instance::Calls* calls = sdkCalls();
    if (application && calls)
        for (const CallEventPointer& call : CallUtils::callsInGroup(group))
            if (calls->exists(call))
                application->hangUpCall(call, qor::string("CallProgressScreen Conference call hangup button pressed"));
    clearScreen();
    emit callProgressScreenOnClose(this);
}

void CallProgressScreen::callParticipantOnHoldCall(CallEventPointer)
{
    toggleHold();
}

void CallProgressScreen::conferenceCallActionWidgetOnHoldCall(qor::string)
{
    toggleHold();
}

void CallProgressScreen::on_recordCallButton_clicked()
{
    if (toggleRecording())
        if (const CallEventPointer current = activeCallEvent())
            showRecordingState(current);
}

void CallProgressScreen::onTransferCallButtonClicked()
{
    Logging::log("User initiated blind transfer.");
    Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
    const CallEventPointer current = activeCallEvent();
    if (redirection.canCancel() && redirection.getCapabilities(current).canBlindTransfer)
        redirection.setBlindTransferSource(current);
}

void CallProgressScreen::onAttendedTransferCallButtonClicked()
{
    Logging::log("User initiated attended transfer.");
    Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
    const CallEventPointer current = activeCallEvent();
    const Call::Redirection::RedirectCapabilities options = redirection.getCapabilities(current);
    if (!redirection.canCancel())
        return;
    if (options.attendedTransfer == Capability::Direct && !options.candidates.empty())
        redirection.attendedTransfer(current, options.candidates[0]);
    else if (options.attendedTransfer == Capability::NewCall)
        redirection.setAttendedTransferSource(current);
    else if (options.attendedTransfer == Capability::PickAnotherCall)
        popUpCallMenu(ui->attendedTransferCallButton, options.candidates, this,
                      &CallProgressScreen::onActiveCallAvailableForAttendedTransferMenuItemTapped);
}

void CallProgressScreen::onActiveCallAvailableForAttendedTransferMenuItemTapped(QAction* menuAction)
{
    Logging::log("User initiated attended transfer from Popup Menu after selecting the call.");
    const CallEventPointer target = menuCall(menuAction);
    if (!target)
        return;
    Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
    const CallEventPointer current = activeCallEvent();
    const Capability capability = redirection.getCapabilities(current).attendedTransfer;
    if (redirection.canCancel() && (capability == Capability::PickAnotherCall || capability == Capability::Direct))
        redirection.attendedTransfer(current, target);
}

void CallProgressScreen::onCompleteAttendedTransferButtonClicked()
{
    Logging::log("Complete Attended Transfer clicked by user.");
    Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
    if (redirection.getType() == Call::Redirection::RedirectType::AttendedTransfer &&
        redirection.getState() == Redirect::TargetAssigned)
        redirection.completeAttendedTransfer();
}

void CallProgressScreen::onCancelRedirectClicked()
{
    Logging::log("User cancelled the redirect process.");
    Softphone::Context::redirectionManager().cancel();
}

void CallProgressScreen::onAcceptTransferButtonClicked()
{
    emit callProgressScreenOnAcceptTransferOffered(activeCallEvent());
}

void CallProgressScreen::onRejectTransferButtonClicked()
{
    emit callProgressScreenOnRejectTransferOffered(activeCallEvent());
}

void CallProgressScreen::onJoinCallButtonClicked()
{
    Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
    if (redirection.getState() == Redirect::InProgress)
        return;
    if (redirection.getType() == Call::Redirection::RedirectType::AttendedTransfer)
        redirection.cancel();
    const qor::string conference = joinCallsIntoConference();
    if (!conference.empty())
        emit callProgressScreenOnConfrenceCallCreated(conference);
}

void CallProgressScreen::onSplitCallButtonClicked()
{
    Softphone::Instance::Calls* calls = sdkCalls();
    qor::array<CallEventPointer> live;
    if (calls)
        for (const CallEventPointer& call : CallUtils::callsInGroup(callGroupId()))
            if (!Call::State::isTerminal(calls->state(call)))
                live.push_back(call);
    popUpCallMenu(ui->splitCallButton, live, this,
                  &CallProgressScreen::onConferenceCallsAvailableForSplitMenuItemTapped);
}

void CallProgressScreen::onConferenceCallsAvailableForSplitMenuItemTapped(QAction* menuAction)
{
    const CallEventPointer call = menuCall(menuAction);
    Softphone::Instance::Calls* calls = sdkCalls();
    if (!call || !calls)
        return;
    calls->conferences->split(call, true);
    configureForCallGroup(callGroupId());
}

void CallProgressScreen::callParticipantOnSplitCall(CallEventPointer call)
{
    splitIntoCompactWindow(call);
}

void CallProgressScreen::conferenceCallActionWidgetOnSplitCall(qor::string, CallEventPointer call)
{
    splitIntoCompactWindow(call);
}

void CallProgressScreen::splitIntoCompactWindow(const CallEventPointer& call)
{
    Softphone::Instance::Calls* calls = sdkCalls();
    if (!call || !calls)
        return;
    calls->conferences->split(call, true);
    configureForCallGroup(callGroupId());
    emit callProgressShowCallProgressDialogForCall(call);
}

void CallProgressScreen::onAddToCallButtonClicked()
{
    const PreferenceKeys::BasicKey* holdOnAdd =
        PreferenceKeys::findKeyByName(qor::array_const_ref<char>("holdOnAddCall"));
    if (holdOnAdd && PreferenceKeys::isKeyOn(*holdOnAdd) && !isCallGroupHeld())
        toggleHold();
    SoftphoneDelegate::instance().onCallMarkedToAddNewCall(activeCallEvent());
    if (Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance())
        application->showNotificationBar(GuiTranslate::translate("pick_a_contact_or_use_dialpad"), 1, -1, false, 1,
                                         true);
}
