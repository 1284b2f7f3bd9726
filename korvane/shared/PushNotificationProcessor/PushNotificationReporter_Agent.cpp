#include "PushNotificationProcessor/PushNotificationReporter_Agent.h"

namespace Softphone::PushNotificationReporter
{
Agent::~Agent() = default;

void Agent::resume()
{
    mThread.check("Softphone::PushNotificationReporter::Agent::resume");
    doResume();
}

void Agent::report(const qor::json::dict& notification)
{
    mThread.check("Softphone::PushNotificationReporter::Agent::report");
    doReport(notification);
}

Factories& registrations()
{
    static const Factories::Entry generic{100, nullptr, nullptr};
    static Factories factories{&generic};
    return factories;
}
} // namespace Softphone::PushNotificationReporter
