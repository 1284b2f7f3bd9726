// A tone generator as an audio source of the media path: a tone sent to the remote party.
#pragma once

#include "Tones/ToneGenerator_Base.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_thread_mutex.h"
#include "rtp/Rtp_MediaIo.h"

#include <cstdint>

namespace ToneGenerator
{
// Serialises every use of the generator under its own lock, so that the RTP session's audio thread can read it
// while the main thread changes its rate. Without a generator it reads zeros and mixes nothing. Owned by the RTP
// session it is handed to, and with it the generator.
class IndependentAudioSourceAdapter final : public Rtp::Bridge::IIndependentAudioDataSource
{
public:
    explicit IndependentAudioSourceAdapter(qor::auto_ptr<Base> generator) noexcept : mGenerator(std::move(generator)) {}

    // Generates the buffer's `count` samples; the rate and the time are not used. The generator's count, or
    // `minimum` zeros (at most the buffer) without one.
    int32_t audioDataSourceRead(int32_t rate, int16_t* samples, int32_t count, int32_t minimum,
                                uint64_t ntpTime) override;
    // Nothing is buffered here.
    void audioDataSourceReset() override {}
    void setSampleRate(int32_t rate) override;
    // Adds the generator's next `count` samples into the buffer; the count, 0 without a generator.
    int32_t mix(int16_t* samples, int32_t count);

private:
    qor::thread::mutex mLock;
    qor::auto_ptr<Base> mGenerator QOR_GUARDED_BY(mLock);
};
} // namespace ToneGenerator
