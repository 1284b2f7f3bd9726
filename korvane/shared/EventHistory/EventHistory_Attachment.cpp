#include "EventHistory/EventHistory_Attachment.h"

#include "Context/Softphone_PathTemplate.h"
#include "core/qor_base64.h"
#include "core/qor_number_text.h"
#include "files/qor_filesystem2_platform.h"

#include <cstdint>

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

namespace Softphone::EventHistory
{
namespace
{
using view = qor::array_const_ref<char>;
} // namespace

Attachment::Attachment(const qor::mime::content_type& contentType, Attribute contentPath) : id(0)
{
    qor::string type;
    contentType.format(type);
    mAttributes.set(view("contentType"), Attribute{Attribute::Type::text, std::move(type)});
    mAttributes.set(view("contentPath"), std::move(contentPath));
}

void Attachment::markModified()
{
    if (storageState != inserted && storageState != deleting && storageState != deleted)
        storageState = changed;
}

void Attachment::setAttribute(view key, Attribute value)
{
    mAttributes.set(key, std::move(value));
    markModified();
}

void Attachment::removeAttribute(view key)
{
    mAttributes.remove(key);
    markModified();
}

qor::string Attachment::text(view key) const
{
    const AttributeMap::entry* found = mAttributes.find_entry(key);
    return found ? found->value.value : qor::string();
}

void Attachment::setStatus(int32_t value)
{
    status = value;
    markModified();
}

qor::optional<qor::mime::content_type> Attachment::getContentType() const
{
    qor::mime::content_type parsed;
    const AttributeMap::entry* found = mAttributes.find_entry(view("contentType"));
    if (!found || found->value.type == Attribute::Type::null || !parsed.parse(found->value.value))
        return {};
    return parsed;
}

void Attachment::setContentUrl(view url)
{
    if (url.empty())
        removeAttribute("contentUrl");
    else
        setAttribute("contentUrl", Attribute{Attribute::Type::text, qor::string(url)});
}

void Attachment::setOriginalFilename(view name)
{
    setAttribute("originalFilename", Attribute{Attribute::Type::text, qor::string(name)});
}

qor::filesystem2::path Attachment::pathFromValue(const Attribute& value)
{
    qor::string expanded;
    qor::filesystem2::path path;
    if (Softphone::expandPathTemplate(value.value, int32_t(value.type), expanded))
        path.parse_utf8(expanded);
    return path;
}

qor::optional<qor::filesystem2::path> Attachment::getPath() const
{
    const AttributeMap::entry* found = mAttributes.find_entry(view("contentPath"));
    if (!found || found->value.type == Attribute::Type::null)
        return {};
    return pathFromValue(found->value);
}

qor::optional<int64_t> Attachment::getSize() const
{
    if (!mSizeStale)
        return mSize;
    mSizeStale = false;
    mSize.reset();
    int64_t length = 0;
    view rest;
    const qor::string declared = text("contentLength");
    if (!declared.empty() && qor::parse_signed_decimal(length, INT64_MIN, INT64_MAX, declared, &rest) && rest.empty()) {
        mSize = length;
    } else if (const qor::optional<qor::filesystem2::path> path = getPath(); path && !path->empty()) {
        const qor::filesystem2::file::size_result file = qor::filesystem2::file::size_of(*path);
        if (file.code == qor::filesystem2::file::size_result::success)
            mSize = file.size;
    }
    return mSize;
}
} // namespace Softphone::EventHistory
