/*
 * Converts audio between sample rates and fans one encoder's output out to many payload sinks. A
 * block given to Dispatcher::write goes through the shared encoder, whose payloads and keep-alives
 * come back through writePayload and writeKeepAlive and reach the sinks in mode 0. feedSources
 * then lets each sink in mode 1 or 2 take audio from its own source through its own encoder clone,
 * reusing the RTP timestamps the shared encoder has just produced. mCurrentMode and mCurrentEntry
 * tell the callbacks which encoder is running, so they must be set before an encoder is written
 * to. The two resamplers are separate helpers: one converts a block, the other pulls from a
 * decoder.
 */
#include "rtp/Rtp_AudioIoMixer.h"
#include "rtp/Rtp_AudioIoMixer_Blocks.h"

#include "core/qor_cpu_features.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_integer_text.h"
#include "core/qor_number_text.h"
#include "core/qor_thread_mutex.h"
#include "core/qor_time.h"
#include "core/qor_time_platform.h"
#include "text/qor_xml_tree.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <immintrin.h>

namespace Rtp::Private
{
using namespace AudioMixing;

// ---- Resamplers

AudioIoMixer::Resampler::Resampler(Ratio ratio) : mConverter(ratio)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, "AudioIo"); log.entry)
        log.message("Rtp::Private::AudioIo::Resampler::Resampler").attribute("Resampling Ratio", ratioText(ratio));
}

AudioIoMixer::Resampler::~Resampler()
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, "AudioIo"); log.entry)
        log.message("Rtp::Private::AudioIo::Resampler::~Resampler")
            .attribute("Resampling Ratio", ratioText(mConverter.ratio()));
}

// The returned view points into mOutput, which the next call overwrites or may reallocate, so a
// caller must use it up before converting again. The buffer grows to the largest block seen and
// does not shrink, which spares steady streams an allocation per call.
qor::array_const_ref<int16_t> AudioIoMixer::Resampler::convert(qor::array_const_ref<int16_t> input)
{
    const int32_t count = mConverter.output_length(input.size());
    if (mOutput.size() < size_t(count))
        mOutput.resize(size_t(count));
    const int32_t n = mConverter.convert({mOutput.data(), count}, input);
    return {mOutput.data(), n};
}

AudioIoMixer::DecoderResampler::DecoderResampler(qor::shared_ptr<DecoderBasic> decoder, int32_t decoderRate,
                                                 int32_t clockRate, Ratio ratio)
    : mDecoder(std::move(decoder)), mDecoderRate(decoderRate), mClockRate(clockRate), mConverter(ratio)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, "AudioIo"); log.entry)
        log.message("Rtp::Private::AudioIo::DecoderResampler::DecoderResampler")
            .attribute("Resampling Ratio", ratioText(ratio));
}

AudioIoMixer::DecoderResampler::~DecoderResampler()
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, "AudioIo"); log.entry)
        log.message("Rtp::Private::AudioIo::DecoderResampler::~DecoderResampler")
            .attribute("Resampling Ratio", ratioText(mConverter.ratio()));
}

// Pulls decoder audio through the converter until count samples are written or the decoder has
// nothing to give. The rate argument is ignored because the ratio was fixed at construction; the
// owner must build a new object when the rate changes. Converted samples that do not fit stay at
// the front of mOutput, mConverted of them, for the next call.
int32_t AudioIoMixer::DecoderResampler::read(int32_t, int16_t* out, int32_t count, int32_t minimum, uint64_t ntpTime)
{
    int32_t written = 0;
    const Ratio ratio = mConverter.ratio();
    while (written < count) {
        // The decoder is asked for more only once the leftovers are used up, so samples leave in
        // the order they were decoded.
        if (mConverted == 0) {
            const int32_t need = mConverter.input_length(minimum);
            const int32_t take = mConverter.input_length(count - written);
            if (mInput.size() < size_t(take))
                mInput.resize(size_t(take));
            const int32_t got = mDecoder->audioDataSourceRead(mDecoderRate, mInput.data(), take, need, ntpTime);
            if (got <= 0)
                break;
            mTiming = mDecoder->lastFrameInfo();
            if (mTiming.valid) {
                // The decoder's timing belongs to the samples just fetched, but the caller needs
                // it for the start of out. The samples already written are turned back into input
                // samples: with up 3 and down 1, 480 written samples make 160.
                const int64_t back = int64_t(written) * ratio.down / ratio.up;
                mTiming.rtpTimestamp -= uint32_t(back);
                // The step back is taken in seconds as 32.32 fixed point: 80 samples at a clock
                // rate of 8000 are 0.01 s, or 42949672 units. The test keeps a zero clock rate
                // from dividing.
                if (mClockRate > 0)
                    mTiming.ntpTime -= (uint64_t(back) << 32) / uint64_t(mClockRate);
            }
            const int32_t t = mConverter.output_length(got);
            if (mOutput.size() < size_t(t))
                mOutput.resize(size_t(t));
            // A very short input may convert to no output at all; mConverted then stays 0 and the
            // loop fetches again.
            mConverted = mConverter.convert({mOutput.data(), t}, {mInput.data(), got});
        }
        const int32_t copied = std::min(count - written, mConverted);
        std::copy_n(mOutput.data(), copied, out + written);
        // The unread tail moves to the front, where the next pass or the next call starts reading.
        // A forward copy suits the overlap because the samples move towards lower addresses.
        std::copy(mOutput.data() + copied, mOutput.data() + mConverted, mOutput.data());
        mConverted -= copied;
        written += copied;
        // Samples delivered count towards the minimum, so a later fetch has to insist only on the
        // rest: 480 with 160 copied leaves 320.
        minimum = std::max(0, minimum - copied);
    }
    return written;
}

