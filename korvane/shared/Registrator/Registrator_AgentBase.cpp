#include "Registrator/Registrator_AgentBase.h"

#include "Account/Registrator_Account.h"
#include "DoNotDisturb/DoNotDisturb_Clock.h"
#include "DoNotDisturb/DoNotDisturb_Schedule.h"
#include "EventHistory/EventHistory_Storage.h"
#include "FileTransfer/FileTransfer_Base.h"
#include "Messaging/Messaging_ActivationAgent.h"
#include "Messaging/Messaging_MediaAgents.h"
#include "NumberRewriting/NumberRewriting_PersistentRewriter.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Registrator/Registrator_AgentWithBalance.h"
#include "Registrator/Registrator_AgentWithExternalProvisioning.h"
#include "Registrator/Registrator_AgentWithGsmFunctions.h"
#include "Registrator/Registrator_AgentWithNuvel.h"
#include "Registrator/Registrator_AgentWithPresence.h"
#include "Registrator/Registrator_AgentWithPushNotificationReporter.h"
#include "Registrator/Registrator_AgentWithPushTokenReporter.h"
#include "Registrator/Registrator_AgentWithRegistration.h"
#include "Registrator/Registrator_AgentWithRemovalReporter.h"
#include "Registrator/Registrator_AgentWithSmartContacts.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_incident.h"
#include "core/qor_message.h"
#include "core/qor_message_loop.h"
#include "core/qor_time.h"

#include <utility>

namespace Registrator
{
namespace
{
// Runs each listener present when the fan-out began and still present at its turn, in owner order, on a copy
// of its callback: a listener may remove itself or another without a callback being destroyed while it runs.
template <typename Signature, typename... A>
void fanOut(const qor::owner_callback_map<Signature>& listeners, A&&... arguments)
{
    qor::array<const void*> owners;
    owners.reserve(listeners.size());
    for (const auto& entry : listeners)
        owners.push_back(entry.key);
    for (const void* owner : owners) {
        const qor::callback<Signature>* listener = listeners.find(owner);
        if (listener)
            AgentBase::raise(*listener, arguments...);
    }
}

// Sets the element's first child of the name, adding one when it has none.
void setProperty(qor::xml::tree& element, const char* name, const char* value)
{
    const qor::stable_string key = qor::stable_string::intern(name);
    const int32_t index = element.children.find_next(key, -1);
    qor::xml::tree& child = index >= 0 ? element.children[index] : element.children.add(key);
    child.text = qor::stable_string::intern(value);
}

constexpr const char* securityKeys[] = {
    "minRsaKeySize",
    "minDhKeySize",
    "minTlsVersion",
    "maxTlsVersion",
    "tlsEnabledCipherSuites",
    "tlsDisabledCipherSuites",
    "tlsEnabledNamedEllipticCurves",
    "tlsDisabledNamedEllipticCurves",
    "minDtlsVersion",
    "maxDtlsVersion",
    "dtlsEnabledCipherSuites",
    "dtlsDisabledCipherSuites",
    "dtlsEnabledNamedEllipticCurves",
    "dtlsDisabledNamedEllipticCurves",
    "sdesEnabledCipherSuites",
    "sdesDisabledCipherSuites",
    "zrtpAcceptableSecurityLevel",
    "preferBase256Sas",
    "keyAgreementEnablePreShared",
    "keyAgreementEnableECC",
    "zrtpEnabledCiphers",
    "zrtpDisabledCiphers",
    "zrtProtocolTimeout",
    "zrtpEnabledAuthentications",
    "zrtpMaxRetransmissionCount",
};
} // namespace

qor::array_const_ref<char> stateName(AgentState state) noexcept
{
    switch (state) {
    case AgentState::None:
        return "None";
    case AgentState::Discovering:
        return "Discovering";
    case AgentState::NotRegistered:
        return "NotRegistered";
    case AgentState::PushHandshake:
        return "PushHandshake";
    case AgentState::Registering:
        return "Registering";
    case AgentState::Registered:
        return "Registered";
    case AgentState::Unregistering:
        return "Unregistering";
    case AgentState::Unauthorized:
        return "Unauthorized";
    case AgentState::Error:
        return "Error";
    }
    return "!!Invalid!!";
}

AgentController::~AgentController() = default;

void AgentController::delayedCallFinished(const AgentId&) {}

qor::callback<void()> AgentController::delayedCallFinishedNotice(const AgentId& accountId)
{
    return qor::callback<void()>([alive = qor::weak_ptr<AgentController*>(mLiveness), id = accountId] {
        if (const qor::shared_ptr<AgentController*> controller = alive.lock())
            (*controller)->delayedCallFinished(id);
    });
}

AgentBase* AgentController::findAgent(qor::array_const_ref<char>) const
{
    return nullptr;
}

AgentBase::AgentBase(const char* kind, qor::array_const_ref<char> id, Softphone::Engine& context,
                     AgentController* controller, const Account& account)
    : mContext(&context), mAccount(new Account(account)), mKind(kind), mId(id), mController(controller)
{
}

AgentBase::~AgentBase()
{
    // The concrete class has cancelled already; this covers one that has nothing of its own to cancel.
    cancelPosted();
}

void AgentBase::cancelPosted() noexcept
{
    qor::message_loop::cancel_all_for(postOwner());
}

bool AgentBase::updateAccount(const Account& account)
{
    checkThread("Registrator::AgentBase::updateAccount");
    return updateAccount(Account(account));
}

bool AgentBase::updateAccount(Account&& account)
{
    checkThread("Registrator::AgentBase::updateAccount");
    account.dump();
    if (!isAccountValid(account)) {
        qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION);
        if (log.entry)
            log.message("AgentBase::updateAccount: not setting invalid account");
        return false;
    }
    const bool unchanged = mAccount && mAccount->equals(account);
    fanOut(mAccountChangedListeners, static_cast<const Account*>(mAccount.get()), static_cast<const Account&>(account),
           unchanged);
    if (mAccount)
        *mAccount = std::move(account);
    else
        mAccount = qor::auto_ptr<Account>(new Account(std::move(account)));
    refresh();
    return true;
}

