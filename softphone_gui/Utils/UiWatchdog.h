// The GUI watchdog: a thread of its own that logs while the GUI thread stops turning its event loop.
#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>

#include <atomic>

class QThread;
class QTimer;

// Looks every 100 ms at the age of the GUI thread's last heartbeat and logs a warning while it is past 300 ms. Lives
// on the watchdog thread, where its check timer fires and where it is deleted as that thread ends; made and owned by
// the UiWatchdog.
class UiWatchdogWorker : public QObject
{
    Q_OBJECT

public:
    UiWatchdogWorker();
    ~UiWatchdogWorker() override;

    // Starts the checks and the last beat; on the watchdog thread.
    void start();
    // Restarts the last beat; on the GUI thread.
    void beat();
    // The thread of the latest check, null before the first; any thread.
    QThread* checkedOn() const noexcept { return mCheckedOn.load(std::memory_order_acquire); }

private:
    void check();

    QTimer* mCheckTimer;
    QElapsedTimer mLastBeat;
    // Guards the last beat, which both threads touch.
    QMutex mLock;
    std::atomic<QThread*> mCheckedOn{nullptr};
};

// Beats the heartbeat every 100 ms on the GUI thread and runs the watchdog thread that watches it; it only observes.
// Made without parent on the GUI thread by the application main before the main window's event loop, destroyed there
// in the teardown.
class UiWatchdog : public QObject
{
    Q_OBJECT

public:
    static constexpr int heartbeatInterval = 100;
    static constexpr int checkInterval = 100;
    // A check reports an age greater than this.
    static constexpr int blockingThreshold = 300;
    static constexpr int stopWait = 2000;

    UiWatchdog();
    ~UiWatchdog() override;

    // Stops the heartbeat and ends the watchdog thread, waiting for it up to 2000 ms; nothing once stopped.
    void stop();
    // The watchdog thread and its worker; null once stopped.
    QThread* thread() const noexcept { return mThread; }
    UiWatchdogWorker* worker() const noexcept { return mWorker; }

private:
    QTimer* mHeartbeat;
    QThread* mThread = nullptr;
    UiWatchdogWorker* mWorker = nullptr;
};
