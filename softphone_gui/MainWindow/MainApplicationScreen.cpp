#include "MainWindow/MainApplicationScreen.h"

#include "BuildIdentity.h"
#include "EngineBridge/SoftphoneDelegate.h"

#include <QCloseEvent>
#include <QCoreApplication>

MainApplicationScreen::MainApplicationScreen(QWidget* parent) : QMainWindow(parent)
{
    const std::string_view name = BuildIdentity::applicationName();
    setWindowTitle(QString::fromUtf8(name.data(), qsizetype(name.size())));
    resize(400, 600);
    SoftphoneDelegate::instance().initialize();
}

void MainApplicationScreen::onIncomingCallEvent() {}

void MainApplicationScreen::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    QCoreApplication::quit();
}