void AgentBase::refresh()
{
    checkThread("Registrator::AgentBase::refresh");
    if (AgentWithRegistration* feature = getAgentWithRegistration())
        feature->refreshFeature();
    if (AgentWithNuvel* feature = getAgentWithNuvel())
        feature->refreshFeature();
    if (AgentWithGsmFunctions* feature = getAgentWithGsmFunctions())
        feature->refreshFeature();
    if (AgentWithSmartContacts* feature = getAgentWithSmartContacts())
        feature->refreshFeature();
    if (AgentWithBalance* feature = getAgentWithBalance())
        feature->refreshFeature();
    if (AgentWithPushTokenReporter* feature = getAgentWithPushTokenReporter())
        feature->refreshFeature();
    if (AgentWithPushNotificationReporter* feature = getAgentWithPushNotificationReporter())
        feature->refreshFeature();
    refreshTransports();
    refreshMediaAgents();
}

void AgentBase::refreshTransports()
{
    Softphone::Messaging::TransportFactory* factory = mContext->getMessagingFactory();
    // A transport of another kind than the account calls for now goes; the next getter makes the right one.
    auto follow = [this](auto& transport, Softphone::Messaging::TransportKind wanted) {
        if (!transport)
            return;
        if (wanted && transport->kind() == wanted)
            transport->setAccount(*mAccount);
        else
            transport.reset();
    };
    const Softphone::Messaging::TransportChoice choice = transportChoice();
    follow(mOutgoingTransport, factory ? factory->outgoingKind(choice) : nullptr);
    follow(mIncomingTransport, factory ? factory->incomingKind(choice) : nullptr);
    follow(mGroupManagementTransport, factory ? factory->groupManagementKind(choice) : nullptr);
}

void AgentBase::refreshMediaAgents()
{
    using namespace Softphone::Messaging;
    if (mMediaUploadAgent) {
        if (MediaUpload::registry().supports(*mAccount))
            mMediaUploadAgent->updateAccount(*mAccount);
        else
            mMediaUploadAgent.reset();
    } else {
        mMediaUploadAgent = MediaUpload::registry().create(*mAccount);
        if (mMediaUploadAgent)
            mMediaUploadAgent->onProgress = [this](const Event::AttachmentProgressInfo& info) {
                raise(mNotifications.onUploadProgress, info);
            };
    }
    if (mMediaDownloadAgent) {
        mMediaDownloadAgent->updateAccount(*mAccount);
    } else {
        mMediaDownloadAgent = MediaDownload::registry().create(*mAccount);
        if (mMediaDownloadAgent) {
            mMediaDownloadAgent->onProgress = [this](const Event::AttachmentProgressInfo& info) {
                raise(mNotifications.onDownloadProgress, info);
            };
            mMediaDownloadAgent->onFinished = [this](const Event::AttachmentInfo& info) {
                raise(mNotifications.onDownloadFinished, info);
            };
        }
    }
}

