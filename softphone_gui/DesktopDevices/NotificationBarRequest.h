// The request for a notification bar over the main window: its text, actions and placement.
#pragma once

#ifndef Q_MOC_RUN
#include "Notification/Notification_Toast.h"
#include "core/qor_callback.h"
#endif

#include <QString>

#include <cstdint>

// One bar to show: the text, a main action and a skip action (each an identifier, a title and an optional
// callback; a button shows for a titled action), the time after which it closes itself (-1 never), where it sits
// (at the bottom or the top; beside the side column for placement 1), whether it shows the company avatar and stays
// during calls, and its category, by which it is closed (4 closes any). The bar widget names it
// `NotificationBar::Request`. A plain value: a copy holds copies of the callbacks. Main thread; owned by its maker.
class NotificationBarRequest
{
public:
    using Action = Notification::Action;

    explicit NotificationBarRequest(QString text = {});

    // The setters return the request itself.
    NotificationBarRequest& setText(QString text);
    NotificationBarRequest& setAction(QString identifier, QString title, qor::callback<void()> callback = {});
    NotificationBarRequest& setSkipAction(QString identifier, QString title, qor::callback<void()> callback = {});
    NotificationBarRequest& setAutoCloseDelay(int32_t milliseconds);
    NotificationBarRequest& setAtBottom(int32_t flag);
    NotificationBarRequest& setPlacement(int32_t value);
    NotificationBarRequest& setShowDuringCall(int32_t flag);
    NotificationBarRequest& setCategory(int32_t value);

    // A titled action, whose button shows; an action with a callback, which a click runs.
    bool hasAction() const noexcept { return !action.title.isEmpty(); }
    bool hasSkipAction() const noexcept { return !skipAction.title.isEmpty(); }
    bool hasActionCallback() const noexcept { return bool(action.callback); }
    bool hasSkipActionCallback() const noexcept { return bool(skipAction.callback); }
    int32_t autoCloseDelay() const noexcept { return timeout; }
    int32_t placement() const noexcept { return besideSidePanel; }
    bool showAvatar() const noexcept { return showIcon; }
    int32_t category() const noexcept { return group; }

    // Hands a copy to the main window through the application interface while the engine context exists; whether
    // it was shown.
    bool show() const;

    // Carried along; the bar shows only the text.
    QString title;
    QString text;
    Action action;
    Action skipAction;
    int timeout = -1;
    bool atBottom = true;
    int besideSidePanel = 0;
    bool showIcon = true;
    bool showDuringCall = false;
    int group = 0;
};
