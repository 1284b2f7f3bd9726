/*
 * Sounds a keypad digit as two sines of equal amplitude, summed by a compound, with this object's
 * own envelope applied to the sum so that both fade together.
 */
#include "Tones/ToneGenerator_Base.h"

namespace ToneGenerator
{
DTMF::Pair DTMF::frequencies(char digit) noexcept
{
    // ITU-T Q.23: rows 697, 770, 852, 941 Hz; columns 1209, 1336, 1477, 1633 Hz.
    static constexpr char keys[4][5] = {"123A", "456B", "789C", "*0#D"};
    static constexpr float rows[4] = {697, 770, 852, 941};
    static constexpr float columns[4] = {1209, 1336, 1477, 1633};
    for (int32_t row = 0; row < 4; ++row) {
        // Stopping at four columns leaves out the string's terminator, so '\0' matches nothing;
        // '5' is found at row 1, column 1, giving 770 and 1336 Hz.
        for (int32_t column = 0; column < 4; ++column) {
            if (keys[row][column] == digit)
                return {rows[row], columns[column]};
        }
    }
    return {};
}

DTMF::DTMF(char digit, float amplitude, float sampleRate) : Base(sampleRate)
{
    const Pair pair = frequencies(digit);
    mSines.add(qor::auto_ptr<Base>(new RecurentSine(sampleRate, pair.low, amplitude)));
    mSines.add(qor::auto_ptr<Base>(new RecurentSine(sampleRate, pair.high, amplitude)));
}

void DTMF::setSampleRate(float rate)
{
    Base::setSampleRate(rate);
    mSines.setSampleRate(rate);
}

int32_t DTMF::generate(int16_t* buffer, int32_t count)
{
    mSines.generate(buffer, count);
    applyEnvelope(buffer, count);
    return count;
}

int32_t DTMF::mix(int16_t* buffer, int32_t count)
{
    // A fade must scale the tone alone, not the caller's samples already in the buffer.
    return envelopeActive() ? mixGenerated(buffer, count) : mSines.mix(buffer, count);
}
} // namespace ToneGenerator
