// What receives the device's push notifications and hands them to the registration agents.
#pragma once

#include "Call/Call_Base.h"
#include "core/qor_string.h"

namespace Softphone::PushNotificationProcessor
{
// Made by the engine context's createPushNotificationProcessors and shared by the context and its users; used on
// the main thread.
class Processor
{
public:
    virtual ~Processor() = default;
    // The history event that the call repository made for an incoming call, under its push call id (or its event
    // id), so that a later push about the call finds it.
    virtual void rememberCallEvent(const qor::string& key, Call::CallEventPointer event) = 0;
    // The application became active; nothing waits for it here.
    virtual void applicationDidBecomeActive() {}
};
} // namespace Softphone::PushNotificationProcessor
