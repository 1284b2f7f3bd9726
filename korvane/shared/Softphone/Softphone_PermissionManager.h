// The platform's permission service as the engine asks it: is a permission granted, and asking for one.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_owned_callback.h"
#include "core/qor_service_provider.h"

#include <cstdint>
#include <utility>

namespace Softphone
{
enum class PermissionType : int32_t
{
    unknown = 0,
    microphone = 1,
    camera = 2,
    location = 3,
    screenSharing = 4,
    defaultCallApp = 5,
    notifications = 6,
    contacts = 7,
    bluetooth = 8,
};

// "Unknown", "Microphone", ... "Bluetooth" for the logs and the web view's permission bridge; "<invalid>" for any
// other value.
qor::array_const_ref<char> permissionTypeName(PermissionType type) noexcept;

// A running request; deleting it leaves the request to the platform. Runs on the engine's loop thread; its asker owns
// it.
class PermissionRequest
{
public:
    virtual ~PermissionRequest() = default;
};

// The platform's permission service as the engine asks it, registered in the global service layer. Called on the
// engine's loop thread; the layer owns it.
class PermissionManager : public qor::service_base
{
public:
    // Who answers the requests in the platform's place: the type asked for and the completion to call.
    using RequestHandler = qor::callback<void(PermissionType type, qor::callback<void(bool)> completion)>;

    virtual bool isGranted(PermissionType type) = 0;
    // Null when no request object is made; the completion may then never run.
    virtual qor::auto_ptr<PermissionRequest> request(PermissionType type, qor::callback<void(bool)> completion) = 0;

    // Replaces the handler and its owner; an empty one unregisters it only when it comes from the handler's owner, so
    // that an earlier owner's leaving keeps a later owner's handler.
    void setRequestHandler(const void* owner, RequestHandler handler) noexcept
    {
        mRequestHandler.set(owner, std::move(handler));
    }

protected:
    const RequestHandler& requestHandler() const noexcept { return mRequestHandler.get(); }

private:
    qor::owned_callback<void(PermissionType, qor::callback<void(bool)>)> mRequestHandler;
};
} // namespace Softphone
