/*
 * Moves audio between the devices and the call's media handle. `updateFeeds` picks the one feeder
 * that fills the render buffer, while captured, simulated and injected silent blocks all go out
 * through `processMicrophoneSamples`. Handle access and the DTMF queues are guarded by `mLock`,
 * which is released before the feed sets are mixed. The simulated microphone and the silence timer
 * call the send path themselves, so DTMF and uplink tones work without a capture device.
 */
#include "Bridge/Rtp_Bridge_ControllerBase.h"

#include "Logging/Logging_Facility.h"
#include "Tones/ToneGenerator_SimulatedMicrophone.h"
#include "Tones/ToneGenerator_WAVFileToneGenerator2.h"
#include "core/qor_location.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_time.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace Rtp::Bridge
{
namespace
{
constexpr int32_t silenceChunk = 128;
constexpr int32_t silenceTickLimit = 1024;

uint64_t ntpNow() noexcept
{
    return qor::time::to_ntp_timestamp(qor::time::unix_microseconds_now());
}
} // namespace

// The order of the tests is the priority: ringing beats playback, playback beats the simulated
// microphone, and the call is the default. Call it again after a change to any of these states,
// since the choice is made only here.
void ControllerBase::updateFeeds()
{
    Logging::log("BRIDGE\n updateFeeds\n");
    RingingControl* ringer = mComponents.ringing.get();
    if (ringer && ringer->player() && ringer->shouldPlayRingtone()) {
        Logging::log("Setting ring feeder\n");
        doUpdateFeeds(Feeder(this, &ControllerBase::ringFeeder));
    } else if (mComponents.playback && mComponents.playback->isPlaying()) {
        Logging::log("Setting playback feeder\n");
        doUpdateFeeds(Feeder(this, &ControllerBase::playbackFeeder));
    } else if (mSimulatedMicrophone) {
        Logging::log("Setting silent feeder\n");
        doUpdateFeeds(Feeder(this, &ControllerBase::silentFeeder));
    } else {
        Logging::log("Setting call feeder\n");
        doUpdateFeeds(Feeder(this, &ControllerBase::callFeeder));
    }
}

int32_t ControllerBase::ringFeeder(int16_t* buffer, int32_t count, int32_t)
{
    RingingControl* ringer = mComponents.ringing.get();
    ToneGenerator::Base* player = ringer ? ringer->player() : nullptr;
    if (!player)
        return 0;
    if (getRingerSetting().sound() == 1)
        return player->generate(buffer, count);
    // With the ringer sound off nothing is written, but the ringing is still refreshed from each
    // render call.
    ringer->refreshRinging();
    return 0;
}

int32_t ControllerBase::playbackFeeder(int16_t* buffer, int32_t count, int32_t)
{
    ToneGenerator::Base* player = mComponents.playback ? mComponents.playback->player() : nullptr;
    return player ? player->generate(buffer, count) : 0;
}

int32_t ControllerBase::silentFeeder(int16_t* buffer, int32_t count, int32_t)
{
    mSilentNoise.generate(buffer, count);
    return count;
}

int32_t ControllerBase::callFeeder(int16_t* buffer, int32_t count, int32_t)
{
    int32_t got = 0;
    {
        const SoleLock hold(mLock);
        if (mHandle)
            got = mHandle->source.audioDataSourceRead(getSampleRate(outputRate), buffer, count, count, ntpNow());
    }
    // No handle or an empty read becomes a full block of zeros, so downlink tones are heard even
    // without media. A short read stays short: 160 of 480 samples means 160 are mixed and
    // returned.
    if (got <= 0) {
        std::fill(buffer, buffer + count, int16_t(0));
        got = count;
    }
    mFeeds.downlink.mix(buffer, got);
    return got;
}

// Works in fixed order: pending source reset, queue upkeep, telephone event, replacement of the
// microphone, uplink tones, in-band digit, then the sink. The buffer is changed in place, and
// `count` is returned even without a handle.
int32_t ControllerBase::processMicrophoneSamples(int16_t* buffer, int32_t count)
{
    const int32_t inRate = getSampleRate(inputRate);
    const int32_t flags = mLastDtmfFlags.load();
    // A released key keeps replacing the microphone as it did while it was down.
    const int32_t replacing = flags != 0 ? flags : keyReleasedWithin(0.25) ? mReleasedDtmfFlags.load() : 0;
    bool eventSent = false;
    {
        const SoleLock hold(mLock);
        if (mResetSource) {
            if (mHandle)
                mHandle->source.audioDataSourceReset();
            mResetSource = false;
        }
        // Removing a finished event starts the gap clock, so the next one cannot start in this
        // same block.
        if (!mTelephoneEvents.empty() && mTelephoneEvents[0]->started && mTelephoneEvents[0]->isFinished()) {
            mTelephoneEvents.erase(0);
            mLastEventEnd = qor::time::performance_counter();
            mLastEventUpdate = mLastEventEnd;
        }
        if (!mInBand.empty() && mInBand[0]->isFinished())
            mInBand.erase(0);
        // The test is strict: with a gap of 125, an event waits while 125 ms or less have passed
        // since the last one ended.
        if (!mTelephoneEvents.empty() && !mTelephoneEvents[0]->started &&
            qor::time::counter_to_milliseconds(qor::time::performance_counter() - mLastEventEnd) > mDtmfGap)
            mTelephoneEvents[0]->start(mDtmfDuration);
        // Only the front feed is ever started, which keeps each digit followed by its own gap.
        if (!mInBand.empty() && mInBand[0]->state() == Feed::Idle)
            mInBand[0]->start();
        if (mHandle && !mTelephoneEvents.empty() && mTelephoneEvents[0]->started) {
            // An event normally takes the place of the block's audio and carries its `count`.
            // While an in-band key is down the audio is written as well, so the event passes 0.
            mTelephoneEvents[0]->step(mHandle->sink, inRate, (flags & DtmfInBand) ? 0 : count);
            eventSent = true;
        }
        // Under the lock: the capture thread and the simulated microphone's may both be here.
        if (replacing & DtmfInBand)
            std::fill(buffer, buffer + count, int16_t(0));
        else if (replacing & DtmfTelephoneEvent)
            mComfortNoise.generate(buffer, count);
    }
    mFeeds.uplink.mix(buffer, count);
    // The lock was dropped for the mix, so the handle and the queue may have changed and are
    // tested again.
    const SoleLock hold(mLock);
    // Rendered after the replacement above, which would otherwise wipe out the digit.
    if (mHandle && !mInBand.empty())
        mInBand[0]->render(buffer, count);
    if ((!eventSent || (flags & DtmfInBand)) && mHandle)
        mHandle->sink.audioDataSinkWrite(inRate, buffer, count);
    return count;
}

void ControllerBase::startInjectingSilence()
{
    Logging::log("ControllerBase::startInjectingSilence()\n");
    // Set before the first tick, which would otherwise measure its elapsed time from an old or
    // zero value.
    mLastInjection = qor::time::unix_microseconds_now();
    mSilenceTimer = qor::message_loop::post(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &ControllerBase::injectSilence)), 10,
        qor::message::dispatcher::repeating, this, nullptr);
}

