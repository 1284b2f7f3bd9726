/*
 * Rings through the application's tone manager instead of a generator of its own. The objects
 * share the manager's one ringtone, so stop() and isPlaying() act on it whichever of them started
 * it; without an application they do nothing and answer false.
 */
#include "Ringtone/DesktopRingtone.h"

#include "DesktopApplication/DesktopApplication.h"
#include "Ringtone/DesktopToneManager.h"

#include <utility>

namespace
{
DesktopToneManager* toneManager()
{
    DesktopApplication* application = DesktopApplication::instance();
    return application ? application->toneManager() : nullptr;
}
} // namespace

DesktopRingtone::DesktopRingtone(Call::CallEventPointer call) noexcept
    : Ringtone::Base("desktopRingtone"), mCall(std::move(call))
{
}

// Starts the tone as a side effect and returns an empty pointer, as there is no generator to hand
// over.
qor::auto_ptr<ToneGenerator::Base> DesktopRingtone::createGenerator(int32_t)
{
    if (DesktopToneManager* manager = toneManager())
        manager->play(ToneType::ringtone);
    return {};
}

void DesktopRingtone::stop()
{
    if (DesktopToneManager* manager = toneManager())
        manager->stop(ToneType::ringtone);
}

bool DesktopRingtone::isPlaying() const
{
    const DesktopToneManager* manager = toneManager();
    return manager && manager->isPlaying(ToneType::ringtone);
}

// The copy gets the same call pointer and starts no sound.
qor::auto_ptr<Ringtone::Base> DesktopRingtone::clone() const
{
    return qor::auto_ptr<Ringtone::Base>(new DesktopRingtone(mCall));
}
