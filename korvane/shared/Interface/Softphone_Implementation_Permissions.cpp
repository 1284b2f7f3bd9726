// The root's permissions sub-interface: the engine's permission requests, answered by the observer.
#include "Interface/Softphone_Implementation.h"

#include "core/qor_message_loop.h"
#include "core/qor_shared_ptr.h"

#include <utility>

namespace Softphone
{
namespace
{
// The engine part's completion while the observer holds it: the first answer goes through, and when the last copy
// goes unanswered, a posted message answers that the permission is not granted, so that the part that asked never
// waits for ever. Main thread; shared by the copies of the callback handed out.
class Answer
{
public:
    explicit Answer(qor::callback<void(bool)> completion) noexcept : mCompletion(std::move(completion)) {}
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    ~Answer()
    {
        if (mCompletion)
            qor::message_loop::post_callback([completion = std::move(mCompletion)] { completion(false); }, nullptr,
                                             nullptr);
    }

    void give(bool granted)
    {
        // Moved out first: a second answer finds none.
        const qor::callback<void(bool)> completion = std::move(mCompletion);
        if (completion)
            completion(granted);
    }

private:
    qor::callback<void(bool)> mCompletion;
};
} // namespace

Implementation::Permissions::Permissions(Implementation& root)
    : SubInterface(root, "permissions"), mService(context().getPermissionManager())
{
    if (mService)
        mService->setRequestHandler(this, PermissionManager::RequestHandler(this, &Permissions::onRequest));
}

Implementation::Permissions::~Permissions()
{
    if (mService)
        mService->setRequestHandler(this, {});
}

void Implementation::Permissions::onRequest(PermissionType type, qor::callback<void(bool)> completion)
{
    const qor::shared_ptr<Answer> answer = qor::make_shared<Answer>(std::move(completion));
    root().toObserver(
        QOR_LOCATION,
        [&](Observer& observer) {
            observer.requestPermission(type, [answer](bool granted) { answer->give(granted); });
        },
        [] {}, "asking for the permission %{}", int32_t(type));
}
} // namespace Softphone
