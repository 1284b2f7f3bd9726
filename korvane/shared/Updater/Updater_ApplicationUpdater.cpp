#include "Updater/Updater_ApplicationUpdater.h"

#include <string_view>

namespace Softphone::Updater
{
ApplicationUpdater::UpdaterMode ApplicationUpdater::mode(qor::array_const_ref<char> checkUrl,
                                                         qor::array_const_ref<char> modeText) noexcept
{
    if (checkUrl.empty())
        return UpdaterMode::Disabled;
    const std::string_view text(modeText.data(), size_t(modeText.size()));
    if (text == "enabled")
        return UpdaterMode::Enabled;
    if (text == "notifyNewVersionOnly")
        return UpdaterMode::NotifyNewVersionOnly;
    return UpdaterMode::Disabled;
}
} // namespace Softphone::Updater
