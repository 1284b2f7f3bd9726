#include "Provisioning/Provisioning_BasicProvisioning.h"

#include <utility>

namespace Softphone::Provisioning
{
BasicProvisioning::~BasicProvisioning() = default;

bool BasicProvisioning::start(const WebService::Request&, Completion completion)
{
    const Completion dropped = std::move(completion);
    return false;
}
} // namespace Softphone::Provisioning
