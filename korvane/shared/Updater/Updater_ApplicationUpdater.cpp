#include "Updater/Updater_ApplicationUpdater.h"

namespace Softphone::Updater
{
ApplicationUpdater::UpdaterMode ApplicationUpdater::mode(qor::array_const_ref<char> checkUrl,
                                                         qor::array_const_ref<char> modeText) noexcept
{
    if (checkUrl.empty())
        return UpdaterMode(UpdaterMode::Disabled);
    if (qor::array_const_ref<char>::equals_nocase(modeText, "notifyNewVersionOnly"))
        return UpdaterMode(UpdaterMode::NotifyNewVersionOnly);
    if (qor::array_const_ref<char>::equals_nocase(modeText, "enabled"))
        return UpdaterMode(UpdaterMode::Enabled);
    return UpdaterMode(UpdaterMode::Disabled);
}
} // namespace Softphone::Updater
