#include "CallThrough/CallThrough_Agent.h"

namespace Softphone::CallThrough
{
Agent::~Agent() = default;

Factories& registrations()
{
    static const Factories::Entry broadsoft{110, nullptr, nullptr};
    static const Factories::Entry generic{100, nullptr, nullptr};
    static const Factories::Entry provider{0, nullptr, nullptr};
    static Factories factories{&broadsoft, &generic, &provider};
    return factories;
}
} // namespace Softphone::CallThrough
