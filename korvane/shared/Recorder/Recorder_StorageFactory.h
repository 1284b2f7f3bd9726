// The engine's recorder factory: call recordings named after their calls in the recordings folder, in the
// configured format.
#pragma once

#include "PreferenceKeys/PreferenceKeys_Container.h"
#include "Recorder/Recorder_FileStorage.h"
#include "Tones/Recorder_Controller.h"

namespace Recorder
{
// Creates each call's file new in the storage under the name made from its event, and records into it in the format
// of "recordingFormat". Main thread; owned by the engine context, over its storage and settings, which outlive it.
class StorageFactory final : public Factory
{
public:
    StorageFactory(FileStorage& storage, const PreferenceKeys::Container& preferences) noexcept
        : mStorage(storage), mPreferences(preferences)
    {
    }

    NamedFile createFile(const Softphone::EventHistory::CallEvent& event,
                         qor::array_const_ref<char> extension) override;
    // Null as well when the file's header cannot be written.
    qor::auto_ptr<Controller> createController(qor::auto_ptr<qor::serializer> file, bool multichannel) override;

private:
    FileStorage& mStorage;
    const PreferenceKeys::Container& mPreferences;
};
} // namespace Recorder
