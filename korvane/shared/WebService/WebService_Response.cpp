/*
 * Holds an HTTP response and offers its body as JSON or XML, whichever form it arrived in. The
 * constructor that takes a body parses it at once by its content type: form data and JSON fill the
 * dictionary, other types are tried as XML. The other form is converted on first request and then
 * kept, so toXml and toJson change the object. For a failed or unreadable response, parsing also
 * looks for a message text, first in the document and then in a short body.
 */
#include "WebService/WebService_Response.h"

#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "core/qor_percent_encoding.h"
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
    // For example, {"@id":"7","a":[1,2]} gives the element an attribute id="7" and two children
    // named "a" with the texts 1 and 2.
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
                // The items share the key as their element name, which readElement gathers into an
                // array again. An empty array adds no child.
                for (const qor::json::value& item : entry.value.get_array())
                    writeJson(element.children.add(qor::stable_string::intern(key)), item);
            } else {
                writeJson(element.children.add(qor::stable_string::intern(key)), entry.value);
            }
        }
        break;
    case qor::json::value_kind::array:
        // An array reached here has no key of its own to name its items, as with an array inside
        // an array, so a fixed name is used.
        for (const qor::json::value& item : value.get_array())
            writeJson(element.children.add(qor::stable_string::intern("#item")), item);
        break;
    case qor::json::value_kind::boolean:
        element.text = qor::stable_string::intern(value.get_bool() ? "1" : "0");
        break;
    case qor::json::value_kind::null:
        // The element stays, without text, so the key of a null is still visible in the XML.
        break;
    default:
        element.text = qor::stable_string::intern(value.to_string());
        break;
    }
}
// The element as JSON: its text alone when it has nothing else, else a dictionary of "@" attributes, "#text" and
// its children, repeated names gathered into arrays in document order.
qor::json::value readElement(const qor::xml::tree& element)
{
    // An element with no attributes, children or text does not stop here; it becomes an empty
    // dictionary.
    if (element.attributes.empty() && element.children.empty() && !element.text.empty())
        return qor::json::value(text(element.text));
    qor::json::dict entries;
    for (const qor::small_string_map_entry& attribute : element.attributes) {
        qor::string key("@");
        key.append(text(attribute.key));
        entries.set(key, qor::json::value(text(attribute.value)));
    }
    // Reached with text only when there are attributes, as the plain case has returned above. Text
    // that stands beside child elements is not carried over.
    if (element.children.empty() && !element.text.empty())
        entries.set("#text", qor::json::value(text(element.text)));
    for (const qor::xml::tree& child : element.children) {
        qor::json::value converted = readElement(child);
        qor::json::value* present = entries.find(child.name);
        if (!present) {
            entries.set(child.name, std::move(converted));
        } else if (present->kind() == qor::json::value_kind::array) {
            // readElement returns a string or a dictionary, so an array in this slot can only be
            // one gathered from earlier repeats, and a third item is simply appended.
            present->as_array().push_back(std::move(converted));
        } else {
            // The first value is moved out before its slot is turned into an array, then goes in
            // ahead of the new one to keep document order.
            qor::json::value earlier = std::move(*present);
            qor::json::array& items = present->as_array();
            items.push_back(std::move(earlier));
            items.push_back(std::move(converted));
        }
    }
    return qor::json::value(std::move(entries));
}

void appendFormPart(qor::string& out, text part)
{
    qor::percent_encoding::options how;
    how.space_as_plus = true;
    qor::percent_encoding::append_decoded(out, part, how);
}
} // namespace

int32_t httpDateSeconds(qor::array_const_ref<char> value) noexcept
{
    qor::time::parts parts;
    int32_t offset = 0;
    if (value.empty() || !qor::time::parts::try_parse_rfc1123(value, parts, offset))
        return 0;
    // The offset is in minutes east of UTC, so a time at +0100 loses 3600 seconds.
    const int64_t seconds = parts.to_unix_seconds() - int64_t(offset) * 60;
    // 0 stands for no usable date: empty or unparsable text, a time not after the start of 1970,
    // or one too large for 32 bits.
    return seconds > 0 && seconds <= INT32_MAX ? int32_t(seconds) : 0;
}

Response::Response(qor::error_stack errors) : mErrors(std::move(errors)) {}

Response::Response(qor::string protocol, qor::string statusCode, qor::string reasonPhrase, qor::array<Header> headers,
                   qor::array_const_ref<unsigned char> body)
    : mProtocol(std::move(protocol)),
      mStatusCode(std::move(statusCode)),
      mReasonPhrase(std::move(reasonPhrase)),
      mHeaders(std::move(headers)),
      mBody(text(reinterpret_cast<const char*>(body.data()), body.size()))
{
    // Must follow the member initialisation, because parsing reads the headers, the status code
    // and the body.
    parse();
}

Response Response::fromClient(const qor::network::http::client& client)
{
    const qor::network::http::response& head = client.response_head();
    qor::array<Header> headers;
    for (const qor::network::http::header& field : head.headers)
        headers.push_back({field.name, field.value});
    return Response(head.version, head.status_code, head.reason, std::move(headers), client.response_body());
}

