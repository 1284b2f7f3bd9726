// The recording mixer: two (or more) streams of samples from different audio threads, joined into fixed frames
// that are either summed into one channel or interleaved one channel per stream, and the byte reader over them.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_thread_light_mutex.h"
#include "files/qor_stream.h"

#include <cstdint>
#include <mutex>

namespace Recorder
{
// Joins the streams of one recording into frames of `frameLength` samples per channel. A frame is due when every
// stream holds a full one, when one stream runs more than `skewLimit` frames ahead of another, or once flushing,
// when frames are forced out with zeros for what is missing. Push runs on the audio threads, pull and recycle on
// the writer thread, flush on the main thread. Owned by the recording controller.
class Mixer
{
public:
    // One frame buffer: at most one frame length of samples while queued; the frames pulled always hold a whole
    // frame (times the stream count when interleaved).
    struct Frame
    {
        qor::array<int16_t> samples;
        Frame* next = nullptr;
    };

    static constexpr int32_t sumMode = 0;
    static constexpr int32_t interleaveMode = 1;

    // Any mode but the two above produces no frames.
    Mixer(int32_t mode, int32_t frameLength, int32_t skewLimit);
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;
    ~Mixer();

    // The new stream's index, counted from 0 in the order of registration.
    int32_t addStream();
    // An index that was never registered is passed over.
    void push(int32_t stream, const int16_t* samples, int32_t count);
    // The next frame, or null when none is due; give it back with recycle.
    qor::auto_ptr<Frame> pull();
    // The same, giving a used frame back to the pool with the buffers this pull frees, under one hold of the pool
    // lock; the used frame goes back also when no frame is due.
    qor::auto_ptr<Frame> pull(qor::auto_ptr<Frame> used);
    void recycle(qor::auto_ptr<Frame> frame);
    // From now on every pull forces a frame out while any stream holds samples. Never undone.
    void flush();

    // Samples per channel in the frames pulled so far.
    int64_t producedSamples() const;
    // Samples pushed and not yet pulled, over all streams.
    int64_t heldSamples() const;
    int32_t frameLength() const noexcept { return mFrameLength; }

private:
    struct Stream
    {
        Frame* oldest = nullptr;
        Frame* newest = nullptr;
        int32_t entries = 0;
    };

    int32_t completeFrames(const Stream& stream) const;
    // Null when a stream that is looked at has nothing (not forced) or when no stream holds a sample.
    bool ready(bool forced) const;
    // Both add the buffers they free to the chain (linked by `next`) that the pull gives back at once.
    qor::auto_ptr<Frame> mixFrame(bool forced, Frame*& freed);
    qor::auto_ptr<Frame> interleaveFrame(bool forced, Frame*& freed);
    Frame* takeOldest(Stream& stream);
    // A chain of `count` buffers linked by `next`, pooled ones first, under one hold of the pool lock.
    Frame* fromPool(int32_t count);
    // Gives a chain linked by `next` back under one hold of the pool lock; a buffer the pool has no room for is
    // freed.
    void toPool(Frame* chain) noexcept;
    void fill(Stream& stream, const int16_t*& samples, int32_t& count);

    const int32_t mFrameLength;
    const int32_t mSkewLimit;
    const int32_t mMode;
    // Guards the streams, the counters and the flushing mark; the pool's lock is taken inside it, never around it.
    mutable qor::thread::light_mutex mStreamsLock;
    int64_t mProduced = 0;
    bool mFlushing = false;
    qor::array<Stream> mStreams;
    qor::thread::light_mutex mPoolLock;
    qor::array<Frame*> mPool;
};

// Reads the mixer's frames as little-endian bytes, never more than one frame per read, and cannot seek. Used by
// the writer thread alone; owned by the recording controller, which destroys it before the mixer.
class MixerDeserializer final : public qor::deserializer
{
public:
    explicit MixerDeserializer(Mixer& mixer) noexcept : mMixer(mixer) {}
    MixerDeserializer(const MixerDeserializer&) = delete;
    MixerDeserializer& operator=(const MixerDeserializer&) = delete;
    ~MixerDeserializer() override;

    qor::seekable* seekable() override { return nullptr; }
    // Callers ask for an even count; 0 when no frame is due.
    int32_t read(qor::array_ref<unsigned char> buffer) override;
    // The unread bytes of the current frame, else of the next one, pulled now; 0 when none is due.
    int64_t remaining() override;

private:
    int32_t unread() const noexcept { return mFrame ? mFrame->samples.size() - mRead : 0; }
    // Pulls the next frame when nothing is left unread, giving the used-up one back in the same pull.
    void advance();

    Mixer& mMixer;
    qor::auto_ptr<Mixer::Frame> mFrame;
    int32_t mRead = 0;
};
} // namespace Recorder