qor::auto_ptr<FileTransfer::Base> AgentBase::readIncomingFileTransfer()
{
    return {};
}

Softphone::Messaging::TransportChoice AgentBase::transportChoice() const
{
    return {*mAccount, qor::array_const_ref<char>(mKind), mContext->getMessagingActivationAgent(),
            mContext->getEventHistoryStorage()};
}

bool AgentBase::isMessagingConfigured() const
{
    const Softphone::Messaging::TransportFactory* factory = mContext->getMessagingFactory();
    return factory && factory->outgoingKind(transportChoice()) != nullptr;
}

Softphone::Messaging::IncomingTransport::Base* AgentBase::getIncomingMessagingTransport()
{
    Softphone::Messaging::TransportFactory* factory = mContext->getMessagingFactory();
    if (!mIncomingTransport && factory) {
        mIncomingTransport = factory->createIncoming(transportChoice(), *this);
        if (mIncomingTransport)
            mIncomingTransport->setHost(mController);
        if (mIncomingTransport)
            mIncomingTransport->mComposingCallback = [this](Softphone::Messaging::IncomingTransport::Base&,
                                                            const Softphone::Messaging::InboundComposingInfo& info) {
                raise(mNotifications.onComposingInfo, info);
            };
    }
    return mIncomingTransport.get();
}

void AgentBase::handleIncomingMessage(Softphone::Messaging::IncomingTransport::Base* transport,
                                      const MessageEventPointer& event)
{
    if (transport && event)
        transport->handleIncomingMessage(event);
}

Softphone::Messaging::OutgoingTransport::Base* AgentBase::getOutgoingMessagingTransport()
{
    Softphone::Messaging::TransportFactory* factory = mContext->getMessagingFactory();
    if (!mOutgoingTransport && factory) {
        mOutgoingTransport = factory->createOutgoing(transportChoice(), *this);
        if (mOutgoingTransport) {
            mOutgoingTransport->setHost(mController);
            mOutgoingTransport->mNotificationFailedCallback =
                [this](Softphone::Messaging::OutgoingTransport::Base&, MessageEventPointer,
                       const Softphone::EventHistory::MessageEvent::DeliveryNotificationType&) {
                    schedulePendingNotifications();
                };
        }
    }
    return mOutgoingTransport.get();
}

Softphone::Messaging::GroupManagementTransport::Interface* AgentBase::getGroupManagementTransport()
{
    Softphone::Messaging::TransportFactory* factory = mContext->getMessagingFactory();
    if (!mGroupManagementTransport && factory) {
        mGroupManagementTransport = factory->createGroupManagement(transportChoice(), *this);
        if (mGroupManagementTransport)
            mGroupManagementTransport->setHost(mController);
    }
    return mGroupManagementTransport.get();
}

bool AgentBase::hasPendingMessagingWork() const
{
    return (mOutgoingTransport && mOutgoingTransport->isWorkInProgress()) ||
           (mIncomingTransport && mIncomingTransport->isWorkInProgress()) ||
           (mGroupManagementTransport && mGroupManagementTransport->isWorkInProgress()) ||
           (mMediaUploadAgent && mMediaUploadAgent->hasActiveTransfers());
}

Softphone::Messaging::MediaUpload::Agent* AgentBase::getMediaUploadAgent()
{
    return mMediaUploadAgent.get();
}

Softphone::Messaging::MediaDownload::Agent* AgentBase::getMediaDownloadAgent()
{
    return mMediaDownloadAgent.get();
}

bool AgentBase::hasMsrpHost() const
{
    return false;
}

void AgentBase::onAccountRemoved()
{
    checkThread("Registrator::AgentBase::onAccountRemoved");
    if (AgentWithPresence* presence = getAgentWithPresence())
        presence->detachPresenceHolder();
    if (AgentWithRemovalReporter* reporter = getAgentWithRemovalReporter())
        reporter->reportRemoval();
    Account off(*mAccount);
    setProperty(off.element, "icm", "off");
    setProperty(off.element, "needsRegistrationToCallOut", "0");
    setProperty(off.element, "smartContactsEnabled2", "0");
    off.incomingCallsMode = Softphone::IncomingCallsMode::off;
    off.needsRegistrationToCallOut = false;
    off.smartContactsEnabled = false;
    updateAccount(off);
}

