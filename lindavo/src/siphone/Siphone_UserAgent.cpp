#include "siphone/Siphone_UserAgent.h"

#include "siphone/Siphone_BinaryMessage.h"
#include "siphone/Siphone_Call_Sip.h"

#include "msrp/Msrp_CoreSettings.h"

#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "core/qor_stable_string.h"

#include <algorithm>

namespace Siphone
{
UserAgentPrivate<Sip>::UserAgentPrivate(Private::Shared& registry, qor::shared_ptr<::Sip::Shared::Transport> transport,
                                        SipUserAgentSettings settings, qor::array_const_ref<char> origin)
    : mRegistry(&registry), mOrigin(origin), mSettings(std::move(settings))
{
    mRegistry->addReference();
    qor::append_name_and_address(mOrigin, "SiphoneUserAgent", this);
    qor::auto_ptr<::Sip::Settings> sip(new ::Sip::Settings(*mSettings.sip));
    qor::network::communicator2& communicator = *registry.communicator();
    if (transport)
        mSip.reset(
            new ::Sip::UserAgent(communicator, &registry.sipGlobal(), std::move(transport), std::move(sip), mOrigin));
    else
        mSip.reset(new ::Sip::UserAgent(communicator, registry.sipGlobal(), std::move(sip), mOrigin));
    if (!mSettings.sip->msrpRelays.empty()) {
        Msrp::Core::Settings relays;
        relays.relays = mSettings.sip->msrpRelays;
        mMsrp.reset(new Msrp::Core::UserAgent(communicator, std::move(relays), mOrigin));
    }
}

UserAgentPrivate<Sip>::~UserAgentPrivate()
{
    mMsrp.reset();
    mSip.reset();
    mRegistry->release();
}

void UserAgentPrivate<Sip>::release() noexcept
{
    if (--mReferences == 0)
        delete this;
}

UserAgent<Sip>::UserAgent(Shared& shared, qor::shared_ptr<::Sip::Shared::Transport> transport,
                          SipUserAgentSettings settings, qor::array_const_ref<char> origin)
    : mRegistry(shared.registry()),
      mPrivate(*new UserAgentPrivate<Sip>(shared.registry(), std::move(transport), std::move(settings), origin)),
      mIncomingCallNotifier(shared.registry().dispatcher()),
      mIncomingBinaryMessageNotifier(shared.registry().dispatcher()),
      mRelayRetry(shared.registry().dispatcher()),
      mSelf(qor::make_shared<UserAgent<Sip>*>(this))
{
    subscribeIncomingCalls();
    if (Msrp::Core::UserAgent* msrp = mPrivate->msrp()) {
        qor::shared_ptr<UserAgent<Sip>*> self = mSelf;
        msrp->setCoreCallback(qor::callback<void()>([self] {
            if (*self)
                (*self)->relayStateChanged();
        }));
        relayStateChanged();
    }
}

UserAgent<Sip>::UserAgent(Shared& shared, SipUserAgentSettings settings, qor::array_const_ref<char> origin)
    : UserAgent(shared, {}, std::move(settings), origin)
{
}

UserAgent<Sip>::~UserAgent()
{
    // The SIP agent may outlive us in the calls: what it posted for us finds us gone.
    *mSelf = nullptr;
    mIncomingCallNotifier.cancel();
    mPrivate->sip().textMessageManager().cancelMessageNotification();
    mRelayRetry.cancel_all();
    if (Msrp::Core::UserAgent* msrp = mPrivate->msrp())
        msrp->setCoreCallback({});
    while (!mIncomingCalls.empty()) {
        qor::auto_ptr<Call<Sip>> call = mIncomingCalls.take();
        if (int32_t(call->callState()) <= 2)
            call->ignoreIncoming();
    }
    // Each offer's pending INVITE is dropped unanswered with it.
    while (!mIncomingBinaryMessages.empty())
        mIncomingBinaryMessages.take();
}

void UserAgent<Sip>::relayStateChanged()
{
    Msrp::Core::UserAgent* msrp = mPrivate->msrp();
    if (!msrp)
        return;
    const Msrp::Core::Shared::State state = msrp->state();
    if (state == Msrp::Core::Shared::State::Connected) {
        mRelayRetryDelay = 0;
    } else if (state == Msrp::Core::Shared::State::Error) {
        mRelayRetry.cancel_all();
        qor::shared_ptr<UserAgent<Sip>*> self = mSelf;
        mRelayRetry.post_delayed(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([self] {
                                                           if (!*self)
                                                               return;
                                                           UserAgent<Sip>& agent = **self;
                                                           agent.mRelayRetryDelay =
                                                               std::min(agent.mRelayRetryDelay + 10000, 60000);
                                                           if (Msrp::Core::UserAgent* m = agent.mPrivate->msrp())
                                                               m->maintain();
                                                       })),
                                 mRelayRetryDelay);
    }
}

