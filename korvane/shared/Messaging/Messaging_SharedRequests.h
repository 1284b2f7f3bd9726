// The records of a part's asynchronous requests: shared records with an owner, a completion and an id, the handles
// through which callers silence them or give them up, and the collection that keeps them under their ids.
#pragma once

#include "Messaging/Messaging_Transports.h"
#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_shared_ptr.h"

#include <cstdint>
#include <limits>
#include <utility>

namespace Softphone::Messaging
{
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
    // The records still held, or waiting to be let go, lose their owner, so that handles outliving it change nothing.
    ~RequestCollection()
    {
        qor::message_loop::cancel_all_for(this);
        for (auto& entry : mRecords)
            entry.value->owner = nullptr;
        for (const qor::shared_ptr<Record>& record : mReleased)
            record->owner = nullptr;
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
        postRelease();
        return true;
    }
    // Takes every record out, as `requestComplete` does; none of their completions is called.
    void clear()
    {
        if (mRecords.empty())
            return;
        for (auto& entry : mRecords)
            mReleased.push_back(std::move(entry.value));
        mRecords.clear();
        postRelease();
    }
    // Moves every record of the other collection into this one.
    void takeAll(RequestCollection& other)
    {
        for (auto& entry : other.mRecords)
            add(std::move(entry.value));
        other.mRecords.clear();
    }

private:
    void postRelease()
    {
        qor::message_loop::post(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &RequestCollection::releaseCompleted)), 0,
            qor::message::dispatcher::immediate, this, nullptr);
    }

    void releaseCompleted()
    {
        // A record let go here may complete another one, which then waits for the next message.
        qor::array<qor::shared_ptr<Record>> released = std::move(mReleased);
        mReleased = {};
    }

    qor::array_map<int32_t, qor::shared_ptr<Record>> mRecords;
    qor::array<qor::shared_ptr<Record>> mReleased;
};
} // namespace Softphone::Messaging
