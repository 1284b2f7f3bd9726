#include "Registrator/Registrator_XmppAgent.h"

#include "Account/Registrator_Account.h"
#include "Call/Call_Repository.h"
#include "Call/Call_Xmpp.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Logging/Logging_Facility.h"
#include "NumberRewriting/NumberRewriting_PersistentRewriter.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Registrator/Messaging_Xmpp.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_message.h"
#include "core/qor_time.h"
#include "net/qor_net_nat64_detector.h"
#include "siphone/Siphone_Call_Xmpp.h"
#include "siphone/Siphone_Shared.h"
#include "siphone/Siphone_UserAgent_Xmpp.h"

#include <utility>

namespace Registrator
{
namespace
{
using view = qor::array_const_ref<char>;
using Client = ::Xmpp::Shared;

AgentState agentStateOf(int32_t clientState) noexcept
{
    switch (clientState) {
    case Client::NotRegistered:
        return AgentState::NotRegistered;
    case Client::Registering:
        return AgentState::Registering;
    case Client::Registered:
        return AgentState::Registered;
    case Client::Unregistering:
        return AgentState::Unregistering;
    case Client::Unauthorized:
        return AgentState::Unauthorized;
    default:
        return AgentState::Error;
    }
}

qor::array<qor::string> codecIdentifiers(const Rtp::Codec::List& codecs)
{
    qor::array<qor::string> out;
    for (const Rtp::Codec::Description& codec : codecs)
        out.push_back(codec.identifier);
    return out;
}

bool sameXmppSettings(const ::Xmpp::Settings& a, const ::Xmpp::Settings& b) noexcept
{
    return a.accountId == b.accountId && a.username == b.username && a.domain == b.domain && a.resource == b.resource &&
           a.password == b.password && a.server == b.server && a.port == b.port;
}

// "xmpp:" and the bare address, as the history names XMPP parties.
qor::string partyAddress(const ::Xmpp::Jid& jid)
{
    qor::string out("xmpp:");
    out.append(jid.toString({}));
    return out;
}
} // namespace

XmppAgent::XmppAgent(Softphone::Engine& context, qor::array_const_ref<char> id, AgentController* controller,
                     const Account& account, PresenceHolder* presenceHolder)
    : AgentBase(kindXmpp, id, context, controller, account),
      AgentWithNuvel(static_cast<AgentBase&>(*this)),
      AgentWithBalance(static_cast<AgentBase&>(*this)),
      AgentWithPresence(static_cast<AgentBase&>(*this), presenceHolder),
      AgentWithRegistration(static_cast<AgentBase&>(*this)),
      mSelf(qor::make_shared<XmppAgent*>(this))
{
    setSettingsChangedListener(this, SettingsChangedListener(this, &XmppAgent::onSettingsChanged));
    setAccountChangedListener(this, AccountChangedListener(this, &XmppAgent::onAccountChanged));
    setNetworkChangedListener(this, NetworkChangedListener(this, &XmppAgent::onNetworkChanged));
}

XmppAgent::~XmppAgent()
{
    *mSelf = nullptr;
    cancelPosted();
    removeSettingsChangedListener(this);
    removeAccountChangedListener(this);
    removeNetworkChangedListener(this);
    unregister();
    if (mSiphone) {
        // The client may outlive the user agent in its calls: it must post nothing here any more.
        mSiphone->account().mStateListener.cancel();
        mSiphone->setPresence(nullptr);
    }
    mSiphone.reset();
}

void XmppAgent::refresh()
{
    if (mAccountChanged || mSecuritySettingsChanged)
        setUpUserAgent();
    mAccountChanged = false;
    mSecuritySettingsChanged = false;
    AgentBase::refresh();
}

void XmppAgent::onSettingsChanged()
{
    PreferenceKeys::Keys* keys = mContext->getPreferenceKeys();
    mSecuritySettingsChanged = securitySettingsChanged() || (keys && keys->userAgentOverride.isChanged());
}

void XmppAgent::onAccountChanged(const Account*, const Account&, bool unchanged)
{
    mAccountChanged = !unchanged;
}

int32_t XmppAgent::resetStrategy(view text) noexcept
{
    qor::network::reset_strategy::value out = qor::network::reset_strategy::if_needed;
    qor::network::reset_strategy::parse(text, out);
    return out;
}

void XmppAgent::onNetworkChanged(Softphone::Network::Type, const qor::network::interface_snapshot&)
{
    if (!mSiphone)
        return;
    PreferenceKeys::Keys* keys = mContext->getPreferenceKeys();
    const int32_t strategy = resetStrategy(keys ? view(keys->networkChangeResetStrategy.get()) : view());
    // The calls learn their addresses again whatever the strategy; it is logged for the record.
    Logging::log(qor::formatted("XmppAgent::onNetworkChanged, reset strategy %{}\n", strategy));
    mSiphone->networkParametersChanged();
}

void XmppAgent::setUpUserAgent()
{
    qor::auto_ptr<Rtp::Settings> rtp(new Rtp::Settings);
    qor::auto_ptr<::Xmpp::Settings> xmpp = Account(*mAccount).makeXmppSettings(rtp.get());
    bool renew = !mSiphone;
    if (mSiphone) {
        const Siphone::XmppUserAgentSettings& running = mSiphone->settings();
        // The codecs are handed over below: only the rest of the media settings counts.
        for (int32_t profile = 0; profile < 2; ++profile) {
            rtp->perNetworkType[profile].audioCodecs = running.rtp->perNetworkType[profile].audioCodecs;
            rtp->perNetworkType[profile].videoCodecs = running.rtp->perNetworkType[profile].videoCodecs;
        }
        renew = !sameXmppSettings(*xmpp, *running.xmpp) || !(*rtp == *running.rtp);
    }
    if (renew) {
        if (mSiphone) {
            mSiphone->account().mStateListener.cancel();
            mSiphone->setPresence(nullptr);
            mSiphone.reset();
        }
        Siphone::Shared* phones = mContext->getPhoneEnvironment();
        if (!phones)
            return;
        Siphone::XmppUserAgentSettings settings;
        settings.xmpp = std::move(xmpp);
        settings.rtp = std::move(rtp);
        mSiphone = qor::auto_ptr<Siphone::UserAgent<Siphone::Xmpp>>(
            new Siphone::UserAgent<Siphone::Xmpp>(*phones, std::move(settings), {}));
    }
    mSiphone->setAudioCodecs(0, codecIdentifiers(Account::audioCodecList(mAccount->wifi.codecOrder)));
    mSiphone->setAudioCodecs(1, codecIdentifiers(Account::audioCodecList(mAccount->cellular.codecOrder)));
    mSiphone->setVideoCodecs(0, codecIdentifiers(Account::parseCodecList(mAccount->wifi.videoCodecOrder)));
    mSiphone->setVideoCodecs(1, codecIdentifiers(Account::parseCodecList(mAccount->cellular.videoCodecOrder)));
    watchClientState(false);
    mSiphone->setIncomingCallCallback(qor::callback<void()>(this, &XmppAgent::onIncomingCallQueued));
    mSiphone->setIncomingChatMessageCallback(qor::callback<void()>(this, &XmppAgent::onIncomingMessageQueued));
    mSiphone->setPresence(presenceInformation());
}

void XmppAgent::watchClientState(bool unregistering)
{
    if (!mSiphone)
        return;
    qor::shared_ptr<XmppAgent*> self = mSelf;
    mSiphone->account().mStateListener.set(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([self, unregistering] {
                                  if (!*self)
                                      return;
                                  if (unregistering)
                                      (*self)->onClientStateChangedWhileUnregistering();
                                  else
                                      (*self)->onClientStateChanged();
                              })));
}

