// One MSRP message (RFC 4975) in memory: requests and responses, status codes, identifiers, the framing of a
// byte stream, the parser and the writer.
#pragma once

#include "msrp/Msrp_Uri.h"

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"
#include "text/qor_mime_content_type.h"

#include <cstddef>
#include <cstdint>

namespace Msrp::Core
{
enum class Continuation : int32_t
{
    More = 0,
    Complete = 1,
    Aborted = 2,
};

enum class ReportMode : int32_t
{
    Yes = 0,
    No = 1,
    Partial = 2,
};

// One header of a message. A value.
struct Header
{
    qor::string name;
    qor::string value;
};

class Request;
class Response;

// One MSRP message in memory: its start line, headers and body. A value, made and read on the core's thread.
class Message
{
public:
    Message() = default;
    Message(const Message&) = default;
    Message& operator=(const Message&) = default;
    virtual ~Message() = default;
    virtual Request* asRequest() noexcept { return nullptr; }
    virtual Response* asResponse() noexcept { return nullptr; }
    const Request* asRequest() const noexcept { return const_cast<Message*>(this)->asRequest(); }
    const Response* asResponse() const noexcept { return const_cast<Message*>(this)->asResponse(); }

    // One or more per packet: small blocks go back to a cache of the thread that destroys them.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size) noexcept;

    // One framed message (see packetLength); null when it is ill-formed. A request whose start line and paths
    // read but whose other values do not (a Byte-Range "5-3/10") goes to `refused` when given, as far as it was
    // read, to be answered 400.
    static qor::auto_ptr<Message> parse(qor::array_const_ref<char> packet, qor::auto_ptr<Request>* refused = nullptr);

    // The first header of the name, ignoring ASCII case; null when absent.
    const Header* header(qor::array_const_ref<char> name) const noexcept;
    // Replaces the value of the first header of the name, or appends the header.
    void setHeader(qor::array_const_ref<char> name, qor::array_const_ref<char> value);

    qor::string transactionId;
    Continuation end = Continuation::Complete;
    Path toPath;
    Path fromPath;
    // Empty when absent.
    qor::string messageId;
    ReportMode successReport = ReportMode::No;
    ReportMode failureReport = ReportMode::Yes;
    // All 0 when absent.
    ByteRange byteRange;
    // Every other header, in the order read or set.
    qor::array<Header> headers;
};

// An MSRP request. A value.
class Request final : public Message
{
public:
    using Message::asRequest;
    Request* asRequest() noexcept override { return this; }

    qor::string method;
    qor::mime::content_type contentType;
    // Unset while its type is empty.
    qor::mime::content_disposition contentDisposition;
    qor::string body;
};

// An MSRP response. A value.
class Response final : public Message
{
public:
    using Message::asResponse;
    Response* asResponse() noexcept override { return this; }

    // Decimal, as on the wire.
    qor::string code;
    qor::string comment;
};

// The length of the first complete message at the start of the bytes, which begin with "MSRP "; 0 while its
// end line has not come.
int32_t packetLength(qor::array_const_ref<char> bytes) noexcept;

// Appends the wire form of the message; `logged`, when given, gets the same with the body left out.
void formatMessage(const Message& message, qor::string& out, qor::string* logged);
// The wire form with the body replaced by "[n octet body]", for the log.
qor::string& formatForLog(qor::array_const_ref<char> packet, qor::string& out);

// One of the codes the system knows, in decimal using the whole text.
bool parseStatusCode(qor::array_const_ref<char> text, int32_t& code) noexcept;
// "OK", "Bad Request" and the rest; "Other" for 0 and "!!!!" for unknown codes.
qor::array_const_ref<char> statusComment(int32_t code) noexcept;
// The namespace, code and comment of a "Status"-like header; false when it is absent or has fewer than two parts.
bool parseStatusHeader(qor::array_const_ref<Header> headers, qor::array_const_ref<char> name, qor::string& space,
                       qor::string& code, qor::string& comment);

// Transaction ids and Message-IDs: 16 characters of letters and digits.
constexpr int32_t identifierLength = 16;
// Replaces the text with a fresh Message-ID.
void newMessageId(qor::string& id);
// Replaces the text with `length` letters and digits from the calling thread's shared uniform generator.
void newIdentifier(qor::string& id, int32_t length);
} // namespace Msrp::Core
