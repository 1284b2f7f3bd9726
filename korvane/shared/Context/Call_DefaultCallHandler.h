// The engine's call handler over the registration agents, the call repository and the location engine.
#pragma once

#include "Call/Call_Handler.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "Softphone/Softphone_LocationEngine.h"
#include "Softphone/Softphone_NetworkMeter.h"
#include "core/qor_auto_ptr.h"
#include "text/qor_dialable_address.h"

#include <cstdint>

namespace Registrator
{
struct Account;
}
namespace Softphone
{
class Context;
namespace DialAction
{
class Storage;
}
} // namespace Softphone

// The call handler over the engine context's parts: its hooks sit in the registration agents and its observers in
// the call repository from construction to destruction. Answering with a video choice and transfers are not built
// yet: those operations decline, releasing their arguments (completions uncalled) and answering false. Main thread;
// owned by the engine context, which outlives it.
class DefaultCallHandler : public CallHandler
{
public:
    // The extra data a dial action's rewriting rules may carry for its custom options.
    struct CustomOptionsData
    {
        // Comma-separated dial-action ids; empty for every provisioned one.
        qor::string options;
        qor::string message;
    };
    // An auto call waiting for its network measurement; its address is the meter's key. Owned by the handler.
    struct AutoCallRequest
    {
        Call::CallEventPointer event;
        qor::optional<Softphone::NetworkConditions> conditions;
    };

    // The context's agents and call repository exist already.
    DefaultCallHandler(Softphone::Context& context, CallHandlerAppInterface& appInterface);
    ~DefaultCallHandler() override;

    bool callNumber(qor::array_const_ref<char> number, DialActionMap actions) override;
    bool call(Call::CallEventPointer event, qor::array_const_ref<char> accountId,
              const Softphone::DialAction::Id& action) override;
    bool callWithDialActions(Call::CallEventPointer event, DialActionMap actions) override;
    bool performDialAction(Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event> event,
                           const Softphone::DialAction::Id& action, Completion completion) override;
    bool sendMessageAction(MessageEventPointer event, DialActionMap actions, Completion completion) override;
    bool sendFile(Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event> event) override;
    void onIncomingCall(Call::CallEventPointer event, Completion completion) override;
    bool alwaysTrue() override { return true; }
    CallOptions getCallOptions(qor::array_const_ref<char> accountId,
                               const Softphone::EventHistory::RemoteUser& remoteUser, bool gsm,
                               bool freeNumber) override;
    CallOptions messageOptions(qor::array_const_ref<char> accountId, bool freeNumber) override;
    bool handleSpecialCode(qor::array_const_ref<char> dialled) override;
    void cancelCallThrough() override;
    void cancelWebCallback() override;
    bool acceptIncomingWithVideoChoice(Call::CallEventPointer event, int32_t videoChoice) override;
    bool acceptIncoming(Call::CallEventPointer event, const Call::DesiredMedia& media) override;
    void ignoreCallEvent(Call::CallEventPointer) override {}
    bool rejectIncomingEverywhere(Call::CallEventPointer event, bool byUser,
                                  qor::array_const_ref<char> reason) override;
    bool rejectIncomingHere(Call::CallEventPointer event, bool byUser, qor::array_const_ref<char> reason) override;
    // Declines: the SIP call's rejection with a status is not built yet, and other calls have none.
    bool rejectIncomingWithStatus(Call::CallEventPointer event, bool byUser, qor::array_const_ref<char> status,
                                  qor::array_const_ref<char> phrase, qor::array_const_ref<char> warning) override;
    void setCallHeld(Call::CallEventPointer event, bool held) override;
    bool joinCallToGroup(Call::CallEventPointer event, qor::array_const_ref<char> groupId,
                         Completion completion) override;
    void splitCall(Call::CallEventPointer event, Completion completion) override;
    // Without a media bridge controller nothing is muted: logged, false.
    bool setMicrophoneMuted(int32_t deviceKind, bool muted) override;
    // False for a call that is gone.
    bool hangupCall(Call::CallEventPointer event, qor::array_const_ref<char> reason) override;
    CallHandlerAppInterface* appInterface() override { return &mAppInterface; }
    bool setActiveGroup(qor::array_const_ref<char> groupId) override;

