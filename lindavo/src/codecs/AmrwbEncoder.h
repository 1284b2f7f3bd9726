// The AMR-WB speech encoder: 20 ms of 16 kHz speech to the parameters of one speech or comfort-noise frame.
#pragma once

#include <cstdint>

// The voice activity detector of one AMR-WB encoder. Plain data, part of the encoder's state.
struct AmrwbVadState
{
    double previousPower;
    float noiseEstimate[12];
    float averageLevel[12];
    float previousLevel[12];
    float subLevel[12];
    float fifthOrderMemory[5][2];
    float thirdOrderMemory[6];
    float maxSpeechLevel;
    float speechLevel;
    int16_t burstCount;
    int16_t hangoverCount;
    int16_t stationarityCount;
    int16_t decisionRegister;
    int16_t toneRegister;
    int16_t estimationCount;
    int16_t speechFrameCount;
};

// The DTX state of one AMR-WB encoder. Plain data, part of the encoder's state.
struct AmrwbDtxState
{
    float isfHistory[8][16];
    float isfDistances[28];
    float distanceSums[8];
    float logEnergyHistory[8];
    int16_t historyPointer;
    int16_t logEnergyIndex;
    int16_t noiseSeed;
    int16_t hangoverCount;
    int16_t elapsedCount;
};

// The open-loop pitch search of one AMR-WB encoder. Plain data, part of the encoder's state.
struct AmrwbOpenLoopState
{
    float highPassed[243];
    float highPassMemory[7];
    float gain;
    float adaptiveWeight;
    int32_t pastLags[5];
    int32_t medianLag;
    uint8_t weightingFlag;
};

// The state of one AMR-WB encoder. Plain data, used by one thread at a time; the encoder's wrapper owns it.
struct AmrwbEncoderState
{
    float speech[384];
    float weightedSpeech[371];
    float decimatorMemory[30];
    float noiseFilterMemory[30];
    float speechFilterMemory[30];
    float previousIsp[16];
    float synthesisMemory[16];
    float highBandSynthesisMemory[16];
    float noiseSynthesisMemory[16];
    float previousIsf[16];
    float inputHighPassMemory[4];
    float synthesisHighPassMemory[4];
    float tiltHighPassMemory[4];
    float halfRateMemory[3];
    float isfDistance;
    float pitchGainAverage;
    float preEmphasisMemory;
    float synthesisDeEmphasisMemory;
    float weightedDeEmphasisMemory;
    float targetMemory;
    float codeGainThreshold;
    float highBandAlpha;
    AmrwbOpenLoopState openLoop;
    int16_t excitation[505];
    int16_t previousQuantisedIsp[16];
    int16_t isfResidualMemory[16];
    int16_t gainPredictorMemory[4];
    int16_t subframeScaling[4];
    int16_t codeTilt;
    int16_t excitationScaling;
    int16_t noiseSeed;
    AmrwbVadState* vadState;
    AmrwbDtxState* dtxState;
    uint8_t firstFrame;
    uint8_t noSpeechFlag;
};

// Full reset (non-zero `full`, also resetting the VAD and DTX states) or the partial reset after a SID frame.
void resetEncoder(AmrwbEncoderState& state, int16_t full) noexcept;

// Encodes 320 samples in the requested mode 0 to 8 (9 forces a SID); the mode leaves as 9 for a SID frame.
// Returns 0, or -1 for a mode outside 0 to 9 with nothing changed.
int32_t encodeFrame(int16_t& mode, const int16_t* speech, int16_t* parameters, AmrwbEncoderState& state,
                    int16_t dtx) noexcept;

// Signal filters.
void decimateTo12k8(const float* input, int count, float* output, float* memory) noexcept;
void downSample(const float* input, float* output, int count) noexcept;
void highPass50(float* x, int count, float* memory) noexcept;
void highPass400(float* x, int count, float* memory) noexcept;
void preEmphasis(float* x, float mu, int count, float& memory) noexcept;
void deEmphasis(float* x, float mu, int count, float& memory) noexcept;
void residualFilter(const float* a, const float* x, float* y, int count) noexcept;
void synthesisFilter(const float* a, const float* x, float* y, int count, float* memory, int update) noexcept;
void convolveExcitation(const int16_t* x, int16_t q, const float* h, float* y) noexcept;
void scaleDownSignal(int16_t* x, int count, int shift) noexcept;

