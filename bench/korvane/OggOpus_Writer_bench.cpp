// Sixty seconds of 20 ms Opus-sized packets written as Ogg pages by our writer, beside libogg's
// ogg_stream_packetin and ogg_stream_flush making the same pages.
#include "qor_bench_pair.h"

#include "AudioFiles/OggOpus_Writer.h"

#include <benchmark/benchmark.h>
#include <ogg/ogg.h>

#include <cstdint>
#include <random>
#include <vector>

namespace
{
// Counts what it is given, as a fast file would take it.
class CountingSink final : public qor::serializer
{
public:
    qor::seekable* seekable() override { return nullptr; }
    int32_t write(qor::array_const_ref<unsigned char> bytes) override
    {
        // The bytes are counted and dropped, so the total is the length of the finished stream and
        // no disk cost enters the timing.
        total += bytes.size();
        // The full size is reported as taken, so a caller sees no short write.
        return bytes.size();
    }
    int64_t room() override { return INT64_MAX; }

    int64_t total = 0;
};

void OggWriter60s_vs_libogg(benchmark::State& state)
{
    std::mt19937 random(3);
    // 3000 packets of 20 ms make the sixty seconds, and the fixed seed gives the same sizes and
    // bytes on each run.
    std::vector<std::vector<unsigned char>> packets(3000);
    for (auto& packet : packets) {
        // Sizes run from 60 to 99 bytes, below the 255 at which Ogg needs a second lacing value
        // for a packet.
        packet.resize(60 + random() % 40);
        for (unsigned char& b : packet)
            b = static_cast<unsigned char>(random());
    }
    const qor::array<unsigned char> head = OggOpus::opusHeadPacket(1, 48000);
    const qor::array<unsigned char> tags = OggOpus::opusTagsPacket();
    int64_t ours = 0;
    int64_t theirs = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            CountingSink sink;
            OggOpus::Writer writer(sink, 1, 48000);
            uint64_t position = 0;
            for (const auto& packet : packets) {
                // The position passed is where the packet starts: 0, 960, 1920 and so on, 960
                // samples being 20 ms at 48 kHz.
                writer.writePacket(position,
                                   qor::array_const_ref<unsigned char>(packet.data(), int32_t(packet.size())));
                position += 960;
            }
            writer.finish();
            // Read after finish(), so that whatever it still writes is counted.
            ours = sink.total;
        },
        [&] {
            CountingSink sink;
            ogg_stream_state stream;
            ogg_stream_init(&stream, int(OggOpus::streamSerialNumber));
            ogg_page page;
            const auto emit = [&] {
                // One call makes at most one page and returns 0 once nothing is pending, hence the
                // loop. The page points into the stream's own memory, so it is passed on before
                // the next call.
                while (ogg_stream_flush(&stream, &page) != 0) {
                    sink.write(qor::array_const_ref<unsigned char>(page.header, int32_t(page.header_len)));
                    sink.write(qor::array_const_ref<unsigned char>(page.body, int32_t(page.body_len)));
                }
            };
            ogg_packet packet{};
            packet.packet = const_cast<unsigned char*>(head.data());
            packet.bytes = head.size();
            packet.b_o_s = 1;
            ogg_stream_packetin(&stream, &packet);
            emit();
            // The reset clears b_o_s, which belongs to the first packet alone.
            packet = ogg_packet{};
            packet.packet = const_cast<unsigned char*>(tags.data());
            packet.bytes = tags.size();
            packet.packetno = 1;
            ogg_stream_packetin(&stream, &packet);
            emit();
            for (size_t i = 0; i < packets.size(); ++i) {
                // Pending packets are flushed before packets 50, 100 and so on, which is once per
                // second of audio; the last 50 go out with the emit() after the loop.
                if (i > 0 && i % 50 == 0)
                    emit();
                packet = ogg_packet{};
                packet.packet = const_cast<unsigned char*>(packets[i].data());
                packet.bytes = long(packets[i].size());
                // A granule position marks the end of its packet: 960 for the first and 2 880 000,
                // sixty seconds at 48 kHz, for the last.
                packet.granulepos = int64_t((i + 1) * 960);
                // The two header packets took numbers 0 and 1.
                packet.packetno = int64_t(i + 2);
                packet.e_o_s = i + 1 == packets.size();
                ogg_stream_packetin(&stream, &packet);
            }
            emit();
            ogg_stream_clear(&stream);
            theirs = sink.total;
        },
        0.8);
    state.counters["our_bytes"] = double(ours);
    state.counters["libogg_bytes"] = double(theirs);
}
BENCHMARK(OggWriter60s_vs_libogg);
} // namespace
