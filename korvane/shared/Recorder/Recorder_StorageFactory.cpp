#include "Recorder/Recorder_StorageFactory.h"

#include "EventHistory/EventHistory_Event.h"
#include "Recorder/Recorder_MixingController.h"
#include "core/qor_exception.h"

#include <utility>

namespace Recorder
{
Factory::NamedFile StorageFactory::createFile(const Softphone::EventHistory::CallEvent& event,
                                              qor::array_const_ref<char> extension)
{
    FileStorage::CreatedFile file = mStorage.createFile(mStorage.makeName(event), extension);
    NamedFile out;
    out.sink = std::move(file.sink);
    out.name = std::move(file.name);
    return out;
}

qor::auto_ptr<Controller> StorageFactory::createController(qor::auto_ptr<qor::serializer> file, bool multichannel)
{
    if (!file)
        return {};
    try {
        // The format of "recordingFormat", which chose the file's extension too.
        return MixingController::create(multichannel, std::move(file), {}, mPreferences);
    } catch (const qor::exception&) {
        // The file's header could not be written.
        return {};
    }
}
} // namespace Recorder