    // Answers once the location engine has delivered a fix or its absence; always true, a refused subscription
    // being told to the application.
    virtual bool answerIncomingLocationRequired(Call::CallEventPointer event, IncomingCallMediaOrIntent intent);
    void ignoreLocation(Call::CallEventPointer, const qor::optional<Softphone::Location>&) {}
    virtual bool startWebCallback(Call::CallEventPointer event, qor::array_const_ref<char> accountId, bool flag);
    virtual bool startCallThrough(Call::CallEventPointer event, qor::array_const_ref<char> accountId);
    bool isDialActionAvailable(const Call::CallEventPointer& event, qor::array_const_ref<char> accountId,
                               qor::array_const_ref<char> action);
    // Audio and, as the account and the network allow, the video directions the action asks for.
    Call::DesiredMedia desiredMediaFor(const Call::CallEventPointer& event, qor::array_const_ref<char> action,
                                       const Registrator::Account& account, bool freeNumberCheck) const;
    // The rules' choice of dial action ("off" when they name none) and their extra data; the event takes their
    // recording, location policy, headers and rewritten address.
    void applyDialActionRewriting(const NumberRewriting::Rewriter& rules, Softphone::EventHistory::CallEvent& event,
                                  Softphone::DialAction::Id& action, CustomOptionsData& extra) const;
    // The provider's script decides how the event is called, after a network measurement when the engine has a
    // meter and a network; true when the call was placed or waits for the measurement.
    bool startAutoCall(Call::CallEventPointer event);
    bool runAutoCallScript(const AutoCallRequest& request);
    void onAutoCallNetworkConditions(const void* key, const Softphone::NetworkConditions& conditions);
    int32_t pendingAutoCallCount() const noexcept { return mAutoCallRequests.size(); }

    // Appends the provisioned options of the kind ("call" or "msg") and answers how many built-in dial actions it
    // appended.
    int32_t customOptions(CallOptions& record, qor::array_const_ref<char> kind, const CustomOptionsData& extra,
                          bool freeNumber) const;
    // A comma-separated list of words, each optionally negated with "!": "net", "gsm", "smart", "msg", "call";
    // any other word holds. Empty holds.
    bool customOptionConditionHolds(qor::array_const_ref<char> condition, qor::array_const_ref<char> kind,
                                    int32_t networkState, bool freeNumber) const;
    bool isDialActionNamedByRewritingRules(qor::array_const_ref<char> action) const;
    // "smartContactsVideoFilter": "allowAll", "excludeLong" (numbers up to the account's
    // "minNumberLengthToIgnoreRemoteUserDomain", 6 by default), "smartOnly" (the default); anything else refuses.
    bool isVideoAllowedBySmartFilter(bool video, const qor::dialable_address& address, bool hasSmartUri,
                                     qor::array_const_ref<char> accountId) const;
    // True when the call may be placed at once; each refusal tells the application once and drops the completion,
    // a missing permission hands it to the application's request.
    bool testCallOutAvailabilityForCallEvent(const Call::CallEventPointer& event, qor::array_const_ref<char> accountId,
                                             const Call::DesiredMedia& media,
                                             CallHandlerAppInterface::Completion completion);
    // Sets "X-Location" on the accounts with a live call (and passes it to the live calls), removes it elsewhere.
    void updateLocationHeader(const qor::optional<Softphone::Location>& location);

protected:
    // Subscribes the event for location before placing; false, after the alert, when the subscription failed.
    virtual bool locationRequiredCall(Call::CallEventPointer event, const Call::DesiredMedia& media);
    // The agents make the call, the repository takes it, its group becomes active and the handler subscribes for
    // location unless the event's policy is "none".
    virtual bool doCall(Call::CallEventPointer event, const Call::DesiredMedia& media);
    virtual void onCallsChanged();
    virtual void onCallStateChanged(const Call::CallEventPointer& event, Call::State::Type state);

    // Whether the device can call over a cellular radio: never on this platform.
    virtual bool platformHasGsm() const { return false; }
    // The audio devices present: bit 1 an input. Without a media bridge controller the input is taken as present.
    virtual uint32_t audioDeviceMask() const { return 2; }
    // The context's provisioned dial actions; null while it has none.
    virtual const Softphone::DialAction::Storage* dialActionStorage() const;
    // The account's custom header "X-Location" on every message and on its 18x and 2xx responses; null removes it.
    virtual void setLocationHeader(qor::array_const_ref<char> accountId, const qor::string* value);

    Softphone::Context& mContext;

private:
    bool preferenceOn(qor::array_const_ref<char> name) const;
    qor::stable_string preferenceText(qor::array_const_ref<char> name) const;
    void setPreferenceText(qor::array_const_ref<char> name, qor::array_const_ref<char> text);
    // The event's "locationPolicy", empty when absent.
    static const qor::string& locationPolicy(const Softphone::EventHistory::CallEvent& event);
    static bool waitsForLocation(const Softphone::EventHistory::CallEvent& event);
    bool autoSendVideo(qor::array_const_ref<char> accountId) const;
    void togglePreference(qor::array_const_ref<char> name);
    void toggleSmsGatewayLogging();
    // The call-out gate: the checks that hold when the call is placed, then the placing.
    bool placeCall(const Call::CallEventPointer& event, const qor::string& accountId, const Call::DesiredMedia& media);