AgentState XmppAgent::getCurrentState() const
{
    if (!mSiphone) {
        Logging::log("~~~~~no _siphone\n");
        return isReadyForOutgoingCalls() ? AgentState::NotRegistered : AgentState::Error;
    }
    const AgentState state = agentStateOf(mSiphone->account().mState);
    Logging::log(qor::formatted("~~~~getCurrentState: return state:%{}\n", stateName(state)));
    return state;
}

bool XmppAgent::isReadyForIncomingCalls() const
{
    return mAccount->incomingCallsMode != Softphone::IncomingCallsMode::off &&
           getCurrentState() == AgentState::Registered;
}

bool XmppAgent::isReadyForOutgoingCalls() const
{
    return !mFailed;
}

bool XmppAgent::isAccountValid(const Account& account) const
{
    return account.isValid();
}

qor::string XmppAgent::getUriScheme() const
{
    return qor::string("xmpp");
}

Softphone::Messaging::IncomingTransport::Base* XmppAgent::getIncomingMessagingTransport()
{
    if (Softphone::Messaging::IncomingTransport::Base* made = AgentBase::getIncomingMessagingTransport())
        return made;
    mIncomingTransport = qor::auto_ptr<Softphone::Messaging::IncomingTransport::Base>(
        new Softphone::Messaging::IncomingTransport::Xmpp(mContext->getEventHistoryStorage(), *this));
    return mIncomingTransport.get();
}

Softphone::Messaging::OutgoingTransport::Base* XmppAgent::getOutgoingMessagingTransport()
{
    if (Softphone::Messaging::OutgoingTransport::Base* made = AgentBase::getOutgoingMessagingTransport())
        return made;
    mOutgoingTransport = qor::auto_ptr<Softphone::Messaging::OutgoingTransport::Base>(
        new Softphone::Messaging::OutgoingTransport::Xmpp(mContext->getEventHistoryStorage(), *this));
    mOutgoingTransport->setHost(getController());
    mOutgoingTransport->setAccount(getAccount());
    return mOutgoingTransport.get();
}

