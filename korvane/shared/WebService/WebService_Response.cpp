#include "WebService/WebService_Response.h"

#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "core/qor_time.h"
#include "net/qor_http_client.h"
#include "text/qor_mime_content_type.h"

#include <climits>
#include <utility>

namespace Softphone::WebService
{
namespace
{
using text = qor::array_const_ref<char>;

bool beginsWith(text value, char first) noexcept
{
    return !value.empty() && value[0] == first;
}

// One JSON value written into an element: objects as children (or "@" attributes and "#text"), arrays as
// one child per item.
void writeJson(qor::xml::tree& element, const qor::json::value& value)
{
    switch (value.kind()) {
    case qor::json::value_kind::dict:
        for (const qor::json::dict::entry& entry : value.get_dict()) {
            const text key = entry.key;
            if (beginsWith(key, '@')) {
                element.attributes[text(key.data() + 1, key.size() - 1)] =
                    qor::stable_string::intern(entry.value.to_string());
            } else if (key == text("#text")) {
                element.text = qor::stable_string::intern(entry.value.to_string());
            } else if (entry.value.kind() == qor::json::value_kind::array) {
                for (const qor::json::value& item : entry.value.get_array())
                    writeJson(element.children.add(qor::stable_string::intern(key)), item);
            } else {
                writeJson(element.children.add(qor::stable_string::intern(key)), entry.value);
            }
        }
        break;
    case qor::json::value_kind::array:
        for (const qor::json::value& item : value.get_array())
            writeJson(element.children.add(qor::stable_string::intern("#item")), item);
        break;
    case qor::json::value_kind::boolean:
        element.text = qor::stable_string::intern(value.get_bool() ? "1" : "0");
        break;
    case qor::json::value_kind::null:
        break;
    default:
        element.text = qor::stable_string::intern(value.to_string());
        break;
    }
}
} // namespace

int32_t httpDateSeconds(qor::array_const_ref<char> value) noexcept
{
    qor::time::parts parts;
    int32_t offset = 0;
    if (value.empty() || !qor::time::parts::try_parse_rfc1123(value, parts, offset))
        return 0;
    const int64_t seconds = parts.to_unix_seconds() - int64_t(offset) * 60;
    return seconds > 0 && seconds <= INT32_MAX ? int32_t(seconds) : 0;
}

Response::Response(qor::error_stack errors) : mErrors(std::move(errors)) {}

Response::Response(qor::string protocol, qor::string statusCode, qor::string reasonPhrase, qor::array<Header> headers,
                   qor::array<unsigned char> body)
    : mProtocol(std::move(protocol)),
      mStatusCode(std::move(statusCode)),
      mReasonPhrase(std::move(reasonPhrase)),
      mHeaders(std::move(headers)),
      mBodyBytes(std::move(body))
{
    mBody = text(reinterpret_cast<const char*>(mBodyBytes.data()), mBodyBytes.size());
    parse();
}

Response Response::fromClient(const qor::network::http::client& client)
{
    const qor::network::http::response& head = client.response_head();
    qor::array<Header> headers;
    for (const qor::network::http::header& field : head.headers)
        headers.push_back({field.name, field.value});
    const qor::array_const_ref<unsigned char> body = client.response_body();
    return Response(head.version, head.status_code, head.reason, std::move(headers), qor::array<unsigned char>(body));
}

bool Response::isSuccess() const noexcept
{
    return beginsWith(mStatusCode, '2') || mStatusCode == text("304");
}

const Response::Header* Response::getHeader(qor::array_const_ref<char> name) const noexcept
{
    for (const Header& header : mHeaders)
        if (text::equals_nocase(header.first, name))
            return &header;
    return nullptr;
}

int32_t Response::getLastModified() const noexcept
{
    const Header* header = getHeader("Last-Modified");
    return header ? httpDateSeconds(header->second) : 0;
}

void Response::parse()
{
    if (mBody.empty()) {
        mValid = true;
        mXml = qor::auto_ptr<qor::xml::tree>(new qor::xml::tree);
        mJson.emplace();
        return;
    }
    qor::mime::content_type type;
    if (const Header* header = getHeader("Content-Type"))
        type.parse(header->second);
    if (text::equals_nocase(type.subtype, "json")) {
        qor::json::value document;
        mValid = document.parse(mBody) && document.kind() == qor::json::value_kind::dict;
        mJson.emplace(mValid ? std::move(document.as_dict()) : qor::json::dict());
        if (mValid && !isSuccess()) {
            if (const qor::json::value* message = mJson->find("message")) {
                mMessage = message->to_string();
                return;
            }
        }
    } else {
        mXml = qor::auto_ptr<qor::xml::tree>(new qor::xml::tree);
        mValid = mXml->parse(mBody);
        if (!mValid) {
            if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
                log.message("WebService::Response").attribute("Couldn't parse server response ", mBody);
        } else if (!isSuccess()) {
            const int32_t message = mXml->children.find_next("message", -1);
            if (message >= 0) {
                mMessage = mXml->children[message].text.view();
                return;
            }
        }
    }
    if (!(mValid && isSuccess()) && mBody.size() <= 128)
        mMessage = mBody;
}

const qor::xml::tree& Response::toXml()
{
    if (!mXml) {
        mXml = qor::auto_ptr<qor::xml::tree>(new qor::xml::tree(qor::stable_string::intern("root")));
        if (mJson) {
            qor::json::dict copy(*mJson);
            const qor::json::value whole(std::move(copy));
            writeJson(*mXml, whole);
        }
    }
    return *mXml;
}

const qor::json::dict& Response::toJson()
{
    if (!mJson)
        mJson.emplace();
    return *mJson;
}
} // namespace Softphone::WebService
