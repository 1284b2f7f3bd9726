/*
 * Removes loudspeaker echo from microphone audio with WebRTC's mobile echo canceller, which is fed
 * blocks of 10 ms. Three queues cut audio of arbitrary length into such blocks and keep the
 * unfinished remainder for the next call. Speaker audio waits in its queue until process hands it
 * to the library ahead of the microphone blocks, so it must be buffered before the process call
 * that is to cancel it. Used blocks go back to their queue for refilling. Library failures leave
 * as LibraryException.
 */
#include "WebRTC/WebRTC_AECM.h"

#include "WebRTC/WebRTC_Library.h"
#include "core/qor_incident.h"

#include <algorithm>
#include <cstring>

namespace WebRTC
{

namespace
{

// Blocks last 10 ms, so 15 of them hold 150 ms of speaker audio.
constexpr int32_t kMaxWaitingSpeakerBlocks = 15;
// Stands in for the library's own code when no instance exists that could be asked for one.
constexpr int32_t kUnspecifiedError = 12000;

const char* codeText(int32_t code)
{
    switch (code) {
    case 12000:
        return "Unspecified error";
    case 12001:
        return "Unsupported function";
    case 12002:
        return "Uninitialized instance";
    case 12003:
        return "Unexpected null pointer";
    case 12004:
        return "Bad parameter";
    default:
        return "Unknown error";
    }
}

} // namespace

// The new samples are uninitialised and the old ones are lost. The length changes only after the
// allocation succeeds, so a throwing `new` leaves the block as it was.
void AECM::Block::allocate(int32_t length)
{
    mSamples.reset(new int16_t[size_t(length)]);
    mLength = length;
}

AECM::LibraryException::LibraryException(qor::array_const_ref<char> message, int32_t code, qor::location where)
    : mCode(code)
{
    mMessage.append(message);
    location = where;
}

void AECM::LibraryException::append_message(qor::string& out) const
{
    out.append(qor::array_const_ref<char>("WebRTC AECM: "));
    out.append(mMessage);
    out.append(qor::array_const_ref<char>(": "));
    out.append(qor::array_const_ref<char>(codeText(mCode)));
}

AECM::BlockQueue::BlockQueue(int32_t blockSize)
{
    mFilling.allocate(blockSize);
}

// With blocks of 160, appending 400 samples makes two blocks ready and leaves 80 in the filling
// block. That block and its position are used outside the lock, so a queue takes one appending
// thread at a time.
void AECM::BlockQueue::append(const int16_t* samples, int32_t count)
{
    while (count > 0) {
        const int32_t step = std::min(mFilling.mLength - mFillPosition, count);
        std::memcpy(mFilling.mSamples.get() + mFillPosition, samples, size_t(step) * sizeof(int16_t));
        mFillPosition += step;
        samples += step;
        count -= step;
        // Short of full here means the input ran out, as the step was then the whole remaining
        // count.
        if (mFillPosition < mFilling.mLength)
            break;
        // Read before the move below, so the size does not depend on what a moved-from block
        // holds.
        const int32_t length = mFilling.mLength;
        Block next;
        {
            // New blocks enter at index 0 and the oldest sits at the end. At the limit the newest
            // block is the one dropped, and those already waiting stay.
            qor::thread::mutex::lock guard(mLock);
            if (mReady.size() < mLimit)
                mReady.insert(0, std::move(mFilling));
            if (!mFilling.mSamples && mSpare.size() > 0) {
                next = std::move(mSpare[mSpare.size() - 1]);
                mSpare.pop_back();
            }
        }
        // A block dropped at the limit is still in hand and filled again.
        if (mFilling.mSamples)
            next = std::move(mFilling);
        // Allocates only when no spare of the right length was found, and does so after the lock
        // is released.
        if (next.mLength != length)
            next.allocate(length);
        mFilling = std::move(next);
        mFillPosition = 0;
    }
}

// Gives the oldest ready block, or one with null samples when none waits; process ends its speaker
// loop on that null.
AECM::Block AECM::BlockQueue::take()
{
    qor::thread::mutex::lock guard(mLock);
    if (mReady.size() == 0)
        return {};
    Block oldest = std::move(mReady[mReady.size() - 1]);
    mReady.pop_back();
    return oldest;
}

void AECM::BlockQueue::giveBack(Block&& block)
{
    qor::thread::mutex::lock guard(mLock);
    mSpare.insert(0, std::move(block));
}

int32_t AECM::BlockQueue::readyCount()
{
    qor::thread::mutex::lock guard(mLock);
    return mReady.size();
}

void AECM::InstanceFree::operator()(void* instance) const noexcept
{
    WebRtcAecm_Free(instance);
}

// The queues are built from mBlockSize, so it must be declared before them in the class. At 16000
// Hz a block is 160 samples. If initialisation throws, the destructor does not run, but mInstance
// still frees the library instance.
AECM::AECM(int32_t samplingRate, bool useNoiseSuppression)
    : mSamplingRate(samplingRate),
      mBlockSize(samplingRate / 100),
      mSpeakerQueue(mBlockSize),
      mNoisyMikeQueue(mBlockSize),
      mCleanMikeQueue(mBlockSize),
      mUseNoiseSuppression(useNoiseSuppression)
{
    mInstance.reset(WebRtcAecm_Create());
    if (!mInstance)
        throw LibraryException("Failed to allocate WebRTC AECM instance", kUnspecifiedError, QOR_LOCATION);
    if (WebRtcAecm_Init(mInstance.get(), mSamplingRate) != 0)
        raise("Failed to initialize WebRTC AECM instance", QOR_LOCATION);
    logState(QOR_LOCATION, "WebRTC::AECM::AECM", nullptr, nullptr);
}

AECM::~AECM()
{
    logState(QOR_LOCATION, "WebRTC::AECM::~AECM", nullptr, nullptr);
}

// Needs a live instance, since the error code is read from it.
void AECM::raise(const char* message, qor::location where)
{
    // The library answers -1 and keeps the reason.
    throw LibraryException(message, WebRtcAecm_get_error_code(mInstance.get()), where);
}

// Returns early without a log entry, which spares the three queue locks. Those locks are taken
// here, so no caller may hold one.
void AECM::logState(qor::location where, const char* origin, const int16_t* echoMode, const bool* newNoiseSuppression)
{
    qor::incident::hidden::log log = qor::incident::log_debug(where);
    if (!log.entry)
        return;
    log.message(qor::array_const_ref<char>(origin));
    log.attribute("Sampling Rate", mSamplingRate)
        .attribute("Block Size", mBlockSize)
        .attribute("Speaker Blocks", mSpeakerQueue.readyCount())
        .attribute("Noisy Mike Blocks", mNoisyMikeQueue.readyCount())
        .attribute("Clean Mike Blocks", mCleanMikeQueue.readyCount())
        .attribute("Buffer Speaker Count", mBufferSpeakerCount)
        .attribute("Process Count", mProcessCount)
        .attribute("Use Noise Suppression", mUseNoiseSuppression ? "Yes" : "No");
    if (echoMode)
        log.attribute("---", "---").attribute("Echo Mode", *echoMode);
    if (newNoiseSuppression)
        log.attribute("---", "---").attribute("New Use Noise Suppression", *newNoiseSuppression ? "Yes" : "No");
}

// The 1 turns comfort noise on. The library accepts echo modes 0 to 4 and refuses others, which
// ends in the exception.
void AECM::configureEchoMode(int32_t mode)
{
    const auto echoMode = static_cast<int16_t>(mode);
    logState(QOR_LOCATION, "WebRTC::AECM::configureEchoMode", &echoMode, nullptr);
    if (WebRtcAecm_set_config(mInstance.get(), AecmConfig{1, echoMode}) != 0)
        raise("Failed to set echo mode", QOR_LOCATION);
}

void AECM::useNoiseSuppression(bool on)
{
    // Logged before the change, so the entry shows both the old and the new setting.
    logState(QOR_LOCATION, "WebRTC::AECM::useNoiseSuppression", nullptr, &on);
    mUseNoiseSuppression = on;
}

void AECM::bufferSpeaker(const int16_t* samples, int32_t count)
{
    if (mBufferSpeakerCount % 100 == 0)
        logState(QOR_LOCATION, "WebRTC::AECM::bufferSpeaker", nullptr, nullptr);
    ++mBufferSpeakerCount;
    mSpeakerQueue.append(samples, count);
    // Trims from the oldest end, so the most recent speaker audio survives when process falls
    // behind.
    while (mSpeakerQueue.readyCount() > kMaxWaitingSpeakerBlocks)
        mSpeakerQueue.giveBack(mSpeakerQueue.take());
}

// Built on first use and then kept. The pattern repeats every 8 samples, so sample 10 is 2. It
// goes only to the sink, never to the canceller.
const AECM::Block& AECM::filler()
{
    if (!mFillerBlock.mSamples) {
        static constexpr int16_t kPattern[8] = {0, 1, 2, 1, 0, -1, -2, -1};
        mFillerBlock.allocate(mBlockSize);
        for (int32_t i = 0; i < mBlockSize; ++i)
            mFillerBlock.mSamples[size_t(i)] = kPattern[i % 8];
    }
    return mFillerBlock;
}

// Returns the samples written, which can differ from noisyCount: with blocks of 160, a first call
// with 240 returns 160 and a second returns 320. It is 0 while no block is complete.
int32_t AECM::process(const int16_t* noisy, int32_t noisyCount, const int16_t* clean, int32_t cleanCount, Block& output,
                      int16_t delayMs, DiagnosticSink* sink)
{
    if (mProcessCount % 100 == 0)
        logState(QOR_LOCATION, "WebRTC::AECM::process", nullptr, nullptr);
    ++mProcessCount;
    mNoisyMikeQueue.append(noisy, noisyCount);
    if (cleanCount != 0)
        mCleanMikeQueue.append(clean, cleanCount);
    int32_t blocks = mNoisyMikeQueue.readyCount();
    // Noisy and clean blocks are consumed in pairs. With 3 noisy and 2 clean ready, 2 are
    // processed and the third noisy block waits for its partner.
    if (mUseNoiseSuppression)
        blocks = std::min(blocks, mCleanMikeQueue.readyCount());

    // Drains all waiting speaker blocks, even when no microphone block is ready.
    for (Block speaker = mSpeakerQueue.take(); speaker.mSamples; speaker = mSpeakerQueue.take()) {
        if (WebRtcAecm_BufferFarend(mInstance.get(), speaker.mSamples.get(), size_t(speaker.mLength)) != 0)
            raise("Failed to buffer speaker data", QOR_LOCATION);
        if (sink)
            sink->speakerBlock({speaker.mSamples.get(), speaker.mLength});
        mSpeakerQueue.giveBack(std::move(speaker));
    }

    // The output only grows, so its length may exceed this call's result; the return value tells
    // how much is valid.
    if (output.mLength < blocks * mBlockSize)
        output.allocate(blocks * mBlockSize);
    for (int32_t i = 0; i < blocks; ++i) {
        Block noisyBlock = mNoisyMikeQueue.take();
        // Without noise suppression the block stays empty, and its null pointer tells the library
        // there is no clean signal.
        Block cleanBlock = mUseNoiseSuppression ? mCleanMikeQueue.take() : Block{};
        int16_t* out = output.mSamples.get() + i * mBlockSize;
        if (WebRtcAecm_Process(mInstance.get(), noisyBlock.mSamples.get(), cleanBlock.mSamples.get(), out,
                               size_t(mBlockSize), delayMs) != 0)
            raise("Failed to process microphone data", QOR_LOCATION);
        if (sink) {
            sink->noisyMikeBlock({noisyBlock.mSamples.get(), noisyBlock.mLength});
            sink->outputBlock({out, mBlockSize});
        }
        mNoisyMikeQueue.giveBack(std::move(noisyBlock));
        if (cleanBlock.mSamples) {
            if (sink)
                sink->cleanMikeBlock({cleanBlock.mSamples.get(), cleanBlock.mLength});
            mCleanMikeQueue.giveBack(std::move(cleanBlock));
        } else if (sink) {
            // The sink still gets a clean block for each noisy one, so its streams stay equally
            // long.
            const Block& fill = filler();
            sink->cleanMikeBlock({fill.mSamples.get(), fill.mLength});
        }
    }
    return blocks * mBlockSize;
}

} // namespace WebRTC