void XmppAgent::setPresence(::Presence* presence)
{
    if (mSiphone)
        mSiphone->setPresence(presence);
}

void XmppAgent::detachPresenceHolder()
{
    setPresence(nullptr);
}

int32_t XmppAgent::getActualExpires() const
{
    return mSiphone ? loginExpiresMilliseconds : 0;
}

void XmppAgent::onClientStateChanged()
{
    const AgentState state = getCurrentState();
    Logging::log(qor::formatted("~~~~~~REGSTATECHANGED, current=%{}\n", stateName(state)));
    watchClientState(false);
    const bool mayRegister = mController && mController->canRegister(*mAccount);
    switch (state) {
    case AgentState::NotRegistered:
        if (mayRegister)
            scheduleReconnect();
        break;
    case AgentState::Registered:
        cancelReconnect();
        reportRegistrationState(qor::optional<bool>(true));
        mFailed = false;
        break;
    case AgentState::Unauthorized:
        mFailed = true;
        break;
    case AgentState::Error:
        if (mSiphone) {
            mFailed = true;
            if (mayRegister)
                scheduleReconnect();
        }
        break;
    default:
        break;
    }
    raise(mNotifications.onRegistrationStateChanged, mId);
}

void XmppAgent::onClientStateChangedWhileUnregistering()
{
    if (!mSiphone)
        return;
    const int32_t clientState = mSiphone->account().mState;
    Logging::log(qor::formatted("~~~~~REGSTATECHANGED-WHEN-UNREGISTERING, state = %{}\n", clientState));
    if (clientState == Client::NotRegistered || clientState == Client::Unauthorized || clientState == Client::Error) {
        Logging::log("~~~~SIP AGENT UNREGISTERED: giving green light to NUVEL\n");
        reportRegistrationState(qor::optional<bool>(false));
    } else {
        watchClientState(true);
    }
    raise(mNotifications.onRegistrationStateChanged, mId);
}

void XmppAgent::doRegister()
{
    if (!mSiphone)
        setUpUserAgent();
    if (!mSiphone)
        return;
    watchClientState(false);
    switch (getCurrentState()) {
    case AgentState::Registering:
    case AgentState::Unregistering:
        return;
    case AgentState::NotRegistered:
        mSiphone->account().registerWithServer();
        return;
    default:
        // A login anew, over a user agent renewed when the settings changed.
        setUpUserAgent();
        mSiphone->account().reset(false);
        watchClientState(false);
        mSiphone->account().registerWithServer();
        return;
    }
}

bool XmppAgent::doUnregister()
{
    if (!mSiphone)
        return false;
    switch (getCurrentState()) {
    case AgentState::Registering:
    case AgentState::Registered:
        watchClientState(true);
        mSiphone->account().unregisterFromServer();
        return true;
    case AgentState::Unregistering:
        return true;
    default:
        return false;
    }
}

qor::string XmppAgent::cutPostDialProgram(qor::string& node)
{
    const view whole = node;
    for (int32_t i = 0; i < whole.size(); ++i)
        if (whole[i] == ',') {
            qor::string program(view(whole.data() + i, whole.size() - i));
            node = qor::string(view(whole.data(), i));
            return program;
        }
    return {};
}

qor::auto_ptr<Call::Base> XmppAgent::makeCall(CallEventPointer event, const Call::DesiredMedia& media)
{
    checkThread("Registrator::XmppAgent::makeCall");
    CallEventPointer held = std::move(event);
    if (!mSiphone || !held)
        return {};
    const qor::dialable_address target = qor::dialable_address::parse(held->firstTransportUri());
    XmppAddress address = mAccount->makeXmppTarget(mContext->getNumberRewriter(), target);
    if (address.node.empty() && address.domain.empty())
        return {};
    const qor::string program = cutPostDialProgram(address.node);
    ::Xmpp::Jid jid;
    jid.node = std::move(address.node);
    jid.domain = std::move(address.domain);
    jid.resource = std::move(address.resource);
    qor::auto_ptr<Siphone::Call<Siphone::Xmpp>> phoneCall =
        mSiphone->makeCall(std::move(jid), Rtp::HoldState::Active, Rtp::MediaKinds(media.mask()));
    qor::auto_ptr<Call::Base> call(
        new Call::Xmpp(std::move(phoneCall), std::move(held), mContext->getEventHistoryStorage(), false));
    if (Call::Repository* calls = mContext->getCallRepository()) {
        const int32_t group = calls->groupIndexOf(*call);
        calls->setDtmfProgram(group >= 0 ? view(calls->groupKey(group)) : view(), program);
    }
    return call;
}

