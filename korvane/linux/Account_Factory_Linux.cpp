/*
 * Finds an account template by file name: a readable file in the application's bundle folder comes
 * first, then one of two built-in texts.
 */
#include "Account/Account_Factory_Linux.h"

#include "Account/Account_Factory_Templates.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_convert_platform.h"
#include "files/qor_filesystem2_common.h"

namespace Softphone::Account
{
Factory_Linux::Factory_Linux(qor::stable_string applicationId) : mApplicationId(std::move(applicationId)) {}

bool Factory_Linux::readTemplate(qor::array_const_ref<char> fileName, qor::string& text)
{
    // An empty name would address the folder itself; it matches no built-in either and ends in
    // false.
    if (!fileName.empty()) {
        qor::wstring name;
        qor::convert::append_utf8_as_utf16(name, fileName);
        const qor::filesystem2::path folder = Folders::bundle(mApplicationId);
        // Read into a local, so `text` stays as it was when reading fails.
        qor::string content;
        if (!folder.empty() && qor::file::read_all((folder / name).to_native(), content)) {
            text = std::move(content);
            return true;
        }
    }
    using Text = qor::array_const_ref<char>;
    if (Text::equals_nocase(fileName, "accountDefaults.xml")) {
        text = builtInSipTemplate;
        return true;
    }
    if (Text::equals_nocase(fileName, "gsmAccountDefaults.xml")) {
        text = builtInGsmTemplate;
        return true;
    }
    return false;
}
} // namespace Softphone::Account
