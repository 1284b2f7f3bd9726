/*
 * Maps an application id to the folders and files the softphone uses, and clears them on a reset.
 * Paths under the per-user storage start at storageRoot and are put together by belowRoot; some
 * getters also create their folder through made, others only name it. Two process-wide overrides
 * can replace the user data base and the bundle folder, and they are read again on each call, so a
 * change applies from the next call on. An empty path means that no location could be determined.
 */
#include "Softphone/Softphone_Folders.h"

#include "core/qor_convert_platform.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "files/qor_user_folders.h"

#include <initializer_list>

#include <unistd.h>

namespace Softphone::Folders
{
namespace
{
// Held in a function so that it is constructed on first use, even when that happens during static
// initialisation elsewhere.
qor::filesystem2::path& userDataOverride()
{
    static qor::filesystem2::path folder;
    return folder;
}

qor::filesystem2::path& bundleOverride()
{
    static qor::filesystem2::path folder;
    return folder;
}

// The path comes back whether or not the folder could be created, so a caller learns of a failure
// only when it uses the folder. An empty path is passed through and nothing is created.
qor::filesystem2::path made(qor::filesystem2::path folder)
{
    qor::filesystem2::create_folders_result::value result = qor::filesystem2::create_folders_result::success;
    if (!folder.empty())
        qor::filesystem2::create_folders(folder, &result);
    return folder;
}

bool samePathIgnoringCase(const qor::filesystem2::path& a, const qor::filesystem2::path& b)
{
    using text_view = qor::array_const_ref<char16_t>;
    // The equal component counts checked here keep the index into b within range in the loop
    // below.
    if (a.root != b.root || !text_view::equals_nocase(a.root_name, b.root_name) ||
        a.components.size() != b.components.size())
        return false;
    for (int32_t i = 0; i < a.components.size(); ++i)
        if (!text_view::equals_nocase(a.components[i], b.components[i]))
            return false;
    return true;
}
} // namespace

qor::filesystem2::path storageRoot(qor::array_const_ref<char> applicationId)
{
    qor::filesystem2::path base = userDataOverride();
    // The platform is asked only when no override is set. With the id "phone" the result is
    // "<base>/phone.storage".
    if (base.empty() && !qor::filesystem2::user_data_folder(base))
        return {};
    qor::wstring name;
    qor::convert::append_utf8_as_utf16(name, applicationId);
    name.append(u".storage");
    return base / name;
}

// "<root>/<names>", empty where the platform gives no per-user folder.
static qor::filesystem2::path belowRoot(qor::array_const_ref<char> applicationId,
                                        std::initializer_list<const char16_t*> names)
{
    qor::filesystem2::path path = storageRoot(applicationId);
    if (!path.empty())
        for (const char16_t* name : names)
            path = path / name;
    return path;
}

qor::filesystem2::path data(qor::array_const_ref<char> applicationId)
{
    return made(belowRoot(applicationId, {u"Data"}));
}

// Unlike data, this only names the folder and does not create it.
qor::filesystem2::path shared(qor::array_const_ref<char> applicationId)
{
    return belowRoot(applicationId, {u"Data", u"Shared"});
}

qor::filesystem2::path cache(qor::array_const_ref<char> applicationId)
{
    return made(belowRoot(applicationId, {u"Cache"}));
}

qor::filesystem2::path temp(qor::array_const_ref<char> applicationId)
{
    return made(belowRoot(applicationId, {u"Temp"}));
}

qor::filesystem2::path attachments(qor::array_const_ref<char> applicationId)
{
    return made(belowRoot(applicationId, {u"Data", u"Attachments"}));
}

qor::filesystem2::path troubleshoot(qor::array_const_ref<char> applicationId)
{
    return made(belowRoot(applicationId, {u"Troubleshoot"}));
}

qor::filesystem2::path logs(qor::array_const_ref<char> applicationId)
{
    return made(belowRoot(applicationId, {u"Troubleshoot", u"Logs"}));
}

// Creates nothing, not even the Data folder; doPlatformReset relies on this path to recognise the
// file it must keep.
qor::filesystem2::path persistentStorageFile(qor::array_const_ref<char> applicationId)
{
    return belowRoot(applicationId, {u"Data", u"persistentStorage.ini"});
}

// Turns a relative name into an existing file under Data/provisioned. "a/b.txt" gives
// "<root>/Data/provisioned/a/b.txt", while an empty name, a rooted one or one with a ".."
// component gives an empty path.
qor::filesystem2::path provisionedFilePath(qor::array_const_ref<char> applicationId, qor::array_const_ref<char> name)
{
    qor::filesystem2::path file = storageRoot(applicationId);
    if (file.empty())
        return file;
    file = file / u"Data" / u"provisioned";
    qor::wstring relative;
    qor::convert::append_utf8_as_utf16(relative, name);
    qor::filesystem2::path pieces;
    pieces.parse(relative);
    // Only a relative name, and none that climbs out of the folder.
    if (pieces.root != qor::filesystem2::path::root_kind::none || pieces.components.empty())
        return {};
    for (const qor::wstring& piece : pieces.components) {
        if (piece == u"..")
            return {};
        file = file / piece;
    }
    // A missing entry or a folder is answered like a refused name, so a non-empty result named a
    // file at the time of this check.
    if (qor::filesystem2::get_entry_type(file.to_native()) != qor::filesystem2::entry_type::file)
        return {};
    return file;
}

bool readTextFile(qor::array_const_ref<char> applicationId, qor::array_const_ref<char> name, qor::string& out)
{
    const qor::filesystem2::path file = provisionedFilePath(applicationId, name);
    return !file.empty() && qor::file::read_all(file.to_native(), out);
}

// An unknown name gives an empty string. Asking for "downloads" also creates the attachments
// folder, while "shared" and "recording" create nothing.
qor::string folderName(qor::array_const_ref<char> applicationId, qor::array_const_ref<char> name,
                       qor::array_const_ref<char> argument)
{
    if (name == "shared")
        return shared(applicationId).to_native();
    if (name == "downloads")
        return attachments(applicationId).to_native();
    if (name == "recording") {
        // With no argument or "external" the answer is the folder itself; an argument "call1"
        // gives "<root>/Data/Shared/call1.wav".
        if (argument.empty() || argument == "external")
            return shared(applicationId).to_native();
        qor::wstring file;
        qor::convert::append_utf8_as_utf16(file, argument);
        file.append(u".wav");
        return (shared(applicationId) / file).to_native();
    }
    return {};
}

void describe(qor::array_const_ref<char> applicationId, qor::incident::hidden::log& entry)
{
    // The getters below create the Data, Temp, Cache and Troubleshoot folders as a side effect, so
    // without an entry this returns before touching the disk.
    if (!entry.entry)
        return;
    entry.attribute("Data", data(applicationId).to_native())
        .attribute("Bundle", bundle(applicationId).to_native())
        .attribute("Temp", temp(applicationId).to_native())
        .attribute("Cache", cache(applicationId).to_native())
        .attribute("Troubleshoot", troubleshoot(applicationId).to_native());
}

void doPlatformReset(qor::array_const_ref<char> applicationId)
{
    const qor::filesystem2::path root = storageRoot(applicationId);
    if (root.empty())
        return;
    const qor::filesystem2::path kept = persistentStorageFile(applicationId);
    using qor::filesystem2::folder::entry;
    namespace folder = qor::filesystem2::folder;
    // The callback decides for each entry it is given. The "theme" and "installationID.json" tests
    // look at the name alone, so they hold at whatever depth the entry lies, whereas the
    // persistent storage file is matched by its full path.
    folder::remove_recursively(root, [&kept](const qor::filesystem2::path& where, const entry& e) {
        if (e.kind == entry::folder)
            return e.name == u"theme" ? folder::keep : folder::descend_and_remove;
        if (e.name == u"installationID.json" || samePathIgnoringCase(where, kept))
            return folder::keep;
        return folder::remove;
    });
    // The root itself comes last, after its contents. The result is not examined, as kept entries
    // may still be inside.
    qor::filesystem2::remove_folder_result::value result = qor::filesystem2::remove_folder_result::success;
    qor::filesystem2::remove_folder(root.to_native(), &result);
}

void overrideUserData(const qor::filesystem2::path& folder)
{
    userDataOverride() = folder;
}

qor::filesystem2::path bundle(qor::array_const_ref<char> applicationId)
{
    if (!bundleOverride().empty())
        return bundleOverride();
    char program[4096];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof(program));
    // readlink adds no terminator and cuts a long target without an error, so a length that fills
    // the buffer may be a truncated path and is refused.
    if (length <= 0 || size_t(length) >= sizeof(program))
        return {};
    qor::filesystem2::path folder;
    folder.parse_utf8(qor::array_const_ref<char>(program, int32_t(length)));
    // Dropping the program's name leaves its folder: "/opt/app/bin/phone" with the id "phone"
    // leads to "/opt/app/bin/../share/phone".
    if (!folder.components.empty())
        folder.components.pop_back();
    qor::wstring id;
    qor::convert::append_utf8_as_utf16(id, applicationId);
    return folder / u".." / u"share" / id;
}

// An empty folder takes the override away, and bundle then goes by the program's location again.
void overrideBundle(const qor::filesystem2::path& folder)
{
    bundleOverride() = folder;
}
} // namespace Softphone::Folders
