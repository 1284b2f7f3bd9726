// The C functions of the WebRTC audio processing library's mobile echo control and noise suppression.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C"
{

    // The echo control's configuration as the library declares it; a value.
    struct AecmConfig
    {
        int16_t cngMode;
        int16_t echoMode;
    };

    // Each int32_t result is 0 on success and -1 on failure, the reason kept for WebRtcAecm_get_error_code.
    void* WebRtcAecm_Create();
    void WebRtcAecm_Free(void* aecmInst);
    int32_t WebRtcAecm_Init(void* aecmInst, int32_t sampFreq);
    int32_t WebRtcAecm_set_config(void* aecmInst, AecmConfig config);
    int32_t WebRtcAecm_BufferFarend(void* aecmInst, const int16_t* farend, size_t nrOfSamples);
    int32_t WebRtcAecm_Process(void* aecmInst, const int16_t* nearendNoisy, const int16_t* nearendClean, int16_t* out,
                               size_t nrOfSamples, int16_t msInSndCardBuf);
    int32_t WebRtcAecm_get_error_code(void* aecmInst);

    struct NsHandleT;
    typedef struct NsHandleT NsHandle;

    // The float suppressor works on samples of the 16-bit scale.
    NsHandle* WebRtcNs_Create();
    void WebRtcNs_Free(NsHandle* handle);
    int WebRtcNs_Init(NsHandle* handle, uint32_t fs);
    int WebRtcNs_set_policy(NsHandle* handle, int mode);
    void WebRtcNs_Analyze(NsHandle* handle, const float* frame);
    void WebRtcNs_Process(NsHandle* handle, const float* const* frame, size_t bands, float* const* outFrame);
    // The speech probability of the last analysed frame; -1 for an instance not initialised.
    float WebRtcNs_prior_speech_probability(NsHandle* handle);
}
