// Toasts as the desktop's notifications: the freedesktop notification service on the session bus.
#pragma once

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "Notification/Notification_Toast.h"
#endif

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>

class QDBusPendingCallWatcher;

// Shows, replaces and removes toasts through "org.freedesktop.Notifications" on its bus connection, and turns what
// the server reports into the toasts' results: a click on the body 5, a button 6 to 8, a close by the user 2, by
// the server 3, by timing out 4, a refused call -1. The server is looked for once, at the first toast or removal;
// without one every toast answers -2. Main thread, where the bus's replies and signals arrive; owned by its maker
// (the process-wide one by `instance`).
class DesktopNotifications final : public QObject, public Notification::ToastService
{
    Q_OBJECT

public:
    using ResultCallback = Notification::Toast::ResultCallback;

    // The longest text line and button label kept, in characters.
    static constexpr int lineLimit = 1000;
    static constexpr int labelLimit = 100;
    // The longest wait of a toast shown without a callback, in milliseconds.
    static constexpr int blockingLimit = 30'000;

    // Over the connection; the application's name, identifier (the desktop file's name) and logo folder are the
    // build's and the executable's unless given.
    explicit DesktopNotifications(QDBusConnection connection, QObject* parent = nullptr);
    ~DesktopNotifications() override;

    // The one over the session bus, made at the first use.
    static DesktopNotifications& instance();

    // Whether the bus has a notification server; asked once, at the first call.
    bool initToastSupport();
    bool toastsAvailable() const { return mAvailable.value_or(false); }

    void showToast(const Notification::Toast& toast) override;
    // Closes the toast of that identity, or every open one for 0; its callbacks hear nothing more.
    bool dismissToast(uintptr_t identity) override;
    // Shows one toast: "true" in `silent` keeps it quiet, an empty image is the logo, empty lines and labels are left
    // out, and the toast's category names the desktop's category where it has one. With a callback the answer is 0
    // at once and the result comes later; without one the call waits for the result (at most `blockingLimit`) and
    // answers it. -2 without a server, the callback dropped.
    Notification::ToastResult doShowToast(const QString& silent, const QString& imagePath, const QString& line1,
                                          const QString& line2, const QString& line3, const QString& label1,
                                          const QString& label2, const QString& label3, ResultCallback callback,
                                          uintptr_t identity, const QString& category = {});
    // The test menu of the console: sends test toasts until "return", an empty line or the end of the input; 0 when
    // the last test toast's result was above 0 or none was sent, -1 otherwise.
    int toastConsole(std::istream& in, std::ostream& out);

    // These override the build's and the executable's.
    QString applicationName;
    QString applicationId;
    QString logoFolder;

signals:
    // The server gave the toast of that identity its notification id.
    void toastPosted(quint64 identity, uint id);

private slots:
    void onActionInvoked(uint id, const QString& key);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Shown
    {
        uintptr_t identity = 0;
        ResultCallback callback;
    };

    Notification::ToastResult testMessageToast(uintptr_t identity, const QString& text, std::ostream& out);
    // A Notify call under way: its toast's identity, the identity's show or removal count when it was sent, and
    // the count of removals of every toast then.
    struct Sent
    {
        uintptr_t identity = 0;
        quint64 generation = 0;
        quint64 epoch = 0;
    };

    void posted(QDBusPendingCallWatcher* watcher, const Sent& sent, const ResultCallback& callback);
    void close(uint id);
    // The result reaches the toast's callback once; its id leaves the maps.
    void finish(uint id, Notification::ToastResult result, const QString& text);
    void forget(uint id);

    QDBusConnection mConnection;
    std::optional<bool> mAvailable;
    bool mBodyMarkup = false;
    // The server's notification id of each identity shown, and what each open id reports to.
    QHash<uintptr_t, uint> mIds;
    QHash<uint, Shown> mShown;
    QHash<uintptr_t, quint64> mGenerations;
    quint64 mEpoch = 0;
};

namespace Notification
{
// The result's name, "unknown" for a code without one.
const char* toastResultName(int32_t result) noexcept;
} // namespace Notification
