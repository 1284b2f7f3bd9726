#include "files/qor_filesystem2_keep_aside.h"

#include "core/qor_number_text.h"
#include "core/qor_time_platform.h"
#include "files/qor_filesystem2_platform.h"

namespace qor::filesystem2
{
namespace
{
// Removes every "<name>.corrupt-…" beside the file but the one kept now.
void remove_other_kept_aside(const path& file, array_const_ref<char> kept)
{
    path folder_path = file;
    wstring prefix = folder_path.components.back();
    prefix.append(u".corrupt-");
    folder_path.components.pop_back();
    const array<folder::entry> entries = folder::list(folder_path, [&prefix](const folder::entry& entry) {
        const array_const_ref<char16_t> name = entry.name;
        return name.size() > prefix.size() && name.slice(0, prefix.size()) == array_const_ref<char16_t>(prefix);
    });
    for (const folder::entry& entry : entries) {
        const path older = folder_path / entry.name;
        const string native = older.to_native();
        if (array_const_ref<char>(native) == kept)
            continue;
        // A folder that stood at the file's name was put aside whole.
        if (entry.kind == folder::entry::folder) {
            folder::remove_recursively(older, {});
            remove_folder_result::value removed = remove_folder_result::general_error;
            remove_folder(native, &removed);
        } else {
            remove_file_result::value removed = remove_file_result::general_error;
            remove_file(native, &removed);
        }
    }
}
} // namespace

bool keep_aside(const path& file, keep_aside_mode how)
{
    if (file.components.empty())
        return false;
    const string native = file.to_native();
    string aside(native);
    aside.append(".corrupt-");
    append_decimal(aside, time::unix_seconds_now());
    transfer_result::value result = transfer_result::general_error;
    if (how == keep_aside_mode::move)
        move(native, aside, 1, &result);
    else
        copy(native, aside, 1, &result);
    // Gone already, by the user's hand or another process's: nothing is left to keep.
    if (result == transfer_result::not_found)
        return true;
    if (result != transfer_result::success)
        return false;
    remove_other_kept_aside(file, aside);
    return true;
}
} // namespace qor::filesystem2
