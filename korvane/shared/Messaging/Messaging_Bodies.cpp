#include "Messaging/Messaging_Bodies.h"

#include "core/qor_base64.h"
#include "core/qor_format.h"
#include "core/qor_integer_text.h"
#include "core/qor_percent_encoding.h"
#include "crypto/qor_random.h"
#include "files/qor_filesystem2_common.h"
#include "text/qor_mime_multipart.h"
#include "text/qor_xml_tree.h"

#include <algorithm>

namespace Softphone::Messaging
{
namespace
{
using EventHistory::Event;
using view = qor::array_const_ref<char>;

constexpr int32_t boundaryLength = 24;

// The first place of the character, or -1.
int32_t indexOf(view text, char c) noexcept
{
    const char* at = std::find(text.begin(), text.end(), c);
    return at == text.end() ? -1 : int32_t(at - text.begin());
}

// The whole thumbnail file in Base64; empty without "networkThumb" or when the file cannot be read.
qor::string previewText(const Event::Attachment& attachment)
{
    const EventHistory::Attribute& thumb = attachment.attributes.get(view("networkThumb"));
    if (thumb.value.empty())
        return {};
    qor::array<unsigned char> bytes;
    if (!qor::file::read_all(Event::Attachment::pathFromValue(thumb).to_native(), bytes))
        return {};
    qor::string text;
    qor::base64::append_encoded(text, bytes, qor::base64::standard_alphabet);
    return text;
}

qor::string formattedType(const qor::optional<qor::mime::content_type>& type)
{
    qor::string text;
    if (type)
        type->format(text);
    return text;
}

qor::array_const_ref<unsigned char> bytesOf(view text) noexcept
{
    return qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

qor::string keyHex(const Event::Attachment& attachment)
{
    const qor::optional<qor::array<unsigned char>> key = attachment.getEncryptionKey();
    qor::string text;
    if (key)
        text.append_hex(*key, true);
    return text;
}

qor::optional<int64_t> declaredLength(const Event::Attachment& attachment)
{
    int32_t length = 0;
    const qor::string& text = attachment.attributes.text("contentLength");
    if (!text.empty() && qor::parse_int32(length, text))
        return int64_t(length);
    return attachment.getContentLength();
}

// Decides per attachment whether its preview goes in: always without a budget, never while measuring, else while
// the budget holds it.
class PreviewBudget
{
public:
    enum Mode
    {
        all,
        none,
        budgeted,
    };
    PreviewBudget(Mode mode, int64_t budget, int32_t overhead) noexcept
        : mMode(mode), mBudget(budget), mOverhead(overhead)
    {
    }

    bool take(const qor::string& preview) noexcept
    {
        if (preview.empty() || mMode == none)
            return false;
        if (mMode == all)
            return true;
        const int64_t cost = int64_t(preview.size()) + mOverhead;
        if (mBudget < cost)
            return false;
        mBudget -= cost;
        return true;
    }

private:
    Mode mMode;
    int64_t mBudget;
    int32_t mOverhead;
};

qor::string jsonBody(const Event& message, PreviewBudget budget)
{
    qor::json::array attachments;
    for (const Event::Attachment& attachment : message.attachments) {
        qor::json::dict item;
        if (!attachment.getContentUrl().empty())
            item.set(view("content-url"), qor::json::value(attachment.getContentUrl()));
        if (const qor::optional<int64_t> length = declaredLength(attachment)) {
            qor::json::value size;
            size.as_int64() = *length;
            item.set(view("content-size"), std::move(size));
        }
        if (qor::string type = formattedType(attachment.getContentType()); !type.empty())
            item.set(view("content-type"), qor::json::value(std::move(type)));
        if (!attachment.getDescription().empty())
            item.set(view("description"), qor::json::value(attachment.getDescription()));
        if (!attachment.getOriginalFilename().empty())
            item.set(view("filename"), qor::json::value(attachment.getOriginalFilename()));
        if (qor::string key = keyHex(attachment); !key.empty())
            item.set(view("encryption-key"), qor::json::value(std::move(key)));
        if (!attachment.getHash().empty())
            item.set(view("hash"), qor::json::value(attachment.getHash()));
        if (qor::string preview = previewText(attachment); budget.take(preview))
            item.set(view("preview"),
                     qor::json::value(qor::json::dict{{"content", qor::json::value(std::move(preview))}}));
        attachments.push_back(qor::json::value(std::move(item)));
    }
    qor::json::dict document;
    qor::json::value list;
    list.as_array() = std::move(attachments);
    document.set(view("attachments"), std::move(list));
    if (const qor::string& body = message.attributes.text("body"); !body.empty())
        document.set(view("body"), qor::json::value(body));
    return qor::json::writer(document, view()).text();
}

void addHeader(qor::mime::multipart::part& part, view name, view value)
{
    qor::auto_ptr<qor::mime::header> header(new qor::mime::header);
    header->name = qor::stable_string(name);
    header->value = qor::stable_string(value);
    part.headers.push_back(std::move(header));
}

// The multipart writer's body under a random boundary that no part holds, which goes into `boundary`.
qor::string headersBody(const Event& message, qor::string& boundary, PreviewBudget budget)
{
    qor::mime::multipart body;
    for (const Event::Attachment& attachment : message.attachments) {
        qor::auto_ptr<qor::mime::multipart::part> part(new qor::mime::multipart::part);
        if (!attachment.getContentUrl().empty())
            addHeader(*part, "X-Content-Url", attachment.getContentUrl());
        if (const qor::optional<int64_t> length = declaredLength(attachment))
            addHeader(*part, "X-Ref-Content-Size", qor::to_string(*length));
        if (const qor::string type = formattedType(attachment.getContentType()); !type.empty())
            addHeader(*part, "X-Ref-Content-Type", type);
        if (!attachment.getDescription().empty())
            addHeader(*part, "X-Description", attachment.getDescription());
        if (!attachment.getOriginalFilename().empty())
            addHeader(*part, "X-Ref-Filename", attachment.getOriginalFilename());
        if (const qor::string key = keyHex(attachment); !key.empty())
            addHeader(*part, "X-Ref-Encryption-Key", key);
        if (!attachment.getHash().empty())
            addHeader(*part, "X-Ref-Hash", attachment.getHash());
        if (const qor::string preview = previewText(attachment); budget.take(preview)) {
            addHeader(*part, "Content-Type", "image/jpeg");
            addHeader(*part, "Content-Transfer-Encoding", "BASE64");
            part->body.assign(bytesOf(preview));
        }
        body.parts.push_back(std::move(part));
    }
    qor::auto_ptr<qor::mime::multipart::part> text(new qor::mime::multipart::part);
    addHeader(*text, "Content-Type", "text/plain;charset=UTF-8");
    const qor::string& words = message.attributes.text("body");
    text->body.assign(bytesOf(words));
    body.parts.push_back(std::move(text));
    do
        boundary = makeRandomId(boundaryLength);
    while (!body.is_boundary_suitable(boundary));
    qor::string out;
    body.format_text(out, boundary);
    return out;
}

} // namespace

qor::string makeRandomId(int32_t count)
{
    qor::string id;
    qor::random::fill_from_alphabet(id, count, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    return id;
}

qor::string isComposingDocument(bool active, const qor::optional<qor::mime::content_type>& contentType,
                                int32_t refreshSeconds)
{
    qor::xml::tree document(qor::stable_string::intern("isComposing"));
    document.attributes["xmlns"] = qor::array_const_ref<char>("urn:ietf:params:xml:ns:im-iscomposing");
    document.attributes["xmlns:xsi"] = qor::array_const_ref<char>("http://www.w3.org/2001/XMLSchema-instance");
    document.attributes["xsi:schemaLocation"] =
        qor::array_const_ref<char>("urn:ietf:params:xml:ns:im-composing iscomposing.xsd");
    document["state"].text = qor::stable_string::intern(active ? "active" : "idle");
    if (contentType) {
        qor::string type;
        document["contenttype"].text = qor::stable_string::intern(contentType->format(type));
    }
    document["refresh"].text = qor::stable_string::intern(qor::formatted("%{}", refreshSeconds));
    return document.to_string(true);
}

bool buildFileTransferBody(Event& message, qor::mime::content_type& contentType, qor::string& out, uint32_t limit)
{
    if (limit != 0 && limit < uint32_t(message.attributes.text("body").size()))
        return false;
    const bool json = contentType.is_application(fileTransferJsonSubtype);
    if (message.attachments.empty() || (!json && !contentType.is_application(fileTransferHeadersSubtype)))
        return true;
    const int32_t overhead = json ? FileTransferBody::jsonPreviewOverhead : FileTransferBody::headersPreviewOverhead;
    qor::string boundary;
    auto build = [&](PreviewBudget budget) {
        return json ? jsonBody(message, budget) : headersBody(message, boundary, budget);
    };
    if (limit == 0) {
        out = build(PreviewBudget(PreviewBudget::all, 0, overhead));
    } else {
        const qor::string bare = build(PreviewBudget(PreviewBudget::none, 0, overhead));
        if (uint32_t(bare.size()) > limit) {
            message.properties[view("transportErrorCode")] = "too_big";
            return false;
        }
        out = build(PreviewBudget(PreviewBudget::budgeted, int64_t(limit) - bare.size(), overhead));
    }
    if (!json)
        contentType.parameters.set(view("boundary"), qor::stable_string(boundary));
    return true;
}

void storeLocalizedParameters(Event& message, const qor::json::array& parameters)
{
    int32_t strings = 0;
    int32_t numbers = 0;
    for (const qor::json::value& element : parameters) {
        if (element.kind() == qor::json::value_kind::string)
            message.attributes.setText(qor::string("localizedStringParameter").append(qor::to_string(strings++)),
                                       element.get_string());
        else if (element.kind() == qor::json::value_kind::integer)
            message.attributes.setText(qor::string("localizedNumberParameter").append(qor::to_string(numbers++)),
                                       qor::to_string(element.get_int64()));
    }
    if (strings + numbers > 0)
        message.markModified();
}

void addCustomImdnProperties(qor::json::dict& notification, view expanded)
{
    while (!expanded.empty()) {
        const int32_t end = indexOf(expanded, '&');
        const view piece = end < 0 ? expanded : expanded.slice(0, end);
        expanded = end < 0 ? view() : expanded.slice(end + 1);
        const int32_t equals = indexOf(piece, '=');
        if (equals < 0)
            continue;
        qor::string name;
        qor::string value;
        qor::percent_encoding::append_decoded(name, piece.slice(0, equals).trim());
        qor::percent_encoding::append_decoded(value, piece.slice(equals + 1).trim());
        if (!name.empty() && !value.empty())
            notification.set(name, qor::json::value(std::move(value)));
    }
}

bool isWritableNotificationTime(double time) noexcept
{
    return time > -12'000'000'000.0 && time < 300'000'000'000.0;
}

qor::optional<qor::string> imdnIdOfMessageId(view messageId)
{
    const int32_t dot = indexOf(messageId, '.');
    if (dot < 0)
        return {};
    return qor::string(messageId.slice(0, dot).trim());
}
} // namespace Softphone::Messaging
