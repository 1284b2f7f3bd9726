// What the attachment transfers read and change of one attachment of a message: its key and checksum attributes.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"

namespace Softphone::EventHistory
{
// The attribute dictionary of an attachment and its modified mark, as the transfer streams take them. The history's
// attachment record implements it and owns the attributes; used on the engine's main thread.
class AttachmentAttributes
{
public:
    AttachmentAttributes() = default;
    AttachmentAttributes(const AttachmentAttributes&) = delete;
    AttachmentAttributes& operator=(const AttachmentAttributes&) = delete;
    virtual ~AttachmentAttributes();

    virtual AttributeMap& attributes() = 0;
    virtual const AttributeMap& attributes() const = 0;
    // The storage writes the attachment again.
    virtual void markModified() = 0;

    // "encryptionKey" decoded from Base64 (empty when it decodes to nothing); none when it is missing or null.
    qor::optional<qor::array<unsigned char>> getEncryptionKey() const;
    // Stores the key as Base64; no bytes remove the attribute. Either marks the attachment modified.
    void setEncryptionKey(qor::array_const_ref<unsigned char> key);
    // "hash", empty when it is missing.
    qor::string getHash() const;
    void setHash(qor::array_const_ref<char> text);
};
} // namespace Softphone::EventHistory
