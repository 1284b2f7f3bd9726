#include "DesktopDevices/NotificationBarRequest.h"

#include "EngineBridge/ApplicationInterface.h"

#include <utility>

NotificationBarRequest::NotificationBarRequest(QString barText) : text(std::move(barText)) {}

NotificationBarRequest& NotificationBarRequest::setAction(QString identifier, QString title,
                                                          qor::callback<void()> callback)
{
    action = Action{std::move(identifier), std::move(title), std::move(callback)};
    return *this;
}

NotificationBarRequest& NotificationBarRequest::setSkipAction(QString identifier, QString title,
                                                              qor::callback<void()> callback)
{
    skipAction = Action{std::move(identifier), std::move(title), std::move(callback)};
    return *this;
}

bool NotificationBarRequest::show() const
{
    Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance();
    return application && application->engineContextExists() && application->showNotificationBarRequest(*this);
}
