// Mobile echo control over the WebRTC library: speaker and microphone streams cut into 10 ms blocks.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_exception.h"
#include "core/qor_location.h"
#include "core/qor_noncopyable.h"
#include "core/qor_string.h"
#include "core/qor_thread_mutex.h"

#include <cstdint>
#include <memory>

namespace WebRTC
{

// Mobile echo control over the WebRTC library. Not thread-safe: the caller serialises every call on one wrapper (render
// and capture run on two threads); each queue's own lock guards only its lists and is never held together with another.
// Its user owns it.
class AECM : qor::noncopyable
{
public:
    // A sample buffer whose length is fixed when it is allocated. A value, queued by the wrapper.
    struct Block
    {
        std::unique_ptr<int16_t[]> mSamples;
        int32_t mLength = 0;

        void allocate(int32_t length);
    };

    // A failure of the library, with its code and text. Thrown on the thread that called the wrapper.
    class LibraryException : public qor::exception
    {
    public:
        LibraryException(qor::array_const_ref<char> message, int32_t code, qor::location where);
        void append_message(qor::string& out) const override;

        qor::string mMessage;
        int32_t mCode;
    };

    // Receives the blocks the wrapper processes, for diagnostics. Called on the wrapper's caller's threads; its owner
    // installs it and outlives the wrapper.
    class DiagnosticSink
    {
    public:
        virtual ~DiagnosticSink() = default;
        virtual void speakerBlock(qor::array_const_ref<int16_t> samples) = 0;
        virtual void noisyMikeBlock(qor::array_const_ref<int16_t> samples) = 0;
        virtual void cleanMikeBlock(qor::array_const_ref<int16_t> samples) = 0;
        virtual void outputBlock(qor::array_const_ref<int16_t> samples) = 0;
    };

    // Blocks of one stream between its two threads, under the queue's own lock. Part of the wrapper.
    class BlockQueue
    {
    public:
        explicit BlockQueue(int32_t blockSize);

        // Full blocks beyond the limit are dropped, the newest first.
        void append(const int16_t* samples, int32_t count);
        // The oldest full block, or an empty one.
        Block take();
        void giveBack(Block&& block);
        int32_t readyCount();

    private:
        qor::array<Block> mReady;
        qor::array<Block> mSpare;
        int32_t mLimit = 64;
        qor::thread::mutex mLock;
        Block mFilling;
        int32_t mFillPosition = 0;
    };

    // Raises LibraryException when the library refuses the rate (it takes 8000 and 16000 Hz).
    AECM(int32_t samplingRate, bool useNoiseSuppression);
    virtual ~AECM();

    // Modes 0 (mildest) to 4; the mode in force stays when the library refuses one.
    void configureEchoMode(int32_t mode);
    void useNoiseSuppression(bool on);
    void bufferSpeaker(const int16_t* samples, int32_t count);
    // Writes the cleaned blocks at the start of `output`, grown when short, and returns their sample count.
    int32_t process(const int16_t* noisy, int32_t noisyCount, const int16_t* clean, int32_t cleanCount, Block& output,
                    int16_t delayMs, DiagnosticSink* sink);

private:
    struct InstanceFree
    {
        void operator()(void* instance) const noexcept;
    };

    void logState(qor::location where, const char* origin, const int16_t* echoMode, const bool* newNoiseSuppression);
    [[noreturn]] void raise(const char* message, qor::location where);
    const Block& filler();

    int32_t mSamplingRate;
    int32_t mBlockSize;
    std::unique_ptr<void, InstanceFree> mInstance;
    BlockQueue mSpeakerQueue;
    BlockQueue mNoisyMikeQueue;
    BlockQueue mCleanMikeQueue;
    int64_t mBufferSpeakerCount = 0;
    int64_t mProcessCount = 0;
    Block mFillerBlock;
    bool mUseNoiseSuppression;
};

} // namespace WebRTC
