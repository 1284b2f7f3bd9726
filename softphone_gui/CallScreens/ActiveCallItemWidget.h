// A call row of the active calls list: the party's picture or initials with its busy-lamp dot, its name, and the
// call's state or duration, or, while the call rings, buttons to answer, forward and reject it.
#pragma once

#include "Utils/BlfStatusHandler.h"

#include <QString>
#include <QWidget>

#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#include "EventHistory/EventHistory_Event.h"
#include "core/qor_string.h"
#endif

class ActiveCallsScreen;
class QGraphicsOpacityEffect;

namespace Ui
{
class ActiveCallItemWidget;
}

// Shows one call group for good: bound to it once by the delegate, it keeps itself current from the main window's
// refresh timer, the screen's `refreshCalls()` and `blfStatusChanged()`, and the engine's event changes of the call it
// shows. A ringing row pulses with the opacity the delegate gives it. GUI thread; held by the active calls delegate
// through a shared pointer, its Qt parent the list's viewport once placed; the screen outlives it.
class ActiveCallItemWidget : public QWidget, public EventHistoryDelegate
{
    Q_OBJECT

public:
    using CallEventPointer = Softphone::EventHistory::EventPointer<Softphone::EventHistory::CallEvent>;

    explicit ActiveCallItemWidget(ActiveCallsScreen* screen, QWidget* parent = nullptr);
    ~ActiveCallItemWidget() override;

    // Shows the group's first call; a group without calls keeps the call shown before.
    void setCallGroup(const qor::string& callGroupId);
    // A null call changes nothing.
    void setCallEvent(const CallEventPointer& event);
    // The party's name, picture or initials, and busy-lamp address.
    void refreshContact();
    void setOpacity(double opacity);
    void setOpacityEffectEnabled(bool enabled);

    bool isRinging() const { return mIsRinging; }
    const qor::string& callGroupId() const { return mCallGroupId; }
    const CallEventPointer& callEvent() const { return mCallEvent; }

    void onEventsChanged(const qor::array_set<uint32_t>& eventIds,
                         const qor::array_set<qor::string>& streamKeys) override;

signals:
    void isSelected(bool value);
    // Leaving a selected row reports true, so that it keeps its hover look.
    void hoverDetected(bool enteringItem);

public slots:
    void refreshTimerTicked();
    void on_acceptCall_clicked();
    void on_rejectCall_clicked();
    void onBlfStatusChanged();
    void on_forwardCall_clicked();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refreshStateIcon();

    Ui::ActiveCallItemWidget* ui;
    qor::string mBlfAddress;
    qor::string mCallGroupId;
    BlfStatusHandler mBlfStatusHandler;
    QString mAvatarPath;
    CallEventPointer mCallEvent;
    ActiveCallsScreen* mScreen;
    QGraphicsOpacityEffect* mOpacityEffect;
    bool mIsRinging = false;
};
