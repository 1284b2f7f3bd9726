// The XSI feature set of one account over its one shared connection.
#pragma once

#include "broadsoft/Broadsoft_Xsi_Anywhere.h"
#include "broadsoft/Broadsoft_Xsi_Blf.h"
#include "broadsoft/Broadsoft_Xsi_OnOffServices.h"
#include "broadsoft/Broadsoft_Xsi_Shared.h"
#include "broadsoft/Broadsoft_Xsi_UserServices.h"

namespace Broadsoft::Xsi
{
// The XSI feature set of one account over its one shared connection. Runs on the engine's loop thread; the account's
// SIP agent owns it.
class Features
{
public:
    Features(qor::network::communicator2& communicator, const Settings& settings, qor::array_const_ref<char> name)
        : shared(Hidden::Shared::create(communicator, settings, name)),
          anywhere(shared),
          blf(shared),
          onOffServices(shared),
          userServices(shared)
    {
    }

    Hidden::Shared::Reference shared;
    Anywhere anywhere;
    Blf blf;
    OnOffServicesManager onOffServices;
    UserServices userServices;
};
} // namespace Broadsoft::Xsi