bool Response::isSuccess() const noexcept
{
    // Compares text, as the status code is kept as a string; 304 counts as success although it is
    // outside the 2xx range.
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
    // An empty body is valid whatever its content type. Both forms are set to empty ones, so no
    // later conversion takes place.
    if (mBody.empty()) {
        mValid = true;
        mXml = qor::auto_ptr<qor::xml::tree>(new qor::xml::tree);
        mJson.emplace();
        return;
    }
    qor::mime::content_type type;
    if (const Header* header = getHeader("Content-Type"))
        type.parse(header->second);
    if (text::equals_nocase(type.type, "application") && text::equals_nocase(type.subtype, "x-www-form-urlencoded")) {
        mValid = parseForm();
    } else if (text::equals_nocase(type.subtype, "json")) {
        qor::json::value document;
        // The top level must be an object; an array or a bare value makes the response invalid.
        mValid = document.parse(mBody) && document.kind() == qor::json::value_kind::dict;
        // Set on failure too, so that toJson and toXml work from an empty dictionary.
        mJson.emplace(mValid ? std::move(document.as_dict()) : qor::json::dict());
        if (mValid && !isSuccess()) {
            if (const qor::json::value* message = mJson->find("message")) {
                mMessage = message->to_string();
                // Returns so that the fallback at the end does not overwrite the service's own
                // message with the whole body.
                return;
            }
        }
    } else {
        // Any type other than form data or JSON is tried as XML.
        mXml = qor::auto_ptr<qor::xml::tree>(new qor::xml::tree);
        mValid = mXml->parse(mBody);
        if (!mValid) {
            *mXml = qor::xml::tree();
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
    // A body of at most 128 bytes serves as the message when the response failed or could not be
    // parsed. A longer one is not used.
    if (!(mValid && isSuccess()) && mBody.size() <= 128)
        mMessage = mBody;
}

bool Response::parseForm()
{
    qor::array<qor::json::dict::entry> fields;
    // For "a=1&b=x+y" the pieces are 0 to 3 and 4 to 9, then start becomes 10 and the loop ends.
    // The bound includes the size itself, so an empty piece after a final "&" is examined and
    // rejected.
    for (int32_t start = 0; start <= mBody.size();) {
        int32_t end = mBody.find('&', start);
        if (end < 0 || end > mBody.size())
            end = mBody.size();
        const text piece = text(mBody).slice(start, end - start).trim();
        int32_t equals = -1;
        for (int32_t i = 0; i < piece.size(); ++i) {
            if (piece[i] != '=')
                continue;
            // A piece must hold exactly one "=": "a=" is a field with an empty value, while "a"
            // and "a=b=c" reject the whole body.
            if (equals >= 0)
                return false;
            equals = i;
        }
        if (equals < 0)
            return false;
        qor::string name;
        qor::string value;
        // Decoding comes after the split, so an encoded "&" or "=" inside a value does not break
        // it apart.
        appendFormPart(name, piece.slice(0, equals));
        appendFormPart(value, piece.slice(equals + 1));
        fields.push_back({qor::json::key(name), qor::json::value(std::move(value))});
        start = end + 1;
    }
    // Created only once the whole body has passed, so a rejected form leaves no partial fields
    // behind.
    mJson.emplace();
    // The last of a repeated key stands.
    mJson->add_unsorted(std::move(fields));
    return true;
}

qor::string Response::dump() const
{
    qor::string type;
    if (const Header* header = getHeader("Content-Type")) {
        qor::mime::content_type parsed;
        // The type is printed from its parsed form; a header that does not parse prints as empty.
        if (parsed.parse(header->second))
            parsed.format(type);
    }
    const Header* length = getHeader("Content-Length");
    return qor::formatted("--- http response ---\ncode: %{s}\ncontent-type: %{s}\ncontent-length: %{s}\nbody: "
                          "%{s}\n---\n",
                          mStatusCode, type, length ? text(length->second) : text(),
                          text(mBody).slice(0, mBody.size() < 128 ? mBody.size() : 128));
}

const qor::xml::tree& Response::toXml()
{
    if (!mXml) {
        mXml = qor::auto_ptr<qor::xml::tree>(new qor::xml::tree(qor::stable_string::intern("root")));
        if (mJson) {
            // The JSON value takes its dictionary by move, so a copy is handed over and mJson
            // stays intact for toJson.
            qor::json::dict copy(*mJson);
            const qor::json::value whole(std::move(copy));
            writeJson(*mXml, whole);
        }
    }
    return *mXml;
}

const qor::json::dict& Response::toJson()
{
    if (!mJson) {
        mJson.emplace();
        if (mXml) {
            qor::json::value root = readElement(*mXml);
            // A root with text alone keeps its name as the key, so <r>5</r> gives {"r":"5"}.
            // Otherwise the root's name is dropped and its content becomes the dictionary:
            // <r><a>1</a></r> gives {"a":"1"}.
            if (root.kind() == qor::json::value_kind::string)
                mJson->set(mXml->name, std::move(root));
            else if (root.kind() == qor::json::value_kind::dict)
                *mJson = std::move(root.as_dict());
        }
    }
    return *mJson;
}
} // namespace Softphone::WebService
