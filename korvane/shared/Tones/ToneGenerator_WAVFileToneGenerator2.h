// The tone generator that plays a sound file (WAV, CAF, MP3 or Ogg Opus) through the player's chain at any rate.
#pragma once

#include "Player/Player_DataFilter.h"
#include "Player/Player_SampleFilter.h"
#include "Tones/ToneGenerator_Base.h"
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_shared_ptr.h"
#include "files/qor_filesystem2_path.h"
#include "files/qor_stream.h"

#include <cstdint>
#include <utility>

namespace Player
{
class Reverse;
class SampleRateConverter;
class Speed;
} // namespace Player

namespace ToneGenerator
{
// Recognises the format (by the file's extension, or by a stream's first four bytes), builds the chain of a source,
// its decoder, the adapter to samples, stereo to mono, reverse, speed and a rate converter when the file's rate is
// not the output's, and pulls mono samples from its end. A file it cannot use leaves it without source: it logs why
// and delivers zeros. The stream is shared with the source, so that a file removed while it plays keeps playing.
// Not thread-safe, as every generator; owned by whoever made it.
class WAVFileToneGenerator2 final : public Base
{
public:
    WAVFileToneGenerator2(int32_t sampleRate, const qor::filesystem2::path& file, bool loop);
    WAVFileToneGenerator2(int32_t sampleRate, qor::shared_ptr<qor::deserializer> stream, bool loop);
    ~WAVFileToneGenerator2() override;

    // The file opened for reading, shared as the stream constructor takes it; null when it cannot be opened.
    static qor::shared_ptr<qor::deserializer> openStream(const qor::filesystem2::path& path);

    // 0 without source or at the end.
    int16_t nextSample() override;
    // Replaces the rate converter at the end of the chain.
    void setSampleRate(float rate) override;
    // The samples the chain delivered (a negative inner result when it failed at once); the rest are zeros.
    int32_t generate(int16_t* buffer, int32_t count) override;
    int32_t mix(int16_t* buffer, int32_t count) override { return mixGenerated(buffer, count); }

    // Backwards for a negative value; the factor is held to 32. The value's magnitude.
    int32_t setSpeed(int32_t value);
    // The factor, negative while playing backwards.
    int32_t speed() const noexcept;
    // Milliseconds as the chain tells them; 0 without source.
    int64_t duration();
    // Samples at the output rate; 0 without source.
    int32_t length();
    int32_t position();
    void seek(int32_t position);

    bool hasSource() const noexcept { return bool(mSource); }
    // The file's rate; 0 until a source is accepted.
    int32_t sourceSampleRate() const noexcept { return mSourceRate; }
    // The converter at the end of the chain, if the rates differ.
    const Player::SampleRateConverter* sampleRateConverter() const noexcept { return mConverter; }
    int32_t sampleFilterCount() const noexcept { return mFilters.size(); }

private:
    enum class Format
    {
        wav,
        caf,
        oggOpus,
        mp3,
    };

    // The chain for the format over the stream; the source is kept only when the format is accepted.
    void open(Format format, const qor::shared_ptr<qor::deserializer>& stream, bool loop, int32_t sampleRate);
    bool openWav(const qor::shared_ptr<qor::deserializer>& stream, bool loop);
    bool openCaf(const qor::shared_ptr<qor::deserializer>& stream, bool loop);
    bool openOggOpus(const qor::shared_ptr<qor::deserializer>& stream, bool loop);
    bool openMp3(const qor::shared_ptr<qor::deserializer>& stream, bool loop);
    // A decoder or a sample filter made over what it wraps and kept with the chain.
    template <typename Decoder, typename... Arguments>
    Decoder& addDecoder(Arguments&&... arguments)
    {
        Decoder* decoder = new Decoder(std::forward<Arguments>(arguments)...);
        mDecoders.push_back(qor::auto_ptr<Player::DataFilter>(decoder));
        return *decoder;
    }
    template <typename Filter, typename... Arguments>
    Filter& addFilter(Arguments&&... arguments)
    {
        Filter* filter = new Filter(std::forward<Arguments>(arguments)...);
        mFilters.push_back(qor::auto_ptr<Player::SampleFilter>(filter));
        return *filter;
    }
    Player::SampleFilter* output() const noexcept { return mFilters.empty() ? nullptr : mFilters.back().get(); }
    void clear() noexcept;

    // Destroyed in reverse: the filters, then the decoders, then the source they wrap.
    qor::auto_ptr<Player::DataFilter> mSource;
    qor::array<qor::auto_ptr<Player::DataFilter>> mDecoders;
    qor::array<qor::auto_ptr<Player::SampleFilter>> mFilters;
    int32_t mSourceRate = 0;
    int32_t mChannels = 0;
    Player::Speed* mSpeed = nullptr;
    Player::Reverse* mReverse = nullptr;
    Player::SampleRateConverter* mConverter = nullptr;
};
} // namespace ToneGenerator
