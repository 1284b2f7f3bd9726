// The registration of an account behind one interface, its states and error domain, and the holder that picks it.
#pragma once

#include "sipua/Sip_Shared.h"

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_error.h"
#include "core/qor_handle.h"
#include "core/qor_message.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

// The presence store; its model lives in the presence area.
class Presence;

namespace Sip
{
namespace hidden
{
extern const qor::table_error_domain registrationErrorDomain;
} // namespace hidden

class RegistrationRefresherFactory;
class Subscription;

// The registration of an account. Abstract; every operation forwards to its protected do-operation. Runs on the
// engine's loop thread; the holder owns the one it picked.
class IRegistration
{
public:
    enum class State : int32_t
    {
        NotRegistered = 0,
        Registering = 1,
        Registered = 2,
        Unregistering = 3,
        Unauthorized = 4,
        Error = 5,
    };
    // The application's visibility, given with a registration request.
    enum class ApplicationState : int32_t
    {
        Unknown = 0,
        Foreground = 1,
        Background = 2,
    };
    // The "SIP-REGISTRATION" error domain. Process-wide; any thread.
    class Error : public qor::error_codes<hidden::registrationErrorDomain>
    {
    public:
        enum value : int32_t
        {
            MovedPermanently = 0,
            ForbiddenSipServer = 1,
        };
    };

    // Brings a refresh about after the delay; destroying the handle withdraws it. Runs on the engine's loop thread; the
    // holder or the subscription it was made for owns it.
    class Refresher
    {
    public:
        virtual ~Refresher() = default;
        virtual qor::auto_ptr<qor::handle> schedule(uint32_t delayMilliseconds) = 0;
    };
    using RefresherFactory = RegistrationRefresherFactory;

    // Owns the account's registration; the refresher goes first. Runs on the engine's loop thread; the call user agent
    // owns it.
    class Holder
    {
    public:
        // The Cisco registration when the capabilities carry the call managers' device-model tag.
        explicit Holder(Shared& agent);
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        ~Holder();

        qor::auto_ptr<IRegistration> registration;
        qor::auto_ptr<Refresher> refresher;
    };

    // The feature tag, looked up ignoring case, that selects the Cisco registration.
    static constexpr const char* ciscoDeviceModelTag = "u.sip!model.ccm.cisco.com";

    explicit IRegistration(Shared& agent);
    IRegistration(const IRegistration&) = delete;
    IRegistration& operator=(const IRegistration&) = delete;
    virtual ~IRegistration();

    // "!!!" for a value outside the enumeration.
    static qor::array_const_ref<char> stateName(State state) noexcept;
    static qor::array_const_ref<char> applicationStateName(ApplicationState state) noexcept;

    const Settings& settings() const;
    qor::shared_ptr<qor::message::dispatcher> dispatcher() const;

    State realState() { return doRealState(); }
    State preState() { return doPreState(); }
    State state() { return doState(); }
    void error(qor::array<qor::error>& errors) { doError(errors); }
    qor::array_const_ref<char> lastResponseCodeAndPhrase() { return doLastResponseCodeAndPhrase(); }
    const qor::xml::tree& redirectionContact() { return doRedirectionContact(); }
    int32_t actualExpires() { return doActualExpires(); }
    void notifyStateChanged(qor::auto_ptr<qor::message> message) { doNotifyStateChanged(std::move(message)); }
    void cancelStateChanged() { doCancelStateChanged(); }
    void registerWithServer() { doRegisterWithServer(); }
    void registerWithServer(ApplicationState state) { doRegisterWithServer(state); }
    void unregisterFromServer(const Warning& warning) { doUnregisterFromServer(warning); }
    void unregisterFromServer() { doUnregisterFromServer(); }
    void reset(const Settings::RegistrationState& state) { doReset(state); }
    void reset() { doReset(); }
    const Settings::RegistrationState& registrationState() { return doRegistrationState(); }
    // The account's local presence source changed; null when it has none.
    void setPresence(Presence* presence) { doSetPresence(presence); }
    void toLoggingXml(qor::xml::tree& element) { doToLoggingXml(element); }

protected:
    virtual State doRealState() = 0;
    virtual State doPreState() = 0;
    virtual State doState() = 0;
    virtual void doError(qor::array<qor::error>& errors) = 0;
    virtual qor::array_const_ref<char> doLastResponseCodeAndPhrase() = 0;
    virtual const qor::xml::tree& doRedirectionContact() = 0;
    virtual int32_t doActualExpires() = 0;
    virtual void doNotifyStateChanged(qor::auto_ptr<qor::message> message) = 0;
    virtual void doCancelStateChanged() = 0;
    virtual void doRegisterWithServer() = 0;
    virtual void doRegisterWithServer(ApplicationState state) = 0;
    virtual void doUnregisterFromServer(const Warning& warning) = 0;
    virtual void doUnregisterFromServer() = 0;
    virtual void doReset(const Settings::RegistrationState& state) = 0;
    virtual void doReset() = 0;
    virtual const Settings::RegistrationState& doRegistrationState() = 0;
    virtual void doSetPresence(Presence* presence) = 0;
    virtual void doToLoggingXml(qor::xml::tree& element) = 0;

    Shared& agent() const noexcept { return *mAgent; }

private:
    Shared::Reference mAgent;
};

// Makes the refreshers of the engine's registrations and subscriptions. Held, not owned, by the engine's global SIP
// context; each holder and each subscription asks it once, on the engine's loop thread.
class RegistrationRefresherFactory
{
public:
    virtual ~RegistrationRefresherFactory() = default;
    // The handle calls the subscription's `subscribe` whenever a schedule falls due; null leaves it to itself.
    virtual qor::auto_ptr<IRegistration::Refresher> createForSubscription(Subscription& subscription) = 0;
    virtual qor::auto_ptr<IRegistration::Refresher> create(IRegistration::Holder& holder) = 0;
};
} // namespace Sip
