// A private session bus for a test: dbus-daemon with its own configuration in a test folder, the test's connection
// to it, and the services started on it (python3-dbusmock's stand-ins among them).
#pragma once

#include "qor_test_folder.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace softphone_test
{
// Made and used on the test's thread; the bus and its services stop with it.
class PrivateSessionBus
{
public:
    PrivateSessionBus()
    {
        qor::test::write_file(folder / "session.conf",
                              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                              "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig>"
                              "<type>session</type><listen>unix:dir=" +
                                  folder.root().string() +
                                  "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
                                  "send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow "
                                  "own=\"*\"/></policy></busconfig>\n");
        mDaemon = std::make_unique<qor::test::peer>(
            qor::test::peer::settings{.command = {"dbus-daemon", "--config-file=" + (folder / "session.conf").string(),
                                                  "--nofork", "--print-address=1"},
                                      .package = "dbus-daemon",
                                      .ready = qor::test::peer::prints("^unix:")});
    }

    // Whether dbus-daemon and python3-dbusmock are there.
    static bool available()
    {
        return qor::test::peer({.command = {"dbus-daemon"}, .package = "dbus-daemon"}).installed() &&
               std::filesystem::exists("/usr/lib/python3/dist-packages/dbusmock");
    }

    // Starts the bus and connects to it.
    ::testing::AssertionResult start()
    {
        if (const ::testing::AssertionResult started = mDaemon->start(); !started)
            return started;
        const std::string output = mDaemon->output();
        const size_t begin = output.find("unix:");
        address = output.substr(begin, output.find('\n', begin) - begin);
        static int connections = 0;
        connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            QString::fromStdString(address), QStringLiteral("private-session-bus-%1").arg(++connections)));
        if (!connection->isConnected())
            return ::testing::AssertionFailure() << "no connection to " << address;
        return ::testing::AssertionSuccess();
    }

    // Starts a program on the bus, ready once it owns the name.
    ::testing::AssertionResult startService(const QString& name, qor::test::peer::settings settings)
    {
        settings.environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
        QDBusConnection* bus = connection.get();
        settings.ready = [bus, name](const qor::test::peer&) {
            return bus->interface()->isServiceRegistered(name).value();
        };
        mServices.push_back(std::make_unique<qor::test::peer>(std::move(settings)));
        return mServices.back()->start();
    }
    // python3-dbusmock's object at the path of the name, with the interface and the dbusmock arguments before them
    // (a template, say); its methods are added through the mock's own interface.
    ::testing::AssertionResult startMock(const QString& name, const QString& path, const QString& interface,
                                         std::vector<std::string> options = {})
    {
        std::vector<std::string> command = {"/usr/bin/python3", "-m", "dbusmock"};
        command.insert(command.end(), options.begin(), options.end());
        if (!path.isEmpty())
            for (const QString& part : {name, path, interface})
                command.push_back(part.toStdString());
        return startService(name, {.command = command, .package = "python3-dbusmock"});
    }

    // A call of the mock's own interface on the object.
    QDBusMessage mock(const QString& name, const QString& path, const QString& method,
                      const QVariantList& arguments = {}) const
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(name, path, QStringLiteral("org.freedesktop.DBus.Mock"), method);
        call.setArguments(arguments);
        return connection->call(call);
    }
    // The mock's record of the method's calls, each call's arguments unwrapped.
    std::vector<QVariantList> calls(const QString& name, const QString& path, const QString& method) const
    {
        std::vector<QVariantList> out;
        const QDBusMessage reply = mock(name, path, QStringLiteral("GetMethodCalls"), {method});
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

    static QVariant unwrapped(const QVariant& value)
    {
        return value.userType() == qMetaTypeId<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value;
    }

    qor::test::temp_folder folder;
    std::string address;
    std::unique_ptr<QDBusConnection> connection;

private:
    std::unique_ptr<qor::test::peer> mDaemon;
    std::vector<std::unique_ptr<qor::test::peer>> mServices;
};
} // namespace softphone_test

// In a test body: skips (fails under CI) without dbus-daemon or python3-dbusmock, then starts the bus.
#define SOFTPHONE_START_PRIVATE_BUS(bus)                                                                               \
    do {                                                                                                               \
        if (!::softphone_test::PrivateSessionBus::available()) {                                                       \
            if (::qor::test::under_ci())                                                                               \
                FAIL() << "dbus-daemon and python3-dbusmock are needed (CI is set: a missing peer program fails)";     \
            GTEST_SKIP() << "dbus-daemon and python3-dbusmock are needed (scripts/install-deps)";                      \
        }                                                                                                              \
        ASSERT_TRUE((bus).start());                                                                                    \
    } while (0)
