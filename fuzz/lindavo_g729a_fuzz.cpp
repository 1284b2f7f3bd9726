// Fuzzes the G.729 Annex A core: the first byte picks the decoder, fed records of a flag byte (odd: a missing
// frame) and 10 frame bytes, or the encoder, fed 16-bit samples; the states never hold a non-finite value.
#include "qor_fuzz_support.h"

#include "codecs/G729a.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
// Carries one codec state from frame to frame through either the decoder or the encoder,
// initialised once before its loop. After each call checkFinite walks the float parts of that
// state, so a bad value is caught at the frame that left it there. The samples and coded frames
// produced are not inspected. failed ends the run and names the group of fields at fault.
[[noreturn]] void failed(const char* what)
{
    qor_fuzz::fail(what, __FILE__, __LINE__);
}

void checkFinite(const G729aContext& context)
{
    for (const float value : context.filterY)
        if (!std::isfinite(value))
            failed("non-finite filter memory");
    // The walk ends where synthesisMemory begins, so it relies on speech lying below it in memory
    // with floats between them. Moving either member changes what is checked.
    for (const float* at = context.speech; at < context.synthesisMemory; ++at)
        if (!std::isfinite(*at))
            failed("non-finite encoder state");
    for (const float* at = context.synthesis; at < context.synthesis + 90; ++at)
        if (!std::isfinite(*at))
            failed("non-finite synthesis");
    for (const float* at = context.postResidual; at < context.postResidual + 183; ++at)
        if (!std::isfinite(*at))
            failed("non-finite post-filter residual");
    if (!std::isfinite(context.postGain) || !std::isfinite(context.sharpening) ||
        !std::isfinite(context.previousGainCode))
        failed("non-finite gain");
    for (const float value : context.gainEnergies)
        if (!std::isfinite(value))
            failed("non-finite gain energy");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    G729aContext context;
    if (input.take_byte() % 2) {
        g729aInitDecoder(context);
        while (!input.empty()) {
            // The ten frame bytes are taken even when the frame counts as missing. A record thus
            // stays 11 bytes long, and flipping a flag does not shift the records after it.
            const bool missing = input.take_byte() % 2;
            uint8_t frame[kG729aFrameBytes];
            for (uint8_t& byte : frame)
                byte = input.take_byte();
            int16_t samples[kG729aFrameSamples];
            if (missing)
                g729aConcealFrame(samples, context);
            else
                g729aDecodeFrame(frame, samples, context);
            checkFinite(context);
        }
    } else {
        g729aInitEncoder(context);
        while (!input.empty()) {
            int16_t samples[kG729aFrameSamples];
            for (int16_t& sample : samples)
                sample = int16_t(uint16_t(input.take_byte() << 8 | input.take_byte()));
            uint8_t frame[kG729aFrameBytes];
            g729aEncodeFrame(samples, frame, context);
            checkFinite(context);
        }
    }
    return 0;
}
