// The compact call window: one call group's party, name, number and state, with audio route, end and mute.
#pragma once

#include "CallScreens/CallProgressBase.h"

#include <QPointer>
#include <QString>

class MainApplicationScreen;
class QAction;

namespace Ui
{
class CallProgressDialog;
}

// A fixed 352 by 504 window of its own for one call group: the first call's party as its picture or initials, its
// name, number and state or running time, and audio route, end and mute. It follows the quick-dial records for the
// party's picture, and closes itself when a call of its group ends, when its group leaves the engine, or on its end
// button, telling the main window that opened it while that window still exists. Main thread; a top-level window
// without a parent that the main window lists and that deletes itself when closed.
class CallProgressDialog : public CallProgressBase
{
    Q_OBJECT

public:
    CallProgressDialog(MainApplicationScreen* mainScreen, QTimer* refreshTimer, QWidget* parent = nullptr);
    ~CallProgressDialog() override;

    // Shows the group's first call's party, then the base's configuration.
    void configureForCallGroup(const qor::string& callGroupId) override;
    // The compact window shows no other view.
    void configureForSingleCall(CallEventPointer) override {}
    void configureForConference() override {}
    void setMuted(bool muted) override;
    void updateAudioDeviceWarning() override;
    // The picture shown, the custom avatar for a party known by digits; empty while the initials show.
    const QString& avatarPath() const { return mAvatarPath; }

    void onCallRepositoryChanged() override;
    void stateChangedForCall(Call::State::Type state, const CallEventPointer& call) override;
    // Shows the state on the mute button alone, with no bar.
    void onMuteChanged(bool muted, Softphone::Microphone::Type microphone) override;

public slots:
    void refreshTimerTicked() override;

private slots:
    void on_muteButton_clicked();
    // Hangs up every call of the group and closes.
    void on_endCallButton_clicked() override;
    void on_selectAudioRouteButton_clicked();
    void onAudioRoutePickerMenuItemTapped(QAction* menuAction);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The party's picture, else its initials, else the custom avatar.
    void updateAvatar(const Softphone::EventHistory::RemoteUser& party);
    // Whether the engine still lists the group; closes the window with a debug line when it does not.
    bool closeUnlessListed();

    Ui::CallProgressDialog* ui;
    QPointer<MainApplicationScreen> mMainScreen;
    QString mAvatarPath;
    int32_t mQuickDialObserver = 0;
};
