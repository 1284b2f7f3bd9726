// The phone user agent of an XMPP account: its XMPP client and RTP settings, the queue of incoming Jingle calls
// for the engine, outgoing calls to a JID, and network changes passed on to its calls.
#pragma once

#include "siphone/Siphone_UserAgent.h"

#include "rtp/Rtp_Settings.h"
#include "xmpp/Xmpp.h"
#include "xmpp/Xmpp_Settings.h"

#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_ring_queue.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Siphone
{
// What an XMPP account's phone user agent is made from; the password is blanked when the record goes. A value, kept by
// the user agent.
struct XmppUserAgentSettings
{
    XmppUserAgentSettings() = default;
    XmppUserAgentSettings(XmppUserAgentSettings&&) noexcept = default;
    XmppUserAgentSettings& operator=(XmppUserAgentSettings&&) noexcept = default;
    ~XmppUserAgentSettings();

    qor::auto_ptr<::Xmpp::Settings> xmpp;
    qor::auto_ptr<Rtp::Settings> rtp;
};

// What an XMPP phone user agent shares with its calls. Runs on the engine's loop thread; counted by the user agent and
// its calls.
template <>
class UserAgentPrivate<Xmpp>
{
public:
    // A null account: one made from the settings' credentials.
    UserAgentPrivate(Private::Shared& registry, ::Xmpp::Shared* account, XmppUserAgentSettings settings,
                     qor::array_const_ref<char> origin);
    UserAgentPrivate(const UserAgentPrivate&) = delete;
    UserAgentPrivate& operator=(const UserAgentPrivate&) = delete;

    void addReference() noexcept { ++mReferences; }
    void release() noexcept;

    Private::Shared& registry() const noexcept { return *mRegistry; }
    const qor::string& origin() const noexcept { return mOrigin; }
    const XmppUserAgentSettings& settings() const noexcept { return mSettings; }
    Rtp::Settings& rtpSettings() noexcept { return *mSettings.rtp; }
    ::Xmpp::UserAgent& xmpp() const noexcept { return *mXmpp; }

private:
    ~UserAgentPrivate();

    int32_t mReferences = 0;
    Private::Shared* mRegistry;
    qor::string mOrigin;
    XmppUserAgentSettings mSettings;
    qor::auto_ptr<::Xmpp::UserAgent> mXmpp;
};

// The phone user agent of one XMPP account: its XMPP client and RTP settings, the incoming Jingle calls for the engine,
// and the calls it places. Runs on the engine's loop thread; the account's agent owns it.
template <>
class UserAgent<Xmpp>
{
public:
    UserAgent(Shared& shared, XmppUserAgentSettings settings, qor::array_const_ref<char> origin);
    // Over an XMPP account the caller made and keeps logged in.
    UserAgent(Shared& shared, ::Xmpp::Shared& account, XmppUserAgentSettings settings,
              qor::array_const_ref<char> origin);
    UserAgent(const UserAgent&) = delete;
    UserAgent& operator=(const UserAgent&) = delete;
    // Queued calls are marked ignored and deleted; later session-initiates are declined. Calls the engine holds
    // keep working.
    ~UserAgent();

    // An outgoing call; its session-initiate goes once our offer is ready.
    qor::auto_ptr<Call<Xmpp>> makeCall(::Xmpp::Jid target, Rtp::HoldState hold, Rtp::MediaKinds media);
    // The oldest queued incoming call; empty when none waits.
    qor::auto_ptr<Call<Xmpp>> takeIncomingCall();
    Call<Xmpp>* peekIncomingCall() const noexcept;
    // Fires at once while calls wait.
    void setIncomingCallCallback(qor::callback<void()> callback);
    // Every call of this user agent re-learns its addresses.
    void networkParametersChanged();
    const XmppUserAgentSettings& settings() const noexcept { return mPrivate->settings(); }
    UserAgentPrivate<Xmpp>& record() const noexcept { return *mPrivate; }
    ::Xmpp::Shared& account() const noexcept { return mPrivate->xmpp().shared(); }

    bool setAudioCodecs(int32_t profile, qor::array_const_ref<qor::string> names);
    bool setVideoCodecs(int32_t profile, qor::array_const_ref<qor::string> names);
    void setPresence(::Presence* presence);
    // A chat message to the message's contact; its state follows the receipts.
    qor::auto_ptr<::Xmpp::OutgoingTextMessage> sendChatMessage(qor::auto_ptr<::Xmpp::TextMessage> message);
    // The oldest received chat message; empty when none waits.
    qor::auto_ptr<::Xmpp::TextMessage> takeIncomingChatMessage();
    // Posted once per received message; the owner sets it again each time.
    void setIncomingChatMessageCallback(qor::callback<void()> callback);

private:
    void subscribeIncomingCalls();
    void incomingCall();

    Counted<Private::Shared> mRegistry;
    Counted<UserAgentPrivate<Xmpp>> mPrivate;
    qor::ring_queue<qor::auto_ptr<Call<Xmpp>>> mIncomingCalls;
    qor::message::notifier mIncomingCallNotifier;
    qor::callback<void()> mChatMessageCallback;
    qor::shared_ptr<UserAgent<Xmpp>*> mSelf;
};
} // namespace Siphone
