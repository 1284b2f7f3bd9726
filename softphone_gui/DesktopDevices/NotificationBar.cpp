#include "DesktopDevices/NotificationBar.h"

#include "EngineBridge/ApplicationInterface.h"

#include <utility>

namespace NotificationBar
{
Request::Request(QString barText) : text(std::move(barText)) {}

Request& Request::setAction(QString identifier, QString title, qor::callback<void()> callback)
{
    action = Action{std::move(identifier), std::move(title), std::move(callback)};
    return *this;
}

Request& Request::setSkipAction(QString identifier, QString title, qor::callback<void()> callback)
{
    skipAction = Action{std::move(identifier), std::move(title), std::move(callback)};
    return *this;
}

bool Request::show() const
{
    Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance();
    return application && application->engineContextExists() && application->showNotificationBarRequest(*this);
}
} // namespace NotificationBar
