#include "PushNotificationProcessor/Softphone_BadgeManager.h"

#include "PushNotification/PushNotification_CustomTextMessage.h"
#include "files/qor_filesystem2_common.h"
#include "text/qor_bson.h"
#include "text/qor_json.h"
#include "text/qor_xml_tree.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace Softphone
{
namespace
{
using text = qor::array_const_ref<char>;
using qor::json::value_kind;

constexpr int64_t largestCount = std::numeric_limits<int32_t>::max();

// A counter within 0 and 2147483647: a larger number stays at the top rather than turning negative.
int32_t heldCount(int64_t number) noexcept
{
    return int32_t(std::clamp<int64_t>(number, 0, largestCount));
}

// A text of decimal digits alone; 0 for any other text. A number past 2147483647 reads as 2147483647.
int32_t unsignedCount(text digits) noexcept
{
    if (digits.empty())
        return 0;
    int64_t number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        number = std::min<int64_t>(number * 10 + (c - '0'), largestCount);
    }
    return int32_t(number);
}

// By channel, then by subchannel, each byte-wise with the shorter text first on a common prefix.
int compareKeys(const BadgeKey& key, text channel, text subchannel) noexcept
{
    if (const int order = text::compare(key.channel, channel); order != 0)
        return order;
    return text::compare(key.subchannel, subchannel);
}

bool holdsNul(text name) noexcept
{
    return !name.empty() && std::memchr(name.data(), 0, size_t(name.size())) != nullptr;
}

// A stored subchannel's value: "count" when it is an integer (its low 32 bits, a negative one as 0), "ids" with
// every element that is no string as the empty text.
BadgeValue storedValue(const qor::json::value& stored)
{
    BadgeValue out;
    if (stored.kind() != value_kind::dict)
        return out;
    if (const qor::json::value& number = stored.get_dict().get("count"); number.kind() == value_kind::integer)
        out.count = heldCount(int32_t(uint32_t(uint64_t(number.get_int64()))));
    if (const qor::json::value& ids = stored.get_dict().get("ids"); ids.kind() == value_kind::array)
        for (const qor::json::value& id : ids.get_array())
            out.ids.push_back(id.kind() == value_kind::string ? id.get_string() : qor::string());
    return out;
}
} // namespace

StoredBadgeManager::StoredBadgeManager(qor::filesystem2::path path) : mPath(std::move(path)) {}

bool StoredBadgeManager::handleXmlPush(const qor::xml::tree& push, const qor::stable_string& selector)
{
    if (push.children.find_next("badge", -1) < 0)
        return true;
    const qor::xml::tree& badge = push.children.get("badge");
    BadgeKey key;
    key.channel = qor::string(badge.children.get("channel").text.view());
    key.subchannel = badge.children.find_next("subchannel", -1) >= 0
                         ? qor::string(badge.children.get("subchannel").text.view())
                         : qor::string(selector.view());
    if (badge.children.get("increment").text == text("1")) {
        increment(key, qor::string(badge.children.get("id").text.view()), {});
        return true;
    }
    BadgeValue value;
    value.count = unsignedCount(badge.children.get("count").text.view());
    for (const qor::xml::tree& id : badge.children.get("ids").children)
        value.ids.push_back(qor::string(id.text.view()));
    set(key, std::move(value));
    return true;
}

bool StoredBadgeManager::handleBadgeRequest(const PushNotification::Badge& request)
{
    const BadgeKey key{request.channel, request.subChannel ? *request.subChannel : qor::string()};
    const int32_t amount = heldCount(request.count);
    if (request.mode == PushNotification::Badge::Mode::Set) {
        BadgeValue value;
        value.count = amount;
        set(key, std::move(value));
    } else if (request.ids) {
        for (const qor::string& id : *request.ids)
            increment(key, id, amount);
    } else {
        increment(key, qor::string(), amount);
    }
    return true;
}

