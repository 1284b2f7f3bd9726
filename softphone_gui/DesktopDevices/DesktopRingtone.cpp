#include "DesktopDevices/DesktopRingtone.h"

#include <utility>

DesktopRingtone::DesktopRingtone(Call::CallEventPointer call) noexcept
    : Ringtone::Base("desktopRingtone"), mCall(std::move(call))
{
}

qor::auto_ptr<ToneGenerator::Base> DesktopRingtone::createGenerator(int32_t)
{
    return {};
}

void DesktopRingtone::stop() {}

bool DesktopRingtone::isPlaying() const
{
    return false;
}

qor::auto_ptr<Ringtone::Base> DesktopRingtone::clone() const
{
    return qor::auto_ptr<Ringtone::Base>(new DesktopRingtone(mCall));
}
