#include "EventHistory/EventHistory_Event.h"

#include "core/qor_base64.h"

namespace Softphone::EventHistory
{
namespace
{
using view = qor::array_const_ref<char>;
constexpr const char* encryptionKeyName = "encryptionKey";

bool isAbsent(const Attribute& value) noexcept
{
    return value.type == 0 && value.value.empty();
}
} // namespace

qor::optional<qor::array<unsigned char>> Event::Attachment::getEncryptionKey() const
{
    const Attribute& value = attributes.get(view(encryptionKeyName));
    if (isAbsent(value))
        return {};
    qor::array<unsigned char> key;
    qor::base64::append_decoded(key, value.value, qor::base64::standard_alphabet);
    return key;
}

void Event::Attachment::setEncryptionKey(qor::array_const_ref<unsigned char> key)
{
    Attribute value;
    qor::base64::append_encoded(value.value, key, qor::base64::standard_alphabet);
    setAttribute(view(encryptionKeyName), value);
}

void Event::Attachment::setHash(view text)
{
    setAttribute(view("hash"), Attribute{0, qor::string(text)});
}

void Event::Attachment::setAttribute(view key, const Attribute& value)
{
    if (isAbsent(value)) {
        if (attributes.remove(key))
            markModified();
        return;
    }
    if (const AttributeMap::entry* found = attributes.find_entry(key); found && found->value == value)
        return;
    attributes.set(key, value);
    markModified();
}
} // namespace Softphone::EventHistory
