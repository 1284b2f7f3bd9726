#include "Provisioning/Provisioning_Files.h"

#include "Provisioning/Provisioning_Hosts.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_Platform.h"
#include "core/qor_format.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "text/qor_uri.h"

namespace Softphone::Provisioning
{
namespace
{
namespace fs = qor::filesystem2;

constexpr char16_t provisioningName[] = u"provisioning.xml";
constexpr char16_t globalProvisioningName[] = u"globalProvisioning.xml";

fs::path inData(qor::array_const_ref<char16_t> name)
{
    const fs::path folder = Folders::data(Platform::applicationId());
    return folder.empty() ? folder : folder / name;
}

fs::path inTemp(qor::array_const_ref<char16_t> name)
{
    const fs::path folder = Folders::temp(Platform::applicationId());
    return folder.empty() ? folder : folder / name;
}

bool removeFile(const fs::path& file)
{
    const qor::string native = file.to_native();
    if (native.empty())
        return false;
    fs::remove_file_result::value removed{};
    fs::remove_file(native, &removed);
    return removed == fs::remove_file_result::success;
}

bool load(const fs::path& file, qor::xml::tree& tree)
{
    const qor::string native = file.to_native();
    if (native.empty() || fs::get_entry_type(native) != fs::entry_type::file)
        return false;
    qor::string text;
    if (!qor::file::read_all(native, text))
        return false;
    qor::xml::tree parsed;
    if (!parsed.parse(text)) {
        removeFile(file);
        return false;
    }
    tree = std::move(parsed);
    return true;
}

bool commit(const qor::xml::tree& tree, int32_t lastModified, qor::array_const_ref<char16_t> name)
{
    const fs::path target = inData(name);
    fs::path temporary = inTemp(name);
    if (target.empty() || temporary.empty())
        return false;
    fs::path::replace_extension(temporary.components.back(), u".xml.temp");
    const qor::string text = tree.to_string(true);
    const qor::string native = temporary.to_native();
    if (!fs::file::save_atomically(native, qor::array_const_ref<unsigned char>(
                                               reinterpret_cast<const unsigned char*>(text.data()), text.size())))
        return false;
    if (!fs::file::set_last_modified_seconds(temporary, lastModified)) {
        removeFile(temporary);
        return false;
    }
    fs::transfer_result::value moved{};
    fs::move(native, target.to_native(), 1, &moved);
    if (moved == fs::transfer_result::success)
        return true;
    removeFile(temporary);
    return false;
}

qor::string exportUrl(qor::array_const_ref<char> host, qor::array_const_ref<char> path, qor::array_const_ref<char> code)
{
    qor::string url("https://");
    url.append(host);
    url.append(path);
    qor::uri::append_encoded(url, code);
    return url;
}
} // namespace

fs::path dataProvisioningPath()
{
    return inData(provisioningName);
}

fs::path dataGlobalProvisioningPath()
{
    return inData(globalProvisioningName);
}

fs::path tempProvisioningPath()
{
    return inTemp(provisioningName);
}

fs::path tempGlobalProvisioningPath()
{
    return inTemp(globalProvisioningName);
}

fs::path tempThemeArchivePath()
{
    return inTemp(u"cloudtheme.zip");
}

qor::string featuresExportUrl(PortalType type, qor::array_const_ref<char> code)
{
    const Hosts& table = hosts();
    qor::string url = exportUrl(type == Portal::beta ? table.betaExport : table.productionExport,
                                "/export/features/production/", code);
    url.append("/desktop");
    url.append(qor::formatted("?clientVersion=%{d}", 1));
    return url;
}

qor::string themeExportUrl(PortalType type, qor::array_const_ref<char> code)
{
    const Hosts& table = hosts();
    return exportUrl(type == Portal::production ? table.productionTheme : table.betaTheme,
                     "/export/assets-store/desktop_theme/", code);
}

bool Files::loadGlobalProvisioning(qor::xml::tree& tree)
{
    return load(tempGlobalProvisioningPath(), tree);
}

bool Files::loadProvisioning(qor::xml::tree& tree)
{
    return load(tempProvisioningPath(), tree);
}

bool Files::removeProvisioning()
{
    return removeFile(dataProvisioningPath());
}

bool Files::removeTempGlobalProvisioning()
{
    return removeFile(tempGlobalProvisioningPath());
}

bool Files::removeTempProvisioning()
{
    return removeFile(tempProvisioningPath());
}

bool Files::commitGlobalProvisioning(const qor::xml::tree& tree, int32_t lastModified)
{
    return commit(tree, lastModified, globalProvisioningName);
}

bool Files::commitProvisioning(const qor::xml::tree& tree, int32_t lastModified)
{
    return commit(tree, lastModified, provisioningName);
}
} // namespace Softphone::Provisioning
