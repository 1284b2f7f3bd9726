// The pending requests of one kind by id, and the finished ones kept alive until a posted message releases them.
#pragma once

#include "core/qor_array.h"
#include "core/qor_callback.h"
#include "core/qor_location.h"
#include "core/qor_message.h"
#include "core/qor_noncopyable.h"
#include "core/qor_pair.h"
#include "core/qor_shared_ptr.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace Softphone
{
// Shared records by increasing id, found by binary search. A finished record leaves the collection at once but lives
// until a message posted on the loop releases it, so that it never ends inside the callback that finished it. Main
// thread; its owner (the product context) owns it, and the records it holds.
template <typename Record>
class RequestCollection : qor::noncopyable
{
public:
    // An id already held is replaced.
    void add(int32_t id, qor::shared_ptr<Record> record)
    {
        auto at = position(id);
        if (at != mEntries.end() && at->first == id)
            at->second = std::move(record);
        else
            mEntries.insert(int32_t(at - mEntries.begin()),
                            qor::pair<int32_t, qor::shared_ptr<Record>>{id, std::move(record)});
    }
    // Null when the id is not held.
    qor::shared_ptr<Record> find(int32_t id) const
    {
        auto at = std::lower_bound(mEntries.begin(), mEntries.end(), id,
                                   [](const auto& entry, int32_t wanted) { return entry.first < wanted; });
        return at != mEntries.end() && at->first == id ? at->second : qor::shared_ptr<Record>();
    }
    // The record leaves the collection; its release is posted. An id not held changes nothing.
    void requestComplete(int32_t id)
    {
        auto at = position(id);
        if (at == mEntries.end() || at->first != id)
            return;
        mFinished.push_back(std::move(at->second));
        mEntries.erase(int32_t(at - mEntries.begin()));
        mRelease.cancel_all();
        mRelease.post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { mFinished.clear(); })));
    }
    int32_t size() const noexcept { return mEntries.size(); }
    // Finished records not yet released.
    int32_t finishing() const noexcept { return mFinished.size(); }

private:
    auto position(int32_t id)
    {
        return std::lower_bound(mEntries.begin(), mEntries.end(), id,
                                [](const auto& entry, int32_t wanted) { return entry.first < wanted; });
    }

    qor::array<qor::pair<int32_t, qor::shared_ptr<Record>>> mEntries;
    qor::array<qor::shared_ptr<Record>> mFinished;
    // Last: its end cancels a release still posted before the records go.
    qor::message::sender mRelease;
};
} // namespace Softphone
