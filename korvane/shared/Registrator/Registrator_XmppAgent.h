// The agent of an XMPP account: logs in through the account's XMPP phone user agent and reports the client's
// state, places and takes Jingle calls, turns received chat messages into history events, sends text messages,
// and hands the collection's presence to the client's roster.
#pragma once

#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_AgentWithBalance.h"
#include "Registrator/Registrator_AgentWithNuvel.h"
#include "Registrator/Registrator_AgentWithPresence.h"
#include "Registrator/Registrator_AgentWithRegistration.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"

#include <cstdint>

class Presence;

namespace Siphone
{
struct Xmpp;
template <typename Protocol>
class UserAgent;
} // namespace Siphone
namespace Xmpp
{
class Jid;
class OutgoingTextMessage;
} // namespace Xmpp

namespace Registrator
{
class PresenceHolder;

// The agent of an XMPP account: logs in through the account's XMPP phone user agent and reports the client's states as
// its own. Runs on the engine's loop thread; the agents collection owns it.
class XmppAgent : public AgentBase,
                  public AgentWithNuvel,
                  public AgentWithBalance,
                  public AgentWithPresence,
                  public AgentWithRegistration
{
public:
    // The user agent logs in for this long before the registrar would ask again.
    static constexpr int32_t loginExpiresMilliseconds = 3600000;
    // An error report looks among this many of the account's newest sent messages for the one of its stanza id.
    static constexpr int32_t errorReportMatches = 32;

    XmppAgent(Softphone::Engine& context, qor::array_const_ref<char> id, AgentController* controller,
              const Account& account, PresenceHolder* presenceHolder);
    // Nothing it posted runs after it; it logs out on its way.
    ~XmppAgent() override;

    // A new user agent first when the account or the security settings changed.
    void refresh() override;
    qor::auto_ptr<Call::Base> makeCall(CallEventPointer event, const Call::DesiredMedia& media) override;
    // Null while no call waits.
    qor::auto_ptr<Call::Base> readIncomingCall() override;
    // The client's connection state; without a user agent NotRegistered, or Error after a failure.
    AgentState getCurrentState() const override;
    bool isReadyForIncomingCalls() const override;
    bool isReadyForOutgoingCalls() const override;
    bool isMessagingConfigured() const override { return true; }
    // The messaging subsystem's transport for the account, else the XMPP one over this agent.
    Softphone::Messaging::IncomingTransport::Base* getIncomingMessagingTransport() override;
    Softphone::Messaging::OutgoingTransport::Base* getOutgoingMessagingTransport() override;
    bool isAccountValid(const Account& account) const override;
    qor::string getUriScheme() const override;

    AgentWithNuvel* getAgentWithNuvel() override { return this; }
    const AgentWithNuvel* getAgentWithNuvel() const override { return this; }
    AgentWithBalance* getAgentWithBalance() override { return this; }
    const AgentWithBalance* getAgentWithBalance() const override { return this; }
    AgentWithPresence* getAgentWithPresence() override { return this; }
    const AgentWithPresence* getAgentWithPresence() const override { return this; }
    AgentWithRegistration* getAgentWithRegistration() override { return this; }
    const AgentWithRegistration* getAgentWithRegistration() const override { return this; }

    // Hands the presence to the user agent; without one there is nothing to hand it to.
    virtual void setPresence(::Presence* presence);
    void detachPresenceHolder() override;

    int32_t getActualExpires() const override;
    // True when the logout goes on and will be reported.
    bool doUnregister() override;
    void doRegister() override;

    // Creates the user agent, or renews it when the account's XMPP settings changed; the codecs, notifications and
    // presence are handed to it either way.
    void setUpUserAgent();
    // Installs the normal or the unregistering handler of the client's state changes.
    void watchClientState(bool unregistering);
    // Null without a user agent.
    qor::auto_ptr<::Xmpp::OutgoingTextMessage> sendTextMessage(const ::Xmpp::Jid& recipient,
                                                               qor::array_const_ref<char> body);
    // The next received message as a history event; null when none waits or when it was an error report, which
    // marks the message it answers as failed instead.
    MessageEventPointer takeIncomingMessage();
    // An error report of a sent stanza fails the recipient that reports it, among the account's newest messages.
    void failSentMessage(qor::array_const_ref<char> stanzaId, qor::array_const_ref<char> sender);

    // "always" 0, "if_different" 1, anything else "if_needed" 2.
    static int32_t resetStrategy(qor::array_const_ref<char> text) noexcept;
    // A dial target's node cut at its first ",": the rest from the comma on is dialled once connected.
    static qor::string cutPostDialProgram(qor::string& node);

    Siphone::UserAgent<Siphone::Xmpp>* siphone() const noexcept { return mSiphone.get(); }
    bool accountChangedSinceRefresh() const noexcept { return mAccountChanged; }
    bool securitySettingsChangedSinceRefresh() const noexcept { return mSecuritySettingsChanged; }

private:
    void onSettingsChanged();
    void onAccountChanged(const Account* previous, const Account& next, bool unchanged);
    void onNetworkChanged(Softphone::Network::Type type, const qor::network::interface_snapshot& interfaces);
    void onClientStateChanged();
    void onClientStateChangedWhileUnregistering();
    void onIncomingCallQueued();
    void onIncomingMessageQueued();

    qor::auto_ptr<Siphone::UserAgent<Siphone::Xmpp>> mSiphone;
    bool mSecuritySettingsChanged = false;
    bool mAccountChanged = false;
    // What the client posts may come after the agent went: it looks through this first.
    qor::shared_ptr<XmppAgent*> mSelf;
};
} // namespace Registrator