qor::auto_ptr<Call::Base> XmppAgent::readIncomingCall()
{
    checkThread("Registrator::XmppAgent::readIncomingCall");
    if (!mSiphone)
        return {};
    qor::auto_ptr<Siphone::Call<Siphone::Xmpp>> phoneCall = mSiphone->takeIncomingCall();
    // The next waiting call announces itself again.
    mSiphone->setIncomingCallCallback(qor::callback<void()>(this, &XmppAgent::onIncomingCallQueued));
    if (!phoneCall)
        return {};
    CallEventPointer event = Softphone::EventHistory::CallEvent::createIncomingXmpp(mId, *phoneCall);
    return qor::auto_ptr<Call::Base>(
        new Call::Xmpp(std::move(phoneCall), std::move(event), mContext->getEventHistoryStorage(), true));
}

void XmppAgent::onIncomingCallQueued()
{
    raise(mNotifications.onIncomingCall, mId);
    // A call nobody took stays queued until the next read, which arms the notification again.
    if (mSiphone && !mSiphone->peekIncomingCall())
        mSiphone->setIncomingCallCallback(qor::callback<void()>(this, &XmppAgent::onIncomingCallQueued));
}

void XmppAgent::onIncomingMessageQueued()
{
    if (MessageEventPointer event = takeIncomingMessage()) {
        if (Softphone::EventHistory::Storage* storage = mContext->getEventHistoryStorage())
            storage->saveEvent(*event);
        raise(mNotifications.onIncomingMessage, event);
    }
    if (mSiphone)
        mSiphone->setIncomingChatMessageCallback(qor::callback<void()>(this, &XmppAgent::onIncomingMessageQueued));
}

AgentBase::MessageEventPointer XmppAgent::takeIncomingMessage()
{
    if (!mSiphone)
        return {};
    qor::auto_ptr<::Xmpp::TextMessage> message = mSiphone->takeIncomingChatMessage();
    if (!message)
        return {};
    const qor::string sender = partyAddress(message->peer);
    Softphone::EventHistory::RemoteUser party;
    party.transportUri = sender;
    party.genericUri = sender;
    party.externalId = message->id;
    MessageEventPointer event(
        Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::message, std::move(party)));
    event->accountId = mId;
    event->direction = Softphone::EventHistory::Direction::incoming;
    event->sender = sender;
    if (message->type == ::Xmpp::MessageType::Error && !message->id.empty()) {
        failSentMessage(message->id, sender);
        return {};
    }
    event->attributes.setText("body", message->body);
    return event;
}

void XmppAgent::failSentMessage(view stanzaId, view sender)
{
    // Only the message sent under the id, and only when its addressee is the one who reports the error; a
    // recipient that already acknowledged it stays as it is.
    Softphone::EventHistory::Storage* storage = mContext->getEventHistoryStorage();
    if (!storage)
        return;
    Softphone::EventHistory::EventFilter filter;
    filter.accountId = mId;
    filter.eventType = uint32_t(Softphone::EventHistory::EventType::message);
    filter.directionMask = uint32_t(Softphone::EventHistory::Direction::outgoing);
    Softphone::EventHistory::EventQueryBounds bounds;
    bounds.order = Softphone::EventHistory::SortOrder::descending;
    bounds.limit = errorReportMatches;
    Softphone::EventHistory::EventQueryResult found;
    if (!storage->queryEvents(found, filter, bounds))
        return;
    const qor::dialable_address address = qor::dialable_address::parse(sender);
    for (const Softphone::EventHistory::EventQueryEntry& entry : found.entries) {
        const int32_t index = entry.event->findRemoteUserByExternalIdAndAddress(stanzaId, address);
        if (index < 0)
            continue;
        Softphone::EventHistory::RemoteUser& user = entry.event->remoteUsers[index];
        if (user.status == Softphone::EventHistory::DeliveryStatus::delivered ||
            user.status == Softphone::EventHistory::DeliveryStatus::read)
            continue;
        user.status = Softphone::EventHistory::DeliveryStatus::failed;
        user.markModified();
        entry.event->setMessageResult(Softphone::EventHistory::MessageResult::failed);
        storage->saveEvent(*entry.event);
    }
}

qor::auto_ptr<::Xmpp::OutgoingTextMessage> XmppAgent::sendTextMessage(const ::Xmpp::Jid& recipient, view body)
{
    if (!mSiphone)
        return {};
    qor::auto_ptr<::Xmpp::TextMessage> message(new ::Xmpp::TextMessage);
    message->type = ::Xmpp::MessageType::Chat;
    message->peer = recipient;
    message->body = qor::string(body);
    return mSiphone->sendChatMessage(std::move(message));
}
} // namespace Registrator
