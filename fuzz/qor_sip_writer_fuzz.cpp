// Fuzzes the SIP message writer over what the reader makes of arbitrary bytes: every message read from the
// input as a datagram is written, its head must hold no CR or LF but the line ends, and the written text must
// read again to a tree. Writing and reading again need not reach a fixed point (quoted values, tel URIs and a
// few other forms change on purpose).
#include "qor_fuzz_support.h"

#include "sip/qor_net_sip_layer_message.h"

#include <cstdint>

namespace
{
namespace message = qor::network::sip::layer::message;

// The head is the start line and header lines, each ended by CR LF and holding no other CR or LF, then the
// empty line.
void check_head(qor::array_const_ref<char> head)
{
    QOR_FUZZ_CHECK(head.size() >= 4);
    for (int32_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\r')
            QOR_FUZZ_CHECK(i + 1 < head.size() && head[i + 1] == '\n');
        else if (head[i] == '\n')
            QOR_FUZZ_CHECK(i > 0 && head[i - 1] == '\r');
    }
    for (int32_t i = 0; i + 3 < head.size(); ++i)
        QOR_FUZZ_CHECK(!(head[i] == '\r' && head[i + 1] == '\n' && head[i + 2] == '\r' && head[i + 3] == '\n') ||
                       i + 4 == head.size());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    message::reader reader(message::reader::framing::datagram);
    message::raw_message_queue queue;
    qor::array_const_ref<char> input = qor_fuzz::as_text(data, size);
    reader.feed(queue, input);
    // Escapes and quoting make a written head up to three times its read size.
    message::reader::limits raised;
    raised.header_bytes = 16 * 1024 * 1024;
    message::reader again(message::reader::framing::datagram, raised);
    qor::string text;
    while (!queue.empty()) {
        const auto received = queue.take();
        if (!received->tree)
            continue;
        const qor::xml::tree& tree = *received->tree;
        message::formatter::write_message(text, tree, {size > 0 && data[0] % 2 == 1});
        const qor::stable_string& body = tree.children.get("Body").text;
        QOR_FUZZ_CHECK(text.size() > body.size());
        QOR_FUZZ_CHECK(qor::array_const_ref<char>(text).slice(text.size() - body.size()) == body.view());
        check_head(qor::array_const_ref<char>(text).slice(0, text.size() - body.size()));

        again.reset();
        message::raw_message_queue reread;
        qor::array_const_ref<char> written(text);
        QOR_FUZZ_CHECK(again.feed(reread, written));
        QOR_FUZZ_CHECK(written.empty() && reread.size() == 1);
        const auto read = reread.take();
        QOR_FUZZ_CHECK(read->tree && read->tree->children.get("Body").text == body.view());
    }
    return 0;
}
