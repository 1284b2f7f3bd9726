// The basic provisioning download, which this platform does not have.
#pragma once

#include "WebService/WebService_Request.h"
#include "core/qor_callback.h"

namespace Softphone::Provisioning
{
// Starts no download: this platform provisions through its own downloaders. Main thread; the engine context owns
// it.
class BasicProvisioning
{
public:
    using Completion = qor::callback<void(bool succeeded)>;

    BasicProvisioning() = default;
    BasicProvisioning(const BasicProvisioning&) = delete;
    BasicProvisioning& operator=(const BasicProvisioning&) = delete;
    virtual ~BasicProvisioning();

    // The completion is let go uncalled; false.
    virtual bool start(const WebService::Request& request, Completion completion);
};
} // namespace Softphone::Provisioning
