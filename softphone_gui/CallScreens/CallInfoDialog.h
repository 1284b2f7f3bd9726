// The call screen's statistics window for the shown call group.
#pragma once

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#include "EventHistory/EventHistory_Event.h"
#include "core/qor_string.h"
#endif

#include <QString>
#include <QWidget>

class QTimer;

namespace Ui
{
class CallInfoDialog;
}

// Shows the remote party of the group's first call (picture or initials, name, number, status or duration) and
// eight rows: a star rating of the signal, the call state, the network, the codecs, the account, jitter, packet loss
// and round trip time, filled again on every tick of the owner's refresh timer, visible or not. As a calls delegate
// (from construction to destruction) it closes when a call of its group ends or the group is gone. Closing only
// hides it. Main thread; the call screen makes one as its child and owns it; the timer is the owner's.
class CallInfoDialog : public QWidget, public CallsDelegate
{
    Q_OBJECT

public:
    CallInfoDialog(QTimer* refreshTimer, QWidget* parent);
    ~CallInfoDialog() override;

    // Shows the group's first call; an empty or unknown group only keeps the id.
    virtual void configureForCallGroup(const qor::string& callGroupId);
    // The rows from the group's first call; without one the three statistics rows show "---".
    void refresh();

    void stateChangedForCall(Call::State::Type state, const CallEventPointer& call) override;

signals:
    void visibilityChanged(bool isVisible);

public slots:
    void refreshTimerTicked();

protected:
    bool event(QEvent* event) override;

private:
    void updateContactAvatar(const Softphone::EventHistory::RemoteUser& party);

    Ui::CallInfoDialog* ui;
    qor::string mCallGroupId;
    QString mAvatarPath;
};
