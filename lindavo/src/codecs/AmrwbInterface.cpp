/*
 * Runs the codec one 320-sample frame at a time, joining the frame packing to the encoder and
 * decoder proper. The handles carry what must survive between calls: the homing flag and last mode
 * for decoding, the SID counter and last frame type for encoding. Decoding unpacks, decodes and
 * then checks for homing, while encoding checks for homing first, then encodes and packs. A handle
 * comes from its create function and goes back to the matching destroy function.
 */
#include "codecs/AmrwbInterface.h"

#include "codecs/AmrwbFrame.h"

#include <algorithm>
#include <new>

AmrwbDecoderInterface* amrwbDecoderCreate() noexcept
{
    // The function is noexcept, so a throwing allocation would end the program instead of
    // returning null.
    auto* handle = new (std::nothrow) AmrwbDecoderInterface{};
    if (handle == nullptr)
        return nullptr;
    handle->decoder = new (std::nothrow) AmrwbDecoderState{};
    if (handle->decoder == nullptr) {
        delete handle;
        return nullptr;
    }
    amrwbDecoderReset(*handle->decoder, true);
    // A fresh decoder counts as homed, so the first subframe alone can identify a homing frame at
    // once.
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
    // Lost and no-data frames carry no mode, so they go on with the previous one.
    int16_t mode = handle->previousMode;
    if (indication == 0 || indication == 1) {
        // Clearing the quality bit makes the unpacking report a bad frame: header 0x44 becomes
        // 0x40.
        if (indication == 1)
            frame[0] = static_cast<uint8_t>(frame[0] & ~0x04);
        const int16_t type = amrwbUnpackFrame(frame, parameters, rxType, sidMode, quality, byteCount);
        if (rxType != AmrwbRxSpeechLost && rxType != AmrwbRxNoData)
            mode = type == kAmrwbModeSid ? sidMode : type;
    } else if (indication == 3)
        rxType = AmrwbRxNoData;

    // The four-bit sidMode can reach 15, whereas the homing tables end at mode 8.
    const bool speechMode = mode >= 0 && mode <= 8;
    // Right after homing, matching leading parameters suffice, and the decoder is skipped in
    // favour of the constant 0x0008. That value passes the masking below unchanged, and a frame
    // full of it makes amrwbEncode reset as well.
    bool homed = handle->homingFlag != 0 && speechMode && amrwbIsHomingFirstSubframe(parameters, mode);
    if (handle->homingFlag != 0 && homed)
        std::fill(output, output + kSamples, int16_t(0x0008));
    else
        amrwbDecodeFrame(mode, parameters, output, *handle->decoder, rxType);
    for (int i = 0; i < kSamples; ++i)
        output[i] = static_cast<int16_t>(output[i] & ~3);
    // With the flag clear the frame was decoded normally, and only a match of the whole vector
    // counts.
    if (handle->homingFlag == 0 && speechMode)
        homed = amrwbIsHomingFrame(parameters, mode);
    // The reset has to follow decoding, so that this frame still uses the old state and the next
    // one starts afresh.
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

AmrwbEncoderInterface* amrwbEncoderCreate() noexcept
{
    auto* handle = new (std::nothrow) AmrwbEncoderInterface{};
    if (handle == nullptr)
        return nullptr;
    handle->encoder = new (std::nothrow) AmrwbEncoderState{};
    if (handle->encoder != nullptr) {
        handle->encoder->dtxState = new (std::nothrow) AmrwbDtxState{};
        handle->encoder->vadState = new (std::nothrow) AmrwbVadState{};
    }
    // amrwbEncoderDestroy copes with a partly built handle, because a failed allocation leaves a
    // null pointer and deleting null does nothing.
    if (handle->encoder == nullptr || handle->encoder->dtxState == nullptr || handle->encoder->vadState == nullptr) {
        amrwbEncoderDestroy(handle);
        return nullptr;
    }
    resetDtx(handle->encoder->dtxState);
    resetVad(handle->encoder->vadState);
    resetEncoder(*handle->encoder, 1);
    handle->sidUpdateCounter = 3;
    handle->previousFrameType = AmrwbTxSpeech;
    return handle;
}

// Changes speech in place unless the frame is a homing frame or the arguments are refused.
int amrwbEncode(AmrwbEncoderInterface* handle, int16_t mode, int16_t* speech, uint8_t* output, int16_t dtx) noexcept
{
    constexpr int kSamples = 320;
    if (handle == nullptr || mode < 0 || mode > 8) {
        output[0] = 0x7C;
        return 1;
    }
    int16_t parameters[kAmrwbMaxParameters] = {};
    int16_t codedMode = mode;
    int16_t frameType = AmrwbTxSpeech;
    // A homing frame bypasses the encoder: the state is reset and the mode's fixed parameters are
    // sent.
    if (std::all_of(speech, speech + kSamples, [](int16_t s) { return s == 0x0008; })) {
        resetEncoder(*handle->encoder, 1);
        handle->sidUpdateCounter = 3;
        handle->previousFrameType = AmrwbTxSpeech;
        const int16_t* homing = amrwbHomingFrame(mode);
        std::copy(homing, homing + amrwbParameterCount(mode), parameters);
    } else {
        for (int i = 0; i < kSamples; ++i)
            speech[i] = static_cast<int16_t>(speech[i] & ~3);
        encodeFrame(codedMode, speech, parameters, *handle->encoder, dtx);
        // codedMode starts as 0 to 8, so this holds only when encodeFrame has changed it. After
        // speech comes a SID first, then two no-data frames, then an update as the counter runs 3,
        // 2, 1, 0; later updates follow on every eighth frame.
        if (codedMode == kAmrwbModeSid) {
            --handle->sidUpdateCounter;
            if (handle->previousFrameType == AmrwbTxSpeech) {
                frameType = AmrwbTxSidFirst;
                handle->sidUpdateCounter = 3;
            } else if (handle->sidUpdateCounter <= 0) {
                frameType = AmrwbTxSidUpdate;
                handle->sidUpdateCounter = 8;
            } else {
                frameType = AmrwbTxNoData;
                // Makes the packing emit the lone header byte.
                codedMode = kAmrwbModeNoData;
            }
        } else
            handle->sidUpdateCounter = 8;
        handle->previousFrameType = frameType;
    }
    // Passes the requested mode too, which a SID frame carries as its mode indication.
    return amrwbPackFrame(codedMode, parameters, output, frameType, mode);
}

void amrwbEncoderDestroy(AmrwbEncoderInterface* handle) noexcept
{
    if (handle == nullptr)
        return;
    // The two states are reachable only through the encoder, so they must go before it.
    if (handle->encoder != nullptr) {
        delete handle->encoder->dtxState;
        delete handle->encoder->vadState;
    }
    delete handle->encoder;
    delete handle;
}
