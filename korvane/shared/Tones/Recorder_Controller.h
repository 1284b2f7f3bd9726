// Call recording as the call model drives it: the recorder of one call over its file output, and the factory
// that names and creates the file and makes the recorder over it. The voice unit supplies the implementations.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"
#include "files/qor_stream.h"

#include <cstdint>

namespace Softphone::EventHistory
{
class CallEvent;
}

namespace Recorder
{
// The file a recording is written to. Made by the factory, owned by the controller over it.
class Output
{
public:
    virtual ~Output() = default;
    virtual int32_t sampleRate() const = 0;
};

// The recorder of one call. Owned by its call; `monitorStream1`/`2` come from the voice unit's audio threads under
// the call repository's lock, everything else from the main thread.
class Controller
{
public:
    enum class State : int32_t
    {
        stopped = 0,
        recording = 1,
        paused = 2,
    };

    virtual ~Controller() = default;
    // One frame of the voice unit's first or second stream for the first or second channel; 1 when written.
    virtual int32_t monitorStream1(int32_t sampleRate, const int16_t* samples, int32_t count) = 0;
    virtual int32_t monitorStream2(int32_t sampleRate, const int16_t* samples, int32_t count) = 0;
    // Each true when the recorder is then in the state the operation asks for.
    virtual bool start() = 0;
    virtual bool pause() = 0;
    virtual bool resume() = 0;
    virtual void stop() = 0;
    virtual State state() const = 0;
    virtual int64_t writtenFrames() const = 0;
    // Null before an output is given.
    virtual const Output* output() const = 0;
};

// Makes the recordings of calls. Owned by the engine context; main thread.
class Factory
{
public:
    // The new file and the name (without folder or extension) it really got: the storage never replaces a file and
    // may pick another name than the one it made first.
    struct NamedFile
    {
        qor::auto_ptr<qor::serializer> sink;
        qor::string name;
    };

    virtual ~Factory() = default;
    // A file named after the call event, with the extension; a null sink when none can be made.
    virtual NamedFile createFile(const Softphone::EventHistory::CallEvent& event,
                                 qor::array_const_ref<char> extension) = 0;
    // The recorder writing into the file, one channel per direction when multichannel; null when it cannot be made.
    virtual qor::auto_ptr<Controller> createController(qor::auto_ptr<qor::serializer> file, bool multichannel) = 0;
};
} // namespace Recorder
