// The voice unit's platform side on Linux: the I/O and diagnostic threads' names (the platform unit itself is
// LinuxAudioUnit).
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
