// A private session bus with a notification server on it (python3-dbusmock's stand-in or dunst on Xvfb), for the
// tests of the desktop's notifications: what the server was handed, and the signals a user's act would raise.
#pragma once

#include "Linux/DesktopNotifications.h"
#include "PrivateSessionBus.h"

#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace notification_test
{
using Notification::Toast;

inline const QString server = QStringLiteral("org.freedesktop.Notifications");
inline const QString serverPath = QStringLiteral("/org/freedesktop/Notifications");

// Turns the events until the condition holds or the time passes; whether it holds.
inline bool turnUntil(const std::function<bool()>& condition, int milliseconds = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// Long enough for the bus to deliver what is under way.
inline void settle()
{
    turnUntil([] { return false; }, 300);
}

// One Notify call as the server was handed it.
struct Notified
{
    uint replaces = 0;
    QString appName;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
};

// The notification server on the bus: none, python3-dbusmock's stand-in, or dunst on a display of Xvfb.
enum class Server
{
    none,
    mock,
    dunst,
};

// A private session bus with the server on it, and the application's service over a connection of its own.
class NotificationBus
{
public:
    explicit NotificationBus(Server kind = Server::mock) : mKind(kind) {}

    // Starts the bus and the server; the test stops when a program is missing.
    ::testing::AssertionResult start()
    {
        if (const ::testing::AssertionResult started = mBus.start(); !started)
            return started;
        connection = mBus.connection.get();
        busAddress = mBus.address;
        if (mKind == Server::mock)
            if (const ::testing::AssertionResult started =
                    mBus.startMock(server, {}, {}, {"--template", "notification_daemon"});
                !started)
                return started;
        if (mKind == Server::dunst) {
            mDisplay = std::make_unique<qor::test::peer>(qor::test::peer::settings{
                .command = {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                .package = "xvfb",
                .ready = qor::test::peer::prints("^[0-9]+$")});
            if (const ::testing::AssertionResult started = mDisplay->start(); !started)
                return started;
            std::string display = mDisplay->output();
            display = display.substr(0, display.find('\n'));
            // Markup in bodies on, so that the server lists it.
            qor::test::write_file(mBus.folder / "dunstrc", "[global]\n    markup = full\n");
            if (const ::testing::AssertionResult started =
                    mBus.startService(server, {.command = {"dunst", "-config", (mBus.folder / "dunstrc").string()},
                                               .package = "dunst",
                                               .environment = {"DISPLAY=:" + display}});
                !started)
                return started;
        }
        service = std::make_unique<DesktopNotifications>(*connection);
        service->applicationName = QStringLiteral("Softphone");
        service->applicationId = QStringLiteral("test.app");
        service->logoFolder = QStringLiteral("/opt/app");
        return ::testing::AssertionSuccess();
    }

    QDBusMessage mock(const QString& method, const QVariantList& arguments = {})
    {
        return mBus.mock(server, serverPath, method, arguments);
    }
    // The server's record of the method's calls, each call's arguments unwrapped.
    std::vector<QVariantList> calls(const QString& method) { return mBus.calls(server, serverPath, method); }
    // The Notify calls once there are `count` of them.
    std::vector<Notified> notified(size_t count)
    {
        std::vector<QVariantList> made;
        turnUntil([&] { return (made = calls(QStringLiteral("Notify"))).size() >= count; });
        std::vector<Notified> out;
        for (const QVariantList& a : made) {
            Notified n;
            n.appName = a.value(0).toString();
            n.replaces = a.value(1).toUInt();
            n.icon = a.value(2).toString();
            n.summary = a.value(3).toString();
            n.body = a.value(4).toString();
            n.actions = a.value(5).toStringList();
            n.hints = a.value(6).userType() == qMetaTypeId<QDBusArgument>()
                          ? qdbus_cast<QVariantMap>(a.value(6).value<QDBusArgument>())
                          : a.value(6).toMap();
            for (QVariant& hint : n.hints)
                hint = softphone_test::PrivateSessionBus::unwrapped(hint);
            n.timeout = a.value(7).toInt();
            out.push_back(n);
        }
        return out;
    }
    // The ids that CloseNotification was called with, once there are `count`.
    std::vector<uint> closed(size_t count)
    {
        std::vector<QVariantList> made;
        turnUntil([&] { return (made = calls(QStringLiteral("CloseNotification"))).size() >= count; });
        std::vector<uint> out;
        for (const QVariantList& arguments : made)
            out.push_back(arguments.value(0).toUInt());
        return out;
    }
    // The server's signal, as a user's act would raise it.
    void emitSignal(const QString& name, const QString& signature, const QVariantList& values)
    {
        QVariantList wrapped;
        for (const QVariant& value : values)
            wrapped << QVariant::fromValue(QDBusVariant(value));
        mock(QStringLiteral("EmitSignal"), {server, name, signature, QVariant::fromValue(wrapped)});
    }
    // Shows the toast and answers the id the server gave it.
    uint show(const Toast& toast)
    {
        uint id = 0;
        const QMetaObject::Connection heard = QObject::connect(service.get(), &DesktopNotifications::toastPosted,
                                                               [&](quint64, uint given) { id = given; });
        service->showToast(toast);
        turnUntil([&] { return id != 0; });
        QObject::disconnect(heard);
        return id;
    }

    // dunstctl with its arguments on this bus: its output.
    std::string dunstctl(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> command = {"env", "DBUS_SESSION_BUS_ADDRESS=" + busAddress, "dunstctl"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const qor::test::child_result run = qor::test::run_child(command, mBus.folder);
        EXPECT_EQ(run.exit_code, 0) << run.errors;
        return run.output;
    }

    QDBusConnection* connection = nullptr;
    std::unique_ptr<DesktopNotifications> service;
    std::string busAddress;

private:
    softphone_test::PrivateSessionBus mBus;
    Server mKind = Server::mock;
    std::unique_ptr<qor::test::peer> mDisplay;
};
} // namespace notification_test

// Starts the bus of the test; a missing program skips the test, or fails it under CI.
#define START_BUS(bus) SOFTPHONE_START_PRIVATE_BUS(bus)