bool UserAgent<Sip>::queuedAsFileOffer(qor::auto_ptr<::Sip::IncomingCall>& incoming)
{
    if (!IncomingBinaryMessageOffer::isFileOffer(*incoming))
        return false;
    qor::auto_ptr<IncomingBinaryMessageOffer> offer(new IncomingBinaryMessageOffer(*mPrivate, std::move(incoming)));
    if (!offer->readable)
        offer->incoming->rejectNotAcceptable(::Sip::Warning::fromCode(307));
    const ::Sip::IncomingCall::State state = offer->incoming->state();
    if (state == ::Sip::IncomingCall::State::Undecided || state == ::Sip::IncomingCall::State::Cancelled) {
        mIncomingBinaryMessages.push(std::move(offer));
        mIncomingBinaryMessageNotifier.notify();
    }
    return true;
}

qor::auto_ptr<IncomingBinaryMessageOffer> UserAgent<Sip>::takeIncomingBinaryMessage()
{
    return mIncomingBinaryMessages.empty() ? qor::auto_ptr<IncomingBinaryMessageOffer>()
                                           : mIncomingBinaryMessages.take();
}

void UserAgent<Sip>::setIncomingBinaryMessageCallback(qor::callback<void()> callback)
{
    mIncomingBinaryMessageNotifier.cancel();
    mIncomingBinaryMessageNotifier.set(qor::make_fun_message(QOR_LOCATION, std::move(callback)));
    if (!mIncomingBinaryMessages.empty())
        mIncomingBinaryMessageNotifier.notify();
}

qor::auto_ptr<BinaryMessage<Sip>> UserAgent<Sip>::sendBinaryMessage(::Sip::UriParts target,
                                                                    Msrp::BinaryMessage::FileDescription descriptor,
                                                                    qor::auto_ptr<Msrp::BinaryMessage::Storage> content)
{
    return qor::auto_ptr<BinaryMessage<Sip>>(
        new BinaryMessage<Sip>(*mPrivate, std::move(target), std::move(descriptor), std::move(content)));
}

void UserAgent<Sip>::subscribeIncomingCalls()
{
    qor::shared_ptr<UserAgent<Sip>*> self = mSelf;
    mPrivate->sip().setIncomingCallNotification(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([self] {
                                                                          if (*self)
                                                                              (*self)->incomingCall();
                                                                      })));
}

void UserAgent<Sip>::incomingCall()
{
    qor::auto_ptr<::Sip::IncomingCall> incoming = mPrivate->sip().nextIncomingCall();
    subscribeIncomingCalls();
    if (!incoming || queuedAsFileOffer(incoming))
        return;
    qor::auto_ptr<Call<Sip>> call(new Call<Sip>(*mPrivate, std::move(incoming), Rtp::HoldState::Active, 0));
    if (int32_t(call->callState()) <= 2 && call->incomingCall()) {
        const qor::string key = call->incomingCall()->replacesKey();
        // Only this account's calls: an INVITE to one account never takes over another's.
        const qor::array_const_ref<Private::BasicCall*> calls = mRegistry->calls(Private::Shared::Kind::Sip);
        for (int32_t i = key.empty() ? 0 : calls.size(); i-- > 0;) {
            Call<Sip>* other = static_cast<Call<Sip>*>(calls[i]);
            if (other == call.get() || &other->agent() != mPrivate.get() || !other->matchesReplaces(key))
                continue;
            if (call->incomingCall()->state() != ::Sip::IncomingCall::State::Undecided) {
                call->incomingCall()->cancelNotifications();
                call->incomingCallStateChanged();
            } else {
                ::Sip::UriParts caller = call->remoteParty();
                other->takeOver(call->takeIncomingCall(), std::move(caller));
                call->terminate(Private::BasicCall::TerminationReason::IncomingReplacedAnotherCall);
            }
            return;
        }
    }
    mIncomingCalls.push(std::move(call));
    mIncomingCallNotifier.notify();
}

