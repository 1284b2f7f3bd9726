#include "msrp/Msrp_Message.h"

#include "core/qor_block_cache.h"
#include "core/qor_byte_scan.h"
#include "core/qor_cpu_features.h"
#include "core/qor_integer_text.h"
#include "core/qor_number_text.h"
#include "crypto/qor_random_uniform.h"

#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Msrp::Core
{
namespace
{
using view = qor::array_const_ref<char>;

constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

int32_t find(view text, view needle, int32_t from) noexcept
{
    if (needle.empty() || text.size() < needle.size())
        return qor::npos;
    const char first = needle[0];
    const int32_t lastAt = needle.size() - 1;
    const char last = needle[lastAt];
    for (int32_t i = from; i + needle.size() <= text.size();) {
        const void* hit = std::memchr(text.data() + i, first, size_t(text.size() - needle.size() + 1 - i));
        if (!hit)
            return qor::npos;
        i = int32_t(static_cast<const char*>(hit) - text.data());
        // The last byte first: every header line's CR LF starts the end line's needle.
        if (text[i + lastAt] == last && std::memcmp(text.data() + i, needle.data(), size_t(needle.size())) == 0)
            return i;
        ++i;
    }
    return qor::npos;
}

// The dashes that start an end line: CR LF and seven '-'.
constexpr char endLineStart[] = "\r\n-------";
constexpr int32_t endLineStartSize = 9;

#if defined(__x86_64__)
// The places in the 32 bytes at `at` where a CR has a '-' eight bytes later.
__attribute__((target("avx2"))) inline uint32_t endLineCandidates(const char* at) noexcept
{
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + endLineStartSize - 1));
    return uint32_t(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(first, _mm256_set1_epi8('\r')),
                                                          _mm256_cmpeq_epi8(last, _mm256_set1_epi8('-')))));
}

// The first end line start at or after `from`, 64 bytes at a time: only the CR and the last dash are compared
// before the whole needle, which turns away the rare header line that passes both.
__attribute__((target("avx2"))) int32_t findEndLineStartWide(view text, int32_t from) noexcept
{
    const char* const base = text.data();
    int32_t i = from;
    for (; i + endLineStartSize - 1 + 64 <= text.size(); i += 64) {
        uint64_t mask = endLineCandidates(base + i) | uint64_t(endLineCandidates(base + i + 32)) << 32;
        for (; mask != 0; mask &= mask - 1) {
            const int32_t at = i + __builtin_ctzll(mask);
            if (std::memcmp(base + at, endLineStart, endLineStartSize) == 0)
                return at;
        }
    }
    return find(text, endLineStart, i);
}
#endif

int32_t findEndLineStart(view text, int32_t from) noexcept
{
#if defined(__x86_64__)
    if (qor::hidden::processor_features().avx2)
        return findEndLineStartWide(text, from);
#endif
    return find(text, endLineStart, from);
}

bool allDigits(view text) noexcept
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Most texts have no white space at either end: the general trim for the others.
view trimEnds(view text) noexcept
{
    if (text.empty() || qor::hidden::is_ascii_space(uint8_t(text[0])) ||
        qor::hidden::is_ascii_space(uint8_t(text[text.size() - 1])))
        return text.trim();
    return text;
}

// Splits at spaces into at most `count` parts, each trimmed; the last part takes the rest.
int32_t splitParts(view text, view* parts, int32_t count) noexcept
{
    int32_t n = 0;
    int32_t from = 0;
    while (n < count && from <= text.size()) {
        // The parts are short: a plain loop beats a library search here.
        int32_t space = qor::npos;
        if (n + 1 != count)
            for (int32_t i = from; i < text.size(); ++i)
                if (text[i] == ' ') {
                    space = i;
                    break;
                }
        if (space == qor::npos) {
            parts[n++] = trimEnds(text.slice(from));
            break;
        }
        parts[n++] = trimEnds(text.slice(from, space - from));
        from = space + 1;
    }
    return n;
}

