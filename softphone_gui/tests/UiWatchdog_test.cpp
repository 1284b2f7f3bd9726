// The GUI watchdog over a Qt event loop: what a blocked GUI thread logs, where the checks run, and how it stops.
#include "CoreApplicationTestSupport.h"
#include "Utils/UiWatchdog.h"
#include "core/qor_message_loop.h"
#include "qor_test_incidents.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
class UiWatchdogTest : public ::testing::Test
{
protected:
    // Turns the GUI thread's event loop for the time.
    static void turn(int milliseconds)
    {
        QElapsedTimer running;
        running.start();
        while (running.elapsed() < milliseconds)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    static void block(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

    // The "Elapsed time" of each blocking warning so far.
    std::vector<int> warnings() const
    {
        std::vector<int> ages;
        for (const qor_test::logged_entry& e : incidents.entries())
            if (e.message == "Main UI thread blocked") {
                EXPECT_EQ(e.level, qor::incident::level::warning);
                EXPECT_NE(e.origin.find("UiWatchdog.cpp"), std::string::npos) << e.origin;
                ages.push_back(std::stoi(e.attribute("Elapsed time")));
            }
        return ages;
    }
    std::vector<std::string> messages() const
    {
        std::vector<std::string> texts;
        for (const qor_test::logged_entry& e : incidents.entries())
            texts.push_back(e.message + (e.attribute("Stopped") == "<none>" ? "" : " " + e.attribute("Stopped")));
        return texts;
    }

    softphone_test::CoreApplication qt;
    qor::message_loop loop;
    qor_test::incident_recorder incidents;
};

TEST_F(UiWatchdogTest, ABlockPast300MillisecondsIsReportedEvery100)
{
    UiWatchdog watchdog;
    turn(300);
    ASSERT_NE(watchdog.worker(), nullptr);
    EXPECT_EQ(watchdog.worker()->checkedOn(), watchdog.thread()) << "the checks run on the watchdog thread";
    EXPECT_NE(watchdog.thread(), QThread::currentThread());

    // Just after a heartbeat, as the GUI thread's timer beats it.
    watchdog.worker()->beat();
    block(250);
    turn(200);
    EXPECT_EQ(warnings(), std::vector<int>{}) << "250 ms is within the threshold";

    watchdog.worker()->beat();
    block(1000);
    turn(200);
    const std::vector<int> ages = warnings();
    ASSERT_GE(ages.size(), 4u);
    EXPECT_GT(ages.front(), UiWatchdog::blockingThreshold);
    for (size_t i = 1; i < ages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(ages[i] - ages[i - 1], 40) << "the age grows by about a check interval";
        EXPECT_LT(ages[i] - ages[i - 1], 250);
    }
    EXPECT_LE(ages.back(), 1150);
}

TEST_F(UiWatchdogTest, StopEndsTheThreadOnceAndTheDestructorStopsARunningOne)
{
    {
        UiWatchdog watchdog;
        turn(150);
        watchdog.stop();
        EXPECT_EQ(watchdog.thread(), nullptr);
        EXPECT_EQ(messages(), (std::vector<std::string>{"UiWatchdog created", "UiWatchdogWorker created",
                                                        "UiWatchdogWorker destroyed", "UiWatchdog::stop Yes"}));
        incidents.clear();
        watchdog.stop();
        EXPECT_EQ(messages(), std::vector<std::string>{}) << "a second stop does nothing";
    }
    EXPECT_EQ(messages(), std::vector<std::string>{"UiWatchdog destroyed"});

    incidents.clear();
    {
        UiWatchdog running;
        turn(150);
    }
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"UiWatchdog created", "UiWatchdogWorker created", "UiWatchdogWorker destroyed",
                                        "UiWatchdog::stop Yes", "UiWatchdog destroyed"}));
}

// A watchdog thread that does not end within 2000 ms is reported "No"; its thread object goes once it has ended,
// where deleting it while it runs would end the process.
TEST_F(UiWatchdogTest, AThreadThatOutlivesTheWaitIsLeftToEnd)
{
    UiWatchdog watchdog;
    turn(150);
    const QPointer<QThread> thread = watchdog.thread();
    QMetaObject::invokeMethod(
        watchdog.worker(), [] { block(2500); }, Qt::QueuedConnection);
    turn(50);
    watchdog.stop();
    EXPECT_EQ(messages().back(), "UiWatchdog::stop No");
    ASSERT_FALSE(thread.isNull());
    EXPECT_TRUE(thread->wait(5000));
    turn(100);
    EXPECT_TRUE(thread.isNull()) << "the thread object went once its thread ended";
    EXPECT_EQ(incidents.count("UiWatchdogWorker destroyed"), 1);
}

// Many starts and stops while the GUI thread is busy: each one ends its thread and its worker.
TEST_F(UiWatchdogTest, TwoHundredRoundsWithABusyGuiThread)
{
    for (int round = 0; round < 200; ++round) {
        UiWatchdog watchdog;
        if (round % 2 == 0)
            block(2);
        QCoreApplication::processEvents();
        watchdog.worker()->beat();
    }
    EXPECT_EQ(incidents.count("UiWatchdog::stop"), 200);
    EXPECT_EQ(incidents.count("UiWatchdogWorker destroyed"), 200);
}
} // namespace
