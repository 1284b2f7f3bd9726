// A conference shown as one party: its initials disc, title and state, the row of its parties, and its controls.
#pragma once

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#include "core/qor_string.h"
#endif

#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

class ConferenceCallParticipant;
class QAction;

namespace Ui
{
class ConferenceCallActionWidget;
}

// One call group of several calls: a large disc of the group's initials, "Conference" with the parties' names as
// tool tip, "On hold" while another group is active, a small disc per live call (the loudest enlarged, checked four
// times a second from the first refresh on), and audio route, hold, end and mute. Hold and end go to the host with
// the group id; mute and the audio route act on the engine. Main thread; owned by the call screen's participant
// area, made for one group and replaced when the screen shows another.
class ConferenceCallActionWidget : public QWidget, public MuteDelegate
{
    Q_OBJECT

public:
    ConferenceCallActionWidget(const qor::string& callGroupId, QWidget* parent = nullptr);
    ~ConferenceCallActionWidget() override;

    const qor::string& callGroupId() const { return mCallGroupId; }
    const QList<ConferenceCallParticipant*>& participants() const { return mParticipants; }
    QTimer& energyTimer() { return mEnergyTimer; }

    // The disc's size and margins for a screen of that height: 192 and 32, or 120 and 12 below 720 pixels.
    void applyScreenHeight(int screenHeight);
    // A disc for each call of the group that has not ended, in the group's order.
    void rebuildParticipants();
    // The loudest party, the hold state and the texts.
    void refresh();

    void onMuteChanged(bool muted, Softphone::Microphone::Type microphone) override;

signals:
    void conferenceCallActionWidgetOnEndCall(qor::string callGroupId);
    void conferenceCallActionWidgetOnHoldCall(qor::string callGroupId);
    void conferenceCallActionWidgetOnSplitCall(qor::string callGroupId, Call::CallEventPointer callEvent);

public slots:
    void on_endParticipantCallButton_clicked();
    void on_holdCallButton_clicked();
    void on_muteButton_clicked();
    void on_audioRouteButton_clicked();
    void onAudioRoutePickerMenuItemTapped(QAction* menuAction);
    // Highlights the loudest party.
    void callEnergyBarRefreshTimerTicked();

private:
    // The initials container as a filled circle of its current width.
    void applyDiscStyle();

    Ui::ConferenceCallActionWidget* ui;
    QList<ConferenceCallParticipant*> mParticipants;
    const qor::string mCallGroupId;
    QString mInitialsTextColour = QStringLiteral("#515354");
    QString mInitialsBackgroundColour = QStringLiteral("#DADBDC");
    QTimer mEnergyTimer;
};
