/*
 * Shows toasts through the desktop's notification service and brings the user's answer back to the
 * caller. A toast is sent without blocking on the bus; the reply brings the server's id, which is
 * recorded with the toast's callback, and a later click or closing signal looks that id up, drops
 * the record and calls back once. Callers name toasts by an identity of their own, with zero for
 * none, and a second map leads from identity to server id so that a newer toast can replace an
 * older one. Generation and epoch counters tell whether a toast was replaced or dismissed while
 * its reply was still on the way. A call without a callback waits in a nested event loop for the
 * result, up to a limit.
 */
#include "Linux/DesktopNotifications.h"

#include "BuildIdentity.h"
#include "Linux/DesktopIntegration.h"
#include "Utils/QtText.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <string>
#include <utility>

namespace
{
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");
// The longest wait for the bus's answer to a question asked while the caller waits.
constexpr int questionTimeout = 5000;

// The first `limit` characters, a surrogate pair kept whole or left out.
QString cut(const QString& text, int limit)
{
    // Sizes count UTF-16 units. With a limit of 3, "ab" followed by an emoji of two units is first
    // cut in the middle of the pair and then shortened to "ab". The limit must be at least 1, as
    // the last unit of the cut text is read.
    if (text.size() <= limit)
        return text;
    QString kept = text.left(limit);
    if (kept.back().isHighSurrogate())
        kept.chop(1);
    return kept;
}

QString escapeMarkup(QString text)
{
    // The ampersand goes first; otherwise the one in "&lt;" would be escaped again, to "&amp;lt;".
    text.replace(u'&', QStringLiteral("&amp;"));
    text.replace(u'<', QStringLiteral("&lt;"));
    text.replace(u'>', QStringLiteral("&gt;"));
    return text;
}

// The notification category that the desktop knows for the toast's, or none.
QString hintCategory(const QString& category)
{
    // Chat categories match by their beginning, so a suffix is allowed; the missed call must match
    // in full.
    if (category.startsWith(QStringLiteral("OPEN_CHAT")))
        return QStringLiteral("im.received");
    if (category == QStringLiteral("MISSED_CALL"))
        return QStringLiteral("call.missed");
    return {};
}

// What happens to the result of a toast whose caller waits: the loop quits, unless the wait already ended.
struct Waiting
{
    // This value remains when the wait reaches its limit before any result came.
    Notification::ToastResult result = Notification::Posting;
    QEventLoop* loop = nullptr;
};
} // namespace

namespace Notification
{
const char* toastResultName(int32_t result) noexcept
{
    // The parameter is a plain integer, so a value outside the enumeration is possible and gets
    // the last name.
    switch (result) {
    case Posting:
        return "Posting";
    case NotSupported:
        return "NotSupported";
    case Failure:
        return "Failure";
    case Posted:
        return "Posted";
    case AppCancelled:
        return "AppCancelled";
    case UserCanceled:
        return "UserCanceled";
    case ApplicationHidden:
        return "ApplicationHidden";
    case TimedOut:
        return "TimedOut";
    case Clicked:
        return "Clicked";
    case Button1:
        return "btn1";
    case Button2:
        return "btn2";
    case Button3:
        return "btn3";
    default:
        return "unknown";
    }
}
} // namespace Notification

DesktopNotifications::DesktopNotifications(QDBusConnection connection, QObject* parent)
    : QObject(parent),
      applicationName(QtText::fromView(BuildIdentity::applicationName())),
      applicationId(QtText::fromView(BuildIdentity::applicationId())),
      mConnection(std::move(connection))
{
    // The program's folder can be asked for only once the application object exists.
    if (QCoreApplication::instance())
        logoFolder = QCoreApplication::applicationDirPath();
    // The slots are found by name at run time, so their names and parameter types must stay in
    // step with these strings. A signal about an id that is not recorded here is ignored in
    // finish().
    mConnection.connect(service, path, interfaceName, QStringLiteral("ActionInvoked"), this,
                        SLOT(onActionInvoked(uint, QString)));
    mConnection.connect(service, path, interfaceName, QStringLiteral("NotificationClosed"), this,
                        SLOT(onNotificationClosed(uint, uint)));
}

