// The records of a desktop notification: the toast with its texts and up to three buttons, and one button.
#pragma once

#include "core/qor_callback.h"

#include <QList>
#include <QString>

#include <cstdint>

namespace Notification
{
// What became of a shown toast; the values between -3 and 8 are named by the toast service.
enum ToastResult : int32_t
{
    Posting = -3,
    NotSupported = -2,
    Failure = -1,
    Posted = 0,
    AppCancelled = 1,
    UserCanceled = 2,
    ApplicationHidden = 3,
    TimedOut = 4,
    Clicked = 5,
    Button1 = 6,
    Button2 = 7,
    Button3 = 8,
};

// One button of a toast: its identifier, its translated text, whether a click on the toast's body chooses it, and
// what runs when it is chosen. A plain value: a copy holds a copy of the callable. Main thread; owned by its toast.
class Action
{
public:
    using Callback = qor::callback<void()>;

    // Empty texts and no callback.
    Action();
    Action(QString identifier, QString title, Callback callback);
    virtual ~Action();

    // The members go in the reverse of this order: the callback first.
    QString identifier;
    QString title;
    bool isDefault = false;
    Callback callback;
};

// One desktop notification: the category, the image (empty for the application's logo), three text lines, the
// buttons, the silent flag, the identity that a later toast replaces and that removes it, and the callback that
// hears the outcome. A plain value that the toast service copies when it shows it. Main thread; owned by its maker.
class Toast
{
public:
    using ResultCallback = qor::callback<void(ToastResult result, const QString& text)>;

    // The most buttons a toast carries.
    static constexpr int maxActions = 3;

    explicit Toast(ResultCallback onResult = {});
    virtual ~Toast();

    // Appends the button unless there are three already, which the log notes; the toast itself.
    Toast& addAction(bool isDefault, QString identifier, QString label, Action::Callback callback);
    // The standard "DISMISS" button, with the translation of "dismiss" and nothing to run.
    Toast& addDismissAction();
    // Hands a copy to the installed toast service; nothing without one.
    void showToast() const;
    // The installed service's removal of the toast of that identity, or of every toast for 0; false without one.
    static bool dismissToast(uintptr_t identity);
    // What the user did reaches the actions and then the result callback: a click on the body runs the first
    // default action's callback, a button its own.
    void deliver(ToastResult result, const QString& text) const;

    // The members go in the reverse of this order: the result callback, the buttons, then the texts.
    QString category;
    QString imagePath;
    QString title;
    QString text;
    QString detail;
    bool silent = false;
    uintptr_t identity = 0;
    QList<Action> actions;
    ResultCallback onResult;
};

// What shows toasts on this desktop, installed once by the application and reached through `Toast`. Main thread;
// owned by its installer, which uninstalls it before it goes.
class ToastService
{
public:
    virtual ~ToastService();

    // Shows the toast, replacing a shown one of the same identity; the outcome reaches `Toast::deliver` of a copy.
    virtual void showToast(const Toast& toast) = 0;
    // True when the desktop took the removal.
    virtual bool dismissToast(uintptr_t identity) = 0;

    // The installed service, or null; installing null uninstalls.
    static ToastService* installed() noexcept;
    static void install(ToastService* service) noexcept;
};
} // namespace Notification