void ControllerBase::stopInjectingSilence()
{
    if (mSilenceTimer == 0)
        return;
    Logging::log("ControllerBase::stopInjectingSilence()\n");
    qor::message_loop::cancel(mSilenceTimer);
    mSilenceTimer = 0;
}

// Sends as many samples as real time has passed, not a fixed number per tick. At 8000 Hz, 10 ms
// gives 80 samples in one chunk; at 48000 Hz, 20 ms gives 960, sent as seven chunks of 128 and one
// of 64.
void ControllerBase::injectSilence()
{
    const int64_t now = qor::time::unix_microseconds_now();
    // A wall clock set back counts as no time passed.
    const int64_t elapsed = std::max<int64_t>(0, now - mLastInjection);
    mLastInjection = now;
    // After a long stall the excess over the limit is dropped, not caught up later, as
    // `mLastInjection` has already moved on.
    int32_t samples = int32_t(std::min<int64_t>(elapsed * getSampleRate(inputRate) / 1000000, silenceTickLimit));
    std::array<int16_t, silenceChunk> chunk;
    while (samples > 0) {
        const int32_t n = std::min(samples, silenceChunk);
        // Needed on every pass, since both the send path and the read below write into the chunk.
        chunk.fill(0);
        processMicrophoneSamples(chunk.data(), n);
        {
            const SoleLock hold(mLock);
            // The received audio is read only to keep the source consumed, and is then discarded.
            if (mHandle)
                mHandle->source.audioDataSourceRead(getSampleRate(outputRate), chunk.data(), n, n, ntpNow());
        }
        samples -= n;
    }
}

void ControllerBase::setSimulatedMicrophoneFile(qor::shared_ptr<qor::deserializer> source, bool stopAtEnd)
{
    if (mSimulatedMicrophone || !source)
        return;
    qor::auto_ptr<ToneGenerator::WAVFileToneGenerator2> player(
        new ToneGenerator::WAVFileToneGenerator2(getSampleRate(inputRate), std::move(source), false));
    if (!player->hasSource())
        return;
    const int64_t limit = stopAtEnd ? player->duration() * 1000 : -1;
    // `mSimulatedMicrophone` is set by this call, so it can be started only after success.
    if (!startSimulatedMicrophone(qor::auto_ptr<ToneGenerator::Base>(player.release())))
        return;
    mSimulatedMicrophone->start(mSimulatedMicrophone, limit);
    updateFeeds();
}

// Builds and connects the microphone but neither starts it nor updates the feeders; that is left
// to the caller.
bool ControllerBase::startSimulatedMicrophone(qor::auto_ptr<ToneGenerator::Base> generator)
{
    if (mSimulatedMicrophone || !generator)
        return false;
    mSimulatedSource = qor::shared_ptr<ToneGenerator::Base>(generator.release());
    mSimulatedMicrophone =
        qor::make_shared<ToneGenerator::SimulatedMicrophone>(float(getSampleRate(inputRate)), mSimulatedSource);
    mSimulatedMicrophone->setSink(
        ToneGenerator::SimulatedMicrophone::Sink([this](const int16_t* samples, int32_t count, int32_t) {
            // The samples are const and the send path writes into its buffer, hence the copy. A
            // delivery of 1000 samples goes out as 480, 480 and 40.
            std::array<int16_t, 480> block;
            for (int32_t done = 0; done < count;) {
                const int32_t n = std::min<int32_t>(count - done, int32_t(block.size()));
                // Muting zeroes the block but still sends it, so DTMF and uplink tones carry on.
                if (isMuted(Softphone::Microphone::Simulated))
                    block.fill(0);
                else
                    std::memcpy(block.data(), samples + done, size_t(n) * sizeof(int16_t));
                processMicrophoneSamples(block.data(), n);
                done += n;
            }
        }));
    return true;
}

void ControllerBase::stopSimulatedMicrophone()
{
    mSimulatedSource.reset();
    if (mSimulatedMicrophone) {
        mSimulatedMicrophone->stop();
        mSimulatedMicrophone.reset();
    }
    {
        const SoleLock hold(mLock);
        // Only requested here; the next block through `processMicrophoneSamples` does the reset.
        mResetSource = true;
    }
    // Must follow the reset of `mSimulatedMicrophone`, or the silent feeder would be chosen again.
    updateFeeds();
}
} // namespace Rtp::Bridge
