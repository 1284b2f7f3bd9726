// Asks the messaging transports that deliver only on request for new messages, at a period set by the application
// state.
#pragma once

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "core/qor_auto_ptr.h"
#endif

#include <QObject>
#include <QTimer>

#include <cstdint>

namespace Softphone::Messaging
{
class CancelableHandle;
}

// Runs a repeating fetch timer: the foreground period ("genericSmsFetchInterval") while the application is active,
// the background one ("genericSmsFetchInBackgroundInterval") while it is inactive, none while it is suspended; a
// period of 0 or less, or one past the int range, leaves the timer off. Each tick, and each direct
// `fetchPendingMessages`, starts a fetch through the active account's agents unless that account has no incoming
// transport or its transport still serves requests; new messages reach the screens through the history's change
// notifications. Main thread; the main window owns it.
class MessageFetcher : public QObject
{
    Q_OBJECT

public:
    MessageFetcher();
    ~MessageFetcher() override;

    const QTimer& fetchTimer() const { return mFetchTimer; }

public slots:
    void onApplicationStateChanged(Qt::ApplicationState state);
    void onFetchTimerTicked();
    void fetchPendingMessages();

private:
    void applyApplicationState(Qt::ApplicationState state);
    // Restarts the timer at the key's period; `line` names the state, its "%{}" the period.
    void startTimer(const char* key, const char* line);

    QTimer mFetchTimer;
    // The last fetch started; replacing or dropping it silences that fetch's completion.
    qor::auto_ptr<Softphone::Messaging::CancelableHandle> mFetchHandle;
};
