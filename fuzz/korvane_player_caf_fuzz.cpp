// Fuzzes the CAF source: the input is a file, read as IMA4, µ-law or linear as its description says, through the
// sample filters.
#include "korvane_player_fuzz.h"

#include "Player/Player_CafFileSource.h"
#include "Player/Player_Ima4ToLinear.h"
#include "Player/Player_UlawToLinear.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Player::CAFFileSource source(player_fuzz::stream(data, size), player_fuzz::loops(data, size));
    if (!source.isValid()) {
        QOR_FUZZ_CHECK(source.length() == 0 && source.seek(5) == 0);
        return 0;
    }
    QOR_FUZZ_CHECK(source.length() >= 0);
    Player::IMA4ToLinear ima(source);
    Player::ULawToLinear ulaw(source);
    const uint32_t format = source.description().formatId;
    Player::DataFilter& bytes = format == 0x696D6134   ? static_cast<Player::DataFilter&>(ima)
                                : format == 0x756C6177 ? static_cast<Player::DataFilter&>(ulaw)
                                                       : static_cast<Player::DataFilter&>(source);
    player_fuzz::drive(bytes, source.description().channelsPerFrame == 2 ? 2 : 1, data, size);
    return 0;
}
