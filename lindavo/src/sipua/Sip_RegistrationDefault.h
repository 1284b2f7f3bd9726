// The standard registration of an account: REGISTER, refresh, unregistration, and the bindings with stale contacts.
#pragma once

#include "sipua/Sip_Registration.h"
#include "sipua/Sip_Shared.h"

#include "presence/Presence.h"

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_error.h"
#include "core/qor_handle.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Sip
{
// The standard registration of an account: REGISTER, refresh, unregistration, and the bindings with stale contacts.
// Runs on the engine's loop thread; the registration holder owns it.
class RegistrationDefault final : public IRegistration
{
public:
    using Bindings = Settings::RegistrationState;

    RegistrationDefault(Shared& agent, Holder& owner);
    ~RegistrationDefault() override;

    // Same address (scheme, user, host, port) and the same instance and reg-id, or else the same rinstance.
    static bool contactsMatch(const qor::xml::tree& registered, const qor::xml::tree& other);
    // Stamped "start+seconds" and older than that; a start in the future counts as expired.
    static bool isRegisteredContactExpired(const qor::xml::tree& contact);
    // Stamps the contact with now and the lifetime left.
    static void setRegisteredContactExpiry(qor::xml::tree& contact, int32_t milliseconds);

protected:
    State doRealState() override;
    State doPreState() override;
    State doState() override;
    void doError(qor::array<qor::error>& errors) override;
    qor::array_const_ref<char> doLastResponseCodeAndPhrase() override;
    const qor::xml::tree& doRedirectionContact() override;
    int32_t doActualExpires() override;
    void doNotifyStateChanged(qor::auto_ptr<qor::message> message) override;
    void doCancelStateChanged() override;
    void doRegisterWithServer() override;
    void doRegisterWithServer(ApplicationState hint) override;
    void doUnregisterFromServer(const Warning& reason) override;
    void doUnregisterFromServer() override;
    void doReset(const Bindings& bindings) override;
    void doReset() override;
    const Bindings& doRegistrationState() override;
    void doSetPresence(Presence* presence) override;
    void doToLoggingXml(qor::xml::tree& element) override;

private:
    void enter(const char* name) noexcept { mHistory.enter(name); }
    // A response or failure counts for a registration rather than an unregistration.
    bool isRegisteringMode() const noexcept;
    void writeRegisterRequest();
    void onResponse(qor::auto_ptr<qor::xml::tree> request, qor::auto_ptr<qor::xml::tree> response);
    void onRegistered(const qor::xml::tree& response, State entered);
    void onRefused(const qor::xml::tree& response);
    void onRefusedCredentials(const qor::xml::tree& response);
    void onRequestError(qor::shared_ptr<const qor::error_stack> errors);
    void onTransportError(qor::shared_ptr<const qor::error_stack> errors);
    void networkParametersChanged();
    void reregisterWithServer();
    void delayedWriteRegisterRequest();
    void cancelReregistrationAndReconnectionTimers();
    // The seconds the 2xx grants our contact (the match, or the Expires header without one).
    uint32_t grantedSeconds(const qor::xml::tree& headers, const qor::xml::tree* match);
    void setState(State next);
    void setStateError(const qor::error_stack& errors);
    void setStateError(const qor::error_code& error, qor::location where, qor::array_const_ref<char> text);
    void privateReset();
    void privateReset(const Bindings& bindings);
    void updateMyServiceStatus();
    int32_t millisecondsLeft() const noexcept;

    bool isUnregisterStaleContactsEnabled();
    uint32_t nextCSeq();
    void adoptBindings(const Bindings& bindings);
    void registerRequestPreSend(qor::xml::tree& request);
    void registeredContactsRemoveExpired();
    void replaceContactAndViaWithContactToUnregister(qor::xml::tree& request, const qor::xml::tree& contact);
    int32_t indexOfMostRecentMatchingContact(const qor::xml::tree& contacts, qor::array_const_ref<char> expires,
                                             const qor::xml::tree& ours);
    void dropFirstRegisteredContact();

    qor::array<qor::error> mErrors;
    State mState = State::NotRegistered;
    State mPreState = State::NotRegistered;
    bool mUnregisteringStale = false;
    qor::message::notifier mStateChanged;
    qor::string mLastCodeAndPhrase;
    qor::xml::tree mCurrentContact;
    qor::xml::tree mRedirectionContact;
    uint32_t mExpires = 300;
    // On the process's monotonic clock, in milliseconds.
    int64_t mActualExpiry = 0;
    ApplicationState mHint = ApplicationState::Foreground;
    Bindings mBindings;
    Warning mUnregisterReason;
    uint32_t mCSeq = 1;
    int32_t mRetryCount = 0;
    qor::auto_ptr<Shared::ClientRequestId> mRequest;
    qor::auto_ptr<qor::handle> mCoordinatorToken;
    qor::message::sender mTimers;
    Shared::Listener mListener;
    Presence::Observer mPresenceListener;
    Holder* mOwner;
    TraceRing mHistory;
};
} // namespace Sip
