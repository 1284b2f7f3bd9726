// The GUI watchdog's threads under the thread checker: starts and stops while the GUI thread is busy, and heartbeats
// that meet the checks on the watchdog thread.
#include "CoreApplicationTestSupport.h"
#include "Utils/UiWatchdog.h"
#include "core/qor_message_loop.h"
#include "qor_test_incidents.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
struct UiWatchdogConcurrency : ::testing::Test
{
    softphone_test::CoreApplication qt;
    qor::message_loop loop;
    qor_test::incident_recorder incidents;
};

// 200 watchdogs made and stopped in turn, the GUI thread blocked in every other round: each ends its thread and its
// worker, and no round races with the one before.
TEST_F(UiWatchdogConcurrency, TwoHundredStartsAndStopsWithABusyGuiThread)
{
    for (int round = 0; round < 200; ++round) {
        UiWatchdog watchdog;
        if (round % 2 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        QCoreApplication::processEvents();
        watchdog.worker()->beat();
        if (round % 3 == 0)
            watchdog.stop();
    }
    EXPECT_EQ(incidents.count("UiWatchdog::stop"), 200);
    EXPECT_EQ(incidents.count("UiWatchdogWorker destroyed"), 200);
}

// The GUI thread beats as fast as it can while the watchdog thread checks and warns: the last beat is shared
// between them.
TEST_F(UiWatchdogConcurrency, HeartbeatsMeetTheChecks)
{
    UiWatchdog watchdog;
    QElapsedTimer running;
    running.start();
    while (running.elapsed() < 700) {
        if (running.elapsed() < 150 || running.elapsed() > 600) {
            watchdog.worker()->beat();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        } else {
            // Blocked long enough for the checks to warn.
            std::this_thread::sleep_for(std::chrono::milliseconds(450));
        }
    }
    watchdog.stop();
    EXPECT_GE(incidents.count("Main UI thread blocked"), 1);
    EXPECT_EQ(watchdog.thread(), nullptr);
}
} // namespace
