// Fuzzes an audio I/O session's receive path: packets of chosen payload types (a map with telephone-event, CN
// and names no codec knows beside real ones), sequence numbers, timestamps, padding and payloads go into
// packetSinkWrite with the real decoders, interleaved with device reads at chosen rates and sizes, captures and
// hold changes. A read never returns more than it was asked for.
#include "qor_fuzz_support.h"

#include "rtp/Rtp_AudioCodecs.h"
#include "rtp/Rtp_AudioIoMixer.h"

#include "Rtp_TestAudioIo.h"

#include <cstdint>
#include <vector>

namespace
{
// A big-endian number from the next bytes; zeros once the input is used up.
uint32_t take(qor_fuzz::input_cursor& in, int bytes) noexcept
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | in.take_byte();
    return value;
}

const int32_t rates[] = {8000, 16000, 44100, 48000};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qor_fuzz::input_cursor in(data, size);
    Rtp::Test::AudioDevice device;
    Rtp::Private::AudioIoMixer io(Rtp::Codec::createAudioCodecInfos("0,3,8,102,103"), device);
    Rtp::Test::AudioCall call;
    call.sink.keep = false;
    call.delays = {20, 300};
    call.payloads = {{0, "PCMU/8000"},   {3, "GSM/8000"},        {8, "PCMA/8000"},
                     {13, "CN/8000"},    {96, "X-UNKNOWN/8000"}, {101, "telephone-event/8000"},
                     {102, "iLBC/8000"}, {103, "opus/48000"},    {121, "TELEPHONE-EVENT/48000"}};
    qor::auto_ptr<Rtp::Private::AudioIo::Session> session = Rtp::Test::openAudioSession(io, call, "PCMU/8000");
    if (!session)
        qor_fuzz::fail("no session for PCMU", __FILE__, __LINE__);
    session->concludeEarlySession();
    std::vector<unsigned char> payload;
    std::vector<int16_t> samples;
    while (!in.empty()) {
        const uint32_t kind = take(in, 1) % 8;
        if (kind < 5) {
            const uint8_t type = uint8_t(take(in, 1) & 0x7F);
            const uint32_t sequence = take(in, 2);
            const uint32_t timestamp = take(in, 4);
            const int32_t length = int32_t(take(in, 2) % 1500);
            const int32_t padding = int32_t(take(in, 1));
            payload.resize(size_t(length));
            for (unsigned char& byte : payload)
                byte = uint8_t(take(in, 1));
            session->packetSinkWrite(false, type, sequence, timestamp, 1, 0, nullptr, padding, nullptr, 0,
                                     payload.data(), length, 0);
        } else if (kind == 5) {
            const int32_t rate = rates[take(in, 1) % 4];
            const int32_t count = int32_t(take(in, 2) % 2000);
            const int32_t minimum = int32_t(take(in, 2) % 2001);
            samples.assign(size_t(count), 0);
            const int32_t n = io.audioDataSourceRead(rate, samples.data(), count, minimum, 0);
            if (n < 0 || n > count)
                qor_fuzz::fail("read out of range", __FILE__, __LINE__);
        } else if (kind == 6) {
            const int32_t rate = rates[take(in, 1) % 4];
            samples.assign(size_t(take(in, 2) % 2000), int16_t(take(in, 2)));
            io.audioDataSinkWrite(rate, samples.data(), int32_t(samples.size()));
        } else {
            session->setHoldState(take(in, 1) % 2 ? Rtp::HoldState::Held : Rtp::HoldState::Active, false);
        }
    }
    return 0;
}
