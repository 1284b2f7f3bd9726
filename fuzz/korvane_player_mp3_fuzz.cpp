// Fuzzes the MP3 source and decoding filter: the input is a file, opened, its duration read, and decoded through the
// sample filters.
#include "korvane_player_fuzz.h"

#include "Player/Player_Mp3FileSource.h"
#include "Player/Player_Mp3ToLinear.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const qor::auto_ptr<Player::Mp3FileSource> source =
        Player::Mp3FileSource::open(player_fuzz::stream(data, size), player_fuzz::loops(data, size));
    if (!source)
        return 0;
    QOR_FUZZ_CHECK(source->channels() >= 1 && source->channels() <= 2 && source->sampleRate() > 0);
    Player::Mp3ToLinear decoder(*source);
    player_fuzz::drive(decoder, source->channels(), data, size);
    (void)decoder.duration();
    return 0;
}
