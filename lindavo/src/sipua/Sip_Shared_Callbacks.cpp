#include "sipua/Sip_Shared.h"

#include "core/qor_handle.h"

#include <utility>

namespace Sip
{
namespace
{
using qor::array_const_ref;
using qor::string;
using qor::xml::tree;

template <typename Callback>
int32_t addToFreeSlot(Shared::CallbackList<Callback>& list, qor::auto_ptr<Shared::CallbackEntry<Callback>> entry)
{
    int32_t slot = 0;
    while (slot < list.entries.size() && list.entries[slot])
        ++slot;
    if (slot == list.entries.size())
        list.entries.push_back(qor::auto_ptr<Shared::CallbackEntry<Callback>>());
    list.entries[slot] = std::move(entry);
    return slot;
}
} // namespace

// Holds the agent; destroying it frees its slot, which drops the deliveries still queued for it.
template <typename Callback>
class Shared::CallbackHandle final : public qor::handle
{
public:
    CallbackHandle(Shared& agent, CallbackMap<Callback>& map, array_const_ref<char> key, int32_t slot)
        : mAgent(&agent), mMap(&map), mKey(key), mSlot(slot)
    {
    }
    CallbackHandle(const CallbackHandle&) = delete;
    CallbackHandle& operator=(const CallbackHandle&) = delete;
    ~CallbackHandle() override
    {
        if (auto* list = mMap->find_entry(mKey))
            list->value->entries[mSlot].reset();
    }

private:
    Reference mAgent;
    CallbackMap<Callback>* mMap;
    string mKey;
    int32_t mSlot;
};

template <typename Callback>
qor::auto_ptr<qor::handle> Shared::registerCallback(CallbackMap<Callback>& map, array_const_ref<char> key,
                                                    Callback callback)
{
    auto* list = map.find_entry(key);
    if (!list) {
        map.set(key, qor::auto_ptr<CallbackList<Callback>>(new CallbackList<Callback>));
        list = map.find_entry(key);
    }
    const int32_t slot = addToFreeSlot(*list->value, qor::auto_ptr<CallbackEntry<Callback>>(new CallbackEntry<Callback>(
                                                         std::move(callback), mLayer.dispatcher())));
    return qor::auto_ptr<qor::handle>(new CallbackHandle<Callback>(*this, map, key, slot));
}

qor::auto_ptr<qor::handle> Shared::registerHeaderCallback(array_const_ref<char> name, HeaderCallback callback)
{
    enter("Sip::Shared::registerHeaderCallback");
    return registerCallback(mHeaderCallbacks, name, std::move(callback));
}

qor::auto_ptr<qor::handle> Shared::registerResponseHeaderCallback(array_const_ref<char> name, HeaderCallback callback)
{
    enter("Sip::Shared::registerResponseHeaderCallback");
    return registerCallback(mResponseHeaderCallbacks, name, std::move(callback));
}

qor::auto_ptr<qor::handle> Shared::registerBodyCallback(array_const_ref<char> contentType, BodyCallback callback)
{
    enter("Sip::Shared::registerBodyCallback");
    return registerCallback(mBodyCallbacks, contentType, std::move(callback));
}

void Shared::setHeaderObserver(qor::shared_ptr<HeaderObserver> observer)
{
    enter("Sip::Shared::setHeaderObserver");
    mHeaderObserver = std::move(observer);
}

void Shared::scheduleHeaderCallbacks(const tree& message)
{
    enter("Sip::Shared::scheduleHeaderCallbacks");
    if (mHeaderObserver && *mHeaderObserver)
        (*mHeaderObserver)(message);
    const bool response = message.name != array_const_ref<char>("Request");
    if (mHeaderCallbacks.empty() && (!response || mResponseHeaderCallbacks.empty()))
        return;
    for (const tree& header : message.children.get("Headers").children) {
        postHeader(mHeaderCallbacks, header);
        if (response)
            postHeader(mResponseHeaderCallbacks, header);
    }
}

void Shared::postHeader(const CallbackMap<HeaderCallback>& map, const tree& header)
{
    const auto* list = map.find_entry(header.name);
    if (!list)
        return;
    const auto& entries = list->value->entries;
    for (int32_t slot = entries.size(); slot-- > 0;) {
        if (CallbackEntry<HeaderCallback>* entry = entries[slot].get())
            entry->sender.post(qor::make_handing_message(QOR_LOCATION, entry->callback, header.clone()));
    }
}

bool Shared::scheduleBodyCallbacks(const tree& message)
{
    enter("Sip::Shared::scheduleBodyCallbacks");
    if (mBodyCallbacks.empty())
        return false;
    const tree& headers = message.children.get("Headers");
    const tree& contentType = headers.children.get("Content-Type");
    const array_const_ref<char> type = contentType.attributes.get("type").value;
    if (type.empty())
        return false;
    const auto* list = mBodyCallbacks.find_entry(type);
    if (!list)
        return false;
    const array_const_ref<char> body = message.children.get("Body").text;
    if (body.empty())
        return true;
    const auto& entries = list->value->entries;
    for (int32_t slot = entries.size(); slot-- > 0;) {
        if (CallbackEntry<BodyCallback>* entry = entries[slot].get())
            entry->sender.post(
                qor::make_handing_message(QOR_LOCATION, entry->callback, contentType.clone(), string(body)));
    }
    return true;
}

void Shared::saveAllowList(DialogData& dialog, const tree& message)
{
    enter("Sip::Shared::saveAllowList");
    qor::array<string>& allowed = dialog.allowedMethods;
    const auto add = [&allowed](array_const_ref<char> name) {
        int32_t at = 0;
        while (at < allowed.size() && array_const_ref<char>::compare_nocase(allowed[at], name) < 0)
            ++at;
        if (at == allowed.size() || array_const_ref<char>::compare_nocase(allowed[at], name) != 0)
            allowed.insert(at, string(name));
    };
    for (const tree& method : message.children.get("Headers").children.get("Allow-List").children)
        add(method.name);
    for (const char* method : {"ACK", "BYE", "CANCEL", "INVITE"})
        add(method);
}
} // namespace Sip
