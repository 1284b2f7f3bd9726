#include "Provisioning/Provisioning_ResetMarker.h"

#include "Rtp/Rtp_Bridge_Zrtp_Platform_Cache.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_Platform.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"

namespace Softphone::Provisioning
{
namespace
{
constexpr char markerText[] = "reset the app";

qor::string markerPath()
{
    return (Folders::data(Platform::applicationId()) / u"do.reset").to_native();
}
} // namespace

bool isResetPending()
{
    return qor::filesystem2::get_entry_type(markerPath()) == qor::filesystem2::entry_type::file;
}

void scheduleReset()
{
    qor::file::write_all(markerPath(), qor::array_const_ref<unsigned char>(
                                           reinterpret_cast<const unsigned char*>(markerText), sizeof markerText - 1));
}

bool clearResetMarker()
{
    qor::filesystem2::remove_file_result::value removed{};
    qor::filesystem2::remove_file(markerPath(), &removed);
    return removed == qor::filesystem2::remove_file_result::success;
}

bool processPendingReset()
{
    if (!isResetPending())
        return false;
    const qor::string id = Platform::applicationId();
    Folders::doPlatformReset(id);
    Rtp::Bridge::Zrtp::Platform::Cache::instance(Folders::data(id)).reset();
    return true;
}
} // namespace Softphone::Provisioning
