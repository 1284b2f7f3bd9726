// The push-relay tunnel agent: a short-lived agent of an account that opens the relay's tunnel, takes the pushed
// call or messages over its own user agent, places calls through it when asked, and lets the collection end it
// once nothing is left to do.
#pragma once

#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_AgentWithPush.h"
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "net/qor_net_address.h"
#include "sip/qor_net_sip_layer_transport.h"
#include "siphone/NuvelClientTransport.h"

#include <cstdint>

namespace qor::network
{
class communicator2;
}
namespace Sip
{
class NonStandardHeaders;
}

namespace Registrator
{
// The push-relay tunnel agent of an account: short-lived, it opens the relay's tunnel and takes the pushed call. Runs
// on the engine's loop thread; the agents collection owns it until its sweep ends it.
class AgentForPush : public AgentBase, public AgentWithPush
{
public:
    using TunnelState = NuvelClientTransport::State;

    // The relay's tunnel as the agent drives it. Runs on the engine's loop thread; the push agent owns it, made by its
    // tunnel factory.
    class Tunnel
    {
    public:
        // What a tunnel is made from. A value, given to the tunnel factory.
        struct Parameters
        {
            qor::network::communicator2* communicator = nullptr;
            qor::network::sip::layer::abstract_transport::parameters transport;
            bool tls = false;
            qor::network::address relay;
            qor::string selector;
            qor::string userName;
            qor::string password;
        };

        virtual ~Tunnel();
        virtual TunnelState state() const = 0;
        // Posted once after a state change; the agent arms it again each time.
        virtual void setStateObserver(qor::callback<void()> observer) = 0;
        virtual void stopStateNotifications() = 0;
        // Initialized: asks for the call; Ready: pings; otherwise nothing.
        virtual void wantIncomingCall() = 0;
        virtual void shutDown() = 0;
        virtual const qor::string& noIncomingCallBody() const = 0;
        // What the user agent sends and receives through.
        virtual qor::shared_ptr<qor::network::sip::layer::abstract_transport> sipTransport() const = 0;
    };
    using TunnelFactory = qor::callback<qor::auto_ptr<Tunnel>(const Tunnel::Parameters&)>;

    static constexpr const char* idPrefix = "@nuvel:";
    // A collection whose tunnel is Ready this long gets a ping on every check.
    static constexpr int64_t pingAfterSeconds = 5;
    // A tunnel Initialized this long is made again on a refresh.
    static constexpr int64_t initializedResetSeconds = 10;

    // The tunnels the agents open; empty: the relay's own, over NuvelClientTransport.
    static TunnelFactory& tunnelFactory();
    // "!!!" outside the table.
    static qor::array_const_ref<char> tunnelStateName(TunnelState state) noexcept;

    // Opens the tunnel at once. With the account's SIP agent's push feature as base, the pushed calls and
    // messages are shared with it.
    AgentForPush(qor::array_const_ref<char> selector, qor::array_const_ref<char> id, Softphone::Engine& context,
                 AgentController* controller, const Account& account, AgentWithPush* base);
    ~AgentForPush() override;

    // "@nuvel:" followed by the account's selector.
    static AgentId pushAgentId(qor::array_const_ref<char> selector)
    {
        AgentId id(idPrefix);
        id.append(selector);
        return id;
    }

    void refresh() override;
    qor::auto_ptr<Call::Base> makeCall(CallEventPointer event, const Call::DesiredMedia& media) override;
    qor::auto_ptr<Call::Base> readIncomingCall() override;
    // Registered while busy, else NotRegistered.
    AgentState getCurrentState() const override;
    bool isReadyForIncomingCalls() const override { return false; }
    bool isReadyForOutgoingCalls() const override { return bool(mSiphone); }
    void periodicCheck() override;
    // Not supported: the completion is dropped uncalled.
    qor::auto_ptr<Softphone::Messaging::CancelableHandle>
    fetchMessages(Softphone::Messaging::IncomingTransport::Base::FetchCompletion completion) override;
    AgentWithPush* getAgentWithPush() override { return this; }
    const AgentWithPush* getAgentWithPush() const override { return this; }
    Siphone::UserAgent<Siphone::Sip>* siphone() override { return mSiphone.get(); }
    // The target rewritten and parsed as the user agent would call it; null without a user agent.
    qor::auto_ptr<Sip::UriParts> targetToUri(const qor::dialable_address& target);

    // The push feature's, followed by a poke of the tunnel when it took the push.
    bool collectPendingCall(const CallPush& payload, qor::array_const_ref<char> media,
                            qor::array_const_ref<char> displayName, qor::array_const_ref<char> pushId) override;
    qor::auto_ptr<CollectMessagesHandle> collectPendingMessages(CollectMessagesCompletion completion);

    // Whether nothing is left for the agent to do, so that the collection may end it.
    virtual bool isReadyToDie();
    // Whether a call through the tunnel is not yet in a final state.
    virtual bool hasActiveCall() const { return activeCallCount() > 0; }
    // The extra headers of the account's SIP agent, for the requests through the tunnel.
    virtual void addExtraHeader(qor::array_const_ref<char> method, qor::array_const_ref<char> responseClass,
                                qor::array_const_ref<char> name, qor::array_const_ref<char> value);
    virtual void removeExtraHeader(qor::array_const_ref<char> method, qor::array_const_ref<char> responseClass,
                                   qor::array_const_ref<char> name);

    const Tunnel* tunnel() const noexcept { return mTransport.get(); }
    const qor::string& baseAccountId() const noexcept { return mBaseAccountId; }
    int32_t activeCallCount() const;
    // Reads the body of a NO-INCOMING-CALL; false, changing nothing, for a body that is not a "Body" document.
    bool handleNoIncomingCall(qor::array_const_ref<char> body);

protected:
    // A stand-in that opens no tunnel until its first poke or refresh.
    AgentForPush(qor::array_const_ref<char> id, Softphone::Engine& context, AgentController* controller,
                 const Account& account);

private:
    void resetNuvelTransport();
    void pokeNuvelTransport();
    void closeTransport();
    void onStateChanged();
    void armStateObserver();
    void subscribeForIncomingEvents();
    void networkParametersChanged(Softphone::Network::Type type, const qor::network::interface_snapshot& interfaces);
    void logUserAgentSettings();

    qor::string mSelector;
    qor::string mBaseAccountId;
    qor::auto_ptr<Tunnel> mTransport;
    qor::auto_ptr<Siphone::UserAgent<Siphone::Sip>> mSiphone;
    int64_t mInitializedAt = 0;
    int64_t mErrorSince = 0;
    qor::array<CallEventPointer> mOutgoingCalls;
    qor::shared_ptr<Sip::NonStandardHeaders> mExtraHeaders;
};
} // namespace Registrator
