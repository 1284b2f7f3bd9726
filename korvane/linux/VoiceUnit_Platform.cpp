// The voice unit's platform side on Linux: the I/O and diagnostic threads' names and, until a unit over the sound
// server exists, the device-less unit in its place.
#include "VoiceUnit/VoiceUnitBase.h"

#include <pthread.h>

void VoiceUnitBase::nameIoThread(Direction direction) noexcept
{
    pthread_setname_np(pthread_self(), direction == Direction::Capture ? "AudioCapture" : "AudioRender");
}

void VoiceUnitBase::nameDiagnosticThread() noexcept
{
    pthread_setname_np(pthread_self(), "AudioDiag");
}

VoiceUnitBase* VoiceUnitBase::createPlatformUnit()
{
    return new VoiceUnitBase(qor::auto_ptr<DeviceConfig>(new DeviceConfig(Direction::Capture)),
                             qor::auto_ptr<DeviceConfig>(new DeviceConfig(Direction::Render)));
}