DesktopNotifications::~DesktopNotifications()
{
    // Only this object's own installation is undone; another service installed in the meantime
    // stays.
    if (Notification::ToastService::installed() == this)
        Notification::ToastService::install(nullptr);
}

DesktopNotifications& DesktopNotifications::instance()
{
    // Made on first use and not deleted, so its destructor does not run during the program's exit,
    // when the Qt objects it needs may be gone.
    static DesktopNotifications* made = new DesktopNotifications(QDBusConnection::sessionBus());
    return *made;
}

bool DesktopNotifications::initToastSupport()
{
    // The first answer, yes or no, is kept, and with it the markup ability, so the bus is asked
    // once.
    if (mAvailable)
        return *mAvailable;
    mAvailable = busHasService(mConnection, service);
    if (*mAvailable) {
        const QDBusMessage reply = mConnection.call(
            QDBusMessage::createMethodCall(service, path, interfaceName, QStringLiteral("GetCapabilities")),
            QDBus::Block, questionTimeout);
        // An error, a timeout or an empty reply leaves markup off, and bodies are then sent as
        // plain text.
        mBodyMarkup = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                      reply.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
    }
    return *mAvailable;
}

void DesktopNotifications::showToast(const Notification::Toast& toast)
{
    QString labels[Notification::Toast::maxActions];
    // Actions beyond the maximum are left out, and missing ones stay as empty labels, which
    // doShowToast() skips.
    for (qsizetype i = 0; i < toast.actions.size() && i < Notification::Toast::maxActions; ++i)
        labels[i] = toast.actions[i].title;
    // The callback holds its own copy of the toast, because the answer can come long after the
    // caller's object is gone. As a callback is given, this call does not wait for the user.
    doShowToast(
        toast.silent ? QStringLiteral("true") : QStringLiteral("false"), toast.imagePath, toast.title, toast.text,
        toast.detail, labels[0], labels[1], labels[2],
        [record = toast](Notification::ToastResult result, const QString& text) { record.deliver(result, text); },
        toast.identity, toast.category);
}

bool DesktopNotifications::dismissToast(uintptr_t identity)
{
    if (!initToastSupport())
        return false;
    // A toast still on its way to the server is closed when its id arrives.
    QList<uint> closing;
    // Identity zero means all toasts. Their ids come from the map of shown toasts, which also
    // holds those without an identity; the new epoch covers the ones whose reply is still to come.
    if (identity == 0) {
        ++mEpoch;
        closing = mShown.keys();
        mIds.clear();
    } else {
        // The counter moves even when nothing is shown under the identity, so that a toast still
        // on its way is recognised as outdated in posted().
        ++mGenerations[identity];
        if (const auto found = mIds.constFind(identity); found != mIds.cend()) {
            closing.append(found.value());
            mIds.erase(found);
        }
    }
    for (const uint id : closing) {
        // The record goes before the close request, so the closing signal that follows finds
        // nothing and the callback is not called for a toast the program itself dismissed.
        mShown.remove(id);
        close(id);
    }
    return true;
}

