// The receive side of one audio stream (jitter buffer, decoding, concealment, time scaling) and its send side
// (framing, encoding, stamping).
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "crypto/qor_random_uniform.h"
#include "rtp/Rtp_AdaptiveJitterBuffer.h"
#include "rtp/Rtp_CodecInfo.h"
#include "rtp/Rtp_MediaClock.h"
#include "rtp/Rtp_MediaIo.h"
#include "rtp/Rtp_Types.h"

#include <cstdint>

namespace Rtp::Private
{
// What a decoder reports to its stream's state; each call takes the state's lock. Called on the render thread and the
// network thread; its implementer outlives the decoder.
class IDecoderReports : public IPlayoutMarks
{
public:
    // A new quality window for the source and packet duration replaces the previous one.
    virtual void startQualityWindow(uint32_t ssrc, int32_t packetMilliseconds) = 0;
    virtual void setNetworkDelayVariation(int64_t microseconds) = 0;
    virtual void setPlayoutDelayVariation(int64_t microseconds) = 0;
    // One frame the device asked for, and whether a packet came for it.
    virtual void countFrame(bool received) = 0;
};

// The RTP timestamp and NTP time of the frame last handed out; a value, read under the session's lock.
struct FrameTiming
{
    bool valid = false;
    uint64_t ntpTime = 0;
    uint32_t rtpTimestamp = 0;
};

// The decoded samples between the jitter buffer and the device: decodes, conceals, fades and fills with noise. Called
// on the render thread under the session's lock; the decoder owns it.
class AudioIo::PlayoutBuffer
{
public:
    PlayoutBuffer(IDecoderReports* reports, int32_t clockRate, int32_t sampleRate, Bridge::IAudioDecoder& decoder,
                  AdaptiveJitterBuffer& jitterBuffer);

    // Fills up to count samples; stops early only once minimum are written and nothing more decodes.
    int32_t pull(FrameTiming& timing, int16_t* destination, int32_t count, int32_t minimum);

private:
    bool decodeNext();
    void ensureDecoded(int32_t samples);
    void appendHistory(const int16_t* samples, int32_t count);
    void saveHandedOut();
    void fadeOutFrame(int32_t fade, int32_t length);
    void fillWithNoise();

    IDecoderReports* mReports;
    int32_t mClockRate;
    int32_t mSampleRate;
    Bridge::IAudioDecoder& mDecoder;
    AdaptiveJitterBuffer& mJitterBuffer;
    // The last 10 ms handed out, oldest first, but for the decoded samples from mSavedPosition to mReadPosition.
    qor::array<int16_t> mHistory;
    int32_t mLastFrameLength = 0;
    int32_t mQuietFrames = 0;
    bool mTimeScaled = false;
    bool mFadeIn = false;
    int32_t mJitterStatus = AdaptiveJitterBuffer::Normal;
    qor::random::normal::generator mNoise;
    qor::array<int16_t> mDecoded;
    int32_t mReadPosition = 0;
    int32_t mSavedPosition = 0;
    int32_t mRemaining = 0;
    bool mTimestampsValid = false;
    uint64_t mNextNtpTime = 0;
    uint32_t mNextRtpTimestamp = 0;
    // The last read's sample count and its spans in timestamp units and NTP time.
    int32_t mStepSamples = 0;
    uint32_t mStepUnits = 0;
    uint64_t mStepNtp = 0;
};

// The receive side of one stream's codec: packets into the jitter buffer on the network thread, samples out on the
// render thread, both under the session's lock; the audio session owns it.
class AudioIo::DecoderBasic
{
public:
    struct JitterDelays
    {
        int32_t minimumMilliseconds = 0;
        int32_t maximumMilliseconds = 0;
    };

    // The reports are borrowed and may be null.
    DecoderBasic(IDecoderReports* reports, int32_t clockRate, int32_t sampleRate, JitterDelays delays,
                 qor::auto_ptr<Bridge::IAudioDecoder> decoder);
    DecoderBasic(const DecoderBasic&) = delete;
    DecoderBasic& operator=(const DecoderBasic&) = delete;
    ~DecoderBasic();

    // One received packet, its padding removed; an arrival time of 0 is now.
    void packetSinkWrite(uint32_t sequenceNumber, uint32_t rtpTimestamp, uint32_t ssrc,
                         qor::array_const_ref<unsigned char> payload, uint64_t arrivalNtpTime);
    const FrameTiming& lastFrameInfo() const noexcept { return mLastFrame; }
    // The rate is not used; the time is the NTP time of the device callback.
    int32_t audioDataSourceRead(int32_t rate, int16_t* samples, int32_t count, int32_t minimum, uint64_t ntpTime);
    void audioDataSourceReset();

    const AdaptiveJitterBuffer& jitterBuffer() const noexcept { return mJitterBuffer; }
    const ArrivalDelayEstimator& networkTracker() const noexcept { return mNetworkTracker; }

private:
    int32_t mClockRate;
    int32_t mClockKilohertz;
    int32_t mSampleRate;
    IDecoderReports* mReports;
    int32_t mSamplesPerPacket = 0;
    // The samples' span in timestamp units, set with them.
    uint32_t mPacketDuration = 0;
    uint32_t mSsrc = 0;
    uint32_t mFirstTimestamp = 0;
    // The newest timestamp of the format and its value counted from the first one across wraps.
    uint32_t mLastTimestamp = 0;
    int64_t mLastUnwrapped = 0;
    qor::auto_ptr<Bridge::IAudioDecoder> mDecoder;
    AdaptiveJitterBuffer mJitterBuffer;
    ArrivalDelayEstimator mPlayoutTracker;
    ArrivalDelayEstimator mNetworkTracker;
    qor::auto_ptr<PlayoutBuffer> mPlayout;
    FrameTiming mLastFrame;
    int64_t mPreviousRead = 0;
};

// The send side of one configuration's codec: frames the captured samples, encodes and stamps them for its sink. Called
// on the capture thread under the audio I/O's lock; a dispatcher owns it.
class AudioIo::EncoderBasic
{
public:
    // The sink is borrowed; the media clock starts a new random timeline.
    EncoderBasic(IPayloadSink& sink, int32_t clockRate, int32_t sampleRate,
                 qor::auto_ptr<Bridge::IAudioEncoder> encoder);
    EncoderBasic(const EncoderBasic&) = delete;
    EncoderBasic& operator=(const EncoderBasic&) = delete;

    // The rate is not used; any count.
    void audioDataSinkWrite(int32_t rate, const int16_t* samples, int32_t count);
    void audioDataSinkWriteDtmf(int32_t rate, unsigned char event, bool end, int32_t count);
    // Continues the same timeline.
    qor::auto_ptr<EncoderBasic> clone() const;
    // Stamps every packet; the stream's reports and receive statistics read it.
    MediaClock& mediaClock() noexcept { return mClock; }

private:
    EncoderBasic(const EncoderBasic& other, qor::auto_ptr<Bridge::IAudioEncoder> encoder);
    IPayloadSink& mSink;
    int32_t mClockRate;
    int32_t mSampleRate;
    qor::auto_ptr<Bridge::IAudioEncoder> mEncoder;
    qor::array<int16_t> mFrame;
    int32_t mFill = 0;
    qor::array<unsigned char> mPayload;
    qor::array<unsigned char> mSilence;
    int32_t mSilenceLength = 0;
    MediaClock mClock;
};
} // namespace Rtp::Private
