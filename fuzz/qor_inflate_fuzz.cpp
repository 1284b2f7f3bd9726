// Differential target: the ZIP entry decoder against zlib's raw inflate.
#include "qor_fuzz_support.h"

#include "files/qor_zip.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <zlib.h>

namespace
{
constexpr int64_t output_limit = 1 << 22;

// zlib's raw inflate; the lenient form gives it a window of zeros before the first byte and zero bytes
// after the end, which is what our decoder reads in those places.
bool zlib_inflate(const uint8_t* data, size_t size, bool lenient, std::string& out)
{
    z_stream s{};
    if (inflateInit2(&s, -15) != Z_OK)
        abort();
    std::string input(reinterpret_cast<const char*>(data), size);
    if (lenient) {
        static const unsigned char zeros[32768] = {};
        inflateSetDictionary(&s, zeros, sizeof zeros);
        input.append(8, '\0');
    }
    s.next_in = reinterpret_cast<Bytef*>(input.data());
    s.avail_in = uInt(input.size());
    int result = Z_OK;
    unsigned char buffer[16384];
    while (result == Z_OK && out.size() <= size_t(output_limit)) {
        s.next_out = buffer;
        s.avail_out = sizeof buffer;
        result = inflate(&s, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - s.avail_out);
    }
    inflateEnd(&s);
    return result == Z_STREAM_END && out.size() <= size_t(output_limit);
}

void fail(const char* what)
{
    std::fprintf(stderr, "differential failure: %s\n", what);
    abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    qor_fuzz::memory_sink sink;
    qor::zip::entry_decoder decoder(sink, qor::array_const_ref<unsigned char>(data, int32_t(size)), 2, output_limit);
    const bool ours = decoder.inflate();

    std::string strict;
    if (zlib_inflate(data, size, false, strict)) {
        if (!ours)
            fail("zlib accepts a stream that we refuse");
        if (sink.data != strict)
            fail("outputs differ on a stream that zlib accepts");
    }
    if (!ours)
        return 0;
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(sink.data.data()), uInt(sink.data.size())));
    if (decoder.crc() != crc)
        fail("CRC differs from zlib's");
    // Leniencies that zlib refuses outright: nothing to compare.
    constexpr uint32_t structural = qor::zip::entry_decoder::stored_length_unchecked |
                                    qor::zip::entry_decoder::incomplete_code | qor::zip::entry_decoder::repeat_first;
    if (decoder.leniencies() & structural)
        return 0;
    std::string lenient;
    if (!zlib_inflate(data, size, true, lenient))
        fail("we accept a stream that zlib refuses");
    if (sink.data != lenient)
        fail("outputs differ");
    return 0;
}
