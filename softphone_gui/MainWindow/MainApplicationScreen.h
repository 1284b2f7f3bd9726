// The main window of an activated application.
#pragma once

#include <QMainWindow>

// The main window, titled with the application name, whose making starts the engine; the application main makes,
// shows and destroys it on the main thread and owns it. Closing it asks the application to quit, since closing the last
// window alone does not end the event loop.
class MainApplicationScreen : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainApplicationScreen(QWidget* parent = nullptr);

public slots:
    // An incoming call event of the application object; nothing is shown for it yet.
    void onIncomingCallEvent();

protected:
    void closeEvent(QCloseEvent* event) override;
};