Notification::ToastResult DesktopNotifications::doShowToast(const QString& silent, const QString& imagePath,
                                                            const QString& line1, const QString& line2,
                                                            const QString& line3, const QString& label1,
                                                            const QString& label2, const QString& label3,
                                                            ResultCallback callback, uintptr_t identity,
                                                            const QString& category)
{
    if (!initToastSupport())
        return Notification::NotSupported;

    const QString image = imagePath.isEmpty() ? logoFolder + QStringLiteral("/Images/Logo@64x64.png") : imagePath;
    QStringList bodyLines;
    // Lines are cut before they are escaped; the other way round a cut could split "&amp;" and
    // leave broken markup.
    for (const QString* line : {&line2, &line3})
        if (!line->isEmpty())
            bodyLines.append(mBodyMarkup ? escapeMarkup(cut(*line, lineLimit)) : cut(*line, lineLimit));
    // The list alternates keys and labels. The "default" key stands for a click on the toast
    // itself and needs no label.
    QStringList actions{QStringLiteral("default"), QString()};
    const QString* labels[] = {&label1, &label2, &label3};
    // A button's key is its result code as text, which onActionInvoked() turns back into the
    // result; the three codes must therefore be consecutive. An empty first label does not shift
    // the others: the second still reports Button2.
    for (int i = 0; i < Notification::Toast::maxActions; ++i)
        if (!labels[i]->isEmpty())
            actions << QString::number(Notification::Button1 + i) << cut(*labels[i], labelLimit);
    QVariantMap hints{{QStringLiteral("desktop-entry"), applicationId}};
    if (silent == QStringLiteral("true"))
        hints.insert(QStringLiteral("suppress-sound"), true);
    if (const QString hinted = hintCategory(category); !hinted.isEmpty())
        hints.insert(QStringLiteral("category"), hinted);

    QDBusMessage notify = QDBusMessage::createMethodCall(service, path, interfaceName, QStringLiteral("Notify"));
    // The order and types of the arguments are fixed by the Notify method. The second is the id of
    // the toast to replace, zero for a new one; the closing -1 leaves the display time to the
    // server. The title is not escaped, since only the body may carry markup.
    notify << applicationName << (identity ? mIds.value(identity, 0u) : 0u)
           << QUrl::fromLocalFile(QFileInfo(image).absoluteFilePath()).toString() << cut(line1, lineLimit)
           << bodyLines.join(u'\n') << actions << hints << int32_t(-1);

    std::shared_ptr<Waiting> waiting;
    // The state is shared because the callback may stay recorded after this function has returned.
    // A late result then only writes into the shared state.
    if (!callback) {
        waiting = std::make_shared<Waiting>();
        callback = [waiting](Notification::ToastResult result, const QString&) {
            waiting->result = result;
            if (waiting->loop)
                waiting->loop->quit();
        };
    }
    // Each send under an identity takes the next generation. If two follow each other quickly as 1
    // and 2, the reply to the first finds 2 and is known to be outdated.
    const Sent sent{identity, identity ? ++mGenerations[identity] : 0, mEpoch};
    // The watcher reports through the event loop, and this object is both its parent and the
    // receiver, so no reply reaches the object after its destruction.
    auto* watcher = new QDBusPendingCallWatcher(mConnection.asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, sent, callback](QDBusPendingCallWatcher* done) { posted(done, sent, callback); });
    if (!waiting)
        return Notification::Posted;

    // Replies and signals arrive only while events are handled, hence a loop of its own instead of
    // a plain wait. Other events of this thread run meanwhile, so callers must be ready for
    // re-entry.
    QEventLoop loop;
    waiting->loop = &loop;
    QTimer::singleShot(blockingLimit, &loop, &QEventLoop::quit);
    loop.exec();
    // The loop dies with this function, so a later callback must not find its address.
    waiting->loop = nullptr;
    return waiting->result;
}

void DesktopNotifications::posted(QDBusPendingCallWatcher* watcher, const Sent& sent, const ResultCallback& callback)
{
    // Deletion is deferred because this runs inside the watcher's own signal.
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError()) {
        // Nothing was recorded for this toast, so the failure is its final result; the text is the
        // bus error's name.
        callback(Notification::Failure, reply.error().name());
        return;
    }
    const uint id = reply.value();
    const uintptr_t identity = sent.identity;
    // Removed, or replaced by a newer toast of its identity, while it was on its way.
    if (sent.epoch != mEpoch || (identity && sent.generation != mGenerations.value(identity))) {
        // An outdated toast is closed, unless the newer one has taken over the same server id: if
        // both got 7 and 7 is already recorded for the identity, closing it would remove the newer
        // toast.
        if (!identity || mIds.value(identity, 0u) != id)
            close(id);
        return;
    }
    if (identity) {
        // The server may answer a replacement with a new id. The old record is then dropped, so
        // that the old toast's closing does not reach its callback.
        if (const uint before = mIds.value(identity, 0u); before && before != id)
            mShown.remove(before);
        mIds.insert(identity, id);
    }
    mShown.insert(id, Shown{identity, callback});
    // Sent after both maps are filled, so a receiver can already dismiss the toast.
    emit toastPosted(quint64(identity), id);
}

void DesktopNotifications::close(uint id)
{
    // No reply is awaited; the outcome of a close request is not used.
    mConnection.call(QDBusMessage::createMethodCall(service, path, interfaceName, QStringLiteral("CloseNotification"))
                         << id,
                     QDBus::NoBlock);
}

