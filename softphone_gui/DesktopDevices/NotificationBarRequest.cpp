#include "DesktopDevices/NotificationBarRequest.h"

#include "EngineBridge/ApplicationInterface.h"

#include <utility>

NotificationBarRequest::NotificationBarRequest(QString barText) : text(std::move(barText)) {}

NotificationBarRequest& NotificationBarRequest::setText(QString barText)
{
    text = std::move(barText);
    return *this;
}

NotificationBarRequest& NotificationBarRequest::setAction(QString identifier, QString actionTitle,
                                                          qor::callback<void()> callback)
{
    action = Action(std::move(identifier), std::move(actionTitle), std::move(callback));
    return *this;
}

NotificationBarRequest& NotificationBarRequest::setSkipAction(QString identifier, QString actionTitle,
                                                              qor::callback<void()> callback)
{
    skipAction = Action(std::move(identifier), std::move(actionTitle), std::move(callback));
    return *this;
}

NotificationBarRequest& NotificationBarRequest::setAutoCloseDelay(int32_t milliseconds)
{
    timeout = milliseconds;
    return *this;
}

NotificationBarRequest& NotificationBarRequest::setAtBottom(int32_t flag)
{
    atBottom = flag != 0;
    return *this;
}

NotificationBarRequest& NotificationBarRequest::setPlacement(int32_t value)
{
    besideSidePanel = value;
    return *this;
}

NotificationBarRequest& NotificationBarRequest::setShowDuringCall(int32_t flag)
{
    showDuringCall = flag != 0;
    return *this;
}

NotificationBarRequest& NotificationBarRequest::setCategory(int32_t value)
{
    group = value;
    return *this;
}

bool NotificationBarRequest::show() const
{
    Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance();
    return application && application->engineContextExists() && application->showNotificationBarRequest(*this);
}
