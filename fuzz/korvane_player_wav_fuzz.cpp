// Fuzzes the WAV source: the input is a file, read with µ-law expansion when it says so, through the sample filters.
#include "korvane_player_fuzz.h"

#include "Player/Player_UlawToLinear.h"
#include "Player/Player_WavFileSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Player::WAVFileSource source(player_fuzz::stream(data, size), player_fuzz::loops(data, size));
    if (!source.isValid()) {
        QOR_FUZZ_CHECK(source.position() == 0 && source.seek(5) == 0);
        return 0;
    }
    QOR_FUZZ_CHECK(source.length() >= 0 && source.audioStart() <= int64_t(size) + 8);
    Player::ULawToLinear ulaw(source);
    Player::DataFilter& bytes = source.format().formatTag == 7 ? static_cast<Player::DataFilter&>(ulaw) : source;
    player_fuzz::drive(bytes, source.format().channels == 2 ? 2 : 1, data, size);
    return 0;
}
