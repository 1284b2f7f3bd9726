// One attachment of a message as the transfers read and change it: its status, its key, checksum, file and
// content attributes.
#pragma once

#include "EventHistory/EventHistory_Attribute.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_mime_content_type.h"

#include <cstdint>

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

// An attachment of an event (`Event::Attachment`), a row of the history's attachments, owned by its event. Used on
// the engine's main thread.
class Attachment final : public AttachmentAttributes
{
public:
    // The transfer statuses that the agents write.
    enum Status : int32_t
    {
        fresh = 0,
        uploading = 1,
        uploaded = 2,
        downloading = 3,
        downloaded = 4,
        queuedForUpload = 5,
        uploadFailed = 6,
        downloadFailed = 7,
        queuedForDownload = 8,
        cancelled = 9,
    };
    // Whether the storage has the row: new, as stored, changed since, or on its way out (3 and 4).
    enum StorageState : int32_t
    {
        inserted = 0,
        stored = 1,
        changed = 2,
        deleting = 3,
        deleted = 4,
    };

    explicit Attachment(uint32_t attachmentId = 0) noexcept : id(attachmentId) {}
    // A received file: its content type and its "contentPath".
    Attachment(const qor::mime::content_type& contentType, Attribute contentPath);

    AttributeMap& attributes() override { return mAttributes; }
    const AttributeMap& attributes() const override { return mAttributes; }
    // Changed, unless the row is new or on its way out.
    void markModified() override;

    // The value stored under the key, marking the attachment modified.
    void setAttribute(qor::array_const_ref<char> key, Attribute value);
    void removeAttribute(qor::array_const_ref<char> key);
    // The text of the key; empty when it is missing.
    qor::string text(qor::array_const_ref<char> key) const;
    // Sets the status and marks the attachment modified.
    void setStatus(int32_t value);

    // "contentType" parsed, or none.
    qor::optional<qor::mime::content_type> getContentType() const;
    qor::string getContentUrl() const { return text("contentUrl"); }
    // An empty text removes it.
    void setContentUrl(qor::array_const_ref<char> url);
    qor::string getOriginalFilename() const { return text("originalFilename"); }
    void setOriginalFilename(qor::array_const_ref<char> name);
    // "contentPath" as a file path, a template expanded; none when it is missing or null.
    qor::optional<qor::filesystem2::path> getPath() const;
    // "contentLength" as a whole decimal, else the size of the local file; none when neither is known. Kept until
    // `markSizeStale`.
    qor::optional<int64_t> getSize() const;
    void markSizeStale() noexcept { mSizeStale = true; }

    // The file path a path value names: a template goes through the engine's expansion first.
    static qor::filesystem2::path pathFromValue(const Attribute& value);

    uint32_t id;
    int32_t status = fresh;
    int32_t storageState = inserted;

private:
    AttributeMap mAttributes;
    mutable qor::optional<int64_t> mSize;
    mutable bool mSizeStale = true;
};
} // namespace Softphone::EventHistory
