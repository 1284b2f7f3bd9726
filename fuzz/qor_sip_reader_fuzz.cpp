// Fuzzes the SIP message reader: the input as one datagram, as one stream chunk, and as a stream in chunks
// whose sizes come from the input's first bytes; on a stream every chunking must give the same messages.
#include "qor_fuzz_support.h"

#include "sip/qor_net_sip_layer_message.h"

#include <cstdint>

namespace
{
namespace message = qor::network::sip::layer::message;

struct outcome
{
    message::raw_message_queue queue;
    bool failed = false;
};

// Each call makes its own reader, so no parse state passes between the three runs. An empty text
// skips the loop and leaves the queue empty.
void feed_in_chunks(outcome& out, message::reader::framing mode, const char* data, int32_t size, const uint8_t* steps,
                    int32_t step_count)
{
    message::reader reader(mode);
    int32_t at = 0;
    int32_t step = 0;
    while (at < size) {
        // Without steps the whole rest goes in one chunk. The added 1 keeps a zero byte from
        // giving an empty chunk that would never advance: steps {0, 9} cut chunks of 1, 10, 1, 10
        // and so on.
        const int32_t n = step_count ? 1 + steps[step++ % step_count] : size - at;
        qor::array_const_ref<char> input(data + at, n < size - at ? n : size - at);
        const int32_t before = input.size();
        if (!reader.feed(out.queue, input)) {
            out.failed = true;
            QOR_FUZZ_CHECK(!reader.errors().empty());
            // A failed reader must stay failed: feeding it the leftover again is refused too, and
            // must not make the view grow.
            QOR_FUZZ_CHECK(!reader.feed(out.queue, input) && input.size() <= before);
            return;
        }
        QOR_FUZZ_CHECK(input.empty());
        // The feed has emptied the view by now, so the advance uses the size saved before it.
        at += before;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > 65536)
        return 0;
    const uint8_t* steps = data;
    // The first byte gives 1 to 3 steps, read from the three bytes after it: 5 gives 1 + 5 % 3 =
    // 3.
    const int32_t step_count = 1 + data[0] % 3;
    const char* text = reinterpret_cast<const char*>(data + 4);
    const int32_t length = int32_t(size - 4);

    outcome datagram;
    feed_in_chunks(datagram, message::reader::framing::datagram, text, length, nullptr, 0);
    outcome whole;
    feed_in_chunks(whole, message::reader::framing::stream, text, length, nullptr, 0);
    outcome chunked;
    feed_in_chunks(chunked, message::reader::framing::stream, text, length, steps + 1, step_count);

    QOR_FUZZ_CHECK(whole.failed == chunked.failed);
    // Equal sizes let the loop below test one queue and take from both.
    QOR_FUZZ_CHECK(whole.queue.size() == chunked.queue.size());
    while (!whole.queue.empty()) {
        const auto a = whole.queue.take();
        const auto b = chunked.queue.take();
        QOR_FUZZ_CHECK(!a->tree == !b->tree);
        if (a->tree) {
            QOR_FUZZ_CHECK(*a->tree == *b->tree);
            QOR_FUZZ_CHECK(a->tree->children.size() == 2);
        }
    }
    while (!datagram.queue.empty()) {
        const auto m = datagram.queue.take();
        // Only a message that has a tree can be compared with its raw body.
        if (m->tree)
            QOR_FUZZ_CHECK(m->tree->children.get("Body").text.size() == m->body.size());
    }
    return 0;
}
