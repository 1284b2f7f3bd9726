// The folder of the call recordings: their names after the call, their files, never one over another.
#pragma once

#include "Storage/Storage_Base.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "files/qor_stream.h"

namespace Softphone::EventHistory
{
class Event;
}

namespace Recorder
{
// Names a recording after its call, creates its file with the folders above it and deletes recordings. Created
// once by the platform context over the shared data folder and kept by the engine context; main thread.
class FileStorage : public ::Storage::Base
{
public:
    // The longest file name the file systems take, in bytes.
    static constexpr int32_t maxFileNameBytes = qor::filesystem2::max_name_bytes;

    // A created file: its sink (owning the open file) and the name it got, without the extension.
    struct CreatedFile
    {
        qor::auto_ptr<qor::serializer> sink;
        qor::string name;
    };

    using ::Storage::Base::Base;
    ~FileStorage() override;

    // Creates "name.extension" new, or "name-(1).extension", "name-(2).extension" … when that is taken; a null
    // sink when a folder cannot be made or no name can be opened.
    virtual CreatedFile createFile(qor::array_const_ref<char> name, qor::array_const_ref<char> extension);
    // True when the file was deleted or was not there.
    virtual bool removeFile(const qor::filesystem2::path& file);
    // Each "/", ":", "*", "\", "," and control byte (below 0x20 and 0x7F) becomes "_".
    virtual qor::string sanitize(qor::array_const_ref<char> text) const;

    // "rec_<account>_<party>_<address>@<yymmdd_hhmmss>" of the event, cut so that it fits a file name with a
    // three-letter extension.
    qor::string makeName(const Softphone::EventHistory::Event& event) const;
};
} // namespace Recorder
