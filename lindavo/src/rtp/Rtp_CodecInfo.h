// The codec descriptions that the media I/O publishes for the SDP negotiation, and the telephone-event rows.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"
#include "protocols/qor_sdp.h"
#include "rtp/Rtp_Types.h"

#include <cstdint>
#include <string>

namespace Rtp::Bridge
{
// The codec descriptions that the media I/O publishes for the SDP negotiation. Constant and read on any thread; the
// program holds every descriptor for its whole run.
class ICommonCodecInfo
{
public:
    virtual ~ICommonCodecInfo() = default;
    // Our fmtp for the payload from the options; nothing by default.
    virtual void writeOurFormat(qor::sdp::media_description&, qor::array_const_ref<char> /*payload*/,
                                const CodecOptions&) const
    {
    }
    // Their fmtp of the selected payload into the options; nothing by default.
    virtual void readTheirFormat(const qor::sdp::media_description&, qor::array_const_ref<char> /*payload*/,
                                 CodecOptions&) const
    {
    }
    // May rewrite the encoding name read from their line, appending "/Unsupported" when their fmtp asks for what
    // the codec cannot do; nothing by default.
    virtual void checkTheirFormat(const qor::sdp::media_description&, qor::array_const_ref<char> /*payload*/,
                                  qor::string& /*encoding*/) const
    {
    }
    // The packet time the codec uses for a requested one, in milliseconds.
    virtual int32_t adjustPacketTime(int32_t milliseconds) const { return milliseconds; }
    // What tells apart the configurations that need their own encoder; empty by default.
    virtual qor::string configurationKey(const CodecOptions&) const { return {}; }

    // "PCMU/8000", "opus/48000" and the like.
    virtual qor::array_const_ref<char> encodingName() const noexcept = 0;
    // The default payload number as decimal text, also the codec's key in the configured lists.
    virtual qor::array_const_ref<char> payloadText() const noexcept = 0;
    virtual int32_t clockRate() const noexcept = 0;
};

// Encodes the audio of one stream into payloads. Runs on the capture thread, one call at a time; the stream's encoder
// owns it.
class IAudioEncoder
{
public:
    IAudioEncoder(int32_t samplesPerPacket, int32_t maximumPayloadSize) noexcept
        : mSamplesPerPacket(samplesPerPacket), mMaximumPayloadSize(maximumPayloadSize)
    {
    }
    IAudioEncoder(const IAudioEncoder&) = delete;
    IAudioEncoder& operator=(const IAudioEncoder&) = delete;
    virtual ~IAudioEncoder() = default;
    // A new encoder of the same configuration.
    virtual qor::auto_ptr<IAudioEncoder> clone() const = 0;
    // Codes exactly one packet of samples; the payload length in bytes.
    virtual int32_t encode(unsigned char* payload, const int16_t* samples) = 0;

    int32_t samplesPerPacket() const noexcept { return mSamplesPerPacket; }
    int32_t maximumPayloadSize() const noexcept { return mMaximumPayloadSize; }

private:
    int32_t mSamplesPerPacket;
    int32_t mMaximumPayloadSize;
};

// Decodes the payloads of one stream. Runs on the thread that reads the device (the render thread), one call at a time;
// the stream's decoder owns it.
class IAudioDecoder
{
public:
    IAudioDecoder() = default;
    IAudioDecoder(const IAudioDecoder&) = delete;
    IAudioDecoder& operator=(const IAudioDecoder&) = delete;
    virtual ~IAudioDecoder() = default;
    // The samples decode gives for the payload; 0 when it cannot be decoded.
    virtual int32_t decodedSampleCount(const unsigned char* payload, int32_t length) = 0;
    // Count samples for a lost packet; false when the codec cannot.
    virtual bool conceal(int16_t* /*samples*/, int32_t /*count*/) { return false; }
    // Writes decodedSampleCount samples.
    virtual void decode(int16_t* samples, const unsigned char* payload, int32_t length) = 0;
    // The samples that a later packet's forward error correction recovers of the one before it.
    virtual int32_t fecSampleCount(const unsigned char* /*payload*/, int32_t /*length*/) { return 0; }
    virtual bool decodeFec(int16_t* /*samples*/, const unsigned char* /*payload*/, int32_t /*length*/) { return false; }
};

// An audio codec's descriptor: its rate and how its coders are made. Constant, read on any thread.
class IAudioCodecInfo : public ICommonCodecInfo
{
public:
    // The packet time in decimal, "/", and whether ours is enforced as "0" or "1".
    qor::string configurationKey(const CodecOptions& options) const override;
    // The PCM rate of encoder input and decoder output.
    virtual int32_t sampleRate(const CodecOptions& options) const = 0;
    virtual qor::auto_ptr<IAudioEncoder> createEncoder(const CodecOptions& options) const = 0;
    virtual qor::auto_ptr<IAudioDecoder> createDecoder(const CodecOptions& options) const = 0;
};

// What tells apart the encoders of the media I/O: the rtpmap name in upper case, "/" and the descriptor's
// configuration key; the name in upper case alone without a descriptor.
inline std::string sendConfigurationKey(const ICommonCodecInfo* codec, const CodecOptions& options,
                                        qor::array_const_ref<char> name)
{
    const qor::array_const_ref<char> shown = codec ? codec->encodingName() : name;
    std::string out(shown.data(), size_t(shown.size()));
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    if (codec) {
        const qor::string configuration = codec->configurationKey(options);
        out.append("/").append(configuration.data(), size_t(configuration.size()));
    }
    return out;
}

// The descriptions of one media kind, borrowed from the media I/O.
using CodecCatalogue = qor::array_const_ref<const ICommonCodecInfo*>;

// One row of the telephone-event table: clock rate, default payload and encoding. A constant.
struct TelephoneEvent
{
    int32_t clockRate;
    const char* payloadText;
    const char* encodingName;
};

inline constexpr TelephoneEvent telephoneEventTable[3] = {
    {8000, "101", "telephone-event/8000"},
    {16000, "120", "telephone-event/16000"},
    {48000, "121", "telephone-event/48000"},
};
} // namespace Rtp::Bridge
