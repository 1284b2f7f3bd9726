// Fuzzes the AMR-WB decoder: records of an indication and a storage frame, each copied into a zero-filled 71-byte
// buffer as the RTP wrapper hands it over, decode into 320 samples that stay masked to 14 bits.
#include "qor_fuzz_support.h"

#include "codecs/AmrwbInterface.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AmrwbDecoderInterface* decoder = amrwbDecoderCreate();
    QOR_FUZZ_CHECK(decoder != nullptr);
    while (size > 0) {
        const int indication = int(data[0] % 6) - 1;
        ++data;
        --size;
        uint8_t buffer[71] = {};
        const size_t length = size < 61 ? size : 61;
        std::memcpy(buffer, data, length);
        data += length;
        size -= length;
        int16_t output[320];
        const int result =
            amrwbDecode(decoder, indication == 2 || indication == 3 ? nullptr : buffer, output, indication);
        QOR_FUZZ_CHECK(result >= 0 && result <= 61);
        for (int16_t sample : output)
            QOR_FUZZ_CHECK((sample & 3) == 0);
    }
    amrwbDecoderDestroy(decoder);
    return 0;
}
