#include "Utils/UiWatchdog.h"

#include "core/qor_incident.h"
#include "core/qor_location.h"

#include <QMutexLocker>
#include <QThread>
#include <QTimer>

namespace
{
void logDebug(qor::array_const_ref<char> text)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message(text);
}
} // namespace

UiWatchdogWorker::UiWatchdogWorker() : mCheckTimer(new QTimer(this))
{
    logDebug("UiWatchdogWorker created");
    connect(mCheckTimer, &QTimer::timeout, this, &UiWatchdogWorker::check);
}

UiWatchdogWorker::~UiWatchdogWorker()
{
    logDebug("UiWatchdogWorker destroyed");
    mCheckTimer->stop();
    // The GUI thread's last beat came before it posted this deletion; taking the beat's lock here orders the two
    // also for a thread checker, which does not see into Qt's event queue.
    const QMutexLocker hold(&mLock);
}

void UiWatchdogWorker::start()
{
    mCheckTimer->start(UiWatchdog::checkInterval);
    const QMutexLocker hold(&mLock);
    mLastBeat.start();
}

void UiWatchdogWorker::beat()
{
    const QMutexLocker hold(&mLock);
    mLastBeat.restart();
}

void UiWatchdogWorker::check()
{
    mCheckedOn.store(QThread::currentThread(), std::memory_order_release);
    qint64 elapsed = 0;
    {
        const QMutexLocker hold(&mLock);
        elapsed = mLastBeat.elapsed();
    }
    if (elapsed <= UiWatchdog::blockingThreshold)
        return;
    if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
        log.message("Main UI thread blocked").attribute("Elapsed time", int64_t(elapsed));
}

UiWatchdog::UiWatchdog() : mHeartbeat(new QTimer(this))
{
    logDebug("UiWatchdog created");
    connect(mHeartbeat, &QTimer::timeout, this, [this] {
        if (mWorker)
            mWorker->beat();
    });
    if (mWorker)
        return;
    mHeartbeat->start(heartbeatInterval);
    mWorker = new UiWatchdogWorker;
    mThread = new QThread(this);
    mWorker->moveToThread(mThread);
    // Connected before the start, so that a thread that starts at once still starts its checks.
    connect(mThread, &QThread::started, mWorker, [worker = mWorker] { worker->start(); });
    mThread->start(QThread::InheritPriority);
}

UiWatchdog::~UiWatchdog()
{
    stop();
    logDebug("UiWatchdog destroyed");
}

void UiWatchdog::stop()
{
    if (!mWorker)
        return;
    mHeartbeat->stop();
    // The worker goes on its own thread, as that thread's event loop winds down.
    mWorker->deleteLater();
    mThread->quit();
    const bool stopped = mThread->wait(stopWait);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("UiWatchdog::stop").attribute("Stopped", qor::array_const_ref<char>(stopped ? "Yes" : "No"));
    if (stopped) {
        delete mThread;
    } else {
        // A thread object deleted while its thread runs ends the process: this one goes once its thread has ended.
        mThread->setParent(nullptr);
        connect(mThread, &QThread::finished, mThread, &QObject::deleteLater);
    }
    mThread = nullptr;
    mWorker = nullptr;
}
