#include "WebService/WebCallback_Agent.h"

namespace Softphone::WebCallback
{
Agent::~Agent() = default;

Factories& registrations()
{
    static const Factories::Entry generic{100, nullptr, nullptr};
    static const Factories::Entry firstProvider{0, nullptr, nullptr};
    static const Factories::Entry secondProvider{0, nullptr, nullptr};
    static Factories factories{&generic, &firstProvider, &secondProvider};
    return factories;
}
} // namespace Softphone::WebCallback
