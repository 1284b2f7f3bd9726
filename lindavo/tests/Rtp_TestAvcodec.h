// libavcodec's own decoders as oracles: packets in, 16-bit mono samples out.
#pragma once

#include <gtest/gtest.h>

extern "C"
{
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <cstring>
#include <vector>

namespace rtp_test
{
// Decodes each packet with the decoder of that name (its own, not a library wrapper); a block alignment above 0
// tells frame-sized decoders their mode.
inline std::vector<int16_t> avcodecDecode(const char* decoderName, int32_t sampleRate,
                                          const std::vector<std::vector<uint8_t>>& packets, int32_t blockAlign = 0)
{
    std::vector<int16_t> samples;
    const AVCodec* codec = avcodec_find_decoder_by_name(decoderName);
    EXPECT_NE(codec, nullptr) << decoderName;
    if (!codec)
        return samples;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->sample_rate = sampleRate;
    context->block_align = blockAlign;
    av_channel_layout_default(&context->ch_layout, 1);
    EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0) << decoderName;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    for (const std::vector<uint8_t>& bytes : packets) {
        EXPECT_EQ(av_new_packet(packet, int(bytes.size())), 0);
        std::memcpy(packet->data, bytes.data(), bytes.size());
        EXPECT_EQ(avcodec_send_packet(context, packet), 0) << decoderName;
        av_packet_unref(packet);
        while (avcodec_receive_frame(context, frame) == 0) {
            EXPECT_TRUE(frame->format == AV_SAMPLE_FMT_S16 || frame->format == AV_SAMPLE_FMT_S16P) << decoderName;
            const auto* data = reinterpret_cast<const int16_t*>(frame->data[0]);
            samples.insert(samples.end(), data, data + frame->nb_samples);
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return samples;
}
} // namespace rtp_test
