// The panel of one call on the call screen: the remote party, the call's status, its energy bars and its actions.
#pragma once

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#include "EventHistory/EventHistory_Event.h"
#include "Widgets/ScreenSizeSet.h"
#endif

#include <QString>
#include <QWidget>

class QAction;
class QTimer;

namespace Ui
{
class CallParticipantWidget;
}

// Shows the remote party of its call (picture, or initials on a disc in the party's colours), the name, the number
// (a right click copies it), the status or running duration, the diversion line, two audio energy bars redrawn four
// times a second while the call is established, and the audio-route, call action and mute buttons as the call's
// state allows. Answer, forward and ignore act through the application interface; end, hold and split are the
// screen's, told by signals. As a mute delegate (from construction to destruction) its mute button follows the
// microphone however it is muted. Main thread; the call screen owns it and calls `refresh` on each tick of its
// refresh timer.
class CallParticipantWidget : public QWidget, public MuteDelegate
{
    Q_OBJECT

public:
    explicit CallParticipantWidget(Call::CallEventPointer call, QWidget* parent = nullptr);
    ~CallParticipantWidget() override;

    // Brings the party, status line, buttons and energy bars up to date with the call; nothing without a call.
    void refresh();
    // 1080 pixels or more and 720 or more show the 192 pixel picture, less the 128 pixel one.
    void applyScreenHeight(int height);

    void onMuteChanged(bool muted, Softphone::Microphone::Type microphone) override;

signals:
    void callParticipantOnEndCall(Call::CallEventPointer callEvent);
    void callParticipantOnSplitCall(Call::CallEventPointer callEvent);
    void callParticipantOnHoldCall(Call::CallEventPointer callEvent);

public slots:
    void on_splitParticipantFromConferenceButton_clicked();
    void callEnergyBarRefreshTimerTicked();
    void onAnswerCallActionButtonClicked();
    void onEndCallActionButtonClicked();
    void onForwardCallActionButtonClicked();
    void onIgnoreCallActionButtonClicked();
    void onHoldCallActionButtonClicked();
    void on_muteButton_clicked();
    void on_audioRouteButton_clicked();
    void onAudioRoutePickerMenuItemTapped(QAction* menuAction);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void updateEnergyBars();
    void updateContact();
    void updateInitialsStyle();
    // The buttons and the status line by the call's state.
    void updateActions();
    void fixPictureSize(int screenHeight);

    Ui::CallParticipantWidget* ui;
    Call::CallEventPointer mCallEvent;
    QString mAvatarPath;
    QTimer* mEnergyBarRefreshTimer;
    QString mInitialsTextColor = QStringLiteral("#515354");
    QString mInitialsBackgroundColor = QStringLiteral("#DADBDC");
    ScreenSizeSet mAvatarSizes;
};
