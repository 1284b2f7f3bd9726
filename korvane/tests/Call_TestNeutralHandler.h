// A call handler that refuses or ignores every request, for the tests' handlers to journal only what they look at.
#pragma once

#include "Call/Call_Handler.h"
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventPointer.h"
#include "core/qor_array_ref.h"

#include <cstdint>

namespace Call::test
{
// Places, sends, answers and rejects nothing (false), leaves every call as it is and has no application interface;
// `alwaysTrue` is true. Main thread; owned by the test.
class NeutralCallHandler : public CallHandler
{
public:
    // The parameters stay unnamed because no body here reads them; a derived handler overrides
    // just the requests its test looks at and inherits the refusal for the others.
    bool callNumber(qor::array_const_ref<char>, DialActionMap) override { return false; }
    bool call(CallEventPointer, qor::array_const_ref<char>, const Softphone::DialAction::Id&) override { return false; }
    bool callWithDialActions(CallEventPointer, DialActionMap) override { return false; }
    // The completion is neither run nor kept: it goes away with the argument, so a test that waits
    // for it must override this. The false is the sole answer.
    bool performDialAction(Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event>,
                           const Softphone::DialAction::Id&, Completion) override
    {
        return false;
    }
    bool sendMessageAction(MessageEventPointer, DialActionMap, Completion) override { return false; }
    bool sendFile(Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event>) override { return false; }
    // With no result and the completion left unrun, the caller gets no sign that the call was
    // seen.
    void onIncomingCall(CallEventPointer, Completion) override {}
    bool alwaysTrue() override { return true; }
    // Each request gets a fresh value-initialised set, so nothing a caller does to it carries over
    // to the next.
    CallOptions getCallOptions(qor::array_const_ref<char>, const Softphone::EventHistory::RemoteUser&, bool,
                               bool) override
    {
        return {};
    }
    CallOptions messageOptions(qor::array_const_ref<char>, bool) override { return {}; }
    bool handleSpecialCode(qor::array_const_ref<char>) override { return false; }
    void cancelCallThrough() override {}
    void cancelWebCallback() override {}
    bool acceptIncomingWithVideoChoice(CallEventPointer, int32_t) override { return false; }
    bool acceptIncoming(CallEventPointer, const DesiredMedia&) override { return false; }
    void ignoreCallEvent(CallEventPointer) override {}
    bool rejectIncomingEverywhere(CallEventPointer, bool, qor::array_const_ref<char>) override { return false; }
    bool rejectIncomingHere(CallEventPointer, bool, qor::array_const_ref<char>) override { return false; }
    // The event is not touched either, so neither the status nor the texts passed leave a trace in
    // it.
    bool rejectIncomingWithStatus(CallEventPointer, bool, qor::array_const_ref<char>, qor::array_const_ref<char>,
                                  qor::array_const_ref<char>) override
    {
        return false;
    }
    void setCallHeld(CallEventPointer, bool) override {}
    bool joinCallToGroup(CallEventPointer, qor::array_const_ref<char>, Completion) override { return false; }
    // Unlike joining, splitting has no result to refuse with, and its completion stays unrun.
    void splitCall(CallEventPointer, Completion) override {}
    // Muting and unmuting both give false, so the result says nothing about the microphone's
    // state.
    bool setMicrophoneMuted(int32_t, bool) override { return false; }
    bool hangupCall(CallEventPointer, qor::array_const_ref<char>) override { return false; }
    // Null, so code that reaches the application through the handler must check before using it.
    CallHandlerAppInterface* appInterface() override { return nullptr; }
    bool setActiveGroup(qor::array_const_ref<char>) override { return false; }
};
} // namespace Call::test
