// The simulated microphone's thread on Linux: named, at the normal priority it starts with.
#include "Tones/ToneGenerator_SimulatedMicrophone.h"

#include <pthread.h>

namespace ToneGenerator
{
void SimulatedMicrophone::nameFeedingThread() noexcept
{
    pthread_setname_np(pthread_self(), "SimMicrophone");
}
} // namespace ToneGenerator
