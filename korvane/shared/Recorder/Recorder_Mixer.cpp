#include "Recorder/Recorder_Mixer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include <emmintrin.h>

namespace Recorder
{
namespace
{
// into[i] + from[i], held to the 16-bit range; eight at a time with the processor's saturating add.
void addSaturated(int16_t* into, const int16_t* from, int32_t count) noexcept
{
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(into + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(into + i), _mm_adds_epi16(a, b));
    }
    for (; i < count; ++i)
        into[i] = int16_t(std::clamp<int32_t>(int32_t(into[i]) + from[i], std::numeric_limits<int16_t>::min(),
                                              std::numeric_limits<int16_t>::max()));
}
} // namespace

Mixer::Mixer(int32_t mode, int32_t frameLength, int32_t skewLimit)
    : mFrameLength(frameLength), mSkewLimit(skewLimit), mMode(mode)
{
}

Mixer::~Mixer()
{
    {
        const std::lock_guard<qor::thread::light_mutex> hold(mStreamsLock);
        for (Stream& stream : mStreams) {
            while (Frame* frame = stream.oldest) {
                stream.oldest = frame->next;
                delete frame;
            }
        }
    }
    const std::lock_guard<qor::thread::light_mutex> hold(mPoolLock);
    for (Frame* frame : mPool)
        delete frame;
}

int32_t Mixer::addStream()
{
    const std::lock_guard<qor::thread::light_mutex> hold(mStreamsLock);
    mStreams.push_back(Stream());
    return mStreams.size() - 1;
}

Mixer::Frame* Mixer::fromPool(int32_t count)
{
    Frame* chain = nullptr;
    {
        const std::lock_guard<qor::thread::light_mutex> hold(mPoolLock);
        for (; count > 0 && !mPool.empty(); --count) {
            Frame* frame = mPool.back();
            mPool.pop_back();
            frame->next = chain;
            chain = frame;
        }
    }
    try {
        for (; count > 0; --count) {
            Frame* frame = new Frame;
            frame->next = chain;
            chain = frame;
        }
    } catch (...) {
        toPool(chain);
        throw;
    }
    return chain;
}

void Mixer::toPool(Frame* chain) noexcept
{
    if (!chain)
        return;
    const std::lock_guard<qor::thread::light_mutex> hold(mPoolLock);
    while (Frame* frame = chain) {
        chain = frame->next;
        frame->next = nullptr;
        try {
            mPool.push_back(frame);
        } catch (...) {
            // A pool that cannot grow keeps what it has; the buffer is only a spare.
            delete frame;
        }
    }
}

void Mixer::recycle(qor::auto_ptr<Frame> frame)
{
    if (!frame)
        return;
    frame->next = nullptr;
    toPool(frame.release());
}

void Mixer::flush()
{
    const std::lock_guard<qor::thread::light_mutex> hold(mStreamsLock);
    mFlushing = true;
}

int64_t Mixer::producedSamples() const
{
    const std::lock_guard<qor::thread::light_mutex> hold(mStreamsLock);
    return mProduced;
}

int64_t Mixer::heldSamples() const
{
    const std::lock_guard<qor::thread::light_mutex> hold(mStreamsLock);
    int64_t held = 0;
    for (const Stream& stream : mStreams)
        for (const Frame* frame = stream.oldest; frame; frame = frame->next)
            held += frame->samples.size();
    return held;
}

void Mixer::fill(Stream& stream, const int16_t*& samples, int32_t& count)
{
    Frame& newest = *stream.newest;
    const int32_t taken = std::min(count, mFrameLength - newest.samples.size());
    newest.samples.append(qor::array_const_ref<int16_t>(samples, taken));
    samples += taken;
    count -= taken;
}

void Mixer::push(int32_t index, const int16_t* samples, int32_t count)
{
    const std::lock_guard<qor::thread::light_mutex> hold(mStreamsLock);
    // Without a frame length no buffer could ever take a sample.
    if (index < 0 || index >= mStreams.size() || count <= 0 || mFrameLength <= 0)
        return;
    Stream& stream = mStreams[index];
    if (stream.newest && stream.newest->samples.size() < mFrameLength)
        fill(stream, samples, count);
    if (count <= 0)
        return;
    // Every buffer this push needs, taken at once.
    Frame* taken = fromPool(int32_t((int64_t(count) + mFrameLength - 1) / mFrameLength));
    while (Frame* frame = taken) {
        taken = frame->next;
        frame->next = nullptr;
        try {
            // Emptied, keeping its storage: the array's clear would free it, and a pooled buffer would be made
            // again for every frame on the audio thread.
            frame->samples.resize(0);
            frame->samples.reserve(mFrameLength);
        } catch (...) {
            delete frame;
            toPool(taken);
            throw;
        }
        if (stream.newest)
            stream.newest->next = frame;
        else
            stream.oldest = frame;
        stream.newest = frame;
        ++stream.entries;
        fill(stream, samples, count);
    }
}

int32_t Mixer::completeFrames(const Stream& stream) const
{
    return stream.entries - (stream.newest && stream.newest->samples.size() < mFrameLength ? 1 : 0);
}

