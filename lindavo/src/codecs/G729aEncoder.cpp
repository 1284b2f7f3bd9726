#include "codecs/G729aInternal.h"

#include <cstring>

void g729aEncodeFrame(const int16_t*, uint8_t* frame, G729aContext&) noexcept
{
    std::memset(frame, 0, kG729aFrameBytes);
}
