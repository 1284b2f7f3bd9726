// The call-progress tones of an account: its own descriptions or the built-in ones, as generator trees.
#pragma once

#include "Tones/ToneGenerator_Base.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_stable_string.h"

#include <cstdint>

namespace PreferenceKeys
{
class Settings;
}

namespace Tones
{
// Each operation takes the account's description under its value name ("busyTone", ...) when the account sets one
// that passes the syntax check, else the built-in description, and converts it at the rate; null when the text
// yields no tree. A transfer beep the account sets is converted unchecked: an invalid one gives no beep. Without
// settings, or for an unknown account, the built-ins serve. Made once by the engine context and owned by it; used
// on the main thread; the settings outlive it.
class Factory
{
public:
    Factory(PreferenceKeys::Settings* settings, qor::stable_string applicationId) noexcept
        : mSettings(settings), mApplicationId(std::move(applicationId))
    {
    }
    Factory(const Factory&) = delete;
    Factory& operator=(const Factory&) = delete;
    virtual ~Factory() = default;

    virtual qor::auto_ptr<ToneGenerator::Base> tryingTone(qor::array_const_ref<char> accountId, int32_t sampleRate);
    virtual qor::auto_ptr<ToneGenerator::Base> ringingTone(qor::array_const_ref<char> accountId, int32_t sampleRate);
    virtual qor::auto_ptr<ToneGenerator::Base> endCallTone(qor::array_const_ref<char> accountId, int32_t sampleRate);
    virtual qor::auto_ptr<ToneGenerator::Base> busyTone(qor::array_const_ref<char> accountId, int32_t sampleRate);
    virtual qor::auto_ptr<ToneGenerator::Base> callWaitingTone(qor::array_const_ref<char> accountId,
                                                               int32_t sampleRate);
    virtual qor::auto_ptr<ToneGenerator::Base> transferBeepTone(qor::array_const_ref<char> accountId,
                                                                int32_t sampleRate);
    virtual qor::auto_ptr<ToneGenerator::Base> switchedCallTone(qor::array_const_ref<char> accountId,
                                                                int32_t sampleRate);
    virtual qor::auto_ptr<ToneGenerator::Base> zrtpHandshakeTone(qor::array_const_ref<char> accountId,
                                                                 int32_t sampleRate);

    // The purposes: the account value that names each tone and its built-in description, a view measured once.
    struct Purpose
    {
        const char* key;
        qor::array_const_ref<char> builtIn;
    };
    static const Purpose trying, ringing, endCall, busy, callWaiting, transferBeep, switchedCall, zrtpHandshake;

private:
    qor::auto_ptr<ToneGenerator::Base> tone(const Purpose& purpose, qor::array_const_ref<char> accountId,
                                            int32_t sampleRate, bool checked);

    PreferenceKeys::Settings* mSettings;
    qor::stable_string mApplicationId;
};
} // namespace Tones