void DesktopNotifications::onActionInvoked(uint id, const QString& key)
{
    if (key == QStringLiteral("default")) {
        finish(id, Notification::Clicked, {});
        return;
    }
    // Keys that are not numbers, or lie outside the three button codes, are ignored. A button's
    // key is also passed on as the result text.
    bool number = false;
    const int code = key.toInt(&number);
    if (number && code >= Notification::Button1 && code <= Notification::Button3)
        finish(id, Notification::ToastResult(code), key);
}

void DesktopNotifications::onNotificationClosed(uint id, uint reason)
{
    // The service numbers its reasons: 1 is expiry, 3 a close request by a program, and the rest,
    // such as 2 for a dismissal by the user, count as cancelled. When a click has already finished
    // the toast, the closing that follows finds no record.
    const Notification::ToastResult result = reason == 1   ? Notification::TimedOut
                                             : reason == 3 ? Notification::ApplicationHidden
                                                           : Notification::UserCanceled;
    finish(id, result, QStringLiteral("Dismissed"));
}

void DesktopNotifications::finish(uint id, Notification::ToastResult result, const QString& text)
{
    const auto found = mShown.constFind(id);
    if (found == mShown.cend())
        return;
    // The record is copied and erased before the callback runs, as the callback may show or
    // dismiss toasts and change the maps.
    const Shown shown = found.value();
    mShown.erase(found);
    // The identity may already lead to a newer toast, whose entry must stay.
    if (shown.identity && mIds.value(shown.identity, 0u) == id)
        mIds.remove(shown.identity);
    if (shown.callback)
        shown.callback(result, text);
}

Notification::ToastResult DesktopNotifications::testMessageToast(uintptr_t identity, const QString& text,
                                                                 std::ostream& out)
{
    ResultCallback callback;
    // With identity zero the callback stays empty, which makes doShowToast() wait for the result.
    // Otherwise the callback keeps a reference to the stream, which must outlive the toast.
    if (identity)
        callback = [identity, &out](Notification::ToastResult result, const QString& resultText) {
            out << "Toast[" << reinterpret_cast<void*>(identity) << "] returned reason: " << int(result) << "("
                << Notification::toastResultName(result) << ") " << resultText.toStdString() << "\n";
        };
    const Notification::ToastResult result =
        doShowToast(QStringLiteral("false"), {}, text, QStringLiteral("Line2"), QStringLiteral("blocking mode"),
                    QStringLiteral("Accept"), QStringLiteral("Reject"), QStringLiteral("Cancel"), callback, identity);
    out << "Toast[null] returned reason: " << int(result) << "(" << Notification::toastResultName(result) << ")\n";
    return result;
}

int DesktopNotifications::toastConsole(std::istream& in, std::ostream& out)
{
    bool blocking = false;
    int counter = 0;
    std::optional<Notification::ToastResult> last;
    std::string line;
    out << "toast>" << std::flush;
    // The end of input, an empty line and "return" all leave the console.
    while (std::getline(in, line) && !line.empty() && line != "return") {
        if (line.size() > 999)
            line.resize(999);
        if (line == "?") {
            out << "Available toast commands:\n\treturn\tto parent menu\n\tbm\tto Toggle blocking mode for testing "
                   "toast messages\n\tflood N\tSend a swag of N messages to the toaster.\n\tany other text to send to "
                   "the notification center\n";
        } else if (line == "bm") {
            blocking = !blocking;
            out << "blocing_mode is " << (blocking ? "on" : "off") << ".\n";
        } else if (line.rfind("flood ", 0) == 0) {
            // The number starts after the six characters of "flood "; text that is no number gives
            // 0 and sends nothing.
            const int count = std::atoi(line.c_str() + 6);
            for (int i = 0; i < count; ++i) {
                ++counter;
                last = testMessageToast(uintptr_t(counter), QStringLiteral("Toast test %1").arg(counter), out);
            }
        } else {
            // Outside blocking mode each message gets a fresh identity, so it does not replace an
            // earlier one.
            last = testMessageToast(blocking ? 0 : uintptr_t(++counter), QStringLiteral("Toast test"), out);
        }
        out << "toast>" << std::flush;
    }
    // Only the last toast decides: 0 when none was sent or its result is above zero, otherwise -1.
    return !last || *last > 0 ? 0 : -1;
}
