/*
 * Carries one session's audio in both directions and decides when its outgoing audio may pass.
 * Incoming packets choose and feed a decoder, which readTogether pulls through a resampler if the
 * rates differ, then through the energy meter and on to the session's group. Outgoing payloads
 * arrive at one of two gated sinks, one for the ordinary path and one for the group, which judge
 * mode, holds and early-session state under the session's lock. A change to that state is made
 * under the lock, and then, with the lock released, applyModeRule works out the mode and reports
 * it to the audio I/O. The audio I/O's lock comes before a session's lock, so calls into mIo that
 * change modes or sources are made without holding mLock.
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

// ---- Session

AudioIoMixer::Session::Session(AudioIoMixer& io, const MediaIoParameters& parameters)
    : mIo(io),
      mSendOptions(parameters.codecOptions ? *parameters.codecOptions : CodecOptions()),
      mSendCodecName(parameters.encoding),
      mOutgoing(parameters.payloadSink),
      mDirection(parameters.direction),
      mLiveOutgoingEarly(parameters.liveOutgoingEarly),
      mPlayout(parameters.playout),
      mName(parameters.name),
      mMainSink(*this, false),
      mGroupSink(*this, true)
{
    if (parameters.jitterBuffer)
        mJitterDelays = {parameters.jitterBuffer->min, parameters.jitterBuffer->max};
    if (parameters.acceptedPayloads)
        for (const auto& entry : *parameters.acceptedPayloads)
            mPayloadMap.emplace_back(entry.key, entry.value);
    std::sort(mPayloadMap.begin(), mPayloadMap.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry) {
        qor::string map;
        for (const auto& [number, name] : mPayloadMap) {
            if (!map.empty())
                map.append("\n");
            qor::format_append(map, "%{3d}: %{}", number, name);
        }
        log.message("Rtp::Private::AudioIo::Session::Session")
            .attribute("Sink Payload Name", mSendCodecName)
            .attribute("Payload Map", map)
            .attribute("Codec Options", optionsText(mSendOptions));
    }
    // Registration comes last because the audio I/O can reach the session from here on, so the
    // payload map and the delays must be ready. The result decides whether outgoingMediaClock
    // looks for a dispatcher at all.
    mRegistered = mIo.addSession(*this);
}

AudioIoMixer::Session::~Session()
{
    // The session leaves its group and the audio I/O before its decoder goes, so neither can start
    // a read on a half-destroyed session.
    Group::removeFrom(*this);
    mIo.removeSession(*this);
    const qor::thread::mutex::lock hold(mLock);
    mDecoderResampler.reset();
    mDecoder = qor::shared_ptr<DecoderBasic>();
}

// Needs mLock held. Once the early session is over everything is allowed. During it, an incoming
// session may send only its ring-back tone, which is mode 2, and an outgoing one only if live
// audio was asked for at construction.
bool AudioIoMixer::Session::earlyAllows() const noexcept
{
    mLock.assert_held();
    if (!mEarlySession)
        return true;
    return (mDirection == Direction::Incoming && mMode == 2) ||
           (mDirection == Direction::Outgoing && mLiveOutgoingEarly);
}

// Mode 3 sends through the group's sink, so this gate is shut then. The other side's hold silences
// everything, while our own hold still lets music on hold through: held in mode 1 is open, held in
// mode 0 is shut.
bool AudioIoMixer::Session::mainGateOpen() const noexcept
{
    return mMode != 3 && earlyAllows() && !mTheirHold && (!mOurHold || mMode == 1);
}

// Unlike the main gate it has no exception for the early session or for hold, because neither
// music nor ring-back is sent through the group. Mode 3 can coincide with our hold when no music
// source is set, and then nothing goes out.
bool AudioIoMixer::Session::groupGateOpen() const noexcept
{
    return mMode == 3 && !mEarlySession && !mOurHold && !mTheirHold;
}

bool AudioIoMixer::Session::GatedPayloadSink::open() const noexcept
{
    return mGroup ? mSession.groupGateOpen() : mSession.mainGateOpen();
}

// Telephone events and keep-alives pass by the mode alone.
bool AudioIoMixer::Session::GatedPayloadSink::controlsPass() const noexcept
{
    // Exactly one of the two sinks passes for a given mode, so an event offered to both is sent
    // once. The result also vouches for mOutgoing, which callers then use without testing it.
    return mSession.mOutgoing && (mSession.mMode == 3) == mGroup;
}

bool AudioIoMixer::Session::GatedPayloadSink::isSending()
{
    const qor::thread::mutex::lock hold(mSession.mLock);
    return open() && mSession.mOutgoing && mSession.mOutgoing->isSending();
}

void AudioIoMixer::Session::GatedPayloadSink::writePayload(bool marker, uint32_t rtpTimestamp,
                                                           const unsigned char* payload, int32_t length)
{
    // Held without the session's lock until flushPayload or writeKeepAlive sends it. The holding
    // state is therefore not protected by that lock, and one sink must be driven by one thread at
    // a time.
    mHolding = true;
    mHeld = {marker, rtpTimestamp, payload, length};
}

void AudioIoMixer::Session::GatedPayloadSink::flushPayload()
{
    if (!mHolding)
        return;
    const qor::thread::mutex::lock hold(mSession.mLock);
    sendHeldPayload();
}

// Needs the session's lock. The gate is judged now and not when the payload was stored, so a hold
// that began in between drops the payload.
void AudioIoMixer::Session::GatedPayloadSink::sendHeldPayload()
{
    if (!mHolding)
        return;
    mHolding = false;
    if (open() && mSession.mOutgoing)
        mSession.mOutgoing->writePayload(mHeld.marker, mHeld.rtpTimestamp, mHeld.payload, mHeld.length);
}

void AudioIoMixer::Session::GatedPayloadSink::writePayloadWithAudio(bool marker, uint32_t rtpTimestamp,
                                                                    const unsigned char* payload, int32_t length,
                                                                    int32_t rate, const int16_t* samples, int32_t count,
                                                                    MeterForecast* forecast, const KeepAlive* keepAlive)
{
    const qor::thread::mutex::lock hold(mSession.mLock);
    EnergyMeter& meter = mSession.mOutgoingMeter;
    // The meter moves only while the gate is open, so the outgoing energy describes audio that was
    // really sent.
    if (open() && mSession.mOutgoing) {
        // The forecast holds only if it started from exactly this meter's state. A changed period
        // or a block missed behind a shut gate makes them differ, and the block is then summed
        // here.
        if (forecast && forecast->before == meter)
            meter = forecast->after;
        else
            meter.update(rate, samples, count);
        mSession.mOutgoing->writePayload(marker, rtpTimestamp, payload, length);
    }
    // Recorded even when nothing was sent, so the next forecast starts from the true state. One
    // mismatch thus costs one separate update and no more.
    if (forecast)
        forecast->before = meter;
    if (keepAlive)
        sendKeepAlive(*keepAlive);
}

void AudioIoMixer::Session::GatedPayloadSink::writeDtmf(uint32_t rtpTimestamp, unsigned char event, bool end)
{
    const qor::thread::mutex::lock hold(mSession.mLock);
    if (controlsPass())
        mSession.mOutgoing->writeDtmf(rtpTimestamp, event, end);
}

void AudioIoMixer::Session::GatedPayloadSink::writeKeepAlive(bool marker, uint32_t rtpTimestamp,
                                                             const unsigned char* payload, int32_t length, bool force)
{
    const qor::thread::mutex::lock hold(mSession.mLock);
    // The held payload goes first, which keeps the two in the order the encoder made them, both
    // under one hold of the lock.
    sendHeldPayload();
    sendKeepAlive({marker, rtpTimestamp, payload, length, force});
}

// While the early session holds the payloads back, the silence frames go out as keep-alives at once.
void AudioIoMixer::Session::GatedPayloadSink::sendKeepAlive(const KeepAlive& keepAlive)
{
    if (!controlsPass())
        return;
    // The group's gate allows nothing during the early session, so its sink looks at the flag
    // alone, while the main sink honours the exceptions in earlyAllows.
    const bool held = mGroup ? mSession.mEarlySession : !mSession.earlyAllows();
    mSession.mOutgoing->writeKeepAlive(keepAlive.marker, keepAlive.rtpTimestamp, keepAlive.payload, keepAlive.length,
                                       keepAlive.force || held);
}

// The order of the tests is the priority: ring-back in the early session, then music during our
// hold, then the group, then live audio. A held session in a group that has music set gets 1 and
// not 3, so the other side hears the music. Needs mLock held.
int32_t AudioIoMixer::Session::computeMode() const noexcept
{
    if (mEarlySession && mRingBackToneSet)
        return 2;
    if (mOurHold && mMusicOnHoldSet)
        return 1;
    if (mGroup)
        return 3;
    return 0;
}

// Must follow every change to an input of computeMode, or the gates and the dispatchers go on with
// the old mode. The mode is copied out and the lock released before mIo is called: the render
// thread locks the audio I/O first and sessions after it, so calling with mLock held could
// deadlock.
void AudioIoMixer::Session::applyModeRule()
{
    int32_t mode;
    {
        const qor::thread::mutex::lock hold(mLock);
        mMode = computeMode();
        mode = mMode;
    }
    mIo.setSinkMode(*this, mode);
}

void AudioIoMixer::Session::setHoldState(HoldState ours, bool theirs)
{
    {
        const qor::thread::mutex::lock hold(mLock);
        mOurHold = ours == HoldState::Held;
        mTheirHold = theirs;
        // Runs on every call, even when neither hold state has changed.
        if (mDecoder)
            mDecoder->audioDataSourceReset();
    }
    applyModeRule();
}

// A new source reaches the dispatchers before the mode that plays it, and leaves them after that mode.
void AudioIoMixer::Session::setMusicOnHoldSource(Bridge::IIndependentAudioDataSource* source)
{
    {
        const qor::thread::mutex::lock hold(mLock);
        mMusicOnHoldSet = source != nullptr;
    }
    if (source)
        mIo.setSinkMusicOnHoldSource(*this, source);
    applyModeRule();
    if (!source)
        mIo.setSinkMusicOnHoldSource(*this, nullptr);
}

void AudioIoMixer::Session::setRingBackToneSource(Bridge::IIndependentAudioDataSource* source)
{
    {
        const qor::thread::mutex::lock hold(mLock);
        mRingBackToneSet = source != nullptr;
    }
    if (source)
        mIo.setSinkRingBackToneSource(*this, source);
    applyModeRule();
    if (!source)
        mIo.setSinkRingBackToneSource(*this, nullptr);
}

void AudioIoMixer::Session::concludeEarlySession()
{
    {
        const qor::thread::mutex::lock hold(mLock);
        // With the flag down, computeMode no longer picks 2 even if a ring-back source is still
        // set, so the session moves on to music, group or live audio.
        mEarlySession = false;
    }
    applyModeRule();
}

void AudioIoMixer::Session::setIncomingAudioEnergyUpdatePeriod(double seconds)
{
    const qor::thread::mutex::lock hold(mLock);
    mIncomingMeter.setPeriod(seconds);
}

void AudioIoMixer::Session::setOutgoingAudioEnergyUpdatePeriod(double seconds)
{
    const qor::thread::mutex::lock hold(mLock);
    mOutgoingMeter.setPeriod(seconds);
}

float AudioIoMixer::Session::incomingAudioEnergy() const
{
    const qor::thread::mutex::lock hold(mLock);
    return mIncomingMeter.energy();
}

float AudioIoMixer::Session::outgoingAudioEnergy() const
{
    const qor::thread::mutex::lock hold(mLock);
    return mOutgoingMeter.energy();
}

int32_t AudioIoMixer::Session::incomingEnergy() const noexcept
{
    // Energy is a mean of squared samples scaled to at most 1, so the result is at most 2^30 and
    // fits an int32_t. An energy of 0.25 gives 268435456.
    return int32_t(double(incomingAudioEnergy()) * (1 << 30));
}

int32_t AudioIoMixer::Session::outgoingEnergy() const noexcept
{
    return int32_t(double(outgoingAudioEnergy()) * (1 << 30));
}

int32_t AudioIoMixer::Session::mode() const
{
    const qor::thread::mutex::lock hold(mLock);
    return mMode;
}

int32_t AudioIoMixer::Session::decoderRate() const
{
    const qor::thread::mutex::lock hold(mLock);
    return mDecoderRate;
}

int32_t AudioIoMixer::Session::incomingPayloadNumber() const
{
    const qor::thread::mutex::lock hold(mLock);
    return mIncomingPayloadNumber;
}

const FrameTiming AudioIoMixer::Session::playoutTiming() const
{
    const qor::thread::mutex::lock hold(mLock);
    return mPlayoutTiming;
}

// The plain pointer does not keep the group alive once the lock is released; groupReference does.
AudioIo::Session::Group* AudioIoMixer::Session::group() const noexcept
{
    const qor::thread::mutex::lock hold(mLock);
    return mGroup.get();
}

qor::shared_ptr<AudioIoMixer::Group> AudioIoMixer::Session::groupReference() const
{
    const qor::thread::mutex::lock hold(mLock);
    return mGroup;
}

// Returns the session's group, making one with this session as its first member if there is none.
// The group is filled before mGroup is set, so mode 3 does not send the session to a group that
// has yet to list it.
qor::shared_ptr<AudioIoMixer::Group> AudioIoMixer::Session::forceGetGroup()
{
    if (qor::shared_ptr<Group> existing = groupReference())
        return existing;
    qor::shared_ptr<Group> made(qor::auto_ptr<Group>(new Group(mIo)));
    made->add(*this);
    {
        const qor::thread::mutex::lock hold(mLock);
        mGroup = made;
    }
    applyModeRule();
    return made;
}

void AudioIoMixer::Session::joinGroup(Session& other)
{
    // The old group is left first, so the session does not stay listed in two. The other session
    // is given a group if it has none, which may change its mode as well.
    Group::removeFrom(*this);
    qor::shared_ptr<Group> group = other.forceGetGroup();
    group->add(*this);
    {
        const qor::thread::mutex::lock hold(mLock);
        mGroup = std::move(group);
    }
    applyModeRule();
}

const Bridge::IAudioCodecInfo* AudioIoMixer::Session::codecInfo() const noexcept
{
    // The dispatcher was made from this descriptor, and the send name does not change.
    return mIo.findCodecByName(mSendCodecName);
}

// The session's own map goes before the audio I/O's table, so a negotiated number overrides a
// general one. The result is empty if neither knows the number. The map does not change after
// construction, so no lock is needed to read it.
qor::string AudioIoMixer::Session::payloadName(int32_t payloadType) const
{
    qor::string name;
    for (const auto& [number, mapped] : mPayloadMap)
        if (number == payloadType)
            name = mapped;
    if (name.empty())
        if (const Codec::AudioInfo* info = mIo.findCodecByPayloadNumber(qor::formatted("%{}", payloadType)))
            name = info->encodingName();
    return name;
}

void AudioIoMixer::Session::codecNames(qor::string& incoming, qor::string& outgoing) const
{
    const qor::thread::mutex::lock hold(mLock);
    incoming = payloadName(mIncomingPayloadNumber);
    outgoing = mSendCodecName;
}

IMediaClock* AudioIoMixer::Session::outgoingMediaClock() const noexcept
{
    if (!mRegistered)
        return nullptr;
    // The lock covers the search alone. The returned clock belongs to the dispatcher and can be
    // used only while that dispatcher exists.
    const qor::thread::mutex::lock hold(mIo.mLock);
    Dispatcher* dispatcher = mIo.findDispatcher(mSendOptions, mSendCodecName);
    return dispatcher ? &dispatcher->mediaClock() : nullptr;
}

void AudioIoMixer::Session::packetSinkWrite(bool, uint8_t payloadType, uint32_t extendedSequence, uint32_t timestamp,
                                            uint32_t ssrc, int32_t, const uint32_t*, int32_t paddingLength,
                                            const unsigned char*, int32_t, const unsigned char* payload,
                                            int32_t payloadLength, uint64_t arrivalTime)
{
    const qor::thread::mutex::lock hold(mLock);
    // The decoder is replaced only when the payload type changes to another audio codec. Every
    // early return below drops the packet and leaves the number as it was, so the next packet of
    // the known type plays on without a new decoder.
    if (payloadType != mIncomingPayloadNumber) {
        const qor::string name = payloadName(payloadType);
        if (name.empty())
            return;
        // Telephone events share the stream with the audio; taking them for a codec change would
        // throw away the running decoder.
        if (qor::array_const_ref<char>::begins_with_nocase(name, "telephone-event/"))
            return;
        // A name no descriptor knows (comfort noise from gateways) leaves the current decoder playing.
        const Codec::AudioInfo* info = mIo.findCodecByName(name);
        if (!info)
            return;
        // The resampler holds its own reference to the old decoder and is rebuilt only when the
        // ratio changes. If it were kept, a new codec at the same rate would go unheard while the
        // old decoder was still being read.
        mDecoderResampler.reset();
        mDecoder = qor::shared_ptr<DecoderBasic>(
            qor::auto_ptr<DecoderBasic>(new DecoderBasic(nullptr, info->clockRate(), info->sampleRate(mSendOptions),
                                                         mJitterDelays, info->createDecoder(mSendOptions))));
        mDecoderRate = info->sampleRate(mSendOptions);
        mDecoderClockRate = info->clockRate();
        mIncomingPayloadNumber = payloadType;
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
            log.message("Rtp::Private::AudioIo::Session::packetSinkWrite")
                .message("\nUpdated decoder for incoming data.")
                .attribute("Incoming Payload Number", int32_t(payloadType))
                .attribute("Incoming Payload Name", name)
                .attribute("Decoder Bandwidth", mDecoderRate);
    }
    // Packets that arrive during our hold are dropped, but a codec change among them has already
    // taken effect above.
    if (!mDecoder || mOurHold)
        return;
    // Padding is counted in the payload length and cut off here: 172 bytes with 12 of padding
    // leave 160. Padding longer than the payload gives 0, and a negative value counts as none.
    const int32_t length = std::max(0, payloadLength - std::max(0, paddingLength));
    mDecoder->packetSinkWrite(extendedSequence, timestamp, ssrc, {payload, length}, arrivalTime);
}

int32_t AudioIoMixer::Session::audioDataSourceRead(int32_t rate, int16_t* samples, int32_t count, int32_t minimum,
                                                   uint64_t ntpTime)
{
    // A single read is a batch of one, so both ways share the same locking, metering and group
    // steps.
    Session* self = this;
    int32_t n = 0;
    readTogether(&self, 1, rate, &samples, &n, count, minimum, ntpTime);
    return n;
}

// The sessions are locked in the order given, which is the audio I/O's order; only the render thread, under
// the audio I/O lock, holds more than one.
void AudioIoMixer::Session::readTogether(Session* const* sessions, int32_t n, int32_t rate, int16_t* const* out,
                                         int32_t* got, int32_t count, int32_t minimum, uint64_t ntpTime)
{
    constexpr int32_t lanes = EnergyMeter::updateLanes;
    // Sessions beyond the lane limit are not read and their entries in got stay untouched, so a
    // caller must split larger sets.
    n = std::min(n, lanes);
    EnergyMeter* meters[lanes] = {};
    const int16_t* blocks[lanes] = {};
    Group* groups[lanes] = {};
    bool theirHold[lanes] = {};
    for (int32_t j = 0; j < n; ++j) {
        Session& session = *sessions[j];
        // The lock stays held past this loop, because updateTogether changes the meters of all
        // these sessions at once. It is released only after that.
        session.mLock.enter();
        got[j] = session.readDecoded(rate, out[j], count, minimum, ntpTime);
        meters[j] = &session.mIncomingMeter;
        blocks[j] = out[j];
        groups[j] = session.mGroup.get();
        // Copied under the lock for the group step, which runs after its release. A session whose
        // other side holds gives the group 0 samples, although its meter has counted what was
        // decoded.
        theirHold[j] = session.mTheirHold;
    }
    EnergyMeter::updateTogether(meters, blocks, got, n, rate);
    for (int32_t j = n; j-- > 0;)
        sessions[j]->mLock.leave();
    // A group's lock is taken after the session's is released: the capture path takes them the other way.
    // The group stays alive meanwhile: its destructor waits for the audio I/O lock this read runs under.
    for (int32_t j = 0; j < n; ++j)
        if (groups[j] && !groups[j]->storeIncomingData(*sessions[j], rate, out[j], theirHold[j] ? 0 : got[j]))
            got[j] = 0;
}

int32_t AudioIoMixer::Session::readDecoded(int32_t rate, int16_t* samples, int32_t count, int32_t minimum,
                                           uint64_t ntpTime)
{
    mLock.assert_held();
    if (!mDecoder) {
        // Without a decoder the incoming energy returns to 0 instead of keeping its last value.
        mIncomingMeter.restart(rate);
        return 0;
    }
    int32_t n;
    if (rate == mDecoderRate) {
        // Samples left over in a resampler would be stale if the rate later changed back, so it is
        // dropped as soon as the rates agree.
        mDecoderResampler.reset();
        n = mDecoder->audioDataSourceRead(rate, samples, count, minimum, ntpTime);
        mPlayoutTiming = mDecoder->lastFrameInfo();
    } else {
        const Ratio required = Ratio::of(rate, mDecoderRate);
        // The ratio is all that is compared; a new decoder needs no test here because
        // packetSinkWrite drops the resampler along with the old one.
        if (!mDecoderResampler || mDecoderResampler->ratio() != required) {
            if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mName); log.entry)
                log.message("Rtp::Private::AudioIo::Session::audioDataSourceRead")
                    .message("\nResampler change required.")
                    .attribute("Requested Bandwidth", rate)
                    .attribute("Decoder Bandwidth", mDecoderRate)
                    .attribute("Current Resampling Ratio",
                               ratioText(mDecoderResampler ? mDecoderResampler->ratio() : Ratio()))
                    .attribute("Required Resampling Ratio", ratioText(required));
            mDecoderResampler.reset();
            mDecoderResampler = std::make_unique<DecoderResampler>(mDecoder, mDecoderRate, mDecoderClockRate, required);
        }
        n = mDecoderResampler->read(rate, samples, count, minimum, ntpTime);
        // This timing is already moved back to the first sample of the block, so both branches
        // describe the start of what the caller receives.
        mPlayoutTiming = mDecoderResampler->timing();
    }
    return n;
}
} // namespace Rtp::Private