qor::auto_ptr<Call<Sip>> UserAgent<Sip>::makeCall(::Sip::UriParts target, Rtp::HoldState hold, Rtp::MediaKinds media,
                                                  qor::xml::trees headers)
{
    return qor::auto_ptr<Call<Sip>>(
        new Call<Sip>(*mPrivate, std::move(target), hold, media, std::move(headers), ::Sip::Call::Referral()));
}

qor::auto_ptr<Call<Sip>> UserAgent<Sip>::takeIncomingCall()
{
    return mIncomingCalls.empty() ? qor::auto_ptr<Call<Sip>>() : mIncomingCalls.take();
}

Call<Sip>* UserAgent<Sip>::peekIncomingCall() const noexcept
{
    return mIncomingCalls.empty() ? nullptr : mIncomingCalls.front().get();
}

void UserAgent<Sip>::setIncomingCallCallback(qor::callback<void()> callback)
{
    mIncomingCallNotifier.cancel();
    mIncomingCallNotifier.set(qor::make_fun_message(QOR_LOCATION, std::move(callback)));
    if (!mIncomingCalls.empty())
        mIncomingCallNotifier.notify();
}

bool UserAgent<Sip>::canIgnoreNetworkChange(const qor::network::interface_snapshot& interfaces, int32_t kind,
                                            const ::Sip::Shared::ChannelAddresses& channel,
                                            qor::network::interface_detector_base* detector)
{
    if (kind == 0)
        return false;
    bool found = false;
    for (int32_t i = interfaces.size(); i-- > 0 && !found;)
        found = (interfaces[i].flags & qor::network::interface_flags::up) != 0 &&
                interfaces[i].address.same_ip(channel.local);
    if (!found)
        return false;
    if (kind != 1)
        return true;
    return detector && detector->get_local_address(channel.remote).same_ip(channel.local);
}

void UserAgent<Sip>::networkParametersChanged(const qor::network::interface_snapshot& interfaces, int32_t kind)
{
    qor::network::communicator2* communicator = mRegistry->communicator();
    const bool canIgnore = canIgnoreNetworkChange(interfaces, kind, mPrivate->sip().currentChannelAddresses(),
                                                  communicator ? communicator->interface_detector().get() : nullptr);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mPrivate->origin()); log.entry)
        log.message("UserAgent<Sip>::networkParametersChanged")
            .attribute("Active Call Count", mRegistry->activeCallCount())
            .attribute("Can Ignore", canIgnore ? qor::array_const_ref<char>("Yes") : qor::array_const_ref<char>("No"));
    if (!canIgnore)
        mPrivate->sip().networkParametersChanged();
    const qor::array_const_ref<Private::BasicCall*> calls = mRegistry->calls(Private::Shared::Kind::Sip);
    for (int32_t i = calls.size(); i-- > 0;) {
        Call<Sip>* call = static_cast<Call<Sip>*>(calls[i]);
        if (&call->agent() == mPrivate.get())
            call->networkParametersChanged();
    }
}

void UserAgent<Sip>::enableKeepAlive(bool enabled, uint32_t intervalMilliseconds)
{
    mPrivate->sip().enableKeepAlive(enabled, intervalMilliseconds);
}

void UserAgent<Sip>::setNonStandardHeaders(qor::shared_ptr<const ::Sip::NonStandardHeaders> table)
{
    mPrivate->sip().setNonStandardHeaders(std::move(table));
}

qor::auto_ptr<qor::handle> UserAgent<Sip>::registerBodyCallback(qor::array_const_ref<char> contentType,
                                                                ::Sip::Shared::BodyCallback callback)
{
    return mPrivate->sip().registerBodyCallback(contentType, std::move(callback));
}

qor::auto_ptr<qor::handle> UserAgent<Sip>::registerHeaderCallback(qor::array_const_ref<char> name,
                                                                  ::Sip::Shared::HeaderCallback callback)
{
    return mPrivate->sip().registerHeaderCallback(name, std::move(callback));
}

