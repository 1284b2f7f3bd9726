// The application's ringtone of an incoming call.
#pragma once

#include "Call/Call_Base.h"
#include "Tones/Ringtone_Base.h"

// The ringtone of kind "desktopRingtone" that the application plays through its tone manager: it gives the engine no
// generator, and its start, stop and playing state are the manager's ringtone's. Made by the engine bridge for the
// call, owned by whoever asked; main thread.
class DesktopRingtone final : public Ringtone::Base
{
public:
    explicit DesktopRingtone(Call::CallEventPointer call) noexcept;

    // Asks the tone manager to ring; the rate is not used.
    qor::auto_ptr<ToneGenerator::Base> createGenerator(int32_t sampleRate) override;
    void stop() override;
    bool isPlaying() const override;
    qor::auto_ptr<Ringtone::Base> clone() const override;

    const Call::CallEventPointer& call() const noexcept { return mCall; }

private:
    Call::CallEventPointer mCall;
};
