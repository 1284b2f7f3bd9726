// The outcome of one web-service request: status line, headers and body, with the body read as XML or JSON.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_error.h"
#include "core/qor_optional.h"
#include "core/qor_pair.h"
#include "core/qor_string.h"
#include "text/qor_json.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace qor::network::http
{
class client;
}

namespace Softphone::WebService
{
// Unix seconds of an RFC 1123 date, its zone offset taken off; 0 for an empty or unreadable text or a time
// outside the positive 32-bit range.
int32_t httpDateSeconds(qor::array_const_ref<char> text) noexcept;

// The outcome of one web-service request, with the body read as XML or JSON on first use. A value, handed to the
// agent's completion on the agent's thread.
class Response
{
public:
    using Header = qor::pair<qor::string, qor::string>;

    // No response: not valid, every text empty.
    Response() = default;
    // A transport failure.
    explicit Response(qor::error_stack errors);
    // A finished exchange, its body copied in once; the body is read by its content type: JSON for a "json"
    // subtype, form fields for "application/x-www-form-urlencoded", else XML.
    Response(qor::string protocol, qor::string statusCode, qor::string reasonPhrase, qor::array<Header> headers,
             qor::array_const_ref<unsigned char> body);
    // What the client holds once it finished with a response.
    static Response fromClient(const qor::network::http::client& client);

    // The request completed and its body was understood; an empty body counts as understood.
    bool isValid() const noexcept { return mValid; }
    // A status beginning with "2", or "304".
    bool isSuccess() const noexcept;
    // Whether a status line came back at all.
    bool isReceived() const noexcept { return !mStatusCode.empty(); }
    const qor::string& getStatusCode() const noexcept { return mStatusCode; }
    const qor::string& getReasonPhrase() const noexcept { return mReasonPhrase; }
    const qor::string& getProtocol() const noexcept { return mProtocol; }
    const qor::array<Header>& getHeaders() const noexcept { return mHeaders; }
    // The first header of the name, ASCII case ignored; null when there is none.
    const Header* getHeader(qor::array_const_ref<char> name) const noexcept;
    const qor::string& getBody() const noexcept { return mBody; }
    // The same bytes as the body.
    qor::array_const_ref<unsigned char> getBodyBytes() const noexcept
    {
        return qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(mBody.data()), mBody.size());
    }
    // A short failure text: the server's "message", else a body of at most 128 bytes; empty on success.
    const qor::string& getMessage() const noexcept { return mMessage; }
    const qor::error_stack& getErrors() const noexcept { return mErrors; }
    // "Last-Modified" in Unix seconds; 0 when absent or unreadable.
    int32_t getLastModified() const noexcept;

    // The body as an XML tree: the parsed document, or an element "root" written from the JSON or form view.
    const qor::xml::tree& toXml();
    // The body as a JSON dictionary: the parsed object or form fields, or converted from the XML view.
    const qor::json::dict& toJson();
    // Status, content type, length and the first 128 characters of the body, for the log.
    qor::string dump() const;

private:
    void parse();
    bool parseForm();

    qor::optional<qor::json::dict> mJson;
    qor::auto_ptr<qor::xml::tree> mXml;
    bool mValid = false;
    qor::string mProtocol;
    qor::string mStatusCode;
    qor::string mReasonPhrase;
    qor::array<Header> mHeaders;
    qor::string mBody;
    qor::string mMessage;
    qor::error_stack mErrors;
};
} // namespace Softphone::WebService
