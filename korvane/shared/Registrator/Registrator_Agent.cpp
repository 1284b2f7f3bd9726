#include "Registrator/Registrator_Agent.h"

#include "Blf/Blf_AccountUris.h"
#include "Call/Call_Repository.h"
#include "Context/Softphone_Context.h"
#include "FileTransfer/FileTransfer_Base.h"
#include "Registrator/Registrator_Account.h"
#include "broadsoft/Broadsoft_Dfks.h"
#include "broadsoft/Broadsoft_Xsi_Features.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_number_text.h"
#include "presence/ResourceLists_Storage.h"
#include "siphone/Siphone_UserAgent.h"
#include "sipua/Sip_NonStandardHeaders.h"

#include <limits>

namespace Registrator
{
namespace
{
// 0 unless the whole text is a decimal number in the signed 32-bit range.
int32_t readInt32Property(const Account& account, const char* key)
{
    int64_t value = 0;
    qor::array_const_ref<char> rest;
    if (!qor::parse_signed_decimal(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                                   account.property(key), &rest) ||
        !rest.empty())
        return 0;
    return int32_t(value);
}

int32_t onOff(bool on) noexcept
{
    return on ? 1 : 2;
}

Broadsoft::Dfks::Forwarding forwarding(bool enabled, const qor::dialable_address& number)
{
    return {onOff(enabled), number.text()};
}

AgentState agentStateOf(Sip::IRegistration::State state) noexcept
{
    switch (state) {
    case Sip::IRegistration::State::NotRegistered:
        return AgentState::NotRegistered;
    case Sip::IRegistration::State::Registering:
        return AgentState::Registering;
    case Sip::IRegistration::State::Registered:
        return AgentState::Registered;
    case Sip::IRegistration::State::Unregistering:
        return AgentState::Unregistering;
    case Sip::IRegistration::State::Unauthorized:
        return AgentState::Unauthorized;
    default:
        return AgentState::Error;
    }
}
} // namespace

Agent::Agent(Softphone::Context& context, qor::array_const_ref<char> id, AgentController* controller,
             const Account& account, PresenceHolder* presenceHolder)
    : AgentBase(kindRegular, id, context, controller, account),
      AgentWithNuvel(static_cast<AgentBase&>(*this)),
      AgentWithBalance(static_cast<AgentBase&>(*this)),
      AgentWithRlsPresence(static_cast<AgentBase&>(*this), presenceHolder),
      AgentWithGsmFunctions(static_cast<AgentBase&>(*this)),
      AgentWithRegistration(static_cast<AgentBase&>(*this)),
      AgentWithSmartContacts(static_cast<AgentBase&>(*this)),
      AgentWithPushTokenReporter(static_cast<AgentBase&>(*this)),
      AgentWithExternalProvisioning(static_cast<AgentBase&>(*this)),
      AgentWithPushNotificationReporter(static_cast<AgentBase&>(*this)),
      AgentWithDialogInfo(static_cast<AgentBase&>(*this)),
      AgentWithPush(static_cast<AgentBase&>(*this), context),
      AgentWithRemovalReporter(static_cast<AgentBase&>(*this)),
      mPresenceHolder(presenceHolder),
      mNonStandardHeaders(qor::make_shared<Sip::NonStandardHeaders>())
{
    const PreferenceKeys::Keys* keys = context.getPreferenceKeys();
    mNuvelDisabled = keys && keys->nuvelDisabled.get();
    setSettingsChangedListener(this, SettingsChangedListener(this, &Agent::settingsChanged));
    setAccountChangedListener(this, AccountChangedListener(this, &Agent::accountChanged));
    setNetworkChangedListener(this, NetworkChangedListener(this, &Agent::networkChanged));
    mLastBroadsoftRefresh = readInt32Property(*mAccount, "broadsoft.lastRefresh");
    mAccountChanged = false;
    broadsoftAccountChanged(nullptr, *mAccount);
    postBlfListChanged();
}

Agent::~Agent()
{
    removeSettingsChangedListener(this);
    removeAccountChangedListener(this);
    removeNetworkChangedListener(this);
    mNotifications = {};
    storage.reset();
    unregister();
    cancelPosted();
    mNonStandardHeaders.reset();
    mLocation.reset();
    cancelBroadsoftRetries();
    for (qor::handle2& handle : mLocationChanges)
        handle.reset();
    for (qor::handle2& handle : mLocationFetches)
        handle.reset();
    mServiceSettingsUpdate.reset();
    mServiceSettingsFetch.reset();
    mXsiUser.reset();
    mDfks.reset();
    mSiphone.reset();
}

qor::auto_ptr<Call::Base> Agent::makeCall(CallEventPointer, const Call::DesiredMedia&)
{
    return {};
}

qor::auto_ptr<Call::Base> Agent::readIncomingCall()
{
    return {};
}

AgentState Agent::getCurrentState() const
{
    if (!mSiphone)
        return AgentState::NotRegistered;
    return agentStateOf(mSiphone->registration().state());
}

bool Agent::isReadyForIncomingCalls() const
{
    return mAccount->incomingCallsMode != Softphone::IncomingCallsMode::off &&
           getCurrentState() == AgentState::Registered;
}

bool Agent::isReadyForOutgoingCalls() const
{
    return bool(mSiphone);
}

bool Agent::hasMsrpHost() const
{
    return !mAccount->msrpHost.empty();
}

void Agent::onAccountRemoved()
{
    if (Call::Repository* calls = mContext->getCallRepository())
        calls->hangUpAll(mId, "Account deleted");
    AgentBase::onAccountRemoved();
}

qor::optional<Softphone::Location> Agent::getLocation() const
{
    return mLocation;
}

bool Agent::isAccountValid(const Account& account) const
{
    return account.isValid();
}

qor::string Agent::getUriScheme() const
{
    return qor::string(mAccount->transport == "tls" ? "sips" : "sip");
}

AgentWithNuvel* Agent::getAgentWithNuvel()
{
    return mNuvelDisabled ? nullptr : this;
}

const AgentWithNuvel* Agent::getAgentWithNuvel() const
{
    return mNuvelDisabled ? nullptr : this;
}

bool Agent::isPresenceEnabled() const
{
    return mAccount->presenceMethod != 0;
}

void Agent::detachPresenceHolder()
{
    if (mSiphone)
        mSiphone->setPresence(nullptr);
}

void Agent::settingsChanged()
{
    mSecuritySettingsChanged = securitySettingsChanged();
}

void Agent::accountChanged(const Account* previous, const Account& next, bool unchanged)
{
    mAccountChanged = previous && !unchanged;
    if (unchanged)
        return;
    broadsoftAccountChanged(previous, next);
    if (!previous || previous->immediateDnd != next.immediateDnd)
        raise(mNotifications.onDoNotDisturbChanged, mId);
    if (previous && !Softphone::Blf::accountUrisDiffer(*previous, next))
        return;
    postBlfListChanged();
}

void Agent::networkChanged(Softphone::Network::Type, const qor::network::interface_snapshot&) {}

void Agent::handDfksAccountValues(const Account* previous, const Account& next)
{
    if (!mDfks)
        return;
    if (!previous || previous->immediateDnd != next.immediateDnd)
        mDfks->setDoNotDisturb(onOff(next.immediateDnd));
    if (!previous || previous->forwardingEnabled != next.forwardingEnabled ||
        !(previous->forwardingNumber.text() == next.forwardingNumber.text()))
        mDfks->setForwardImmediate(forwarding(next.forwardingEnabled, next.forwardingNumber));
    if (!previous || previous->forwardingNoAnswerEnabled != next.forwardingNoAnswerEnabled ||
        !(previous->forwardingNoAnswerNumber.text() == next.forwardingNoAnswerNumber.text()))
        mDfks->setForwardNoAnswer(forwarding(next.forwardingNoAnswerEnabled, next.forwardingNoAnswerNumber));
    if (!previous || previous->forwardingBusyEnabled != next.forwardingBusyEnabled ||
        !(previous->forwardingBusyNumber.text() == next.forwardingBusyNumber.text()))
        mDfks->setForwardBusy(forwarding(next.forwardingBusyEnabled, next.forwardingBusyNumber));
}

void Agent::postBlfListChanged()
{
    qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Agent::blfListChanged)), 0,
                            qor::message::dispatcher::immediate, postOwner(), nullptr);
}

void Agent::blfListChanged()
{
    raise(mNotifications.onBlfListChanged, mId);
}
} // namespace Registrator
