#include "rtp/Rtp_CodecBasic.h"

#include "core/qor_time.h"
#include "core/qor_time_platform.h"
#include "dsp/qor_dsp_white_noise.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace Rtp::Private
{
namespace
{
constexpr int32_t quietLevel = 400;
constexpr float noiseVariance = 5e-9f;

uint32_t delayInUnits(int32_t clockRate, int32_t milliseconds) noexcept
{
    return uint32_t(std::max<int64_t>(0, int64_t(clockRate) * milliseconds / 1000));
}

bool isQuiet(const int16_t* samples, int32_t count) noexcept
{
    for (int32_t i = 0; i < count; ++i)
        if (samples[i] > quietLevel || samples[i] < -quietLevel)
            return false;
    return true;
}

uint64_t ntpSpan(uint32_t units, int32_t clockRate) noexcept
{
    return clockRate > 0 ? (uint64_t(units) << 32) / uint64_t(clockRate) : 0;
}
} // namespace

AudioIo::PlayoutBuffer::PlayoutBuffer(IDecoderReports* reports, int32_t clockRate, int32_t sampleRate,
                                      Bridge::IAudioDecoder& decoder, AdaptiveJitterBuffer& jitterBuffer)
    : mReports(reports), mClockRate(clockRate), mSampleRate(sampleRate), mDecoder(decoder), mJitterBuffer(jitterBuffer)
{
    mHistory.resize(sampleRate / 100);
    mDecoded.resize(1024);
}

void AudioIo::PlayoutBuffer::ensureDecoded(int32_t samples)
{
    if (mDecoded.size() < samples)
        mDecoded.resize(samples);
}

void AudioIo::PlayoutBuffer::appendHistory(const int16_t* samples, int32_t count)
{
    const int32_t length = mHistory.size();
    const int32_t n = std::min(count, length);
    int16_t* history = mHistory.data();
    // A read of 10 ms or more replaces the whole history.
    if (n < length)
        std::memmove(history, history + n, size_t(length - n) * sizeof(int16_t));
    std::memcpy(history + length - n, samples + count - n, size_t(n) * sizeof(int16_t));
}

// The samples handed out since the last save are still where they were decoded: they join the history only
// before that buffer is written again, once a frame instead of once a read.
void AudioIo::PlayoutBuffer::saveHandedOut()
{
    if (mReadPosition > mSavedPosition)
        appendHistory(mDecoded.data() + mSavedPosition, mReadPosition - mSavedPosition);
    mSavedPosition = mReadPosition;
}

void AudioIo::PlayoutBuffer::fadeOutFrame(int32_t fade, int32_t length)
{
    qor::array<int16_t> frame;
    frame.resize(length);
    const int32_t faded = std::min(fade, length);
    if (faded > 0) {
        const int32_t step = 32768 / faded;
        int32_t gain = 32768;
        for (int32_t i = 0; i < faded; ++i) {
            frame[i] = int16_t(int32_t(mDecoded[i]) * gain / 32768);
            gain -= step;
        }
    }
    mDecoded = std::move(frame);
}

void AudioIo::PlayoutBuffer::fillWithNoise()
{
    const int32_t length = mHistory.size();
    ensureDecoded(length);
    qor::array<float> noise;
    noise.resize(length);
    qor::dsp::white_noise(mNoise, noise, noiseVariance);
    for (int32_t i = 0; i < length; ++i)
        mDecoded[i] = int16_t(std::clamp<long>(std::lround(double(noise[i]) * 32768.0), -32768, 32767));
    mRemaining = length;
}

bool AudioIo::PlayoutBuffer::decodeNext()
{
    saveHandedOut();
    int32_t status = AdaptiveJitterBuffer::Normal;
    const AdaptiveJitterBuffer::Packet* packet = mJitterBuffer.getNext(status);
    mJitterStatus = status;
    if (mReports)
        mReports->countFrame(packet != nullptr);

    int32_t n = 0;
    bool fec = false;
    if (packet) {
        n = mDecoder.decodedSampleCount(packet->payload.data(), packet->payload.size());
        mLastFrameLength = n;
        if (n > 0) {
            ensureDecoded(n);
            mDecoder.decode(mDecoded.data(), packet->payload.data(), packet->payload.size());
        }
    }
    if (n <= 0) {
        packet = mJitterBuffer.peekNext(status);
        mJitterStatus = status;
        if (!packet)
            return false;
        n = mDecoder.fecSampleCount(packet->payload.data(), packet->payload.size());
        if (n <= 0)
            return false;
        mLastFrameLength = n;
        ensureDecoded(n);
        if (!mDecoder.decodeFec(mDecoded.data(), packet->payload.data(), packet->payload.size()))
            return false;
        fec = true;
    }

    if (isQuiet(mDecoded.data(), n)) {
        ++mQuietFrames;
        if (mJitterStatus == AdaptiveJitterBuffer::BelowTarget) {
            fadeOutFrame(mFadeIn ? 0 : n / 2, 2 * n);
            mLastFrameLength = 2 * n;
            mTimeScaled = true;
        } else if (mJitterStatus == AdaptiveJitterBuffer::AboveTarget && mQuietFrames > 2) {
            fadeOutFrame(mFadeIn ? 0 : n / 4, n / 4);
            mLastFrameLength = n / 4;
            mTimeScaled = true;
        }
    } else {
        mQuietFrames = 0;
    }
    mRemaining = mLastFrameLength;
    mReadPosition = 0;
    mSavedPosition = 0;
    mTimestampsValid = true;
    mNextNtpTime = qor::time::to_ntp_timestamp(int64_t(packet->arrivalTime));
    mNextRtpTimestamp = packet->rtpTimestamp;
    if (fec) {
        // The recovered frame precedes the packet that carried it.
        const uint32_t d = uint32_t(int64_t(mClockRate) * mLastFrameLength / mSampleRate);
        mNextRtpTimestamp -= d;
        mNextNtpTime -= ntpSpan(d, mClockRate);
    }
    return true;
}

int32_t AudioIo::PlayoutBuffer::pull(FrameTiming& timing, int16_t* destination, int32_t count, int32_t minimum)
{
    const int32_t historyLength = mHistory.size();
    int32_t written = 0;
    for (;;) {
        const int32_t k = std::min(count - written, mRemaining);
        if (k > 0) {
            if (written == 0)
                timing = FrameTiming{mTimestampsValid, mNextNtpTime, mNextRtpTimestamp};
            std::memcpy(destination + written, mDecoded.data() + mReadPosition, size_t(k) * sizeof(int16_t));
            mReadPosition += k;
            mRemaining -= k;
            written += k;
            if (mTimestampsValid) {
                // Reads are mostly of one size: its spans are worked out once.
                if (k != mStepSamples) {
                    mStepSamples = k;
                    mStepUnits = uint32_t(int64_t(k) * mClockRate / mSampleRate);
                    mStepNtp = ntpSpan(mStepUnits, mClockRate);
                }
                mNextRtpTimestamp += mStepUnits;
                mNextNtpTime += mStepNtp;
            }
        }
        if (written >= count || historyLength == 0)
            return written;

        if (!decodeNext()) {
            if (written >= minimum)
                return written;
            bool concealed = false;
            if (mLastFrameLength > 0) {
                ensureDecoded(mLastFrameLength);
                concealed = mDecoder.conceal(mDecoded.data(), mLastFrameLength);
                if (concealed)
                    mRemaining = mLastFrameLength;
            }
            if (!concealed) {
                if (mJitterStatus == AdaptiveJitterBuffer::Refilling) {
                    fillWithNoise();
                } else {
                    // The last 10 ms played backwards at 3/8 of their level.
                    ensureDecoded(historyLength);
                    for (int32_t i = 0; i < historyLength; ++i)
                        mDecoded[i] = int16_t(int32_t(mHistory[historyLength - 1 - i]) * 3 / 8);
                    mRemaining = historyLength;
                }
            }
            mReadPosition = 0;
            mSavedPosition = 0;
        }
        if (mFadeIn) {
            const int32_t m = std::min(mRemaining / 2, mClockRate / 200);
            if (m > 0) {
                const int64_t step = 32768 / m;
                for (int32_t i = 0; i < m; ++i)
                    mDecoded[i] = int16_t(int64_t(mDecoded[i]) * (step * (i + 1)) / 32768);
            }
            mFadeIn = false;
        }
        if (mTimeScaled) {
            mTimeScaled = false;
            mFadeIn = true;
        }
    }
}

AudioIo::DecoderBasic::DecoderBasic(IDecoderReports* reports, int32_t clockRate, int32_t sampleRate,
                                    JitterDelays delays, qor::auto_ptr<Bridge::IAudioDecoder> decoder)
    : mClockRate(clockRate),
      mClockKilohertz(clockRate / 1000),
      mSampleRate(sampleRate),
      mReports(reports),
      mDecoder(std::move(decoder)),
      mJitterBuffer(reports, uint32_t(std::max(clockRate, 0)), uint32_t(std::max(sampleRate, 0)),
                    delayInUnits(clockRate, delays.minimumMilliseconds),
                    delayInUnits(clockRate, delays.maximumMilliseconds)),
      mPlayoutTracker(10000, 3000, false),
      mNetworkTracker(10000, 10000, true),
      mPlayout(new PlayoutBuffer(reports, clockRate, sampleRate, *mDecoder, mJitterBuffer))
{
}

AudioIo::DecoderBasic::~DecoderBasic()
{
    mPlayout.reset();
}

void AudioIo::DecoderBasic::packetSinkWrite(uint32_t sequenceNumber, uint32_t rtpTimestamp, uint32_t ssrc,
                                            qor::array_const_ref<unsigned char> payload, uint64_t arrivalNtpTime)
{
    const int32_t n = mDecoder->decodedSampleCount(payload.data(), payload.size());
    // A payload that cannot be sized is only lost: it changes no format, which would empty the buffer twice.
    if ((n > 0 && n != mSamplesPerPacket) || ssrc != mSsrc || mSampleRate <= 0) {
        if (n > 0)
            mSamplesPerPacket = n;
        mPacketDuration = mSampleRate > 0 ? uint32_t(int64_t(mSamplesPerPacket) * mClockRate / mSampleRate) : 0;
        mSsrc = ssrc;
        mFirstTimestamp = rtpTimestamp;
        mLastTimestamp = rtpTimestamp;
        mLastUnwrapped = int64_t(rtpTimestamp);
        mJitterBuffer.reset();
        if (mReports && mSampleRate > 0)
            mReports->startQualityWindow(ssrc, int32_t(int64_t(mSamplesPerPacket) * 1000 / mSampleRate));
    }
    const uint64_t arrivalNtp =
        arrivalNtpTime != 0 ? arrivalNtpTime : qor::time::to_ntp_timestamp(qor::time::unix_microseconds_now());
    const int64_t arrival = qor::time::from_ntp_timestamp(arrivalNtp);

    // Timestamps start anywhere and wrap: they are counted on from the format's first one.
    const int32_t step = int32_t(rtpTimestamp - mLastTimestamp);
    const int64_t unwrapped = mLastUnwrapped + step;
    if (step > 0) {
        mLastTimestamp = rtpTimestamp;
        mLastUnwrapped = unwrapped;
    }
    if (mClockRate >= 1000 && unwrapped > int64_t(mFirstTimestamp) + mClockRate / 2)
        mNetworkTracker.addSample(arrival, unwrapped * 1000 / mClockKilohertz);

    int64_t playout = 0;
    int64_t network = 0;
    const bool hasPlayout = mPlayoutTracker.maximumDeviation(playout);
    const bool hasNetwork = mNetworkTracker.maximumDeviation(network);
    if (hasNetwork && mReports)
        mReports->setNetworkDelayVariation(network);
    if (hasPlayout && hasNetwork)
        mJitterBuffer.setNetworkDelay(int32_t(std::min<int64_t>(std::max(playout, network) / 1000, INT32_MAX)));

    mJitterBuffer.put(payload, uint64_t(arrival), rtpTimestamp, mPacketDuration, sequenceNumber);
}

int32_t AudioIo::DecoderBasic::audioDataSourceRead(int32_t, int16_t* samples, int32_t count, int32_t minimum,
                                                   uint64_t ntpTime)
{
    const int64_t now = qor::time::from_ntp_timestamp(ntpTime);
    const int32_t n = mPlayout->pull(mLastFrame, samples, count, minimum);
    mPlayoutTracker.addSample(now, mPreviousRead != 0 ? mPreviousRead + 20000 : now);
    int64_t playout = 0;
    if (mPlayoutTracker.maximumDeviation(playout) && mReports)
        mReports->setPlayoutDelayVariation(playout);
    mPreviousRead = now;
    return n;
}

void AudioIo::DecoderBasic::audioDataSourceReset()
{
    mJitterBuffer.reset();
}

AudioIo::EncoderBasic::EncoderBasic(IPayloadSink& sink, int32_t clockRate, int32_t sampleRate,
                                    qor::auto_ptr<Bridge::IAudioEncoder> encoder)
    : mSink(sink),
      mClockRate(clockRate),
      mSampleRate(sampleRate),
      mEncoder(std::move(encoder)),
      mClock(sampleRate > 0 ? uint32_t(int64_t(clockRate) * mEncoder->samplesPerPacket() / sampleRate) : 0,
             sampleRate > 0 ? uint32_t(int64_t(mEncoder->samplesPerPacket()) * 1000000 / sampleRate) : 0)
{
    mFrame.resize(mEncoder->samplesPerPacket());
    mPayload.resize(mEncoder->maximumPayloadSize());
    mSilence.resize(mEncoder->maximumPayloadSize());
    mSilenceLength = mEncoder->encode(mSilence.data(), mFrame.data());
}

AudioIo::EncoderBasic::EncoderBasic(const EncoderBasic& other, qor::auto_ptr<Bridge::IAudioEncoder> encoder)
    : mSink(other.mSink),
      mClockRate(other.mClockRate),
      mSampleRate(other.mSampleRate),
      mEncoder(std::move(encoder)),
      mFrame(other.mFrame),
      mFill(other.mFill),
      mSilence(other.mSilence),
      mSilenceLength(other.mSilenceLength),
      mClock(other.mClock)
{
    mPayload.resize(other.mPayload.size());
}

qor::auto_ptr<AudioIo::EncoderBasic> AudioIo::EncoderBasic::clone() const
{
    return qor::auto_ptr<EncoderBasic>(new EncoderBasic(*this, mEncoder->clone()));
}

void AudioIo::EncoderBasic::audioDataSinkWrite(int32_t, const int16_t* samples, int32_t count)
{
    const int32_t frameLength = mFrame.size();
    while (count > 0 && frameLength > 0) {
        const int32_t n = std::min(count, frameLength - mFill);
        std::memcpy(mFrame.data() + mFill, samples, size_t(n) * sizeof(int16_t));
        mFill += n;
        samples += n;
        count -= n;
        if (mFill < frameLength)
            break;
        const uint32_t timestamp = mClock.advance();
        if (mSink.isSending()) {
            const int32_t length = mEncoder->encode(mPayload.data(), mFrame.data());
            if (length > 0)
                mSink.writePayload(false, timestamp, mPayload.data(), length);
        }
        // Every payload is followed by its frame's keep-alive: the audio I/O's sinks hold the payload back for
        // it and send both under one hold of their session's lock.
        mSink.writeKeepAlive(false, timestamp, mSilence.data(), mSilenceLength, false);
        mFill = 0;
    }
}

void AudioIo::EncoderBasic::audioDataSinkWriteDtmf(int32_t, unsigned char event, bool end, int32_t count)
{
    if (end) {
        mSink.writeDtmf(mClock.advanceBy(1), event, true);
        return;
    }
    const int32_t frameLength = mFrame.size();
    while (count > 0 && frameLength > 0) {
        const int32_t n = std::min(count, frameLength - mFill);
        std::fill(mFrame.data() + mFill, mFrame.data() + mFill + n, int16_t(0));
        mFill += n;
        count -= n;
        if (mFill < frameLength)
            break;
        mSink.writeDtmf(mClock.advance(), event, false);
        mFill = 0;
    }
}
} // namespace Rtp::Private
