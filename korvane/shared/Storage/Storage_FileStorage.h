// A folder of the engine's files, each named by a name and an extension, opened for writing through the file layer.
#pragma once

#include "Storage/Storage_Base.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "files/qor_filesystem2_path.h"
#include "files/qor_filesystem2_platform.h"
#include "files/qor_stream.h"

#include <cstdint>

namespace FileStorage
{
// What the file layer tells of a path.
struct FileInfo
{
    qor::filesystem2::entry_type type = qor::filesystem2::entry_type::error;
    // Bytes of a file; 0 for a folder or when the size cannot be read.
    int64_t size = 0;
    // Unix microseconds of the last change; 0 when unknown.
    int64_t lastModified = 0;
};

// The quick-dial images, the recorder's files: files created new or opened for reading and writing, not shared.
// Used on the engine's thread; owned by the engine context or the part that keeps the files.
class Storage : public ::Storage::Base
{
public:
    using ::Storage::Base::Base;
    ~Storage() override;

    // createFile's handle in a file stream; an empty stream when there is none.
    virtual qor::serializer2 openWriter(qor::array_const_ref<char> name, qor::array_const_ref<char> extension);
    // openFile's handle in a file stream; an empty stream when there is none.
    virtual qor::serializer2 openFileWriter(const qor::filesystem2::path& file, bool create);
    // Creates the missing parent folders and creates or truncates "name.extension" of the folder; an invalid handle
    // when the two make no plain file name there or the file layer refused.
    virtual qor::auto_generic_handle createFile(qor::array_const_ref<char> name, qor::array_const_ref<char> extension);
    // With `create` as createFile does at the path; without, an existing file only.
    virtual qor::auto_generic_handle openFile(const qor::filesystem2::path& file, bool create);
    // True when the file was deleted or was not there.
    virtual bool removeFile(const qor::filesystem2::path& file);
    virtual FileInfo fileInfo(const qor::filesystem2::path& file);
};
} // namespace FileStorage