// ---- Dispatcher

AudioIoMixer::Dispatcher::Dispatcher(int32_t clockRate, int32_t sampleRate,
                                     qor::auto_ptr<Bridge::IAudioEncoder> encoder)
    : mSampleRate(sampleRate)
{
    mEncoder.reset(new EncoderBasic(*this, clockRate, sampleRate, std::move(encoder)));
    // Both lists are cleared for every block, which keeps their capacity, so up to 16 timestamps a
    // block need no allocation.
    mPayloadTimestamps.reserve(16);
    mKeepAliveTimestamps.reserve(16);
}

AudioIoMixer::Dispatcher::~Dispatcher() = default;

// The shared encoder must run before feedSources, since the timestamps it leaves in the two lists
// are what the entries in modes 1 and 2 send with. The samples are borrowed for the length of the
// call: mBlock is what the sinks measure, and it is cleared at the end so that no pointer to the
// caller's buffer remains.
void AudioIoMixer::Dispatcher::write(const int16_t* samples, int32_t count)
{
    mCurrentMode = 0;
    mPayloadTimestamps.clear();
    mKeepAliveTimestamps.clear();
    mBlock = samples;
    mBlockCount = count;
    mEncoder->audioDataSinkWrite(mSampleRate, samples, count);
    // A payload no keep-alive followed still goes out with its block.
    if (mPayloadHeld)
        deliverPayload(nullptr);
    feedSources(count);
    mBlock = nullptr;
    mBlockCount = 0;
}

void AudioIoMixer::Dispatcher::writeDtmf(unsigned char event, bool end, int32_t count)
{
    mCurrentMode = 0;
    mPayloadTimestamps.clear();
    mKeepAliveTimestamps.clear();
    mEncoder->audioDataSinkWriteDtmf(mSampleRate, event, end, count);
    // The sources advance by the same count while an event is sent, so music or ring-back for
    // other sinks runs on without a gap.
    feedSources(count);
    mBlock = nullptr;
    mBlockCount = 0;
}

// Gives every entry in mode 1 or 2 one block from its own source. An entry lacking its source or
// encoder is skipped and sends nothing for this block.
void AudioIoMixer::Dispatcher::feedSources(int32_t count)
{
    for (size_t i = mEntries.size(); i-- > 0;) {
        Entry& entry = *mEntries[i];
        if (entry.mode != 1 && entry.mode != 2)
            continue;
        Bridge::IIndependentAudioDataSource* source = entry.mode == 1 ? entry.musicOnHold : entry.ringBackTone;
        EncoderBasic* encoder = (entry.mode == 1 ? entry.musicOnHoldEncoder : entry.ringBackToneEncoder).get();
        if (!source || !encoder)
            continue;
        mCurrentMode = entry.mode;
        mCurrentEntry = &entry;
        // Each entry starts again at the first shared timestamp, so its nth payload pairs with the
        // nth payload of the shared encoder.
        mPayloadIndex = 0;
        mKeepAliveIndex = 0;
        if (mScratch.size() < size_t(count))
            mScratch.resize(size_t(count));
        // A negative result counts as nothing read and a result above count is cut. The rest of
        // the block is filled with silence, so the entry's encoder takes exactly as many samples
        // as the shared one and keeps step with it.
        const int32_t n =
            std::clamp(source->audioDataSourceRead(mSampleRate, mScratch.data(), count, count, ntpNow()), 0, count);
        std::fill(mScratch.data() + n, mScratch.data() + count, int16_t(0));
        // The sinks measure the audio they really send, here the source's block and not the live
        // one.
        mBlock = mScratch.data();
        mBlockCount = count;
        encoder->audioDataSinkWrite(mSampleRate, mScratch.data(), count);
        mCurrentEntry = nullptr;
    }
}

