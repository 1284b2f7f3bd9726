#include "Tones/Ringtone_Base.h"

#include "Tones/ToneGenerator_WAVFileToneGenerator2.h"

#include <utility>

namespace Ringtone
{
namespace
{
constexpr int32_t rampSamples = 120;
constexpr float leadingSilenceMs = 1000;
} // namespace

Generated::Generated(qor::filesystem2::path file, int32_t fileDurationMs, int32_t trailingSilenceMs)
    : Base("generated"),
      mFileDurationMs(fileDurationMs),
      mTrailingSilenceMs(trailingSilenceMs),
      mPath(std::move(file)),
      mStream(ToneGenerator::WAVFileToneGenerator2::openStream(mPath))
{
}

Generated::Generated(const Generated& other) noexcept
    : Base(other.kind()),
      mFileDurationMs(other.mFileDurationMs),
      mTrailingSilenceMs(other.mTrailingSilenceMs),
      mPath(other.mPath),
      mStream(other.mStream),
      mPlaying(other.mPlaying)
{
}

qor::auto_ptr<ToneGenerator::Base> Generated::createGenerator(int32_t sampleRate)
{
    qor::auto_ptr<ToneGenerator::Periodic> cycle(new ToneGenerator::Periodic(float(sampleRate), rampSamples));
    cycle->addSegment(qor::auto_ptr<ToneGenerator::Base>(new ToneGenerator::Silence), leadingSilenceMs);
    if (mStream) {
        ToneGenerator::WAVFileToneGenerator2* sound =
            new ToneGenerator::WAVFileToneGenerator2(sampleRate, mStream, true);
        qor::auto_ptr<ToneGenerator::Base> owned(sound);
        const float duration = mFileDurationMs >= 1 ? float(mFileDurationMs)
                               : sampleRate > 0     ? float(int32_t(float(sound->length()) * 1000 / float(sampleRate)))
                                                    : 0.0f;
        cycle->addSegment(std::move(owned), duration);
    }
    if (mTrailingSilenceMs > 0)
        cycle->addSegment(qor::auto_ptr<ToneGenerator::Base>(new ToneGenerator::Silence), float(mTrailingSilenceMs));
    return qor::auto_ptr<ToneGenerator::Base>(cycle.release());
}

qor::auto_ptr<Base> Generated::clone() const
{
    return qor::auto_ptr<Base>(new Generated(*this));
}
} // namespace Ringtone
