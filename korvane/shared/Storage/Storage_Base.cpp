#include "Storage/Storage_Base.h"

#include "core/qor_convert_platform.h"
#include "files/qor_filesystem2_platform.h"

#include <utility>

namespace Storage
{
Base::Base(qor::filesystem2::path folder) : mFolder(std::move(folder))
{
    qor::filesystem2::create_folders_result::value result{};
    if (!mFolder.empty())
        qor::filesystem2::create_folders(mFolder, &result);
}

Base::~Base() = default;

qor::filesystem2::path Base::pathFor(qor::array_const_ref<char> name, qor::array_const_ref<char> extension) const
{
    qor::wstring file;
    qor::convert::append_utf8_as_utf16(file, name);
    file.push_back(u'.');
    qor::convert::append_utf8_as_utf16(file, extension);
    // With a name, only "." and an empty extension can make ".".
    if (name.empty() || (file.size() == 2 && file[0] == u'.'))
        return {};
    for (char16_t c : file)
        if (c == 0 || qor::filesystem2::is_separator(c))
            return {};
    return mFolder / file;
}

bool removeFile(qor::array_const_ref<char> nativePath)
{
    qor::filesystem2::remove_file_result::value result = qor::filesystem2::remove_file_result::success;
    qor::filesystem2::remove_file(nativePath, &result);
    return result == qor::filesystem2::remove_file_result::success ||
           result == qor::filesystem2::remove_file_result::not_found;
}
} // namespace Storage