qor::string AgentBase::rewriteDialTarget(const qor::dialable_address& target)
{
    return mAccount->rewriteTarget(mContext->getNumberRewriter(), target);
}

bool AgentBase::isDoNotDisturb()
{
    PreferenceKeys::Keys* keys = mContext->getPreferenceKeys();
    if ((keys && keys->immediateDnd.get()) || mAccount->immediateDnd)
        return true;
    if (!keys || !keys->isBusiness.get())
        return false;
    Softphone::DoNotDisturb::Schedule schedule;
    static const qor::stable_string dndKey = qor::stable_string::intern("doNotDisturb");
    schedule.load(mAccount->element.children.get(dndKey));
    schedule.append(mContext->globalDndSchedule());
    return schedule.isInForceForEveryone(Softphone::DoNotDisturb::localNow(schedule));
}

void AgentBase::setImmediateDnd(bool) {}

void AgentBase::periodicCheck()
{
    checkThread("Registrator::AgentBase::periodicCheck");
    const bool dnd = isDoNotDisturb();
    if (dnd != mDoNotDisturb) {
        mDoNotDisturb = dnd;
        raise(mNotifications.onDoNotDisturbChanged, mId);
    }
    if (AgentWithExternalProvisioning* provisioning = getAgentWithExternalProvisioning())
        provisioning->periodicProvisioningCheck();
}

qor::auto_ptr<Softphone::Messaging::CancelableHandle>
AgentBase::fetchMessages(Softphone::Messaging::IncomingTransport::Base::FetchCompletion completion)
{
    Softphone::Messaging::IncomingTransport::Base* transport = getIncomingMessagingTransport();
    if (!transport)
        return {};
    return transport->fetch(std::move(completion));
}

void AgentBase::setLocation(qor::optional<Softphone::Location>) {}

qor::optional<Softphone::Location> AgentBase::getLocation() const
{
    return {};
}

bool AgentBase::isAccountValid(const Account&) const
{
    return true;
}

Voicemail::Record* AgentBase::getVoicemailRecord()
{
    return &mVoicemail;
}

qor::string AgentBase::getDomain() const
{
    return mAccount->host.host_text();
}

qor::string AgentBase::getUriScheme() const
{
    return {};
}

AgentWithNuvel* AgentBase::getAgentWithNuvel()
{
    return nullptr;
}
const AgentWithNuvel* AgentBase::getAgentWithNuvel() const
{
    return nullptr;
}
AgentWithBalance* AgentBase::getAgentWithBalance()
{
    return nullptr;
}
const AgentWithBalance* AgentBase::getAgentWithBalance() const
{
    return nullptr;
}
AgentWithPresence* AgentBase::getAgentWithPresence()
{
    return nullptr;
}
const AgentWithPresence* AgentBase::getAgentWithPresence() const
{
    return nullptr;
}
AgentWithGsmFunctions* AgentBase::getAgentWithGsmFunctions()
{
    return nullptr;
}
const AgentWithGsmFunctions* AgentBase::getAgentWithGsmFunctions() const
{
    return nullptr;
}
AgentWithRegistration* AgentBase::getAgentWithRegistration()
{
    return nullptr;
}
const AgentWithRegistration* AgentBase::getAgentWithRegistration() const
{
    return nullptr;
}
AgentWithSmartContacts* AgentBase::getAgentWithSmartContacts()
{
    return nullptr;
}
const AgentWithSmartContacts* AgentBase::getAgentWithSmartContacts() const
{
    return nullptr;
}
AgentWithPushTokenReporter* AgentBase::getAgentWithPushTokenReporter()
{
    return nullptr;
}
const AgentWithPushTokenReporter* AgentBase::getAgentWithPushTokenReporter() const
{
    return nullptr;
}
AgentWithExternalProvisioning* AgentBase::getAgentWithExternalProvisioning()
{
    return nullptr;
}
const AgentWithExternalProvisioning* AgentBase::getAgentWithExternalProvisioning() const
{
    return nullptr;
}
AgentWithPushNotificationReporter* AgentBase::getAgentWithPushNotificationReporter()
{
    return nullptr;
}
const AgentWithPushNotificationReporter* AgentBase::getAgentWithPushNotificationReporter() const
{
    return nullptr;
}
AgentWithDialogInfo* AgentBase::getAgentWithDialogInfo()
{
    return nullptr;
}
const AgentWithDialogInfo* AgentBase::getAgentWithDialogInfo() const
{
    return nullptr;
}
AgentWithPush* AgentBase::getAgentWithPush()
{
    return nullptr;
}
const AgentWithPush* AgentBase::getAgentWithPush() const
{
    return nullptr;
}
AgentWithRemovalReporter* AgentBase::getAgentWithRemovalReporter()
{
    return nullptr;
}
const AgentWithRemovalReporter* AgentBase::getAgentWithRemovalReporter() const
{
    return nullptr;
}

