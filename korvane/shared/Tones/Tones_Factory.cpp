/*
 * Chooses a textual tone description for an account and has it parsed into a generator tree at the
 * requested sample rate. Each public operation pairs one constant purpose with a flag for the
 * syntax check and passes both to tone, which does the lookup, the choice and the conversion.
 * Nothing is cached: each call reads the account again, so a changed description serves from the
 * next call on.
 */
#include "Tones/Tones_Factory.h"

#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Tones/ToneGenerator_Factory.h"

namespace Tones
{
// A cycle is the sum of its parts: 50 ms of tone and 40 ms of silence repeat every 90 ms.
const Factory::Purpose Factory::trying{"tryingTone", "periodic(sine(50ms,500,440Hz),silence(40ms))"};
// 2000 ms of tone and 4000 ms of silence make a cycle of six seconds.
const Factory::Purpose Factory::ringing{"ringingTone", "periodic(sine(2000ms,2500,440Hz),silence(4000ms))"};
// Uses repeat where the other purposes use periodic: three bursts of 300 ms at 400 Hz, the last
// followed by a shorter silence.
const Factory::Purpose Factory::endCall{
    "endCallTone", "repeat(sine(300ms,1000,400Hz),silence(400ms),sine(300ms,1000,400Hz),silence(400ms),"
                   "sine(300ms,1000,400Hz),silence(20ms),1)"};
const Factory::Purpose Factory::busy{"busyTone", "periodic(sine(500ms,2000,400Hz),silence(500ms))"};
// The silence comes first, so the first beep is heard one second after the start.
const Factory::Purpose Factory::callWaiting{"callWaitingTone",
                                            "periodic(silence(1000ms),sine(300ms,7500,440Hz),silence(9000ms))"};
const Factory::Purpose Factory::transferBeep{
    "transferBeepTone", "periodic(sine(400ms,2500,1600Hz),silence(300ms),sine(400ms,2500,1600Hz),silence(5000ms))"};
// Two adjoining notes, 600 Hz then 900 Hz, followed by a minute of silence.
const Factory::Purpose Factory::switchedCall{
    "switchedCallTone", "periodic(sine(150ms,2000,600Hz),sine(150ms,2000,900Hz),silence(60000ms))"};
const Factory::Purpose Factory::zrtpHandshake{"zrtpHandshakeTone",
                                              "periodic(sine(50ms,500,400Hz,450Hz),silence(80ms))"};

// The key of the purpose is looked up among the account's values; the caller owns the resulting
// tree.
qor::auto_ptr<ToneGenerator::Base> Factory::tone(const Purpose& purpose, qor::array_const_ref<char> accountId,
                                                 int32_t sampleRate, bool checked)
{
    qor::stable_string text;
    // Missing settings, an unknown account and an unset value all leave the text empty, which
    // selects the built-in description below.
    if (mSettings)
        if (const qor::xml::tree* account = mSettings->findAccount(accountId))
            text = account->children.get(purpose.key).text;
    ToneGenerator::Factory factory(mApplicationId);
    // The check runs only for a text that is set and a purpose that asks for it. A text that fails
    // it falls through to the built-in, while an unchecked one is parsed as it stands and its
    // result returned, even when null.
    if (!text.empty() && (!checked || ToneGenerator::FactoryBase::isValid(text)))
        return factory.parse(text, sampleRate);
    return factory.parse(purpose.builtIn, sampleRate);
}

qor::auto_ptr<ToneGenerator::Base> Factory::tryingTone(qor::array_const_ref<char> accountId, int32_t sampleRate)
{
    return tone(trying, accountId, sampleRate, true);
}

qor::auto_ptr<ToneGenerator::Base> Factory::ringingTone(qor::array_const_ref<char> accountId, int32_t sampleRate)
{
    return tone(ringing, accountId, sampleRate, true);
}

qor::auto_ptr<ToneGenerator::Base> Factory::endCallTone(qor::array_const_ref<char> accountId, int32_t sampleRate)
{
    return tone(endCall, accountId, sampleRate, true);
}

qor::auto_ptr<ToneGenerator::Base> Factory::busyTone(qor::array_const_ref<char> accountId, int32_t sampleRate)
{
    return tone(busy, accountId, sampleRate, true);
}

qor::auto_ptr<ToneGenerator::Base> Factory::callWaitingTone(qor::array_const_ref<char> accountId, int32_t sampleRate)
{
    return tone(callWaiting, accountId, sampleRate, true);
}

qor::auto_ptr<ToneGenerator::Base> Factory::transferBeepTone(qor::array_const_ref<char> accountId, int32_t sampleRate)
{
    return tone(transferBeep, accountId, sampleRate, false);
}

qor::auto_ptr<ToneGenerator::Base> Factory::switchedCallTone(qor::array_const_ref<char> accountId, int32_t sampleRate)
{
    return tone(switchedCall, accountId, sampleRate, true);
}

qor::auto_ptr<ToneGenerator::Base> Factory::zrtpHandshakeTone(qor::array_const_ref<char> accountId, int32_t sampleRate)
{
    return tone(zrtpHandshake, accountId, sampleRate, true);
}
} // namespace Tones
