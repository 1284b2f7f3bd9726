// The desktop's link handlers and launch at login: this program's desktop entries in the user's XDG folders.
#pragma once

#include <QString>
#include <QStringList>

namespace DefaultApps
{
// What a registration is made of: the build, its program and the user's folders. A value; any thread.
struct Target
{
    QString applicationId;
    QString applicationName;
    // The program's absolute path.
    QString program;
    // The link schemes, each written once, in list order.
    QStringList schemes;
    // $XDG_DATA_HOME and $XDG_CONFIG_HOME (or their defaults).
    QString dataHome;
    QString configHome;

    // This build, the running executable, the embedded schemes document and the environment's folders. Main thread.
    static Target ofThisProgram();

    // "<application id>.desktop", the desktop id of both entries.
    QString desktopId() const;
    // "<data home>/applications/<desktop id>".
    QString desktopEntryPath() const;
    // "<config home>/mimeapps.list".
    QString mimeAppsPath() const;
    // "<config home>/autostart/<desktop id>".
    QString autostartPath() const;
};

// The program as a desktop entry's Exec value: a path with a reserved character (a blank, a quote, '$', '\' ...) in
// double quotes with '"', '`', '$' and '\' escaped, then each backslash doubled as a string value's escape, and '%'
// as "%%"; " %u" follows when the link is to be passed.
QString execValue(const QString& program, bool passLink);
// The handler entry: the name, the description, the open command and one "x-scheme-handler/" type per scheme.
QString handlerEntry(const Target& target);
// The launch-at-login entry: the name and the program without arguments.
QString autostartEntry(const Target& target);

// Writes the handler entry and makes it each scheme's default in "mimeapps.list", ahead of the handlers already
// named there. False when a file could not be written.
bool writeRegistration(const Target& target);
// Deletes the handler entry and takes its desktop id, and nothing else, out of every "mimeapps.list" entry; an entry
// left empty goes. False when a file could not be written or removed.
bool removeRegistration(const Target& target);
// Writes or removes the launch-at-login entry; false when that failed.
bool enableLaunchAtLogin(const Target& target);
bool disableLaunchAtLogin(const Target& target);
} // namespace DefaultApps

// This program at the user's login, from now on or no more. Main thread.
void enableLaunchAtLogin();
void disableLaunchAtLogin();
