// The phone user agent of one account: its SIP agent and RTP settings, the queue of incoming calls for the
// engine, outgoing calls on request, and network changes passed on to its calls.
#pragma once

#include "siphone/Siphone_Shared.h"

#include "msrp/Msrp_Core.h"
#include "msrp/Msrp_FileDescription.h"
#include "rtp/Rtp_Settings.h"
#include "sipua/Sip_Call.h"
#include "sipua/Sip_Settings.h"
#include "sipua/Sip_UserAgent.h"

#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_ring_queue.h"
#include "core/qor_string.h"
#include "net/qor_net_interfaces.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Siphone
{
// The protocols a user agent speaks.
struct Sip;
struct Xmpp;

template <typename Protocol>
class Call;
template <typename Protocol>
class UserAgentPrivate;
template <typename Protocol>
class UserAgent;
template <typename Protocol>
class BinaryMessage;
struct IncomingBinaryMessageOffer;

// What a SIP account's phone user agent is made from; the owner compares a new record with it. A value, kept by the
// user agent.
struct SipUserAgentSettings
{
    qor::auto_ptr<::Sip::Settings> sip;
    qor::auto_ptr<Rtp::Settings> rtp;
};

// What a SIP phone user agent shares with its calls: the SIP user agent, the settings and the queues. Runs on the
// engine's loop thread; counted by the user agent and its calls, so that a call may outlive its user agent.
template <>
class UserAgentPrivate<Sip>
{
public:
    // A null transport: the standard one from the settings.
    UserAgentPrivate(Private::Shared& registry, qor::shared_ptr<::Sip::Shared::Transport> transport,
                     SipUserAgentSettings settings, qor::array_const_ref<char> origin);
    UserAgentPrivate(const UserAgentPrivate&) = delete;
    UserAgentPrivate& operator=(const UserAgentPrivate&) = delete;

    void addReference() noexcept { ++mReferences; }
    void release() noexcept;

    Private::Shared& registry() const noexcept { return *mRegistry; }
    const qor::string& origin() const noexcept { return mOrigin; }
    const SipUserAgentSettings& settings() const noexcept { return mSettings; }
    // The RTP part that later calls copy; the codec setters change it.
    Rtp::Settings& rtpSettings() noexcept { return *mSettings.rtp; }
    ::Sip::UserAgent& sip() const noexcept { return *mSip; }
    ::Sip::Shared& agent() const noexcept { return mSip->agent(); }
    // Null unless the settings name MSRP relays.
    Msrp::Core::UserAgent* msrp() const noexcept { return mMsrp.get(); }

private:
    ~UserAgentPrivate();

    int32_t mReferences = 0;
    Private::Shared* mRegistry;
    qor::string mOrigin;
    SipUserAgentSettings mSettings;
    qor::auto_ptr<::Sip::UserAgent> mSip;
    qor::auto_ptr<Msrp::Core::UserAgent> mMsrp;
};

// A counted hold on a private record or the registry. A member of its holder, on the loop thread.
template <typename Record>
class Counted
{
public:
    explicit Counted(Record& record) noexcept : mRecord(&record) { mRecord->addReference(); }
    Counted(const Counted& other) noexcept : Counted(*other.mRecord) {}
    Counted& operator=(const Counted&) = delete;
    ~Counted() { mRecord->release(); }
    Record& operator*() const noexcept { return *mRecord; }
    Record* operator->() const noexcept { return mRecord; }
    Record* get() const noexcept { return mRecord; }

private:
    Record* mRecord;
};

// The phone user agent of one SIP account: its SIP agent and RTP settings, the incoming calls for the engine, and the
// calls it places. Runs on the engine's loop thread; the account's agent owns it.
template <>
class UserAgent<Sip>
{
public:
    // Over a transport the caller built (the push relay's).
    UserAgent(Shared& shared, qor::shared_ptr<::Sip::Shared::Transport> transport, SipUserAgentSettings settings,
              qor::array_const_ref<char> origin);
    UserAgent(Shared& shared, SipUserAgentSettings settings, qor::array_const_ref<char> origin);
    UserAgent(const UserAgent&) = delete;
    UserAgent& operator=(const UserAgent&) = delete;
    // Queued calls are ignored and end as ignored; calls the engine holds keep working.
    ~UserAgent();

    // An outgoing call; its INVITE goes once the signalling addresses and our offer are ready.
    qor::auto_ptr<Call<Sip>> makeCall(::Sip::UriParts target, Rtp::HoldState hold, Rtp::MediaKinds media,
                                      qor::xml::trees headers);
    // The oldest queued incoming call; empty when none waits.
    qor::auto_ptr<Call<Sip>> takeIncomingCall();
    Call<Sip>* peekIncomingCall() const noexcept;
    // Fires at once while calls wait.
    void setIncomingCallCallback(qor::callback<void()> callback);
    // Kind 0 always resets the transports; other kinds only when the signalling address is gone or its
    // route changed. Every call of this user agent re-learns its signalling addresses.
    void networkParametersChanged(const qor::network::interface_snapshot& interfaces, int32_t kind);
    // Whether a change leaves the channel's local address on an up interface (searched from the last) and,
    // for kind 1, the route to its remote end still leaving from it.
    static bool canIgnoreNetworkChange(const qor::network::interface_snapshot& interfaces, int32_t kind,
                                       const ::Sip::Shared::ChannelAddresses& channel,
                                       qor::network::interface_detector_base* detector);
    const SipUserAgentSettings& settings() const noexcept { return mPrivate->settings(); }
    UserAgentPrivate<Sip>& record() const noexcept { return *mPrivate; }

    void enableKeepAlive(bool enabled, uint32_t intervalMilliseconds);
    void setNonStandardHeaders(qor::shared_ptr<const ::Sip::NonStandardHeaders> table);
    qor::auto_ptr<qor::handle> registerBodyCallback(qor::array_const_ref<char> contentType,
                                                    ::Sip::Shared::BodyCallback callback);
    qor::auto_ptr<qor::handle> registerHeaderCallback(qor::array_const_ref<char> name,
                                                      ::Sip::Shared::HeaderCallback callback);
    // Responses to our own requests alone.
    qor::auto_ptr<qor::handle> registerResponseHeaderCallback(qor::array_const_ref<char> name,
                                                              ::Sip::Shared::HeaderCallback callback);
    int32_t unfinishedClientTransactionCount() const;
    // "sip:", "sips:" and "tel:" texts; null for anything else.
    qor::auto_ptr<::Sip::UriParts> parseUri(qor::array_const_ref<char> text);
    void setPresence(::Presence* presence);
    // A subscription on this account, its SUBSCRIBE under way; the body reaches the callback as text or with
    // its Content-Type header tree.
    qor::auto_ptr<::Sip::Subscription> subscribe(qor::auto_ptr<::Sip::SubscriptionRequest> request,
                                                 ::Sip::Subscription::TextBodyCallback callback);
    qor::auto_ptr<::Sip::Subscription> subscribe(qor::auto_ptr<::Sip::SubscriptionRequest> request,
                                                 ::Sip::Subscription::TreeBodyCallback callback);
    // Sends a MESSAGE to the message's contact, from `from` or, when that is null, from the account.
    qor::auto_ptr<::Sip::OutgoingTextMessage> sendTextMessage(qor::auto_ptr<::Sip::TextMessage> message,
                                                              qor::auto_ptr<::Sip::UriParts> from);
    // The oldest received message, its request answered 200 "OK"; empty when none waits.
    qor::auto_ptr<::Sip::TextMessage> takeIncomingTextMessage();
    const ::Sip::TextMessage* peekIncomingTextMessage() const noexcept;
    // Posted once when a message waits, at once while one waits already; the owner sets it again each time.
    void setIncomingTextMessageCallback(qor::callback<void()> callback);
    ::Sip::TextMessageManager& textMessageManager() const noexcept { return mPrivate->sip().textMessageManager(); }
    ::Sip::IRegistration& registration() const noexcept { return mPrivate->sip().registration(); }
    ::Sip::PeerCapabilities& peerCapabilities() const noexcept { return mPrivate->sip().peerCapabilities(); }

    // Files over MSRP sessions set up by INVITE: the oldest offer waiting for the engine (empty when none), the
    // notification of new ones (fired at once while offers wait), and our own sessions.
    qor::auto_ptr<IncomingBinaryMessageOffer> takeIncomingBinaryMessage();
    void setIncomingBinaryMessageCallback(qor::callback<void()> callback);
    qor::auto_ptr<BinaryMessage<Sip>> sendBinaryMessage(::Sip::UriParts target,
                                                        Msrp::BinaryMessage::FileDescription descriptor,
                                                        qor::auto_ptr<Msrp::BinaryMessage::Storage> content);
    // The delay before the next reconnection of a failed MSRP relay connection.
    int32_t relayRetryDelay() const noexcept { return mRelayRetryDelay; }

    // Replace the codec list of one network profile (0 Wi-Fi, 1 mobile data) in the RTP settings that later
    // calls copy; names missing from the shared catalogue are left out. False for another profile.
    bool setAudioCodecs(int32_t profile, qor::array_const_ref<qor::string> names);
    bool setVideoCodecs(int32_t profile, qor::array_const_ref<qor::string> names);
    // A debug entry with the settings as the "UserAgentSettings" tree; secrets show only as empty or not.
    void logSettings() const;
    // The tree that logSettings writes.
    qor::xml::tree settingsXml() const;

private:
    void subscribeIncomingCalls();
    void subscribeTextMessages();
    void incomingCall();
    bool queuedAsFileOffer(qor::auto_ptr<::Sip::IncomingCall>& incoming);
    void relayStateChanged();

    Counted<Private::Shared> mRegistry;
    Counted<UserAgentPrivate<Sip>> mPrivate;
    qor::ring_queue<qor::auto_ptr<Call<Sip>>> mIncomingCalls;
    qor::message::notifier mIncomingCallNotifier;
    qor::ring_queue<qor::auto_ptr<IncomingBinaryMessageOffer>> mIncomingBinaryMessages;
    qor::message::notifier mIncomingBinaryMessageNotifier;
    int32_t mRelayRetryDelay = 0;
    qor::message::sender mRelayRetry;
    qor::callback<void()> mTextMessageCallback;
    qor::shared_ptr<UserAgent<Sip>*> mSelf;
};
} // namespace Siphone