Mixer::Frame* Mixer::takeOldest(Stream& stream)
{
    Frame* frame = stream.oldest;
    stream.oldest = frame->next;
    if (!stream.oldest)
        stream.newest = nullptr;
    --stream.entries;
    frame->next = nullptr;
    return frame;
}

bool Mixer::ready(bool forced) const
{
    if (mStreams.empty())
        return false;
    int32_t largest = 0;
    int32_t smallest = std::numeric_limits<int32_t>::max();
    for (const Stream& stream : mStreams) {
        if (!stream.oldest) {
            if (!forced)
                return false;
            continue;
        }
        if (!forced && stream.oldest->samples.size() != mFrameLength)
            return false;
        largest = std::max(largest, stream.oldest->samples.size());
        smallest = std::min(smallest, stream.oldest->samples.size());
    }
    return largest > 0 && (forced || smallest == mFrameLength);
}

qor::auto_ptr<Mixer::Frame> Mixer::mixFrame(bool forced, Frame*& freed)
{
    if (!ready(forced))
        return {};
    // The fullest oldest buffer (the first on a tie) becomes the frame; the others are added into it.
    int32_t chosen = -1;
    for (int32_t i = 0; i < mStreams.size(); ++i) {
        const Frame* oldest = mStreams[i].oldest;
        if (oldest && (chosen < 0 || oldest->samples.size() > mStreams[chosen].oldest->samples.size()))
            chosen = i;
    }
    qor::auto_ptr<Frame> out(takeOldest(mStreams[chosen]));
    out->samples.resize(mFrameLength);
    for (int32_t i = 0; i < mStreams.size(); ++i) {
        if (i == chosen || !mStreams[i].oldest)
            continue;
        Frame* other = takeOldest(mStreams[i]);
        addSaturated(out->samples.data(), other->samples.data(), other->samples.size());
        other->next = freed;
        freed = other;
    }
    return out;
}

qor::auto_ptr<Mixer::Frame> Mixer::interleaveFrame(bool forced, Frame*& freed)
{
    if (!ready(forced))
        return {};
    const int32_t channels = mStreams.size();
    qor::auto_ptr<Frame> out;
    // A buffer this pull frees serves as the frame before one from the pool.
    if (freed) {
        out.reset(freed);
        freed = freed->next;
        out->next = nullptr;
    } else {
        out.reset(fromPool(1));
    }
    out->samples.resize(0);
    out->samples.resize(channels * mFrameLength);
    std::fill(out->samples.begin(), out->samples.end(), int16_t(0));
    for (int32_t i = 0; i < channels; ++i) {
        if (!mStreams[i].oldest)
            continue;
        Frame* taken = takeOldest(mStreams[i]);
        for (int32_t j = 0; j < taken->samples.size(); ++j)
            out->samples[i + j * channels] = taken->samples[j];
        taken->next = freed;
        freed = taken;
    }
    return out;
}

qor::auto_ptr<Mixer::Frame> Mixer::pull()
{
    return pull({});
}

qor::auto_ptr<Mixer::Frame> Mixer::pull(qor::auto_ptr<Frame> used)
{
    Frame* freed = used.release();
    if (freed)
        freed->next = nullptr;
    const std::lock_guard<qor::thread::light_mutex> hold(mStreamsLock);
    // The buffers freed here go back under one hold of the pool lock, however the pull ends.
    struct GiveBack
    {
        Mixer& mixer;
        Frame*& chain;
        ~GiveBack() { mixer.toPool(chain); }
    } const giveBack{*this, freed};
    int32_t least = 0;
    int32_t most = 0;
    for (int32_t i = 0; i < mStreams.size(); ++i) {
        const int32_t complete = completeFrames(mStreams[i]);
        least = i == 0 ? complete : std::min(least, complete);
        most = i == 0 ? complete : std::max(most, complete);
    }
    const bool forced = mFlushing || most - least > mSkewLimit;
    if (least < 1 && !forced)
        return {};
    qor::auto_ptr<Frame> frame;
    if (mMode == sumMode)
        frame = mixFrame(forced, freed);
    else if (mMode == interleaveMode)
        frame = interleaveFrame(forced, freed);
    if (frame)
        mProduced += mFrameLength;
    return frame;
}

MixerDeserializer::~MixerDeserializer() = default;

void MixerDeserializer::advance()
{
    if (unread() > 0)
        return;
    mFrame = mMixer.pull(std::move(mFrame));
    mRead = 0;
}

int32_t MixerDeserializer::read(qor::array_ref<unsigned char> buffer)
{
    advance();
    static_assert(std::endian::native == std::endian::little, "samples are copied out as little-endian bytes");
    const int32_t samples = std::min(buffer.size() / 2, unread());
    if (samples > 0)
        std::memcpy(buffer.data(), mFrame->samples.data() + mRead, size_t(samples) * 2);
    mRead += samples;
    return samples * 2;
}

int64_t MixerDeserializer::remaining()
{
    advance();
    return int64_t(unread()) * 2;
}
} // namespace Recorder
