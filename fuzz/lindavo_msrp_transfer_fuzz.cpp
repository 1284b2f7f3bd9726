// Fuzzes what incoming MSRP content goes through: the first byte chooses the part. Chunk sequences (offsets,
// totals, end flags, lengths) and clock steps go both into a file receiver on a windowed memory storage and into
// an in-memory assembler; nothing is written outside the window and no data is kept beyond the maximum size.
// Or SDP text is parsed and its media sections read as file descriptions, which must write and read back.
#include "qor_fuzz_support.h"

#include "msrp/Msrp_BinaryMessage.h"
#include "msrp/Msrp_FileDescription.h"
#include "msrp/Msrp_MemoryReceiver.h"

#include "core/qor_time_platform.h"
#include "protocols/qor_sdp.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace
{
using namespace Msrp::BinaryMessage;
using Msrp::Core::Chunk;
using Msrp::Core::Continuation;

constexpr int64_t backing = 1 << 16;

// A window over bytes in memory; every write must land inside it.
class WindowStorage final : public Storage
{
public:
    bool write(int64_t offset, const void* data, int32_t length) override
    {
        QOR_FUZZ_CHECK(offset >= begin() && length >= 0 && offset <= end() - length);
        if (offset > backing - length)
            return false;
        if (bytes.size() < size_t(offset + length))
            bytes.resize(size_t(offset + length));
        std::memcpy(bytes.data() + offset, data, size_t(length));
        return true;
    }
    int32_t read(int64_t, void*, int32_t) override { return -1; }
    int64_t size() override { return int64_t(bytes.size()); }
    void keep() override {}

    std::string bytes;
};

int64_t takeNumber(qor_fuzz::input_cursor& input)
{
    const uint8_t form = input.take_byte();
    int64_t value = 0;
    switch (form % 4) {
    case 0:
        return int64_t(input.take_byte()) * 16;
    case 1:
        return -1;
    case 2:
        for (int i = 0; i < 8; ++i)
            value = int64_t(uint64_t(value) << 8 | input.take_byte());
        return value;
    default:
        return INT64_MAX - input.take_byte();
    }
}

Chunk takeChunk(qor_fuzz::input_cursor& input, int64_t total)
{
    Chunk c;
    c.messageId = "m";
    c.offset = takeNumber(input);
    c.total = total;
    c.end = Continuation(input.take_byte() % 3);
    const size_t length = size_t(input.take_byte()) * 9;
    const qor::array_const_ref<char> data = input.take_until('\xff', length);
    c.data = data;
    return c;
}

void chunks(qor_fuzz::input_cursor& input)
{
    std::atomic<int64_t> clock{0};
    const std::atomic<int64_t>* previous = qor::hidden::install_test_clock(&clock);
    const int32_t maximum = int32_t(input.take_byte()) * 4;
    const int64_t windowBegin = int64_t(input.take_byte()) * 64;
    const int64_t windowEnd = input.take_byte() % 2 ? INT64_MAX : windowBegin + int64_t(input.take_byte()) * 128;
    const int64_t total = takeNumber(input);
    {
        qor::auto_ptr<WindowStorage> storage(new WindowStorage);
        storage->setRange(windowBegin, windowEnd);
        Chunk first = takeChunk(input, total);
        Chunk copy = first;
        Receiver receiver(qor::auto_ptr<Storage>(std::move(storage)), first);
        qor::auto_ptr<MemoryReceiver> memory(new MemoryReceiver(maximum, copy));
        while (!input.empty()) {
            switch (input.take_byte() % 4) {
            case 0:
                clock.fetch_add(int64_t(input.take_byte()) * 1000000);
                break;
            case 1:
                receiver.pause();
                memory->pause();
                break;
            case 2:
                receiver.resume();
                memory->resume();
                break;
            default: {
                const Chunk c = takeChunk(input, total);
                receiver.deliver(c);
                memory->deliver(c);
            }
            }
            // completed() speaks of the data alone: a failed receiver may hold every byte, so its state is not asked.
            QOR_FUZZ_CHECK(receiver.waited() >= 0 && memory->waited() >= 0);
        }
        const int64_t received = receiver.transfer()->transferredBytes();
        QOR_FUZZ_CHECK(received >= 0);
        const ReceivedMessage message = MemoryReceiver::finish(std::move(memory));
        QOR_FUZZ_CHECK(message.data.size() <= maximum);
        for (const Range& r : message.missing.ranges())
            QOR_FUZZ_CHECK(r.begin >= 0 && r.begin < r.end);
    }
    qor::hidden::install_test_clock(previous);
}

void descriptions(qor_fuzz::input_cursor& input)
{
    qor::sdp::session_description sdp;
    if (!qor::sdp::parse(sdp, input.rest_text()))
        return;
    for (int32_t i = 0; i < sdp.media.size(); ++i) {
        FileDescription d;
        if (!d.read(sdp, i))
            continue;
        QOR_FUZZ_CHECK(!d.transferId.empty() && d.size >= -1 && d.rangeStart >= 0 && d.rangeStop > d.rangeStart);
        qor::sdp::media_description media;
        d.write(media);
        QOR_FUZZ_CHECK(media.attributes.msrp.file.transfer_id == d.transferId);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    if (input.take_byte() % 2 == 0)
        chunks(input);
    else
        descriptions(input);
    return 0;
}
