/*
 * Holds what the kinds of registration share: state names, the error domain, and access to the
 * agent. Its holder picks one implementation from the account's capabilities and then asks the
 * global factory, if there is one, for a refresher.
 */
#include "sipua/Sip_Registration.h"

#include "sipua/Sip_RegistrationCisco.h"
#include "sipua/Sip_RegistrationDefault.h"

namespace Sip
{
namespace
{
// In the order of IRegistration::Error: 0 is MovedPermanently, 1 is ForbiddenSipServer. A new code
// needs its text at the same position.
constexpr const char* registrationErrorTexts[] = {"Moved Permanently", "Forbidden SIP Server"};
} // namespace

namespace hidden
{
// constinit rules out dynamic initialisation, so other static objects can use the domain during
// start-up.
constinit const qor::table_error_domain registrationErrorDomain("SIP-REGISTRATION", registrationErrorTexts);
} // namespace hidden

IRegistration::IRegistration(Shared& agent) : mAgent(&agent) {}

IRegistration::~IRegistration() = default;

qor::array_const_ref<char> IRegistration::stateName(State state) noexcept
{
    switch (state) {
    case State::NotRegistered:
        return "NotRegistered";
    case State::Registering:
        return "Registering";
    case State::Registered:
        return "Registered";
    case State::Unregistering:
        return "Unregistering";
    case State::Unauthorized:
        return "Unauthorized";
    case State::Error:
        return "Error";
    }
    return "!!!";
}

qor::array_const_ref<char> IRegistration::applicationStateName(ApplicationState state) noexcept
{
    switch (state) {
    case ApplicationState::Unknown:
        return "Unknown";
    case ApplicationState::Foreground:
        return "Foreground";
    case ApplicationState::Background:
        return "Background";
    }
    return "!!!";
}

const Settings& IRegistration::settings() const
{
    return mAgent->settings();
}

qor::shared_ptr<qor::message::dispatcher> IRegistration::dispatcher() const
{
    return mAgent->dispatcher();
}

IRegistration::Holder::Holder(Shared& agent)
{
    if (agent.settings().optional.capabilities.find(ciscoDeviceModelTag))
        registration.reset(new RegistrationCisco(agent, *this));
    else
        registration.reset(new RegistrationDefault(agent, *this));
    // Created after the registration, since the factory receives the holder. The registration is
    // therefore constructed while refresher is still null and must look it up later, when it
    // schedules a refresh.
    if (Global* global = agent.global(); global && global->registrationRefresherFactory)
        refresher = global->registrationRefresherFactory->create(*this);
}

IRegistration::Holder::~Holder()
{
    refresher.reset();
    registration.reset();
}
} // namespace Sip
