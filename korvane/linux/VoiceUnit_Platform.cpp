// The voice unit's platform side on Linux: the I/O threads' names and, until a unit over the sound server
// exists, the device-less unit in its place.
#include "VoiceUnit/VoiceUnitBase.h"

#include <pthread.h>

void VoiceUnitBase::nameIoThread(Direction direction) noexcept
{
    pthread_setname_np(pthread_self(), direction == Direction::Capture ? "AudioCapture" : "AudioRender");
}

VoiceUnitBase* VoiceUnitBase::createPlatformUnit()
{
    return new VoiceUnitBase(qor::auto_ptr<DeviceConfig>(new DeviceConfig(Direction::Capture)),
                             qor::auto_ptr<DeviceConfig>(new DeviceConfig(Direction::Render)));
}
