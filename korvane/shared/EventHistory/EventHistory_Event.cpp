#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_Storage.h"

#include "core/qor_integer_text.h"
#include "core/qor_number_text.h"

#include <limits>

namespace Softphone::EventHistory
{
namespace
{
using view = qor::array_const_ref<char>;

const Attribute* findAttribute(const AttributeMap& attributes, view key)
{
    const AttributeMap::entry* found = attributes.find_entry(key);
    return found ? &found->value : nullptr;
}

int32_t integerOf(const AttributeMap& attributes, view key, int32_t fallback)
{
    const Attribute* value = findAttribute(attributes, key);
    int64_t number = 0;
    view rest;
    if (!value ||
        !qor::parse_signed_decimal(number, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                                   value->value, &rest) ||
        !rest.empty())
        return fallback;
    return int32_t(number);
}

bool isTrue(const AttributeMap& attributes, view key)
{
    const Attribute* value = findAttribute(attributes, key);
    return value && view(value->value) == view("1");
}
} // namespace

Event::~Event() = default;

Event::Attachment* Event::findAttachment(uint32_t attachmentId) const noexcept
{
    for (const qor::auto_ptr<Attachment>& attachment : attachments) {
        if (attachment && attachment->id == attachmentId)
            return attachment.get();
    }
    return nullptr;
}

void Event::setCallResult(int32_t result)
{
    attributes.set(view("callResult"), Attribute{Attribute::Type::integer, qor::to_string(result)});
    markModified();
}

int32_t Event::callResult() const
{
    return integerOf(attributes, "callResult", 0);
}

bool MessageEvent::markPartiesFailed(view messageId, view address)
{
    bool marked = false;
    for (RemoteUser& party : remoteParties) {
        const Attribute* partyId = findAttribute(party.attributes, "messageId");
        if (!partyId || !(view(partyId->value) == messageId) || !(view(party.address) == address))
            continue;
        party.attributes.set(view("failed"), Attribute{Attribute::Type::boolean, qor::string("1")});
        marked = true;
    }
    if (marked)
        markModified();
    return marked;
}

void MessageEvent::recomputeMessageResult()
{
    if (messageResult() == Result::delivered)
        return;
    for (const RemoteUser& party : remoteParties)
        if (isTrue(party.attributes, "failed")) {
            setMessageResult(Result::failed);
            return;
        }
}

MessageEvent::Result MessageEvent::messageResult() const
{
    const int32_t number = integerOf(attributes, "messageResult", -1);
    return number < 0 ? Result::sending : Result(number);
}

void MessageEvent::setMessageResult(Result result)
{
    attributes.set(view("messageResult"), Attribute{Attribute::Type::integer, qor::to_string(int32_t(result))});
    markModified();
}

Storage::~Storage() = default;
} // namespace Softphone::EventHistory
