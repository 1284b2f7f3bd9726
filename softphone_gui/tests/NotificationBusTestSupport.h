// A private session bus with a notification server on it (python3-dbusmock's stand-in or dunst on Xvfb), for the
// tests of the desktop's notifications: what the server was handed, and the signals a user's act would raise.
#pragma once

#include "Linux/DesktopNotifications.h"

#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QElapsedTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace notification_test
{
using Notification::Toast;

const QString server = QStringLiteral("org.freedesktop.Notifications");
const QString serverPath = QStringLiteral("/org/freedesktop/Notifications");
const QString mockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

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

inline QVariant unwrapped(const QVariant& value)
{
    return value.userType() == qMetaTypeId<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value;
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

// A private session bus of its own configuration in the test's folder, with the server on it, and the
// application's service over a connection of its own.
class NotificationBus
{
public:
    explicit NotificationBus(Server kind = Server::mock)
    {
        qor::test::write_file(mFolder / "session.conf",
                              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                              "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig>"
                              "<type>session</type><listen>unix:dir=" +
                                  mFolder.root().string() +
                                  "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
                                  "send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow "
                                  "own=\"*\"/></policy></busconfig>\n");
        mBus = std::make_unique<qor::test::peer>(
            qor::test::peer::settings{.command = {"dbus-daemon", "--config-file=" + (mFolder / "session.conf").string(),
                                                  "--nofork", "--print-address=1"},
                                      .package = "dbus-daemon",
                                      .ready = qor::test::peer::prints("^unix:")});
        mKind = kind;
    }

    // Starts the bus and the server; the test stops when a program is missing.
    ::testing::AssertionResult start()
    {
        if (const ::testing::AssertionResult started = mBus->start(); !started)
            return started;
        const std::string output = mBus->output();
        const std::string address =
            output.substr(output.find("unix:"), output.find('\n', output.find("unix:")) - output.find("unix:"));
        static int connections = 0;
        connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            QString::fromStdString(address), QStringLiteral("notifications-test-%1").arg(++connections)));
        if (!connection->isConnected())
            return ::testing::AssertionFailure() << "no connection to " << address;
        busAddress = address;
        QDBusConnection* bus = connection.get();
        const qor::test::peer::probe registered = [bus](const qor::test::peer&) {
            return bus->interface()->isServiceRegistered(server).value();
        };
        if (mKind == Server::mock)
            mServer = std::make_unique<qor::test::peer>(qor::test::peer::settings{
                .command = {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"},
                .package = "python3-dbusmock",
                .environment = {"DBUS_SESSION_BUS_ADDRESS=" + address},
                .ready = registered});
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
            qor::test::write_file(mFolder / "dunstrc", "[global]\n    markup = full\n");
            mServer = std::make_unique<qor::test::peer>(
                qor::test::peer::settings{.command = {"dunst", "-config", (mFolder / "dunstrc").string()},
                                          .package = "dunst",
                                          .environment = {"DBUS_SESSION_BUS_ADDRESS=" + address, "DISPLAY=:" + display},
                                          .ready = registered});
        }
        if (mServer)
            if (const ::testing::AssertionResult started = mServer->start(); !started)
                return started;
        service = std::make_unique<DesktopNotifications>(*connection);
        service->applicationName = QStringLiteral("Softphone");
        service->applicationId = QStringLiteral("test.app");
        service->logoFolder = QStringLiteral("/opt/app");
        return ::testing::AssertionSuccess();
    }

    QDBusMessage mock(const QString& method, const QVariantList& arguments = {})
    {
        QDBusMessage call = QDBusMessage::createMethodCall(server, serverPath, mockInterface, method);
        call.setArguments(arguments);
        return connection->call(call);
    }
    // The server's record of the method's calls, each call's arguments unwrapped.
    std::vector<QVariantList> calls(const QString& method)
    {
        std::vector<QVariantList> out;
        const QDBusMessage reply = mock(QStringLiteral("GetMethodCalls"), {method});
        if (reply.type() != QDBusMessage::ReplyMessage)
            return out;
        const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            quint64 time = 0;
            QVariantList arguments;
            list.beginStructure();
            list >> time >> arguments;
            list.endStructure();
            for (QVariant& argument : arguments)
                argument = unwrapped(argument);
            out.push_back(arguments);
        }
        list.endArray();
        return out;
    }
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
                hint = unwrapped(hint);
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
        const qor::test::child_result run = qor::test::run_child(command, mFolder);
        EXPECT_EQ(run.exit_code, 0) << run.errors;
        return run.output;
    }

    std::unique_ptr<QDBusConnection> connection;
    std::unique_ptr<DesktopNotifications> service;
    std::string busAddress;

private:
    qor::test::temp_folder mFolder;
    std::unique_ptr<qor::test::peer> mBus;
    std::unique_ptr<qor::test::peer> mServer;
    Server mKind = Server::mock;
    std::unique_ptr<qor::test::peer> mDisplay;
};
} // namespace notification_test

// Starts the bus of the test; a missing program skips the test, or fails it under CI.
#define START_BUS(bus)                                                                                                 \
    do {                                                                                                               \
        if (!::qor::test::peer({.command = {"dbus-daemon"}, .package = "dbus-daemon"}).installed() ||                  \
            !std::filesystem::exists("/usr/lib/python3/dist-packages/dbusmock")) {                                     \
            if (::qor::test::under_ci())                                                                               \
                FAIL() << "dbus-daemon and python3-dbusmock are needed (CI is set: a missing peer program fails)";     \
            GTEST_SKIP() << "dbus-daemon and python3-dbusmock are needed (scripts/install-deps)";                      \
        }                                                                                                              \
        ASSERT_TRUE((bus).start());                                                                                    \
    } while (0)
