#include "EventHistory/EventHistory_Event.h"

#include "Softphone/Softphone_PathTemplate.h"
#include "core/qor_base64.h"
#include "core/qor_number_text.h"
#include "files/qor_filesystem2_platform.h"

#include <cstdint>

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

// Takes the value over, so that a setter's text is allocated once; an absent value removes the key, and only a
// change marks the attachment modified.
void storeAttribute(Event::Attachment& attachment, view key, Attribute&& value)
{
    if (isAbsent(value)) {
        if (attachment.attributes.remove(key))
            attachment.markModified();
        return;
    }
    if (AttributeMap::entry* found = attachment.attributes.find_entry(key)) {
        if (found->value == value)
            return;
        found->value = std::move(value);
    } else {
        attachment.attributes.set(key, std::move(value));
    }
    attachment.markModified();
}
} // namespace

qor::optional<qor::array<unsigned char>> Event::Attachment::getEncryptionKey() const
{
    const Attribute& value = attributes.get(view(encryptionKeyName));
    if (isAbsent(value))
        return {};
    qor::array<unsigned char> key;
    if (qor::base64::append_decoded(key, value.value, qor::base64::standard_alphabet) != value.value.size())
        return {};
    return key;
}

void Event::Attachment::setEncryptionKey(qor::array_const_ref<unsigned char> key)
{
    Attribute value;
    qor::base64::append_encoded(value.value, key, qor::base64::standard_alphabet);
    storeAttribute(*this, view(encryptionKeyName), std::move(value));
}

void Event::Attachment::setHash(view text)
{
    storeAttribute(*this, view("hash"), Attribute{0, qor::string(text)});
}

void Event::Attachment::setAttribute(view key, const Attribute& value)
{
    storeAttribute(*this, key, Attribute(value));
}

Event::Attachment::Attachment(const qor::mime::content_type& contentType, const Attribute& contentPath)
{
    qor::string type;
    contentType.format(type);
    attributes.setText(view("contentType"), type);
    attributes.set(view("contentPath"), contentPath);
}

void Event::Attachment::removeAttribute(view key)
{
    if (attributes.remove(key))
        markModified();
}

void Event::Attachment::setStatus(int32_t value)
{
    if (status == value)
        return;
    status = value;
    markModified();
}

qor::optional<qor::mime::content_type> Event::Attachment::getContentType() const
{
    qor::mime::content_type parsed;
    const AttributeMap::entry* found = attributes.find_entry(view("contentType"));
    if (!found || !parsed.parse(found->value.value))
        return {};
    return parsed;
}

void Event::Attachment::setContentType(const qor::mime::content_type& contentType)
{
    Attribute value;
    contentType.format(value.value);
    storeAttribute(*this, view("contentType"), std::move(value));
}

void Event::Attachment::setDescription(view text)
{
    storeAttribute(*this, view("description"), Attribute{0, qor::string(text)});
}

Event::Attachment Event::Attachment::create(const qor::mime::content_type& contentType)
{
    Attachment made;
    contentType.format(made.attributes[view("contentType")].value);
    return made;
}

void Event::Attachment::setContentUrl(view url)
{
    storeAttribute(*this, view("contentUrl"), Attribute{0, qor::string(url)});
}

void Event::Attachment::setOriginalFilename(view name)
{
    storeAttribute(*this, view("originalFilename"), Attribute{0, qor::string(name)});
}

qor::filesystem2::path Event::Attachment::pathFromValue(const Attribute& value)
{
    qor::filesystem2::path path;
    if ((value.type & Attribute::placeholders) == 0) {
        path.parse_utf8(value.value);
        return path;
    }
    qor::string expanded;
    if (Softphone::expandPathTemplate(value.value, expanded))
        path.parse_utf8(expanded);
    return path;
}

qor::optional<qor::filesystem2::path> Event::Attachment::getPath() const
{
    const AttributeMap::entry* found = attributes.find_entry(view("contentPath"));
    if (!found)
        return {};
    return pathFromValue(found->value);
}

void Event::Attachment::setContentLength(int64_t length)
{
    Attribute value;
    qor::append_decimal(value.value, length);
    storeAttribute(*this, view("contentLength"), std::move(value));
    cachedContentLength = length;
}

qor::optional<int64_t> Event::Attachment::getContentLength() const
{
    if (cachedContentLength)
        return cachedContentLength;
    int64_t length = 0;
    view rest;
    const qor::string& declared = attributes.text(view("contentLength"));
    if (!declared.empty()) {
        if (qor::parse_signed_decimal(length, INT64_MIN, INT64_MAX, declared, &rest) && rest.empty())
            cachedContentLength = length;
    } else if (const qor::optional<qor::filesystem2::path> path = getPath(); path && !path->empty()) {
        const qor::filesystem2::file::size_result file = qor::filesystem2::file::size_of(*path);
        if (file.code == qor::filesystem2::file::size_result::success)
            cachedContentLength = file.size;
    }
    return cachedContentLength;
}

void Event::addAttachment(const Attachment& attachment)
{
    attachments.push_back(attachment);
}

void Event::removeAttachments(int32_t attachmentId)
{
    for (int32_t i = attachments.size() - 1; i >= 0; --i)
        if (attachments[i].id == attachmentId)
            attachments.erase(i);
    markModified();
}

void Event::removeAttachmentAt(int32_t index)
{
    if (index < 0 || index >= attachments.size())
        return;
    attachments.erase(index);
    markModified();
}

void Event::resetFailedAttachments()
{
    for (Attachment& attachment : attachments)
        if (attachment.status == Attachment::uploadFailed || attachment.status == Attachment::cancelled) {
            attachment.status = Attachment::fresh;
            attachment.markModified();
        }
}

bool Event::attachmentsFinished(bool& allTransferred) const noexcept
{
    allTransferred = true;
    for (const Attachment& attachment : attachments) {
        if (attachment.status != Attachment::uploaded && attachment.status != Attachment::uploadFailed &&
            attachment.status != Attachment::cancelled)
            return false;
        if (attachment.status != Attachment::uploaded)
            allTransferred = false;
    }
    return true;
}
} // namespace Softphone::EventHistory
