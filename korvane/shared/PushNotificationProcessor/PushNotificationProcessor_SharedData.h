// The outcome of a push and the records of requests that wait on several others, over the shared request records.
#pragma once

#include "Messaging/Messaging_SharedRequests.h"
#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_shared_ptr.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace Softphone::PushNotificationProcessor
{
// The outcome of one push; partial outcomes merge by the greater value. A value, handed to the completion.
struct PushNotificationCompletionInfo
{
    enum Result : int32_t
    {
        Failed = 0,
        NoData = 1,
        NewData = 2,
    };

    PushNotificationCompletionInfo() noexcept = default;
    explicit PushNotificationCompletionInfo(int32_t outcome) noexcept : result(outcome) {}
    void merge(int32_t outcome) noexcept { result = std::max(result, outcome); }

    int32_t result = Failed;
};

using CancelableHandle = Messaging::CancelableHandle;

using Messaging::RequestCollection;
using Messaging::SharedData;
using Messaging::SharedDataHandle;

// A request that waits on several others, each behind a handle stored under a key. Main thread only; shared like every
// record.
template <typename Key, typename Owner, typename Callback>
class MultiHandleCollection : public SharedData<Owner, Callback>
{
public:
    using SharedData<Owner, Callback>::SharedData;

    // Stores or replaces the key's handle, dropping the one it replaces; an empty handle removes the key.
    void setHandle(const Key& key, qor::auto_ptr<CancelableHandle> handle)
    {
        if (handle)
            mHandles.set(key, std::move(handle));
        else
            mHandles.remove(key);
    }
    bool hasPendingHandles() const noexcept { return !mHandles.empty(); }

    // Gives every waiting request up, the last stored first, then completes.
    void cancel() override
    {
        for (auto& entry : mHandles)
            entry.value->markForCancel();
        while (!mHandles.empty()) {
            const int32_t last = mHandles.size() - 1;
            qor::auto_ptr<CancelableHandle> dropped = std::move(mHandles.at(last).value);
            mHandles.erase(last);
        }
        complete();
    }
    // Tells the caller, when it still listens, the outcome so far.
    virtual void report() = 0;
    // Asks the owner, while it lives, to let the record go.
    virtual void complete() = 0;

private:
    qor::array_map<Key, qor::auto_ptr<CancelableHandle>> mHandles;
};

} // namespace Softphone::PushNotificationProcessor
