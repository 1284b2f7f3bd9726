// The application update service as a registered service, with the names of its states and modes.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_handle.h"
#include "core/qor_service_provider.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string_enum.h"

#include <cstdint>

namespace Softphone::Updater
{
struct UpdaterStateTraits
{
    static constexpr char type[] = "UpdaterState";
    static constexpr qor::StringEnum::entry entries[] = {{0, "UpToDate"},
                                                         {1, "NewVersionCheckInProgress"},
                                                         {2, "NewVersionAvailableToDownload"},
                                                         {3, "NewVersionCheckFailed"},
                                                         {4, "NewVersionCheckCancelled"},
                                                         {5, "UpdateDownloadInProgress"},
                                                         {6, "UpdateDownloadCompleted"},
                                                         {7, "UpdateDownloadFailed"},
                                                         {8, "UpdateDownloadCancelled"},
                                                         {9, "UpdateDownloadTemporarilyBlocked"},
                                                         {10, "SignatureVerificationInProgress"},
                                                         {11, "SignatureVerifiedSuccessfully"},
                                                         {12, "SignatureVerifiedSignatureDifferent"},
                                                         {13, "SignatureVerificationFailed"},
                                                         {14, "SignatureVerificationCancelled"},
                                                         {15, "InstallingUpdate"}};
};

struct UpdaterModeTraits
{
    static constexpr char type[] = "UpdaterMode";
    static constexpr qor::StringEnum::entry entries[] = {{0, "Disabled"}, {1, "Enabled"}, {2, "NotifyNewVersionOnly"}};
};

// Registered in the global layer, where the updater's code reaches it by type. Main thread; the service provider owns
// it.
class ApplicationUpdater : public qor::service_base
{
public:
    // Where the updater stands; a value, any thread.
    class UpdaterState : public qor::StringEnum::string_enum<UpdaterStateTraits>
    {
    public:
        enum Value : int32_t
        {
            UpToDate = 0,
            NewVersionCheckInProgress = 1,
            NewVersionAvailableToDownload = 2,
            NewVersionCheckFailed = 3,
            NewVersionCheckCancelled = 4,
            UpdateDownloadInProgress = 5,
            UpdateDownloadCompleted = 6,
            UpdateDownloadFailed = 7,
            UpdateDownloadCancelled = 8,
            UpdateDownloadTemporarilyBlocked = 9,
            SignatureVerificationInProgress = 10,
            SignatureVerifiedSuccessfully = 11,
            SignatureVerifiedSignatureDifferent = 12,
            SignatureVerificationFailed = 13,
            SignatureVerificationCancelled = 14,
            // Installation under way: never entered by the updater, which takes it as busy.
            InstallingUpdate = 15,
        };
        using string_enum::string_enum;
        // A check, a download, a verification or an installation is running.
        bool isBusy() const noexcept
        {
            return value() == NewVersionCheckInProgress || value() == UpdateDownloadInProgress ||
                   value() == SignatureVerificationInProgress || value() == InstallingUpdate;
        }
    };

    // Whether the updater checks and downloads; a value, any thread.
    class UpdaterMode : public qor::StringEnum::string_enum<UpdaterModeTraits>
    {
    public:
        enum Value : int32_t
        {
            // No check URL, or updates switched off.
            Disabled = 0,
            Enabled = 1,
            // Tells about a new version without downloading it.
            NotifyNewVersionOnly = 2,
        };
        using string_enum::string_enum;
    };

    // Hears each new state, an `UpdaterState` value.
    using StateListener = qor::callback<void(int32_t)>;

    ApplicationUpdater() noexcept = default;

    // The mode the settings "UpdaterCheckUrl" and "UpdaterMode" give: Disabled without a check URL, else
    // "enabled" or "notifyNewVersionOnly" in any ASCII case, any other text Disabled, the settings' default.
    static UpdaterMode mode(qor::array_const_ref<char> checkUrl, qor::array_const_ref<char> modeText) noexcept;

    // What an earlier Qt runtime left in the program folder. The program runs on the system's Qt and keeps none
    // beside it, so nothing is removed.
    void removeOldQtRuntime() noexcept {}

    // The listener hears each new state (an `UpdaterState` value) for as long as the handle is held.
    qor::handle2 addStateListener(StateListener listener);
    // The listeners whose handles are still held.
    int32_t stateListenerCount() const noexcept;
    // The step of the engine's periodic timer. The update check that it starts is not here yet: the step is counted.
    void onPeriodicTimer() noexcept { ++mPeriodicSteps; }
    int32_t periodicSteps() const noexcept { return mPeriodicSteps; }

private:
    qor::array<qor::weak_ptr<StateListener>> mStateListeners;
    int32_t mPeriodicSteps = 0;
};
} // namespace Softphone::Updater
