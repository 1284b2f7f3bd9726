// The floating strip over the main window that shows a short message with up to two choices.
#pragma once

// Qt's meta-object compiler cannot read the C++20 library headers beneath this.
#ifndef Q_MOC_RUN
#include "DesktopDevices/NotificationBarRequest.h"
#endif

#include <QTimer>
#include <QWidget>

namespace Ui
{
class NotificationBar;
}

// Shows one request: its text in "notificationMessage", its first action on "actionButton" and its second on
// "skipButton" (a button only for an action with a title), the logo unless the request hides it. A click closes the
// bar and then runs that action's callback; the request's timeout, unless -1, closes it too. Closing only hides it.
// Main thread; the main window makes one per request and deletes it when the next one comes.
class NotificationBar : public QWidget
{
    Q_OBJECT

public:
    using Request = NotificationBarRequest;

    NotificationBar(Request request, QWidget* parent);
    // Stops the timer; the form goes, the children with the widget.
    ~NotificationBar() override;

    // The width the bar would like: its parts measured in Arial at 15 points.
    int preferredWidth() const { return mPreferredWidth; }
    const Request& request() const { return mRequest; }

private slots:
    void on_skipButton_clicked();
    void on_actionButton_clicked();

private:
    void applyRequest();
    // Closes the bar, then runs a copy of the action: the callback may make the main window delete this bar.
    void closeAndRun(const Request::Action& action);

    Ui::NotificationBar* ui;
    Request mRequest;
    QTimer mAutoCloseTimer;
    int mPreferredWidth = 0;
};