bool parseReportMode(view text, bool partialAllowed, ReportMode& out) noexcept
{
    if (view::equals_nocase(text, "yes"))
        out = ReportMode::Yes;
    else if (view::equals_nocase(text, "no"))
        out = ReportMode::No;
    else if (partialAllowed && view::equals_nocase(text, "partial"))
        out = ReportMode::Partial;
    else
        return false;
    return true;
}

int32_t headerIndex(qor::array_const_ref<Header> headers, view name) noexcept
{
    for (int32_t i = 0; i < headers.size(); ++i)
        if (view::equals_nocase(headers[i].name, name))
            return i;
    return qor::npos;
}

// The headers the parser reads into fields, each by the first header of its name.
enum KnownHeader : int32_t
{
    ToPath,
    FromPath,
    SuccessReport,
    FailureReport,
    ByteRangeHeader,
    MessageId,
    ContentType,
    ContentDisposition,
    knownHeaders,
};

int32_t knownHeader(view name) noexcept
{
    // By length first: most headers then need one comparison, of the usual spelling before any other.
    auto is = [&]<size_t N>(const char(&known)[N], int32_t index) {
        return std::memcmp(name.data(), known, N - 1) == 0 || view::equals_nocase(name, known) ? index : qor::npos;
    };
    switch (name.size()) {
    case 7:
        return is("To-Path", ToPath);
    case 9:
        return is("From-Path", FromPath);
    case 10:
        return (name[0] | 0x20) == 'b' ? is("Byte-Range", ByteRangeHeader) : is("Message-ID", MessageId);
    case 12:
        return is("Content-Type", ContentType);
    case 14:
        return (name[0] | 0x20) == 's' ? is("Success-Report", SuccessReport) : is("Failure-Report", FailureReport);
    case 19:
        return is("Content-Disposition", ContentDisposition);
    default:
        return qor::npos;
    }
}

// The first header of each known name, kept apart from the others as views into the packet.
struct KnownHeaders
{
    view name[knownHeaders];
    view value[knownHeaders];
    // Its place among the other headers, for one that goes back to them; npos while absent.
    int32_t at[knownHeaders];

    KnownHeaders() noexcept
    {
        for (int32_t& i : at)
            i = qor::npos;
    }
    bool has(KnownHeader k) const noexcept { return at[k] != qor::npos; }
};

// Most names need nothing, most values one space off the front: the general trim for the rest.
view trimmed(view text) noexcept
{
    if (!text.empty() && text[0] == ' ')
        text = text.slice(1);
    return trimEnds(text);
}

// The end of the line that starts at `from` (its first CR or LF, or the end of the text), and the first colon
// before it in `colon` (npos for none): one pass, 16 bytes at a time where the processor allows.
int32_t scanLine(view text, int32_t from, int32_t& colon) noexcept
{
    const char* const base = text.data();
    int32_t i = from;
    colon = qor::npos;
    for (; i + qor::byte_scan::block_size <= text.size(); i += qor::byte_scan::block_size) {
        const auto bytes = qor::byte_scan::block::load(base + i);
        const uint32_t ends = bytes.any_of<'\r', '\n'>().bits();
        uint32_t colons = bytes.any_of<':'>().bits();
        if (ends != 0)
            colons &= (ends & (0u - ends)) - 1;
        if (colon == qor::npos && colons != 0)
            colon = i + __builtin_ctz(colons);
        if (ends != 0)
            return i + __builtin_ctz(ends);
    }
    for (; i < text.size(); ++i) {
        const char c = base[i];
        if (c == '\r' || c == '\n')
            return i;
        if (c == ':' && colon == qor::npos)
            colon = i;
    }
    return text.size();
}

