// The badge counters kept sorted by channel and subchannel and stored in "badges.bson".
#pragma once

#include "Softphone/Softphone_Badges.h"
#include "core/qor_array.h"
#include "core/qor_callback.h"
#include "files/qor_filesystem2_path.h"

#include <cstdint>

namespace Softphone
{
// The engine's badge counters: changed by pushes, the aggregator and the application, written to their file only by
// `save`. A counter is never negative: a count past 2147483647 stays there. Made by the engine context's
// createBadgeManager over the data folder's "badges.bson" and owned by the context; main thread.
class StoredBadgeManager final : public BadgeManager
{
public:
    explicit StoredBadgeManager(qor::filesystem2::path path);

    bool handleXmlPush(const qor::xml::tree& push, const qor::stable_string& selector) override;
    bool handleBadgeRequest(const PushNotification::Badge& request) override;
    bool increment(const BadgeKey& key, const qor::string& id, qor::optional<int32_t> amount) override;
    bool set(const BadgeKey& key, BadgeValue value) override;
    void resetChannel(qor::array_const_ref<char> channel) override;
    // A file that is not a BSON document leaves no counter and still counts as read.
    bool load() override;
    // A counter whose channel or subchannel holds U+0000 cannot be named in the file and is left out of it.
    bool save() override;
    void setModified(bool modified) override { mModified = modified; }

    // At most 4294967295.
    uint32_t channelTotal(qor::array_const_ref<char> channel) const override;
    int32_t count(qor::array_const_ref<char> channel, qor::array_const_ref<char> subchannel) const override;
    void addObserver(const void* owner, Observer observer) override;
    void removeObserver(const void* owner) override;

    // The counters differ from the file.
    bool isModified() const noexcept { return mModified; }

private:
    struct Entry
    {
        BadgeKey key;
        BadgeValue value;
    };

    // The index of the first entry whose key is not less than the one given.
    int32_t lowerBound(qor::array_const_ref<char> channel, qor::array_const_ref<char> subchannel) const noexcept;
    // The entry of the key, made with count 0 and no ids at its sorted place when there is none.
    Entry& findOrInsert(const BadgeKey& key);
    const Entry* find(qor::array_const_ref<char> channel, qor::array_const_ref<char> subchannel) const noexcept;
    void changed();

    qor::filesystem2::path mPath;
    qor::array<Entry> mEntries;
    bool mModified = false;
    qor::owner_callback_map<void()> mObservers;
};
} // namespace Softphone
