/*
 * Runs the shared audio path between one device and the sessions registered with it. On capture,
 * the device calls audioDataSinkWrite, which converts the block to the rates that have
 * dispatchers, hands it to them and passes the unconverted block to the conference groups. On
 * render, audioDataSourceRead has the sessions read and summed, clips the sum to 16 bits and
 * returns it, through a noise subtractor when one is set. Adding or removing a session changes the
 * dispatcher maps, and these maps in turn decide the rate at which updateAudioIoIfNecessary opens
 * the device. mLock guards the sessions, groups, maps and subtractor, while the render buffer and
 * its positions belong to the render thread alone.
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

namespace
{
// The index is shared with mMaps and mCaptureResamplers, and updateAudioIoIfNecessary relies on
// entry 1 being 16000 and entry 2 being 48000. Changing the order or the length means changing all
// of these together.
constexpr int32_t mapRates[3] = {8000, 16000, 48000};
} // namespace

// ---- Audio I/O

AudioIoMixer::AudioIoMixer(qor::array<qor::auto_ptr<Codec::AudioInfo>> codecs, Bridge::AudioIo::IDevice& device)
    : mCodecs(std::move(codecs)), mDeviceSide(device)
{
    // mDescriptions and mCatalogue keep the order of mCodecs. The catalogue holds plain pointers
    // to descriptors that mCodecs owns, so mCodecs must not lose an element while the mixer lives.
    for (const qor::auto_ptr<Codec::AudioInfo>& codec : mCodecs) {
        Codec::Description description = codec->description();
        codecMediaInfo(*codec, description);
        mDescriptions.push_back(std::move(description));
        mCatalogue.push_back(codec.get());
    }
}

AudioIoMixer::AudioIoMixer(qor::array<qor::auto_ptr<Codec::AudioInfo>> codecs,
                           qor::auto_ptr<Bridge::AudioIo::IDevice> device)
    : AudioIoMixer(std::move(codecs), *device)
{
    // Ownership can move only here, because a delegating constructor takes no member initialisers.
    // The device object itself stays where it is, so the reference the other constructor bound to
    // mDeviceSide remains valid.
    mOwnedDevice = std::move(device);
}

AudioIoMixer::~AudioIoMixer()
{
    // The handle goes first: destroying it stops the device's calls, and those calls use the
    // resamplers, the subtractor and the maps that are torn down after it.
    mDevice.reset();
    mNoiseSubtractor.reset();
    for (std::unique_ptr<Resampler>& resampler : mCaptureResamplers)
        resampler.reset();
}

Bridge::CodecCatalogue AudioIoMixer::catalogue() const noexcept
{
    return {mCatalogue.data(), int32_t(mCatalogue.size())};
}

qor::auto_ptr<AudioIo::Session> AudioIoMixer::createSession(const MediaIoParameters& parameters)
{
    // The constructor registers the session by itself. When no dispatcher could be had for its
    // send codec, the half-made session is destroyed here and the caller gets an empty pointer.
    qor::auto_ptr<Session> session(new Session(*this, parameters));
    if (!session->registered())
        return {};
    return session;
}

AudioIo::Session::Group* AudioIoMixer::groupOf(AudioIo::Session& added, AudioIo::Session& member)
{
    // Both arguments must be sessions made by createSession, as the casts are unchecked.
    Session& session = static_cast<Session&>(added);
    session.joinGroup(static_cast<Session&>(member));
    return session.group();
}

const Codec::AudioInfo* AudioIoMixer::findCodecByPayloadNumber(qor::array_const_ref<char> text) const noexcept
{
    for (const qor::auto_ptr<Codec::AudioInfo>& codec : mCodecs)
        if (codec->payloadText() == text)
            return codec.get();
    return nullptr;
}

const Codec::AudioInfo* AudioIoMixer::findCodecByName(qor::array_const_ref<char> name) const noexcept
{
    for (int32_t i = mCodecs.size(); i-- > 0;)
        if (qor::array_const_ref<char>::equals_nocase(mCodecs[i]->encodingName(), name))
            return mCodecs[i].get();
    return nullptr;
}

// The key stands for one send configuration, and sessions with equal keys share one dispatcher and
// so one encoding. For a name no codec has, the descriptor handed on is null.
std::string AudioIoMixer::encoderKey(const CodecOptions& options, qor::array_const_ref<char> name) const
{
    return sendConfigurationKey(findCodecByName(name), options, name);
}

AudioIoMixer::DispatcherMap* AudioIoMixer::mapFor(int32_t rate) noexcept
{
    // The match is exact: 16000 gives the second map, while 44100 gives null, and
    // forceGetDispatcher then makes nothing usable.
    for (int32_t i = 0; i < 3; ++i)
        if (mapRates[i] == rate)
            return &mMaps[i];
    return nullptr;
}

AudioIoMixer::Dispatcher* AudioIoMixer::findDispatcher(const CodecOptions& options,
                                                       qor::array_const_ref<char> name) const
{
    // The caller holds mLock, as for the other methods that look up, make or remove dispatchers.
    // The key is searched for in all three maps, so the caller need not know the rate.
    const std::string key = encoderKey(options, name);
    for (int32_t i = 3; i-- > 0;)
        if (auto found = mMaps[i].find(key); found != mMaps[i].end())
            return found->second.get();
    return nullptr;
}

qor::string AudioIoMixer::existingDispatchers() const
{
    qor::string out;
    for (int32_t i = 3; i-- > 0;)
        for (auto entry = mMaps[i].rbegin(); entry != mMaps[i].rend(); ++entry) {
            if (!out.empty())
                out.append("\n");
            qor::format_append(out, "%{}, %{}",
                               qor::array_const_ref<char>(entry->first.data(), int32_t(entry->first.size())),
                               mapRates[i]);
        }
    return out;
}

AudioIoMixer::Dispatcher* AudioIoMixer::forceGetDispatcher(const CodecOptions& options, qor::array_const_ref<char> name)
{
    if (Dispatcher* found = findDispatcher(options, name))
        return found;
    const Codec::AudioInfo* info = findCodecByName(name);
    if (!info)
        return nullptr;
    const std::string key = encoderKey(options, name);
    const int32_t rate = info->sampleRate(options);
    auto dispatcher = std::make_unique<Dispatcher>(info->clockRate(), rate, info->createEncoder(options));
    // Taken before the move below, which leaves the unique_ptr null.
    Dispatcher* made = dispatcher.get();
    DispatcherMap* map = mapFor(rate);
    if (map)
        (*map)[key] = std::move(dispatcher);
    // The attributes are worked out only when the log has an entry. The list of dispatchers walks
    // the maps, which is why this runs while the caller still holds the lock.
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, "AudioIo"); log.entry)
        log.message("Rtp::Private::AudioIo::forceGetDispatcher")
            .message("\nCreated new audio dispatcher.")
            .attribute("Payload Name", name)
            .attribute("Encoder Key", qor::array_const_ref<char>(key.data(), int32_t(key.size())))
            .attribute("Bandwidth", rate)
            .attribute("Codec Options", optionsText(options))
            .attribute("Existing Dispatchers", existingDispatchers());
    // Without a map for the rate, the new dispatcher is still owned by the local pointer and dies
    // on return, so its address must not be given out.
    return map ? made : nullptr;
}

void AudioIoMixer::removeDispatcher(const CodecOptions& options, qor::array_const_ref<char> name)
{
    const std::string key = encoderKey(options, name);
    // Erasing a key that a map lacks does nothing, so the rate need not be found first. A map left
    // empty here no longer counts towards the device rate.
    for (DispatcherMap& map : mMaps)
        map.erase(key);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, "AudioIo"); log.entry)
        log.message("Rtp::Private::AudioIo::removeDispatcher")
            .attribute("Payload Name", name)
            .attribute("Encoder Key", qor::array_const_ref<char>(key.data(), int32_t(key.size())))
            .attribute("Codec Options", optionsText(options))
            .attribute("Existing Dispatchers", existingDispatchers());
}

int32_t AudioIoMixer::dispatcherCount() const
{
    const qor::thread::mutex::lock hold(mLock);
    return int32_t(mMaps[0].size() + mMaps[1].size() + mMaps[2].size());
}

bool AudioIoMixer::addSession(Session& session)
{
    int32_t count;
    {
        const qor::thread::mutex::lock hold(mLock);
        // Room is made before the sink is added, so the push_back below cannot fail on allocation
        // and leave a dispatcher holding the sink of a session that is not in the list.
        mSessions.reserve(mSessions.size() + 1);
        Dispatcher* dispatcher = forceGetDispatcher(session.mSendOptions, session.mSendCodecName);
        if (!dispatcher)
            return false;
        dispatcher->addSink(session.mMainSink);
        mSessions.push_back(&session);
        count = int32_t(mSessions.size());
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, session.mName); log.entry)
        log.message("Rtp::AudioIo::addSession")
            .attribute("Sink Payload Name", session.mSendCodecName)
            .attribute("Session Count", count);
    // Called after the lock is released, because it takes the lock itself and may destroy the
    // device handle.
    updateAudioIoIfNecessary();
    return true;
}

void AudioIoMixer::removeSession(Session& session)
{
    int32_t count;
    {
        const qor::thread::mutex::lock hold(mLock);
        // A session that was never added, for instance because its codec had no dispatcher, is not
        // found, and nothing is undone for it.
        if (auto found = std::find(mSessions.begin(), mSessions.end(), &session); found != mSessions.end()) {
            mSessions.erase(found);
            if (Dispatcher* dispatcher = findDispatcher(session.mSendOptions, session.mSendCodecName))
                if (dispatcher->removeSink(session.mMainSink))
                    removeDispatcher(session.mSendOptions, session.mSendCodecName);
        }
        count = int32_t(mSessions.size());
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, session.mName); log.entry)
        log.message("Rtp::AudioIo::removeSession")
            .attribute("Sink Payload Name", session.mSendCodecName)
            .attribute("Session Count", count);
    updateAudioIoIfNecessary();
}

// The device handle is made and destroyed outside the lock: its destruction waits for the device's threads,
// which may be waiting for the lock.
void AudioIoMixer::updateAudioIoIfNecessary()
{
    int32_t count;
    int32_t desired = 8000;
    {
        // The highest rate in use wins: with one dispatcher at 8000 and one at 16000 the device
        // runs at 16000. Only these reads need the lock, as mDevice and mOptimalRate belong to the
        // main thread.
        const qor::thread::mutex::lock hold(mLock);
        count = int32_t(mSessions.size());
        if (!mMaps[2].empty())
            desired = 48000;
        else if (!mMaps[1].empty())
            desired = 16000;
    }
    if (count == 0) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, "AudioIo"); log.entry)
            log.message("Rtp::AudioIo::updateAudioIoIfNecessary")
                .message("\nStopping audio I/O.")
                .attribute("Session Count", count)
                .attribute("Current Optimal Bandwidth", mOptimalRate);
        mDevice.reset();
        return;
    }
    // The handle is tested as well as the rate, because mOptimalRate keeps its value after a stop.
    // A first session returning at the same rate must still open the device.
    if (mDevice && desired == mOptimalRate) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, "AudioIo"); log.entry)
            log.message("Rtp::AudioIo::updateAudioIoIfNecessary")
                .message("\nNo update necessary.")
                .attribute("Session Count", count)
                .attribute("Current Optimal Bandwidth", mOptimalRate)
                .attribute("Desired Optimal Bandwidth", desired);
        return;
    }
    // Reset before create, since a plain assignment would open the new handle while the old one
    // was still open.
    mDevice.reset();
    const int32_t previous = mOptimalRate;
    mOptimalRate = desired;
    mDevice = mDeviceSide.create(desired, *this, *this);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, "AudioIo"); log.entry)
        log.message("Rtp::AudioIo::updateAudioIoIfNecessary")
            .message("\nAudio I/O reset.")
            .attribute("Session Count", count)
            .attribute("Current Optimal Bandwidth", mOptimalRate)
            .attribute("Desired Optimal Bandwidth", desired)
            .attribute("Previous Optimal Bandwidth", previous);
}

void AudioIoMixer::setSinkMode(Session& session, int32_t mode)
{
    const qor::thread::mutex::lock hold(mLock);
    // The call goes to all dispatchers instead of looking up the one that addSession gave the sink
    // to.
    for (DispatcherMap& map : mMaps)
        for (auto& [key, dispatcher] : map)
            dispatcher->setSinkMode(session.mMainSink, mode);
}

void AudioIoMixer::setSinkMusicOnHoldSource(Session& session, Bridge::IIndependentAudioDataSource* source)
{
    const qor::thread::mutex::lock hold(mLock);
    for (DispatcherMap& map : mMaps)
        for (auto& [key, dispatcher] : map)
            dispatcher->setSinkMusicOnHoldSource(session.mMainSink, source);
}

void AudioIoMixer::setSinkRingBackToneSource(Session& session, Bridge::IIndependentAudioDataSource* source)
{
    const qor::thread::mutex::lock hold(mLock);
    for (DispatcherMap& map : mMaps)
        for (auto& [key, dispatcher] : map)
            dispatcher->setSinkRingBackToneSource(session.mMainSink, source);
}

void AudioIoMixer::audioDataSinkWrite(int32_t rate, const int16_t* samples, int32_t count)
{
    const qor::thread::mutex::lock hold(mLock);
    for (int32_t i = 3; i-- > 0;) {
        std::unique_ptr<Resampler>& resampler = mCaptureResamplers[i];
        if (mMaps[i].empty()) {
            // With no dispatcher at this rate the converter is dropped, so a later one starts
            // without samples left over from before the gap.
            resampler.reset();
            continue;
        }
        // For a device at 48000, a block of 480 samples comes to about 160 for the 16000 map and
        // 80 for the 8000 map, and passes unconverted to the 48000 map.
        const Ratio ratio = Ratio::of(mapRates[i], rate);
        qor::array_const_ref<int16_t> block(samples, count);
        if (ratio == Ratio()) {
            resampler.reset();
        } else {
            // A converter is kept from block to block while the ratio holds, and is replaced when
            // the device's rate has changed.
            if (!resampler || resampler->ratio() != ratio) {
                resampler.reset();
                resampler = std::make_unique<Resampler>(ratio);
            }
            block = resampler->convert(block);
        }
        for (auto dispatcher = mMaps[i].rbegin(); dispatcher != mMaps[i].rend(); ++dispatcher)
            dispatcher->second->write(block.data(), block.size());
    }
    // Groups get the block as captured, at the device's rate.
    for (size_t i = mGroups.size(); i-- > 0;)
        mGroups[i]->audioDataSinkWrite(rate, samples, count);
}

void AudioIoMixer::audioDataSinkWriteDtmf(int32_t rate, unsigned char event, bool end, int32_t count)
{
    const qor::thread::mutex::lock hold(mLock);
    for (int32_t i = 3; i-- > 0;) {
        // The duration is rescaled to the map's rate and rounded down: 960 samples at 48000 become
        // 160 at 8000. The product is taken in 64 bits because a count above 44739 times 48000
        // would overflow 32. A rate of zero or less leaves the count as it is.
        const int32_t converted = rate > 0 ? int32_t(int64_t(count) * mapRates[i] / rate) : count;
        for (auto dispatcher = mMaps[i].rbegin(); dispatcher != mMaps[i].rend(); ++dispatcher)
            dispatcher->second->writeDtmf(event, end, converted);
    }
    for (size_t i = mGroups.size(); i-- > 0;)
        mGroups[i]->audioDataSinkWriteDtmf(rate, event, end, count);
}

int32_t AudioIoMixer::audioDataReadAccumulate(int32_t rate, int32_t* sums, int16_t* scratch, int32_t count,
                                              int32_t minimum, uint64_t ntpTime)
{
    mLock.assert_held();
    // Tells whether sums holds values yet. The first addition overwrites instead of adding, so the
    // caller need not clear the array.
    bool stored = false;
    int32_t most = 0;
    constexpr int32_t lanes = EnergyMeter::updateLanes;
    // Sessions are taken from the end of the list in batches of up to eight: ten sessions make a
    // batch of eight and one of two. Each session writes its own stretch of count samples, so
    // scratch must hold eight times count.
    for (size_t i = mSessions.size(); i > 0;) {
        Session* batch[lanes] = {};
        int16_t* blocks[lanes] = {};
        int32_t got[lanes] = {};
        int32_t n = 0;
        for (; n < lanes && i > 0; ++n) {
            batch[n] = mSessions[--i];
            blocks[n] = scratch + n * count;
        }
        Session::readTogether(batch, n, rate, blocks, got, count, minimum, ntpTime);
        for (int32_t j = 0; j < n;) {
            // Two full blocks in one pass over the sums.
            if (j + 1 < n && got[j] >= count && got[j + 1] >= count) {
                if (stored)
                    addBlocks(sums, blocks[j], blocks[j + 1], count);
                else
                    addBlocks<true>(sums, blocks[j], blocks[j + 1], count);
                stored = true;
                most = count;
                j += 2;
                continue;
            }
            // A short block adds only what it has, and a negative result counts as none. If the
            // first block gives 300 of 480 samples, the other 180 sums are set to zero, so that
            // later blocks can add to them.
            const int32_t e = std::clamp(got[j], 0, count);
            if (stored) {
                addBlocks(sums, blocks[j], nullptr, e);
            } else {
                addBlocks<true>(sums, blocks[j], nullptr, e);
                std::fill(sums + e, sums + count, 0);
                stored = true;
            }
            most = std::max(most, e);
            ++j;
        }
    }
    if (!stored)
        std::fill_n(sums, count, 0);
    return most;
}

int32_t AudioIoMixer::audioDataSourceRead(int32_t rate, int16_t* out, int32_t count, int32_t minimum, uint64_t ntpTime)
{
    if (count <= 0)
        return 0;
    minimum = std::clamp(minimum, 0, count);
    mLargestRead = std::max(mLargestRead, count);
    // The buffer keeps 0 <= mReadPosition <= mProcessedEnd <= mWriteEnd. Samples before
    // mProcessedEnd are ready for the device, and those from there to mWriteEnd still wait for the
    // subtractor. What is ready goes out first, and n is what the device still lacks.
    const int32_t k = std::min(count, mProcessedEnd - mReadPosition);
    std::copy_n(mRenderBuffer.data() + mReadPosition, k, out);
    mReadPosition += k;
    const int32_t n = count - k;
    if (mReadPosition > 0) {
        // Moves the unread samples to the front, so that the positions below count from zero and
        // the buffer does not grow with each read.
        std::copy(mRenderBuffer.data() + mReadPosition, mRenderBuffer.data() + mWriteEnd, mRenderBuffer.data());
        mProcessedEnd -= mReadPosition;
        mWriteEnd -= mReadPosition;
        mReadPosition = 0;
    }
    if (mAccumulator.size() < size_t(count))
        mAccumulator.resize(size_t(count));
    if (mRenderBuffer.size() < size_t(mWriteEnd + count))
        mRenderBuffer.resize(size_t(mWriteEnd + count));
    std::vector<int16_t>& scratch = mRenderScratch;
    if (scratch.size() < size_t(EnergyMeter::updateLanes) * size_t(count))
        scratch.resize(size_t(EnergyMeter::updateLanes) * size_t(count));

    // One hold of the lock for the mix, the subtractor and the playout times.
    int32_t most;
    int32_t m;
    bool priming;
    bool direct;
    {
        const qor::thread::mutex::lock hold(mLock);
        most = audioDataReadAccumulate(rate, mAccumulator.data(), scratch.data(), count, minimum, ntpTime);
        // The sums are zero beyond most, so a shortfall is made up with silence. With count 480,
        // minimum 160 and most 100, 160 samples are taken and the last 60 are zeros.
        m = std::min(count, std::max(most, minimum));
        // With nothing held back or already copied out, and no subtractor, the mix goes to the device without
        // passing the buffer.
        direct = !mNoiseSubtractor && mWriteEnd == 0 && k == 0;
        int16_t* const mixed = direct ? out : mRenderBuffer.data() + mWriteEnd;
        clipBlock(mixed, mAccumulator.data(), m);
        if (!direct)
            mWriteEnd += m;
        if (!mNoiseSubtractor) {
            // A subtractor switched off while priming must not leave the device silent.
            mProcessedEnd = mWriteEnd;
            mPriming = false;
        } else {
            // The subtractor is built for one rate, so a new device rate needs a new one, which
            // starts without what the old one had learned.
            if (rate != mRenderRate) {
                mRenderRate = rate;
                mNoiseSubtractor = std::make_unique<qor::dsp::spectral_noise_subtractor3>(rate);
            }
            const int32_t block = mNoiseSubtractor->frame_size();
            // Only whole frames can be processed. If a frame were 256 samples, 600 held samples
            // would give 512 ready ones, enough for an n of 480. With 500 held only 256 would be
            // ready, so priming starts: the device gets silence until the whole frames reach three
            // times the largest read, here 1440 and so six frames.
            const int32_t whole = mWriteEnd - mWriteEnd % block;
            const int32_t threshold = mPriming ? 3 * mLargestRead : n;
            mPriming = whole < threshold;
            if (!mPriming)
                while (mWriteEnd - mProcessedEnd >= block) {
                    int16_t* at = mRenderBuffer.data() + mProcessedEnd;
                    mNoiseSubtractor->process(at, at);
                    mProcessedEnd += block;
                }
        }
        // Copied because mPriming is used again after the lock is released.
        priming = mPriming;
        publishPlayoutTimes();
    }
    if (most < minimum)
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, "AudioIo"); log.entry)
            log.message("AudioIo::audioDataReadAccumulate")
                .message("\nNot Enough Data.")
                .attribute("Min Size", minimum)
                .attribute("Max Read", most);
    int32_t tail;
    if (direct) {
        // Here k is zero and the mix is already in out, so m is the whole result, which may be
        // less than count.
        tail = m;
    } else if (!priming) {
        tail = std::min(n, mProcessedEnd - mReadPosition);
        std::copy_n(mRenderBuffer.data() + mReadPosition, tail, out + k);
        mReadPosition += tail;
    } else {
        // While priming, the device gets a full count, with zeros after the k samples already
        // copied. The mix made in this read stays in the buffer.
        tail = n;
        std::fill_n(out + k, n, int16_t(0));
    }
    return k + tail;
}

void AudioIoMixer::publishPlayoutTimes()
{
    mLock.assert_held();
    // One time is taken for all sessions, so their anchors refer to the same moment. It is read
    // under the same hold of the lock as the mix, so the timings belong to the block just read.
    const uint64_t taken = ntpNow();
    for (size_t i = mSessions.size(); i-- > 0;) {
        Session& session = *mSessions[i];
        if (!session.mPlayout)
            continue;
        // Written only by the render path, under the audio I/O lock held here: no session lock is needed.
        const FrameTiming& timing = session.mPlayoutTiming;
        // A session without valid timing keeps the anchor it published last.
        if (timing.valid)
            session.mPlayout->set({true, timing.rtpTimestamp, timing.ntpTime, taken});
    }
}

void AudioIoMixer::audioDataSourceReset()
{
    const qor::thread::mutex::lock hold(mLock);
    for (size_t i = mSessions.size(); i-- > 0;) {
        Session& session = *mSessions[i];
        // The lock order is the mixer's and then the session's. Code holding a session's lock must
        // not go on to take mLock, or the two threads could deadlock.
        const qor::thread::mutex::lock sessionHold(session.mLock);
        if (session.mDecoder)
            session.mDecoder->audioDataSourceReset();
    }
}

void AudioIoMixer::setIncomingNoiseSubtraction(bool on)
{
    const qor::thread::mutex::lock hold(mLock);
    // Asking for the state already set keeps the present subtractor and what it has learned.
    if (on == bool(mNoiseSubtractor))
        return;
    if (on) {
        // mRenderRate is updated only by reads that have a subtractor, so it may lag behind the
        // device. The next read then builds a new one: switched on for the first time with a
        // device at 48000, this one is made for 8000 and replaced.
        mNoiseSubtractor = std::make_unique<qor::dsp::spectral_noise_subtractor3>(mRenderRate);
    } else {
        mNoiseSubtractor.reset();
    }
}

qor::array_const_ref<Bridge::TelephoneEvent> AudioIoMixer::telephoneEventFormats() noexcept
{
    // The length is given by hand and has to follow the table if entries are added or removed.
    return {Bridge::telephoneEventTable, 3};
}

void AudioIoMixer::codecMediaInfo(const Codec::AudioInfo& descriptor, Codec::Description& record) noexcept
{
    record.media = Codec::Media::Audio;
    // Sets the descriptor's default rate, whereas forceGetDispatcher asks for the rate under the
    // send options, which may differ.
    record.sampleRateInHertz = descriptor.defaultSampleRate();
}

int32_t AudioIoMixer::durationInUnitsOf2Ms(double seconds) noexcept
{
    int32_t shortest = INT32_MAX;
    for (int32_t rate : {48000, 16000, 8000}) {
        // A duration is cut to whole samples and then to whole units, 500 to the second: 0.02 s is
        // 960 samples at 48000 and 960 * 500 / 48000 = 10 units. A product that rounds to just
        // under a whole sample can lose a unit at one rate, and the minimum keeps that lower
        // value. The duration must stay below about 44739 s for the samples at 48000 to fit 32
        // bits.
        const int32_t samples = int32_t(seconds * rate);
        shortest = std::min(shortest, int32_t(int64_t(samples) * 500 / rate));
    }
    return shortest;
}
} // namespace Rtp::Private
