// The full call screen: one call group with its party or conference, its banners, action bars and pop-ups.
#pragma once

#include "CallScreens/CallProgressBase.h"
#include "MainWindow/TabView.h"

#include <QIcon>
#include <QList>

class CallActionToolButton;
class CallInfoDialog;
class CallParticipantWidget;
class ConferenceCallActionWidget;
class DtmfKeypad;
class QAction;

namespace Ui
{
class CallProgressScreen;
}

// The call screen of the main window's dial-pad tab: from top to bottom a warning while no microphone is found, a
// banner with the record and call-information buttons, the group's party (or its conference), and the keypad button
// with the four action bars, whose buttons follow the call's state and the redirect flow. It keeps itself current
// from the engine's events and the owner's refresh timer, and asks to be closed when its group has no live call.
// Main thread; made once by the dial-pad tab, its Qt parent, which configures it for a group at a time.
class CallProgressScreen : public CallProgressBase, public ApplicationDelegate
{
    Q_OBJECT

public:
    CallProgressScreen(QTimer* refreshTimer, QWidget* parent = nullptr);
    ~CallProgressScreen() override;

    // Rebuilds the screen for the group (the screen's own id rebuilds it as it is now).
    void configureForCallGroup(const qor::string& callGroupId) override;
    // Back to the empty screen: no group, no party, the four bars hidden.
    void clearScreen();
    // The sizes of the party and the buttons for a screen of that height.
    void adaptToScreenHeight(int screenHeight);

    void configureForSingleCall(CallEventPointer call) override;
    void configureForConference() override;
    void setMuted(bool muted) override;
    void updateAudioDeviceWarning() override;

    // A call of the group that ends may close the screen or turn a conference into a single call.
    void stateChangedForCall(Call::State::Type state, const CallEventPointer& call) override;
    // The offer stays shown until the screen is cleared.
    void onTransferOffered(CallEventPointer call) override;
    // The pop-ups follow the main window.
    void onApplicationWindowMoved() override;

    CallParticipantWidget* participantWidget() const { return mParticipantWidget; }
    ConferenceCallActionWidget* conferenceWidget() const { return mConferenceWidget; }
    DtmfKeypad* dtmfKeypad() const { return mDtmfKeypad; }
    CallInfoDialog* callInfoDialog() const { return mCallInfoDialog; }

signals:
    void callProgressScreenOnConfrenceCallCreated(qor::string conferenceCallGroupId);
    void onConfiguredForCallGroup();
    void callScreenHidden();

public slots:
    void refreshTimerTicked() override;
    // 0 the compact form, 2 the full one; 1 changes nothing.
    void onCollapsedPanel(TabView::Panel panel);

private slots:
    // Asks the main window for the group's compact window.
    void on_switchToDialogLayoutButton_clicked();
    void on_showOrHideMessageStreamForActiveCallButton_clicked();
    // Rejects the group's ringing calls and hangs up the others, then asks to be closed.
    void callParticipantOnEndCall(CallEventPointer callEvent);
    // Splits the call off into a compact window of its own.
    void callParticipantOnSplitCall(CallEventPointer callEvent);
    void callParticipantOnHoldCall(CallEventPointer callEvent);
    void conferenceCallActionWidgetOnEndCall(qor::string callGroupId);
    void conferenceCallActionWidgetOnSplitCall(qor::string callGroupId, CallEventPointer callEvent);
    void conferenceCallActionWidgetOnHoldCall(qor::string callGroupId);
    void on_recordCallButton_clicked();
    void on_callInfoButton_clicked();
    void onDtmfKeypadButtonClicked();
    void onJoinCallButtonClicked();
    void onTransferCallButtonClicked();
    // At once with one other call, from a menu with more, or as the source of a new call.
    void onAttendedTransferCallButtonClicked();
    void onActiveCallAvailableForAttendedTransferMenuItemTapped(QAction* menuAction);
    void onCompleteAttendedTransferButtonClicked();
    void onCancelRedirectClicked();
    void onSplitCallButtonClicked();
    void onConferenceCallsAvailableForSplitMenuItemTapped(QAction* menuAction);
    void onAddToCallButtonClicked();
    void onAcceptTransferButtonClicked();
    void onRejectTransferButtonClicked();

protected:
    // A click anywhere closes the information dialog, and the keypad unless the click is on it.
    void mouseReleaseEvent(QMouseEvent* event) override;
    // A DTMF key while the keypad button shows opens the keypad and sends it.
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The bar of merge and split, hidden when neither applies or when `show` is false.
    void updateConferencingBar(bool show);
    // The record button's look for the engine's recording state of the call.
    void showRecordingState(const CallEventPointer& call);
    // Centred above the keypad button.
    void positionDtmfKeypad();
    // Under the information button, its right edge at the button's.
    void positionCallInfoDialog();
    void removePartyWidgets();
    void splitIntoCompactWindow(const CallEventPointer& call);

    Ui::CallProgressScreen* ui;
    CallParticipantWidget* mParticipantWidget = nullptr;
    // The call the participant widget shows.
    CallEventPointer mSingleCall;
    ConferenceCallActionWidget* mConferenceWidget = nullptr;
    CallInfoDialog* mCallInfoDialog = nullptr;
    DtmfKeypad* mDtmfKeypad = nullptr;
    QList<CallActionToolButton*> mActionButtons;
    QIcon mRecordIcon;
    QIcon mRecordSelectedIcon;
    QIcon mInfoIcon;
    QIcon mInfoFocusedIcon;
    // The call whose transfer the engine offered, shown until the screen is cleared.
    CallEventPointer mTransferOffered;
    bool mCallInfoDialogVisible = false;
    // A key press went to the keypad and its release is still due.
    bool mDtmfKeyHeld = false;
};
