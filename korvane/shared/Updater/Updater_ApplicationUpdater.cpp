/*
 * Turns the update settings into a mode and keeps state listeners by weak reference, so a
 * subscription lasts as long as the handle it returned.
 */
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

qor::handle2 ApplicationUpdater::addStateListener(StateListener listener)
{
    qor::shared_ptr<StateListener> subscription = qor::make_shared<StateListener>(std::move(listener));
    // The list holds a weak reference and the handle returned below takes the strong one, so
    // releasing the handle destroys the callback without touching the list.
    mStateListeners.push_back(qor::weak_ptr<StateListener>(subscription));
    return qor::handle2(std::move(subscription));
}

int32_t ApplicationUpdater::stateListenerCount() const noexcept
{
    int32_t live = 0;
    // A listener whose handle is gone no longer locks and counts 0.
    for (const qor::weak_ptr<StateListener>& listener : mStateListeners)
        live += listener.lock() ? 1 : 0;
    return live;
}
} // namespace Softphone::Updater
