// The product's provisioning files in the data and temporary folders, their commit and removal, and the portal's
// export addresses.
#pragma once

#include "Provisioning/Provisioning_PortalType.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Softphone::Provisioning
{
// "provisioning.xml" and "globalProvisioning.xml" in the data folder: the applied documents.
qor::filesystem2::path dataProvisioningPath();
qor::filesystem2::path dataGlobalProvisioningPath();
// "provisioning.xml", "globalProvisioning.xml" and "cloudtheme.zip" in the temporary folder: downloads not yet
// applied.
qor::filesystem2::path tempProvisioningPath();
qor::filesystem2::path tempGlobalProvisioningPath();
qor::filesystem2::path tempThemeArchivePath();

// The provisioning export of the code: from the beta export host for the beta portal, else the production one.
qor::string featuresExportUrl(PortalType type, qor::array_const_ref<char> code);
// The theme export of the code: from the production theme host for the production portal, else the beta one.
qor::string themeExportUrl(PortalType type, qor::array_const_ref<char> code);

// Reading, committing and removing the provisioning files; main thread.
namespace Files
{
// The temporary document parsed into the tree; a file that does not parse is deleted. True only when parsed.
bool loadGlobalProvisioning(qor::xml::tree& tree);
bool loadProvisioning(qor::xml::tree& tree);
// True when the file was deleted.
bool removeProvisioning();
bool removeTempGlobalProvisioning();
bool removeTempProvisioning();
// The tree as compact XML into "<name>.temp" of the temporary folder, stamped with the Unix second and moved over the
// data folder's file. True only when all three steps succeeded; before the move the data folder's file is untouched.
bool commitGlobalProvisioning(const qor::xml::tree& tree, int32_t lastModified);
bool commitProvisioning(const qor::xml::tree& tree, int32_t lastModified);
} // namespace Files
} // namespace Softphone::Provisioning
