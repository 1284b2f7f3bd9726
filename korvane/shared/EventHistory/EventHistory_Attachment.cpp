#include "EventHistory/EventHistory_Attachment.h"

#include "core/qor_base64.h"

namespace Softphone::EventHistory
{
namespace
{
constexpr const char* encryptionKeyName = "encryptionKey";
constexpr const char* hashName = "hash";
} // namespace

AttachmentAttributes::~AttachmentAttributes() = default;

qor::optional<qor::array<unsigned char>> AttachmentAttributes::getEncryptionKey() const
{
    const AttributeMap::entry* found = attributes().find_entry(qor::array_const_ref<char>(encryptionKeyName));
    if (!found || found->value.type == Attribute::Type::null)
        return {};
    qor::array<unsigned char> key;
    qor::base64::append_decoded(key, found->value.value, qor::base64::standard_alphabet);
    return key;
}

void AttachmentAttributes::setEncryptionKey(qor::array_const_ref<unsigned char> key)
{
    if (key.empty()) {
        attributes().remove(qor::array_const_ref<char>(encryptionKeyName));
    } else {
        Attribute& slot = attributes()[qor::array_const_ref<char>(encryptionKeyName)];
        slot.type = Attribute::Type::text;
        slot.value.clear();
        qor::base64::append_encoded(slot.value, key, qor::base64::standard_alphabet);
    }
    markModified();
}

qor::string AttachmentAttributes::getHash() const
{
    const AttributeMap::entry* found = attributes().find_entry(qor::array_const_ref<char>(hashName));
    return found ? found->value.value : qor::string();
}

void AttachmentAttributes::setHash(qor::array_const_ref<char> text)
{
    Attribute& slot = attributes()[qor::array_const_ref<char>(hashName)];
    slot.type = Attribute::Type::text;
    slot.value = text;
    markModified();
}
} // namespace Softphone::EventHistory
