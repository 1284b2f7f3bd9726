// The SIP side of one account: its shared agent and the SIP objects around it, the queue of incoming calls,
// the answers to CANCEL and OPTIONS outside dialogs, and dialled addresses made into URI parts.
#pragma once

#include "sipua/Sip_Call.h"
#include "sipua/Sip_IncomingCall.h"
#include "sipua/Sip_NonStandardHeaders.h"
#include "sipua/Sip_PeerCapabilities.h"
#include "sipua/Sip_PresencePackage.h"
#include "sipua/Sip_Registration.h"
#include "sipua/Sip_Shared.h"
#include "sipua/Sip_Subscription.h"
#include "sipua/Sip_TextMessageManager.h"

#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_ring_queue.h"
#include "core/qor_shared_ptr.h"
#include "net/qor_net_communicator2.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Sip
{
// The SIP side of one account: its shared agent, registration, text messages and peer capabilities, the queue of
// incoming calls, and the calls it makes. Runs on the engine's loop thread; the account's phone user agent owns it.
class UserAgent
{
public:
    // Over a transport the caller built and keeps sharing.
    UserAgent(qor::network::communicator2& communicator, Global* global, qor::shared_ptr<Shared::Transport> transport,
              qor::auto_ptr<Settings> settings, qor::array_const_ref<char> prefix);
    // Over the standard transport that the agent builds from the settings.
    UserAgent(qor::network::communicator2& communicator, Global& global, qor::auto_ptr<Settings> settings,
              qor::array_const_ref<char> prefix);
    UserAgent(const UserAgent&) = delete;
    UserAgent& operator=(const UserAgent&) = delete;
    // Calls still queued and undecided are withdrawn; members go in the reverse order of their making.
    ~UserAgent();

    Shared& agent() const noexcept { return *mShared; }
    const Settings& settings() const { return mShared->settings(); }
    TextMessageManager& textMessageManager() noexcept { return mTextMessageManager; }
    IRegistration& registration() const noexcept { return *mRegistration.registration; }
    PeerCapabilities& peerCapabilities() noexcept { return mPeerCapabilities; }
    // The package that the account's presence mode chose, or null.
    PresencePackage* presencePackage() const noexcept { return mPresencePackage.get(); }

    // The local presence store (null: none) goes to the registration and to the presence package.
    void setPresence(Presence* presence);
    // A subscription on this account's agent, its SUBSCRIBE under way.
    template <typename BodyCallback>
    qor::auto_ptr<Subscription> subscribe(qor::auto_ptr<SubscriptionRequest> request, BodyCallback callback)
    {
        return subscribe(*mShared, std::move(request), std::move(callback));
    }
    // The same for any holder of the agent.
    template <typename BodyCallback>
    static qor::auto_ptr<Subscription> subscribe(Shared& agent, qor::auto_ptr<SubscriptionRequest> request,
                                                 BodyCallback callback)
    {
        return qor::auto_ptr<Subscription>(new Subscription(agent, std::move(request), std::move(callback)));
    }

    // Past this many undecided incoming calls, or queued ones, a new INVITE is answered 486 Busy Here.
    static constexpr int32_t maxUndecidedIncomingCalls = 16;

    // The oldest queued incoming call; null when none waits.
    qor::auto_ptr<IncomingCall> nextIncomingCall();
    int32_t queuedIncomingCallCount() const noexcept { return mIncomingCalls.size(); }
    // Every live incoming call, queued or taken.
    const IncomingCall::Registry& incomingCalls() const noexcept { return mIncomingCallMonikers; }
    // The message posted once for the next queued call, at once when one waits already; the owner takes one
    // call and installs a new message each time.
    void setIncomingCallNotification(qor::auto_ptr<qor::message> notification);

    // The dialled text as URI parts: the agent's scheme when it names none, the account's domain (and its port)
    // when it names no host; a text that does not parse becomes the user part. Always true.
    bool normalizeAddress(UriParts& parts, qor::array_const_ref<char> text);

    void enableKeepAlive(bool enabled, uint32_t intervalMilliseconds);
    void setNonStandardHeaders(qor::shared_ptr<const NonStandardHeaders> table);
    qor::auto_ptr<qor::handle> channelAddresses(qor::callback<void(Shared::ChannelAddresses)> callback);
    const Shared::ChannelAddresses& currentChannelAddresses() { return mShared->channelAddressesNow(); }
    void networkParametersChanged() { mShared->networkParametersChanged(); }
    qor::auto_ptr<qor::handle> registerHeaderCallback(qor::array_const_ref<char> name, Shared::HeaderCallback callback);
    qor::auto_ptr<qor::handle> registerResponseHeaderCallback(qor::array_const_ref<char> name,
                                                              Shared::HeaderCallback callback);
    qor::auto_ptr<qor::handle> registerBodyCallback(qor::array_const_ref<char> contentType,
                                                    Shared::BodyCallback callback);

    // An outgoing call, its INVITE sent; the caller owns it.
    qor::auto_ptr<Call> createCall(qor::auto_ptr<Call::Parameters> parameters, qor::array_const_ref<char> prefix,
                                   const Call::Referral& referral);

private:
    // Takes the first reference to the new agent.
    explicit UserAgent(Shared* agent);
    void registerHandlers();
    qor::auto_ptr<PresencePackage> makePresencePackage();
    void incomingInvite(qor::auto_ptr<Dialog> dialog, int32_t requestId, qor::auto_ptr<qor::xml::tree> request);
    void incomingCancel(int32_t requestId, qor::auto_ptr<qor::xml::tree> request);
    void incomingOptions(int32_t requestId, qor::auto_ptr<qor::xml::tree> request);

    Shared::Reference mShared;
    qor::ring_queue<qor::auto_ptr<IncomingCall>> mIncomingCalls;
    qor::message::notifier mIncomingCallNotifier;
    IncomingCall::Registry mIncomingCallMonikers = qor::make_shared<qor::array<IncomingCall::Moniker>>();
    qor::auto_ptr<qor::handle> mInviteHandler;
    qor::auto_ptr<qor::handle> mCancelHandler;
    qor::auto_ptr<qor::handle> mOptionsHandler;
    qor::auto_ptr<PresencePackage> mPresencePackage;
    TextMessageManager mTextMessageManager;
    IRegistration::Holder mRegistration;
    PeerCapabilities mPeerCapabilities;
};
} // namespace Sip