    void callThroughResult(const qor::string& accountId, bool succeeded, const qor::string& text);
    bool remoteParty(Call::CallEventPointer event, bool flag, const qor::string& text);
    bool callEventQuery(Call::CallEventPointer event, const qor::string& text);
    void messageSent(Softphone::Messaging::OutgoingTransport::Base* transport, MessageEventPointer event, bool sent);

    CallHandlerAppInterface& mAppInterface;
    // In the order their measurements started.
    qor::array<qor::auto_ptr<AutoCallRequest>> mAutoCallRequests;

public:
    // Incoming-call policy, answering and placing under a location policy, prepared events and their dial actions.
    // The decision of an incoming call, delivered once when the holder goes (false unless `notify` was set), after
    // the event's "customAlert" has reached the application.
    class IncomingDecision;
    // The extra data of every remote user's rules, in the users' order.
    using CustomOptionsList = qor::array<CustomOptionsData>;
    // Every remote user through the rules: a rewritten address differing from the user's goes to the user's
    // "dialActionRewrittenTransportUri"; the action is the last result's ("off" when it names none).
    void applyDialActionRewritingToAll(const NumberRewriting::Rewriter& rules, Softphone::EventHistory::Event& event,
                                       Softphone::DialAction::Id& action, CustomOptionsList& extra) const;
    // A new outgoing call event of the account to the number (the agents dial the transport address).
    static Call::CallEventPointer outgoingCallEvent(qor::array_const_ref<char> accountId,
                                                    qor::array_const_ref<char> number);
    // The party called: the first remote user's generic address.
    static qor::dialable_address calleeOf(const Softphone::EventHistory::CallEvent& event);
    // A new outgoing message to the call's first party from the account.
    static MessageEventPointer messageTo(const Softphone::EventHistory::CallEvent& event,
                                         qor::array_const_ref<char> accountId);
    // The rules' recording request (unless "norec"), location policy and headers go to the event.
    void storeRewritingResult(Softphone::EventHistory::CallEvent& event,
                              const NumberRewriting::Rewriter::Result& result) const;
    // The events waiting for a location under the handler's callbacks.
    int32_t locationWaitCount() const noexcept { return mLocationWaits.size(); }

protected:
    // The do-not-disturb verdict on the call now, as its number (a test hook).
    virtual int32_t doNotDisturbOutcome(const Softphone::EventHistory::CallEvent& event);

private:
    void incomingCallPolicy(const Call::CallEventPointer& event, IncomingDecision& decision);
    // The forwarding target of the account (null: the global one only); empty when forwarding is off.
    qor::dialable_address forwardingTarget(const Registrator::Account* account) const;
    void answerWithLocation(const Call::CallEventPointer& event, const IncomingCallMediaOrIntent& intent,
                            const qor::optional<Softphone::Location>& location);
    void placeWithLocation(const Call::CallEventPointer& event, const Call::DesiredMedia& media,
                           const qor::optional<Softphone::Location>& location);
    struct LocationWaitEnd;
    // Whether some account of the settings document has messaging.
    bool anyAccountHasMessaging() const;
    // The subscription under the event ends and the handler forgets it.
    void endLocationWait(const Call::CallEventPointer& event);
    bool subscribeLocationWait(const Call::CallEventPointer& event, Softphone::LocationEngine::Listener listener);
    bool placeDialActionCalls(const Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event>& event,
                              const Softphone::DialAction::Id& action);
    bool sendMessageFor(const Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event>& event,
                        const Softphone::DialAction::Id& action);
    bool callFromAccountRules(Call::CallEventPointer& event, DialActionMap& actions, qor::array_const_ref<char> target,
                              Softphone::DialAction::Id& chosen, bool& placed);

    // The owners of the location subscriptions of waiting calls and answers, ended with the handler.
    qor::array<const void*> mLocationWaits;
};

// The handler the platform context makes: placing an event whose call exists already places nothing, and the
// application hears of the placed call either way.
class DefaultCallHandlerPlatform : public DefaultCallHandler
{
public:
    using DefaultCallHandler::DefaultCallHandler;

protected:
    bool doCall(Call::CallEventPointer event, const Call::DesiredMedia& media) override;
};
