// The recorder's platform side on Linux: the writer thread's name.
#include "Recorder/Recorder_Output.h"

#include <pthread.h>

void Recorder::FileOutput::nameWriterThread() noexcept
{
    pthread_setname_np(pthread_self(), "Recorder");
}
