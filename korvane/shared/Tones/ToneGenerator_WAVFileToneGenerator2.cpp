/*
 * Turns a sound file or stream into mono samples by stacking filters, each reading from the one
 * below. A constructor settles the format, a format's own opener checks the header and adds the
 * decoder and adapter, and the common part adds the rest. Every read, seek and length query then
 * goes to the last filter, which pulls through the others. Without an accepted source the list of
 * filters is empty, and each of these calls falls back to zeros or does nothing.
 */
#include "Tones/ToneGenerator_WAVFileToneGenerator2.h"

#include "AudioFiles/OggOpus_Page.h"
#include "Logging/Logging_Facility.h"
#include "Player/Player_CafFileSource.h"
#include "Player/Player_Ima4ToLinear.h"
#include "Player/Player_Mp3FileSource.h"
#include "Player/Player_Mp3ToLinear.h"
#include "Player/Player_OggOpusFileSource.h"
#include "Player/Player_Reverse.h"
#include "Player/Player_SampleFilterAdapter.h"
#include "Player/Player_SampleRateConverter.h"
#include "Player/Player_Speed.h"
#include "Player/Player_Stereo2Mono.h"
#include "Player/Player_UlawToLinear.h"
#include "Player/Player_WavFileSource.h"
#include "core/qor_exception.h"
#include "core/qor_format.h"
#include "dsp/qor_dsp_sample_rate_converter.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ToneGenerator
{
namespace
{
namespace file = qor::filesystem2::file;

// Exact comparison works because these rates are whole numbers that a double holds exactly. Only
// WAV and CAF go through this list; MP3 needs just a positive rate, and Ogg Opus has a fixed one.
bool acceptedRate(double rate) noexcept
{
    for (const double accepted : {8000.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0}) {
        if (rate == accepted)
            return true;
    }
    return false;
}

constexpr uint32_t fourCharacters(const char (&text)[5]) noexcept
{
    // The first character lands in the highest byte: "lpcm" gives 0x6C70636D. Going through
    // uint8_t keeps a negative char from spreading its sign over the other bytes.
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 |
           uint32_t(uint8_t(text[3]));
}

// CAF's linear samples are little-endian only when the flags say so.
constexpr uint32_t cafLittleEndianFlag = 2;
constexpr int32_t waveFormatPcm = 1;
constexpr int32_t waveFormatMuLaw = 7;
constexpr int32_t speedLimit = 32;
} // namespace

qor::shared_ptr<qor::deserializer> WAVFileToneGenerator2::openStream(const qor::filesystem2::path& path)
{
    // With a result slot a failure is reported there, not raised.
    file::open_result::value opened = file::open_result::success;
    qor::auto_generic_handle handle =
        file::open(path.to_native(), file::mode::open_existing | file::mode::read | file::mode::share_read, &opened);
    if (!handle)
        return {};
    return qor::shared_ptr<qor::deserializer>(new file::deserializer_(std::move(handle)));
}

// The base starts at rate -1, which no real rate equals, so the first setSampleRate from open is
// not taken for an unchanged rate and gets to add the converter.
WAVFileToneGenerator2::WAVFileToneGenerator2(int32_t sampleRate, const qor::filesystem2::path& path, bool loop)
    : Base(-1)
{
    const qor::shared_ptr<qor::deserializer> stream = openStream(path);
    if (!stream) {
        Logging::log(qor::formatted("WAVFileToneGenerator2: failed to open file: %{}\n", path.to_native()));
        return;
    }
    // The extension of the last component, from its last dot; compared without regard to case.
    const qor::array_const_ref<char16_t> last = path.components.empty()
                                                    ? qor::array_const_ref<char16_t>()
                                                    : qor::array_const_ref<char16_t>(path.components.back());
    const qor::array_const_ref<char16_t> extension = last.slice(qor::filesystem2::path::extension_position(last));
    qor::string name;
    qor::filesystem2::path::append_piece(name, last);
    using text = qor::array_const_ref<char16_t>;
    if (text::equals_nocase(extension, u".wav")) {
        open(Format::wav, stream, loop, sampleRate);
    } else if (text::equals_nocase(extension, u".caf")) {
        open(Format::caf, stream, loop, sampleRate);
    } else if (text::equals_nocase(extension, u".opus") || text::equals_nocase(extension, u".ogg")) {
        open(Format::oggOpus, stream, loop, sampleRate);
    } else if (text::equals_nocase(extension, u".mp3")) {
        // Opened ahead of the common part, which for MP3 only looks whether a source is there. A
        // refusal leaves no source behind, so there is nothing to clear.
        if (!openMp3(stream, loop)) {
            Logging::log(qor::formatted("WAVFileToneGenerator2: invalid mp3 file: %{}\n", name));
            return;
        }
        open(Format::mp3, stream, loop, sampleRate);
    } else {
        Logging::log(qor::formatted("WAVFileToneGenerator2: unsupported snd file: %{}\n", name));
    }
}

WAVFileToneGenerator2::WAVFileToneGenerator2(int32_t sampleRate, qor::shared_ptr<qor::deserializer> stream, bool loop)
    : Base(-1)
{
    if (!stream)
        return;
    unsigned char magic[4] = {};
    int32_t got = 0;
    try {
        // A stream that can seek is read from its beginning, wherever it stood; any other from
        // where it stands.
        if (qor::seekable* view = stream->seekable())
            view->seek(0);
        got = OggOpus::readFully(*stream, magic);
    } catch (const qor::exception& failure) {
        Logging::log(qor::formatted("WAVFileToneGenerator2: exception in read_exact:\n%{}\n", failure.describe()));
        return;
    }
    if (got < 4) {
        Logging::log("WAVFileToneGenerator2: premature end of stream\n");
        return;
    }
    // Each source reads its own header from the start.
    if (std::memcmp(magic, "RIFF", 4) == 0) {
        open(Format::wav, stream, loop, sampleRate);
    } else if (std::memcmp(magic, "caff", 4) == 0) {
        open(Format::caf, stream, loop, sampleRate);
    } else if (std::memcmp(magic, "OggS", 4) == 0) {
        // MP3 comes last because no signature is tested for it: whatever the three others do not
        // claim is tried as MP3, and its opener decides.
        open(Format::oggOpus, stream, loop, sampleRate);
    } else if (openMp3(stream, loop)) {
        open(Format::mp3, stream, loop, sampleRate);
    } else {
        Logging::log("WAVFileToneGenerator2: unsupported file format\n");
    }
}

WAVFileToneGenerator2::~WAVFileToneGenerator2() = default;

// Works from the end of the chain to its source, since each stage refers to the one below. The
// three bare pointers point into mFilters and must not outlive its elements.
void WAVFileToneGenerator2::clear() noexcept
{
    mConverter = nullptr;
    mSpeed = nullptr;
    mReverse = nullptr;
    mFilters.clear();
    mDecoders.clear();
    mSource.reset();
    mSourceRate = 0;
    mChannels = 0;
}

bool WAVFileToneGenerator2::openWav(const qor::shared_ptr<qor::deserializer>& stream, bool loop)
{
    Player::WAVFileSource* source = new Player::WAVFileSource(stream, loop);
    // Owned before it is checked, so a refusal can simply return false and open clears what was
    // built.
    mSource.reset(source);
    const Player::WavFormat& format = source->format();
    if (!source->isValid() || !acceptedRate(format.sampleRate) || format.channels < 1 || format.channels > 2)
        return false;
    // 16-bit PCM goes straight to the adapter, while 8-bit mu-law is decoded to linear samples
    // first. Other combinations, such as 24-bit PCM, are refused.
    if (format.formatTag == waveFormatPcm && format.bitsPerSample == 16)
        addFilter<Player::SampleFilterAdapter>(*source);
    else if (format.formatTag == waveFormatMuLaw && format.bitsPerSample == 8)
        addFilter<Player::SampleFilterAdapter>(addDecoder<Player::ULawToLinear>(*source));
    else
        return false;
    mSourceRate = int32_t(format.sampleRate);
    mChannels = format.channels;
    return true;
}

bool WAVFileToneGenerator2::openCaf(const qor::shared_ptr<qor::deserializer>& stream, bool loop)
{
    Player::CAFFileSource* source = new Player::CAFFileSource(stream, loop);
    mSource.reset(source);
    const Player::CafDescription& description = source->description();
    // Kept unsigned until the range check has passed; after it the value is 1 or 2 and fits the
    // signed member.
    const uint32_t channels = description.channelsPerFrame;
    if (!source->isValid() || !acceptedRate(description.sampleRate) || channels < 1 || channels > 2)
        return false;
    if (description.formatId == fourCharacters("ima4") && channels == 1) {
        // IMA4 packets hold one channel each: a stereo file's would reach the mixer a packet at a time, not paired.
        addFilter<Player::SampleFilterAdapter>(addDecoder<Player::IMA4ToLinear>(*source));
    } else if (description.formatId == fourCharacters("lpcm") && description.bitsPerChannel == 16) {
        // Flags of 0 mean big-endian, flags of 2 little-endian; the adapter is told which.
        const bool bigEndian = (description.formatFlags & cafLittleEndianFlag) == 0;
        addFilter<Player::SampleFilterAdapter>(*source, bigEndian);
    } else if (description.formatId == fourCharacters("ulaw") && description.bitsPerChannel == 8) {
        addFilter<Player::SampleFilterAdapter>(addDecoder<Player::ULawToLinear>(*source));
    } else {
        return false;
    }
    mSourceRate = int32_t(description.sampleRate);
    mChannels = int32_t(channels);
    return true;
}

bool WAVFileToneGenerator2::openOggOpus(const qor::shared_ptr<qor::deserializer>& stream, bool loop)
{
    Player::OggOpusFileSource* source = new Player::OggOpusFileSource(stream, loop);
    mSource.reset(source);
    if (!source->isValid() || source->channels() < 1 || source->channels() > 2)
        return false;
    // No decoder is added, as the source itself delivers decoded samples.
    addFilter<Player::SampleFilterAdapter>(*source);
    // Opus decodes at 48 kHz whatever rate the recording had before encoding.
    mSourceRate = 48000;
    mChannels = source->channels();
    return true;
}

bool WAVFileToneGenerator2::openMp3(const qor::shared_ptr<qor::deserializer>& stream, bool loop)
{
    qor::auto_ptr<Player::Mp3FileSource> source = Player::Mp3FileSource::open(stream, loop);
    if (!source || source->sampleRate() <= 0 || source->channels() < 1 || source->channels() > 2)
        return false;
    // Taken before the move, which leaves the local pointer empty while the object stays where it
    // is.
    Player::Mp3FileSource& mp3 = *source;
    mSource = std::move(source);
    addFilter<Player::SampleFilterAdapter>(addDecoder<Player::Mp3ToLinear>(mp3));
    mSourceRate = mp3.sampleRate();
    mChannels = mp3.channels();
    return true;
}

void WAVFileToneGenerator2::open(Format format, const qor::shared_ptr<qor::deserializer>& stream, bool loop,
                                 int32_t sampleRate)
{
    // An MP3 source is opened before the format is known to be one.
    const bool accepted = format == Format::wav       ? openWav(stream, loop)
                          : format == Format::caf     ? openCaf(stream, loop)
                          : format == Format::oggOpus ? openOggOpus(stream, loop)
                                                      : bool(mSource);
    // A refused WAV, CAF or Ogg Opus file may already have set the source, so everything is
    // dropped and hasSource tells the truth.
    if (!accepted) {
        clear();
        return;
    }
    // A stereo 44100 Hz WAV played at 48000 Hz ends up with five filters: adapter, stereo to mono,
    // reverse, speed and converter. A mono one at its own rate has three. References to earlier
    // filters stay good while the list grows, because it holds pointers and not the filters.
    if (mChannels == 2)
        addFilter<Player::Stereo2Mono>(*output());
    // Reverse reads the samples that speed then averages, so that a backward walk keeps the speed's pace.
    mReverse = &addFilter<Player::Reverse>(*output());
    mSpeed = &addFilter<Player::Speed>(*output());
    // Comes last because the converter has to be the top filter: setSampleRate removes it by
    // dropping the last element.
    setSampleRate(float(sampleRate));
}

void WAVFileToneGenerator2::setSampleRate(float rate)
{
    if (rate == mSampleRate)
        return;
    Base::setSampleRate(rate);
    // The old converter goes before the new one is made, or the new one would wrap it and convert
    // twice. Moving a 44100 Hz file from 48000 to 44100 Hz just removes it, and the speed filter
    // becomes the output.
    if (mConverter) {
        mFilters.pop_back();
        mConverter = nullptr;
    }
    // Rates beyond what an integer holds are not rates.
    if (!(rate > 0 && rate < 2147483520.0f) || mFilters.empty() || int32_t(rate) == mSourceRate)
        return;
    const qor::dsp::resampling_ratio ratio = qor::dsp::resampling_ratio::of(int32_t(rate), mSourceRate);
    mConverter = &addFilter<Player::SampleRateConverter>(*output(), ratio);
}

int16_t WAVFileToneGenerator2::nextSample()
{
    int16_t sample = 0;
    Player::SampleFilter* chain = output();
    return chain && chain->read(&sample, 1) == 1 ? sample : 0;
}

int32_t WAVFileToneGenerator2::generate(int16_t* buffer, int32_t count)
{
    if (count <= 0)
        return 0;
    int32_t delivered = 0;
    // Asked for 160 samples with 100 left, a looping file gives 100 and then 60 from its start.
    // One that does not loop gives 100, then nothing: 60 zeros follow and 100 is returned.
    if (Player::SampleFilter* chain = output()) {
        // A looping file ends a read at its end and starts again with the next: read on until the block is full.
        while (delivered < count) {
            const int32_t n = chain->read(buffer + delivered, count - delivered);
            // A failure is passed on only if it comes first; after some samples it just ends the
            // block, and their count is returned.
            if (n < 0 && delivered == 0) {
                std::fill_n(buffer, count, int16_t(0));
                return n;
            }
            if (n <= 0)
                break;
            delivered += n;
        }
    }
    std::fill_n(buffer + delivered, count - delivered, int16_t(0));
    applyEnvelope(buffer, count);
    return delivered;
}

int32_t WAVFileToneGenerator2::setSpeed(int32_t value)
{
    // Widened first, since the magnitude of INT32_MIN does not fit 32 bits. A value of -40 plays
    // backwards at factor 32 and returns 40, while speed then tells -32. INT32_MIN returns
    // INT32_MAX. A value of 0 sets factor 0 and forward.
    const int64_t magnitude = std::abs(int64_t(value));
    if (mReverse)
        mReverse->reverse = value < 0;
    if (mSpeed)
        mSpeed->factor = int32_t(std::min<int64_t>(magnitude, speedLimit));
    return int32_t(std::min<int64_t>(magnitude, INT32_MAX));
}

int32_t WAVFileToneGenerator2::speed() const noexcept
{
    const int32_t factor = mSpeed ? mSpeed->factor : 0;
    return mReverse && mReverse->reverse ? -factor : factor;
}

int64_t WAVFileToneGenerator2::duration()
{
    Player::SampleFilter* chain = output();
    return chain ? chain->duration().milliseconds : 0;
}

int32_t WAVFileToneGenerator2::length()
{
    Player::SampleFilter* chain = output();
    return chain ? chain->length() : 0;
}

int32_t WAVFileToneGenerator2::position()
{
    Player::SampleFilter* chain = output();
    return chain ? chain->position() : 0;
}

// Goes to the same last filter as length and position, so all three share one scale. That scale
// follows the output rate: a position remembered from before a rate change does not fit
// afterwards.
void WAVFileToneGenerator2::seek(int32_t position)
{
    if (Player::SampleFilter* chain = output())
        chain->seek(position);
}
} // namespace ToneGenerator
