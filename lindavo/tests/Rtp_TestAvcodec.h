// libavcodec's own coders as oracles: packets in, 16-bit mono samples out, and G.722 codes of samples.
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

// libavcodec's G.722 encoder (adpcm_g722, which reproduces the ITU-T vectors): 16 kHz samples in whole frames of its
// size, one code byte per two samples out.
inline std::vector<uint8_t> avcodecEncodeG722(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> codes;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_ADPCM_G722);
    EXPECT_NE(codec, nullptr);
    if (!codec)
        return codes;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->sample_rate = 16000;
    context->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&context->ch_layout, 1);
    EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    const int size = context->frame_size > 0 ? context->frame_size : 320;
    for (size_t at = 0; at + size_t(size) <= samples.size(); at += size_t(size)) {
        av_frame_unref(frame);
        frame->nb_samples = size;
        frame->format = AV_SAMPLE_FMT_S16;
        av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
        EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
        std::memcpy(frame->data[0], samples.data() + at, size_t(size) * 2);
        EXPECT_EQ(avcodec_send_frame(context, frame), 0);
        while (avcodec_receive_packet(context, packet) == 0) {
            codes.insert(codes.end(), packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return codes;
}

// libavcodec's G.722 decoder over the code bytes in packets of 20 ms.
inline std::vector<int16_t> avcodecDecodeG722(const std::vector<uint8_t>& codes)
{
    std::vector<std::vector<uint8_t>> packets;
    for (size_t at = 0; at + 160 <= codes.size(); at += 160)
        packets.emplace_back(codes.begin() + int64_t(at), codes.begin() + int64_t(at + 160));
    return avcodecDecode("g722", 16000, packets);
}
} // namespace rtp_test
