// The offline noise-suppression tool: an audio file cleaned in 10 ms blocks, one suppressor per channel.
#pragma once

#include <cstdint>

// Reads the input as readAudioFileS16 does, cleans it with policy (0 to 3) at 8000 or 16000 Hz, prints the time it
// took and writes a 16-bit WAV file; any other rate or policy is reported and the input written unchanged.
void suppressNoiseInFile(const char* inputPath, const char* outputPath, int32_t policy);

// Seconds since the first call in the process, on the runtime's monotonic clock.
double elapsedSeconds();
