// The engine's call handler, which places, answers and ends calls for the application, and the application's side
// of it.
#pragma once

#include "Call/Call_Base.h"
#include "EventHistory/EventHistory_Event.h"
#include "Softphone/Softphone_DialAction.h"
#include "Softphone/Softphone_Network.h"
#include "Softphone/Softphone_PermissionManager.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_optional.h"
#include "core/qor_pair.h"
#include "core/qor_rb_tree_map.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone::Messaging::OutgoingTransport
{
class Base;
}

using MessageEventPointer = Softphone::EventHistory::EventPointer<Softphone::EventHistory::MessageEvent>;
// From account-type key ("" for every account that is not a GSM one) to dial-action name.
using DialActionMap = qor::rb_tree_map<qor::string, qor::string>;

// The ways a number can be reached, for the application to offer; a value, moved when returned.
struct CallOptions
{
    // Shown with the options; empty for none.
    qor::string message;
    // The call event the options are for; the caller fills it in.
    Call::CallEventPointer event;
    qor::string accountId;
    // "videoCall" or "voiceCall"; empty in a record for no account.
    qor::string defaultAction;
    // The custom options added a built-in dial action.
    bool hasCustomOptions = false;
    // (dial-action id, label) in display order; built-in entries have an empty label.
    qor::array<qor::pair<qor::string, qor::string>> options;
};

// How an incoming call is to be answered: with the media (kind 0) or with the user's video choice (kind 1).
struct IncomingCallMediaOrIntent
{
    int32_t kind = 0;
    Call::DesiredMedia media;
    int32_t videoChoice = 0;
};

// What the call handler asks of the application. Made by the engine context's createCallHandlerAppInterface (the
// product layer makes its own) and owned by the context; used on the main thread. Requests that hand over an
// argument take it over.
class CallHandlerAppInterface
{
public:
    using Completion = qor::callback<bool()>;

    virtual ~CallHandlerAppInterface() = default;

    virtual void callThroughStarting() = 0;
    virtual void webCallbackStarting(Call::CallEventPointer event, qor::array_const_ref<char> accountId, bool flag) = 0;
    virtual void webCallbackFinished() = 0;
    virtual void waitingForLocation(Call::CallEventPointer event, const Call::DesiredMedia& media) = 0;
    // True: the location is missing or its subscription failed.
    virtual void locationAlert(bool failed) = 0;
    virtual void locationWaitFinished() = 0;
    virtual void maxCallsReached(int32_t limit) = 0;
    virtual void communicationNotAllowed() = 0;
    virtual void noMicrophone() = 0;
    // The completion resumes what asked once the user has answered.
    virtual void requestPermissions(qor::array<Softphone::PermissionType> missing, Completion completion) = 0;
    virtual void noNetwork(Call::CallEventPointer event) = 0;
    virtual void registrationRequired() = 0;
    virtual void showMessage(qor::array_const_ref<char> text) = 0;
    virtual void offerOtherAccount(qor::array_const_ref<char> accountId, Call::CallEventPointer event,
                                   DialActionMap actions) = 0;
    virtual void webCallbackResult(qor::array_const_ref<char> accountId, bool succeeded,
                                   qor::array_const_ref<char> text) = 0;
    virtual void callThroughStatus(qor::array_const_ref<char> accountId, bool flag, qor::array_const_ref<char> text,
                                   qor::array_const_ref<char> number) = 0;
    virtual void autoCallProgress(bool running) = 0;
    virtual void showCallOptions(CallOptions options) = 0;
    virtual bool firstFalseQuery() = 0;
    virtual void callPlaced(Call::CallEventPointer event) = 0;
    // Places the call at once.
    virtual void placeCallNow(Call::CallEventPointer event, const Call::DesiredMedia& media) = 0;
    virtual void openMessageComposer(MessageEventPointer event) = 0;
    virtual bool eventQuery(Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event> event) = 0;
    virtual void emptyRequest() = 0;
    // True when done.
    virtual bool copyNumber(qor::array_const_ref<char> number) = 0;
    // The transport may be null.
    virtual void messageSent(Softphone::Messaging::OutgoingTransport::Base* transport, MessageEventPointer event,
                             bool sent) = 0;
    virtual bool openUrl(qor::array_const_ref<char> url) = 0;
    virtual bool secondFalseQuery() = 0;
    virtual void specialCodeRequest() = 0;
    virtual void confirmDeleteAllAccounts() = 0;
    virtual bool hasPermission(Softphone::PermissionType permission) = 0;
    virtual void confirmWipeAllSettings() = 0;
};

