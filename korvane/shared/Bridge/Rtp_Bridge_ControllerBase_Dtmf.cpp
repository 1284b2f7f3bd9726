/*
 * Turns a key press into up to three outputs: a local key tone on the downlink, an in-band tone
 * queued for the send path, and a queued RTP telephone event. `playDtmf` only fills the two
 * queues, under `mLock`; `processMicrophoneSamples` starts, steps and removes their entries.
 * `stopDtmf` ends the local tone and records the release, while digits already queued still play
 * out.
 */
#include "Bridge/Rtp_Bridge_ControllerBase.h"

#include "core/qor_location.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"

#include <utility>

namespace Rtp::Bridge
{
uint8_t DtmfEvent::codeOf(char character) noexcept
{
    if (character >= '0' && character <= '9')
        return uint8_t(character - '0');
    if (character == '*')
        return 10;
    if (character == '#')
        return 11;
    // Upper case only: 'B' gives 12 + 1 = 13, while 'b' falls through to 16.
    if (character >= 'A' && character <= 'D')
        return uint8_t(12 + character - 'A');
    return 16;
}

void DtmfEvent::start(int32_t durationMs)
{
    // A finished event may be started again, which is why the end-packet count is cleared below.
    if (started && !isFinished())
        return;
    endSent = 0;
    stopwatch.start();
    started = true;
    endTime = durationMs;
}

void DtmfEvent::step(IAudioDataSink& sink, int32_t rate, int32_t count)
{
    if (!started)
        return;
    // With `endTime` 250 and `endPackets` 3, blocks before 250 ms send event packets, the next
    // three send end packets, and later ones send nothing.
    const bool past = stopwatch.elapsed_ms() >= endTime;
    if (past && endSent >= endPackets)
        return;
    if (!past) {
        sink.audioDataSinkWriteDtmf(rate, code, false, count);
        return;
    }
    sink.audioDataSinkWriteDtmf(rate, code, true, count);
    ++endSent;
}

bool DtmfEvent::isFinished() const
{
    // The time test still matters when `endPackets` is 0, where the count alone would end the
    // event at once.
    return started && endSent >= endPackets && stopwatch.elapsed_ms() >= endTime;
}

int32_t ControllerBase::getKeypadToneAmplitude()
{
    const int32_t volume = integerPreference("keypadVolume", 10);
    // Volume 10 gives 1 << 10 = 1024 and 14 gives 16384; 15 is capped because 1 << 15 exceeds a
    // 16-bit sample. Below 6 the result is 0, which makes `playDtmf` skip the key tone.
    return volume < 6 ? 0 : volume >= 15 ? 32767 : 1 << volume;
}

bool ControllerBase::keyReleasedWithin(double seconds) const noexcept
{
    const int64_t released = mKeyRelease.load();
    return released != 0 &&
           double(qor::time::counter_to_microseconds(qor::time::performance_counter() - released)) < seconds * 1e6;
}

void ControllerBase::playDtmf(int32_t flags, char character, qor::array_const_ref<char> tag)
{
    stopCallLess(KindDtmf);
    const int32_t amplitude = getKeypadToneAmplitude();
    if (amplitude > 0 && (getRingerSetting().sound() == 1 || isOn("playDTMFEvenIfMuted", false)))
        addDownlink(qor::auto_ptr<ToneGenerator::Base>(
                        new ToneGenerator::DTMF(character, float(amplitude), float(getSampleRate(outputRate)))),
                    {}, tag, KindDtmf);
    if (flags & DtmfInBand) {
        // The digit joins the captured audio, so it is made at the input rate, unlike the key tone
        // above.
        const int32_t rate = getSampleRate(inputRate);
        qor::auto_ptr<Feed> digit(
            new Feed(qor::auto_ptr<ToneGenerator::Base>(new ToneGenerator::DTMF(
                         character, float(integerPreference("dtmfAmplitude", 8192)), float(rate))),
                     {}, qor::string(tag)));
        digit->type = KindDtmf;
        digit->durationMs = mDtmfDuration;
        // The silent feed keeps two equal digits in a row from merging into one long tone.
        qor::auto_ptr<Feed> gap(
            new Feed(qor::auto_ptr<ToneGenerator::Base>(new ToneGenerator::Silence()), {}, qor::string(tag)));
        gap->durationMs = 100;
        const SoleLock hold(mLock);
        mInBand.push_back(std::move(digit));
        mInBand.push_back(std::move(gap));
    }
    if (flags & DtmfTelephoneEvent) {
        qor::auto_ptr<DtmfEvent> event(new DtmfEvent);
        event->code = DtmfEvent::codeOf(character);
        event->endPackets = mEventEndFrames;
        const SoleLock hold(mLock);
        mTelephoneEvents.push_back(std::move(event));
    }
    mLastDtmfFlags.store(flags);
    reevaluate();
}

uint32_t ControllerBase::stopDtmf()
{
    stopCallLess(KindDtmf);
    // Must precede the clearing, as the send path uses these flags for a short while after the
    // release.
    mReleasedDtmfFlags.store(mLastDtmfFlags.load());
    mLastDtmfFlags.store(0);
    mKeyRelease.store(qor::time::performance_counter());
    // Quick key presses thus leave one pending timer, counted from the last release.
    if (mDtmfReleaseTimer != 0)
        qor::message_loop::cancel(mDtmfReleaseTimer);
    mDtmfReleaseTimer = qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                                          // Cleared first so that a later `stopDtmf` does not
                                                                          // cancel a timer that has already fired.
                                                                          mDtmfReleaseTimer = 0;
                                                                          reevaluate();
                                                                      })),
                                                500, qor::message::dispatcher::once, this, nullptr);
    return mDtmfReleaseTimer;
}

int32_t ControllerBase::queuedTelephoneEvents()
{
    const SoleLock hold(mLock);
    return mTelephoneEvents.size();
}

int32_t ControllerBase::queuedInBandFeeds()
{
    const SoleLock hold(mLock);
    return mInBand.size();
}
} // namespace Rtp::Bridge
