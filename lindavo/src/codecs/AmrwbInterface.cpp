#include "codecs/AmrwbInterface.h"

#include "codecs/AmrwbFrame.h"

#include <algorithm>
#include <new>

AmrwbDecoderInterface* amrwbDecoderCreate() noexcept
{
    auto* handle = new (std::nothrow) AmrwbDecoderInterface{};
    if (handle == nullptr)
        return nullptr;
    handle->decoder = new (std::nothrow) AmrwbDecoderState{};
    if (handle->decoder == nullptr) {
        delete handle;
        return nullptr;
    }
    amrwbDecoderReset(*handle->decoder, true);
    handle->homingFlag = 1;
    handle->previousMode = 0;
    return handle;
}

int amrwbDecode(AmrwbDecoderInterface* handle, uint8_t* frame, int16_t* output, int indication) noexcept
{
    constexpr int kSamples = 320;
    if (handle == nullptr) {
        std::fill(output, output + kSamples, int16_t(0));
        return 0;
    }
    int16_t parameters[kAmrwbMaxParameters] = {};
    int16_t rxType = AmrwbRxSpeechLost;
    int16_t sidMode = 0;
    int16_t quality = 0;
    int16_t byteCount = 0;
    int16_t mode = handle->previousMode;
    if (indication == 0 || indication == 1) {
        if (indication == 1)
            frame[0] = static_cast<uint8_t>(frame[0] & ~0x04);
        const int16_t type = amrwbUnpackFrame(frame, parameters, rxType, sidMode, quality, byteCount);
        if (rxType != AmrwbRxSpeechLost && rxType != AmrwbRxNoData)
            mode = type == kAmrwbModeSid ? sidMode : type;
    } else if (indication == 3)
        rxType = AmrwbRxNoData;

    const bool speechMode = mode >= 0 && mode <= 8;
    bool homed = handle->homingFlag != 0 && speechMode && amrwbIsHomingFirstSubframe(parameters, mode);
    if (handle->homingFlag != 0 && homed)
        std::fill(output, output + kSamples, int16_t(0x0008));
    else
        amrwbDecodeFrame(mode, parameters, output, *handle->decoder, rxType);
    for (int i = 0; i < kSamples; ++i)
        output[i] = static_cast<int16_t>(output[i] & ~3);
    if (handle->homingFlag == 0 && speechMode)
        homed = amrwbIsHomingFrame(parameters, mode);
    if (homed)
        amrwbDecoderReset(*handle->decoder, true);
    handle->homingFlag = homed ? 1 : 0;
    handle->previousMode = mode;
    return byteCount;
}

void amrwbDecoderDestroy(AmrwbDecoderInterface* handle) noexcept
{
    if (handle == nullptr)
        return;
    delete handle->decoder;
    delete handle;
}
