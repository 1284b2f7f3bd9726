// Fuzzes the multipart reader and writer. The input's first line is the boundary, the rest the body. A body
// that was read writes the same bytes through every writer, and with a boundary that occurs nowhere in its
// content it reads back to the same preamble, parts and epilogue.
#include "qor_fuzz_support.h"

#include "core/qor_exception.h"
#include "crypto/qor_mime_multipart_boundary.h"
#include "text/qor_mime_multipart.h"

#include <cstdint>
#include <cstring>

namespace
{
namespace mime = qor::mime;
using qor::array;
using qor::string;
using bytes_view = qor::array_const_ref<unsigned char>;
using view = qor::array_const_ref<char>;

bool holds_nul(view text)
{
    return std::memchr(text.data(), 0, size_t(text.size())) != nullptr;
}

bool headers_hold_nul(const mime::multipart& body)
{
    for (const qor::auto_ptr<mime::multipart::part>& part : body.parts)
        for (const qor::auto_ptr<mime::header>& line : part->headers)
            if (holds_nul(line->name) || holds_nul(line->value))
                return true;
    return false;
}

// Letters, digits and the punctuation of RFC 2046 boundaries but for ":" and the space, which could join a
// header name ending in "--" into a delimiter.
bool plain_boundary(view boundary)
{
    if (boundary.empty() || boundary.size() > 70)
        return false;
    for (char c : boundary) {
        const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alphanumeric && std::strchr("'()+_,-./=?", c) == nullptr)
            return false;
    }
    return true;
}

bool same_parts(const mime::multipart& a, const mime::multipart& b)
{
    if (bytes_view(a.preamble) != bytes_view(b.preamble) || bytes_view(a.epilogue) != bytes_view(b.epilogue) ||
        a.parts.size() != b.parts.size())
        return false;
    for (int32_t i = 0; i < a.parts.size(); ++i) {
        const mime::multipart::part& x = *a.parts[i];
        const mime::multipart::part& y = *b.parts[i];
        if (bytes_view(x.body) != bytes_view(y.body) || x.headers.size() != y.headers.size())
            return false;
        for (int32_t j = 0; j < x.headers.size(); ++j)
            if (view(x.headers[j]->name) != view(y.headers[j]->name) ||
                view(x.headers[j]->value) != view(y.headers[j]->value))
                return false;
    }
    return true;
}

void check_writers(const mime::multipart& body, view boundary)
{
    if (headers_hold_nul(body)) {
        string out("kept");
        bool raised = false;
        try {
            body.format_text(out, boundary);
        } catch (const qor::general_exception&) {
            raised = true;
        }
        QOR_FUZZ_CHECK(raised && out == view("kept"));
        return;
    }
    string text;
    body.format_text(text, boundary);
    array<unsigned char> bytes;
    body.format(bytes, boundary);
    QOR_FUZZ_CHECK(bytes_view(bytes) == qor_fuzz::as_bytes(text));

    const qor::auto_ptr<qor::deserializer> stream = body.format_and_stream(boundary);
    QOR_FUZZ_CHECK(stream->remaining() == text.size());
    array<unsigned char> streamed;
    streamed.resize(text.size() + 1);
    int32_t filled = 0;
    for (int32_t count = 1; count > 0; filled += count)
        count = stream->read(qor::array_ref<unsigned char>(streamed.data() + filled, streamed.size() - filled));
    QOR_FUZZ_CHECK(filled == text.size());
    QOR_FUZZ_CHECK(bytes_view(streamed.data(), filled) == qor_fuzz::as_bytes(text));

    // Without parts the close delimiter's line break follows the preamble's own: RFC 2046 asks for one part.
    if (body.parts.empty() || !plain_boundary(boundary) || !body.is_boundary_suitable(boundary))
        return;
    mime::multipart again;
    QOR_FUZZ_CHECK(again.parse(text, boundary));
    QOR_FUZZ_CHECK(same_parts(body, again));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return -1;
    qor_fuzz::input_cursor input(data, size);
    const view boundary = input.take_until('\n', 200);
    const view text = input.rest_text();

    mime::multipart body;
    body.preamble.push_back('p');
    const bool parsed = body.parse(text, boundary);
    if (!parsed) {
        QOR_FUZZ_CHECK(body.preamble.size() == 1 && body.parts.empty());
        return 0;
    }
    check_writers(body, boundary);
    // A boundary the writer makes up fits any content that was read.
    const string generated = generate_boundary(body);
    QOR_FUZZ_CHECK(body.is_boundary_suitable(generated));
    check_writers(body, generated);

    mime::header_list headers;
    (void)mime::parse_headers(headers, text);
    return 0;
}
