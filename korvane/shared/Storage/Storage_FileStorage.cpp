#include "Storage/Storage_FileStorage.h"

#include "files/qor_filesystem2_common.h"

#include <utility>

namespace FileStorage
{
namespace
{
namespace fs = qor::filesystem2;

constexpr int32_t createForReadAndWrite = fs::file::mode::create_always | fs::file::mode::read | fs::file::mode::write;
constexpr int32_t openForReadAndWrite = fs::file::mode::open_existing | fs::file::mode::read | fs::file::mode::write;

qor::serializer2 writerOver(qor::auto_generic_handle handle)
{
    if (!handle)
        return {};
    return qor::serializer2::make<fs::file::serializer_>(std::move(handle));
}
} // namespace

Storage::~Storage() = default;

qor::serializer2 Storage::openWriter(qor::array_const_ref<char> name, qor::array_const_ref<char> extension)
{
    return writerOver(createFile(name, extension));
}

qor::serializer2 Storage::openFileWriter(const fs::path& file, bool create)
{
    return writerOver(openFile(file, create));
}

qor::auto_generic_handle Storage::createFile(qor::array_const_ref<char> name, qor::array_const_ref<char> extension)
{
    const fs::path file = pathFor(name, extension);
    if (file.empty())
        return {};
    return openFile(file, true);
}

qor::auto_generic_handle Storage::openFile(const fs::path& file, bool create)
{
    fs::file::open_result::value result = fs::file::open_result::success;
    if (!create)
        return fs::file::open(file.to_native(), openForReadAndWrite, &result);
    fs::create_folders_result::value folders = fs::create_folders_result::success;
    fs::create_parent_folders(file, &folders);
    return fs::file::open(file.to_native(), createForReadAndWrite, &result);
}

bool Storage::removeFile(const fs::path& file)
{
    return ::Storage::removeFile(file.to_native());
}

FileInfo Storage::fileInfo(const fs::path& file)
{
    const qor::string native = file.to_native();
    FileInfo info;
    info.type = fs::get_entry_type(native);
    if (info.type == fs::entry_type::file) {
        const fs::file::size_result size = fs::file::size_of(native);
        info.size = size.code == fs::file::size_result::success ? size.size : 0;
    }
    if (info.type == fs::entry_type::file || info.type == fs::entry_type::folder)
        info.lastModified = fs::last_modified(native);
    return info;
}
} // namespace FileStorage
