/*
 * Gives each conference member with an encoder the sum of the group's input block and the other
 * members' audio, without its own. Received blocks wait in one ring per member, filled through
 * storeIncomingData. Each input block then drives two passes over the members: the first adds
 * their audio to one 32-bit mix, the second subtracts a member's own part, clamps, resamples if
 * needed and encodes. Both passes run under one hold of the group's mLock, so no received block
 * can come between them and upset the subtraction. When a removal leaves a single member, that one
 * is removed too.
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

// ---- Sample ring

int32_t AudioIoMixer::SampleRing::sizeFor(int32_t rate) noexcept
{
    // The masking needs a power of two. At 8000 the ring lasts 8192 / 8000 = 1.024 s, at 48000
    // about 1.37 s.
    return rate <= 8000 ? 8192 : rate <= 16000 ? 16384 : 65536;
}

AudioIoMixer::SampleRing::SampleRing(int32_t size)
{
    reset(size);
}

void AudioIoMixer::SampleRing::reset(int32_t size)
{
    mSamples.assign(size_t(size), 0);
    // With a power-of-two size, a position & mMask is its slot. mRead and mWrite run on past the
    // ring's end, and their unsigned difference stays right even when they overflow 32 bits.
    mMask = uint32_t(size - 1);
    mRead = 0;
    mWrite = 0;
}

int32_t AudioIoMixer::SampleRing::pending() const noexcept
{
    // After an overrun the distance exceeds the ring, but only one ring's worth of samples
    // survives, hence the cap.
    return int32_t(std::min(mWrite - mRead, mMask + 1));
}

int32_t AudioIoMixer::SampleRing::firstSpan(uint32_t at, int32_t count) const noexcept
{
    // With 8192 slots, position 8190 and count 160, 2 samples fit before the end; runs() finds the
    // other 158 at the start.
    return std::min(count, int32_t(mMask + 1 - (at & mMask)));
}

// The runs point into mSamples and copy nothing, so they must be used before the next write or
// reset.
AudioIoMixer::SampleRing::Runs AudioIoMixer::SampleRing::runs(uint32_t at, int32_t count) const noexcept
{
    const int32_t first = firstSpan(at, count);
    return {mSamples.data() + (at & mMask), first, mSamples.data(), count - first};
}

void AudioIoMixer::SampleRing::copyOut(const Runs& runs, int16_t* out) noexcept
{
    std::copy_n(runs.first, runs.firstLength, out);
    std::copy_n(runs.second, runs.secondLength, out + runs.firstLength);
}

// Only the last ring's worth of a longer block can stay; the rest would be overwritten at once.
void AudioIoMixer::SampleRing::write(const int16_t* samples, int32_t count)
{
    if (count <= 0)
        return;
    const int32_t size = int32_t(mMask + 1);
    const int32_t skipped = std::max(0, count - size);
    // Skipped samples still count as written, so mWrite ends where a full copy would have left it.
    mWrite += uint32_t(skipped);
    samples += skipped;
    count -= skipped;
    const int32_t first = firstSpan(mWrite, count);
    std::copy_n(samples, first, mSamples.data() + (mWrite & mMask));
    std::copy_n(samples + first, count - first, mSamples.data());
    mWrite += uint32_t(count);
}

void AudioIoMixer::SampleRing::writeZeros(int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        mSamples[mWrite++ & mMask] = 0;
}

AudioIoMixer::SampleRing::Runs AudioIoMixer::SampleRing::take(int32_t count) noexcept
{
    // A writer that lapped the reader has overwritten the oldest samples, so reading resumes at
    // the oldest one left: with 8192 slots, mRead 0 and mWrite 10000, at 1808.
    if (mWrite - mRead > mMask + 1)
        mRead = mWrite - (mMask + 1);
    const int32_t n = std::clamp(int32_t(mWrite - mRead), 0, std::max(count, 0));
    const Runs taken = runs(mRead, n);
    mRead += uint32_t(n);
    return taken;
}

// Fills count samples in any case: what the ring can't supply becomes silence, so callers needn't
// check for a shortfall.
void AudioIoMixer::SampleRing::read(int16_t* out, int32_t count)
{
    const Runs taken = take(count);
    const int32_t n = taken.size();
    copyOut(taken, out);
    std::fill(out + n, out + std::max(count, n), int16_t(0));
}

AudioIoMixer::SampleRing::Runs AudioIoMixer::SampleRing::peekRuns(int32_t count) const noexcept
{
    const int32_t n = std::clamp(pending(), 0, std::max(count, 0));
    // Starts from mWrite, since mRead may lie behind the surviving samples after an overrun and
    // can't be moved here. A take that follows with no write between returns the same samples.
    return runs(mWrite - uint32_t(pending()), n);
}

void AudioIoMixer::SampleRing::consume(int32_t count) noexcept
{
    if (count < pending()) {
        // Like take, this counts from the oldest surviving sample, not from a mRead that an
        // overrun left behind.
        mRead = mWrite - uint32_t(pending()) + uint32_t(count);
    } else {
        mRead = 0;
        mWrite = 0;
    }
}

// ---- Conference groups

AudioIoMixer::Group::Group(AudioIoMixer& io) : mIo(io)
{
    qor::append_name_and_address(mTag, "AudioGroup", this);
    mMembers.reserve(2);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mTag); log.entry)
        log.message("AudioIo::Session::Group::Group");
    const qor::thread::mutex::lock hold(mIo.mLock);
    mIo.mGroups.push_back(this);
}

AudioIoMixer::Group::~Group()
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mTag); log.entry)
        log.message("AudioIo::Session::Group::~Group");
    // mGroups holds plain pointers, so the group must leave the list, under the lock that guards
    // it, before its members are destroyed.
    const qor::thread::mutex::lock hold(mIo.mLock);
    std::erase(mIo.mGroups, this);
}

// Builds the member's state before taking mLock, which then covers just the insertion. The session
// is kept as a plain pointer and must be removed before it dies. Without a known codec there is no
// encoder: the member can be heard but is sent nothing.
void AudioIoMixer::Group::add(Session& session)
{
    auto info = std::make_unique<SessionInfo>();
    info->session = &session;
    const Codec::AudioInfo* codec = mIo.findCodecByName(session.mSendCodecName);
    info->encoderRate = codec ? codec->sampleRate(session.mSendOptions) : 8000;
    if (codec) {
        info->encoder.reset(new EncoderBasic(session.mGroupSink, codec->clockRate(), info->encoderRate,
                                             codec->createEncoder(session.mSendOptions)));
    }
    info->ringRate = info->encoderRate;
    info->ring.reset(SampleRing::sizeFor(info->encoderRate));
    // Present from the start, so accumulateIncomingData can compare its ratio without a null test;
    // encodingResampler, by contrast, may be null.
    info->mixing = std::make_unique<qor::dsp::sample_rate_converter>(Ratio());
    int32_t count;
    {
        const qor::thread::mutex::lock hold(mLock);
        mMembers.push_back(std::move(info));
        count = int32_t(mMembers.size());
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mTag); log.entry)
        log.message("AudioIo::Session::Group::add")
            .attribute("Added Session", session.mName)
            .attribute("Session Count", count);
}

void AudioIoMixer::Group::remove(AudioIo::Session& session)
{
    // The session leaves the group it holds itself, whichever group this is called on. The cast is
    // unchecked: the session must be this mixer's own Session type.
    removeFrom(static_cast<Session&>(session));
}

void AudioIoMixer::Group::removeFrom(Session& session)
{
    qor::shared_ptr<Group> group;
    {
        const qor::thread::mutex::lock hold(session.mLock);
        // Moving the pointer out makes a repeated removal find no group, and the local reference
        // keeps the group alive through the steps below. The session's lock is released before the
        // group's is taken.
        group = std::move(session.mGroup);
    }
    if (group) {
        Session* last = nullptr;
        int32_t count;
        {
            const qor::thread::mutex::lock hold(group->mLock);
            std::erase_if(group->mMembers,
                          [&](const std::unique_ptr<SessionInfo>& info) { return info->session == &session; });
            count = int32_t(group->mMembers.size());
            if (count == 1)
                last = group->mMembers[0]->session;
        }
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, group->mTag); log.entry)
            log.message("AudioIo::Session::Group::remove")
                .attribute("Removed Session", session.mName)
                .attribute("Session Count", count);
        // A conference of one is dissolved. The nested call leaves a count of 0, so the recursion
        // ends there.
        if (last)
            removeFrom(*last);
    }
    session.applyModeRule();
}

void AudioIoMixer::Group::activate(bool active)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mTag); log.entry)
        log.message("AudioIo::Session::Group::activate").attribute("Activate", active ? "Yes" : "No");
    const qor::thread::mutex::lock hold(mLock);
    mActive = active;
}

bool AudioIoMixer::Group::active() const
{
    const qor::thread::mutex::lock hold(mLock);
    return mActive;
}

int32_t AudioIoMixer::Group::memberCount() const
{
    const qor::thread::mutex::lock hold(mLock);
    return int32_t(mMembers.size());
}

// Stores even while the group is inactive; the result tells the caller whether it is active, also
// when nothing was stored.
bool AudioIoMixer::Group::storeIncomingData(Session& session, int32_t rate, const int16_t* samples, int32_t count)
{
    const qor::thread::mutex::lock hold(mLock);
    if (count > 0)
        for (const std::unique_ptr<SessionInfo>& info : mMembers)
            if (info->session == &session) {
                info->storeIncomingData(rate, samples, count);
                break;
            }
    return mActive;
}

void AudioIoMixer::Group::audioDataSinkWrite(int32_t rate, const int16_t* samples, int32_t count)
{
    // The buffers grow before mLock is taken, so the lock doesn't guard them: calls to the two
    // sink writers must not overlap.
    if (mMix.size() < size_t(count))
        mMix.resize(size_t(count));
    if (mScratch.size() < size_t(count))
        mScratch.resize(size_t(count));
    const qor::thread::mutex::lock hold(mLock);
    // An inactive group mutes just its input; the members still hear one another.
    for (int32_t i = 0; i < count; ++i)
        mMix[size_t(i)] = mActive ? samples[i] : 0;
    for (size_t i = mMembers.size(); i-- > 0;)
        mMembers[i]->accumulateIncomingData(mTag, rate, mMix.data(), count, mScratch);
    // Needs the finished sum, hence a second pass. With input 100 and members at 200 and 300, the
    // mix is 600: the first is sent 400, the second 300.
    for (size_t i = mMembers.size(); i-- > 0;)
        mMembers[i]->audioDataSinkWrite(mTag, rate, mMix.data(), count, mScratch);
}

void AudioIoMixer::Group::audioDataSinkWriteDtmf(int32_t rate, unsigned char event, bool end, int32_t count)
{
    if (mMix.size() < size_t(count))
        mMix.resize(size_t(count));
    if (mScratch.size() < size_t(count))
        mScratch.resize(size_t(count));
    std::fill_n(mMix.data(), count, 0);
    const qor::thread::mutex::lock hold(mLock);
    for (size_t i = mMembers.size(); i-- > 0;)
        mMembers[i]->accumulateIncomingData(mTag, rate, mMix.data(), count, mScratch);
    // The event goes out only while active. Otherwise the members get an ordinary block with
    // silence as the input.
    if (!mActive) {
        for (size_t i = mMembers.size(); i-- > 0;)
            mMembers[i]->audioDataSinkWrite(mTag, rate, mMix.data(), count, mScratch);
        return;
    }
    for (size_t i = mMembers.size(); i-- > 0;) {
        SessionInfo& info = *mMembers[i];
        if (!info.encoder)
            continue;
        // At equal rates accumulateIncomingData only peeked, so the block is dropped here, or the
        // member's delay would grow with each event. At other rates its read has already advanced
        // the ring.
        if (info.ring.pending() > 0 && info.ringRate == rate)
            info.ring.consume(count);
        info.noData = info.ring.pending() == 0;
        // The duration is restated at the encoder's rate, so 160 samples at 8000 become 320 at
        // 16000. The 64-bit product can't overflow.
        const int32_t converted = info.encoderRate == rate ? count : int32_t(int64_t(count) * info.encoderRate / rate);
        info.encoder->audioDataSinkWriteDtmf(info.encoderRate, event, end, converted);
    }
}

void AudioIoMixer::Group::SessionInfo::storeIncomingData(int32_t rate, const int16_t* samples, int32_t count)
{
    if (rate != ringRate) {
        // The member's delay is kept as silence at the new rate.
        const int32_t delay = int32_t(int64_t(rate) * ring.pending() / ringRate);
        // Old samples can't stay beside those of another rate. With 320 waiting at 16000, a change
        // to 8000 leaves 160 zeros.
        ring.reset(SampleRing::sizeFor(rate));
        ringRate = rate;
        ring.writeZeros(delay);
    }
    ring.write(samples, count);
    if (noData) {
        // A ring that ran dry must refill before it is heard again, which absorbs uneven arrival.
        // At 8000, a first block of 160 keeps noData set, and a second makes 320 and clears it.
        const int32_t threshold = rate <= 8000 ? 256 : rate <= 16000 ? 512 : 2048;
        noData = ring.pending() < threshold;
    } else {
        noData = false;
    }
}

void AudioIoMixer::Group::SessionInfo::accumulateIncomingData(const qor::string& tag, int32_t rate, int32_t* mix,
                                                              int32_t count, std::vector<int16_t>& scratch)
{
    if (noData)
        return;
    if (rate == ringRate) {
        // Added from the ring in place.
        const SampleRing::Runs held = ring.peekRuns(count);
        // Peeks only: audioDataSinkWrite later takes these same samples to subtract them. If fewer
        // than count wait, the rest of the mix stays as it is.
        addBlocks(mix, held.first, nullptr, held.firstLength);
        addBlocks(mix + held.firstLength, held.second, nullptr, held.secondLength);
        return;
    }
    // The target rate comes first, the source rate second, as in audioDataSinkWrite below.
    const Ratio required = Ratio::of(rate, ringRate);
    if (mixing->ratio() != required) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, tag); log.entry)
            log.message("Rtp::Private::AudioIo::Session::Group::SessionInfo::accumulateIncomingData")
                .message("\nMixing resampler change required.")
                .attribute("Current Bandwidth", ringRate)
                .attribute("Mixing Bandwidth", rate)
                .attribute("Current Resampling Ratio", ratioText(mixing->ratio()))
                .attribute("Required Resampling Ratio", ratioText(required));
        mixing.reset();
        mixing = std::make_unique<qor::dsp::sample_rate_converter>(required);
    }
    const int32_t need = mixing->input_length(count);
    if (scratch.size() < size_t(need))
        scratch.resize(size_t(need));
    if (converted.size() < size_t(count))
        converted.resize(size_t(count));
    ring.read(scratch.data(), need);
    const int32_t n = mixing->convert({converted.data(), count}, {scratch.data(), need});
    // The block is kept for audioDataSinkWrite to subtract, so its tail must be zeroed: leftovers
    // of an earlier block would be mixed in as sound.
    std::fill(converted.data() + n, converted.data() + count, int16_t(0));
    addBlocks(mix, converted.data(), nullptr, count);
}

void AudioIoMixer::Group::SessionInfo::audioDataSinkWrite(const qor::string& tag, int32_t rate, const int32_t* mix,
                                                          int32_t count, std::vector<int16_t>& scratch)
{
    if (!encoder)
        return;
    if (scratch.size() < size_t(count))
        scratch.resize(size_t(count));
    int16_t* const frame = scratch.data();
    if (!noData) {
        if (rate == ringRate) {
            // The member's own samples come out of the ring in place; past them its part is silence.
            const SampleRing::Runs own = ring.take(count);
            const int32_t n = own.size();
            clipDifference(frame, mix, own.first, own.firstLength);
            clipDifference(frame + own.firstLength, mix + own.firstLength, own.second, own.secondLength);
            // Past its n samples the member added nothing to the mix, so there is nothing to
            // subtract, only the clamp.
            clipBlock(frame + n, mix + n, count - n);
        } else {
            clipDifference(frame, mix, converted.data(), count);
        }
        // An emptied ring sends the member back to waiting for the threshold in storeIncomingData.
        noData = ring.pending() == 0;
    } else {
        clipBlock(frame, mix, count);
    }
    if (rate == encoderRate) {
        // No conversion is needed now; a later change of rate builds a new resampler.
        encodingResampler.reset();
        encoder->audioDataSinkWrite(encoderRate, scratch.data(), count);
        session->mGroupSink.flushPayload();
        return;
    }
    const Ratio required = Ratio::of(encoderRate, rate);
    if (!encodingResampler || encodingResampler->ratio() != required) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, tag); log.entry)
            log.message("Rtp::Private::AudioIo::Session::Group::SessionInfo::audioDataSinkWrite")
                .message("\nEncoding resampler change required.")
                .attribute("Current Bandwidth", rate)
                .attribute("Encoder Bandwidth", encoderRate)
                .attribute("Current Resampling Ratio",
                           ratioText(encodingResampler ? encodingResampler->ratio() : Ratio()))
                .attribute("Required Resampling Ratio", ratioText(required));
        encodingResampler.reset();
        encodingResampler = std::make_unique<Resampler>(required);
    }
    const qor::array_const_ref<int16_t> block = encodingResampler->convert({scratch.data(), count});
    // The resampled block has its own length, so its size is passed, not count.
    encoder->audioDataSinkWrite(encoderRate, block.data(), block.size());
    session->mGroupSink.flushPayload();
}
} // namespace Rtp::Private
