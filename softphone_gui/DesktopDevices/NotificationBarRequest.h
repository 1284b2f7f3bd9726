// The request for a notification bar over the main window: its text, actions and placement.
#pragma once

#include "core/qor_callback.h"

#include <QString>

// One bar to show: the text, a main action and a skip action (each an identifier, a title and an optional
// callback), the time after which it closes itself (-1 never), where it sits, whether it shows its icon and stays
// during calls, and its group, by which it is closed (4 closes any). The bar widget names it
// `NotificationBar::Request`. A plain value. Main thread; owned by its maker.
class NotificationBarRequest
{
public:
    struct Action
    {
        QString identifier;
        QString title;
        qor::callback<void()> callback;
    };

    explicit NotificationBarRequest(QString text = {});

    NotificationBarRequest& setAction(QString identifier, QString title, qor::callback<void()> callback = {});
    NotificationBarRequest& setSkipAction(QString identifier, QString title, qor::callback<void()> callback = {});
    // Hands a copy to the main window through the application interface while the engine context exists; whether
    // it was shown.
    bool show() const;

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
