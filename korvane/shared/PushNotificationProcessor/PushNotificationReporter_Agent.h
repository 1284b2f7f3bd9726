// Reporting the push notifications an account received to a web service: the reporter kinds registered for the
// process.
#pragma once

#include "Softphone/Registrator_FactoryEntry.h"
#include "Softphone/Softphone_LoopThread.h"
#include "text/qor_json.h"

namespace Softphone
{
class Engine;
}
namespace Registrator
{
struct Account;
}

namespace Softphone::PushNotificationReporter
{
// Reports the pushes an account received to its web service. Runs on the engine's loop thread; the reporter part of the
// account's agent owns it, made through the registry.
class Agent
{
public:
    virtual ~Agent();

    // Once, right after the agent was made: it takes up what it had left to send.
    void resume();
    // The data of one push notification.
    void report(const qor::json::dict& notification);

private:
    // What each kind does for the entries above, which check the thread first.
    virtual void doResume() = 0;
    virtual void doReport(const qor::json::dict& notification) = 0;

    Softphone::LoopThread mThread;
};

using Factories = Registrator::FactoryList<Agent, Softphone::Engine&, const Registrator::Account&>;

// The process's kinds: the generic agent (order 100), which is not part of this build yet and makes none.
Factories& registrations();
} // namespace Softphone::PushNotificationReporter