void AgentBase::notifySettingsChanged()
{
    checkThread("Registrator::AgentBase::notifySettingsChanged");
    fanOut(mSettingsChangedListeners);
    refresh();
}

void AgentBase::notifyNetworkChanged(Softphone::Network::Type type, const qor::network::interface_snapshot& interfaces)
{
    checkThread("Registrator::AgentBase::notifyNetworkChanged");
    fanOut(mNetworkChangedListeners, type, interfaces);
    resendPendingNotifications();
    refresh();
}

void AgentBase::resendPendingNotifications()
{
    checkThread("Registrator::AgentBase::resendPendingNotifications");
    if (!mPendingNotifications)
        return;
    Softphone::Messaging::OutgoingTransport::Base* transport = getOutgoingMessagingTransport();
    if (!transport)
        return;
    if (!mController || !mController->isCommunicationAllowed(*mAccount))
        return;
    Softphone::EventHistory::Storage* storage = mContext->getEventHistoryStorage();
    if (!storage)
        return;
    using Softphone::EventHistory::EventQueryEntry;
    Softphone::EventHistory::EventQueryResult delivered;
    Softphone::EventHistory::queryPendingNotificationEvents(*storage, delivered, mId, 0);
    for (const EventQueryEntry& entry : delivered.entries)
        if (MessageEventPointer event{entry.event})
            transport->sendDeliveredNotification(event);
    Softphone::EventHistory::EventQueryResult displayed;
    Softphone::EventHistory::queryPendingNotificationEvents(*storage, displayed, mId, 1);
    for (const EventQueryEntry& entry : displayed.entries)
        if (MessageEventPointer event{entry.event})
            transport->sendDisplayedNotification(event);
    if (delivered.entries.empty() && displayed.entries.empty())
        mPendingNotifications = false;
}

void AgentBase::schedulePendingNotifications()
{
    mPendingNotifications = true;
    // One retry waits at a time: a pass over many failing notifications posts no more than one.
    if (mNotificationRetryPosted)
        return;
    mNotificationRetryPosted = true;
    qor::message_loop::post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                      mNotificationRetryPosted = false;
                                                      resendPendingNotifications();
                                                  })),
                            pendingNotificationsDelayMilliseconds, qor::message::dispatcher::once, postOwner(),
                            nullptr);
}

bool AgentBase::securitySettingsChanged() const
{
    PreferenceKeys::Settings* settings = mContext->getSettings();
    if (!settings)
        return false;
    for (const char* name : securityKeys) {
        const PreferenceKeys::BasicKey* key = settings->findKey(name);
        if (key && key->isChanged())
            return true;
    }
    return false;
}

void AgentBase::setAccountChangedListener(const void* owner, AccountChangedListener listener)
{
    mAccountChangedListeners.set(owner, listener);
}

void AgentBase::removeAccountChangedListener(const void* owner)
{
    mAccountChangedListeners.erase(owner);
}

void AgentBase::setSettingsChangedListener(const void* owner, SettingsChangedListener listener)
{
    mSettingsChangedListeners.set(owner, listener);
}

void AgentBase::removeSettingsChangedListener(const void* owner)
{
    mSettingsChangedListeners.erase(owner);
}

void AgentBase::setNetworkChangedListener(const void* owner, NetworkChangedListener listener)
{
    mNetworkChangedListeners.set(owner, listener);
}

void AgentBase::removeNetworkChangedListener(const void* owner)
{
    mNetworkChangedListeners.erase(owner);
}
} // namespace Registrator
