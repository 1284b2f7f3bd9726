#include "siphone/Siphone_UserAgent_Xmpp.h"

#include "siphone/Siphone_Call_Xmpp.h"

#include "core/qor_number_text.h"

#include <cstring>

namespace Siphone
{
XmppUserAgentSettings::~XmppUserAgentSettings()
{
    if (xmpp && !xmpp->password.empty())
        std::memset(const_cast<char*>(xmpp->password.data()), ' ', size_t(xmpp->password.size()));
}

UserAgentPrivate<Xmpp>::UserAgentPrivate(Private::Shared& registry, ::Xmpp::Shared* account,
                                         XmppUserAgentSettings settings, qor::array_const_ref<char> origin)
    : mRegistry(&registry), mOrigin(origin), mSettings(std::move(settings))
{
    mRegistry->addReference();
    qor::append_name_and_address(mOrigin, "SiphoneUserAgent", this);
    if (account)
        mXmpp.reset(new ::Xmpp::UserAgent(*account));
    else
        mXmpp.reset(new ::Xmpp::UserAgent(
            *registry.communicator(), qor::auto_ptr<::Xmpp::Settings>(new ::Xmpp::Settings(*mSettings.xmpp)), mOrigin));
}

UserAgentPrivate<Xmpp>::~UserAgentPrivate()
{
    mXmpp.reset();
    mRegistry->release();
}

void UserAgentPrivate<Xmpp>::release() noexcept
{
    if (--mReferences == 0)
        delete this;
}

UserAgent<Xmpp>::UserAgent(Shared& shared, XmppUserAgentSettings settings, qor::array_const_ref<char> origin)
    : mRegistry(shared.registry()),
      mPrivate(*new UserAgentPrivate<Xmpp>(shared.registry(), nullptr, std::move(settings), origin)),
      mIncomingCallNotifier(shared.registry().dispatcher()),
      mSelf(qor::make_shared<UserAgent<Xmpp>*>(this))
{
    subscribeIncomingCalls();
}

UserAgent<Xmpp>::UserAgent(Shared& shared, ::Xmpp::Shared& account, XmppUserAgentSettings settings,
                           qor::array_const_ref<char> origin)
    : mRegistry(shared.registry()),
      mPrivate(*new UserAgentPrivate<Xmpp>(shared.registry(), &account, std::move(settings), origin)),
      mIncomingCallNotifier(shared.registry().dispatcher()),
      mSelf(qor::make_shared<UserAgent<Xmpp>*>(this))
{
    subscribeIncomingCalls();
}

UserAgent<Xmpp>::~UserAgent()
{
    // The XMPP client lives on in the calls' record: nothing it posts may reach us, and nobody takes new calls.
    *mSelf = nullptr;
    ::Xmpp::UserAgent& xmpp = mPrivate->xmpp();
    xmpp.mIncomingNotifier.cancel();
    xmpp.shared().mMessaging.cancelMessageListener();
    xmpp.shared().mJingle.mIncomingCallHandler = nullptr;
    mIncomingCallNotifier.cancel();
    while (qor::auto_ptr<::Xmpp::IncomingCall> waiting = xmpp.popIncomingCall()) {
        waiting->stopNotifications();
        if (waiting->mState == ::Xmpp::IncomingCall::Offered)
            waiting->setState(::Xmpp::IncomingCall::Ignored);
    }
    while (!mIncomingCalls.empty()) {
        qor::auto_ptr<Call<Xmpp>> call = mIncomingCalls.take();
        if (int32_t(call->callState()) <= 2)
            call->ignoreIncoming();
    }
}

void UserAgent<Xmpp>::subscribeIncomingCalls()
{
    qor::shared_ptr<UserAgent<Xmpp>*> self = mSelf;
    mPrivate->xmpp().mIncomingNotifier.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([self] {
                                                                     if (*self)
                                                                         (*self)->incomingCall();
                                                                 })));
    if (mPrivate->xmpp().mIncoming.size() > 0)
        mPrivate->xmpp().mIncomingNotifier.notify();
}

void UserAgent<Xmpp>::incomingCall()
{
    qor::auto_ptr<::Xmpp::IncomingCall> incoming = mPrivate->xmpp().popIncomingCall();
    subscribeIncomingCalls();
    if (!incoming)
        return;
    mIncomingCalls.push(
        qor::auto_ptr<Call<Xmpp>>(new Call<Xmpp>(*mPrivate, std::move(incoming), Rtp::HoldState::Active, 0)));
    mIncomingCallNotifier.notify();
}

qor::auto_ptr<Call<Xmpp>> UserAgent<Xmpp>::makeCall(::Xmpp::Jid target, Rtp::HoldState hold, Rtp::MediaKinds media)
{
    return qor::auto_ptr<Call<Xmpp>>(new Call<Xmpp>(*mPrivate, std::move(target), hold, media));
}

qor::auto_ptr<Call<Xmpp>> UserAgent<Xmpp>::takeIncomingCall()
{
    return mIncomingCalls.empty() ? qor::auto_ptr<Call<Xmpp>>() : mIncomingCalls.take();
}

Call<Xmpp>* UserAgent<Xmpp>::peekIncomingCall() const noexcept
{
    return mIncomingCalls.empty() ? nullptr : mIncomingCalls.front().get();
}

void UserAgent<Xmpp>::setIncomingCallCallback(qor::callback<void()> callback)
{
    mIncomingCallNotifier.cancel();
    mIncomingCallNotifier.set(qor::make_fun_message(QOR_LOCATION, std::move(callback)));
    if (!mIncomingCalls.empty())
        mIncomingCallNotifier.notify();
}

void UserAgent<Xmpp>::networkParametersChanged()
{
    const qor::array_const_ref<Private::BasicCall*> calls = mRegistry->calls(Private::Shared::Kind::Xmpp);
    for (int32_t i = calls.size(); i-- > 0;) {
        Call<Xmpp>* call = static_cast<Call<Xmpp>*>(calls[i]);
        if (&call->agent() == mPrivate.get())
            call->networkParametersChanged();
    }
}

bool UserAgent<Xmpp>::setAudioCodecs(int32_t profile, qor::array_const_ref<qor::string> names)
{
    return mRegistry->setProfileCodecs(mPrivate->rtpSettings(), false, profile, names);
}

bool UserAgent<Xmpp>::setVideoCodecs(int32_t profile, qor::array_const_ref<qor::string> names)
{
    return mRegistry->setProfileCodecs(mPrivate->rtpSettings(), true, profile, names);
}

void UserAgent<Xmpp>::setPresence(::Presence* presence)
{
    mPrivate->xmpp().setPresence(presence);
}

qor::auto_ptr<::Xmpp::OutgoingTextMessage> UserAgent<Xmpp>::sendChatMessage(qor::auto_ptr<::Xmpp::TextMessage> message)
{
    return qor::auto_ptr<::Xmpp::OutgoingTextMessage>(new ::Xmpp::OutgoingTextMessage(account(), std::move(message)));
}

qor::auto_ptr<::Xmpp::TextMessage> UserAgent<Xmpp>::takeIncomingChatMessage()
{
    return account().mMessaging.popMessage();
}

void UserAgent<Xmpp>::setIncomingChatMessageCallback(qor::callback<void()> callback)
{
    mChatMessageCallback = std::move(callback);
    qor::shared_ptr<UserAgent<Xmpp>*> self = mSelf;
    account().mMessaging.setMessageListener(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([self] {
                                                                      if (*self && (*self)->mChatMessageCallback)
                                                                          (*self)->mChatMessageCallback();
                                                                  })));
}
} // namespace Siphone