// The header lines up to the first empty line (CR LF CR LF) when `body` is given, which then gets what
// follows it, else all of them: the first of each known name into `known`, the others copied to `out`.
bool parseHeaders(view text, KnownHeaders& known, qor::array<Header>& out, view* body)
{
    for (int32_t from = 0; from < text.size();) {
        const int32_t start = from;
        int32_t colon = qor::npos;
        const int32_t end = scanLine(text, start, colon);
        if (body && end + 4 <= text.size() && text[end] == '\r' && text[end + 1] == '\n' && text[end + 2] == '\r' &&
            text[end + 3] == '\n') {
            *body = text.slice(end + 4);
            text = text.slice(0, end);
        }
        // The LF of a CR LF would only make an empty line: the next line starts after it.
        from = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
        if (end == start)
            continue;
        if (colon == qor::npos)
            return false;
        const view name = trimmed(text.slice(start, colon - start));
        const view value = trimmed(text.slice(colon + 1, end - colon - 1));
        if (name.empty() || value.empty())
            return false;
        if (const int32_t k = knownHeader(name); k != qor::npos && !known.has(KnownHeader(k))) {
            known.name[k] = name;
            known.value[k] = value;
            known.at[k] = out.size();
        } else {
            out.push_back(Header{qor::string(name), qor::string(value)});
        }
    }
    return true;
}

void appendLine(qor::string& out, view name, view value)
{
    out.append(name).append(": ").append(value).append("\r\n");
}
} // namespace

void* Message::operator new(size_t size)
{
    return qor::allocate_cached_block(size);
}

void Message::operator delete(void* block, size_t size) noexcept
{
    qor::release_cached_block(block, size);
}

const Header* Message::header(view name) const noexcept
{
    const int32_t i = headerIndex(headers, name);
    return i == qor::npos ? nullptr : &headers[i];
}

void Message::setHeader(view name, view value)
{
    const int32_t i = headerIndex(headers, name);
    if (i == qor::npos)
        headers.push_back(Header{qor::string(name), qor::string(value)});
    else
        headers[i].value = value;
}

int32_t packetLength(view bytes) noexcept
{
    // The transaction id runs from after "MSRP " to the next space of the start line.
    const view id = bytes.slice(5);
    for (int32_t from = 0;;) {
        const int32_t dashes = findEndLineStart(bytes, from);
        if (dashes == qor::npos)
            return 0;
        const int32_t lineStart = dashes + endLineStartSize;
        const int32_t lineEnd = bytes.size() - lineStart < 2 ? qor::npos : find(bytes, "\r\n", lineStart);
        if (lineEnd == qor::npos)
            return 0;
        // A shorter line, or one of another transaction, is part of the body.
        if (lineEnd - lineStart >= 2) {
            const char flag = bytes[lineEnd - 1];
            const view candidateId = bytes.slice(lineStart, lineEnd - 1 - lineStart);
            if ((flag == '+' || flag == '$' || flag == '#') && candidateId.size() < id.size() &&
                id.slice(0, candidateId.size()) == candidateId && id[candidateId.size()] == ' ')
                return lineEnd + 2;
        }
        from = lineStart;
    }
}