// LP analysis and ISP conversion.
void computeAutocorrelation(const float* x, float* r) noexcept;
void applyLagWindow(float* r) noexcept;
void levinsonDurbin(const float* r, float* a) noexcept;
float evaluateChebyshev(float x, const float* f, int n) noexcept;
void lpcToIsp(const float* a, float* isp, const float* previousIsp) noexcept;
void ispPolynomial(const float* isp, float* f, int n) noexcept;
void ispToLpc(const float* isp, float* a) noexcept;
void interpolateIsp(const float* previousIsp, const float* isp, float* a) noexcept;
void weightLpc(const float* a, float* ap, float gamma) noexcept;

// ISF quantisation: 16 ISFs (Hz) to indices and the decoder's quantised ISFs; the memory is updated.
void searchIsfStage1(const float* x, const float* codebook, int dimension, int size, int* survivors,
                     int count) noexcept;
void decodeIsf46(const int32_t* indices, int16_t* memory, int16_t* isfQ) noexcept;
void decodeIsf36(const int32_t* indices, int16_t* memory, int16_t* isfQ) noexcept;
void quantiseIsf46(const float* isf, int16_t* memory, int32_t* indices, int16_t* isfQ, int survivors) noexcept;
void quantiseIsf36(const float* isf, int16_t* memory, int32_t* indices, int16_t* isfQ, int survivors) noexcept;

// Pitch search.
int32_t medianOfLags(int32_t lag, int32_t* pastLags) noexcept;
int32_t searchOpenLoopPitch(const float* wsp, int minLag, int maxLag, int length, AmrwbOpenLoopState& state) noexcept;
void normalisedCorrelation(const float* excitation, const float* target, const float* h, int first, int last,
                           float* correlation) noexcept;
int searchClosedLoopPitch(const float* excitation, const float* target, const float* h, int minLag, int maxLag,
                          int& fraction, int subframeFlag, int threshold1, int threshold2) noexcept;

// Algebraic codebook.
void updateCodebookTarget(const float* x, float* x2, const float* y, float gain) noexcept;
int32_t quantPulses2(int p1, int p2, int n) noexcept;
int32_t quantPulses3(int p1, int p2, int p3, int n) noexcept;
int32_t quantPulses4Odd(const int* p, int n) noexcept;
int32_t quantPulses4(const int* p, int n) noexcept;
int32_t quantPulses5(const int* p, int n) noexcept;
int32_t quantPulses6(const int* p, int n) noexcept;
int32_t searchCodebook2Tracks(float* dn, const float* cn, const float* h, int16_t* code, float* y) noexcept;
void searchCodebook4Tracks(float* dn, const float* cn, const float* h, int16_t* code, float* y, int bits, int mode,
                           int32_t* indices) noexcept;

// Gains.
float correlatePitchGain(const float* xn, const float* y1, float* coefficients) noexcept;
void correlateCodeGain(const float* xn, const float* y1, const float* y2, float* coefficients) noexcept;
int quantiseGains(const int16_t* code, int bits, float pitchGain, int16_t& gp, int32_t& gc, const float* coefficients,
                  int clip, int16_t* energies) noexcept;

// Voice activity detection.
int resetVad(AmrwbVadState* state) noexcept;
int detectVoiceActivity(AmrwbVadState& state, const float* speech) noexcept;
void updatePitchTone(AmrwbVadState& state, float openLoopGain) noexcept;

// Discontinuous transmission.
int resetDtx(AmrwbDtxState* state) noexcept;
void dtxTransmitHandler(AmrwbDtxState& state, int vadFlag, int16_t& mode) noexcept;
void updateDtxHistory(AmrwbDtxState& state, const float* isf, float energy, int speechMode) noexcept;
void computeSid(AmrwbDtxState& state, float* excitation, int16_t*& parameters) noexcept;
void quantiseSidIsf(float* isf, int32_t* indices) noexcept;

// The 23.85 kbit/s high-band gain index of a subframe.
void bandPass6k7k(float* x, int count, float* memory) noexcept;
int encodeHighBandGain(const float* aq, const float* excitation, const float* input, AmrwbEncoderState& state) noexcept;