qor::auto_ptr<qor::handle> UserAgent<Sip>::registerResponseHeaderCallback(qor::array_const_ref<char> name,
                                                                          ::Sip::Shared::HeaderCallback callback)
{
    return mPrivate->sip().registerResponseHeaderCallback(name, std::move(callback));
}

int32_t UserAgent<Sip>::unfinishedClientTransactionCount() const
{
    return mPrivate->agent().unfinishedClientTransactionCount();
}

qor::auto_ptr<::Sip::UriParts> UserAgent<Sip>::parseUri(qor::array_const_ref<char> text)
{
    qor::auto_ptr<::Sip::UriParts> parts(new ::Sip::UriParts);
    return mPrivate->agent().parseUri(*parts, text) ? std::move(parts) : qor::auto_ptr<::Sip::UriParts>();
}

void UserAgent<Sip>::setPresence(::Presence* presence)
{
    mPrivate->sip().setPresence(presence);
}

qor::auto_ptr<::Sip::Subscription> UserAgent<Sip>::subscribe(qor::auto_ptr<::Sip::SubscriptionRequest> request,
                                                             ::Sip::Subscription::TextBodyCallback callback)
{
    return mPrivate->sip().subscribe(std::move(request), std::move(callback));
}

qor::auto_ptr<::Sip::Subscription> UserAgent<Sip>::subscribe(qor::auto_ptr<::Sip::SubscriptionRequest> request,
                                                             ::Sip::Subscription::TreeBodyCallback callback)
{
    return mPrivate->sip().subscribe(std::move(request), std::move(callback));
}

qor::auto_ptr<::Sip::OutgoingTextMessage> UserAgent<Sip>::sendTextMessage(qor::auto_ptr<::Sip::TextMessage> message,
                                                                          qor::auto_ptr<::Sip::UriParts> from)
{
    return textMessageManager().createOutgoingTextMessage(std::move(message), std::move(from));
}

qor::auto_ptr<::Sip::TextMessage> UserAgent<Sip>::takeIncomingTextMessage()
{
    ::Sip::TextMessageManager& manager = textMessageManager();
    return manager.queuedMessageCount() == 0 ? qor::auto_ptr<::Sip::TextMessage>() : manager.takeMessage();
}

const ::Sip::TextMessage* UserAgent<Sip>::peekIncomingTextMessage() const noexcept
{
    return textMessageManager().peekMessage();
}

void UserAgent<Sip>::subscribeTextMessages()
{
    // The manager lives on in the calls' record after we are gone.
    qor::shared_ptr<UserAgent<Sip>*> self = mSelf;
    qor::callback<void()> notify([self] {
        if (*self && (*self)->mTextMessageCallback)
            (*self)->mTextMessageCallback();
    });
    textMessageManager().setMessageNotification(qor::make_fun_message(QOR_LOCATION, std::move(notify)));
}

void UserAgent<Sip>::setIncomingTextMessageCallback(qor::callback<void()> callback)
{
    mTextMessageCallback = std::move(callback);
    subscribeTextMessages();
}

bool UserAgent<Sip>::setAudioCodecs(int32_t profile, qor::array_const_ref<qor::string> identifiers)
{
    return mRegistry->setProfileCodecs(mPrivate->rtpSettings(), false, profile, identifiers);
}

bool UserAgent<Sip>::setVideoCodecs(int32_t profile, qor::array_const_ref<qor::string> identifiers)
{
    return mRegistry->setProfileCodecs(mPrivate->rtpSettings(), true, profile, identifiers);
}

qor::xml::tree UserAgent<Sip>::settingsXml() const
{
    qor::xml::tree root(qor::stable_string::intern("UserAgentSettings"));
    const SipUserAgentSettings& ours = settings();
    ours.sip->toXml(root["Sip"]);
    ours.rtp->toLoggingXml(root["Rtp"]);
    if (!ours.sip->msrpRelays.empty())
        Msrp::Core::describeRelays(ours.sip->msrpRelays, root["Msrp"]);
    return root;
}

void UserAgent<Sip>::logSettings() const
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mPrivate->origin()); log.entry)
        log.message("UserAgent<Sip>::logSettings").attribute("Settings", settingsXml().to_pretty_string(2, 0, true));
}
} // namespace Siphone