qor::auto_ptr<Message> Message::parse(view packet, qor::auto_ptr<Request>* refused)
{
    int32_t lineEnd = qor::npos;
    for (int32_t i = 0; i + 1 < packet.size(); ++i)
        if (packet[i] == '\r' && packet[i + 1] == '\n') {
            lineEnd = i;
            break;
        }
    if (lineEnd == qor::npos)
        return {};
    view parts[4];
    const int32_t count = splitParts(packet.slice(0, lineEnd), parts, 4);
    if (count < 3 || parts[0].empty() || parts[1].empty() || parts[2].empty())
        return {};
    const bool numeric = allDigits(parts[2]);
    const bool isRequest = count == 3 && !numeric;
    const bool isResponse = numeric && (count == 3 || !parts[3].empty());
    if (!isRequest && !isResponse)
        return {};
    // The packet ends with the end line and its CR LF; the content stops at the CR LF before the end line.
    const int32_t last = packet.size() - 2;
    if (last <= lineEnd || packet[last] != '\r' || packet[last + 1] != '\n')
        return {};
    // The last CR LF before the final one, searched from the end: the end line is short.
    int32_t endLine = lineEnd;
    for (int32_t i = last - 2; i > lineEnd + 1; --i)
        if (packet[i] == '\r' && packet[i + 1] == '\n') {
            endLine = i;
            break;
        }
    const char flag = packet[last - 1];
    const int32_t contentStart = lineEnd + 2;
    const view content = packet.slice(contentStart, endLine - contentStart);

    qor::auto_ptr<Message> message;
    view body;
    if (isRequest) {
        Request* request = new Request;
        message.reset(request);
        request->method = parts[2];
    } else {
        Response* response = new Response;
        message.reset(response);
        response->code = parts[2];
        if (count == 4)
            response->comment = parts[3];
    }
    message->transactionId = parts[1];
    message->end = flag == '#' ? Continuation::Aborted : flag == '+' ? Continuation::More : Continuation::Complete;
    KnownHeaders known;
    if (!parseHeaders(content, known, message->headers, isRequest ? &body : nullptr))
        return {};
    if (!known.has(ToPath) || !message->toPath.parse(known.value[ToPath]))
        return {};
    if (!known.has(FromPath) || !message->fromPath.parse(known.value[FromPath]))
        return {};
    if (known.has(MessageId))
        message->messageId = known.value[MessageId];
    // From here on the request can be answered.
    const auto refuse = [&message, refused]() -> qor::auto_ptr<Message> {
        if (refused && message->asRequest())
            refused->reset(static_cast<Request*>(message.release()));
        return {};
    };
    if (known.has(FailureReport) && !parseReportMode(known.value[FailureReport], true, message->failureReport))
        return refuse();
    if (known.has(SuccessReport) && !parseReportMode(known.value[SuccessReport], false, message->successReport))
        return refuse();
    if (known.has(ByteRangeHeader) && !message->byteRange.parse(known.value[ByteRangeHeader]))
        return refuse();
    bool typeTaken = false;
    bool dispositionTaken = false;
    if (Request* request = message->asRequest(); request && !body.empty()) {
        request->body = body;
        if (!known.has(ContentType) || !request->contentType.parse(known.value[ContentType]))
            return refuse();
        typeTaken = true;
        dispositionTaken =
            known.has(ContentDisposition) && request->contentDisposition.parse(known.value[ContentDisposition]);
    }
    // What was not taken goes back among the other headers where it was read, the later of the two first.
    KnownHeader restore[2];
    int32_t restored = 0;
    if (known.has(ContentType) && !typeTaken)
        restore[restored++] = ContentType;
    if (known.has(ContentDisposition) && !dispositionTaken)
        restore[restored++] = ContentDisposition;
    if (restored == 2 && known.name[restore[0]].data() < known.name[restore[1]].data())
        std::swap(restore[0], restore[1]);
    for (int32_t i = 0; i < restored; ++i) {
        const KnownHeader k = restore[i];
        message->headers.insert(known.at[k], Header{qor::string(known.name[k]), qor::string(known.value[k])});
    }
    return message;
}

