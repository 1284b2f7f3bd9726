// The shared logic of the call windows: the call group they show, its refresh, and its hold, recording and joining.
#pragma once

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#include "core/qor_string.h"
#endif

#include <QWidget>

class QTimer;

// The base of the full call screen and the compact call window: it shows one call group, identified by its id, and
// hears the engine's call, audio-device and mute events for its whole life through the three delegate parts (made in
// the order of its bases, gone in the reverse). Its owner hands it a refresh timer, which it follows and does not
// own. The group operations go to the SDK; the signals ask the main window for layout changes. Main thread; owned by
// its Qt parent or, for a top-level window, by whoever made it.
class CallProgressBase : public QWidget, public CallsDelegate, public AudioRouteDelegate, public MuteDelegate
{
    Q_OBJECT

public:
    using CallEventPointer = Call::CallEventPointer;

    CallProgressBase(QTimer* refreshTimer, QWidget* parent = nullptr);
    ~CallProgressBase() override;

    // Shows the group: a single call or a conference view, then a refresh; only the id when the group has no calls.
    virtual void configureForCallGroup(const qor::string& callGroupId);
    virtual qor::string callGroupId() const;
    // The group's first call; null when the group is gone or empty.
    virtual CallEventPointer activeCallEvent() const;
    // Builds the view of a group of exactly one call.
    virtual void configureForSingleCall(CallEventPointer call) = 0;
    // Builds the view of a group of several calls.
    virtual void configureForConference() = 0;
    // Resumes a held single call (its group made active, true) or holds it (false); puts a conference on hold when
    // it is the active group, else makes it active (whether it was held). False without calls.
    virtual bool toggleHold();
    // Stops the group's recording while it records, else starts it; false without a call.
    virtual bool toggleRecording();
    // Moves every live call of every other group into the first conference, or into a new one when there is none;
    // its id, empty with fewer than two groups.
    virtual qor::string joinCallsIntoConference();
    // Mutes or unmutes the microphone.
    virtual void setMuted(bool muted) = 0;
    // Shows the warning bar while the computer has no microphone.
    virtual void updateAudioDeviceWarning() = 0;

    // The engine's events: a state or hold change of a call of this group, and every redirect change, refresh the
    // window; a device change updates the warning; a mute change shows it on the notification bar.
    void stateChangedForCall(Call::State::Type state, const CallEventPointer& call) override;
    void onCallHoldStateChanged(Call::HoldStates holdStates, const CallEventPointer& call) override;
    void onRedirectStateChanged(Call::Redirection::RedirectType type, Call::Redirection::RedirectState state) override;
    void onAudioDevicesChanged(const Softphone::AudioDeviceSnapshot& devices) override;
    void onMuteChanged(bool muted, Softphone::Microphone::Type microphone) override;

signals:
    void callProgressSwitchToDialogLayout(QWidget* sender, qor::string callGroupId);
    void callProgressShowOrHideMessageStreamForActiveCall(QWidget* sender);
    void callProgressShowCallProgressDialogForCall(Call::CallEventPointer callEvent);
    void callProgressScreenOnClose(QWidget* sender);
    void callProgressScreenOnAcceptTransferOffered(Call::CallEventPointer callEvent);
    void callProgressScreenOnRejectTransferOffered(Call::CallEventPointer callEvent);

public slots:
    // Brings the whole view up to date.
    virtual void refreshTimerTicked() = 0;

protected slots:
    virtual void on_holdCallButton_clicked();
    virtual void on_endCallButton_clicked();

protected:
    // Whether the group's first call is held on either side.
    bool isCallGroupHeld() const;

private:
    // Whether the call belongs to the shown group.
    bool showsCallOf(const CallEventPointer& call) const;

    qor::string mCallGroupId;
    QTimer* mRefreshTimer;
};
