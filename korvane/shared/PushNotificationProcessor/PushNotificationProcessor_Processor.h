// What receives the device's push notifications and hands them to the registration agents.
#pragma once

namespace Softphone::PushNotificationProcessor
{
// Made by the engine context's createPushNotificationProcessors and shared by the context and its users; used on
// the main thread.
class Processor
{
public:
    virtual ~Processor() = default;
};
} // namespace Softphone::PushNotificationProcessor
