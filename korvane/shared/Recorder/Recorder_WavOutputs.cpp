#include "Recorder/Recorder_Output.h"

#include "codecs/G711Ulaw.h"
#include "core/qor_wipe.h"

namespace Recorder
{
namespace
{
constexpr int32_t pcmFormatTag = 1;
constexpr int32_t ulawFormatTag = 7;
constexpr int32_t pcmRate = 16000;
constexpr int32_t ulawRate = 8000;

// A drain's buffer, wiped when the drain ends however it ends: no audio stays behind on the stack.
template <typename T, size_t N>
struct WipedBuffer
{
    T values[N];
    ~WipedBuffer() { qor::hidden::wipe(values, sizeof values); }
};

// Reads until the buffer is full or the source has nothing more now: the source gives at most one frame a read,
// and the file then takes a whole buffer a write instead of one write a frame. An odd count ends the buffer, so
// that only its last byte is ever left over, as with one read a write. The bytes read.
template <size_t N>
int32_t fillFrom(qor::deserializer& from, unsigned char (&buffer)[N])
{
    int32_t filled = 0;
    while (filled < int32_t(N)) {
        const int32_t got = from.read(qor::array_ref<unsigned char>(buffer + filled, int32_t(N) - filled));
        if (got <= 0)
            break;
        filled += got;
        if (got & 1)
            break;
    }
    return filled;
}
} // namespace

WavOutput::WavOutput(int32_t channels, qor::auto_ptr<qor::serializer> sink, int32_t formatTag, int32_t sampleRate,
                     int32_t blockAlignment, int32_t bitsPerSample)
    : FileOutput(std::move(sink)),
      mChannels(channels),
      mFormatTag(formatTag),
      mSampleRate(sampleRate),
      mBlockAlignment(blockAlignment),
      mBitsPerSample(bitsPerSample)
{
    if (qor::serializer* out = this->sink())
        out->write(header(unfinishedWavDataBytes));
}

WavOutput::~WavOutput() = default;

qor::array<unsigned char> WavOutput::header(int64_t dataBytes) const
{
    return wavHeader(mFormatTag, mChannels, mSampleRate, mBlockAlignment, mBitsPerSample, dataBytes);
}

void WavOutput::finish()
{
    qor::serializer* out = sink();
    qor::seekable* seekable = out ? out->seekable() : nullptr;
    if (!seekable)
        return;
    seekable->seek(0);
    out->write(header(mDataBytes));
}

PCM16WAVOutput::PCM16WAVOutput(int32_t channels, qor::auto_ptr<qor::serializer> sink)
    : WavOutput(channels, std::move(sink), pcmFormatTag, pcmRate, (channels * 16 + 7) / 8, 16)
{
}

PCM16WAVOutput::~PCM16WAVOutput()
{
    beginDestruction();
}

int32_t PCM16WAVOutput::drain()
{
    qor::deserializer* from = source();
    qor::serializer* to = sink();
    if (!from || !to)
        return -1;
    WipedBuffer<unsigned char, 2000> buffer;
    int32_t total = 0;
    for (int32_t got; (got = fillFrom(*from, buffer.values)) > 0;) {
        const int32_t whole = got & ~1;
        to->write(qor::array_const_ref<unsigned char>(buffer.values, whole));
        wrote(whole);
        total += got;
    }
    return total;
}

ULawWAVOutput::ULawWAVOutput(int32_t channels, qor::auto_ptr<qor::serializer> sink)
    : WavOutput(channels, std::move(sink), ulawFormatTag, ulawRate, channels, 8)
{
}

ULawWAVOutput::~ULawWAVOutput()
{
    beginDestruction();
}

int32_t ULawWAVOutput::drain()
{
    qor::deserializer* from = source();
    qor::serializer* to = sink();
    if (!from || !to)
        return -1;
    WipedBuffer<unsigned char, 2000> bytes;
    WipedBuffer<int16_t, 1000> samples;
    WipedBuffer<unsigned char, 1000> codes;
    int32_t total = 0;
    for (int32_t got; (got = fillFrom(*from, bytes.values)) > 0;) {
        const int32_t count = got / 2;
        for (int32_t i = 0; i < count; ++i)
            samples.values[i] = int16_t(uint16_t(bytes.values[2 * i] | bytes.values[2 * i + 1] << 8));
        g711UlawEncode(samples.values, codes.values, count);
        to->write(qor::array_const_ref<unsigned char>(codes.values, count));
        wrote(count);
        total += got;
    }
    return total;
}
} // namespace Recorder
