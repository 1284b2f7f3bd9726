// The stream chains that carry an attachment between its local file and an HTTP body: the CRC-32 of the plain
// bytes always, AES in counter mode when the attachment holds a key.
#pragma once

#include "EventHistory/EventHistory_Event.h"
#include "Messaging/Messaging_HashingSerializer.h"
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"
#include "files/qor_stream.h"

#include <cstdint>

namespace Softphone::Messaging::AttachmentStreams
{
// What an attachment's "encryptionKey" asks of a transfer.
enum class KeyUse : int32_t
{
    // Missing, null, empty, or Base64 of nothing: the bytes travel as they are.
    none = 0,
    // 16, 24 or 32 bytes: AES-128, AES-192 or AES-256.
    cipher = 1,
    // Any other length, which no cipher takes.
    invalid = 2,
};

// The use of the attachment's key; `key` holds the decoded key for `cipher`, else nothing.
KeyUse readKey(const EventHistory::Event::Attachment& attachment, qor::array<unsigned char>& key);

// Where a download's body goes. `body` writes into `hashing`, which owns the file: destroy or give up `body` first.
// Taking `hashing` closes the file when it is destroyed. A value its transfer keeps for one download, on the engine's
// loop thread.
struct DownloadChain
{
    qor::auto_ptr<HashingSerializer> hashing;
    // Decrypts into `hashing` when the attachment has a key; `hashing` itself otherwise.
    qor::serializer2 body;
};

// A key of a length no cipher takes is removed from the attachment (marking it modified) and the bytes are stored
// as they arrive, so that the "hash" check decides about them.
DownloadChain makeDownloadChain(EventHistory::Event::Attachment& attachment, qor::serializer2 file);

// Where an upload's body comes from; `body` reads from `hashing`, which owns the file, as for the download. A value its
// transfer keeps for one upload, on the engine's loop thread.
struct UploadChain
{
    qor::auto_ptr<HashingDeserializer> hashing;
    // Encrypts what `hashing` reads when the attachment has a key.
    qor::deserializer2 body;
    // The bytes remaining in the file when the chain was made: the body's length.
    int64_t length = 0;
};

// False, nothing made and the attachment unchanged, when its key has a length no cipher takes: an attachment that
// was to travel encrypted never goes up in the clear.
bool makeUploadChain(UploadChain& out, const EventHistory::Event::Attachment& attachment, qor::deserializer2 file);

// After an upload: "hash" becomes the decimal text of the checksum.
void storeChecksum(EventHistory::Event::Attachment& attachment, uint32_t checksum);
// After a download: false only when "hash" is a whole unsigned decimal up to 4294967295 (a "+" allowed) that
// differs from the checksum; a missing, empty or unreadable "hash" is not compared.
bool checksumMatches(const EventHistory::Event::Attachment& attachment, uint32_t checksum);
} // namespace Softphone::Messaging::AttachmentStreams
