// The audio codec descriptors with their fmtp rules, their encoder and decoder wrappers, and the factory that
// makes a descriptor from a codec identifier.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"
#include "rtp/Rtp_Codec.h"
#include "rtp/Rtp_CodecInfo.h"
#include "rtp/Rtp_LossConcealer.h"

#include <cstdint>

namespace Rtp::Codec
{
// The fixed values of one codec's descriptor; the clock rate is the number after the rtpmap name's "/". A constant of
// the program, read on any thread; the audio I/O's codec list holds it.
class AudioInfo : public Bridge::IAudioCodecInfo
{
public:
    AudioInfo(const char16_t* displayName, const char16_t* displayNameShort, const char* rtpmapName,
              const char* payloadNumber, int32_t bitsPerSecond, int32_t sampleRate);

    qor::array_const_ref<char> encodingName() const noexcept override { return mRtpmapName; }
    qor::array_const_ref<char> payloadText() const noexcept override { return mPayloadNumber; }
    int32_t clockRate() const noexcept override { return mClockRate; }
    int32_t sampleRate(const CodecOptions&) const override { return mSampleRate; }

    const qor::wstring& displayName() const noexcept { return mDisplayName; }
    const qor::wstring& displayNameShort() const noexcept { return mDisplayNameShort; }
    int32_t bitsPerSecond() const noexcept { return mBitsPerSecond; }
    // The rate the descriptor was made with, whatever the options.
    int32_t defaultSampleRate() const noexcept { return mSampleRate; }
    // The settings form of the descriptor, without its media part (the audio I/O's codecMediaInfo).
    Description description() const;

private:
    qor::wstring mDisplayName;
    qor::wstring mDisplayNameShort;
    qor::string mRtpmapName;
    qor::string mPayloadNumber;
    int32_t mBitsPerSecond;
    int32_t mClockRate;
    int32_t mSampleRate;
};

// The decoders of the codecs without a concealment of their own pass their output through one. Runs on the thread that
// decodes, one at a time; the stream's decoder owns it.
class ConcealingDecoder : public Bridge::IAudioDecoder
{
public:
    explicit ConcealingDecoder(int32_t sampleRate) : mConcealer(sampleRate) {}
    bool conceal(int16_t* samples, int32_t count) override { return mConcealer.conceal(samples, count); }

protected:
    LossConcealer mConcealer;
};

namespace PCMU
{
// G.711 mu-law. A constant descriptor, like every codec's.
class Info final : public AudioInfo
{
public:
    Info();
    qor::auto_ptr<Bridge::IAudioEncoder> createEncoder(const CodecOptions& options) const override;
    qor::auto_ptr<Bridge::IAudioDecoder> createDecoder(const CodecOptions& options) const override;
};
} // namespace PCMU

namespace PCMA
{
// G.711 A-law. A constant descriptor.
class Info final : public AudioInfo
{
public:
    Info();
    qor::auto_ptr<Bridge::IAudioEncoder> createEncoder(const CodecOptions& options) const override;
    qor::auto_ptr<Bridge::IAudioDecoder> createDecoder(const CodecOptions& options) const override;
};

unsigned char encodeSample(int16_t sample) noexcept;
int16_t decodeSample(unsigned char code) noexcept;
} // namespace PCMA

namespace G722
{
// 16 kHz audio at 64 kbit/s through the core the options select, scaled by their shift value. A constant descriptor.
class Info final : public AudioInfo
{
public:
    Info();
    qor::auto_ptr<Bridge::IAudioEncoder> createEncoder(const CodecOptions& options) const override;
    qor::auto_ptr<Bridge::IAudioDecoder> createDecoder(const CodecOptions& options) const override;
};
} // namespace G722

namespace GSM
{
// GSM full rate. A constant descriptor.
class Info final : public AudioInfo
{
public:
    Info();
    qor::auto_ptr<Bridge::IAudioEncoder> createEncoder(const CodecOptions& options) const override;
    qor::auto_ptr<Bridge::IAudioDecoder> createDecoder(const CodecOptions& options) const override;
};

// 20 ms frames: the packet time to the nearest whole frame, a tie going down, at least one.
int32_t framesPerPacket(int32_t packetTime) noexcept;
} // namespace GSM

namespace Opus
{
// Opus, with its fmtp rules. A constant descriptor.
class Info final : public AudioInfo
{
public:
    Info();
    void writeOurFormat(qor::sdp::media_description& line, qor::array_const_ref<char> payload,
                        const CodecOptions& options) const override;
    void readTheirFormat(const qor::sdp::media_description& line, qor::array_const_ref<char> payload,
                         CodecOptions& options) const override;
    // The nearest of 10, 20, 40 and 60 ms, a tie going to the smaller.
    int32_t adjustPacketTime(int32_t milliseconds) const override;
    // The Opus bandwidth of the options.
    int32_t sampleRate(const CodecOptions& options) const override;
    qor::auto_ptr<Bridge::IAudioEncoder> createEncoder(const CodecOptions& options) const override;
    qor::auto_ptr<Bridge::IAudioDecoder> createDecoder(const CodecOptions& options) const override;
};
} // namespace Opus

namespace ILBCA
{
// iLBC: the mode, 20 or 30 ms frames, travels in the packet time of the options. A constant descriptor.
class Info final : public AudioInfo
{
public:
    Info();
    void writeOurFormat(qor::sdp::media_description& line, qor::array_const_ref<char> payload,
                        const CodecOptions& options) const override;
    void readTheirFormat(const qor::sdp::media_description& line, qor::array_const_ref<char> payload,
                         CodecOptions& options) const override;
    qor::auto_ptr<Bridge::IAudioEncoder> createEncoder(const CodecOptions& options) const override;
    qor::auto_ptr<Bridge::IAudioDecoder> createDecoder(const CodecOptions& options) const override;
};
} // namespace ILBCA

namespace G729a
{
// G.729 Annex A in 10 ms frames; our SDP says "annexb=no". A constant descriptor.
class Info final : public AudioInfo
{
public:
    Info();
    void writeOurFormat(qor::sdp::media_description& line, qor::array_const_ref<char> payload,
                        const CodecOptions& options) const override;
    qor::auto_ptr<Bridge::IAudioEncoder> createEncoder(const CodecOptions& options) const override;
    qor::auto_ptr<Bridge::IAudioDecoder> createDecoder(const CodecOptions& options) const override;
};

// The packet time in whole 10 ms frames, rounding up, at least one.
int32_t framesPerPacket(int32_t packetTime) noexcept;
} // namespace G729a

namespace Amrwb
{
// The AMR-WB fmtp rules: the packing follows the peer's "octet-align"; CRC, robust sorting, interleaving and restricted
// mode sets are refused. A constant descriptor.
class CommonInfo : public AudioInfo
{
public:
    using AudioInfo::AudioInfo;
    void writeOurFormat(qor::sdp::media_description& line, qor::array_const_ref<char> payload,
                        const CodecOptions& options) const override;
    void readTheirFormat(const qor::sdp::media_description& line, qor::array_const_ref<char> payload,
                         CodecOptions& options) const override;
    void checkTheirFormat(const qor::sdp::media_description& line, qor::array_const_ref<char> payload,
                          qor::string& encoding) const override;
};

// 20 ms frames in mode 8 without DTX, packed octet-aligned or bandwidth-efficient. A constant descriptor.
class Info final : public CommonInfo
{
public:
    Info();
    qor::auto_ptr<Bridge::IAudioEncoder> createEncoder(const CodecOptions& options) const override;
    qor::auto_ptr<Bridge::IAudioDecoder> createDecoder(const CodecOptions& options) const override;
};

// The packet time in whole 20 ms frames, rounding down, at least one.
int32_t framesPerPacket(int32_t packetTime) noexcept;
} // namespace Amrwb

// The descriptor for a codec identifier (its default payload number); null for one without a coder here.
qor::auto_ptr<AudioInfo> createAudioCodecInfo(int32_t identifier);
// The descriptors of a comma-separated identifier list in its order, each entry trimmed, skipping entries that name
// none; an identifier given twice gives two descriptors.
qor::array<qor::auto_ptr<AudioInfo>> createAudioCodecInfos(qor::array_const_ref<char> identifiers);
} // namespace Rtp::Codec
