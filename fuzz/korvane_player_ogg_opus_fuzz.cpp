// Fuzzes the Ogg Opus source: the input is a file, indexed, and its packets decoded through the sample filters.
#include "korvane_player_fuzz.h"

#include "Player/Player_OggOpusFileSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Player::OggOpusFileSource source(player_fuzz::stream(data, size), player_fuzz::loops(data, size));
    if (!source.isValid()) {
        QOR_FUZZ_CHECK(source.position() == 0 && source.length() == 0 && source.duration().milliseconds == 0);
        return 0;
    }
    QOR_FUZZ_CHECK(source.channels() == 1 || source.channels() == 2);
    QOR_FUZZ_CHECK(source.length() >= 0 && source.position() >= 0);
    player_fuzz::drive(source, source.channels(), data, size);
    return 0;
}
