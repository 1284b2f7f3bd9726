// Fuzzes the AMR-WB encoder: records of a mode (-1 to 16), a DTX switch and 320 samples encode into frames that
// the decoder takes again, with every float of the encoder's state finite.
#include "qor_fuzz_support.h"

#include "codecs/AmrwbInterface.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{

// Stops at the first NaN or infinity; the caller's count must not exceed the array behind the
// pointer.
bool finite(const float* values, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AmrwbEncoderInterface* encoder = amrwbEncoderCreate();
    AmrwbDecoderInterface* decoder = amrwbDecoderCreate();
    QOR_FUZZ_CHECK(encoder != nullptr && decoder != nullptr);
    // Both header bytes must be there, so a single leftover byte ends the run unused.
    while (size >= 2) {
        // The remainder shifts down by one: byte 17 gives mode 16, byte 18 wraps to -1.
        const auto mode = static_cast<int16_t>(int(data[0] % 18) - 1);
        const auto dtx = static_cast<int16_t>(data[1] & 1);
        data += 2;
        size -= 2;
        // Zeroed because the last record may be short: its missing samples are then silence, not
        // indeterminate values.
        int16_t samples[320] = {};
        const size_t length = size < sizeof(samples) ? size : sizeof(samples);
        std::memcpy(samples, data, length);
        data += length;
        size -= length;
        uint8_t frame[71] = {};
        const int bytes = amrwbEncode(encoder, mode, samples, frame, dtx);
        QOR_FUZZ_CHECK(bytes >= 1 && bytes <= 61);
        // One encoder serves all records, so its state is checked after each frame, before the
        // next one builds on it.
        const AmrwbEncoderState& state = *encoder->encoder;
        QOR_FUZZ_CHECK(finite(state.speech, 384) && finite(state.weightedSpeech, 371) &&
                       finite(state.synthesisMemory, 16) && finite(state.previousIsp, 16) &&
                       finite(&state.targetMemory, 1) && finite(state.highBandSynthesisMemory, 16) &&
                       finite(state.noiseSynthesisMemory, 16));
        int16_t output[320];
        // The decoder must report the same length for the frame as the encoder returned.
        QOR_FUZZ_CHECK(amrwbDecode(decoder, frame, output, 0) == bytes);
    }
    amrwbDecoderDestroy(decoder);
    amrwbEncoderDestroy(encoder);
    return 0;
}
