// Fuzzes what an MSRP relay connection delivers: the first byte chooses the part. A byte stream is cut into
// messages in the read sizes the input picks, as the core frames it, each message parsed and a parsed one
// written again, which must parse to the same wire form (unless a body header comes twice); URIs, paths and Byte-Range
// values are parsed and written back. No framed message passes the core's buffer limit and every written value parses
// to itself.
#include "qor_fuzz_support.h"

#include "msrp/Msrp_Core.h"
#include "msrp/Msrp_Message.h"
#include "msrp/Msrp_Uri.h"

#include <cstdint>
#include <string>

namespace
{
using view = qor::array_const_ref<char>;

std::string wire(const Msrp::Core::Message& m)
{
    qor::string out;
    Msrp::Core::formatMessage(m, out, nullptr);
    return std::string(out.data(), size_t(out.size()));
}

// A body's type and disposition are written after the other headers: a second copy among those would be read
// first the next time round.
bool duplicatesBodyHeaders(const Msrp::Core::Message& m)
{
    const Msrp::Core::Request* r = m.asRequest();
    return r && !r->body.empty() && (m.header("Content-Type") || m.header("Content-Disposition"));
}

void stream(qor_fuzz::input_cursor& input)
{
    std::string buffer;
    while (!input.empty()) {
        const size_t slice = size_t(input.take_byte()) * 8 + 1;
        const view bytes = input.take_until('\0', slice);
        buffer.append(bytes.data(), size_t(bytes.size()));
        while (buffer.size() >= 5) {
            if (buffer.compare(0, 5, "MSRP ") != 0)
                return;
            const int32_t length = Msrp::Core::packetLength(view(buffer.data(), int32_t(buffer.size())));
            if (length == 0) {
                if (buffer.size() >= size_t(Msrp::Core::Shared::maximumPacket))
                    return;
                break;
            }
            QOR_FUZZ_CHECK(size_t(length) <= buffer.size());
            qor::auto_ptr<Msrp::Core::Message> m = Msrp::Core::Message::parse(view(buffer.data(), length));
            if (m && !duplicatesBodyHeaders(*m)) {
                const std::string once = wire(*m);
                qor::auto_ptr<Msrp::Core::Message> again =
                    Msrp::Core::Message::parse(view(once.data(), int32_t(once.size())));
                QOR_FUZZ_CHECK(again);
                if (again)
                    QOR_FUZZ_CHECK(wire(*again) == once);
            }
            buffer.erase(0, size_t(length));
        }
    }
}

void values(qor_fuzz::input_cursor& input)
{
    while (!input.empty()) {
        const view text = input.take_until('\n', 512);
        Msrp::Core::Uri uri;
        if (uri.parse(text)) {
            qor::string out;
            uri.format(out);
            Msrp::Core::Uri again;
            QOR_FUZZ_CHECK(again.parse(out));
            QOR_FUZZ_CHECK(again == uri);
        }
        Msrp::Core::Path path;
        if (path.parse(text)) {
            qor::string out;
            path.format(out);
            Msrp::Core::Path again;
            QOR_FUZZ_CHECK(again.parse(out) && again == path);
        }
        Msrp::Core::ByteRange range;
        if (range.parse(text)) {
            qor::string out;
            range.format(out);
            Msrp::Core::ByteRange again;
            QOR_FUZZ_CHECK(again.parse(out) && again.start == range.start && again.end == range.end &&
                           again.total == range.total);
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    if (input.take_byte() % 2 == 0)
        stream(input);
    else
        values(input);
    return 0;
}
