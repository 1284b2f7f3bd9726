// The records of asynchronous push requests: shared records with an owner, a completion and an id, the handles
// through which callers silence them or give them up, and the collection that keeps them under their ids.
#pragma once

#include "Messaging/Messaging_Transports.h"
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

// One request: its owner (null once the owner is gone), the caller's completion, and an id from a counter of the record
// type that starts at 1. Main thread only; shared by its owner's collection and the caller's handle.
template <typename Owner, typename Callback>
class SharedData
{
public:
    SharedData(Owner* requester, Callback done) : owner(requester), completion(std::move(done)), id(nextId()) {}
    SharedData(const SharedData&) = delete;
    SharedData& operator=(const SharedData&) = delete;
    virtual ~SharedData() = default;
    // Gives the request up; run by a dropped handle that was marked for it, while the owner lives.
    virtual void cancel() {}

    Owner* owner;
    Callback completion;
    const int32_t id;

private:
    // Main thread only; after the largest id the count starts at 1 again.
    static int32_t nextId() noexcept
    {
        static int32_t counter = 0;
        counter = counter == std::numeric_limits<int32_t>::max() ? 1 : counter + 1;
        return counter;
    }
};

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

// The caller's hold on a shared record. Dropping it silences the completion; a handle marked for cancelling also gives
// the request up while its owner lives. Main thread only; the caller owns it.
template <typename Record>
class SharedDataHandle final : public CancelableHandle
{
public:
    explicit SharedDataHandle(qor::shared_ptr<Record> record) noexcept : mRecord(std::move(record)) {}
    ~SharedDataHandle() override
    {
        if (!mRecord)
            return;
        mRecord->completion = {};
        if (isMarkedForCancel() && mRecord->owner)
            mRecord->cancel();
    }

    Record* record() const noexcept { return mRecord.get(); }

private:
    qor::shared_ptr<Record> mRecord;
};

// The running requests of one owner under their ids. A completed record is let go from a posted message, so that a
// record may complete itself from inside its own callbacks. Main thread only; a member of its owner.
template <typename Record>
class RequestCollection
{
public:
    RequestCollection() = default;
    RequestCollection(const RequestCollection&) = delete;
    RequestCollection& operator=(const RequestCollection&) = delete;
    // The records still held lose their owner, so that handles outliving it change nothing.
    ~RequestCollection()
    {
        qor::message_loop::cancel_all_for(this);
        for (auto& entry : mRecords)
            entry.value->owner = nullptr;
    }

    void add(qor::shared_ptr<Record> record)
    {
        const int32_t key = record->id;
        mRecords.set(key, std::move(record));
    }
    // Null for an id that is not running.
    qor::shared_ptr<Record> find(int32_t id) const { return mRecords.find(id); }
    int32_t size() const noexcept { return mRecords.size(); }
    // The running records in id order.
    const qor::array_map<int32_t, qor::shared_ptr<Record>>& records() const noexcept { return mRecords; }

    // Takes the record out and lets it go on the next turn of the loop; false for an unknown id.
    bool requestComplete(int32_t id)
    {
        const int32_t index = mRecords.find_index(id);
        if (index == mRecords.size())
            return false;
        mReleased.push_back(std::move(mRecords.at(index).value));
        mRecords.erase(index);
        qor::message_loop::post(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &RequestCollection::releaseCompleted)), 0,
            qor::message::dispatcher::immediate, this, nullptr);
        return true;
    }

private:
    void releaseCompleted()
    {
        // A record let go here may complete another one, which then waits for the next message.
        qor::array<qor::shared_ptr<Record>> released = std::move(mReleased);
        mReleased = {};
    }

    qor::array_map<int32_t, qor::shared_ptr<Record>> mRecords;
    qor::array<qor::shared_ptr<Record>> mReleased;
};
} // namespace Softphone::PushNotificationProcessor