// For the shared encoder one sending sink in mode 0 is enough, since its output serves them all.
// For an entry's own encoder only that entry's sink counts.
bool AudioIoMixer::Dispatcher::isSending()
{
    if (mCurrentMode == 0) {
        for (size_t i = mEntries.size(); i-- > 0;)
            if (mEntries[i]->mode == 0 && mEntries[i]->sink->isSending())
                return true;
        return false;
    }
    return mCurrentEntry && mCurrentEntry->sink->isSending();
}

void AudioIoMixer::Dispatcher::writePayload(bool marker, uint32_t rtpTimestamp, const unsigned char* payload,
                                            int32_t length)
{
    // A payload of the shared encoder is not sent here but held, so that a following keep-alive
    // can go out with it and each session's lock is taken once for both. Meanwhile the meters'
    // next states are computed without those locks, as forecasts that each session checks before
    // use.
    if (mCurrentMode == 0) {
        mPayloadTimestamps.push_back(rtpTimestamp);
        // The sinks' meters take one block: their sums are worked out side by side, each sink then measured and
        // given the payload with the keep-alive that follows it, under one hold of its own session's lock.
        constexpr int32_t lanes = EnergyMeter::updateLanes;
        const int16_t* blocks[lanes];
        int32_t counts[lanes];
        std::fill_n(blocks, lanes, mBlock);
        std::fill_n(counts, lanes, mBlockCount);
        for (size_t i = mEntries.size(); i > 0;) {
            Entry* batch[lanes] = {};
            EnergyMeter* meters[lanes] = {};
            int32_t n = 0;
            while (n < lanes && i > 0)
                if (Entry& entry = *mEntries[--i]; entry.mode == 0) {
                    // The forecast starts from the state the session's meter had after its last
                    // delivery, and updateTogether moves only the copy forward.
                    entry.meter.after = entry.meter.before;
                    batch[n] = &entry;
                    meters[n++] = &entry.meter.after;
                }
            // A batch of one gains nothing from a forecast, so its session does the sum itself.
            // With lanes + 1 entries in mode 0, the last one falls into such a batch.
            if (n > 1)
                EnergyMeter::updateTogether(meters, blocks, counts, n, mSampleRate);
            for (int32_t j = 0; j < n; ++j)
                batch[j]->forecast = n > 1;
        }
        mPayloadHeld = true;
        mHeld = {marker, rtpTimestamp, payload, length};
        return;
    }
    if (!mCurrentEntry)
        return;
    // The shared timestamp replaces the entry's own, so the receiver sees one timeline when a sink
    // changes between live audio and a source. After shared timestamps 1000 and 1160, the entry's
    // second payload leaves with 1160, whatever its encoder counted.
    const uint32_t timestamp =
        mPayloadIndex < mPayloadTimestamps.size() ? mPayloadTimestamps[mPayloadIndex++] : rtpTimestamp;
    mCurrentEntry->sink->writePayloadWithAudio(marker, timestamp, payload, length, mSampleRate, mBlock, mBlockCount,
                                               nullptr, nullptr);
}

void AudioIoMixer::Dispatcher::deliverPayload(const KeepAlive* keepAlive)
{
    // Cleared before the sinks are called, so write, which tests the flag after the encoder
    // returns, does not deliver the same payload twice.
    mPayloadHeld = false;
    for (size_t i = mEntries.size(); i-- > 0;)
        if (Entry& entry = *mEntries[i]; entry.mode == 0)
            entry.sink->writePayloadWithAudio(mHeld.marker, mHeld.rtpTimestamp, mHeld.payload, mHeld.length,
                                              mSampleRate, mBlock, mBlockCount, entry.forecast ? &entry.meter : nullptr,
                                              keepAlive);
}

