#include "PushNotificationProcessor/PushNotificationReporter_Agent.h"

namespace Softphone::PushNotificationReporter
{
Agent::~Agent() = default;

Factories& registrations()
{
    static const Factories::Entry generic{100, nullptr, nullptr};
    static Factories factories{&generic};
    return factories;
}
} // namespace Softphone::PushNotificationReporter