// The application interface that does nothing: informing requests are ignored, handed-over arguments released (a
// completion uncalled), copying a number, opening an address and permissions count as done, the other questions
// answer false; its one real request places the call through the registration agents. Made by the engine
// context; main thread.
class EmptyCallHandlerAppInterface : public CallHandlerAppInterface
{
public:
    void callThroughStarting() override {}
    void webCallbackStarting(Call::CallEventPointer, qor::array_const_ref<char>, bool) override {}
    void webCallbackFinished() override {}
    void waitingForLocation(Call::CallEventPointer, const Call::DesiredMedia&) override {}
    void locationAlert(bool) override {}
    void locationWaitFinished() override {}
    void maxCallsReached(int32_t) override {}
    void communicationNotAllowed() override {}
    void noMicrophone() override {}
    void requestPermissions(qor::array<Softphone::PermissionType>, Completion) override {}
    void noNetwork(Call::CallEventPointer) override {}
    void registrationRequired() override {}
    void showMessage(qor::array_const_ref<char>) override {}
    void offerOtherAccount(qor::array_const_ref<char>, Call::CallEventPointer, DialActionMap) override {}
    void webCallbackResult(qor::array_const_ref<char>, bool, qor::array_const_ref<char>) override {}
    void callThroughStatus(qor::array_const_ref<char>, bool, qor::array_const_ref<char>,
                           qor::array_const_ref<char>) override
    {
    }
    void autoCallProgress(bool) override {}
    void showCallOptions(CallOptions) override {}
    bool firstFalseQuery() override { return false; }
    void callPlaced(Call::CallEventPointer) override {}
    // The agents make the call; the repository takes it and its group becomes the active one. Without a call
    // nothing happens.
    void placeCallNow(Call::CallEventPointer event, const Call::DesiredMedia& media) override;
    void openMessageComposer(MessageEventPointer) override {}
    bool eventQuery(Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event>) override { return false; }
    void emptyRequest() override {}
    bool copyNumber(qor::array_const_ref<char>) override { return true; }
    void messageSent(Softphone::Messaging::OutgoingTransport::Base*, MessageEventPointer, bool) override {}
    bool openUrl(qor::array_const_ref<char>) override { return true; }
    bool secondFalseQuery() override { return false; }
    void specialCodeRequest() override {}
    void confirmDeleteAllAccounts() override {}
    bool hasPermission(Softphone::PermissionType) override { return true; }
    void confirmWipeAllSettings() override {}
};

// The engine's one policy object for calls and call-like requests. Made by the platform context's createCallHandler
// over the application interface and owned by the engine context; used on the main thread. Operations that take a
// call event take a counted reference and release it before they return; a completion is called once or released
// uncalled.
class CallHandler
{
public:
    using MessageResult =
        qor::callback<void(Softphone::Messaging::OutgoingTransport::Base*, MessageEventPointer, bool)>;
    using Completion = qor::callback<void(bool)>;

    virtual ~CallHandler() = default;

    // An outgoing call event to the number from the active account, through `callWithDialActions`; false without
    // an active account.
    virtual bool callNumber(qor::array_const_ref<char> number, DialActionMap actions) = 0;
    virtual bool call(Call::CallEventPointer event, qor::array_const_ref<char> accountId,
                      const Softphone::DialAction::Id& action) = 0;
    virtual bool callWithDialActions(Call::CallEventPointer event, DialActionMap actions) = 0;
    virtual bool performDialAction(Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event> event,
                                   const Softphone::DialAction::Id& action, Completion completion) = 0;
    virtual bool sendMessageAction(MessageEventPointer event, DialActionMap actions, Completion completion) = 0;
    virtual bool sendFile(Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event> event) = 0;
    virtual void onIncomingCall(Call::CallEventPointer event, Completion completion) = 0;
    virtual bool alwaysTrue() = 0;
    // The dial actions offered for a number; empty for an account without agent.
    virtual CallOptions getCallOptions(qor::array_const_ref<char> accountId,
                                       const Softphone::EventHistory::RemoteUser& remoteUser, bool gsm,
                                       bool freeNumber) = 0;
    virtual CallOptions messageOptions(qor::array_const_ref<char> accountId, bool freeNumber) = 0;
    virtual bool handleSpecialCode(qor::array_const_ref<char> dialled) = 0;
    virtual void cancelCallThrough() = 0;
    virtual void cancelWebCallback() = 0;
    virtual bool acceptIncomingWithVideoChoice(Call::CallEventPointer event, int32_t videoChoice) = 0;
    virtual bool acceptIncoming(Call::CallEventPointer event, const Call::DesiredMedia& media) = 0;
    virtual void ignoreCallEvent(Call::CallEventPointer event) = 0;
    virtual bool rejectIncomingEverywhere(Call::CallEventPointer event, bool byUser,
                                          qor::array_const_ref<char> reason) = 0;
    virtual bool rejectIncomingHere(Call::CallEventPointer event, bool byUser, qor::array_const_ref<char> reason) = 0;
    virtual bool rejectIncomingWithStatus(Call::CallEventPointer event, bool byUser, qor::array_const_ref<char> status,
                                          qor::array_const_ref<char> phrase, qor::array_const_ref<char> warning) = 0;
    virtual void setCallHeld(Call::CallEventPointer event, bool held) = 0;
    virtual bool joinCallToGroup(Call::CallEventPointer event, qor::array_const_ref<char> groupId,
                                 Completion completion) = 0;
    virtual void splitCall(Call::CallEventPointer event, Completion completion) = 0;
    virtual bool setMicrophoneMuted(int32_t deviceKind, bool muted) = 0;
    virtual bool hangupCall(Call::CallEventPointer event, qor::array_const_ref<char> reason) = 0;
    virtual CallHandlerAppInterface* appInterface() = 0;
    // Empty makes no group active.
    virtual bool setActiveGroup(qor::array_const_ref<char> groupId) = 0;

    // Invoked by the messaging path after a message was sent, when set.
    MessageResult messageResult;
};