void formatMessage(const Message& message, qor::string& out, qor::string* logged)
{
    const int32_t start = out.size();
    out.append("MSRP ").append(message.transactionId).push_back(' ');
    const Request* request = message.asRequest();
    if (request) {
        out.append(request->method);
    } else if (const Response* response = message.asResponse()) {
        out.append(response->code);
        if (!response->comment.empty())
            out.push_back(' ').append(response->comment);
    }
    out.append("\r\nTo-Path: ");
    message.toPath.format(out).append("\r\nFrom-Path: ");
    message.fromPath.format(out).append("\r\n");
    if (!message.messageId.empty())
        appendLine(out, "Message-ID", message.messageId);
    if (message.successReport != ReportMode::No)
        appendLine(out, "Success-Report", "yes");
    if (message.failureReport != ReportMode::Yes)
        appendLine(out, "Failure-Report", message.failureReport == ReportMode::No ? "no" : "partial");
    const ByteRange& range = message.byteRange;
    if (range.start != 0 || range.end != 0 || range.total != 0) {
        out.append("Byte-Range: ");
        range.format(out).append("\r\n");
    }
    for (const Header& h : message.headers)
        appendLine(out, h.name, h.value);
    int32_t bodyAt = qor::npos;
    if (request && !request->body.empty()) {
        if (!request->contentDisposition.type.empty()) {
            out.append("Content-Disposition: ");
            request->contentDisposition.format(out).append("\r\n");
        }
        out.append("Content-Type: ");
        request->contentType.format(out).append("\r\n\r\n");
        bodyAt = out.size();
        out.append(request->body).append("\r\n");
    }
    if (logged) {
        if (bodyAt == qor::npos) {
            logged->append(view(out).slice(start));
        } else {
            logged->append(view(out).slice(start, bodyAt - start)).push_back('[');
            qor::append_decimal(*logged, request->body.size()).append(" octet body]\r\n");
        }
    }
    const char flag = message.end == Continuation::More ? '+' : message.end == Continuation::Aborted ? '#' : '$';
    const int32_t endAt = out.size();
    out.append("-------").append(message.transactionId).push_back(flag);
    out.append("\r\n");
    if (logged)
        logged->append(view(out).slice(endAt));
}

qor::string& formatForLog(view packet, qor::string& out)
{
    const int32_t blank = find(packet, "\r\n\r\n", 0);
    const int32_t lineEnd = find(packet, "\r\n", 0);
    if (blank == qor::npos || lineEnd == qor::npos || blank < lineEnd) {
        out.append(packet);
        return out;
    }
    // The body ends with the CR LF before the end line.
    int32_t endLine = packet.size() - 2;
    while (endLine > blank + 4 && !(packet[endLine - 1] == '\n' && packet[endLine - 2] == '\r'))
        --endLine;
    const int32_t bodyStart = blank + 4;
    const int32_t bodyEnd = endLine - 2 > bodyStart ? endLine - 2 : bodyStart;
    out.append(packet.slice(0, bodyStart)).push_back('[');
    qor::append_decimal(out, bodyEnd - bodyStart).append(" octet body]");
    out.append(packet.slice(bodyEnd));
    return out;
}

bool parseStatusCode(view text, int32_t& code) noexcept
{
    int32_t value = 0;
    if (!qor::parse_int32(value, text))
        return false;
    switch (value) {
    case 200:
    case 400:
    case 401:
    case 403:
    case 408:
    case 413:
    case 415:
    case 423:
    case 481:
    case 501:
    case 506:
        code = value;
        return true;
    default:
        return false;
    }
}

view statusComment(int32_t code) noexcept
{
    switch (code) {
    case 0:
        return "Other";
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Not Allowed";
    case 408:
        return "Timed Out";
    case 413:
        return "Abort";
    case 415:
        return "Unknown Content Type";
    case 423:
        return "Parameter Out of Range";
    case 481:
        return "Session Does Not Exist";
    case 501:
        return "Unknown Method";
    case 506:
        return "Session Bound Elsewhere";
    default:
        return "!!!!";
    }
}

bool parseStatusHeader(qor::array_const_ref<Header> headers, view name, qor::string& space, qor::string& code,
                       qor::string& comment)
{
    const int32_t i = headerIndex(headers, name);
    if (i == qor::npos)
        return false;
    view parts[3];
    const int32_t count = splitParts(headers[i].value, parts, 3);
    if (count < 2)
        return false;
    space = parts[0];
    code = parts[1];
    comment = count == 3 ? parts[2] : view();
    return true;
}

void newIdentifier(qor::string& id, int32_t length)
{
    const qor::random::uniform::generator_ref random;
    id.resize(length);
    qor::random::uniform::generator::fill_from_alphabet(qor::array_ref<char>(id.data(), length), random.get(),
                                                        view(alphabet, int32_t(sizeof alphabet - 1)));
}

void newMessageId(qor::string& id)
{
    newIdentifier(id, identifierLength);
}
} // namespace Msrp::Core