int32_t StoredBadgeManager::lowerBound(text channel, text subchannel) const noexcept
{
    int32_t low = 0;
    int32_t high = mEntries.size();
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (compareKeys(mEntries[middle].key, channel, subchannel) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

StoredBadgeManager::Entry& StoredBadgeManager::findOrInsert(const BadgeKey& key)
{
    const int32_t index = lowerBound(key.channel, key.subchannel);
    if (index == mEntries.size() || compareKeys(mEntries[index].key, key.channel, key.subchannel) != 0)
        mEntries.insert(index, Entry{key, {}});
    return mEntries[index];
}

const StoredBadgeManager::Entry* StoredBadgeManager::find(text channel, text subchannel) const noexcept
{
    const int32_t index = lowerBound(channel, subchannel);
    return index < mEntries.size() && compareKeys(mEntries[index].key, channel, subchannel) == 0 ? &mEntries[index]
                                                                                                 : nullptr;
}

void StoredBadgeManager::changed()
{
    mModified = true;
    // An observer may remove itself or another while they are told.
    const qor::owner_callback_map<void()> observers = mObservers;
    for (const auto& entry : observers)
        if (entry.value && mObservers.contains(entry.key))
            entry.value();
}

bool StoredBadgeManager::increment(const BadgeKey& key, const qor::string& id, qor::optional<int32_t> amount)
{
    const int64_t added = amount ? *amount : 1;
    Entry& entry = findOrInsert(key);
    if (!id.empty()) {
        for (int32_t i = entry.value.ids.size() - 1; i >= 0; --i)
            if (entry.value.ids[i] == id)
                return false;
        entry.value.ids.push_back(id);
    }
    entry.value.count = heldCount(int64_t(entry.value.count) + added);
    changed();
    return true;
}

bool StoredBadgeManager::set(const BadgeKey& key, BadgeValue value)
{
    Entry& entry = findOrInsert(key);
    value.count = heldCount(value.count);
    if (entry.value == value)
        return false;
    entry.value = std::move(value);
    changed();
    return true;
}

void StoredBadgeManager::resetChannel(text channel)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < mEntries.size(); ++i)
        if (!(text(mEntries[i].key.channel) == channel)) {
            if (kept != i)
                mEntries[kept] = std::move(mEntries[i]);
            ++kept;
        }
    if (kept == mEntries.size())
        return;
    mEntries.erase(kept, mEntries.size() - kept);
    changed();
}

bool StoredBadgeManager::load()
{
    qor::array<unsigned char> bytes;
    if (!qor::file::read_all(mPath.to_native(), bytes))
        return false;
    mEntries.clear();
    qor::json::value document;
    if (qor::bson::decode(bytes, document))
        for (const qor::json::dict::entry& channel : document.get_dict().get("channels").get_dict()) {
            const qor::json::value& subchannels = channel.value.get_dict().get("subchannels");
            if (channel.value.kind() != value_kind::dict || subchannels.kind() != value_kind::dict)
                continue;
            for (const qor::json::dict::entry& subchannel : subchannels.get_dict()) {
                const BadgeKey key{qor::string(text(channel.key)), qor::string(text(subchannel.key))};
                findOrInsert(key).value = storedValue(subchannel.value);
            }
        }
    mModified = false;
    return true;
}

bool StoredBadgeManager::save()
{
    if (!mModified)
        return false;
    qor::json::dict channels;
    for (const Entry& entry : mEntries) {
        if (holdsNul(entry.key.channel) || holdsNul(entry.key.subchannel))
            continue;
        qor::json::dict stored;
        stored["count"].as_int64() = entry.value.count;
        qor::json::array& ids = stored["ids"].as_array();
        for (const qor::string& id : entry.value.ids)
            ids.push_back(qor::json::value(id));
        channels[entry.key.channel].as_dict()["subchannels"].as_dict().set(entry.key.subchannel,
                                                                           qor::json::value(std::move(stored)));
    }
    qor::json::dict document;
    document.set("channels", qor::json::value(std::move(channels)));
    const bool written = qor::bson::save_file(mPath, qor::json::value(std::move(document)));
    if (written)
        mModified = false;
    return written;
}

uint32_t StoredBadgeManager::channelTotal(text channel) const
{
    uint64_t total = 0;
    for (const Entry& entry : mEntries)
        if (text(entry.key.channel) == channel)
            total += uint64_t(entry.value.count);
    return uint32_t(std::min<uint64_t>(total, std::numeric_limits<uint32_t>::max()));
}

int32_t StoredBadgeManager::count(text channel, text subchannel) const
{
    const Entry* entry = find(channel, subchannel);
    return entry ? entry->value.count : 0;
}

void StoredBadgeManager::addObserver(const void* owner, Observer observer)
{
    mObservers[owner] = std::move(observer);
}

void StoredBadgeManager::removeObserver(const void* owner)
{
    mObservers.erase(owner);
}
} // namespace Softphone
