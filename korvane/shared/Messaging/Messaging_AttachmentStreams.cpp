#include "Messaging/Messaging_AttachmentStreams.h"

#include "core/qor_integer_text.h"
#include "core/qor_number_text.h"
#include "crypto/qor_encrypting_serializer.h"

#include <cstdint>

namespace Softphone::Messaging::AttachmentStreams
{
KeyUse readKey(const EventHistory::Event::Attachment& attachment, qor::array<unsigned char>& key)
{
    key.clear();
    qor::optional<qor::array<unsigned char>> stored = attachment.getEncryptionKey();
    if (!stored || stored->empty())
        return KeyUse::none;
    const int32_t size = stored->size();
    if (size != 16 && size != 24 && size != 32)
        return KeyUse::invalid;
    key = std::move(*stored);
    return KeyUse::cipher;
}

DownloadChain makeDownloadChain(EventHistory::Event::Attachment& attachment, qor::serializer2 file)
{
    DownloadChain chain;
    chain.hashing = qor::auto_ptr<HashingSerializer>(new HashingSerializer(std::move(file)));
    qor::array<unsigned char> key;
    switch (readKey(attachment, key)) {
    case KeyUse::cipher:
        chain.body = qor::serializer2::make<qor::decrypting_serializer>(qor::serializer2::make_ref(*chain.hashing),
                                                                        qor::array_const_ref<unsigned char>(key));
        return chain;
    case KeyUse::invalid:
        attachment.setEncryptionKey({});
        break;
    case KeyUse::none:
        break;
    }
    chain.body = qor::serializer2::make_ref(*chain.hashing);
    return chain;
}

bool makeUploadChain(UploadChain& out, const EventHistory::Event::Attachment& attachment, qor::deserializer2 file)
{
    qor::array<unsigned char> key;
    const KeyUse use = readKey(attachment, key);
    if (use == KeyUse::invalid)
        return false;
    UploadChain chain;
    chain.length = file.remaining();
    chain.hashing = qor::auto_ptr<HashingDeserializer>(new HashingDeserializer(std::move(file)));
    if (use == KeyUse::cipher)
        chain.body = qor::deserializer2::make<qor::encrypting_deserializer>(
            qor::deserializer2::make_ref(*chain.hashing), qor::array_const_ref<unsigned char>(key));
    else
        chain.body = qor::deserializer2::make_ref(*chain.hashing);
    out = std::move(chain);
    return true;
}

void storeChecksum(EventHistory::Event::Attachment& attachment, uint32_t checksum)
{
    attachment.setHash(qor::to_string(int64_t(checksum)));
}

bool checksumMatches(const EventHistory::Event::Attachment& attachment, uint32_t checksum)
{
    const qor::string hash = attachment.getHash();
    uint64_t expected = 0;
    qor::array_const_ref<char> rest;
    if (hash.empty() || !qor::parse_unsigned_decimal(expected, 0, UINT32_MAX, hash, &rest) || !rest.empty())
        return true;
    return expected == checksum;
}
} // namespace Softphone::Messaging::AttachmentStreams
