/*
 * Hides the open windows first, then hands the delegate a quit callback together with the grace
 * period. The function returns at once and the quit comes later through the event loop.
 */
#include "EngineBridge/SoftphoneDelegate.h"
#include "core/qor_message.h"

#include "DesktopUpdater/TerminateApplicationScreen.h"

#include <QApplication>

TerminateApplicationScreen::TerminateApplicationScreen()
{
    setObjectName(QStringLiteral("TerminateApplicationScreen"));
}

std::unique_ptr<TerminateApplicationScreen> TerminateApplicationScreen::createSoftQuitScreen()
{
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<TerminateApplicationScreen> screen(new TerminateApplicationScreen);
    for (QWidget* window : QApplication::topLevelWidgets())
        window->hide();
    // The callback captures nothing, so it does not depend on how long the returned screen lives.
    SoftphoneDelegate::instance().quitAfterEngineTermination(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([] { QCoreApplication::quit(); })), graceSeconds);
    return screen;
}
