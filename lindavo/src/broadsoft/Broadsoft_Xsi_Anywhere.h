// The user's Anywhere service over XSI: its settings with the list of locations, and each location's settings.
#pragma once

#include "broadsoft/Broadsoft_Xsi_Shared.h"

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_handle.h"
#include "core/qor_message.h"
#include "core/qor_string.h"

namespace Broadsoft::Xsi
{
// The user's Anywhere service over XSI: its settings and locations. Runs on the engine's loop thread; a member of the
// account's XSI features.
class Anywhere
{
public:
    // The service's own switches. A value.
    struct BasicServiceSettings
    {
        bool alertAllLocationsForClickToDialCalls = false;
        bool alertAllLocationsForGroupPagingCalls = false;
    };
    // One location of the service. A value.
    struct Location
    {
        qor::string locationUri;
        qor::string phoneNumber;
        qor::string description;
        bool active = false;
    };
    // The service's settings with its locations. A value.
    struct ServiceSettings : BasicServiceSettings
    {
        qor::array<Location> locations;
    };
    // One location's settings. A value.
    struct LocationSettings
    {
        qor::string locationUri;
        qor::string phoneNumber;
        qor::string description;
        qor::string outboundAlternateNumber;
        bool active = false;
        bool broadworksCallControl = false;
        bool useDiversionInhibitor = false;
        bool answerConfirmationRequired = false;
        qor::string criteriaName;
        bool criteriaActive = false;
    };
    using ServiceSettingsCallback = qor::callback<void(qor::auto_ptr<ServiceSettings>)>;
    using LocationSettingsCallback = qor::callback<void(qor::auto_ptr<LocationSettings>)>;
    using ResultCallback = qor::callback<void(bool)>;

    explicit Anywhere(Hidden::Shared::Reference shared);

    // Each result is posted later; dropping the handle cancels the operation and its callback.
    qor::handle2 getServiceSettings(ServiceSettingsCallback callback);
    qor::handle2 setServiceSettings(const BasicServiceSettings& settings, ResultCallback callback);
    qor::handle2 getLocationSettings(qor::array_const_ref<char> locationUri, LocationSettingsCallback callback);
    qor::handle2 putLocationSettings(const LocationSettings& settings, ResultCallback callback);
    qor::handle2 postLocationSettings(const LocationSettings& settings, ResultCallback callback);
    qor::handle2 removeLocationSettings(qor::array_const_ref<char> locationUri, ResultCallback callback);

    // The readers of the answers; null when the answer is not the expected document.
    static qor::auto_ptr<ServiceSettings> readServiceSettings(const Hidden::Action& action);
    static qor::auto_ptr<LocationSettings> readLocationSettings(const Hidden::Action& action);

private:
    struct RequestInfo;
    // An empty path completes at once without a result.
    qor::handle2 run(const char* method, qor::string path, qor::string body,
                     qor::callback<qor::auto_ptr<qor::message>(const Hidden::Action*)> result);
    qor::handle2 putOrPostLocationSettings(const char* method, const LocationSettings& settings,
                                           ResultCallback callback);
    qor::handle2 runForResult(const char* method, qor::string path, qor::string body, ResultCallback callback);
    qor::string servicePath() const;

    Hidden::Shared::Reference mShared;
};
} // namespace Broadsoft::Xsi