void AudioIoMixer::Dispatcher::writeDtmf(uint32_t rtpTimestamp, unsigned char event, bool end)
{
    // Telephone events are passed on from the shared encoder alone; one raised while an entry's
    // encoder runs is dropped.
    if (mCurrentMode != 0)
        return;
    for (size_t i = mEntries.size(); i-- > 0;)
        if (mEntries[i]->mode == 0)
            mEntries[i]->sink->writeDtmf(rtpTimestamp, event, end);
}

// With no shared keep-alive timestamp left, the entry's own encoder's timestamp serves, as for payloads.
void AudioIoMixer::Dispatcher::writeKeepAlive(bool marker, uint32_t rtpTimestamp, const unsigned char* payload,
                                              int32_t length, bool force)
{
    if (mCurrentMode == 0) {
        mKeepAliveTimestamps.push_back(rtpTimestamp);
        if (mPayloadHeld) {
            const KeepAlive keepAlive{marker, rtpTimestamp, payload, length, force};
            deliverPayload(&keepAlive);
            return;
        }
        for (size_t i = mEntries.size(); i-- > 0;)
            if (mEntries[i]->mode == 0)
                mEntries[i]->sink->writeKeepAlive(marker, rtpTimestamp, payload, length, force);
        return;
    }
    if (!mCurrentEntry)
        return;
    const uint32_t timestamp =
        mKeepAliveIndex < mKeepAliveTimestamps.size() ? mKeepAliveTimestamps[mKeepAliveIndex++] : rtpTimestamp;
    mCurrentEntry->sink->writeKeepAlive(marker, timestamp, payload, length, force);
}

// The sink is not owned and must be removed before it is destroyed. Entries live on the heap so
// that pointers to them, such as mCurrentEntry, survive growth of the list.
void AudioIoMixer::Dispatcher::addSink(PayloadSinkWithAudioHint& sink)
{
    auto entry = std::make_unique<Entry>();
    entry->sink = &sink;
    mEntries.push_back(std::move(entry));
}

// Returns true when no entry is left, which also holds if the list was empty before and the sink
// unknown.
bool AudioIoMixer::Dispatcher::removeSink(PayloadSinkWithAudioHint& sink)
{
    std::erase_if(mEntries, [&](const std::unique_ptr<Entry>& entry) { return entry->sink == &sink; });
    return mEntries.empty();
}

AudioIoMixer::Dispatcher::Entry* AudioIoMixer::Dispatcher::find(PayloadSinkWithAudioHint& sink) noexcept
{
    for (const std::unique_ptr<Entry>& entry : mEntries)
        if (entry->sink == &sink)
            return entry.get();
    return nullptr;
}

void AudioIoMixer::Dispatcher::setSinkMode(PayloadSinkWithAudioHint& sink, int32_t mode)
{
    Entry* entry = find(sink);
    // Setting the mode an entry already has does nothing, so a repeated call does not start the
    // music or the tone over again.
    if (!entry || entry->mode == mode)
        return;
    entry->mode = mode;
    if (mode == 1) {
        if (entry->musicOnHold)
            entry->musicOnHold->audioDataSourceReset();
        // The entry gets its own encoder because its audio differs from the live audio, and one
        // encoder's state cannot follow two streams.
        entry->musicOnHoldEncoder = mEncoder->clone();
    } else if (mode == 2) {
        if (entry->ringBackTone)
            entry->ringBackTone->audioDataSourceReset();
        entry->ringBackToneEncoder = mEncoder->clone();
    } else {
        // Modes other than 1 and 2 need no encoder of their own. In mode 3 the entry stays listed
        // but receives nothing from this dispatcher.
        entry->musicOnHoldEncoder.reset();
        entry->ringBackToneEncoder.reset();
    }
}

void AudioIoMixer::Dispatcher::setSinkMusicOnHoldSource(PayloadSinkWithAudioHint& sink,
                                                        Bridge::IIndependentAudioDataSource* source)
{
    // The source is borrowed and is told the dispatcher's rate, since feedSources reads it without
    // resampling. Null detaches it, and a sink that is not listed is ignored.
    if (Entry* entry = find(sink)) {
        entry->musicOnHold = source;
        if (source)
            source->setSampleRate(mSampleRate);
    }
}

void AudioIoMixer::Dispatcher::setSinkRingBackToneSource(PayloadSinkWithAudioHint& sink,
                                                         Bridge::IIndependentAudioDataSource* source)
{
    if (Entry* entry = find(sink)) {
        entry->ringBackTone = source;
        if (source)
            source->setSampleRate(mSampleRate);
    }
}
} // namespace Rtp::Private
