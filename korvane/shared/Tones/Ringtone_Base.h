// Ringtones: what rings while a call rings, and the engine's own ringtone, a sound file played in a cycle.
#pragma once

#include "Tones/ToneGenerator_Base.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_shared_ptr.h"
#include "files/qor_filesystem2_path.h"
#include "files/qor_stream.h"

#include <cstdint>

namespace Ringtone
{
// A ringtone as the ringing part of the media bridge sees it: either a generator to play, or a sound that plays by
// other means and is stopped here. Made by the tone manager or the application's ringtone provider, owned by whoever
// asked; used on the main thread.
class Base
{
public:
    explicit Base(const char* kind) noexcept : mKind(kind) {}
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;
    virtual ~Base() = default;

    // The generator that plays the ringtone at the rate; null when it plays by other means.
    virtual qor::auto_ptr<ToneGenerator::Base> createGenerator(int32_t sampleRate) = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    virtual qor::auto_ptr<Base> clone() const = 0;

    // "generated" or "desktopRingtone".
    const char* kind() const noexcept { return mKind; }

private:
    const char* mKind;
};

// A second of silence, the file (for its own length, or a given duration that a looping file fills), then an
// optional silence, over and over. The file is opened once, at construction; the ringtone, its clones and the
// generators made from them all read that one stream, which each new generator seeks to its start. A file that
// cannot be opened gives a second of silence repeated, silently. Owned as any ringtone; main thread.
class Generated final : public Base
{
public:
    // A duration or silence of 0 or less: the file's own length, no silence.
    Generated(qor::filesystem2::path file, int32_t fileDurationMs, int32_t trailingSilenceMs);

    qor::auto_ptr<ToneGenerator::Base> createGenerator(int32_t sampleRate) override;
    void stop() override { mPlaying = false; }
    // Never by other means: the sound is the generator's.
    bool isPlaying() const override { return mPlaying; }
    // Shares the stream.
    qor::auto_ptr<Base> clone() const override;

    const qor::filesystem2::path& path() const noexcept { return mPath; }
    const qor::shared_ptr<qor::deserializer>& stream() const noexcept { return mStream; }

private:
    Generated(const Generated& other) noexcept;

    int32_t mFileDurationMs;
    int32_t mTrailingSilenceMs;
    qor::filesystem2::path mPath;
    qor::shared_ptr<qor::deserializer> mStream;
    bool mPlaying = false;
};
} // namespace Ringtone
